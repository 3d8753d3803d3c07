// Named destinations, destinations, outlines and actions of the source (see outlines.h).
#include "reader/outlines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "reader/pdffile.h"
#include "syntax/lexer.h"

namespace PDFParser {

// Creates the structure on first use and returns the same one afterwards, so a caller can write to
// it without a null test. SourcePageIndex relies on this to keep its index between calls.
CDocumentStructure& CPDFFile::Structure() {
    if (!structure_) structure_ = std::make_unique<CDocumentStructure>();
    return *structure_;
}

// Gives null while no structure has been created. Unlike Structure(), it creates nothing, which is
// what lets it work on a const file.
const CDocumentStructure* CPDFFile::StructureIfAny() const {
    return structure_.get();
}

// Finds a page by its object id through a sorted table built on the first call and kept in the
// structure. Later calls cost one binary search. Page descriptors added after that first call are
// not seen while pageIndexBuilt stays true. The result is -1 when no page has this id.
int SourcePageIndex(CPDFFile& source, int number, int generation) {
    using CEntry = CDocumentStructure::CPageIndexEntry;
    // The sort, the removal of duplicates and the search must share this one key. If one of them
    // ordered the entries differently, the binary search could miss pages that are present.
    auto keyOf = [](const CEntry& e) { return ObjectIdKey(e.number, e.generation); };
    CDocumentStructure& structure = source.Structure();
    // The flag is set only once the table is complete. If building is interrupted by an exception,
    // the next call starts again, and the clear() below drops what was half collected.
    if (!structure.pageIndexBuilt) {
        std::vector<CEntry>& index = structure.pageIndex;
        index.clear();
        for (const CPageDescriptor& d : source.PageDescriptors())
            if (d.pageIndex >= 0 && d.number >= 0)
                index.push_back(CEntry{d.number, d.generation, d.pageIndex});
        // A stable sort keeps the descriptors' order within a key: the first of each run is
        // the one kept.
        std::stable_sort(index.begin(), index.end(),
                         [&](const CEntry& a, const CEntry& b) { return keyOf(a) < keyOf(b); });
        // With entries 5 0 -> page 0 and 5 0 -> page 3 in that order, the second is erased and a
        // lookup of 5 0 gives 0.
        index.erase(
            std::unique(index.begin(), index.end(),
                        [&](const CEntry& a, const CEntry& b) { return keyOf(a) == keyOf(b); }),
            index.end());
        index.shrink_to_fit();
        structure.pageIndexBuilt = true;
    }
    const uint64_t key = ObjectIdKey(number, generation);
    const std::vector<CEntry>& index = structure.pageIndex;
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [&](const CEntry& e, uint64_t k) { return keyOf(e) < k; });
    // lower_bound stops at the first key that is not smaller, which may belong to another object.
    // With keys for objects 3 and 9, a search for 5 lands on 9, so equality has to be tested
    // before the index is used.
    return it == index.end() || keyOf(*it) != key ? -1 : it->pageIndex;
}

