// The written file: golden bytes of small documents, the cross-reference table against the
// object positions, and what is left on disk when writing fails or is cancelled.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/settings.h"
#include "logger/log_fixture.h"
#include "platform/platform.h"
#include "stuffer/annots.h"
#include "stuffer/pdffile.h"
#include "stuffer/stuffer_support.h"
#include "stuffer/xobjects.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace PDFStuffer;
using stuffertest::CheckLayout;
using stuffertest::ExpectGolden;
using stuffertest::FixedTime;
using stuffertest::ObjectText;
using testsupport::ReadFile;

namespace {

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(path, &entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// An object for each way that writing one object can go wrong.
class CThrowing : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock& block) const override {
        block.AddText("<< /Half");
        throw CSerializeError("broken");
    }
};
class CIncomplete : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock& block) const override {
        CPDFDictionary::GetPDF(block);
        block.MarkFailed();
    }
};
class CSilent : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock&) const override {}
};

class CFatalOnWrite : public CPDFDictionary {
public:
    void GetPDF(CPDFMemBlock&) const override { throw std::bad_alloc(); }
};

// The texts of the log lines, without their levels' time stamps.
std::vector<std::string> LogTexts(const std::string& log) {
    std::vector<std::string> texts;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        const size_t bar = line.find(" | ");
        texts.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
        at = end + 1;
    }
    return texts;
}

class StufferFile : public logtest::LogTest {
protected:
    void TearDown() override {
        control::InstallCancelFlag(nullptr);
        settings::SetThreads(0);
        LogTest::TearDown();
    }
    testsupport::TempDir out;
};

// Catalog, root page node with one page, its content stream, a dictionary with every kind of
// value, and the information dictionary.
// With `early`, the objects before the information dictionary are written early.
void BuildSmall(CPDFFile& doc, bool compress, bool early = false) {
    doc.SetDateClock(FixedTime);
    CPDFDictionaryObj* page = doc.CreateDictionaryObj();   // 3
    CPDFStream* contents = doc.CreateStream();             // 4
    CPDFDictionaryObj* values = doc.CreateDictionaryObj(); // 5
    doc.RootPages()->AppendItem(page);
    page->AddName("Type", "Page");
    page->AddReference("Parent", doc.RootPages());
    page->AddItem("MediaBox", std::make_unique<CPDFRect>(0, 0, 612, 792));
    page->AddReference("Contents", contents);
    page->AddItem("LastModified", std::make_unique<CPDFDate>());
    const char ops[] = "0 0 m 100 100 l S";
    if (compress) contents->SetFlateCompression();
    contents->SetData(ops, sizeof ops - 1);

    values->AddName("Type", "ExtGState");
    values->AddItem("LW", CPDFNumber::Real(1.5));
    values->AddItem("SM", CPDFNumber::Real(0.001));
    values->AddItem("N", CPDFNumber::Integer(-7));
    values->AddItem("AIS", std::make_unique<CPDFBool>(true));
    auto box = std::make_unique<CPDFArray>(false);
    for (int v : {0, 0, 612, 792})
        box->AppendOwned(CPDFNumber::Integer(v));
    values->AddItem("Box", std::move(box));
    auto lines = std::make_unique<CPDFArray>();
    lines->AppendOwned(std::make_unique<CPDFName>("PDF"));
    lines->AppendOwned(std::make_unique<CPDFName>("Text"));
    values->AddItem("ProcSet", std::move(lines));
    values->AddItem("S", std::make_unique<CPDFString>("a(b)c"));
    auto nested = std::make_unique<CPDFDictionary>();
    nested->AddItem("W", CPDFNumber::Real(12345678.5));
    nested->AddReference("P", page);
    values->AddItem("Nested", std::move(nested));

    if (early) doc.WriteFinishedNow();
    doc.CreateInfo("(Golden)", nullptr, nullptr, nullptr, nullptr, "(docmend)", nullptr,
                   "(D:20240101000000Z)", "False"); // 6
    doc.SetCatalogOptions("UseNone", false, false);
}

} // namespace

TEST_F(StufferFile, EmptyDocument) {
    std::string path = out.File("empty.pdf");
    {
        CPDFFile doc;
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
    }
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 2);
    EXPECT_NE(pdf.find("0000000000 65535 f\r\n0000000015 00000 n\r\n"), std::string::npos);
    EXPECT_EQ(pdf.find("/Info"), std::string::npos);
    ExpectGolden(pdf, "empty.pdf");
    EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{"empty.pdf"});
    std::string logText = TempLog();
    for (const char* line : {"CPDFFile::WriteFile: in", "CPDFFile::WriteObjects: out",
                             "CPDFFile::WriteXRefs: out", "CPDFFile::WriteTrailer out",
                             "CPDFFile::WriteFile: out", "CPDFFile destructor 1 object"}) {
        EXPECT_NE(logText.find(line), std::string::npos) << line;
    }
}

TEST_F(StufferFile, SmallDocument) {
    std::string path = out.File("small.pdf");
    {
        CPDFFile doc;
        BuildSmall(doc, false);
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
    }
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 6);
    EXPECT_NE(pdf.find("/Root 1 0 R\r\n/Info 6 0 R\r\n>>\r\nstartxref"), std::string::npos);
    ExpectGolden(pdf, "small.pdf");
}

