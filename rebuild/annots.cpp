// The page's annotations rebuilt as new annotation objects: one registered CPDFAnnot per record
// that the annotation reader keeps, with the record's values written by the output's value
// classes (strings escaped, numbers as numbers, names as names), so that nothing of the source
// text and no source object number reaches the output. Streams (sounds, embedded files) are
// copied as they are stored, with every filter and its parameters declared again.
#include "rebuild/annots.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "annotations/annots.h"
#include "rebuild/converters.h"
#include "rebuild/fontrebuild.h"
#include "rebuild/valueconv.h"
#include "stuffer/annots.h"
#include "syntax/lexer.h"
#include "syntax/stream.h"

namespace PDFParser {

namespace {

using PDFStuffer::AnnotNumber;
using PDFStuffer::AnnotNumberArray;
using PDFStuffer::CPDFAnnot;

std::unique_ptr<PDFStuffer::CPDFObject> StringValue(const std::string& bytes) {
    return std::make_unique<PDFStuffer::CPDFSourceString>("(" + EscapeLiteral(bytes) + ")");
}

// A name body as written in the source (#xx escapes kept) as an output name.
std::unique_ptr<PDFStuffer::CPDFName> NameValue(const std::string& body) {
    return std::make_unique<PDFStuffer::CPDFName>(body);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a name body stands for (#xx resolved).
std::string NameBytes(const std::string& body) {
    std::string bytes;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '#' && i + 2 < body.size() + 0 && HexDigit(body[i + 1]) >= 0 &&
            HexDigit(body[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexDigit(body[i + 1]) * 16 + HexDigit(body[i + 2])));
            i += 2;
        } else {
            bytes.push_back(body[i]);
        }
    }
    return bytes;
}

// The stream object as stored in the source: its data as it stands, its Filter and DecodeParms
// declared again value by value. When they cannot be declared (a value holding a reference), the
// stream is copied the way font programs are (decoded and compressed again where it can be).
// Null when the stream cannot be read.
std::unique_ptr<PDFStuffer::CPDFStream> CopyStoredStream(const CDictionary& object,
                                                         CPDFFile& source) {
    std::unique_ptr<CStream> stream =
        ContainFaultValue("CopyStoredStream: the stream cannot be read", [&] {
            return std::make_unique<CStream>(object.Text(), object.Extent(), &source);
        });
    if (!stream || !stream->Dictionary()) return nullptr;
    const CDictionary& dictionary = *stream->Dictionary();
    auto out = std::make_unique<PDFStuffer::CPDFStream>();
    const Pos filter = OwnValuePos(dictionary, "Filter");
    const Pos parms = OwnValuePos(dictionary, "DecodeParms");
    if (filter >= 0) {
        std::unique_ptr<PDFStuffer::CPDFObject> filters = CopyDirectValue(dictionary, filter);
        std::unique_ptr<PDFStuffer::CPDFObject> parameters =
            parms >= 0 ? CopyDirectValue(dictionary, parms) : nullptr;
        if (!filters || (parms >= 0 && !parameters)) return CopyStreamObject(object, source);
        out->Dictionary().AddItem("Filter", std::move(filters));
        if (parameters) out->Dictionary().AddItem("DecodeParms", std::move(parameters));
    }
    out->AppendData(stream->RawData(), stream->RawLength());
    return out;
}

// The output page made for the source page object, or null when the page is not (yet) among the
// output pages.
const PDFStuffer::CPDFObject* OutputPageOf(CPDFFile& source, OutputDocument& output, int number,
                                           int generation) {
    for (const CPageDescriptor& descriptor : source.PageDescriptors()) {
        if (descriptor.number != number || descriptor.generation != generation) continue;
        if (descriptor.pageIndex < 0 || descriptor.outputNumber <= 0) return nullptr;
        const size_t index = static_cast<size_t>(descriptor.outputNumber) - 1;
        if (index >= output.Registry().size()) return nullptr;
        return output.Registry()[index].get();
    }
    return nullptr;
}

// A destination value of a link: a name or string (a named destination, written as a string),
// or an explicit destination [page view] whose page is mapped to the output page. Null (logged)
// when it cannot be kept. `remote`: the page is a page number of another document (GoToR).
std::unique_ptr<PDFStuffer::CPDFObject> LinkDestination(CPDFFile& source, OutputDocument& output,
                                                        const CDictionary& holder, const char* key,
                                                        CAnnotOwner owner, bool remote) {
    const Pos position = OwnValuePos(holder, key);
    if (position < 0) return nullptr;
    if (holder.At(position) == '/') {
        std::optional<std::string> name = ReadAnnotName(source, holder, key);
        return name ? StringValue(NameBytes(*name)) : nullptr;
    }
    if (std::optional<std::string> text = ReadAnnotString(source, holder, key, owner))
        return StringValue(*text);
    // An explicit destination, direct or an array object.
    const char* text = holder.Text();
    Pos p = position;
    Pos end = static_cast<Pos>(holder.GetLength());
    int number = 0, generation = 0;
    if (ScanReference(text, p, end, &number, &generation)) {
        CPDFSyntax* object = source.GetObjectById(number, generation);
        if (!object) return nullptr;
        if (object->Type() == kElementDictionary) { // a destination dictionary << /D [...] >>
            const CDictionary* d = dynamic_cast<const CDictionary*>(object);
            return d ? LinkDestination(source, output, *d, "D", owner, remote) : nullptr;
        }
        if (object->Type() != kElementArray) return nullptr;
        text = object->Text();
        p = 0;
        end = static_cast<Pos>(object->GetLength());
    }
    if (p >= end || text[p] != '[') return nullptr;
    p = SkipBlanks(text, p + 1, end);
    auto array = std::make_unique<PDFStuffer::CPDFArray>(false);
    int pageNumber = 0, pageGeneration = 0;
    Pos after = 0;
    int64_t pageIndex = 0;
    if (ScanReference(text, p, end, &pageNumber, &pageGeneration, &after)) {
        const PDFStuffer::CPDFObject* page =
            remote ? nullptr : OutputPageOf(source, output, pageNumber, pageGeneration);
        if (!page) {
            LogErrorF("Link destination page %d %d is not among the recovered pages; the "
                      "destination is dropped",
                      pageNumber, pageGeneration);
            return nullptr;
        }
        array->AppendReference(page);
    } else if (ScanInteger(text, p, end, &pageIndex, &after) && pageIndex >= 0 &&
               pageIndex < 2147483647) {
        if (!remote) {
            // A page number in a destination of this document: the page of that index.
            const auto& descriptors = source.PageDescriptors();
            const PDFStuffer::CPDFObject* page = nullptr;
            for (const CPageDescriptor& descriptor : descriptors)
                if (descriptor.pageIndex == pageIndex)
                    page = OutputPageOf(source, output, descriptor.number, descriptor.generation);
            if (!page) {
                LogErrorF("Link destination page #%lld is not among the recovered pages; the "
                          "destination is dropped",
                          static_cast<long long>(pageIndex));
                return nullptr;
            }
            array->AppendReference(page);
        } else {
            array->AppendOwned(PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(pageIndex)));
        }
    } else {
        LogError("Link destination without a page; the destination is dropped");
        return nullptr;
    }
    // The view: names, numbers and null, rebuilt token by token.
    p = after;
    bool hasView = false;
    while (true) {
        p = SkipBlanks(text, p, end);
        if (p >= end || text[p] == ']') break;
        const Pos next = SkipToken(text, p, end);
        const std::string token(text + p, static_cast<size_t>(next - p));
        double value = 0.0;
        if (token.size() > 1 && token[0] == '/') {
            if (!hasView) array->AppendOwned(NameValue(token.substr(1)));
            hasView = true;
        } else if (token == "null") {
            array->AppendOwned(std::make_unique<PDFStuffer::CPDFDestValue>("null"));
        } else if (!token.empty() && ((token[0] >= '0' && token[0] <= '9') || token[0] == '-' ||
                                      token[0] == '.' || token[0] == '+')) {
            value = std::strtod(token.c_str(), nullptr);
            array->AppendOwned(AnnotNumber(value));
        }
        p = next;
    }
    if (!hasView) array->AppendOwned(NameValue("Fit"));
    return array;
}

// A link's action (/A, direct or an object): GoTo, URI, GoToR, Launch and Named are kept as a
// direct action dictionary; other types are left out (logged).
std::unique_ptr<PDFStuffer::CPDFDictionary> LinkAction(CPDFFile& source, OutputDocument& output,
                                                       const CAnnotContent& record) {
    CAnnotOwner owner = record.owner;
    std::unique_ptr<CDictionary> holder;
    const CDictionary* action =
        ReadAnnotDictionary(source, *record.dictionary, "A", &owner, &holder);
    if (!action) return nullptr;
    const std::optional<std::string> type = ReadAnnotName(source, *action, "S");
    if (!type) return nullptr;
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    out->AddName("S", type->c_str());
    if (*type == "URI") {
        std::optional<std::string> uri = ReadAnnotString(source, *action, "URI", owner);
        if (!uri) return nullptr;
        out->AddItem("URI", StringValue(*uri));
    } else if (*type == "GoTo") {
        auto destination = LinkDestination(source, output, *action, "D", owner, false);
        if (!destination) return nullptr;
        out->AddItem("D", std::move(destination));
    } else if (*type == "Named") {
        std::optional<std::string> name = ReadAnnotName(source, *action, "N");
        if (!name) return nullptr;
        out->AddItem("N", NameValue(*name));
    } else if (*type == "GoToR" || *type == "Launch") {
        std::optional<std::string> file = ReadAnnotString(source, *action, "F", owner);
        if (!file) {
            CAnnotOwner specOwner = owner;
            std::unique_ptr<CDictionary> specHolder;
            if (const CDictionary* spec =
                    ReadAnnotDictionary(source, *action, "F", &specOwner, &specHolder)) {
                file = ReadAnnotString(source, *spec, "F", specOwner);
                if (!file) file = ReadAnnotString(source, *spec, "UF", specOwner);
            }
        }
        if (!file) return nullptr;
        out->AddItem("F", StringValue(*file));
        if (*type == "GoToR") {
            auto destination = LinkDestination(source, output, *action, "D", owner, true);
            if (!destination) return nullptr;
            out->AddItem("D", std::move(destination));
        }
        const Pos window = OwnValuePos(*action, "NewWindow");
        if (window >= 0)
            out->AddItem("NewWindow",
                         std::make_unique<PDFStuffer::CPDFBool>(action->At(window) == 't'));
    } else {
        LogInfoF("Link action /%s is not carried", type->c_str());
        return nullptr;
    }
    return out;
}

void AddNumbers(CPDFAnnot& annot, const char* key, const std::optional<std::vector<double>>& v) {
    if (v) annot.AddItem(key, AnnotNumberArray(*v));
}

void AddString(CPDFAnnot& annot, const char* key, const std::optional<std::string>& bytes) {
    if (bytes) annot.AddItem(key, StringValue(*bytes));
}

std::unique_ptr<PDFStuffer::CPDFRect> Rect(const int values[4]) {
    return std::make_unique<PDFStuffer::CPDFRect>(values[0], values[1], values[2], values[3]);
}

} // namespace

