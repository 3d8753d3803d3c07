/*
 * Derives and checks the RC4 and MD5 based keys of encrypted PDF documents. ComputeKey hashes the
 * padded password and the dictionary's values into a key, and CheckUserPassword proves it by
 * rebuilding /U. When that fails, UserPasswordFromOwner turns an owner password into the padded
 * user password, which goes through the same two steps. ComputeObjectKey then mixes an object's
 * number into the proven key. CMD5 and CRC4 carry state between calls, so each message or key
 * stream needs its own object.
 */
#include "reader/crypt.h"

#include <cmath>
#include <cstring>

namespace PDFParser {

namespace {

// Per-step shift amounts of the four rounds.
const unsigned kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The additive constants: the integer part of 2^32 * |sin(i + 1)|, exact in double precision.
struct CSineTable {
    uint32_t value[64];
    CSineTable() {
        // Since |sin| stays below 1, the product fits 32 bits. For i = 0, sin(1) = 0.84147...
        // gives 3614090360, or 0xd76aa478.
        for (int i = 0; i < 64; ++i)
            value[i] =
                static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};

// The table is built on the first call; the language makes that initialisation happen once even
// when threads race for it.
const CSineTable& SineTable() {
    static const CSineTable table;
    return table;
}

// n must be 1 to 31, because a shift by 32 is undefined; kShifts stays within 4 to 23.
uint32_t RotateLeft(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

// Bytes 01 02 03 04 give 0x04030201 on any host. The casts come before the shifts so that a high
// byte of 0x80 or more doesn't overflow a signed int.
uint32_t LoadLE(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLE(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

// ---- MD5 ----

CMD5::CMD5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, buffer_{} {}

// Folds exactly 64 bytes into state_. It leaves count_ and buffer_ alone; those belong to Update.
void CMD5::Block(const unsigned char* block) {
    const uint32_t* k = SineTable().value;
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = LoadLE(block + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        const int round = i / 16;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            // The multipliers 5, 3 and 7 are odd, so each round reads all 16 words once, in a
            // different order. Here i = 16, 17, 18 read words 1, 6, 11.
            g = (5 * i + 1) % 16;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Computed before the variables move along, as it needs the old a and b.
        const uint32_t next = b + RotateLeft(a + f + k[i] + m[g], kShifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void CMD5::Update(const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The fill of buffer_ isn't stored but follows from count_, so it must be read before count_
    // grows.
    size_t used = static_cast<size_t>(count_ % 64);
    count_ += length;
    if (used > 0) {
        // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 end up at
        // the front of buffer_.
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(buffer_ + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64) return;
        Block(buffer_);
    }
    while (length >= 64) {
        Block(p);
        p += 64;
        length -= 64;
    }
    if (length > 0) std::memcpy(buffer_, p, length);
}

void CMD5::Final(unsigned char digest[16]) {
    // Taken before padding, since the Update calls below also raise count_.
    const uint64_t bits = count_ * 8;
    const unsigned char one = 0x80;
    Update(&one, 1);
    const unsigned char zero = 0;
    // Leaves 8 bytes of the block for the size. A 3-byte message gets 0x80 and 52 zeros; a 60-byte
    // one has no room left and runs on to byte 120, in a second block.
    while (count_ % 64 != 56)
        Update(&zero, 1);
    unsigned char size[8];
    for (int i = 0; i < 8; ++i)
        size[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(size, 8);
    for (int i = 0; i < 4; ++i)
        StoreLE(state_[i], digest + 4 * i);
}

// digest may overlap data, because the input is consumed before the result is written. The 50-fold
// hashing loops rely on this.
void MD5Digest(const void* data, size_t length, unsigned char digest[16]) {
    CMD5 md5;
    md5.Update(data, length);
    md5.Final(digest);
}

// ---- RC4 ----

CRC4::CRC4(const unsigned char* key, size_t keyLength) : state_{} {
    if (!key || keyLength == 0) return;
    if (keyLength > 256) keyLength = 256;
    for (int i = 0; i < 256; ++i)
        state_[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (int i = 0; i < 256; ++i) {
        // A short key repeats: with 5 bytes, step 7 uses key[2]. The cast keeps j within 0 to 255.
        j = static_cast<unsigned char>(j + state_[i] + key[static_cast<size_t>(i) % keyLength]);
        const unsigned char t = state_[i];
        state_[i] = state_[j];
        state_[j] = t;
    }
    keyed_ = true;
}

void CRC4::Process(unsigned char* data, size_t length) {
    if (!keyed_ || !data) return;
    for (size_t n = 0; n < length; ++n) {
        i_ = static_cast<unsigned char>(i_ + 1);
        j_ = static_cast<unsigned char>(j_ + state_[i_]);
        const unsigned char t = state_[i_];
        state_[i_] = state_[j_];
        state_[j_] = t;
        // XOR with the key stream undoes itself, but only from the same stream position, so
        // decrypting needs a freshly keyed object.
        data[n] ^= state_[static_cast<unsigned char>(state_[i_] + state_[j_])];
    }
}

void RC4Crypt(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length) {
    CRC4 rc4(key, keyLength);
    rc4.Process(data, length);
}

// ---- Standard security handler ----

const unsigned char kPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// A null password counts as empty and yields the padding alone. Five characters are followed by
// the first 27 padding bytes; 32 or more leave no room for padding.
void PadPassword(const char* password, size_t length, unsigned char padded[32]) {
    if (!password) length = 0;
    if (length > 32) length = 32;
    if (length > 0) std::memcpy(padded, password, length);
    std::memcpy(padded + length, kPasswordPadding, 32 - length);
}

bool ComputeKey(const unsigned char padded[32], const CKeyInputs& inputs, CKeyRecord& record) {
    // Cleared before the length check, so that a failed call can't leave an earlier key in the
    // record.
    record.key.clear();
    record.objectKeyLength = 0;
    if (!ValidKeyLength(record.keyLength)) return false;
    const size_t n = record.keyLength;

    CMD5 md5;
    md5.Update(padded, 32);
    md5.Update(inputs.owner, 32);
    unsigned char p[4];
    StoreLE(inputs.permissions, p);
    md5.Update(p, 4);
    md5.Update(inputs.fileId.data(), inputs.fileId.size());
    if (inputs.revision >= 4 && !inputs.metadataEncrypted) {
        const unsigned char all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        md5.Update(all, 4);
    }
    unsigned char digest[16];
    md5.Final(digest);
    // Only the first n bytes are hashed again each time, so keys of different lengths differ
    // altogether and a shorter one isn't a prefix of a longer one.
    if (inputs.revision >= 3) {
        for (int i = 0; i < 50; ++i)
            MD5Digest(digest, n, digest);
    }
    record.key.assign(digest, digest + n);
    // A 5-byte key gives 10-byte object keys; from 11 bytes on, the 16 bytes of an MD5 digest are
    // the limit.
    record.objectKeyLength = n + 5 > 16 ? 16 : n + 5;
    return true;
}

bool CheckUserPassword(const CKeyInputs& inputs, const CKeyRecord& record) {
    if (!record.HasKey()) return false;
    const unsigned char* key = record.key.data();
    const size_t n = record.key.size();
    if (inputs.revision <= 2) {
        unsigned char check[32];
        std::memcpy(check, kPasswordPadding, 32);
        RC4Crypt(key, n, check, 32);
        return std::memcmp(check, inputs.user, 32) == 0;
    }
    CMD5 md5;
    md5.Update(kPasswordPadding, 32);
    md5.Update(inputs.fileId.data(), inputs.fileId.size());
    unsigned char check[16];
    md5.Final(check);
    RC4Crypt(key, n, check, 16);
    // Holds at most 16 bytes, so the record's key must be one that ComputeKey made.
    unsigned char round[kMaxKeyBytes];
    // The pass above used the key unchanged, which equals counter 0; these add the other 19 of the
    // 20 passes.
    for (unsigned counter = 1; counter <= 19; ++counter) {
        for (size_t i = 0; i < n; ++i)
            round[i] = static_cast<unsigned char>(key[i] ^ counter);
        RC4Crypt(round, n, check, 16);
    }
    return std::memcmp(check, inputs.user, 16) == 0;
}

bool UserPasswordFromOwner(const unsigned char ownerPadded[32], const CKeyInputs& inputs,
                           size_t keyLength, unsigned char userPadded[32]) {
    if (!ValidKeyLength(keyLength)) return false;
    unsigned char digest[16];
    MD5Digest(ownerPadded, 32, digest);
    if (inputs.revision >= 3) {
        // Hashes the whole digest whatever keyLength is, unlike the loop in ComputeKey; the cut to
        // keyLength happens only when the RC4 keys are formed.
        for (int i = 0; i < 50; ++i)
            MD5Digest(digest, 16, digest);
    }
    std::memcpy(userPadded, inputs.owner, 32);
    if (inputs.revision <= 2) {
        RC4Crypt(digest, keyLength, userPadded, 32);
        return true;
    }
    unsigned char round[kMaxKeyBytes];
    // Counter 0 must be included: it removes the pass made with the plain digest as key.
    for (int counter = 19; counter >= 0; --counter) {
        for (size_t i = 0; i < keyLength; ++i)
            round[i] = static_cast<unsigned char>(digest[i] ^ static_cast<unsigned>(counter));
        RC4Crypt(round, keyLength, userPadded, 32);
    }
    return true;
}

std::vector<unsigned char> ComputeObjectKey(const CKeyRecord& record, int number, int generation,
                                            bool aes) {
    std::vector<unsigned char> out;
    if (!record.HasKey()) return out;
    const uint32_t num = static_cast<uint32_t>(number);
    const uint32_t gen = static_cast<uint32_t>(generation);
    const unsigned char tail[5] = {
        static_cast<unsigned char>(num), static_cast<unsigned char>(num >> 8),
        static_cast<unsigned char>(num >> 16), static_cast<unsigned char>(gen),
        static_cast<unsigned char>(gen >> 8)};
    CMD5 md5;
    md5.Update(record.key.data(), record.key.size());
    md5.Update(tail, 5);
    // The length 4 leaves out the literal's terminating null, which would change the digest.
    if (aes) md5.Update("sAlT", 4);
    unsigned char digest[16];
    md5.Final(digest);
    // The digest has only 16 bytes to give, whatever length the record asks for.
    const size_t n = record.objectKeyLength > 16 ? 16 : record.objectKeyLength;
    out.assign(digest, digest + n);
    return out;
}

} // namespace PDFParser