TEST_F(StufferFile, CompressedDocumentPassesQpdf) {
    std::string path = out.File("packed.pdf");
    {
        CPDFFile doc;
        BuildSmall(doc, true);
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
    }
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 6);
    size_t start = pdf.find("stream\r\n") + 8;
    size_t end = pdf.find("\r\nendstream");
    ASSERT_LT(start, end);
    std::string inflated(64, '\0');
    uLongf size = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &size,
                         reinterpret_cast<const Bytef*>(pdf.data() + start),
                         static_cast<uLong>(end - start)),
              Z_OK);
    EXPECT_EQ(inflated.substr(0, size), "0 0 m 100 100 l S");
    EXPECT_NE(pdf.find("/Filter /FlateDecode\r\n/Length " + std::to_string(end - start) + "\r\n"),
              std::string::npos);
#ifdef _WIN32
    GTEST_SKIP() << "qpdf is not run under Windows";
#else
    if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not on PATH";
    std::string command = "qpdf --check '" + path + "' >'" + out.File("qpdf.txt") + "' 2>&1";
    int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << ReadFile(out.File("qpdf.txt"));
#endif
}

TEST_F(StufferFile, ObjectThatFailsIsWrittenAsNull) {
    std::string path = out.File("nulls.pdf");
    {
        CPDFFile doc;
        doc.Register(std::make_unique<CThrowing>());         // 3
        doc.Register(std::make_unique<CIncomplete>());       // 4
        doc.Register(std::make_unique<CSilent>());           // 5
        doc.Register(std::make_unique<CPDFName>("Bare"));    // 6: a value without a frame
        CPDFDictionaryObj* fine = doc.CreateDictionaryObj(); // 7
        fine->AddReference("Next", doc.Registry()[2].get());
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
    }
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 7);
    for (int n : {3, 4, 5}) {
        std::string null = std::to_string(n) + " 0 obj\r\nnull\r\nendobj\r\n\r\n";
        EXPECT_NE(pdf.find(null), std::string::npos) << n;
    }
    EXPECT_NE(pdf.find("6 0 obj\r\n/Bare\r\nendobj\r\n\r\n7 0 obj\r\n<<\r\n/Next 3 0 R\r\n"),
              std::string::npos);
    EXPECT_EQ(pdf.find("/Half"), std::string::npos);
    std::string logText = TempLog();
    EXPECT_NE(logText.find("Unresolving exceptions in CPDFFile::WriteObjects"), std::string::npos);
    EXPECT_NE(logText.find("0bj.Num = %u [3]"), std::string::npos);
}

TEST_F(StufferFile, TheWriterFramesEveryBody) {
    // Objects write bodies only; the document adds the frame, and a line end before endobj
    // where the body has none.
    CPDFFile doc;
    struct Case {
        const char* what;
        std::unique_ptr<CPDFObject> object;
        const char* expected;
    };
    auto dictionary = std::make_unique<CPDFDictionaryObj>();
    dictionary->AddName("Type", "Example");
    auto array = std::make_unique<CPDFArray>(false);
    array->AppendOwned(std::make_unique<CPDFName>("ICCBased"));
    array->AppendReference(doc.RootPages());
    auto stream = std::make_unique<CPDFStream>();
    stream->SetData("q Q", 3);
    auto encoding = std::make_unique<CPDFFontEncoding>();
    encoding->SetText("<< /Type /Encoding >>");
    Case cases[] = {
        {"name", std::make_unique<CPDFName>("DeviceRGB"),
         "3 0 obj\r\n/DeviceRGB\r\nendobj\r\n\r\n"},
        {"number", CPDFNumber::Integer(42), "4 0 obj\r\n42\r\nendobj\r\n\r\n"},
        {"verbatim text with its line end", std::make_unique<CPDFDestValue>("[1 2]\n"),
         "5 0 obj\r\n[1 2]\nendobj\r\n\r\n"},
        {"array", std::move(array), "6 0 obj\r\n[/ICCBased 2 0 R ]\r\nendobj\r\n\r\n"},
        {"dictionary", std::move(dictionary),
         "7 0 obj\r\n<<\r\n/Type /Example\r\n>>\r\nendobj\r\n\r\n"},
        {"stream", std::move(stream),
         "8 0 obj\r\n<<\r\n/Length 3\r\n>>\r\nstream\r\nq Q\r\nendstream\r\nendobj\r\n\r\n"},
        {"encoding", std::move(encoding), "9 0 obj\r\n<< /Type /Encoding >>\r\nendobj\r\n\r\n"},
        {"empty body", std::make_unique<CPDFDestValue>(""), "10 0 obj\r\nnull\r\nendobj\r\n\r\n"},
    };
    std::vector<const CPDFObject*> registered;
    for (Case& c : cases)
        registered.push_back(doc.Register(std::move(c.object)));
    for (size_t i = 0; i < registered.size(); ++i) {
        ASSERT_NE(registered[i], nullptr) << cases[i].what;
        EXPECT_EQ(ObjectText(doc, *registered[i]), cases[i].expected) << cases[i].what;
    }
    // Only registered objects have a frame.
    CPDFName loose("Loose");
    CPDFMemBlock block;
    EXPECT_FALSE(doc.WriteObject(loose, block));

    // In the file every frame starts at the offset of its cross-reference entry.
    std::string path = out.File("bodies.pdf");
    doc.SetOutputPath(path);
    ASSERT_TRUE(doc.WriteFile());
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 10);
    for (size_t i = 0; i < registered.size(); ++i)
        EXPECT_NE(pdf.find(cases[i].expected), std::string::npos) << cases[i].what;
}

