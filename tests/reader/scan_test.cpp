#include <gtest/gtest.h>

#include <string>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "reader/pdffile.h"
#include "reader/values.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Obj;
using pdfbuild::Trailer;
using PDFParser::CPDFFile;

std::unique_ptr<CPDFFile> Scan(const std::string& text) {
    auto file = CPDFFile::FromBytes(text.data(), text.size());
    file->FindFileObjects();
    return file;
}

TEST(ObjectScan, HeaderFormsAndValueKinds) {
    struct Case {
        const char* text;
        size_t records; // objects in the table
        size_t headers; // headers found
        int type;       // element type of the first record, when there is one
    } cases[] = {
        {"1 0 obj<</A 1>>endobj", 1, 1, PDFParser::kElementDictionary},
        {"1 0 obj\r\n/Name endobj", 1, 1, PDFParser::kElementName},
        {"1 0 obj [1 2 [3]] endobj", 1, 1, PDFParser::kElementArray},
        {"1 0 obj 42 endobj", 0, 1, 0},     // a number gets no record
        {"1 0 obj (text) endobj", 0, 1, 0}, // nor a string
        // White space, line breaks and comments between the parts and after obj.
        {"1  0 obj <<>> endobj", 1, 1, PDFParser::kElementDictionary},
        {"1 0\nobj <<>> endobj", 1, 1, PDFParser::kElementDictionary},
        {"1\t0\r\nobj <<>> endobj", 1, 1, PDFParser::kElementDictionary},
        {"1 0 % x\nobj <<>> endobj", 1, 1, PDFParser::kElementDictionary},
        {"1 0 obj % entry point\n<<>> endobj", 1, 1, PDFParser::kElementDictionary},
        {"1 0 obj %a\n%b\r/Name endobj", 1, 1, PDFParser::kElementName},
        {"1 0obj <<>> endobj", 0, 0, 0},       // no gap before obj: no header
        {"1 % 2 0 obj\n<<>>", 0, 0, 0},        // a header inside a comment is none
        {"1 0 obj % only a comment", 0, 0, 0}, // nothing after obj
        {"1 2 3 0 obj <<>> endobj", 1, 1, PDFParser::kElementDictionary}, // "3 0 obj"
        {"99999999999 0 obj <<>> endobj", 0, 0, 0}, // number out of range: skipped
        {"1 0 obj", 0, 0, 0},                       // nothing after obj
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto file = Scan(c.text);
        EXPECT_EQ(file->ObjectCount(), c.records) << c.text;
        EXPECT_EQ(file->Headers().size(), c.headers) << c.text;
        if (c.records) {
            EXPECT_EQ(file->GetObjectAt(0)->Type(), c.type) << c.text;
        }
    }
    auto file = Scan("junk 1 2 3 0 obj <</K 1>> endobj");
    ASSERT_EQ(file->Headers().size(), 1u);
    EXPECT_EQ(file->Headers()[0].number, 3);
    EXPECT_EQ(file->Headers()[0].position, 9u);
    EXPECT_EQ(file->GetObjectAt(0)->Offset(), 17);
}

TEST(ObjectScan, UnclosedDictionaryIsDroppedAndTheScanGoesOn) {
    std::string text = "%PDF-1.4\n1 0 obj\n<< /Type /Page /A [1 2\nendobj\n" +
                       Obj(2, "<< /B 2 >>") + Obj(3, "<< /C << /D 1 >>");
    auto file = Scan(text);
    EXPECT_EQ(file->Headers().size(), 3u);
    ASSERT_EQ(file->ObjectCount(), 1u);
    EXPECT_NE(file->GetObjectById(2, 0), nullptr);
    EXPECT_EQ(file->GetObjectById(1, 0), nullptr);
    EXPECT_EQ(file->GetObjectById(3, 0), nullptr);
}

