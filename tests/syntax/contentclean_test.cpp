// The cleaning of damaged content: which operations stay, how the states are balanced, and the
// names the kept operations select.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "syntax/contentclean.h"

using PDFParser::CleanContent;
using Names = std::vector<std::string>;

namespace {

// Runs CleanContent on short texts and compares the text it keeps, its count of dropped operations
// and the names it collects. The function takes plain bytes and returns one result object, so the
// cases share no state and can run in any order. Operations are judged one by one: an operator
// with wrong operands goes together with them, and reading resumes behind it. A last test uses
// very long damaged input to show that the good operations in between still come through.
struct Case {
    const char* what;
    std::string content;
    std::string kept;
    size_t dropped;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class Clean : public ::testing::TestWithParam<Case> {};

TEST_P(Clean, KeepsWellFormedOperations) {
    const Case& c = GetParam();
    const PDFParser::CCleanedContent cleaned = CleanContent(c.content.data(), c.content.size());
    EXPECT_EQ(c.kept, cleaned.text);
    // The text alone would not show how many operations went, so the count is checked separately.
    EXPECT_EQ(c.dropped, cleaned.droppedOperations);
}

// A line end in the expected text marks a place where something was dropped or a closing operator
// was added. In "1 0 RG 0 0 m 5 l S" RG has two of its three operands and l one of its two, so "0
// 0 m" and "S" remain with two drops. In "q BMC BT" the BMC lacks its tag and goes, so only ET and
// Q are added; with "/P BMC" the mark is open as well and the closing order is ET, EMC, Q.
INSTANTIATE_TEST_SUITE_P(
    ContentClean, Clean,
    ::testing::Values(
        Case{"well-formed content is kept as written",
             "q 1 0 0 1 0 0 cm BT /F1 12 Tf 10 20 Td (Hi) Tj [(a) -20 (b)] TJ ET Q % end",
             "q 1 0 0 1 0 0 cm BT /F1 12 Tf 10 20 Td (Hi) Tj [(a) -20 (b)] TJ ET Q", 0},
        Case{"too few operands", "1 0 RG 0 0 m 5 l S", "0 0 m\nS", 2},
        Case{"operands of the wrong type", "/F1 (12) Tf 1 w (x) 2 re /a g", "1 w", 3},
        Case{"too many operands", "1 2 3 w 4 J", "4 J", 1},
        Case{"an unknown operator and its operands", "1 2 xq 3 w", "3 w", 1},
        Case{"unknown operators inside BX/EX stay", "BX 1 2 xq EX", "BX 1 2 xq EX", 0},
        Case{"a Q without q, an ET without BT", "Q ET q Q", "q Q", 2},
        Case{"a BT inside a text object", "BT BT (a) Tj ET", "BT\n(a) Tj ET", 1},
        Case{"text showing outside a text object", "(a) Tj 1 2 Td BT (b) Tj ET", "BT (b) Tj ET", 2},
        Case{"what is open is closed", "q BMC BT", "q\nBT\nET\nQ\n", 1},
        Case{"open states closed in order", "q /P BMC BT (x) Tj",
             "q /P BMC BT (x) Tj\nET\nEMC\nQ\n", 0},
        Case{"a stray byte spoils its operation only", "1 w ) 2 w 3 w", "1 w\n3 w", 1},
        Case{"a bad hexadecimal string", "BT <41> Tj <4G> Tj ET 2 w", "BT <41> Tj\nET 2 w", 2},
        Case{"an unclosed string ends the content", "1 w (abc 2 w", "1 w", 0},
        // The stray "[" spoils the operation it stands in.
        Case{"a keyword inside an array breaks the array only", "[1 2 m 3 4 l S", "3 4 l S", 1},
        Case{"a bad name escape", "/A#4 gs /A#41 gs", "/A#41 gs", 1},
        Case{"operands without an operator at the end", "1 w 2 3", "1 w", 1},
        Case{"a property list as dictionary or name",
             "/Span <</MCID 0 /A [1 (x)]>> BDC EMC /P /Q DP",
             "/Span <</MCID 0 /A [1 (x)]>> BDC EMC /P /Q DP", 0},
        Case{"a dash array", "[3 1] 0 d [(a)] 0 d", "[3 1] 0 d", 1},
        Case{"colours", "1 sc 0 1 0 SC /P0 scn 0.5 /P1 SCN (x) sc",
             "1 sc 0 1 0 SC /P0 scn 0.5 /P1 SCN", 1},
        Case{"an inline image is kept whole", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01) EI Q q Q",
             "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01) EI\nq Q", 1},
        Case{"an inline image without EI ends the content", "1 w BI /W 1 ID \x01\x02", "1 w", 1},
        Case{"a malformed inline image dictionary", "BI /W ) ID x EI 1 w", "1 w", 4},
        Case{"numbers", "+1 -.5 3. 0 0 0 cm 1.2.3 w 1e3 w", "+1 -.5 3. 0 0 0 cm", 4},
        Case{"comments between kept operations stay", "1 w % note\n2 w", "1 w % note\n2 w", 0}));

TEST(ContentClean, NamesOfKeptOperations) {
    // F1 is used twice but listed once. F2 is missing because a string stands where the size
    // belongs, and Im3 because Do takes one operand, not three. The ")" after the second gs spoils
    // the operation that follows it, so GS2 stays and Im2 goes.
    const std::string content = "/F1 1 Tf /F1 2 Tf /GS1 gs /CS0 cs /P1 scn /Im1 Do /Sh1 sh "
                                "/F2 (x) Tf /GS2 gs) /Im2 Do 1 2 /Im3 Do";
    const PDFParser::CCleanedContent c = CleanContent(content.data(), content.size());
    EXPECT_EQ((Names{"F1"}), c.fonts);
    EXPECT_EQ((Names{"GS1", "GS2"}), c.graphicStates);
    EXPECT_EQ((Names{"CS0"}), c.colorSpaces);
    EXPECT_EQ((Names{"P1"}), c.patterns);
    EXPECT_EQ((Names{"Im1"}), c.xObjects);
    EXPECT_EQ((Names{"Sh1"}), c.shadings);

    // Only the second operand of BDC and DP counts, and only when it is a name: the tags Span and
    // Tag are not recorded, the inline dictionary gives nothing, and MC2 goes with its spoiled
    // operation.
    const std::string marked = "/Span /MC0 BDC EMC /Tag /MC1 DP /X <</A 1>> BDC EMC /Y /MC2 ) BDC";
    EXPECT_EQ((Names{"MC0", "MC1"}), CleanContent(marked.data(), marked.size()).properties);
}

TEST(ContentClean, DeepNestingAndLongRunsStayBounded) {
    // Unclosed arrays and dictionaries nested deeply, and a long run of operands, are damage
    // that the cleaning reads through without keeping anything of it.
    std::string content(100000, '[');
    // The first w ends the operation that the open arrays spoiled, so "1 w" starts afresh and is
    // kept. The w after the dictionaries does the same for "2 w".
    content += " w 1 w ";
    for (int i = 0; i < 50000; ++i)
        content += "<< ";
    content += "w 2 w ";
    for (int i = 0; i < 100000; ++i)
        content += "1 ";
    // The operator re takes four operands, so the run of 100000 is dropped with it and "3 w" is
    // the third operation kept.
    content += "re 3 w";
    const PDFParser::CCleanedContent c = CleanContent(content.data(), content.size());
    EXPECT_EQ(3u, c.keptOperations);
    EXPECT_EQ("1 w\n2 w\n3 w", c.text);
    // A null pointer with length zero is accepted and gives an empty text.
    EXPECT_TRUE(CleanContent(nullptr, 0).text.empty());
}

} // namespace
