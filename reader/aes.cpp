/*
 * Encrypts and decrypts AES blocks and CBC data, and unwraps buffers laid out as a 16-byte IV
 * followed by padded ciphertext. CAES::SetKey expands the key into one schedule for encryption and
 * another for decryption, and it must succeed before the CBC calls are used. Each block then goes
 * through table-driven portable code or, when SetKey found processor support, through the AES
 * instructions, which read byte copies of the same schedules. The free functions at the end build
 * on CAES: they split off the IV, decrypt, check the padding and report how many plain bytes there
 * are.
 */
#include "reader/aes.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The instruction path relies on GNU-style features: cpuid.h and the per-function target
// attribute. Elsewhere the macro is 0, the hardware functions are left out and
// AESHardwareAvailable returns false.
#define DOCMEND_AES_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define DOCMEND_AES_INSTRUCTIONS 0
#endif

namespace PDFParser {

namespace {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
unsigned char Times2(unsigned char a) {
    // The cast drops bit 8 and the xor with 0x1b supplies the rest of the reduction: 0x80 becomes
    // 0x100, then 0x11b, then 0x1b.
    return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

// Shift and add: a doubles on each pass and is added in where b has a bit set. With b = 9 the
// result is a xor 8a.
unsigned char Multiply(unsigned char a, unsigned char b) {
    unsigned char product = 0;
    for (; b != 0; b >>= 1, a = Times2(a))
        if (b & 1) product ^= a;
    return product;
}

// Packs a column with its first byte on top, so row r of the state sits at shift 24 - 8r. The
// tables, the key words and LoadBlock share this order.
uint32_t Word(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    return (static_cast<uint32_t>(b0) << 24) | (static_cast<uint32_t>(b1) << 16) |
           (static_cast<uint32_t>(b2) << 8) | b3;
}

// n must be 1 to 31; at 0 the left shift would be by 32, which is undefined. The callers here use
// 8, 16 and 24.
uint32_t RotateRight(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

unsigned char Byte(uint32_t w, unsigned shift) {
    return static_cast<unsigned char>(w >> shift);
}

// The S-box and its inverse, and the round tables that fold SubBytes (or InvSubBytes) with one
// column of MixColumns (or InvMixColumns): forward[0][x] is S(x) times the column (2, 1, 1, 3),
// inverse[0][x] is S^-1(x) times (14, 9, 13, 11); table i is table 0 rotated right by 8i bits,
// for the byte of row i.
struct CTables {
    unsigned char sbox[256];
    unsigned char inverseSbox[256];
    uint32_t forward[4][256];
    uint32_t inverse[4][256];

    CTables() {
        // Powers of the generator 3 give logarithms, and with them multiplicative inverses.
        unsigned char power[255];
        // Zero has no logarithm; its entry stays 0 and is never looked up, as the loop over x
        // treats 0 apart.
        unsigned char logarithm[256] = {};
        unsigned char p = 1;
        for (int i = 0; i < 255; ++i) {
            power[i] = p;
            logarithm[p] = static_cast<unsigned char>(i);
            // Multiplies p by 3, as 2p + p. The 255 steps pass through each nonzero byte once.
            p = static_cast<unsigned char>(p ^ Times2(p));
        }
        for (int x = 0; x < 256; ++x) {
            // The inverse of 3^n is 3^(255 - n). The outer % 255 is for x = 1, whose logarithm 0
            // would otherwise index power[255], past the end.
            const unsigned char b = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
            // The affine transformation: b + (b <<< 1) + (b <<< 2) + (b <<< 3) + (b <<< 4) + 0x63.
            unsigned s = b;
            for (unsigned shift = 1; shift <= 4; ++shift)
                s ^= ((b << shift) | (b >> (8 - shift))) & 0xff;
            // For x = 1, b is 1, the five rotations combine to 0x1f, and the entry is 0x7c. For x
            // = 0 it is 0x63.
            sbox[x] = static_cast<unsigned char>(s ^ 0x63);
            inverseSbox[sbox[x]] = static_cast<unsigned char>(x);
        }
        // A separate pass, because inverseSbox is complete only after the loop above:
        // inverseSbox[0], for one, is not filled until x = 0x52.
        for (int x = 0; x < 256; ++x) {
            const unsigned char s = sbox[x];
            forward[0][x] = Word(Times2(s), s, s, static_cast<unsigned char>(Times2(s) ^ s));
            const unsigned char v = inverseSbox[x];
            inverse[0][x] = Word(Multiply(v, 14), Multiply(v, 9), Multiply(v, 13), Multiply(v, 11));
            for (unsigned i = 1; i < 4; ++i) {
                forward[i][x] = RotateRight(forward[0][x], 8 * i);
                inverse[i][x] = RotateRight(inverse[0][x], 8 * i);
            }
        }
    }
};

// The tables are built on the first call and shared read-only afterwards; the language makes
// initialization of a local static safe across threads.
const CTables& Tables() {
    static const CTables tables;
    return tables;
}

uint32_t SubWord(const CTables& t, uint32_t w) {
    return Word(t.sbox[Byte(w, 24)], t.sbox[Byte(w, 16)], t.sbox[Byte(w, 8)], t.sbox[Byte(w, 0)]);
}

// InvMixColumns of one column, for the round keys of the equivalent inverse cipher: the inverse
// tables undo the S-box they fold in.
uint32_t InverseMixColumn(const CTables& t, uint32_t w) {
    // Since inverse[0][y] is S^-1(y) times the column, indexing with y = S(x) leaves x times the
    // column, which is InvMixColumns without the substitution.
    return t.inverse[0][t.sbox[Byte(w, 24)]] ^ t.inverse[1][t.sbox[Byte(w, 16)]] ^
           t.inverse[2][t.sbox[Byte(w, 8)]] ^ t.inverse[3][t.sbox[Byte(w, 0)]];
}

void LoadBlock(const unsigned char* in, uint32_t s[4]) {
    for (int c = 0; c < 4; ++c)
        s[c] = Word(in[4 * c], in[4 * c + 1], in[4 * c + 2], in[4 * c + 3]);
}

void StoreBlock(const uint32_t s[4], unsigned char* out) {
    for (int c = 0; c < 4; ++c) {
        out[4 * c] = Byte(s[c], 24);
        out[4 * c + 1] = Byte(s[c], 16);
        out[4 * c + 2] = Byte(s[c], 8);
        out[4 * c + 3] = Byte(s[c], 0);
    }
}

void XorBlock(unsigned char* target, const unsigned char* with) {
    for (size_t i = 0; i < kAESBlock; ++i)
        target[i] ^= with[i];
}

// One round on the tables; row r of the new column c comes from column c + r (ShiftRows).
inline void ForwardRound(const uint32_t (&f)[4][256], const uint32_t s[4], const uint32_t* key,
                         uint32_t n[4]) {
    // n must not be the same array as s: all four old columns are still read after n[0] is
    // written.
    n[0] = f[0][Byte(s[0], 24)] ^ f[1][Byte(s[1], 16)] ^ f[2][Byte(s[2], 8)] ^ f[3][Byte(s[3], 0)] ^
           key[0];
    n[1] = f[0][Byte(s[1], 24)] ^ f[1][Byte(s[2], 16)] ^ f[2][Byte(s[3], 8)] ^ f[3][Byte(s[0], 0)] ^
           key[1];
    n[2] = f[0][Byte(s[2], 24)] ^ f[1][Byte(s[3], 16)] ^ f[2][Byte(s[0], 8)] ^ f[3][Byte(s[1], 0)] ^
           key[2];
    n[3] = f[0][Byte(s[3], 24)] ^ f[1][Byte(s[0], 16)] ^ f[2][Byte(s[1], 8)] ^ f[3][Byte(s[2], 0)] ^
           key[3];
}

// The inverse round; row r of the new column c comes from column c - r (InvShiftRows).
inline void InverseRound(const uint32_t (&v)[4][256], const uint32_t s[4], const uint32_t* key,
                         uint32_t n[4]) {
    n[0] = v[0][Byte(s[0], 24)] ^ v[1][Byte(s[3], 16)] ^ v[2][Byte(s[2], 8)] ^ v[3][Byte(s[1], 0)] ^
           key[0];
    n[1] = v[0][Byte(s[1], 24)] ^ v[1][Byte(s[0], 16)] ^ v[2][Byte(s[3], 8)] ^ v[3][Byte(s[2], 0)] ^
           key[1];
    n[2] = v[0][Byte(s[2], 24)] ^ v[1][Byte(s[1], 16)] ^ v[2][Byte(s[0], 8)] ^ v[3][Byte(s[3], 0)] ^
           key[2];
    n[3] = v[0][Byte(s[3], 24)] ^ v[1][Byte(s[2], 16)] ^ v[2][Byte(s[1], 8)] ^ v[3][Byte(s[0], 0)] ^
           key[3];
}

// The input is loaded whole before the output is stored, so in and out may be the same block, as
// EncryptCBC passes them.
void PortableEncrypt(const uint32_t* key, int rounds, const unsigned char* in, unsigned char* out) {
    const CTables& t = Tables();
    uint32_t s[4], n[4];
    LoadBlock(in, s);
    for (int c = 0; c < 4; ++c)
        s[c] ^= key[c];
    // Two rounds per pass, with s and n swapping roles to save a copy. The round count is 10, 12
    // or 14, so the inner rounds are odd in number and the last pass does just one.
    for (int round = 1; round < rounds; round += 2) {
        ForwardRound(t.forward, s, key + 4 * round, n);
        if (round + 1 == rounds) {
            // The final round below reads s, so the odd inner round's result is moved there. With
            // 10 rounds this happens at round 9.
            std::memcpy(s, n, sizeof s);
            break;
        }
        ForwardRound(t.forward, n, key + 4 * (round + 1), s);
    }
    key += 4 * rounds;
    // The final round has no MixColumns, hence the plain S-box instead of the round tables. The
    // index (c + r) % 4 is ShiftRows again.
    for (int c = 0; c < 4; ++c)
        n[c] = Word(t.sbox[Byte(s[c], 24)], t.sbox[Byte(s[(c + 1) % 4], 16)],
                    t.sbox[Byte(s[(c + 2) % 4], 8)], t.sbox[Byte(s[(c + 3) % 4], 0)]) ^
               key[c];
    StoreBlock(n, out);
}

// key is the decryption schedule, already reversed by SetKey, so it is walked upwards just as in
// PortableEncrypt.
void PortableDecrypt(const uint32_t* key, int rounds, const unsigned char* in, unsigned char* out) {
    const CTables& t = Tables();
    uint32_t s[4], n[4];
    LoadBlock(in, s);
    for (int c = 0; c < 4; ++c)
        s[c] ^= key[c];
    for (int round = 1; round < rounds; round += 2) {
        InverseRound(t.inverse, s, key + 4 * round, n);
        if (round + 1 == rounds) {
            std::memcpy(s, n, sizeof s);
            break;
        }
        InverseRound(t.inverse, n, key + 4 * (round + 1), s);
    }
    key += 4 * rounds;
    // The final round again skips the column mixing. Row 1 comes from column c - 1, written (c +
    // 3) % 4 to keep the index from going negative.
    for (int c = 0; c < 4; ++c)
        n[c] =
            Word(t.inverseSbox[Byte(s[c], 24)], t.inverseSbox[Byte(s[(c + 3) % 4], 16)],
                 t.inverseSbox[Byte(s[(c + 2) % 4], 8)], t.inverseSbox[Byte(s[(c + 1) % 4], 0)]) ^
            key[c];
    StoreBlock(n, out);
}

#if DOCMEND_AES_INSTRUCTIONS
// The same on the AES instructions. The round keys are 16-byte aligned (CAES's members).
#define DOCMEND_AES_TARGET __attribute__((target("aes,sse2")))

// CPUID leaf 1 reports AES in ECX and SSE2 in EDX. If the leaf is not supported, the answer is
// false.
DOCMEND_AES_TARGET bool ProcessorHasAES() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_AES) != 0 && (d & bit_SSE2) != 0;
}

// The aligned load faults on an address that is not a multiple of 16, so keys must keep that
// alignment. Each round key takes 16 bytes.
DOCMEND_AES_TARGET inline __m128i RoundKey(const unsigned char* keys, int round) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * round));
}

