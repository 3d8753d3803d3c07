/*
 * Turns the fonts of a damaged PDF into font objects of the new file. CreatePageFonts takes a
 * page's font names one by one to CreateFont, which reuses a font the output already has under
 * that name and source object number, or else parses the source font and branches by its type.
 * Type 1 and TrueType fonts go into the output directly and are then filled; Type 3 and Type 0
 * fonts are first built in full apart from it and handed over when that succeeds.
 * CreateFontFromParsedFont fills in metrics, widths and the font program for simple and CID fonts
 * alike, and CopyStreamObject carries over maps, glyph procedures and CMaps. Faults are contained
 * around single fonts or smaller parts, so one bad font does not end the page.
 * CFontHints::HintPage runs beside this and tells the decode-ahead workers which font programs are
 * likely to be needed.
 */
#include "rebuild/fontrebuild.h"

#include "rebuild/damaged.h"

#include "resources/valueread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "rebuild/converters.h"
#include "rebuild/documents.h"
#include "rebuild/resources.h"
#include "rebuild/valueconv.h"
#include "regex/regex.h"
#include "syntax/decodeahead.h"
#include "syntax/stream.h"

namespace PDFParser {

namespace {

using PDFStuffer::kNoSourceFont;

// Anchored at the position that NameAt passes. The capture leaves out the slash and ends at the
// first character outside the set: "/ABCDEF+Foo-Bold 12" gives "ABCDEF+Foo-Bold".
CFixedPattern kNamePattern("^\\/([-a-zA-Z0-9+_]+)");
// Searched anywhere in the dictionary text. A negative number does not match, which ParseType3Font
// treats like a missing entry.
CFixedPattern kFirstChar("\\/FirstChar[ \r\n\t\f]+([0-9.]+)");
CFixedPattern kLastChar("\\/LastChar[ \r\n\t\f]+([0-9.]+)");
// White space has to follow the key at once, which keeps /DW2 from being taken for /DW.
CFixedPattern kDefaultWidth("\\/DW[ \r\n\t\f]+([0-9.]+)");
// Plain strings without escapes or inner parentheses. Any other string fails to match, and
// SimpleStringAt then reports that there is none.
CFixedPattern kSimpleString("^\\(([-a-zA-Z0-9_+. ]*)\\)");

// The stored bytes a font program may be written as instead of compressing it again: those of
// the stream itself, or of the one stream a gathered program came from. `checked` when the
// decoding found that their zlib stream gives exactly the program.
struct StoredBytes {
    // A view that this struct does not own. Once it is handed to the output, KeepViewOfImage has
    // to make sure that the bytes outlive it.
    const char* data = nullptr;
    size_t length = 0;
    // True only together with a zlib length, so `length` then covers just the zlib stream and not
    // what may trail it.
    bool checked = false;
};

// Prefers the length of the zlib stream to the raw length. With 1000 raw bytes of which the zlib
// stream takes 990, the result is 990 bytes and checked; with a zlib length of 0 it is all 1000
// bytes and unchecked.
StoredBytes StoredBytesOf(const CStream& program) {
    StoredBytes stored;
    const bool own = program.RawData() != nullptr;
    stored.data = own ? program.RawData() : program.SingleSourceData();
    const size_t zlib = own ? program.StoredZlibLength() : program.SingleSourceZlibLength();
    stored.length = zlib > 0 ? zlib : own ? program.RawLength() : program.SingleSourceLength();
    stored.checked = zlib > 0 && stored.data != nullptr;
    return stored;
}

// The font-table key of a source font object number.
int32_t TableKey(int objectNumber) {
    // Zero and negative numbers, such as the -1 that GetParsedFont sets for a reference without a
    // number, all become the one key for "no source font".
    return objectNumber > 0 ? objectNumber : kNoSourceFont;
}

// The name at the position of the element (without slash), empty when there is none.
std::string NameAt(const CPDFSyntax& element, Pos position) {
    // ValuePos gives a negative position for a missing key, so callers can pass its result on
    // untested.
    if (position < 0) return std::string();
    CRegPattern& pattern = kNamePattern.Get();
    if (!element.MatchRegex(&pattern, position)) return std::string();
    return pattern.GetGroup(1);
}

// The decimal value of the capture of a pattern that matches anywhere in the element.
bool MatchNumber(const CPDFSyntax& element, CFixedPattern& fixed, int* out) {
    // On a miss *out keeps the caller's value, so a caller that needs the entry has to test the
    // result.
    CRegPattern& pattern = fixed.Get();
    if (!element.MatchRegex(&pattern, 0)) return false;
    const std::string text = pattern.GetGroup(1);
    *out = DecimalValue(text.data(), text.size());
    return true;
}

// The object a reference at the position of the element designates (null when there is none
// or it is not in the table).
CPDFSyntax* ObjectAt(const CPDFSyntax& element, Pos position, CPDFDocument& source) {
    // A direct value gives null here too, so callers that also accept names or dictionaries test
    // the element type themselves.
    if (position < 0 || element.GetElementType(position) != kElementReference) return nullptr;
    CReference reference(element.Text() + position, element.GetLength() - position);
    return source.GetIndirectObject(reference);
}

// The font dictionary that the font resource `name` designates, or null.
const CDictionary* FontDictionary(const char* name, const CResourceDictionary* resources,
                                  CPDFDocument& source) {
    // Callers rely on these tests: once they hold a dictionary from here, ParseType3Font and
    // ParseType0Font use `name` and `resources` without testing them again.
    if (!name || !*name || !resources) return nullptr;
    std::unique_ptr<CReference> reference = resources->GetFontReference(name);
    if (!reference) return nullptr;
    CPDFSyntax* object = source.GetIndirectObject(*reference);
    // The type is judged from the object's text, the cast below from its class; both have to
    // agree, otherwise the result is null.
    if (!object || object->Type() != kElementDictionary) return nullptr;
    return dynamic_cast<const CDictionary*>(object);
}

// The array at the position (direct or through a reference), null when there is none.
std::unique_ptr<CArray> ArrayAt(const CPDFSyntax& element, Pos position, CPDFDocument& source) {
    if (position < 0) return nullptr;
    auto array = std::make_unique<CArray>();
    element.AppendArray(position, *array, &source);
    // Fewer than two bytes cannot hold even the two brackets. An empty array "[]" does pass, so
    // callers check the count of values where it matters.
    if (!array->Text() || array->GetLength() < 2) return nullptr;
    return array;
}

// A direct value that holds no reference (a name, an array or a dictionary) as an output value,
// for declaring a stream's filters again; null otherwise.
std::unique_ptr<PDFStuffer::CPDFObject> DirectValue(const CDictionary& dictionary, Pos position) {
    if (position < 0) return nullptr;
    const int type = dictionary.GetElementType(position);
    // A reference is refused because its object number counts in the source and would name another
    // object in the output. CopyStreamObject gives the stream up on null, while CopyCMap merely
    // leaves the entry out.
    if (type != kElementName && type != kElementArray && type != kElementDictionary) return nullptr;
    return CopyDirectValue(dictionary, position);
}

// `filters` is a set of bits, one or more per stream. No filter at all (0) passes, as does Flate
// with ASCII85; a single bit outside these four makes the whole chain undecodable here.
bool Decodable(int filters) {
    const int known = kFilterASCIIHex | kFilterASCII85 | kFilterLZW | kFilterFlate;
    return (filters & ~known) == 0;
}

// The /Encoding of a simple font given as a dictionary (direct or through a reference) as the
// text of a new encoding dictionary: Type, BaseEncoding (a name) and Differences. Empty when
// the encoding is a name, missing or unreadable.
std::string EncodingDictionaryText(const CDictionary& encoding, CPDFDocument& source) {
    std::string text = "<<\r\n/Type /Encoding\r\n";
    // BaseEncoding is taken only as a direct name; a value of another kind gives an empty string
    // and the entry is left out.
    const std::string base = NameAt(encoding, encoding.ValuePos("BaseEncoding"));
    if (!base.empty()) text += "/BaseEncoding /" + base + "\r\n";
    std::unique_ptr<CArray> differences =
        ArrayAt(encoding, encoding.ValuePos("Differences"), source);
    // The differences go through an output array and are written out from there, not pasted as
    // source text, since the source document is needed to copy values that refer to other objects.
    if (differences) {
        PDFStuffer::CPDFArray values;
        CopyDifferences(*differences, values, &source);
        CPDFMemBlock block;
        values.GetPDF(block);
        text += "/Differences " + block.Text();
    }
    // A dictionary with only a Type would say nothing. Empty text tells the callers that the font
    // needs no encoding object.
    if (base.empty() && !differences) return std::string();
    return text + ">>";
}

// Empty for an encoding given directly as a name, since the parsed font carries that in
// encodingName and it is written as a name. AddStandardWithEncoding and CreateType1Font look there
// first and come here only when it is empty.
std::string FontEncodingText(const CDictionary& font, CPDFDocument& source) {
    const Pos position = font.ValuePos("Encoding");
    if (position < 0) return std::string();
    const int type = font.GetElementType(position);
    if (type != kElementReference && type != kElementDictionary) return std::string();
    CDictionary encoding;
    // Follows a reference as well as a direct dictionary; when neither yields text, the length
    // stays 0 and the font counts as having no encoding dictionary.
    font.FillDictionary(position, encoding, &source);
    if (encoding.GetLength() == 0) return std::string();
    return EncodingDictionaryText(encoding, source);
}

// The ToUnicode map of a font dictionary as an output stream, or null.
std::unique_ptr<PDFStuffer::CPDFStream> ToUnicodeOf(const CDictionary& font, CPDFDocument& source) {
    // The map has to be a reference, as a stream is an indirect object; a ToUnicode given as a
    // name yields null.
    CPDFSyntax* object = ObjectAt(font, font.ValuePos("ToUnicode"), source);
    if (!object) return nullptr;
    return CopyStreamObject(*object, source);
}

// Registers the ToUnicode map of the font dictionary and gives it to the font.
void AttachToUnicode(PDFStuffer::CPDFFontBase* font, const CDictionary* dictionary,
                     CPDFDocument& source, PDFStuffer::CPDFFile& output) {
    if (!font || !dictionary) return;
    // The map serves text extraction, not the drawing of glyphs, so a fault while copying it costs
    // the font its map and nothing else.
    ContainFault("T: exception in PDFParser::CPDFFile::AttachToUnicode()", [&] {
        std::unique_ptr<PDFStuffer::CPDFStream> map = ToUnicodeOf(*dictionary, source);
        // The output takes ownership on Register and the font keeps the returned pointer. Fonts
        // that are not yet in the output use AddPending instead.
        if (map) font->toUnicode = output.Register(std::move(map));
    });
}

// A standard font (or Helvetica) under the name, keeping the source's encoding.
PDFStuffer::CPDFStandardFont* AddStandardWithEncoding(const char* name, int32_t key, int index,
                                                      const CPDFFont* parsed,
                                                      const CDictionary* dictionary,
                                                      CPDFDocument& source,
                                                      PDFStuffer::CPDFFile& output) {
    // The font is in the output from here on. What follows only adds to it, so a fault below still
    // returns a usable font, without its encoding or its map.
    PDFStuffer::CPDFStandardFont* font = output.AddStandardFont(name, key, index);
    if (!font) return nullptr;
    ContainFault("T: exception in PDFParser::CPDFFile::AddStandardFont()", [&] {
        // An encoding name wins over a dictionary; the dictionary is read only when there is no
        // name.
        if (parsed && !parsed->encodingName.empty()) {
            font->encodingName = parsed->encodingName.substr(0, PDFStuffer::kMaxFontText);
        } else if (dictionary) {
            std::string text = FontEncodingText(*dictionary, source);
            if (!text.empty()) output.AddFontEncoding(font, std::move(text));
        }
        AttachToUnicode(font, dictionary, source, output);
    });
    return font;
}

// The FontFile3 subtype code written for the program at the descriptor's FontFile3.
int FontFile3Subtype(const CDictionary& descriptor) {
    const Pos position = descriptor.ValuePos("FontFile3");
    if (position < 0) return PDFStuffer::CPDFFontProgram::kNoSubtype;
    // Only the dictionary in front of the stream data is wanted here. It is read apart from the
    // program, as the parsed font does not carry the subtype.
    std::unique_ptr<CDictionary> stream =
        descriptor.ReadDictionary(position, descriptor.Document());
    if (!stream) return PDFStuffer::CPDFFontProgram::kNoSubtype;
    const std::string subtype = NameAt(*stream, stream->ValuePos("Subtype"));
    if (subtype == "Type1C") return PDFStuffer::CPDFFontProgram::kType1C;
    if (subtype == "CIDFontType0C") return PDFStuffer::CPDFFontProgram::kCIDFontType0C;
    if (subtype == "OpenType") return PDFStuffer::CPDFFontProgram::kOpenType;
    // An unknown or missing subtype shares the code of a missing FontFile3; the program can still
    // be written, without a known subtype.
    return PDFStuffer::CPDFFontProgram::kNoSubtype;
}

// The FontFile3 program of a descriptor, read for the font types whose description does not
// read it.
std::unique_ptr<CStream> ReadFontFile3(const CDictionary& descriptor) {
    const Pos position = descriptor.ValuePos("FontFile3");
    if (position < 0) return nullptr;
    CPDFDocument* source = descriptor.Document();
    // The document may be null, in which case the scope is opened without a cache.
    CDecodedStreamCache::CTwinScope twins(source ? &source->DecodedStreams() : nullptr);
    auto stream = std::make_unique<CStream>();
    descriptor.FillStream(position, *stream, source);
    // A program that decodes to nothing counts as no program, so callers get either null or a
    // stream with data.
    if (stream->DecodedLength() == 0) return nullptr;
    return stream;
}

// Asks only for some decoded bytes. A program cut short by damage passes here but not in
// ProgramLost, which also wants the decoding to be clean.
bool HasData(const CStream* stream) {
    return stream && stream->DecodedData() && stream->DecodedLength() > 0;
}

// Whether the font names a program in its descriptor and none of its programs decodes in full:
// its glyphs are lost.
bool ProgramLost(const CPDFFont& parsed) {
    // One whole program is enough to keep the font: with a damaged FontFile and a clean FontFile3
    // the result is false. CreateType1Font asks this before it chooses between the source's
    // program and a standard font.
    const CDictionary* descriptor = parsed.fontDescriptor.get();
    if (!descriptor) return false;
    const bool named = descriptor->ValuePos("FontFile") >= 0 ||
                       descriptor->ValuePos("FontFile2") >= 0 ||
                       descriptor->ValuePos("FontFile3") >= 0;
    // A font that names no program was not embedded in the first place. Nothing is lost, and it is
    // rebuilt from its own description.
    if (!named) return false;
    auto whole = [](const CStream* s) { return HasData(s) && s->DecodedCleanly(); };
    if (whole(parsed.fontFile.get()) || whole(parsed.fontFile2.get())) return false;
    if (whole(parsed.fontFile3.get())) return false;
    // A FontFile3 that the description did read was judged above. Only one that it passed over is
    // read now, and for this test alone.
    if (!parsed.fontFile3) {
        std::unique_ptr<CStream> file3 = ReadFontFile3(*descriptor);
        if (whole(file3.get())) return false;
    }
    return true;
}

// The CIDs a composite font can show: two bytes.
constexpr long long kCidCount = 65536;

// Reads the items of a /Widths or /W array: brackets, and values (a number, or "n g R" as one
// value).
class CWidthItems {
public:
    // Strips the outer brackets, so a bracket that Next returns is an inner one: "[5 [500 600]]"
    // gives 5, [, 500, 600, ]. An array without text has its end at 0 and no items.
    explicit CWidthItems(const CArray& array)
        : text_(array.Text()), end_(array.Text() ? array.GetLength() : 0) {
        if (end_ > 0 && text_[0] == '[') at_ = 1;
        if (end_ > at_ && text_[end_ - 1] == ']') --end_;
    }
    // The next item as text, empty at the end.
    std::string Next() {
        // Reads one token, then looks two tokens ahead for a reference. "12 0 R 500" gives "12 0
        // R" and then "500"; "12 0 500" gives "12", "0" and "500", since the third token is not R.
        const size_t begin = Token(&at_);
        const std::string first(text_ + begin, at_ - begin);
        if (!IsInteger(first)) return first;
        // "n g R" is one value.
        size_t at = at_;
        // The look-ahead moves a copy of the position. at_ takes it over only when the R is found,
        // so tokens that were merely looked at are read again by the next call.
        const size_t second = Token(&at);
        const std::string generation(text_ + second, at - second);
        if (!IsInteger(generation)) return first;
        const size_t third = Token(&at);
        if (at - third != 1 || text_[third] != 'R') return first;
        at_ = at;
        return std::string(text_ + begin, at - begin);
    }
    static bool IsInteger(const std::string& item) {
        // Digits only, so signs and decimal points do not count. The limit of 12 digits keeps the
        // value far inside long long, which lets BoundedCidWidths call std::stoll without a range
        // error.
        return !item.empty() && item.size() <= 12 &&
               item.find_first_not_of("0123456789") == std::string::npos;
    }

private:
    static bool Separator(unsigned char c) {
        return c == '[' || c == ']' || CPDFSyntax::IsWhite(c);
    }
    // Skips white space from *at and steps over one token; gives its start.
    size_t Token(size_t* at) const {
        // A bracket is a token of its own, even without white space around it. Before the end a
        // token has at least one character, so an empty item from Next reliably means the end and
        // loops over Next always advance.
        size_t i = *at;
        while (i < end_ && CPDFSyntax::IsWhite(static_cast<unsigned char>(text_[i])))
            ++i;
        const size_t begin = i;
        if (i < end_ && (text_[i] == '[' || text_[i] == ']')) {
            ++i;
        } else {
            while (i < end_ && !Separator(static_cast<unsigned char>(text_[i])))
                ++i;
        }
        *at = i;
        return begin;
    }

