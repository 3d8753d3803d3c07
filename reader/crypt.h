// The cryptography of the standard security handler: the MD5 message digest (RFC 1321), the RC4
// stream cipher, and the key derivation, password checks and per-object keys of revisions 2 to 4.
//
// Everything works on caller buffers with explicit lengths; nothing here logs or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PDFParser {

// Incremental MD5. Update any number of times, then Final once.
class CMD5 {
public:
    CMD5();
    void Update(const void* data, size_t length);
    // Writes the 16-byte digest. The object must not be updated afterwards.
    void Final(unsigned char digest[16]);

private:
    void Block(const unsigned char* block);
    uint32_t state_[4];
    uint64_t count_ = 0; // bytes taken so far
    unsigned char buffer_[64];
};

// One-shot MD5 of [data, data + length).
void MD5Digest(const void* data, size_t length, unsigned char digest[16]);

// RC4 keyed once; Process runs the key stream on from where it stopped.
class CRC4 {
public:
    // keyLength 1 to 256 bytes; a zero-length key leaves the data unchanged.
    CRC4(const unsigned char* key, size_t keyLength);
    void Process(unsigned char* data, size_t length);

private:
    unsigned char state_[256];
    unsigned char i_ = 0;
    unsigned char j_ = 0;
    bool keyed_ = false;
};

// Encrypts or decrypts (the same operation) [data, data + length) in place.
void RC4Crypt(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length);

// Key lengths the handler accepts: 40 to 128 bits in steps of 8.
constexpr size_t kMinKeyBytes = 5;
constexpr size_t kMaxKeyBytes = 16;
inline bool ValidKeyLength(size_t bytes) {
    return bytes >= kMinKeyBytes && bytes <= kMaxKeyBytes;
}

// The 32-byte padding string of the standard security handler.
extern const unsigned char kPasswordPadding[32];

// The first 32 bytes of the password, completed with the padding string.
void PadPassword(const char* password, size_t length, unsigned char padded[32]);

// A document or crypt-filter key.
struct CKeyRecord {
    std::vector<unsigned char> key; // empty until computed
    size_t keyLength = 0;           // bytes; set before ComputeKey (5 to 16)
    size_t objectKeyLength = 0;     // keyLength + 5, at most 16
    bool HasKey() const { return !key.empty() && objectKeyLength > 0; }
};

// The inputs of key derivation that come from the encryption dictionary and the trailer.
struct CKeyInputs {
    unsigned char owner[32] = {};  // /O
    unsigned char user[32] = {};   // /U
    uint32_t permissions = 0;      // /P as its 32-bit pattern
    std::string fileId;            // the first element of /ID, all its bytes
    int revision = 2;              // /R
    bool metadataEncrypted = true; // /EncryptMetadata (counts from revision 4 on)
};

// The document key from a padded password. False (record left without a key) when
// record.keyLength is outside 5 to 16.
bool ComputeKey(const unsigned char padded[32], const CKeyInputs& inputs, CKeyRecord& record);

// True when the record's key reproduces /U: all 32 bytes for revision 2, the first 16 for
// revisions 3 and 4.
bool CheckUserPassword(const CKeyInputs& inputs, const CKeyRecord& record);

// Treats the padded password as the owner password and recovers from /O the padded user
// password it protects (into userPadded). keyLength as for ComputeKey; false when invalid.
bool UserPasswordFromOwner(const unsigned char ownerPadded[32], const CKeyInputs& inputs,
                           size_t keyLength, unsigned char userPadded[32]);

// The key of one object: MD5 over the key, three bytes of the number and two of the generation
// (least significant first), and for the AESV2 crypt filter the four bytes "sAlT", cut to the
// record's object-key length. Empty without a key.
std::vector<unsigned char> ComputeObjectKey(const CKeyRecord& record, int number, int generation,
                                            bool aes = false);

} // namespace PDFParser
