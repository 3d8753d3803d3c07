// The font description: type, base font, standard-font choice, widths, encoding, descriptor
// values, font programs and CharSet.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "resources_fixture.h"

using PDFParser::CPDFFont;
using PDFParser::CResourceDictionary;
using resourcetest::CObjectText;
using resourcetest::ResourcesTest;

namespace {

// The cases fill these fields by position and stop early where the defaults fit. A new field
// therefore belongs at the end, or the values of the existing cases shift. The defaults are what
// the record holds for a value that was not read.
struct Case {
    const char* what;
    std::string font; // object 2; object 1 is << /Font << /F 2 0 R >> >>
    // The cases use 0 for Type0, 1 for Type1, 4 for Type3 and 5 for TrueType, with -1 for a
    // subtype that is missing or unknown.
    int type;
    std::string baseFont;
    bool standard;
    // The value 4 is Helvetica and also what a font gets when no standard name fits, so it says
    // nothing without the standard flag: "ABCDEF+Times-Roman" has index 4 and is not standard.
    int index;
    int firstChar = -1;
    int lastChar = -1;
    std::string encoding = "";
    int encodingNumber = -1;
    int encodingGeneration = -1;
    std::string logged = ""; // a line the description logs
};
// GoogleTest finds this function through the namespace of Case and prints the description in place
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// Objects 3 and 4 are a descriptor and a widths array that the cases may refer to.
const char kDescriptor[] = "<< /Type /FontDescriptor /FontName /X /Flags 32 >>";
// Two widths serve even the case whose range 32 to 126 spans 95 characters. That font still counts
// as one with widths, so the number of entries is not held against the range.
const char kWidths[] = "[ 250 333 ]";

class Describe : public ResourcesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Describe, Record) {
    const Case& c = GetParam();
    // The descriptor and the widths are built for every case, but they matter only where the font
    // refers to objects 3 and 4.
    Build({{1, "<< /Font << /F 2 0 R >> >>"}, {2, c.font}, {3, kDescriptor}, {4, kWidths}});
    std::unique_ptr<CResourceDictionary> r = Resources();
    std::unique_ptr<CPDFFont> f = r->DescribeFont("F");
    // Even a font that lacks /Type or /Subtype gives a record, filled as far as the description
    // got. Null is kept for a font that is no dictionary at all.
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(PDFParser::kElementDictionary, f->Type());
    EXPECT_EQ(2, f->objectNumber);
    EXPECT_EQ(c.type, f->fontType);
    EXPECT_EQ(c.baseFont, f->baseFont);
    EXPECT_EQ(c.standard, f->standard);
    EXPECT_EQ(c.index, f->standardFontIndex);
    EXPECT_EQ(c.firstChar, f->firstChar);
    EXPECT_EQ(c.lastChar, f->lastChar);
    EXPECT_EQ(c.encoding, f->encodingName);
    EXPECT_EQ(c.encodingNumber, f->encodingObjectNumber);
    EXPECT_EQ(c.encodingGeneration, f->encodingGeneration);
    // The flag belongs to the document and not to the record. GoogleTest makes a new fixture for
    // each case, so a Type0 font in one case cannot raise it for the next.
    EXPECT_EQ(c.type == kFontType0, doc_.HasCompositeFont());
    if (!c.logged.empty()) {
        EXPECT_NE(std::string::npos, TempLog().find(c.logged)) << TempLog();
    }
}

