/*
 * Builds small PDF texts in memory, loads them and compares the page records that come out with
 * what the text says: page order, inherited boxes and rotation, content, resources and status. A
 * shared three-page body is the base of several tests, which damage, cut or extend it, so its
 * object numbers and stream lengths come back in their expectations. Pages are seen from two
 * sides: the records themselves, and the descriptors, which also hold kids that turned out not to
 * be pages and carry an index into the records. Statuses start at -99 so that a load which reports
 * nothing fails the comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "reader/outlines.h"
#include "reader/pdffile.h"
#include "resources/resdict.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Load;
using pdfbuild::Obj;
using pdfbuild::Stream;
using pdfbuild::Trailer;
using PDFParser::CPageRecord;
using PDFParser::CPDFFile;

// A catalog, a root with a default media box, an intermediate node that carries /Rotate and
// /Resources, and three pages (the last one outside the intermediate node, with its own box).
std::string ThreePageBody() {
    // Other tests edit this text by searching it, so its wording and order matter. The truncation
    // test cuts inside object 6 and relies on both streams coming after it; the
    // unclosed-dictionary test looks for page 4's dictionary character by character. Objects 10,
    // 11 and 14 are named but not defined, which is enough because annotations are compared as
    // source text and the colour space is only looked up as a reference.
    return Obj(1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>") +
           Obj(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] >>") +
           Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Rotate 90\n"
                  "/Resources << /Font << /F1 9 0 R >> /ColorSpace << /CS0 12 0 R >> >> >>") +
           Obj(4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>") +
           Obj(5, "<< /Type /Page /Parent 3 0 R /Contents [7 0 R 8 0 R] /Rotate 180 >>") +
           Obj(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300.7 -400] /Contents 8 0 R\n"
                  "/Annots [10 0 R 11 0 R] /Resources 13 0 R >>") +
           Stream(7, "BT /F1 12 Tf (one) Tj ET") + Stream(8, "0 0 m 10 10 l S") +
           Obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") +
           Obj(12, "[/ICCBased 14 0 R]") + Obj(13, "<< /Font << /F2 9 0 R >> >>");
}

// Holds the expectations for the shared body, so that a damaged variant can be held to the same
// result as the intact one. It must return void, because a failed ASSERT_ macro leaves the
// function with a bare return. That ends this check but not the calling test, which goes on to its
// next case; the label tells which case failed.
void ExpectThreePages(const CPDFFile& file, const std::string& label) {
    ASSERT_EQ(file.Pages().size(), 3u) << label;
    const auto& pages = file.Pages();
    const int box1[4] = {0, 0, 612, 792};
    // Page 6 writes 300.7 and -400: the fraction is dropped and the negative value is kept as it
    // stands, with no swapping of corners. The first two pages have no box of their own and get
    // the root's through the intermediate node.
    const int box3[4] = {0, 0, 300, -400};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages[0]->mediaBox[i], box1[i]) << label;
        EXPECT_EQ(pages[1]->mediaBox[i], box1[i]) << label;
        EXPECT_EQ(pages[2]->mediaBox[i], box3[i]) << label;
    }
    // Page 4 takes 90 from node 3, page 5 overrides it with its own 180, and page 6 hangs directly
    // under the root, so it has no rotation at all, which is different from a rotation of 0.
    EXPECT_EQ(pages[0]->rotation.value_or("none"), "90") << label;
    EXPECT_EQ(pages[1]->rotation.value_or("none"), "180") << label;
    EXPECT_FALSE(pages[2]->rotation.has_value()) << label;
    // The lengths are those of the stream texts: 24 bytes for object 7 and 15 for object 8. Page 5
    // joins both, and the lower bound of 39 leaves room for separators between the parts.
    EXPECT_EQ(pages[0]->content->DecodedLength(), 24u) << label;
    EXPECT_GE(pages[1]->content->DecodedLength(), 24u + 15u) << label; // two streams
    EXPECT_EQ(pages[2]->content->DecodedLength(), 15u) << label;
    EXPECT_EQ(pages[0]->contentNames.Names(PDFParser::CContentNames::kFonts),
              std::vector<std::string>{"F1"})
        << label;
    // The array is kept as written, references unresolved. A page without /Annots has no value
    // rather than an empty one.
    EXPECT_EQ(pages[2]->annotations.value_or(""), "[10 0 R 11 0 R]") << label;
    EXPECT_FALSE(pages[0]->annotations.has_value()) << label;
    // The inherited resources are the intermediate node's.
    ASSERT_NE(pages[0]->resources, nullptr) << label;
    EXPECT_EQ(pages[0]->resources->FontNames(), std::vector<std::string>{"F1"}) << label;
    // The colour-space name is passed with a trailing space, while font names are passed bare.
    // Page 6 names its own resources, and these replace the inherited ones as a whole: CS0 is not
    // merged in from the intermediate node.
    EXPECT_NE(pages[1]->resources->GetColorSpaceReference("CS0 "), nullptr) << label;
    ASSERT_NE(pages[2]->resources, nullptr) << label;
    EXPECT_EQ(pages[2]->resources->FontNames(), std::vector<std::string>{"F2"}) << label;
    EXPECT_EQ(pages[2]->resources->GetColorSpaceReference("CS0 "), nullptr) << label;
    // The intermediate node 3 gets no descriptor, so here descriptors and pages run in step and
    // pageIndex equals the position.
    ASSERT_EQ(file.PageDescriptors().size(), 3u);
    const int numbers[3] = {4, 5, 6};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(file.PageDescriptors()[i].number, numbers[i]) << label;
        EXPECT_EQ(file.PageDescriptors()[i].pageIndex, i) << label;
    }
    EXPECT_EQ(file.PageMode().value_or(""), "UseOutlines") << label;
}

// The page object -> page index lookup, and what ReleasePage leaves: a null entry, the count
// and the other pages as they were.
TEST(PageTree, SourcePageIndexAndReleasedPages) {
    auto file = Load("%PDF-1.4\n" + ThreePageBody() + Trailer(1));
    ASSERT_EQ(file->Pages().size(), 3u);
    // Both number and generation must match: 4 0 is page index 0, but 4 1 is not found although
    // object 4 exists. Page tree nodes, unknown numbers and object 0 give -1.
    const struct {
        int number;
        int generation;
        int index;
    } cases[] = {{4, 0, 0},  {5, 0, 1},   {6, 0, 2}, {3, 0, -1} /* a node */,
                 {4, 1, -1}, {99, 0, -1}, {0, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(PDFParser::SourcePageIndex(*file, c.number, c.generation), c.index)
            << c.number << " " << c.generation;
    // Releasing must not shift the later pages, since indexes taken earlier are still in use. The
    // lookup of object 5 still gives 1 afterwards, so it does not depend on the page record being
    // there.
    file->ReleasePage(1);
    file->ReleasePage(7); // past the end: nothing
    ASSERT_EQ(file->Pages().size(), 3u);
    EXPECT_EQ(file->Pages()[1], nullptr);
    ASSERT_NE(file->Pages()[2], nullptr);
    EXPECT_EQ(file->Pages()[2]->annotations.value_or(""), "[10 0 R 11 0 R]");
    EXPECT_EQ(PDFParser::SourcePageIndex(*file, 5, 0), 1);
}

