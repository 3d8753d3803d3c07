// Document structure objects: the bytes of pages, resources, names and destinations, and whole
// documents read back by independent tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "logger/log_fixture.h"
#include "stuffer/pdffile.h"
#include "stuffer/structure.h"
#include "stuffer/stuffer_support.h"

using namespace PDFStuffer;
using stuffertest::CheckLayout;
using stuffertest::ExpectGolden;
using stuffertest::FixedTime;
using stuffertest::Inflate;
using stuffertest::InflateStreams;
using stuffertest::ObjectText;
using testsupport::ReadFile;

namespace {

// Builds document structure through CPDFFile and checks it at two levels: the bytes of single
// objects held in memory, and complete files written to a temporary folder and read back. The
// in-memory tests go through Text for a value by itself and ObjectText for a registered object
// with its frame. The file tests call SetOutputPath, then WriteFile, and parse what was written.
// Object numbers follow the order of creation: the catalog and the page tree root hold 1 and 2, so
// the first object a test creates is 3, and moving a Create call shifts the numbers in the
// expected text.
std::string Text(const CPDFObject& object) {
    CPDFMemBlock block;
    object.GetPDF(block);
    EXPECT_FALSE(block.Failed());
    return block.Text();
}

// A value that fails to write.
class CFailingValue : public CPDFObject {
public:
    // Leaves an opened "<<" in the block before it throws, so a container that kept the partial
    // text of a failed value would show it in the compared bytes.
    void GetPDF(CPDFMemBlock& block) const override {
        block.AddText("<<");
        throw CSerializeError("broken");
    }
};

// Takes one object number and returns a pointer to an object that the document owns. Helvetica is
// one of the standard fonts of PDF readers, so the dictionary needs no widths and no font file.
CPDFDictionaryObj* AddHelvetica(CPDFFile& doc) {
    CPDFDictionaryObj* font = doc.CreateDictionaryObj();
    font->AddName("Type", "Font");
    font->AddName("Subtype", "Type1");
    font->AddName("BaseFont", "Helvetica");
    font->AddName("Encoding", "WinAnsiEncoding");
    return font;
}

// A destination dictionary: /D [page /XYZ 0 792 0].
CPDFDictionaryObj* AddDestination(CPDFFile& doc, CPDFPage* page) {
    // Registers one object per call. The view array moves into the dictionary, while the page is a
    // registered object and is written there as a reference.
    CPDFDictionaryObj* dest = doc.CreateDictionaryObj();
    auto view = std::make_unique<CPDFArray>(false);
    view->AppendItem(page);
    view->AppendOwned(std::make_unique<CPDFArray::CPDFArrayItem>("/XYZ 0 792 0"));
    dest->AddItem("D", std::move(view));
    return dest;
}

// Tries "-v" first and "--version" second, because tools differ in which of the two they accept
// with exit status 0. On Windows the answer is false, so the parts of a test that depend on a tool
// are skipped there.
bool HaveTool(const char* tool) {
#ifdef _WIN32
    (void)tool;
    return false;
#else
    std::string command = std::string(tool) + " -v >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ||
           std::system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) == 0;
#endif
}

// Runs a command line with its output (both streams, runs of blanks as one) in `output`; the
// exit status.
int RunTool(const std::string& command, const std::string& scratch, std::string* output) {
    // Both streams go to the scratch file, which the shell empties on each run, so one scratch
    // path can serve a whole test. The result is what std::system returns, and the callers compare
    // it with 0.
    int rc = std::system((command + " >'" + scratch + "' 2>&1").c_str());
    output->clear();
    for (char c : ReadFile(scratch)) {
        // Drops a blank that follows a blank already stored. A padded line such as "Pages:    3"
        // becomes "Pages: 3", so expected lines need not know the column widths of a tool. Line
        // ends are kept.
        if (c != ' ' || output->empty() || output->back() != ' ') *output += c;
    }
    return rc;
}

class StufferStructure : public logtest::LogTest {
protected:
    testsupport::TempDir out;
};

} // namespace

