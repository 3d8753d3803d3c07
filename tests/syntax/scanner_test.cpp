// Scanner operations over hand-written PDF fragments.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "Common/logger/errors.h"
#include "logger/log_fixture.h"
#include "regex/regex.h"
#include "syntax/objects.h"
#include "syntax/syntax.h"

using namespace PDFParser;

namespace {

// A window of `length` bytes onto a buffer of which `extent` bytes are readable.
class View : public CPDFSyntax {
public:
    // The window bounds most scans, while the extent can reach further, as in the (text, 2,
    // text.size()) views below. Only the raw pointer is handed to SetWindow, so the tests keep
    // each string in a named variable for as long as its view is used.
    View(const std::string& text, size_t length, size_t extent) {
        SetWindow(text.data(), length, extent);
    }
    // With window and extent both equal to the string's size, scans and lookahead end at the same
    // byte.
    explicit View(const std::string& text) : View(text, text.size(), text.size()) {}
};

struct TypeCase {
    const char* text;
    int type;
};

// The table pins the boundaries between types. A keyword matches as a prefix, so "truex" is still
// a boolean. Two integers followed by "R" or "obj" make a reference across any run of white space,
// yet "12 0 X" falls back to a number. A lone sign or dot has no digit and is unrecognised.
TEST(ScannerTest, ElementTypes) {
    const TypeCase cases[] = {
        {"true", kElementBoolean},        {"false", kElementBoolean},
        {"truex", kElementBoolean},       {"/true", kElementName},
        {"[1 2]", kElementArray},         {"<< >>", kElementDictionary},
        {"<414243>", kElementString},     {"(abc)", kElementString},
        {"stream\r\n", kElementStream},   {"12 0 R", kElementReference},
        {"12 0 obj", kElementReference},  {"12  0 R", kElementReference},
        {"19\r\n0 R", kElementReference}, {"12 0\nobj", kElementReference},
        {"12 0\nR", kElementReference},   {"12 0 X", kElementNumber},
        {"null", kElementNull},           {"12", kElementNumber},
        {"-3.25", kElementNumber},        {"+7", kElementNumber},
        {".5", kElementNumber},           {"-.5", kElementNumber},
        {"+.5", kElementNumber},          {".", kElementUnrecognised},
        {"-", kElementUnrecognised},      {"-x", kElementUnrecognised},
        {"%c", kElementUnrecognised},     {"x", kElementUnrecognised},
        {"", kElementUnrecognised},       {">>", kElementUnrecognised},
    };
    for (const TypeCase& c : cases) {
        std::string text = c.text;
        View view(text);
        EXPECT_EQ(view.GetElementType(0), c.type) << c.text;
    }
}

TEST(ScannerTest, ElementTypeLooksPastTheWindowButNotPastTheExtent) {
    std::string text = "12 0 R tru";
    // The window holds only "12", but telling a reference from a number needs the bytes up to "R"
    // at offset 5, which lie within the extent of 10.
    View narrow(text, 2, text.size());
    EXPECT_EQ(narrow.GetElementType(0), kElementReference); // beyond the window: fine
    View cut(text, 2, 5);
    EXPECT_EQ(cut.GetElementType(0), kElementNumber); // "12 0 " then the extent ends
    // Offset 7 starts "tru", and the extent ends before the final "e", so the keyword is
    // incomplete.
    EXPECT_EQ(View(text, text.size(), text.size()).GetElementType(7), kElementUnrecognised);
    EXPECT_EQ(cut.GetElementType(-1), kElementUnrecognised);
    // Offset 5 equals the extent, making it the first position that is out of range.
    EXPECT_EQ(cut.GetElementType(5), kElementUnrecognised);
}

TEST(ScannerTest, SkipWhite) {
    std::string text = " \t\r\n\f";
    // Appending a C string stops at its first zero byte, so the NUL, which counts as white space
    // here, has to be pushed separately. It lands at offset 5 and "x" at 6.
    text.push_back('\0');
    text += "x  ";
    View view(text);
    const Pos n = static_cast<Pos>(text.size());
    EXPECT_EQ(view.SkipWhite(0, n, +1), 6);
    EXPECT_EQ(view.SkipWhite(0, 6, +1), -1); // the limit is never examined
    // Scanning backward from 8 passes the spaces at 8 and 7 and stops on "x" at 6. The limit is
    // exclusive in this direction too, so -1 lets position 0 be examined.
    EXPECT_EQ(view.SkipWhite(n - 1, -1, -1), 6);
    EXPECT_EQ(view.SkipWhite(5, -1, -1), -1);
    EXPECT_EQ(view.SkipWhite(7, n + 10, +1), -1); // runs off the window
    EXPECT_EQ(view.SkipWhite(-3, n, +1), -1);
    EXPECT_EQ(view.SkipWhite(0, n, 0), -1);
    EXPECT_TRUE(CPDFSyntax::IsWhite(0));
    EXPECT_FALSE(CPDFSyntax::IsWhite(11)); // vertical tab is not PDF white space
}

TEST(ScannerTest, FindPatternForwardAndBackward) {
    std::string text = "1 0 obj\n<< /A 1 >>\nendobj\n2 0 obj\n[ ]\nendobj\ntrailer\n";
    View view(text);
    const Pos n = static_cast<Pos>(text.size());
    size_t length = 0;
    EXPECT_EQ(view.FindPattern("[0-9]+ [0-9]+ obj", 0, n, +1, &length), 0);
    EXPECT_EQ(length, 7u);
    // Starting at 1 skips the first header. The "0 obj" left at offset 2 lacks one of the two
    // numbers, so the next hit is "2 0 obj" at 26.
    EXPECT_EQ(view.FindPattern("[0-9]+ [0-9]+ obj", 1, n, +1), 26);
    EXPECT_EQ(view.FindPattern("trailer", n - 1, 0, -1), 45);
    EXPECT_EQ(view.FindPattern("1 0 obj", n - 1, 0, -1), -1); // position 0 is the limit
    EXPECT_EQ(view.FindPattern("endobj", 0, 19, +1), -1);     // starts at 19
    // The limit bounds where a match may start, not where it ends: "endobj" covers 19 to 24, yet a
    // limit of 20 admits it.
    EXPECT_EQ(view.FindPattern("endobj", 0, 20, +1), 19);
    EXPECT_EQ(view.FindPattern("^endobj", 0, n, +1), 19); // a leading ^ changes nothing
    EXPECT_EQ(view.FindPattern("(A|B) 1", 0, n, +1), 12); // no first byte: every position
    EXPECT_EQ(view.FindPattern("[", 0, n, +1), -1);       // does not compile
    // A match cannot see past the window.
    View head(text, 5, text.size());
    // "0 obj" at offset 2 needs bytes up to 6, but the window ends after 4. The shorter "0 o"
    // below fits exactly. A limit of 100 does not widen the window.
    EXPECT_EQ(head.FindPattern("0 obj", 0, 100, +1), -1);
    EXPECT_EQ(head.FindPattern("0 o", 0, 100, +1), 2);
}

// The candidate jump must give the answer of trying every position.
TEST(ScannerTest, FindPatternAgreesWithTryingEveryPosition) {
    // The fixed seed makes each run draw the same texts, so a failure can be reproduced.
    std::mt19937 random(7);
    // A handful of bytes taken from the patterns themselves makes full and partial matches
    // frequent. The terminating zero is left out of the draw by the -1 below.
    const char alphabet[] = "ab/ 0R\n1";
    const char* patterns[] = {"a",      "ab",     "/a[b0]*",         "0 R",    "b+a",
                              "(a|b)/", " [0-9]", "[0-9]+ [0-9]+ R", "[ab]+/", "[a-b]*0"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = 0; i < 64; ++i)
            text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        View view(text);
        const Pos n = static_cast<Pos>(text.size());
        for (const char* pattern : patterns) {
            CRegPattern anchored(pattern);
            Pos expectedForward = -1;
            Pos expectedBackward = -1;
            // This is the plain reference answer: MatchHere is tried at each position with the
            // bytes that remain. The first hit is the forward result. The last hit above 0 is the
            // backward one, because the search below runs with the exclusive limit 0.
            for (Pos p = 0; p < n; ++p) {
                if (anchored.MatchHere(text.data() + p, static_cast<size_t>(n - p))) {
                    if (expectedForward < 0) expectedForward = p;
                    if (p > 0) expectedBackward = p;
                }
            }
            EXPECT_EQ(view.FindPattern(pattern, 0, n, +1), expectedForward) << pattern;
            EXPECT_EQ(view.FindPattern(pattern, n - 1, 0, -1), expectedBackward) << pattern;
            // Backward from anywhere down to any limit (-1: position 0 included).
            const Pos start = static_cast<Pos>(random() % static_cast<unsigned>(n));
            // The limit falls in -1 to n - 1 and may be at or above the start. The reference loop
            // then does not run, and FindPattern must return -1 as well.
            const Pos limit = static_cast<Pos>(random() % static_cast<unsigned>(n + 1)) - 1;
            Pos expected = -1;
            for (Pos p = start; p > limit && expected < 0; --p)
                if (anchored.MatchHere(text.data() + p, static_cast<size_t>(n - p))) expected = p;
            EXPECT_EQ(view.FindPattern(pattern, start, limit, -1), expected)
                << pattern << " from " << start << " to " << limit;
        }
    }
}