DOCMEND_AES_TARGET __m128i HardwareEncryptOne(const unsigned char* keys, int rounds, __m128i b) {
    b = _mm_xor_si128(b, RoundKey(keys, 0));
    for (int round = 1; round < rounds; ++round)
        b = _mm_aesenc_si128(b, RoundKey(keys, round));
    return _mm_aesenclast_si128(b, RoundKey(keys, rounds));
}

// The aesdec instruction implements the equivalent inverse cipher, so it needs the reversed
// schedule with InvMixColumns applied to its inner keys, the same one PortableDecrypt uses.
DOCMEND_AES_TARGET __m128i HardwareDecryptOne(const unsigned char* keys, int rounds, __m128i b) {
    b = _mm_xor_si128(b, RoundKey(keys, 0));
    for (int round = 1; round < rounds; ++round)
        b = _mm_aesdec_si128(b, RoundKey(keys, round));
    return _mm_aesdeclast_si128(b, RoundKey(keys, rounds));
}

DOCMEND_AES_TARGET void HardwareEncryptBlock(const unsigned char* keys, int rounds,
                                             const unsigned char* in, unsigned char* out) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), HardwareEncryptOne(keys, rounds, b));
}

DOCMEND_AES_TARGET void HardwareDecryptBlock(const unsigned char* keys, int rounds,
                                             const unsigned char* in, unsigned char* out) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), HardwareDecryptOne(keys, rounds, b));
}

