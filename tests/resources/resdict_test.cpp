// The resource dictionary: the Font and ColorSpace sub-dictionaries and the lookups by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "resources_fixture.h"

using PDFParser::CReference;
using PDFParser::CResourceDictionary;
using resourcetest::ResourcesTest;
using Names = std::vector<std::string>;

namespace {

std::string Numbers(const std::unique_ptr<CReference>& r) {
    if (!r) return "null";
    return std::to_string(r->Number()) + " " + std::to_string(r->Generation());
}

TEST_F(ResourcesTest, DirectSubDictionaries) {
    Build({{1, "<< /ProcSet [/PDF /Text] /Font << /F1 10 0 R /TT1.0 11 0 R /F+2 12 0 R "
               "/Inline << /Type /Font >> >> /ColorSpace << /CS0 20 0 R /CS1 [/ICCBased 21 0 R] "
               ">> >>"}});
    std::unique_ptr<CResourceDictionary> r = Resources();
    ASSERT_NE(nullptr, r->FontDictionary());
    ASSERT_NE(nullptr, r->ColorSpaceDictionary());
    EXPECT_GT(r->FontPosition(), 0);
    EXPECT_EQ(r->Offset() + r->FontPosition(), r->FontDictionary()->Offset());

    EXPECT_EQ("10 0", Numbers(r->GetFontReference("F1")));
    // Names holding bytes that a pattern would read as operators are found as written.
    EXPECT_EQ("11 0", Numbers(r->GetFontReference("TT1.0")));
    EXPECT_EQ("null", Numbers(r->GetFontReference("TT1x0")));
    EXPECT_EQ("12 0", Numbers(r->GetFontReference("F+2")));
    EXPECT_EQ("null", Numbers(r->GetFontReference("F"))); // whole names only
    EXPECT_EQ("null", Numbers(r->GetFontReference("Missing")));
    EXPECT_EQ(10, r->GetFontObjectNumber("F1"));
    EXPECT_EQ(-1, r->GetFontObjectNumber("Missing"));
    EXPECT_EQ((Names{"F1", "TT1.0", "F+2"}), r->FontNames());

    // A direct value is not a reference: null, and the trap is logged.
    EXPECT_EQ("null", Numbers(r->GetFontReference("Inline")));
    EXPECT_NE(std::string::npos,
              TempLog().find("T: exception in PDFParser::CResourceDictionary::GetFontReference()"));

    EXPECT_EQ("20 0", Numbers(r->GetColorSpaceReference("CS0 ")));
    EXPECT_EQ("null", Numbers(r->GetColorSpaceReference("CS1 "))); // a direct array
    EXPECT_EQ("null", Numbers(r->GetColorSpaceReference("CS9 ")));
    const std::string log = TempLog();
    EXPECT_NE(std::string::npos, log.find("Colorspace CS9  not found in current resource"));
    EXPECT_NE(std::string::npos, log.find("S: CResourceDictionary::Parse()"));
    EXPECT_NE(std::string::npos, log.find("F: CResourceDictionary::Parse()"));
}

TEST_F(ResourcesTest, IndirectSubDictionariesAreResolved) {
    Build({{1, "<< /Font 2 0 R /ColorSpace 3 0 R >>"},
           {2, "4 0 R"}, // not a dictionary object: not in the table
           {3, "<< /CS0 30 0 R >>"}});
    std::unique_ptr<CResourceDictionary> r = Resources();
    ASSERT_NE(nullptr, r->ColorSpaceDictionary());
    EXPECT_EQ("30 0", Numbers(r->GetColorSpaceReference("CS0 ")));
    // The font value leads nowhere: an empty font dictionary, every name missing.
    EXPECT_EQ("null", Numbers(r->GetFontReference("F1")));
    EXPECT_TRUE(r->FontNames().empty());

    Build({{1, "<< /Font 2 0 R >>"}, {2, "<< /F1 7 0 R /F2 8 0 R >>"}});
    r = Resources();
    EXPECT_EQ((Names{"F1", "F2"}), r->FontNames());
    EXPECT_EQ(8, r->GetFontObjectNumber("F2"));
    EXPECT_EQ(-1, r->ColorSpacePosition());
    EXPECT_EQ(nullptr, r->ColorSpaceDictionary());
    EXPECT_EQ("null", Numbers(r->GetColorSpaceReference("CS0 ")));
}

TEST_F(ResourcesTest, EmptyAndLoopingResources) {
    CResourceDictionary empty;
    EXPECT_EQ(0, empty.FontPosition());
    EXPECT_EQ(0, empty.ColorSpacePosition());
    empty.Parse();
    EXPECT_EQ(-1, empty.FontPosition());
    EXPECT_EQ(nullptr, empty.FontDictionary());
    EXPECT_EQ(nullptr, empty.DescribeFont("F1"));

    // A resource dictionary whose /Font is itself: it is read once.
    Build({{1, "<< /Font 1 0 R >>"}});
    std::unique_ptr<CResourceDictionary> r = Resources();
    EXPECT_EQ((Names{"Font"}), r->FontNames());
    EXPECT_EQ(nullptr, CResourceDictionary::Read(*Dict(1), -1, &doc_));
}

} // namespace