struct EndCase {
    const char* text;
    size_t length; // 0: raises
};

// A length counts from the opening "<<" through the matching ">>", so trailing text is excluded.
// In "<< /U <ab12>>> x" the first ">" closes the hexadecimal string at 12 bytes and the next two
// close the dictionary at 14.
TEST(ScannerTest, DictionaryEnds) {
    const EndCase cases[] = {
        {"<< /A 1 >>", 10},
        {"<</A<</B 1>>>> tail", 14},
        {"<< /A << /B << /C 1 >> >> >>", 28},
        {"<<>>", 4},
        {"<< /T (a>>b) >> x", 15},       // ">>" in a string
        {"<< /T (a(b)>>c) >> x", 18},    // balanced parentheses
        {"<< /T (a\\)>>) >> x", 16},     // escaped parenthesis
        {"<< /T (a\\\\) >> x", 14},      // an escaped backslash does not escape ")"
        {"<< /U <ab12>>> x", 14},        // a hexadecimal string right before ">>"
        {"<< /K [1 2] /D << >> >>", 23}, //
        {"<< /A 1 >", 0},
        {"<< /T (a>>", 0},
        {"<< /A << /B 1 >>", 0},
    };
    for (const EndCase& c : cases) {
        std::string text = c.text;
        if (c.length == 0) {
            // The constructor itself searches for the end, so an unclosed value raises before any
            // object exists.
            EXPECT_THROW(CDictionary(text.data(), text.size()), CStatusError) << c.text;
        } else {
            CDictionary dictionary(text.data(), text.size());
            EXPECT_EQ(dictionary.GetLength(), c.length) << c.text;
        }
    }
}

