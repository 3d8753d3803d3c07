// The document's structure as pass 3 reads it: named destinations in every form they come in,
// the outline tree (loops, long chains, titles kept byte for byte) and action chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/outlines.h"
#include "syntax/lexer.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Obj;
using PDFParser::CActionChain;
using PDFParser::CDestination;
using PDFParser::CDocumentStructure;

// A one-page document (page object 3) with the catalog's extra entries and further objects.
std::string Document(const std::string& catalogExtra, const std::string& objects) {
    return "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>") +
           Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>") +
           Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>") +
           Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>") + objects +
           pdfbuild::Trailer(1);
}

const CDocumentStructure* Structure(const PDFParser::CPDFFile& file) {
    return file.StructureIfAny();
}

struct NamedCase {
    const char* label;
    std::string catalogExtra;
    std::string objects;
    std::vector<std::string> names; // in the order read
    std::vector<std::string> views; // one per name
    std::vector<int> pages;         // page object of each
};

class NamedDestinations : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedDestinations, AreReadInEveryForm) {
    const NamedCase& c = GetParam();
    int status = -1;
    auto file = pdfbuild::Load(Document(c.catalogExtra, c.objects), &status);
    ASSERT_EQ(status, 0);
    const CDocumentStructure* s = Structure(*file);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->destinations.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(s->destinations[i].name, c.names[i]);
        EXPECT_EQ(s->destinations[i].destination.kind, CDestination::kExplicit);
        EXPECT_EQ(s->destinations[i].destination.view, c.views[i]);
        EXPECT_EQ(s->destinations[i].destination.pageNumber, c.pages[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NamedDestinations,
    ::testing::Values(
        // Dictionaries with /D behind references, under a kid with /Limits.
        NamedCase{"dicts",
                  "/Names << /Dests 9 0 R >>",
                  Obj(9, "<< /Kids [10 0 R] >>") +
                      Obj(10, "<< /Limits [(A) (B)] /Names [(A) 5 0 R (B) 6 0 R] >>") +
                      Obj(5, "<< /D [3 0 R /XYZ 0 792 0] >>") + Obj(6, "<< /D [4 0 R /Fit] >>"),
                  {"(A)", "(B)"},
                  {"/XYZ 0 792 0", "/Fit"},
                  {3, 4}},
        // The root holds /Names itself; the values are direct and indirect arrays.
        NamedCase{"arrays",
                  "/Names << /Dests << /Names [(A) [3 0 R /FitH 700] (B) 7 0 R] >> >>",
                  Obj(7, "[4 0 R /XYZ null null null]"),
                  {"(A)", "(B)"},
                  {"/FitH 700", "/XYZ null null null"},
                  {3, 4}},
        // A kid without /Limits is read too; a kid met twice is read once.
        NamedCase{"kids",
                  "/Names << /Dests 9 0 R >>",
                  Obj(9, "<< /Kids [10 0 R 10 0 R 11 0 R] >>") +
                      Obj(10, "<< /Names [(A) [3 0 R /Fit]] >>") +
                      Obj(11, "<< /Kids [9 0 R] /Names [<42> [4 0 R /Fit]] >>"),
                  {"(A)", "(B)"},
                  {"/Fit", "/Fit"},
                  {3, 4}},
        // The old-style dictionary in the catalog: names become strings.
        NamedCase{"old-style",
                  "/Dests 8 0 R",
                  Obj(8, "<< /Intro 7 0 R /Two#20Words [3 0 R /Fit] >>") +
                      Obj(7, "<< /D [4 0 R /FitR 1 2 3 4] >>"),
                  {"(Intro)", "(Two Words)"},
                  {"/FitR 1 2 3 4", "/Fit"},
                  {4, 3}},
        // A name defined twice keeps its first definition; a view that is not one is /Fit.
        NamedCase{"twice",
                  "/Names << /Dests << /Names [(A) [3 0 R /Bogus 1] (A) [4 0 R /Fit]] >> >>",
                  "",
                  {"(A)"},
                  {"/Fit"},
                  {3}}),
    [](const ::testing::TestParamInfo<NamedCase>& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

// Outline items i .. i + n - 1 in one flat chain under root object `root`, objects from
// `first` on.
std::string FlatOutline(int root, int first, int count) {
    std::string text = Obj(root, "<< /Type /Outlines /First " + std::to_string(first) +
                                     " 0 R /Last " + std::to_string(first + count - 1) +
                                     " 0 R /Count " + std::to_string(count) + " >>");
    for (int i = 0; i < count; ++i) {
        std::string item = "<< /Title (Item " + std::to_string(i) + ") /Parent " +
                           std::to_string(root) + " 0 R /Dest [" + (i % 2 ? "4" : "3") +
                           " 0 R /Fit]";
        if (i + 1 < count) item += " /Next " + std::to_string(first + i + 1) + " 0 R";
        text += Obj(first + i, item + " >>");
    }
    return text;
}

TEST(OutlineReading, TreeShapeTitlesAndDestinations) {
    // A (open, with children A1 and A2), B (closed, child B1) with a direct /A, C.
    std::string objects =
        Obj(20, "<< /Type /Outlines /First 21 0 R /Last 24 0 R /Count 4 >>") +
        Obj(21, "<< /Title (A \\(one\\)) /Count 2 /First 22 0 R /Last 23 0 R /Next 24 0 R "
                "/Dest (Intro) /C [1 0 0] /F 2 >>") +
        Obj(22, "<< /Title <FEFF00410031> /Parent 21 0 R /Next 23 0 R /Dest [4 0 R /FitH 700] >>") +
        Obj(23, "<< /Title (A2) /Parent 21 0 R /Prev 22 0 R /Dest 30 0 R >>") +
        Obj(24, "<< /Title (B) /Count -1 /First 25 0 R /Prev 21 0 R /Next 26 0 R "
                "/A << /S /URI /URI (https://example.org/a\\)b) >> >>") +
        Obj(25, "<< /Title (B1) /Parent 24 0 R >>") + Obj(26, "<< /Title (C) /Prev 24 0 R >>") +
        Obj(30, "[3 0 R /XYZ 10 20 null]");
    int status = -1;
    auto file = pdfbuild::Load(Document("/Outlines 20 0 R", objects), &status);
    ASSERT_EQ(status, 0);
    const CDocumentStructure* s = Structure(*file);
    ASSERT_TRUE(s && s->outline);
    const PDFParser::COutlineTree& tree = *s->outline;
    ASSERT_EQ(tree.items.size(), 6u);
    ASSERT_EQ(tree.topLevel.size(), 3u);
    const PDFParser::COutlineItem& a = tree.items[tree.topLevel[0]];
    EXPECT_EQ(a.title.value_or(""), "(A \\(one\\))");
    EXPECT_EQ(a.count.value_or(0), 2);
    EXPECT_EQ(a.flags.value_or(0), 2);
    ASSERT_TRUE(a.colour);
    EXPECT_EQ(*a.colour, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(a.destination.kind, CDestination::kNamed);
    EXPECT_EQ(a.destination.name, "(Intro)");
    ASSERT_EQ(a.children.size(), 2u);
    const PDFParser::COutlineItem& a1 = tree.items[a.children[0]];
    // The UTF-16 title keeps its bytes, byte-order mark included.
    EXPECT_EQ(a1.title.value_or(""), std::string("(\xFE\xFF") + '\0' + "A" + '\0' + "1)");
    EXPECT_EQ(a1.destination.kind, CDestination::kExplicit);
    EXPECT_EQ(a1.destination.pageNumber, 4);
    EXPECT_EQ(a1.destination.view, "/FitH 700");
    const PDFParser::COutlineItem& a2 = tree.items[a.children[1]];
    EXPECT_EQ(a2.destination.pageNumber, 3); // an indirect array
    EXPECT_EQ(a2.destination.view, "/XYZ 10 20 null");
    const PDFParser::COutlineItem& b = tree.items[tree.topLevel[1]];
    EXPECT_EQ(b.count.value_or(0), -1);
    ASSERT_EQ(b.actions.size(), 1u); // a direct /A
    EXPECT_EQ(b.actions[0].type, "URI");
    EXPECT_EQ(b.actions[0].uri, "(https://example.org/a\\)b)");
    ASSERT_EQ(b.children.size(), 1u);
    EXPECT_EQ(tree.items[b.children[0]].title.value_or(""), "(B1)");
    EXPECT_EQ(tree.items[tree.topLevel[2]].title.value_or(""), "(C)");
}

TEST(OutlineReading, LoopsEndTheirChain) {
    // 22's /Next leads back to 21, and 22's /First to the root.
    std::string objects = Obj(20, "<< /Type /Outlines /First 21 0 R /Count 2 >>") +
                          Obj(21, "<< /Title (A) /Next 22 0 R >>") +
                          Obj(22, "<< /Title (B) /Next 21 0 R /First 20 0 R >>");
    auto file = pdfbuild::Load(Document("/Outlines 20 0 R", objects));
    const CDocumentStructure* s = Structure(*file);
    ASSERT_TRUE(s && s->outline);
    EXPECT_EQ(s->outline->items.size(), 2u);
    EXPECT_EQ(s->outline->topLevel.size(), 2u);
}

TEST(OutlineReading, ItemsAfterABrokenNextAreFoundFromLast) {
    // A's /Next names a lost object; B and C are reached back from the root's /Last. Under A,
    // the lost child's sibling is reached the same way.
    std::string objects = Obj(20, "<< /Type /Outlines /First 21 0 R /Last 23 0 R >>") +
                          Obj(21, "<< /Title (A) /Next 99 0 R /First 98 0 R /Last 24 0 R >>") +
                          Obj(22, "<< /Title (B) /Prev 21 0 R /Next 23 0 R >>") +
                          Obj(23, "<< /Title (C) /Prev 22 0 R >>") +
                          Obj(24, "<< /Title (A2) /Prev 98 0 R >>");
    auto file = pdfbuild::Load(Document("/Outlines 20 0 R", objects));
    const CDocumentStructure* s = Structure(*file);
    ASSERT_TRUE(s && s->outline);
    const PDFParser::COutlineTree& tree = *s->outline;
    std::vector<std::string> titles;
    for (size_t index : tree.topLevel)
        titles.push_back(tree.items[index].title.value_or(""));
    EXPECT_EQ(titles, (std::vector<std::string>{"(A)", "(B)", "(C)"}));
    const PDFParser::COutlineItem& a = tree.items[tree.topLevel[0]];
    ASSERT_EQ(a.children.size(), 1u);
    EXPECT_EQ(tree.items[a.children[0]].title.value_or(""), "(A2)");
}

TEST(OutlineReading, AFlatOutlineOfFiftyThousandItems) {
    const int count = 50000;
    auto file = pdfbuild::Load(Document("/Outlines 20 0 R", FlatOutline(20, 100, count)));
    const CDocumentStructure* s = Structure(*file);
    ASSERT_TRUE(s && s->outline);
    ASSERT_EQ(s->outline->topLevel.size(), static_cast<size_t>(count));
    EXPECT_EQ(s->outline->items.back().title.value_or(""), "(Item 49999)");
    EXPECT_EQ(s->outline->items.back().destination.pageNumber, 4);
}

TEST(OutlineReading, NoItemsNoOutline) {
    auto file = pdfbuild::Load(
        Document("/Outlines 20 0 R", Obj(20, "<< /Type /Outlines /First 99 0 R /Count 3 >>")));
    const CDocumentStructure* s = Structure(*file);
    EXPECT_TRUE(s == nullptr || !s->outline);
}

// An action chain from object `first` on: count actions linked by /Next.
std::string ActionChain(int first, int count, bool loop) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string next;
        if (i + 1 < count)
            next = " /Next " + std::to_string(first + i + 1) + " 0 R";
        else if (loop)
            next = " /Next " + std::to_string(first) + " 0 R";
        text += Obj(first + i, "<< /S /Named /N /NextPage" + next + " >>");
    }
    return text;
}

CActionChain OutlineActions(const std::string& objects) {
    std::string text = Obj(20, "<< /Type /Outlines /First 21 0 R /Count 1 >>") +
                       Obj(21, "<< /Title (A) /A 100 0 R >>") + objects;
    auto file = pdfbuild::Load(Document("/Outlines 20 0 R", text));
    const CDocumentStructure* s = Structure(*file);
    if (!s || !s->outline || s->outline->items.empty()) return CActionChain();
    return s->outline->items[0].actions;
}

TEST(ActionReading, ALongChainAndALoop) {
    EXPECT_EQ(OutlineActions(ActionChain(100, 10000, false)).size(), 10000u);
    CActionChain loop = OutlineActions(ActionChain(100, 3, true));
    ASSERT_EQ(loop.size(), 3u);
    EXPECT_EQ(loop[0].named, "NextPage");
}

TEST(ActionReading, EveryCarriedType) {
    std::string objects =
        Obj(100, "<< /S /GoTo /D [4 0 R /Fit] /Next [101 0 R 102 0 R] >>") +
        Obj(101, "<< /S /GoToR /F (other.pdf) /D [2 /FitH 100] /NewWindow true /Next 103 0 R >>") +
        Obj(102, "<< /S /Launch /F << /Type /Filespec /F (run.exe) /UF (run\\051.exe) >> >>") +
        Obj(103, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>");
    CActionChain chain = OutlineActions(objects);
    ASSERT_EQ(chain.size(), 4u);
    // The /Next array runs in order, each element with its own chain first.
    EXPECT_EQ(chain[0].type, "GoTo");
    EXPECT_EQ(chain[0].destination.kind, CDestination::kExplicit);
    EXPECT_EQ(chain[0].destination.pageNumber, 4);
    EXPECT_EQ(chain[1].type, "GoToR");
    EXPECT_EQ(chain[1].destination.kind, CDestination::kRemote);
    EXPECT_EQ(chain[1].destination.pageNumber, 2);
    EXPECT_EQ(chain[1].destination.view, "/FitH 100");
    ASSERT_TRUE(chain[1].file);
    EXPECT_EQ(chain[1].file->file, "(other.pdf)");
    EXPECT_EQ(chain[1].newWindow.value_or(false), true);
    EXPECT_EQ(chain[2].type, "JavaScript");
    EXPECT_EQ(chain[2].script.value_or(""), "(app.alert\\(1\\))");
    EXPECT_EQ(chain[3].type, "Launch");
    ASSERT_TRUE(chain[3].file);
    EXPECT_EQ(chain[3].file->file, "(run.exe)");
    EXPECT_EQ(chain[3].file->unicode.value_or(""), "(run\\).exe)");
}

// A key that is missing (value position -1) reads nothing, and nothing before the holder's
// text (the holder lies in a buffer of its own, so a read before it is out of bounds).
TEST(StructureReaders, AMissingValueReadsNothing) {
    auto file = pdfbuild::Load(Document("", ""));
    const std::string text = "<< /Title (T) >>";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    PDFParser::CDictionary holder(buffer.data(), text.size());
    const PDFParser::Pos missing = PDFParser::OwnValuePos(holder, "A");
    ASSERT_EQ(missing, -1);
    EXPECT_TRUE(PDFParser::ParseAction(*file, holder, missing, {}).empty());
    EXPECT_EQ(PDFParser::ReadDestination(*file, holder, missing, {}).kind, CDestination::kNone);
    EXPECT_FALSE(PDFParser::ReadStringValue(*file, holder, missing, {}));
    EXPECT_EQ(PDFParser::ReadStringValue(*file, holder, PDFParser::OwnValuePos(holder, "Title"), {})
                  .value_or(""),
              "(T)");
}

} // namespace
