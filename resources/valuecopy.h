// Reading values of the source whatever way they are written (directly or through indirect
// references, numbers included), and carrying them into the output without a single object
// number of the source: every reference inside a carried value is resolved and its object
// carried too (a stream as its own output object, anything else in place), or the value is left
// out.
//
// Streams are carried as stored: their data is copied byte for byte and their filters are
// declared again in the source's order, each with its decode parameters. A stream whose filters
// cannot all be named is not carried.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "stuffer/pdffile.h"
#include "stuffer/pdfobject.h"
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

// Output objects made from source objects, one per source object for the life of one output
// document.
class CCopyCache {
public:
    const PDFStuffer::CPDFObject* Find(int number, int generation) const;
    void Add(int number, int generation, const PDFStuffer::CPDFObject* object);
    // Objects being carried now (a value that reaches itself is left out).
    bool Enter(int number, int generation);
    void Leave(int number, int generation);

private:
    static uint64_t Key(int number, int generation);
    std::unordered_map<uint64_t, const PDFStuffer::CPDFObject*> objects_;
    std::unordered_set<uint64_t> active_;
};

class CValueCopier {
public:
    CValueCopier(CPDFDocument& source, PDFStuffer::CPDFFile& output, CCopyCache& cache);

    // The value at the position of the element as a new output value; null when it cannot be
    // carried whole (a reference whose object is missing or that reaches itself, a stream with
    // filters that cannot be named, an unrecognised element).
    std::unique_ptr<PDFStuffer::CPDFObject> Copy(const CPDFSyntax& element, Pos position);
    std::unique_ptr<PDFStuffer::CPDFObject> Copy(const CValueAt& value);

    // A stream object of the source (its dictionary in the object table), carried as stored
    // and registered; the same object again for the same source object. Null when it cannot be
    // carried. Entries of the stream dictionary other than Length, Filter and DecodeParms are
    // carried as values.
    const PDFStuffer::CPDFObject* CopyStream(int number, int generation);

    // Declares the chain in the output stream dictionary: Filter (a name, or an array of names)
    // and DecodeParms (a dictionary, or an array with null for filters without). False when a
    // parameter value cannot be carried.
    bool DeclareFilters(const CFilterChain& chain, PDFStuffer::CPDFDictionary& dictionary);
    // The same two values without a dictionary (null when not needed).
    bool DeclareFilters(const CFilterChain& chain, std::unique_ptr<PDFStuffer::CPDFObject>* filter,
                        std::unique_ptr<PDFStuffer::CPDFObject>* parms);

    CPDFDocument& Source() { return source_; }
    PDFStuffer::CPDFFile& Output() { return output_; }
    CCopyCache& Cache() { return cache_; }

private:
    std::unique_ptr<PDFStuffer::CPDFObject> CopyAt(const CPDFSyntax& element, Pos position,
                                                   int depth);
    std::unique_ptr<PDFStuffer::CPDFObject> CopyReference(const CPDFSyntax& element, Pos position,
                                                          int depth);
    std::unique_ptr<PDFStuffer::CPDFObject> CopyString(const CPDFSyntax& element, Pos position);

    CPDFDocument& source_;
    PDFStuffer::CPDFFile& output_;
    CCopyCache& cache_;
    int holderNumber_ = -1; // the object whose strings are being copied (for decryption)
    int holderGeneration_ = 0;
};

} // namespace PDFParser
