#include "reader/aes.h"

#include <cstring>

namespace PDFParser {

namespace {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
unsigned char Times2(unsigned char a) {
    return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

unsigned char Multiply(unsigned char a, unsigned char b) {
    unsigned char product = 0;
    for (; b != 0; b >>= 1, a = Times2(a))
        if (b & 1) product ^= a;
    return product;
}

uint32_t Word(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    return (static_cast<uint32_t>(b0) << 24) | (static_cast<uint32_t>(b1) << 16) |
           (static_cast<uint32_t>(b2) << 8) | b3;
}

uint32_t RotateRight(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

unsigned char Byte(uint32_t w, unsigned shift) {
    return static_cast<unsigned char>(w >> shift);
}

// The S-box and its inverse, and the round tables that fold SubBytes (or InvSubBytes) with one
// column of MixColumns (or InvMixColumns): forward[x] is S(x) times the column (2, 1, 1, 3),
// inverse[x] is S^-1(x) times (14, 9, 13, 11); the other columns are rotations of these.
struct CTables {
    unsigned char sbox[256];
    unsigned char inverseSbox[256];
    uint32_t forward[256];
    uint32_t inverse[256];

    CTables() {
        // Powers of the generator 3 give logarithms, and with them multiplicative inverses.
        unsigned char power[255];
        unsigned char logarithm[256] = {};
        unsigned char p = 1;
        for (int i = 0; i < 255; ++i) {
            power[i] = p;
            logarithm[p] = static_cast<unsigned char>(i);
            p = static_cast<unsigned char>(p ^ Times2(p));
        }
        for (int x = 0; x < 256; ++x) {
            const unsigned char b = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
            // The affine transformation: b + (b <<< 1) + (b <<< 2) + (b <<< 3) + (b <<< 4) + 0x63.
            unsigned s = b;
            for (unsigned shift = 1; shift <= 4; ++shift)
                s ^= ((b << shift) | (b >> (8 - shift))) & 0xff;
            sbox[x] = static_cast<unsigned char>(s ^ 0x63);
            inverseSbox[sbox[x]] = static_cast<unsigned char>(x);
        }
        for (int x = 0; x < 256; ++x) {
            const unsigned char s = sbox[x];
            forward[x] = Word(Times2(s), s, s, static_cast<unsigned char>(Times2(s) ^ s));
            const unsigned char v = inverseSbox[x];
            inverse[x] = Word(Multiply(v, 14), Multiply(v, 9), Multiply(v, 13), Multiply(v, 11));
        }
    }
};

const CTables& Tables() {
    static const CTables tables;
    return tables;
}

uint32_t SubWord(const CTables& t, uint32_t w) {
    return Word(t.sbox[Byte(w, 24)], t.sbox[Byte(w, 16)], t.sbox[Byte(w, 8)], t.sbox[Byte(w, 0)]);
}

// InvMixColumns of one column, for the round keys of the equivalent inverse cipher.
uint32_t InverseMixColumn(uint32_t w) {
    const unsigned char a[4] = {Byte(w, 24), Byte(w, 16), Byte(w, 8), Byte(w, 0)};
    unsigned char r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = Multiply(a[i], 14) ^ Multiply(a[(i + 1) % 4], 11) ^ Multiply(a[(i + 2) % 4], 13) ^
               Multiply(a[(i + 3) % 4], 9);
    return Word(r[0], r[1], r[2], r[3]);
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

} // namespace

bool CAES::SetKey(const unsigned char* key, size_t length) {
    rounds_ = 0;
    if (key == nullptr || (length != 16 && length != 24 && length != 32)) return false;
    const CTables& t = Tables();
    const int nk = static_cast<int>(length / 4);
    const int rounds = nk + 6;
    const int words = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i)
        encrypt_[i] = Word(key[4 * i], key[4 * i + 1], key[4 * i + 2], key[4 * i + 3]);
    unsigned char rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint32_t temp = encrypt_[i - 1];
        if (i % nk == 0) {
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
            const uint32_t w = encrypt_[4 * (rounds - round) + c];
            decrypt_[4 * round + c] = (round == 0 || round == rounds) ? w : InverseMixColumn(w);
        }
    rounds_ = rounds;
    return true;
}

void CAES::EncryptBlock(const unsigned char in[16], unsigned char out[16]) const {
    if (rounds_ == 0) {
        std::memmove(out, in, kAESBlock);
        return;
    }
    const CTables& t = Tables();
    const uint32_t* key = encrypt_;
    uint32_t s[4], n[4];
    LoadBlock(in, s);
    for (int c = 0; c < 4; ++c)
        s[c] ^= key[c];
    for (int round = 1; round < rounds_; ++round) {
        key += 4;
        // Row r of the new column c comes from column c + r (ShiftRows).
        for (int c = 0; c < 4; ++c)
            n[c] = t.forward[Byte(s[c], 24)] ^ RotateRight(t.forward[Byte(s[(c + 1) % 4], 16)], 8) ^
                   RotateRight(t.forward[Byte(s[(c + 2) % 4], 8)], 16) ^
                   RotateRight(t.forward[Byte(s[(c + 3) % 4], 0)], 24) ^ key[c];
        std::memcpy(s, n, sizeof s);
    }
    key += 4;
    for (int c = 0; c < 4; ++c)
        n[c] = Word(t.sbox[Byte(s[c], 24)], t.sbox[Byte(s[(c + 1) % 4], 16)],
                    t.sbox[Byte(s[(c + 2) % 4], 8)], t.sbox[Byte(s[(c + 3) % 4], 0)]) ^
               key[c];
    StoreBlock(n, out);
}

void CAES::DecryptBlock(const unsigned char in[16], unsigned char out[16]) const {
    if (rounds_ == 0) {
        std::memmove(out, in, kAESBlock);
        return;
    }
    const CTables& t = Tables();
    const uint32_t* key = decrypt_;
    uint32_t s[4], n[4];
    LoadBlock(in, s);
    for (int c = 0; c < 4; ++c)
        s[c] ^= key[c];
    for (int round = 1; round < rounds_; ++round) {
        key += 4;
        // Row r of the new column c comes from column c - r (InvShiftRows).
        for (int c = 0; c < 4; ++c)
            n[c] = t.inverse[Byte(s[c], 24)] ^ RotateRight(t.inverse[Byte(s[(c + 3) % 4], 16)], 8) ^
                   RotateRight(t.inverse[Byte(s[(c + 2) % 4], 8)], 16) ^
                   RotateRight(t.inverse[Byte(s[(c + 1) % 4], 0)], 24) ^ key[c];
        std::memcpy(s, n, sizeof s);
    }
    key += 4;
    for (int c = 0; c < 4; ++c)
        n[c] =
            Word(t.inverseSbox[Byte(s[c], 24)], t.inverseSbox[Byte(s[(c + 3) % 4], 16)],
                 t.inverseSbox[Byte(s[(c + 2) % 4], 8)], t.inverseSbox[Byte(s[(c + 1) % 4], 0)]) ^
            key[c];
    StoreBlock(n, out);
}

bool CAES::EncryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                      unsigned char* out) const {
    if (length % kAESBlock != 0) return false;
    unsigned char chain[kAESBlock];
    std::memcpy(chain, iv, kAESBlock);
    for (size_t at = 0; at < length; at += kAESBlock) {
        XorBlock(chain, in + at);
        EncryptBlock(chain, chain);
        std::memcpy(out + at, chain, kAESBlock);
    }
    return true;
}

bool CAES::DecryptCBC(const unsigned char iv[16], const unsigned char* in, size_t length,
                      unsigned char* out) const {
    if (length % kAESBlock != 0) return false;
    unsigned char chain[kAESBlock];
    unsigned char cipher[kAESBlock];
    std::memcpy(chain, iv, kAESBlock);
    for (size_t at = 0; at < length; at += kAESBlock) {
        // Kept aside first: out may be in.
        std::memcpy(cipher, in + at, kAESBlock);
        DecryptBlock(cipher, out + at);
        XorBlock(out + at, chain);
        std::memcpy(chain, cipher, kAESBlock);
    }
    return true;
}

bool StripPadding(const unsigned char* data, size_t length, size_t& plainLength) {
    if (data == nullptr || length == 0) return false;
    const unsigned char count = data[length - 1];
    if (count == 0 || count > kAESBlock || count > length) return false;
    for (size_t i = length - count; i < length; ++i)
        if (data[i] != count) return false;
    plainLength = length - count;
    return true;
}

AESResult AESDecryptData(const unsigned char* key, size_t keyLength, const unsigned char* data,
                         size_t length, std::vector<unsigned char>& out) {
    out.clear();
    CAES aes;
    if (!aes.SetKey(key, keyLength)) return AESResult::BadKey;
    if (data == nullptr || length < kAESBlock) {
        return AESResult::BadLength;
    }
    const size_t cipherLength = length - kAESBlock;
    const size_t whole = cipherLength - cipherLength % kAESBlock;
    out.resize(whole);
    if (whole != 0) aes.DecryptCBC(data, data + kAESBlock, whole, out.data());
    if (whole != cipherLength) return AESResult::BadLength;
    if (whole == 0) return AESResult::Ok;
    size_t plainLength = 0;
    if (!StripPadding(out.data(), out.size(), plainLength)) return AESResult::BadPadding;
    out.resize(plainLength);
    return AESResult::Ok;
}

} // namespace PDFParser
