/*
 * Turns the annotation entries of one page into a list of typed records. Parse works out under
 * which object the page's own strings are decrypted, and ParseText keeps a copy of the text and
 * hands it to the array walker or the reference checker. Those two call each other through nested
 * arrays until a dictionary reaches SetData, which reads the entries and appends a record. The
 * value readers share one path: find the key's own value, follow a reference to its target's text,
 * then scan from there. Records point at the dictionaries they were read from, so the collection
 * keeps the page text and the dictionaries written directly in arrays.
 */
#include "annotations/annots.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "reader/pdffile.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

struct CSubtypeName {
    const char* name;
    int code;
};

// Searched from the top with an exact, case-sensitive compare. A subtype missing here becomes
// kAnnotUnknown and SetData drops the annotation, so a new kind needs a row here as well as a case
// there.
const CSubtypeName kSubtypes[] = {
    {"Text", kAnnotText},
    {"Line", kAnnotLine},
    {"Square", kAnnotSquare},
    {"Circle", kAnnotCircle},
    {"Highlight", kAnnotHighlight},
    {"Underline", kAnnotUnderline},
    {"StrikeOut", kAnnotStrikeOut},
    {"Squiggly", kAnnotSquiggly},
    {"Stamp", kAnnotStamp},
    {"Link", kAnnotLink},
    {"Widget", kAnnotWidget},
    {"Sound", kAnnotSound},
    {"Ink", kAnnotInk},
    {"Polygon", kAnnotPolygon},
    {"FreeText", kAnnotFreeText},
    {"FileAttachment", kAnnotFileAttachment},
    {"Popup", kAnnotPopup},
};

// A value of a dictionary's own entry, references followed to the text of the object they
// designate: the value opens at text[position]; end bounds what may be read.
struct CValueSpan {
    const char* text = nullptr;
    Pos position = 0;
    // An offset from text, like position, and not a length counted from position.
    Pos end = 0;
    // The object whose number and generation decrypt the strings in this span. It differs from the
    // dictionary's owner once a reference has been followed.
    CAnnotOwner owner;
};

// Compares addresses, so the text must be the pointer the document gave out, not a copy. PDF
// encrypts an object stream as a whole and not the strings inside it, so text held outside the
// file image must not be decrypted again.
bool InImage(CPDFFile& source, const char* text) {
    const char* image = source.Image();
    return text >= image && text < image + source.Size();
}

// Fills *out only on success. A negative position, which the lookup gives for a missing key, ends
// here as false, and success guarantees position < end, so the readers may look at the first
// character without another check.
bool SpanAt(CPDFFile& source, const char* text, Pos position, Pos end, CAnnotOwner owner,
            CValueSpan* out) {
    if (position < 0 || position >= end) return false;
    int number = 0, generation = 0;
    // Tried before anything else because a reference starts like a number: "12 0 R" would
    // otherwise be read as the value 12.
    if (ScanReference(text, position, end, &number, &generation)) {
        const char* target = nullptr;
        size_t limit = 0;
        CPDFDocument& document = source;
        if (!document.ObjectValueText(number, generation, &target, &limit) || !target) return false;
        // The readers test the first character for '(', '[' or '/', so leading blanks must go. An
        // object with nothing but blanks counts as having no value.
        const Pos start = SkipBlanks(target, 0, static_cast<Pos>(limit));
        if (start >= static_cast<Pos>(limit)) return false;
        out->text = target;
        out->position = start;
        out->end = static_cast<Pos>(limit);
        // Strings are encrypted under the object they are written in, so the target replaces the
        // owner passed in.
        out->owner = {number, generation, source.IsEncrypted() && InImage(source, target)};
        return true;
    }
    out->text = text;
    out->position = position;
    out->end = end;
    out->owner = owner;
    return true;
}

// The end handed on is the end of the whole dictionary, not of the value. Each reader has to stop
// at the end of its own token or array.
bool ValueSpan(CPDFFile& source, const CDictionary& dictionary, const char* key, CAnnotOwner owner,
               CValueSpan* out) {
    const Pos position = OwnValuePos(dictionary, key);
    return SpanAt(source, dictionary.Text(), position, static_cast<Pos>(dictionary.GetLength()),
                  owner, out);
}