TEST_F(StufferFile, EachDocumentWritesWithItsOwnContext) {
    // Two documents at once: each writes its dates with its own clock and checks references
    // against its own objects only.
    std::time_t (*const clocks[2])() = {[]() -> std::time_t { return 0; }, FixedTime};
    const char* dates[2] = {"(D:19700101000000Z)", "(D:20231114221400Z)"};
    CPDFFile docs[2];
    for (int i = 0; i < 2; ++i) {
        docs[i].SetDateClock(clocks[i]);
        ASSERT_NE(docs[i].CreatePage("", nullptr), nullptr);
        docs[i].SetOutputPath(out.File("doc" + std::to_string(i) + ".pdf"));
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(docs[i].WriteFile()) << i;
        std::string pdf = ReadFile(out.File("doc" + std::to_string(i) + ".pdf"));
        CheckLayout(pdf, 4);
        EXPECT_NE(pdf.find(std::string("/LastModified ") + dates[i]), std::string::npos) << i;
    }
    // Object 3 of the second document is no object of the first, although the first has an
    // object 3 as well.
    docs[0].CreateDictionaryObj()->AddReference("Other", docs[1].Registry()[2].get());
    EXPECT_FALSE(docs[0].WriteFile());
    EXPECT_NE(TempLog().find("1 references to objects that are not registered"), std::string::npos);
    docs[1].SetOutputPath(out.File("doc1-again.pdf")); // the first file is never replaced
    EXPECT_TRUE(docs[1].WriteFile());
}

TEST_F(StufferFile, DeepNestingFailsTheObjectNotTheStack) {
    auto nest = [](int depth) {
        auto inner = std::make_unique<CPDFArray>(false);
        for (int i = 1; i < depth; ++i) {
            auto outer = std::make_unique<CPDFArray>(false);
            outer->AppendOwned(std::move(inner));
            inner = std::move(outer);
        }
        return inner;
    };
    CPDFFile doc;
    CPDFDictionaryObj* shallow = doc.CreateDictionaryObj(); // 3
    shallow->AddItem("A", nest(150));
    CPDFDictionaryObj* deep = doc.CreateDictionaryObj(); // 4
    deep->AddItem("A", nest(1000));
    EXPECT_EQ(ObjectText(doc, *shallow).compare(0, 18, "3 0 obj\r\n<<\r\n/A [["), 0);
    EXPECT_EQ(ObjectText(doc, *deep), "4 0 obj\r\nnull\r\nendobj\r\n\r\n");
    // Outside a document's write as well.
    CPDFMemBlock block;
    EXPECT_THROW(WriteValue(block, nest(1000).get()), CSerializeError);
    EXPECT_EQ(block.WriteContext(), nullptr);
}

TEST_F(StufferFile, NothingIsLeftWhenWritingFails) {
    // The output name holds an older file; every failure leaves it untouched and no other file.
    struct Case {
        const char* what;
        void (*build)(CPDFFile& doc, volatile char* cancel);
    };
    const Case cases[] = {
        {"reference to an unregistered object",
         [](CPDFFile& doc, volatile char*) {
             static CPDFStream loose;
             doc.CreateDictionaryObj()->AddReference("Lost", &loose);
         }},
        {"cancelled",
         [](CPDFFile& doc, volatile char* cancel) {
             doc.CreateStream();
             *cancel = 1;
         }},
    };
    for (const Case& c : cases) {
        std::string path = out.File("result.pdf");
        testsupport::WriteFile(path, "older");
        volatile char cancel = 0;
        control::InstallCancelFlag(&cancel);
        {
            CPDFFile doc;
            c.build(doc, &cancel);
            doc.SetOutputPath(path);
            EXPECT_FALSE(doc.WriteFile()) << c.what;
        }
        control::InstallCancelFlag(nullptr);
        EXPECT_EQ(ReadFile(path), "older") << c.what;
        EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{"result.pdf"}) << c.what;
    }
    EXPECT_NE(TempLog().find("Can't write Objects"), std::string::npos);

    CPDFFile doc;
    doc.SetOutputPath(out.File("missing") + std::string(1, platform::kPathSeparator) + "x.pdf");
    EXPECT_FALSE(doc.WriteFile());
    EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{"result.pdf"});

    // An existing file is never replaced, not even by a complete write.
    doc.SetOutputPath(out.File("result.pdf"));
    EXPECT_FALSE(doc.WriteFile());
    EXPECT_EQ(ReadFile(out.File("result.pdf")), "older");
    EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{"result.pdf"});
}

TEST_F(StufferFile, ObjectsWrittenEarlyMakeTheSameFile) {
    for (bool compress : {false, true}) {
        std::string atEnd = out.File("end.pdf");
        std::string early = out.File("early.pdf");
        {
            CPDFFile doc;
            BuildSmall(doc, compress);
            doc.SetOutputPath(atEnd);
            ASSERT_TRUE(doc.WriteFile());
        }
        {
            CPDFFile doc;
            doc.SetOutputPath(early);
            BuildSmall(doc, compress, true);
            // The page, its contents and the values; the catalog and the root node wait.
            EXPECT_EQ(doc.WrittenEarly(), 3u);
            EXPECT_EQ(FolderNames(out.Path()).size(), 2u); // end.pdf and the file being written
            ASSERT_TRUE(doc.WriteFile());
        }
        EXPECT_EQ(FolderNames(out.Path()), (std::vector<std::string>{"early.pdf", "end.pdf"}));
        // The same objects; those written early come first, in the order of their numbers.
        const std::string pdf = ReadFile(early);
        CheckLayout(pdf, 6);
        EXPECT_TRUE(testsupport::ObjectsInNumberOrder(ReadFile(atEnd)) ==
                    testsupport::ObjectsInNumberOrder(pdf))
            << compress;
        size_t previous = 0;
        for (const char* head :
             {"3 0 obj", "4 0 obj", "5 0 obj", "1 0 obj", "2 0 obj", "6 0 obj"}) {
            const size_t at = pdf.find(std::string("\n") + head);
            EXPECT_TRUE(at != std::string::npos && at > previous) << head;
            previous = at;
        }
        if (!compress) ExpectGolden(ReadFile(atEnd), "small.pdf");
        platform::DeleteFile(atEnd);
        platform::DeleteFile(early);
    }
}