// Follows one content stream from AddContent to the file: finds its object by the expected
// dictionary text, compares the declared Length with the distance between the stream markers, and
// inflates the bytes in between.
TEST_F(StufferStructure, OnePageDocumentWithContent) {
    const char content[] = "BT /F1 24 Tf 72 720 Td (Hello docmend) Tj ET";
    std::string path = out.File("onepage.pdf");
    {
        // The document lives in this inner block, so the file is read after the document has been
        // destroyed.
        CPDFFile doc;
        // The page carries a LastModified date. With the real time in it the golden file would
        // match just once.
        doc.SetDateClock(FixedTime);
        doc.SetMediaBox(0, 0, 595, 840);
        CPDFPage* page = doc.CreatePage("", nullptr);
        ASSERT_NE(page, nullptr);
        // One CreatePage call takes two numbers, the page and then its content stream. The font
        // created below becomes 5, which gives the 5 objects passed to CheckLayout.
        EXPECT_EQ(page->GetObjNum(), 3u);
        EXPECT_EQ(page->ContentStream()->GetObjNum(), 4u);
        EXPECT_EQ(page->document, &doc);
        page->AddFontResource("F1", AddHelvetica(doc));
        // A length of -1 takes the text up to its terminating zero.
        page->AddContent(content, -1);
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
    }
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 5);
    // Fixes the order of the entries too: Filter comes first and Length follows it.
    const std::string head = "4 0 obj\r\n<<\r\n/Filter /FlateDecode\r\n/Length ";
    size_t start = pdf.find(head);
    ASSERT_NE(start, std::string::npos);
    // The 8 is the size of "stream" plus its line end, so data is the position of the first
    // compressed byte.
    size_t data = pdf.find("stream\r\n", start) + 8;
    size_t end = pdf.find("\r\nendstream\r\nendobj\r\n", data);
    ASSERT_NE(end, std::string::npos);
    // Holds the position where the digits of Length begin, not the length itself.
    size_t length = start + head.size();
    // The line end before "endstream" is not part of the data, so it must not be counted in
    // Length.
    EXPECT_EQ(pdf.substr(length, pdf.find("\r\n", length) - length), std::to_string(end - data));
    EXPECT_EQ(Inflate(pdf.data() + data, end - data), content);
    ExpectGolden(InflateStreams(pdf), "onepage.pdf");
}

// Pins the whole text of a page. The page decides the order of its entries, not the calls: the
// thumbnail is added before the fonts, yet Thumb comes after Resources.
TEST_F(StufferStructure, PageEntriesAndResourcesInOrder) {
    CPDFFile doc;
    doc.SetDateClock(FixedTime);
    doc.SetMediaBox(0, 0, 612, 792);
    // The text argument is kept in the page object and does not appear in the written bytes.
    CPDFPage* page = doc.CreatePage("page text", nullptr); // 3, contents 4
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text, "page text");
    page->AddThumb(doc.CreateStream()); // 5
    CPDFObject* f1 = doc.CreateDictionaryObj();
    CPDFObject* f2 = doc.CreateDictionaryObj();
    CPDFObject* image = doc.CreateStream();
    CPDFObject* pattern = doc.CreateStream();
    CPDFObject* state = doc.CreateDictionaryObj(); // 10
    page->AddFontResource("F1", f1);
    page->AddXObjectResource("/Im1", image); // the slash is not part of the key
    // Added after the image, yet it joins F1 in the one Font dictionary; a category is not opened
    // a second time.
    page->AddFontResource("F2", f2);
    page->AddPatternResource("P1", pattern);
    page->AddGraphicState("GS1", state);
    // The pair must vanish together with its key and the "<<" it had begun, while the resources
    // around it are still written and closed.
    page->Resources().AddItem("Broken", std::make_unique<CFailingValue>());
    page->AddAnnot(doc.CreateDictionaryObj()); // 11
    page->AddAnnot(doc.CreateDictionaryObj()); // 12
    // The blanks around the number are dropped, and Rotate is written as 90.
    page->SetRotate(" 90 ");

    EXPECT_EQ(ObjectText(doc, *page),
              "3 0 obj\r\n<<\r\n/Type /Page\r\n/Contents 4 0 R\r\n"
              "/Resources <<\r\n"
              "/ProcSet [/PDF\r\n/Text\r\n/ImageB\r\n/ImageC\r\n/ImageI\r\n]\r\n\r\n"
              "/Font <<\r\n/F1 6 0 R\r\n/F2 7 0 R\r\n>>\r\n\r\n"
              "/XObject <<\r\n/Im1 8 0 R\r\n>>\r\n\r\n"
              "/Pattern <<\r\n/P1 9 0 R\r\n>>\r\n\r\n"
              "/ExtGState <<\r\n/GS1 10 0 R\r\n>>\r\n\r\n"
              ">>\r\n\r\n"
              "/Thumb 5 0 R\r\n/Parent 2 0 R\r\n/Rotate 90\r\n"
              "/LastModified (D:20231114221400Z)\r\n/MediaBox [0 0 612 792]\r\n"
              "/Annots [11 0 R 12 0 R\r\n]\r\n\r\n"
              ">>\r\nendobj\r\n\r\n");
    // The dropped Broken entry leaves a trace in the log, which is the sign that something is
    // absent from the page.
    EXPECT_NE(TempLog().find("Bad Value"), std::string::npos);
}