namespace {

// A value resolved to the dictionary or array it is: a direct one is read over the holder's
// text and owned here; an indirect one is the object table's. `owner` is the indirect object
// that holds the value's strings.
struct CResolved {
    // Null when nothing could be resolved. Otherwise it points to what `owned` holds or to an
    // object of the table. Moving `owned` elsewhere does not move the dictionary or array itself,
    // so this pointer stays good as long as the new owner lives.
    const CPDFSyntax* element = nullptr;
    // Empty for an indirect value. Callers that need a stream test this, since a stream is always
    // an indirect object.
    std::unique_ptr<CPDFSyntax> owned;
    // Begins as the holder's owner and changes with each reference followed. Strings are decrypted
    // with this id, so a stale one would give wrong bytes.
    CObjectId owner;
};

// References followed in a row before a value (a reference to a reference is damage).
constexpr int kMaxIndirections = 8;

// Converts the length to Pos so that it compares directly with positions, which are signed because
// a negative one means that an entry is absent.
Pos End(const CPDFSyntax& element) {
    return static_cast<Pos>(element.GetLength());
}

// The position after the value at p: a reference as a whole, any other token by itself.
Pos SkipValue(const CPDFSyntax& element, Pos p) {
    Pos after = 0;
    int number = 0;
    int generation = 0;
    // In "[(a) 12 0 R (b)]" the value after (a) is passed in one step. Going token by token would
    // take 12, 0 and R for three values and put key and value pairs out of step.
    if (ScanReference(element, p, &number, &generation, &after)) return after;
    return SkipToken(element, p);
}

// The dictionary or array at the position, direct or through references.
CResolved Resolve(CPDFFile& source, const CPDFSyntax& holder, Pos position, CObjectId owner) {
    // Looks at the value's first characters: "<<" and "[" give a new view over the holder's own
    // text, a reference moves on to the object it names, and anything else gives an empty result.
    // Strings, names and numbers therefore never resolve here; callers try those first.
    CResolved out;
    out.owner = owner;
    if (position < 0) return out; // no such value
    const CPDFSyntax* at = &holder;
    Pos p = position;
    // Nine places are examined at most: the holder's own position and the text of up to eight
    // objects reached from it. This also ends references that lead back to each other.
    for (int hop = 0; hop <= kMaxIndirections; ++hop) {
        p = SkipBlanks(*at, p);
        if (p < 0 || p >= End(*at)) return CResolved();
        const unsigned char c = at->At(p);
        // The bytes left in the holder from p on. They bound the new view, so it cannot reach past
        // the holder's text.
        const size_t limit = at->GetLength() - static_cast<size_t>(p);
        if (c == '<' && at->At(p + 1) == '<') {
            // The view shares the holder's text instead of copying it. Resolving the same value
            // twice thus gives two elements with the same Text() address, which the loop checks in
            // ParseAction, ParseNames and ParseOutLines depend on. The holder's text must outlive
            // the view.
            auto dictionary = std::make_unique<CDictionary>(at->Text() + p, limit);
            dictionary->SetOffset(at->Offset() + p);
            dictionary->SetDocument(&source);
            out.element = dictionary.get();
            out.owned = std::move(dictionary);
            return out;
        }
        if (c == '[') {
            auto array = std::make_unique<CArray>(at->Text() + p, limit);
            array->SetOffset(at->Offset() + p);
            array->SetDocument(&source);
            out.element = array.get();
            out.owned = std::move(array);
            return out;
        }
        int number = 0;
        int generation = 0;
        if (!ScanReference(*at, p, &number, &generation)) return CResolved();
        CPDFSyntax* object = source.GetObjectById(number, generation);
        if (!object) return CResolved();
        // Set before the object's type is looked at, so that after a further reference the id is
        // that of the last object reached.
        out.owner = CObjectId{number, generation};
        if (object->Type() == kElementDictionary || object->Type() == kElementArray) {
            out.element = object;
            return out;
        }
        // The object is neither a dictionary nor an array, so its text is examined from the start
        // in the next round, where only a further reference can lead on.
        at = object;
        p = 0;
    }
    LogError("A value is a chain of references too long to follow");
    return CResolved();
}

// The regular bytes of a name token after its slash (the name without its slash).
std::string NameAt(const CPDFSyntax& element, Pos p) {
    // Gives an empty string both for a value that is not a name and for a lone slash. Escapes such
    // as #20 are left as written; NameAsString decodes them.
    if (p < 0 || element.At(p) != '/') return std::string();
    const Pos end = SkipToken(element, p);
    return std::string(element.Text() + p + 1, static_cast<size_t>(end - p - 1));
}

// Nothing is returned for a missing or unsuitable value, so a caller can tell an entry that says
// false from one that is not there.
std::optional<bool> BoolAt(const CPDFSyntax& element, Pos p) {
    if (p < 0) return std::nullopt;
    if (ValueIsName(element, p, "true")) return true;
    if (ValueIsName(element, p, "false")) return false;
    return std::nullopt;
}

std::optional<int> IntegerAt(const CPDFSyntax& element, Pos p) {
    int64_t value = 0;
    if (p < 0 || !ScanInteger(element, p, &value)) return std::nullopt;
    // A value outside 32 bits, such as 3000000000, counts as absent instead of being cut to a
    // different number.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// A number token at p (an integer or a real), as its text; nothing for any other token.
std::optional<std::string> NumberTextAt(const CPDFSyntax& element, Pos p) {
    // The number stays as text so that its digits pass on unchanged by rounding. "-.5" and "+12"
    // are accepted; "1e5", "1.2.3" and "5-" are refused, as are a sign or point without digits and
    // a token of more than 32 characters.
    if (p < 0 || p >= End(element)) return std::nullopt;
    const Pos end = SkipToken(element, p);
    std::string text(element.Text() + p, static_cast<size_t>(end - p));
    bool digit = false;
    bool dot = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else if (!((c == '-' || c == '+') && i == 0)) {
            return std::nullopt;
        }
    }
    if (!digit || text.size() > 32) return std::nullopt;
    return text;
}

// The view of a destination array, from the position after its page: a known view name and
// the numbers (or nulls) after it.
std::string ReadView(const CPDFSyntax& array, Pos p) {
    static const char* const kViews[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                         "FitR", "FitB", "FitBH", "FitBV"};
    p = SkipBlanks(array, p);
    const std::string name = NameAt(array, p);
    bool known = false;
    for (const char* view : kViews)
        known = known || name == view;
    // A missing or unknown view still gives a usable destination, showing the whole page, so the
    // page reference is not lost with it.
    if (!known) return "/Fit";
    std::string view = "/" + name;
    p = SkipToken(array, p);
    // Four is the largest number of operands a view has, as in "/FitR 0 0 100 200". From "/XYZ
    // null 792 0]" the result is "/XYZ null 792 0". The count is not compared with what the named
    // view requires.
    for (int k = 0; k < 4; ++k) {
        p = SkipBlanks(array, p);
        if (p >= End(array) || array.At(p) == ']') break;
        if (ValueIsName(array, p, "null")) {
            view += " null";
        } else if (std::optional<std::string> number = NumberTextAt(array, p)) {
            view += " " + *number;
        } else {
            // Any other token ends the view, and the operands read before it are kept.
            break;
        }
        p = SkipToken(array, p);
    }
    return view;
}

// A destination array: "[" page view "]".
CDestination ReadDestinationArray(const CPDFSyntax& array) {
    CDestination out;
    // Position 1 is just after the opening bracket.
    Pos p = SkipBlanks(array, 1);
    int number = 0;
    int generation = 0;
    Pos after = 0;
    int64_t page = 0;
    // The reference has to be tried first, because "12 0 R" also begins with an integer. In the
    // other order it would be taken for page number 12 of a remote document. Whichever scan
    // succeeds sets `after`, where ReadView continues.
    if (ScanReference(array, p, &number, &generation, &after)) {
        out.kind = CDestination::kExplicit;
        out.pageNumber = number;
        out.pageGeneration = generation;
    } else if (ScanInteger(array, p, &page, &after) && page >= 0 && page <= INT32_MAX) {
        // A bare number is a page position, not an object number, so pageGeneration has no part in
        // it. Negative numbers and those beyond INT32_MAX are refused by the condition above,
        // before the cast.
        out.kind = CDestination::kRemote;
        out.pageNumber = static_cast<int>(page);
    } else {
        LogError("A destination array without a page");
        return CDestination();
    }
    out.view = ReadView(array, after);
    return out;
}

// The string of a name-tree key or a name object: literal-string form.
std::string NameAsString(const std::string& name) {
    // Turns a name into the same parenthesised form that ReadStringValue gives, so both can be
    // compared as keys. "A#20B" becomes "(A B)". A # without two hexadecimal digits after it, as
    // in "A#4" or "A#zz", is kept as an ordinary character.
    std::string bytes;
    for (size_t i = 0; i < name.size(); ++i) {
        const int high = i + 2 < name.size() && name[i] == '#'
                             ? HexDigitValue(static_cast<unsigned char>(name[i + 1]))
                             : -1;
        // Read only when the first digit was valid, which also means that i + 2 has been checked
        // to lie inside the name.
        const int low = high >= 0 ? HexDigitValue(static_cast<unsigned char>(name[i + 2])) : -1;
        if (high >= 0 && low >= 0) {
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.push_back(name[i]);
        }
    }
    return "(" + EscapeLiteral(bytes) + ")";
}

std::optional<CFileRef> ReadFileRef(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                                    CObjectId owner) {
    // A file may be given as a plain string or as a dictionary. The string is tried first because
    // Resolve gives nothing for one.
    if (std::optional<std::string> text = ReadStringValue(source, holder, position, owner))
        return CFileRef{*text, std::nullopt, false};
    CResolved fileDict = Resolve(source, holder, position, owner);
    if (!fileDict.element || fileDict.element->Type() != kElementDictionary) return std::nullopt;
    const CPDFSyntax& d = *fileDict.element;
    CFileRef out;
    // The order sets the priority. /F comes first and wins; /UF fills `unicode` and also stands in
    // for a missing /F; the system-specific keys are used only while `file` is still empty. With
    // /UF (b) and /DOS (c) but no /F, both `file` and `unicode` become (b).
    for (const char* key : {"F", "UF", "Unix", "DOS", "Mac"}) {
        std::optional<std::string> text =
            ReadStringValue(source, d, OwnValuePos(d, key), fileDict.owner);
        if (!text) continue;
        if (std::strcmp(key, "UF") == 0) {
            out.unicode = text;
            if (out.file.empty()) out.file = *text;
        } else if (out.file.empty() || std::strcmp(key, "F") == 0) {
            out.file = *text;
        }
    }
    if (out.file.empty()) return std::nullopt;
    out.url = ValueIsName(d, OwnValuePos(d, "FS"), "/URL");
    return out;
}

// The strings of a value that is one string or an array of strings.
std::vector<std::string> ReadStrings(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                                     CObjectId owner) {
    std::vector<std::string> out;
    if (std::optional<std::string> one = ReadStringValue(source, holder, position, owner)) {
        out.push_back(*one);
        return out;
    }
    CResolved array = Resolve(source, holder, position, owner);
    if (!array.element || array.element->Type() != kElementArray) return out;
    const CPDFSyntax& a = *array.element;
    // Elements that ReadStringValue does not accept are passed over without ending the list.
    // SkipValue moves past a reference as a whole, and the list stops at 10000 strings.
    for (Pos p = SkipBlanks(a, 1); p < End(a) && a.At(p) != ']' && out.size() < 10000;
         p = SkipBlanks(a, SkipValue(a, p))) {
        if (std::optional<std::string> text = ReadStringValue(source, a, p, array.owner))
            out.push_back(*text);
    }
    return out;
}

// One action dictionary's own entries (not its /Next).
void ReadActionEntries(CPDFFile& source, const CPDFSyntax& d, CObjectId owner, CActionRecord& a) {
    // The type decides which other entries are looked at, and the rest of the record keeps its
    // initial values. ParseAction follows /Next itself, so this function never leads from one
    // action to another.
    a.type = NameAt(d, OwnValuePos(d, "S"));
    const std::string& type = a.type;
    if (type == "GoTo" || type == "GoToR") {
        const Pos dest = OwnValuePos(d, "D");
        // Assigned only when /D exists, so a missing entry stays distinct from one that was
        // present but could not be read, which gives a destination of kind kNone.
        if (dest >= 0) a.destination = ReadDestination(source, d, dest, owner);
    }
    if (type == "GoToR" || type == "Launch" || type == "SubmitForm") {
        // /F takes precedence. /Win is consulted only for a Launch action without /F, and its
        // strings belong to win.owner, which differs from the action's owner when /Win is a
        // reference.
        Pos file = OwnValuePos(d, "F");
        if (file < 0 && type == "Launch") {
            // A Launch action for Windows names its file in /Win.
            CResolved win = Resolve(source, d, OwnValuePos(d, "Win"), owner);
            if (win.element && win.element->Type() == kElementDictionary)
                a.file =
                    ReadFileRef(source, *win.element, OwnValuePos(*win.element, "F"), win.owner);
        } else if (file >= 0) {
            a.file = ReadFileRef(source, d, file, owner);
        }
        a.newWindow = BoolAt(d, OwnValuePos(d, "NewWindow"));
    }
    if (type == "URI") {
        std::optional<std::string> uri = ReadStringValue(source, d, OwnValuePos(d, "URI"), owner);
        if (uri) a.uri = *uri;
    } else if (type == "Named") {
        a.named = NameAt(d, OwnValuePos(d, "N"));
    } else if (type == "JavaScript") {
        const Pos js = OwnValuePos(d, "JS");
        a.script = ReadStringValue(source, d, js, owner);
        // A script that is not a string may be a stream. The test on `owned` keeps out a
        // dictionary written directly in the action, which cannot be a stream. It also ensures
        // that the stored pointer refers to the object table and not to something freed when this
        // block ends.
        if (!a.script) {
            CResolved stream = Resolve(source, d, js, owner);
            if (stream.element && !stream.owned && stream.element->Type() == kElementDictionary)
                a.scriptStream = static_cast<const CDictionary*>(stream.element);
        }
    } else if (type == "Sound") {
        CResolved stream = Resolve(source, d, OwnValuePos(d, "Sound"), owner);
        // The same condition as for a script stream: the pointer outlives this call only because
        // the object table owns the dictionary.
        if (stream.element && !stream.owned && stream.element->Type() == kElementDictionary)
            a.soundStream = static_cast<const CDictionary*>(stream.element);
        a.volume = NumberTextAt(d, OwnValuePos(d, "Volume"));
        a.synchronous = BoolAt(d, OwnValuePos(d, "Synchronous"));
        a.repeat = BoolAt(d, OwnValuePos(d, "Repeat"));
        a.mix = BoolAt(d, OwnValuePos(d, "Mix"));
    } else if (type == "Hide") {
        const Pos targets = OwnValuePos(d, "T");
        if (targets >= 0) a.hideTargets = ReadStrings(source, d, targets, owner);
        a.hide = BoolAt(d, OwnValuePos(d, "H"));
    } else if (type == "SubmitForm" || type == "ResetForm") {
        const Pos fields = OwnValuePos(d, "Fields");
        // Assigned only when /Fields is present. In a form action a missing list and an empty one
        // do not mean the same.
        if (fields >= 0) a.fields = ReadStrings(source, d, fields, owner);
        a.flags = IntegerAt(d, OwnValuePos(d, "Flags"));
    }
}

} // namespace

