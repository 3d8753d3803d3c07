// The worker's side of decoding ahead: which streams it decodes, and that what it finds is what
// the reading thread's own parse and decoder find.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "syntax/decodeahead.h"
#include "syntax/filters.h"
#include "syntax/stream.h"
#include "tests/reader/pdf_builder.h"

namespace {

using pdfbuild::Deflated;
using PDFParser::CAheadDecoding;
using PDFParser::CDecodeAhead;
using PDFParser::CStream;

// Compares what CDecodeAhead finds in a stream's text with what CStream finds in the same text.
// DecodeAt and CheckAt are called directly on dictionary-plus-data strings; both return null when
// the stream is left to the reader, and otherwise give the place of the raw data and whether it
// inflates to its end, with DecodeAt adding the decoded bytes where it can. Further tests cover
// the stop flag, the output bounds, the choice of plain streams and the number of workers. One
// test goes through a whole object with workers, where hints are given first and results are then
// taken by offset and given back. This limit of 1 GiB is far above the output of these streams.
constexpr size_t kLimit = size_t(1) << 30;

const std::string kContent = "BT /F1 12 Tf (Hello) Tj ET 0 0 m 10 10 l S\n";

TEST(DecodeAhead, DecodesWhatTheReaderDecodesTheSameWay) {
    const std::string z = Deflated(kContent);
    const std::string n = std::to_string(z.size());
    // Half of the compressed data, for the cases where the stream breaks off before its end.
    const std::string cut = z.substr(0, z.size() / 2);
    // A case with decoded set and bytes cleared, such as an image or a Flate filter followed by
    // another one, must give the raw range and the inflate answer but no decoded data.
    struct Case {
        const char* what;
        std::string text;
        bool decoded;      // ahead; when false the reader is left to do it
        bool bytes = true; // decoded, not only checked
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
        {"image", "<< /Subtype /Image /Filter /FlateDecode >>\nstream\n" + z + "\nendstream", true,
         false},
        {"cut image", "<< /Subtype /Image /Filter /FlateDecode >>\nstream\n" + cut + "\nendstream",
         true, false},
        {"flate then another filter",
         "<< /Filter [/FlateDecode /DCTDecode] >>\nstream\n" + z + "\nendstream", true, false},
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
        // The check alone finds the same raw data and the same answer.
        const std::unique_ptr<CAheadDecoding> checked =
            CDecodeAhead::CheckAt(text.data(), text.size());
        // Both calls must agree on which streams they take, so a null from one goes with a null
        // from the other.
        ASSERT_EQ(ahead != nullptr, c.decoded);
        ASSERT_EQ(checked != nullptr, c.decoded);
        // For a stream left to the reader the null results are all there is to check.
        if (!ahead) continue;
        EXPECT_FALSE(checked->hasBytes);
        EXPECT_EQ(checked->rawStart, ahead->rawStart);
        EXPECT_EQ(checked->rawLength, ahead->rawLength);
        EXPECT_EQ(checked->inflatesToEnd, ahead->inflatesToEnd);
        // The reader's own parse and decoding of the same text, and its check of stored data.
        const CStream stream(text.data(), text.size(), nullptr, CStream::RawOnly{});
        // The raw range must match the reader's even where /Length is wrong or absent, as in the
        // cases with "/Length 3" and with no length at all.
        EXPECT_EQ(ahead->rawStart, stream.RawStart());
        EXPECT_EQ(ahead->rawLength, stream.RawLength());
        // The field holds a number, not a bool, so the reader's answer is turned into 1 or 0
        // before the comparison.
        EXPECT_EQ(ahead->inflatesToEnd,
                  PDFParser::InflatesToEnd(stream.RawData(), stream.RawLength()) ? 1 : 0);
        ASSERT_EQ(ahead->hasBytes, c.bytes);
        if (!c.bytes) continue;
        // A second stream object is needed because the one above was built with RawOnly, while
        // this one supplies the decoded data.
        const CStream decoding(text.data(), text.size());
        // DecodedData may be null, and building a std::string from a null pointer is undefined, so
        // null is turned into an empty string.
        const std::string decoded =
            decoding.DecodedData() ? std::string(decoding.DecodedData(), decoding.DecodedLength())
                                   : std::string();
        EXPECT_EQ(std::string(ahead->bytes.begin(), ahead->bytes.end()), decoded);
        // Damaged data also gives a result, so the clean flag and the stored length must match the
        // reader's as well as the bytes.
        EXPECT_EQ(ahead->clean, decoding.DecodedCleanly());
        EXPECT_EQ(ahead->wholeStream, decoding.StoredZlibLength());
        // The result carries the limit it was decoded under.
        EXPECT_EQ(ahead->outputLimit, kLimit);
    }
}

// A check in hand gives up once it is told to stop (the workers are stopping): no answer.
TEST(DecodeAhead, CheckStopsWhenTold) {
    std::string large;
    // Repeats the line until there are at least 4 MiB of plain text, so that the check has a real
    // amount of data to inflate.
    while (large.size() < (size_t(4) << 20))
        large += "1 0 0 1 0 0 cm 0 0 m 10 10 l S\n";
    const std::string text =
        "<< /Subtype /Image /Filter /FlateDecode >>\nstream\n" + Deflated(large) + "\nendstream";
    std::atomic<bool> stop{false};
    // With the flag present but clear the check runs to its end, which shows that the null further
    // down comes from the flag and not from the text.
    const std::unique_ptr<CAheadDecoding> whole =
        CDecodeAhead::CheckAt(text.data(), text.size(), &stop);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->inflatesToEnd, 1);
    stop = true;
    EXPECT_EQ(CDecodeAhead::CheckAt(text.data(), text.size(), &stop), nullptr);
}