bool FillAnnot(CPDFFile& source, OutputDocument& output, const CAnnotContent& r, CPDFAnnot& annot) {
    const bool full = settings::FullFidelity();
    annot.AddName("Subtype", r.subtype.c_str());
    AddString(annot, "Contents", r.contents);
    AddNumbers(annot, "C", r.colour);
    annot.AddItem("Rect", Rect(r.rect));
    if (r.opacity) annot.AddItem("CA", AnnotNumber(*r.opacity));
    AddNumbers(annot, "IC", r.interiorColour);
    AddString(annot, "T", r.title);
    AddString(annot, "Subj", r.subject);
    AddString(annot, "CreationDate", r.creationDate);
    if (r.border) {
        auto border = AnnotNumberArray(*r.border);
        if (r.borderDash) border->AppendOwned(AnnotNumberArray(*r.borderDash));
        annot.AddItem("Border", std::move(border));
    }
    if (r.code == kAnnotInk) {
        auto ink = std::make_unique<PDFStuffer::CPDFArray>(true);
        for (const std::vector<double>& path : r.inkList)
            ink->AppendOwned(AnnotNumberArray(path));
        annot.AddItem("InkList", std::move(ink));
    }
    if (r.code == kAnnotPolygon) AddNumbers(annot, "Vertices", r.vertices);
    if (r.effectStyle || r.effectIntensity) {
        auto effect = std::make_unique<PDFStuffer::CPDFDictionary>();
        if (r.effectIntensity) effect->AddItem("I", AnnotNumber(*r.effectIntensity));
        if (r.effectStyle) effect->AddName("S", r.effectStyle->c_str());
        annot.AddItem("BE", std::move(effect));
    }
    if (r.code == kAnnotLine && r.hasLine) annot.AddItem("L", Rect(r.line));
    AddNumbers(annot, "QuadPoints", r.quadPoints);
    if (r.iconName) annot.AddName("Name", r.iconName->c_str());
    if (r.code == kAnnotFreeText) {
        AddString(annot, "DA", r.defaultAppearance);
        if (r.quadding) annot.AddItem("Q", PDFStuffer::CPDFNumber::Integer(*r.quadding));
    }
    if (r.code == kAnnotLink) {
        bool target = false;
        if (r.hasDest && r.dictionary) {
            if (auto destination =
                    LinkDestination(source, output, *r.dictionary, "Dest", r.owner, false)) {
                annot.AddItem("Dest", std::move(destination));
                target = true;
            }
        }
        if (!target && r.hasAction && r.dictionary) {
            if (auto action = LinkAction(source, output, r)) {
                annot.AddItem("A", std::move(action));
                target = true;
            }
        }
        if (!target) return false;
    }
    if (r.code == kAnnotSound && r.soundStream) {
        std::unique_ptr<PDFStuffer::CPDFStream> stream = CopyStoredStream(*r.soundStream, source);
        if (!stream) return false;
        PDFStuffer::CPDFDictionary& d = stream->Dictionary();
        d.AddName("Type", "Sound");
        if (r.soundBits != 0) d.AddItem("B", PDFStuffer::CPDFNumber::Integer(r.soundBits));
        d.AddItem("R", PDFStuffer::CPDFNumber::Integer(r.soundRate));
        if (!r.soundEncoding.empty()) d.AddName("E", r.soundEncoding.c_str());
        annot.AddReference("Sound", output.Register(std::move(stream)));
    }
    if (r.code == kAnnotFileAttachment && r.embeddedStream) {
        std::unique_ptr<PDFStuffer::CPDFStream> stream =
            CopyStoredStream(*r.embeddedStream, source);
        if (!stream) return false;
        PDFStuffer::CPDFDictionaryObj* spec = output.CreateDictionaryObj();
        if (!spec) return false;
        spec->AddName("Type", "Filespec");
        spec->AddItem("F", StringValue(r.fileName ? *r.fileName : *r.unicodeFileName));
        if (r.unicodeFileName) spec->AddItem("UF", StringValue(*r.unicodeFileName));
        if (r.fileDescription) spec->AddItem("Desc", StringValue(*r.fileDescription));
        PDFStuffer::CPDFDictionary& d = stream->Dictionary();
        d.AddName("Type", "EmbeddedFile");
        if (!r.embeddedSubtype.empty()) d.AddName("Subtype", r.embeddedSubtype.c_str());
        if (r.embeddedLength >= 0 && r.embeddedLength < 2147483647)
            d.AddItem("DL",
                      PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(r.embeddedLength)));
        PDFStuffer::CPDFStream* embedded = output.Register(std::move(stream));
        auto files = std::make_unique<PDFStuffer::CPDFDictionary>();
        files->AddReference("F", embedded);
        if (r.unicodeFileName) files->AddReference("UF", embedded);
        spec->AddItem("EF", std::move(files));
        annot.AddReference("FS", spec);
    }
    if (full) {
        if (r.flags) annot.AddItem("F", PDFStuffer::CPDFNumber::Integer(*r.flags));
        if (r.borderWidth || r.borderStyle || r.borderStyleDash) {
            auto style = std::make_unique<PDFStuffer::CPDFDictionary>();
            if (r.borderWidth) style->AddItem("W", AnnotNumber(*r.borderWidth));
            if (r.borderStyle) style->AddName("S", r.borderStyle->c_str());
            if (r.borderStyleDash) style->AddItem("D", AnnotNumberArray(*r.borderStyleDash));
            annot.AddItem("BS", std::move(style));
        }
        if (r.open) annot.AddItem("Open", std::make_unique<PDFStuffer::CPDFBool>(*r.open));
    }
    return true;
}

