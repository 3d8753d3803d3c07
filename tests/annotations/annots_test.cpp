// The annotation reader: which annotations are kept, the values their records hold, and the
// walks over /Annots values in every form (indirect arrays, nested arrays, direct dictionaries,
// loops).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/settings.h"
#include "annotations/annots.h"
#include "reader/pdffile.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Load;
using pdfbuild::Obj;
using pdfbuild::Stream;
using pdfbuild::Trailer;
using PDFParser::CAnnotContent;
using PDFParser::CPDFAnnots;
using PDFParser::CPDFFile;

// One page whose /Annots is `annots`, with the objects `more` beside it.
std::unique_ptr<CPDFFile> OnePage(const std::string& annots, const std::string& more) {
    // Objects 1 to 3 are taken here, so callers number theirs from 5 and can refer to the page as
    // 3 0 R, as the /Dest case does.
    const std::string text = "%PDF-1.4\n" + Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                             Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") +
                             Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                    "/Annots " +
                                        annots + " >>") +
                             more + Trailer(1);
    int status = -1;
    auto file = Load(text, &status);
    EXPECT_EQ(status, 0);
    return file;
}

// The annotations are built on a reference to the file, so the file is declared first and
// destroyed last. Records() dereferences annots, which ParsePage leaves null when the file has no
// page.
struct CParsed {
    std::unique_ptr<CPDFFile> file;
    std::unique_ptr<CPDFAnnots> annots;
    const std::vector<std::unique_ptr<CAnnotContent>>& Records() const { return annots->Records(); }
};

CParsed ParsePage(const std::string& annots, const std::string& more) {
    CParsed parsed;
    parsed.file = OnePage(annots, more);
    if (parsed.file->Pages().empty()) return parsed;
    parsed.annots = std::make_unique<CPDFAnnots>(*parsed.file, *parsed.file->Pages()[0], 0);
    parsed.annots->Parse();
    return parsed;
}

// Some tests turn the setting on and leave it on, so it is reset after each test as well as
// before.
class FullFidelityOff : public ::testing::Test {
protected:
    void SetUp() override { settings::SetFullFidelity(false); }
    void TearDown() override { settings::SetFullFidelity(false); }
};
using AnnotsRead = FullFidelityOff;

// The popup is listed in /Annots both times, so only the setting decides whether it becomes a
// record.
TEST_F(AnnotsRead, TextKeptPopupOnlyWithFullFidelity) {
    const std::string more =
        Obj(5,
            "<< /Type /Annot /Subtype /Text /Rect [10 20 30 40] /Contents (Hi) /Popup 6 0 R >>") +
        Obj(6, "<< /Type /Annot /Subtype /Popup /Parent 5 0 R /Rect [0 0 1 1] >>");
    CParsed parsed = ParsePage("[5 0 R 6 0 R]", more);
    ASSERT_EQ(parsed.Records().size(), 1u);
    const CAnnotContent& text = *parsed.Records()[0];
    EXPECT_EQ(text.subtype, "Text");
    EXPECT_EQ(text.contents.value_or("?"), "Hi");
    const int rect[4] = {10, 20, 30, 40};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(text.rect[k], rect[k]);
    EXPECT_EQ(text.popupNumber, 0); // not read without full fidelity

    settings::SetFullFidelity(true);
    CParsed full = ParsePage("[5 0 R 6 0 R]", more);
    ASSERT_EQ(full.Records().size(), 2u);
    EXPECT_EQ(full.Records()[0]->popupNumber, 6);
    EXPECT_EQ(full.Records()[1]->subtype, "Popup");
    EXPECT_EQ(full.Records()[1]->parentNumber, 5);
}

