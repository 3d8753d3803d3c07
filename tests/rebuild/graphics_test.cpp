// Patterns, shadings, graphic states, property lists and OPI dictionaries through pass 4, over
// documents parsed from small texts: what each becomes by default and with full fidelity, and
// that whatever the content names is in the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/settings.h"
#include "reader/pdffile.h"
#include "rebuild/writeparsed.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"
#include "tests/rebuild/rebuild_support.h"

namespace {

using testsupport::Count;

using pdfbuild::Obj;
using pdfbuild::Stream;
using rebuildtest::Page;
using rebuildtest::QpdfAccepts;
using rebuildtest::Rebuild;

const char* const kAxialFunction =
    "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

// One page to rebuild and what to look for in the result. The first three strings are source text
// in PDF syntax, the two lists are plain substrings of the output.
struct Case {
    const char* label;
    // False stands for the default conversion, in which patterns become stubs and graphic states
    // become default states.
    bool fidelity;
    std::string resources;
    std::string content;
    // Whole objects, numbered from 20 upwards. The check for leftover references looks for number
    // 20, so a case notices a leaked reference only if it uses that number.
    std::string objects;
    // Matched as exact bytes, so padding and line ends count: "/CA       0.50" is a space and then
    // a field ten characters wide.
    std::vector<std::string> expected;
    // Looked for in the whole file, so an entry must be one that no other object of the output
    // writes for its own reasons.
    std::vector<std::string> absent;
};

// GoogleTest finds this function through the type's namespace and uses it to print the parameter;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class Graphics : public ::testing::TestWithParam<Case> {
protected:
    // The setting is global. Resetting it here also covers a test body that an assertion has left
    // early, and the tests further down that never set it rely on finding it off.
    void TearDown() override { settings::SetFullFidelity(false); }
};

// Builds a page from the case, sends it through the whole conversion and searches the written file
// for the case's strings.
TEST_P(Graphics, Converted) {
    const Case& c = GetParam();
    settings::SetFullFidelity(c.fidelity);
    const std::string pdf = Rebuild(Page(c.resources, c.content, c.objects));
    // An empty result has to stop the test here, because all the searches for absent strings would
    // succeed on it.
    ASSERT_FALSE(pdf.empty());
    for (const std::string& e : c.expected)
        EXPECT_NE(pdf.find(e), std::string::npos) << e << "\n" << pdf;
    // The label of the case is in the test's parameter, so a failure needs to print only the
    // string and the file.
    for (const std::string& a : c.absent)
        EXPECT_EQ(pdf.find(a), std::string::npos) << a << "\n" << pdf;
    // The substring checks do not notice broken structure, so the file is also given to qpdf.
    EXPECT_TRUE(QpdfAccepts(pdf));
    // No object number of the source is left in the output.
    EXPECT_EQ(pdf.find(" 20 0 R"), std::string::npos);
}