// Each block's input depends on the previous ciphertext, so encryption runs one block at a time.
// length must be a multiple of 16, which CAES::EncryptCBC checks.
DOCMEND_AES_TARGET void HardwareEncryptCBC(const unsigned char* keys, int rounds,
                                           const unsigned char* iv, const unsigned char* in,
                                           size_t length, unsigned char* out) {
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    for (size_t at = 0; at < length; at += kAESBlock) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        chain = HardwareEncryptOne(keys, rounds, _mm_xor_si128(b, chain));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), chain);
    }
}

// CBC decryption has no chain between the block decryptions: eight run side by side. All eight
// ciphertext blocks are loaded before any plain block is stored, so out may start before in.
DOCMEND_AES_TARGET void HardwareDecryptCBC(const unsigned char* keys, int rounds,
                                           const unsigned char* iv, const unsigned char* in,
                                           size_t length, unsigned char* out) {
    constexpr size_t kLanes = 8;
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    size_t at = 0;
    // Both at and length are multiples of 16 and at never passes length, so the subtraction cannot
    // wrap. For 208 bytes, 13 blocks, this loop takes eight and the one below the other five.
    for (; length - at >= kLanes * kAESBlock; at += kLanes * kAESBlock) {
        __m128i cipher[kLanes], b[kLanes];
        const __m128i first = RoundKey(keys, 0);
        for (size_t i = 0; i < kLanes; ++i) {
            cipher[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 16 * i));
            b[i] = _mm_xor_si128(cipher[i], first);
        }
        // Rounds are the outer loop so that the eight independent blocks can overlap in the
        // processor's pipeline instead of each waiting for its own previous round.
        for (int round = 1; round < rounds; ++round) {
            const __m128i k = RoundKey(keys, round);
            for (size_t i = 0; i < kLanes; ++i)
                b[i] = _mm_aesdec_si128(b[i], k);
        }
        const __m128i last = RoundKey(keys, rounds);
        for (size_t i = 0; i < kLanes; ++i)
            b[i] = _mm_aesdeclast_si128(b[i], last);
        // The first lane is chained to the block before this batch, or to the IV; the others use
        // the saved ciphertext, since in may already be overwritten once storing starts.
        b[0] = _mm_xor_si128(b[0], chain);
        for (size_t i = 1; i < kLanes; ++i)
            b[i] = _mm_xor_si128(b[i], cipher[i - 1]);
        chain = cipher[kLanes - 1];
        for (size_t i = 0; i < kLanes; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 16 * i), b[i]);
    }
    for (; at < length; at += kAESBlock) {
        const __m128i cipher = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        const __m128i b = _mm_xor_si128(HardwareDecryptOne(keys, rounds, cipher), chain);
        chain = cipher;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), b);
    }
}
#endif

} // namespace

