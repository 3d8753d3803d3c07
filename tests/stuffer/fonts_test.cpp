// The font objects: one font of each class in a written file (golden bytes, streams inflated),
// the font table, and the composite fonts that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "logger/log_fixture.h"
#include "platform/platform.h"
#include "stuffer/fonts.h"
#include "stuffer/pdffile.h"
#include "stuffer/stuffer_support.h"

using namespace PDFStuffer;
using stuffertest::ExpectGolden;
using stuffertest::FixedTime;

namespace {

class StufferFonts : public stuffertest::WriterTest {};

std::unique_ptr<CPDFArray> Numbers(std::initializer_list<double> values, bool reals) {
    auto array = std::make_unique<CPDFArray>();
    for (double v : values) {
        if (reals) {
            array->AppendOwned(CPDFNumber::Real(v));
        } else {
            array->AppendOwned(CPDFNumber::Integer(static_cast<int32_t>(v)));
        }
    }
    return array;
}

std::unique_ptr<CPDFStream> Stream(const char* text) {
    auto stream = std::make_unique<CPDFStream>();
    stream->SetFlateCompression();
    stream->SetData(text, std::strlen(text));
    return stream;
}

} // namespace

TEST_F(StufferFonts, OneFontOfEachClass) {
    // Written at the end, and written early after the page took its fonts: the same objects, the
    // early ones first.
    std::string atEnd;
    for (bool early : {false, true}) {
        SCOPED_TRACE(early);
        CPDFFile doc;
        CPDFPage* page = doc.CreatePage("", nullptr); // 3, content 4

        // A Type 1 font with its program and a named encoding: 5 font, 6 descriptor, 7 program.
        CPDFFont* type1 = doc.AddFont("F1", 40, false);
        ASSERT_NE(nullptr, type1);
        type1->fontType = kFontType1;
        type1->SetBaseFont("ABCDEF+Minion");
        type1->firstChar = 32;
        type1->lastChar = 34;
        type1->widths = Numbers({250, 333.5, 0}, true);
        type1->encodingName = "WinAnsiEncoding";
        type1->SetCharSet("/space/exclam");
        CPDFFontDescriptor* d1 = type1->descriptor;
        d1->flags = 34;
        d1->fontBBox[0] = -100;
        d1->fontBBox[1] = -200;
        d1->fontBBox[2] = 1000;
        d1->fontBBox[3] = 900;
        d1->italicAngle = 0;
        d1->ascent = 700;
        d1->descent = -250.5;
        d1->capHeight = 650;
        d1->stemV = 80;
        d1->missingWidth = 500;
        d1->SetFontFile("%!PS-AdobeFont eexec 00", 23, 20, 1, 2);

        // A TrueType font with a Differences encoding: 8 font, 9 descriptor, 10 program, 11
        // encoding.
        CPDFFont* trueType = doc.AddFont("F2", 41, true);
        ASSERT_NE(nullptr, trueType);
        trueType->fontType = kFontTrueType;
        trueType->SetBaseFont("DejaVuSans");
        trueType->encodingObject->SetText("<< /Type /Encoding /Differences [ 32 /space ] >>");
        trueType->descriptor->flags = 32;
        trueType->descriptor->leading = 12;
        trueType->descriptor->SetFontFile2("\0\1\0\0 glyf", 10, 10);
        auto toUnicode = Stream("/CIDInit /ProcSet findresource begin");
        trueType->toUnicode = doc.Register(std::move(toUnicode)); // 12

        // Standard fonts: Arial (index 14) and an index out of range (Helvetica): 13, 14.
        CPDFStandardFont* arial = doc.AddStandardFont("F3", 0, 14);
        CPDFStandardFont* other = doc.AddStandardFont("F4", 0, 42);
        other->encodingName = "WinAnsiEncoding";

        // A Type 3 font: 15 glyph procedure, 16 CharProcs, 17 encoding, 18 font.
        auto type3 = std::make_unique<CPDFFontType3>();
        type3->SetResourceName("T1");
        type3->fontName = "T3a";
        type3->sourceObjectNumber = 50;
        type3->fontBBox[2] = 10;
        type3->fontBBox[3] = 20;
        for (double v : {0.001, 0.0, 0.0, 0.001, 0.0, 0.0})
            type3->fontMatrix.AppendOwned(CPDFNumber::Real(v));
        type3->charProcs = std::make_unique<CPDFDictionary>();
        type3->glyphProcedures.push_back(Stream("1000 0 0 0 750 750 d1 0 0 750 750 re f"));
        type3->charProcs->AddReference("a", type3->glyphProcedures.back().get());
        type3->differences = std::make_unique<CPDFArray>();
        for (const char* token : {"97", "/a"})
            type3->differences->AppendOwned(std::make_unique<CPDFArray::CPDFArrayItem>(token));
        type3->firstChar = 97;
        type3->lastChar = 97;
        type3->widths.AppendOwned(CPDFNumber::Real(1000));
        CPDFFontType3* t3 = doc.AddType3Font(std::move(type3));
        ASSERT_NE(nullptr, t3);

        // A composite font: 19 CID font, 20 descriptor, 21 program, 22 CIDToGIDMap, 23 ToUnicode,
        // 24 the Type0 font.
        auto type0 = std::make_unique<CPDFFontType0>("C0");
        type0->baseFont = "ABCDEF+NotoSansCJK";
        type0->encodingName = "Identity-H";
        type0->sourceObjectNumber = 60;
        std::unique_ptr<CPDFFontTypeCID> cid = CPDFFile::CreateCIDFont();
        cid->fontType = kFontCIDFontType2;
        cid->SetBaseFont("ABCDEF+NotoSansCJK");
        cid->ordering = "Japan1";
        cid->supplement = 6;
        cid->defaultWidth = 1000.0;
        cid->cidWidths = std::make_unique<CPDFArray>();
        for (const char* token : {"1", "[", "500", "600", "]"})
            cid->cidWidths->AppendOwned(std::make_unique<CPDFArray::CPDFArrayItem>(token));
        cid->descriptor->flags = 4;
        cid->descriptor->SetFontFile3("CFF", 3, CPDFFontProgram::kCIDFontType0C);
        auto map = Stream("\0\1");
        map->SetData("\0\1\0\2", 4);
        cid->cidToGidMap = map.get();
        cid->AddPending(std::move(map));
        type0->AddDescendant(std::move(cid));
        auto cmap = Stream("begincmap endcmap");
        type0->toUnicode = cmap.get();
        type0->AddPending(std::move(cmap));
        CPDFFontType0* t0 = doc.AddType0Font(std::move(type0));
        ASSERT_NE(nullptr, t0);

        for (CPDFFontBase* font :
             std::initializer_list<CPDFFontBase*>{type1, trueType, arial, other})
            page->AddFontResource(font);
        page->AddFontResource(t3);
        page->AddFontResource(t0);
        // Written early, the fonts keep only what the table and the references need; the objects
        // are the same.
        if (early) {
            doc.SetDateClock(FixedTime);
            doc.SetOutputPath(out.File("out.pdf"));
            doc.WriteFinishedNow();
            EXPECT_EQ(doc.WrittenEarly(), 22u);
        }

        std::string pdf = Write(doc, 24);
        const std::string inOrder =
            testsupport::ObjectsInNumberOrder(testsupport::ReadFile(out.File("out.pdf")));
        if (early) {
            EXPECT_TRUE(inOrder == atEnd);
        } else {
            ExpectGolden(pdf, "fonts.pdf");
            atEnd = inOrder;
        }
        // The Type 3 font is keyed by the name the content uses, not by its own /Name.
        EXPECT_NE(pdf.find("/T1 18 0 R"), std::string::npos);
        // Table entries for the fonts made through the table, with their source objects.
        EXPECT_EQ(type1, doc.FindFont("F1", 40));
        EXPECT_EQ(nullptr, doc.FindFont("F1", 41));
        EXPECT_EQ(nullptr, doc.FindFont("F2", -1));
        EXPECT_EQ(t3, doc.FindFont("T1", 50));
        EXPECT_EQ(t0, doc.FindFont("C0", 60));
        EXPECT_EQ(nullptr, doc.FindFont("F3", 0));
        platform::DeleteFile(out.File("out.pdf"));
    }
}

