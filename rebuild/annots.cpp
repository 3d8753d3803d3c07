// The page's annotations rebuilt as new annotation objects: one registered CPDFAnnot per record
// that the annotation reader keeps, with the record's values written by the output's value
// classes (strings escaped, numbers as numbers, names as names), so that nothing of the source
// text and no source object number reaches the output. Streams (sounds, embedded files) are
// copied as they are stored, with every filter and its parameters declared again.
#include "rebuild/annots.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "annotations/annots.h"
#include "rebuild/actions.h"
#include "rebuild/converters.h"
#include "rebuild/fontrebuild.h"
#include "rebuild/resources.h"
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

// The entries of a form field, carried with full fidelity on widgets and field objects (T is
// written with the annotation's common entries).
const char* const kFieldKeys[] = {"FT",  "TU",     "TM", "Ff", "V",  "DV", "DA", "Q",
                                  "Opt", "MaxLen", "TI", "I",  "RV", "DS", "MK"};

// Copies the entry of the source dictionary, references carried with it, into the output
// dictionary; an entry that cannot be carried whole is left out (logged). The dictionaries and
// arrays it refers to become output objects shared by every annotation, field and form entry
// that refers to them (appearance states, resources, fonts).
void CopyEntry(CValueCopier& copier, const CDictionary& from, CAnnotOwner owner, const char* key,
               PDFStuffer::CPDFDictionary& to) {
    const Pos position = OwnValuePos(from, key);
    if (position < 0) return;
    CValueAt value;
    value.holder = &from;
    value.position = position;
    value.type = from.GetElementType(position);
    if (owner.number > 0) {
        value.number = owner.number;
        value.generation = owner.generation;
    }
    std::unique_ptr<PDFStuffer::CPDFObject> copy = copier.CopyShared(value);
    if (!copy) {
        LogInfoF("The /%s entry cannot be carried; left out", key);
        return;
    }
    to.AddItem(key, std::move(copy));
}

// The references of an array value (direct or an array object), in order.
std::vector<std::pair<int, int>> ArrayReferences(CPDFFile& source, const CDictionary& dictionary,
                                                 const char* key) {
    std::vector<std::pair<int, int>> out;
    const Pos position = OwnValuePos(dictionary, key);
    if (position < 0) return out;
    const char* text = dictionary.Text();
    Pos p = position;
    Pos end = static_cast<Pos>(dictionary.GetLength());
    int number = 0, generation = 0;
    if (ScanReference(text, p, end, &number, &generation)) {
        CPDFSyntax* object = source.GetObjectById(number, generation);
        if (!object || object->Type() != kElementArray) return out;
        text = object->Text();
        p = 0;
        end = static_cast<Pos>(object->GetLength());
    }
    if (p >= end || text[p] != '[') return out;
    p = SkipBlanks(text, p + 1, end);
    while (p < end && text[p] != ']') {
        Pos after = 0;
        if (ScanReference(text, p, end, &number, &generation, &after)) {
            out.emplace_back(number, generation);
            p = after;
        } else {
            p = SkipToken(text, p, end);
        }
        p = SkipBlanks(text, p, end);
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
        // The destination, else the action chain; a link that keeps neither is dropped.
        const CObjectId owner{r.owner.number, r.owner.generation};
        bool target = false;
        if (r.hasDest && r.dictionary) {
            const CDestination destination =
                ReadDestination(source, *r.dictionary, OwnValuePos(*r.dictionary, "Dest"), owner);
            if (auto value = ConvertDestination(source, output, destination)) {
                annot.AddItem("Dest", std::move(value));
                target = true;
            }
        }
        if (!target && r.hasAction && r.dictionary) {
            const CActionChain chain =
                ParseAction(source, *r.dictionary, OwnValuePos(*r.dictionary, "A"), owner);
            if (const PDFStuffer::CPDFAction* head = StuffActions(source, output, chain)) {
                annot.AddReference("A", head);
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
        PDFStuffer::CPDFDictionaryObj* fileDict = output.CreateDictionaryObj();
        if (!fileDict) return false;
        fileDict->AddName("Type", "Filespec");
        fileDict->AddItem("F", StringValue(r.fileName ? *r.fileName : *r.unicodeFileName));
        if (r.unicodeFileName) fileDict->AddItem("UF", StringValue(*r.unicodeFileName));
        if (r.fileDescription) fileDict->AddItem("Desc", StringValue(*r.fileDescription));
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
        fileDict->AddItem("EF", std::move(files));
        annot.AddReference("FS", fileDict);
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
        if (r.dictionary) {
            // Appearance streams, carried as stored, and the widget's field entries and action.
            CValueCopier& copier = ResourceContext(source, output).copier;
            CopyEntry(copier, *r.dictionary, r.owner, "AP", annot);
            if (auto state = ReadAnnotName(source, *r.dictionary, "AS"))
                annot.AddName("AS", state->c_str());
            if (r.code == kAnnotWidget) {
                for (const char* key : kFieldKeys)
                    CopyEntry(copier, *r.dictionary, r.owner, key, annot);
                if (OwnValuePos(*r.dictionary, "A") >= 0) {
                    const CActionChain chain =
                        ParseAction(source, *r.dictionary, OwnValuePos(*r.dictionary, "A"),
                                    CObjectId{r.owner.number, r.owner.generation});
                    if (const PDFStuffer::CPDFAction* head = StuffActions(source, output, chain))
                        annot.AddReference("A", head);
                }
            }
        }
    }
    return true;
}

void CreatePageAnnots(SourceDocument& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                      OutputDocument& output, int pageIndex) {
    LogInfo("CPDFFile::CreatePageAnnots in");
    if (!record.annotations) {
        LogInfo("Have not massive of annots");
        LogInfo("CPDFFile::CreatePageAnnots out");
        return;
    }
    LogInfoF("AnnotRef: %s", record.annotations->c_str());
    const auto& pages = source.Pages();
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= pages.size() ||
        pages[static_cast<size_t>(pageIndex)].get() != &record) {
        pageIndex = -1;
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i].get() == &record) pageIndex = static_cast<int>(i);
    }

    CPDFAnnots annots(source, record, pageIndex);
    annots.Parse();

    // Source annotation object -> its output annotation, for the Popup and Parent links.
    std::unordered_map<uint64_t, CPDFAnnot*> made;
    std::vector<std::pair<const CAnnotContent*, CPDFAnnot*>> kept;
    for (const std::unique_ptr<CAnnotContent>& r : annots.Records()) {
        ConverterCheckpoint("CreatePageAnnots");
        // Counted as dropped until it is on the page (a contained fault included).
        ++output.Report().annotationsDropped;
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
            --output.Report().annotationsDropped;
            ++output.Report().annotationsWritten;
            if (r->sourceNumber > 0) {
                const uint64_t key = ObjectIdKey(r->sourceNumber, r->sourceGeneration);
                made[key] = registered;
                if (settings::FullFidelity()) {
                    CResourceContext& context = ResourceContext(source, output);
                    context.annotations[key] = registered;
                    // The form's fields link it to its parent and kids at the end.
                    output.KeepOpen(registered);
                    context.cache.Add(r->sourceNumber, r->sourceGeneration, registered);
                }
            }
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
            if (r->parentNumber > 0 && r->code == kAnnotPopup) {
                auto it = made.find(ObjectIdKey(r->parentNumber, r->parentGeneration));
                if (it != made.end()) annot->AddReference("Parent", it->second);
            }
        }
    }
    LogInfo("CPDFFile::CreatePageAnnots out");
}