bool AESHardwareAvailable() {
#if DOCMEND_AES_INSTRUCTIONS
    // The processor is queried once and the answer kept for later calls.
    static const bool available = ProcessorHasAES();
    return available;
#else
    return false;
#endif
}

bool CAES::SetKey(const unsigned char* key, size_t length, AESEngine engine) {
    // Cleared before the checks, so a rejected key leaves the object with no key rather than the
    // previous one.
    rounds_ = 0;
    hardware_ = false;
    if (key == nullptr || (length != 16 && length != 24 && length != 32)) return false;
    const CTables& t = Tables();
    const int nk = static_cast<int>(length / 4);
    // A 16-byte key gives nk = 4, 10 rounds and 44 words; a 32-byte key gives nk = 8, 14 rounds
    // and 60 words, the most the schedules must hold.
    const int rounds = nk + 6;
    const int words = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i)
        encrypt_[i] = Word(key[4 * i], key[4 * i + 1], key[4 * i + 2], key[4 * i + 3]);
    unsigned char rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint32_t temp = encrypt_[i - 1];
        if (i % nk == 0) {
            // The word is rotated left by one byte before substitution, and the round constant
            // goes into its top byte. The constant doubles in the field, so after 0x80 come 0x1b
            // and 0x36.
            temp = SubWord(t, (temp << 8) | (temp >> 24)) ^ (static_cast<uint32_t>(rcon) << 24);
            rcon = Times2(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(t, temp);
        }
        encrypt_[i] = encrypt_[i - nk] ^ temp;
    }
    // The equivalent inverse cipher takes the round keys last first, the inner ones through
    // InvMixColumns.
    for (int round = 0; round <= rounds; ++round)
        for (int c = 0; c < 4; ++c) {
            // With 10 rounds, decryption round 1 takes encryption round key 9. The outermost two
            // keys stay as they are because no column mixing lies next to them.
            const uint32_t w = encrypt_[4 * (rounds - round) + c];
            decrypt_[4 * round + c] = (round == 0 || round == rounds) ? w : InverseMixColumn(t, w);
        }
    rounds_ = rounds;
    if (engine == AESEngine::kAuto && AESHardwareAvailable()) {
        // The instructions want the keys as bytes in memory order, which StoreBlock restores from
        // the packed words. i counts words, so 4 * i is the byte offset. hardware_ is set only
        // after both copies are filled.
        for (int i = 0; i < words; i += 4) {
            StoreBlock(encrypt_ + i, encryptBytes_ + 4 * i);
            StoreBlock(decrypt_ + i, decryptBytes_ + 4 * i);
        }
        hardware_ = true;
    }
    return true;
}

