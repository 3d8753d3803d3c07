/*
 * Runs encrypted files through detection and decryption and compares the outcome with the same
 * document stored in plain form. A test loads the bytes into a CLoaded, calls Detect through
 * DetectStatus to check the password and obtain the keys, then calls PrepareStreams, which
 * decrypts stream data in place inside the loaded image. Strings are not touched by that pass;
 * they are decrypted one at a time with DecryptString, under the number of the object that holds
 * them. The order matters: Detect must succeed before the other two can do anything, and whatever
 * is needed of the stored bytes has to be copied before PrepareStreams overwrites them. Many cases
 * are made by editing a fixture's text, which works because the object table is built from the
 * object headers found in the edited bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/settings.h"
#include "logger/log_fixture.h"
#include "reader/aes.h"
#include "reader/encryption.h"
#include "reader/linearized.h"
#include "support/test_support.h"
#include "syntax/stream.h"

using namespace PDFParser;

namespace {

// A document over a file's bytes with an object table made from its headers (dictionaries
// only), as the object scan leaves it.
struct CLoaded {
    // The document and its dictionaries are given pointers into this buffer, and PrepareStreams
    // writes through &image[0]. Bytes may change after loading, but the string must not be resized
    // or reassigned, or those pointers and the positions in starts would no longer fit.
    std::string image;
    CPDFDocument doc;
    // One entry per object header found; value is the position in image where the object's value
    // begins, after the header. Objects that are not dictionaries have an entry here although they
    // are not in the object table.
    std::vector<CObjectStart> starts;

    // The image gets a zero byte after the file's last byte, but the document is told the length
    // without it. Code that computes a size from image has to subtract that byte, as
    // StreamLayerData does.
    explicit CLoaded(const std::string& bytes) : image(bytes) {
        image.push_back('\0');
        doc.SetImage(image.data(), bytes.size());
        starts = FindObjectStarts(doc);
        for (const CObjectStart& s : starts) {
            if (doc.At(s.value) != '<' || doc.At(s.value + 1) != '<') continue;
            // A dictionary that raises CStatusError is left out of the table and loading goes on.
            // DamagedInputNeverCrashes needs this, as its cut inputs can end in the middle of a
            // dictionary.
            try {
                // The dictionary's end is not known yet, so it is given everything up to the end
                // of the file as its limit.
                auto d = std::make_unique<CDictionary>(image.data() + s.value,
                                                       bytes.size() - static_cast<size_t>(s.value));
                d->SetOffset(s.value);
                d->SetDocument(&doc);
                doc.Objects().Add(s.number, s.generation, std::move(d));
            } catch (const CStatusError&) {
            }
        }
    }
    Pos LastTrailer() const {
        // The search starts 7 bytes before the end, the last place where the seven letters of
        // "trailer" still fit.
        return doc.FindPattern("trailer", static_cast<Pos>(doc.GetLength()) - 7, -1, -1);
    }
    // The stored data of the object's stream (its direct /Length bytes after "stream\n"), or
    // "<none>".
    std::string StreamData(int number) const {
        for (const CObjectStart& s : starts) {
            if (s.number != number) continue;
            // The first endobj after the value is the border: a "stream" found behind it belongs
            // to a later object, and this one has no stream of its own.
            const size_t endobj = image.find("endobj", static_cast<size_t>(s.value));
            const size_t length = image.find("/Length ", static_cast<size_t>(s.value));
            const size_t from = image.find("stream\n", static_cast<size_t>(s.value));
            if (from == std::string::npos || from > endobj || length > from) return "<none>";
            // 7 skips "stream\n" and 8 skips "/Length ". std::stoul stops at the first character
            // that is no digit, so "80 >>" gives 80. An indirect "9 0 R" would give 9, the object
            // number, so this helper suits direct lengths only.
            return image.substr(from + 7, std::stoul(image.substr(length + 8, 12)));
        }
        return "<none>";
    }
    // The data of the object's stream as the stream layer reads it from the image, or
    // "<none>".
    std::string StreamLayerData(int number) const {
        for (const CObjectStart& s : starts) {
            if (s.number != number) continue;
            try {
                // The size leaves out the zero byte added by the constructor. The stream is built
                // anew from the image on every call, so the result shows the bytes as they are
                // now, before or after decryption. The cast is needed because this method is const
                // and CStream takes a document that is not.
                CStream stream(image.data() + s.value, image.size() - 1 - s.value,
                               const_cast<CPDFDocument*>(&doc));
                return std::string(stream.DecodedData(), stream.DecodedLength());
            } catch (const CStatusError&) {
                return "<none>";
            }
        }
        return "<none>";
    }
    // The object that holds the key, or -1.
    int ObjectWith(const std::string& key) const {
        // The first object in the order of starts wins. The key is compared as plain text, which
        // works on encrypted files for names and numbers, since encryption covers only strings and
        // stream data. When an object has no endobj of its own, the search runs on into the next
        // one.
        for (const CObjectStart& s : starts) {
            const size_t endobj = image.find("endobj", static_cast<size_t>(s.value));
            const size_t at = image.find(key, static_cast<size_t>(s.value));
            if (at != std::string::npos && at < endobj) return s.number;
        }
        return -1;
    }
};

std::string Fixture(const std::string& name) {
    return testsupport::ReadFile(testsupport::FixturePath("encrypted/" + name));
}

// Detect's result, or the code it raised.
int DetectStatus(CEncryption& encryption, CLoaded& loaded, const char* password) {
    // Detect reports some outcomes by returning and others by raising; both become one number here
    // so that tables of cases can hold the expected value. 0 means the file can be read, and a
    // positive value is returned for the public-key handler.
    try {
        return encryption.Detect(loaded.doc, loaded.LastTrailer(), password);
    } catch (const CStatusError& e) {
        return e.Code();
    }
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // Replaces the first match only. A text that is not there fails the test but does not end it,
    // and the input is returned as it was. The edit may change the file's length and so put the
    // cross-reference offsets out of step, which does not matter to the table CLoaded builds.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The hexadecimal string (with its brackets) that follows the text.
std::string HexValue(const std::string& text, const std::string& key) {
    // The key is matched as plain text, so "/O" would also match a longer name that begins with
    // it; callers check the length of what they get. The result keeps both brackets: 32 bytes give
    // 66 characters, 16 bytes give 34.
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t open = text.find('<', at + key.size());
    return text.substr(open, text.find('>', open) - open + 1);
}

std::string HexToBytes(const std::string& hex) {
    std::string out;
    // Starts behind the opening bracket and stops before the closing one: in "<4142>" the pairs at
    // 1 and 3 are read, giving "AB", and at 5 the loop ends. An odd last digit is dropped, and
    // white space between digits is not allowed for.
    for (size_t i = 1; i + 2 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A literal string of the bytes: octal escapes for every byte outside the printable range,
// parentheses left raw when they balance.
std::string Literal(const std::string& bytes) {
    int depth = 0;
    bool balanced = true;
    for (char c : bytes) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        // The depth must not drop below zero on the way, which the total alone would not show:
        // ")(" adds up to 0 but is not balanced, so its parentheses get a backslash.
        balanced = balanced && depth >= 0;
    }
    balanced = balanced && depth == 0;
    std::string out = "(";
    // The bytes are read as unsigned so that those from 128 up compare greater than 126 and print
    // as three octal digits, not as a negative number widened to int.
    for (unsigned char c : bytes) {
        if ((c == '(' || c == ')') && balanced) {
            out.push_back(static_cast<char>(c));
        } else if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out.push_back(static_cast<char>(c));
        } else if (c < 32 || c > 126) {
            char buf[8];
            // Three digits are written even for small values, so that a digit that follows is not
            // drawn into the escape: byte 1 followed by '2' becomes \0012. The escape takes four
            // characters and the closing zero, which fit in buf.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + ")";
}

// Every stream and the title of the decrypted document equal the plain file's.
void ExpectPlainContent(const CLoaded& decrypted, const CEncryption& encryption) {
    CLoaded plain(Fixture("plain.pdf"));
    int streams = 0;
    for (const CObjectStart& s : plain.starts) {
        const std::string expected = plain.StreamData(s.number);
        if (expected == "<none>") continue;
        ++streams;
        // Compares the stored bytes under the /Length written in the file. An AES stream is stored
        // longer than its plain data, so this holds only if decryption also put the plain length
        // into the dictionary.
        EXPECT_EQ(decrypted.StreamData(s.number), expected) << "object " << s.number;
        EXPECT_EQ(decrypted.StreamLayerData(s.number), plain.StreamLayerData(s.number))
            << "object " << s.number;
    }
    // Without this count a plain file in which no stream was found would pass the loop with
    // nothing compared.
    EXPECT_EQ(streams, 2);
    const int info = decrypted.ObjectWith("/Title");
    ASSERT_GE(info, 0);
    const CPDFSyntax* dict = const_cast<CPDFDocument&>(decrypted.doc).GetObjectById(info, 0);
    ASSERT_NE(dict, nullptr);
    std::string title;
    ASSERT_TRUE(ReadStringBytes(*dict, dict->ValuePos("/Title"), title));
    // The title is still in its stored form after PrepareStreams, so it is decrypted here under
    // the number of the object it was found in. The result of the call is not looked at; the
    // comparison below decides.
    encryption.DecryptString(title, info, 0);
    EXPECT_EQ(title, "Plain title");
}

} // namespace

// Covers 40-bit and 128-bit RC4, the latter both directly and through a crypt filter (V 4). For
// files with two passwords, the user's and the owner's must lead to the same plain content.
TEST(Encryption, Rc4FixturesOpenAndDecryptToThePlainFile) {
    const struct {
        const char* file;
        const char* password;
        int v, r;
        size_t keyBytes;
    } cases[] = {
        {"rc4-40-empty.pdf", "", 1, 2, 5},
        {"rc4-40-user.pdf", "secret", 1, 2, 5},
        {"rc4-40-user.pdf", "owner", 1, 2, 5},
        {"rc4-128-empty.pdf", "", 2, 3, 16},
        {"rc4-128-user.pdf", "secret", 2, 3, 16},
        {"rc4-128-user.pdf", "owner", 2, 3, 16},
        {"rc4-128-v4-clearmeta.pdf", "secret", 4, 4, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        CLoaded loaded(Fixture(c.file));
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, c.password), 0);
        EXPECT_TRUE(encryption.Encrypted());
        EXPECT_EQ(encryption.V(), c.v);
        EXPECT_EQ(encryption.R(), c.r);
        EXPECT_EQ(encryption.DocumentKey().key.size(), c.keyBytes);
        ASSERT_NE(encryption.StreamKey(), nullptr);
        // Object keys are 5 bytes longer than the document key but at most 16: 5 bytes give 10, 16
        // bytes stay at 16.
        EXPECT_EQ(encryption.StreamKey()->objectKeyLength, std::min<size_t>(c.keyBytes + 5, 16));
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
        ExpectPlainContent(loaded, encryption);
        // A second run must not decrypt again.
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
        // RC4 is its own inverse, so a second pass over the data would bring the encrypted bytes
        // back and this comparison would fail.
        ExpectPlainContent(loaded, encryption);
    }
}

TEST(Encryption, WrongPasswordGivesBadPassword) {
    for (const char* file : {"rc4-40-user.pdf", "rc4-128-user.pdf", "rc4-128-v4-clearmeta.pdf",
                             "aes-128.pdf", "aes-256.pdf", "aes/r5.pdf", "aes/r6.pdf"}) {
        // Near misses beside plainly wrong ones: "secreT" differs in case, "upw " has a blank too
        // many and "op" is the start of "opw". The empty string is in the list because these files
        // do not open without a password.
        for (const char* password : {"", "wrong", "secreT", "upw ", "op"}) {
            CLoaded loaded(Fixture(file));
            CEncryption encryption;
            EXPECT_EQ(DetectStatus(encryption, loaded, password), status::kBadPassword)
                << file << " / " << password;
            // A refused password must leave no stream key behind, so that a caller cannot go on
            // with a key that was not confirmed.
            EXPECT_EQ(encryption.StreamKey(), nullptr);
        }
    }
    // Only the owner password's first 127 bytes count, but all of them do.
    CLoaded loaded(Fixture("aes/r6-empty-user.pdf"));
    CEncryption encryption;
    // The right password has 45 bytes and this one the first 44 of them. They differ only past
    // byte 32, so the check would wrongly succeed if it cut AES-256 passwords where PadPassword
    // does. The file's user password is empty, and that must not open it when another password was
    // given.
    EXPECT_EQ(DetectStatus(encryption, loaded, "a rather longer owner password, past 32 byte"),
              status::kBadPassword);
}

// Covers AES with 16-byte keys (AESV2) and 32-byte keys (AESV3, revisions 5 and 6). Beyond the
// content, the cases check that the permissions agree, that both streams were decrypted and that
// none was counted as damaged.
TEST(Encryption, AesFixturesOpenWithEitherPasswordAndDecryptToThePlainFile) {
    const char* longOwner = "a rather longer owner password, past 32 bytes";
    const struct {
        const char* file;
        const char* password;
        int v, r, method;
        size_t keyBytes;
    } cases[] = {
        {"aes-128.pdf", "secret", 4, 4, kCryptAESV2, 16},
        {"aes-128.pdf", "owner", 4, 4, kCryptAESV2, 16},
        {"aes-128-empty.pdf", "", 4, 4, kCryptAESV2, 16},
        {"aes-128-empty.pdf", "owner", 4, 4, kCryptAESV2, 16},
        {"aes-256.pdf", "secret", 5, 6, kCryptAESV3, 32},
        {"aes-256.pdf", "owner", 5, 6, kCryptAESV3, 32},
        {"aes/r6.pdf", "upw", 5, 6, kCryptAESV3, 32},
        {"aes/r6.pdf", "opw", 5, 6, kCryptAESV3, 32},
        {"aes/r5.pdf", "upw", 5, 5, kCryptAESV3, 32},
        {"aes/r5.pdf", "opw", 5, 5, kCryptAESV3, 32},
        {"aes/r6-empty-user.pdf", "", 5, 6, kCryptAESV3, 32},
        {"aes/r6-empty-user.pdf", longOwner, 5, 6, kCryptAESV3, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        CLoaded loaded(Fixture(c.file));
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, c.password), 0);
        EXPECT_EQ(encryption.V(), c.v);
        EXPECT_EQ(encryption.R(), c.r);
        EXPECT_EQ(encryption.StreamMethod(), c.method);
        EXPECT_EQ(encryption.StringMethod(), c.method);
        EXPECT_EQ(encryption.DocumentKey().key.size(), c.keyBytes);
        EXPECT_TRUE(encryption.PermsMatch());
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
        EXPECT_EQ(encryption.DecryptedStreams(), 2u);
        EXPECT_EQ(encryption.DamagedStreams(), 0u);
        ExpectPlainContent(loaded, encryption);
        // After the first pass the image holds plain data of a smaller length. Decrypting again
        // would take its first 16 bytes for the initialization vector and garble the rest, so the
        // second call has to leave the streams alone.
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
        ExpectPlainContent(loaded, encryption);
    }
}

TEST(Encryption, AesStreamEndsAsTheStreamLayerFindsThem) {
    // The content stream (object 6) with its /Length direct, indirect, missing or wrong: the
    // stream layer reads exactly the plain data after decryption, and the following object is
    // untouched.
    const CLoaded plain(Fixture("plain.pdf"));
    // The content has 53 bytes. AES pads it with 11 bytes to 64 and puts a 16-byte initialization
    // vector in front, which gives the stored length of 80 asserted below.
    const std::string content = plain.StreamData(6);
    for (const char* file : {"aes-128.pdf", "aes-256.pdf"}) {
        const std::string base = Fixture(file);
        const std::string length = base.substr(base.find("/Length ", base.find("6 0 obj")), 11);
        ASSERT_EQ(length, "/Length 80 ");
        const struct {
            const char* what;
            std::string text;
            // The plain length can replace the old value only where it has room: "80", "8000" and
            // even the reference "9 0 R" can hold two digits, while "7" cannot and a missing entry
            // offers no place.
            bool rewritten; // the digits of 53 fit where the /Length value was
        } cases[] = {
            {"direct", base, true},
            {"indirect",
             Replace(Replace(base, length, "/Length 9 0 R "), "xref\n",
                     "9 0 obj\n80\nendobj\nxref\n"),
             true},
            {"missing", Replace(base, length, ""), false},
            {"wrong", Replace(base, length, "/Length 7 "), false},
            {"too long", Replace(base, length, "/Length 8000 "), true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file) + ": " + c.what);
            CLoaded loaded(c.text);
            // Taken before decryption and used after it: decryption works in place and moves
            // nothing, so the next object must still start here with the same bytes.
            const size_t next = loaded.image.find("7 0 obj");
            const std::string after = loaded.image.substr(next);
            CEncryption encryption;
            ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
            encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
            EXPECT_EQ(loaded.StreamLayerData(6), content);
            EXPECT_EQ(loaded.image.substr(next), after);
            // A /Length that can hold the plain length says it now.
            const size_t object = loaded.image.find("6 0 obj");
            // The search may run past the object or find nothing. Both give a position that is not
            // below next, so the comparison is true only when object 6 itself says 53.
            EXPECT_EQ(loaded.image.find("/Length 53 ", object) < next, c.rewritten);
            EXPECT_EQ(encryption.DamagedStreams(), 0u);
        }
    }
}

TEST(Encryption, CryptFilterChoicesAreHonoured) {
    // aes-128.pdf and rc4-128-user.pdf share /O, /U, /P and /ID, so their 128-bit keys are the
    // same: strings taken from the RC4 file decrypt under a V2 filter of the AES file.
    const std::string aes = Fixture("aes-128.pdf");
    const std::string rc4 = Fixture("rc4-128-user.pdf");
    // Cuts out object 2, from its header up to its endobj. The title stays under the same object
    // number when it is moved into the other file, and the object key depends on that number, so
    // it can still be decrypted there.
    const auto info = [](const std::string& t) {
        const size_t at = t.find("2 0 obj");
        return t.substr(at, t.find("endobj", at) - at);
    };
    // Three edits, from the inside out: the info object with its RC4 title replaces the AES one,
    // /StrF is pointed at a filter named /RC, and /CF gets a definition of that filter with method
    // V2. Streams keep using /StdCF.
    const std::string mixed =
        Replace(Replace(Replace(aes, info(aes), info(rc4)), "/StrF /StdCF", "/StrF /RC"), "/CF << ",
                "/CF << /RC << /CFM /V2 /Length 16 >> ");
    const std::string storedTitle = HexToBytes(HexValue(aes, "/Title"));
    const struct {
        const char* what;
        std::string text;
        int streamMethod, stringMethod;
    } cases[] = {
        {"strings Identity", Replace(aes, "/StrF /StdCF", "/StrF /Identity"), kCryptAESV2,
         kCryptNone},
        {"streams Identity", Replace(aes, "/StmF /StdCF", "/StmF /Identity"), kCryptNone,
         kCryptAESV2},
        {"streams AESV2, strings V2", mixed, kCryptAESV2, kCryptV2},
        {"stream's own /Crypt filter Identity",
         Replace(aes, "<< /Length 80 >>",
                 "<< /Length 80 /Filter [/Crypt] /DecodeParms [<< /Name /Identity >>] >>"),
         kCryptAESV2, kCryptAESV2},
    };
    const CLoaded plain(Fixture("plain.pdf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLoaded loaded(c.text);
        // Kept from before PrepareStreams, which overwrites the image; the cases where the stream
        // must stay as stored are compared with it.
        const std::string stored6 = loaded.StreamData(6);
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
        EXPECT_EQ(encryption.StreamMethod(), c.streamMethod);
        EXPECT_EQ(encryption.StringMethod(), c.stringMethod);
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
        // The case is recognized by its label, so the word "own" must stay in that label and out
        // of the others.
        const bool ownIdentity = std::string(c.what).find("own") != std::string::npos;
        // The content stays as stored when the document's stream filter is Identity, or when the
        // stream names Identity itself. In the latter case StreamMethod still reports AESV2, since
        // that choice concerns one stream and not the document.
        EXPECT_EQ(loaded.StreamData(6),
                  c.streamMethod == kCryptNone || ownIdentity ? stored6 : plain.StreamData(6));
        const int infoObject = loaded.ObjectWith("/Title");
        std::string title = HexToBytes(HexValue(loaded.image, "/Title"));
        const bool decrypted = encryption.DecryptString(title, infoObject, 0);
        // DecryptString tells whether it decrypted anything. Under Identity it returns false and
        // leaves the title's stored bytes as they were.
        EXPECT_EQ(decrypted, c.stringMethod != kCryptNone);
        EXPECT_EQ(title, c.stringMethod == kCryptNone ? storedTitle : "Plain title");
    }
}

TEST(Encryption, AesMetadataStaysPlainWhenNotEncrypted) {
    CLoaded loaded(Fixture("aes/r6-clearmeta.pdf"));
    const CLoaded plain(Fixture("plain.pdf"));
    CEncryption encryption;
    ASSERT_EQ(DetectStatus(encryption, loaded, "upw"), 0);
    EXPECT_FALSE(encryption.MetadataEncrypted());
    EXPECT_TRUE(encryption.PermsMatch());
    encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
    // Of the two streams only the page content is decrypted. The metadata in object 3 was stored
    // in the clear, and running it through AES would destroy it.
    EXPECT_EQ(encryption.DecryptedStreams(), 1u);
    EXPECT_EQ(loaded.StreamLayerData(3), plain.StreamLayerData(3));
    EXPECT_EQ(loaded.StreamLayerData(6), plain.StreamLayerData(6));
}

TEST(Encryption, DamagedAesDataIsADamagedObjectNotAFailedDocument) {
    const std::string base = Fixture("aes-128.pdf");
    const CLoaded plain(Fixture("plain.pdf"));
    const std::string content = plain.StreamData(6);
    const size_t data = base.find("stream\n", base.find("6 0 obj")) + 7;
    std::string badPadding = base;
    // 79 is the last of the 80 stored bytes. In CBC mode a changed byte garbles the whole block it
    // lies in, so the padding at its end is no longer valid; the blocks before it do not depend on
    // it.
    badPadding[data + 79] = static_cast<char>(badPadding[data + 79] ^ 0x5A);
    std::string cut = base;
    // 75 bytes are left: 16 for the initialization vector, three whole blocks (48 bytes) and 11
    // bytes that do not fill a block. Those 48 bytes are what can still be read.
    cut.erase(data + 75, 5); // the last block loses 5 bytes; /Length no longer lands
    const struct {
        const char* what;
        std::string text;
        std::string expected; // what the stream layer reads from object 6 afterwards
    } cases[] = {
        // The last block decrypts to garbage; the three before it stay.
        {"bad padding", badPadding, ""},
        {"not whole blocks", cut, content.substr(0, 48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLoaded loaded(c.text);
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
        ASSERT_NO_THROW(encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr));
        // A damaged stream counts as decrypted too, since its readable part was replaced by plain
        // data. The two counters therefore overlap and must not be added up.
        EXPECT_EQ(encryption.DecryptedStreams(), 2u);
        EXPECT_EQ(encryption.DamagedStreams(), 1u);
        EXPECT_EQ(loaded.StreamLayerData(3), plain.StreamLayerData(3));
        const std::string got = loaded.StreamLayerData(6);
        // An empty expected text stands for the bad-padding case. With no valid padding to strip,
        // all four blocks (64 bytes) remain; the last one is garbage, so only its presence is
        // checked and not its content.
        if (c.expected.empty()) {
            ASSERT_EQ(got.size(), 64u);
            EXPECT_EQ(got.substr(0, 48), content.substr(0, 48));
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
    // Strings: damaged data gives what decrypts, too short data stays as it is.
    CLoaded loaded(base);
    CEncryption encryption;
    ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
    const std::string title = HexToBytes(HexValue(base, "/Title"));
    // 16 bytes of initialization vector and one block, which holds the 11 characters of "Plain
    // title" and 5 bytes of padding.
    ASSERT_EQ(title.size(), 32u);
    std::string damaged = title;
    // Garbles the string's single block, so its padding cannot be removed and all 16 bytes come
    // back instead of 11.
    damaged.back() = static_cast<char>(damaged.back() ^ 1);
    EXPECT_TRUE(encryption.DecryptString(damaged, 2, 0));
    EXPECT_EQ(damaged.size(), 16u);
    // 27 bytes are the initialization vector and 11 bytes of an unfinished block. No whole block
    // is left to decrypt, so the result is empty, yet the call still reports that it decrypted.
    std::string truncated = title.substr(0, 27);
    EXPECT_TRUE(encryption.DecryptString(truncated, 2, 0));
    EXPECT_EQ(truncated.size(), 0u);
    std::string tiny = "abc";
    // Three bytes cannot even hold an initialization vector. The call returns false, and the
    // caller keeps the string as it was.
    EXPECT_FALSE(encryption.DecryptString(tiny, 2, 0));
    EXPECT_EQ(tiny, "abc");
    // Members of object streams were decrypted with their stream.
    std::string member = title;
    // Marking has to come after the checks above: from here on strings of object 2 are taken as
    // plain, and the calls that expect decryption under that number would fail.
    encryption.MarkPlainObject(2, 0);
    EXPECT_FALSE(encryption.DecryptString(member, 2, 0));
    EXPECT_EQ(member, title);
}

TEST(Encryption, Aes256PermsMismatchIsReportedNotFatal) {
    const std::string base = Fixture("aes/r6.pdf");
    const std::string perms = HexValue(base, "/Perms");
    ASSERT_EQ(perms.size(), 34u);
    std::string edited = perms;
    // Changes the first hex digit behind the bracket to a different one whatever it was, so the
    // edit cannot turn out to be no edit.
    edited[1] = edited[1] == '0' ? '1' : '0';
    CLoaded loaded(Replace(base, "/Perms " + perms, "/Perms " + edited));
    CEncryption encryption;
    ASSERT_EQ(DetectStatus(encryption, loaded, "upw"), 0);
    // The document key does not depend on /Perms. A mismatch is therefore only reported through
    // PermsMatch, while Detect succeeds and the content decrypts as usual.
    EXPECT_FALSE(encryption.PermsMatch());
    encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
    ExpectPlainContent(loaded, encryption);
}

// Writes the values that enter the key or the password check in other valid forms. Each edit must
// leave the meaning unchanged, as one misread byte of /O, /P or /ID would give another key and the
// right password would be refused.
TEST(Encryption, ValueSyntaxVariantsStillOpen) {
    const std::string base = Fixture("rc4-128-user.pdf");
    const std::string o = HexValue(base, "/O"), u = HexValue(base, "/U"),
                      id = HexValue(base, "/ID [");
    // 32 bytes in hexadecimal with two brackets make 66 characters, and 16 bytes make 34. The
    // check catches a key text that matched somewhere else in the file before the edits are built
    // on it.
    ASSERT_EQ(o.size(), 66u);
    ASSERT_EQ(id.size(), 34u);
    const struct {
        const char* what;
        // The edits hold references to o, u and id above, so they can be called only within this
        // test.
        std::function<std::string(std::string)> edit;
    } cases[] = {
        {"literal /O and /U with escapes",
         [&](std::string t) {
             t = Replace(t, "/O " + o, "/O " + Literal(HexToBytes(o)));
             return Replace(t, "/U " + u, "/U " + Literal(HexToBytes(u)));
         }},
        {"/ID with blanks", [&](std::string t) { return Replace(t, "/ID [<", "/ID [ \r\n <"); }},
        {"/ID as a literal string",
         [&](std::string t) { return Replace(t, "/ID [" + id, "/ID[" + Literal(HexToBytes(id))); }},
        {"/P written unsigned", [](std::string t) { return Replace(t, "/P -4", "/P 4294967292"); }},
        {"/Encrypt with several blanks",
         [](std::string t) { return Replace(t, "/Encrypt 8 0 R", "/Encrypt \r\n 8  0\tR"); }},
        {"/EncryptMetadata before /Encrypt",
         [](std::string t) {
             return Replace(t, "/Filter /Standard", "/EncryptMetadata true /Filter /Standard");
         }},
        {"hex digits in both cases, white space inside",
         [&](std::string t) {
             std::string upper = u;
             // Touches every third character, which mixes upper and lower case in one string;
             // digits stay as they are. Only the spelling changes, not the bytes.
             for (size_t i = 1; i < upper.size(); i += 3)
                 upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
             // Position 9 is behind the bracket and 8 digits, so the white space falls between the
             // fourth and the fifth byte.
             upper.insert(9, "\n ");
             return Replace(t, "/U " + u, "/U " + upper);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CLoaded loaded(c.edit(base));
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
        ExpectPlainContent(loaded, encryption);
    }
}

TEST(Encryption, InvalidKeyLengthsAreNeverUsed) {
    // The file's key is 128 bits. A missing or invalid /Length makes every valid length be
    // tried (so the right password still opens it); a valid but wrong one fails the check.
    const std::string base = Fixture("rc4-128-user.pdf");
    const struct {
        const char* length;
        // The outcome for the right password; the wrong one must be refused in every row. 44 is
        // not a multiple of 8 and 136 is above 128, so both count as invalid. 40 is valid, so it
        // is taken at its word and its 5-byte key fails the check.
        int expected;
    } cases[] = {
        {"", 0},
        {"/Length 0", 0},
        {"/Length 7", 0},
        {"/Length 44", 0},
        {"/Length 136", 0},
        {"/Length -128", 0},
        {"/Length 99999999999999999999999", 0},
        {"/Length 40", status::kBadPassword},
    };
    for (const auto& c : cases) {
        for (const char* password : {"secret", "wrong"}) {
            CLoaded loaded(Replace(base, "/Length 128", c.length));
            CEncryption encryption;
            const int expected =
                std::string(password) == "wrong" ? status::kBadPassword : c.expected;
            EXPECT_EQ(DetectStatus(encryption, loaded, password), expected)
                << c.length << " / " << password;
            if (expected == 0) {
                // 16 bytes show that the 128-bit key was found by trying lengths, and not a
                // shorter one accepted by mistake.
                EXPECT_EQ(encryption.DocumentKey().key.size(), 16u);
            }
        }
    }
}

TEST(Encryption, EncryptedButUnreadableIsAnError) {
    const std::string base = Fixture("rc4-40-empty.pdf");
    // The file writes both strings of /ID alike and with nothing between them, so the first case
    // below can name the whole array as this value twice.
    const std::string id = HexValue(base, "/ID [");
    const struct {
        const char* what;
        std::string text;
        int status;
    } cases[] = {
        // What decrypts the file is lost with its trailer or its dictionary.
        {"no /ID", Replace(base, "/ID [" + id + id + "]", ""), status::kEncryptionLost},
        {"encryption dictionary missing", Replace(base, "/Encrypt 8 0 R", "/Encrypt 99 0 R"),
         status::kEncryptionLost},
        {"unknown handler", Replace(base, "/Filter /Standard", "/Filter /FooSec"), status::kFormat},
        {"revision 5", Replace(base, "/R 2", "/R 5"), status::kFormat},
        {"undefined crypt filter", Replace(base, "/V 1", "/V 4 /StmF /Nowhere /CF << >>"),
         status::kFormat},
    };
    for (const auto& c : cases) {
        CLoaded loaded(c.text);
        CEncryption encryption;
        EXPECT_EQ(DetectStatus(encryption, loaded, ""), c.status) << c.what;
        // Holds although Detect gave an error: callers can still tell an encrypted file that
        // cannot be opened from a plain one.
        EXPECT_TRUE(encryption.Encrypted()) << c.what;
    }
}

TEST(Encryption, PlainFilesAndPublicKeyHandler) {
    {
        CLoaded loaded(Fixture("plain.pdf"));
        CEncryption encryption;
        EXPECT_EQ(DetectStatus(encryption, loaded, ""), 0);
        EXPECT_FALSE(encryption.Encrypted());
        std::string bytes = "abc";
        // Without encryption DecryptString returns false, so a caller may pass every string
        // through it without first asking whether the file is encrypted.
        EXPECT_FALSE(encryption.DecryptString(bytes, 1, 0));
    }
    {
        // The only "Encrypt" of the file belongs to /EncryptMetadata.
        CLoaded loaded(Replace(Fixture("plain.pdf"), "/Type /Catalog",
                               "/Type /Catalog /EncryptMetadata false"));
        CEncryption encryption;
        EXPECT_EQ(DetectStatus(encryption, loaded, ""), 0);
        EXPECT_FALSE(encryption.Encrypted());
    }
    {
        CLoaded loaded(Replace(Fixture("rc4-40-user.pdf"), "/Filter /Standard",
                               "/Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s4"));
        CEncryption encryption;
        // A positive return and not a raised error: the handler is recognized, but it works with
        // certificates, so the password is of no use and no key results.
        EXPECT_GT(DetectStatus(encryption, loaded, "secret"), 0);
        EXPECT_TRUE(encryption.PublicKey());
        // Under /Standard the same file reports revision 2, so this 3 goes with the public-key
        // handler and is not the number in the dictionary.
        EXPECT_EQ(encryption.R(), 3);
        EXPECT_EQ(encryption.StreamKey(), nullptr);
    }
}

// Removes the trailer's reference but leaves object 8 in place. The dictionary has to be found
// among the objects, and the file must then decrypt just as if the trailer had named it.
TEST(Encryption, EncryptionDictionaryThatNoTrailerNamesIsStillUsed) {
    CLoaded loaded(Replace(Fixture("rc4-40-empty.pdf"), "/Encrypt 8 0 R", ""));
    CEncryption encryption;
    ASSERT_EQ(DetectStatus(encryption, loaded, ""), 0);
    EXPECT_TRUE(encryption.Encrypted());
    encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
    ExpectPlainContent(loaded, encryption);
    // Strings of the encryption dictionary itself are never decrypted.
    std::string bytes = "abc";
    // Object 8 is the encryption dictionary. RC4 works on data of any length, so the false result
    // comes from the object's number and not from the three bytes being too short.
    EXPECT_FALSE(encryption.DecryptString(bytes, 8, 0));
    EXPECT_EQ(bytes, "abc");
}

TEST(Encryption, StreamDecryptionStaysInsideItsObject) {
    const std::string base = Fixture("rc4-40-empty.pdf");
    CLoaded reference(base);
    const CLoaded plain(Fixture("plain.pdf"));
    const int content = plain.ObjectWith("(Hello");
    ASSERT_GT(content, 0);
    const std::string plainContent = plain.StreamData(content);
    // RC4 leaves the length unchanged, so the plain size also finds the stream in the encrypted
    // file. The assertion below makes sure that it is the same object.
    const std::string lengthKey = "/Length " + std::to_string(plainContent.size());
    ASSERT_EQ(reference.ObjectWith(lengthKey), content);

    // endstream missing: the data up to endobj is decrypted, the next object is untouched.
    {
        std::string text = base;
        const size_t data = text.find("stream\n", text.find(lengthKey)) + 7;
        const size_t end = text.find("endstream", data);
        // Removes the nine letters of "endstream" and leaves endobj in place, which then is the
        // only mark of where the data can end.
        text.replace(end, 9, "");
        // Points behind the number and generation of the next object's header. The 60 bytes from
        // here on must be the same after decryption, which shows that it did not run over the end
        // of the object.
        const size_t next = text.find(" obj", end);
        const std::string after = text.substr(next, 60);
        CLoaded loaded(text);
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, ""), 0);
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
        EXPECT_EQ(loaded.image.substr(data, plainContent.size()), plainContent);
        EXPECT_EQ(loaded.image.substr(next, 60), after);
    }
    // A cross-reference stream is never decrypted; a previous object without endobj does not
    // change whose key a stream gets.
    {
        // /Length 8 is the size of "RAWBYTES". The text is readable as it stands, so any
        // decryption of this stream would show as a change.
        const std::string xref =
            "90 0 obj\n<< /Type /XRef /Length 8 >>\nstream\nRAWBYTES\nendstream\nendobj\n";
        std::string text = base;
        const size_t header = text.find(std::to_string(content) + " 0 obj");
        const size_t previousEnd = text.rfind("endobj", header);
        // Six blanks for six letters, so nothing moves. If the object before were taken to reach
        // into this one, the stream would get a key made from the wrong object number and would
        // not decrypt.
        text.replace(previousEnd, 6, "      ");
        text.insert(text.find("xref\n"), xref);
        CLoaded loaded(text);
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, ""), 0);
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
        EXPECT_EQ(loaded.StreamData(content), plainContent);
        EXPECT_EQ(loaded.StreamData(90), "RAWBYTES");
    }
}

namespace {

// The fixture with `count` more encrypted streams (objects 100 on) under its stream key, some
// damaged: bad padding, a cut last block, too short for AES, no endstream. plains[i] is the
// plain data of object 100 + i.
std::string WithManyStreams(const std::string& base, const char* password, int count,
                            std::vector<std::string>& plains) {
    // A first load of the unchanged fixture, used only to obtain its keys; the callers load and
    // detect the returned text again.
    CLoaded keys(base);
    CEncryption encryption;
    EXPECT_EQ(DetectStatus(encryption, keys, password), 0);
    const bool aes = encryption.StreamMethod() != kCryptV2;
    std::string objects;
    for (int i = 0; i < count; ++i) {
        const int number = 100 + i;
        std::string plain;
        // Lengths run from 3 to 302: i = 0 gives 3 and i = 1 gives 40. Different sizes leave
        // different amounts of padding, and the letters start at another place in the alphabet for
        // each of 26 streams in a row.
        for (int k = 0; k < 3 + (i * 37) % 300; ++k)
            plain.push_back(static_cast<char>('a' + (i + k) % 26));
        plains.push_back(plain);
        const std::vector<unsigned char> key = encryption.ObjectKey(number, 0, true);
        std::string data = plain;
        if (aes) {
            // Padding bytes hold their own count: 40 bytes of text get 8 bytes of value 8. A text
            // that already fills its blocks gets a whole block of 16 more, so that there is always
            // padding to remove.
            data.append(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
            CAES cipher;
            EXPECT_TRUE(cipher.SetKey(key.data(), key.size()));
            std::string iv(16, static_cast<char>(i));
            auto* bytes = reinterpret_cast<unsigned char*>(&data[0]);
            cipher.EncryptCBC(reinterpret_cast<const unsigned char*>(iv.data()), bytes, data.size(),
                              bytes);
            data = iv + data;
            // The damage is done after encryption and before /Length is written, so the length
            // fits the bytes really stored. For i = 557 both this and the cut to 10 bytes apply,
            // and the cut removes the changed byte.
            if (i % 50 == 7) data.back() = static_cast<char>(data.back() ^ 0x5A);
            if (i % 77 == 9) data.resize(data.size() - 5);
            if (i % 91 == 11) data.resize(10);
        } else {
            RC4Crypt(key.data(), key.size(), reinterpret_cast<unsigned char*>(&data[0]),
                     data.size());
        }
        objects += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) +
                   " >>\nstream\n" + data;
        // Object 400 loses both endstream and endobj and is followed directly by the header of
        // object 401. Its end has to be found without them.
        objects += i == 300 ? "\n" : "\nendstream\nendobj\n";
    }
    std::string text = base;
    text.insert(text.find("xref\n"), objects);
    return text;
}

} // namespace

// The streams are decrypted on worker threads: the image and the log are the same for one
// thread and for several, and each stream decrypts to its plain data.
TEST(Encryption, ManyStreamsDecryptTheSameOnAnyNumberOfThreads) {
    const struct {
        const char* file;
        const char* password;
    } cases[] = {
        {"aes-128.pdf", "secret"}, {"aes-256.pdf", "secret"}, {"rc4-128-user.pdf", "secret"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> plains;
        const std::string text = WithManyStreams(Fixture(c.file), c.password, 700, plains);
        const bool aes = std::string(c.file).find("aes") == 0;
        std::string firstImage, firstLog;
        size_t firstDamaged = 0;
        for (unsigned threads : {1u, 4u, 9u}) {
            SCOPED_TRACE(threads);
            testsupport::TempDir dir;
            // A separate log for each thread count, with a fixed clock, so that the texts can be
            // compared. It must be the target before Detect and be taken off again before it is
            // destroyed at the end of the round.
            CLogStream log(CLogStream::kProductNumber, "", dir.Path());
            log.SetClockForTesting(logtest::FixedClock);
            CLogStream::SetTestTarget(&log);
            settings::SetThreads(threads);
            CLoaded loaded(text);
            CEncryption encryption;
            ASSERT_EQ(DetectStatus(encryption, loaded, c.password), 0);
            encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
            settings::SetThreads(0);
            CLogStream::SetTestTarget(nullptr);
            // From the first line of the detection on (the head has the time of day).
            std::string logText = testsupport::ReadFile(log.TemporaryLogPath());
            logText.erase(0, logText.find("S: PDFParser::CPDFFile::GetIsEncrypted"));
            // Two streams of the fixture; those too short for AES data are left as stored.
            EXPECT_EQ(encryption.DecryptedStreams(), aes ? 694u : 702u);
            for (int i = 0; i < 700; ++i) {
                const bool damaged = aes && (i % 50 == 7 || i % 77 == 9 || i % 91 == 11);
                // Damaged streams do not give their plain data back, and stream 300 has no proper
                // end. They are covered by the counters, the log lines and the comparison of
                // images.
                if (damaged || i == 300) continue;
                ASSERT_EQ(loaded.StreamLayerData(100 + i), plains[static_cast<size_t>(i)]) << i;
            }
            // One thread comes first in the list because its image, log and count are what the
            // runs with several threads are measured against.
            if (threads == 1) {
                firstImage = loaded.image;
                firstLog = logText;
                firstDamaged = encryption.DamagedStreams();
                // 14 streams with bad padding, 9 cut in the last block and 8 too short make 31,
                // but 557 is in two of these groups, so 30 are damaged. RC4 has neither blocks nor
                // padding to be wrong.
                EXPECT_EQ(firstDamaged, aes ? 30u : 0u);
                EXPECT_EQ(logText.find("Stream of object 307 0: damaged AES data (bad padding)") !=
                              std::string::npos,
                          aes);
                EXPECT_NE(logText.find("Stream of object 400 0 has no endstream"),
                          std::string::npos);
            } else {
                // Compared inside EXPECT_TRUE, so a difference prints one word and not the two
                // whole images.
                EXPECT_TRUE(loaded.image == firstImage);
                EXPECT_TRUE(logText == firstLog);
                EXPECT_EQ(encryption.DamagedStreams(), firstDamaged);
            }
        }
    }
}

TEST(Encryption, CancelStopsTheStreamDecryption) {
    std::vector<std::string> plains;
    const std::string text = WithManyStreams(Fixture("aes-256.pdf"), "secret", 700, plains);
    for (unsigned threads : {1u, 4u}) {
        CLoaded loaded(text);
        CEncryption encryption;
        ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
        settings::SetThreads(threads);
        volatile char cancel = 1;
        // Installed only after Detect, so the cancel meets the stream decryption alone. The flag
        // is already set, and both the single thread and the workers must end in CCancelled
        // reaching the caller.
        control::InstallCancelFlag(&cancel);
        EXPECT_THROW(encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts),
                     CCancelled)
            << threads;
        // The flag is a local variable, so it has to be taken out before the round ends and the
        // variable is gone.
        control::InstallCancelFlag(nullptr);
        settings::SetThreads(0);
    }
}

TEST(Encryption, MetadataStaysPlainWhenNotEncrypted) {
    CLoaded loaded(Fixture("rc4-128-v4-clearmeta.pdf"));
    CEncryption encryption;
    ASSERT_EQ(DetectStatus(encryption, loaded, "secret"), 0);
    EXPECT_FALSE(encryption.MetadataEncrypted());
    ASSERT_EQ(encryption.CryptFilters().size(), 1u);
    EXPECT_EQ(encryption.CryptFilters()[0].name, "StdCF");
    EXPECT_EQ(encryption.CryptFilters()[0].method, kCryptV2);
    const int metadata = loaded.ObjectWith("/Type /Metadata");
    const std::string stored = loaded.StreamData(metadata);
    // The readable marker shows that the metadata was in the clear to begin with; otherwise the
    // unchanged bytes checked below would prove nothing.
    EXPECT_NE(stored.find("xpacket"), std::string::npos);
    encryption.PrepareStreams(loaded.doc, &loaded.image[0], &loaded.starts);
    EXPECT_EQ(loaded.StreamData(metadata), stored);
}

TEST(Encryption, CorpusFiles) {
    const struct {
        const char* file;
        const char* password;
        int expected;
    } cases[] = {
        {"damaged/encrypted-40-bit-R3.pdf", "623", 0},
        {"damaged/encrypted-40-bit-R3.pdf", "62", status::kBadPassword},
        {"damaged/enc-long-password.pdf", "asdf asdf asdf asdf asdf asdf qwerty", 0},
        {"damaged/enc-long-password.pdf", "asdf asdf asdf asdf asdf asdf q", status::kBadPassword},
        {"damaged/leading-junk.pdf", "", 0},
        {"damaged/leading-junk.pdf", "master", 0},
        {"damaged/c-r5-in.pdf", "user3", 0},
        {"damaged/c-r5-in.pdf", "owner3", 0},
        {"damaged/c-r5-in.pdf", "user", status::kBadPassword},
        {"good/c-r4.pdf", "user2", 0},
        {"good/c-r4.pdf", "owner2", 0},
        {"good/c-r4.pdf", "user", status::kBadPassword},
        {"good/c-r6-in.pdf", "user4", 0},
        {"good/c-r6-in.pdf", "owner4", 0},
        {"good/c-r6-in.pdf", "", status::kBadPassword},
        {"damaged/invalid-id-xref.pdf", "", status::kEncryptionLost},
        {"damaged/issue-147.pdf", "", status::kEncryptionLost},
        {"damaged/short-O-U.pdf", "19723102477", 0}, // AESV2
        {"damaged/short-O-U.pdf", "1972310247", status::kBadPassword},
        {"damaged/bad-encryption-length.pdf", "", 0},
        {"damaged/bad-encryption-length.pdf", "o", 0},
        {"damaged/encrypted-positive-P.pdf", "", 0},
        {"damaged/encrypted-positive-P.pdf", "o", 0},
        {"damaged/nontrivial-crypt-filter.pdf", "asdfqwer", 0}, // only embedded files encrypted
        {"damaged/unfilterable-with-crypt.pdf", "attachment", 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = testsupport::ReadFile(testsupport::CorpusPath(c.file));
        ASSERT_FALSE(bytes.empty()) << c.file;
        CLoaded loaded(bytes);
        CEncryption encryption;
        EXPECT_EQ(DetectStatus(encryption, loaded, c.password), c.expected)
            << c.file << " / " << c.password;
        // Without an accepted password there is no key, so nothing can be decrypted or counted for
        // this row.
        if (c.expected != 0) continue;
        encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
        // Files written by independent tools: every AES stream decrypts with valid padding.
        EXPECT_EQ(encryption.DamagedStreams(), 0u) << c.file;
    }
}

TEST(Linearized, OnlyWhenTheFirstObjectSaysSoAndTheSizeFits) {
    const std::string linearized = Fixture("linearized.pdf");
    const struct {
        // The dictionary's /L must equal the size of the file, so one appended comment is enough
        // to turn the answer to false, as is a value too large to be held.
        const char* what;
        std::string text;
        bool expected;
    } cases[] = {
        {"linearized", linearized, true},
        {"updated afterwards", linearized + "% an incremental update\n", false},
        {"plain", Fixture("plain.pdf"), false},
        {"first object an array", "%PDF-1.4\n1 0 obj\n[ /Linearized 1 ]\nendobj\n", false},
        {"/L overflowing", Replace(linearized, "/L 1587", "/L 99999999999999999999999"), false},
        {"no objects", "%PDF-1.4\n", false},
    };
    for (const auto& c : cases) {
        CLoaded loaded(c.text);
        // CLoaded puts only dictionaries into the object table, so the array is added by hand.
        // Otherwise the case would test a file without objects, which is a row of its own. The
        // label selects it and must match the table.
        if (std::string(c.what) == "first object an array") {
            const size_t at = loaded.image.find('[');
            loaded.doc.Objects().Add(
                1, 0, std::make_unique<CArray>(loaded.image.data() + at, c.text.size() - at));
        }
        EXPECT_EQ(IsLinearized(loaded.doc), c.expected) << c.what;
    }
}

TEST(Encryption, DamagedInputNeverCrashes) {
    // Every cut of an encrypted file, and every corpus file, with the right and a wrong
    // password: a status from the table, never a fault (the sanitizer build checks the reads).
    std::vector<std::string> inputs;
    const std::string rc4 = Fixture("rc4-128-v4-clearmeta.pdf");
    // The first cut is the empty file. The steps of 3, 5 and 37 bytes keep the number of runs
    // bounded, as every input is loaded three times.
    for (size_t cut = 0; cut < rc4.size(); cut += 3)
        inputs.push_back(rc4.substr(0, cut));
    const std::string aes128 = Fixture("aes-128.pdf");
    for (size_t cut = 0; cut < aes128.size(); cut += 5)
        inputs.push_back(aes128.substr(0, cut));
    const std::string aes256 = Fixture("aes/r6.pdf");
    for (size_t cut = 0; cut < aes256.size(); cut += 37)
        inputs.push_back(aes256.substr(0, cut));
    const std::string manifest = testsupport::ReadFile(testsupport::CorpusPath("manifest.csv"));
    // Starts at the first line break, which skips the heading line. The first column holds a path
    // within the corpus, and a line with no comma behind it ends the list.
    for (size_t line = manifest.find('\n'); line != std::string::npos;
         line = manifest.find('\n', line + 1)) {
        const size_t comma = manifest.find(',', line + 1);
        if (comma == std::string::npos) break;
        inputs.push_back(testsupport::ReadFile(
            testsupport::CorpusPath(manifest.substr(line + 1, comma - line - 1))));
    }
    ASSERT_GT(inputs.size(), 500u);
    for (const std::string& input : inputs) {
        for (const char* password : {"", "secret", "upw"}) {
            // Loaded anew for each password, because PrepareStreams may have changed the image in
            // the round before.
            CLoaded loaded(input);
            CEncryption encryption;
            const int result = DetectStatus(encryption, loaded, password);
            EXPECT_TRUE(result == 0 || result == status::kBadPassword ||
                        result == status::kFormat || result == status::kEncryptionLost ||
                        result > 0)
                << result;
            if (result != 0) continue;
            try {
                encryption.PrepareStreams(loaded.doc, &loaded.image[0], nullptr);
            } catch (const CStatusError& e) {
                // Damage met while decrypting may be raised as a format error, but not under
                // another status code.
                EXPECT_EQ(e.Code(), status::kFormat);
            }
        }
    }
}
