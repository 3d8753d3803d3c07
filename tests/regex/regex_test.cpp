// Matching, captures, compile errors, the case-insensitive rewrite, sharing between copies and
// the bounded and anchored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex/regprogram.h"

namespace {

// A null marks a slot whose group took no part in the match. It reads as "" with length 0, just
// like a group that matched nothing, so only the offset of -1 tells the two apart. In "x(a*)(b?)y"
// on "xaay" slot 2 is "" because b? ran and took nothing.
constexpr const char* kUnset = nullptr;

// A case that must fail leaves groups empty, so the slot loop runs zero times and just the return
// value and lastGroup are checked.
struct MatchCase {
    const char* pattern;
    const char* subject;
    bool matches;
    std::vector<const char*> groups; // slots 0.. in order; kUnset for an unset slot
    // The last slot before the first unset one, not the highest slot that is set.
    // "^((true)|(false))" on "false]" gives 1, since slot 2 is unset although slot 3 holds
    // "false"; on "true]" slots 0 to 2 are set and it gives 2. A failed match gives -1.
    int lastGroup;
};

std::string Describe(const MatchCase& c) {
    return std::string("pattern \"") + c.pattern + "\" subject \"" + c.subject + "\"";
}

TEST(RegexMatch, Table) {
    // The first alternative that lets the rest match wins, not the longest one.
    // "(a|ab)(c|bcd)(d*)" on "abcd" takes a, fails on c, takes bcd and leaves "" for d*. "a||b" on
    // "b" stops at the empty second alternative and never gets to b. A repeated group keeps its
    // last round, so "(a|b)+" on "xabba" captures "a".
    const std::vector<MatchCase> cases = {
        {"^((true)|(false))", "false]", true, {"false", "false", kUnset, "false"}, 1},
        {"^((true)|(false))", "true]", true, {"true", "true", "true", kUnset}, 2},
        {"^[0-9]+ [0-9]+ obj", "12 0 obj", true, {"12 0 obj"}, 0},
        {"^[0-9]+ [0-9]+ obj", " 12 0 obj", false, {}, -1},
        {"[0-9]+ [0-9]+ obj", "x 12 0 obj <<", true, {"12 0 obj"}, 0},
        {"\\/Type", "<</Type", true, {"/Type"}, 0},
        {"\\/Type", "Type", false, {}, -1},
        {"a\\.b", "axb a.b", true, {"a.b"}, 0},
        {"a\\.b", "axb", false, {}, -1},
        {"a\\*", "aa*", true, {"a*"}, 0},
        {"(ab)*c", "xababc", true, {"ababc", "ab"}, 1},
        {"(a|b)+", "xabba", true, {"abba", "a"}, 1},
        {"x(a*)(b?)y", "xaay", true, {"xaay", "aa", ""}, 2},
        {"(a|ab)(c|bcd)(d*)", "abcd", true, {"abcd", "a", "bcd", ""}, 3},
        {"a*ab", "aaab", true, {"aaab"}, 0},
        {"ab*c", "ac", true, {"ac"}, 0},
        {"ab+c", "ac", false, {}, -1},
        {"ab+c", "abbbc", true, {"abbbc"}, 0},
        {"colou?r", "colour color", true, {"colour"}, 0},
        {"abc*", "abab abcc", true, {"ab"}, 0},
        {"a|b|c", "zzc", true, {"c"}, 0},
        {"$", "abc", true, {""}, 0},
        {"^$", "", true, {""}, 0},
        {"^$", "x", false, {}, -1},
        {".*", "", true, {""}, 0},
        {"a.c", "abc", true, {"abc"}, 0},
        {"a.c", "ac", false, {}, -1},
        {"\\<word\\>", "swordfish a word", true, {"word"}, 0},
        {"\\<word\\>", "swordfish words", false, {}, -1},
        {"[]a]+", "x]a]", true, {"]a]"}, 0},
        {"[^-a]+", "--abc", true, {"bc"}, 0},
        {"[a-]+", "xa-a", true, {"a-a"}, 0},
        {"[a-c-e]+", "xbde", true, {"bde"}, 0},
        {"[^a-z]+", "abc123def", true, {"123"}, 0},
        {"()", "z", true, {"", ""}, 1},
        {"a||b", "b", true, {""}, 0},
        {"(\\/[-a-zA-Z0-9+_]+) ([0-9]+ [0-9]+ R)",
         "<< /Font 12 0 R >>",
         true,
         {"/Font 12 0 R", "/Font", "12 0 R"},
         2},
        {"^(([+-]?([0-9]+)(\\.[0-9]+)?))",
         "-12.5 0",
         true,
         {"-12.5", "-12.5", "-12.5", "12", ".5"},
         4},
        {"^(([+-]?([0-9]+)(\\.[0-9]+)?))", "7]", true, {"7", "7", "7", "7", kUnset}, 3},
        {"\\((.+)\\)", "x (a) (b) y", true, {"(a) (b)", "a) (b"}, 1},
        {"\\Type[^a-zA-Z0-9]*\\/Font[^a-zA-Z0-9]", "/Type /Font>>", true, {"Type /Font>"}, 0},
        {"a\nb", "a\nb", true, {"a\nb"}, 0},
    };
    for (const MatchCase& c : cases) {
        CRegPattern p(c.pattern);
        // A pattern that does not compile ends the whole table here, as none of the checks below
        // would mean anything for it. The later checks use EXPECT, so one wrong case does not hide
        // the others.
        ASSERT_TRUE(p.IsCompiled()) << Describe(c) << ": " << p.ErrorText();
        EXPECT_EQ(p.Match(c.subject), c.matches) << Describe(c);
        EXPECT_EQ(p.LastGroup(), c.lastGroup) << Describe(c);
        for (size_t slot = 0; slot < c.groups.size(); ++slot) {
            const char* want = c.groups[slot];
            int s = static_cast<int>(slot);
            EXPECT_EQ(p.GetGroup(s), want ? want : "") << Describe(c) << " slot " << slot;
            EXPECT_EQ(p.GetGroupLength(s), want ? static_cast<int>(std::strlen(want)) : 0)
                << Describe(c) << " slot " << slot;
            if (want == kUnset) {
                EXPECT_EQ(p.GroupOffset(s), -1) << Describe(c);
            }
        }
    }
}

// The match starts at 8, after "/Parent ", and the later "12 0 R" is not reported. Group offsets
// count from the start of the subject and not from the match: the second number is at 10, not at
// 2.
TEST(RegexMatch, FirstPositionWinsAndOffsetsAreFromTheSubject) {
    CRegPattern p("([0-9]+) ([0-9]+) R");
    const char* subject = "/Parent 3 0 R /Contents 12 0 R";
    ASSERT_TRUE(p.Match(subject));
    EXPECT_EQ(p.GroupOffset(0), 8);
    EXPECT_EQ(p.GroupOffset(1), 8);
    EXPECT_EQ(p.GroupOffset(2), 10);
    EXPECT_EQ(p.GetGroup(0), "3 0 R");
}

// The whole match and nine groups fill the ten slots. A slot number beyond them, or a negative
// one, must give the answers of an unset slot and not read outside the table.
TEST(RegexMatch, SlotsOutsideTheTenReadAsUnset) {
    CRegPattern p("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    ASSERT_TRUE(p.Match("abcdefghi"));
    EXPECT_EQ(p.LastGroup(), 9);
    EXPECT_EQ(p.GetGroup(9), "i");
    for (int slot : {10, 11, 1000, -1}) {
        EXPECT_EQ(p.GetGroup(slot), "");
        EXPECT_EQ(p.GetGroupLength(slot), 0);
        EXPECT_EQ(p.GroupOffset(slot), -1);
    }
}

// Captures live in the pattern object, so a failed match has to wipe what the previous one stored.
// Otherwise a caller that ignores the return value would read the old "b" as a result of "xyz".
TEST(RegexMatch, FailedMatchClearsTheCaptures) {
    CRegPattern p("(b)");
    ASSERT_TRUE(p.Match("abc"));
    EXPECT_FALSE(p.Match("xyz"));
    EXPECT_EQ(p.LastGroup(), -1);
    EXPECT_EQ(p.GetGroup(1), "");
    EXPECT_EQ(p.GroupOffset(0), -1);
}

struct ErrorCase {
    const char* pattern;
    const char* error;
};

TEST(RegexCompile, ErrorTexts) {
    // The table keeps only the pointer from c_str(), so this string must outlive it.
    const std::string tooBig(40000, 'a');
    const std::vector<ErrorCase> cases = {
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
        {"((((((((((a))))))))))", "too many ()"},
        {"a**", "nested *?+"},
        {"a+?", "nested *?+"},
        {"(ab)*+", "nested *?+"},
        {"(a*)*", "*+ operand could be empty"},
        {"(a*)*b", "*+ operand could be empty"},
        {"(a|b?)+", "*+ operand could be empty"},
        {"(^)*", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"\\<*", "*+ operand could be empty"},
        {"[z-a]", "invalid [] range"},
        {"[abc", "unmatched []"},
        {"[]", "unmatched []"},
        {"[^", "unmatched []"},
        {"(abc", "unterminated ()"},
        {"abc)", "unmatched ()"},
        {"*a", "?+* follows nothing"},
        {"a|+b", "?+* follows nothing"},
        {"(?)", "?+* follows nothing"},
        {"abc\\", "trailing \\\\"},
        {nullptr, "NULL argument to regcomp"},
        {tooBig.c_str(), "regexp too big"},
    };
    for (const ErrorCase& c : cases) {
        CRegPattern p(c.pattern);
        // A std::string cannot be built from a null pointer, so that case gets a name of its own.
        // The cut at 40 characters keeps the 40000 letters of the oversized pattern out of a
        // failure message.
        std::string name = c.pattern ? std::string(c.pattern).substr(0, 40) : "(null)";
        EXPECT_FALSE(p.IsCompiled()) << name;
        EXPECT_EQ(p.ErrorText(), c.error) << name;
        // Matching an uncompiled pattern fails quietly.
        EXPECT_FALSE(p.Match("aaaa"));
        // The failed match replaces the compile error with its own text, so the compile error has
        // to be checked before Match is called. This text in turn must be read before GetGroup,
        // which clears it.
        EXPECT_EQ(p.ErrorText(), "corrupted regexp") << name;
        EXPECT_EQ(p.LastGroup(), -1);
        EXPECT_EQ(p.GetGroup(0), "");
        EXPECT_EQ(p.ErrorText(), "") << "GetGroup clears the error texts";
    }
}

TEST(RegexCompile, AcceptedEdges) {
    // Nine groups, an optional empty group, a range of one character, a program just in size.
    for (const char* ok : {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "(a*)?", "(|a)", "[a-a]", "a|"}) {
        CRegPattern p(ok);
        EXPECT_TRUE(p.IsCompiled()) << ok << ": " << p.ErrorText();
    }
    // 1 magic + BRANCH (3) + EXACTLY (3 + n + 1) + END (3) = n + 11 bytes.
    EXPECT_TRUE(CRegPattern(std::string(32766 - 11, 'a').c_str()).IsCompiled());
    // One letter more gives 32756 + 11 = 32767 bytes, one past the 32766 that the line above just
    // reaches.
    EXPECT_FALSE(CRegPattern(std::string(32766 - 10, 'a').c_str()).IsCompiled());
}

// The number 24 still has a text and 25 does not, which pins the upper edge of the table. Zero and
// negative numbers must get the fallback text too and not index the table.
TEST(RegexCompile, ErrorNumbersOutsideTheTableAreUnknown) {
    EXPECT_STREQ(CRegErrorHandler::ErrorText(0), "Unknown error");
    EXPECT_STREQ(CRegErrorHandler::ErrorText(25), "Unknown error");
    EXPECT_STREQ(CRegErrorHandler::ErrorText(-3), "Unknown error");
    EXPECT_STREQ(CRegErrorHandler::ErrorText(20), "internal error: \\0|) unexpected");
    EXPECT_STREQ(CRegErrorHandler::ErrorText(24), "NULL regexp");
}

// A null subject is refused whatever length comes with it, so the 4 is never used to read from it.
// The error text stays in the object until ClearError or a call that clears it.
TEST(RegexMatch, NullSubject) {
    CRegPattern p("a");
    EXPECT_FALSE(p.Match(nullptr));
    EXPECT_EQ(p.ErrorText(), "NULL argument to regexec");
    EXPECT_FALSE(p.Match(nullptr, 4));
    EXPECT_FALSE(p.MatchHere(nullptr, 4));
    p.ClearError();
    EXPECT_EQ(p.ErrorText(), "");
}

// Letters outside brackets become a set of both cases, and sets are copied unchanged. The
// backslash of "\\Type" is dropped, because kept before "[Tt]" it would turn the bracket into a
// literal. An escaped bracket opens no set, so the a in "\\[a" is still rewritten. In "[]a]b" the
// first ] is a member, so the set ends at the second one and only b changes.
TEST(RegexCaseInsensitive, Rewrite) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Type", "[Tt][Yy][Pp][Ee]"}, {"[a-z]+", "[a-z]+"}, {"\\/Ty[^pe]e", "\\/[Tt][Yy][^pe][Ee]"},
        {"[]a]b", "[]a][Bb]"},        {"\\[a", "\\[[Aa]"},  {"\\Type", "[Tt][Yy][Pp][Ee]"},
        {"0-9 ()", "0-9 ()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegCaseInsensitive(c.first), c.second) << c.first;
}

TEST(RegexCaseInsensitive, Matching) {
    CRegPattern type("\\/type", true);
    EXPECT_TRUE(type.Match("<< /TYPE /Page"));
    EXPECT_EQ(type.GetGroup(0), "/TYPE");
    CRegPattern set("^[a-z]+$", true); // letters inside brackets keep their case
    EXPECT_FALSE(set.Match("ABC"));
    EXPECT_TRUE(set.Match("abc"));
    CRegPattern plain("\\/type");
    EXPECT_FALSE(plain.Match("/TYPE"));
}

// A copy starts with the captures its source has at that moment, and from then on each object
// changes only its own. Captures kept with the shared program would let the match on "width=640"
// overwrite the "x" that the original still reports.
TEST(RegexSharing, CopiesDoNotSeeEachOthersCaptures) {
    CRegPattern original("([a-z]+)=([0-9]+)");
    ASSERT_TRUE(original.Match("x=1 key=42"));
    CRegPattern copy(original);
    CRegPattern assigned("unrelated");
    assigned = original;
    EXPECT_EQ(copy.GetGroup(1), "x");

    ASSERT_TRUE(copy.Match("width=640"));
    EXPECT_EQ(copy.GetGroup(1), "width");
    EXPECT_EQ(original.GetGroup(1), "x");
    EXPECT_EQ(original.GetGroup(2), "1");
    EXPECT_EQ(assigned.GetGroup(1), "x");

    // A failed match clears captures as well, so it must reach no further than the object it was
    // called on: the other two keep their last group of 2.
    EXPECT_FALSE(assigned.Match("nothing here"));
    EXPECT_EQ(original.LastGroup(), 2);
    EXPECT_EQ(copy.LastGroup(), 2);
    ASSERT_TRUE(original.Match("h=9"));
    EXPECT_EQ(original.GetGroup(1), "h");
    EXPECT_EQ(copy.GetGroup(1), "width");

    // Assigning an object to itself must leave its program usable. An assignment that let go of
    // the old program before taking over the new one would have nothing left to match with.
    CRegPattern self("a");
    self = self;
    EXPECT_TRUE(self.Match("a"));
}

// A subject in a buffer of exactly its length, with no terminating zero after it, so that a
// read past the end shows under AddressSanitizer.
class Bounded {
public:
    explicit Bounded(const std::string& text) : size_(text.size()), data_(new char[size_ + 1]) {
        std::memcpy(data_.get(), text.data(), size_);
    }
    // No zero follows these bytes, so the pointer has to be passed together with size().
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    // The size is declared before the buffer because members are initialized in declaration order
    // and the allocation reads it.
    size_t size_;
    std::unique_ptr<char[]> data_;
};

// The subject is a std::string because some cases hold a zero byte: std::string("ab\0cd", 5) keeps
// all five bytes, where a plain C string would stop after two.
struct BoundedCase {
    const char* pattern;
    std::string subject;
    bool here;
    bool matches;
    const char* whole;
};

// The subject ends at the given length or at the first zero byte, whichever comes first. In the
// five bytes "ab\0cd" the pattern "d" finds nothing and "b$" matches, since the end is at 2.
// MatchHere tries only the first position, so it fails on "x12 0 obj" although a number starts at
// 1.
TEST(RegexBounded, LengthEndsTheSubject) {
    const std::vector<BoundedCase> cases = {
        {"obj", "12 0 ob", false, false, ""},
        {"obj$", "12 0 obj", false, true, "obj"},
        {".*", "abc", false, true, "abc"},
        {"[a-z]*$", "12abc", false, true, "abc"},
        {"c*", "ccc", true, true, "ccc"},
        {"[^x]+", "abc", true, true, "abc"},
        {"(ab)+", "ababab", true, true, "ababab"},
        {"\\>", "word", false, true, ""},
        {"d", std::string("ab\0cd", 5), false, false, ""},
        {"b$", std::string("ab\0cd", 5), false, true, "b"},
        {".*", std::string("ab\0cd", 5), true, true, "ab"},
        {"[0-9]+ [0-9]+ obj", "x12 0 obj", true, false, ""},
        {"[0-9]+ [0-9]+ obj", "12 0 obj", true, true, "12 0 obj"},
        {"^0 obj", "12 0 obj", false, false, ""},
        {"x", "", false, false, ""},
        {"$", "", true, true, ""},
    };
    for (const BoundedCase& c : cases) {
        Bounded subject(c.subject);
        // Compared again after the match, this copy would expose a matcher that marks the end of
        // the subject by writing a zero into the caller's buffer.
        std::string before(subject.data(), subject.size());
        CRegPattern p(c.pattern);
        bool got = c.here ? p.MatchHere(subject.data(), subject.size())
                          : p.Match(subject.data(), subject.size());
        EXPECT_EQ(got, c.matches) << c.pattern << " on \"" << c.subject << "\"";
        EXPECT_EQ(p.GetGroup(0), c.whole) << c.pattern;
        if (got && c.here) {
            EXPECT_EQ(p.GroupOffset(0), 0);
        }
        EXPECT_EQ(std::string(subject.data(), subject.size()), before) << "subject written";
    }
}

TEST(RegexBounded, MatchHereDoesNotLookBeforeItsStart) {
    // The byte before the start is a word character, but it is not part of the subject.
    const std::string text = "aword";
    CRegPattern p("\\<word");
    EXPECT_TRUE(p.MatchHere(text.data() + 1, text.size() - 1));
    // With the whole text as the subject the w follows an a, so no word starts there and the
    // search fails.
    EXPECT_FALSE(p.Match(text.c_str()));
    CRegPattern bol("^w");
    EXPECT_TRUE(bol.MatchHere(text.data() + 1, text.size() - 1));
}

// The answer is -1 when no single first byte can be named. "a+b" needs at least one a, while "a*b"
// may also start with b. An ^ takes up no byte, so "^abc" still gives a. The value may be
// cautious: "\\<ab" gives -1 though its matches start with a, which can cost speed but never a
// match.
TEST(RegexFirstByte, TheOneByteEveryMatchStartsWith) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"/Type", '/'}, {"\\/Type", '/'}, {"(ab)", 'a'}, {"(a|ab)c", 'a'}, {"a+b", 'a'},
        {"[x]y", 'x'},  {"^abc", 'a'},    {"a|b", -1},   {"[ab]c", -1},    {"a*b", -1},
        {"x*", -1},     {".b", -1},       {"(a|)b", -1}, {"\\<ab", -1},    {"(x", -1},
        {"^a|b", -1},   {"^$", -1},       {"^", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRegPattern(c.first).FirstByte(), c.second) << c.first;
}

