// Views onto the file image and the scanner operations that answer questions about the text at
// a position inside a view: what kind of element starts here, where does it end, does this
// pattern match here, where is the next element.
//
// A CPDFSyntax is a window [Text(), Text() + GetLength()) onto a buffer it does not own (the
// document's image, or a buffer owned by a derived class). Besides the window it knows how far
// the buffer it looks into extends (Extent(): the bytes readable from Text()); the few operations
// that look past the window's end (element-type detection, the end search of a constructor) stop
// there. Every other operation stays inside the window. Nothing here writes to the buffer.
//
// Positions are byte offsets from Text(); -1 means "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "syntax/chars.h"

class CRegPattern;

namespace PDFParser {

// A position inside a window or the image (signed: -1 is "none").
using Pos = std::int64_t;

// Element kinds, in the order they are tested at a position (boolean first, unrecognised last).
enum ElementType : int {
    kElementBoolean = 0,      // true / false (a prefix test: "truex" counts)
    kElementNumber = 1,       // [+-]digits[.digits] or [+-].digits
    kElementString = 2,       // "(" or a single "<"
    kElementName = 3,         // "/"
    kElementArray = 4,        // "["
    kElementDictionary = 5,   // "<<"
    kElementStream = 6,       // the keyword stream
    kElementReference = 7,    // "n g R" or an object header "n g obj" (single blanks)
    kElementNull = 8,         // null
    kElementUnrecognised = 9, // none of the above
};

// The words that open and close a nested element, by kind of element: a dictionary "<<" and
// ">>", an array "[" and "]", a reference "R" or "obj" (nothing nested opens), a stream
// "endstream"; none for the others. One byte in the element in place of the words themselves.
enum class CBrackets : unsigned char { kNone, kDictionary, kArray, kReference, kStream };

class CPDFDocument;
class CReference;
class CDictionary;
class CArray;
class CStream;
struct CFollowState;

class CPDFSyntax {
public:
    CPDFSyntax();
    virtual ~CPDFSyntax();
    CPDFSyntax(const CPDFSyntax&) = delete;
    CPDFSyntax& operator=(const CPDFSyntax&) = delete;

    // ---- Window and fields ----
    const char* Text() const { return text_; }
    size_t GetLength() const { return length_; }
    // Bytes readable from Text() (>= GetLength()).
    size_t Extent() const { return extent_; }
    // The byte at a window position; 0 outside [0, GetLength()).
    unsigned char At(Pos position) const {
        return (position >= 0 && static_cast<uint64_t>(position) < length_)
                   ? static_cast<unsigned char>(text_[position])
                   : 0;
    }
    // The same bounded by the extent instead of the window.
    unsigned char AtExtent(Pos position) const {
        return (position >= 0 && static_cast<uint64_t>(position) < extent_)
                   ? static_cast<unsigned char>(text_[position])
                   : 0;
    }
    // Position of the element's first byte in the file image; set by whoever creates it.
    Pos Offset() const { return offset_; }
    void SetOffset(Pos offset) { offset_ = offset; }
    int Type() const { return type_; }
    // When set (the default), the end search counts nested opening brackets.
    bool NestedCount() const { return nestedCount_; }
    void SetNestedCount(bool on) { nestedCount_ = on; }
    CPDFDocument* Document() const { return document_; }
    void SetDocument(CPDFDocument* document) { document_ = document; }
    // The number and generation by which the element was last looked up (GetObjectById);
    // false (the outputs unchanged) when it never was. Two numbers in the element, not a
    // reference object of its own: every object that a page names is looked up.
    bool SelfId(int* number, int* generation) const {
        if (selfNumber_ < 0) return false;
        *number = selfNumber_;
        *generation = selfGeneration_;
        return true;
    }
    void SetSelfId(int number, int generation) {
        selfNumber_ = number;
        selfGeneration_ = generation;
    }
    // A new number each time the window is set or changes length (it comes round only after
    // 2^32 windows), so that what was learnt about a window's text is known to still hold.
    uint32_t WindowSerial() const { return windowSerial_; }
    // Whether the element lives in a CElementPool (syntax/objects.h), which holds its room.
    bool Pooled() const { return pooled_; }

    // ---- Scanner ----
    // The byte classes of syntax/chars.h, for the readers that ask through an element.
    static bool IsWhite(unsigned char byte) { return PDFParser::IsWhite(byte); }
    static bool IsDelimiter(unsigned char byte) { return PDFParser::IsDelimiter(byte); }

    // The first position from start, moving by step (+1 or -1), whose byte is not white; -1
    // when the limit is reached first (the limit itself is never examined). Positions outside
    // the window end the walk.
    Pos SkipWhite(Pos start, Pos limit, int step) const;

    // The first position from start, moving by step, at which the pattern matches anchored;
    // -1 when the limit is reached first (the limit itself is never examined). A match never
    // reads past the window. The compiled pattern is cached process-wide (per thread), and
    // only positions holding the pattern's required first byte are tried, so the answer is the
    // one of trying every position. With matchLength, the length of the match found is stored.
    Pos FindPattern(const char* pattern, Pos start, Pos limit, int step,
                    size_t* matchLength = nullptr) const;

    // Element type at the position (see ElementType); looks at the buffer up to the extent,
    // not only the window. Outside the extent: unrecognised.
    int GetElementType(Pos position) const;

    // For an element that starts with an opening bracket at Text()[0]: the position where its
    // bracket depth returns to zero, walking positions below limit (also bounded by the
    // extent). A dictionary's result is its full length (">>" included); for arrays and
    // references callers add 1. Literal strings (with balanced parentheses and escapes),
    // hexadecimal strings and stream data are stepped over as described in the .cpp.
    // Raises -3 after "Unclosed element" when the limit is reached first.
    Pos FindElementEnd(Pos limit) const;

