// Font rebuilding: the fonts a page's content selects become output fonts, shared between pages
// through the font table, keyed by the resource name the content uses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rebuild/fontrebuild.h"
#include "resources/resources_fixture.h"
#include "stuffer/pdffile.h"
#include "stuffer/stuffer_support.h"
#include "support/test_support.h"

using resourcetest::ResourcesTest;

namespace {

using testsupport::Count;

// The tests describe a document as numbered objects, rebuild the fonts named by its resources into
// an output file, and look for exact text in that file. Expected strings therefore depend on the
// writer's line ends and number format.
class FontRebuild : public ResourcesTest {
protected:
    // Rebuilds the fonts of `pages` pages that all use the resources of object 1, writes the
    // file and returns it with its streams inflated.
    std::string Rebuild(const std::vector<std::string>& names, int pages = 1) {
        // One resource dictionary and one output serve all pages, so a font met on a second page
        // can be found in the output's font table instead of being built again.
        std::unique_ptr<PDFParser::CResourceDictionary> resources = Resources();
        PDFStuffer::CPDFFile output;
        for (int i = 0; i < pages; ++i) {
            PDFStuffer::CPDFPage* page = output.CreatePage("", nullptr);
            PDFParser::CreatePageFonts(doc_, resources.get(), names, output, *page);
        }
        const std::string path = dir.File("out.pdf");
        output.SetOutputPath(path);
        EXPECT_TRUE(output.WriteFile());
        // Inflated streams no longer match their stored lengths, and the expected text below
        // accordingly has "/Length #" where a number would stand.
        return stuffertest::InflateStreams(testsupport::ReadFile(path));
    }
};

// Two codes, 32 and 33, go with two widths. The second has a fraction so that the number format
// shows in the output.
const char kType1[] = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Minion /FirstChar 32 "
                      "/LastChar 33 /Widths [250 333.5] /FontDescriptor 3 0 R "
                      "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [32/space] >> "
                      "/ToUnicode 5 0 R >>";
// Has no Flags entry; the first test expects the output to supply one.
const char kDescriptor[] = "<< /Type /FontDescriptor /FontName /ABCDEF+Minion /FontBBox [0 -200 "
                           "1000 900] /ItalicAngle 0 /FontFile3 4 0 R >>";
const char kProgram[] = "<< /Subtype /Type1C /Length 9 >>\nstream\nCFF bytes\nendstream";
// The hexadecimal digits 41 42 43 decode to ABC and the > ends them. The nine bytes of Length are
// the seven characters and the two newlines behind them.
const char kToUnicode[] = "<< /Filter /ASCIIHexDecode /Length 9 >>\nstream\n414243>\n\nendstream";

} // namespace

// Three fonts over three pages: F1 is embedded and keeps its own name, while F2 and F3 have no
// program and come out as Helvetica.
TEST_F(FontRebuild, SimpleFontsAreSharedAndKeepTheirEncoding) {
    Build({{1, "<< /Font << /F1 2 0 R /F2 6 0 R /F3 7 0 R >> >>"},
           {2, kType1},
           {3, kDescriptor},
           {4, kProgram},
           {5, kToUnicode},
           {6, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold "
               "/Encoding /WinAnsiEncoding >>"},
           {7, "<< /Type /Font /Subtype /MMType1 /BaseFont /Multi >>"}});
    const std::string pdf = Rebuild({"F1", "F2", "F3"}, 3);
    // One font object, descriptor and program for each font, whatever the number of pages.
    EXPECT_EQ(1u, Count(pdf, "/BaseFont /ABCDEF+Minion"));
    // Only F1 has a descriptor in the source, and the substituted fonts are expected to bring none
    // of their own.
    EXPECT_EQ(1u, Count(pdf, "/Type /FontDescriptor"));
    EXPECT_EQ(1u, Count(pdf, "/Subtype /Type1C\r\n"));
    // These are F2 and F3. The line end in the pattern matters: it keeps a name such as
    // Helvetica-Bold from matching, so Arial,Bold must have become the plain face.
    EXPECT_EQ(2u, Count(pdf, "/BaseFont /Helvetica\r\n"));
    // The font object is shared, but each of the three pages still names it in its own resources.
    EXPECT_EQ(3u, Count(pdf, "/F1 "));
    EXPECT_NE(std::string::npos, pdf.find("stream\r\nCFF bytes\r\nendstream"));
    // The direct encoding dictionary is carried, the standard font keeps its encoding name.
    EXPECT_NE(std::string::npos,
              pdf.find("<<\r\n/Type /Encoding\r\n/BaseEncoding /WinAnsiEncoding\r\n"
                       "/Differences [32\r\n/space\r\n]\r\n>>"));
    EXPECT_EQ(1u, Count(pdf, "/Encoding /WinAnsiEncoding\r\n"));
    // The ToUnicode map is decoded and compressed again.
    EXPECT_NE(std::string::npos,
              pdf.find("/Filter /FlateDecode\r\n/Length #\r\n>>\r\nstream\r\nABC"));
    // The source's filter must not survive along with the new one, or a reader would undo
    // hexadecimal coding that is no longer there.
    EXPECT_EQ(std::string::npos, pdf.find("ASCIIHex"));
    // Widths are written ten characters wide with two decimals, so 333.5 becomes four spaces and
    // 333.50.
    EXPECT_NE(std::string::npos, pdf.find("/Widths [    250.00     333.50 ]"));
    // The descriptor in the source gives no flags, so this value was filled in by the conversion.
    EXPECT_NE(std::string::npos, pdf.find("/Flags 32\r\n"));
    const std::string log = TempLog();
    // The first page defines the three fonts and the two later pages find them again: 3 times 2 is
    // 6.
    EXPECT_EQ(6u, Count(log, "Found, using previous definition"));
    EXPECT_NE(std::string::npos, log.find("unknown font type: 3"));
    EXPECT_NE(std::string::npos, log.find("using Helvetia instead"));
}