TEST_F(StufferFile, ObjectsThatAreNotReadyWaitForTheEnd) {
    // Between objects written early: one that refers to an object registered later, one with a
    // destination on a page made later, one kept open and changed afterwards, and a stream to
    // compress. Each is written at the end, after the objects written early.
    auto build = [](CPDFFile& doc, bool early) {
        doc.SetDateClock(FixedTime);
        CPDFDictionaryObj* first = doc.CreateDictionaryObj();
        first->AddName("Type", "First");
        auto pending = std::make_unique<CPDFDictionaryObj>();
        pending->AddName("Type", "Later");
        doc.CreateDictionaryObj()->AddReference("Later", pending.get());
        auto dest = std::make_unique<CPDFArray>();
        dest->AppendOwned(std::make_unique<CPDFExplicitDest>(doc.PageSlot(0), "/Fit"));
        doc.CreateDictionaryObj()->AddItem("D", std::move(dest));
        CPDFAnnot* open = doc.Register(std::make_unique<CPDFAnnot>());
        open->AddItem("Rect", std::make_unique<CPDFRect>(1, 2, 3, 4));
        open->AddReference("P", first);
        doc.KeepOpen(open);
        CPDFStream* stream = doc.CreateStream();
        stream->SetFlateCompression();
        stream->SetData("0 0 m 9 9 l S", 13);
        doc.CreateDictionaryObj()->AddName("Type", "Last");
        if (early) {
            doc.WriteFinishedNow();
            EXPECT_EQ(doc.WrittenEarly(), 3u); // first, the stream, last
        }
        open->AddName("Added", "Afterwards");
        doc.Register(std::move(pending));
        CPDFDictionaryObj* page = doc.CreateDictionaryObj();
        doc.RootPages()->AppendItem(page);
        page->AddName("Type", "Page");
        doc.SetPageSlot(0, page);
    };
    std::string atEnd = out.File("end.pdf");
    std::string early = out.File("early.pdf");
    {
        CPDFFile doc;
        doc.SetOutputPath(atEnd);
        build(doc, false);
        ASSERT_TRUE(doc.WriteFile());
    }
    {
        CPDFFile doc;
        doc.SetOutputPath(early);
        build(doc, true);
        ASSERT_TRUE(doc.WriteFile());
    }
    const std::string pdf = ReadFile(early);
    EXPECT_TRUE(testsupport::ObjectsInNumberOrder(ReadFile(atEnd)) ==
                testsupport::ObjectsInNumberOrder(pdf));
    CheckLayout(pdf, 10);
    // The annotation's entries became text early; the one added afterwards follows them.
    EXPECT_NE(pdf.find("/Type /Annot\r\n/Rect [1 2 3 4]\r\n/P 3 0 R\r\n/Added /Afterwards"),
              std::string::npos)
        << pdf;
    EXPECT_NE(pdf.find("/Later 9 0 R"), std::string::npos);
    EXPECT_NE(pdf.find("[10 0 R /Fit]"), std::string::npos);
    EXPECT_EQ(TempLog().find("is not a registered object"), std::string::npos);
    EXPECT_EQ(TempLog().find("the destination's page was not made"), std::string::npos);
}

TEST_F(StufferFile, WrittenPagesKeepOnlyTheirNumbers) {
    // Three pages, each written early once made: the first and the third in one slot each, the
    // second in two. Destinations made before and after the pages refer to them through the
    // slots, a names entry by number; the root page node lists them at the end.
    auto build = [](CPDFFile& doc, bool early) {
        doc.SetDateClock(FixedTime);
        auto before = std::make_unique<CPDFArray>();
        before->AppendOwned(std::make_unique<CPDFExplicitDest>(doc.PageSlot(0), "/Fit"));
        doc.CreateDictionaryObj()->AddItem("D", std::move(before));
        for (size_t i = 0; i < 3; ++i) {
            CPDFPage* page = doc.CreatePage("", nullptr);
            ASSERT_NE(page, nullptr);
            doc.SetPageSlot(i == 2 ? 3 : i, page);
            if (i == 1) doc.SetPageSlot(2, page);
            page->AddContent("0 0 m 9 9 l S");
            doc.PackLater(page->ContentStream());
            if (early) doc.WriteFinishedNow();
        }
        for (size_t slot : {0, 1, 3}) {
            auto after = std::make_unique<CPDFArray>();
            after->AppendOwned(std::make_unique<CPDFExplicitDest>(doc.PageSlot(slot), "/Fit"));
            doc.CreateDictionaryObj()->AddItem("D", std::move(after));
        }
        doc.CreateNames();
        EXPECT_TRUE(doc.AddDestName("(first)", 4, 0, true, true));
        doc.SetCatalogOptions(nullptr, false, true);
    };
    std::string atEnd = out.File("end.pdf");
    std::string early = out.File("early.pdf");
    {
        CPDFFile doc;
        doc.SetOutputPath(atEnd);
        build(doc, false);
        ASSERT_TRUE(doc.WriteFile());
    }
    {
        CPDFFile doc;
        doc.SetOutputPath(early);
        build(doc, true);
        // Pages 4 and 8 (one slot) gave way with their contents; page 6 (two slots) stays.
        for (size_t number : {4, 5, 8, 9})
            EXPECT_EQ(dynamic_cast<const CPDFDictionary*>(doc.Registry()[number - 1].get()),
                      nullptr)
                << number;
        EXPECT_NE(dynamic_cast<const CPDFPage*>(doc.Registry()[5].get()), nullptr);
        ASSERT_TRUE(doc.WriteFile());
    }
    const std::string pdf = ReadFile(early);
    EXPECT_TRUE(testsupport::ObjectsInNumberOrder(ReadFile(atEnd)) ==
                testsupport::ObjectsInNumberOrder(pdf));
    CheckLayout(pdf, 14);
    EXPECT_NE(pdf.find("/Kids [4 0 R\r\n6 0 R\r\n8 0 R\r\n]"), std::string::npos) << pdf;
    for (const char* dest : {"[4 0 R /Fit]", "[6 0 R /Fit]", "[8 0 R /Fit]", "(first)4 0 R"})
        EXPECT_NE(pdf.find(dest), std::string::npos) << dest;
    EXPECT_EQ(TempLog().find("is not a registered object"), std::string::npos);
}

