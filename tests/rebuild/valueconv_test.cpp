// Copying parsed arrays into output arrays: numbers, /Differences and /W, each value written by
// the output's own classes and every reference replaced by the number its object holds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rebuild/valueconv.h"
#include "rebuild/valuecopy.h"
#include "stuffer/memblock.h"
#include "stuffer/pdffile.h"
#include "stuffer/pdfobject.h"
#include "syntax/objects.h"

using PDFParser::CArray;
using PDFStuffer::CPDFArray;

namespace {

// A source whose objects are values given by number (generation 0).
class CValueSource : public PDFParser::CPDFDocument {
public:
    // Each text runs on through endobj, so the reader has to stop at the end of the value by
    // itself. Object 8 holds another reference, object 6 a dictionary, and 7 is left out so that a
    // reference to it fails.
    CValueSource() {
        values_ = {{5, "250 endobj"},
                   {6, "<< /A 1 >> endobj"},
                   {8, "9 0 R endobj"},
                   {12, "700\nendobj"},
                   {13, " 800.5 endobj"}};
    }
    // Hands out pointers into the strings of the map, which stay good because the map is not
    // changed after construction. On failure the two outputs are not touched.
    bool ObjectValueText(int number, int generation, const char** text, size_t* limit) override {
        auto it = values_.find(number);
        if (generation != 0 || it == values_.end()) return false;
        *text = it->second.data();
        *limit = it->second.size();
        return true;
    }

private:
    std::map<int, std::string> values_;
};

// The output array's items, each written on its own.
std::vector<std::string> Items(const CPDFArray& array) {
    // Writing every item through its own GetPDF makes the output's form visible, padding included:
    // a real appears as ten characters, an integer as its digits. The item pointers still belong
    // to the array.
    std::vector<std::string> items;
    for (const PDFStuffer::CPDFObject* item : array.Items()) {
        // A new block for each item keeps the texts apart; one shared block would run them
        // together.
        CPDFMemBlock block;
        item->GetPDF(block);
        items.push_back(block.Text());
    }
    return items;
}

using Copy = bool (*)(const CArray&, CPDFArray&, PDFParser::CPDFDocument*);

// Binds the name argument so that the function fits the Copy signature used by the table.
bool Numbers(const CArray& array, CPDFArray& target, PDFParser::CPDFDocument* source) {
    return PDFParser::CopyNumberArray(array, target, source, "Widths");
}

// CopyDifferences reports no result, so true is returned for it, and the rows for it all expect
// true. What it passes over shows in the items alone.
bool Differences(const CArray& array, CPDFArray& target, PDFParser::CPDFDocument* source) {
    PDFParser::CopyDifferences(array, target, source);
    return true;
}

// A row with copied false also has no items, and that is checked: a refused copy must leave the
// target empty even when valid values came first, as the 1 does in [1 6 0 R].
struct Case {
    Copy copy;
    const char* text;
    bool copied;
    std::vector<std::string> items;
};

// The three copiers treat a bad reference differently. For numbers and /W it fails the whole
// array, while /Differences drops it and goes on, so [5 0 R /a 7 0 R /b] gives 250, /a and /b.
// They also differ on foreign values: the number copy skips a string, /W refuses it.
TEST(ValueConversion, ArraysAreCopiedValueByValue) {
    const Case cases[] = {
        // Numbers (Widths, FontMatrix): reals; everything else but references passed over.
        {Numbers,
         "[0.001 0 0 0.001 0 0]",
         true,
         {"     0.001", "      0.00", "      0.00", "     0.001", "      0.00", "      0.00"}},
        {Numbers, "[true false]", true, {"true", "false"}},
        {Numbers, "[/a 1 (x) 2]", true, {"      1.00", "      2.00"}},
        {Numbers, "[]", true, {}},
        {Numbers,
         "[-.5 [7 8] <</W 9>> +3 % 4\n .25]",
         true,
         {"     -0.50", "      3.00", "      0.25"}},
        {Numbers, "[1 5 0 R 3]", true, {"      1.00", "    250.00", "      3.00"}},
        {Numbers, "[1 6 0 R]", false, {}}, // a dictionary
        {Numbers, "[1 7 0 R]", false, {}}, // no such object
        {Numbers, "[1 8 0 R]", false, {}}, // a reference again
        {Numbers, "[1 5 1 R]", false, {}}, // another generation
        // /Differences: codes and names; a name ends at a delimiter.
        {Differences, "[97 /a.sc /b]", true, {"97", "/a.sc", "/b"}},
        {Differences, "[32/space/exclam]", true, {"32", "/space", "/exclam"}},
        {Differences,
         "[1 /p2026-12-22T18:10:56Z</xmp:Cre]",
         true,
         {"1", "/p2026-12-22T18:10:56Z", "/xmp:Cre"}},
        {Differences, "[1 /a > /b { } >> /c ) (s) <41> 2.5 true]", true, {"1", "/a", "/b", "/c"}},
        {Differences, "[1 /a#20b /\x80x /]", true, {"1", "/a#20b", "/#80x", "/"}},
        {Differences, "[5 0 R /a 7 0 R /b]", true, {"250", "/a", "/b"}},
        // /W: numbers and arrays of numbers, or nothing.
        {PDFParser::CopyCIDWidths,
         "[0 [500 600] 3 5 5 0 R 10 [12 0 R 13 0 R]]",
         true,
         {"0", "[500 600 ]\r\n", "3", "5", "250", "10", "[700     800.50 ]\r\n"}},
        {PDFParser::CopyCIDWidths, "[1 [ 500 600 ] ]", true, {"1", "[500 600 ]\r\n"}},
        {PDFParser::CopyCIDWidths, "[0 [500 600] 3 5 600 600 R]", false, {}},
        {PDFParser::CopyCIDWidths, "[1 [2 6 0 R]]", false, {}},
        {PDFParser::CopyCIDWidths, "[1 /Name 2]", false, {}},
        {PDFParser::CopyCIDWidths, "[1 [2 [3]]]", false, {}},
        {PDFParser::CopyCIDWidths, "[1 (x) 2]", false, {}},
        {PDFParser::CopyCIDWidths, "[1 2 3 >> 4]", false, {}},
    };
    CValueSource source;
    for (const Case& c : cases) {
        // The blank puts something after the closing bracket, so the array does not end exactly
        // where the buffer does.
        const std::string text = std::string(c.text) + " ";
        CArray array(text.c_str(), text.size());
        // A new target for each case, since the copiers add to what they are given.
        CPDFArray out;
        EXPECT_EQ(c.copied, c.copy(array, out, &source)) << c.text;
        EXPECT_EQ(c.items, Items(out)) << c.text;
        // The source is left as it was.
        EXPECT_EQ(std::string(c.text), std::string(array.Text(), array.GetLength()));
    }
}

TEST(ValueConversion, WithoutASourceNoReferenceIsFollowed) {
    const std::string text = "[1 5 0 R] ";
    CArray array(text.c_str(), text.size());
    CPDFArray out;
    // A null source is allowed, but a reference then counts as one that cannot be resolved: the
    // two strict copies fail and /Differences skips it.
    EXPECT_FALSE(PDFParser::CopyCIDWidths(array, out, nullptr));
    EXPECT_FALSE(PDFParser::CopyNumberArray(array, out, nullptr, "Widths"));
    PDFParser::CopyDifferences(array, out, nullptr);
    // All three calls share one target. A single 1 left in it shows both that /Differences kept
    // the code and that the failed copies before it added nothing.
    EXPECT_EQ((std::vector<std::string>{"1"}), Items(out));
}

struct DirectCase {
    const char* text;
    const char* written; // null: refused
};

// The copy takes no source document, so a reference anywhere inside refuses the whole value, as do
// an unclosed string, array or dictionary, a key that is not a name, and a bare keyword.
TEST(ValueConversion, DirectValuesAreWrittenByTheOutputClasses) {
    // Twenty nested arrays are well formed but deeper than the copy goes, so they are refused
    // instead of being cut. The string is kept in a variable because the table holds a pointer to
    // its characters.
    const std::string deep = std::string(20, '[') + "1" + std::string(20, ']');
    const DirectCase cases[] = {
        {"/FlateDecode", "/FlateDecode"},
        {"/A#20b\x80", "/A#20b#80"},
        {"[/ASCII85Decode/FlateDecode]", "[/ASCII85Decode /FlateDecode ]\r\n"},
        {"<< /Predictor 12 /Columns 5 >>", "<<\r\n/Predictor 12\r\n/Columns 5\r\n>>\r\n"},
        {"[1.5 true null (a\\)b) <41 42> << >>]",
         "[      1.50 true null (a\\)b) <41 42> <<\r\n>>\r\n ]\r\n"},
        {"<< /X <zz> >>", nullptr},
        {"<< /X 1 0 R >>", nullptr},
        {"[1 2 0 R]", nullptr},
        {"<< /K (open >>", nullptr},
        {"<< 1 2 >>", nullptr},
        {"[/A", nullptr},
        {"<< /A", nullptr},
        {"[1 ) 2]", nullptr},
        {"keyword", nullptr},
        {deep.c_str(), nullptr},
    };
    for (const DirectCase& c : cases) {
        const std::string text = std::string(c.text) + " ";
        // A syntax reader placed directly over the case's text. The text is declared before it and
        // so outlives it.
        struct View : PDFParser::CPDFSyntax {
            explicit View(const std::string& t) { SetWindow(t.data(), t.size(), t.size()); }
        } view(text);
        // The 0 is the nesting depth at which the copy starts, from which the limit is counted.
        std::unique_ptr<PDFStuffer::CPDFObject> value = PDFParser::CopyDirectValue(view, 0);
        if (!c.written) {
            EXPECT_EQ(value, nullptr) << c.text;
            // A refused value is null, so there is nothing to write; going on would use a null
            // pointer.
            continue;
        }
        ASSERT_NE(value, nullptr) << c.text;
        CPDFMemBlock block;
        value->GetPDF(block);
        EXPECT_EQ(block.Text(), c.written) << c.text;
    }
}

TEST(ValueConversion, ReadNumberArraySkipsEverythingElse) {
    const std::string text = "[ 500 800 -100 true /N (3) 5 0 R -200.5 ]";
    CArray source(text.c_str(), text.size());
    // The reference 5 0 R is passed over as one unit; taken token by token it would add a 5 and a
    // 0 to the result.
    EXPECT_EQ((std::vector<double>{500, 800, -100, -200.5}), PDFParser::ReadNumberArray(source));
    // An array that was given no text counts as empty, not as an error: each copier accepts it and
    // adds nothing, and a null source does no harm as no reference has to be followed.
    CArray empty;
    EXPECT_TRUE(PDFParser::ReadNumberArray(empty).empty());
    CPDFArray out;
    PDFParser::CopyDifferences(empty, out, nullptr);
    EXPECT_TRUE(PDFParser::CopyNumberArray(empty, out, nullptr, "Widths"));
    EXPECT_TRUE(PDFParser::CopyCIDWidths(empty, out, nullptr));
    EXPECT_TRUE(out.Items().empty());
}

} // namespace