TEST(ScannerTest, ArrayEnds) {
    const EndCase cases[] = {
        {"[1 2 3] 4]", 7}, {"[[1] [2 [3]]] x", 13}, {"[(a]b) 1] x", 9}, {"[<</A [1]>> 2] x", 14},
        {"[1 2", 0},
    };
    for (const EndCase& c : cases) {
        std::string text = c.text;
        if (c.length == 0) {
            EXPECT_THROW(CArray(text.data(), text.size()), CStatusError) << c.text;
        } else {
            EXPECT_EQ(CArray(text.data(), text.size()).GetLength(), c.length) << c.text;
        }
    }
    std::string flat = "[[1] 2]";
    // With false as the third argument nesting is ignored and the first "]" ends the array, giving
    // "[[1]" with 4 bytes. Matching nested brackets would give 8.
    EXPECT_EQ(CArray(flat.data(), flat.size(), false).GetLength(), 4u);
}

TEST(ScannerTest, EndSearchStopsAtTheLimitNotTheImageEnd) {
    std::string text = "<< /A 1 >> trailing";
    // Nine bytes cut the closing ">>" in half. The second ">" is in the buffer but beyond the
    // given size, so it must not be used.
    EXPECT_THROW(CDictionary(text.data(), 9), CStatusError);
    EXPECT_EQ(CDictionary(text.data(), 10).GetLength(), 10u);
}

// Stream data inside an unclosed value: the bytes are binary, so a "(" there opens nothing.
TEST(ScannerTest, StreamDataIsNotReadForStrings) {
    // Were the three "(" taken as string openers, the final "]" would be swallowed and the
    // constructor would raise. The expected length drops only the trailing " x".
    std::string text = "[ 1 0 obj << >> stream\n((( endstream ] x";
    EXPECT_EQ(CArray(text.data(), text.size()).GetLength(), text.size() - 2);
}

// GoogleTest does not allow TEST and TEST_F to share a suite name, so the tests that read the log
// need a suite of their own.
class ScannerLogTest : public logtest::LogTest {};

