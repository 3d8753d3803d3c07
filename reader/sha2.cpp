/*
 * Computes SHA-256, SHA-384 and SHA-512 piece by piece and builds two password hashes on them.
 * Update hands its bytes to Absorb, which sends whole blocks to the class's Block and keeps the
 * remainder in buffer_; count_ tells where the next byte goes and, at the end, how long the
 * message was. Final and Finish push the padding through Update too, so they use up the state and
 * an object gives one digest. HashR5 is a single SHA-256 pass; HashR6 starts from its result and
 * keeps encrypting and hashing it, with the data choosing the digest and the last round.
 */
#include "reader/sha2.h"

#include <cstring>
#include <vector>

#include "reader/aes.h"

namespace PDFParser {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
const uint32_t kRound256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
const uint32_t kInitial256[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// The first 64 bits of the fractional parts of the cube roots of the first 80 primes.
const uint64_t kRound512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

// SHA-512: the first 64 bits of the fractional parts of the square roots of the first 8 primes.
const uint64_t kInitial512[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// SHA-384: the same for the ninth to sixteenth primes.
const uint64_t kInitial384[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull,
};

// n must be 1 to 31: at 0 the left shift would be by the full 32 bits, which is undefined. The
// callers pass constants from 2 to 25.
uint32_t RotateRight32(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

// n must be 1 to 63, for the same reason as in RotateRight32.
uint64_t RotateRight64(uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter: 01 02 03
// 04 gives 0x01020304. The casts come before the shifts because a plain byte would be promoted to
// a signed int.
uint32_t LoadBE32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint64_t LoadBE64(const unsigned char* p) {
    return (static_cast<uint64_t>(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

// Fills from the last byte back while v loses its low 8 bits each step: 0x01020304 puts 04 in p[3]
// first and 01 in p[0] last.
void StoreBE32(uint32_t v, unsigned char* p) {
    for (int i = 3; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

void StoreBE64(uint64_t v, unsigned char* p) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

// Feeds [data, data + length) through a hash whose blocks are `blockSize` bytes, buffering the
// tail; `count` is the number of bytes taken before this call.
template <typename Hash>
void Absorb(Hash& hash, unsigned char* buffer, size_t blockSize, uint64_t count,
            const unsigned char* data, size_t length) {
    // Bytes left in the buffer by earlier calls: a count of 130 with 64-byte blocks leaves 2.
    size_t used = static_cast<size_t>(count % blockSize);
    if (used != 0) {
        // Takes no more than completes the block: with 60 bytes waiting and 10 new ones, 4 go in
        // here and 6 are left for the code below.
        const size_t take = length < blockSize - used ? length : blockSize - used;
        std::memcpy(buffer + used, data, take);
        data += take;
        length -= take;
        used += take;
        // The input ran out before the block was full; hashing now would mix in stale buffer
        // bytes.
        if (used < blockSize) return;
        hash(buffer);
    }
    // Whole blocks are hashed straight from the caller's memory, without a copy.
    for (; length >= blockSize; data += blockSize, length -= blockSize)
        hash(data);
    // The buffer holds nothing pending here: either it was empty at the start or its block has
    // just been hashed.
    if (length != 0) std::memcpy(buffer, data, length);
}

} // namespace

// ---- SHA-256 ----

CSHA256::CSHA256() : buffer_{} {
    std::memcpy(state_, kInitial256, sizeof state_);
}

// Mixes one 64-byte block into state_. The additions are meant to wrap modulo 2^32, so the words
// must stay unsigned and 32 bits wide.
void CSHA256::Block(const unsigned char* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE32(block + 4 * t);
    // Each new word needs earlier ones, so t must rise: w[16] comes from w[0], w[1], w[9] and
    // w[14].
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 =
            RotateRight32(w[t - 15], 7) ^ RotateRight32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 =
            RotateRight32(w[t - 2], 17) ^ RotateRight32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // Works on copies, since the old state_ is added back after the rounds.
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t sum1 = RotateRight32(e, 6) ^ RotateRight32(e, 11) ^ RotateRight32(e, 25);
        // Takes each bit from f where e has a one, and from g where it has a zero.
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + sum1 + choice + kRound256[t] + w[t];
        const uint32_t sum0 = RotateRight32(a, 2) ^ RotateRight32(a, 13) ^ RotateRight32(a, 22);
        // Each bit is the value that at least two of a, b and c share.
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = sum0 + majority;
        // The order matters: every variable is read before it is overwritten, and t1 and t2 were
        // computed from the old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the state from before the block chains the blocks together; plain assignment would
    // lose the earlier ones.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// data may be null when length is 0, since nothing is read then.
void CSHA256::Update(const void* data, size_t length) {
    if (length == 0) return;
    // Absorb is a free function and Block is private, so the lambda gives it access.
    auto block = [this](const unsigned char* b) { Block(b); };
    Absorb(block, buffer_, 64, count_, static_cast<const unsigned char*>(data), length);
    // Only now, because Absorb needs the count from before this call.
    count_ += length;
}

void CSHA256::Final(unsigned char digest[32]) {
    // A one bit, zeros up to 56 bytes into a block, then the message length in bits.
    unsigned char tail[72] = {0x80};
    const size_t used = static_cast<size_t>(count_ % 64);
    // pad runs from the 0x80 byte up to the length field. With 3 bytes used it is 53 (3 + 53 + 8 =
    // 64); with 60 used the length no longer fits and pad is 60, which fills a second block (128).
    // The largest pad, 64 at 56 used, just fits tail.
    const size_t pad = used < 56 ? 56 - used : 120 - used;
    // Must be stored before the Update below, which adds the padding to count_.
    StoreBE64(count_ << 3, tail + pad);
    const uint64_t count = count_;
    Update(tail, pad + 8);
    count_ = count;
    for (int i = 0; i < 8; ++i)
        StoreBE32(state_[i], digest + 4 * i);
}

// ---- SHA-512 and SHA-384 ----

CSHA512::CSHA512() : CSHA512(kInitial512) {}

// The route by which CSHA384 supplies its own starting values; the reference type accepts only
// arrays of exactly eight.
CSHA512::CSHA512(const uint64_t (&initial)[8]) : buffer_{} {
    std::memcpy(state_, initial, sizeof state_);
}

// The same scheme as CSHA256::Block with 64-bit words, 128-byte blocks, 80 rounds and its own
// shift and rotation amounts, so the two sets must not be mixed.
void CSHA512::Block(const unsigned char* block) {
    uint64_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE64(block + 8 * t);
    for (int t = 16; t < 80; ++t) {
        const uint64_t s0 =
            RotateRight64(w[t - 15], 1) ^ RotateRight64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        const uint64_t s1 =
            RotateRight64(w[t - 2], 19) ^ RotateRight64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint64_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 80; ++t) {
        const uint64_t sum1 = RotateRight64(e, 14) ^ RotateRight64(e, 18) ^ RotateRight64(e, 41);
        const uint64_t choice = (e & f) ^ (~e & g);
        const uint64_t t1 = h + sum1 + choice + kRound512[t] + w[t];
        const uint64_t sum0 = RotateRight64(a, 28) ^ RotateRight64(a, 34) ^ RotateRight64(a, 39);
        const uint64_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint64_t t2 = sum0 + majority;
        // Same order rule as in CSHA256::Block: shift from h down to a.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void CSHA512::Update(const void* data, size_t length) {
    if (length == 0) return;
    auto block = [this](const unsigned char* b) { Block(b); };
    Absorb(block, buffer_, 128, count_, static_cast<const unsigned char*>(data), length);
    count_ += length;
}

// Shared by both digests, which differ here only in how many bytes are copied out.
void CSHA512::Finish(unsigned char* digest, size_t length) {
    // A one bit, zeros up to 112 bytes into a block, then the message length in bits as a
    // 128-bit number.
    unsigned char tail[144] = {0x80};
    const size_t used = static_cast<size_t>(count_ % 128);
    // With 111 bytes used pad is 1 (111 + 1 + 16 = 128); with 112 it is 128, which runs to the end
    // of the next block (256) and fills tail exactly.
    const size_t pad = used < 112 ? 112 - used : 240 - used;
    // The byte count times 8 can need 67 bits: the three that the shift in the next line drops go
    // into the high half.
    StoreBE64(count_ >> 61, tail + pad);
    StoreBE64(count_ << 3, tail + pad + 8);
    const uint64_t count = count_;
    Update(tail, pad + 16);
    count_ = count;
    // The full state goes to a local array first, so a 48-byte digest buffer is not overrun.
    unsigned char full[64];
    for (int i = 0; i < 8; ++i)
        StoreBE64(state_[i], full + 8 * i);
    std::memcpy(digest, full, length < 64 ? length : 64);
}

void CSHA512::Final(unsigned char digest[64]) {
    Finish(digest, 64);
}

CSHA384::CSHA384() : CSHA512(kInitial384) {}

void CSHA384::Final(unsigned char digest[48]) {
    Finish(digest, 48);
}

// digest is written only after all of data has been read, so the two may overlap.
void SHA256Digest(const void* data, size_t length, unsigned char digest[32]) {
    CSHA256 hash;
    hash.Update(data, length);
    hash.Final(digest);
}

void SHA384Digest(const void* data, size_t length, unsigned char digest[48]) {
    CSHA384 hash;
    hash.Update(data, length);
    hash.Final(digest);
}

void SHA512Digest(const void* data, size_t length, unsigned char digest[64]) {
    CSHA512 hash;
    hash.Update(data, length);
    hash.Final(digest);
}

// ---- Password hashes of the AES-256 handler ----

bool HashR5(const char* password, size_t passwordLength, const unsigned char salt[8],
            const unsigned char* extra, size_t extraLength, unsigned char hash[32]) {
    // Checked before anything is written, so a refusal leaves hash as it was.
    if (extraLength > kMaxHashExtra || (extraLength != 0 && extra == nullptr)) return false;
    // The cut is silent: a 200-byte password hashes like its first 127 bytes.
    if (passwordLength > kMaxHashedPassword) passwordLength = kMaxHashedPassword;
    CSHA256 sha;
    sha.Update(password, password != nullptr ? passwordLength : 0);
    sha.Update(salt, 8);
    sha.Update(extra, extraLength);
    sha.Final(hash);
    return true;
}

bool HashR6(const char* password, size_t passwordLength, const unsigned char salt[8],
            const unsigned char* extra, size_t extraLength, unsigned char hash[32]) {
    if (password == nullptr) passwordLength = 0;
    // HashR5 shortens only its own copy of the length; the rounds below need the same cut.
    if (passwordLength > kMaxHashedPassword) passwordLength = kMaxHashedPassword;
    unsigned char k[64]; // the running hash; its first kLength bytes count
    // This call also refuses bad extra data, so the rounds can use extra and extraLength
    // unchecked.
    if (!HashR5(password, passwordLength, salt, extra, extraLength, k)) return false;
    size_t kLength = 32;

    // Each round encrypts 64 copies of password, hash and extra data; their length is a
    // multiple of 64 and so of the AES block size.
    std::vector<unsigned char> k1;
    std::vector<unsigned char> e;
    // Room for the largest round, 64 * (127 + 64 + 48) = 15296 bytes, so k1 does not reallocate.
    k1.reserve(64 * (kMaxHashedPassword + 64 + kMaxHashExtra));
    // Counts from 1, so the exit test sees the rounds already run: after round 64 a last byte of
    // 32 ends the loop and 33 asks for another round. Testing for 64 first also keeps the unsigned
    // subtraction from wrapping.
    for (unsigned round = 1;; ++round) {
        k1.clear();
        for (int copy = 0; copy < 64; ++copy) {
            k1.insert(k1.end(), password, password + passwordLength);
            k1.insert(k1.end(), k, k + kLength);
            k1.insert(k1.end(), extra, extra + extraLength);
        }
        e.resize(k1.size());
        // Key: the first 16 bytes of the hash; IV: the next 16.
        CAES aes;
        // Even the shortest digest fills the 32 bytes read for key and IV. They must be used
        // before k is overwritten below.
        aes.SetKey(k, 16);
        aes.EncryptCBC(k + 16, k1.data(), k1.size(), e.data());

        // The first 16 bytes of E as a big number modulo 3 (256 = 1 modulo 3, so that is the sum
        // of the bytes modulo 3) pick the next hash.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += e[i];
        // A byte sum of 2041 leaves 1 and picks SHA-384. kLength has to change along with k, as
        // the next round repeats that many bytes.
        switch (sum % 3) {
        case 0:
            SHA256Digest(e.data(), e.size(), k);
            kLength = 32;
            break;
        case 1:
            SHA384Digest(e.data(), e.size(), k);
            kLength = 48;
            break;
        default:
            SHA512Digest(e.data(), e.size(), k);
            kLength = 64;
            break;
        }
        // At least 64 rounds, then until the last byte of E is at most the round count - 32;
        // since that byte is below 256 the loop ends by round 287.
        if (round >= 64 && e.back() <= round - 32) break;
    }
    // A final digest of 48 or 64 bytes is cut to its first 32.
    std::memcpy(hash, k, 32);
    return true;
}

} // namespace PDFParser