// The values are read in steps, and a missing one ends the description with the earlier results
// kept: without /BaseFont the type is 1, yet /FirstChar 1 is never recorded. Only the case that
// gets as far as both /Widths and /FontDescriptor expects standard to be false. Widths alone, as
// in the Type 3 font, or a descriptor alone, as in Helvetica-BoldOblique, leave it true.
INSTANTIATE_TEST_SUITE_P(
    Fonts, Describe,
    ::testing::Values(
        Case{"a font without widths is standard, its index from the base font",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Times-BoldItalicMT >>", 1,
             "Times-BoldItalicMT", true, 3, -1, -1, "", -1, -1,
             "An error occured during parsing widths array"},
        Case{"the comma belongs to the base font; no standard name gives Helvetica",
             "<</Type/Font/Subtype/TrueType/BaseFont/Arial,Bold/FirstChar 32/LastChar 33>>", 5,
             "Arial,Bold", true, 4, 32, 33},
        Case{"Courier-Oblique", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>", 1,
             "Courier-Oblique", true, 10},
        Case{"Courier", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", 1, "Courier", true,
             8},
        Case{"a subtype is compared over the known name's length",
             "<< /Type /Font /Subtype /Type1C /BaseFont /Symbol >>", 1, "Symbol", true, 12},
        Case{"an unknown subtype; its base font is not read",
             "<< /Type /Font /Subtype /OpenType /BaseFont /Courier >>", -1, "", true, 4},
        Case{"Type 3 reads no base font",
             "<< /Type /Font /Subtype /Type3 /FirstChar 0 "
             "/LastChar 1 /Widths [1 2] /Encoding 12 0 R >>",
             4, "", true, 4, 0, 1, "", 12, 0},
        Case{"an embedded font with everything is not standard",
             "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Times-Roman /FirstChar 32 "
             "/LastChar 126 /Widths 4 0 R /FontDescriptor 3 0 R /Encoding /WinAnsiEncoding >>",
             5, "ABCDEF+Times-Roman", false, 4, 32, 126, "WinAnsiEncoding"},
        Case{"without widths the font stays standard",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique /FirstChar 32 "
             "/LastChar 126 /FontDescriptor 3 0 R >>",
             1, "Helvetica-BoldOblique", true, 7, 32, 126},
        Case{"an encoding dictionary records nothing",
             "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences "
             "[1 /a] >> >>",
             1, "ZapfDingbats", true, 13},
        Case{"a composite font raises the Type0 flag",
             "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /DescendantFonts [5 0 R] >>", 0, "",
             true, 4},
        Case{"without /Type the record stays as constructed",
             "<< /Subtype /Type1 /BaseFont /Courier >>", -1, "", true, 4, -1, -1, "", -1, -1,
             "No /Type or /Type is not /Font"},
        Case{"a /Type that is not /Font", "<< /Type /FontDescriptor /Subtype /Type1 >>", -1, "",
             true, 4, -1, -1, "", -1, -1,
             "T: Exception in PDFParser::CResourceDictionary::ParsefontProperties()"},
        Case{"without /Subtype", "<< /Type /Font /BaseFont /Courier >>", -1, "", true, 4, -1, -1,
             "", -1, -1, "Cant get the font type"},
        Case{"without /BaseFont the later steps are skipped",
             "<< /Type /Font /Subtype /Type1 /FirstChar 1 /LastChar 2 /Widths 4 0 R "
             "/FontDescriptor 3 0 R >>",
             1, "", true, 4, -1, -1, "", -1, -1, "Cant get the base font"}));

TEST_F(ResourcesTest, NoFontDictionary) {
    CResourceDictionary r;
    // A null dictionary is answered with null and a log line, even by a resource dictionary made
    // without a document.
    EXPECT_EQ(nullptr, r.ParsefontProperties(nullptr));
    EXPECT_NE(std::string::npos, TempLog().find("FontDictionary==NULL"));
    // A reference to an object that is not a dictionary describes nothing.
    Build({{1, "<< /Font << /A 2 0 R /B 9 0 R >> >>"}, {2, "[1 2]"}});
    std::unique_ptr<CResourceDictionary> resources = Resources();
    EXPECT_EQ(nullptr, resources->DescribeFont("A"));
    // Object 9 is never built, so this reference leads nowhere; the caller gets the same null as
    // for the array.
    EXPECT_EQ(nullptr, resources->DescribeFont("B"));
}

