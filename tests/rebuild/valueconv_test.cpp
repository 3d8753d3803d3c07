// Copying parsed arrays into output arrays: as numbers and booleans, and token by token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rebuild/valueconv.h"
#include "stuffer/memblock.h"
#include "stuffer/pdfobject.h"
#include "syntax/objects.h"

using PDFParser::CArray;
using PDFStuffer::CPDFArray;

namespace {

// The output array's items, each written on its own.
std::vector<std::string> Items(const CPDFArray& array) {
    std::vector<std::string> items;
    for (const PDFStuffer::CPDFObject* item : array.Items()) {
        CPDFMemBlock block;
        item->GetPDF(block);
        items.push_back(block.Text());
    }
    return items;
}

struct Case {
    const char* text;
    std::vector<std::string> numbers; // CopyNumberArray
    std::vector<std::string> tokens;  // CopyArrayTokens
};

} // namespace

TEST(ValueConversion, NumbersAndTokens) {
    const Case cases[] = {
        {"[0.001 0 0 0.001 0 0]",
         {"     0.001", "      0.00", "      0.00", "     0.001", "      0.00", "      0.00"},
         {"0.001", "0", "0", "0.001", "0", "0"}},
        {"[true false]", {"true", "false"}, {"true", "false"}},
        {"[/a 1 (x) 2]", {"      1.00", "      2.00"}, {"/a", "1", "(x)", "2"}},
        {"[]", {}, {}},
        {"[1  2]", {"      1.00", "      2.00"}, {"1", "", "2"}},
        // Nested values and references are passed over whole; signs and bare points read.
        {"[-.5 [7 8] 12 0 R <</W 9>> +3 .25]",
         {"     -0.50", "      3.00", "      0.25"},
         {"-.5", "[7", "8]", "12", "0", "R", "<</W", "9>>", "+3", ".25"}},
        {"[ 1 [ 500 600 ] ]", {"      1.00"}, {"", "1", "[", "500", "600", "]"}},
        {"[32/space/exclam]", {"     32.00"}, {"32/space/exclam"}},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.text) + " ";
        CArray source(text.c_str(), text.size());
        CPDFArray numbers;
        PDFParser::CopyNumberArray(source, numbers);
        EXPECT_EQ(c.numbers, Items(numbers)) << c.text;
        CPDFArray tokens;
        PDFParser::CopyArrayTokens(source, tokens);
        EXPECT_EQ(c.tokens, Items(tokens)) << c.text;
        // The source is left as it was.
        EXPECT_EQ(std::string(c.text), std::string(source.Text(), source.GetLength()));
    }
}

TEST(ValueConversion, ReadNumberArraySkipsEverythingElse) {
    const std::string text = "[ 500 800 -100 true /N (3) -200.5 ]";
    CArray source(text.c_str(), text.size());
    EXPECT_EQ((std::vector<double>{500, 800, -100, -200.5}), PDFParser::ReadNumberArray(source));
    CArray empty;
    EXPECT_TRUE(PDFParser::ReadNumberArray(empty).empty());
    CPDFArray out;
    PDFParser::CopyArrayTokens(empty, out);
    PDFParser::CopyNumberArray(empty, out);
    EXPECT_TRUE(out.Items().empty());
}
