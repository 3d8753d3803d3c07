// Reading values of the source whatever way they are written: directly or through indirect
// references (numbers included, /Width 5 0 R), with the element walks and the stream facts
// (filters in their order, raw data) that carrying a value as it is stored needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "syntax/objects.h"
#include "syntax/stream.h"
#include "syntax/syntax.h"

namespace PDFParser {

// A window over text that some other object keeps alive (a number given by reference).
class CTextView : public CPDFSyntax {
public:
    CTextView(const char* text, size_t length, size_t extent);
};

// A value of the source with the references in front of it followed: the element that holds
// it and its position there. Empty (holder null) when there is no value or a reference cannot
// be followed.
struct CValueAt {
    const CPDFSyntax* holder = nullptr;
    Pos position = -1;
    int type = kElementUnrecognised;
    int number = -1; // the object the value was found in through a reference, -1 when direct
    int generation = 0;
    std::unique_ptr<CTextView> view; // the window over a value found outside the object table

    explicit operator bool() const { return holder != nullptr; }
};

// The end of the token that starts at p: the first delimiter or the end of the element.
Pos TokenEnd(const CPDFSyntax& element, Pos p);
// The bytes [begin, end) of the element; empty when the range is empty.
std::string Slice(const CPDFSyntax& element, Pos begin, Pos end);

// The position just after the element at the position (bounded by the window); -1 when no
// element starts there. A malformed bracketed element raises a format fault.
Pos ElementEnd(const CPDFSyntax& element, Pos position);

// The object numbers of the reference at the position; false when there is none.
bool ReferenceNumbers(const CPDFSyntax& element, Pos position, int* number, int* generation);

// The value at the position of the element with up to eight references in front of it followed.
CValueAt ResolveValue(const CPDFSyntax& element, Pos position, CPDFDocument& document);
// The value of key (with or without its slash) of the dictionary, resolved.
CValueAt KeyValue(const CPDFSyntax& dictionary, const char* key, CPDFDocument& document);

// Typed readers of a resolved value; false (or empty) when the value is of another kind.
bool ValueNumber(const CValueAt& value, double* out);
bool ValueInteger(const CValueAt& value, long long* out);
bool ValueBoolean(const CValueAt& value, bool* out);
// A name's body without its slash, # escapes as written.
std::string ValueName(const CValueAt& value);
// The array (or dictionary) over the value's text, null for any other kind.
std::unique_ptr<CArray> ValueArray(const CValueAt& value);
std::unique_ptr<CDictionary> ValueDictionary(const CValueAt& value);

// The element positions of an array's items (white space and comments stepped over).
std::vector<Pos> ArrayItems(const CArray& array);
// The key positions (of the slash) and value positions of a dictionary's own entries.
struct CDictEntry {
    Pos key = -1;
    std::string name; // without its slash
    Pos value = -1;
};
std::vector<CDictEntry> DictionaryEntries(const CDictionary& dictionary);

// Whether the dictionary of an object of the table is followed by the keyword stream.
bool IsStreamObject(const CPDFSyntax& object);

// The raw data of a stream object: the bytes stored between its stream line and endstream. A
// /Length given by reference is followed when the data it gives ends before endstream.
void StreamRawData(const CStream& stream, CPDFDocument& document, const char** data,
                   size_t* length);

// The filters of a stream dictionary in the source's order, with the position of each one's
// decode parameters (-1 for none) in `parms`.
struct CFilterChain {
    std::vector<std::string> names; // full names, e.g. "FlateDecode"
    std::vector<CValueAt> parms;    // one per name; empty values for none
    bool known = true;              // false when a filter cannot be named
    std::string unknown;            // the first filter that could not be named
};
CFilterChain ReadFilters(const CPDFSyntax& streamDictionary, CPDFDocument& document);

} // namespace PDFParser