// An image or form that counts its destruction.
struct CCountedXObject : CPDFXObjectImage {
    explicit CCountedXObject(int* counter) : gone(counter) {}
    ~CCountedXObject() override { ++*gone; }
    int* gone;
};

TEST_F(StufferFile, WrittenImagesFormsAndFontPartsKeepOnlyTheirNumbers) {
    // A page draws two images and a form that draws the first image too, with a font. Written
    // early, the images, the form and the font's descriptor and program give their places to
    // objects that keep their numbers, and are freed: all but the second image and a third one,
    // registered and written later, that an object left for the end (since the third was not
    // registered then) points at. A page made afterwards takes the first image from the registry
    // by its number.
    int gone[4] = {0, 0, 0, 0}; // image 1, form, image 2, image 3
    uint32_t numbers[5] = {};   // image 1, form, image 2, descriptor, program
    auto image = [](int* counter) {
        auto made = std::make_unique<CCountedXObject>(counter);
        made->width = 1;
        made->height = 1;
        made->colorSpaceName = "DeviceGray";
        made->AppendData("\x80", 1);
        made->Build();
        return made;
    };
    auto build = [&](CPDFFile& doc, bool early) {
        doc.SetDateClock(FixedTime);
        CPDFPage* page = doc.CreatePage("", nullptr);
        ASSERT_NE(page, nullptr);
        doc.SetPageSlot(0, page);
        page->AddContent("/Im1 Do /Fm1 Do /Im2 Do BT /F1 9 Tf (a) Tj ET");
        const CPDFObject* first = doc.Register(image(&gone[0]));
        auto form = std::make_unique<CCountedXObject>(&gone[1]);
        form->kind = CPDFXObjectImage::kForm;
        form->bbox = std::make_unique<CPDFDestValue>("[ 0 0 1 1 ]");
        auto xobjects = std::make_unique<CPDFDictionary>();
        xobjects->AddReference("Im1", first);
        form->resources = std::make_unique<CPDFDictionary>();
        static_cast<CPDFDictionary&>(*form->resources).AddItem("XObject", std::move(xobjects));
        form->AppendData("/Im1 Do", 7);
        form->Build();
        const CPDFObject* drawn = doc.Register(std::move(form));
        const CPDFObject* second = doc.Register(image(&gone[2]));
        page->AddXObjectResource("Im1", first);
        page->AddXObjectResource("Fm1", drawn);
        page->AddXObjectResource("Im2", second);
        CPDFFont* font = doc.AddFont("F1", 7, false);
        ASSERT_NE(font, nullptr);
        font->fontType = kFontType1;
        font->SetBaseFont("Helvetica");
        page->AddFontResource(font);
        doc.PackLater(page->ContentStream());
        std::unique_ptr<CCountedXObject> later = image(&gone[3]);
        CPDFDictionaryObj* waiting = doc.CreateDictionaryObj();
        waiting->AddReference("Image", second);
        waiting->AddReference("Later", later.get());
        const uint32_t made[5] = {first->GetObjNum(), drawn->GetObjNum(), second->GetObjNum(),
                                  font->descriptor->GetObjNum(),
                                  font->descriptor->program->GetObjNum()};
        std::copy(std::begin(made), std::end(made), numbers);
        if (early) {
            doc.WriteFinishedNow();
            for (uint32_t number : numbers) {
                const CPDFObject* entry = doc.Registered(number);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->GetObjNum(), number);
                EXPECT_EQ(dynamic_cast<const CPDFDictionary*>(entry), nullptr) << number;
                EXPECT_EQ(dynamic_cast<const CPDFStream*>(entry), nullptr) << number;
            }
            EXPECT_EQ(gone[0], 1);
            EXPECT_EQ(gone[1], 1);
            EXPECT_EQ(gone[2], 0); // still referred to
        }
        const CPDFObject* third = doc.Register(std::move(later));
        CPDFPage* next = doc.CreatePage("", nullptr);
        ASSERT_NE(next, nullptr);
        doc.SetPageSlot(1, next);
        next->AddContent("/Im1 Do");
        next->AddXObjectResource("Im1", doc.Registered(numbers[0]));
        doc.PackLater(next->ContentStream());
        if (early) {
            doc.WriteFinishedNow();
            EXPECT_EQ(dynamic_cast<const CPDFStream*>(doc.Registered(third->GetObjNum())), nullptr);
            EXPECT_EQ(gone[3], 0);
        }
        numbers[4] = third->GetObjNum(); // the program's number is not looked at again
    };
    std::string atEnd = out.File("end.pdf");
    std::string early = out.File("early.pdf");
    for (bool writeEarly : {false, true}) {
        std::fill(std::begin(gone), std::end(gone), 0);
        {
            CPDFFile doc;
            doc.SetOutputPath(writeEarly ? early : atEnd);
            build(doc, writeEarly);
            ASSERT_TRUE(doc.WriteFile());
        }
        for (int count : gone)
            EXPECT_EQ(count, 1) << writeEarly;
    }
    const std::string pdf = ReadFile(early);
    EXPECT_TRUE(testsupport::ObjectsInNumberOrder(ReadFile(atEnd)) ==
                testsupport::ObjectsInNumberOrder(pdf));
    const std::string first = std::to_string(numbers[0]) + " 0 R";
    for (const std::string& text : {"/Im1 " + first, "/Fm1 " + std::to_string(numbers[1]) + " 0 R",
                                    "/Image " + std::to_string(numbers[2]) + " 0 R",
                                    "/Later " + std::to_string(numbers[4]) + " 0 R",
                                    "/FontDescriptor " + std::to_string(numbers[3]) + " 0 R"})
        EXPECT_NE(pdf.find(text), std::string::npos) << text << "\n" << pdf;
    EXPECT_EQ(TempLog().find("is not a registered object"), std::string::npos);
