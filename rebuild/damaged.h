// What the rebuild does with damaged streams and lost resources: the check that stored data
// decodes before it is carried as stored, image rows kept and padded to the image's height,
// and the standard font that stands in for a lost one.
#pragma once

#include <cstddef>
#include <string>

#include "resources/valueread.h"
#include "stuffer/pdfobject.h"

namespace PDFParser {

// Whether stored data decodes to its end with the first of its filters, as far as that is
// checked here: data whose first filter is FlateDecode is inflated into a scratch buffer
// (nothing is kept; InflatesToEnd); every other filter counts as decoding (its data passes as
// stored).
bool StoredDataDecodes(const CFilterChain& chain, const char* data, size_t length);
// The same for the stored data of the stream whose object text (its dictionary) is `text` in
// the source: the answer a worker found ahead for exactly these bytes when there is one
// (HintStoredData), else checked here.
bool StoredDataDecodes(CPDFDocument& source, const char* text, const CFilterChain& chain,
                       const char* data, size_t length);
// Tells the workers checking ahead about the stored data of the stream whose object text is
// `text` in the source, to be asked for in that order.
void HintStoredData(CPDFDocument& source, const char* text);

// Whether the chain is FlateDecode alone: such data is decoded and written again when it is
// damaged.
bool OnlyFlate(const CFilterChain& chain);

// For stored data that does not decode: what its filters decode of the stream whose object
// text is given, appended to `out` to be compressed again (its Filter is FlateDecode and it
// has no DecodeParms; `out` has no data and no filter entries yet). False, with nothing
// written, when nothing of it decodes and `allowEmpty` is not set.
bool WriteDecodedData(const char* text, size_t extent, CPDFDocument& source,
                      PDFStuffer::CPDFStream& out, bool allowEmpty);

// The rows of an image that decoded in full (`length` bytes of `rowBytes` each, at most
// `height` of them), followed by rows of `fill` bytes up to the full height. Empty when the
// whole image would exceed `limit` bytes.
std::string PaddedRows(const char* data, size_t length, size_t rowBytes, size_t height,
                       unsigned char fill, size_t limit);

// The standard font that stands in for a lost font with this BaseFont: Times, Courier or
// Helvetica by the name's hints (serif, mono), bold and italic by its own.
int StandardFontFor(const std::string& baseFont);

} // namespace PDFParser
