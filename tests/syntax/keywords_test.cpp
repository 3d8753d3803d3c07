// The structure keyword searches: plain byte searches with the pattern search's bounds, passing
// over the keywords that stream data holds.
#include <gtest/gtest.h>

#include <string>

#include "syntax/keywords.h"
#include "syntax/syntax.h"

using namespace PDFParser;

namespace {

class View : public CPDFSyntax {
public:
    explicit View(const std::string& text) { SetWindow(text.data(), text.size(), text.size()); }
};

// Without stream data the answer is the pattern search's for every start and limit, both ways,
// at the window's edges too.
TEST(KeywordSearch, SameAnswerAsThePatternSearch) {
    const std::string texts[] = {
        "trailer",
        "xtrailer<<>>trailertrailer trai",
        "%%EOF\n%%EO%%EOF%%%EOF",
        "startxref\r\n0\r\n%%EOF\r\ntrailer",
        "",
        "tra",
    };
    for (const std::string& text : texts) {
        const View view(text);
        const Pos n = static_cast<Pos>(text.size());
        for (const char* word : {"trailer", "%%EOF", "startxref", "t"}) {
            for (Pos start = -2; start <= n + 1; ++start) {
                for (Pos limit = -2; limit <= n + 1; ++limit) {
                    for (int step : {+1, -1}) {
                        EXPECT_EQ(FindKeyword(view, nullptr, word, start, limit, step),
                                  view.FindPattern(word, start, limit, step))
                            << '"' << text << "\" " << word << ' ' << start << ' ' << limit << ' '
                            << step;
                    }
                }
            }
        }
    }
}

TEST(KeywordSearch, PassesOverStreamData) {
    // "trailer" at 0, 15 and 23 (in the data, which begins at 15), 41 (after endstream at 31).
    const std::string text = "trailer stream\ntrailer trailer\nendstream trailer end";
    const View view(text);
    const Pos n = static_cast<Pos>(text.size());
    struct Case {
        const char* what;
        bool bracketed; // the data ends at the first endstream before limit, else at 30
        Pos limit;
        Pos start;
        int step;
        Pos found;
    } cases[] = {
        {"known, backward from the end", false, 0, n - 1, -1, 41},
        {"known, backward from inside", false, 0, 23, -1, 0},
        {"known, forward", false, 0, 1, +1, 41},
        {"known, forward from inside", false, 0, 15, +1, 41},
        {"bracketed, backward", true, n, 40, -1, 0},
        {"bracketed, forward", true, n, 1, +1, 41},
        // No endstream before the limit: a stream cut off, the bytes after it are not data.
        {"cut off, backward", true, 31, 40, -1, 23},
        {"cut off, forward", true, 31, 1, +1, 15},
    };
    for (const Case& c : cases) {
        CStreamData data;
        if (c.bracketed)
            data.AddBracketed(15, c.limit);
        else
            data.AddKnown(15, 30);
        EXPECT_EQ(FindKeyword(view, &data, "trailer", c.start, c.step > 0 ? n : -1, c.step),
                  c.found)
            << c.what;
    }
}

TEST(KeywordSearch, SpansInOrderWithoutOverlap) {
    const std::string text = "aaaa trailer bbbb trailer cccc trailer dddd";
    const View view(text);
    CStreamData data;
    data.AddKnown(5, 12);
    data.AddKnown(10, 20); // overlaps the first: left out
    data.AddKnown(26, 33);
    data.AddKnown(0, 0); // empty: left out
    data.AddKnown(-5, 3);
    EXPECT_EQ(data.Size(), 2u);
    EXPECT_EQ(FindKeyword(view, &data, "trailer", 0, 43, +1), 18);
    EXPECT_EQ(FindKeyword(view, &data, "trailer", 42, -1, -1), 18);
    EXPECT_EQ(FindKeyword(view, &data, "trailer", 17, -1, -1), -1);
    data.Clear();
    EXPECT_EQ(FindKeyword(view, &data, "trailer", 42, -1, -1), 31);
}

} // namespace