// Every form of /Annots value gives the same annotations, in order; loops end.
TEST_F(AnnotsRead, AnnotsValueInEveryForm) {
    // The /Contents text identifies each record in the comparison. Object 6 is expected too, so a
    // missing /Type does not disqualify an annotation.
    const std::string notes =
        Obj(5, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (five) >>") +
        Obj(6, "<< /Subtype /Square /Rect [0 0 1 1] /Contents (six) >>"); // no /Type
    struct Case {
        const char* label;
        std::string annots;
        std::string more;
        std::vector<std::string> contents;
    };
    // Each annotation is expected once, however often it is reached. In the array that lists
    // itself, object 9 gives five, its own reference adds nothing, and the walk must still go on
    // to six. The text a]b checks that a bracket inside a string does not close the array. Object
    // 8 has a subtype that is otherwise kept, so its /Type /XObject is what excludes it.
    const std::vector<Case> cases = {
        {"direct array", "[5 0 R 6 0 R]", "", {"five", "six"}},
        {"indirect array", "9 0 R", Obj(9, "[5 0 R 6 0 R]"), {"five", "six"}},
        {"array of an array", "[9 0 R 6 0 R]", Obj(9, "[5 0 R]"), {"five", "six"}},
        {"nested direct", "[[5 0 R] [[6 0 R]]]", "", {"five", "six"}},
        {"array that lists itself", "9 0 R", Obj(9, "[5 0 R 9 0 R 6 0 R]"), {"five", "six"}},
        {"two arrays in a loop",
         "9 0 R",
         Obj(9, "[5 0 R 10 0 R]") + Obj(10, "[9 0 R 6 0 R]"),
         {"five", "six"}},
        {"listed twice", "[5 0 R 5 0 R 6 0 R]", "", {"five", "six"}},
        {"direct dictionaries",
         "[<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (a]b) >> 6 0 R]",
         "",
         {"a]b", "six"}},
        {"missing object and junk", "[7 0 R /Foo 5 0 R (x) 6 0 R]", "", {"five", "six"}},
        {"not an annotation",
         "[8 0 R 5 0 R 6 0 R]",
         Obj(8, "<< /Type /XObject /Subtype /Text >>"),
         {"five", "six"}},
    };
    for (const Case& c : cases) {
        CParsed parsed = ParsePage(c.annots, notes + c.more);
        std::vector<std::string> contents;
        for (const auto& r : parsed.Records())
            contents.push_back(r->contents.value_or("?"));
        EXPECT_EQ(contents, c.contents) << c.label;
    }
}

// nested(20) makes 21 arrays in all and is still read; nested(200) makes 201 and gives no record.
// The exact limit is left open.
TEST_F(AnnotsRead, DeepNestingIsBounded) {
    auto nested = [](int levels) {
        std::string annots = "[5 0 R]";
        for (int i = 0; i < levels; ++i)
            annots = "[" + annots + "]";
        return annots;
    };
    const std::string note = Obj(5, "<< /Subtype /Text /Rect [0 0 1 1] >>");
    EXPECT_EQ(ParsePage(nested(20), note).Records().size(), 1u);
    EXPECT_TRUE(ParsePage(nested(200), note).Records().empty());

    // A chain of 100 array objects, each holding the next: cut at the depth limit.
    std::string more = Obj(5, "<< /Subtype /Text /Rect [0 0 1 1] >>");
    // Objects 100 to 199 each refer to the next number, and 200 holds the annotation. Starting at
    // 100 passes through 101 arrays and finds nothing; starting at 180 passes through 21 and
    // reaches it, which shows that the chain itself is sound.
    for (int i = 0; i < 100; ++i)
        more += Obj(100 + i, "[" + std::to_string(101 + i) + " 0 R]");
    more += Obj(200, "[5 0 R]");
    EXPECT_TRUE(ParsePage("100 0 R", more).Records().empty());
    EXPECT_EQ(ParsePage("180 0 R", more).Records().size(), 1u);
}

// Which subtypes are kept, and what each needs.
TEST_F(AnnotsRead, SubtypeTable) {
    struct Case {
        const char* label;
        std::string dictionary;
        bool kept;
    };
    // Several kinds appear with and without the entry they need, so a failure points at that
    // entry: /QuadPoints for a highlight, /L for a line, /InkList for ink, an action or
    // destination for a link. The sound cases differ in the stream they name: 20 has no /R and 21
    // has it. An attachment is kept without /DL but not without an embedded stream.
    const std::vector<Case> cases = {
        {"text", "/Subtype /Text", true},
        {"highlight without quad points", "/Subtype /Highlight", false},
        {"highlight", "/Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 1]", true},
        {"squiggly", "/Subtype /Squiggly /QuadPoints [0 0 1 0 0 1 1 1]", true},
        {"line without L", "/Subtype /Line /LE [/None /None]", false},
        {"line", "/Subtype /Line /L [1 2 3 4]", true},
        {"widget", "/Subtype /Widget /FT /Tx", false},
        {"link without a target", "/Subtype /Link", false},
        {"link with only an action", "/Subtype /Link /A << /S /URI /URI (http://x) >>", true},
        {"link with a destination", "/Subtype /Link /Dest [3 0 R /Fit]", true},
        {"ink without a list", "/Subtype /Ink", false},
        {"ink", "/Subtype /Ink /InkList [[1 2 3 4] [5 6]]", true},
        {"polygon", "/Subtype /Polygon /Vertices [1 2 3 4 5 6]", true},
        {"free text", "/Subtype /FreeText /DA (/Helv 12 Tf 0 g)", true},
        {"unknown", "/Subtype /Movie", false},
        {"no subtype", "/Contents (x)", false},
        {"sound without R", "/Subtype /Sound /Sound 20 0 R", false},
        {"sound", "/Subtype /Sound /Sound 21 0 R", true},
        {"attachment without DL",
         "/Subtype /FileAttachment /FS << /F (a.txt) /EF << /F 22 0 R >> >>", true},
        {"attachment without a stream", "/Subtype /FileAttachment /FS << /F (a.txt) >>", false},
    };
    const std::string streams = Stream(20, "\x01\x02\x03\x04", " /B 8") +
                                Stream(21, "\x01\x02\x03\x04", " /R 8000 /B 8 /E /Signed") +
                                Stream(22, "hello attached", " /Params << /Size 14 >>");
    for (const Case& c : cases) {
        CParsed parsed =
            ParsePage("[5 0 R]", Obj(5, "<< /Rect [0 0 10 10] " + c.dictionary + " >>") + streams);
        EXPECT_EQ(parsed.Records().size(), c.kept ? 1u : 0u) << c.label;
    }
    // With full fidelity, widgets are kept too, with their flags and border style.
    settings::SetFullFidelity(true);
    // D is both the value of /S and the key of the dash array, so borderStyle shows that the two
    // are not confused. Object 6 does not exist in this file and parentNumber is still 6: the
    // number comes from the reference itself.
    CParsed widget = ParsePage(
        "[5 0 R]", Obj(5, "<< /Subtype /Widget /FT /Tx /Rect [0 0 1 1] /F 4 /BS << /W 2 /S /D "
                          "/D [3] >> /Parent 6 0 R >>"));
    ASSERT_EQ(widget.Records().size(), 1u);
    EXPECT_EQ(widget.Records()[0]->flags.value_or(-1), 4);
    EXPECT_EQ(widget.Records()[0]->borderWidth.value_or(-1), 2.0);
    EXPECT_EQ(widget.Records()[0]->borderStyle.value_or("?"), "D");
    EXPECT_EQ(widget.Records()[0]->parentNumber, 6);
}

TEST_F(AnnotsRead, ValuesOfTheRecord) {
    const std::string more =
        Obj(5, "<< /Type /Annot /Subtype /Stamp /Rect [1.7 2 300 -4] /Name /Approved "
               "/C [1 0 0] /IC [0 .5 -.25] /CA 0 /Border [0 0 2 [3 2]] /T <48c3a9> /Subj () "
               "/Contents () /CreationDate (D:2020\\)) >>") +
        Obj(6, "<< /Subtype /Polygon /Vertices [1 2 3 4] /BE << /S /Cloudy /I 1 >> /CA 0.5 >>") +
        Obj(7, "<< /Subtype /FreeText /DA (/Helv 9 Tf) /Q 1 /Contents (a\\(b) /CA 7 0 R >>") +
        Obj(8, "<< /Subtype /FileAttachment /Name /Paperclip /FS 9 0 R >>") +
        Obj(9, "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 10 0 R >> >>") +
        Stream(10, "attached text", " /Subtype /text#2Fplain /DL 13");
    CParsed parsed = ParsePage("[5 0 R 6 0 R 7 0 R 8 0 R]", more);
    // Asserted because the code below indexes all four records, which come in the order of the
    // /Annots array.
    ASSERT_EQ(parsed.Records().size(), 4u);
    const CAnnotContent& stamp = *parsed.Records()[0];
    EXPECT_EQ(stamp.iconName.value_or("?"), "Approved"); // any icon name is kept
    // 1.7 becomes 1, not 2, so coordinates are truncated rather than rounded. The -4 stays last,
    // as written: the corners are not sorted into smaller and larger.
    EXPECT_EQ(stamp.rect[0], 1);
    EXPECT_EQ(stamp.rect[3], -4);
    EXPECT_EQ(*stamp.colour, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(*stamp.interiorColour, (std::vector<double>{0, 0.5, -0.25}));
    ASSERT_TRUE(stamp.opacity.has_value()); // /CA 0 stays 0
    EXPECT_EQ(*stamp.opacity, 0.0);
    // The array nested as the fourth item of /Border goes to borderDash, leaving three numbers in
    // border.
    EXPECT_EQ(*stamp.border, (std::vector<double>{0, 0, 2}));
    EXPECT_EQ(*stamp.borderDash, (std::vector<double>{3, 2}));
    // The digits 48 c3 a9 give the letter H and the two UTF-8 bytes of an accented e.
    EXPECT_EQ(stamp.title.value_or("?"), "H\xc3\xa9"); // a hexadecimal string is read
    // An empty /Subj counts as absent, while an empty /Contents is kept as a present, empty
    // string.
    EXPECT_FALSE(stamp.subject.has_value());
    ASSERT_TRUE(stamp.contents.has_value());
    EXPECT_EQ(*stamp.contents, "");
    // The escaped parenthesis does not end the string, and the value keeps it without its
    // backslash.
    EXPECT_EQ(stamp.creationDate.value_or("?"), "D:2020)");

    const CAnnotContent& polygon = *parsed.Records()[1];
    EXPECT_EQ(polygon.effectStyle.value_or("?"), "Cloudy");
    EXPECT_EQ(polygon.effectIntensity.value_or(-1), 1.0);
    EXPECT_EQ(polygon.opacity.value_or(-1), 0.5);

    const CAnnotContent& freeText = *parsed.Records()[2];
    EXPECT_EQ(freeText.defaultAppearance.value_or("?"), "/Helv 9 Tf");
    EXPECT_EQ(freeText.quadding.value_or(-1), 1);
    EXPECT_EQ(freeText.contents.value_or("?"), "a(b");
    // The /CA of object 7 refers to object 7 itself, a dictionary, and the 7 in the reference must
    // not be taken as the opacity.
    EXPECT_FALSE(freeText.opacity.has_value()); // a reference to no number

    const CAnnotContent& file = *parsed.Records()[3];
    EXPECT_EQ(file.fileName.value_or("?"), "notes.txt");
    // The name is kept as written: #2F is not turned into a slash.
    EXPECT_EQ(file.embeddedSubtype, "text#2Fplain");
    // The /DL entry and the length of the text are both 13, so this check does not tell which one
    // is used.
    EXPECT_EQ(file.embeddedLength, 13);
    EXPECT_NE(file.embeddedStream, nullptr);
    EXPECT_EQ(file.iconName.value_or("?"), "Paperclip");
}

} // namespace