// The last dictionary of a file cut short keeps its whole entries; one with its endobj is
// malformed, not cut, and stays dropped.
TEST(ObjectScan, DictionaryCutByTheEndOfTheFileKeepsItsWholeEntries) {
    const std::string head = "%PDF-1.4\n" + Obj(1, "<< /B 2 >>");
    auto file = Scan(head + "2 0 obj\n<< /Type /Page /Contents 1 0 R /MediaBox [0 0 6");
    const PDFParser::CPDFSyntax* page = file->GetObjectById(2, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(PDFParser::ValueIsName(*page, PDFParser::OwnValuePos(*page, "Type"), "/Page"));
    EXPECT_GE(PDFParser::OwnValuePos(*page, "Contents"), 0);
    EXPECT_EQ(PDFParser::OwnValuePos(*page, "MediaBox"), -1);
    EXPECT_EQ(Scan(head + "2 0 obj\n<< /Type /Page /Cont")->GetObjectById(2, 0)->Type(),
              PDFParser::kElementDictionary);
    EXPECT_EQ(Scan(head + "2 0 obj\n<< /Type")->GetObjectById(2, 0), nullptr);
    EXPECT_EQ(Scan(head + "2 0 obj\n<< /Type /Page /A 1\nendobj\n")->GetObjectById(2, 0), nullptr);
}

TEST(ObjectScan, LatestDefinitionWins) {
    std::string text = Obj(1, "<< /V 1 >>") + Obj(2, "<< /W 1 >>") + Obj(1, "<< /V 2 >>") +
                       Obj(1, "7") + // a later value that gets no record changes nothing
                       Obj(1, "<< /V 3 >>", 1);
    auto file = Scan(text);
    EXPECT_EQ(file->ObjectCount(), 3u);
    PDFParser::CPDFSyntax* v = file->GetObjectById(1, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->Text(), v->GetLength()), "<< /V 2 >>");
    EXPECT_NE(file->GetObjectById(1, 1), nullptr);
    // The table stays in file order of the kept definitions.
    EXPECT_EQ(file->Objects().At(0).number, 2);
}

// Headers inside a stream's data (an embedded file, a damaged stream copied as stored) are
// objects of the file only when the stream's /Length does not land on its endstream.
TEST(ObjectScan, HeadersInsideDeclaredStreamDataAreData) {
    const std::string data = "1 0 obj\n<< /Fake 1 >>\nendobj\n";
    const std::string length = std::to_string(data.size());
    struct Case {
        std::string stream; // object 2
        bool fakeSeen;      // the "1 0 obj" in the data replaces the real object 1
    } cases[] = {
        {"<< /Length " + length + " >>\nstream\n" + data + "endstream", false},
        {"<< /Length " + length + " >>stream\r\n" + data + "\r\nendstream", false},
        {"<< /Length 3 >>\nstream\n" + data + "endstream", true},     // lands elsewhere
        {"<< /Length 9999 >>\nstream\n" + data + "endstream", true},  // past the file
        {"<< /Length 2 0 R >>\nstream\n" + data + "endstream", true}, // not direct
        {"<< /D << /Length " + length + " >> >>\nstream\n" + data + "endstream", true},
    };
    for (const Case& c : cases) {
        std::string text = Obj(1, "<< /Real 1 >>") + "2 0 obj\n" + c.stream + "\nendobj\n" +
                           Obj(3, "<< /After 1 >>");
        auto file = Scan(text);
        PDFParser::CPDFSyntax* one = file->GetObjectById(1, 0);
        ASSERT_NE(one, nullptr) << c.stream;
        EXPECT_EQ(std::string(one->Text(), one->GetLength()),
                  c.fakeSeen ? "<< /Fake 1 >>" : "<< /Real 1 >>")
            << c.stream;
        EXPECT_NE(file->GetObjectById(3, 0), nullptr) << c.stream;
    }
}

