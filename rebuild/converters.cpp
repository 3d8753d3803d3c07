/*
 * Connects the page converters to the conversions that do the work. For properties, graphic states
 * and patterns it takes the names the content selects, fetches the shared ResourceContext,
 * converts inside ContainFault and adds the results to the page. Fonts, colour spaces and XObjects
 * are handed to functions that fill the page themselves. Shading dictionaries and single images go
 * through the same context, but their results return to the caller.
 */
#include "rebuild/converters.h"

#include "rebuild/resources.h"

#include <exception>
#include <memory>
#include <string>

#include "Common/logger/control.h"
#include "Common/logger/logger.h"
#include "rebuild/fontrebuild.h"
#include "resources/pdffont.h"
#include "resources/resdict.h"
#include "syntax/content.h"
#include "syntax/stream.h"

namespace PDFParser {

// Converts the property lists of the resources, then fills the gaps with empty ones so that names
// in the content still resolve. If the content names P1 and P2 and the conversion yields only P1,
// P2 becomes an empty dictionary. A page without resources still gets these empty lists.
void CreateProperties(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFFile& output,
                      PDFStuffer::CPDFPage& page) {
    const std::vector<std::string> names = record.contentNames.Names(CContentNames::kProperties);
    const std::vector<std::string>* used = &names;
    if (!record.resources && used->empty()) return;
    CResourceContext& context = ResourceContext(source, output);
    ContainFault("T: exception in PDFParser::CPDFFile::CreateProperties()", [&] {
        std::unique_ptr<PDFStuffer::CPDFDictionary> properties =
            record.resources ? ConvertProperties(context, *record.resources) : nullptr;
        // A property list that the content names and the output lacks: an empty one.
        for (size_t i = 0; used && i < used->size(); ++i) {
            const std::string& name = (*used)[i];
            // This also skips a name that an earlier turn of the loop has just added.
            if (properties && properties->HasValue(name.c_str())) continue;
            LogErrorF("Property list %s is lost; an empty one stands in for it", name.c_str());
            if (!properties) properties = std::make_unique<PDFStuffer::CPDFDictionary>();
            properties->AddItem(name.c_str(), std::make_unique<PDFStuffer::CPDFDictionary>());
        }
        // The dictionary reaches the page as the last step, so a fault before this leaves the page
        // without Properties, empty lists included.
        if (properties) page.Resources().AddItem("Properties", std::move(properties));
    });
}

void CreatePageFonts(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFFile& output,
                     PDFStuffer::CPDFPage& page) {
    if (!record.contentNames.Has(CContentNames::kFonts)) return;
    // Not a recursion: the argument types select the overload that takes the resources and a list
    // of names. The resources pointer may be null here.
    PDFParser::CreatePageFonts(source, record.resources.get(),
                               record.contentNames.Names(CContentNames::kFonts), output, page);
}

void CreatePageColorSpaces(CPDFFile& file, const CPageRecord& record,
                           PDFStuffer::CPDFFile& document, PDFStuffer::CPDFPage& page) {
    // Faults of single colour spaces are contained further in. This outer containment covers the
    // rest, such as creating the context, and a fault caught here leaves the page without a
    // ColorSpace dictionary.
    ContainFault("T: exception in PDFParser::CPDFFile::CreatePageColorSpaces()",
                 [&] { RebuildPageColorSpaces(file, record, document, page); });
}

void CreatePageXObjets(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                       PDFStuffer::CPDFFile& document) {
    RebuildPageXObjects(file, record, page, document);
}

void CreatePageGraphicStates(CPDFFile& source, const CPageRecord& record,
                             PDFStuffer::CPDFPage& page, PDFStuffer::CPDFFile& output) {
    // Without a name selected by the content nothing is converted, even if the resources hold
    // graphic states.
    if (!record.contentNames.Has(CContentNames::kGraphicStates)) return;
    const std::vector<std::string> names = record.contentNames.Names(CContentNames::kGraphicStates);
    CResourceContext& context = ResourceContext(source, output);
    // The conversion takes a reference, so a page without resources needs a real, empty dictionary
    // to pass. The cast below gives both branches of the conditional the same type.
    static const CDictionary kNoResources;
    const CPDFSyntax& resources =
        record.resources ? static_cast<const CPDFSyntax&>(*record.resources) : kNoResources;
    ContainFault("CPDFFile::CreatePageGraphicStates unresolved exception", [&] {
        // The whole conversion finishes before the first state is added, so a fault inside it adds
        // none.
        for (const auto& state : ConvertGraphicStates(context, resources, &names))
            page.AddGraphicState(state.first.c_str(), state.second);
    });
}

void CreatePagePatterns(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                        PDFStuffer::CPDFFile& output) {
    LogInfo("CPDFFile::CreatePagePatterns in");
    const std::vector<std::string> names = record.contentNames.Names(CContentNames::kPatterns);
    const std::vector<std::string>* used = &names;
    // Unlike graphic states, patterns are still converted when the content names none, provided
    // the page has resources; the list passed on is then empty.
    if (!record.resources && used->empty()) return;
    CResourceContext& context = ResourceContext(source, output);
    static const CDictionary kNoResources;
    const CPDFSyntax& resources =
        record.resources ? static_cast<const CPDFSyntax&>(*record.resources) : kNoResources;
    ContainFault("CPDFFile::CreatePageXObjets: unresolved exception", [&] {
        for (const auto& pattern : ConvertPatternResources(context, resources, used))
            page.AddPatternResource(pattern.first.c_str(), pattern.second);
    });
    LogInfo("CPDFFile::CreatePagePatterns out");
}

void ConvertShadingResources(CPDFFile& source, const CDictionary& parsed,
                             PDFStuffer::CPDFDictionary& shadings, PDFStuffer::CPDFFile& output) {
    // Nothing is contained here: a fault that ConvertShadings lets out reaches the caller.
    ConvertShadings(ResourceContext(source, output), parsed, shadings);
}

const PDFStuffer::CPDFObject* ConvertImage(CPDFFile& file, const CStream& image, const CPageRecord&,
                                           PDFStuffer::CPDFFile& document,
                                           const char* resourceName) {
    if (!image.Text()) return nullptr;
    CResourceContext& context = ResourceContext(file, document);
    // Stays null when a fault is contained, so the caller sees the same result as for a stream
    // without text.
    const PDFStuffer::CPDFObject* converted = nullptr;
    ContainFault("T: PDFParser::CPDFFile::CreateThumb", [&] {
        converted = CreateImageXObject(context, image.Text(), image.Extent(), resourceName);
    });
    return converted;
}

} // namespace PDFParser
