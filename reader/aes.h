// The AES block cipher (FIPS 197) with 128-, 192- and 256-bit keys, its CBC mode, and the form
// the AES crypt filters of the standard security handler store data in: a 16-byte
// initialisation vector, then the CBC ciphertext of the data with PKCS#7 padding.
//
// Everything works on caller buffers with explicit lengths; nothing here logs or throws. The
// rounds run on the processor's AES instructions where it has them (checked once, at run time),
// else on lookup tables; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PDFParser {

constexpr size_t kAESBlock = 16;

// Which code runs the rounds: the AES instructions when the processor has them (kAuto), or the
// table code whatever the processor (kPortable).
enum class AESEngine { kAuto, kPortable };

// True when this build and processor run the rounds on AES instructions.
bool AESHardwareAvailable();

// An expanded AES key. Encrypts and decrypts single blocks and CBC runs of whole blocks.
class CAES {
public:
    CAES() = default;
    // Key of 16, 24 or 32 bytes; false (and no key) for any other length.
    bool SetKey(const unsigned char* key, size_t length, AESEngine engine = AESEngine::kAuto);
    bool HasKey() const { return rounds_ != 0; }
    // True when the key's rounds run on AES instructions.
    bool UsesHardware() const { return hardware_; }

    // One block; in and out may be the same buffer. Without a key the output is a copy.
    void EncryptBlock(const unsigned char in[16], unsigned char out[16]) const;
    void DecryptBlock(const unsigned char in[16], unsigned char out[16]) const;

    // CBC over `length` bytes, which must be a multiple of 16 (false otherwise, nothing
    // written). in and out may be the same buffer or must not overlap; DecryptCBC also takes an
    // out that starts before in (the plain text moved towards the front of the same buffer).
    bool EncryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                    unsigned char* out) const;
    bool DecryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                    unsigned char* out) const;

private:
    uint32_t encrypt_[60] = {}; // round keys, four words a round
    uint32_t decrypt_[60] = {}; // the same, in the order of the inverse cipher
    // The round keys as the AES instructions take them (the words' bytes, high byte first);
    // filled only when hardware_ is set.
    alignas(16) unsigned char encryptBytes_[240] = {};
    alignas(16) unsigned char decryptBytes_[240] = {};
    int rounds_ = 0; // 10, 12 or 14; 0 without a key
    bool hardware_ = false;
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

// AESDecryptData over the caller's own buffer and key: the plain text is written from data[0]
// on (over the IV) and plainLength set to its length; with BadLength and BadPadding it is what
// AESDecryptData would keep. The key must be set (BadKey otherwise, nothing written).
AESResult AESDecryptInPlace(const CAES& aes, unsigned char* data, size_t length,
                            size_t& plainLength);

// The result and plain length AESDecryptInPlace would give, found from the last two blocks
// alone; nothing is written.
AESResult AESPlainLength(const CAES& aes, const unsigned char* data, size_t length,
                         size_t& plainLength);

// Sets plainLength to the length of `data` without its PKCS#7 padding (1 to 16 bytes, each
// equal to their count). False when the data is empty or does not end in such padding.
bool StripPadding(const unsigned char* data, size_t length, size_t& plainLength);

} // namespace PDFParser
