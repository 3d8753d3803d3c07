// The worker's side of decoding ahead: which streams it decodes, and that what it finds is what
// the reading thread's own parse and decoder find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "syntax/stream.h"

namespace {

using PDFParser::CAheadDecoding;
using PDFParser::CDecodeAhead;
using PDFParser::CStream;

constexpr size_t kLimit = size_t(1) << 30;

std::string Deflated(const std::string& data) {
    std::vector<char> out;
    PDFFilter::Flate flate;
    EXPECT_TRUE(flate.Encode(data.data(), data.size(), &out));
    return std::string(out.begin(), out.end());
}

const std::string kContent = "BT /F1 12 Tf (Hello) Tj ET 0 0 m 10 10 l S\n";

TEST(DecodeAhead, DecodesWhatTheReaderDecodesTheSameWay) {
    const std::string z = Deflated(kContent);
    const std::string n = std::to_string(z.size());
    const std::string cut = z.substr(0, z.size() / 2);
    struct Case {
        const char* what;
        std::string text;
        bool decoded; // ahead; when false the reader is left to do it
    } cases[] = {
        {"direct length",
         "<< /Length " + n + " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream", true},
        {"filter array, CR LF",
         "<< /Filter [ /FlateDecode ] /Length " + n + " >>stream\r\n" + z + "\r\nendstream", true},
        {"wrong length", "<< /Length 3 /Filter /FlateDecode >>\nstream\n" + z + "\nendstream",
         true},
        {"no length, blanks before the line end",
         "<< /Filter /FlateDecode >>\nstream  \n" + z + "endstream", true},
        {"lone CR", "<< /Filter /FlateDecode /Length " + n + " >>\nstream\r" + z + "\nendstream",
         true},
        {"nested dictionary and strings",
         "<< /DecodeParms << /Columns 4 >> /T (a >> b) /H <41> /Filter /FlateDecode /Length " + n +
             " >>\nstream\n" + z + "\nendstream",
         true},
        {"cut data", "<< /Filter /FlateDecode >>\nstream\n" + cut + "\nendstream", true},
        {"not zlib", "<< /Filter /FlateDecode >>\nstream\nnot a zlib stream\nendstream", true},
        {"length by reference",
         "<< /Length 9 0 R /Filter /FlateDecode >>\nstream\n" + z + "\nendstream", false},
        {"two filters",
         "<< /Filter [/ASCIIHexDecode /FlateDecode] >>\nstream\n" + z + "\nendstream", false},
        {"other filter", "<< /Filter /LZWDecode >>\nstream\n" + z + "\nendstream", false},
        {"no filter", "<< /Length " + n + " >>\nstream\n" + z + "\nendstream", false},
        {"image", "<< /Subtype /Image /Filter /FlateDecode >>\nstream\n" + z + "\nendstream",
         false},
        {"no endstream", "<< /Filter /FlateDecode >>\nstream\n" + z, false},
        {"no stream", "<< /Filter /FlateDecode >> endobj", false},
        {"unclosed dictionary", "<< /Filter /FlateDecode stream\n" + z + "\nendstream", false},
        {"too short", "<< /Filter /FlateDecode >>\nstream\nab\nendstream", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& text = c.text;
        const std::unique_ptr<CAheadDecoding> ahead =
            CDecodeAhead::DecodeAt(text.data(), text.size(), kLimit);
        ASSERT_EQ(ahead != nullptr, c.decoded);
        if (!ahead) continue;
        // The reader's own parse and decoding of the same text.
        const CStream stream(text.data(), text.size());
        EXPECT_EQ(ahead->rawStart, stream.RawStart());
        EXPECT_EQ(ahead->rawLength, stream.RawLength());
        const std::string decoded = stream.DecodedData()
                                        ? std::string(stream.DecodedData(), stream.DecodedLength())
                                        : std::string();
        EXPECT_EQ(std::string(ahead->bytes.begin(), ahead->bytes.end()), decoded);
        EXPECT_EQ(ahead->clean, stream.DecodedCleanly());
        EXPECT_EQ(ahead->wholeStream, stream.StoredZlibLength());
        EXPECT_EQ(ahead->outputLimit, kLimit);
    }
}

TEST(DecodeAhead, LeavesOutputAtItsBoundToTheReader) {
    const std::string z = Deflated(std::string(CDecodeAhead::kStreamBytes, ' '));
    const std::string text = "<< /Filter /FlateDecode >>\nstream\n" + z + "\nendstream";
    EXPECT_EQ(CDecodeAhead::DecodeAt(text.data(), text.size(), kLimit), nullptr);
    // The decoders' own limit counts the same way.
    const std::string small = Deflated(kContent);
    const std::string text2 = "<< /Filter /FlateDecode >>\nstream\n" + small + "\nendstream";
    EXPECT_EQ(CDecodeAhead::DecodeAt(text2.data(), text2.size(), kContent.size()), nullptr);
    EXPECT_NE(CDecodeAhead::DecodeAt(text2.data(), text2.size(), kContent.size() + 1), nullptr);
}

TEST(DecodeAhead, WorkersForTheThreadSetting) {
    EXPECT_EQ(CDecodeAhead::WorkersFor(1), 0u);
    EXPECT_EQ(CDecodeAhead::WorkersFor(2), 1u);
    EXPECT_EQ(CDecodeAhead::WorkersFor(64), CDecodeAhead::kMaxWorkers);
}

} // namespace
