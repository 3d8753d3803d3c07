// Patterns, shadings, graphic states, marked-content properties and OPI dictionaries, on pages
// and inside forms.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "rebuild/converters.h"
#include "rebuild/damaged.h"
#include "rebuild/fontrebuild.h"
#include "rebuild/resources.h"
#include "stuffer/graphics.h"

namespace PDFParser {

namespace {

// The value at `position` of `dictionary`, which was read from `parent`: strings inside it are
// decrypted under the object that holds them.
CValueAt Member(const CValueAt& parent, const CDictionary& dictionary, Pos position) {
    // A position outside the dictionary gives back the default value with no holder. That covers
    // the -1 that callers pass on for an entry that is absent. The result keeps only the address
    // of the dictionary, so the dictionary has to outlive it.
    CValueAt value;
    if (position < 0 || position >= static_cast<Pos>(dictionary.GetLength())) return value;
    value.holder = &dictionary;
    value.position = position;
    value.type = dictionary.GetElementType(position);
    value.number = parent.number;
    value.generation = parent.generation;
    return value;
}

// Whether the value at the position is to be counted in the report now: a direct value each
// time, an object the first time only.
bool FirstReport(CResourceContext& context, const CPDFSyntax& element, Pos position) {
    // Asking is also recording: the insert marks the object, so a second call for the same
    // reference answers false. Call it once per use. With object 7 0 used in three places the
    // answers are true, false, false; a direct value never reaches the insert and answers true
    // each time. Shadings and patterns share this one set.
    int number = -1;
    int generation = 0;
    return !ReferenceNumbers(element, position, &number, &generation) ||
           context.reported.insert(ObjectIdKey(number, generation)).second;
}

// The entries of a dictionary by name (the first of each name).
std::unordered_map<std::string, Pos> EntriesByName(const CDictionary& dictionary) {
    // emplace does not overwrite, so when a name occurs twice the earlier entry stays.
    std::unordered_map<std::string, Pos> entries;
    for (const CDictEntry& entry : DictionaryEntries(dictionary))
        entries.emplace(entry.name, entry.value);
    return entries;
}

// The sub-dictionary `key` of a resource dictionary, references followed; null when absent.
std::unique_ptr<CDictionary> SubDictionary(CResourceContext& context, const CPDFSyntax& resources,
                                           const char* key) {
    return ValueDictionary(KeyValue(resources, key, context.source));
}

// Marks an object as being converted while the scope lasts.
struct CActive {
    // A negative number stands for a direct value, which has no identity to mark: it counts as
    // entered and the cache is not touched. For a numbered object, a false answer from Enter
    // leaves entered false, and the code that made the guard must then not convert the object.
    CActive(CCopyCache& c, int n, int g) : cache(c), number(n), generation(g) {
        entered = n < 0 || c.Enter(n, g);
    }
    // Only the guard that made the mark removes it. An inner guard that was refused must leave the
    // mark of the outer one alone, or the outer conversion would look finished while it still
    // runs.
    ~CActive() {
        if (entered && number >= 0) cache.Leave(number, generation);
    }
    // A copy would run the destructor twice and take the mark away too early.
    CActive(const CActive&) = delete;
    CActive& operator=(const CActive&) = delete;
    CCopyCache& cache;
    int number;
    int generation;
    bool entered = false;
};

// Counts one level of nesting for as long as the scope lasts. The destructor lowers the counter
// when an exception leaves the scope too, so a contained fault does not use up depth for the
// objects that follow.
struct CDepth {
    int& depth;
    explicit CDepth(int& d) : depth(d) { ++depth; }
    ~CDepth() { --depth; }
};

// The limit for context.formDepth: a conversion starts at depths 0 to 11, and at 12 the default
// state or a stub is used instead. It bounds the recursion through direct values, which CActive
// cannot recognize because they have no object number.
constexpr int kMaxNesting = 12;

// Registers a new object at each call. Sharing comes from the caller, which stores the result in
// the cache under the number of the source object when there is one.
const PDFStuffer::CPDFObject* DefaultGraphicState(CResourceContext& context) {
    return context.output.Register(std::make_unique<PDFStuffer::CPDFGraphicState>());
}

// The function (or array of functions) at the position as an output value: references to
// registered functions. Null when any of them cannot be read.
std::unique_ptr<PDFStuffer::CPDFObject> FunctionValue(CResourceContext& context,
                                                      const CPDFSyntax& element, Pos position) {
    CFunctionsParser& functions = context.colorSpaces.Functions();
    CValueAt value = ResolveValue(element, position, context.source);
    // The original element and position are passed on, not the resolved value: ParseReference has
    // to see the reference to give the same output function again for the same source object.
    if (value.type != kElementArray) return functions.ParseReference(element, position);
    std::unique_ptr<CArray> array = ValueArray(value);
    const std::vector<Pos> items = ArrayItems(*array);
    // An array without items gives no colour at all, so it counts as unreadable rather than as an
    // empty list.
    if (items.empty()) return nullptr;
    auto out = std::make_unique<PDFStuffer::CPDFArray>(false);
    for (Pos item : items) {
        std::unique_ptr<PDFStuffer::CPDFObject> one = functions.ParseReference(*array, item);
        // One unreadable function gives up the whole array. The functions stand for colour
        // components by their place, so leaving one out would shift the later ones onto the wrong
        // component.
        if (!one) return nullptr;
        out->AppendOwned(std::move(one));
    }
    return out;
}

// A font of a graphic state, [font size]: the font through the font conversion.
std::unique_ptr<PDFStuffer::CPDFObject> GraphicStateFont(CResourceContext& context,
                                                         const CPDFSyntax& element, Pos position) {
    std::unique_ptr<CArray> array = ValueArray(ResolveValue(element, position, context.source));
    if (!array) return nullptr;
    const std::vector<Pos> items = ArrayItems(*array);
    if (items.size() != 2) return nullptr;
    int number = 0;
    int generation = 0;
    // The font must be given by reference, since its object number goes into the small dictionary
    // text below. A font dictionary written directly in the array gives null, and the state is
    // then written without its Font.
    if (!ReferenceNumbers(*array, items[0], &number, &generation)) return nullptr;
    double size = 0;
    if (!ValueNumber(ResolveValue(*array, items[1], context.source), &size)) return nullptr;
    // The font is looked up as the only font of a resource dictionary of its own.
    const std::string text = "<< /Font << /GSFont" + std::to_string(number) + " " +
                             std::to_string(number) + " " + std::to_string(generation) + " R >> >>";
    // For the font object 12 0 the text is "<< /Font << /GSFont12 12 0 R >> >>". The name is built
    // from the object number again below, and both must agree, or CreateFont would look for a name
    // that this dictionary does not have.
    CDictionary holder(text.c_str(), text.size());
    std::unique_ptr<CResourceDictionary> resources =
        CResourceDictionary::Read(holder, 0, &context.source);
    if (!resources) return nullptr;
    // The dictionary is parsed before CreateFont looks the name up in it.
    resources->Parse();
    const std::string name = "GSFont" + std::to_string(number);
    const PDFStuffer::CPDFObject* font =
        CreateFont(context.source, resources.get(), name.c_str(), 0, context.output);
    if (!font) return nullptr;
    auto out = std::make_unique<PDFStuffer::CPDFArray>(false);
    out->AppendReference(font);
    // The size is written as a real number even when the source has an integer, because
    // ValueNumber has read it into a double.
    out->AppendOwned(PDFStuffer::CPDFNumber::Real(size));
    return out;
}

// A soft mask: its group form converted like a form, its transfer function through the
// function parser.
std::unique_ptr<PDFStuffer::CPDFObject> SoftMask(CResourceContext& context,
                                                 const CPDFSyntax& element, Pos position) {
    CValueAt value = ResolveValue(element, position, context.source);
    if (value.type == kElementName) {
        const std::string name = ValueName(value);
        // None is the one name allowed here and is carried as it is, since it switches a mask off
        // that an earlier state has set. Other names give null, and so no SMask entry.
        if (name != "None") return nullptr;
        return std::make_unique<PDFStuffer::CPDFName>(name);
    }
    std::unique_ptr<CDictionary> d = ValueDictionary(value);
    if (!d) return nullptr;
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    out->AddName("Type", "Mask");
    const std::string subtype = ValueName(KeyValue(*d, "S", context.source));
    // Without a known S it is not clear whether the mask comes from the opacity or the brightness
    // of the group, so the mask is given up instead of guessing.
    if (subtype != "Alpha" && subtype != "Luminosity") return nullptr;
    out->AddName("S", subtype.c_str());
    int number = 0;
    int generation = 0;
    // The group is a form, and a stream is always an object of its own, so G has to be a
    // reference. ConvertXObject needs its number and generation. The group can have graphic states
    // of its own, and the guards in ConvertGraphicState end a chain that leads back here.
    if (!ReferenceNumbers(*d, d->ValuePos("G"), &number, &generation)) return nullptr;
    const PDFStuffer::CPDFObject* group = ConvertXObject(context, number, generation);
    if (!group) return nullptr;
    out->AddReference("G", group);
    const Pos backdrop = d->ValuePos("BC");
    if (backdrop >= 0) {
        // The backdrop colour is optional: when it does not copy, the mask is kept without it,
        // unlike a transfer function that fails.
        std::unique_ptr<PDFStuffer::CPDFObject> bc = context.copier.Copy(*d, backdrop);
        if (bc) out->AddItem("BC", std::move(bc));
    }
    const Pos transfer = d->ValuePos("TR");
    if (transfer >= 0) {
        // The resolved value only decides between a name and a function; the function itself is
        // parsed from the original position so that its reference is seen. A name other than
        // Identity leaves the pointer null, which gives up the whole mask below.
        CValueAt tr = ResolveValue(*d, transfer, context.source);
        std::unique_ptr<PDFStuffer::CPDFObject> function;
        if (tr.type == kElementName) {
            if (ValueName(tr) == "Identity")
                function = std::make_unique<PDFStuffer::CPDFName>("Identity");
        } else {
            function = context.colorSpaces.Functions().ParseReference(*d, transfer);
        }
        // A mask whose transfer cannot be carried would paint another shape: left out.
        if (!function) return nullptr;
        out->AddItem("TR", std::move(function));
    }
    return out;
}

// The graphic-state entries that are a number, an integer in a range or a boolean, each with
// the output state's field for it.
using PDFStuffer::CPDFGraphicState;
// The field is a pointer to a member, so one lookup serves the whole table and a new entry needs
// only a new row. The optional stays unset until a value that parses is assigned to it.
struct CRealEntry {
    const char* key;
    std::optional<double> CPDFGraphicState::*field;
};
const CRealEntry kRealEntries[] = {
    {"LW", &CPDFGraphicState::LW}, {"ML", &CPDFGraphicState::ML}, {"FL", &CPDFGraphicState::FL},
    {"SM", &CPDFGraphicState::SM}, {"CA", &CPDFGraphicState::CA}, {"ca", &CPDFGraphicState::ca},
};
// Both bounds are inclusive. They are compared as long long before the value is narrowed to int,
// so a huge number cannot wrap into the range. LC 2 is taken; LC 3 is left out, with no nearest
// value put in its place.
struct CWholeEntry {
    const char* key;
    std::optional<int> CPDFGraphicState::*field;
    long long low;
    long long high;
};
const CWholeEntry kWholeEntries[] = {
    {"LC", &CPDFGraphicState::LC, 0, 2},
    {"LJ", &CPDFGraphicState::LJ, 0, 2},
    {"OPM", &CPDFGraphicState::OPM, 0, 1},
};
struct CBooleanEntry {
    const char* key;
    std::optional<bool> CPDFGraphicState::*field;
};
const CBooleanEntry kBooleanEntries[] = {
    {"OP", &CPDFGraphicState::OP},   {"op", &CPDFGraphicState::op}, {"SA", &CPDFGraphicState::SA},
    {"AIS", &CPDFGraphicState::AIS}, {"TK", &CPDFGraphicState::TK},
};

// The comparison respects case, which matters here: CA and ca, and likewise OP and op, are
// different entries with different fields. The pointer returned leads into the constant table, and
// null means that the key is not of that kind.
template <typename Entry, size_t N>
const Entry* FindEntry(const Entry (&table)[N], const std::string& key) {
    for (const Entry& entry : table)
        if (key == entry.key) return &entry;
    return nullptr;
}

// One entry of a source graphic state into the output state; left out when it does not parse.
void GraphicStateEntry(CResourceContext& context, const CDictionary& d, const CDictEntry& entry,
                       CPDFGraphicState& state) {
    CPDFFile& source = context.source;
    const std::string& key = entry.name;
    // This resolved value serves the checks of type and range. Entries that are copied or
    // converted further (D, BM, Font, SMask) are taken from the dictionary at their original
    // position. A key that no branch below knows is not carried and not logged.
    CValueAt value = ResolveValue(d, entry.value, source);
    double number = 0;
    long long integer = 0;
    bool flag = false;
    if (const CRealEntry* real = FindEntry(kRealEntries, key)) {
        if (ValueNumber(value, &number)) state.*real->field = number;
    } else if (const CWholeEntry* whole = FindEntry(kWholeEntries, key)) {
        if (ValueInteger(value, &integer) && integer >= whole->low && integer <= whole->high)
            state.*whole->field = static_cast<int>(integer);
    } else if (const CBooleanEntry* boolean = FindEntry(kBooleanEntries, key)) {
        if (ValueBoolean(value, &flag)) state.*boolean->field = flag;
    } else if (key == "D") {
        std::unique_ptr<CArray> dash = ValueArray(value);
        // A dash entry is a pair, the array of lengths and the phase, as in [[3 2] 0]. With
        // another count of items it is left out as a whole.
        if (dash && ArrayItems(*dash).size() == 2) state.D = context.copier.Copy(d, entry.value);
    } else if (key == "RI") {
        state.RI = ValueName(value);
    } else if (key == "BM") {
        if (value.type == kElementName || value.type == kElementArray)
            state.BM = context.copier.Copy(d, entry.value);
    } else if (key == "BG2" || key == "UCR2" || key == "TR2") {
        // Only the name Default is carried for these three; a function in its place leaves the
        // field as it was. The nested choice on the next line picks the field by the key.
        if (value.type == kElementName && ValueName(value) == "Default")
            (key == "BG2" ? state.BG2 : key == "UCR2" ? state.UCR2 : state.TR2) = "Default";
    } else if (key == "Font") {
        state.Font = GraphicStateFont(context, d, entry.value);
    } else if (key == "SMask") {
        state.SMask = SoftMask(context, d, entry.value);
    }
}

// A graphic state as the source has it: every entry that parses.
const PDFStuffer::CPDFObject* FullGraphicState(CResourceContext& context, const CValueAt& value) {
    std::unique_ptr<CDictionary> d = ValueDictionary(value);
    if (!d) {
        LogError("Graphic state is not a dictionary, using the default state");
        return DefaultGraphicState(context);
    }
    // Starts from the empty state, not from the one that DefaultGraphicState builds, so that the
    // output sets only what the source sets. A graphic state changes just the parameters it names,
    // and an added default would override what the page has set before.
    auto state =
        std::make_unique<PDFStuffer::CPDFGraphicState>(PDFStuffer::CPDFGraphicState::kEmpty);
    for (const CDictEntry& entry : DictionaryEntries(*d)) {
        // The check stands outside the contained step, so a cancel leaves the loop and is not
        // handled as one faulty entry. The other loops with this check have the same order.
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        // A fault costs only its own entry: the state is still registered with the entries that
        // did parse.
        ContainFault("T: a graphic-state entry is left out",
                     [&] { GraphicStateEntry(context, *d, entry, *state); });
    }
    return context.output.Register(std::move(state));
}

} // namespace

const PDFStuffer::CPDFObject* ConvertGraphicState(CResourceContext& context,
                                                  const CPDFSyntax& element, Pos position) {
    // The -1 matters for a direct value: CActive takes a negative number to mean that there is
    // nothing to mark.
    int number = -1;
    int generation = 0;
    const bool byReference = ReferenceNumbers(element, position, &number, &generation);
    if (byReference) {
        if (const PDFStuffer::CPDFObject* done = context.cache.Find(number, generation))
            return done;
    }
    const PDFStuffer::CPDFObject* state = nullptr;
    // Outside full fidelity, at the nesting limit, or when the object is already being converted
    // further up, the state stays null and the default below stands in. An example of the last
    // case is a state whose soft mask leads to a form that uses the same state.
    if (settings::FullFidelity() && context.formDepth < kMaxNesting) {
        CActive guard(context.cache, number, generation);
        if (guard.entered) {
            CDepth depth(context.formDepth);
            state = FullGraphicState(context, ResolveValue(element, position, context.source));
        }
    }
    if (!state) state = DefaultGraphicState(context);
    // The default state is stored as well, so that later uses of this source object share one
    // output object. A direct value has no key to store it under and is converted at each use.
    if (byReference && state) context.cache.Add(number, generation, state);
    return state;
}

// With a list of names the result follows that list, and entries of the resources that are not in
// it are not converted. With null, the entries of the dictionary are taken in their order, the
// first of each name.
CNamedObjects ConvertGraphicStates(CResourceContext& context, const CPDFSyntax& resources,
                                   const std::vector<std::string>* names) {
    std::unique_ptr<CDictionary> states = SubDictionary(context, resources, "ExtGState");
    std::unordered_map<std::string, Pos> entries;
    std::vector<std::string> order;
    if (states) {
        for (const CDictEntry& entry : DictionaryEntries(*states)) {
            // The position is stored in both cases, since emplace runs before names is tested;
            // only the order depends on names. Swapping the two tests would leave the map empty
            // whenever a list is given, and each name would get the default state.
            if (entries.emplace(entry.name, entry.value).second && !names)
                order.push_back(entry.name);
        }
    }
    if (names) order = *names;
    CNamedObjects out;
    for (const std::string& name : order) {
        if (name.empty()) continue;
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        ContainFault("CPDFFile::CreatePageGraphicStates unresolved exception", [&] {
            ConverterCheckpoint("CreatePageGraphicStates");
            const PDFStuffer::CPDFObject* state = nullptr;
            auto it = entries.find(name);
            if (it != entries.end()) {
                state = ConvertGraphicState(context, *states, it->second);
            } else {
                LogErrorF("ExtGState %s is not in the resources, using the default state",
                          name.c_str());
                // The content refers to this name, so it gets an object although the resources
                // have none. Each such name gets a default state of its own.
                state = DefaultGraphicState(context);
            }
            if (state) out.emplace_back(name, state);
        });
    }
    return out;
}

// Takes objects that are already registered and writes only references to them. The loops that
// build these lists skip null results, so the pointers need no test here.
std::unique_ptr<PDFStuffer::CPDFDictionary> ReferenceDictionary(const CNamedObjects& objects) {
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    for (const auto& entry : objects)
        out->AddReference(entry.first.c_str(), entry.second);
    return out;
}

// ---- Shadings ----

std::unique_ptr<PDFStuffer::CPDFObject> ConvertShading(CResourceContext& context,
                                                       const CPDFSyntax& element, Pos position) {
    // The result has two forms: types 1 to 3 come back as a dictionary to be placed directly where
    // they are used, types 4 to 7 as a reference to a registered stream. Most problems are raised
    // as a format fault; callers that must go on have to contain it.
    CPDFFile& source = context.source;
    int number = -1;
    int generation = 0;
    const bool byReference = ReferenceNumbers(element, position, &number, &generation);
    if (byReference) {
        if (const PDFStuffer::CPDFObject* done = context.cache.Find(number, generation))
            return std::make_unique<PDFStuffer::CPDFIndirectRef>(done);
    }
    CValueAt value = ResolveValue(element, position, source);
    std::unique_ptr<CDictionary> d = ValueDictionary(value);
    if (!d) throw CFormatFault("Shading is not a dictionary");
    long long type = 0;
    // Types 1 to 3 are computed from functions, types 4 to 7 are meshes with their vertices in
    // stream data. A number outside 1 to 7 leaves no way to tell which entries are needed.
    if (!ValueInteger(KeyValue(*d, "ShadingType", source), &type) || type < 1 || type > 7)
        throw CFormatFault("Shading without a usable ShadingType");
    const bool mesh = type >= 4;

    std::unique_ptr<PDFStuffer::CPDFDictionary> dictionary;
    std::unique_ptr<PDFStuffer::CPDFStream> stream;
    std::unique_ptr<CStream> parsed;
    if (mesh) {
        // Mesh shadings are streams: carried with their data as stored, or not at all.
        if (value.number < 0 || value.position != 0 || !IsStreamObject(*value.holder))
            throw CFormatFault("Mesh shading that is not a stream");
        parsed = std::make_unique<CStream>(value.holder->Text(), value.holder->Extent(), &source,
                                           CStream::RawOnly{});
        const CFilterChain chain = ReadFilters(*parsed->Dictionary(), source);
        // The data would be carried under the source's own filters, so a filter that is not known
        // stops the conversion here.
        if (!chain.known) throw CFormatFault("Mesh shading with filter " + chain.unknown);
        stream = std::make_unique<PDFStuffer::CPDFStream>();
        const char* raw = nullptr;
        size_t rawLength = 0;
        StreamRawData(*parsed, source, &raw, &rawLength);
        if (!StoredDataDecodes(chain, raw, rawLength)) {
            // What decodes of its vertices, compressed again (readers draw the whole patches).
            LogError("Mesh shading: its data does not decode in full; kept what decodes");
            WriteDecodedData(value.holder->Text(), value.holder->Extent(), source, *stream, true);
            // Resetting parsed also serves as a flag: the end of the function appends the stored
            // bytes only while parsed is set. Without it the stored data would follow the data
            // just written.
            parsed.reset();
        } else if (!context.copier.DeclareFilters(chain, stream->Dictionary())) {
            throw CFormatFault("Mesh shading whose DecodeParms cannot be carried");
        }
    } else {
        dictionary = std::make_unique<PDFStuffer::CPDFDictionary>();
    }
    // From here on both kinds are filled through one reference, into the stream's own dictionary
    // or the separate one. The entries have to be added before the stream is handed to Register at
    // the end.
    PDFStuffer::CPDFDictionary& out = mesh ? stream->Dictionary() : *dictionary;

    // An entry that is absent and one that does not copy are treated alike: a fault when the
    // shading cannot be drawn without it, otherwise silently left out.
    auto copy = [&](const char* key, bool required) {
        const Pos at = d->ValuePos(key);
        std::unique_ptr<PDFStuffer::CPDFObject> v;
        if (at >= 0) v = context.copier.Copy(*d, at);
        if (v) {
            out.AddItem(key, std::move(v));
        } else if (required) {
            throw CFormatFault(std::string("Shading without a usable ") + key);
        }
    };
    auto integer = [&](const char* key, bool required) {
        long long n = 0;
        if (ValueInteger(KeyValue(*d, key, source), &n) && n >= 0 && n <= 64) {
            out.AddItem(key, PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(n)));
        } else if (required) {
            throw CFormatFault(std::string("Shading without a usable ") + key);
        }
    };

