// Carrying values of the source into the output without a single object number of the source:
// every reference inside a carried value is resolved and its object carried too (a stream as its
// own output object, anything else in place), or the value is left out. A shared copy
// (CopyShared) makes every referenced dictionary or array its own output object as well, one per
// source object however many shared copies refer to it.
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

#include "resources/valueread.h"
#include "stuffer/pdffile.h"
#include "stuffer/pdfobject.h"

namespace PDFParser {

// Output objects made from source objects, one per source object for the life of one output
// document. The cache keeps the output objects' numbers and finds them in the output's
// registry: an object written early may give its place to a smaller one that stands for it
// (PDFStuffer::CPDFFile::Registered), and references made later refer to that one.
class CCopyCache {
public:
    explicit CCopyCache(const PDFStuffer::CPDFFile& output) : output_(output) {}
    CCopyCache(const CCopyCache&) = delete;
    CCopyCache& operator=(const CCopyCache&) = delete;

    // Null when the source object has no output object, or when that one is not registered.
    const PDFStuffer::CPDFObject* Find(int number, int generation) const;
    void Add(int number, int generation, const PDFStuffer::CPDFObject* object);
    // The dictionaries and arrays made by shared copies, apart from the objects above: only
    // shared copies use them, so that a converter that rebuilds an object of its own (a
    // graphic state, a form) never gets one of these raw copies in its place.
    const PDFStuffer::CPDFObject* FindShared(int number, int generation) const;
    void AddShared(int number, int generation, const PDFStuffer::CPDFObject* object);
    // Objects being carried now (a value that reaches itself is left out).
    bool Enter(int number, int generation);
    void Leave(int number, int generation);

private:
    static uint64_t Key(int number, int generation);
    const PDFStuffer::CPDFFile& output_;
    // Output object numbers by source object.
    std::unordered_map<uint64_t, uint32_t> objects_;
    std::unordered_map<uint64_t, uint32_t> shared_;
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
    // Copy, with every indirect dictionary and array that the value reaches (streams' entries
    // included) registered as one output object and referred to, the same object again for
    // every shared copy that reaches the same source object. Cycles are left out as by Copy.
    std::unique_ptr<PDFStuffer::CPDFObject> CopyShared(const CValueAt& value);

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
    bool share_ = false;    // a shared copy is being made
    int holderNumber_ = -1; // the object whose strings are being copied (for decryption)
    int holderGeneration_ = 0;
};

} // namespace PDFParser