TEST(ObjectScan, CatalogAndCrossReferenceStreams) {
    std::string text = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(5, "<< /Type /XRef /Size 3 >>\nstream\nxx\nendstream") +
                       Obj(6, "<< /Type /XRef /Root 1 0 R /Size 3 >>\nstream\nxx\nendstream") +
                       Obj(7, "<< /Type /XRef /Size 3 >>\nstream\nxx\nendstream") +
                       Obj(8, "<< /Nested << /Type /Catalog >> >>");
    auto file = Scan(text);
    ASSERT_TRUE(file->HasCatalog());
    EXPECT_EQ(file->Catalog(), file->GetObjectById(1, 0));
    // The latest cross-reference stream that names the catalog.
    EXPECT_EQ(file->CrossReferenceStream(), file->GetObjectById(6, 0));
    EXPECT_EQ(file->TrailerPosition(), file->GetObjectById(6, 0)->Offset());
}

TEST(ObjectScan, TrailerSearches) {
    std::string first = Obj(1, "<< /Linearized 1 >>");
    std::string text = first + "trailer << >>\n" + Obj(2, "<< >>") + "trailer << >>\n%%EOF";
    auto file = Scan(text);
    EXPECT_EQ(file->FindTrailerAfterFirstObject(), static_cast<long>(first.size()));
    EXPECT_EQ(file->FindLastTrailer(), static_cast<long>(text.rfind("trailer")));
    auto none = Scan(Obj(1, "<< >>"));
    EXPECT_EQ(none->FindLastTrailer(), 0);
    EXPECT_EQ(none->FindTrailerAfterFirstObject(), 0);
}

// A trailer that a stream's data holds (an embedded file, a copied damaged stream) is data: the
// searches pass over it when the stream's /Length lands on endstream, and when the data runs
// from "stream" to the first endstream before the next object. A trailer after a stream cut off
// (no endstream before the next object or the end) is still found.
TEST(ObjectScan, TrailersInStreamDataAreData) {
    const std::string base = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + Trailer(1, " /Real 1");
    const std::string fake = Trailer(1, " /Fake 1");
    struct Case {
        const char* label;
        std::string text;
        const char* found; // the key of the trailer found last, null for none
    } cases[] = {
        {"exact length", base + pdfbuild::Stream(5, fake), "/Real"},
        {"indirect length",
         base + Obj(5, "<< /Length 6 0 R >>\nstream\n" + fake + "\nendstream") + Obj(6, "80"),
         "/Real"},
        {"wrong length", base + Obj(5, "<< /Length 3 >>\nstream\r\n" + fake + "endstream"),
         "/Real"},
        {"no length", base + Obj(5, "<< >>\nstream\r" + fake + "\nendstream"), "/Real"},
        {"two streams",
         base + pdfbuild::Stream(5, fake) + Obj(6, "<< >>\nstream\n" + fake + "endstream"),
         "/Real"},
        {"cut off, at the end",
         Obj(1, "<< /Length 9999 >>\nstream\nabc\n") + Trailer(1, " /Real 1"), "/Real"},
        {"cut off, before another stream",
         Obj(1, "<< /Length 9999 >>\nstream\nabc\n") + Trailer(1, " /Real 1") +
             pdfbuild::Stream(2, "data"),
         "/Real"},
        {"only in data", Obj(1, "<< /Length 6 0 R >>\nstream\n" + fake + "\nendstream"), nullptr},
    };
    for (const Case& c : cases) {
        auto file = Scan(c.text);
        const long at = file->FindLastTrailer();
        if (!c.found) {
            EXPECT_EQ(at, 0) << c.label;
            continue;
        }
        ASSERT_GT(at, 0) << c.label;
        const size_t close = c.text.find(">>", static_cast<size_t>(at));
        EXPECT_NE(
            c.text.substr(static_cast<size_t>(at), close - static_cast<size_t>(at)).find(c.found),
            std::string::npos)
            << c.label;
    }

    // After the first object of a linearized file.
    std::string text = Obj(1, "<< /Linearized 1 >>") + pdfbuild::Stream(2, fake) +
                       Obj(3, "<< >>\nstream\n" + fake + "endstream") + Trailer(4, " /Real 1");
    auto file = Scan(text);
    EXPECT_EQ(file->FindTrailerAfterFirstObject(), static_cast<long>(text.rfind("trailer")));
}