    out.AddItem("ShadingType", PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(type)));
    // Only the axial and radial types (2 and 3) have an axis or circles to place with Coords.
    // Extend may be left out, as it has a default in the format.
    if (type == 2 || type == 3) {
        copy("Coords", true);
        copy("Extend", false);
    }
    const Pos colorSpace = d->ValuePos("ColorSpace");
    if (colorSpace < 0) throw CFormatFault("Shading without a ColorSpace");
    std::unique_ptr<PDFStuffer::CPDFObject> space = context.colorSpaces.Convert(*d, colorSpace);
    if (!space) throw CFormatFault("Shading whose ColorSpace cannot be converted");
    out.AddItem("ColorSpace", std::move(space));
    const Pos function = d->ValuePos("Function");
    if (function >= 0) {
        // The colours are read through the function: without it they mean something else.
        std::unique_ptr<PDFStuffer::CPDFObject> f = FunctionValue(context, *d, function);
        if (!f) throw CFormatFault("Shading whose Function cannot be read");
        out.AddItem("Function", std::move(f));
    } else if (!mesh) {
        // A mesh can do without a function because its vertices then hold the colours themselves.
        // Types 1 to 3 have no other source of colour.
        throw CFormatFault("Shading without a Function");
    }
    if (type <= 3) copy("Domain", false);
    if (type == 1) copy("Matrix", false);
    copy("Background", false);
    copy("BBox", false);
    bool antiAlias = false;
    if (ValueBoolean(KeyValue(*d, "AntiAlias", source), &antiAlias))
        out.AddItem("AntiAlias", std::make_unique<PDFStuffer::CPDFBool>(antiAlias));
    // This dictionary is neither registered nor cached, so a shading of types 1 to 3 used twice by
    // reference is converted and written twice.
    if (!mesh) return dictionary;

    integer("BitsPerCoordinate", true);
    integer("BitsPerComponent", true);
    // Type 5 arranges its vertices in rows and so has no edge flags; it needs the length of a row
    // instead. The other meshes need the flags to tell how each piece joins the one before.
    if (type != 5) integer("BitsPerFlag", true);
    if (type == 5) integer("VerticesPerRow", true);
    copy("Decode", true);
    if (parsed) {
        const char* data = nullptr;
        size_t length = 0;
        StreamRawData(*parsed, source, &data, &length);
        stream->AppendData(data, length);
    }
    const PDFStuffer::CPDFObject* registered = context.output.Register(std::move(stream));
    if (!registered) return nullptr;
    if (byReference) context.cache.Add(number, generation, registered);
    return std::make_unique<PDFStuffer::CPDFIndirectRef>(registered);
}