// Resources written in a dictionary of the image are read where they lie, and so are the
// sub-dictionaries written in them; resources given by reference are copied. All have the
// window a copy has: the dictionary's own text and nothing after it.
TEST(PageTree, ResourcesInTheImageAreReadWhereTheyLie) {
    auto file = Load("%PDF-1.4\n" + ThreePageBody() + Trailer(1));
    ASSERT_EQ(file->Pages().size(), 3u);
    // Views point into this buffer, so the file must stay alive for as long as their text is read.
    const char* image = file->Image();
    const struct {
        size_t page;
        std::string window;
        bool view;
    } cases[] = {
        {0, "<< /Font << /F1 9 0 R >> /ColorSpace << /CS0 12 0 R >> >>", true}, // inherited
        {1, "<< /Font << /F1 9 0 R >> /ColorSpace << /CS0 12 0 R >> >>", true},
        {2, "<< /Font << /F2 9 0 R >> >>", false}, // by reference
    };
    for (const auto& c : cases) {
        const auto& resources = file->Pages()[c.page]->resources;
        ASSERT_NE(resources, nullptr) << c.page;
        EXPECT_EQ(std::string(resources->Text(), resources->GetLength()), c.window) << c.page;
        // The extent must equal the window's length for views too. A view that reached further
        // would let a search run on into the objects that follow in the image, which a copy cannot
        // do.
        EXPECT_EQ(resources->Extent(), c.window.size()) << c.page;
        EXPECT_EQ(!resources->OwnsText(), c.view) << c.page;
        // A half-open range check on the text pointer. It confirms independently of OwnsText that
        // a view really lies in the image and that a copy does not.
        const bool inImage = resources->Text() >= image && resources->Text() < image + file->Size();
        EXPECT_EQ(inImage, c.view) << c.page;
        // The offset is where the dictionary's value stands in the source in both cases.
        if (c.view) {
            // Checked for views alone: a copy's text lies in another buffer, so its distance from
            // the image start would mean nothing.
            EXPECT_EQ(resources->Offset(), resources->Text() - image) << c.page;
        }
    }
    EXPECT_EQ(file->Pages()[0]->resources->FontNames(), std::vector<std::string>{"F1"});
    EXPECT_EQ(file->Pages()[2]->resources->FontNames(), std::vector<std::string>{"F2"});
    // The Font and ColorSpace dictionaries written in viewed resources are views as well.
    const struct {
        const PDFParser::CDictionary* dictionary;
        std::string window;
        bool view;
    } parts[] = {
        {file->Pages()[0]->resources->FontDictionary(), "<< /F1 9 0 R >>", true},
        {file->Pages()[0]->resources->ColorSpaceDictionary(), "<< /CS0 12 0 R >>", true},
        {file->Pages()[2]->resources->FontDictionary(), "<< /F2 9 0 R >>", false},
    };
    // Page index 2 has copied resources, and its font dictionary is expected to own its text even
    // though it was written inside them. Being nested is therefore not enough to make a view; the
    // enclosing resources must be a view as well.
    for (const auto& part : parts) {
        ASSERT_NE(part.dictionary, nullptr) << part.window;
        EXPECT_EQ(std::string(part.dictionary->Text(), part.dictionary->GetLength()), part.window);
        EXPECT_EQ(part.dictionary->Extent(), part.window.size()) << part.window;
        EXPECT_EQ(!part.dictionary->OwnsText(), part.view) << part.window;
    }
    EXPECT_EQ(file->Pages()[0]->resources->GetFontObjectNumber("F1"), 9);
    EXPECT_NE(file->Pages()[0]->resources->GetColorSpaceReference("CS0 "), nullptr);
}