TEST_F(ScannerLogTest, UnclosedElementIsLoggedAndRaisesFormat) {
    std::string text = "<< /A 1";
    // A try block replaces EXPECT_THROW because the code carried by the exception is checked too;
    // it must agree with the rc written to the log.
    try {
        CDictionary dictionary(text.data(), text.size());
        FAIL() << "no exception";
    } catch (const CStatusError& e) {
        EXPECT_EQ(e.Code(), -3);
    }
    EXPECT_NE(TempLog().find("Unclosed element. Exiting with rc = -3"), std::string::npos);
}

// NextElement skips white space but not the element it starts on, so each "from" is the offset
// just after the previous element. From 29 it passes "\r\n", meets the closing "]" and returns -1;
// 33 is past the end and also gives -1.
TEST_F(ScannerLogTest, NextElementWalksAnArray) {
    std::string text = "[.5 -.5 /N (s) 1 0 R <</A 1>>\r\n]";
    CArray array(text.data(), text.size());
    const struct {
        Pos from;
        Pos at;
        int type;
    } steps[] = {{1, 1, kElementNumber},
                 {3, 4, kElementNumber},
                 {7, 8, kElementName},
                 {10, 11, kElementString},
                 {14, 15, kElementReference},
                 {20, 21, kElementDictionary},
                 {29, -1, 0},
                 {33, -1, 0}};
    for (const auto& step : steps) {
        EXPECT_EQ(array.NextElement(step.from), step.at) << step.from;
        if (step.at >= 0) {
            EXPECT_EQ(array.GetElementType(step.at), step.type) << step.from;
        }
    }

    std::string bad = "[1 ? 2]";
    CArray broken(bad.data(), bad.size());
    EXPECT_EQ(broken.NextElement(1), 1);
    // From 2 the first byte after white space is "?", which is neither an element nor the closing
    // bracket, so this raises instead of returning -1.
    EXPECT_THROW(broken.NextElement(2), CStatusError);
    EXPECT_NE(TempLog().find("Incorrect object type. Exiting with rc = -3"), std::string::npos);
}

// The window of 11 bytes ends right after "/Page", so "Pages" further on is out of reach.
// MatchRegex searches forward from the given position, unlike MatchHere: from 0 it finds "Page" at
// 7, while from 8 only "age" is left.
TEST(ScannerTest, MatchRegexIsBoundedByTheWindow) {
    std::string text = "/Type /Page /Type /Pages";
    View view(text, 11, text.size());
    CRegPattern pages("Pages");
    CRegPattern page("Page");
    EXPECT_FALSE(view.MatchRegex(&pages, 0));
    EXPECT_TRUE(view.MatchRegex(&page, 0));
    EXPECT_EQ(page.GroupOffset(0), 7);
    EXPECT_TRUE(view.MatchRegex(&page, 7));
    EXPECT_FALSE(view.MatchRegex(&page, 8));
    EXPECT_FALSE(view.MatchRegex(&page, 12)); // outside the window
    EXPECT_FALSE(view.MatchRegex(nullptr, 0));
    CRegPattern broken("(");
    EXPECT_FALSE(view.MatchRegex(&broken, 0));
    EXPECT_EQ(text, "/Type /Page /Type /Pages"); // nothing written
}

// Reading stops at the first byte that is not a digit, and values too large for an int are clamped
// to its limits. Text without a leading number gives 0, which a caller cannot tell from a real
// zero. "+5" also gives 0, although GetElementType accepts a leading plus as a number.
TEST(ScannerTest, ReadInteger) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"-12", -12},
        {"1,5", 1},
        {"42 0 R", 42},
        {"abc", 0},
        {"", 0},
        {"--5", 0},
        {"12.9", 12},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"+5", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(View(text).ReadInteger(0), c.value) << c.text;
    }
    std::string text = "12";
    EXPECT_EQ(View(text, 1, 2).ReadInteger(0), 1); // bounded by the window
    EXPECT_EQ(View(text).ReadInteger(5), 0);
}

// The position is that of the "/", which is left out of the result. A digit ends the run, so
// "/Type1C" yields "Type" and "/9" nothing, whereas a comma is kept. A slash on the last byte and
// a negative position both give an empty string.
TEST(ScannerTest, ReadLetters) {
    std::string text = "/Type1C /A,b /9 /";
    View view(text);
    EXPECT_EQ(view.ReadLetters(0), "Type");
    EXPECT_EQ(view.ReadLetters(8), "A,b");
    EXPECT_EQ(view.ReadLetters(13), "");
    EXPECT_EQ(view.ReadLetters(16), "");
    EXPECT_EQ(view.ReadLetters(-4), "");
}

} // namespace