namespace {

// ConvertShading with its outcome in the report: a shading given by reference counts once
// however often it is used, a direct one each time. It counts as dropped until it is carried,
// so that a fault that ends its conversion leaves it dropped.
std::unique_ptr<PDFStuffer::CPDFObject> ReportedShading(CResourceContext& context,
                                                        const CPDFSyntax& element, Pos position) {
    // This is asked before the conversion, and the answer is kept for the correction below. For
    // one shading object used three times the first use takes dropped from 0 to 1, then back to 0
    // with written at 1, and the other two change nothing. Three direct shadings give 3 written. A
    // null result leaves the shading dropped, like a fault.
    const bool counts = FirstReport(context, element, position);
    PDFStuffer::CRecoveryReport& report = context.output.Report();
    if (counts) ++report.shadingsDropped;
    std::unique_ptr<PDFStuffer::CPDFObject> shading = ConvertShading(context, element, position);
    if (counts && shading) {
        --report.shadingsDropped;
        ++report.shadingsWritten;
    }
    return shading;
}

} // namespace

// A triangle mesh without any data has no triangles and so paints nothing, yet it is a complete
// shading object that a name can refer to. The Decode pairs are for x, y and the single gray
// component. It is made at the first request and shared through the context afterwards.
const PDFStuffer::CPDFObject* StandInShading(CResourceContext& context) {
    if (context.standInShading) return context.standInShading;
    auto stream = std::make_unique<PDFStuffer::CPDFStream>();
    PDFStuffer::CPDFDictionary& d = stream->Dictionary();
    d.AddItem("ShadingType", PDFStuffer::CPDFNumber::Integer(4));
    d.AddName("ColorSpace", "DeviceGray");
    d.AddItem("BitsPerCoordinate", PDFStuffer::CPDFNumber::Integer(8));
    d.AddItem("BitsPerComponent", PDFStuffer::CPDFNumber::Integer(8));
    d.AddItem("BitsPerFlag", PDFStuffer::CPDFNumber::Integer(8));
    d.AddItem("Decode", std::make_unique<PDFStuffer::CPDFDestValue>("[ 0 1 0 1 0 1 ]"));
    context.standInShading = context.output.Register(std::move(stream));
    return context.standInShading;
}

