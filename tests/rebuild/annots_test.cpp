// Annotation rebuilding: one annotation of each kept subtype written into a file (golden bytes,
// frozen clock), links that lead to a later page, and what a dropped annotation leaves behind.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Common/logger/settings.h"
#include "rebuild/annots.h"
#include "rebuild/converters.h"
#include "rebuild/writeparsed.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"
#include "tests/stuffer/stuffer_support.h"

namespace {

using pdfbuild::Obj;
using pdfbuild::Stream;
using testsupport::Count;

// Two pages; the first lists `annots`, the objects `more` stand beside them.
std::string TwoPages(const std::string& annots, const std::string& more) {
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
           Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>") +
           Obj(3, "<< /Type /Page /Parent 2 0 R /Annots " + annots + " >>") +
           Obj(4, "<< /Type /Page /Parent 2 0 R >>") + more + pdfbuild::Trailer(1);
}

// Rebuilds both pages with the first one's annotations and writes the file (frozen clock).
std::string Rebuilt(const std::string& text, const testsupport::TempDir& dir) {
    auto source = pdfbuild::Load(text);
    PDFStuffer::CPDFFile output;
    output.SetDateClock(stuffertest::FixedTime);
    output.SetMediaBox(0, 0, 612, 792);
    PDFStuffer::CPDFPage* first = output.CreatePage("", nullptr);
    output.SetPageSlot(0, first);
    PDFParser::CreatePageAnnots(*source, *source->Pages()[0], *first, output);
    output.SetPageSlot(1, output.CreatePage("", nullptr)); // made after the links to it
    const std::string path = dir.File("annots.pdf");
    output.SetOutputPath(path);
    EXPECT_TRUE(output.WriteFile());
    return testsupport::ReadFile(path);
}

class AnnotsRebuilt : public ::testing::Test {
protected:
    void SetUp() override { settings::SetFullFidelity(false); }
    void TearDown() override { settings::SetFullFidelity(false); }
    testsupport::TempDir dir;
};

TEST_F(AnnotsRebuilt, OneOfEachKeptSubtype) {
    const std::string rect = " /Rect [10 20 110 60] ";
    std::string more;
    std::string annots = "[";
    int number = 10;
    auto add = [&](const std::string& body) {
        more += Obj(number, "<< /Type /Annot" + rect + body + " >>");
        annots += std::to_string(number++) + " 0 R ";
    };
    add("/Subtype /Text /Contents (Note \\(one\\) \\\\ end) /T (Ann) /C [1 0 0] /Name /Comment "
        "/CA 0 /AP << /N 90 0 R >> /F 4");
    add("/Subtype /Line /L [10 20 110 60] /Border [0 0 1 [3 2]]");
    add("/Subtype /Square /IC [0 0.5 1] /CA 0.25");
    add("/Subtype /Circle /Subj <feff0041>");
    add("/Subtype /Highlight /QuadPoints [10 60 110 60 10 20 110 20]");
    add("/Subtype /Underline /QuadPoints [10 60 110 60 10 20 110 20]");
    add("/Subtype /StrikeOut /QuadPoints [10 60 110 60 10 20 110 20]");
    add("/Subtype /Squiggly /QuadPoints [10 60 110 60 10 20 110 20]");
    add("/Subtype /Stamp /Name /Approved /CreationDate (D:20200101000000Z)");
    add("/Subtype /Link /Dest [4 0 R /XYZ 0 792 null]");
    add("/Subtype /Link /A << /S /URI /URI (https://example.org/a\\)b) >>");
    add("/Subtype /Link /Dest /Chapter#201");
    add("/Subtype /Ink /InkList [[10 20 30 40] [50 60]]");
    add("/Subtype /Polygon /Vertices [10 20 110 20 60 60] /BE << /S /C /I 2 >>");
    add("/Subtype /FreeText /DA (/Helv 12 Tf 0 g) /Q 2 /Contents (Free)");
    add("/Subtype /Sound /Sound 91 0 R /Name /Speaker");
    add("/Subtype /FileAttachment /FS 92 0 R /Name /Paperclip /Contents (file)");
    annots += "]";
    more += Stream(90, "0 g", " /Type /XObject /Subtype /Form /BBox [0 0 1 1]") +
            Stream(91, "01020304>", " /Filter [/ASCIIHexDecode] /R 8000 /B 8 /E /Signed") +
            Obj(92, "<< /Type /Filespec /F (notes.txt) /EF << /F 93 0 R >> >>") +
            Stream(93, "attached text", " /Subtype /text#2Fplain /Params << /Size 13 >>");
    const std::string pdf = Rebuilt(TwoPages(annots, more), dir);
    stuffertest::ExpectGolden(pdf, "annots.pdf");
    // Every annotation is there and the file reads.
    EXPECT_NE(pdf.find("/Annots [5 0 R "), std::string::npos);
}

TEST_F(AnnotsRebuilt, DroppedAnnotationsLeaveNoObject) {
    // A link to a page that is not in the document, a link whose action is not carried, and a
    // sound whose stream is missing: nothing is registered for them.
    const std::string more =
        Obj(10, "<< /Subtype /Link /Rect [0 0 1 1] /Dest [77 0 R /Fit] >>") +
        Obj(11, "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /Movie /T (x) >> >>") +
        Obj(12, "<< /Subtype /Sound /Rect [0 0 1 1] /Sound 13 0 R >>") +
        Obj(13, "<< /R 8000 /Length 100 >>");
    const std::string pdf = Rebuilt(TwoPages("[10 0 R 11 0 R 12 0 R]", more), dir);
    EXPECT_EQ(pdf.find("/Annot"), std::string::npos) << pdf;
    stuffertest::CheckLayout(pdf, 6); // catalog, root, two pages with their contents
}

// With full fidelity the form's field tree is rebuilt over the kept widgets: a field of its own
// with two widget kids (one of them listed twice, one loop back to the field), values and
// flags carried, the appearance stream carried as stored.
TEST_F(AnnotsRebuilt, FormFieldTreeWithFullFidelity) {
    settings::SetFullFidelity(true);
    const std::string text =
        "%PDF-1.4\n" +
        Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 20 0 R] "
               "/NeedAppearances true /DA (/Helv 0 Tf 0 g) >> >>") +
        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>") +
        Obj(3, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R 22 0 R] >>") +
        Obj(20, "<< /FT /Btn /T (choice) /V /B /Ff 49152 /Kids [21 0 R 22 0 R 20 0 R] >>") +
        Obj(21, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [0 0 10 10] /AS /Off "
                "/AP << /N << /A 23 0 R /Off 23 0 R >> >> /P 3 0 R >>") +
        Obj(22, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [20 0 30 10] /AS /B "
                "/AP << /N << /B 23 0 R >> >> >>") +
        Stream(23, "0 g 0 0 10 10 re f", " /Type /XObject /Subtype /Form /BBox [0 0 10 10]") +
        pdfbuild::Trailer(1);
    auto source = pdfbuild::Load(text);
    const std::string path = dir.File("form.pdf");
    ASSERT_TRUE(PDFParser::WriteParsedFile(*source, path.c_str()));
    const std::string pdf = testsupport::ReadFile(path);
    // Objects: catalog, root, page, contents, the shared appearance (5) and the widgets (6, 7),
    // the form (8), the field (9).
    EXPECT_NE(pdf.find("/AcroForm 8 0 R"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/Fields [9 0 R ]"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/Kids [6 0 R 7 0 R ]"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/AP <<\r\n/N <<\r\n/A 5 0 R\r\n/Off 5 0 R"), std::string::npos) << pdf;
    EXPECT_EQ(Count(pdf, "/Parent 9 0 R"), 2u) << pdf;
    EXPECT_NE(pdf.find("/V /B"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("/NeedAppearances true"), std::string::npos) << pdf;
    EXPECT_EQ(pdf.find("/P "), std::string::npos) << pdf; // no source page is copied
}

// With full fidelity the dictionaries and arrays that annotation entries refer to are written
// once however many entries refer to them: two widgets with one appearance dictionary and one
// MK dictionary, the appearance stream's resources shared with the form's DR (one font
// dictionary), an entry reached through a chain of references, and a value that reaches itself
// (left out, as before).
TEST_F(AnnotsRebuilt, SharedValuesAreOneObjectEach) {
    settings::SetFullFidelity(true);
    const std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 10 10] "
                               "/AP 30 0 R /MK 33 0 R ";
    const std::string text =
        "%PDF-1.4\n" +
        Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [21 0 R 22 0 R] "
               "/DR 32 0 R /DA (/Helv 0 Tf 0 g) >> >>") +
        Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>") +
        Obj(3, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R 22 0 R] >>") +
        Obj(21, widget + "/T (a) /Opt 38 0 R >>") + Obj(22, widget + "/T (b) /V 36 0 R >>") +
        Obj(30, "<< /N 31 0 R >>") +
        Stream(31, "/Tx BMC EMC",
               " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 32 0 R") +
        Obj(32, "<< /Font << /Helv 35 0 R >> >>") + Obj(33, "<< /BG 37 0 R /BC 37 0 R >>") +
        Obj(35, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") +
        Obj(36, "<< /Next [36 0 R] >>") + Obj(37, "[1 1 1]") + Obj(38, "39 0 R") +
        Obj(39, "[(x) (y)]") + pdfbuild::Trailer(1);
    auto source = pdfbuild::Load(text);
    const std::string path = dir.File("shared.pdf");
    ASSERT_TRUE(PDFParser::WriteParsedFile(*source, path.c_str()));
    const std::string pdf = testsupport::ReadFile(path);
    EXPECT_EQ(Count(pdf, "/BaseFont /Helvetica"), 1u) << pdf;
    EXPECT_EQ(Count(pdf, "/Font <<"), 1u) << pdf;
    EXPECT_EQ(Count(pdf, "/N "), 1u) << pdf;
    EXPECT_EQ(Count(pdf, "/BG "), 1u) << pdf;
    EXPECT_EQ(Count(pdf, "[(x) (y) ]"), 1u) << pdf;
    EXPECT_EQ(Count(pdf, "/V "), 0u) << pdf; // reaches itself
    // Each widget refers to the one appearance dictionary and the one MK dictionary; the
    // stream's resources and the form's DR are one object; the colour array is one object.
    // The "n 0 R" of the first `key` entry that holds a reference.
    auto target = [&](const std::string& key) {
        for (size_t at = pdf.find(key + " "); at != std::string::npos;
             at = pdf.find(key + " ", at + 1)) {
            const size_t start = at + key.size() + 1;
            const size_t end = pdf.find(" R", start);
            if (start < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[start])) &&
                end != std::string::npos && end < pdf.find('\n', start))
                return pdf.substr(start, end + 2 - start);
        }
        return std::string();
    };
    const std::string ap = target("/AP");
    ASSERT_FALSE(ap.empty()) << pdf;
    EXPECT_EQ(Count(pdf, "/AP " + ap), 2u) << pdf;
    const std::string mk = target("/MK");
    ASSERT_FALSE(mk.empty()) << pdf;
    EXPECT_EQ(Count(pdf, "/MK " + mk), 2u) << pdf;
    EXPECT_EQ(target("/Resources"), target("/DR")) << pdf;
    EXPECT_EQ(target("/BG"), target("/BC")) << pdf;
    // Catalog, root, page, contents; font, resources, appearance stream, appearance
    // dictionary, colour array, MK, choice array, the two widgets; the form.
    stuffertest::CheckLayout(pdf, 14);
}

} // namespace