// An unencrypted file whose stream holds an old trailer with /Encrypt (a recovered file that
// is recovered again) is read as it is.
TEST(ObjectScan, EncryptInATrailerOfStreamDataIsData) {
    const std::string pages = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                              Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
                              Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    const std::string old = "trailer << /Root 1 0 R /ID [<00><00>] /Encrypt 9 0 R >>\n"
                            "startxref\n0\n%%EOF\n";
    for (const std::string& stream :
         {pdfbuild::Stream(4, old),
          Obj(4, "<< /Length 5 0 R >>\nstream\n" + old + "endstream") + Obj(5, "1")}) {
        int status = -1;
        auto file = pdfbuild::Load(pages + stream + Trailer(1), &status);
        EXPECT_EQ(status, 0) << stream;
        EXPECT_FALSE(file->Encrypted()) << stream;
    }
}

TEST(ObjectScan, CancelStopsAfterTheFirstObject) {
    volatile char flag = 1;
    control::InstallCancelFlag(&flag);
    auto file = Scan(Obj(1, "7") + Obj(2, "<< >>") + Obj(3, "<< >>"));
    control::InstallCancelFlag(nullptr);
    EXPECT_EQ(file->ObjectCount(), 1u);
    EXPECT_NE(file->GetObjectById(2, 0), nullptr);
}

TEST(ObjectScan, LongDigitRunsAndDenseHeaders) {
    // Runs of digits and blanks that never make a header, and many unclosed dictionaries:
    // each byte is looked at a bounded number of times (a quadratic scan would not finish).
    std::string text(2000000, '7');
    for (size_t i = 0; i < text.size(); i += 50)
        text[i] = ' ';
    text += '\n';
    for (int i = 0; i < 20000; ++i)
        text += "1 0 obj <<\n";
    auto file = Scan(text);
    EXPECT_EQ(file->ObjectCount(), 0u);
    EXPECT_EQ(file->Headers().size(), 20000u);
}

TEST(SourceLoading, LoadsTheFileWhole) {
    testsupport::TempDir dir;
    std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog >>");
    testsupport::WriteFile(dir.File("in.pdf"), text);
    std::unique_ptr<CPDFFile> file;
    ASSERT_EQ(CPDFFile::Open(dir.File("in.pdf").c_str(), dir.File("out/sub").c_str(), &file),
              status::kOk);
    EXPECT_EQ(file->Size(), text.size());
    EXPECT_EQ(std::string(file->Image()), text);
    EXPECT_EQ(file->Image()[text.size()], '\0');
    file->FindFileObjects();
    EXPECT_TRUE(file->HasCatalog());

    std::unique_ptr<CPDFFile> missing;
    EXPECT_EQ(CPDFFile::Open(dir.File("missing.pdf").c_str(), nullptr, &missing),
              status::kOpenFailed);
    EXPECT_EQ(missing, nullptr);
}

TEST(Values, OwnLevelKeysAndElementEnds) {
    std::string text = "<< /Res << /Type /Font >> /S (a /Type \\) ) /A [/Type] % /Type x\n"
                       "/Type/Page/K 1 0 R >>";
    PDFParser::CDictionary d(text.data(), text.size());
    EXPECT_EQ(PDFParser::OwnValuePos(d, "Type"), static_cast<PDFParser::Pos>(text.find("/Page")));
    EXPECT_EQ(PDFParser::OwnValuePos(d, "K"), static_cast<PDFParser::Pos>(text.find("1 0 R")));
    EXPECT_EQ(PDFParser::OwnValuePos(d, "Font"), -1);
    EXPECT_EQ(PDFParser::OwnValuePos(d, "Res"), 8);
    EXPECT_EQ(PDFParser::SkipToken(d, 8), static_cast<PDFParser::Pos>(text.find(" /S")));
}

} // namespace
