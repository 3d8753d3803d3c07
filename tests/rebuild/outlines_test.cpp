// Pass 4 over documents with outlines, named destinations and actions: destinations go to the
// output pages, what has no page is left out, Count is recomputed, and long chains and flat
// outlines are converted without recursion.
#include <gtest/gtest.h>

#include <string>

#include "reader/pdffile.h"
#include "rebuild/writeparsed.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"
#include "tests/rebuild/rebuild_support.h"

namespace {

using pdfbuild::Obj;
using pdfbuild::Stream;
using rebuildtest::QpdfAccepts;
using rebuildtest::Rebuild;

// Two pages, objects 3 and 4 of the source (3 and 5 of the output, each followed by its
// content stream), and objects 9 and 10 that are no pages.
std::string Document(const std::string& catalogExtra, const std::string& objects) {
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>") +
           Obj(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 >>") +
           Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>") +
           Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>") +
           Obj(9, "<< /Type /Font >>") + objects + pdfbuild::Trailer(1);
}

// The body of output object n ("n 0 obj" CR LF through "endobj").
std::string ObjectBody(const std::string& pdf, int n) {
    const std::string head = "\n" + std::to_string(n) + " 0 obj\r\n";
    size_t start = pdf.find(head);
    if (start == std::string::npos) return std::string();
    start += head.size();
    return pdf.substr(start, pdf.find("endobj", start) - start);
}

TEST(OutlineRebuild, DestinationsGoToTheOutputPages) {
    // Source page 4 is output page 1 (object 3), source page 3 output page 2 (object 5).
    std::string objects =
        Obj(20, "<< /Type /Outlines /First 21 0 R /Count 99 >>") +
        Obj(21,
            "<< /Title (One) /Dest [4 0 R /XYZ 0 100 0] /Next 22 0 R /Count 5 /First 23 0 R >>") +
        Obj(22, "<< /Title (Gone) /Dest [9 0 R /Fit] /Next 24 0 R >>") +
        Obj(23, "<< /Title (Kid) /A << /S /GoTo /D [3 0 R /Fit] >> /Parent 21 0 R >>") +
        Obj(24, "<< /Title (Named) /Dest /Second >>");
    std::string pdf =
        Rebuild(Document("/Outlines 20 0 R /Dests << /Second [3 0 R /FitH 50] /Lost [10 0 R "
                         "/Fit] >>",
                         objects));
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(QpdfAccepts(pdf));
    // Outline root 7, then One 8, Kid 9 with its action 10, Gone 11, Named 12.
    EXPECT_NE(pdf.find("/Outlines 7 0 R"), std::string::npos);
    EXPECT_NE(ObjectBody(pdf, 7).find("/First 8 0 R\r\n/Last 12 0 R\r\n/Count 4"),
              std::string::npos)
        << ObjectBody(pdf, 7);
    const std::string one = ObjectBody(pdf, 8);
    EXPECT_NE(one.find("/Count 1\r\n"), std::string::npos) << one; // open, one child
    EXPECT_NE(one.find("/Dest [3 0 R /XYZ 0 100 0]"), std::string::npos) << one;
    EXPECT_NE(ObjectBody(pdf, 10).find("/D [5 0 R /Fit]"), std::string::npos);
    // A destination on an object that is not a page is dropped, the item kept.
    const std::string gone = ObjectBody(pdf, 11);
    EXPECT_NE(gone.find("/Title (Gone)"), std::string::npos);
    EXPECT_EQ(gone.find("/Dest"), std::string::npos);
    EXPECT_NE(ObjectBody(pdf, 12).find("/Dest (Second)"), std::string::npos);
    // The named destination on a page is written; the one whose page is gone is not.
    EXPECT_NE(pdf.find("[5 0 R /FitH 50]"), std::string::npos);
    EXPECT_NE(pdf.find("/Names [ (Second)"), std::string::npos);
    EXPECT_EQ(pdf.find("(Lost)"), std::string::npos);
}

TEST(OutlineRebuild, CountsFromWhatWasWritten) {
    // A closed item with two children, one open grandchild under the first.
    std::string objects = Obj(20, "<< /Type /Outlines /First 21 0 R /Count 1 >>") +
                          Obj(21, "<< /Title (A) /Count -7 /First 22 0 R >>") +
                          Obj(22, "<< /Title (B) /Count 3 /First 24 0 R /Next 23 0 R >>") +
                          Obj(23, "<< /Title (C) >>") + Obj(24, "<< /Title (D) >>");
    std::string pdf = Rebuild(Document("/Outlines 20 0 R", objects));
    EXPECT_NE(ObjectBody(pdf, 7).find("/Count 1\r\n"), std::string::npos); // A only is shown
    EXPECT_NE(ObjectBody(pdf, 8).find("/Count -3\r\n"), std::string::npos) << ObjectBody(pdf, 8);
    EXPECT_NE(ObjectBody(pdf, 9).find("/Count 1\r\n"), std::string::npos) << ObjectBody(pdf, 9);
    EXPECT_EQ(ObjectBody(pdf, 10).find("/Count"), std::string::npos);
}

TEST(OutlineRebuild, NoItemNoOutlinesEntry) {
    std::string pdf = Rebuild(
        Document("/Outlines 20 0 R", Obj(20, "<< /Type /Outlines /First 99 0 R /Count 2 >>")));
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(pdf.find("/Outlines"), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(pdf));
}

TEST(OutlineRebuild, StreamsAsStoredDeclareTheirFilters) {
    // A script whose filter is not undone here: copied as stored, Filter and DecodeParms
    // declared again.
    const std::string data = "\x02"
                             "abc\x80";
    std::string objects = Obj(20, "<< /Type /Outlines /First 21 0 R /Count 1 >>") +
                          Obj(21, "<< /Title (A) /A 30 0 R >>") +
                          Obj(30, "<< /S /JavaScript /JS 31 0 R /Next 32 0 R >>") +
                          Stream(31, data, " /Filter [/RunLengthDecode] /DecodeParms [null]") +
                          Obj(32, "<< /S /Sound /Sound 33 0 R /Volume 0.5 /Repeat true >>") +
                          Stream(33, "0123", " /R 8000 /C 1 /B 8 /E /Signed");
    std::string pdf = Rebuild(Document("/Outlines 20 0 R", objects));
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(QpdfAccepts(pdf));
    const std::string script = ObjectBody(pdf, 9);
    EXPECT_NE(script.find("/Filter [/RunLengthDecode"), std::string::npos) << script;
    EXPECT_NE(script.find("/DecodeParms [null"), std::string::npos) << script;
    EXPECT_NE(script.find("stream\r\n" + data + "\r\nendstream"), std::string::npos);
    EXPECT_NE(ObjectBody(pdf, 10).find("/JS 9 0 R"), std::string::npos) << ObjectBody(pdf, 10);
    const std::string sound = ObjectBody(pdf, 11);
    EXPECT_NE(sound.find("/Type /Sound\r\n/R 8000\r\n/C 1\r\n/B 8\r\n/E /Signed"),
              std::string::npos)
        << sound;
    const std::string action = ObjectBody(pdf, 12);
    EXPECT_NE(action.find("/Sound 11 0 R\r\n/Volume 0.5\r\n/Repeat true\r\n/S /Sound"),
              std::string::npos)
        << action;
    EXPECT_NE(ObjectBody(pdf, 10).find("/Next 12 0 R"), std::string::npos);
}

TEST(OutlineRebuild, LongChainsAndFlatOutlines) {
    // 20,000 flat items, the first with a chain of 10,000 actions.
    const int items = 20000;
    const int actions = 10000;
    std::string objects = Obj(20, "<< /Type /Outlines /First 100 0 R /Count 1 >>");
    for (int i = 0; i < items; ++i) {
        std::string item = "<< /Title (I" + std::to_string(i) + ") /Dest [3 0 R /Fit]";
        if (i == 0) item += " /A 50000 0 R";
        if (i + 1 < items) item += " /Next " + std::to_string(101 + i) + " 0 R";
        objects += Obj(100 + i, item + " >>");
    }
    for (int i = 0; i < actions; ++i) {
        std::string next =
            i + 1 < actions ? " /Next " + std::to_string(50001 + i) + " 0 R" : std::string();
        objects += Obj(50000 + i, "<< /S /URI /URI (u" + std::to_string(i) + ")" + next + " >>");
    }
    std::string pdf = Rebuild(Document("/Outlines 20 0 R", objects));
    ASSERT_FALSE(pdf.empty());
    // Item 0 has both /Dest and /A: the /Dest is kept. So one more item without /Dest.
    EXPECT_NE(ObjectBody(pdf, 7).find("/Count " + std::to_string(items)), std::string::npos);
    EXPECT_NE(pdf.find("/Title (I19999)"), std::string::npos);
}

TEST(OutlineRebuild, AChainOfTenThousandActions) {
    const int actions = 10000;
    std::string objects = Obj(20, "<< /Type /Outlines /First 21 0 R /Count 1 >>") +
                          Obj(21, "<< /Title (A) /A 100 0 R >>");
    for (int i = 0; i < actions; ++i) {
        std::string next =
            i + 1 < actions ? " /Next " + std::to_string(101 + i) + " 0 R" : " /Next 100 0 R";
        objects += Obj(100 + i, "<< /S /URI /URI (u" + std::to_string(i) + ")" + next + " >>");
    }
    std::string pdf = Rebuild(Document("/Outlines 20 0 R", objects));
    ASSERT_FALSE(pdf.empty());
    EXPECT_NE(ObjectBody(pdf, 9).find("/Next 10 0 R\r\n/URI (u0)"), std::string::npos)
        << ObjectBody(pdf, 9);
    const std::string last = ObjectBody(pdf, 8 + actions);
    EXPECT_NE(last.find("/URI (u9999)"), std::string::npos) << last;
    EXPECT_EQ(last.find("/Next"), std::string::npos); // the loop back is cut
    EXPECT_TRUE(QpdfAccepts(pdf));
}

} // namespace