    // Whether the pattern matches the window's text from the position to the window's end
    // (the match cannot see past the window). False for a null or uncompiled pattern or a
    // position outside [0, GetLength()]. The pattern's captures are offsets from
    // Text() + position.
    bool MatchRegex(CRegPattern* pattern, Pos position) const;

    // The position of the next element at or after the position, or -1 (white space skipped;
    // -1 at the window's last byte, at its end and at "]"). An unrecognised element raises -3
    // after "Incorrect object type".
    Pos NextElement(Pos position) const;

    // The integer at the position: the leading decimal value of the text matched by
    // "^([0-9,-]+)" (so -12 gives -12, 1,5 gives 1); 0 when nothing matched. Saturates at the
    // int range.
    int ReadInteger(Pos position) const;

    // The letters (and commas) just after the byte at the position (a slash); empty when none.
    std::string ReadLetters(Pos position) const;

    // ---- Dictionary operations (on any element; used on dictionaries) ----
    // Position of the key (a pattern, with or without its slash) in the window, or -1. A key
    // matches only where it is a whole name: the byte after a match that ends in a regular
    // character must be white, a delimiter or the window's end, and a key given without its
    // slash must follow a "/". For a window that is a dictionary (or several concatenated
    // ones), an occurrence at the dictionary's own level is preferred; when there is none, the
    // first occurrence in a nested value is taken (page dictionaries whose /Font sits inside
    // /Resources are read that way). Literal and hexadecimal strings are never searched, and in a
    // dictionary a key cannot begin with a bracket or parenthesis. With matchLength, the length of
    // the matched key text is stored.
    Pos KeyPos(const char* key, size_t* matchLength = nullptr) const;
    // First non-white position after the key's match, or -1.
    Pos ValuePos(const char* key) const;
    // True when the key has a value position and the value pattern matches anchored there
    // (a prefix test: the value "/Page" also accepts /Pages).
    bool IsKeyValue(const char* key, const char* value) const;

    // ---- Value readers (positions relative to this element; white space is skipped first;
    // references are resolved through the document; recursion is bounded) ----
    // Null for position -1; otherwise a new dictionary filled by FillDictionary (possibly
    // empty).
    std::unique_ptr<CDictionary> ReadDictionary(Pos position, CPDFDocument* document) const;
    // Appends a dictionary at the position, or the dictionary a reference there designates,
    // to the target; anything else leaves it unchanged.
    void FillDictionary(Pos position, CDictionary& target, CPDFDocument* document) const;
    // A new array over the array at the position (nested-count flag set, offset = Offset() +
    // position); null for anything else, references included.
    std::unique_ptr<CArray> ReadArray(Pos position) const;
    // Appends the items of an array at the position (or designated by a reference there) to
    // the target.
    void AppendArray(Pos position, CArray& target, CPDFDocument* document) const;
    // The object a reference at the position designates; null when there is no reference or
    // the object is not in the table.
    CPDFSyntax* ResolveReference(Pos position, CPDFDocument* document) const;
    // Reads an array of four numbers (following a reference) into out as (smaller x, smaller
    // y, larger x, larger y), each truncated toward zero. Fewer than four numbers leave out
    // unchanged and give false.
    bool ReadRect(Pos position, int out[4], CPDFDocument* document) const;
    // Plain document: output = text between the first "(" at the position and the last ")"
    // in the window (escapes as written). Encrypted document with a key: the string at the
    // position decoded, decrypted with the key (the document's hook) and re-escaped.
    // Encrypted without a key: output unchanged. A reference is followed.
    void ReadString(Pos position, std::string& output, CPDFDocument* document,
                    const unsigned char* key = nullptr, size_t keyLength = 0) const;
    // Gathers the stream(s) at the position into the target: an array's elements in order, a
    // stream object's dictionary as one stream, a reference followed. Returns the number of
    // bytes of the element read (at least 1). Cycles and excessive depth end the walk.
    Pos FillStream(Pos position, CStream& target, CPDFDocument* document) const;

protected:
    // Sets the window: [text, text + length), with extent bytes readable from text
    // (extent >= length).
    void SetWindow(const char* text, size_t length, size_t extent);
    void SetLength(size_t length);
    void SetType(int type) { type_ = static_cast<unsigned char>(type); }
    // The words that open and close a nested element of this kind (see CBrackets).
    void SetBrackets(CBrackets brackets) { brackets_ = brackets; }

private:
    friend struct CFollowState;
    friend class CElementPool;
    Pos FillStreamImpl(Pos position, CStream& target, CPDFDocument* document,
                       CFollowState& state) const;

    // Widest members first: an element is one of many (every object of the file).
    const char* text_ = nullptr;
    size_t length_ = 0;
    size_t extent_ = 0;
    Pos offset_ = 0;
    CPDFDocument* document_ = nullptr;
    int selfNumber_ = -1; // -1: never looked up
    int selfGeneration_ = 0;
    // 32 bits: what is learnt about a window is forgotten long before the count comes round.
    uint32_t windowSerial_ = 0;
    unsigned char type_ = kElementUnrecognised; // an ElementType
    bool nestedCount_ = true;
    CBrackets brackets_ = CBrackets::kNone;
    bool pooled_ = false;
};

// The decimal value of the leading digits of [text, text + length) (an optional "-" first),
// saturated at the int range; 0 when there are none.
int DecimalValue(const char* text, size_t length);

// The bytes that the hexadecimal digits of [begin, end) stand for; other bytes (white space)
// are skipped and an odd last digit counts as if followed by 0.
std::string DecodeHexDigits(const char* begin, const char* end);

} // namespace PDFParser