// T1 has a Differences encoding and is carried. T2 has only a named encoding, which makes its
// parsing fail, and it is dropped without a substitute.
TEST_F(FontRebuild, Type3FontsAreKeyedByTheirResourceName) {
    Build({{1, "<< /Font << /T1 2 0 R /T2 5 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /Type3 /Name /T3a /FontBBox [0 0 750.5 750] "
               "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a.sc 3 0 R /b 4 0 R >> "
               "/Encoding << /Type /Encoding /Differences [97 /a.sc /b] >> "
               "/FirstChar 97 /LastChar 98 /Widths [1000 500] >>"},
           {3, "<< /Length 6 /Filter /ASCIIHexDecode >>\nstream\n302064>\nendstream"},
           {4, "<< /Length 3 >>\nstream\n0 d\nendstream"},
           {5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
               "/CharProcs << /a 3 0 R >> /Encoding /StandardEncoding /FirstChar 97 "
               "/LastChar 97 /Widths [1] >>"}});
    const std::string pdf = Rebuild({"T1", "T2"}, 2);
    // One entry on each of two pages, under the resource name T1 and not under the font's own
    // Name, T3a.
    EXPECT_EQ(2u, Count(pdf, "/T1 "));
    EXPECT_EQ(std::string::npos, pdf.find("/T2 ")); // a named encoding: left out
    EXPECT_EQ(1u, Count(pdf, "/Subtype /Type3"));
    // The box is written in whole numbers, and the corner at 750.5 becomes 751.
    EXPECT_NE(std::string::npos, pdf.find("/Name /T3a\r\n/FontBBox [0 0 751 750]"));
    EXPECT_NE(std::string::npos, pdf.find("/a.sc "));
    // Both glyphs, the hexadecimal one decoded and compressed again.
    EXPECT_EQ(2u, Count(pdf, "stream\r\n0 d\r\nendstream"));
    EXPECT_NE(std::string::npos, pdf.find("/Differences [97\r\n/a.sc\r\n/b\r\n]"));
    EXPECT_NE(std::string::npos, TempLog().find("ParseType3Font fails"));
}