    // Points into the CArray given to the constructor, which has to outlive this reader.
    const char* text_;
    // One past the last character of the items; the closing outer bracket is excluded.
    size_t end_;
    size_t at_ = 0;
};

// The codes of a simple font: one byte.
constexpr int kLastSimpleCode = 255;

// Copies the widths of the codes that a simple font can show: the range firstChar..lastChar
// (the array's first width is firstChar's) clamped to 0..255, and the range itself. Only the
// items of the array that the clamped range needs are read. A range that is not given (-1)
// counts as starting at 0. False when no code of the range can exist; *copied tells whether
// the widths could be copied (see CopyNumberArray).
bool CopySimpleWidths(const CArray& widths, CPDFDocument* source, int* firstChar, int* lastChar,
                      PDFStuffer::CPDFArray& out, bool* copied) {
    *copied = false;
    // Both ends have to be given; with only one of them the range counts as missing.
    const bool given = *firstChar != -1 && *lastChar != -1;
    const long long declaredFirst = given ? *firstChar : 0;
    // Worked in long long so that the differences below cannot overflow. For -5..300 declaredFirst
    // is -5, first becomes 0 and last 255; skip is then 5 and count 256, so the five widths of
    // codes below 0 are dropped and code 0 keeps its own width.
    const long long first = std::max<long long>(declaredFirst, 0);
    const long long last = given ? std::min<long long>(*lastChar, kLastSimpleCode)
                                 : static_cast<long long>(kLastSimpleCode);
    // A range such as 300..400 ends here, as 300 lies above the clamped end 255. The caller's
    // range is still as declared at this point, so callers reset it to -1 themselves.
    if (first > last) return false;
    // A range that was not given stays -1 for the caller, although up to 256 widths are still
    // copied for it.
    if (given) {
        *firstChar = static_cast<int>(first);
        *lastChar = static_cast<int>(last);
    }
    // The items of the clamped range ("n g R" counts as one) are handed to the number copy
    // as an array of their own; nested brackets are passed over.
    const size_t skip = static_cast<size_t>(first - declaredFirst);
    // At most 256, which bounds the copied text however long the array is.
    const size_t count = static_cast<size_t>(last - first + 1);
    CWidthItems items(widths);
    std::string range = "[";
    size_t item = 0;
    // Stops once the clamped range is filled, so an array with millions of entries is not read to
    // its end. An array that is too short ends the loop early, and no widths are made up for the
    // rest.
    for (std::string value = items.Next(); !value.empty() && item < skip + count;
         value = items.Next()) {
        // Brackets are passed before the count, otherwise one would shift all later widths by a
        // code.
        if (value == "[" || value == "]") continue;
        // A reference counts as one item and is copied in its "n g R" form; the source goes along
        // to the number copy for such values.
        if (item++ >= skip) range += value + " ";
    }
    range += "]";
    CArray list(range.data(), range.size());
    *copied = CopyNumberArray(list, out, source, "Widths");
    // True speaks for the range alone. A caller has to test *copied as well before it uses `out`.
    return true;
}

// Used where a decoded length has to go into an int; a larger one becomes INT32_MAX instead of
// wrapping to a negative number.
int ClampLength(size_t length) {
    return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

// The four numbers of a box as (left, bottom, right, top), rounded outwards; false with fewer
// than four numbers.
bool ReadBox(const CPDFSyntax& element, Pos position, CPDFDocument& source, int box[4]) {
    // `box` is written only when four numbers were read, so on false the caller's values stand.
    // Numbers after the fourth are ignored.
    std::unique_ptr<CArray> array = ArrayAt(element, position, source);
    if (!array) return false;
    const std::vector<double> n = ReadNumberArray(*array);
    if (n.size() < 4) return false;
    // Converting a double outside the range of int is undefined, hence the bounds. The comparisons
    // are negated so that NaN, for which both are false, ends at the lower bound instead of
    // reaching the cast.
    auto clamp = [](double v) {
        if (!(v > -2e9)) return -2000000000;
        if (!(v < 2e9)) return 2000000000;
        return static_cast<int>(v);
    };
    // Takes the corners in any order and rounds away from the middle, so the box cannot shrink:
    // [10.4 700 -3.2 -8.5] gives -4, -9, 11, 700.
    box[0] = clamp(std::floor(std::min(n[0], n[2])));
    box[1] = clamp(std::floor(std::min(n[1], n[3])));
    box[2] = clamp(std::ceil(std::max(n[0], n[2])));
    box[3] = clamp(std::ceil(std::max(n[1], n[3])));
    return true;
}

// A string value such as (Adobe) at the position, without its parentheses.
bool SimpleStringAt(const CPDFSyntax& element, Pos position, std::string* out) {
    // The result tells an empty string "()" from none at all: the former returns true with an
    // empty *out.
    if (position < 0) return false;
    CRegPattern& pattern = kSimpleString.Get();
    if (!element.MatchRegex(&pattern, position)) return false;
    *out = pattern.GetGroup(1);
    return true;
}

// The text of the /W array cut to the CIDs that can exist: entries for CIDs past 65535 and
// widths past 65536 in all are left out, and reading stops at the first item that does not
// fit the array's form. Empty when nothing had to be left out.
std::string BoundedCidWidths(const CArray& widths) {
    // An entry is either "c [w1 w2 ...]", with widths for c and the CIDs after it, or "first last
    // w", with one width for a whole range. The first item says where an entry starts and the
    // second which form it has.
    CWidthItems items(widths);
    std::string out = "[";
    // Counts the widths of all entries together. Without it, overlapping ranges such as "0 65535
    // 500" repeated many times would each pass the CID test and add up without limit.
    long long covered = 0;
    bool cut = false;
    for (std::string first = items.Next(); !first.empty(); first = items.Next()) {
        // Anything but an integer is given the first impossible CID, which leaves no room and ends
        // the reading below. This also stops at a stray bracket.
        const long long cid = CWidthItems::IsInteger(first) ? std::stoll(first) : kCidCount;
        // How many widths this entry may still add: for CID 65530 with nothing covered yet it is
        // 6, for CIDs 65530 to 65535.
        const long long room = std::min(kCidCount - cid, kCidCount - covered);
        if (room <= 0) {
            cut = true;
            break;
        }
        const std::string second = items.Next();
        if (second == "[") {
            std::string list;
            long long count = 0;
            std::string item = items.Next();
            // Stops at the closing bracket, at a nested opening one, at the end of the text or
            // when the room is used up. For "65534 [500 600 700]" the room is 2: 500 and 600 are
            // kept and the loop ends at 700.
            for (; !item.empty() && item != "]" && item != "["; item = items.Next()) {
                if (count == room) break;
                list += (count++ ? " " : "") + item;
            }
            // Leaving the loop at anything but the closing bracket means that widths were dropped
            // or the list is malformed. A list that just fills the room ends at its bracket and is
            // not a cut.
            if (item != "]") cut = true;
            covered += count;
            // The entry is written even when it was shortened, always with its own closing
            // bracket, so the result stays well formed.
            out += first + " [" + list + "] ";
        } else {
            const std::string width = items.Next();
            // The range form needs an integer end and a width that is not a bracket. An incomplete
            // entry is dropped whole, because nothing of it has been written yet.
            if (!CWidthItems::IsInteger(second) || width.empty() || width == "[" || width == "]") {
                cut = true;
                break;
            }
            long long last = std::stoll(second);
            // A range that runs backwards covers nothing; it counts as 0 and is passed on as it
            // stands.
            const long long count = last >= cid ? last - cid + 1 : 0;
            if (count > room) {
                // Shortens the range to the room: "65000 70000 500" has a count of 5001 and room
                // for 536, so it becomes "65000 65535 500".
                last = cid + room - 1;
                cut = true;
            }
            covered += std::min(count, room);
            out += first + " " + std::to_string(last) + " " + width + " ";
        }
        // After a cut the rest is left out, even entries that would have fitted by themselves,
        // because the position in a malformed array can no longer be relied on.
        if (cut) break;
    }
    // Empty means that the original array can be used. ReadCIDEntries then copies that one and
    // logs nothing.
    if (!cut) return std::string();
    return out + "]";
}

// The descendant's CIDSystemInfo, CIDToGIDMap, DW and W.
void ReadCIDEntries(const CDictionary& dictionary, CPDFDocument& source,
                    PDFStuffer::CPDFFontTypeCID& font) {
    // The entries are independent of one another: one that is missing or unreadable leaves the
    // font's own value in place, and the others are still read.
    const Pos info = dictionary.ValuePos("CIDSystemInfo");
    if (info >= 0) {
        CDictionary system;
        dictionary.FillDictionary(info, system, &source);
        std::string registry;
        std::string ordering;
        // Registry and Ordering are read into locals and set together, since one without the other
        // does not name a character collection. Supplement is looked at only after both were
        // found.
        if (system.GetLength() > 0 &&
            SimpleStringAt(system, system.ValuePos("Registry"), &registry) &&
            SimpleStringAt(system, system.ValuePos("Ordering"), &ordering)) {
            font.registry = registry;
            font.ordering = ordering;
            const Pos supplement = system.ValuePos("Supplement");
            if (supplement >= 0 && system.GetElementType(supplement) == kElementNumber)
                font.supplement = system.ReadInteger(supplement);
        }
    }
    const Pos map = dictionary.ValuePos("CIDToGIDMap");
    if (map >= 0) {
        // The map is either a name such as Identity or a stream; a stream has to be given by
        // reference.
        if (dictionary.GetElementType(map) == kElementName) {
            font.cidToGidMapName = NameAt(dictionary, map);
        } else if (CPDFSyntax* object = ObjectAt(dictionary, map, source)) {
            std::unique_ptr<PDFStuffer::CPDFStream> stream = CopyStreamObject(*object, source);
            if (stream) {
                // The font uses the map through a plain pointer while AddPending takes over its
                // ownership. The pointer is taken first, as the move leaves `stream` empty.
                font.cidToGidMap = stream.get();
                font.AddPending(std::move(stream));
            }
        }
    }
    int defaultWidth = 0;
    // The font's default width is replaced only when the dictionary has a /DW.
    if (MatchNumber(dictionary, kDefaultWidth, &defaultWidth))
        font.defaultWidth = static_cast<double>(defaultWidth);
    std::unique_ptr<CArray> widths = ArrayAt(dictionary, dictionary.ValuePos("/W"), source);
    // Passes over "[]", which has two characters and no widths.
    if (widths && widths->GetLength() > 2) {
        const std::string bounded = BoundedCidWidths(*widths);
        std::unique_ptr<CArray> cut;
        if (!bounded.empty()) {
            LogError("The /W array goes past the CIDs that can exist; the rest is left out");
            // The shortened text becomes an array of its own and is copied in place of the
            // original.
            cut = std::make_unique<CArray>(bounded.data(), bounded.size());
        }
        auto out = std::make_unique<PDFStuffer::CPDFArray>();
        // The widths are attached only when the copy succeeded; otherwise the font is left with
        // its default width alone.
        if (CopyCIDWidths(cut ? *cut : *widths, *out, &source)) font.cidWidths = std::move(out);
    }
}

// The embedded CMap of a composite font's /Encoding as an output stream with the entries a
// CMap stream needs.
std::unique_ptr<PDFStuffer::CPDFStream> CopyCMap(const CPDFSyntax& object, CPDFDocument& source) {
    std::unique_ptr<PDFStuffer::CPDFStream> stream = CopyStreamObject(object, source);
    const CDictionary* cmap = dynamic_cast<const CDictionary*>(&object);
    // The object has to be a dictionary as well as a readable stream, because the entries below
    // come from the dictionary.
    if (!stream || !cmap) return nullptr;
    PDFStuffer::CPDFDictionary& d = stream->Dictionary();
    // CopyStreamObject carries the data and its filters but no other entries of the source's
    // dictionary, so what a CMap needs is added again here.
    d.AddName("Type", "CMap");
    const std::string name = NameAt(*cmap, cmap->ValuePos("CMapName"));
    if (!name.empty()) d.AddName("CMapName", name.c_str());
    // A CIDSystemInfo given by reference is left out, as DirectValue gives null for it.
    if (std::unique_ptr<PDFStuffer::CPDFObject> info =
            DirectValue(*cmap, cmap->ValuePos("CIDSystemInfo")))
        d.AddItem("CIDSystemInfo", std::move(info));
    const Pos mode = cmap->ValuePos("WMode");
    if (mode >= 0 && cmap->GetElementType(mode) == kElementNumber)
        d.AddItem("WMode", PDFStuffer::CPDFNumber::Integer(cmap->ReadInteger(mode)));
    const std::string use = NameAt(*cmap, cmap->ValuePos("UseCMap"));
    if (!use.empty()) d.AddName("UseCMap", use.c_str());
    return stream;
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::unique_ptr<PDFStuffer::CPDFStream> CopyStreamObject(const CPDFSyntax& object,
                                                         CPDFDocument& source) {
    // Null means that the stream could not be carried over, and callers treat it as an absent map,
    // glyph or CMap. The result belongs to the caller and is not yet registered with the output.
    if (!object.Text() || object.Type() != kElementDictionary) return nullptr;
    // The stream is read and decoded while it is constructed, so a fault in its data surfaces here
    // and becomes null.
    std::unique_ptr<CStream> stream =
        ContainFaultValue("CopyStreamObject: the stream cannot be read", [&] {
            return std::make_unique<CStream>(object.Text(), object.Extent(), &source);
        });
    if (!stream) return nullptr;
    // The decoding logged a stream dropped over the decode budget.
    if (stream->OverBudget()) return nullptr;
    auto out = std::make_unique<PDFStuffer::CPDFStream>();
    const int filters = stream->GetFilterTypes();
    const CDictionary* dictionary = stream->Dictionary();
    const bool hasFilter = dictionary && dictionary->ValuePos("Filter") >= 0;
    // Two ways lead on from here. When all filters can be undone, the decoded data is written
    // compressed anew; otherwise the stored bytes are carried with their filters. Empty data is
    // valid and takes the first way, while a length without a buffer does not.
    if (Decodable(filters) && !stream->HasUnknownFilter() &&
        (stream->DecodedData() || stream->DecodedLength() == 0)) {
        if (!stream->DecodedCleanly())
            LogError("CopyStreamObject: damaged stream data, kept as far as it decodes");
        // Every copy counts against the budget: a stream shared by many fonts is copied for
        // each of them.
        if (!source.Budget().Take(stream->DecodedLength(), "a copy of a stream")) return nullptr;
        // Compressed at once: the output holds no decoded copy until it is written.
        out->SetFlateCompression();
        // Data that the decoding found to be what the stored zlib stream gives keeps those
        // bytes without inflating them again.
        const size_t stored = stream->StoredZlibLength();
        // Tried from the cheapest on: take over stored bytes already known to match, then offer
        // the raw bytes along with the decoded data, and compress only when both are refused. The
        // short-circuit keeps AppendData from adding data to a stream that is already sealed.
        if (!(stored > 0 && out->SealStored(stream->RawData(), stored)) &&
            !out->SealWith(stream->DecodedData(), stream->DecodedLength(), stream->RawData(),
                           stream->RawLength()))
            out->AppendData(stream->DecodedData(), stream->DecodedLength());
        // The sealed stream may view the stored bytes: kept as a copy unless they lie in the
        // image, which outlives the output.
        if (!KeepViewOfImage(&source, out.get(), stream->RawData(), stream->RawLength()))
            return nullptr;
        return out;
    }
    // Filters that are not undone here: the data as stored, with its filters declared again.
    std::unique_ptr<PDFStuffer::CPDFObject> filter =
        hasFilter ? DirectValue(*dictionary, dictionary->ValuePos("Filter")) : nullptr;
    // Stays -1 without a dictionary or without the entry, which the test below tells apart from
    // parameters that are there but cannot be copied.
    const Pos parmsPosition = dictionary ? dictionary->ValuePos("DecodeParms") : -1;
    std::unique_ptr<PDFStuffer::CPDFObject> parms =
        dictionary ? DirectValue(*dictionary, parmsPosition) : nullptr;
    // Stored bytes are of use only with the exact filters that produced them. If the Filter cannot
    // be copied, or DecodeParms exist but cannot, a reader would decode the data wrongly, so the
    // stream is given up.
    if (!filter || (parmsPosition >= 0 && !parms)) {
        LogError("CopyStreamObject: the stream's filters cannot be declared again");
        return nullptr;
    }
    // Counts the raw length, as that is what gets copied on this way; the way above counts the
    // decoded length.
    if (!source.Budget().Take(stream->RawLength(), "a copy of a stream")) return nullptr;
    // Flate compression is not turned on here: the bytes are already encoded, and the Filter entry
    // has to describe them as they are.
    out->Dictionary().AddItem("Filter", std::move(filter));
    if (parms) out->Dictionary().AddItem("DecodeParms", std::move(parms));
    out->AppendData(stream->RawData(), stream->RawLength());
    return out;
}

// Parses the font resource into a description that the Create functions work from. It keeps the
// reference, unlike FontDictionary, because the object number in it becomes the key of the
// output's font table.
std::unique_ptr<CPDFFont> GetParsedFont(const char* name, const CResourceDictionary* resources,
                                        CPDFDocument& source) {
    if (!name || !resources) return nullptr;
    std::unique_ptr<CReference> reference = resources->GetFontReference(name);
    if (!reference) return nullptr;
    CPDFSyntax* object = source.GetIndirectObject(*reference);
    const CDictionary* dictionary = object && object->Type() == kElementDictionary
                                        ? dynamic_cast<const CDictionary*>(object)
                                        : nullptr;
    if (!dictionary) return nullptr;
    std::unique_ptr<CPDFFont> font = resources->ParsefontProperties(dictionary);
    if (!font) return nullptr;
    const char* number = reference->NumberText();
    // A reference without number text gets -1, which TableKey later turns into the key for "no
    // source font".
    font->objectNumber = number && *number ? reference->Number() : -1;
    // The encoding object is looked up now and stays with the source; CreateFontFromParsedFont
    // reads it through this pointer.
    if (font->encodingObjectNumber != -1 && font->encodingGeneration != -1)
        font->encodingObject =
            source.GetObjectById(font->encodingObjectNumber, font->encodingGeneration);
    return font;
}

// Shared by simple fonts (CreateType1Font) and CID descendants (ParseType0Font). A fault is
// contained and leaves the font with what was set before it, so the order counts: name and widths
// come first, the program last.
void CreateFontFromParsedFont(const CPDFFont& parsed, PDFStuffer::CPDFFont& font) {
    font.fontType = parsed.fontType;
    ContainFault("T: Exception in PDFParser::CPDFFile::CreateFontFromParsedFont()", [&] {
        font.SetBaseFont(parsed.baseFont.c_str());
        font.firstChar = parsed.firstChar;
        font.lastChar = parsed.lastChar;
        if (parsed.widths) {
            auto widths = std::make_unique<PDFStuffer::CPDFArray>(false);
            bool copied = false;
            // The range was copied into the font just before and is clamped there in place;
            // `parsed` keeps the declared range, which the message below shows.
            if (!CopySimpleWidths(*parsed.widths, parsed.widths->Document(), &font.firstChar,
                                  &font.lastChar, *widths, &copied)) {
                LogErrorF("The font's character range %d to %d holds no code; its widths are "
                          "left out",
                          parsed.firstChar, parsed.lastChar);
                // No code of the range can be shown, so the range goes together with its widths.
                font.firstChar = -1;
                font.lastChar = -1;
            } else if (copied) {
                font.widths = std::move(widths);
            }
        }
        if (!parsed.encodingName.empty()) {
            font.encodingName = parsed.encodingName.substr(0, PDFStuffer::kMaxFontText);
        } else if (parsed.encodingObjectNumber != -1 && parsed.encodingObject &&
                   font.encodingObject) {
            // Reached only when the encoding has no name, its object was found and the output font
            // has an object to take the text.
            const CDictionary* encoding = dynamic_cast<const CDictionary*>(parsed.encodingObject);
            // The document is needed to follow references inside the encoding. The descriptor's is
            // preferred and the encoding's own is the fallback; with neither, the text is not set.
            CPDFDocument* source = parsed.fontDescriptor ? parsed.fontDescriptor->Document()
                                   : encoding            ? encoding->Document()
                                                         : nullptr;
            if (encoding && source)
                font.encodingObject->SetText(EncodingDictionaryText(*encoding, *source));
        }
        PDFStuffer::CPDFFontDescriptor* d = font.descriptor;
        if (d) {
            // A font without /Flags is taken as nonsymbolic, except a TrueType font without an
            // encoding, whose codes select glyphs through its own cmap.
            if (parsed.flags != -1) {
                d->flags = parsed.flags;
            } else {
                // In the PDF font flags 4 is the Symbolic bit and 32 the Nonsymbolic one. An
                // encoding counts whether it is a name or an object, so both have to be missing
                // for 4.
                const bool trueType = parsed.fontType == kFontTrueType;
                d->flags =
                    trueType && parsed.encodingName.empty() && parsed.encodingObjectNumber == -1
                        ? 4
                        : 32;
            }
            // Four times -1 stands for a box that was not given, and the descriptor then keeps its
            // own. A real box with -1 in some places is still copied.
            if (!(parsed.fontBBox[0] == -1 && parsed.fontBBox[1] == -1 &&
                  parsed.fontBBox[2] == -1 && parsed.fontBBox[3] == -1))
                std::copy(parsed.fontBBox, parsed.fontBBox + 4, d->fontBBox);
            d->italicAngle = parsed.italicAngle;
            d->ascent = parsed.ascent;
            d->descent = parsed.descent;
            d->capHeight = parsed.capHeight;
            d->stemV = parsed.stemV;
            // The entries from here on are optional: one equal to this marker is skipped and the
            // descriptor's own value stays. The entries above are copied as they are.
            const double kNotGiven = CPDFFont::kNotGiven;
            if (parsed.leading != kNotGiven) d->leading = parsed.leading;
            if (parsed.xHeight != kNotGiven) d->xHeight = parsed.xHeight;
            if (parsed.stemH != kNotGiven) d->stemH = parsed.stemH;
            if (parsed.avgWidth != kNotGiven) d->avgWidth = parsed.avgWidth;
            if (parsed.maxWidth != kNotGiven) d->maxWidth = parsed.maxWidth;
            if (parsed.missingWidth != kNotGiven) d->missingWidth = parsed.missingWidth;
        }
        if (!parsed.charSet.empty()) font.SetCharSet(parsed.charSet.c_str());

        // One program per font: the one that its type uses, else any other it holds.
        if (!d) return;
        // Owns a FontFile3 read here. It is declared outside the block below because program3
        // points to it until setFile3 has run.
        std::unique_ptr<CStream> file3;
        const CStream* program3 = parsed.fontFile3.get();
        // The parsed program is used when it has data; only otherwise is the descriptor's
        // FontFile3 read anew.
        if (!HasData(program3) && parsed.fontDescriptor) {
            file3 = ReadFontFile3(*parsed.fontDescriptor);
            program3 = file3.get();
        }
        const int subtype3 = parsed.fontDescriptor ? FontFile3Subtype(*parsed.fontDescriptor)
                                                   : PDFStuffer::CPDFFontProgram::kNoSubtype;
        // A program gathered through the descriptor's reference knows no document of its own;
        // its stored bytes lie in the image of the descriptor's, and are viewed there, not
        // copied.
        const CPDFDocument* descriptorSource =
            parsed.fontDescriptor ? parsed.fontDescriptor->Document() : nullptr;
        auto imageOf = [&](const CStream& s) {
            return s.Document() ? s.Document() : descriptorSource;
        };
        // The three functions below share one pattern: false when there is no such program, so
        // that the next kind can be tried, and true once the descriptor has taken it.
        auto setFile = [&]() {
            if (!HasData(parsed.fontFile.get())) return false;
            const CStream& s = *parsed.fontFile;
            const StoredBytes stored = StoredBytesOf(s);
            d->SetFontFile(s.DecodedData(), s.DecodedLength(), parsed.length1, parsed.length2,
                           parsed.length3, stored.data, stored.length, stored.checked);
            // Has to follow SetFontFile, since only then does d->program exist as the stream that
            // may view the stored bytes. Bytes outside the source image are copied now, because
            // `parsed` may be gone before the output is written.
            KeepViewOfImage(imageOf(s), d->program, stored.data, stored.length);
            return true;
        };
        auto setFile2 = [&]() {
            if (!HasData(parsed.fontFile2.get())) return false;
            const CStream& s = *parsed.fontFile2;
            // Length1 is believed only when it lies between 1 and the decoded length. A declared
            // 50000 for a program that decodes to 48000 bytes is replaced by 48000.
            const int length1 =
                parsed.length1 > 0 && static_cast<size_t>(parsed.length1) <= s.DecodedLength()
                    ? parsed.length1
                    : ClampLength(s.DecodedLength());
            const StoredBytes stored = StoredBytesOf(s);
            d->SetFontFile2(s.DecodedData(), s.DecodedLength(), length1, stored.data, stored.length,
                            stored.checked);
            KeepViewOfImage(imageOf(s), d->program, stored.data, stored.length);
            return true;
        };
        auto setFile3 = [&]() {
            if (!HasData(program3)) return false;
            const StoredBytes stored = StoredBytesOf(*program3);
            d->SetFontFile3(program3->DecodedData(), program3->DecodedLength(), subtype3,
                            stored.data, stored.length, stored.checked);
            KeepViewOfImage(imageOf(*program3), d->program, stored.data, stored.length);
            return true;
        };
        const bool trueTypeOutlines =
            parsed.fontType == kFontTrueType || parsed.fontType == kFontCIDFontType2;
        if (trueTypeOutlines) {
            // The first kind that has data wins and the rest are not tried: FontFile2, then
            // FontFile3, then FontFile.
            if (!setFile2() && !setFile3()) setFile();
        } else {
            // Fonts without TrueType outlines start with FontFile and take FontFile2 last.
            if (!setFile() && !setFile3()) setFile2();
        }
    });
}

// Handles Type 1 and TrueType fonts in three ways: a standard font by its index, a font whose
// program is lost by a standard one in its place, and any other font from its own description.
PDFStuffer::CPDFFont* CreateType1Font(const char* name, const CPDFFont& parsed,
                                      const CResourceDictionary* resources, CPDFDocument& source,
                                      PDFStuffer::CPDFFile& output) {
    LogInfo("S: PDFParser::CPDFFile::CreateType1Font()");
    const CDictionary* dictionary = FontDictionary(name, resources, source);
    const int32_t key = TableKey(parsed.objectNumber);
    PDFStuffer::CPDFFont* font = nullptr;
    if (parsed.standard) {
        LogDebug("Standard font");
        font = AddStandardWithEncoding(name, key, parsed.standardFontIndex, &parsed, dictionary,
                                       source, output);
    } else if (ProgramLost(parsed)) {
        // Its glyphs are lost: a standard font of its kind shows and extracts its text, with
        // its encoding and widths.
        const int standard = StandardFontFor(parsed.baseFont);
        LogErrorF("Font %s: its program does not decode; the standard font %s stands in for it",
                  name ? name : "", PDFStuffer::StandardFontName(standard));
        ++output.Report().fontsReplaced;
        font = AddStandardWithEncoding(name, key, standard, &parsed, dictionary, source, output);
        // The source's widths are put on the replacement so that text keeps its spacing although
        // the glyphs differ.
        if (font && parsed.widths) {
            ContainFault("T: the widths of a replaced font", [&] {
                auto widths = std::make_unique<PDFStuffer::CPDFArray>(false);
                bool copied = false;
                // The range has to be set before the call, as CopySimpleWidths reads it through
                // these pointers and clamps it in place.
                font->firstChar = parsed.firstChar;
                font->lastChar = parsed.lastChar;
                if (CopySimpleWidths(*parsed.widths, parsed.widths->Document(), &font->firstChar,
                                     &font->lastChar, *widths, &copied) &&
                    copied) {
                    font->widths = std::move(widths);
                } else {
                    // Range and widths go together; without copied widths the font is left without
                    // a range.
                    font->firstChar = -1;
                    font->lastChar = -1;
                }
            });
        }
    } else {
        LogDebug("Nonstandard font");
        // Worked out before the font is made, because AddFont has to be told whether an encoding
        // object is needed.
        std::string encoding;
        if (parsed.encodingName.empty() && dictionary)
            encoding = FontEncodingText(*dictionary, source);
        font = output.AddFont(name, key, !encoding.empty());
        if (font) {
            CreateFontFromParsedFont(parsed, *font);
            // Comes after CreateFontFromParsedFont, which sets the program that is to be packed.
            if (font->descriptor) output.PackLater(font->descriptor->program);
            // Set after the general filling, so this text replaces an encoding that
            // CreateFontFromParsedFont may have written.
            if (font->encodingObject && !encoding.empty())
                font->encodingObject->SetText(std::move(encoding));
            AttachToUnicode(font, dictionary, source, output);
        }
    }
    LogInfo("F: PDFParser::CPDFFile::CreateType1Font()");
    return font;
}

// Builds the font without touching the output and gives null when an entry it needs is missing or
// unusable. Streams made on the way belong to the font, so a failure simply drops them with it.
std::unique_ptr<PDFStuffer::CPDFFontType3>
ParseType3Font(const char* name, const CResourceDictionary* resources, CPDFDocument& source) {
    const CDictionary* dictionary = FontDictionary(name, resources, source);
    if (!dictionary) return nullptr;
    const CDictionary& d = *dictionary;
    auto font = std::make_unique<PDFStuffer::CPDFFontType3>();
    font->SetResourceName(name);
    font->sourceObjectNumber = TableKey(resources->GetFontObjectNumber(name));

    // /Name is optional; a font without one is named by its resource name.
    std::string own = NameAt(d, d.ValuePos("Name"));
    if (own.empty()) own = name;
    font->fontName = own.substr(0, PDFStuffer::kMaxFontText);

    const Pos box = d.ValuePos("FontBBox");
    // Only a missing FontBBox fails the font. One that cannot be read as four numbers leaves the
    // box the new font started with.
    if (box < 0) return nullptr;
    ReadBox(d, box, source, font->fontBBox);

    std::unique_ptr<CArray> matrix = ArrayAt(d, d.ValuePos("FontMatrix"), source);
    if (!matrix) return nullptr;
    CopyNumberArray(*matrix, font->fontMatrix, &source, "FontMatrix");
    // The matrix maps glyph space to text space and has six numbers by definition; with any other
    // count the glyphs could not be placed.
    if (font->fontMatrix.Items().size() != 6) {
        LogError("ParseType3Font: a FontMatrix without six numbers");
        return nullptr;
    }

    const Pos procs = d.ValuePos("CharProcs");
    if (procs < 0) return nullptr;
    // A fault anywhere in this block gives the font up, while a single procedure that cannot be
    // found or copied is skipped and the remaining glyphs are kept.
    const bool read = ContainFault(
        "Unresolved exception in CPDFFile::ParseType3Font",
        [&] {
            CDictionary charProcs;
            d.FillDictionary(procs, charProcs, &source);
            font->charProcs = std::make_unique<PDFStuffer::CPDFDictionary>();
            Pos key = -1;
            Pos value = -1;
            Pos keyLength = 0;
            // NextKey carries its place in `key`, which starts at -1 and turns negative again
            // after the last entry.
            for (charProcs.NextKey(&key, &value, &keyLength); key >= 0;
                 charProcs.NextKey(&key, &value, &keyLength)) {
                CPDFSyntax* object = ObjectAt(charProcs, value, source);
                if (!object) continue;
                std::unique_ptr<PDFStuffer::CPDFStream> glyph = CopyStreamObject(*object, source);
                if (!glyph) continue;
                // The key's text begins with its slash, which is cut off: "/A" has length 2 and
                // gives "A". A lone slash gives an empty name, and the glyph is passed over.
                const std::string glyphName(charProcs.Text() + key + 1,
                                            static_cast<size_t>(std::max<Pos>(keyLength - 1, 0)));
                if (glyphName.empty()) continue;
                // The reference is made from the address of the stream, which stays the same when
                // its ownership moves to glyphProcedures on the next line. The list keeps the
                // stream alive for the dictionary.
                font->charProcs->AddReference(glyphName.c_str(), glyph.get());
                font->glyphProcedures.push_back(std::move(glyph));
            }
        },
        kLogDebug);
    // A font without a single usable glyph procedure is no font.
    if (!read || font->glyphProcedures.empty()) return nullptr;

    const Pos encodingPosition = d.ValuePos("Encoding");
    if (encodingPosition < 0) return nullptr;
    CDictionary encoding;
    d.FillDictionary(encodingPosition, encoding, &source);
    // A Type 3 font finds its glyph procedures by name through the Differences, so an encoding
    // without them cannot select any glyph and fails the font.
    if (encoding.GetLength() == 0) return nullptr;
    std::unique_ptr<CArray> differences =
        ArrayAt(encoding, encoding.ValuePos("/Differences"), source);
    if (!differences) return nullptr;
    font->differences = std::make_unique<PDFStuffer::CPDFArray>();
    CopyDifferences(*differences, *font->differences, &source);

    // Both ends of the range are required here, unlike for the other simple fonts, where a missing
    // range is accepted.
    if (!MatchNumber(d, kFirstChar, &font->firstChar)) return nullptr;
    if (!MatchNumber(d, kLastChar, &font->lastChar)) return nullptr;

    std::unique_ptr<CArray> widths = ArrayAt(d, d.ValuePos("Widths"), source);
    if (!widths) return nullptr;
    bool copied = false;
    if (!CopySimpleWidths(*widths, &source, &font->firstChar, &font->lastChar, font->widths,
                          &copied)) {
        LogError("ParseType3Font: the character range holds no code");
        return nullptr;
    }
    // The range was fine but the widths could not be copied; a Type 3 font is not kept without
    // them.
    if (!copied) return nullptr;

    std::unique_ptr<PDFStuffer::CPDFStream> map = ToUnicodeOf(d, source);
    if (map) {
        // The font is not registered yet, so the map waits with it as pending instead of going to
        // the output.
        font->toUnicode = map.get();
        font->AddPending(std::move(map));
    }
    return font;
}

PDFStuffer::CPDFFontType3* CreateType3Font(const char* name, const CPDFFont&,
                                           const CResourceDictionary* resources,
                                           CPDFDocument& source, PDFStuffer::CPDFFile& output) {
    // Nothing is registered before the conversion succeeded, so a failure uses no numbers.
    std::unique_ptr<PDFStuffer::CPDFFontType3> font;
    // A fault inside the parsing gives null like an ordinary failure and is logged at debug level
    // only.
    if (!ContainFault(
            "ParseType3Font traps", [&] { font = ParseType3Font(name, resources, source); },
            kLogDebug))
        return nullptr;
    if (!font) {
        LogDebug("ParseType3Font fails");
        return nullptr;
    }
    return output.AddType3Font(std::move(font));
}

// Builds the composite font apart from the output, like ParseType3Font: null when the name, the
// encoding or the descendant array is missing or unusable. The pending streams go with the font.
std::unique_ptr<PDFStuffer::CPDFFontType0>
ParseType0Font(const char* name, const CResourceDictionary* resources, CPDFDocument& source) {
    const CDictionary* dictionary = FontDictionary(name, resources, source);
    if (!dictionary) return nullptr;
    const CDictionary& d = *dictionary;
    auto font = std::make_unique<PDFStuffer::CPDFFontType0>(name);
    font->sourceObjectNumber = TableKey(resources->GetFontObjectNumber(name));

    // Looked up with the source at hand, so that a BaseFont given by reference can be followed.
    // The name is required.
    const std::string baseFont = ValueName(KeyValue(d, "BaseFont", source));
    if (baseFont.empty()) return nullptr;
    font->baseFont = baseFont.substr(0, PDFStuffer::kMaxFontText);

    // The encoding: a predefined CMap by name, or an embedded CMap stream.
    const Pos encoding = d.ValuePos("Encoding");
    if (encoding < 0) return nullptr;
    const int encodingType = d.GetElementType(encoding);
    if (encodingType == kElementName) {
        const std::string cmap = NameAt(d, encoding);
        if (cmap.empty()) return nullptr;
        font->encodingName = cmap.substr(0, PDFStuffer::kMaxFontText);
    } else if (encodingType == kElementReference) {
        CPDFSyntax* object = ObjectAt(d, encoding, source);
        if (!object) return nullptr;
        // A reference may also lead to a name object instead of a CMap stream; the name is then
        // read from the start of that object.
        if (object->Type() == kElementName) {
            const std::string cmap = NameAt(*object, 0);
            if (cmap.empty()) return nullptr;
            font->encodingName = cmap.substr(0, PDFStuffer::kMaxFontText);
        } else {
            std::unique_ptr<PDFStuffer::CPDFStream> cmap = CopyCMap(*object, source);
            if (!cmap) {
                LogError("CPDFFile::ParseType0Font: the encoding CMap cannot be read");
                return nullptr;
            }
            font->encodingObject = cmap.get();
            font->AddPending(std::move(cmap));
        }
    } else {
        // An embedded CMap is a stream, which can only be given by reference, so a direct
        // dictionary or another value is no encoding.
        return nullptr;
    }

    std::unique_ptr<PDFStuffer::CPDFStream> map = ToUnicodeOf(d, source);
    if (map) {
        font->toUnicode = map.get();
        font->AddPending(std::move(map));
    }

    // The descendant: the first CID font of /DescendantFonts.
    std::unique_ptr<CArray> descendants = ArrayAt(d, d.ValuePos("DescendantFonts"), source);
    if (!descendants) return nullptr;
    const CArray& list = *descendants;
    const Pos length = static_cast<Pos>(list.GetLength());
    // Starts behind the opening bracket. The loop ends with the first descendant that was added,
    // at the end of the list, or at a reference that leads to no object.
    Pos position = 1;
    while (position >= 0 && position < length && font->Descendants().empty()) {
        position = list.NextElement(position);
        if (position < 0) break;
        const int type = list.GetElementType(position);
        const CDictionary* descendant = nullptr;
        std::unique_ptr<CDictionary> direct;
        if (type == kElementReference) {
            CReference reference(list.Text() + position, list.GetLength() - position);
            // Steps over the whole reference before anything can skip the entry; otherwise
            // `continue` would come back to the same element forever.
            position += static_cast<Pos>(reference.GetLength());
            CPDFSyntax* object = source.GetIndirectObject(reference);
            if (!object) {
                LogError("CPDFFile::ParseType0Font: GetIndirectObject fails");
                break;
            }
            descendant = object->Type() == kElementDictionary
                             ? dynamic_cast<const CDictionary*>(object)
                             : nullptr;
        } else if (type == kElementDictionary) {
            // `direct` owns the parsed dictionary for this round of the loop, as `descendant` only
            // points to it.
            direct =
                std::make_unique<CDictionary>(list.Text() + position, list.GetLength() - position);
            position += static_cast<Pos>(direct->GetLength());
            descendant = direct.get();
        } else {
            ++position;
            continue;
        }
        if (!descendant) continue;
        std::unique_ptr<CPDFFont> parsed = resources->ParsefontProperties(descendant);
        // Leaves through ContainFault in CreateType0Font, which turns it into null, so the
        // half-built font is dropped.
        if (!parsed) throw CFormatFault("descendant font not described");
        // A descendant of another font type is passed over and the search goes on with the next
        // element.
        if (parsed->fontType != kFontCIDFontType0 && parsed->fontType != kFontCIDFontType2) {
            LogErrorF("CPDFFile::ParseType0Font: descendant of font type %d is not a CID font",
                      parsed->fontType);
            continue;
        }
        std::unique_ptr<PDFStuffer::CPDFFontTypeCID> cid = PDFStuffer::CPDFFile::CreateCIDFont();
        // The common part comes first; ReadCIDEntries then adds what only CID fonts have. CID
        // widths come from /W there.
        CreateFontFromParsedFont(*parsed, *cid);
        ReadCIDEntries(*descendant, source, *cid);
        font->AddDescendant(std::move(cid));
    }
    return font;
}

// Works like CreateType3Font: the font enters the output only when it was parsed without a fault.
PDFStuffer::CPDFFontType0* CreateType0Font(const char* name, const CPDFFont&,
                                           const CResourceDictionary* resources,
                                           CPDFDocument& source, PDFStuffer::CPDFFile& output) {
    std::unique_ptr<PDFStuffer::CPDFFontType0> font;
    if (!ContainFault(
            "ParseType0Font traps", [&] { font = ParseType0Font(name, resources, source); },
            kLogDebug))
        return nullptr;
    if (!font) {
        LogDebug("ParseType0Font fails");
        return nullptr;
    }
    return output.AddType0Font(std::move(font));
}

// Gives the output font for a resource name, or null when a Type 0 or Type 3 font cannot be built.
// A font that cannot be parsed and one of unknown type become Helvetica and are counted as
// replaced.
const PDFStuffer::CPDFObject* CreateFont(CPDFDocument& source, const CResourceDictionary* resources,
                                         const char* name, unsigned position,
                                         PDFStuffer::CPDFFile& output) {
    LogDebug("Getting parsed font");
    LogDebugF("FontName '%s'", name);
    LogDebug("Searching in file");
    const int32_t key = TableKey(resources ? resources->GetFontObjectNumber(name) : -1);
    // Looks for name and source object number together, so a font used on many pages is converted
    // once and shared.
    const PDFStuffer::CPDFObject* found = output.FindFont(name, key);
    if (found) {
        LogDebug("Found, using previous definition");
        return found;
    }
    LogDebug("Not found, creating new");
    std::unique_ptr<CPDFFont> parsed = GetParsedFont(name, resources, source);
    if (!parsed) {
        LogInfoF("Font #%u parsing failed, using standard Helvetica", position);
        LogDebug("Font info:");
        LogDebugF("Name:             %s", name);
        LogDebug("CurParsedFont==NULL");
        ++output.Report().fontsReplaced;
        return output.AddStandardFont(name, key, kHelvetica);
    }
    switch (parsed->fontType) {
    case kFontType0:
        return CreateType0Font(name, *parsed, resources, source, output);
    case kFontType1:
    case kFontTrueType:
        return CreateType1Font(name, *parsed, resources, source, output);
    case kFontType3:
        return CreateType3Font(name, *parsed, resources, source, output);
    default:
        LogErrorF("unknown font type: %u", static_cast<unsigned>(parsed->fontType));
        LogError("using Helvetia instead");
        ++output.Report().fontsReplaced;
        // Here, unlike after a failed parse, the description is at hand, so the encoding and the
        // ToUnicode map are kept for the replacement.
        return AddStandardWithEncoding(name, key, kHelvetica, parsed.get(),
                                       FontDictionary(name, resources, source), source, output);
    }
}

namespace {

// The object a reference at the position names, or null.
const CPDFSyntax* ReferencedObject(CPDFDocument& source, const CPDFSyntax& element, Pos position) {
    int number = 0;
    int generation = 0;
    // Reads just the two numbers and looks them up in the object table, without building a
    // CReference as ObjectAt does.
    if (position < 0 || !ReferenceNumbers(element, position, &number, &generation)) return nullptr;
    return source.Objects().Find(number, generation);
}

// The first font of a composite font's DescendantFonts (a direct array or one by reference).
const CPDFSyntax* DescendantFont(CPDFDocument& source, const CPDFSyntax& font) {
    const Pos position = font.ValuePos("DescendantFonts");
    if (position < 0) return nullptr;
    const CPDFSyntax* holder = &font;
    Pos at = position;
    // The array is either written directly in the font or is an object of its own; `holder` and
    // `at` then say which text it is in and where its bracket stands.
    if (font.At(at) != '[') {
        holder = ReferencedObject(source, font, position);
        if (!holder) return nullptr;
        at = holder->SkipWhite(0, static_cast<Pos>(holder->GetLength()), +1);
        if (at < 0 || holder->At(at) != '[') return nullptr;
    }
    // Only the first element is looked at, and it has to be a reference: "[ 12 0 R ]" gives object
    // 12. A direct descendant dictionary gives null and goes without a hint.
    at = holder->SkipWhite(at + 1, static_cast<Pos>(holder->GetLength()), +1);
    return at < 0 ? nullptr : ReferencedObject(source, *holder, at);
}

// Hints the font programs of the font's descriptor.
void HintPrograms(CPDFDocument& source, CDecodeAhead& ahead, const CPDFSyntax& font) {
    const CPDFSyntax* descriptor = ReferencedObject(source, font, font.ValuePos("FontDescriptor"));
    if (!descriptor) return;
    // A key that is missing has a negative position and so gives no object; whichever of the three
    // is present is hinted.
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        const CPDFSyntax* program =
            ReferencedObject(source, *descriptor, descriptor->ValuePos(key));
        uint64_t offset = 0;
        // A hint is an offset in the source image, so a program whose text lies elsewhere has none
        // and is passed over.
        if (program && CStream::ImageOffset(&source, program->Text(), &offset))
            ahead.Hint(offset, CDecodeAhead::kProgram);
    }
}

} // namespace

// Does nothing without workers to hint. The hints do not decide how a font is built, so a font
// that is passed over here is still converted by CreatePageFonts.
void CFontHints::HintPage(CPDFDocument& source, const CResourceDictionary* resources) {
    CDecodeAhead* ahead = source.DecodedStreams().Ahead();
    if (!ahead || !resources || !resources->FontDictionary()) return;
    const CDictionary& fonts = *resources->FontDictionary();
    // Pages whose font resources are those of the page before (the same bytes) are passed.
    if (!fonts.Text()) return;
    // At most kMostCompared bytes are remembered and compared. Longer dictionaries that agree in
    // that part count as the same, which costs no more than some hints.
    const size_t length = std::min(fonts.GetLength(), kMostCompared);
    if (lastFonts_.size() == length && std::memcmp(lastFonts_.data(), fonts.Text(), length) == 0)
        return;
    lastFonts_.assign(fonts.Text(), length);
    // A fault while hinting is dropped without a message, since the fonts themselves are read
    // later and report their own faults.
    ContainFaultQuietly([&] {
        const Pos at = fonts.SkipWhite(0, static_cast<Pos>(fonts.GetLength()), +1);
        for (const auto& reference : DictionaryReferences(fonts, at, kMostHinted)) {
            // Keeps the set bounded over a long document. After clearing, a font may be hinted a
            // second time.
            if (hinted_.size() >= kMostRemembered) hinted_.clear();
            // Object number in the upper 32 bits, generation in the lower: "12 0" gives 12 *
            // 4294967296 = 51539607552. The casts through uint32_t keep a negative generation from
            // spilling its sign bits into the upper half.
            const uint64_t key =
                (static_cast<uint64_t>(static_cast<uint32_t>(reference.first)) << 32) |
                static_cast<uint32_t>(reference.second);
            // insert reports false in `second` for a key already in the set, so fonts shared by
            // many pages are hinted once.
            if (!hinted_.insert(key).second) continue;
            const CPDFSyntax* font = source.Objects().Find(reference.first, reference.second);
            if (!font) continue;
            HintPrograms(source, *ahead, *font);
            // A composite font has its programs in the descendant's descriptor, not its own; for a
            // simple font this gives null.
            const CPDFSyntax* descendant = DescendantFont(source, *font);
            if (descendant) HintPrograms(source, *ahead, *descendant);
        }
    });
}

void CreatePageFonts(CPDFDocument& source, const CResourceDictionary* resources,
                     const std::vector<std::string>& fontNames, PDFStuffer::CPDFFile& output,
                     PDFStuffer::CPDFPage& page) {
    unsigned position = 0;
    for (const std::string& name : fontNames) {
        // Counted for empty names too, so the number in the messages is the place in fontNames.
        const unsigned i = position++;
        if (name.empty()) continue;
        // Contained per font: a fault is logged and the loop goes on with the next name.
        ContainFaultThen(
            [&] {
                ConverterCheckpoint("CreatePageFonts");
                const PDFStuffer::CPDFObject* font =
                    CreateFont(source, resources, name.c_str(), i, output);
                // The page then has no entry for this name, and the other fonts are not affected.
                if (!font) return;
                LogDebug("adding to page");
                // Keyed by the name the content selects the font with.
                page.AddFontResource(name, font);
            },
            [&](const char* detail) {
                LogErrorF("T: exception in PDFParser::CPDFFile::CreatePageFonts() (%s)", detail);
            });
    }
}

} // namespace PDFParser
