// Packing output streams: the source's compressed bytes are written when, and only when, they
// decode to exactly the stream's data; streams packed on several threads come out as packed on
// one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "stuffer/packer.h"
#include "stuffer/pdfobject.h"

namespace {

using PDFStuffer::CPDFStream;

std::string Deflate(const std::string& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                              reinterpret_cast<const Bytef*>(data.data()),
                              static_cast<uLong>(data.size()), level));
    out.resize(size);
    return out;
}

std::string Text(const CPDFStream& stream) {
    CPDFMemBlock block;
    stream.GetPDF(block);
    return block.Text();
}

// The bytes between "stream\r\n" and "\r\nendstream".
std::string Payload(const std::string& text) {
    const size_t start = text.find("stream\r\n") + 8;
    return text.substr(start, text.rfind("\r\nendstream") - start);
}

const std::string kData = [] {
    std::string data;
    for (int i = 0; i < 2000; ++i)
        data += "BT /F1 12 Tf " + std::to_string(i) + " 700 Td (line) Tj ET\n";
    return data;
}();

struct OfferCase {
    const char* name;
    std::string offered;
    bool kept;        // the payload is the offered zlib stream
    size_t keptBytes; // its length, when kept
};

TEST(StreamPacking, OfferedBytesAreWrittenOnlyWhenTheyDecodeToTheData) {
    const std::string level1 = Deflate(kData, 1); // differs from what level 9 makes
    const std::string other = Deflate(kData + "x", 1);
    const std::vector<OfferCase> cases = {
        {"same data", level1, true, level1.size()},
        {"padding after the zlib stream is cut", level1 + "\x04\x04\x04\x04", true, level1.size()},
        {"other data", other, false, 0},
        {"cut short", level1.substr(0, level1.size() / 2), false, 0},
        {"damaged checksum", level1.substr(0, level1.size() - 1) + "\x01", false, 0},
        {"not zlib", kData, false, 0},
        {"nothing", std::string(), false, 0},
    };
    for (const OfferCase& c : cases) {
        for (bool sealFirst : {true, false}) {
            CPDFStream stream;
            stream.SetFlateCompression();
            stream.AppendData(kData.data(), kData.size());
            stream.OfferPacked(c.offered.data(), c.offered.size());
            if (sealFirst) {
                ASSERT_TRUE(stream.Seal()) << c.name;
            }
            const std::string payload = Payload(Text(stream));
            std::vector<unsigned char> decoded(kData.size() + 16);
            uLongf size = static_cast<uLongf>(decoded.size());
            ASSERT_EQ(Z_OK, uncompress(decoded.data(), &size,
                                       reinterpret_cast<const Bytef*>(payload.data()),
                                       static_cast<uLong>(payload.size())))
                << c.name;
            EXPECT_EQ(kData, std::string(decoded.begin(), decoded.begin() + size)) << c.name;
            if (c.kept)
                EXPECT_EQ(c.offered.substr(0, c.keptBytes), payload) << c.name;
            else
                EXPECT_EQ(Deflate(kData, 9), payload) << c.name;
        }
    }
}

// Bytes offered as known to give the data are kept without a check, until the data changes:
// then they are checked like any offer, and the changed data is compressed.
TEST(StreamPacking, CheckedOfferIsDroppedWhenTheDataChanges) {
    const std::string level1 = Deflate(kData, 1);
    const std::string changed = kData + "q Q\n";
    struct ChangeCase {
        const char* name;
        int change; // 0: none, 1: data appended, 2: data replaced
        std::string written;
    };
    const std::vector<ChangeCase> cases = {
        {"unchanged", 0, level1},
        {"data appended", 1, Deflate(changed, 9)},
        {"data replaced", 2, Deflate(changed, 9)},
    };
    for (const ChangeCase& c : cases) {
        for (bool sealFirst : {true, false}) {
            CPDFStream stream;
            stream.SetFlateCompression();
            stream.AppendData(kData.data(), kData.size());
            stream.OfferPacked(level1.data(), level1.size(), true);
            if (c.change == 1) stream.AppendData("q Q\n", 4);
            if (c.change == 2) stream.SetData(changed.data(), changed.size());
            if (sealFirst) {
                ASSERT_TRUE(stream.Seal()) << c.name;
            }
            EXPECT_EQ(c.written, Payload(Text(stream))) << c.name;
        }
    }
}