// Runs one resource call per row on a new page and compares the complete resources, so a refused
// call has to leave no empty category behind.
TEST_F(StufferStructure, ResourcesThatAreRefusedOrEscaped) {
    CPDFFile doc;
    // Registered, so that the accepted row can write it as "3 0 R"; a reference to an unregistered
    // object would come out as null.
    CPDFObject* target = doc.CreateDictionaryObj(); // 3
    struct Case {
        const char* what;
        std::function<void(CPDFPage&)> add;
        const char* added; // the resources after ProcSet
        const char* logged;
    } cases[] = {
        {"graphic state without name", [&](CPDFPage& p) { p.AddGraphicState(nullptr, target); }, "",
         "AddGraphicState"},
        {"graphic state with empty name", [&](CPDFPage& p) { p.AddGraphicState("", target); }, "",
         "AddGraphicState"},
        {"graphic state without object", [&](CPDFPage& p) { p.AddGraphicState("GS0", nullptr); },
         "", "AddGraphicState"},
        {"font without name", [&](CPDFPage& p) { p.AddFontResource("", target); }, "",
         "nothing added to [Font]"},
        {"XObject without object", [&](CPDFPage& p) { p.AddXObjectResource("Im0", nullptr); }, "",
         "nothing added to [XObject]"},
        {"name with bytes a name cannot hold",
         [&](CPDFPage& p) { p.AddPatternResource("P 1/(x)", target); },
         "/Pattern <<\r\n/P#201#2F#28x#29 3 0 R\r\n>>\r\n\r\n", nullptr},
    };
    // The part that a new page has before anything is added. The text of a row goes between this
    // and the closing ">>". In the last row the name "P 1/(x)" turns into "P#201#2F#28x#29": the
    // blank, the slash and both parentheses become # and two hex digits, while "1" and "x" stay.
    const std::string procSet =
        "<<\r\n/ProcSet [/PDF\r\n/Text\r\n/ImageB\r\n/ImageC\r\n/ImageI\r\n]\r\n\r\n";
    for (const Case& c : cases) {
        // Marks the end of the log before the call, so that the search below sees the messages of
        // this row alone. Otherwise the AddGraphicState message of the first row would satisfy the
        // next two.
        size_t mark = TempLogSize();
        CPDFPage page;
        c.add(page);
        EXPECT_EQ(Text(page.Resources()), procSet + c.added + ">>\r\n") << c.what;
        if (c.logged) {
            EXPECT_NE(TempLog(mark).find(c.logged), std::string::npos) << c.what;
        }
    }
}

