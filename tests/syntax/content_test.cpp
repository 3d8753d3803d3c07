// The content-stream check: operator detection and the names recorded for gs, Tf, CS and cs.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "syntax/content.h"

using PDFParser::CContentStream;
using Names = std::vector<std::string>;

namespace {

// Feeds small content streams to CContentStream and checks which names its check records, which
// text it leaves and where it finds operators. The tests append bytes, call CheckContent and then
// read the name lists or the text. That order matters, because the check fills the lists and makes
// the decoded data the window that Text and OperatorAt work on. Content without an operator makes
// the check throw CStatusError, while damaged content is cut down to the operations that are still
// good. The last test builds CContentNames from a checked stream and compares the two kind by
// kind.
struct Case {
    const char* what;
    std::string content;
    Names fonts;
    Names states;
    Names spaces;
    const char* kept = nullptr; // the content after the check when it is cut
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failing case
// shows its description instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class CheckContent : public ::testing::TestWithParam<Case> {};

// The lists are compared as vectors, so the order of first use counts as well as the names
// themselves.
TEST_P(CheckContent, RecordsNames) {
    const Case& c = GetParam();
    CContentStream s;
    s.AppendData(c.content.data(), c.content.size());
    s.CheckContent();
    EXPECT_EQ(c.fonts, s.FontNames());
    EXPECT_EQ(c.states, s.GraphicStateNames());
    EXPECT_EQ(c.spaces, s.ColorSpaceNames());
    // A null kept means the check must leave the content byte for byte as it was; otherwise kept
    // is the whole text expected after the cleaning.
    EXPECT_EQ(c.kept ? std::string(c.kept) : c.content,
              std::string(s.Text(), s.GetLength())); // the window is the data
}

// Sets the distance between an operand and its operator. In "/A", 124 spaces and "Tf" the slash is
// at byte 0 and the operator at 126, so the name is found; with 125 spaces the distance is 127 and
// nothing is recorded.
std::string Spaces(size_t n) {
    return std::string(n, ' ');
}

// Expected names follow the content as fonts, graphics states and colour spaces. In the stray
// parenthesis case the ")" spoils "/GS2 gs", so GS2 is neither kept nor recorded, and a line end
// joins what stood on both sides. In the whole EI case "EIx" runs on into a letter, "/EI" is a
// name and "EI\x02" is followed by a byte that is not white space, so the data ends only at the
// last EI and the gs operators before it count for nothing.
INSTANTIATE_TEST_SUITE_P(
    Content, CheckContent,
    ::testing::Values(
        Case{"a font", "q 1 0 0 1 0 0 cm /F1 12 Tf (Hi) Tj Q", {"F1"}, {}, {}},
        Case{"each name once, in order of first use",
             "/F2 9.5 Tf /F1 1 Tf /F2 3 Tf",
             {"F2", "F1"},
             {},
             {}},
        Case{"a graphics state used twice", "/GS1 gs 1 w /GS1 gs", {}, {"GS1"}, {}},
        Case{"cs and CS share a list", "/CS0 cs /CS0 CS /CS1 CS", {}, {}, {"CS0", "CS1"}},
        // A name ending in operator letters does not hide the operator after it.
        Case{"a device colour space", "/DeviceRGB cs 1 0 0 sc", {}, {}, {"DeviceRGB"}},
        Case{"Pattern and scn", "/Pattern cs /P0 scn", {}, {}, {"Pattern"}},
        Case{
            "a name holds every regular byte", "/TT1.0 1 Tf /Gs#201 gs", {"TT1.0"}, {"Gs#201"}, {}},
        Case{"operators glued to delimiters",
             "[(a)-20(b)]TJ/F3 1 Tf<</MCID 0>>BDC EMC",
             {"F3"},
             {},
             {}},
        Case{"operators inside strings are text",
             "/F1 12 Tf (use gs or Tf here) Tj",
             {"F1"},
             {},
             {}},
        // Damaged content keeps the names of the operations it keeps.
        Case{"an unclosed string ends damaged content",
             "/F1 12 Tf ( /GS1 gs",
             {"F1"},
             {},
             {},
             "/F1 12 Tf"},
        Case{"a stray parenthesis drops its operation",
             "/GS1 gs /F1 12 Tf ) /GS2 gs 1 w",
             {"F1"},
             {"GS1"},
             {},
             "/GS1 gs /F1 12 Tf\n1 w"},
        Case{"comments are skipped", "% /GS9 gs\n/GS1 gs", {}, {"GS1"}, {}},
        Case{"inline image data is skipped",
             "BI /W 1 /H 1 ID \x01/X gs \x02 EI /GS2 gs",
             {},
             {"GS2"},
             {}},
        Case{"only a whole EI ends inline image data",
             "BI /W 2 /H 2 ID E\x01EIx/X gs E/EI /Y gs EI\x02 EI /GS2 gs",
             {},
             {"GS2"},
             {}},
        // Inline image data without its EI is damage: the image goes.
        Case{"inline image data to the end",
             "/GS1 gs BI /W 1 /H 1 ID E\x01 /X gs E",
             {},
             {"GS1"},
             {},
             "/GS1 gs"},
        Case{"an operand 126 bytes back is found", "/A" + Spaces(124) + "Tf", {"A"}, {}, {}},
        Case{"an operand 127 bytes back is not", "/A" + Spaces(125) + "Tf", {}, {}, {}},
        Case{"an operator at the very start", "gs /F1 1 Tf", {"F1"}, {}, {}},
        Case{"an operator without an operand", " Tf", {}, {}, {}},
        Case{"a three-letter operator alone", "/P <</MCID 0>> BDC", {}, {}, {}}));

TEST(ContentStream, EmptyStream) {
    // None of these holds an operator: "qQ" and "BTET" are not operators as whole tokens, and the
    // letters in "/B" and "/q" belong to names.
    for (const std::string& content :
         {std::string(" \r\n\t "), std::string("(Hello) (world)"), std::string("/Name /Other 12"),
          std::string("qQ BTET"), std::string("/B /q")}) {
        CContentStream s;
        s.AppendData(content.data(), content.size());
        try {
            s.CheckContent();
            // Reached only when the check returns without throwing.
            ADD_FAILURE() << content;
        } catch (const CStatusError& e) {
            EXPECT_EQ(-3, e.Code());
            EXPECT_STREQ("Empty stream", e.what());
        }
    }
    CContentStream none; // no decoded data: accepted, nothing recorded
    none.CheckContent();
    EXPECT_TRUE(none.FontNames().empty());
}

// An operator is recognised only at its first byte and only as a whole token. The B in "/B "
// belongs to a name, the one in "xB " stands inside a token and "Bx" runs on, so all three give
// kOpNone. The end of the data also ends a token, as "EX" shows, and the positions 1 and -1,
// outside the one-byte "q", give kOpNone.
TEST(ContentStream, OperatorAt) {
    struct {
        const char* text;
        PDFParser::Pos at;
        int op;
    } cases[] = {
        {"q", 0, PDFParser::kOpq},         {"1 0 0 RG", 6, PDFParser::kOpRG},
        {"SCN ", 0, PDFParser::kOpSCN},    {"1 sc", 2, PDFParser::kOpsc},
        {"/P0 scn", 4, PDFParser::kOpscn}, {"0 0 d0\n", 4, PDFParser::kOpd0},
        {"B* ", 0, PDFParser::kOpBStar},   {"T*\t", 0, PDFParser::kOpTStar},
        {"(x) '", 4, PDFParser::kOpQuote}, {"BMC\v", 0, PDFParser::kOpBMC},
        {"EX", 0, PDFParser::kOpEX},       {"/B ", 1, PDFParser::kOpNone},
        {"xB ", 1, PDFParser::kOpNone},    {"Bx", 0, PDFParser::kOpNone},
        {"Tfx", 0, PDFParser::kOpNone},    {"q", 1, PDFParser::kOpNone},
        {"q", -1, PDFParser::kOpNone},
    };
    for (const auto& c : cases) {
        CContentStream s;
        s.AppendData(c.text, std::char_traits<char>::length(c.text));
        // Content without an operator, such as "Bx", makes the check throw, but the lookup below
        // must still give an answer for it, so the exception is dropped here.
        try {
            s.CheckContent(); // makes the data the window
        } catch (const CStatusError&) {
        }
        EXPECT_EQ(c.op, s.OperatorAt(c.at)) << c.text << " @" << c.at;
    }
    CContentStream s;
    const std::string text = "/F1 12 Tf";
    s.AppendData(text.data(), text.size());
    s.CheckContent();
    // The search includes its starting byte. Tf begins at 7, so a search from 7 still finds it,
    // while from 8 only the tail "f" is left, which is no operator.
    EXPECT_EQ(7, s.FindNextOperator(0));
    EXPECT_EQ(7, s.FindNextOperator(7));
    EXPECT_EQ(-1, s.FindNextOperator(8));
}

TEST(ContentStream, MergeAndNames) {
    CContentStream a, b;
    // The length 9 takes in the trailing space, which keeps Tf apart from the /F2 that follows it
    // after the merge.
    a.AppendData("/F1 1 Tf ", 9);
    b.AppendData("/F2 1 Tf /F1 2 Tf", 17);
    a.CheckContent();
    b.CheckContent();
    a.MergeFrom(b);
    // F1 is in both streams but is listed once, and F2 goes behind the name that was already
    // there.
    EXPECT_EQ((Names{"F1", "F2"}), a.FontNames());
    EXPECT_EQ("/F1 1 Tf /F2 1 Tf /F1 2 Tf", std::string(a.DecodedData(), a.DecodedLength()));
    // The window followed the data into its grown buffer.
    EXPECT_EQ(a.DecodedData(), a.Text());
    EXPECT_EQ(a.DecodedLength(), a.GetLength());

    // An empty name and a repeated one leave the list as it is, so these four calls add two
    // entries.
    a.AddColorSpaceName("CS1");
    a.AddColorSpaceName("");
    a.AddColorSpaceName("CS1");
    a.AddColorSpaceName("CS2");
    EXPECT_EQ((Names{"CS1", "CS2"}), a.ColorSpaceNames());
}

} // namespace

TEST(ContentStream, DamagedContentIsCleaned) {
    struct {
        const char* content;
        const char* kept;
    } cases[] = {
        {"q BT /F1 12 Tf (Hello) Tj (cut off", "q BT /F1 12 Tf (Hello) Tj\nET\nQ\n"},
        // A bad hexadecimal digit: the string's operation goes, reading goes on.
        {"q 1 0 0 1 5 5 cm <0A1Z> Tj 0 0 m S", "q 1 0 0 1 5 5 cm\n0 0 m S\nQ\n"},
        // Clean content passes through as it is, open states and all.
        {"BT (a) Tj ET q q 0 0 m S Q", "BT (a) Tj ET q q 0 0 m S Q"},
        {"BT (a) Tj ET % trailing comment", "BT (a) Tj ET % trailing comment"},
        // Content with a dictionary is read through; only its malformed tokens count.
        {"/P <</MCID 0>> BDC (a) Tj EMC", "/P <</MCID 0>> BDC (a) Tj EMC"},
        {"/P <<1 0>> BDC 0 0 m S EMC", "0 0 m S EMC"},
        // An array that does not close, a stray "]".
        {"BT (a) Tj ET [ /oops", "BT (a) Tj ET"},
        {"1 w ] 2 w 3 w", "1 w\n3 w"},
        // Inline image data without its EI.
        {"q BI /W 1 ID \x01\x02", "q\nQ\n"},
    };
    // Closing open states is part of the cleaning only. The cut string after "q BT" is damage, so
    // the text gains ET and then Q, innermost first, while the undamaged "q q 0 0 m S Q" keeps its
    // open q.
    for (const auto& c : cases) {
        CContentStream s;
        s.AppendData(c.content, std::strlen(c.content));
        s.CheckContent();
        EXPECT_EQ(std::string(s.DecodedData(), s.DecodedLength()), c.kept) << c.content;
    }
    // Damage that leaves no operation is an empty stream.
    CContentStream s;
    // The string never closes, so Tj is part of it and no operation is left to keep.
    const std::string broken = "(never closed Tj";
    s.AppendData(broken.data(), broken.size());
    EXPECT_THROW(s.CheckContent(), CStatusError);
}

// What a page keeps of its checked content: every kind's names as the check found them, in
// order, none mixed up with another kind's, long names whole.
TEST(ContentNames, KeepsEveryKindApart) {
    using PDFParser::CContentNames;
    const std::string longName(200, 'N');
    // The first content has a name for each of the seven kinds, the second puts the one name X
    // into all of them, and the third uses no names.
    const char* contents[] = {
        "/GS1 gs /F1 9 Tf /CS0 cs /Pattern CS /P0 SCN /Im0 Do /Sh0 sh /OC /MC0 BDC EMC",
        "/X gs /X Tf /X cs /X Do /X sh /X scn /Y /X DP /X Do",
        "1 0 0 1 0 0 cm 0 0 m 1 1 l S",
    };
    for (const std::string& content :
         {std::string(contents[0]), std::string(contents[1]), std::string(contents[2]),
          "/" + longName + " Do /F2 1 Tf /" + longName + " gs"}) {
        CContentStream s;
        s.AppendData(content.data(), content.size());
        s.CheckContent();
        const CContentNames names(s);
        // The pointers refer to lists held by s, so they are good only while s lives.
        const std::pair<CContentNames::Kind, const Names*> kinds[] = {
            {CContentNames::kGraphicStates, &s.GraphicStateNames()},
            {CContentNames::kColorSpaces, &s.ColorSpaceNames()},
            {CContentNames::kFonts, &s.FontNames()},
            {CContentNames::kPatterns, &s.PatternNames()},
            {CContentNames::kXObjects, &s.XObjectNames()},
            {CContentNames::kShadings, &s.ShadingNames()},
            {CContentNames::kProperties, &s.PropertyNames()},
        };
        bool any = false;
        for (const auto& kind : kinds) {
            // The unary plus turns the kind into an integer, so the message shows its number.
            EXPECT_EQ(names.Names(kind.first), *kind.second) << content << " kind " << +kind.first;
            EXPECT_EQ(names.Has(kind.first), !kind.second->empty()) << content;
            any = any || !kind.second->empty();
            // Without this the comparison above could pass on two empty lists.
            if (content == contents[0]) {
                EXPECT_FALSE(kind.second->empty()) << +kind.first;
            }
        }
        // Empty must hold only when all seven lists are empty, which is so for the third content
        // alone.
        EXPECT_EQ(names.Empty(), !any) << content;
    }
    EXPECT_TRUE(CContentNames().Names(CContentNames::kFonts).empty());
    EXPECT_FALSE(CContentNames().Has(CContentNames::kXObjects));
}
