/*
 * Checks the SHA-2 hashing and the PDF password hashes built on it. Digests are computed through
 * one helper that feeds a message whole or in small pieces, so the same expected value tests both
 * the arithmetic and the buffering between updates. The one-shot functions are then compared with
 * that helper. For the password hashes, values are cut out of encrypted fixture files as text, the
 * hash of a password unwraps the file key, and that key must decrypt the permissions block and a
 * content stream. The last test covers the input limits of the hashes with no file involved.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reader/aes.h"
#include "reader/sha2.h"
#include "support/test_support.h"

using namespace PDFParser;

namespace {

using testsupport::FromHex;
using testsupport::Hex;

using Bytes = std::vector<unsigned char>;

enum class Algorithm { Sha256, Sha384, Sha512 };

size_t DigestLength(Algorithm a) {
    return a == Algorithm::Sha256 ? 32 : a == Algorithm::Sha384 ? 48 : 64;
}

// The digest of a message fed in pieces of `piece` bytes (0: all at once).
std::string Digest(Algorithm a, const std::string& message, size_t piece = 0) {
    // Sized for the longest digest, SHA-512; the shorter ones leave the tail unset, so the length
    // passed to Hex below must match the algorithm.
    unsigned char digest[64];
    CSHA256 h256;
    CSHA384 h384;
    CSHA512 h512;
    // One more than the message size gives a single pass for piece 0 and keeps the step above
    // zero. An empty message makes no pass at all, so Final is then tested without any Update.
    const size_t step = piece == 0 ? message.size() + 1 : piece;
    for (size_t at = 0; at < message.size(); at += step) {
        // The last piece may be short: 10 bytes in pieces of 7 are fed as 7 and then 3.
        const size_t n = std::min(step, message.size() - at);
        if (a == Algorithm::Sha256)
            h256.Update(message.data() + at, n);
        else if (a == Algorithm::Sha384)
            h384.Update(message.data() + at, n);
        else
            h512.Update(message.data() + at, n);
    }
    if (a == Algorithm::Sha256)
        h256.Final(digest);
    else if (a == Algorithm::Sha384)
        h384.Final(digest);
    else
        h512.Final(digest);
    return Hex(digest, DigestLength(a));
}

// 56 bytes (448 bits): the 0x80 byte and the 8-byte length no longer fit in the 64-byte block, so
// the padding spills into a second one.
const char kMessage448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes (896 bits), the same spill for the 128-byte block of SHA-384 and SHA-512, where the
// length field takes 16 bytes: 112 + 1 + 16 is 129.
const char kMessage896[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmn"
                           "opjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

} // namespace

TEST(Sha2Digest, PublishedExamples) {
    // Exactly 15625 blocks of 64 bytes, so SHA-256 pads in a block of its own; with 128-byte
    // blocks the message ends half way through one.
    const std::string million(1000000, 'a');
    const struct {
        Algorithm algorithm;
        std::string message;
        const char* digest;
    } cases[] = {
        {Algorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algorithm::Sha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algorithm::Sha256, kMessage448,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Algorithm::Sha256, million,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Algorithm::Sha384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
         "4898b95b"},
        {Algorithm::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {Algorithm::Sha384, kMessage896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
         "91746039"},
        {Algorithm::Sha384, million,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd8"
         "7f3d8985"},
        {Algorithm::Sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e"},
        {Algorithm::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {Algorithm::Sha512, kMessage896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
         "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {Algorithm::Sha512, million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
         "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& c : cases) {
        // Names the case by its first eight bytes and its sizes, so that a failure doesn't print a
        // million characters.
        const std::string shown = c.message.substr(0, 8) + "... (" +
                                  std::to_string(c.message.size()) + " bytes), digest of " +
                                  std::to_string(DigestLength(c.algorithm)) + " bytes";
        EXPECT_EQ(Digest(c.algorithm, c.message), c.digest) << shown;
        // The same message in pieces that straddle the block boundaries.
        EXPECT_EQ(Digest(c.algorithm, c.message, 7), c.digest) << shown;
    }
}

// Every message length from 0 to 300 bytes (past the padding boundaries of both block sizes):
// the digest over the concatenated digests, computed independently.
TEST(Sha2Digest, EveryLengthUpTo300) {
    std::string message;
    // The bytes run 3, 10, 17 and so on, repeating after 256. The expected digests below depend on
    // this exact pattern.
    for (int i = 0; i < 300; ++i)
        message.push_back(static_cast<char>((i * 7 + 3) & 0xff));
    const struct {
        Algorithm algorithm;
        const char* digest;
    } cases[] = {
        {Algorithm::Sha256, "7d917fbd2cf49ddff9ad0a8706bba32d204e92e71d2e369c5a03d6af29278c9f"},
        {Algorithm::Sha384, "efec719c84acba157f057b3a8be4ab46d8d39b7f85dca15c051420621873dcdbf6b165"
                            "d5061f55337fce615e1957e330"},
        {Algorithm::Sha512, "404431b1c0eac12729b20176c61b0e1c561b6b20d2ecbb7ee1126c361943d724d7c081"
                            "4a8daf5c3a2a7d3e431a0aaf58c12f96d8c3370582b777fd375c3c972f"},
    };
    for (const auto& c : cases) {
        std::string digests;
        // The bound is inclusive, so 301 digests are joined, 9632 bytes for SHA-256. One wrong
        // digest changes the final value, but the failure shows just the algorithm, not the length
        // at fault.
        for (size_t n = 0; n <= message.size(); ++n) {
            // The piece size cycles from 1 to 5 with the length, and the hex is turned back into
            // raw bytes because the expected value covers binary digests, not their text.
            const Bytes d = FromHex(Digest(c.algorithm, message.substr(0, n), n % 5 + 1));
            digests.append(d.begin(), d.end());
        }
        EXPECT_EQ(Digest(c.algorithm, digests), c.digest) << DigestLength(c.algorithm);
    }
}

TEST(Sha2Digest, OneShotFunctionsMatchTheClasses) {
    const std::string text = "one-shot";
    // Shared by the three calls; each comparison reads just the bytes its own algorithm wrote.
    unsigned char d[64];
    SHA256Digest(text.data(), text.size(), d);
    EXPECT_EQ(Hex(d, 32), Digest(Algorithm::Sha256, text));
    SHA384Digest(text.data(), text.size(), d);
    EXPECT_EQ(Hex(d, 48), Digest(Algorithm::Sha384, text));
    SHA512Digest(text.data(), text.size(), d);
    EXPECT_EQ(Hex(d, 64), Digest(Algorithm::Sha512, text));
}

// ---- Password hashes, checked against files encrypted by qpdf ----

namespace {

// The bytes of the first hex string after `key` (as "/U <...>") in the text.
Bytes HexValue(const std::string& text, const std::string& key) {
    // The space and bracket after the key keep "/U" from matching "/UE <...>", and "/O" from
    // matching "/OE <...>". A missing key gives an empty result, which the size checks in the test
    // catch.
    const size_t at = text.find(key + " <");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    const size_t end = text.find('>', start);
    return end == std::string::npos ? Bytes{} : FromHex(text.substr(start, end - start));
}

// The stored data of the stream of object `number` (as written by qpdf: "/Length n", "stream",
// one line feed, the data).
Bytes StreamData(const std::string& text, int number) {
    // The leading line feed keeps object 6 from being found inside "16 0 obj".
    const size_t object = text.find("\n" + std::to_string(number) + " 0 obj");
    if (object == std::string::npos) return {};
    const size_t length = text.find("/Length ", object);
    const size_t data = text.find("stream\n", object);
    if (length == std::string::npos || data == std::string::npos) return {};
    // Skips the 8 characters of "/Length "; strtoul stops at the first character that is not a
    // digit.
    const size_t n = std::strtoul(text.c_str() + length + 8, nullptr, 10);
    // "stream" and its line feed take 7 bytes. A length running past the end of the text gives an
    // empty result instead of reading beyond it.
    if (data + 7 + n > text.size()) return {};
    return Bytes(text.begin() + data + 7, text.begin() + data + 7 + n);
}

using HashFunction = bool (*)(const char*, size_t, const unsigned char*, const unsigned char*,
                              size_t, unsigned char*);

Bytes Hash(HashFunction hash, const std::string& password, const unsigned char* salt,
           const Bytes& extra = {}) {
    // Both revisions give 32 bytes, which serve either as the stored check value or as an AES-256
    // key.
    Bytes out(32);
    EXPECT_TRUE(
        hash(password.data(), password.size(), salt, extra.data(), extra.size(), out.data()));
    return out;
}

// The file key from /UE or /OE: AES-256 CBC with a zero IV and no padding, keyed by a hash.
Bytes FileKey(const Bytes& hashKey, const Bytes& wrapped) {
    const unsigned char zero[16] = {};
    CAES aes;
    Bytes key(32);
    EXPECT_TRUE(aes.SetKey(hashKey.data(), hashKey.size()));
    // Reads two whole AES blocks, so the caller must have checked that the wrapped key holds 32
    // bytes.
    EXPECT_TRUE(aes.DecryptCBC(zero, wrapped.data(), 32, key.data()));
    return key;
}

} // namespace

TEST(Sha2PasswordHash, OpensQpdfFiles) {
    const std::string content = "BT /F1 12 Tf 72 720 Td (Hello \\(plain\\) world) Tj ET\n";
    const struct {
        const char* file;
        HashFunction hash;
        std::string user;
        std::string owner;
    } cases[] = {
        {"r6.pdf", HashR6, "upw", "opw"},
        {"r6-empty-user.pdf", HashR6, "", "a rather longer owner password, past 32 bytes"},
        {"r5.pdf", HashR5, "upw", "opw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text =
            testsupport::ReadFile(testsupport::FixturePath(std::string("encrypted/aes/") + c.file));
        const Bytes u = HexValue(text, "/U"), o = HexValue(text, "/O");
        const Bytes ue = HexValue(text, "/UE"), oe = HexValue(text, "/OE");
        const Bytes perms = HexValue(text, "/Perms");
        // These sizes must hold before the offsets below are used: 48 bytes are a 32-byte hash,
        // the validation salt at 32 and the key salt at 40.
        ASSERT_EQ(u.size(), 48u);
        ASSERT_EQ(o.size(), 48u);
        ASSERT_EQ(ue.size(), 32u);
        ASSERT_EQ(oe.size(), 32u);
        ASSERT_EQ(perms.size(), 16u);
        const Bytes uHash(u.begin(), u.begin() + 32), oHash(o.begin(), o.begin() + 32);

        // /U: hash, validation salt, key salt; /O the same, hashed with all of /U.
        EXPECT_EQ(Hash(c.hash, c.user, u.data() + 32), uHash);
        // One extra character must break the match, so a hash that ignored the password would fail
        // here.
        EXPECT_NE(Hash(c.hash, c.user + "x", u.data() + 32), uHash);
        EXPECT_EQ(Hash(c.hash, c.owner, o.data() + 32, u), oHash);
        EXPECT_NE(Hash(c.hash, c.user, o.data() + 32, u), oHash);
        EXPECT_NE(Hash(c.hash, c.owner, o.data() + 32), oHash); // without /U

        // Both routes unwrap the same file key, which /Perms confirms and which decrypts the page
        // content (AESV3: the file key itself, the IV in front).
        const Bytes key = FileKey(Hash(c.hash, c.user, u.data() + 40), ue);
        EXPECT_EQ(FileKey(Hash(c.hash, c.owner, o.data() + 40, u), oe), key);
        CAES aes;
        ASSERT_TRUE(aes.SetKey(key.data(), key.size()));
        unsigned char p[16];
        // /Perms is a single 16-byte block, decrypted directly with no IV or chaining.
        aes.DecryptBlock(perms.data(), p);
        // Bytes 9 to 11 of the decrypted block hold a fixed marker, which a wrong file key would
        // not produce.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 9), 3), "adb");
        EXPECT_EQ(Hex(p, 4), "fcffffff"); // /P -4, least significant byte first

        const Bytes stored = StreamData(text, 6);
        // A 16-byte IV, then the 53 bytes of content padded with 11 more to 64, a multiple of the
        // AES block.
        ASSERT_EQ(stored.size(), 16 + 64u);
        Bytes plain;
        ASSERT_EQ(AESDecryptData(key.data(), key.size(), stored.data(), stored.size(), plain),
                  AESResult::Ok);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), content);
    }
}

TEST(Sha2PasswordHash, PasswordCutAt127BytesAndExtraBounded) {
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 48 bytes is the size of /U, the extra data of an owner hash; the call with 49 below must be
    // refused.
    const Bytes extra(48, 0x5a);
    const std::string longPassword(130, 'p');
    for (HashFunction hash : {HashR5, HashR6}) {
        // 130 characters must hash like their first 127. The comparison with 126 that follows
        // shows that the cut comes no earlier.
        EXPECT_EQ(Hash(hash, longPassword, salt, extra),
                  Hash(hash, longPassword.substr(0, 127), salt, extra));
        EXPECT_NE(Hash(hash, longPassword.substr(0, 126), salt, extra),
                  Hash(hash, longPassword.substr(0, 127), salt, extra));
        unsigned char out[32];
        const Bytes tooLong(49, 0);
        EXPECT_FALSE(hash("pw", 2, salt, tooLong.data(), tooLong.size(), out));
        // A null password counts as the empty one.
        EXPECT_TRUE(hash(nullptr, 5, salt, nullptr, 0, out));
        EXPECT_EQ(Bytes(out, out + 32), Hash(hash, "", salt));
    }
    // Revision 5 is the plain SHA-256 of password, salt and extra data.
    unsigned char expected[32];
    // The salt has no terminating zero, so its length is given explicitly.
    std::string input = "pw" + std::string(reinterpret_cast<const char*>(salt), 8);
    input.append(extra.begin(), extra.end());
    SHA256Digest(input.data(), input.size(), expected);
    EXPECT_EQ(Hash(HashR5, "pw", salt, extra), Bytes(expected, expected + 32));
}