// Resources that lie in the image wait for pass 4 in brief, their font and colour-space
// dictionaries too when those are written in them or are copies of objects that lie there; on
// first use they are made as reading them made them. Others are kept as read.
TEST(PageTree, ResourcesInTheImageWaitInBrief) {
    // The five pages, objects 3 to 7, match the five rows below in order. Object 99 is not
    // defined, so page 6 names a font dictionary that is lost, while page 7 names neither a font
    // nor a colour-space dictionary.
    const std::string body =
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
        Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>") +
        Obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 9 0 R >> "
               "/ColorSpace << /CS0 12 0 R >> >> >>") +
        Obj(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font 10 0 R /ColorSpace 11 0 R >> >>") +
        Obj(5, "<< /Type /Page /Parent 2 0 R /Resources 13 0 R >>") +
        Obj(6, "<< /Type /Page /Parent 2 0 R /Resources << /Font 99 0 R >> >>") +
        Obj(7, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << >> >> >>") +
        Obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") +
        Obj(10, "<< /F2 9 0 R >>") + Obj(11, "<< /CS1 12 0 R >>") + Obj(12, "[/ICCBased 14 0 R]") +
        Obj(13, "<< /Font << /F3 9 0 R >> >>");
    auto file = Load("%PDF-1.4\n" + body + Trailer(1));
    ASSERT_EQ(file->Pages().size(), 5u);
    const char* image = file->Image();
    const struct {
        const char* label;
        bool brief;
        // Null and the empty string are different results. Null means the key is missing: no
        // dictionary and position -1. The empty string means the key is there but its object is
        // lost: a dictionary exists, with a zero-length window, and its position is still known.
        const char* font;       // its window, null: none
        bool fontView;          // a view of the resources' text (else a copy)
        const char* colorSpace; // its window, null: none
    } cases[] = {
        {"written in", true, "<< /F1 9 0 R >>", true, "<< /CS0 12 0 R >>"},
        {"by reference within", true, "<< /F2 9 0 R >>", false, "<< /CS1 12 0 R >>"},
        {"resources by reference", false, "<< /F3 9 0 R >>", false, nullptr},
        {"a lost font dictionary", false, "", false, nullptr},
        {"neither", true, nullptr, false, nullptr},
    };
    for (size_t i = 0; i < 5; ++i) {
        const auto& c = cases[i];
        const PDFParser::CPageResources& resources = file->Pages()[i]->resources;
        ASSERT_NE(resources, nullptr) << c.label;
        // InBrief has to be asked before get(), because get() builds the dictionary and ends the
        // brief state. The null comparison above does not build it, otherwise the rows that expect
        // true would fail here.
        EXPECT_EQ(resources.InBrief(), c.brief) << c.label;
        const PDFParser::CResourceDictionary* made = resources.get();
        ASSERT_NE(made, nullptr) << c.label;
        EXPECT_FALSE(resources.InBrief()) << c.label;
        // A second get() must return the same pointer: other code may hold pointers into the
        // dictionary made by the first call, and a rebuild would leave them stale.
        EXPECT_EQ(resources.get(), made) << c.label; // made once
        if (c.brief) {
            EXPECT_EQ(made->Offset(), made->Text() - image) << c.label;
        }
        const struct {
            const PDFParser::CDictionary* dictionary;
            PDFParser::Pos position;
            const char* window;
        } parts[] = {{made->FontDictionary(), made->FontPosition(), c.font},
                     {made->ColorSpaceDictionary(), made->ColorSpacePosition(), c.colorSpace}};
        // The font and the colour-space dictionary go through the same checks. With a null window
        // the loop moves on early, since there is no dictionary to dereference.
        for (const auto& part : parts) {
            if (!part.window) {
                EXPECT_EQ(part.dictionary, nullptr) << c.label;
                EXPECT_EQ(part.position, -1) << c.label;
                continue;
            }
            ASSERT_NE(part.dictionary, nullptr) << c.label;
            EXPECT_EQ(std::string(part.dictionary->Text(), part.dictionary->GetLength()),
                      part.window)
                << c.label;
            EXPECT_EQ(part.dictionary->Extent(), part.dictionary->GetLength()) << c.label;
            // A part's offset is the place of its value inside the resources, counted from the
            // start of the source. This holds also when the text was copied from another object:
            // for page 4 it is where "10 0 R" stands, not where object 10 lies.
            EXPECT_EQ(part.dictionary->Offset(), made->Offset() + part.position) << c.label;
            if (part.dictionary == made->FontDictionary()) {
                EXPECT_EQ(!part.dictionary->OwnsText(), c.fontView) << c.label;
            }
        }
    }
    EXPECT_EQ(file->Pages()[1]->resources->GetFontObjectNumber("F2"), 9);
    EXPECT_NE(file->Pages()[1]->resources->GetColorSpaceReference("CS1 "), nullptr);
    EXPECT_TRUE(file->Pages()[1]->resources->ColorSpaceDictionary()->OwnsText());
}

// Runs the same body through different kinds of damage around the objects: a broken or missing
// xref, a cut or wrong trailer, junk in front, and lost line breaks. The objects themselves stay
// whole, so the pages must come out exactly as for the intact text.
TEST(PageTree, DamagedFilesGiveTheSamePages) {
    const std::string body = ThreePageBody();
    const std::string header = "%PDF-1.4\n";
    struct Case {
        const char* label;
        std::string text;
    } cases[] = {
        {"intact", header + body + "xref\n0 1\n0000000000 65535 f \n" + Trailer(1)},
        {"no xref", header + body + Trailer(1)},
        {"garbage xref", header + body + "xref\n0 12\n00000zz9 BAD\n\x01\x02 obj" + Trailer(1)},
        {"junk before the header", std::string("\x89\xff junk 12 junk\n", 16) + header + body},
        {"truncated in the trailer", header + body + "trailer\n<< /Size 5 /Ro"},
        {"trailer names a wrong root", header + body + Trailer(77)},
        {"objects not on lines of their own",
         [&] {
             // The lambda is called on the spot to build the row's text. It turns the newline
             // after each "endobj" into a space, at index 6 of the match, so the next object
             // starts on the same line. The length stays the same, and the search moves on because
             // the changed place no longer matches.
             std::string t = header + body;
             for (size_t at = t.find("endobj\n"); at != std::string::npos;
                  at = t.find("endobj\n", at))
                 t[at + 6] = ' ';
             return t;
         }()},
    };
    for (const Case& c : cases) {
        int status = -99;
        auto file = Load(c.text, &status);
        EXPECT_EQ(status, 0) << c.label;
        ExpectThreePages(*file, c.label);
    }
}

TEST(PageTree, TruncatedFileKeepsThePagesBeforeTheCut) {
    std::string text = "%PDF-1.4\n" + ThreePageBody();
    // The cut falls 20 bytes after the start of "6 0 obj", inside the page's dictionary, so object
    // 6 never closes and nothing behind it is left. Pages 4 and 5 are complete and remain.
    text = text.substr(0, text.find("6 0 obj") + 20); // page 6 and the streams are lost
    int status = -99;
    auto file = Load(text, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(file->Pages().size(), 2u);
    // Their content stream objects are gone: blank pages, still pages.
    EXPECT_EQ(file->Pages()[0]->content, nullptr);
    EXPECT_EQ(file->Pages()[0]->storedContent, nullptr);
    // contentLost separates a page whose /Contents names missing objects from one that is simply
    // blank; content and storedContent are null in both cases, so they cannot tell the two apart.
    EXPECT_TRUE(file->Pages()[0]->contentLost);
}

TEST(PageTree, UnclosedPageDictionaryIsSkippedAndItsSiblingsKept) {
    std::string body = ThreePageBody();
    std::string broken = "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>";
    // Drops the closing ">>" of page 4 alone: page 5 has an array as /Contents, so the searched
    // text does not match it. Reading the open dictionary must not swallow object 5, which follows
    // directly.
    body.replace(body.find(broken), broken.size(), "<< /Type /Page /Parent 3 0 R /Contents 7 0 R");
    auto file = Load("%PDF-1.4\n" + body);
    ASSERT_EQ(file->Pages().size(), 2u);
    EXPECT_EQ(file->PageDescriptors()[0].number, 5);
    EXPECT_EQ(file->PageDescriptors()[1].number, 6);
}

TEST(PageTree, IncrementalUpdateLatestDefinitionsWin) {
    // The update redefines page 4 with a new box and adds a second catalog whose page tree
    // has one more page; the trailer of the update names it.
    std::string original = "%PDF-1.4\n" + ThreePageBody() + Trailer(1);
    // Both versions of object 4 are in the joined text and the later one must win, also when it is
    // reached through the old node 3. The new root lists 3, 6 and 22, and node 3 brings 4 and 5,
    // which makes four pages: 4, 5, 6 and 22.
    std::string update = Obj(4, "<< /Type /Page /Parent 3 0 R /MediaBox [1 2 3 4] "
                                "/Contents 7 0 R >>") +
                         Obj(20, "<< /Type /Catalog /Pages 21 0 R >>") +
                         Obj(21, "<< /Type /Pages /Kids [3 0 R 6 0 R 22 0 R] /Count 4 "
                                 "/MediaBox [0 0 612 792] >>") +
                         Obj(22, "<< /Type /Page /Parent 21 0 R /Contents 8 0 R >>") + Trailer(20);
    auto file = Load(original + update);
    ASSERT_EQ(file->Pages().size(), 4u);
    EXPECT_EQ(file->Catalog(), file->GetObjectById(20, 0));
    EXPECT_EQ(file->Pages()[0]->mediaBox[0], 1);
    EXPECT_EQ(file->Pages()[0]->mediaBox[3], 4);
    EXPECT_EQ(file->PageDescriptors()[3].number, 22);

    // Without a usable trailer the latest catalog in the file is taken.
    std::string cut = original + update.substr(0, update.rfind("trailer"));
    auto fallback = Load(cut);
    EXPECT_EQ(fallback->Catalog(), fallback->GetObjectById(20, 0));
    EXPECT_EQ(fallback->Pages().size(), 4u);
}

TEST(PageTree, KidsThatLoopAreWalkedOnce) {
    // Traced from root 2: node 3 leads back to 2 and to itself, both already seen, and then to 5,
    // whose kid 3 is seen too. Back in the root, 2 is skipped and page 4 is taken twice. Without
    // the check for visited nodes the walk would not end; applying it to pages as well would lose
    // the second copy.
    std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R 4 0 R] >>") +
                       Obj(3, "<< /Type /Pages /Kids [2 0 R 3 0 R 5 0 R] >>") +
                       Obj(5, "<< /Kids [3 0 R] >>") + // no /Type, has /Kids: a node
                       Obj(4, "<< /Type /Page /Contents 6 0 R >>") + Stream(6, "1 0 0 rg");
    int status = -99;
    auto file = Load(text, &status);
    EXPECT_EQ(status, 0);
    // The nodes are walked once; the page listed twice is two pages, as viewers show it.
    ASSERT_EQ(file->Pages().size(), 2u);
    EXPECT_EQ(file->PageDescriptors().size(), 2u);
}

TEST(PageTree, DeepChainIsCut) {
    // The chain has 300 nodes, objects 2 to 301, with the page at 302. The walk gives up before
    // reaching it, which bounds the nesting for hostile or broken trees, and the page is then
    // found as a loose object.
    std::string text = Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const int depth = 300;
    for (int n = 2; n < 2 + depth; ++n)
        text += Obj(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>");
    text += Obj(2 + depth, "<< /Type /Page /MediaBox [0 0 5 5] >>");
    int status = -99;
    auto file = Load(text, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(file->Pages().size(), 1u); // not through the tree: the loose page is taken
    // A tree that leads to no page while page objects exist: those are taken in file order.
    auto loose = Load(Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                      Obj(2, "<< /Type /Pages /Kids [2 0 R] /MediaBox [0 0 7 7] >>") +
                      Obj(4, "<< /Type /Page >>") + Obj(3, "<< /Type /Page >>"));
    // Object 4 comes before object 3 in the text, so file order gives 4 first, not the lower
    // number. Neither page has a /Parent, yet the second has 7 as its right edge: the box comes
    // from the surviving root.
    ASSERT_EQ(loose->Pages().size(), 2u);
    EXPECT_EQ(loose->PageDescriptors()[0].number, 4);
    EXPECT_EQ(loose->Pages()[1]->mediaBox[2], 7);
}

TEST(PageTree, BadKidsAreSkippedAndBlankPagesKept) {
    // Of the ten kids, the number, the string, the missing object 40 and the array in object 9
    // leave no trace. The six dictionaries get descriptors, and four of them are pages: 3, 4, 6
    // and 8.
    std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(2, "<< /Type /Pages /Kids [5 (x) 40 0 R 9 0 R << /A 1 >> 3 0 R 4 0 R "
                              "6 0 R 7 0 R 8 0 R] >>") +
                       Obj(3, "<< /Type /Page >>") +                  // no /Contents
                       Obj(4, "<< /Type /Page /Contents 10 0 R >>") + // empty stream
                       Obj(6, "<< /Type /Page /Contents 11 0 R >>") + // no operator
                       Obj(7, "<< /Type /Font >>") +                  // not a page
                       Obj(8, "<< /Type /Page /Contents [11 0 R 12 0 R] /Rotate 13 0 R "
                              "/MediaBox 14 0 R /Thumb 15 0 R /Annots 16 0 R >>") +
                       Obj(9, "[1 2]") + Stream(10, "") + Stream(11, "1 2 3 [4]") +
                       Stream(12, "q Q") + Obj(13, "270") + Obj(14, "[-1 -2 30.9 40]") +
                       Obj(15, "<< /Width 8 >>");
    int status = -99;
    auto file = Load(text, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(file->Pages().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // A blank page keeps neither content nor names.
        EXPECT_EQ(file->Pages()[i]->content, nullptr) << i;
        EXPECT_EQ(file->Pages()[i]->storedContent, nullptr) << i;
        EXPECT_TRUE(file->Pages()[i]->contentNames.Empty()) << i;
    }
    const CPageRecord& last = *file->Pages()[3];
    // Stream 11 alone has no operator and makes page 6 blank, but here it is joined with "q Q", so
    // the joined content counts as a whole and keeps the 9 bytes of stream 11 besides the 3 of
    // stream 12.
    EXPECT_GE(last.content->DecodedLength(), 9u + 3u);
    // References are treated differently by entry: /Rotate, /MediaBox and /Thumb are resolved to
    // their objects, while /Annots keeps the reference text itself, so object 16 need not exist.
    EXPECT_EQ(last.rotation.value_or(""), "270");
    const int box[4] = {-1, -2, 30, 40};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(last.mediaBox[i], box[i]);
    EXPECT_EQ(last.thumbnail, file->GetObjectById(15, 0));
    EXPECT_EQ(last.annotations.value_or(""), "16 0 R");
    // The direct dictionary and the font object are kids but not pages: their descriptors
    // stay without a page.
    ASSERT_EQ(file->PageDescriptors().size(), 6u);
    EXPECT_EQ(file->PageDescriptors()[0].number, -1);
    EXPECT_EQ(file->PageDescriptors()[0].pageIndex, -1);
    EXPECT_EQ(file->PageDescriptors()[4].number, 7);
    EXPECT_EQ(file->PageDescriptors()[4].pageIndex, -1);
    // Kid 8 is the sixth descriptor but the fourth page. Positions in the two lists drift apart as
    // soon as a kid is not a page, so pageIndex must be used to get from one to the other.
    EXPECT_EQ(file->PageDescriptors()[5].pageIndex, 3);
}

TEST(PageTree, CatalogAndRootFailures) {
    const std::string page =
        Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>") + Stream(4, "0 0 m 1 1 l S");
    // The rows come mostly in pairs, the same damage with and without a page object left in the
    // file. What decides between kFormat and kOk is whether a page can be found, not how the
    // catalog or the root is broken.
    struct Case {
        const char* label;
        std::string text;
        int status; // of Parse, then of RecoverableStatus
        size_t pages;
    } cases[] = {
        // Without a usable catalog or tree root, the page objects of the file are the pages;
        // with none of them either, there is no document.
        {"catalog of a wrong type", Obj(1, "<< /Type /Outlines /First 2 0 R >>") + Trailer(1),
         status::kFormat, 0},
        {"catalog of a wrong type, pages left",
         Obj(1, "<< /Type /Outlines /First 2 0 R >>") + page + Trailer(1), status::kOk, 1},
        {"catalog with a misspelt type",
         Obj(1, "<< /Type /Catalgg /Pages 2 0 R >>") + Obj(2, "<< /Type /Pages /Kids [3 0 R] >>") +
             page + Trailer(1),
         status::kOk, 1},
        {"pages root missing", Obj(1, "<< /Type /Catalog /Pages 2 0 R >>"), status::kFormat, 0},
        {"pages root missing, pages left", Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + page,
         status::kOk, 1},
        {"pages root of a wrong type",
         Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + Obj(2, "<< /Type /Font >>"), status::kFormat,
         0},
        {"pages root of a wrong type, pages left",
         Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + Obj(2, "<< /Type /Font >>") + page,
         status::kOk, 1},
        {"no catalog at all", Obj(2, "<< /Type /Pages /Kids [] >>"), status::kFormat, 0},
        {"no catalog, pages left", Obj(2, "<< /Type /Pages /Kids [3 0 R] >>") + page, status::kOk,
         1},
        {"an empty tree",
         Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + Obj(2, "<< /Type /Pages /Kids [] >>") +
             Trailer(1),
         status::kFormat, 0},
        {"catalog without /Type, from the trailer",
         Obj(1, "<< /Pages 2 0 R >>") + Obj(2, "<< /Type /Pages /Kids [3 0 R] >>") + page +
             Trailer(1),
         status::kOk, 1},
    };
    // /Pages names a page: that page is the document.
    auto single = Load(Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                       Obj(2, "<< /Type /Page /MediaBox [0 0 3 3] >>"));
    ASSERT_EQ(single->Pages().size(), 1u);
    EXPECT_EQ(single->PageDescriptors()[0].number, 2);
    for (const Case& c : cases) {
        int result = -99;
        auto file = Load(c.text, &result);
        // The recoverable status is asked only after a successful parse, so that a parse failure
        // is compared as it is and not replaced by a later verdict.
        if (result == status::kOk) result = file->RecoverableStatus();
        EXPECT_EQ(result, c.status) << c.label;
        EXPECT_EQ(file->Pages().size(), c.pages) << c.label;
    }
}

TEST(PageTree, CancelBeforeTheWalk) {
    std::string text = ThreePageBody();
    // The load is taken apart into its steps so that the flag can be set between them: the object
    // search runs undisturbed, and Parse is the call that meets the cancellation.
    auto file = CPDFFile::FromBytes(text.data(), text.size());
    file->FindFileObjects();
    volatile char flag = 1;
    control::InstallCancelFlag(&flag);
    int status = file->Parse();
    // The flag is a local variable and the installed pointer outlives this test, so it is taken
    // out before the checks. Left in place, it would point to a dead variable and could cancel the
    // tests that follow.
    control::InstallCancelFlag(nullptr);
    EXPECT_EQ(status, status::kCancelled);
    EXPECT_TRUE(file->Pages().empty());
}

// Numbers are cut toward zero, so -10.5 gives -10 and .5 gives 0. A value too large is held at
// 1000000000 instead of overflowing. Text after the closing bracket is ignored, while fewer than
// four numbers, or something that is not an array, is a failure.
TEST(RectText, ReadsFourIntegers) {
    struct Case {
        const char* text;
        bool ok;
        int box[4];
    } cases[] = {
        {"[0 0 612 792]", true, {0, 0, 612, 792}},
        {"[ -10.5\r\n+20 .5 3.] trailing", true, {-10, 20, 0, 3}},
        {"[1 2 3]", false, {0, 0, 0, 0}},
        {"[1 2 3 x]", false, {0, 0, 0, 0}},
        {"5 0 R", false, {0, 0, 0, 0}},
        {"[99999999999999 0 1 1]", true, {1000000000, 0, 1, 1}},
        {"[", false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Starting from zeros shows that a failed read writes nothing: "[1 2 3]" must not leave 1,
        // 2 and 3 in the box.
        int box[4] = {0, 0, 0, 0};
        std::string t(c.text);
        EXPECT_EQ(CPDFFile::ParseRectText(t.data(), t.size(), box), c.ok) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(box[i], c.box[i]) << c.text;
    }
}

} // namespace

namespace {

// The object numbers of the pages, in order.
std::vector<int> PageNumbers(const CPDFFile& file) {
    // Descriptors with a negative pageIndex are kids that are not pages; leaving them out makes
    // the list line up with the page records.
    std::vector<int> numbers;
    for (const auto& d : file.PageDescriptors())
        if (d.pageIndex >= 0) numbers.push_back(d.number);
    return numbers;
}

} // namespace

TEST(PageTree, LostRootLeavesThePagesToTheSurvivingNodesAndFileOrder) {
    // The root (2) is lost. Node 3 survives and lists 6 before 5; pages 7 (its /Parent lost)
    // and 8 (untyped, with page entries) follow in file order; 9 is a form field, not a page.
    const std::string text =
        Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
        Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 5 0 R] /Count 2 /Rotate 90\n"
               "/MediaBox [0 0 300 400] >>") +
        Obj(5, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>") +
        Obj(6, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R /Rotate 180 >>") +
        Obj(7, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>") +
        Obj(8, "<< /Parent 2 0 R /Contents 10 0 R /MediaBox [0 0 50 60] >>") +
        Obj(9, "<< /Parent 2 0 R /FT /Tx /T (name) >>") + Stream(10, "0 0 m 1 1 l S");
    int status = -99;
    auto file = Load(text, &status);
    ASSERT_EQ(status, status::kOk);
    EXPECT_EQ(file->RecoverableStatus(), status::kOk);
    // Node 3's kids come first and in its own order, 6 before 5, although 5 stands earlier in the
    // file. A plain scan in file order would give 5, 6, 7, 8.
    EXPECT_EQ(PageNumbers(*file), (std::vector<int>{6, 5, 7, 8}));
    ASSERT_EQ(file->Pages().size(), 4u);
    // Attributes inherited inside the surviving node; the defaults for the others.
    EXPECT_EQ(file->Pages()[0]->rotation.value_or(""), "180");
    EXPECT_EQ(file->Pages()[1]->rotation.value_or(""), "90");
    EXPECT_EQ(file->Pages()[1]->mediaBox[3], 400);
    EXPECT_FALSE(file->Pages()[2]->rotation.has_value());
    // Page 7 has no box and its parent is lost, so the box stays at zeros; it does not borrow the
    // one of node 3, which is not its ancestor.
    EXPECT_EQ(file->Pages()[2]->mediaBox[3], 0);
    EXPECT_EQ(file->Pages()[3]->mediaBox[3], 60);
    EXPECT_TRUE(file->Salvage().pagesFromObjects);

    // A page whose /Parent survives outside any walk inherits from it; with no catalog at
    // all, the pages are still found.
    auto orphan = Load(Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 /Rotate 270 >>") +
                       Obj(5, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>") +
                       Stream(10, "0 0 m 1 1 l S"));
    ASSERT_EQ(orphan->Pages().size(), 1u);
    EXPECT_EQ(orphan->Pages()[0]->rotation.value_or(""), "270");
}

// A load can succeed and still give nothing worth saving. Parse returns kOk in all four cases;
// RecoverableStatus then reports a failure when the pages that named content lost it and none has
// any left. One readable page is enough for kOk, and pages that name no content do not count as
// lost.
TEST(PageTree, NoReadableContentIsNotARecovery) {
    struct Case {
        const char* label;
        std::string body;
        int status;
        unsigned lost;
    } cases[] = {
        {"content objects lost",
         Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>") +
             Obj(4, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>"),
         status::kNoContent, 2},
        {"content that looks encrypted",
         Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>") +
             Obj(4, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>") +
             Stream(8, std::string("\x93\xfe\x01\x8a\xc4\x11\x9d\xe0\x07\xb2\xff", 11)) +
             Stream(9, std::string("\x13\x8e\xa1\x0a\xf4\x91\x9d\x80\x17\xc2\xef", 11)),
         status::kEncryptionLost, 2},
        {"one page kept", // a success; the other page's loss is counted
         Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>") +
             Obj(4, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>") + Stream(8, "0 0 m 1 1 l S"),
         status::kOk, 1},
        {"pages without /Contents are blank, not lost",
         Obj(3, "<< /Type /Page /Parent 2 0 R >>") + Obj(4, "<< /Type /Page /Parent 2 0 R >>"),
         status::kOk, 0},
    };
    for (const Case& c : cases) {
        int status = -99;
        auto file = Load(Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>") + c.body,
                         &status);
        ASSERT_EQ(status, status::kOk) << c.label;
        EXPECT_EQ(file->RecoverableStatus(), c.status) << c.label;
        EXPECT_EQ(file->Salvage().pagesWithoutContent, c.lost) << c.label;
        // The page count includes the lost and the blank ones, so it is 2 in each case whatever
        // the verdict.
        EXPECT_EQ(file->Salvage().pages, 2u) << c.label;
    }
}
