// The SHA-2 message digests SHA-256, SHA-384 and SHA-512 (FIPS 180-4), and the password hashes
// of the AES-256 standard security handler that are built on them (revisions 5 and 6).
//
// Everything works on caller buffers with explicit lengths; nothing here logs or throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PDFParser {

// Incremental SHA-256. Update any number of times, then Final once.
class CSHA256 {
public:
    CSHA256();
    void Update(const void* data, size_t length);
    // Writes the 32-byte digest. The object must not be updated afterwards.
    void Final(unsigned char digest[32]);

private:
    void Block(const unsigned char* block);
    uint32_t state_[8];
    uint64_t count_ = 0; // bytes taken so far
    unsigned char buffer_[64];
};

// Incremental SHA-512; SHA-384 is the same machine with other initial values and a shorter
// digest.
class CSHA512 {
public:
    CSHA512();
    void Update(const void* data, size_t length);
    // Writes the 64-byte digest. The object must not be updated afterwards.
    void Final(unsigned char digest[64]);

protected:
    explicit CSHA512(const uint64_t (&initial)[8]);
    // Pads, runs the last blocks and writes the first `length` bytes (at most 64) of the state.
    void Finish(unsigned char* digest, size_t length);

private:
    void Block(const unsigned char* block);
    uint64_t state_[8];
    uint64_t count_ = 0; // bytes taken so far
    unsigned char buffer_[128];
};

class CSHA384 : private CSHA512 {
public:
    CSHA384();
    using CSHA512::Update;
    // Writes the 48-byte digest. The object must not be updated afterwards.
    void Final(unsigned char digest[48]);
};

// One-shot digests of [data, data + length).
void SHA256Digest(const void* data, size_t length, unsigned char digest[32]);
void SHA384Digest(const void* data, size_t length, unsigned char digest[48]);
void SHA512Digest(const void* data, size_t length, unsigned char digest[64]);

// Passwords of the AES-256 handler count up to this many bytes (UTF-8); the hashes ignore the
// rest.
constexpr size_t kMaxHashedPassword = 127;
// The extra data of the owner-password hashes: the 48 bytes of /U. Longer extra data is refused.
constexpr size_t kMaxHashExtra = 48;

// The revision 5 hash: SHA-256 over the password, the 8-byte salt and the extra data (empty for
// the user password and its key, the 48 bytes of /U for the owner password and its key).
// False (hash left unwritten) when extraLength exceeds kMaxHashExtra.
bool HashR5(const char* password, size_t passwordLength, const unsigned char salt[8],
            const unsigned char* extra, size_t extraLength, unsigned char hash[32]);

// The revision 6 hash: the revision 5 hash run on through at least 64 rounds of AES-128-CBC
// encryption and SHA-256/384/512, as the AES-256 handler of PDF 2.0 defines it. Arguments and
// result as for HashR5.
bool HashR6(const char* password, size_t passwordLength, const unsigned char salt[8],
            const unsigned char* extra, size_t extraLength, unsigned char hash[32]);

} // namespace PDFParser