// C0 and C2 share the descendant in object 3 and differ in their encoding, a name in one and a
// CMap stream in the other. C1 has a simple font as its descendant and is refused.
TEST_F(FontRebuild, CompositeFonts) {
    Build({{1, "<< /Font << /C0 2 0 R /C1 5 0 R /C2 6 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Noto /Encoding /Identity-H "
               "/DescendantFonts [3 0 R] >>"},
           {3, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Noto /DW 1000 "
               "/W [ 1 [ 500 600 ] ] /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
               "/Supplement 6 >> /CIDToGIDMap 4 0 R >>"},
           {4, "<< /Length 4 >>\nstream\n\x01\x02\x03\x04\nendstream"},
           // A composite font whose descendant is a simple font, and one with a CMap stream.
           {5, "<< /Type /Font /Subtype /Type0 /BaseFont /Bad /Encoding /Identity-H "
               "/DescendantFonts [7 0 R] >>"},
           {6, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Noto /Encoding 8 0 R "
               "/DescendantFonts [3 0 R] >>"},
           {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
           {8, "<< /Type /CMap /CMapName /Custom /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (Identity) /Supplement 0 >> /Length 17 >>\n"
               "stream\nbegincmap endcmap\nendstream"}});
    const std::string pdf = Rebuild({"C0", "C1", "C2"}, 2);
    // Converting the fonts leaves this mark on the source document.
    EXPECT_TRUE(doc_.HasCompositeFont());
    // C0 and C2, each written once for both pages; C1 adds nothing.
    EXPECT_EQ(2u, Count(pdf, "/Subtype /Type0"));
    EXPECT_EQ(std::string::npos, pdf.find("/C1 "));
    EXPECT_EQ(2u, Count(pdf, "/C0 "));
    EXPECT_NE(std::string::npos, pdf.find("/DW 1000\r\n/W [1\r\n[500 600 ]\r\n\r\n]"));
    EXPECT_NE(std::string::npos, pdf.find("/Ordering (Japan1)\r\n/Supplement 6"));
    EXPECT_NE(std::string::npos, pdf.find("/CIDToGIDMap "));
    // A CIDToGIDMap holds two bytes for each CID, here 0102 for CID 0 and 0304 for CID 1, so the
    // bytes have to pass through unchanged.
    EXPECT_NE(std::string::npos, pdf.find("stream\r\n\x01\x02\x03\x04\r\nendstream"));
    EXPECT_NE(std::string::npos, pdf.find("/Type /CMap\r\n/CMapName /Custom\r\n"));
    EXPECT_NE(std::string::npos, pdf.find("begincmap endcmap"));
    std::fprintf(stderr, "PDF<<%s>>\n", pdf.c_str());
    // Helvetica is the descendant of C1 in object 7. Its absence shows that neither that font nor
    // a substitute for C1 was written.
    EXPECT_EQ(std::string::npos, pdf.find("/BaseFont /Helvetica"));
}

// F1 refers to object 9, which is not among the objects, and F9 is not in the resources at all.
// Both names still have to lead to a font, since the content selects them.
TEST_F(FontRebuild, MissingFontsBecomeHelvetica) {
    Build({{1, "<< /Font << /F1 9 0 R >> >>"}});
    const std::string pdf = Rebuild({"F1", "F9"}, 2);
    // One Helvetica for each name and not for each page: four would mean that the second page did
    // not find the first page's substitutes.
    EXPECT_EQ(2u, Count(pdf, "/BaseFont /Helvetica\r\n"));
    EXPECT_EQ(2u, Count(pdf, "/F9 "));
    const std::string log = TempLog();
    EXPECT_NE(std::string::npos, log.find("Font #1 parsing failed, using standard Helvetica"));
    EXPECT_NE(std::string::npos, log.find("Name:             F9"));
}

// A copied Flate stream writes the source's stored bytes: from the image as a view, and from
// text outside the image as a copy of its own, which stays right after that text is gone.
TEST_F(FontRebuild, CopiedStreamsViewOnlyTheImage) {
    const std::string data = "0 0 m 100 100 l S\n";
    CPDFMemBlock zlib;
    ASSERT_TRUE(PDFStuffer::DeflateAppend(zlib, data.data(), data.size()));
    const std::string stored(zlib.Data(), zlib.Size());
    const std::string object = "<< /Filter /FlateDecode /Length " + std::to_string(stored.size()) +
                               " >>\nstream\n" + stored + "\nendstream";
    Build({{4, object}});
    // Returns the bytes between the stream keyword, eight characters with its line end, and the
    // last endstream. Searching backwards for the end keeps stored bytes that happen to look like
    // the keyword from cutting it short.
    auto payload = [](const PDFStuffer::CPDFStream& stream) {
        CPDFMemBlock block;
        stream.GetPDF(block);
        const std::string text = block.Text();
        const size_t start = text.find("stream\r\n") + 8;
        return text.substr(start, text.rfind("\r\nendstream") - start);
    };
    ASSERT_NE(nullptr, Dict(4));
    std::unique_ptr<PDFStuffer::CPDFStream> inImage = PDFParser::CopyStreamObject(*Dict(4), doc_);
    ASSERT_NE(nullptr, inImage);
    EXPECT_TRUE(inImage->ViewsPacked());
    EXPECT_EQ(stored, payload(*inImage));

    // The same object text in a buffer of its own, so that only its place in memory differs from
    // the first copy.
    auto outside = std::make_unique<std::string>(object);
    std::unique_ptr<PDFStuffer::CPDFStream> copied;
    {
        // The dictionary lives only in this block, so nothing but the copied stream is left when
        // its text is destroyed.
        PDFParser::CDictionary dictionary(outside->data(), outside->size());
        copied = PDFParser::CopyStreamObject(dictionary, doc_);
    }
    ASSERT_NE(nullptr, copied);
    EXPECT_FALSE(copied->ViewsPacked());
    // The new text has the old size and so overwrites the same buffer. A stream that still viewed
    // it would yield # characters, where freed memory alone might happen to keep the right bytes.
    outside->assign(outside->size(), '#');
    outside.reset();
    EXPECT_EQ(stored, payload(*copied));
}

// An embedded program reached through its descriptor's reference writes the source's stored
// bytes from the image, viewed there and not copied, for a simple and for a composite font.
TEST_F(FontRebuild, ProgramsViewTheirStoredBytesInTheImage) {
    const std::string program = "true type outlines " + std::string(200, 'g');
    CPDFMemBlock zlib;
    ASSERT_TRUE(PDFStuffer::DeflateAppend(zlib, program.data(), program.size()));
    const std::string stored(zlib.Data(), zlib.Size());
    // The tail shared by objects 4 and 8. Each puts its own opening and first entry before it, so
    // both programs hold the same stored bytes.
    const std::string stream = "/Filter /FlateDecode /Length " + std::to_string(stored.size()) +
                               " >>\nstream\n" + stored + "\nendstream";
    Build({{1, "<< /Font << /T1 2 0 R /C1 5 0 R >> >>"},
           {2, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sans /FirstChar 32 "
               "/LastChar 32 /Widths [250] /FontDescriptor 3 0 R >>"},
           {3, "<< /Type /FontDescriptor /FontName /ABCDEF+Sans /Flags 32 /FontBBox [0 0 9 9] "
               "/FontFile2 4 0 R >>"},
           {4, "<< /Length1 " + std::to_string(program.size()) + " " + stream},
           {5, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Cid /Encoding /Identity-H "
               "/DescendantFonts [6 0 R] >>"},
           {6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+Cid /CIDSystemInfo "
               "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R "
               ">>"},
           {7, "<< /Type /FontDescriptor /FontName /ABCDEF+Cid /Flags 4 /FontBBox [0 0 9 9] "
               "/FontFile3 8 0 R >>"},
           {8, "<< /Subtype /CIDFontType0C " + stream}});
    std::unique_ptr<PDFParser::CResourceDictionary> resources = Resources();
    PDFStuffer::CPDFFile output;
    PDFStuffer::CPDFPage* page = output.CreatePage("", nullptr);
    PDFParser::CreatePageFonts(doc_, resources.get(), {"T1", "C1"}, output, *page);
    // The font table is asked by resource name and source object number, 2 for T1 and 5 for C1.
    // The casts give null for a font that is absent or of another kind, and the assertions below
    // stop the test then.
    const auto* simple = dynamic_cast<const PDFStuffer::CPDFFont*>(output.FindFont("T1", 2));
    const auto* composite =
        dynamic_cast<const PDFStuffer::CPDFFontType0*>(output.FindFont("C1", 5));
    ASSERT_TRUE(simple && simple->descriptor && simple->descriptor->program);
    ASSERT_TRUE(composite && composite->Descendants().size() == 1);
    // A composite font has its program one step further down, on the descriptor of its descendant.
    const PDFStuffer::CPDFFontDescriptor* cid = composite->Descendants()[0]->descriptor;
    ASSERT_TRUE(cid && cid->program);
    for (const PDFStuffer::CPDFFontProgram* p : {simple->descriptor->program, cid->program}) {
        EXPECT_TRUE(p->ViewsPacked());
        CPDFMemBlock block;
        p->GetPDF(block);
        // Finding the exact stored bytes between the keywords shows that the data was not inflated
        // and deflated again on the way.
        EXPECT_NE(std::string::npos, block.Text().find("stream\r\n" + stored + "\r\nendstream"));
    }
}