std::optional<std::string> ReadStringValue(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                                           CObjectId owner) {
    // Reads only a string written at the position itself and gives nothing for a reference. The
    // order matters: the escapes or hexadecimal digits are undone first, the raw bytes are then
    // decrypted with the owner's id, and the result is escaped again at the end. Decrypting the
    // escaped text would give other bytes.
    if (position < 0) return std::nullopt;
    const Pos p = SkipBlanks(holder, position);
    const Pos end = End(holder);
    if (p >= end) return std::nullopt;
    std::string bytes;
    if (holder.At(p) == '(') {
        // A negative result means that the closing parenthesis was not found. The bytes gathered
        // until then are still used.
        if (ScanLiteralString(holder.Text(), p, end, &bytes, LineEnds::kAsLineFeed) < 0)
            LogInfo("A string is cut off; kept as far as it goes");
    } else if (holder.At(p) == '<' && holder.At(p + 1) != '<') {
        if (ScanHexString(holder.Text(), p, end, &bytes) < 0)
            LogInfo("A hexadecimal string is cut off; kept as far as it goes");
    } else {
        return std::nullopt;
    }
    // The strings of an object stream's members were decrypted with their stream.
    if (source.IsEncrypted() && !source.InObjectStream(holder))
        source.DecryptString(bytes, owner.number, owner.generation);
    // Both notations end in the same form: (AB) and <4142> each give "(AB)". Names can therefore
    // be matched by comparing text.
    return "(" + EscapeLiteral(bytes) + ")";
}