// The number token at the position; false for any other token.
bool NumberAt(const char* text, Pos position, Pos end, double* value, Pos* after) {
    const Pos stop = SkipToken(text, position, end);
    const char* begin = text + position;
    const char* last = text + stop;
    // std::from_chars accepts a minus sign but no plus sign.
    if (begin < last && *begin == '+') ++begin;
    if (begin >= last) return false;
    const char first = *begin;
    // Keeps out words such as "inf" and "nan", which std::from_chars would accept as numbers.
    if (!((first >= '0' && first <= '9') || first == '-' || first == '.')) return false;
    // ".5" and "-.5" are read with a zero before the point, which not every from_chars accepts.
    std::string withZero;
    if (first == '.' || (first == '-' && begin + 1 < last && begin[1] == '.')) {
        withZero =
            first == '-' ? "-0" + std::string(begin + 1, last) : "0" + std::string(begin, last);
        // From here both pointers lead into withZero, which is why it is declared outside this
        // block: it must live until the parse is done.
        begin = withZero.data();
        last = withZero.data() + withZero.size();
    }
    // Parsed into a local so that *value stays untouched when the token is refused.
    double parsed = 0.0;
    const auto result = std::from_chars(begin, last, parsed, std::chars_format::fixed);
    // The whole token must be a number. "12abc" stops at 'a' and "1e5" stops at 'e' in the fixed
    // format, so both are refused instead of being read as 12 and 1.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed)) return false;
    *value = parsed;
    if (after) *after = stop;
    return true;
}

// The numbers of the array opening at the position; nested arrays of numbers into `nested`
// (one level), other values passed over. False when it is no closed array.
bool NumbersAt(const char* text, Pos position, Pos end, std::vector<double>* numbers,
               std::vector<std::vector<double>>* nested, int depth = 0) {
    // For "[0 0 1 [3 2]]" numbers becomes 0, 0, 1 and nested gets one entry, 3, 2. Values found
    // before a failure stay in the vectors, so a caller must ignore them when the result is false.
    if (position < 0 || position >= end || text[position] != '[') return false;
    Pos p = position + 1;
    while (true) {
        p = SkipBlanks(text, p, end);
        // Text that ends before the closing bracket makes the array invalid, however many numbers
        // were read.
        if (p >= end) return false;
        const char c = text[p];
        if (c == ']') return true;
        double value = 0.0;
        Pos after = 0;
        // The inner call gets a null nested and depth 1, so arrays inside an inner array are
        // passed over and the recursion stops after one level.
        if (c == '[' && depth == 0 && nested) {
            std::vector<double> inner;
            if (NumbersAt(text, p, end, &inner, nullptr, depth + 1)) nested->push_back(inner);
            // The inner call does not report where it stopped, so the array is passed over again
            // from its opening bracket, whether or not it was kept.
            p = SkipToken(text, p, end);
        } else if (NumberAt(text, p, end, &value, &after)) {
            numbers->push_back(value);
            p = after;
        } else {
            p = SkipToken(text, p, end);
        }
    }
}

// Cuts the fraction toward zero: 10.9 gives 10 and -10.9 gives -10. Converting a double outside
// the range of int is undefined, so it is clamped first: 3000000000 gives 2147483647. The lower
// bound is one above the smallest int, so a result can always be negated. NaN would pass the
// clamp, but NumberAt lets only finite values out.
int ToInt(double value) {
    return static_cast<int>(std::clamp(value, -2147483647.0, 2147483647.0));
}

// The casts keep bytes from 0x80 up from turning negative where char is signed.
bool IsWhiteOrDelimiter(char c) {
    return IsWhite(static_cast<unsigned char>(c)) || IsDelimiter(static_cast<unsigned char>(c));
}

} // namespace

int AnnotSubtypeCode(const std::string& name) {
    for (const CSubtypeName& entry : kSubtypes)
        if (name == entry.name) return entry.code;
    return kAnnotUnknown;
}

// ---- Value readers -------------------------------------------------------------------------

