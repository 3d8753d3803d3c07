/*
 * Checks which document information a parse reports and in what form. Each test assembles a small
 * PDF text from shared base objects, runs it through one parsing helper, and compares the optional
 * fields of the resulting info record. One test fixes how single values are kept, the other which
 * trailer supplies the dictionary when several, or none, are found.
 */
#include <gtest/gtest.h>

#include <string>

#include "reader/pdffile.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Obj;
using pdfbuild::Trailer;
using PDFParser::CPDFFile;

std::unique_ptr<CPDFFile> Info(const std::string& text) {
    auto file = CPDFFile::FromBytes(text.data(), text.size());
    // Info() is read only after this pass. Its result is not checked here, so a failed pass shows
    // only in the values compared later.
    file->RunParsingPass("");
    return file;
}

const std::string kBase =
    Obj(1, "<< /Type /Catalog /Pages 2 0 R >>") + Obj(2, "<< /Type /Pages /Kids [] >>");

TEST(DocumentInfo, ValuesAsTheyStand) {
    // With its two parentheses the subject is 302 characters long and must come back uncut.
    std::string long_title(300, 'x');
    auto file = Info(kBase +
                     Obj(9, "<< /Title (A\\)B (nested)) /Author <FEFF0041> /Keywords 12 0 R\n"
                            "/Subject (" +
                                long_title +
                                ") /Producer(p)/Trapped /False\n"
                                "/CreationDate (D:2007) /Nested << /Creator (no) >> >>") +
                     Trailer(1, " /Info 9 0 R"));
    const PDFParser::CDocumentInfo& info = file->Info();
    EXPECT_TRUE(info.present);
    // The escaped parenthesis does not close the string and the nested pair is balanced, so the
    // value ends at the last one. The "-" fallback turns a missing entry into a plain mismatch.
    EXPECT_EQ(info.title.value_or("-"), "(A\\)B (nested))");
    EXPECT_EQ(info.author.value_or("-"), "<FEFF0041>");
    // Object 12 is never defined, so the reference gives no value.
    EXPECT_FALSE(info.keywords.has_value());
    EXPECT_EQ(info.subject.value_or("-"), "(" + long_title + ")");
    EXPECT_EQ(info.producer.value_or("-"), "(p)");
    EXPECT_EQ(info.creationDate.value_or("-"), "(D:2007)");
    // /Creator stands only inside the /Nested dictionary, and keys at that depth do not count.
    EXPECT_FALSE(info.creator.has_value());
    EXPECT_FALSE(info.modDate.has_value());
    // A name loses its slash, while strings keep their delimiters.
    EXPECT_EQ(info.trapped.value_or("-"), "False");
}

TEST(DocumentInfo, WhichTrailerCounts) {
    const std::string a = Obj(8, "<< /Title (old) >>");
    const std::string b = Obj(9, "<< /Title (new) >>");
    struct Case {
        const char* label;
        std::string text;
        // True once a trailer that counts names /Info, even if the reference leads nowhere, as
        // with 30 0 R.
        bool present;
        const char* title; // null: no title
    } cases[] = {
        {"last complete trailer",
         kBase + a + b + Trailer(1, " /Info 8 0 R") + Trailer(1, " /Info 9 0 R"), true, "(new)"},
        {"the later trailer has no Info", kBase + a + Trailer(1, " /Info 8 0 R") + Trailer(1), true,
         "(old)"},
        {"Info after the last end-of-file marker",
         kBase + a + Trailer(1) + "trailer << /Info 8 0 R >>", false, nullptr},
        {"no trailer", kBase + a, false, nullptr},
        {"Info that does not resolve", kBase + Trailer(1, " /Info 30 0 R"), true, nullptr},
        {"Info in a cross-reference stream",
         kBase + a + Obj(5, "<< /Type /XRef /Root 1 0 R /Info 8 0 R >>\nstream\nxx\nendstream"),
         true, "(old)"},
        // An old file's trailer copied into a stream is data, whatever /Length says.
        {"a trailer in stream data",
         kBase + a + pdfbuild::Stream(5, Trailer(1, " /Info 8 0 R")) + Trailer(1), false, nullptr},
        {"a trailer in the data of a stream with an indirect length",
         kBase + a +
             Obj(5, "<< /Length 6 0 R >>\nstream\n" + Trailer(1, " /Info 8 0 R") + "\nendstream") +
             Obj(6, "12") + Trailer(1),
         false, nullptr},
    };
    for (const Case& c : cases) {
        auto file = Info(c.text);
        EXPECT_EQ(file->Info().present, c.present) << c.label;
        if (c.title)
            EXPECT_EQ(file->Info().title.value_or("-"), c.title) << c.label;
        else
            EXPECT_FALSE(file->Info().title.has_value()) << c.label;
    }
}

} // namespace