void CAES::EncryptBlock(const unsigned char in[16], unsigned char out[16]) const {
    if (rounds_ == 0) {
        // With no key set, the block is passed through unchanged; memmove allows in and out to
        // overlap.
        std::memmove(out, in, kAESBlock);
        return;
    }
#if DOCMEND_AES_INSTRUCTIONS
    if (hardware_) return HardwareEncryptBlock(encryptBytes_, rounds_, in, out);
#endif
    PortableEncrypt(encrypt_, rounds_, in, out);
}

void CAES::DecryptBlock(const unsigned char in[16], unsigned char out[16]) const {
    if (rounds_ == 0) {
        std::memmove(out, in, kAESBlock);
        return;
    }
#if DOCMEND_AES_INSTRUCTIONS
    if (hardware_) return HardwareDecryptBlock(decryptBytes_, rounds_, in, out);
#endif
    PortableDecrypt(decrypt_, rounds_, in, out);
}

// The length must be a whole number of blocks; no padding is added here, and a length of 0
// succeeds without writing. out may be the same buffer as in, since each block is read before its
// place is written.
bool CAES::EncryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                      unsigned char* out) const {
    if (length % kAESBlock != 0) return false;
#if DOCMEND_AES_INSTRUCTIONS
    if (hardware_) {
        HardwareEncryptCBC(encryptBytes_, rounds_, iv, in, length, out);
        return true;
    }
#endif
    unsigned char chain[kAESBlock];
    std::memcpy(chain, iv, kAESBlock);
    for (size_t at = 0; at < length; at += kAESBlock) {
        XorBlock(chain, in + at);
        PortableEncrypt(encrypt_, rounds_, chain, chain);
        std::memcpy(out + at, chain, kAESBlock);
    }
    return true;
}

// The length rule is that of EncryptCBC. out may equal in or start one block before it, which
// AESDecryptInPlace depends on; an out that overlaps in from further ahead would overwrite
// ciphertext not yet read.
bool CAES::DecryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                      unsigned char* out) const {
    if (length % kAESBlock != 0) return false;
#if DOCMEND_AES_INSTRUCTIONS
    if (hardware_) {
        HardwareDecryptCBC(decryptBytes_, rounds_, iv, in, length, out);
        return true;
    }
#endif
    unsigned char chain[kAESBlock];
    unsigned char cipher[kAESBlock];
    std::memcpy(chain, iv, kAESBlock);
    for (size_t at = 0; at < length; at += kAESBlock) {
        // Kept aside first: out may be in, or the block before it.
        std::memcpy(cipher, in + at, kAESBlock);
        PortableDecrypt(decrypt_, rounds_, cipher, out + at);
        XorBlock(out + at, chain);
        std::memcpy(chain, cipher, kAESBlock);
    }
    return true;
}

