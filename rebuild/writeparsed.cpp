// Pass 4: the parsed source becomes a new file. The driver decides the order of the work:
// one output page per page record, handed to the converters of its contents, resources,
// thumbnail and annotations, the objects of finished pages written into the file as they go;
// then the outlines, the named destinations, the catalog options and the document information;
// then the output document writes the file.
//
// The output document is local to the pass. It writes under a temporary name and renames the
// file only when all of it was written, so a cancelled or failed pass leaves no file.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/logger.h"
#include "reader/pdffile.h"
#include "rebuild/annots.h"
#include "rebuild/converters.h"
#include "rebuild/documents.h"
#include "rebuild/fontrebuild.h"
#include "rebuild/resources.h"
#include "rebuild/writeparsed.h"
#include "resources/resdict.h"
#include "stuffer/pdffile.h"
#include "stuffer/structure.h"
#include "syntax/content.h"
#include "syntax/stream.h"

namespace PDFParser {

namespace {

// Pages started by pass 4 since the library was loaded (never reset).
unsigned g_pageProgressCalls = 0;

// The test hook that the converters call (null in a recovery).
ConverterHook g_converterHook = nullptr;

enum class PageEnd { kDone, kCancelled };

// The page's thumbnail image as its Thumb entry. Nothing without resources or a thumbnail.
void CreateThumb(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                 PDFStuffer::CPDFFile& output) {
    if (!record.resources || record.thumbnail == nullptr) return;
    ContainFault(
        "T: PDFParser::CPDFFile::CreateThumb",
        [&] {
            const CDictionary& thumb = *record.thumbnail;
            const char* begin = source.Image();
            const char* end = begin + source.Size();
            if (thumb.Text() == nullptr || thumb.Text() < begin || thumb.Text() >= end) return;
            CStream image(thumb.Text(), static_cast<size_t>(end - thumb.Text()), &source);
            const PDFStuffer::CPDFObject* converted =
                ConvertImage(source, image, record, output, "Thumb");
            if (converted) page.AddThumb(converted);
        },
        kLogInfo);
}

// The page's /Shading resources, converted into a new dictionary that becomes the Shading
// entry of the page's resources; a shading that its content paints and that the output lacks
// gets the stand-in, which paints nothing.
void CreateShadings(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                    PDFStuffer::CPDFFile& output) {
    auto converted = std::make_unique<PDFStuffer::CPDFDictionary>();
    const Pos position = record.resources ? record.resources->ValuePos("Shading") : -1;
    bool read = false;
    if (position >= 0) {
        std::unique_ptr<CDictionary> shadings = record.resources->ReadDictionary(position, &source);
        read = shadings != nullptr;
        if (read) ConvertShadingResources(source, *shadings, *converted, output);
    }
    for (const std::string& name : record.contentNames.Names(CContentNames::kShadings)) {
        if (converted->HasValue(name.c_str())) continue;
        LogErrorF("Shading %s is lost; an empty shading stands in for it", name.c_str());
        converted->AddReference(name.c_str(), StandInShading(ResourceContext(source, output)));
    }
    if (read || converted->ItemCount() > 0)
        page.Resources().AddItem("Shading", std::move(converted));
}

// One page, from its media box and rotation through its resources; the page exists and its
// descriptors are linked.
PageEnd ConvertPage(CPDFFile& source, const CPageRecord& record, unsigned pageIndex,
                    PDFStuffer::CPDFPage& page, PDFStuffer::CPDFFile& output) {
    if (record.rotation) page.SetRotate(record.rotation->c_str());
    const int* box = record.mediaBox;
    if (box[0] != 0 || box[1] != 0 || box[2] != 0 || box[3] != 0) {
        for (int k = 0; k < 4; ++k)
            page.mediaBox[k] = box[k];
    }

    CreateProperties(source, record, output, page);
    if (record.storedContent) {
        // Content that one source stream gives as it is: its stored bytes, checked when the
        // page was read.
        PDFStuffer::CPDFStream* contents = page.ContentStream();
        if (!contents || !contents->SealStored(record.storedContent, record.storedContentLength) ||
            !KeepViewOfImage(&source, contents, record.storedContent, record.storedContentLength))
            LogError("The page's stored content cannot be kept; the page is blank");
    } else if (record.content && record.content->DecodedData() &&
               record.content->DecodedLength() > 0) {
        // A page whose content is one Flate stream that needed no change keeps its bytes;
        // other contents are copied and compressed with those of other pages on worker
        // threads (PackLater below), which holds a bounded amount of them at a time.
        const char* data = record.content->DecodedData();
        const size_t length = record.content->DecodedLength();
        PDFStuffer::CPDFStream* contents = page.ContentStream();
        const char* stored = record.content->SingleSourceData();
        const size_t storedLength = record.content->SingleSourceLength();
        if (!contents || !contents->SealWithSource(data, length, stored, storedLength))
            page.AddContent(data, static_cast<int64_t>(length));
        else if (!KeepViewOfImage(&source, contents, stored, storedLength))
            LogError("The page's stored content cannot be kept; the page is blank");
    }

    LogDebug("Creating fonts...");
    CreatePageFonts(source, record, output, page);
    LogDebug("Creating colorspaces...");
    CreatePageColorSpaces(source, record, output, page);
    if (control::CancelRequested()) return PageEnd::kCancelled;
    LogDebug("Creating XObjects...");
    CreatePageXObjets(source, record, page, output);
    if (control::CancelRequested()) return PageEnd::kCancelled;

    CreateThumb(source, record, page, output);
    CreatePageGraphicStates(source, record, page, output);
    CreatePageAnnots(source, record, page, output, static_cast<int>(pageIndex));
    CreatePagePatterns(source, record, page, output);
    CreateShadings(source, record, page, output);

    // The page is complete: its contents are compressed with those of other pages on worker
    // threads (only the compressed bytes are kept then), and the gathered source contents are
    // freed, which nothing reads after this (the converters keep the names they need). Without
    // this, a recovery holds every page's contents twice until the file is written.
    output.PackLater(page.ContentStream());
    if (record.content) record.content->ReleaseData();
    return PageEnd::kDone;
}

// Every page record as an output page; false when the work was cancelled.
bool CreatePages(CPDFFile& source, PDFStuffer::CPDFFile& output) {
    const auto& pages = source.Pages();
    const unsigned count = static_cast<unsigned>(pages.size());
    // The page descriptors of each page, found once: a search of all of them for every page
    // would make the whole pass quadratic in the number of pages. Held for the whole pass as
    // one list sorted by page, with where each page's run begins (a list of its own for every
    // page costs several times as much).
    const std::vector<CPageDescriptor>& descriptors = source.PageDescriptors();
    std::vector<uint32_t> firstDescriptor(static_cast<size_t>(count) + 1, 0);
    for (const CPageDescriptor& descriptor : descriptors)
        if (descriptor.pageIndex >= 0 && static_cast<unsigned>(descriptor.pageIndex) < count)
            ++firstDescriptor[static_cast<unsigned>(descriptor.pageIndex) + 1];
    for (size_t i = 0; i < count; ++i)
        firstDescriptor[i + 1] += firstDescriptor[i];
    std::vector<uint32_t> descriptorsByPage(firstDescriptor[count]);
    {
        std::vector<uint32_t> next(firstDescriptor.begin(), firstDescriptor.end() - 1);
        for (size_t k = 0; k < descriptors.size(); ++k) {
            const int index = descriptors[k].pageIndex;
            if (index >= 0 && static_cast<unsigned>(index) < count)
                descriptorsByPage[next[static_cast<unsigned>(index)]++] = static_cast<uint32_t>(k);
        }
    }
    PDFStuffer::CRecoveryReport& report = output.Report();
    report.pagesFound = count;
    // The font programs of the pages a little ahead are decoded, and the stored data of their
    // images and forms checked, by the workers decoding ahead, when there are. A page asks for
    // its fonts before its XObjects: they are hinted in that order.
    constexpr unsigned kPagesHinted = 16;
    CFontHints fontHints;
    const auto hint = [&](unsigned i) {
        if (i >= count || !pages[i]) return;
        const CPageRecord& record = *pages[i];
        if (record.contentNames.Has(CContentNames::kFonts))
            fontHints.HintPage(source, record.resources.get());
        HintPageXObjects(source, record, output);
    };
    for (unsigned i = 0; i < kPagesHinted; ++i)
        hint(i);
    for (unsigned i = 0; i < count; ++i) {
        if (control::CancelRequested()) return false;
        hint(i + kPagesHinted);
        if (control::HasProgressHook()) {
            const unsigned calls = g_pageProgressCalls++;
            if (calls % 30 == 0)
                control::ReportProgress(
                    static_cast<int>(80 + (20 * static_cast<uint64_t>(i)) / count));
        }
        LogInfoF("\nCreating page #%u/%u", i + 1, count);
        const CPageRecord* record = pages[i].get();
        PageEnd end = PageEnd::kDone;
        ContainFaultThen(
            [&] {
                PDFStuffer::CPDFPage* page = output.CreatePage("", nullptr);
                if (page == nullptr) {
                    LogErrorF("Page #%u/%u creation error: CurPage==NULL", i + 1, count);
                    return;
                }
                output.SetPageSlot(i, page);
                ContainFault(
                    "vectDestDesc trap in CPDFFile::WriteParsedFile",
                    [&] {
                        for (uint32_t d = firstDescriptor[i]; d < firstDescriptor[i + 1]; ++d) {
                            const size_t k = descriptorsByPage[d];
                            if (k >= source.PageDescriptors().size()) continue;
                            CPageDescriptor& descriptor = source.PageDescriptors()[k];
                            if (descriptor.pageIndex != static_cast<int>(i)) continue;
                            descriptor.outputNumber = static_cast<int>(page->GetObjNum());
                            descriptor.outputGeneration = static_cast<int>(page->GetGeneration());
                        }
                    },
                    kLogDebug);
                ++report.pagesWritten;
                if (record != nullptr && record->contentLost) ++report.pagesUnreadable;
                if (record != nullptr) end = ConvertPage(source, *record, i, *page, output);
            },
            [&](const char*) {
                LogErrorF("T: exception while creating page #%u/%u", i + 1, count);
            });
        if (end == PageEnd::kCancelled) return false;
        // The page is written: its record's resources and content are not read again.
        source.ReleasePage(i);
        // What the pages so far made is complete: written into the file once enough of it is
        // held, and freed.
        output.WriteFinished();
    }
    // The last pages' objects, before the outlines and the form.
    output.WriteFinished(true);
    return true;
}

void CreateInfo(const CDocumentInfo& info, PDFStuffer::CPDFFile& output) {
    auto text = [](const std::optional<std::string>& value) {
        return value ? value->c_str() : nullptr;
    };
    output.CreateInfo(text(info.title), text(info.author), text(info.subject), text(info.keywords),
                      text(info.creator), text(info.producer), text(info.creationDate),
                      text(info.modDate), text(info.trapped));
}

// Everything after the pages, through the written file. False when cancelled or not written.
bool Finish(CPDFFile& source, PDFStuffer::CPDFFile& output) {
    if (control::CancelRequested()) return false;
    ContainFault("StuffOutLine trap", [&] { StuffOutLines(source, output); });
    ContainFault("T: exception while creating the form", [&] { StuffAcroForm(source, output); });
    // The catalog refers to the outline only when it has an item.
    const bool hasOutlines = output.GetOutLines() && output.GetOutLines()->first;

    bool hasNames = false;
    if (!ContainFault("T: exception while creating dest",
                      [&] { hasNames = StuffDestinations(source, output); }))
        hasNames = output.Dests() != nullptr && output.Dests()->NameCount() > 0;

    output.SetCatalogOptions(source.PageMode() ? source.PageMode()->c_str() : nullptr, hasOutlines,
                             hasNames);
    if (source.Info().present) CreateInfo(source.Info(), output);

    // Nothing of the source is decoded any more: the streams the cache still holds, and what
    // is decoded ahead, go before the file is written (the output holds copies of the decoded
    // data it took, or views into the image).
    source.DecodedStreams().Clear();
    if (!output.WriteFile()) {
        LogError("Can't write result file!");
        return false;
    }
    return true;
}

} // namespace

void SetConverterHook(ConverterHook hook) {
    g_converterHook = hook;
}

void ConverterCheckpoint(const char* converter) {
    if (g_converterHook) g_converterHook(converter);
}

unsigned PageProgressCalls() {
    return g_pageProgressCalls;
}

void SetPageProgressCalls(unsigned calls) {
    g_pageProgressCalls = calls;
}

bool WriteParsedFile(SourceDocument& source, const char* outputPath) {
    PDFStuffer::COutputTarget target;
    std::string path = outputPath ? outputPath : "";
    target.name = [path](unsigned n) { return n == 1 ? path : std::string(); };
    return WriteRecovered(source, std::move(target)).written;
}

CWriteResult WriteRecovered(SourceDocument& source, PDFStuffer::COutputTarget target) {
    LogInfo("CPDFFile::WriteParsedFile in");
    source.SetRebuildState(nullptr);
    CWriteResult result;
    try {
        const bool contained = ContainFaultThen(
            [&] {
                OutputDocument output;
                output.SetOutputTarget(std::move(target));
                output.SetMediaBox(0, 0, 595, 840);
                const bool written = CreatePages(source, output) && Finish(source, output);
                result.report = output.Report();
                result.written = written;
                if (result.written)
                    result.path = output.OutputPath();
                else
                    result.systemError = output.WriteError();
            },
            [](const char* detail) {
                LogErrorValue("T: exception in CPDFFile::WriteParsedFile:", detail);
            });
        result.written = contained && result.written;
    } catch (const CCancelled&) {
        // A cancellation seen inside a converter ends pass 4 as a write that did not happen.
        result.written = false;
    }
    source.SetRebuildState(nullptr);
    if (!result.written) return result;
    source.PageDescriptors().clear();
    LogInfo("CPDFFile::WriteParsedFile out");
    return result;
}

} // namespace PDFParser
