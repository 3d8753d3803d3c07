// Outline, destination, action and file-reference objects: their bytes (a golden file)
// and the cases in which an entry is left out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logger/log_fixture.h"
#include "stuffer/outlines.h"
#include "stuffer/pdffile.h"
#include "stuffer/stuffer_support.h"

using namespace PDFStuffer;
using stuffertest::CheckLayout;
using stuffertest::ExpectGolden;
using stuffertest::FixedTime;
using stuffertest::InflateStreams;
using stuffertest::ObjectText;
using testsupport::ReadFile;

namespace {

class StufferOutlines : public logtest::LogTest {
protected:
    testsupport::TempDir out;
};

} // namespace

// Two pages; an outline A (open, child A1) and B (closed, child B1); A1 goes to page 2 through
// a GoTo action followed by a URI action, B to a named destination; a Launch action with its
// file reference; the named destination in the name tree.
TEST_F(StufferOutlines, OutlineDestinationsAndActions) {
    std::string path = out.File("outlines.pdf");
    {
        CPDFFile doc;
        doc.SetDateClock(FixedTime);
        doc.SetMediaBox(0, 0, 612, 792);
        CPDFPage* one = doc.CreatePage("", nullptr); // 3, 4
        CPDFPage* two = doc.CreatePage("", nullptr); // 5, 6
        ASSERT_TRUE(one && two);
        doc.SetPageSlot(0, one);
        doc.SetPageSlot(1, two);

        CPDFOutLines* root = doc.CreateOutLines(); // 7
        ASSERT_EQ(root, doc.CreateOutLines());
        CPDFOutLine* a = doc.CreateOutLine();    // 8
        CPDFOutLine* a1 = doc.CreateOutLine();   // 9
        CPDFAction* go = doc.CreateAction();     // 10
        CPDFAction* uri = doc.CreateAction();    // 11
        CPDFOutLine* b = doc.CreateOutLine();    // 12
        CPDFOutLine* b1 = doc.CreateOutLine();   // 13
        CPDFFileObj* file = doc.CreateFileObj(); // 14
        CPDFAction* launch = doc.CreateAction(); // 15
        CPDFDest* dest = doc.CreateDest();       // 16
        ASSERT_NE(doc.CreateNames(), nullptr);   // 17, 18

        doc.SetOutLinesRoot(a, nullptr, "3");
        doc.SetOutLinesRoot(b, b, nullptr); // First stays A
        a->title = "(A \\(open\\))";
        a->count = 1;
        a->colour = std::vector<double>{1, 0, 0.5};
        a->flags = 2;
        a->destination = std::make_unique<CPDFExplicitDest>(doc.PageSlot(0), "/XYZ 0 792 0");
        a->first = a->last = a1;
        a->parent = root;
        a->next = b;
        a1->title = std::string("(\xFE\xFF") + '\0' + "A" + '\0' + "1 (cut)"; // escaped
        a1->parent = a;
        a1->action = go;
        go->type = "GoTo";
        go->AddItem("D", std::make_unique<CPDFExplicitDest>(doc.PageSlot(1), "/Fit"));
        go->next = uri;
        uri->type = "URI";
        uri->AddItem("URI", std::make_unique<CPDFSourceString>("(https://example.org/\\(x\\))"));
        b->title = "<42>";
        b->count = -1;
        b->parent = root;
        b->previous = a;
        b->first = b->last = b1;
        b->destination = std::make_unique<CPDFSourceString>("(Chapter2)");
        b1->parent = b;
        b1->action = launch;
        file->AddItem("F", std::make_unique<CPDFSourceString>("(run.exe)"));
        launch->type = "Launch";
        launch->AddReference("F", file);
        launch->AddItem("NewWindow", std::make_unique<CPDFBool>(false));
        dest->SetDestination(std::make_unique<CPDFExplicitDest>(doc.PageSlot(1), "/FitH 700"));
        ASSERT_TRUE(doc.AddDestName("(Chapter2)", dest));
        doc.SetCatalogOptions("UseOutlines", true, true);
        doc.SetOutputPath(path);
        ASSERT_TRUE(doc.WriteFile());
    }
    std::string pdf = ReadFile(path);
    CheckLayout(pdf, 18);
    EXPECT_NE(pdf.find("/Outlines 7 0 R"), std::string::npos);
    EXPECT_NE(pdf.find("16 0 obj\r\n[5 0 R /FitH 700]\r\nendobj"), std::string::npos);
    ExpectGolden(InflateStreams(pdf), "outlines.pdf");
}

// An explicit destination whose page was never made drops the entry that holds it, not the
// object; the named destination itself is written as null.
TEST_F(StufferOutlines, ADestinationWithoutItsPageIsLeftOut) {
    CPDFFile doc;
    CPDFOutLine* item = doc.CreateOutLine();
    CPDFDest* dest = doc.CreateDest();
    item->title = "(T)";
    item->destination = std::make_unique<CPDFExplicitDest>(doc.PageSlot(5), "/Fit");
    dest->SetDestination(std::make_unique<CPDFExplicitDest>(doc.PageSlot(5), "/Fit"));
    EXPECT_EQ(ObjectText(doc, *item), "3 0 obj\r\n<<\r\n/Title (T)\r\n>>\r\nendobj\r\n\r\n");
    EXPECT_EQ(ObjectText(doc, *dest), "4 0 obj\r\nnull\r\nendobj\r\n\r\n");
    // Made later: the slot's page is written.
    CPDFPage* page = doc.CreatePage("", nullptr); // 5, 6
    doc.SetPageSlot(5, page);
    EXPECT_EQ(ObjectText(doc, *dest), "4 0 obj\r\n[5 0 R /Fit]\r\nendobj\r\n\r\n");
}

// Without a first item the root still writes a valid dictionary; the catalog does not refer to
// it unless told.
TEST_F(StufferOutlines, AnEmptyRoot) {
    CPDFFile doc;
    CPDFOutLines* root = doc.CreateOutLines();
    EXPECT_EQ(ObjectText(doc, *root),
              "3 0 obj\r\n<<\r\n/Type /Outlines\r\n/Count 0\r\n>>\r\nendobj\r\n\r\n");
    EXPECT_EQ(ObjectText(doc, *doc.Catalog()).find("/Outlines"), std::string::npos);
}