// Adds to a dictionary that the caller owns. Each shading is contained by itself, so one that
// fails is only absent under its name and the ones after it are still converted.
void ConvertShadings(CResourceContext& context, const CDictionary& shadings,
                     PDFStuffer::CPDFDictionary& out) {
    for (const CDictEntry& entry : DictionaryEntries(shadings)) {
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        ContainFault("T: exception while converting a shading, left out", [&] {
            ConverterCheckpoint("ConvertShadingResources");
            std::unique_ptr<PDFStuffer::CPDFObject> shading =
                ReportedShading(context, shadings, entry.value);
            if (shading) out.AddItem(entry.name.c_str(), std::move(shading));
        });
    }
}

// ---- Patterns ----

namespace {

// A tiling pattern as a content stream with its resources converted like a form's.
const PDFStuffer::CPDFObject* TilingPattern(CResourceContext& context, const CValueAt& value,
                                            int paintType) {
    CPDFFile& source = context.source;
    // The value must be a whole object that is a stream, not a dictionary inside another object,
    // since the drawing operators of the cell are in its data.
    if (value.number < 0 || value.position != 0 || !IsStreamObject(*value.holder))
        throw CFormatFault("Tiling pattern that is not a stream");
    CStream stream(value.holder->Text(), value.holder->Extent(), &source, CStream::RawOnly{});
    const CDictionary& d = *stream.Dictionary();
    const CFilterChain chain = ReadFilters(d, source);
    if (!chain.known) throw CFormatFault("Tiling pattern with filter " + chain.unknown);
    auto out = std::make_unique<PDFStuffer::CPDFPattern>();
    PDFStuffer::CPDFDictionary& o = out->Dictionary();
    // The data is appended below as stored, so the output must declare the same filters; without
    // them a reader could not decode the cell.
    if (!context.copier.DeclareFilters(chain, o))
        throw CFormatFault("Tiling pattern whose DecodeParms cannot be carried");
    o.AddName("Type", "Pattern");
    o.AddItem("PatternType", PDFStuffer::CPDFNumber::Integer(1));
    o.AddItem("PaintType", PDFStuffer::CPDFNumber::Integer(paintType));
    // Starts at 1 for an entry that is absent or no integer, and a value outside 1 to 3 also
    // becomes 1: a 7 is written as 1. The type only tunes spacing against distortion, so it is no
    // reason to give up the pattern.
    long long tiling = 1;
    ValueInteger(KeyValue(d, "TilingType", source), &tiling);
    o.AddItem("TilingType", PDFStuffer::CPDFNumber::Integer(
                                tiling >= 1 && tiling <= 3 ? static_cast<int32_t>(tiling) : 1));
    for (const char* key : {"BBox", "XStep", "YStep", "Matrix"}) {
        const Pos at = d.ValuePos(key);
        std::unique_ptr<PDFStuffer::CPDFObject> v;
        if (at >= 0) v = context.copier.Copy(d, at);
        if (v) {
            o.AddItem(key, std::move(v));
        } else if (std::string(key) != "Matrix") {
            throw CFormatFault(std::string("Tiling pattern without a usable ") + key);
        }
    }
    std::unique_ptr<PDFStuffer::CPDFDictionary> resources;
    const Pos at = d.ValuePos("Resources");
    if (at >= 0) {
        std::unique_ptr<CResourceDictionary> parsed = CResourceDictionary::Read(d, at, &source);
        if (parsed && parsed->GetLength() > 0) {
            parsed->Parse();
            // The resources of a cell can contain patterns again, which leads back to
            // ConvertPattern. The guard and the depth that ConvertPattern holds around this call
            // end such a chain.
            resources = ConvertFormResources(context, *parsed);
        }
    }
    // The entry is required in a tiling pattern, so an empty dictionary is written when the source
    // has none or it cannot be read.
    if (!resources) resources = std::make_unique<PDFStuffer::CPDFDictionary>();
    o.AddItem("Resources", std::move(resources));
    const char* data = nullptr;
    size_t length = 0;
    StreamRawData(stream, source, &data, &length);
    out->AppendData(data, length);
    return context.output.Register(std::move(out));
}

// A shading pattern: its shading with its Matrix and ExtGState.
const PDFStuffer::CPDFObject* ShadingPattern(CResourceContext& context, const CDictionary& d) {
    auto out = std::make_unique<PDFStuffer::CPDFDictionaryObj>();
    out->AddName("Type", "Pattern");
    out->AddItem("PatternType", PDFStuffer::CPDFNumber::Integer(2));
    const Pos shading = d.ValuePos("Shading");
    if (shading < 0) throw CFormatFault("Shading pattern without a Shading");
    // The shading is counted by itself. When it fails, the fault raised here or inside makes
    // ConvertPattern use a stub, and the report then shows both a dropped shading and a dropped
    // pattern.
    std::unique_ptr<PDFStuffer::CPDFObject> converted = ReportedShading(context, d, shading);
    if (!converted) throw CFormatFault("Shading pattern whose shading cannot be carried");
    out->AddItem("Shading", std::move(converted));
    const Pos matrix = d.ValuePos("Matrix");
    if (matrix >= 0) {
        std::unique_ptr<PDFStuffer::CPDFObject> m = context.copier.Copy(d, matrix);
        // A matrix that does not copy is left out and the pattern is still written.
        if (m) out->AddItem("Matrix", std::move(m));
    }
    const Pos state = d.ValuePos("ExtGState");
    if (state >= 0) {
        const PDFStuffer::CPDFObject* s = ConvertGraphicState(context, d, state);
        if (s) out->AddReference("ExtGState", s);
    }
    return context.output.Register(std::move(out));
}

// The paint type is kept even in a stub, because content that selects an uncoloured pattern gives
// colour components along with its name, and content for a coloured one does not. Each call
// registers a new stub.
const PDFStuffer::CPDFObject* PatternStub(CResourceContext& context, int paintType) {
    return context.output.Register(std::make_unique<PDFStuffer::CPDFPatternStub>(paintType));
}

} // namespace