// Checks how a rotation text is reduced to a quarter turn or refused, and how the length argument
// of AddContent selects bytes.
TEST_F(StufferStructure, RotationAndContentInput) {
    // Accepted values are brought into 0 to 359: -270 gives 90, -90 gives 270 and 450 gives 90.
    // 2147483647 leaves 127 modulo 360 and is refused. So is "90 >>", whose tail would close the
    // page dictionary early if it were copied into it.
    const struct {
        const char* text;
        const char* rotation; // null: no Rotate
    } rotations[] = {
        {"90", "90"},
        {" -270\r\n", "90"},
        {"+180", "180"},
        {"-90", "270"},
        {"-0", "0"},
        {"450", "90"},
        {"3600000000000000000000", "0"}, // taken modulo 360, whatever its length
        {"2147483647", nullptr},         // not a multiple of 90
        {"45", nullptr},
        {"90.0", nullptr},
        {"90 >>", nullptr},
        {"", nullptr},
        {"-", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& r : rotations) {
        CPDFPage page;
        // Sets a valid rotation first, so a refused text has to clear it. Without this line a call
        // that was merely ignored would pass as well.
        page.SetRotate("0");
        page.SetRotate(r.text);
        if (r.rotation) {
            ASSERT_TRUE(page.Rotation().has_value()) << r.text;
            EXPECT_EQ(*page.Rotation(), r.rotation);
        } else {
            EXPECT_FALSE(page.Rotation().has_value()) << (r.text ? r.text : "null");
        }
    }

    CPDFPage page;
    // Takes the first 3 bytes, "q 1". The next call adds " Q" up to its end, the length -2 and the
    // null pointer add nothing, and the last call adds two bytes of which the first is zero: 3 + 2
    // + 2 = 7.
    page.AddContent("q 1 0 0 1 0 0 cm", 3);
    page.AddContent(" Q", -1);
    page.AddContent("ignored", -2);
    page.AddContent(nullptr, -1);
    page.AddContent("\0x", 2);
    // The explicit 7 is needed because a string built from the literal alone would stop at the
    // zero byte.
    EXPECT_EQ(page.ContentStream()->Data().Text(), std::string("q 1 Q\0x", 7));
}

// Follows the destination tree from its creation, through accepted and refused names, to the names
// dictionary that refers to it.
TEST_F(StufferStructure, NamesAndDestinations) {
    CPDFFile doc;
    EXPECT_EQ(doc.Dests(), nullptr);
    CPDFDests* dests = doc.CreateNames(); // 3, names 4
    ASSERT_NE(dests, nullptr);
    // A second call returns the existing tree and takes no further numbers, which is why the
    // dictionaries below start at 5.
    EXPECT_EQ(doc.CreateNames(), dests);
    EXPECT_EQ(dests->GetObjNum(), 3u);
    EXPECT_EQ(doc.Names()->GetObjNum(), 4u);
    for (int i = 0; i < 4; ++i)
        doc.CreateDictionaryObj(); // 5 to 8

    // Empty: the limits that were given, no names.
    doc.SetDestsLimits("(Zeta)", "(Alpha)");
    // The limits are written as given even though Zeta sorts after Alpha. They are replaced by
    // computed ones as soon as the tree has names.
    EXPECT_EQ(ObjectText(doc, *dests), "3 0 obj\r\n<<\r\n/Limits [(Zeta)\r\n(Alpha)\r\n]\r\n\r\n"
                                       "/Names []\r\n\r\n>>\r\nendobj\r\n\r\n");

    // Refused are the unregistered number 9, a generation other than 0, the number 0, an empty
    // name and a null name. Objects 5 to 8 exist because of the loop above.
    const struct {
        const char* name;
        uint32_t number;
        uint32_t generation;
        bool added;
    } names[] = {
        {"(Zeta)", 5, 0, true},  {"<416C70>", 6, 0, true}, // "Alp"
        {"(Alpha)", 7, 0, true}, {"(Mid(dle)", 8, 0, true}, {"(Lost)", 9, 0, false},
        {"(Old)", 5, 1, false},  {"(None)", 0, 0, false},   {"", 5, 0, false},
        {nullptr, 5, 0, false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(doc.AddDestName(n.name, n.number, n.generation, false, false), n.added)
            << (n.name ? n.name : "null");
    }
    // The five refused rows are not counted. In the order below "Alp" comes first, being a prefix
    // of "Alpha"; sorted by raw text, its "<" would place it after the names that start with "(".
    EXPECT_EQ(dests->NameCount(), 4u);
    // In the byte order of the string values, Limits the least and the greatest; a key with a
    // parenthesis of its own is escaped.
    EXPECT_EQ(ObjectText(doc, *dests),
              "3 0 obj\r\n<<\r\n/Limits [<416C70>\r\n(Zeta)\r\n]\r\n\r\n"
              "/Names [ <416C70>6 0 R\r\n (Alpha)7 0 R\r\n (Mid\\(dle)8 0 R\r\n"
              " (Zeta)5 0 R\r\n]\r\n\r\n>>\r\nendobj\r\n\r\n");
    EXPECT_NE(TempLog().find("CPDFFile::AddDestName: 9 0 R is not a registered object"),
              std::string::npos);

    // The names dictionary and the catalog are linked when the file is written; without its
    // destinations the names dictionary has no body and is written as null.
    EXPECT_EQ(Text(*doc.Names()), "");
    // An object with an empty body still gets its frame, with null inside, so number 4 remains
    // defined in the file.
    EXPECT_EQ(ObjectText(doc, *doc.Names()), "4 0 obj\r\nnull\r\nendobj\r\n\r\n");
    // Sets by hand the link that WriteFile would make, so the finished dictionary can be checked
    // without writing a file.
    doc.Names()->dests = dests;
    EXPECT_EQ(ObjectText(doc, *doc.Names()),
              "4 0 obj\r\n<<\r\n/Dests 3 0 R\r\n>>\r\nendobj\r\n\r\n");
}

TEST_F(StufferStructure, DecodedStringValues) {
    // An octal escape takes at most three digits, so \0612 is "1" followed by "2". A backslash
    // before a line end removes both, while a bare CR LF becomes one LF. In hex, blanks are
    // skipped and a missing last digit counts as 0, so "41 4" gives 0x41 and 0x40, "A@". Text that
    // is not valid hex, or has no delimiters, comes back unchanged.
    const struct {
        const char* text;
        std::string value;
    } cases[] = {
        {"(plain)", "plain"},
        {"(a\\)b\\\\)", "a)b\\"},
        {"(\\101\\0612\\n)", "A12\n"},
        {"(x\\\r\ny\r\nz)", "xy\nz"},
        {"(\\q)", "q"},
        {"(end\\)", "end\\"},
        {"<4142>", "AB"},
        {"< 41 4 >", "A@"},
        {"<4G>", "<4G>"},
        {"bare", "bare"},
        {"()", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeStringText(c.text), c.value) << c.text;
}

// Writes a three-page document with a link, named destinations and an information dictionary,
// checks fragments of its bytes, and then lets qpdf and the poppler tools interpret it. The
// numbers run: font 3, pages 4, 6 and 8 with their contents after them, link 10, destinations 11
// to 13, tree 14, names 15 and information 16.
TEST_F(StufferStructure, MultiPageDocumentReadByOtherTools) {
    std::string path = out.File("book.pdf");
    const char* texts[] = {"Page one of the book", "Page two of the book", "Page three"};
    {
        CPDFFile doc;
        doc.SetMediaBox(0, 0, 595, 840);
        // Created before the pages, so it takes number 3 and the pages start at 4. The three pages
        // share this one object.
        CPDFDictionaryObj* font = AddHelvetica(doc);
        std::vector<CPDFPage*> pages;
        for (const char* text : texts) {
            CPDFPage* page = doc.CreatePage("", nullptr);
            ASSERT_NE(page, nullptr);
            page->AddFontResource("F1", font);
            page->AddContent("BT /F1 24 Tf 72 400 Td (");
            // The texts contain no parenthesis or backslash. One that did would need escaping
            // here, since it lands inside a literal string of the content stream.
            page->AddContent(text);
            page->AddContent(") Tj ET");
            pages.push_back(page);
        }
        // Moves just the upper right corner of this page. The lower left stays at 0 0, so the page
        // measures 842 x 595 while the other two keep the document's box.
        pages[1]->mediaBox[2] = 842;
        pages[1]->mediaBox[3] = 595;
        pages[1]->SetRotate("90");
        CPDFDictionaryObj* link = doc.CreateDictionaryObj();
        link->AddName("Type", "Annot");
        link->AddName("Subtype", "Link");
        link->AddItem("Rect", std::make_unique<CPDFRect>(72, 390, 300, 430));
        // Refers to the destination by name. CPDFString adds the parentheses itself, whereas
        // AddDestName below takes the name with them.
        link->AddItem("Dest", std::make_unique<CPDFString>("Zeta"));
        pages[0]->AddAnnot(link);

        CPDFDictionaryObj* first = AddDestination(doc, pages[0]);
        CPDFDictionaryObj* second = AddDestination(doc, pages[1]);
        CPDFDictionaryObj* third = AddDestination(doc, pages[2]);
        ASSERT_NE(doc.CreateNames(), nullptr);
        doc.SetDestsLimits("(Zeta)", "(Alpha)");
        // The names arrive in reverse order and the limits above are reversed as well. Readers may
        // search a name tree by its order, so the written tree has to be sorted.
        EXPECT_TRUE(doc.AddDestName("(Zeta)", third->GetObjNum(), 0, true, false));
        EXPECT_TRUE(doc.AddDestName("(Mid)", second->GetObjNum(), 0, false, false));
        EXPECT_TRUE(doc.AddDestName("(Alpha)", first->GetObjNum(), 0, false, true));
        doc.SetCatalogOptions("UseNone", false, true);
        doc.CreateInfo("(The book)", "(docmend tests)", nullptr, nullptr, nullptr, nullptr, nullptr,
                       "(D:20240101000000Z)", nullptr);
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
        EXPECT_EQ(doc.RootPages()->Items().size(), 3u);
    }
    std::string pdf = ReadFile(path);
    // The count covers the catalog, the page tree root and objects 3 to 16.
    CheckLayout(pdf, 16);
    EXPECT_NE(pdf.find("/Type /Pages\r\n/Count 3\r\n/Kids [4 0 R\r\n6 0 R\r\n8 0 R\r\n]\r\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Type /Catalog\r\n/Pages 2 0 R\r\n/Names 15 0 R\r\n/PageMode /UseNone\r\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("15 0 obj\r\n<<\r\n/Dests 14 0 R\r\n>>\r\n"), std::string::npos);

    std::string scratch = out.File("tool.txt");
    std::string output;
    // The byte checks above have already run by now; a missing tool skips only the rest.
    if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not on PATH";
    EXPECT_EQ(RunTool("qpdf --check '" + path + "'", scratch, &output), 0) << output;
    EXPECT_NE(output.find("No syntax or stream encoding errors"), std::string::npos) << output;

    if (!HaveTool("pdfinfo") || !HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils missing";
    // The page range makes pdfinfo print size and rotation for each page. The size is that of the
    // MediaBox before rotation, so page 2 shows 842 x 595 beside "rot: 90".
    EXPECT_EQ(RunTool("pdfinfo -f 1 -l 3 '" + path + "'", scratch, &output), 0) << output;
    for (const char* line : {"Pages: 3", "Page 1 size: 595 x 840 pts", "Page 2 size: 842 x 595 pts",
                             "Page 2 rot: 90", "Page 3 size: 595 x 840 pts", "Title: The book"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // The leading number is the page that the destination resolves to. The zoom was written as 0,
    // which in an XYZ destination means the same as null, and pdfinfo prints it as null.
    EXPECT_EQ(RunTool("pdfinfo -dests '" + path + "'", scratch, &output), 0) << output;
    for (const char* line : {" 1 [ XYZ 0 792 null ] \"Alpha\"", " 2 [ XYZ 0 792 null ] \"Mid\"",
                             " 3 [ XYZ 0 792 null ] \"Zeta\""}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // Extracts one page at a time, so a text found is known to be on its own page. The final "-"
    // sends the text to standard output, where RunTool picks it up.
    for (int i = 0; i < 3; ++i) {
        std::string page = std::to_string(i + 1);
        EXPECT_EQ(
            RunTool("pdftotext -f " + page + " -l " + page + " '" + path + "' -", scratch, &output),
            0)
            << output;
        EXPECT_NE(output.find(texts[i]), std::string::npos) << page << ": " << output;
    }
}
