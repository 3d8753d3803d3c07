// The font programs of a page's fonts, decoded ahead by the workers when hinted, give the font
// conversion the bytes its own decoding gives, and the same log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/logger/settings.h"
#include "logger/log_fixture.h"
#include "rebuild/fontrebuild.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Deflated;
using pdfbuild::Obj;

// Builds the dictionary and stream of one embedded font program. Length is the deflated size,
// while the caller passes in keys whatever describes the plain data, such as Length1 or the
// Subtype of a compact program.
std::string Program(const std::string& data, const std::string& keys) {
    const std::string z = Deflated(data);
    return "<< /Filter /FlateDecode /Length " + std::to_string(z.size()) + " " + keys +
           " >>\nstream\n" + z + "\nendstream";
}

struct CProgram {
    // Also the key the test looks the font up by, so it has to match a name in object 5.
    std::string font; // the resource name
    std::string data;
};

// Three fonts: a TrueType font (FontFile2), a composite font whose CID font (its descendant,
// through a referenced array) has one, and a Type 1 font with a compact program (FontFile3).
// A fourth font's program is cut.
std::string FontsFile(const std::vector<CProgram>& programs) {
    // The programs are taken by position: 0 goes to object 12, 1 to object 24, 2 to object 32 and
    // 3 to object 42. The caller must therefore list them as TT, C0, T1, Cut.
    std::string body = Obj(5, "<< /Font << /TT 10 0 R /C0 20 0 R /T1 30 0 R /Cut 40 0 R >> >>");
    const std::string widths = " /FirstChar 32 /LastChar 33 /Widths [500 500]";
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /X /Flags 32 "
                                   "/FontBBox [0 0 500 500] /ItalicAngle 0 /Ascent 700 "
                                   "/Descent -200 /CapHeight 700 /StemV 80 ";
    body += Obj(10, "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Sans" + widths +
                        " /FontDescriptor 11 0 R >>");
    body += Obj(11, descriptor + "/FontFile2 12 0 R >>");
    body +=
        Obj(12, Program(programs[0].data, "/Length1 " + std::to_string(programs[0].data.size())));
    body += Obj(20, "<< /Type /Font /Subtype /Type0 /BaseFont /BBBBBB+Cid /Encoding "
                    "/Identity-H /DescendantFonts 21 0 R >>");
    body += Obj(21, "[ 22 0 R ]");
    body += Obj(22, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /BBBBBB+Cid "
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                    "/FontDescriptor 23 0 R >>");
    body += Obj(23, descriptor + "/FontFile2 24 0 R >>");
    body +=
        Obj(24, Program(programs[1].data, "/Length1 " + std::to_string(programs[1].data.size())));
    body += Obj(30, "<< /Type /Font /Subtype /Type1 /BaseFont /CCCCCC+Serif" + widths +
                        " /FontDescriptor 31 0 R >>");
    body += Obj(31, descriptor + "/FontFile3 32 0 R >>");
    body += Obj(32, Program(programs[2].data, "/Subtype /Type1C"));
    body += Obj(40, "<< /Type /Font /Subtype /TrueType /BaseFont /DDDDDD+Cut" + widths +
                        " /FontDescriptor 41 0 R >>");
    body += Obj(41, descriptor + "/FontFile2 42 0 R >>");
    const std::string z = Deflated(programs[3].data);
    // Half of the deflated bytes and no Length entry: the data ends at endstream, before the zlib
    // stream is complete.
    body += Obj(42, "<< /Filter /FlateDecode /Length1 9000 >>\nstream\n" +
                        z.substr(0, z.size() / 2) + "\nendstream");
    std::string text = pdfbuild::OnePageFile();
    const std::string page = "<< /Type /Page /Contents 4 0 R >>";
    text.replace(text.find(page), page.size(),
                 "<< /Type /Page /Contents 4 0 R /Resources 5 0 R >>");
    return text.insert(9, body);
}

class FontAhead : public logtest::LogTest {};

