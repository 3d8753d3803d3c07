// The AES block cipher (FIPS 197) with 128-, 192- and 256-bit keys, its CBC mode, and the form
// the AES crypt filters of the standard security handler store data in: a 16-byte
// initialisation vector, then the CBC ciphertext of the data with PKCS#7 padding.
//
// Everything works on caller buffers with explicit lengths; nothing here logs or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PDFParser {

constexpr size_t kAESBlock = 16;

// An expanded AES key. Encrypts and decrypts single blocks and CBC runs of whole blocks.
class CAES {
public:
    CAES() = default;
    // Key of 16, 24 or 32 bytes; false (and no key) for any other length.
    bool SetKey(const unsigned char* key, size_t length);
    bool HasKey() const { return rounds_ != 0; }

    // One block; in and out may be the same buffer. Without a key the output is a copy.
    void EncryptBlock(const unsigned char in[16], unsigned char out[16]) const;
    void DecryptBlock(const unsigned char in[16], unsigned char out[16]) const;

    // CBC over `length` bytes, which must be a multiple of 16 (false otherwise, nothing
    // written). in and out may be the same buffer or must not overlap.
    bool EncryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                    unsigned char* out) const;
    bool DecryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                    unsigned char* out) const;

private:
    uint32_t encrypt_[60] = {}; // round keys, four words a round
    uint32_t decrypt_[60] = {}; // the same, in the order of the inverse cipher
    int rounds_ = 0;            // 10, 12 or 14; 0 without a key
};

enum class AESResult {
    Ok,
    BadKey,     // the key is not 16, 24 or 32 bytes
    BadLength,  // shorter than the IV, or the ciphertext is not a whole number of blocks
    BadPadding, // the last block does not end in valid PKCS#7 padding
};

// Decrypts data stored by an AES crypt filter: the first 16 bytes are the IV, the rest CBC
// ciphertext whose plain text ends in PKCS#7 padding, which is removed. An IV with no
// ciphertext after it decrypts to nothing. On BadLength the whole blocks after the IV are still
// decrypted into `out` (a cut-off tail dropped) and on BadPadding `out` keeps the padded plain
// text, so that a caller may salvage what there is; on BadKey `out` is empty.
AESResult AESDecryptData(const unsigned char* key, size_t keyLength, const unsigned char* data,
                         size_t length, std::vector<unsigned char>& out);

// Sets plainLength to the length of `data` without its PKCS#7 padding (1 to 16 bytes, each
// equal to their count). False when the data is empty or does not end in such padding.
bool StripPadding(const unsigned char* data, size_t length, size_t& plainLength);

} // namespace PDFParser