#ifndef _WIN32
    if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not on PATH";
    std::string command = "qpdf --check '" + early + "' >'" + out.File("qpdf.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(out.File("qpdf.txt"));
#endif
}

TEST_F(StufferFile, ObjectsWrittenEarlyLeaveNothingWhenWritingFails) {
    struct Case {
        const char* what;
        void (*after)(CPDFFile& doc, volatile char* cancel);
    };
    const Case cases[] = {
        {"reference to an unregistered object",
         [](CPDFFile& doc, volatile char*) {
             static CPDFStream loose;
             loose.SetData("x", 1);
             doc.CreateDictionaryObj()->AddReference("Lost", &loose);
         }},
        {"cancelled", [](CPDFFile&, volatile char* cancel) { *cancel = 1; }},
        {"never written", nullptr},
    };
    for (const Case& c : cases) {
        std::string path = out.File("result.pdf");
        testsupport::WriteFile(path, "older");
        volatile char cancel = 0;
        control::InstallCancelFlag(&cancel);
        {
            CPDFFile doc;
            doc.SetOutputPath(path);
            doc.CreateStream()->SetData("data", 4);
            doc.WriteFinishedNow();
            EXPECT_EQ(doc.WrittenEarly(), 1u) << c.what;
            if (c.after) {
                c.after(doc, &cancel);
                EXPECT_FALSE(doc.WriteFile()) << c.what;
            }
        }
        control::InstallCancelFlag(nullptr);
        EXPECT_EQ(ReadFile(path), "older") << c.what;
        EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{"result.pdf"}) << c.what;
    }

    // No folder for the file: everything is written at the end (here: nowhere either).
    CPDFFile doc;
    doc.SetOutputPath(out.File("missing") + std::string(1, platform::kPathSeparator) + "x.pdf");
    doc.CreateStream()->SetData("data", 4);
    doc.WriteFinishedNow();
    EXPECT_EQ(doc.WrittenEarly(), 0u);
    EXPECT_FALSE(doc.WriteFile());
    EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{"result.pdf"});
}

#ifndef _WIN32
TEST_F(StufferFile, AFailedWriteFailsTheFileWithItsError) {
    // Writes past a size limit of the process fail with EFBIG: while objects are written early,
    // and at the end after objects written early.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    const std::string big(size_t(2) << 20, 'x');
    for (bool early : {true, false}) {
        const std::string path = out.File("big.pdf");
        {
            CPDFFile doc;
            doc.SetOutputPath(path);
            doc.CreateStream()->SetData("small", 5);
            if (!early) doc.WriteFinishedNow();
            doc.CreateStream()->SetData(big.data(), big.size());
            struct rlimit limit = saved;
            limit.rlim_cur = 1 << 20;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            if (early) doc.WriteFinishedNow();
            EXPECT_EQ(doc.WrittenEarly(), early ? 2u : 1u);
            EXPECT_FALSE(doc.WriteFile()) << early;
            EXPECT_EQ(doc.WriteError(), static_cast<uint32_t>(EFBIG)) << early;
            setrlimit(RLIMIT_FSIZE, &saved);
        }
        EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{}) << early;
    }
    std::signal(SIGXFSZ, savedSignal);
}
#endif

TEST_F(StufferFile, TakenNamesPassToTheNextOne) {
    testsupport::TempDir out;
    testsupport::WriteFile(out.File("a.pdf"), "first");
    ASSERT_TRUE(platform::CreateFolder(out.File("b.pdf"), false)); // a folder has the name too
    CPDFFile doc;
    COutputTarget target;
    target.name = [&](unsigned n) {
        const char* names[] = {"a.pdf", "b.pdf", "c.pdf"};
        return n <= 3 ? out.File(names[n - 1]) : std::string();
    };
    doc.SetOutputTarget(target);
    ASSERT_TRUE(doc.WriteFile());
    EXPECT_EQ(doc.OutputPath(), out.File("c.pdf"));
    EXPECT_EQ(ReadFile(out.File("a.pdf")), "first");
    CheckLayout(ReadFile(out.File("c.pdf")), 2);
    EXPECT_EQ(FolderNames(out.Path()), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));

    // With every name taken, nothing is written and nothing is left.
    CPDFFile again;
    again.SetOutputTarget(target);
    EXPECT_FALSE(again.WriteFile());
    EXPECT_EQ(again.WriteError(), 0u);
    EXPECT_EQ(FolderNames(out.Path()), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
}

