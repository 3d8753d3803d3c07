// Object streams (/Type /ObjStm): streams whose decoded data holds other objects. The data
// begins with an index of /N pairs "object-number offset"; the offsets count from /First, where
// the first member's text begins. The reading-side document decodes them after the object scan
// (CPDFFile::ReadObjectStreams); this is the index reader it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PDFParser {

struct CObjectStreamEntry {
    int number = 0;      // the member's object number (its generation is 0)
    uint64_t offset = 0; // of its text, counted from /First
};

// Reads the index of an object stream from [data, data + length): up to count pairs (every
// pair there is when count is negative) of decimal numbers separated by white space or
// comments. Reading stops at the first token that is not a decimal number (a sign, a point,
// any other byte), at an object number that does not fit an int and at an offset of more than
// 18 digits; *complete is false then, or when fewer than count pairs were found. *end is the
// position just after the last pair read (0 when none was).
std::vector<CObjectStreamEntry> ReadObjectStreamIndex(const char* data, size_t length,
                                                      long long count, size_t* end, bool* complete);

} // namespace PDFParser
