/*
 * Tests whether stored Flate data inflates to its end, and produces replacements: a stream
 * rewritten from its decoded bytes, pixel rows padded to full size, or a standard font chosen by
 * name. HintStoredData can request the Flate test early; the StoredDataDecodes that takes the
 * source then picks up that result, or inflates the data itself when none fits.
 */
#include "rebuild/damaged.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "syntax/decodeahead.h"
#include "syntax/stream.h"
#include "syntax/types.h"

namespace PDFParser {

// An ASCII85 filter followed by Flate gives false, as does an empty or unknown chain.
bool OnlyFlate(const CFilterChain& chain) {
    return chain.known && chain.names.size() == 1 &&
           (chain.names[0] == "FlateDecode" || chain.names[0] == "Fl");
}

// Tests the first filter alone, since that is the one that reads the stored bytes. True can also
// mean that nothing was tested: an unknown chain, no filter, or a first filter other than Flate.
bool StoredDataDecodes(const CFilterChain& chain, const char* data, size_t length) {
    if (!chain.known || chain.names.empty()) return true;
    if (chain.names[0] != "FlateDecode" && chain.names[0] != "Fl") return true;
    if (!data || length == 0) return false;
    return InflatesToEnd(data, length);
}

bool StoredDataDecodes(CPDFDocument& source, const char* text, const CFilterChain& chain,
                       const char* data, size_t length) {
    if (!chain.known || chain.names.empty()) return true;
    if (chain.names[0] != "FlateDecode" && chain.names[0] != "Fl") return true;
    if (!data || length == 0) return false;
    uint64_t offset = 0;
    CDecodeAhead* ahead = source.DecodedStreams().Ahead();
    if (ahead && CStream::ImageOffset(&source, text, &offset)) {
        std::unique_ptr<CAheadDecoding> checked = ahead->Take(offset, CDecodeAhead::kCheck, length);
        int answer = -1;
        // The early result counts only if it covers exactly these bytes. With dictionary 1000 and
        // rawStart 40, data must point at offset 1040 of the source text and the lengths must
        // match. A negative inflatesToEnd is no answer.
        if (checked && checked->inflatesToEnd >= 0 && checked->rawLength == length &&
            source.Text() + checked->dictionary + checked->rawStart == data)
            answer = checked->inflatesToEnd;
        // The answer is copied out first, because checked is moved away here.
        ahead->GiveBack(std::move(checked));
        if (answer >= 0) return answer == 1;
    }
    return InflatesToEnd(data, length);
}

void HintStoredData(CPDFDocument& source, const char* text) {
    uint64_t offset = 0;
    CDecodeAhead* ahead = source.DecodedStreams().Ahead();
    // Uses the same offset and kind that StoredDataDecodes later passes to Take.
    if (ahead && CStream::ImageOffset(&source, text, &offset))
        ahead->Hint(offset, CDecodeAhead::kCheck);
}

bool WriteDecodedData(const char* text, size_t extent, CPDFDocument& source,
                      PDFStuffer::CPDFStream& out, bool allowEmpty) {
    CStream decoded(text, extent, &source);
    const bool any = !decoded.OverBudget() && decoded.DecodedData() && decoded.DecodedLength() > 0;
    if (!any && !allowEmpty) return false;
    // A refused budget fails even with allowEmpty, and out is still untouched at this point.
    if (any && !source.Budget().Take(decoded.DecodedLength(), "a copy of a stream")) return false;
    out.SetFlateCompression();
    if (any) out.AppendData(decoded.DecodedData(), decoded.DecodedLength());
    return true;
}

std::string PaddedRows(const char* data, size_t length, size_t rowBytes, size_t height,
                       unsigned char fill, size_t limit) {
    // Dividing instead of multiplying keeps the size check from overflowing: with limit 100 and
    // rowBytes 30, at most 3 rows pass.
    if (rowBytes == 0 || height == 0 || height > limit / rowBytes) return std::string();
    const size_t total = rowBytes * height;
    // Keeps whole rows only. For 25 bytes, rowBytes 10 and height 4, 20 bytes are kept, the 5 of
    // the partial row are dropped, and rows 3 and 4 hold the fill.
    const size_t kept = data ? std::min(length / rowBytes * rowBytes, total) : 0;
    std::string rows(total, static_cast<char>(fill));
    if (kept > 0) std::copy(data, data + kept, rows.begin());
    return rows;
}

int StandardFontFor(const std::string& baseFont) {
    std::string name;
    for (char c : baseFont)
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // A subset prefix ("ABCDEF+") says nothing about the face.
    const size_t plus = name.find('+');
    if (plus != std::string::npos) name.erase(0, plus + 1);
    auto has = [&](const char* hint) { return name.find(hint) != std::string::npos; };
    const bool bold = has("bold") || has("black") || has("heavy") || has("semibold");
    const bool italic = has("italic") || has("oblique");
    // An offset from the regular face: 1 bold, 2 italic, 3 both. The font constants must follow
    // this order within each family, so "Arial-BoldItalic" gives kHelvetica + 3.
    const int face = (bold ? 1 : 0) + (italic ? 2 : 0);
    if (has("courier") || has("mono") || has("typewriter") || has("consol")) return kCourier + face;
    // Excluding "sans" keeps names such as "MS Sans Serif" out of Times; they fall through to
    // Helvetica.
    if (has("times") || (has("serif") && !has("sans")) || has("roman") || has("georgia") ||
        has("garamond") || has("minion") || has("cambria"))
        return kTimesRoman + face;
    return kHelvetica + face;
}

} // namespace PDFParser