TEST(RegexSearch, SkippedPositionsKeepTheFirstMatch) {
    // A search skips positions that cannot start a match (wrong first byte, or inside a run
    // that a leading repetition already covered); the first match must still win.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"(a|b)*c", "xxbac"}, {"[0-9]+ R", "x 12 R"}, {"(x?y)z", "yyzz"}, {"[^a-y]+q", "abzzq"},
        {"x+y", "xxxzxxy"},   {"a*ab", "aaxaab"},     {"(a*)b", "aacab"}, {"[ab]*c", "abxabc"},
    };
    // These are paired with the cases by index, so a new case needs its entry at the same place
    // here. For "x+y" on "xxxzxxy" the run of three fails at z, and so would a start inside it;
    // the match is "xxy" at 4.
    const std::vector<const char*> wholes = {"bac", "12 R", "yz", "zzq", "xxy", "aab", "ab", "abc"};
    for (size_t i = 0; i < cases.size(); ++i) {
        CRegPattern p(cases[i].first);
        ASSERT_TRUE(p.Match(cases[i].second)) << cases[i].first;
        EXPECT_EQ(p.GetGroup(0), wholes[i]) << cases[i].first;
    }
}

// Get returns the same object each time, which is why a match made through one call can be read
// through the next. It also means that a later match by another user of the pattern replaces these
// captures, so groups must be read before that.
TEST(RegexFixed, CompiledOnceAndShared) {
    static CFixedPattern header("^([0-9]+) ([0-9]+) obj");
    CRegPattern& first = header.Get();
    EXPECT_EQ(&first, &header.Get());
    EXPECT_TRUE(first.IsCompiled());
    ASSERT_TRUE(header.Get().Match("7 0 obj"));
    EXPECT_EQ(header.Get().GetGroup(1), "7");
    EXPECT_STREQ(header.Text(), "^([0-9]+) ([0-9]+) obj");
}

} // namespace