// The last byte gives the padding length, 1 to 16, and that many final bytes must all hold the
// same value. So 32 bytes ending in four bytes of 4 leave 28, and a full block of 16s is removed
// entirely. On failure plainLength is not touched.
bool StripPadding(const unsigned char* data, size_t length, size_t& plainLength) {
    if (data == nullptr || length == 0) return false;
    const unsigned char count = data[length - 1];
    if (count == 0 || count > kAESBlock || count > length) return false;
    for (size_t i = length - count; i < length; ++i)
        if (data[i] != count) return false;
    plainLength = length - count;
    return true;
}

// data holds the IV and then the ciphertext; the plain text ends up at the start of data, moved
// down one block over the IV.
AESResult AESDecryptInPlace(const CAES& aes, unsigned char* data, size_t length,
                            size_t& plainLength) {
    plainLength = 0;
    if (!aes.HasKey()) return AESResult::BadKey;
    if (data == nullptr || length < kAESBlock) return AESResult::BadLength;
    const size_t cipherLength = length - kAESBlock;
    // Trailing bytes that do not fill a block are left out but the rest is still decrypted: for
    // length 50 there are 34 cipher bytes, 32 are decrypted, and the result is BadLength with
    // plainLength 32.
    const size_t whole = cipherLength - cipherLength % kAESBlock;
    if (whole != 0) {
        unsigned char iv[kAESBlock];
        // The IV's block is where the first plain block is written, so the IV is copied out first.
        std::memcpy(iv, data, kAESBlock);
        aes.DecryptCBC(iv, data + kAESBlock, whole, data);
    }
    plainLength = whole;
    if (whole != cipherLength) return AESResult::BadLength;
    // An IV with nothing after it counts as empty plain text, with no padding to check.
    if (whole == 0) return AESResult::Ok;
    if (!StripPadding(data, whole, plainLength)) {
        // With bad padding the caller still gets all decrypted blocks, padding bytes included.
        plainLength = whole;
        return AESResult::BadPadding;
    }
    return AESResult::Ok;
}

// Gives the same result and plainLength as AESDecryptInPlace but decrypts only the last block and
// leaves data unchanged. The two must be kept in step.
AESResult AESPlainLength(const CAES& aes, const unsigned char* data, size_t length,
                         size_t& plainLength) {
    plainLength = 0;
    if (!aes.HasKey()) return AESResult::BadKey;
    if (data == nullptr || length < kAESBlock) return AESResult::BadLength;
    const size_t cipherLength = length - kAESBlock;
    const size_t whole = cipherLength - cipherLength % kAESBlock;
    plainLength = whole;
    if (whole != cipherLength) return AESResult::BadLength;
    if (whole == 0) return AESResult::Ok;
    // The last plain block is its ciphertext decrypted, xor the block before (the IV for the
    // first).
    unsigned char last[kAESBlock];
    aes.DecryptBlock(data + length - kAESBlock, last);
    // At least one cipher block follows the IV here, so length is 32 or more and the offset cannot
    // go below 0; at exactly 32 it points to the IV.
    XorBlock(last, data + length - 2 * kAESBlock);
    size_t kept = 0;
    if (!StripPadding(last, kAESBlock, kept)) return AESResult::BadPadding;
    // Padding lies wholly in the last block. With 32 cipher bytes and five bytes of padding, kept
    // is 11 and the plain length 32 - 16 + 11 = 27.
    plainLength = whole - kAESBlock + kept;
    return AESResult::Ok;
}

// Decrypts in a copy, so data stays as it was; it must not point into out, which is cleared and
// refilled.
AESResult AESDecryptData(const unsigned char* key, size_t keyLength, const unsigned char* data,
                         size_t length, std::vector<unsigned char>& out) {
    out.clear();
    CAES aes;
    if (!aes.SetKey(key, keyLength)) return AESResult::BadKey;
    if (data == nullptr || length < kAESBlock) return AESResult::BadLength;
    out.assign(data, data + length);
    size_t plainLength = 0;
    const AESResult result = AESDecryptInPlace(aes, out.data(), out.size(), plainLength);
    // Drops the room the IV took and any padding removed. After BadPadding or a partial last
    // block, out still holds the whole blocks that were decrypted.
    out.resize(plainLength);
    return result;
}

} // namespace PDFParser