TEST(DecodeAhead, LeavesOutputAtItsBoundToTheReader) {
    // The spaces inflate to exactly kStreamBytes, and output that reaches this bound is already
    // refused.
    const std::string z = Deflated(std::string(CDecodeAhead::kStreamBytes, ' '));
    const std::string text = "<< /Filter /FlateDecode >>\nstream\n" + z + "\nendstream";
    EXPECT_EQ(CDecodeAhead::DecodeAt(text.data(), text.size(), kLimit), nullptr);
    // The decoders' own limit counts the same way.
    const std::string small = Deflated(kContent);
    const std::string text2 = "<< /Filter /FlateDecode >>\nstream\n" + small + "\nendstream";
    // Output that just fills the limit is refused too. kContent has 43 bytes, so a limit of 43
    // gives null and a limit of 44 gives a result.
    EXPECT_EQ(CDecodeAhead::DecodeAt(text2.data(), text2.size(), kContent.size()), nullptr);
    EXPECT_NE(CDecodeAhead::DecodeAt(text2.data(), text2.size(), kContent.size() + 1), nullptr);
}

// While only page contents are asked for, the workers pass over streams of other kinds.
TEST(DecodeAhead, OnlyPlainStreamsWhenAsked) {
    const std::string z = Deflated(kContent);
    // The field plain tells whether the stream is still decoded when other kinds are to be passed
    // over. /DecodeParms does not change that, while a form's /Subtype, /Length1 or an object
    // stream's /Type does.
    const struct {
        std::string dictionary;
        bool plain;
    } cases[] = {
        {"<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>", true},
        {"<< /Filter /FlateDecode /DecodeParms << /Columns 4 >> >>", true},
        {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode >>", false},
        {"<< /Filter /FlateDecode /Length1 40 >>", false},
        {"<< /Type /ObjStm /N 2 /First 9 /Filter /FlateDecode >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary);
        const std::string text = c.dictionary + "\nstream\n" + z + "\nendstream";
        // Starts as true so that the check below fails unless the call clears it.
        bool skipped = true;
        EXPECT_NE(CDecodeAhead::DecodeAt(text.data(), text.size(), kLimit, true, &skipped),
                  nullptr);
        EXPECT_FALSE(skipped);
        // With the fourth argument false the kinds that are not plain give null, and skipped tells
        // this null apart from that of a stream that could not be decoded.
        const auto plainOnly =
            CDecodeAhead::DecodeAt(text.data(), text.size(), kLimit, false, &skipped);
        EXPECT_EQ(plainOnly != nullptr, c.plain);
        EXPECT_EQ(skipped, !c.plain);
    }
}

// Hints given together keep the streams among them, each once, in their order; what is not a
// dictionary in the image is left out.
TEST(DecodeAhead, HintsGivenTogether) {
    std::string image = "%PDF-1.4\n";
    std::vector<uint64_t> starts;
    for (int i = 0; i < 3; ++i) {
        // The offset is noted before the stream is appended, so it points at the "<<" of its
        // dictionary.
        starts.push_back(image.size());
        // The number in the trailing comment makes each stream decode to different bytes, so a
        // result handed out for the wrong offset would show.
        image += "<< /Filter /FlateDecode >>\nstream\n" +
                 Deflated(kContent + "% " + std::to_string(i) + "\n") + "\nendstream\n";
    }
    // Offset 2 is the "D" of "%PDF", inside the image but not the start of a dictionary.
    const uint64_t notDictionary = 2;
    CDecodeAhead ahead(image.data(), image.size(), kLimit, 2);
    ASSERT_GT(ahead.Workers(), 0u);
    ahead.WaitForEveryHint();
    // Six offsets go in and three stay: the second starts[0] is a repeat, offset 2 is no
    // dictionary and the last one lies beyond the end of the image.
    ahead.Hint({starts[0], notDictionary, starts[1], starts[0], starts[2], image.size() + 9});
    EXPECT_EQ(ahead.HintsKept(), 3u);
    EXPECT_EQ(ahead.Take(notDictionary), nullptr);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<CAheadDecoding> taken = ahead.Take(starts[i]);
        ASSERT_NE(taken, nullptr);
        ASSERT_TRUE(taken->hasBytes);
        EXPECT_EQ(std::string(taken->bytes.begin(), taken->bytes.end()),
                  kContent + "% " + std::to_string(i) + "\n");
        // Ownership goes back with the move, so taken must not be used after this.
        ahead.GiveBack(std::move(taken));
    }
    // The Take that returned null is not counted, and giving a result back does not lower the
    // count.
    EXPECT_EQ(ahead.Taken(), 3u);
}

// A setting of one thread leaves no worker and two leave one, while 64 is held to kMaxWorkers.
TEST(DecodeAhead, WorkersForTheThreadSetting) {
    EXPECT_EQ(CDecodeAhead::WorkersFor(1), 0u);
    EXPECT_EQ(CDecodeAhead::WorkersFor(2), 1u);
    EXPECT_EQ(CDecodeAhead::WorkersFor(64), CDecodeAhead::kMaxWorkers);
}

} // namespace
