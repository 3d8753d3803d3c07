// Stream objects: where the data starts and ends, the filter chain, and gathering.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "fuzz/stream_fuzz.h"
#include "logger/log_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "syntax/objects.h"
#include "syntax/stream.h"

using PDFParser::CPDFDocument;
using PDFParser::CStream;

namespace {

// Builds small PDF stream objects as text, parses them and checks the data that comes out, along
// with errors, logging and shared decodings. Most tests put a dictionary, the stream keyword, data
// and an end into one string, which the fixture copies into an image buffer and hands to a
// document; the stream is then constructed over that buffer. Compressed input is made with zlib on
// the spot, so the expected text is known exactly. The image must outlive the stream, because raw
// data and unfiltered decoded data are read from it in place.
std::string Zlib(const std::string& data) {
    // compressBound gives the worst-case size. compress2 then overwrites size with the number of
    // bytes really written, and the resize below cuts the buffer to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Each test logs into a stream of its own, so that it can read the lines it caused.
class StreamTest : public logtest::LogTest {
protected:
    // The image holds the text and one zero byte after it, as the document's image does.
    std::unique_ptr<CStream> Parse(const std::string& text) {
        image_.assign(text.begin(), text.end());
        image_.push_back('\0');
        // The document is told the length without the closing zero byte, which is the same number
        // as text.size() passed to the stream.
        doc_.SetImage(image_.data(), image_.size() - 1);
        return std::make_unique<CStream>(image_.data(), text.size(), &doc_);
    }
    // Maps a null data pointer to "<null>", so that a stream with no decoded data can be told from
    // one whose data is empty.
    static std::string Decoded(const CStream& s) {
        return s.DecodedData() ? std::string(s.DecodedData(), s.DecodedLength()) : "<null>";
    }

    // Declared before doc_, so it is destroyed after it: the document never outlives the bytes it
    // was given.
    std::vector<char> image_;
    CPDFDocument doc_;
};

struct Case {
    const char* what;
    std::string text;
    std::string decoded; // "<null>" for no decoded data
    size_t length;       // the element's length; 0: the whole text
};
// GoogleTest finds this by argument lookup and prints the short label for a parameter, not the raw
// bytes of the struct, which may hold binary zlib data.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// Joins the fixture with the parameter source, so that a TEST_P body can use both Parse and
// GetParam.
class StreamCases : public StreamTest, public ::testing::WithParamInterface<Case> {};

TEST_P(StreamCases, DataAndLength) {
    const Case& c = GetParam();
    std::unique_ptr<CStream> s = Parse(c.text);
    EXPECT_EQ(c.decoded, Decoded(*s)) << c.what;
    // The element's length runs from the dictionary to the end of endstream, so trailing text such
    // as "\nendobj" makes it shorter than the input.
    EXPECT_EQ(c.length ? c.length : c.text.size(), s->GetLength()) << c.what;
    EXPECT_EQ(PDFParser::kElementStream, s->Type());
    ASSERT_NE(nullptr, s->Dictionary());
    // The dictionary must end at its own closing bracket, without the blanks or the keyword that
    // follow.
    EXPECT_EQ('>', s->Dictionary()->Text()[s->Dictionary()->GetLength() - 1]);
}

const std::string kEnd = "endstream";

// Explicit lengths count up to the end of the endstream that was accepted. For "<<>>stream\nabc
// endstream def" it is 4 + 6 + 1 bytes, then "abc " and endstream: 11 + 4 + 9 = 24. With
// "<</Length1 17>>" the dictionary takes 15 bytes instead of 4, which gives 35. A /Length of 17 is
// accepted for the same data because "abc endstream def" has 17 bytes and the real endstream
// follows its line end.
INSTANTIATE_TEST_SUITE_P(
    Bounds, StreamCases,
    ::testing::Values(
        Case{"LF after the keyword and before endstream", "<< /Length 5 >>\nstream\nHello\n" + kEnd,
             "Hello", 0},
        Case{"CR LF", "<</Length 5>>stream\r\nHello\r\n" + kEnd, "Hello", 0},
        Case{"blanks between the keyword and its line end", "<<>>stream  \r\nHello\r\n" + kEnd,
             "Hello", 0},
        Case{"a blank that begins the data", "<</Length 6>>stream\n Hello\n" + kEnd, " Hello", 0},
        Case{"a lone CR", "<<>>stream\rHello\r" + kEnd, "Hello", 0},
        Case{"no end of line before endstream", "<<>>stream\nHello" + kEnd, "Hello", 0},
        // Only one end of line belongs to the keyword: data may begin with CR and LF bytes.
        Case{"binary data that begins with CR LF", "<</Length 4>>stream\n\r\nab\n" + kEnd, "\r\nab",
             0},
        Case{"the same without /Length", "<<>>stream\r\n\n\nab\r\n" + kEnd, "\n\nab", 0},
        Case{"only one end of line before endstream is dropped", "<<>>stream\nabc\n\n" + kEnd,
             "abc\n", 0},
        // Without a usable /Length the first endstream ends the stream.
        Case{"endstream inside the data", "<<>>stream\nabc endstream def\n" + kEnd, "abc ",
             size_t(24)},
        Case{"a direct /Length that lands on endstream wins",
             "<</Length 17>>stream\nabc endstream def\n" + kEnd, "abc endstream def", 0},
        Case{"/Length followed by blanks and a line end", "<</Length 3>>stream\nabc  \r\n" + kEnd,
             "abc", 0},
        Case{"a /Length too long is not trusted", "<</Length 99>>stream\nHello\n" + kEnd, "Hello",
             0},
        Case{"a /Length too short is not trusted", "<</Length 2>>stream\nHello\n" + kEnd, "Hello",
             0},
        Case{"an indirect /Length is not followed", "<</Length 8 0 R>>stream\nHello\n" + kEnd,
             "Hello", 0},
        Case{"/Length1 is another key", "<</Length1 17>>stream\nabc endstream def\n" + kEnd, "abc ",
             size_t(35)},
        Case{"three data bytes are enough", "<<>>stream\nabc\n" + kEnd, "abc", 0},
        Case{"data full of e and cut keywords", "<<>>stream\neee endstrea endstreaX <<[(\n" + kEnd,
             "eee endstrea endstreaX <<[(", 0},
        Case{"a string in the dictionary holds endstream",
             "<</T (endstream) >>stream\nabc\n" + kEnd, "abc", 0},
        Case{"text after endstream is not part of the element",
             "<<>>stream\nabc\n" + kEnd + "\nendobj", "abc", size_t(24)}));

// A filter that cannot be made passes its input on to the next one: 414243 still becomes ABC after
// the skipped RunLengthDecode. If no filter in the chain could be made, there is no decoded data
// at all, and the raw bytes are not offered in its place. The lost-byte case drops the first zlib
// header byte with substr(1), and the doubled-line-end case leaves CR LF in front of the header;
// both must still inflate.
INSTANTIATE_TEST_SUITE_P(
    Filters, StreamCases,
    ::testing::Values(
        Case{"Flate", "<</Filter /FlateDecode>>stream\n" + Zlib("BT /F1 12 Tf ET") + "\n" + kEnd,
             "BT /F1 12 Tf ET", 0},
        Case{"Flate whose first byte was lost",
             "<</Filter/FlateDecode>>stream\r\n" + Zlib("q 1 0 0 1 0 0 cm Q").substr(1) + "\r\n" +
                 kEnd,
             "q 1 0 0 1 0 0 cm Q", 0},
        Case{"Flate after a doubled line end",
             "<</Filter/FlateDecode>>stream\r\n\r\n" + Zlib("0 0 m") + "\r\n" + kEnd, "0 0 m", 0},
        Case{"ASCIIHex with blanks and line ends between the digits",
             "<</Filter /ASCIIHexDecode>>stream\n48 65\r\n6c 6C\n6f>\n" + kEnd, "Hello", 0},
        Case{"DCT is kept as stored",
             "<</Filter /DCTDecode /Length 4>>stream\n\xff\xd8\xff\xe0\n" + kEnd,
             "\xff\xd8\xff\xe0", 0},
        Case{"an empty filter array means no filter", "<</Filter []>>stream\nabc\n" + kEnd, "abc",
             0},
        Case{"a filter that cannot be made is skipped",
             "<</Filter [/RunLengthDecode /ASCIIHexDecode]>>stream\n414243\n" + kEnd, "ABC", 0},
        Case{"RunLength alone leaves no data", "<</Filter /RunLengthDecode>>stream\nabc\n" + kEnd,
             "<null>", 0},
        Case{"an abbreviated name is no filter", "<</Filter /AHx>>stream\n414243\n" + kEnd,
             "<null>", 0}));

TEST_F(StreamTest, Ascii85ThenFlate) {
    const std::string payload = "BT /F1 24 Tf 72 720 Td (Hello, world) Tj ET";
    const std::string zlib = Zlib(payload);
    // ASCII85 of the zlib data, written here by a plain reference encoder.
    std::string a85;
    // Each group of four bytes is read as one big-endian number and written as five base-85
    // digits. A last group of n bytes is padded with zeros and keeps n + 1 digits: a lone byte
    // 0x01 gives 16777216, digits 0 27 27 9 1, of which the first two are kept as "!<".
    for (size_t i = 0; i < zlib.size(); i += 4) {
        const size_t n = std::min<size_t>(4, zlib.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(zlib[i + k]) : 0);
        char group[5];
        // Division yields the lowest digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        a85.append(group, n + 1);
    }
    std::unique_ptr<CStream> s =
        Parse("<</Filter [/ASCII85Decode /FlateDecode]>>stream\n" + a85 + "~>\n" + kEnd);
    EXPECT_EQ(payload, Decoded(*s));
    // Filtered output lives in a buffer of the stream's own, unlike unfiltered data, which points
    // into the image.
    EXPECT_TRUE(s->OwnsDecodedData());
    EXPECT_TRUE(s->DecodedCleanly());
    // The filter types form a bit set with one bit for each filter of the chain.
    EXPECT_EQ(PDFParser::kFilterASCII85 | PDFParser::kFilterFlate, s->GetFilterTypes());
}

TEST_F(StreamTest, UnfilteredDataIsAView) {
    std::unique_ptr<CStream> s = Parse("<< /Length 5 >>\nstream\nHello\nendstream");
    EXPECT_FALSE(s->OwnsDecodedData());
    // The data starts at offset 23: 15 bytes of dictionary, a line feed, 6 bytes of keyword and
    // another line feed. Comparing pointers, not text, shows that nothing was copied.
    EXPECT_EQ(image_.data() + 23, s->DecodedData());
    EXPECT_EQ(23, s->RawStart());
    EXPECT_EQ(5u, s->RawLength());
    EXPECT_EQ(0, s->GetFilterTypes());
}

// The first three inputs have fewer than three bytes of data, where three are enough to pass. The
// fourth lacks the stream keyword, and the fifth begins with an array in place of a dictionary.
TEST_F(StreamTest, FormatErrors) {
    struct Bad {
        std::string text;
        const char* line;
    } cases[] = {
        {"<<>>stream\nab\nendstream",
         "Error was occured while checking stream. Exiting with rc = -3"},
        {"<<>>stream\nendstream", "Error was occured while checking stream. Exiting with rc = -3"},
        {"<</Length 0>>stream\n\nendstream", "Error was occured while checking stream"},
        {"<<>> junk abc endstream", "Incorrect stream format. Exiting with rc = -3"},
        {"[1 2]stream\nabc\nendstream", "Incorrect dictionary format. Exiting with rc = -3"},
    };
    for (const Bad& b : cases) {
        try {
            Parse(b.text);
            // Reached only if the constructor did not throw; without it an accepted bad input
            // would pass unnoticed.
            ADD_FAILURE() << b.text;
        } catch (const CStatusError& e) {
            EXPECT_EQ(-3, e.Code()) << b.text;
        }
        // The failure must be visible in the log as well as in the exception's code, so the log is
        // searched after the handler.
        EXPECT_NE(std::string::npos, TempLog().find(b.line)) << b.text;
    }
}

TEST_F(StreamTest, MissingFilterIsLogged) {
    std::unique_ptr<CStream> s =
        Parse("<</Filter /RunLengthDecode /Length 3>>stream\nabc\nendstream");
    EXPECT_EQ(nullptr, s->DecodedData());
    // Type=0 appears because the name RunLengthDecode maps to type 0, as FilterNames shows, and no
    // filter object exists for that type.
    EXPECT_NE(std::string::npos,
              TempLog().find("Failed to create filter (Type=0, ptr=0x00000000)"));
    // A filter that could not be made leaves no bit in the set.
    EXPECT_EQ(0, s->GetFilterTypes());
}

// Puts the filter array in front of the stream in the same image and registers it as object 7 0,
// so that "/Filter 7 0 R" has something to resolve to. Parse is not used, because it would start
// the stream at the first byte.
TEST_F(StreamTest, FilterReferenceIsFollowed) {
    const std::string text = "[/ASCIIHexDecode] <</Filter 7 0 R>>stream\n4142 43>\nendstream";
    image_.assign(text.begin(), text.end());
    image_.push_back('\0');
    doc_.SetImage(image_.data(), text.size());
    doc_.Objects().Add(7, 0, std::make_unique<PDFParser::CArray>(image_.data(), text.size()));
    // The array takes 17 bytes and the blank one more, so the stream's dictionary starts at 18.
    // The length passed is what is left of the image, not the size of the element.
    CStream s(image_.data() + 18, text.size() - 18, &doc_);
    EXPECT_EQ("ABC", Decoded(s));
}

TEST_F(StreamTest, DamagedFlateKeepsWhatDecoded) {
    std::string data;
    // The multiplication scatters the numbers (0, 7919, 5831, ...), so the text compresses less
    // well than a plain count and the output is spread over the compressed bytes.
    for (int i = 0; i < 2000; ++i)
        data += std::to_string(i * 7919 % 10007) + " 0 m\n";
    std::string z = Zlib(data);
    // With half of the zlib bytes gone, the decoder must keep what it inflated before the break:
    // more than a quarter of the text, and an exact prefix of it.
    z.resize(z.size() / 2);
    std::unique_ptr<CStream> s = Parse("<</Filter /FlateDecode>>stream\n" + z + "\nendstream");
    const std::string out = Decoded(*s);
    EXPECT_FALSE(s->DecodedCleanly());
    EXPECT_GT(out.size(), data.size() / 4);
    EXPECT_EQ(data.substr(0, out.size()), out);
}

// A name matches when it begins with a known filter name, with or without the slash:
// "FlateDecodeX" gives 8, but the fragment "Fl" gives 0. Unknown, empty and null names give 0 as
// well.
TEST_F(StreamTest, FilterNames) {
    struct {
        const char* name;
        int type;
    } cases[] = {{"ASCIIHexDecode", 1},
                 {"/ASCII85Decode", 2},
                 {"LZWDecode", 4},
                 {"/FlateDecode", 8},
                 {"FlateDecodeX", 8},
                 {"RunLengthDecode", 0},
                 {"CCITTFaxDecode", 32},
                 {"JBIG2Decode", 64},
                 {"/DCTDecode", 128},
                 {"Fl", 0},
                 {"", 0},
                 {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.type, CStream::GetFilterType(c.name)) << (c.name ? c.name : "null");
    // The two directions are not symmetric for RunLengthDecode: type 16 has a name, yet the name
    // gives type 0 and no filter can be created for 16. Type 3 is two bits together, not one
    // filter, so it has no name.
    EXPECT_STREQ("RunLengthDecode", CStream::GetFilterName(16));
    EXPECT_STREQ("FlateDecode", CStream::GetFilterName(8));
    EXPECT_STREQ("", CStream::GetFilterName(3));
    EXPECT_STREQ("", CStream::GetFilterName(0));
    EXPECT_EQ(nullptr, CStream::CreateFilter(16));
    EXPECT_EQ(nullptr, CStream::CreateFilter(0));
    EXPECT_NE(nullptr, CStream::CreateFilter(128));
}

// Appending to an empty stream adds no separator, so the result starts directly with "q 1 w". The
// raw " Q" then joins on as it is, and the last step appends "q 1 w Q" to itself after a line
// feed.
TEST_F(StreamTest, AppendSeparatesStreamsByWhiteSpace) {
    std::unique_ptr<CStream> a = Parse("<<>>stream\nq 1 w\nendstream");
    const std::string first = Decoded(*a);
    CStream target;
    EXPECT_EQ(nullptr, target.DecodedData());
    target.AppendFrom(*a);
    a.reset(); // the target holds its own copy
    // A null pointer or a zero length adds nothing, whatever the other argument says.
    target.AppendData(nullptr, 4);
    target.AppendData("x", 0);
    target.AppendData(" Q", 2);
    // Source and target are one object here, so the bytes being copied must survive the growth of
    // the buffer they come from.
    target.AppendFrom(target);
    // Appended bytes go on as they are; a whole stream appended after data that does not end
    // in white space gets a line feed in front.
    EXPECT_EQ("q 1 w Q\nq 1 w Q", Decoded(target));
    EXPECT_TRUE(target.OwnsDecodedData());
}

// The fuzz target's seed corpus (fragments of real files and the fuzzer's findings) runs
// here as well.
TEST_F(StreamTest, FuzzSeeds) {
    const std::string folder = testsupport::FixturePath("stream-seeds");
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(folder, &entries));
    size_t files = 0;
    for (const platform::FolderEntry& e : entries) {
        // Subfolders are passed over and do not count as seeds.
        if (e.kind != platform::EntryKind::kFile) continue;
        const std::string data = testsupport::ReadFile(folder + "/" + e.name);
        SCOPED_TRACE(e.name);
        streamfuzz::RunOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++files;
    }
    // Guards against a missing or emptied corpus, with which the loop would pass without testing
    // anything.
    EXPECT_GE(files, 20u);
}

} // namespace

namespace {

// Needs a stream that has decoded data: a null pointer is not turned into "<null>" as in Decoded.
std::string DataOf(const CStream& s) {
    return std::string(s.DecodedData(), s.DecodedLength());
}

} // namespace

// When endstream is lost, endobj or the end of the image bounds the data. Both line feeds before
// endobj are dropped in the second case, whereas before a real endstream only one is.
TEST_F(StreamTest, StreamWithoutEndstreamKeepsItsData) {
    struct Case {
        std::string text;
        std::string data;
    } cases[] = {
        {"<<>>stream\nabc", "abc"},                                   // cut by the end
        {"<<>>stream\nabc def\n\nendobj\n2 0 obj", "abc def"},        // endstream lost
        {"<< /Length 3 >>stream\nabcenxstream\nendobj", "abc"},       // misspelt
        {"<< /Length 99 >>stream\nabcd\nendobj\n", "abcd"},           // /Length too long
        {"<< /Length 0 >>stream\nreal data\nendstream", "real data"}, // /Length 0
    };
    for (const Case& c : cases) {
        std::unique_ptr<CStream> s = Parse(c.text);
        EXPECT_EQ(DataOf(*s), c.data) << c.text;
    }
}

TEST_F(StreamTest, CutFlateStreamKeepsWhatDecodes) {
    std::string plain;
    for (int i = 0; i < 200; ++i)
        plain += "BT /F1 12 Tf 72 " + std::to_string(i) + " Td (line) Tj ET\n";
    const std::string zlib = Zlib(plain);
    // Neither endstream nor endobj follows, so the data runs to the end of the image and the zlib
    // stream breaks off in its middle.
    std::unique_ptr<CStream> s =
        Parse("<< /Filter /FlateDecode >>stream\n" + zlib.substr(0, zlib.size() / 2));
    EXPECT_FALSE(s->DecodedCleanly());
    const std::string got = DataOf(*s);
    EXPECT_GT(got.size(), plain.size() / 4);
    EXPECT_EQ(plain.compare(0, got.size(), got), 0); // a prefix of the original
}

// The decoding knows that the stored bytes give the data only for one FlateDecode filter whose
// zlib stream starts the data and ends cleanly; where it knows it, the check that the output
// would make otherwise (InflatesTo) agrees.
TEST_F(StreamTest, StoredZlibStreamIsKnownOnlyWhenItGivesTheData) {
    std::string plain;
    for (int i = 0; i < 300; ++i)
        plain += "BT /F1 12 Tf 72 " + std::to_string(i) + " Td (line) Tj ET\n";
    const std::string zlib = Zlib(plain);
    std::string hex;
    // The unsigned type keeps the shift and the index from going negative for bytes of 0x80 and
    // above. Each byte gives its high digit first, so 0x78 becomes "78".
    for (unsigned char c : zlib) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    std::string damaged = zlib;
    damaged[damaged.size() - 1] ^= 1;                        // the checksum
    const std::string raw = zlib.substr(2, zlib.size() - 6); // deflate data without zlib wrapping
    struct Known {
        const char* what;
        std::string filter;
        std::string data;
        // The length of the zlib stream within the raw data, without padding; 0 means that the
        // stored bytes are not known to give the data.
        size_t stored;
    };
    const std::vector<Known> cases = {
        {"one Flate filter", "/FlateDecode", zlib, zlib.size()},
        {"one Flate filter in an array", "[/FlateDecode]", zlib, zlib.size()},
        {"padding after the zlib stream", "/FlateDecode", zlib + "\x04\x04\x04\x04", zlib.size()},
        {"cut short", "/FlateDecode", zlib.substr(0, zlib.size() / 2), 0},
        {"damaged checksum", "/FlateDecode", damaged, 0},
        {"header byte restored", "/FlateDecode", zlib.substr(1), 0},
        {"raw deflate data", "/FlateDecode", raw, 0},
        {"white space before the header", "/FlateDecode", "\n\n" + zlib, 0},
        {"hex then Flate", "[/ASCIIHexDecode /FlateDecode]", hex + ">", 0},
        {"Flate then a codec kept as stored", "[/FlateDecode /DCTDecode]", zlib, 0},
        {"no filter", "", zlib, 0},
    };
    for (const Known& c : cases) {
        const std::string filter = c.filter.empty() ? "" : "/Filter " + c.filter;
        std::unique_ptr<CStream> s = Parse("<< " + filter + " >>stream\n" + c.data + "\nendstream");
        EXPECT_EQ(c.stored, s->StoredZlibLength()) << c.what;
        // The remaining checks hold only where the stored length is known. In several of the other
        // cases the decoded data is not the plain text at all, for example without a filter.
        if (c.stored == 0) continue;
        EXPECT_EQ(plain, Decoded(*s)) << c.what;
        size_t used = 0;
        // The independent check inflates the raw data and reports how many bytes it used. With
        // four padding bytes it must stop at zlib.size(), before the padding.
        EXPECT_TRUE(PDFFilter::InflatesTo(s->RawData(), s->RawLength(), s->DecodedData(),
                                          s->DecodedLength(), &used))
            << c.what;
        EXPECT_EQ(c.stored, used) << c.what;
    }
}

// Data changed after its decoding, or gathered from several streams, is no longer known to be
// what the stored bytes give.
TEST_F(StreamTest, StoredZlibStreamIsForgottenWhenTheDataChanges) {
    const std::string plain = "BT /F1 24 Tf 72 720 Td (Hello, world) Tj ET";
    const std::string zlib = Zlib(plain);
    const std::string text = "<< /Filter /FlateDecode >>stream\n" + zlib + "\nendstream";

    std::unique_ptr<CStream> cut = Parse(text);
    ASSERT_EQ(zlib.size(), cut->StoredZlibLength());
    cut->KeepDecodedPrefix(10);
    EXPECT_EQ(0u, cut->StoredZlibLength());

    std::unique_ptr<CStream> appended = Parse(text);
    appended->AppendData(" q Q", 4);
    EXPECT_EQ(0u, appended->StoredZlibLength());

    // Parsed last, so image_ is not refilled while the raw data of source is still compared below.
    std::unique_ptr<CStream> source = Parse(text);
    CStream one;
    // A stream that gathered from exactly one source remembers that source's raw bytes and zlib
    // length, since these still give its whole data.
    one.GatherFrom(*source, nullptr);
    EXPECT_EQ(source->RawData(), one.SingleSourceData());
    EXPECT_EQ(zlib.size(), one.SingleSourceZlibLength());
    one.ReleaseData();
    EXPECT_EQ(0u, one.SingleSourceZlibLength());

    // Gathering the same source twice doubles the text, so one stored zlib stream no longer gives
    // it, although both parts came from the same bytes.
    CStream two;
    two.GatherFrom(*source, nullptr);
    two.GatherFrom(*source, nullptr);
    EXPECT_EQ(0u, two.SingleSourceZlibLength());
    EXPECT_EQ(0u, two.StoredZlibLength());
}

// Streams over the same raw bytes as one decoded before are decoded once while a twin scope is
// open: each gets what it would have got anew (data, cleanliness, stored zlib length), the
// budget and the cache count as for separate decodings, and only a lone Flate filter's output
// is shared.
TEST_F(StreamTest, TwinStreamsAreInflatedOnce) {
    std::string plain;
    for (int i = 0; i < 200; ++i)
        plain += "glyph outline " + std::to_string(i * 7) + "\n";
    const std::string zlib = Zlib(plain);
    const std::string cut = zlib.substr(0, zlib.size() / 2);
    std::string damaged = zlib;
    damaged[damaged.size() - 2] ^= 1; // the checksum
    // Twins are matched by raw bytes, not by dictionary: key order, an array around the filter and
    // extra keys make no difference. The entry with DCTDecode is decoded separately, since its
    // chain has more than the one Flate filter.
    const std::vector<std::string> objects = {
        "<< /Filter /FlateDecode /Length1 4100 >>stream\n" + zlib + "\nendstream",
        "<< /Length1 4100 /Filter /FlateDecode >>stream\n" + zlib + "\nendstream",
        "<< /Filter [/FlateDecode] /Subtype /Type1C >>stream\n" + zlib + "\nendstream",
        "<< /Filter /FlateDecode >>stream\n" + cut + "\nendstream",
        "<< /Filter /FlateDecode >>stream\n" + cut + "\nendstream",
        "<< /Filter /FlateDecode >>stream\n" + damaged + "\nendstream",
        "<< /Filter /FlateDecode >>stream\n" + damaged + "\nendstream",
        "<< /Filter [/FlateDecode /DCTDecode] >>stream\n" + zlib + "\nendstream",
        "<< /Filter /FlateDecode >>stream\n" + zlib + "\nendstream",
    };
    struct Result {
        std::vector<std::string> decoded;
        std::vector<bool> clean;
        std::vector<size_t> stored;
        uint64_t budget = 0;
        size_t decodings = 0;
        size_t twins = 0;
    };
    // Builds the image and the document anew for each run, so the budget and the cache counters
    // start equal and can be compared between a run with twins and one without.
    auto run = [&](bool scope) {
        std::string text;
        std::vector<size_t> starts;
        for (const std::string& o : objects) {
            starts.push_back(text.size());
            text += o + "\n";
        }
        std::vector<char> image(text.begin(), text.end());
        image.push_back('\0');
        CPDFDocument document;
        document.SetImage(image.data(), text.size());
        Result r;
        {
            // A null cache leaves sharing off, which gives the reference result. The inner braces
            // close the scope before the counters are read.
            PDFParser::CDecodedStreamCache::CTwinScope twins(scope ? &document.DecodedStreams()
                                                                   : nullptr);
            for (size_t start : starts) {
                // Each stream is destroyed before the next is made, so a shared output has to
                // outlive the stream that first decoded it.
                CStream s(image.data() + start, text.size() - start, &document);
                r.decoded.push_back(Decoded(s));
                r.clean.push_back(s.DecodedCleanly());
                r.stored.push_back(s.StoredZlibLength());
            }
        }
        r.budget = document.Budget().Used();
        r.decodings = document.DecodedStreams().Decoded();
        r.twins = document.DecodedStreams().Twins();
        return r;
    };
    const Result anew = run(false);
    const Result twice = run(true);
    EXPECT_EQ(0u, anew.twins);
    EXPECT_EQ(5u, twice.twins); // the second, third, fifth and seventh, and the last
    EXPECT_EQ(anew.decoded, twice.decoded);
    EXPECT_EQ(anew.clean, twice.clean);
    EXPECT_EQ(anew.stored, twice.stored);
    EXPECT_EQ(anew.budget, twice.budget);
    EXPECT_EQ(anew.decodings, twice.decodings);
    EXPECT_EQ(plain, twice.decoded[1]);
    EXPECT_EQ(zlib.size(), twice.stored[2]);
    // Entries 4 and 6 are twins of a cut and a damaged stream: the mark of an unclean decoding
    // must be handed on with the data.
    EXPECT_FALSE(twice.clean[4]);
    EXPECT_FALSE(twice.clean[6]);
    EXPECT_EQ(plain, twice.decoded[6]); // its data is whole, only the checksum fails
}

// Streams alike in length and in their first and last bytes but not in their middles share a
// hash: only a few of them are remembered, so that each new one is not compared with them all.
TEST_F(StreamTest, FewTwinsAreRememberedForOneHash) {
    std::string plain(4000, 'a');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>('a' + i % 20);
    // +1, -1 at i, i+1 and -1, +1 at j, j+1 keep both sums of the Adler-32 check: stored
    // zlib streams of these texts differ only in their middles.
    auto variant = [&](size_t k) {
        std::string text = plain;
        // Variant 0 changes positions 1000, 1001, 3000 and 3001, variant 1 changes 1004, 1005,
        // 2996 and 2997. The two pairs move towards each other and do not meet while k is below
        // 250.
        const size_t i = 1000 + 4 * k, j = 3000 - 4 * k;
        ++text[i], --text[i + 1], --text[j], ++text[j + 1];
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        std::string out(size, '\0');
        // Level 0 stores the text uncompressed, so a changed letter stays where it is and all
        // variants have the same length.
        EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                                  reinterpret_cast<const Bytef*>(text.data()),
                                  static_cast<uLong>(text.size()), 0));
        out.resize(size);
        return out;
    };
    // Two more than the cache remembers for one hash, so the limit is exceeded.
    constexpr size_t kVariants = PDFParser::CDecodedStreamCache::kTwinsPerHash + 2;
    std::string text;
    std::vector<size_t> starts;
    // All variants come once, then all again in the same order, so streams k and k + kVariants
    // hold equal bytes.
    for (int round = 0; round < 2; ++round)
        for (size_t k = 0; k < kVariants; ++k) {
            const std::string zlib = variant(k);
            // Checks what the test rests on: equal length and equal last 64 bytes, which include
            // the checksum.
            ASSERT_EQ(variant(0).size(), zlib.size());
            ASSERT_EQ(variant(0).substr(zlib.size() - 64), zlib.substr(zlib.size() - 64));
            starts.push_back(text.size());
            text += "<< /Filter /FlateDecode >>stream\n" + zlib + "\nendstream\n";
        }
    std::vector<char> image(text.begin(), text.end());
    image.push_back('\0');
    CPDFDocument document;
    document.SetImage(image.data(), text.size());
    std::vector<std::string> decoded;
    {
        PDFParser::CDecodedStreamCache::CTwinScope twins(&document.DecodedStreams());
        for (size_t start : starts) {
            CStream s(image.data() + start, text.size() - start, &document);
            decoded.push_back(Decoded(s));
        }
    }
    // The first round finds no twins, as its texts all differ. In the second, just the remembered
    // ones are found and the other two are inflated again. If each newcomer pushed out the oldest
    // entry, this order would find none.
    EXPECT_EQ(PDFParser::CDecodedStreamCache::kTwinsPerHash, document.DecodedStreams().Twins());
    for (size_t k = 0; k < kVariants; ++k)
        EXPECT_EQ(decoded[k], decoded[k + kVariants]) << k;
    // Equal hashes must not be taken for equal data, or the second stream would receive the text
    // of the first.
    EXPECT_NE(decoded[0], decoded[1]);
}