// Font F mixes integers, a negative real and a real without a leading digit, and leaves some
// values out. Font G has its descriptor written inside the font, to show that both places are read
// alike.
TEST_F(ResourcesTest, DescriptorValues) {
    Build({{1, "<< /Font << /F 2 0 R /G 5 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R >>"},
           {3, "<< /Type /FontDescriptor /Flags 262178 /Ascent 718 /Descent -207.5 /StemV 88.5 "
               "/XHeight .5 /MissingWidth 9 0 R /FontBBox [ 500 800 -100 -200 ] >>"},
           {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Y /FontDescriptor << /FontBBox [1 2 "
               "3] /Leading 2 >> >>"}});
    std::unique_ptr<CResourceDictionary> r = Resources();
    std::unique_ptr<CPDFFont> f = r->DescribeFont("F");
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, f->fontDescriptor);
    // The flags need more than 16 bits: 262178 is 262144 + 34, and a narrower field would keep
    // only the 34.
    EXPECT_EQ(262178, f->flags);
    EXPECT_DOUBLE_EQ(718.0, f->ascent);
    EXPECT_DOUBLE_EQ(-207.5, f->descent);
    EXPECT_DOUBLE_EQ(88.5, f->stemV);
    EXPECT_DOUBLE_EQ(0.5, f->xHeight);
    // Not given: the defaults stand, and the marker for the others.
    EXPECT_DOUBLE_EQ(-15.0, f->italicAngle);
    EXPECT_DOUBLE_EQ(150.0, f->capHeight);
    EXPECT_DOUBLE_EQ(CPDFFont::kNotGiven, f->leading);
    EXPECT_DOUBLE_EQ(CPDFFont::kNotGiven, f->stemH);
    EXPECT_DOUBLE_EQ(CPDFFont::kNotGiven, f->missingWidth); // a reference is not its number
    // The box is stored with the lower corner first, whatever order the file uses. From [500 800
    // -100 -200] the smaller x, -100, and the smaller y, -200, come first, followed by 500 and
    // 800.
    EXPECT_EQ((std::vector<int>{-100, -200, 500, 800}),
              std::vector<int>(f->fontBBox, f->fontBBox + 4));
    // A descriptor without a font program is logged, but the record and the values read from the
    // descriptor are kept.
    EXPECT_NE(std::string::npos, TempLog().find("Font program for font X not found !"));

    // A direct descriptor; a box of three numbers keeps its initial values.
    f = r->DescribeFont("G");
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, f->fontDescriptor);
    EXPECT_DOUBLE_EQ(2.0, f->leading);
    // The box is taken whole or not at all: the 1, 2 and 3 that could be read must not show up
    // beside a fourth value that was never set.
    EXPECT_EQ((std::vector<int>{-1, -1, -1, -1}), std::vector<int>(f->fontBBox, f->fontBBox + 4));
    EXPECT_EQ(-1, f->flags);
}

// The word "null" stands for a program that was not loaded, so one comparison covers both its
// presence and its bytes. The length is passed along because a font program is binary and may
// contain zero bytes.
std::string Data(const std::unique_ptr<PDFParser::CStream>& s) {
    if (!s) return "null";
    return std::string(s->DecodedData(), s->DecodedLength());
}

// The length is taken from the data, so the line break before endstream is not counted: "PS1" gets
// /Length 3.
std::string StreamObject(const std::string& dictionary, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + dictionary + " >>\nstream\n" + data +
           "\nendstream";
}

