// Patterns and subjects that would make a naive backtracking matcher run for exponential time
// or exhaust the stack, a differential check against std::regex on small generated cases, and
// a deterministic stream of random pattern/subject pairs that must each finish.
#if defined(__GNUC__) && !defined(__clang__)
// GCC's sanitizer builds warn falsely inside libstdc++'s <regex> (std::function members).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "Common/logger/logger.h"
#include "logger/log_fixture.h"
#include "regex/regex.h"
#include "support/test_support.h"

namespace {

// Routes the log to a stream of its own so that the test can read what was written.
class HostileTest : public logtest::LogTest {
protected:
};

std::string Repeat(const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST_F(HostileTest, ExponentialAlternationStillFindsTheMatch) {
    // Every split of the run of a's into a and aa is a way to fail before the b.
    std::string subject = Repeat("a", 3000) + "b c";
    CRegPattern p("(a|aa)*c");
    ASSERT_TRUE(p.Match(subject.c_str()));
    EXPECT_EQ(p.GroupOffset(0), 3002);
    EXPECT_EQ(p.GetGroup(0), "c");
    EXPECT_EQ(p.GroupOffset(1), -1);

    CRegPattern nested("((a|b)+)+c");
    std::string unmatched = "c" + Repeat("ab", 1000) + "x";
    EXPECT_FALSE(nested.Match(unmatched.c_str()));
    std::string matched = Repeat("ab", 1000) + "c";
    ASSERT_TRUE(nested.Match(matched.c_str()));
    EXPECT_EQ(nested.GetGroupLength(0), 2001);
    EXPECT_EQ(nested.GetGroup(2), "b");

    CRegPattern pairs("(x+x+)+y");
    std::string xs = "y" + Repeat("x", 2500);
    EXPECT_FALSE(pairs.Match(xs.c_str()));
    EXPECT_FALSE(pairs.MatchHere(xs.data() + 1, xs.size() - 1));
}

TEST_F(HostileTest, LoopsOfLongRunsNeedNoMachineStack) {
    // One open choice per character: far deeper than any recursive matcher's stack allows.
    std::string subject = Repeat("ab", 200000) + "c";
    CRegPattern p("^(a|b)*c$");
    ASSERT_TRUE(p.Match(subject.c_str()));
    EXPECT_EQ(p.GetGroupLength(0), 400001);
    EXPECT_EQ(p.GetGroup(1), "b");
}

TEST_F(HostileTest, BoundsFailTheMatchWithALogLine) {
    // More open choices than allowed.
    std::string deep = Repeat("ab", CRegPattern::kMaxChoices / 2 + 16) + "cx cd";
    CRegPattern loop("^(a|b)*cd");
    EXPECT_FALSE(loop.Match(deep.c_str()));
    EXPECT_NE(TempLog().find("Regular expression match abandoned: more than"), std::string::npos)
        << TempLog();

    // Quadratic work per starting position on a subject without the final byte.
    std::string flat = Repeat("a", 20000);
    CRegPattern stars(".*.*.*.*[b]");
    EXPECT_FALSE(stars.Match(flat.c_str()));
    EXPECT_NE(TempLog().find("Regular expression match abandoned after"), std::string::npos)
        << TempLog();
}

TEST(RegexCompileBounds, LongAndNestedPatternsFailCleanly) {
    EXPECT_FALSE(CRegPattern(Repeat("(", 4000).c_str()).IsCompiled());
    EXPECT_FALSE(CRegPattern((Repeat("(", 9) + "a" + Repeat(")", 4000)).c_str()).IsCompiled());
    EXPECT_FALSE(CRegPattern(Repeat("a|", 20000).c_str()).IsCompiled()); // too big
    CRegPattern many(Repeat("[ab]*c?", 500).c_str());
    ASSERT_TRUE(many.IsCompiled());
    std::string subject = Repeat("ab", 1000) + "d";
    EXPECT_TRUE(many.Match(subject.c_str()));
}

// A small deterministic generator (64-bit LCG).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33);
    }
    size_t Below(size_t n) { return n ? Next() % n : 0; }

private:
    uint64_t state_;
};