std::optional<std::string> ReadAnnotString(CPDFFile& source, const CDictionary& dictionary,
                                           const char* key, CAnnotOwner owner) {
    // No value means that the key is missing or holds no string. An empty string "()" is returned
    // as a present, empty value, and callers that see no difference must test for it themselves.
    CValueSpan span;
    if (!ValueSpan(source, dictionary, key, owner, &span)) return std::nullopt;
    std::string bytes;
    const char c = span.text[span.position];
    if (c == '(') {
        // A string cut off by the end of the object keeps what was read of it.
        ScanLiteralString(span.text, span.position, span.end, &bytes);
    } else if (c == '<' && span.position + 1 < span.end && span.text[span.position + 1] != '<') {
        // Unlike a literal string, a hex string the scanner reports as failed is dropped whole.
        // The test above keeps "<<" out, which opens a dictionary.
        if (ScanHexString(span.text, span.position, span.end, &bytes) < 0) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Uses the owner of the span and not the parameter, because the string may lie in another
    // object than the dictionary.
    if (span.owner.decrypt && !bytes.empty())
        source.DecryptString(bytes, span.owner.number, span.owner.generation);
    return bytes;
}

std::optional<std::vector<double>> ReadAnnotNumbers(CPDFFile& source, const CDictionary& dictionary,
                                                    const char* key,
                                                    std::vector<std::vector<double>>* nested) {
    CValueSpan span;
    // An empty owner will do here and in the number and name readers below, since PDF encryption
    // covers strings and streams but not numbers or names.
    if (!ValueSpan(source, dictionary, key, {}, &span)) return std::nullopt;
    std::vector<double> numbers;
    // An empty array "[]" succeeds with an empty vector, so callers can tell it from a missing
    // entry. After a failure nested may already hold some inner arrays.
    if (!NumbersAt(span.text, span.position, span.end, &numbers, nested)) return std::nullopt;
    return numbers;
}

std::optional<double> ReadAnnotNumber(CPDFFile& source, const CDictionary& dictionary,
                                      const char* key) {
    CValueSpan span;
    if (!ValueSpan(source, dictionary, key, {}, &span)) return std::nullopt;
    double value = 0.0;
    if (!NumberAt(span.text, span.position, span.end, &value, nullptr)) return std::nullopt;
    return value;
}

std::optional<std::string> ReadAnnotName(CPDFFile& source, const CDictionary& dictionary,
                                         const char* key) {
    CValueSpan span;
    if (!ValueSpan(source, dictionary, key, {}, &span)) return std::nullopt;
    if (span.text[span.position] != '/') return std::nullopt;
    // The name is returned without its slash and ends at the first blank or delimiter, so
    // "/Text/Rect" gives "Text". A slash with nothing after it gives no value.
    Pos p = span.position + 1;
    while (p < span.end && !IsWhiteOrDelimiter(span.text[p]))
        ++p;
    if (p == span.position + 1) return std::nullopt;
    return std::string(span.text + span.position + 1, static_cast<size_t>(p - span.position - 1));
}

// The result has two forms. For a reference it is the object the source returned, *owner is set to
// that object and *holder is left alone. For a dictionary written in place it is a new one in
// *holder, which must live as long as the pointer is used, and *owner keeps what the caller put
// there. Callers start with an empty holder and test it to tell the forms apart.
const CDictionary* ReadAnnotDictionary(CPDFFile& source, const CDictionary& dictionary,
                                       const char* key, CAnnotOwner* owner,
                                       std::unique_ptr<CDictionary>* holder) {
    const Pos position = OwnValuePos(dictionary, key);
    if (position < 0) return nullptr;
    int number = 0, generation = 0;
    if (ScanReference(dictionary, position, &number, &generation)) {
        CPDFSyntax* object = source.GetObjectById(number, generation);
        if (!object || object->Type() != kElementDictionary) return nullptr;
        if (owner)
            *owner = {number, generation, source.IsEncrypted() && !source.InObjectStream(*object)};
        return dynamic_cast<const CDictionary*>(object);
    }
    // Both characters are needed, as a single '<' opens a hex string. The new dictionary is
    // bounded by the end of the outer one, not by its own closing mark.
    if (dictionary.At(position) != '<' || dictionary.At(position + 1) != '<') return nullptr;
    *holder = std::make_unique<CDictionary>(dictionary.Text() + position,
                                            dictionary.GetLength() - static_cast<size_t>(position));
    (*holder)->SetDocument(&source);
    return holder->get();
}

// Reads just the two numbers and does not load the object, so annotations that point at each other
// cause no loop. A value written in place gives false.
bool ReadAnnotReference(const CDictionary& dictionary, const char* key, int* number,
                        int* generation) {
    const Pos position = OwnValuePos(dictionary, key);
    return position >= 0 && ScanReference(dictionary, position, number, generation);
}

// ---- The collection ------------------------------------------------------------------------

CPDFAnnots::CPDFAnnots(CPDFFile& source, const CPageRecord& record, int pageIndex)
    : source_(source), record_(record), pageIndex_(pageIndex) {}

CPDFAnnots::~CPDFAnnots() = default;

void CPDFAnnots::Parse() {
    if (!record_.annotations) return;
    // Strings of dictionaries written in the page's own /Annots are decrypted under the page.
    CAnnotOwner owner;
    // The owner matters for decryption alone, so the search is skipped for a plain file. When no
    // descriptor has this page index, the owner keeps its default.
    if (source_.IsEncrypted()) {
        for (const CPageDescriptor& descriptor : source_.PageDescriptors()) {
            if (descriptor.pageIndex != pageIndex_) continue;
            CPDFSyntax* page = source_.GetObjectById(descriptor.number, descriptor.generation);
            owner = {descriptor.number, descriptor.generation,
                     page != nullptr && !source_.InObjectStream(*page)};
            break;
        }
    }
    ParseText(*record_.annotations, owner);
}

void CPDFAnnots::ParseText(const std::string& text, CAnnotOwner owner) {
    // Dictionaries made further down are given pointers into this copy. Each text is a separate
    // heap object, because a short std::string held directly in the vector would move its
    // characters when the vector grows.
    texts_.push_back(std::make_unique<std::string>(text));
    const std::string& held = *texts_.back();
    const Pos end = static_cast<Pos>(held.size());
    const Pos p = SkipBlanks(held.data(), 0, end);
    // Blank text means a page without annotations and is not logged as an error.
    if (p >= end) return;
    int number = 0, generation = 0;
    if (held[p] == '[') {
        ContainFault("Err: ParseMassiveOfReferenceForAnnot",
                     [&] { ParseMassiveOfReferenceForAnnot(held.data(), p, end, owner, 0); });
    } else if (ScanReference(held.data(), p, end, &number, &generation)) {
        ContainFault("Err: CheckingReferenceForAnnot",
                     [&] { CheckingReferenceForAnnot(number, generation, 0); });
    } else {
        LogError("Err: ParseMassiveOfReferenceForAnnot");
    }
}

// The depth counts arrays along the whole chain, whether written in place or reached by reference:
// a reference met at depth 0 that leads to an array continues at depth 1.
void CPDFAnnots::ParseMassiveOfReferenceForAnnot(const char* text, Pos position, Pos end,
                                                 CAnnotOwner owner, int depth) {
    if (depth > kMaxDepth) {
        LogErrorF("Annotation arrays nested deeper than %d; the rest is skipped", kMaxDepth);
        return;
    }
    if (position < 0 || position >= end || text[position] != '[') return;
    Pos p = position + 1;
    while (true) {
        // Counts records kept, not elements read, so elements that SetData drops do not use up the
        // limit. It is tested again before each element because a nested array may have added many
        // records.
        if (records_.size() >= kMaxAnnotations) {
            LogErrorF("More than %llu annotations on the page; the rest is skipped",
                      static_cast<unsigned long long>(kMaxAnnotations));
            return;
        }
        p = SkipBlanks(text, p, end);
        if (p >= end || text[p] == ']') return;
        int number = 0, generation = 0;
        Pos after = 0;
        // Must come before SkipToken, since a reference consists of three tokens and would
        // otherwise be taken apart.
        if (ScanReference(text, p, end, &number, &generation, &after)) {
            ContainFault("Err: CheckingReferenceForAnnot",
                         [&] { CheckingReferenceForAnnot(number, generation, depth); });
            p = after;
            continue;
        }
        // Worked out before the element is handled, so the walk goes on at the same place when
        // reading that element fails. It also bounds a nested array, which therefore cannot read
        // into its neighbours.
        const Pos next = SkipToken(text, p, end);
        if (text[p] == '<' && p + 1 < end && text[p + 1] == '<') {
            ContainFault("Err: SetData", [&] {
                auto dictionary =
                    std::make_unique<CDictionary>(text + p, static_cast<size_t>(end - p));
                dictionary->SetDocument(&source_);
                // Stored before SetData runs because the record keeps the dictionary's address.
                // The vector holds pointers, so that address stays the same as it grows.
                direct_.push_back(std::move(dictionary));
                // A dictionary written in place has no object number, so the source is given as 0
                // 0, while its strings are decrypted under the object that contains the array.
                SetData(*direct_.back(), owner, 0, 0);
            });
        } else if (text[p] == '[') {
            ParseMassiveOfReferenceForAnnot(text, p, next, owner, depth + 1);
        } else {
            LogDebug("Err: ParseMassiveOfReferenceForAnnot: an element that is no annotation");
        }
        p = next;
    }
}

void CPDFAnnots::CheckingReferenceForAnnot(int number, int generation, int depth) {
    if (depth > kMaxDepth) {
        LogErrorF("Annotation arrays nested deeper than %d; the rest is skipped", kMaxDepth);
        return;
    }
    // One set serves the whole collection, and the object is entered before it is loaded. An
    // annotation listed twice therefore gives one record, and an array 7 0 that contains "7 0 R"
    // stops at the second visit.
    if (!visited_.insert(ObjectIdKey(number, generation)).second) {
        LogErrorF("Annotation object %d %d is listed again; skipped", number, generation);
        return;
    }
    CPDFSyntax* object = source_.GetObjectById(number, generation);
    if (!object) return;
    // From here this object is the owner, also for dictionaries written inside it when it is an
    // array.
    const CAnnotOwner owner{number, generation,
                            source_.IsEncrypted() && !source_.InObjectStream(*object)};
    if (object->Type() == kElementArray) {
        ParseMassiveOfReferenceForAnnot(object->Text(), 0, static_cast<Pos>(object->GetLength()),
                                        owner, depth + 1);
    } else if (const CDictionary* dictionary = dynamic_cast<const CDictionary*>(object)) {
        // The cast alone is not enough: an object that is a CDictionary in C++ but reports another
        // element type is passed over.
        if (dictionary->Type() == kElementDictionary)
            SetData(*dictionary, owner, number, generation);
    }
}

void CPDFAnnots::SetData(const CDictionary& annotation, CAnnotOwner owner, int number,
                         int generation) {
    // The record is built on the side and appended as the last step, so an early return or a fault
    // leaves no half-filled record in the list. The returns below leave just this lambda.
    ContainFault("Err: SetData", [&] {
        // /Type is optional; a dictionary that says it is something else is not an annotation.
        const std::optional<std::string> type = ReadAnnotName(source_, annotation, "Type");
        // A /Type that is missing or not a name reads as no value and is let through.
        if (type && *type != "Annot") return;
        const std::optional<std::string> subtype = ReadAnnotName(source_, annotation, "Subtype");
        if (!subtype) return;
        const bool full = settings::FullFidelity();
        auto record = std::make_unique<CAnnotContent>();
        CAnnotContent& r = *record;
        r.code = AnnotSubtypeCode(*subtype);
        if (r.code == kAnnotUnknown) return;
        // Form fields and popup windows are left out unless full fidelity is on, so code that uses
        // the records sees them in that mode alone.
        if (r.code == kAnnotWidget && !full) return;
        if (r.code == kAnnotPopup && !full) return;
        r.subtype = *subtype;
        r.sourceNumber = number;
        r.sourceGeneration = generation;
        r.owner = owner;
        r.dictionary = &annotation;

        // The entries every annotation may have.
        r.contents = ReadAnnotString(source_, annotation, "Contents", owner);
        // Fewer than four numbers leave hasRect unset but do not drop the annotation, and numbers
        // after the fourth are ignored. Fractions are cut, so "[10.9 20 30 40]" gives 10, 20, 30,
        // 40.
        if (auto rect = ReadAnnotNumbers(source_, annotation, "Rect"); rect && rect->size() >= 4) {
            r.hasRect = true;
            for (int k = 0; k < 4; ++k)
                r.rect[k] = ToInt((*rect)[k]);
        }
        // A missing colour and an empty array stay distinct here. In PDF an empty /C array means
        // no colour.
        r.colour = ReadAnnotNumbers(source_, annotation, "C");
        r.interiorColour = ReadAnnotNumbers(source_, annotation, "IC");
        if (auto opacity = ReadAnnotNumber(source_, annotation, "CA"))
            r.opacity = std::clamp(*opacity, 0.0, 1.0);
        std::vector<std::vector<double>> dash;
        // "[0 0 1 [3 2]]" gives the border 0, 0, 1 and the dash 3, 2. With fewer than three
        // numbers the whole border is dropped, its dash included. Extra numbers are cut off and
        // only the first inner array counts as the dash.
        r.border = ReadAnnotNumbers(source_, annotation, "Border", &dash);
        if (r.border && r.border->size() < 3) r.border.reset();
        if (r.border) {
            r.border->resize(3);
            if (!dash.empty()) r.borderDash = dash.front();
        }
        // Treats an empty string like a missing one. Contents is not passed through it, so an
        // empty Contents stays present.
        auto nonEmpty = [](std::optional<std::string> text) {
            return text && !text->empty() ? text : std::nullopt;
        };
        r.title = nonEmpty(ReadAnnotString(source_, annotation, "T", owner));
        r.subject = nonEmpty(ReadAnnotString(source_, annotation, "Subj", owner));
        r.creationDate = nonEmpty(ReadAnnotString(source_, annotation, "CreationDate", owner));

        // Cleared by a kind whose required entries are missing. Kinds that reach the default case
        // need nothing beyond a known subtype.
        bool keep = true;
        switch (r.code) {
        case kAnnotLine:
            if (auto l = ReadAnnotNumbers(source_, annotation, "L"); l && l->size() >= 4) {
                r.hasLine = true;
                for (int k = 0; k < 4; ++k)
                    r.line[k] = ToInt((*l)[k]);
            }
            keep = r.hasLine;
            break;
        case kAnnotHighlight:
        case kAnnotUnderline:
        case kAnnotStrikeOut:
        case kAnnotSquiggly:
            r.quadPoints = ReadAnnotNumbers(source_, annotation, "QuadPoints");
            // Eight numbers are the four corner points of one marked area, the least that can be
            // drawn.
            keep = r.quadPoints && r.quadPoints->size() >= 8;
            break;
        case kAnnotStamp:
        case kAnnotText:
            r.iconName = ReadAnnotName(source_, annotation, "Name");
            break;
        case kAnnotLink:
            // Only the presence of the entries is noted; a reader of the record finds the targets
            // through its dictionary.
            r.hasDest = OwnValuePos(annotation, "Dest") >= 0;
            r.hasAction = OwnValuePos(annotation, "A") >= 0;
            keep = r.hasDest || r.hasAction;
            break;
        case kAnnotInk: {
            std::vector<std::vector<double>> paths;
            // "[[1 2 3 4] [5 6]]" gives two paths. Numbers directly in the outer array are
            // discarded, and an outer array without inner ones still has a value, hence the second
            // test on inkList.
            keep = ReadAnnotNumbers(source_, annotation, "InkList", &paths).has_value();
            r.inkList = std::move(paths);
            keep = keep && !r.inkList.empty();
            break;
        }
        case kAnnotPolygon: {
            r.vertices = ReadAnnotNumbers(source_, annotation, "Vertices");
            keep = r.vertices.has_value();
            std::unique_ptr<CDictionary> holder;
            // Polygons read their border effect in both modes, so the full-fidelity block below
            // leaves them out.
            if (const CDictionary* effect =
                    ReadAnnotDictionary(source_, annotation, "BE", nullptr, &holder)) {
                r.effectIntensity = ReadAnnotNumber(source_, *effect, "I");
                r.effectStyle = ReadAnnotName(source_, *effect, "S");
            }
            break;
        }
        case kAnnotFreeText:
            r.defaultAppearance = ReadAnnotString(source_, annotation, "DA", owner);
            if (auto q = ReadAnnotNumber(source_, annotation, "Q")) r.quadding = ToInt(*q);
            break;
        case kAnnotSound: {
            r.iconName = ReadAnnotName(source_, annotation, "Name");
            std::unique_ptr<CDictionary> holder;
            const CDictionary* sound =
                ReadAnnotDictionary(source_, annotation, "Sound", nullptr, &holder);
            if (sound && !holder) { // a stream is an object of its own
                r.soundStream = sound;
                if (auto rate = ReadAnnotNumber(source_, *sound, "R")) r.soundRate = ToInt(*rate);
                if (auto bits = ReadAnnotNumber(source_, *sound, "B")) r.soundBits = ToInt(*bits);
                if (auto encoding = ReadAnnotName(source_, *sound, "E"))
                    r.soundEncoding = *encoding;
            }
            // The rate is tested after its fraction is cut, so a rate of 0.5 becomes 0 and drops
            // the annotation.
            keep = r.soundStream != nullptr && r.soundRate > 0;
            break;
        }
        case kAnnotFileAttachment: {
            r.iconName = ReadAnnotName(source_, annotation, "Name");
            // Starts as the annotation's owner, which is right for a file specification written in
            // place, and is replaced when /FS is a reference. The strings below must use this
            // owner and not the annotation's.
            CAnnotOwner fileDictOwner = owner;
            std::unique_ptr<CDictionary> fileDictHolder, filesHolder;
            const CDictionary* fileDict =
                ReadAnnotDictionary(source_, annotation, "FS", &fileDictOwner, &fileDictHolder);
            if (fileDict) {
                r.fileName = ReadAnnotString(source_, *fileDict, "F", fileDictOwner);
                r.unicodeFileName = ReadAnnotString(source_, *fileDict, "UF", fileDictOwner);
                r.fileDescription = ReadAnnotString(source_, *fileDict, "Desc", fileDictOwner);
                const CDictionary* files =
                    ReadAnnotDictionary(source_, *fileDict, "EF", nullptr, &filesHolder);
                std::unique_ptr<CDictionary> streamHolder;
                const CDictionary* embedded =
                    files ? ReadAnnotDictionary(source_, *files, "F", nullptr, &streamHolder)
                          : nullptr;
                // /UF is tried only when /F yields no dictionary at all. The same holder can be
                // used because it is still empty in that case.
                if (!embedded && files)
                    embedded = ReadAnnotDictionary(source_, *files, "UF", nullptr, &streamHolder);
                // A filled holder means the entry was written in place, and a PDF stream must be
                // an indirect object, so it cannot be the embedded file.
                if (embedded && !streamHolder) {
                    r.embeddedStream = embedded;
                    if (auto sub = ReadAnnotName(source_, *embedded, "Subtype"))
                        r.embeddedSubtype = *sub;
                    // /DL takes precedence and /Params /Size is read only without it. A negative
                    // size becomes 0.
                    if (auto length = ReadAnnotNumber(source_, *embedded, "DL")) {
                        r.embeddedLength = static_cast<int64_t>(std::max(0.0, *length));
                    } else {
                        std::unique_ptr<CDictionary> paramsHolder;
                        if (const CDictionary* params = ReadAnnotDictionary(
                                source_, *embedded, "Params", nullptr, &paramsHolder))
                            if (auto size = ReadAnnotNumber(source_, *params, "Size"))
                                r.embeddedLength = static_cast<int64_t>(std::max(0.0, *size));
                    }
                }
            }
            // One of the two names is enough, and it may be empty, since these strings do not go
            // through nonEmpty.
            keep = r.embeddedStream != nullptr && (r.fileName || r.unicodeFileName);
            break;
        }
        default:
            break;
        }
        if (!keep) return;

        // These entries are filled in full-fidelity mode alone; otherwise their fields keep the
        // defaults of CAnnotContent.
        if (full) {
            if (auto flags = ReadAnnotNumber(source_, annotation, "F")) r.flags = ToInt(*flags);
            std::unique_ptr<CDictionary> holder;
            if (const CDictionary* style =
                    ReadAnnotDictionary(source_, annotation, "BS", nullptr, &holder)) {
                r.borderWidth = ReadAnnotNumber(source_, *style, "W");
                r.borderStyle = ReadAnnotName(source_, *style, "S");
                r.borderStyleDash = ReadAnnotNumbers(source_, *style, "D");
            }
            if (r.code != kAnnotPolygon) {
                std::unique_ptr<CDictionary> effectHolder;
                if (const CDictionary* effect =
                        ReadAnnotDictionary(source_, annotation, "BE", nullptr, &effectHolder)) {
                    r.effectIntensity = ReadAnnotNumber(source_, *effect, "I");
                    r.effectStyle = ReadAnnotName(source_, *effect, "S");
                }
            }
            ReadAnnotReference(annotation, "Popup", &r.popupNumber, &r.popupGeneration);
            ReadAnnotReference(annotation, "Parent", &r.parentNumber, &r.parentGeneration);
            const Pos open = OwnValuePos(annotation, "Open");
            // The boolean is told by its first letter, 't' for true. Without the key r.open keeps
            // its default.
            if (open >= 0) r.open = annotation.At(open) == 't';
        }
        records_.push_back(std::move(record));
    });
}

} // namespace PDFParser