// The source's bytes are viewed, not copied, until KeepPackedCopy takes a copy: after it the
// stream writes the same bytes when the buffer they came from is overwritten and freed.
TEST(StreamPacking, ViewedBytesAreWrittenAsTheyWereOnceCopied) {
    struct ViewCase {
        const char* name;
        int entry; // 0 SealStored, 1 SealWithSource, 2 SealWith, 3 OfferPacked + Seal, 4
                   // OfferPacked
    };
    const std::vector<ViewCase> cases = {
        {"sealed as stored", 0},
        {"sealed with the source", 1},
        {"sealed with fitting source bytes", 2},
        {"an offer packed", 3},
        {"an offer not packed yet", 4},
    };
    const std::string level1 = Deflate(kData, 1);
    for (const ViewCase& c : cases) {
        auto source = std::make_unique<std::string>(level1 + "\x04\x04"); // padded, as decrypted
        CPDFStream stream;
        stream.SetFlateCompression();
        bool sealed = true;
        if (c.entry == 0) sealed = stream.SealStored(source->data(), level1.size());
        if (c.entry == 1)
            sealed =
                stream.SealWithSource(kData.data(), kData.size(), source->data(), source->size());
        if (c.entry == 2)
            sealed = stream.SealWith(kData.data(), kData.size(), source->data(), source->size());
        if (c.entry >= 3) {
            stream.AppendData(kData.data(), kData.size());
            stream.OfferPacked(source->data(), source->size());
        }
        if (c.entry == 3) sealed = stream.Seal();
        ASSERT_TRUE(sealed) << c.name;
        EXPECT_TRUE(stream.ViewsPacked()) << c.name;
        EXPECT_EQ(level1, Payload(Text(stream))) << c.name; // written from the view
        ASSERT_TRUE(stream.KeepPackedCopy()) << c.name;
        EXPECT_FALSE(stream.ViewsPacked()) << c.name;
        source->assign(source->size(), 'x');
        source.reset();
        EXPECT_EQ(level1, Payload(Text(stream))) << c.name;
    }
    // Bytes that do not decode to the data are no view: the stream compresses its data.
    const std::string other = Deflate(kData + "x", 1);
    CPDFStream stream;
    stream.SetFlateCompression();
    ASSERT_TRUE(stream.SealWith(kData.data(), kData.size(), other.data(), other.size()));
    EXPECT_FALSE(stream.ViewsPacked());
    EXPECT_EQ(Deflate(kData, 9), Payload(Text(stream)));
}

TEST(StreamPacking, AStreamWithoutCompressionIgnoresAnOffer) {
    CPDFStream stream;
    stream.AppendData(kData.data(), kData.size());
    const std::string packed = Deflate(kData, 1);
    stream.OfferPacked(packed.data(), packed.size());
    EXPECT_EQ(kData, Payload(Text(stream)));
    EXPECT_EQ(std::string::npos, Text(stream).find("Filter"));
}

TEST(StreamPacking, ThreadsPackEachStreamAsOneThreadDoes) {
    std::vector<std::unique_ptr<CPDFStream>> streams;
    std::vector<CPDFStream*> pointers;
    std::vector<std::string> expected;
    std::vector<std::string> offers(40); // viewed by the streams until they are written
    for (int i = 0; i < 40; ++i) {
        const std::string data = kData.substr(0, static_cast<size_t>(i) * 1500);
        auto stream = std::make_unique<CPDFStream>();
        stream->SetFlateCompression();
        stream->AppendData(data.data(), data.size());
        if (i % 3 == 0) {
            offers[i] = Deflate(data, 1);
            stream->OfferPacked(offers[i].data(), offers[i].size());
        }
        CPDFStream reference;
        reference.SetFlateCompression();
        reference.AppendData(data.data(), data.size());
        if (i % 3 == 0) reference.OfferPacked(offers[i].data(), offers[i].size());
        ASSERT_TRUE(reference.Seal());
        expected.push_back(Text(reference));
        pointers.push_back(stream.get());
        streams.push_back(std::move(stream));
    }
    pointers.push_back(nullptr); // skipped
    EXPECT_EQ(0u, PDFStuffer::PackStreams(pointers, 6));
    for (size_t i = 0; i < streams.size(); ++i) {
        EXPECT_TRUE(streams[i]->Sealed());
        EXPECT_EQ(expected[i], Text(*streams[i])) << i;
    }
    EXPECT_EQ(0u, PDFStuffer::PackStreams(pointers, 6)); // nothing left to do
}

TEST(StreamPacking, WorkerCountFollowsTheSettingAndTheWork) {
    EXPECT_EQ(1u, PDFStuffer::PackingThreads(1, 100));
    EXPECT_EQ(4u, PDFStuffer::PackingThreads(4, 100));
    EXPECT_EQ(2u, PDFStuffer::PackingThreads(4, 2));
    EXPECT_EQ(1u, PDFStuffer::PackingThreads(4, 0));
    EXPECT_GE(PDFStuffer::PackingThreads(0, 100), 1u);
}

} // namespace