// Gives the converted pattern or a stub, and counts which of the two it was. A value without a
// PatternType raises a fault before anything is counted, so the caller has to count that case.
const PDFStuffer::CPDFObject* ConvertPattern(CResourceContext& context, const CPDFSyntax& element,
                                             Pos position) {
    CPDFFile& source = context.source;
    int number = -1;
    int generation = 0;
    const bool byReference = ReferenceNumbers(element, position, &number, &generation);
    if (byReference) {
        if (const PDFStuffer::CPDFObject* done = context.cache.Find(number, generation))
            return done;
    }
    CValueAt value = ResolveValue(element, position, source);
    std::unique_ptr<CDictionary> d = ValueDictionary(value);
    long long patternType = 0;
    if (!d || !ValueInteger(KeyValue(*d, "PatternType", source), &patternType))
        throw CFormatFault("Pattern without a PatternType");
    long long paintType = 1;
    ValueInteger(KeyValue(*d, "PaintType", source), &paintType);
    // Only a tiling pattern can be uncoloured. PatternType 1 with PaintType 2 gives 2; PatternType
    // 1 with PaintType 5, or PatternType 2 with any PaintType, gives 1.
    const int paint = patternType == 1 && paintType == 2 ? 2 : 1;

    const PDFStuffer::CPDFObject* pattern = nullptr;
    if (settings::FullFidelity() && (patternType == 1 || patternType == 2)) {
        CActive guard(context.cache, number, generation);
        // The guard stops a pattern that reaches itself through its own resources, the depth a
        // long chain of different ones. Either way pattern stays null and the stub below is used.
        if (!guard.entered || context.formDepth >= kMaxNesting) {
            LogErrorF("Pattern %d %d draws itself or is nested too deep, a stub stands in", number,
                      generation);
        } else {
            CDepth depth(context.formDepth);
            // A fault inside leaves pattern null, so the assignment is the only sign of success
            // and no error state is needed.
            ContainFault("T: the pattern cannot be carried, a stub stands in", [&] {
                pattern = patternType == 1 ? TilingPattern(context, value, paint)
                                           : ShadingPattern(context, *d);
            });
        }
    }
    // A stub carries none of the pattern: it counts as dropped (by default every pattern is).
    PDFStuffer::CRecoveryReport& report = context.output.Report();
    if (pattern) {
        ++report.patternsWritten;
    } else {
        pattern = PatternStub(context, paint);
        ++report.patternsDropped;
    }
    // A stub is stored as well: later uses of the same object get it without another attempt and
    // without counting again.
    if (byReference && pattern) context.cache.Add(number, generation, pattern);
    return pattern;
}