CDestination ReadDestination(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                             CObjectId owner) {
    CDestination out;
    if (position < 0) return out;
    // A return inside the lambda leaves only the lambda. The function then returns `out` as it
    // stands, which is kind kNone when no form matched.
    ContainFault("T: exception in PDFParser::CPDFFile::ReadDestination", [&] {
        const Pos p = SkipBlanks(holder, position);
        if (holder.At(p) == '/') {
            out.kind = CDestination::kNamed;
            out.name = NameAsString(NameAt(holder, p));
            return;
        }
        if (std::optional<std::string> name = ReadStringValue(source, holder, p, owner)) {
            out.kind = CDestination::kNamed;
            out.name = *name;
            return;
        }
        CResolved value = Resolve(source, holder, p, owner);
        // Each round either reads an array and finishes or steps from a dictionary to its /D. The
        // limit stops dictionaries whose /D entries lead round in a circle.
        for (int hop = 0; value.element && hop < kMaxIndirections; ++hop) {
            if (value.element->Type() == kElementArray) {
                out = ReadDestinationArray(*value.element);
                return;
            }
            if (value.element->Type() != kElementDictionary) break;
            // A destination dictionary: its /D is the destination.
            const Pos d = OwnValuePos(*value.element, "D");
            if (d < 0) break;
            const CPDFSyntax& holderOfD = *value.element;
            // Resolve would give nothing for a name or a string, so these go through
            // ReadDestination again. That call ends in one of its first two branches, so the
            // recursion is one level deep.
            if (holderOfD.At(d) == '/' || holderOfD.At(d) == '(' ||
                (holderOfD.At(d) == '<' && holderOfD.At(d + 1) != '<')) {
                out = ReadDestination(source, holderOfD, d, value.owner);
                return;
            }
            CResolved next = Resolve(source, holderOfD, d, value.owner);
            std::swap(value, next); // `next` keeps the dictionary alive until the swap's end
        }
        LogError("A destination that is neither a name, an array nor a dictionary with /D");
    });
    return out;
}