void CreatePageAnnots(SourceDocument& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                      OutputDocument& output) {
    LogInfo("CPDFFile::CreatePageAnnots in");
    if (!record.annotations) {
        LogInfo("Have not massive of annots");
        LogInfo("CPDFFile::CreatePageAnnots out");
        return;
    }
    LogInfoF("AnnotRef: %s", record.annotations->c_str());
    int pageIndex = -1;
    const auto& pages = source.Pages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].get() == &record) pageIndex = static_cast<int>(i);

    CPDFAnnots annots(source, record, pageIndex);
    annots.Parse();

    // Source annotation object -> its output annotation, for the Popup and Parent links.
    std::unordered_map<uint64_t, CPDFAnnot*> made;
    std::vector<std::pair<const CAnnotContent*, CPDFAnnot*>> kept;
    for (const std::unique_ptr<CAnnotContent>& r : annots.Records()) {
        ConverterCheckpoint("CreatePageAnnots");
        ContainFault("T: exception in PDFParser::CPDFFile::CreatePageAnnots()", [&] {
            // The annotation is registered only once it is complete, so that a dropped one
            // leaves no object behind; its streams are registered before it.
            auto annot = std::make_unique<CPDFAnnot>();
            if (!FillAnnot(source, output, *r, *annot)) {
                LogInfoF("Annotation /%s without a target that can be kept; dropped",
                         r->subtype.c_str());
                return;
            }
            CPDFAnnot* registered = output.Register(std::move(annot));
            if (!registered) return;
            page.AddAnnot(registered);
            if (r->sourceNumber > 0)
                made[ObjectIdKey(r->sourceNumber, r->sourceGeneration)] = registered;
            kept.emplace_back(r.get(), registered);
        });
    }
    if (settings::FullFidelity()) {
        // Popups and their parents refer to each other; only annotations that were kept.
        for (const auto& [r, annot] : kept) {
            if (r->popupNumber > 0) {
                auto it = made.find(ObjectIdKey(r->popupNumber, r->popupGeneration));
                if (it != made.end()) annot->AddReference("Popup", it->second);
            }
            if (r->parentNumber > 0) {
                auto it = made.find(ObjectIdKey(r->parentNumber, r->parentGeneration));
                if (it != made.end()) annot->AddReference("Parent", it->second);
            }
        }
    }
    LogInfo("CPDFFile::CreatePageAnnots out");
}

} // namespace PDFParser