// With the dictionary holding P1 and P2 and the content using P2 and P3, the order is P1, P2, P3,
// with -1 as the position of P3. All that are present are converted, used or not. If P1 fails to
// read it is left out, if P2 fails it gets a stub, and P3 gets a stub at once.
CNamedObjects ConvertPatternResources(CResourceContext& context, const CPDFSyntax& resources,
                                      const std::vector<std::string>* used) {
    std::unique_ptr<CDictionary> patterns = SubDictionary(context, resources, "Pattern");
    std::vector<std::pair<std::string, Pos>> order;
    std::unordered_map<std::string, Pos> entries;
    if (patterns) {
        for (const CDictEntry& entry : DictionaryEntries(*patterns)) {
            if (entries.emplace(entry.name, entry.value).second)
                order.emplace_back(entry.name, entry.value);
        }
    }
    if (used) {
        for (const std::string& name : *used) {
            // emplace refuses a name that the dictionary already has, so its real position is kept
            // and the name does not enter the order twice.
            if (!name.empty() && entries.emplace(name, -1).second) order.emplace_back(name, -1);
        }
    }
    // Without a list (a form, whose content is not read) every name counts as selected.
    std::unordered_set<std::string> selected;
    if (used) selected.insert(used->begin(), used->end());
    CNamedObjects out;
    for (const auto& entry : order) {
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        // Decides only what happens on failure, not whether the pattern is converted.
        const bool named = !used || selected.count(entry.first) > 0;
        const PDFStuffer::CPDFObject* pattern = nullptr;
        bool unreadable = false;
        ContainFault("Unresolved exception while creating XObject", [&] {
            ConverterCheckpoint("CreatePagePatterns");
            if (entry.second >= 0) {
                // A pattern that does not read (no PatternType) is dropped; ConvertPattern
                // counts every other outcome.
                unreadable = true;
                pattern = ConvertPattern(context, *patterns, entry.second);
                unreadable = false;
            } else {
                LogErrorF("Pattern %s is not in the resources, a stub stands in",
                          entry.first.c_str());
            }
        });
        // The flag is still true only when ConvertPattern left by an exception, and so before its
        // own counting. FirstReport comes second so that it records the object only in that case.
        // An unreadable object used by several pages then counts once.
        if (unreadable && FirstReport(context, *patterns, entry.second))
            ++context.output.Report().patternsDropped;
        // A name that the content selects always finds a pattern.
        if (!pattern && (named || entry.second < 0)) pattern = PatternStub(context, 1);
        if (pattern) out.emplace_back(entry.first, pattern);
    }
    return out;
}

