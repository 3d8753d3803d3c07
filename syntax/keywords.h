// Searches for the keywords of a file's structure ("trailer", "startxref", "%%EOF") that do not
// take the stream data of the file's objects for structure.
//
// A stream may hold anything, another PDF file's trailer included (an embedded file, a copied
// damaged stream, a recovered file recovered again). The object scan records the data it steps
// over, and a keyword found inside that data is passed over by the searches here.
#pragma once

#include <cstdint>
#include <vector>

#include "syntax/syntax.h"

namespace PDFParser {

// The stream data of the image, as spans in file order that do not overlap.
class CStreamData {
public:
    // The data of a stream whose own /Length lands on endstream: [begin, end).
    void AddKnown(Pos begin, Pos end);
    // The data of a stream whose /Length does not say where it ends: from begin to the first
    // "endstream" before limit (the next object's header, or the end of the image). When there is
    // no such endstream (a stream cut off), nothing after begin is taken for data. The endstream
    // is looked for when a search first finds a keyword in [begin, limit).
    void AddBracketed(Pos begin, Pos limit);
    void Clear() { spans_.clear(); }
    // Drops the room that adding left (once the spans are all added).
    void ShrinkToFit() { spans_.shrink_to_fit(); }
    size_t Size() const { return spans_.size(); }

    // Whether the position of text (the image, length bytes) lies in stream data; then the data's
    // span is [*begin, *end).
    bool Holds(const char* text, Pos length, Pos position, Pos* begin, Pos* end) const;

private:
    // Spans lie in an image below 4 GiB: they are held in 32 bits, the two values past every
    // position mark an end not yet looked for and one that was not found.
    static constexpr uint32_t kNotLooked = 0xffffffffu;
    static constexpr uint32_t kNoEnd = 0xfffffffeu;
    struct CSpan {
        uint32_t begin;
        uint32_t limit;       // the data ends before it
        mutable uint32_t end; // kNotLooked until the endstream was looked for; kNoEnd without one
    };
    void Add(Pos begin, Pos limit, Pos end);
    std::vector<CSpan> spans_;
};

// The first position from start, moving by step (+1 or -1), where the literal word stands in
// the element's window, skipping those that data holds (data may be null); -1 when the limit is
// reached first. The bounds are those of CPDFSyntax::FindPattern: forwards the positions
// [start, limit) (none for a negative start), backwards start down to limit + 1 (none when start
// is at or past the window's end), and the word must end inside the window.
Pos FindKeyword(const CPDFSyntax& window, const CStreamData* data, const char* word, Pos start,
                Pos limit, int step);

} // namespace PDFParser