// The run with one thread fills index 0 by plain decoding, the run with four fills index 1 through
// the workers, and the two are compared once both are done.
TEST_F(FontAhead, ProgramsTakenAsDecoded) {
    std::vector<CProgram> programs;
    for (const char* name : {"TT", "C0", "T1", "Cut"}) {
        std::string data;
        // Each piece carries the font's name and a number: for TT, i = 1 gives "TT919 " and i = 2
        // gives "TT838 ". Bytes handed to the wrong font would therefore show up in the
        // comparison.
        for (int i = 0; i < 3000; ++i)
            data += std::string(name) + std::to_string(i * 7919 % 1000) + " ";
        programs.push_back({name, data});
    }
    const std::string text = FontsFile(programs);

    std::vector<std::string> decoded[2];
    std::string logs[2];
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const int run = threads == 1 ? 0 : 1;
        settings::SetThreads(threads);
        settings::SetDecodeAhead(true);
        auto source = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
        ASSERT_EQ(source->RunParsingPass(""), 0);
        PDFParser::CDecodeAhead* ahead = source->DecodedStreams().Ahead();
        ASSERT_EQ(ahead != nullptr, threads > 1);
        if (ahead) ahead->WaitForEveryHint();
        // Object 3 is the page, whose Resources entry FontsFile has pointed at object 5.
        const PDFParser::CPDFSyntax* page = source->Objects().Find(3, 0);
        ASSERT_NE(page, nullptr);
        std::unique_ptr<PDFParser::CResourceDictionary> resources =
            PDFParser::CResourceDictionary::Read(*page, page->ValuePos("Resources"), source.get());
        ASSERT_NE(resources, nullptr);
        resources->Parse();
        PDFParser::CFontHints hints;
        hints.HintPage(*source, resources.get());
        hints.HintPage(*source, resources.get()); // the same resources again: hinted once
        if (ahead) {
            // One hint for each of objects 12, 24, 32 and 42. The second HintPage must add none,
            // or this would be above four.
            EXPECT_EQ(ahead->HintsKept(), 4u);
        }
        {
            // Marks the end of the log so far, so that only what the font conversion writes is
            // compared between the runs.
            const size_t mark = TempLogSize();
            for (const CProgram& program : programs) {
                SCOPED_TRACE(program.font);
                std::unique_ptr<PDFParser::CPDFFont> font =
                    PDFParser::GetParsedFont(program.font.c_str(), resources.get(), *source);
                ASSERT_NE(font, nullptr);
                if (font->fontType == kFontType0) {
                    // The program is the descendant's: read by the composite font's conversion.
                    const PDFParser::CPDFSyntax* cid = source->Objects().Find(22, 0);
                    ASSERT_NE(cid, nullptr);
                    // The cast is unchecked and relies on object 22 being written as a dictionary
                    // in FontsFile. Assigning the result also releases the composite font, which
                    // is not needed any more.
                    font = resources->ParsefontProperties(
                        static_cast<const PDFParser::CDictionary*>(cid));
                    ASSERT_NE(font, nullptr);
                }
                // TT, Cut and the CID font carry FontFile2; only T1 has its program in FontFile3.
                const PDFParser::CStream* stream =
                    font->fontFile2 ? font->fontFile2.get() : font->fontFile3.get();
                ASSERT_NE(stream, nullptr);
                decoded[run].emplace_back(stream->DecodedData(), stream->DecodedLength());
                // The cut program cannot equal its full data. What it does decode to is held to
                // the other run's result after the loop.
                if (program.font != "Cut") {
                    EXPECT_EQ(decoded[run].back(), program.data);
                }
            }
            logs[run] = testsupport::LogTexts(TempLog(mark));
        }
        // The workers made all four: the cut one too, unclean as the reading thread's own
        // decoding makes it.
        if (ahead) {
            EXPECT_EQ(ahead->Taken(), 4u);
        }
        // The decoder came from this source and is not touched after this point; the thread
        // setting is put back only once the source is gone.
        source.reset();
        settings::SetThreads(0);
    }
    // This is the one check on the bytes of the cut program: whatever part the plain decoding
    // recovers, the workers must recover too.
    EXPECT_EQ(decoded[0], decoded[1]);
    EXPECT_EQ(logs[0], logs[1]);
}

} // namespace