// ---- Properties ----

std::unique_ptr<PDFStuffer::CPDFDictionary> ConvertProperties(CResourceContext& context,
                                                              const CPDFSyntax& resources) {
    // Null means that the resources have no Properties at all; otherwise a dictionary comes back,
    // even when each list in it failed.
    CPDFFile& source = context.source;
    std::unique_ptr<CDictionary> properties = SubDictionary(context, resources, "Properties");
    if (!properties) return nullptr;
    LogInfo("S:CPDFFile::CreateProperties");
    const bool full = settings::FullFidelity();
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    for (const CDictEntry& entry : DictionaryEntries(*properties)) {
        ContainFault("T: exception while converting a property list, left out", [&] {
            ConverterCheckpoint("CreateProperties");
            int number = -1;
            int generation = 0;
            const bool byReference =
                ReferenceNumbers(*properties, entry.value, &number, &generation);
            if (byReference) {
                if (const PDFStuffer::CPDFObject* done = context.cache.Find(number, generation)) {
                    out->AddReference(entry.name.c_str(), done);
                    return;
                }
            }
            CValueAt value = ResolveValue(*properties, entry.value, source);
            std::unique_ptr<CDictionary> list = ValueDictionary(value);
            // Made before the list is tested: an entry that is not a dictionary is still
            // registered as an empty property list, so that marked content using the name finds
            // one.
            auto property = std::make_unique<PDFStuffer::CPDFDictionary>();
            if (list) {
                for (const CDictEntry& item : DictionaryEntries(*list)) {
                    // Two views of one entry: member keeps its place in the list together with the
                    // object number needed for its strings, and is what gets copied; resolved
                    // follows references and serves only the type checks below.
                    CValueAt member = Member(value, *list, item.value);
                    CValueAt resolved = ResolveValue(*list, item.value, source);
                    const std::string& key = item.name;
                    const bool text = key == "Title" || key == "Creator" || key == "Author";
                    // Outside full fidelity only Title, Creator and Author as strings and AIType
                    // as a name pass. From << /Type /OCG /Name (Roads) /Title (Map) >> only Title
                    // is kept. With full fidelity each entry that copies is carried.
                    if (!full) {
                        if (text && resolved.type != kElementString) continue;
                        if (key == "AIType" && resolved.type != kElementName) continue;
                        if (!text && key != "AIType") continue;
                    }
                    std::unique_ptr<PDFStuffer::CPDFObject> copied = context.copier.Copy(member);
                    if (copied) property->AddItem(key.c_str(), std::move(copied));
                }
            }
            const PDFStuffer::CPDFObject* registered = context.output.Register(std::move(property));
            if (!registered) return;
            // Pages that share a property list by reference then share one output object, which
            // the lookup at the start of this step finds.
            if (byReference) context.cache.Add(number, generation, registered);
            out->AddReference(entry.name.c_str(), registered);
        });
    }
    LogInfo("F:CPDFFile::CreateProperties");
    return out;
}