// Patterns over a, b, c in a syntax that means the same for std::regex (ECMAScript): groups,
// alternatives, the three repetitions, ., simple sets, ^ and $. Both search depth-first with
// greedy repetitions and ordered alternatives, so the whole match must be the same.
std::string GeneratePattern(Random& r, int depth) {
    std::string out;
    size_t pieces = 1 + r.Below(4);
    for (size_t i = 0; i < pieces; ++i) {
        size_t kind = r.Below(depth > 0 ? 10 : 8);
        switch (kind) {
        case 0:
            out += '.';
            break;
        case 1:
            out += "[ab]";
            break;
        case 2:
            out += "[^a]";
            break;
        case 3:
            out += i == 0 && r.Below(4) == 0 ? "^" : "a";
            break;
        case 4:
            out += i == pieces - 1 && r.Below(4) == 0 ? "$" : "b";
            break;
        case 5:
            out += "c";
            break;
        case 6:
            out += "ab";
            break;
        case 7:
            out += "a";
            break;
        default: {
            std::string inner = GeneratePattern(r, depth - 1);
            if (r.Below(2)) inner += "|" + GeneratePattern(r, depth - 1);
            out += "(" + inner + ")";
            break;
        }
        }
        if (out.back() == '^' || out.back() == '$') continue; // no repetition of an anchor
        size_t op = r.Below(6);
        if (op == 0) out += '*';
        if (op == 1) out += '+';
        if (op == 2) out += '?';
    }
    return out;
}

std::string GenerateSubject(Random& r, size_t maxLength) {
    static const char kLetters[] = "aabbc";
    std::string out;
    size_t n = r.Below(maxLength + 1);
    for (size_t i = 0; i < n; ++i)
        out += kLetters[r.Below(5)];
    return out;
}

TEST(RegexDifferential, WholeMatchAgreesWithStdRegex) {
    Random r(20240611);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pattern = GeneratePattern(r, 2);
        std::string subject = GenerateSubject(r, 12);
        CRegPattern p(pattern.c_str());
        if (!p.IsCompiled()) continue; // e.g. a repetition of something that can be empty
        std::regex reference;
        try {
            reference.assign(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            FAIL() << pattern << ": " << e.what();
        }
        std::smatch found;
        bool want = std::regex_search(subject, found, reference);
        bool got = p.Match(subject.c_str());
        ASSERT_EQ(got, want) << "pattern " << pattern << " subject " << subject;
        if (want) {
            ASSERT_EQ(p.GroupOffset(0), found.position(0))
                << "pattern " << pattern << " subject " << subject;
            ASSERT_EQ(p.GetGroup(0), found.str(0))
                << "pattern " << pattern << " subject " << subject;
        }
        ++compared;
    }
    EXPECT_GT(compared, 1500);
}

// Any bytes of the pattern syntax, up to a few hundred characters, against subjects of up to
// 2 KB in exact-size buffers. Nothing is checked but the invariants of a finished match.
TEST(RegexRandom, ArbitraryPairsFinish) {
    static const char kPatternBytes[] = "ab.()|*+?[]^-$\\<>ab(a|b)xyz\n";
    static const char kSubjectBytes[] = "aaabbbxyz ()[]\\-\n";
    Random r(7);
    int compiled = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pattern;
        size_t n = r.Below(i % 10 == 0 ? 400 : 40);
        for (size_t k = 0; k < n; ++k)
            pattern += kPatternBytes[r.Below(sizeof kPatternBytes - 1)];
        std::string subject;
        size_t m = r.Below(2048);
        for (size_t k = 0; k < m; ++k)
            subject += kSubjectBytes[r.Below(sizeof kSubjectBytes - 1)];
        std::unique_ptr<char[]> exact(new char[m + 1]);
        std::memcpy(exact.get(), subject.data(), m);

        CRegPattern p(pattern.c_str(), r.Below(4) == 0);
        if (!p.IsCompiled()) continue;
        ++compiled;
        for (int form = 0; form < 3; ++form) {
            bool matched = form == 0   ? p.Match(subject.c_str())
                           : form == 1 ? p.Match(exact.get(), m)
                                       : p.MatchHere(exact.get(), m);
            if (!matched) {
                ASSERT_EQ(p.LastGroup(), -1);
                continue;
            }
            ASSERT_GE(p.LastGroup(), 0);
            for (int slot = 0; slot < 10; ++slot) {
                long offset = p.GroupOffset(slot);
                int length = p.GetGroupLength(slot);
                ASSERT_GE(length, 0);
                if (offset < 0) continue;
                ASSERT_LE(static_cast<size_t>(offset) + static_cast<size_t>(length), m);
                ASSERT_EQ(p.GetGroup(slot),
                          subject.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
            }
            if (form == 2) {
                ASSERT_EQ(p.GroupOffset(0), 0);
            }
        }
    }
    EXPECT_GT(compiled, 300);
}

} // namespace