// The copier holds numbers, names, booleans and null in the output pair or array itself; they
// are written as the value objects were, nested values too, and a value nested beyond the
// copier's depth still fails the whole value.
TEST(ValueConversion, CopiedValuesHeldInPlaceAreWrittenAsObjects) {
    // Twice as deep as in the test of the direct copy. Unlike there, reals here keep the source's
    // spelling: 612.0 stays 612.0 and is not padded. In the nested case each inner dictionary ends
    // its own line and the pair adds another, hence the empty lines.
    const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
    const DirectCase cases[] = {
        {"<< /W 612 /R -0.50 /N /Name /Long /AVeryLongNameThatIsNotCommon /F /FlateDecode "
         "/E /A#20b /T true /No false /Z null >>",
         "<<\r\n/W 612\r\n/R -0.50\r\n/N /Name\r\n/Long /AVeryLongNameThatIsNotCommon\r\n"
         "/F /FlateDecode\r\n/E /A#20b\r\n/T true\r\n/No false\r\n/Z null\r\n>>\r\n"},
        {"[0 0 612.0 792 /Name /A#20b true null (s) [1 /B] << /K 2 >>]",
         "[0 0 612.0 792 /Name /A#20b true null (s) [1 /B ]\r\n <<\r\n/K 2\r\n>>\r\n ]\r\n"},
        {"<< /D << /D << /X 1 >> >> >>",
         "<<\r\n/D <<\r\n/D <<\r\n/X 1\r\n>>\r\n\r\n>>\r\n\r\n>>\r\n"},
        {deep.c_str(), nullptr},
    };
    CValueSource source;
    PDFStuffer::CPDFFile output;
    PDFParser::CCopyCache cache(output);
    // One copier with its cache serves all cases, so nothing kept from one value may show in the
    // next. It is declared after the source, output and cache it is given, and is therefore
    // destroyed before them.
    PDFParser::CValueCopier copier(source, output, cache);
    for (const DirectCase& c : cases) {
        const std::string text = std::string(c.text) + " ";
        struct View : PDFParser::CPDFSyntax {
            explicit View(const std::string& t) { SetWindow(t.data(), t.size(), t.size()); }
        } view(text);
        std::unique_ptr<PDFStuffer::CPDFObject> value = copier.Copy(view, 0);
        if (!c.written) {
            EXPECT_EQ(value, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(value, nullptr) << c.text;
        CPDFMemBlock block;
        // Writing the outermost value has to write the nested ones too, whether they are held in
        // place or as objects of their own.
        value->GetPDF(block);
        EXPECT_EQ(block.Text(), c.written) << c.text;
    }
}
