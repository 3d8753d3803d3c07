/*
 * Tests AES at four levels: single blocks, CBC runs, whole stored data with its IV in front and
 * padding at the end, and the padding check alone. Fixed vectors come first, then the portable and
 * automatic engines are compared with each other on generated data. The whole-data tests go
 * through Decrypt, which runs the full decryption and the length-only query on the same input and
 * requires them to agree. Tests that need data of their own encrypt it with EncryptCBC in place
 * behind the IV, so they rely on the CBC vectors holding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/aes.h"
#include "support/test_support.h"

using namespace PDFParser;

namespace {

using testsupport::FromHex;
using testsupport::Hex;

using Bytes = std::vector<unsigned char>;

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// The stored-data cipher texts below were made with this IV, so the two must change together. CBC
// mixes the IV into the first block only, so a wrong one would garble just the first 16 bytes of
// plain text.
const char kIv[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Both codes that run the rounds; kAuto is the AES instructions where the processor has them.
const AESEngine kEngines[] = {AESEngine::kPortable, AESEngine::kAuto};

const char* EngineName(AESEngine engine) {
    return engine == AESEngine::kPortable ? "portable" : "auto";
}

// AESDecryptData, checked against AESPlainLength, which reads the last blocks only.
AESResult Decrypt(const Bytes& key, size_t keyLength, const unsigned char* data, size_t length,
                  Bytes& out) {
    const AESResult result = AESDecryptData(key.data(), keyLength, data, length, out);
    CAES aes;
    aes.SetKey(key.data(), keyLength);
    // 99 is a marker that differs from the lengths expected here, so a call that forgets to set
    // the result shows up in the comparison below.
    size_t plainLength = 99;
    EXPECT_EQ(AESPlainLength(aes, data, length, plainLength), result) << length;
    // The two must match for BadLength and BadPadding as well, since both can leave plain text in
    // out. With a bad key, only the result code is compared.
    if (result != AESResult::BadKey) {
        EXPECT_EQ(plainLength, out.size()) << length;
    }
    return result;
}

} // namespace

TEST(AesBlock, Fips197AppendixC) {
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (AESEngine engine : kEngines)
        for (const auto& c : cases) {
            const Bytes key = FromHex(c.key);
            CAES aes;
            ASSERT_TRUE(aes.SetKey(key.data(), key.size(), engine)) << c.key;
            // On a processor without AES instructions both engines must report false, so the test
            // passes there too.
            EXPECT_EQ(aes.UsesHardware(), engine == AESEngine::kAuto && AESHardwareAvailable());
            unsigned char block[16];
            aes.EncryptBlock(plain.data(), block);
            EXPECT_EQ(Hex(block, 16), c.cipher) << c.key << " " << EngineName(engine);
            aes.DecryptBlock(block, block); // in place
            EXPECT_EQ(Hex(block, 16), Hex(plain)) << c.key << " " << EngineName(engine);
        }
}

TEST(AesBlock, KeyLengthsOtherThan16_24_32AreRefused) {
    // The buffer is as long as the longest length tried, so each length below stays inside it.
    const Bytes key(33, 7);
    for (size_t length : {0, 1, 15, 17, 23, 25, 31, 33}) {
        CAES aes;
        EXPECT_FALSE(aes.SetKey(key.data(), length)) << length;
        EXPECT_FALSE(aes.HasKey());
    }
    CAES aes;
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    // A good key has to be in place first, otherwise HasKey being false at the end would prove
    // nothing about dropping it.
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    EXPECT_FALSE(aes.SetKey(key.data(), 20)); // a refused key also drops the previous one
    EXPECT_FALSE(aes.HasKey());
}

// NIST SP 800-38A, F.2.1 to F.2.6 (CBC-AES128 and CBC-AES256), both directions and in place.
TEST(AesCbc, Sp800_38aVectors) {
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {kKey128, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                  "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {kKey256, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (AESEngine engine : kEngines)
        for (const auto& c : cases) {
            const Bytes key = FromHex(c.key);
            const std::string what = std::string(c.key) + " " + EngineName(engine);
            CAES aes;
            ASSERT_TRUE(aes.SetKey(key.data(), key.size(), engine));
            Bytes out(plain.size());
            ASSERT_TRUE(aes.EncryptCBC(iv.data(), plain.data(), plain.size(), out.data()));
            EXPECT_EQ(Hex(out), c.cipher) << what;
            // In place, each cipher block is overwritten by its plain text although the next block
            // still needs it for chaining. The code under test must therefore keep a copy, and
            // this call fails if it does not.
            ASSERT_TRUE(aes.DecryptCBC(iv.data(), out.data(), out.size(), out.data()));
            EXPECT_EQ(Hex(out), Hex(plain)) << what;
            Bytes in = plain;
            ASSERT_TRUE(aes.EncryptCBC(iv.data(), in.data(), in.size(), in.data()));
            EXPECT_EQ(Hex(in), c.cipher) << what;
            // CBC takes whole blocks only: 31 is one byte short of two blocks and 17 is one byte
            // over one. Both directions must refuse.
            EXPECT_FALSE(aes.DecryptCBC(iv.data(), in.data(), 31, out.data()));
            EXPECT_FALSE(aes.EncryptCBC(iv.data(), in.data(), 17, out.data()));
        }
}

// The two codes agree on random keys and data of every key length, for runs of blocks around
// the width the instructions work in, in place and with the plain text moved one block to the
// front (as AESDecryptInPlace does).
TEST(AesCbc, EnginesAgreeOnRandomData) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after very short
        // periods.
        return static_cast<unsigned char>(seed >> 16);
    };
    for (size_t keyLength : {16, 24, 32}) {
        Bytes key(keyLength);
        for (auto& b : key)
            b = next();
        CAES portable, automatic;
        ASSERT_TRUE(portable.SetKey(key.data(), key.size(), AESEngine::kPortable));
        ASSERT_TRUE(automatic.SetKey(key.data(), key.size(), AESEngine::kAuto));
        for (size_t blocks : {1, 7, 8, 9, 16, 17, 40}) {
            // One extra block at the front serves as the IV. For 7 blocks this makes 128 bytes, of
            // which the last 112 are the input.
            Bytes data((blocks + 1) * 16);
            for (auto& b : data)
                b = next();
            const std::string what = std::to_string(keyLength) + "/" + std::to_string(blocks);
            const unsigned char* iv = data.data();
            const size_t n = blocks * 16;
            Bytes a(n), b(n);
            portable.EncryptCBC(iv, data.data() + 16, n, a.data());
            automatic.EncryptCBC(iv, data.data() + 16, n, b.data());
            EXPECT_EQ(a, b) << what;
            // The random bytes are now taken as cipher text, which works because CBC without
            // padding decrypts any whole blocks. From here on, a holds the expected plain text for
            // the in-place and shifted runs below.
            portable.DecryptCBC(iv, data.data() + 16, n, a.data());
            automatic.DecryptCBC(iv, data.data() + 16, n, b.data());
            EXPECT_EQ(a, b) << what;
            for (const CAES* aes : {&portable, &automatic}) {
                Bytes same = data, front = data;
                aes->DecryptCBC(iv, same.data() + 16, n, same.data() + 16);
                EXPECT_EQ(Bytes(same.begin() + 16, same.end()), a) << what;
                const Bytes ivCopy(data.begin(), data.begin() + 16);
                // The output starts one block before the input, so the first block written lands
                // on the IV's place in front. The IV is therefore passed from a separate buffer.
                // Each later write covers the cipher block just before the one being decrypted,
                // which is still needed for chaining.
                aes->DecryptCBC(ivCopy.data(), front.data() + 16, n, front.data());
                // The plain text now fills all but the last 16 bytes of front, which are left over
                // from the input and are not compared.
                EXPECT_EQ(Bytes(front.begin(), front.end() - 16), a) << what;
            }
            unsigned char one[16], other[16];
            portable.DecryptBlock(iv, one);
            automatic.DecryptBlock(iv, other);
            EXPECT_EQ(Hex(one, 16), Hex(other, 16)) << what;
        }
    }
}

// Data as an AES crypt filter stores it, produced by OpenSSL (IV in front, PKCS#7 padding).
TEST(AesCbc, DecryptDataWithIvAndPadding) {
    // 23 bytes need nine bytes of value 9 to fill two blocks, which gives the 32 bytes of cipher
    // text in the first two cases.
    const std::string hello = "Hello, world! 23 bytes.";
    const struct {
        const char* key;
        const char* cipher;
        std::string plain;
    } cases[] = {
        {kKey128, "111f12bd33c260fa6000e4cde6f76c64199dafeb5ff277437af371cc6d164b4b", hello},
        {kKey256, "3066eba72473432e9952700217df6a7280707bac94f01933b8c603d0e054280d", hello},
        // A whole block of plain text gets a whole block of padding.
        {kKey128, "e89e8e43818fff59b386b0076aec1b48a487e4b111ea590e8645dd0373cdd9ab",
         "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        const Bytes key = FromHex(c.key), data = Concat(FromHex(kIv), FromHex(c.cipher));
        Bytes out;
        EXPECT_EQ(Decrypt(key, key.size(), data.data(), data.size(), out), AESResult::Ok);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.plain);
    }
}

TEST(AesCbc, RoundTripsEveryLengthUpTo48) {
    const Bytes key = FromHex(kKey256), iv = FromHex(kIv);
    CAES aes;
    ASSERT_TRUE(aes.SetKey(key.data(), key.size()));
    for (size_t n = 0; n <= 48; ++n) {
        Bytes plain;
        // Adding n makes the content differ from one length to the next, so output left from an
        // earlier round cannot pass for the right one.
        for (size_t i = 0; i < n; ++i)
            plain.push_back(static_cast<unsigned char>(i * 37 + n));
        Bytes padded = plain;
        // The padding runs from 1 to 16 bytes and is never empty: n = 23 adds nine bytes of 9,
        // while n = 0 and n = 16 each add sixteen bytes of 16.
        padded.insert(padded.end(), 16 - n % 16, static_cast<unsigned char>(16 - n % 16));
        Bytes data = Concat(iv, padded);
        // Encrypting from byte 16 on leaves the IV in clear at the front, which is the layout
        // AESDecryptData reads.
        ASSERT_TRUE(aes.EncryptCBC(iv.data(), data.data() + 16, padded.size(), data.data() + 16));
        Bytes out;
        EXPECT_EQ(Decrypt(key, key.size(), data.data(), data.size(), out), AESResult::Ok) << n;
        EXPECT_EQ(out, plain) << n;
    }
}

TEST(AesCbc, BadPaddingIsReportedWithThePlainTextKept) {
    const Bytes key = FromHex(kKey128), iv = FromHex(kIv);
    CAES aes;
    ASSERT_TRUE(aes.SetKey(key.data(), key.size()));
    // Each entry is the last plain block, whose final byte is the padding count. The last one has
    // count 255, which would turn into -1 if the byte were read as signed.
    const char* lastBlocks[] = {
        "000102030405060708090a0b0c0d0e00", // count 0
        "000102030405060708090a0b0c0d0e11", // count 17, more than a block
        "000102030405060708090a0b0c0d0203", // count 3 over bytes 02 02 03
        "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f10", // count 16 over fifteen 0f
        "ff0102030405060708090a0b0c0d0eff",
    };
    for (const char* last : lastBlocks) {
        const Bytes plain = Concat(Bytes(16, 0x41), FromHex(last));
        Bytes data = Concat(iv, plain);
        ASSERT_TRUE(aes.EncryptCBC(iv.data(), data.data() + 16, 32, data.data() + 16));
        Bytes out;
        EXPECT_EQ(Decrypt(key, key.size(), data.data(), data.size(), out), AESResult::BadPadding)
            << last;
        // All 32 bytes must come back, the faulty padding included, because nothing can be
        // stripped when the count is not valid.
        EXPECT_EQ(out, plain) << last;
    }
}

TEST(AesCbc, BadLengthsAndKeys) {
    const Bytes key = FromHex(kKey128);
    const Bytes data = Concat(
        FromHex(kIv), FromHex("111f12bd33c260fa6000e4cde6f76c64199dafeb5ff277437af371cc6d164b4b"));
    // Starting with three bytes in out shows that a failed call empties it rather than leaving old
    // content behind.
    Bytes out(3, 1);
    // Shorter than the IV.
    for (size_t length : {0, 1, 15}) {
        EXPECT_EQ(Decrypt(key, key.size(), data.data(), length, out), AESResult::BadLength);
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(Decrypt(key, key.size(), nullptr, 32, out), AESResult::BadLength);
    // The IV alone decrypts to nothing.
    EXPECT_EQ(Decrypt(key, key.size(), data.data(), 16, out), AESResult::Ok);
    EXPECT_TRUE(out.empty());
    // A cut-off block: the whole blocks before it are still there.
    for (size_t length : {17, 31, 47}) {
        EXPECT_EQ(Decrypt(key, key.size(), data.data(), length, out), AESResult::BadLength)
            << length;
        // The expected length is rounded down to whole blocks after the IV: 47 gives 31 / 16 * 16
        // = 16 bytes, "Hello, world! 23", while 17 and 31 give none. The padding is not looked at,
        // as the block holding it is cut off.
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  std::string("Hello, world! 23 bytes.").substr(0, (length - 16) / 16 * 16))
            << length;
    }
    for (size_t keyLength : {0, 5, 16 + 1}) {
        // The data is good, so only the key length can cause the refusal. Since key holds 16
        // bytes, 17 has to be refused before any key byte past the end is read. Here out still
        // holds the 16 bytes of the last cut-off case, so it must be cleared.
        EXPECT_EQ(Decrypt(key, keyLength, data.data(), data.size(), out), AESResult::BadKey);
        EXPECT_TRUE(out.empty());
    }
}

TEST(AesCbc, StripPadding) {
    size_t plainLength = 99;
    // The last byte, 2, is the count and the two bytes it covers agree, so 4 - 2 = 2 bytes remain.
    // The input need not be a multiple of 16 here.
    const unsigned char ok[] = {'a', 'b', 2, 2};
    EXPECT_TRUE(StripPadding(ok, sizeof ok, plainLength));
    EXPECT_EQ(plainLength, 2u);
    // Padding may cover the whole input, leaving a length of 0 that still counts as success.
    const unsigned char all[] = {4, 4, 4, 4};
    EXPECT_TRUE(StripPadding(all, sizeof all, plainLength));
    EXPECT_EQ(plainLength, 0u);
    const unsigned char tooMany[] = {3, 3};
    // The marker is set again because the calls above changed it. After the three refusals that
    // follow, it must still be 99: a count of 3 over two bytes, an empty input that has no last
    // byte to read, and a null pointer.
    plainLength = 99;
    EXPECT_FALSE(StripPadding(tooMany, sizeof tooMany, plainLength));
    EXPECT_FALSE(StripPadding(ok, 0, plainLength));
    EXPECT_FALSE(StripPadding(nullptr, 4, plainLength));
    EXPECT_EQ(plainLength, 99u);
}
