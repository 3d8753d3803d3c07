// The stored data of images checked ahead by the workers gives the answer the check made on the
// reading thread gives, for exactly the bytes the conversion carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/logger/settings.h"
#include "rebuild/converters.h"
#include "rebuild/damaged.h"
#include "rebuild/writeparsed.h"
#include "support/test_support.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "syntax/stream.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Deflated;
using pdfbuild::Obj;

// Each image is asked about twice, once with the source at hand and once from its raw bytes alone,
// and both answers must equal the one written in the case. The run with one thread has no decoding
// ahead and so shows the reading thread's answers; the run with four brings in the workers.
TEST(CheckAhead, StoredDataAnswersAsChecked) {
    // 64 by 48 samples of one byte each make 3072 bytes, the size the image dictionaries below
    // declare.
    const std::string rows(64 * 48, '\x7f');
    const std::string z = Deflated(rows);
    struct Case {
        const char* what;
        std::string dictionary; // the image's, without its stream
        std::string data;
        // The DCTDecode case expects true although its bytes are no JPEG: data whose first filter
        // is not FlateDecode is not tried.
        bool decodes;
    } cases[] = {
        {"whole zlib data", "/Filter /FlateDecode /Length " + std::to_string(z.size()), z, true},
        {"cut zlib data", "/Filter /FlateDecode", z.substr(0, z.size() / 2), false},
        {"no zlib data", "/Filter /FlateDecode", "no zlib data at all", false},
        {"flate then DCT", "/Filter [/FlateDecode /DCTDecode]", z, true},
        {"length by reference", "/Filter /FlateDecode /Length 99 0 R", z, true},
        {"another filter", "/Filter /DCTDecode", "\xff\xd8 not checked", true},
    };
    std::string body;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        body += Obj(10 + static_cast<int>(i),
                    "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /BitsPerComponent 8 "
                    "/ColorSpace /DeviceGray " +
                        cases[i].dictionary + " >>\nstream\n" + cases[i].data + "\nendstream");
    // A header line such as %PDF-1.4 takes nine bytes with its newline, so the images land right
    // behind it.
    const std::string text = pdfbuild::OnePageFile().insert(9, body);

    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        settings::SetThreads(threads);
        settings::SetDecodeAhead(true);
        auto source = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
        ASSERT_EQ(source->RunParsingPass(""), 0);
        settings::SetDecodeAhead(true); // the default
        PDFParser::CDecodeAhead* ahead = source->DecodedStreams().Ahead();
        ASSERT_EQ(ahead != nullptr, threads > 1);
        if (ahead) ahead->WaitForEveryHint();
        std::vector<const PDFParser::CPDFSyntax*> images;
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            // These pointers lead into the source's objects, so they are good only until the
            // source is reset below.
            images.push_back(source->Objects().Find(10 + static_cast<int>(i), 0));
            ASSERT_NE(images.back(), nullptr);
            // No wait follows these hints: the answers and the final count must come out the same
            // whether or not a worker has finished by then.
            PDFParser::HintStoredData(*source, images.back()->Text());
        }
        for (size_t i = 0; i < images.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.what);
            const PDFParser::CStream stream(images[i]->Text(), images[i]->Extent(), source.get(),
                                            PDFParser::CStream::RawOnly{});
            const PDFParser::CFilterChain chain =
                PDFParser::ReadFilters(*stream.Dictionary(), *source);
            EXPECT_EQ(PDFParser::StoredDataDecodes(*source, images[i]->Text(), chain,
                                                   stream.RawData(), stream.RawLength()),
                      c.decodes);
            // This form is given no source, so it cannot ask the workers. It checks the bytes
            // itself and must not add to the count taken.
            EXPECT_EQ(PDFParser::StoredDataDecodes(chain, stream.RawData(), stream.RawLength()),
                      c.decodes);
        }
        // The workers answered for the four whose data they found with FlateDecode first; the
        // reading thread checked the one whose length it alone can read.
        if (ahead) {
            EXPECT_EQ(ahead->Taken(), 4u);
        }
        source.reset();
        settings::SetThreads(0);
    }
}

// The decodings taken ahead when the page's graphic states are converted (after its XObjects;
// what was decoded ahead is gone once the file is written).
PDFParser::CDecodeAhead* g_ahead = nullptr;
// Stays zero if that converter never runs, and the difference the test takes at its end then
// cannot be 300.
size_t g_takenAtStates = 0;
// The hook receives only the converter's name, so the decoder and the count pass through the
// globals. With g_ahead null it does nothing.
void AtConverter(const char* converter) {
    if (g_ahead && std::string(converter) == "CreatePageGraphicStates")
        g_takenAtStates = g_ahead->Taken();
}

// A page of image tiles names hundreds of images: the data of every one is checked ahead.
TEST(CheckAhead, EveryTileOfAPageChecked) {
    constexpr int kTiles = 300;
    const std::string z = Deflated(std::string(4, '\x40'));
    std::string names;
    std::string body;
    for (int i = 0; i < kTiles; ++i) {
        const int number = 10 + i;
        // Tile 0 is object 10 and tile 299 is object 309, so the names read "/T0 10 0 R /T1 11 0
        // R" and so on.
        names += "/T" + std::to_string(i) + " " + std::to_string(number) + " 0 R ";
        body += Obj(number, "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                            "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode "
                            "/Length " +
                                std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
    }
    body += Obj(5, "<< /XObject << " + names + ">> /ExtGState << /G0 << /LW 2 >> >> >>");
    std::string text = pdfbuild::OnePageFile();
    const std::string page = "<< /Type /Page /Contents 4 0 R >>";
    text.replace(text.find(page), page.size(),
                 "<< /Type /Page /Contents 4 0 R /Resources 5 0 R >>");
    // Both strings are seven characters long, so the content stream keeps its length. Selecting
    // /G0 gives the page a graphic state to convert, which is when the hook takes its count.
    text.replace(text.find("0 0 m S"), 7, "/G0 gs ");
    text.insert(9, body);

    settings::SetThreads(4);
    settings::SetDecodeAhead(true);
    auto source = PDFParser::CPDFFile::FromBytes(text.data(), text.size());
    ASSERT_EQ(source->RunParsingPass(""), 0);
    PDFParser::CDecodeAhead* ahead = source->DecodedStreams().Ahead();
    ASSERT_NE(ahead, nullptr);
    ahead->WaitForEveryHint();
    ASSERT_EQ(source->Parse(), 0);
    // Decodings taken up to here, while parsing, are not tiles. They are subtracted below so that
    // the difference counts the 300 images alone.
    const size_t contents = ahead->Taken();
    testsupport::TempDir dir;
    g_ahead = ahead;
    g_takenAtStates = 0;
    PDFParser::SetConverterHook(AtConverter);
    EXPECT_TRUE(PDFParser::WriteParsedFile(*source, dir.File("out.pdf").c_str()));
    PDFParser::SetConverterHook(nullptr);
    // Cleared before the source goes, since the decoder was obtained from it.
    g_ahead = nullptr;
    EXPECT_EQ(g_takenAtStates - contents, static_cast<size_t>(kTiles));
    source.reset();
    settings::SetThreads(0);
}

} // namespace