// Walks the action and its /Next entries with an explicit stack instead of recursion, so a long
// chain cannot exhaust the call stack. The result is a flat list in the order in which the actions
// run.
CActionChain ParseAction(CPDFFile& source, const CPDFSyntax& holder, Pos position,
                         CObjectId owner) {
    CActionChain chain;
    if (position < 0) return chain;
    struct CPending {
        const CPDFSyntax* holder;
        Pos position;
        CObjectId owner;
    };
    std::vector<CPending> pending{CPending{&holder, position, owner}};
    // Entries in `pending` point into these elements, so they must live until the walk ends and
    // not just for the round that read them.
    std::vector<std::unique_ptr<CPDFSyntax>> alive; // direct dictionaries and arrays read here
    std::unordered_set<const char*> visited;
    while (!pending.empty()) {
        // Thrown outside ContainFault, so cancelling leaves the function and the partly read chain
        // is dropped.
        if (control::CancelRequested()) throw CCancelled();
        if (chain.size() >= kMaxActionChain) {
            LogErrorF("An action chain longer than %u actions is cut there",
                      static_cast<unsigned>(kMaxActionChain));
            break;
        }
        // Copied because pop_back destroys the entry, and the pushes below may move the vector's
        // storage.
        CPending next = pending.back();
        pending.pop_back();
        ContainFault("T: exception in PDFParser::CPDFFile::ParseAction", [&] {
            CResolved value = Resolve(source, *next.holder, next.position, next.owner);
            if (!value.element) {
                LogError("CPDFFile::ParseAction: the action cannot be found");
                return;
            }
            const CPDFSyntax& element = *value.element;
            // The text address identifies an action even when a direct one is resolved into a new
            // view. The set covers the whole walk, so an action reached by two branches is listed
            // once, at the first place.
            if (!visited.insert(element.Text()).second) {
                LogError("CPDFFile::ParseAction: an action met again; the chain ends there");
                return;
            }
            if (value.owned) alive.push_back(std::move(value.owned));
            if (element.Type() == kElementArray) {
                // A /Next array: its actions run in order, each with its own chain.
                std::vector<CPending> items;
                for (Pos p = SkipBlanks(element, 1); p < End(element) && element.At(p) != ']';
                     p = SkipBlanks(element, SkipValue(element, p)))
                    items.push_back(CPending{&element, p, value.owner});
                // Pushed in reverse because the stack gives back the last entry first. For the
                // array [A B], where A has /Next C, A is taken, C is pushed above B, and the list
                // becomes A, C, B.
                pending.insert(pending.end(), items.rbegin(), items.rend());
                return;
            }
            chain.emplace_back();
            ReadActionEntries(source, element, value.owner, chain.back());
            const Pos after = OwnValuePos(element, "Next");
            // Pushed last, so the follower is read before the siblings still waiting from an
            // enclosing array.
            if (after >= 0) pending.push_back(CPending{&element, after, value.owner});
        });
    }
    return chain;
}

