/*
 * Checks the digest, cipher and key routines against known results, and against properties such as
 * input that may be split without changing the outcome. The key tests follow the order a document
 * needs: PadPassword turns a password into 32 bytes, ComputeKey makes the document key in a
 * CKeyRecord from them and the CKeyInputs, and ComputeObjectKey derives one object's key from that
 * record. Digests are compared as hexadecimal text, so a failure prints readable values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/crypt.h"
#include "support/test_support.h"

using namespace PDFParser;

namespace {

using testsupport::Hex;

std::string Md5Hex(const std::string& text) {
    unsigned char digest[16];
    MD5Digest(text.data(), text.size(), digest);
    return Hex(digest, 16);
}

} // namespace

TEST(CryptMD5, Rfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(CryptMD5, PiecewiseUpdatesEqualOneShot) {
    // Lengths around the 55/56/64-byte padding boundaries, fed in uneven pieces.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text(length, '\0');
        // The cast keeps the low 8 bits, so the bytes run through all 256 values: index 219 gives
        // 219 * 7 + 3 = 1536, a zero byte. Only the 1000-byte text gets that far, and its digest
        // must count past the zero.
        for (size_t i = 0; i < length; ++i)
            text[i] = static_cast<char>(i * 7 + 3);
        CMD5 md5;
        // Pieces run 1, 4, 13, 40, 51, 14 and so on, within 1 to 70, so updates end inside 64-byte
        // blocks and cross their borders. For length 55 the fourth piece is cut from 40 to the 37
        // bytes left.
        for (size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 % 70 + 1)
            md5.Update(text.data() + at, std::min(piece, length - at));
        unsigned char digest[16];
        md5.Final(digest);
        EXPECT_EQ(Hex(digest, 16), Md5Hex(text)) << length;
    }
}

TEST(CryptRC4, KnownVectorsAndInverse) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        std::string data = c.plain;
        auto* bytes = reinterpret_cast<unsigned char*>(&data[0]);
        RC4Crypt(reinterpret_cast<const unsigned char*>(c.key), std::strlen(c.key), bytes,
                 data.size());
        EXPECT_EQ(Hex(bytes, data.size()), c.cipher);
        // Decrypting in two pieces with one keyed state gives the text back.
        CRC4 rc4(reinterpret_cast<const unsigned char*>(c.key), std::strlen(c.key));
        rc4.Process(bytes, 2);
        // This call must go on in the key stream where the first one stopped; starting afresh at
        // byte 2 would leave the rest garbled.
        rc4.Process(bytes + 2, data.size() - 2);
        EXPECT_EQ(data, c.plain);
    }
    std::string untouched = "abc";
    RC4Crypt(nullptr, 0, reinterpret_cast<unsigned char*>(&untouched[0]), 3);
    EXPECT_EQ(untouched, "abc");
}

TEST(CryptPassword, PaddingCutsAt32Bytes) {
    unsigned char padded[32];
    PadPassword("", 0, padded);
    EXPECT_EQ(0, std::memcmp(padded, kPasswordPadding, 32));
    PadPassword("ab", 2, padded);
    EXPECT_EQ(padded[0], 'a');
    EXPECT_EQ(padded[1], 'b');
    // After a 2-byte password come the first 30 bytes of the padding, not its bytes 2 to 31.
    EXPECT_EQ(0, std::memcmp(padded + 2, kPasswordPadding, 30));
    const std::string longer(40, 'x');
    PadPassword(longer.c_str(), longer.size(), padded);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(padded), 32), std::string(32, 'x'));
}

TEST(CryptKeys, KeyLengthIsCheckedAndObjectKeysAreCut) {
    unsigned char padded[32];
    PadPassword("", 0, padded);
    CKeyInputs inputs;
    inputs.fileId = "0123456789abcdef";
    inputs.revision = 3;
    // 0 and 4 lie below the accepted 5 to 16 bytes, 17 and 32 above them. A refused record must
    // hold no key, and an object key asked of it comes back empty.
    for (size_t bad : {0u, 4u, 17u, 32u}) {
        CKeyRecord record;
        record.keyLength = bad;
        EXPECT_FALSE(ComputeKey(padded, inputs, record)) << bad;
        EXPECT_FALSE(record.HasKey());
        EXPECT_TRUE(ComputeObjectKey(record, 1, 0).empty());
    }
    for (size_t good : {5u, 11u, 16u}) {
        CKeyRecord record;
        record.keyLength = good;
        ASSERT_TRUE(ComputeKey(padded, inputs, record));
        EXPECT_EQ(record.key.size(), good);
        // An object key is 5 bytes longer than the document key, up to 16: 5 gives 10, while 11
        // and 16 both give 16.
        EXPECT_EQ(ComputeObjectKey(record, 12, 0).size(), std::min<size_t>(good + 5, 16));
        // Numbers differing only above the bytes that count give the same key.
        EXPECT_EQ(ComputeObjectKey(record, 0x1000001, 0x10002), ComputeObjectKey(record, 1, 2));
        EXPECT_NE(ComputeObjectKey(record, 1, 2), ComputeObjectKey(record, 2, 1));
    }
}

TEST(CryptKeys, MetadataBytesCountFromRevision4) {
    unsigned char padded[32];
    PadPassword("", 0, padded);
    for (int revision : {3, 4}) {
        CKeyInputs plain, clear;
        plain.revision = clear.revision = revision;
        clear.metadataEncrypted = false;
        CKeyRecord a, b;
        a.keyLength = b.keyLength = 16;
        ASSERT_TRUE(ComputeKey(padded, plain, a));
        ASSERT_TRUE(ComputeKey(padded, clear, b));
        EXPECT_EQ(a.key == b.key, revision < 4) << revision;
    }
}