TEST_F(StufferFonts, OptionalEntriesAndEmptyPrograms) {
    CPDFFile doc;
    CPDFFont* font = doc.AddFont("F1", 7, true); // 3 font, 4 descriptor, 5 program, 6 encoding
    font->SetBaseFont("Unembedded");
    font->firstChar = 32;                    // without a last char neither is written
    CPDFFontTypeCID* cid = doc.AddCIDFont(); // 7, 8, 9
    cid->fontType = kFontUnknown;
    std::string pdf = Write(doc, 9);
    EXPECT_EQ(pdf.find("/FirstChar"), std::string::npos);
    // An encoding object without text: no Encoding entry, the object itself is null.
    EXPECT_EQ(pdf.find("/Encoding"), std::string::npos);
    EXPECT_NE(pdf.find("6 0 obj\r\nnull\r\nendobj"), std::string::npos);
    // No program: no FontFile entry, the program stream is still written (empty).
    EXPECT_EQ(pdf.find("/FontFile"), std::string::npos);
    EXPECT_NE(
        pdf.find("5 0 obj\r\n<<\r\n/Filter /FlateDecode\r\n/Length #\r\n>>\r\nstream\r\n\r\n"),
        std::string::npos);
    EXPECT_NE(TempLog().find("WOW! unknown FontFile.Type -1"), std::string::npos);
    // Default descriptor values; no DW for a CID font whose default width was never set.
    EXPECT_NE(pdf.find("/CapHeight     150.00\r\n"), std::string::npos);
    EXPECT_EQ(pdf.find("/Leading"), std::string::npos);
    EXPECT_EQ(pdf.find("/DW"), std::string::npos);
    EXPECT_NE(pdf.find("/Subtype /BADFont\r\n"), std::string::npos);
}

TEST_F(StufferFonts, CompositeFontsThatAreRefused) {
    CPDFFile doc;
    auto noEncoding = std::make_unique<CPDFFontType0>("C1");
    noEncoding->AddDescendant(CPDFFile::CreateCIDFont());
    EXPECT_EQ(nullptr, doc.AddType0Font(std::move(noEncoding)));
    auto noDescendant = std::make_unique<CPDFFontType0>("C2");
    noDescendant->encodingName = "Identity-H";
    EXPECT_EQ(nullptr, doc.AddType0Font(std::move(noDescendant)));
    EXPECT_EQ(nullptr, doc.AddType0Font(nullptr));
    EXPECT_EQ(nullptr, doc.AddType3Font(nullptr));
    // Nothing was registered: the next object is still number 3.
    EXPECT_EQ(2u, doc.Registry().size());
    EXPECT_EQ(3u, doc.NextObjectNumber());
}