void ParseNames(CPDFFile& source, const CDictionary& catalog, Pos namesValue, Pos destsValue,
                CDocumentStructure& structure) {
    LogInfo("S: PDFParser::CPDFFile::ParseNames()");
    CObjectId catalogOwner;
    catalog.SelfId(&catalogOwner.number, &catalogOwner.generation);
    // Filled with the names already in the structure, so those win over what is read here. As the
    // name tree is read before the old /Dests dictionary, the tree wins when both define a name.
    std::unordered_set<std::string> seen;
    for (const CNamedDestination& d : structure.destinations)
        seen.insert(d.name);
    auto add = [&](std::string name, CDestination destination) {
        // Tested before the name enters `seen`. An unreadable destination therefore does not claim
        // its name, and a later readable one can still be added.
        if (destination.kind == CDestination::kNone) return;
        if (!seen.insert(name).second) {
            LogInfoValue("A named destination defined again is kept as first defined:",
                         name.c_str());
            return;
        }
        structure.destinations.push_back(CNamedDestination{std::move(name), destination});
    };

    // The name tree under /Names /Dests: nodes with /Names (key / destination pairs) and /Kids.
    CResolved names = Resolve(source, catalog, namesValue, catalogOwner);
    if (namesValue >= 0 && names.element && names.element->Type() == kElementDictionary) {
        struct CNode {
            const CPDFSyntax* holder;
            Pos position;
            CObjectId owner;
        };
        std::vector<CNode> nodes;
        const Pos root = OwnValuePos(*names.element, "Dests");
        if (root >= 0) nodes.push_back(CNode{names.element, root, names.owner});
        // Nodes waiting on the stack point into directly written dictionaries and /Kids arrays,
        // which are kept here until the tree has been walked.
        std::vector<std::unique_ptr<CPDFSyntax>> alive;
        std::unordered_set<const char*> visited;
        size_t count = 0;
        while (!nodes.empty()) {
            if (control::CancelRequested()) throw CCancelled();
            CNode node = nodes.back();
            nodes.pop_back();
            // Counts nodes taken from the stack, including those that turn out to be unreadable or
            // repeated, so damaged entries also use up the limit.
            if (++count > kMaxNameTreeNodes) {
                LogError("CPDFFile::ParseNames: too many name-tree nodes; the rest is left out");
                break;
            }
            ContainFault("T: exception in PDFParser::CPDFFile::ParseDestsObj()", [&] {
                CResolved value = Resolve(source, *node.holder, node.position, node.owner);
                if (!value.element || value.element->Type() != kElementDictionary) {
                    LogError("CPDFFile::ParseDestsObj: GetIndirectObject fails");
                    return;
                }
                const CPDFSyntax& d = *value.element;
                if (!visited.insert(d.Text()).second) {
                    LogError("CPDFFile::ParseDestsObj: a name-tree node met again is skipped");
                    return;
                }
                if (value.owned) alive.push_back(std::move(value.owned));
                CResolved pairs = Resolve(source, d, OwnValuePos(d, "Names"), value.owner);
                if (pairs.element && pairs.element->Type() == kElementArray) {
                    const CPDFSyntax& a = *pairs.element;
                    Pos p = SkipBlanks(a, 1);
                    while (p < End(a) && a.At(p) != ']') {
                        const Pos keyAt = p;
                        std::optional<std::string> key =
                            ReadStringValue(source, a, keyAt, pairs.owner);
                        p = SkipBlanks(a, SkipValue(a, keyAt));
                        // Only the one bad value has been passed at this point, and the next one
                        // is tried as a key. In "[7 (a) 5 0 R]" the 7 is dropped and (a) still
                        // gets 5 0 R.
                        if (!key) {
                            LogError("CPDFFile::ParseNamesObj: a key that is not a string");
                            continue;
                        }
                        // A key at the end of the array without a value is dropped.
                        if (p >= End(a) || a.At(p) == ']') break;
                        const Pos valueAt = p;
                        p = SkipBlanks(a, SkipValue(a, valueAt));
                        add(*key, ReadDestination(source, a, valueAt, pairs.owner));
                    }
                }
                CResolved kids = Resolve(source, d, OwnValuePos(d, "Kids"), value.owner);
                if (kids.element && kids.element->Type() == kElementArray) {
                    const CPDFSyntax& a = *kids.element;
                    std::vector<CNode> found;
                    for (Pos p = SkipBlanks(a, 1); p < End(a) && a.At(p) != ']';
                         p = SkipBlanks(a, SkipValue(a, p)))
                        found.push_back(CNode{&a, p, kids.owner});
                    // `found` holds pointers into this array, which would be freed at the end of
                    // the lambda. The /Names array needs no such care because its pairs are fully
                    // read by then.
                    if (kids.owned) alive.push_back(std::move(kids.owned));
                    // Reversed so that the first child is taken first. The order counts, because
                    // the first definition of a name is the one kept.
                    nodes.insert(nodes.end(), found.rbegin(), found.rend());
                }
            });
        }
    }

    // The old-style /Dests dictionary of the catalog: name / destination.
    CResolved dests = Resolve(source, catalog, destsValue, catalogOwner);
    if (destsValue >= 0 && dests.element && dests.element->Type() == kElementDictionary) {
        const CPDFSyntax& d = *dests.element;
        // Position 2 is just after the opening "<<".
        Pos p = SkipBlanks(d, 2);
        while (p < End(d) && !(d.At(p) == '>' && d.At(p + 1) == '>')) {
            if (control::CancelRequested()) throw CCancelled();
            // Something other than a key stands here. It is skipped as one value, and the loop
            // looks for the next name.
            if (d.At(p) != '/') {
                p = SkipBlanks(d, SkipValue(d, p));
                continue;
            }
            const std::string key = NameAt(d, p);
            const Pos valueAt = SkipBlanks(d, SkipToken(d, p));
            if (valueAt >= End(d)) break;
            p = SkipBlanks(d, SkipValue(d, valueAt));
            ContainFault("T: exception in PDFParser::CPDFFile::ParseNamesObj()", [&] {
                // Converting the key makes /Chap1 here and (Chap1) in the name tree the same
                // destination, so the duplicate test in `add` works across both sources.
                add(NameAsString(key), ReadDestination(source, d, valueAt, dests.owner));
            });
        }
    }
    LogInfoF("%u named destinations read", static_cast<unsigned>(structure.destinations.size()));
    LogInfo("F: PDFParser::CPDFFile::ParseNames()");
}