// The default cases show what is replaced: a state with LW 3 comes out without it, and a tiling
// pattern becomes a stub with an empty text object. The full fidelity cases show what is kept.
// Where LC occurs twice, as 1 and as (bad), the readable one stays, and an SMask that points to
// the absent object 99 is left out. A name the content uses must be found in the output even if
// the source has nothing usable under it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Graphics,
    ::testing::Values(
        Case{"graphic states by their own names, the default state",
             false,
             "<< /ExtGState << /GS10 20 0 R /GS1 21 0 R >> >>",
             "/GS1 gs 0 0 m 1 1 l S",
             Obj(20, "<< /Type /ExtGState /LW 9 >>") + Obj(21, "<< /Type /ExtGState /LW 3 >>"),
             {"/ExtGState <<\r\n/GS1 ", "/UCR2 /Default", "/TR2 /Default"},
             {"/GS10", "/UCR ", "/LW"}},
        Case{"a name the resources do not hold gets the default state",
             false,
             "<< >>",
             "/Missing gs 0 0 m 1 1 l S",
             "",
             {"/Missing ", "/Type /ExtGState"},
             {}},
        Case{"full fidelity keeps every entry that parses, leaves out one that does not",
             true,
             "<< /ExtGState << /GS1 21 0 R >> >>",
             "/GS1 gs 0 0 m 1 1 l S",
             Obj(21, "<< /Type /ExtGState /LW 3 /LC 1 /LJ 2 /ML 5 /D [[4 2] 1] /RI /Saturation "
                     "/OP true /op true /OPM 1 /FL 2 /SM 0.1 /SA true /BM /Multiply /CA 0.5 "
                     "/ca 0.25 /AIS false /TK true /LC (bad) /SMask 99 0 R >>"),
             {"/LW       3.00", "/LC 1", "/LJ 2", "/ML       5.00", "/D [[4 2 ]", "/RI /Saturation",
              "/OP true", "/op true", "/FL       2.00", "/SM       0.10", "/SA true",
              "/BM /Multiply", "/CA       0.50", "/ca       0.25", "/AIS false", "/TK true"},
             {"/SMask", "/BG2", "(bad)"}},
        Case{"a soft mask with its group form and transfer function",
             true,
             "<< /ExtGState << /GS1 21 0 R >> >>",
             "/GS1 gs 0 0 10 10 re f",
             Obj(21, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 22 0 R "
                     "/TR 23 0 R /BC [0] >> >>") +
                 Stream(22, "0 g 0 0 5 5 re f",
                        " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Group << /S "
                        "/Transparency /CS /DeviceGray >>") +
                 Obj(23, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"),
             {"/S /Luminosity", "/Subtype /Form", "/FunctionType 2", "/BC [0 ]"},
             {}},
        Case{"a stub under every pattern name, direct ones and those only the content names",
             false,
             "<< /Pattern << /P0 20 0 R /P1 << /PatternType 2 /Shading 22 0 R >> >> >>",
             "/Pattern cs /P0 scn 0 0 5 5 re f /P1 scn 0 0 5 5 re f /P9 scn 0 0 5 5 re f",
             Stream(20, "0 0 1 1 re f",
                    " /Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 1 1] "
                    "/XStep 1 /YStep 1 /Resources << >>"),
             {"/P0 ", "/P1 ", "/P9 ", "/PaintType 2", "/PaintType 1", "BT\r\nET"},
             {"/TilingType 1"}},
        Case{"a selected name whose entry is not a pattern still finds a stub; an unselected "
             "one is left out",
             false,
             "<< /Pattern << /P0 << /Type /Junk >> /P1 << /Type /Junk >> >> >>",
             "/Pattern cs /P0 scn 0 0 5 5 re f",
             "",
             {"/Pattern <<\r\n/P0 ", "BT\r\nET"},
             {"/P1 "}},
        Case{"full fidelity: a graphic state's font through the font conversion",
             true,
             "<< /ExtGState << /GS1 21 0 R >> >>",
             "/GS1 gs BT (a) Tj ET",
             Obj(21, "<< /Type /ExtGState /Font [22 0 R 12] >>") +
                 Obj(22, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
             {"/Font [", "/BaseFont /Helvetica", "12.00"},
             {}},
        Case{"full fidelity: a tiling pattern converted like a form, a shading pattern",
             true,
             "<< /Pattern << /P0 20 0 R /P1 21 0 R >> >>",
             "/Pattern cs /P0 scn 0 0 5 5 re f /P1 scn 0 0 5 5 re f",
             Stream(20, "/Im0 Do",
                    " /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 3 /BBox [0 0 4 4] "
                    "/XStep 4 /YStep 4 /Matrix [2 0 0 2 0 0] /Resources << /XObject << /Im0 24 "
                    "0 R >> >>") +
                 Obj(21, std::string("<< /Type /Pattern /PatternType 2 /Matrix [1 0 0 1 5 5] "
                                     "/ExtGState << /CA 0.5 >> /Shading << /ShadingType 2 "
                                     "/ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function ") +
                             kAxialFunction + " >> >>") +
                 Stream(24, "abc",
                        " /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                        "/ColorSpace /DeviceRGB /BitsPerComponent 8"),
             {"/TilingType 3", "/XStep 4", "/Matrix [2 0 0 2 0 0 ]", "/Im0 ", "/PatternType 2",
              "/Matrix [1 0 0 1 5 5 ]", "/CA       0.50", "/ShadingType 2"},
             {"BT\r\nET"}},
        Case{"a pattern whose resources hold itself is a stub the second time",
             true,
             "<< /Pattern << /P0 20 0 R >> >>",
             "/Pattern cs /P0 scn 0 0 5 5 re f",
             Stream(20, "/Pattern cs /P0 scn 0 0 1 1 re f",
                    " /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] "
                    "/XStep 1 /YStep 1 /Resources << /Pattern << /P0 20 0 R >> >>"),
             {"/TilingType 1", "BT\r\nET"},
             {}},
        Case{"a shading with a direct colour space, a stitching function and its entries",
             false,
             "<< /Shading << /Sh0 20 0 R >> >>",
             "/Sh0 sh",
             Obj(20, std::string("<< /ShadingType 3 /ColorSpace [/CalRGB << /WhitePoint [0.95 1 "
                                 "1.09] >>] /Coords [0 0 0 0 0 1] /Extend [false true] /Domain "
                                 "[0 1] /Background [1 1 1] /BBox [0 0 9 9] /AntiAlias true "
                                 "/Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] "
                                 "/Encode [0 1 0 1] /Functions [") +
                         kAxialFunction + " " + kAxialFunction + "] >> >>"),
             {"/Sh0 <<", "/ShadingType 3", "/ColorSpace ", "/CalRGB", "/FunctionType 3",
              "/Extend [false true ]", "/Domain [0 1 ]", "/Background [1 1 1 ]", "/BBox [0 0 9 9 ]",
              "/AntiAlias true", "/Coords [0 0 0 0 0 1 ]"},
             {}},
        Case{"an array of functions, one per colour component",
             false,
             "<< /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
             "/Function [21 0 R] >> >> >>",
             "/Sh0 sh",
             Obj(21, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"),
             {"/ColorSpace /DeviceGray", "/Function [", "/FunctionType 2"},
             {}},
        Case{"a mesh shading is a stream with its data and entries",
             false,
             "<< /Shading << /Sh0 20 0 R >> >>",
             "/Sh0 sh",
             Stream(20, "MESHDATA",
                    " /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                    "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 1]"),
             {"/ShadingType 4", "/BitsPerCoordinate 8", "/BitsPerFlag 8",
              "/Decode [0 1 0 1 0 1 0 1 0 1 ]", "MESHDATA"},
             {}},
        Case{"a property list the content names and the resources lack gets an empty one",
             false,
             "<< >>",
             "/Span /MC7 BDC 0 0 m 1 1 l S EMC",
             "",
             {"/Properties", "/MC7"},
             {}},
        // The names the content paints get the stand-in, a mesh without a triangle.
        Case{"a mesh shading that is not a stream, or lacks an entry, is replaced",
             false,
             "<< /Shading << /Sh0 << /ShadingType 4 /ColorSpace /DeviceRGB >> /Sh1 20 0 R >> >>",
             "/Sh0 sh /Sh1 sh",
             Stream(20, "MESHDATA",
                    " /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                    "/BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1 0 1]"),
             {"/Shading <<", "/Sh0 ", "/Sh1 ", "/ShadingType 4", "/ColorSpace /DeviceGray"},
             {"MESHDATA", "/DeviceRGB"}},
        Case{"property lists: their strings escaped, a name kept",
             false,
             "<< /Properties << /MC0 20 0 R >> >>",
             "/OC /MC0 BDC 0 0 1 1 re f EMC",
             Obj(20, "<< /Title (Layer \\(1\\) \\\\ x) /Creator <414243> /Author 5 /AIType "
                     "/Layer /Other (dropped) >>"),
             {"/Properties <<\r\n/MC0 ", "/Title (Layer \\(1\\) \\\\ x)", "/Creator <414243>",
              "/AIType /Layer"},
             {"/Author", "/Other"}},
        Case{"full fidelity keeps a whole property list",
             true,
             "<< /Properties << /MC0 20 0 R >> >>",
             "/OC /MC0 BDC 0 0 1 1 re f EMC",
             Obj(20, "<< /Type /OCG /Name (Layer) /Intent /View >>"),
             {"/Type /OCG", "/Name (Layer)", "/Intent /View"},
             {}}));

// An OPI dictionary of a form: each version's values, a file reference converted (its
// embedded file carried), never a source reference.
TEST(GraphicsOPI, FormOPIIsConverted) {
    // The form refers to object 21, which holds both OPI versions. Version 2.0 names its file
    // through object 22, and that leads to the embedded bytes in object 23; version 1.3 gives the
    // file name as a string with an escaped parenthesis.
    const std::string objects =
        Stream(20, "0 0 1 1 re f",
               " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >> /OPI 21 0 R") +
        Obj(21, "<< /2.0 << /Type /OPI /Version 2 /F 22 0 R /Size [10 10] /CropRect [0 0 10 10] "
                "/Inks /full_color /Overprint true /IncludedImageQuality 7 >> /1.3 << /Type /OPI "
                "/Version 1.3 /F (image\\).tif) /ID <0A0B> /Size [1 1] /CropRect [0 0 1 1] "
                "/Position [0 0 0 1 1 1 1 0] >> >>") +
        Obj(22, "<< /Type /Filespec /F (pic.tif) /EF << /F 23 0 R >> >>") +
        Stream(23, "IMAGEBYTES", " /Type /EmbeddedFile");
    const std::string pdf = Rebuild(Page("<< /XObject << /Fm0 20 0 R >> >>", "/Fm0 Do", objects));
    // Two values show more than copying: the quality of 7 is expected as 1, and the parenthesis in
    // the file name must keep its backslash, or the string would end too early.
    for (const char* e : {"/OPI <<", "/2.0 <<", "/1.3 <<", "/Version 2", "/Version 1.3",
                          "/Type /Filespec", "/F (pic.tif)", "IMAGEBYTES", "/Size [10 10 ]",
                          "/Inks /full_color", "/Overprint true", "/IncludedImageQuality 1",
                          "/F (image\\).tif)", "/ID <0A0B>", "/Position [0 0 0 1 1 1 1 0 ]"})
        EXPECT_NE(pdf.find(e), std::string::npos) << e << "\n" << pdf;
    // The file specification has been written as an object of the output, so its old number must
    // be gone.
    EXPECT_EQ(pdf.find(" 22 0 R"), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(pdf));
}

// Inside a form: shadings, patterns, graphic states and properties of its own resources.
TEST(GraphicsForms, FormResourcesAreConverted) {
    // The form's resources are themselves a reference, to object 21. The pattern and the shading
    // entry both use the shading in object 22, and the form's content never names the property
    // list MC0.
    const std::string objects =
        Stream(20, "/GS0 gs /Pattern cs /P0 scn 0 0 1 1 re f /Sh0 sh",
               " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources 21 0 R") +
        Obj(21, std::string("<< /ExtGState << /GS0 << /CA 0.5 >> >> /Pattern << /P0 << "
                            "/PatternType 2 /Shading 22 0 R >> >> /Shading << /Sh0 22 0 R >> "
                            "/Properties << /MC0 << /Title (t) >> >> >>")) +
        Obj(22, std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                            "/Function ") +
                    kAxialFunction + " >>");
    const std::string pdf = Rebuild(Page("<< /XObject << /Fm0 20 0 R >> >>", "/Fm0 Do", objects));
    // MC0 is expected although only the resources mention it, and the empty text object is the
    // stub written for P0.
    for (const char* e : {"/ExtGState <<\r\n/GS0 ", "/Pattern <<\r\n/P0 ", "/Shading <<\r\n/Sh0 <<",
                          "/Properties <<\r\n/MC0 ", "/Title (t)", "BT\r\nET"})
        EXPECT_NE(pdf.find(e), std::string::npos) << e << "\n" << pdf;
    // Under the default setting the stub replaces the pattern together with its shading, so object
    // 22 is written only for Sh0.
    EXPECT_EQ(Count(pdf, "/ShadingType 2"), 1u);
    EXPECT_TRUE(QpdfAccepts(pdf));
}

} // namespace

namespace {

// The bytes of a shading dictionary: its five entries, the colour space and the function given
// by reference carried as objects of the output.
TEST(GraphicsGolden, ShadingDictionary) {
    // The source lists Coords and Extend before the colour space and gives the colour space
    // through two references, the array in object 21 and the profile in object 22. The output has
    // to follow the writer's own order and numbers.
    const std::string pdf = Rebuild(Page(
        "<< /Shading << /Sh0 20 0 R >> >>", "/Sh0 sh",
        Obj(20, "<< /ShadingType 2 /Coords [0 0 1 0] /Extend [true false] /ColorSpace 21 0 R "
                "/Function 23 0 R >>") +
            Obj(21, "[/ICCBased 22 0 R]") + Stream(22, "PROFILE", " /N 3 /Alternate /DeviceRGB") +
            Obj(23, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>")));
    const size_t at = pdf.find("/Shading <<");
    // Without this check a missing dictionary would make substr throw for a position past the end.
    ASSERT_NE(at, std::string::npos);
    // The numbers depend on the order in which objects are made: the profile is 5, the array that
    // uses it 6 and the function 7. Converting another object earlier shifts them, and this text
    // has to be changed along with it.
    const std::string expected =
        "/Shading <<\r\n/Sh0 <<\r\n/ShadingType 2\r\n/Coords [0 0 1 0 ]\r\n\r\n"
        "/Extend [true false ]\r\n\r\n/ColorSpace 6 0 R\r\n/Function 7 0 R\r\n>>\r\n";
    EXPECT_EQ(pdf.substr(at, expected.size()), expected);
    // The array must point to the profile's new number, 5, where the source had 22.
    EXPECT_NE(pdf.find("6 0 obj\r\n[/ICCBased 5 0 R ]"), std::string::npos);
    EXPECT_NE(pdf.find("7 0 obj\r\n<<\r\n/FunctionType 2"), std::string::npos);
}

} // namespace

namespace {

// Two pages drawing with the same resources: what the recovery report counts of patterns and
// shadings, each source object once however many pages use it.
TEST(GraphicsReport, PatternsAndShadingsAreCountedOncePerSourceObject) {
    // Local to this test and apart from the Case above: it compares counts from the report and not
    // text from the file.
    struct Case {
        const char* label;
        bool fidelity;
        std::string resources;
        std::string content;
        std::string objects;
        // The four numbers at the end of each case are in this order. A result of 0, 2, 0, 0 means
        // two patterns dropped and nothing else counted.
        uint32_t patternsWritten, patternsDropped, shadingsWritten, shadingsDropped;
    };
    // The tiling pattern and the shading pattern below are used by two cases, once with full
    // fidelity and once without, so the difference in counts comes from the setting alone.
    const std::string tiling =
        Stream(20, "0 0 1 1 re f",
               " /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] "
               "/XStep 1 /YStep 1 /Resources << >>");
    const std::string shadingPattern =
        Obj(21, std::string("<< /Type /Pattern /PatternType 2 /Shading << /ShadingType 2 "
                            "/ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function ") +
                    kAxialFunction + " >> >>");
    // Both pages use the same objects, so counting by use would double every figure. In the first
    // case type 9 is no shading type, which gives one written and one dropped. With full fidelity
    // the shading inside the pattern counts as well, giving two patterns and one shading; by
    // default the stubs count as two dropped patterns and that shading is not counted at all. An
    // entry that does not read is a dropped pattern even with full fidelity.
    const Case cases[] = {
        {"a shading dictionary carried, one that cannot be", false,
         "<< /Shading << /Sh0 22 0 R /Sh1 23 0 R >> >>", "/Sh0 sh /Sh1 sh",
         Obj(22, std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                             "/Function ") +
                     kAxialFunction + " >>") +
             Obj(23, "<< /ShadingType 9 /ColorSpace /DeviceRGB >>"),
         0, 0, 1, 1},
        {"full fidelity: a tiling and a shading pattern with its shading", true,
         "<< /Pattern << /P0 20 0 R /P1 21 0 R >> >>",
         "/Pattern cs /P0 scn 0 0 5 5 re f /P1 scn 0 0 5 5 re f", tiling + shadingPattern, 2, 0, 1,
         0},
        {"by default a stub stands in for each pattern", false,
         "<< /Pattern << /P0 20 0 R /P1 21 0 R >> >>",
         "/Pattern cs /P0 scn 0 0 5 5 re f /P1 scn 0 0 5 5 re f", tiling + shadingPattern, 0, 2, 0,
         0},
        {"a pattern entry that does not read", true, "<< /Pattern << /P0 24 0 R >> >>",
         "/Pattern cs /P0 scn 0 0 5 5 re f", Obj(24, "<< /Type /Junk >>"), 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        settings::SetFullFidelity(c.fidelity);
        // The last argument asks for two pages with the same resources and content.
        const std::string text = Page(c.resources, c.content, c.objects, 2);
        testsupport::TempDir dir;
        auto source = pdfbuild::Load(text);
        PDFStuffer::COutputTarget target;
        const std::string path = dir.File("out.pdf");
        // Only output number 1 has a name; any other number gets an empty string. The path is
        // captured by value, so the function does not depend on the local variable.
        target.name = [path](unsigned n) { return n == 1 ? path : std::string(); };
        const PDFParser::CWriteResult result = PDFParser::WriteRecovered(*source, target);
        // Reset before the assertion, which would otherwise leave the test with the global setting
        // still on.
        settings::SetFullFidelity(false);
        // The counts are worth comparing only if the file was written, and the label tells which
        // pass of the loop failed.
        ASSERT_TRUE(result.written) << c.label;
        EXPECT_EQ(result.report.patternsWritten, c.patternsWritten) << c.label;
        EXPECT_EQ(result.report.patternsDropped, c.patternsDropped) << c.label;
        EXPECT_EQ(result.report.shadingsWritten, c.shadingsWritten) << c.label;
        EXPECT_EQ(result.report.shadingsDropped, c.shadingsDropped) << c.label;
    }
}

} // namespace
