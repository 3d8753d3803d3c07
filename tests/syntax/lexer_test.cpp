// The tokenizer over hand-written fragments: where each token ends, what strings decode to, and
// that nothing is read past the end of the view.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/objects.h"

using namespace PDFParser;

namespace {

// The scanners take signed positions and an exclusive end, so this is the end of a view over the
// whole text.
Pos Length(const std::string& text) {
    return static_cast<Pos>(text.size());
}

struct EndCase {
    const char* text;
    Pos end; // after the token at 0
};

// A closing mark counts only at its own level. In "[1 [2] (]) 3] x" the ] at 5 closes the inner
// array, the one at 8 is string text, and the one at 12 ends the token, giving 13. A token that
// never closes ends where the view does, so "(cut" gives 4. "123 0 R" gives 3 because a number is
// a token of its own and references are left to ScanReference.
TEST(Lexer, TokenEnds) {
    const EndCase cases[] = {
        {"(a (b) c) x", 9},
        {"(a \\) b) x", 8},
        {"(cut", 4},
        {"<4142> x", 6},
        {"<41 zz 42> x", 10},
        {"<41", 3},
        {"[1 [2] (]) 3] x", 13},
        {"<< /A <<>> /B (>>) >> x", 21},
        {"[ % ]\n ] x", 8},
        {"/Name/Next", 5},
        {"/p2026</x", 6},
        {"123 0 R", 3},
        {"% note\nx", 6},
        {"]x", 1},
        {"{", 1},
        {"[<< ]", 5},
    };
    for (const EndCase& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(SkipToken(text.data(), 0, Length(text)), c.end) << c.text;
    }
    // A start that is already the end of the view comes back unchanged, with no byte read.
    EXPECT_EQ(SkipToken("x", 1, 1), 1);
}

// An end of -1 means the string never closed; body then still holds what was decoded up to the
// cut.
struct LiteralCase {
    const char* text;
    LineEnds lineEnds;
    Pos end;
    const char* body;
};

// An octal escape takes at most three digits: \0611 is \061, the character 1, followed by a plain
// 1. A backslash before CR LF drops all three bytes, and one before an unknown letter drops only
// itself. With kAsLineFeed both CR LF and a lone CR become one LF, yet the end stays 8, since
// positions count the bytes as written.
TEST(Lexer, LiteralStrings) {
    const LiteralCase cases[] = {
        {"(plain)", LineEnds::kAsWritten, 7, "plain"},
        {"(a(b)c)", LineEnds::kAsWritten, 7, "a(b)c"},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", LineEnds::kAsWritten, 18, "\n\r\t\b\f()\\"},
        {"(\\101\\0611\\7)", LineEnds::kAsWritten, 13, "A11\a"},
        {"(one\\\r\ntwo)", LineEnds::kAsWritten, 11, "onetwo"},
        {"(x\\q)", LineEnds::kAsWritten, 5, "xq"},
        {"(a\r\nb\rc)", LineEnds::kAsWritten, 8, "a\r\nb\rc"},
        {"(a\r\nb\rc)", LineEnds::kAsLineFeed, 8, "a\nb\nc"},
        {"(open (", LineEnds::kAsWritten, -1, "open ("},
        {"(cut\\", LineEnds::kAsWritten, -1, "cut"},
    };
    for (const LiteralCase& c : cases) {
        const std::string text = c.text;
        std::string body;
        EXPECT_EQ(ScanLiteralString(text.data(), 0, Length(text), &body, c.lineEnds), c.end)
            << c.text;
        EXPECT_EQ(body, c.body) << c.text;
    }
    // The length is given because the result must cover exactly these ten bytes: parentheses and
    // backslash gain a backslash, control characters become their letter escapes.
    EXPECT_EQ(EscapeLiteral(std::string("a(b)\\\n\r\t\b\f", 10)), "a\\(b\\)\\\\\\n\\r\\t\\b\\f");
}

// An odd last digit is padded with 0, so "<41 4>" gives 0x41 and 0x40, which is "A@". A stray
// character is passed over when lenient, so the 4 and 1 around g still pair up, but it makes a
// strict scan return -1. An unclosed string returns -1 here, where SkipToken returns the end of
// the view.
TEST(Lexer, HexStrings) {
    std::string bytes;
    const std::string odd = "<41 4>";
    EXPECT_EQ(ScanHexString(odd.data(), 0, Length(odd), &bytes), 6);
    EXPECT_EQ(bytes, std::string("A@"));
    const std::string stray = "<4g1>";
    // The buffer still holds "A@" from the first string.
    bytes.clear();
    EXPECT_EQ(ScanHexString(stray.data(), 0, Length(stray), &bytes), 5);
    EXPECT_EQ(bytes, "A");
    EXPECT_EQ(ScanHexString(stray.data(), 0, Length(stray), nullptr, true), -1);
    const std::string open = "<41";
    EXPECT_EQ(ScanHexString(open.data(), 0, Length(open)), -1);
}

// Stepping over a hexadecimal string ends where decoding it does, strict or not, at every
// start and end of the view.
TEST(Lexer, HexStringsSteppedOverEndWhereTheyDecode) {
    // The fixed seed makes a failing text come back on each run.
    std::mt19937 random(3);
    // The alphabet holds a null byte on purpose; sizeof minus 1 below drops only the terminator,
    // leaving ten characters to draw from.
    const char alphabet[] = "<>0aF g\n\0)";
    for (int round = 0; round < 400; ++round) {
        std::string text = "<";
        for (int i = 0; i < 12; ++i)
            text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        // An end of 0 leaves even the opening < outside the view. With 13 characters there are 14
        // ends, each tried strict and lenient.
        for (Pos end = 0; end <= Length(text); ++end) {
            for (bool strict : {false, true}) {
                std::string bytes;
                EXPECT_EQ(ScanHexString(text.data(), 0, end, nullptr, strict),
                          ScanHexString(text.data(), 0, end, &bytes, strict))
                    << text << " " << end << " " << strict;
            }
        }
    }
}

struct ReferenceCase {
    const char* text;
    bool found;
    int number;
    int generation;
    Pos end;
};

// Comments count as blanks between the parts, so the second line break in "7 % c\n 0 %d\n R" still
// leads to the R at 13 and an end of 14. The R must be a whole token with a blank before it, which
// rules out "Rx" and "0R". A sign is refused even on a zero, and a number too large for an int
// fails instead of wrapping.
TEST(Lexer, References) {
    const ReferenceCase cases[] = {
        {"12 0 R", true, 12, 0, 6},
        {"12\r\n3 R]", true, 12, 3, 7},
        {"7 % c\n 0 %d\n R", true, 7, 0, 14},
        {"12 0 Rx", false, 0, 0, 0},
        {"12 0", false, 0, 0, 0},
        {"12 70000 R", false, 0, 0, 0},
        {"99999999999 0 R", false, 0, 0, 0},
        {"-1 0 R", false, 0, 0, 0},
        {"1 -0 R", false, 0, 0, 0},
        {"1 0R", false, 0, 0, 0},
    };
    for (const ReferenceCase& c : cases) {
        const std::string text = c.text;
        int number = 0, generation = 0;
        Pos end = 0;
        EXPECT_EQ(ScanReference(text.data(), 0, Length(text), &number, &generation, &end), c.found)
            << c.text;
        // After a failed scan the outputs carry no promise, so they are not compared.
        if (!c.found) continue;
        EXPECT_EQ(number, c.number) << c.text;
        EXPECT_EQ(generation, c.generation) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
}

// ScanInteger does not skip blanks itself: it fails at 0 and succeeds at 7, where SkipBlanks
// stopped after the comment and the tab. It ends at 10, before the x, and refuses a value beyond
// 64 bits.
TEST(Lexer, IntegersAndBlanks) {
    int64_t value = 0;
    Pos end = 0;
    const std::string text = "  % a\n\t-42x";
    const Pos p = SkipBlanks(text.data(), 0, Length(text));
    EXPECT_EQ(p, 7);
    EXPECT_TRUE(ScanInteger(text.data(), p, Length(text), &value, &end));
    EXPECT_EQ(value, -42);
    EXPECT_EQ(end, 10);
    EXPECT_FALSE(ScanInteger(text.data(), 0, Length(text), &value));
    const std::string huge = "99999999999999999999";
    EXPECT_FALSE(ScanInteger(huge.data(), 0, Length(huge), &value));
    EXPECT_EQ(SkipBlanks(text.data(), 0, 4), 4); // a comment cut by the end of the view
}

// The key is given without its slash, the name to compare with it. The /Key inside the nested
// dictionary and the one in the array are not own keys, and the 5 that no key precedes is passed
// over. ValueIsName compares the whole name, so "/Val" does not match "/Value". A key with no
// value gives the position of the closing >>, not -1.
TEST(Lexer, OwnValuesPassOverCommentsAndNestedValues) {
    const std::string text = "<< /A << /Key 1 >> 5 /B [/Key] /Key % note\n /Value >>";
    CDictionary d(text.data(), text.size());
    EXPECT_EQ(OwnValuePos(d, "Key"), static_cast<Pos>(text.find("/Value")));
    EXPECT_TRUE(ValueIsName(d, OwnValuePos(d, "Key"), "/Value"));
    EXPECT_FALSE(ValueIsName(d, OwnValuePos(d, "Key"), "/Val"));
    EXPECT_EQ(OwnValuePos(d, "Missing"), -1);
    const std::string empty = "<< /Key >>";
    CDictionary e(empty.data(), empty.size());
    EXPECT_EQ(OwnValuePos(e, "Key"), static_cast<Pos>(empty.find(">>")));
}

// The entries learnt for the dictionaries read last give the answers of a first walk, whatever
// the order of the questions, with more dictionaries than are remembered and more entries than
// are learnt.
TEST(Lexer, OwnValuesAskedAgainGiveTheAnswersOfAFirstWalk) {
    std::vector<std::string> texts = {
        "<< /Type /Page /Parent 3 0 R /Contents [4 0 R 5 0 R] /Resources << /Font 6 0 R >> >>",
        "<< /A (x>>) /B <41> /C [<< /A 1 >>] /A 2 >>",
        "<< 7 /Lost /Key /Value >>",
        "<< /Key >>",
        "<<>>",
    };
    std::string many = "<<";
    for (int i = 0; i < 120; ++i)
        many += " /K" + std::to_string(i) + " " + std::to_string(i);
    texts.push_back(many + " >>");
    const std::vector<std::string> keys = {"Type", "Parent", "Contents", "Font", "A",
                                           "B",    "C",      "Lost",     "Key",  "Missing",
                                           "K0",   "K47",    "K48",      "K119", "K120"};
    // The dictionaries point into the strings, so texts must be complete by now: growing the
    // vector later could move the bytes of short strings.
    std::vector<std::unique_ptr<CDictionary>> dictionaries;
    for (const std::string& text : texts)
        dictionaries.push_back(std::make_unique<CDictionary>(text.data(), text.size()));
    // The first walk of each question, each on a dictionary of its own.
    std::vector<std::vector<Pos>> expected(texts.size());
    for (size_t d = 0; d < texts.size(); ++d)
        for (const std::string& key : keys)
            expected[d].push_back(
                OwnValuePos(CDictionary(texts[d].data(), texts[d].size()), key.c_str()));
    // Of the two /A entries the first wins, and the /A inside the array is not considered.
    EXPECT_EQ(expected[1][4], static_cast<Pos>(texts[1].find("(x")));
    EXPECT_EQ(expected[2][7], static_cast<Pos>(texts[2].find("/Key"))); // 7 has no key
    // Here /Key is the value of /Lost, so it is no key.
    EXPECT_EQ(expected[2][8], -1);
    EXPECT_EQ(expected[5][13], static_cast<Pos>(texts[5].rfind("119")));

    std::mt19937 random(5);
    // Six texts and fifteen keys make 90 questions, so each comes up about 33 times, in mixed
    // order.
    for (int round = 0; round < 3000; ++round) {
        const size_t d = random() % texts.size();
        const size_t k = random() % keys.size();
        ASSERT_EQ(OwnValuePos(*dictionaries[d], keys[k].c_str()), expected[d][k])
            << texts[d] << " " << keys[k];
    }
}

// A new dictionary over the same bytes at the same address is walked again, and so is text that
// was written over once the entries are forgotten.
TEST(Lexer, OwnValuesOfANewWindowAreNotTakenFromTheLastOne) {
    std::string text = "<< /A 1 /B 2 >>";
    // emplace builds the new dictionary in the same storage, and the second text is as long as the
    // first, so neither address tells the two apart. An answer kept from the first would be 11
    // instead of 6.
    std::optional<CDictionary> d;
    d.emplace(text.data(), text.size());
    EXPECT_EQ(OwnValuePos(*d, "B"), 11);
    text = "<< /B 1 /A 2 >>";
    d.emplace(text.data(), text.size());
    EXPECT_EQ(OwnValuePos(*d, "B"), 6);
    text[4] = 'C'; // written over in place, as the decryption does
    // No new dictionary is built after this write, so the remembered entries have to be dropped by
    // hand; B is then gone and C is found at 6.
    ForgetOwnEntries();
    EXPECT_EQ(OwnValuePos(*d, "B"), -1);
    EXPECT_EQ(OwnValuePos(*d, "C"), 6);
}

// An entry is kept only when its value is certain to be complete. A number that touches the cut is
// dropped with its key, while in "<< /A 1 /B 2\nendobj\n" the line break proves the 2 whole and
// the end is 12. An array left open swallows the keys after it, so "<< /A [1 2 /B 3" has no whole
// entry and gives -1.
TEST(Lexer, WholeEntriesOfADictionaryCutShort) {
    const struct {
        const char* text;
        const char* kept; // the text up to the end of the whole entries; null for -1
    } cases[] = {
        {"<< /Type /Page /Contents 31 0 R /MediaBox [0 0 5", "<< /Type /Page /Contents 31 0 R"},
        {"<< /Type /Page /Parent 4 0", "<< /Type /Page"}, // the reference lost its R
        {"<< /Type /Page /Count 12", "<< /Type /Page"},   // 12 may have been 123
        {"<< /A (x /B) /B <</C 1>> /D", "<< /A (x /B) /B <</C 1>>"},
        {"<< /A 1 % note\n /B 2 /C", "<< /A 1 % note\n /B 2"},
        {"<< /A 1 /B 2\nendobj\n", "<< /A 1 /B 2"},
        {"<< /Length 4 /Filter /FlateDecode\nstream\nxxxx", "<< /Length 4 /Filter /FlateDecode"},
        {"<< /A 1 /B [1 2", "<< /A 1"},
        {"<< /A [1 2 /B 3", nullptr},
        {"<< /A", nullptr},
        {"<<", nullptr},
        {"<< 1 2 /A 3 /B", nullptr}, // no key first
        {"[ /A 1 /B", nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const Pos end = WholeEntriesEnd(text.data(), Length(text));
        if (!c.kept) {
            EXPECT_EQ(end, -1) << text;
            continue;
        }
        // This has to stop the test, since a -1 cast to size_t would make substr return the whole
        // text.
        ASSERT_GE(end, 0) << text;
        EXPECT_EQ(text.substr(0, static_cast<size_t>(end)), c.kept) << text;
    }
}

// The number fills the upper 32 bits and the generation the lower, so 1 and 2 give 4294967298.
// Swapping the two gives another key, with -1 as well.
TEST(Lexer, ObjectIdKeysKeepNumberAndGenerationApart) {
    EXPECT_NE(ObjectIdKey(1, 0), ObjectIdKey(0, 1));
    EXPECT_EQ(ObjectIdKey(1, 2), (uint64_t(1) << 32) | 2);
    EXPECT_NE(ObjectIdKey(-1, 0), ObjectIdKey(0, -1));
}

} // namespace