// Reads one chain of siblings at a time, first along /Next and then, for what a break left out,
// back from /Last. Children wait on a stack as chains of their own, so deep outlines need no
// recursion.
void ParseOutLines(CPDFFile& source, const CDictionary& catalog, Pos outlinesValue,
                   CDocumentStructure& structure) {
    LogInfo("S: PDFParser::CPDFFile::ParseOutLines()");
    CObjectId catalogOwner;
    catalog.SelfId(&catalogOwner.number, &catalogOwner.generation);
    CResolved root = Resolve(source, catalog, outlinesValue, catalogOwner);
    if (!root.element || root.element->Type() != kElementDictionary) {
        LogError("CPDFFile::ParseOutLines: the outline root cannot be read");
        return;
    }
    // Built apart from `structure` and moved there only at the end, so cancelling leaves the
    // structure's outline as it was.
    COutlineTree tree;
    // A chain of siblings still to read: its first item and the parent they belong to.
    struct CChain {
        const CPDFSyntax* holder;
        Pos position;
        CObjectId owner;
        int parent;
        int depth;
    };
    std::vector<CChain> chains;
    std::vector<std::unique_ptr<CPDFSyntax>> alive;
    // Starts with the root, so an item that links back to it counts as already met.
    std::unordered_set<const char*> visited{root.element->Text()};
    const Pos first = OwnValuePos(*root.element, "First");
    // Parent -1 marks the top level, whose items go to topLevel instead of a children list.
    if (first >= 0) chains.push_back(CChain{root.element, first, root.owner, -1, 0});

    // One item of a chain, read and linked to its parent; its children's chain is queued.
    auto add = [&](CResolved& value, const CChain& chain) -> const CPDFSyntax& {
        const CPDFSyntax& d = *value.element;
        if (value.owned) alive.push_back(std::move(value.owned));
        // Items refer to each other by index because the vector may move its elements as it grows.
        // The item is linked to its parent before its entries are read, so a fault in them does
        // not break the tree's links.
        const size_t index = tree.items.size();
        tree.items.emplace_back();
        tree.items[index].parent = chain.parent;
        if (chain.parent < 0)
            tree.topLevel.push_back(index);
        else
            tree.items[static_cast<size_t>(chain.parent)].children.push_back(index);
        ContainFault("T: exception in PDFParser::CPDFFile::ParseOutLines", [&] {
            COutlineItem& item = tree.items[index];
            item.title = ReadStringValue(source, d, OwnValuePos(d, "Title"), value.owner);
            item.count = IntegerAt(d, OwnValuePos(d, "Count"));
            item.flags = IntegerAt(d, OwnValuePos(d, "F"));
            CResolved colour = Resolve(source, d, OwnValuePos(d, "C"), value.owner);
            if (colour.element && colour.element->Type() == kElementArray) {
                std::vector<double> c;
                const CPDFSyntax& a = *colour.element;
                // Up to four numbers are read although a colour has three, so that an excess one
                // is noticed: [1 0 0] gives three and is used, while [1 0 0 0] gives four and is
                // ignored.
                for (Pos p = SkipBlanks(a, 1); p < End(a) && a.At(p) != ']' && c.size() < 4;
                     p = SkipBlanks(a, SkipToken(a, p))) {
                    std::optional<std::string> number = NumberTextAt(a, p);
                    if (!number) break;
                    c.push_back(std::strtod(number->c_str(), nullptr));
                }
                if (c.size() == 3) item.colour = c;
            }
            const Pos dest = OwnValuePos(d, "Dest");
            if (dest >= 0) item.destination = ReadDestination(source, d, dest, value.owner);
            const Pos action = OwnValuePos(d, "A");
            if (action >= 0) item.actions = ParseAction(source, d, action, value.owner);
        });
        const Pos kids = OwnValuePos(d, "First");
        if (kids >= 0) {
            if (chain.depth + 1 < kMaxOutlineDepth) {
                // The children are read only after the current chain is finished, so tree.items is
                // not in reading order. That order is kept by topLevel and the children lists.
                chains.push_back(
                    CChain{&d, kids, value.owner, static_cast<int>(index), chain.depth + 1});
            } else {
                LogErrorF("CPDFFile::ParseOutLines: outline deeper than %d levels; the items "
                          "below are left out",
                          kMaxOutlineDepth);
            }
        }
        // Still valid after the call, because the element belongs to the object table or was moved
        // to `alive`. The caller continues from its /Next.
        return d;
    };
    auto room = [&](size_t more) {
        if (control::CancelRequested()) throw CCancelled();
        // `more` stands for items collected but not yet in the tree, so the backward pass cannot
        // gather more than the limit leaves space for.
        if (tree.items.size() + more < kMaxOutlineItems) return true;
        LogError("CPDFFile::ParseOutLines: too many outline items; the rest is left out");
        return false;
    };

    bool full = false;
    while (!chains.empty() && !full) {
        const CChain chain = chains.back();
        chains.pop_back();
        // Forward from the parent's /First along /Next.
        const CPDFSyntax* holder = chain.holder;
        Pos position = chain.position;
        CObjectId owner = chain.owner;
        while (holder) {
            if (!room(0)) {
                full = true;
                break;
            }
            CResolved value = Resolve(source, *holder, position, owner);
            // Cleared in advance, so the loop goes on only if a readable item with a /Next sets it
            // again.
            holder = nullptr;
            if (!value.element || value.element->Type() != kElementDictionary) {
                LogError("CPDFFile::ParseOutLines: an outline item cannot be found");
                break;
            }
            if (!visited.insert(value.element->Text()).second) {
                LogError("CPDFFile::ParseOutLines: an outline item met again; the chain ends "
                         "there");
                break;
            }
            const CObjectId itemOwner = value.owner;
            const CPDFSyntax& d = add(value, chain);
            const Pos next = OwnValuePos(d, "Next");
            if (next >= 0) {
                holder = &d;
                position = next;
                owner = itemOwner;
            }
        }
        if (full) break;
        // Items after a break in the /Next chain: from the parent's /Last back along /Prev to
        // the first item already read.
        std::vector<CResolved> tail;
        // Collected items enter `visited` only when they are added below, so a circle along /Prev
        // among them has to be caught by this separate set.
        std::unordered_set<const char*> back;
        holder = chain.holder;
        position = OwnValuePos(*chain.holder, "Last");
        owner = chain.owner;
        while (position >= 0 && room(tail.size())) {
            CResolved value = Resolve(source, *holder, position, owner);
            if (!value.element || value.element->Type() != kElementDictionary) break;
            const char* key = value.element->Text();
            if (visited.count(key) || !back.insert(key).second) break;
            tail.push_back(std::move(value));
            // Taken from the element after the move. It stays valid when `tail` grows, because
            // only the owning pointer moves, not the element.
            holder = tail.back().element;
            position = OwnValuePos(*holder, "Prev");
            owner = tail.back().owner;
        }
        if (tail.empty()) continue;
        LogErrorF("CPDFFile::ParseOutLines: %u items after a break in the chain, found from "
                  "/Last",
                  static_cast<unsigned>(tail.size()));
        // The items were collected last to first, so they are added in reverse to follow those
        // from the forward pass. add() also queues their children and moves direct items to
        // `alive`, which is needed because `tail` is freed before those children are read.
        for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
            visited.insert(it->element->Text());
            add(*it, chain);
        }
    }
    LogInfoF("%u outline items read", static_cast<unsigned>(tree.items.size()));
    // When no item was read, the structure's outline is left untouched instead of being replaced
    // by an empty tree.
    if (!tree.items.empty()) structure.outline = std::move(tree);
    LogInfo("F: PDFParser::CPDFFile::ParseOutLines()");
}

} // namespace PDFParser