void StuffAcroForm(SourceDocument& source, OutputDocument& output) {
    if (!settings::FullFidelity() || !source.Catalog()) return;
    CAnnotOwner formOwner;
    std::unique_ptr<CDictionary> holder;
    const CDictionary* form =
        ReadAnnotDictionary(source, *source.Catalog(), "AcroForm", &formOwner, &holder);
    if (!form) return;
    LogInfo("CPDFFile::StuffAcroForm in");
    CResourceContext& context = ResourceContext(source, output);
    PDFStuffer::CPDFDictionaryObj* acroForm = output.CreateDictionaryObj();
    if (!acroForm) return;
    auto fields = std::make_unique<PDFStuffer::CPDFArray>(false);

    // The field tree, walked with a stack and a visited set: a node is a kept widget (a field
    // and its widget in one dictionary), a field object of its own, or a widget that was not
    // kept (left out).
    struct CNode {
        int number;
        int generation;
        PDFStuffer::CPDFDictionary* parent;
        PDFStuffer::CPDFArray* siblings;
    };
    std::vector<CNode> stack;
    const auto top = ArrayReferences(source, *form, "Fields");
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        stack.push_back({it->first, it->second, nullptr, fields.get()});
    std::unordered_set<uint64_t> visited;
    constexpr size_t kMaxFields = 1000000;
    while (!stack.empty()) {
        const CNode node = stack.back();
        stack.pop_back();
        const uint64_t key = ObjectIdKey(node.number, node.generation);
        if (!visited.insert(key).second) continue;
        if (visited.size() > kMaxFields) {
            LogError("The form has too many fields; the rest is left out");
            break;
        }
        ContainFault("T: exception in PDFParser::CPDFFile::StuffAcroForm()", [&] {
            CPDFSyntax* object = source.GetObjectById(node.number, node.generation);
            const CDictionary* field = dynamic_cast<const CDictionary*>(object);
            if (!field || field->Type() != kElementDictionary) return;
            const CAnnotOwner owner{node.number, node.generation,
                                    source.IsEncrypted() && !source.InObjectStream(*field)};
            PDFStuffer::CPDFDictionary* out = nullptr;
            auto kept = context.annotations.find(key);
            if (kept != context.annotations.end()) {
                out = kept->second;
            } else if (ReadAnnotName(source, *field, "Subtype").value_or("") == "Widget") {
                return; // its page is gone
            } else {
                PDFStuffer::CPDFDictionaryObj* made = output.CreateDictionaryObj();
                if (!made) return;
                if (auto name = ReadAnnotString(source, *field, "T", owner))
                    made->AddItem("T", StringValue(*name));
                for (const char* fieldKey : kFieldKeys)
                    CopyEntry(context.copier, *field, owner, fieldKey, *made);
                context.cache.Add(node.number, node.generation, made);
                out = made;
            }
            if (node.parent) out->AddReference("Parent", node.parent);
            node.siblings->AppendReference(out);
            const auto kids = ArrayReferences(source, *field, "Kids");
            if (kids.empty()) return;
            auto array = std::make_unique<PDFStuffer::CPDFArray>(false);
            PDFStuffer::CPDFArray* kidsArray = array.get();
            out->AddItem("Kids", std::move(array));
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                stack.push_back({it->first, it->second, out, kidsArray});
        });
    }
    acroForm->AddItem("Fields", std::move(fields));
    for (const char* formKey : {"NeedAppearances", "DA", "DR", "Q", "SigFlags", "CO"})
        CopyEntry(context.copier, *form, formOwner, formKey, *acroForm);
    output.Catalog()->AddReference("AcroForm", acroForm);
    LogInfo("CPDFFile::StuffAcroForm out");
}

} // namespace PDFParser