TEST_F(StufferFile, OffsetBeyondTenDigitsFailsTheTable) {
    CPDFFile doc;
    CPDFXRefs xrefs;
    xrefs.registry = &doc.Registry();
    doc.Registry()[1]->SetFileOffset(9999999999ULL);
    CPDFMemBlock block;
    xrefs.GetPDF(block);
    EXPECT_NE(block.Text().find("9999999999 00000 n\r\n"), std::string::npos);
    doc.Registry()[1]->SetFileOffset(10000000000ULL);
    block.Clear();
    EXPECT_THROW(xrefs.GetPDF(block), CSerializeError);
}

TEST_F(StufferFile, FontTable) {
    CPDFFile doc;
    CPDFDictionaryObj* a = doc.CreateDictionaryObj();
    CPDFDictionaryObj* b = doc.CreateDictionaryObj();
    CPDFDictionaryObj* z = doc.CreateDictionaryObj();
    doc.AddFontRecord(a, 12, "Helvetica", "F1");
    doc.AddFontRecord(b, 12, "Helvetica-Bold", "");
    doc.AddFontRecord(z, 0, "Zero", "Z");
    struct Case {
        const char* first;
        const char* second;
        int32_t key;
        bool bySecond;
        const CPDFObject* expected;
    } cases[] = {
        {"Helvetica", nullptr, 12, false, a},
        {"Helvetica-Bold", nullptr, 12, false, b},
        {"Helvetica", nullptr, 13, false, nullptr},
        {"Helvetic", nullptr, 12, false, nullptr},
        {nullptr, "F1", 12, true, a},
        {"Helvetica", nullptr, 12, true, nullptr},
        {"Zero", nullptr, 0, false, nullptr},
        {"Zero", nullptr, -1, false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doc.FindFont(c.first, c.second, c.key, c.bySecond), c.expected)
            << (c.first ? c.first : "") << "/" << (c.second ? c.second : "") << " " << c.key;
    }
}

TEST_F(StufferFile, PackingOnWorkersDoesNotChangeTheOrderOfTheObjects) {
    // Small bounds: the content streams are packed on workers in batches while the pages go on,
    // and the objects after a stream wait for its batch. Before each page, a dictionary refers
    // to an object registered three pages later: it is written early only when a write reaches
    // it after that. Whatever the threads and however fast they are (here: the pages wait for
    // the workers to be done, or not), the same objects are written early, in the same order,
    // so the file is the same byte for byte.
    CPDFFile::SetEarlyWriteBounds(4096, 32);
    std::string content;
    for (int i = 0; content.size() < (size_t(256) << 10); ++i)
        content += std::to_string(i) + " 0 m " + std::to_string(i * 7919 % 1000) + " 50 l S\n";
    const int kPages = 40;
    std::string first;
    size_t firstEarly = 0;
    const struct {
        unsigned threads;
        bool slowPages;
    } runs[] = {{1, false}, {4, true}, {8, false}};
    for (const auto& run : runs) {
        const unsigned threads = run.threads;
        settings::SetThreads(threads);
        const std::string path = out.File("pages.pdf");
        size_t early = 0;
        {
            CPDFFile doc;
            doc.SetDateClock(FixedTime);
            doc.SetOutputPath(path);
            std::deque<std::unique_ptr<CPDFDictionaryObj>> later;
            for (int i = 0; i < kPages; ++i) {
                if (later.size() == 3) {
                    doc.Register(std::move(later.front()));
                    later.pop_front();
                }
                later.push_back(std::make_unique<CPDFDictionaryObj>());
                doc.CreateDictionaryObj()->AddReference("Later", later.back().get());
                CPDFPage* page = doc.CreatePage("", nullptr);
                ASSERT_NE(page, nullptr);
                page->AddContent((content + std::to_string(i)).c_str());
                doc.PackLater(page->ContentStream());
                doc.WriteFinished();
                if (run.slowPages) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (auto& object : later)
                doc.Register(std::move(object));
            doc.WriteFinished(true);
            early = doc.WrittenEarly();
            ASSERT_TRUE(doc.WriteFile());
        }
        const std::string pdf = ReadFile(path);
        platform::DeleteFile(path);
        if (first.empty()) {
            CheckLayout(pdf, 2 + 4 * kPages);
            first = pdf;
            firstEarly = early;
        } else {
            EXPECT_EQ(early, firstEarly) << threads;
            EXPECT_TRUE(pdf == first) << threads;
        }
    }
    CPDFFile::SetEarlyWriteBounds(CPDFFile::kEarlyWriteBytes, CPDFFile::kEarlyWriteObjects);
}

TEST_F(StufferFile, TextsMadeByWorkersMatchTheWritingThread) {
    // Enough finished objects for workers to make their texts ahead, and among them one of each
    // kind that the writing thread makes again itself or leaves for the end: a format fault, an
    // incomplete text, a reference to an object registered later, one kept open, a reference to
    // another document's object and a fatal condition. One thread and four make the same file,
    // the same log and the same count of objects written early.
    enum Fault { kNone, kBadReference, kFatal };
    struct Run {
        std::string pdf;
        std::vector<std::string> log;
        size_t early = 0;
        size_t ahead = 0;
        bool written = false;
        bool fatal = false;
    };
    for (Fault fault : {kNone, kBadReference, kFatal}) {
        Run runs[2];
        const unsigned threads[2] = {1, 4};
        settings::SetWriteAhead(true);
        for (int r = 0; r < 2; ++r) {
            settings::SetThreads(threads[r]);
            const size_t mark = TempLogSize();
            const std::string path = out.File("run.pdf");
            CPDFFile other;
            {
                CPDFFile doc;
                doc.SetDateClock(FixedTime);
                doc.SetOutputPath(path);
                auto later = std::make_unique<CPDFDictionaryObj>();
                CPDFDictionaryObj* open = nullptr;
                const CPDFObject* previous = doc.RootPages();
                for (int i = 0; i < 400; ++i) {
                    if (i == 50) doc.Register(std::make_unique<CThrowing>());
                    if (i == 120) doc.Register(std::make_unique<CIncomplete>());
                    if (i == 200 && fault == kFatal)
                        doc.Register(std::make_unique<CFatalOnWrite>());
                    CPDFDictionaryObj* d = doc.CreateDictionaryObj();
                    d->AddItem("N", CPDFNumber::Integer(i));
                    d->AddReference("Prev", previous);
                    if (i == 150) d->AddReference("Later", later.get());
                    if (i == 250 && fault == kBadReference)
                        d->AddReference("Other", other.Registry()[1].get());
                    if (i == 300) {
                        doc.KeepOpen(d);
                        open = d;
                    }
                    previous = d;
                }
                if (fault == kFatal) {
                    EXPECT_THROW(doc.WriteFinishedNow(), std::bad_alloc);
                    runs[r].fatal = true;
                } else {
                    doc.WriteFinishedNow();
                }
                runs[r].early = doc.WrittenEarly();
                runs[r].ahead = doc.MadeAhead();
                if (!runs[r].fatal) {
                    open->AddName("Added", "Afterwards");
                    doc.Register(std::move(later));
                    runs[r].written = doc.WriteFile();
                }
            }
            if (runs[r].written) runs[r].pdf = ReadFile(path);
            platform::DeleteFile(path);
            runs[r].log = LogTexts(TempLog(mark));
        }
        settings::SetThreads(0);
        settings::SetWriteAhead(true);
        EXPECT_EQ(runs[0].ahead, 0u) << fault;
        EXPECT_GT(runs[1].ahead, 0u) << fault;
        EXPECT_EQ(runs[0].early, runs[1].early) << fault;
        EXPECT_EQ(runs[0].written, fault == kNone) << fault;
        EXPECT_EQ(runs[1].written, fault == kNone) << fault;
        EXPECT_TRUE(runs[0].pdf == runs[1].pdf) << fault;
        EXPECT_EQ(runs[0].log, runs[1].log) << fault;
        EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{}) << fault;
        switch (fault) {
        case kNone:
            // All but the ones waiting for what comes later and the kept open one.
            EXPECT_EQ(runs[1].early, 402u - 2u);
            CheckLayout(runs[1].pdf, 405);
            break;
        case kBadReference:
            EXPECT_NE(TempLog().find("1 references to objects that are not registered"),
                      std::string::npos);
            break;
        case kFatal:
            // The objects before the fault, but the one waiting for what comes later.
            EXPECT_EQ(runs[1].early, 202u - 1u);
            break;
        }
    }
}

