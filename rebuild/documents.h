// The two documents of the rebuild: the parsed damaged file that it reads (the source) and the
// new file that it fills (the output). On this side, parameters and locals are named `source`
// and `output` after them.
#pragma once

#include <cstddef>
#include <functional>

#include "reader/pdffile.h"
#include "stuffer/pdffile.h"

namespace PDFParser {

using SourceDocument = CPDFFile;
using OutputDocument = PDFStuffer::CPDFFile;

// Whether the `length` bytes at `bytes` lie inside the image of `source`, which stays valid and
// unchanged until the output is written: an output stream may then keep a view of them instead
// of a copy (PDFStuffer::CPDFStream::OfferPacked).
inline bool InSourceImage(const CPDFDocument* source, const void* bytes, size_t length) {
    const char* image = source ? source->Text() : nullptr;
    const char* p = static_cast<const char*>(bytes);
    if (!image || !p) return false;
    const std::less_equal<const char*> notAfter;
    const size_t size = source->GetLength();
    return notAfter(image, p) && notAfter(p, image + size) &&
           length <= static_cast<size_t>(image + size - p);
}

// Keeps a copy of the source bytes that the stream views unless they lie in the image of
// `source`; false when the copy cannot be held (logged, see CPDFStream::KeepPackedCopy).
inline bool KeepViewOfImage(const CPDFDocument* source, PDFStuffer::CPDFStream* stream,
                            const void* bytes, size_t length) {
    if (!stream || !stream->ViewsPacked() || InSourceImage(source, bytes, length)) return true;
    return stream->KeepPackedCopy();
}

} // namespace PDFParser