// ---- OPI ----

namespace {

// Each version other than "1.3" is handled as 2.0; the caller passes only these two. A value that
// is not a dictionary gives an empty result, not null, so the caller can add it without a test.
std::unique_ptr<PDFStuffer::CPDFDictionary> ParseOPI(CResourceContext& context, const char* version,
                                                     const CValueAt& value) {
    LogInfo("S:CPDFFile::ParseOPI");
    std::unique_ptr<CDictionary> d = ValueDictionary(value);
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    if (!d) return out;
    const bool v2 = std::string(version) != "1.3";
    const std::unordered_map<std::string, Pos> entries = EntriesByName(*d);
    // Absent entries and entries that do not copy are passed over without a fault. Member hands on
    // the object number of the OPI dictionary, which its strings need for decryption.
    auto copy = [&](const char* key) {
        auto it = entries.find(key);
        if (it == entries.end()) return;
        std::unique_ptr<PDFStuffer::CPDFObject> v =
            context.copier.Copy(Member(value, *d, it->second));
        if (v) out->AddItem(key, std::move(v));
    };
    // Full fidelity carries the entries under the source's own keys, with nothing added. The fixed
    // selection below writes Type and Version itself instead of copying them.
    if (settings::FullFidelity()) {
        for (const CDictEntry& entry : DictionaryEntries(*d))
            copy(entry.name.c_str());
        LogInfo("F:CPDFFile::ParseOPI");
        return out;
    }
    out->AddName("Type", "OPI");
    copy("Size");
    copy("CropRect");
    copy("F"); // a file name or a file reference, converted like any value
    if (v2) {
        out->AddItem("Version", PDFStuffer::CPDFNumber::Integer(2));
        copy("Inks");
        copy("IncludedImageDimensions");
        if (entries.count("Overprint")) {
            // An Overprint that is present but not a boolean is written as false; one that is
            // absent is not written at all.
            bool overprint = false;
            ValueBoolean(KeyValue(*d, "Overprint", context.source), &overprint);
            out->AddItem("Overprint", std::make_unique<PDFStuffer::CPDFBool>(overprint));
        }
        if (entries.count("IncludedImageQuality")) {
            long long quality = 1;
            // A value that is no integer or lies outside 1 to 3 becomes 1. The assignment is
            // needed although quality starts at 1, since a successful read may have stored, say, 5
            // in it.
            if (!ValueInteger(KeyValue(*d, "IncludedImageQuality", context.source), &quality) ||
                quality < 1 || quality > 3)
                quality = 1;
            out->AddItem("IncludedImageQuality",
                         PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(quality)));
        }
    } else {
        // This version number has a fraction and cannot be written with Integer as the 2 above is.
        out->AddItem("Version", std::make_unique<PDFStuffer::CPDFDestValue>("1.3"));
        copy("ID");
        copy("ImageType");
        copy("Resolution");
        copy("CropFixed");
        copy("Position");
    }
    LogInfo("F:CPDFFile::ParseOPI");
    return out;
}

} // namespace

// The result is never null, but it is empty when the value is not a dictionary or has neither
// version. Version 2.0 is added first whatever the order in the source, and other keys are
// ignored.
std::unique_ptr<PDFStuffer::CPDFDictionary> CreateFormOPI(CResourceContext& context,
                                                          const CPDFSyntax& element, Pos position) {
    LogInfo("S:CPDFFile::CreateFormOPI");
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();
    CValueAt value = ResolveValue(element, position, context.source);
    std::unique_ptr<CDictionary> d = ValueDictionary(value);
    if (d) {
        const std::unordered_map<std::string, Pos> entries = EntriesByName(*d);
        for (const char* version : {"2.0", "1.3"}) {
            auto it = entries.find(version);
            if (it == entries.end()) continue;
            // Each version is contained by itself, so a fault in one does not lose the other.
            ContainFault("T: exception while converting an OPI dictionary", [&] {
                CValueAt inner = ResolveValue(*d, it->second, context.source);
                // An inner dictionary written directly has no object number of its own. Member
                // then gives it the number of the object that holds it, without which its strings
                // could not be decrypted.
                if (inner.number < 0) inner = Member(value, *d, it->second);
                out->AddItem(version, ParseOPI(context, version, inner));
            });
        }
    }
    LogInfo("F:CPDFFile::CreateFormOPI");
    return out;
}

} // namespace PDFParser