TEST_F(StufferFile, TakenTextsThatEndBadlyLeaveNoFile) {
    // An early write takes the finished objects and the workers make their texts while more
    // objects come; they go into the file at a later write. A fatal condition met on a worker
    // is raised there, at its object, on the writing thread; a cancel meanwhile fails the file.
    // Either way no file is left, and one thread and four write the same objects early.
    enum End { kWritten, kFatal, kCancelled };
    CPDFFile::SetEarlyWriteBounds(0, 64);
    for (End end : {kWritten, kFatal, kCancelled}) {
        size_t early[2] = {0, 0};
        const unsigned threads[2] = {1, 4};
        for (int r = 0; r < 2; ++r) {
            settings::SetThreads(threads[r]);
            const std::string path = out.File("taken.pdf");
            volatile char cancel = 0;
            control::InstallCancelFlag(&cancel);
            bool written = false;
            {
                CPDFFile doc;
                doc.SetDateClock(FixedTime);
                doc.SetOutputPath(path);
                for (int i = 0; i < 300; ++i) {
                    if (i == 100 && end == kFatal) doc.Register(std::make_unique<CFatalOnWrite>());
                    doc.CreateDictionaryObj()->AddItem("N", CPDFNumber::Integer(i));
                }
                doc.WriteFinished(); // takes them; nothing is written yet
                EXPECT_EQ(doc.WrittenEarly(), 0u) << end;
                // As a host raises it, with one atomic store: the workers poll it meanwhile.
                if (end == kCancelled) __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
                for (int i = 0; i < 100; ++i)
                    doc.CreateDictionaryObj()->AddItem("M", CPDFNumber::Integer(i));
                if (end == kFatal) {
                    EXPECT_THROW(doc.WriteFinished(), std::bad_alloc) << threads[r];
                } else {
                    doc.WriteFinished();
                    written = doc.WriteFile();
                }
                early[r] = doc.WrittenEarly();
                if (end == kWritten) {
                    EXPECT_EQ(doc.MadeAhead() != 0, threads[r] != 1);
                }
            }
            control::InstallCancelFlag(nullptr);
            EXPECT_EQ(written, end == kWritten) << end << " " << threads[r];
            if (written) CheckLayout(ReadFile(path), 402);
            platform::DeleteFile(path);
            EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>{}) << end;
        }
        EXPECT_EQ(early[0], early[1]) << end;
        EXPECT_EQ(early[0], end == kWritten ? 400u : end == kFatal ? 100u : 0u) << end;
    }
    settings::SetThreads(0);
    CPDFFile::SetEarlyWriteBounds(CPDFFile::kEarlyWriteBytes, CPDFFile::kEarlyWriteObjects);
}
