// Stream decoders. Each filter turns its input into a new buffer owned by the caller; a decoder
// that meets damaged input keeps what it produced up to the damage and reports false.
//
// Output is bounded: a decoder stops at its output limit (a stream that would expand beyond it
// is a decompression bomb or garbage) and logs that it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PDFFilter {

// The floor of the output limit and its factor relative to the image size.
constexpr size_t kMinOutputLimit = size_t(64) << 20; // 64 MiB
constexpr size_t kOutputLimitFactor = 16;
// The output limit for the streams of an image of `imageSize` bytes:
// max(kMinOutputLimit, kOutputLimitFactor x imageSize).
size_t OutputLimitFor(size_t imageSize);

class Base {
public:
    virtual ~Base();
    // Encodes `input` into `out`. Returns false when the filter cannot encode (see each class).
    virtual bool Encode(const char* input, size_t length, std::vector<char>* out);
    // Decodes `input` into `out` (replacing its content). Returns true when the input decoded
    // cleanly; false when it was damaged, truncated or cut at the output limit, with `out`
    // holding what decoded before that.
    virtual bool Decode(const char* input, size_t length, std::vector<char>* out) = 0;

    void SetOutputLimit(size_t limit) { limit_ = limit; }
    size_t OutputLimit() const { return limit_; }

protected:
    size_t limit_ = kMinOutputLimit;
};

// Hexadecimal pairs; white space is skipped, ">" at the start of a pair or a zero byte ends
// the data, a final odd digit counts as followed by 0, any other character counts as 0.
// Encoding is not supported (out cleared).
class ASCIIHex : public Base {
public:
    bool Decode(const char* input, size_t length, std::vector<char>* out) override;
};

// Base-85 groups ("!" to "u", "z" for four zero bytes between groups, "~>" or any other
// character ends the data; a leading "<~" is skipped). Encoding does nothing (out untouched).
class ASCII85 : public Base {
public:
    bool Encode(const char* input, size_t length, std::vector<char>* out) override;
    bool Decode(const char* input, size_t length, std::vector<char>* out) override;
};

// LZW with 9 to 12 bit codes, most significant bit first, early change. Encoding is not
// supported (out cleared).
class LZW : public Base {
public:
    bool Decode(const char* input, size_t length, std::vector<char>* out) override;
};

// Copies the data unchanged (image codecs that are carried as stored). Encoding is not
// supported (out cleared).
class Transparent : public Base {
public:
    bool Decode(const char* input, size_t length, std::vector<char>* out) override;
};

// zlib: deflate at level 9 to encode, inflate to decode. A zlib header whose first byte is
// missing is restored; data without any zlib header is tried as raw deflate data.
class Flate : public Base {
public:
    bool Encode(const char* input, size_t length, std::vector<char>* out) override;
    bool Decode(const char* input, size_t length, std::vector<char>* out) override;
    // After Decode: the length of the zlib stream that the input starts with, when the output
    // is exactly what it inflates to (its header is the input's first byte, nothing had to be
    // restored, and its end was reached within the output limit), so that
    // InflatesTo(input, length, output) holds with that length as *used; 0 otherwise.
    size_t WholeStreamLength() const { return wholeStream_; }

private:
    size_t wholeStream_ = 0;
};

// The Adler-32 checksum of `length` bytes following bytes whose checksum is `adler` (1 for
// none), as zlib's adler32 gives it; the decoders check zlib streams with it.
uint32_t Adler32(uint32_t adler, const void* data, size_t length);
// For a zlib stream inflated with zlib's own check of the data turned off (inflateValidate
// with 0), for Adler32 is faster: whether the four bytes before `end`, where zlib found the
// stream to end (with `available` readable bytes before it), are `adler`, the checksum of
// everything it made.
bool ZlibTrailerIs(const void* end, size_t available, uint32_t adler);

// Whether `packed` starts with one complete zlib stream that inflates to exactly the `length`
// bytes of `data`; *used (when given) is then the length of that zlib stream (the bytes after
// it, such as the padding of a decrypted stream, are not part of it).
bool InflatesTo(const void* packed, size_t packedLength, const void* data, size_t length,
                size_t* used = nullptr);

} // namespace PDFFilter
