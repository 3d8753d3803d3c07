// Flate compression of output streams: zlib deflate at level 9, one complete zlib stream with
// header and checksum; and the check that compressed bytes of the source decode to exactly an
// output stream's data, so that they can be written instead of compressing again.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "stuffer/pdfobject.h"
#include "syntax/filters.h"

namespace PDFStuffer {

bool DeflateAppend(CPDFMemBlock& out, const void* data, size_t length) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) return false;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    size_t left = data ? length : 0;
    // Output room: about what zlib says the whole result needs, then geometric growth.
    size_t first = static_cast<size_t>(
        deflateBound(&z, static_cast<uLong>(std::min<size_t>(left, ULONG_MAX))));
    size_t want = std::max<size_t>(first, 64);
    bool ok = true;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && left > 0) {
            size_t chunk = std::min<size_t>(left, UINT_MAX / 2);
            z.next_in = const_cast<unsigned char*>(in);
            z.avail_in = static_cast<uInt>(chunk);
            in += chunk;
            left -= chunk;
        }
        if (out.Free() == 0 && !out.Reserve(want)) {
            ok = false;
            break;
        }
        size_t room = std::min<size_t>(out.Free(), UINT_MAX / 2);
        z.next_out = reinterpret_cast<unsigned char*>(out.End());
        z.avail_out = static_cast<uInt>(room);
        rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.Commit(room - z.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            ok = false;
            break;
        }
        want = std::max<size_t>(out.Capacity(), 64); // grow geometrically when more is needed
    }
    deflateEnd(&z);
    if (!ok) out.MarkFailed();
    return ok;
}

bool InflatesTo(const void* packed, size_t packedLength, const void* data, size_t length,
                size_t* used) {
    return PDFFilter::InflatesTo(packed, packedLength, data, length, used);
}

} // namespace PDFStuffer