TEST_F(ResourcesTest, FontPrograms) {
    const std::string type1 = "%!FontType1-1.0: X\ncurrentfile eexec\r\n";
    const std::string encrypted = "\x81\x02binary";
    // The part after the encrypted bytes begins with its line break, and the expected third length
    // counts it: 1 + 64 + 1 + 64 + 1 + 12 = 143 bytes.
    const std::string trailer =
        "\n" + std::string(64, '0') + "\n" + std::string(64, '0') + "\ncleartomark\n";
    Build({{1, "<< /Font << /T1 2 0 R /TT 3 0 R /C 4 0 R /L 5 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /Type1 /BaseFont /A /FontDescriptor << /FontFile 10 0 R "
               "/FontFile2 11 0 R >> >>"},
           {3, "<< /Type /Font /Subtype /TrueType /BaseFont /B /FontDescriptor << /FontFile 10 0 "
               "R >> >>"},
           {4, "<< /Type /Font /Subtype /Type1 /BaseFont /C /FontDescriptor << /FontFile3 12 0 R "
               "/FontFile 10 0 R >> >>"},
           {5, "<< /Type /Font /Subtype /Type1 /BaseFont /D /FontDescriptor << /FontFile 13 0 R "
               ">> >>"},
           {10, StreamObject("/Length1 3 /Length2 4 /Length3 5", "PS1")},
           {11, StreamObject("/Length1 3", "TT2")},
           {12, StreamObject("/Subtype /Type1C", "CFF")},
           {13, StreamObject("/Length1 20 0 R /Length2 21 0 R /Length3 0",
                             type1 + encrypted + trailer)}});
    std::unique_ptr<CResourceDictionary> r = Resources();

    // A Type 1 font keeps both programs; the lengths are those of its own program.
    std::unique_ptr<CPDFFont> f = r->DescribeFont("T1");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("PS1", Data(f->fontFile));
    EXPECT_EQ("TT2", Data(f->fontFile2));
    EXPECT_EQ("null", Data(f->fontFile3));
    EXPECT_EQ(3, f->length1);
    // Both streams give 3 for /Length1, so it is the 4 and the 5 that show which dictionary the
    // lengths came from.
    EXPECT_EQ(4, f->length2);
    EXPECT_EQ(5, f->length3);

    // A TrueType font's /FontFile is ignored.
    f = r->DescribeFont("TT");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("null", Data(f->fontFile));
    EXPECT_EQ("null", Data(f->fontFile2));

    // FontFile3 wins over FontFile; its dictionary is not read for lengths.
    f = r->DescribeFont("C");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("CFF", Data(f->fontFile3));
    EXPECT_EQ("null", Data(f->fontFile));
    EXPECT_EQ(0, f->fontFile3Subtype);
    // The ignored /FontFile has a /Length1 of 3, so a zero here shows that its dictionary was not
    // read either.
    EXPECT_EQ(0, f->length1);

    // Lengths given by reference are taken from the program's parts.
    f = r->DescribeFont("L");
    ASSERT_NE(nullptr, f);
    // Objects 20 and 21 are not built, so the lengths can come only from the data. The first part
    // runs through the line break after eexec, the second up to the zeros. The third is measured
    // as well, in place of the 0 in the dictionary.
    EXPECT_EQ(static_cast<int>(type1.size()), f->length1);
    EXPECT_EQ(static_cast<int>(encrypted.size()), f->length2);
    EXPECT_EQ(static_cast<int>(trailer.size()), f->length3);
}

TEST_F(ResourcesTest, CharSetPlain) {
    Build({{1, "<< /Font << /F 2 0 R /H 4 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R >>"},
           {3, "<< /CharSet (/a/b\\(c\\)) /FontName /X /Other (z) >>"},
           {4, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor << /CharSet "
               "<2F61> >> >>"}});
    std::unique_ptr<CResourceDictionary> r = Resources();
    std::unique_ptr<CPDFFont> f = r->DescribeFont("F");
    ASSERT_NE(nullptr, f);
    // The text is kept as written, with its backslashes. The escaped parentheses must not end the
    // string early, and the entries after it must not run into it.
    EXPECT_EQ("/a/b\\(c\\)", f->charSet);
    f = r->DescribeFont("H");
    ASSERT_NE(nullptr, f);
    // A hexadecimal string is turned into its characters: 2F is the slash and 61 is a.
    EXPECT_EQ("/a", f->charSet);
    EXPECT_TRUE(doc_.decrypted.empty());
}

// In an encrypted document the string is decrypted as one of the object that holds it: the
// descriptor's own object, or the font's for a descriptor written inside the font.
TEST_F(ResourcesTest, CharSetEncryptedUnderItsHolder) {
    Build({{1, "<< /Font << /F 2 0 R /G 5 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R >>"},
           {3, "<< /CharSet (b/a/) >>"},
           {5, "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor << /CharSet "
               "(\\)d/c/) >> >>"}});
    doc_.encrypted = true;
    std::unique_ptr<CResourceDictionary> r = Resources();
    std::unique_ptr<CPDFFont> f = r->DescribeFont("F");
    ASSERT_NE(nullptr, f);
    // The test document decrypts by reversing the bytes, so the stored "b/a/" becomes "/a/b". Text
    // that came through unchanged would mean that decryption was skipped.
    EXPECT_EQ("/a/b", f->charSet);
    f = r->DescribeFont("G");
    ASSERT_NE(nullptr, f);
    // The stored string is first unescaped to ")d/c/", then reversed to "/c/d)", and at last its
    // parenthesis is escaped. Decrypting before unescaping would work on a backslash that is not
    // part of the data.
    EXPECT_EQ("/c/d\\)", f->charSet); // escaped again after decryption
    // Described without a lookup: the object header before the dictionary names the holder.
    f = r->ParsefontProperties(Dict(5));
    ASSERT_NE(nullptr, f);
    // The list holds one object and generation pair for each decrypted string, in call order: F
    // under its descriptor 3, G under the font 5, then the direct call, again under 5.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 0}, {5, 0}, {5, 0}}), doc_.decrypted);
}

// A font whose values all lead back to itself, cut after every byte (and closed again), with
// a descriptor whose program stream is cut after every byte: the description never fails the
// caller and keeps what it could read.
TEST_F(ResourcesTest, CutAndLoopingFonts) {
    const std::string font =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /FirstChar 32 /LastChar 34 "
        "/Widths 2 0 R /Encoding 2 0 R /FontDescriptor 2 0 R /CharSet (x) /FontFile 2 0 R "
        "/FontFile2 2 0 R /FontBBox 2 0 R";
    // The loop goes from an empty body to the full text, and the added >> closes the dictionary
    // where the cut allows it. The references all point back to object 2, so following them
    // without a limit would never end.
    for (size_t n = 0; n <= font.size(); ++n) {
        Build({{1, "<< /Font << /F 2 0 R >> >>"}, {2, font.substr(0, n) + " >>"}});
        // The result is not looked at, because what can be read depends on where the cut falls.
        // The call only has to return without throwing.
        Resources()->DescribeFont("F");
    }
    // The data is not valid Flate input, so even the uncut stream gives the decoder something it
    // cannot decode.
    const std::string program = StreamObject("/Filter /FlateDecode /Length1 4", "garbage");
    for (size_t n = 0; n <= program.size(); ++n) {
        Build({{1, "<< /Font << /F 2 0 R >> >>"},
               {2, "<< /Type /Font /Subtype /TrueType /BaseFont /B /FontDescriptor 3 0 R >>"},
               {3, "<< /FontFile2 4 0 R /Ascent 5 >>"},
               {4, program.substr(0, n)}});
        std::unique_ptr<CPDFFont> f = Resources()->DescribeFont("F");
        ASSERT_NE(nullptr, f) << n;
        // The cut touches only object 4, so the descriptor's own value must be there at each
        // length, however the program stream fails.
        EXPECT_DOUBLE_EQ(5.0, f->ascent);
    }
    Build({{1, "<< /Font << /F 2 0 R >> >>"}, {2, font + " >>"}});
    // The resource dictionary is a temporary that is gone after this statement, while the record
    // is read below. The record must therefore own its values and not point into the dictionary.
    std::unique_ptr<CPDFFont> f = Resources()->DescribeFont("F");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(kTimesBold, f->standardFontIndex); // no widths array: standard
    // The reference leads to the font's own dictionary, which is not a stream, so no program is
    // loaded.
    EXPECT_EQ(nullptr, f->fontFile);
    // The descriptor reference leads back to the font as well, so the /CharSet written in the font
    // is read as the descriptor's.
    EXPECT_EQ("x", f->charSet);
}

} // namespace
