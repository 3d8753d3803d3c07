// The decoded streams of a document: shared while a user holds them or while they are among the
// streams decoded last; freed after that, and then decoded again when asked for.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "syntax/budget.h"

using PDFParser::CDecodedStream;
using PDFParser::CDecodedStreamCache;

namespace {

std::shared_ptr<CDecodedStream> Decoded(size_t size, PDFParser::Pos rawStart = 10) {
    auto stream = std::make_shared<CDecodedStream>();
    stream->rawStart = rawStart;
    stream->rawLength = 5;
    stream->bytes.assign(size, 'x');
    stream->data = stream->bytes.data();
    stream->length = size;
    return stream;
}

constexpr size_t kBound = CDecodedStreamCache::kRecentBytes;

} // namespace

TEST(DecodedStreams, SharedWhileHeldOrRecentThenFreed) {
    CDecodedStreamCache cache;
    std::shared_ptr<CDecodedStream> first = cache.Keep(0, Decoded(1000));
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.Find(0, 10, 5), first);
    EXPECT_EQ(cache.Find(0, 11, 5), nullptr); // other raw data: not the same stream
    EXPECT_EQ(cache.Shared(), 1u);
    first.reset();
    // No user, but among the last decoded: still shared.
    std::shared_ptr<CDecodedStream> again = cache.Find(0, 10, 5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->length, 1000u);
    again.reset();

    // Held by a user while newer streams push it out of the recent ones.
    std::shared_ptr<CDecodedStream> held = cache.Keep(100, Decoded(1000));
    for (uint64_t offset = 200; offset < 205; ++offset)
        cache.Keep(offset, Decoded(kBound / 4));
    EXPECT_LE(cache.RecentBytes(), kBound);
    // The first lost its bytes (its length stays known); the held one keeps them.
    const CDecodedStream* gone = cache.Peek(0);
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->released);
    EXPECT_EQ(gone->data, nullptr);
    EXPECT_TRUE(gone->bytes.empty());
    EXPECT_EQ(gone->length, 1000u);
    EXPECT_EQ(cache.Find(0, 10, 5), nullptr); // decoded again by the caller
    EXPECT_FALSE(held->released);
    EXPECT_EQ(cache.Find(100, 10, 5), held);
    held.reset();
    EXPECT_TRUE(cache.Peek(100)->released);
    EXPECT_EQ(cache.Decoded(), 7u);
}

TEST(DecodedStreams, TheNewestStaysWhateverItsSize) {
    CDecodedStreamCache cache;
    cache.Keep(0, Decoded(1000));
    cache.Keep(1, Decoded(kBound + 1));
    EXPECT_TRUE(cache.Peek(0)->released);
    EXPECT_FALSE(cache.Peek(1)->released);
    EXPECT_NE(cache.Find(1, 10, 5), nullptr);
    cache.Keep(2, Decoded(1));
    EXPECT_TRUE(cache.Peek(1)->released);
}

TEST(DecodedStreams, DataWithoutBytesOfItsOwnIsNeverDecodedAgain) {
    // A view into the image, and data dropped over the budget: nothing to free.
    CDecodedStreamCache cache;
    static const char kImage[] = "image data";
    auto view = std::make_shared<CDecodedStream>();
    view->rawStart = 10;
    view->rawLength = 5;
    view->data = kImage;
    view->length = 5;
    auto dropped = std::make_shared<CDecodedStream>();
    dropped->rawStart = 10;
    dropped->rawLength = 5;
    dropped->overBudget = true;
    cache.Keep(0, view).reset();
    cache.Keep(1, dropped).reset();
    for (uint64_t offset = 2; offset < 4; ++offset)
        cache.Keep(offset, Decoded(kBound));
    std::shared_ptr<CDecodedStream> v = cache.Find(0, 10, 5);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->data, kImage);
    std::shared_ptr<CDecodedStream> d = cache.Find(1, 10, 5);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->overBudget);
}

TEST(DecodedStreams, UsersOutliveTheCache) {
    std::shared_ptr<CDecodedStream> user;
    {
        CDecodedStreamCache cache;
        user = cache.Keep(0, Decoded(100));
        cache.Clear();
        EXPECT_EQ(cache.Peek(0), nullptr);
    }
    ASSERT_TRUE(user);
    EXPECT_EQ(user->length, 100u);
    EXPECT_EQ(user->bytes.size(), 100u);
}

// Thousands of streams used once: what is known of the released ones (their lengths, where
// their parse ended) stays in brief, a stream decoded again after its release is told by its
// newer decoding, and streams held by a user or without bytes of their own stay whole.
TEST(DecodedStreams, ReleasedStreamsAreKeptInBrief) {
    CDecodedStreamCache cache;
    static const char kImage[] = "image data";
    auto view = std::make_shared<CDecodedStream>();
    view->rawStart = 10;
    view->rawLength = 5;
    view->data = kImage;
    view->length = 5;
    cache.Keep(1, view).reset();
    std::shared_ptr<CDecodedStream> held = cache.Keep(2, Decoded(100));
    const uint64_t kStreams = 5000;
    for (uint64_t offset = 10; offset < 10 + kStreams; ++offset) {
        auto stream = Decoded(kBound / 2, 7);
        stream->parseLimit = 1000 + offset;
        stream->elementEnd = static_cast<PDFParser::Pos>(offset);
        stream->elementLength = 50;
        stream->used = offset % 2 == 0;
        cache.Keep(offset, std::move(stream)).reset();
        // Decoded again: before its first decoding was released, and long after.
        if (offset == 100) cache.Keep(100, Decoded(3, 8)).reset();
        if (offset == 4000) cache.Keep(20, Decoded(3, 8)).reset();
    }
    EXPECT_GT(cache.ReleasedKept(), kStreams / 2);
    for (uint64_t offset = 10; offset < 10 + kStreams - 2; ++offset) {
        const CDecodedStream* known = cache.Peek(offset);
        ASSERT_NE(known, nullptr) << offset;
        EXPECT_TRUE(known->released) << offset;
        EXPECT_EQ(known->data, nullptr);
        const bool again = offset == 100 || offset == 20;
        EXPECT_EQ(known->rawStart, again ? 8 : 7) << offset;
        EXPECT_EQ(known->length, again ? 3u : kBound / 2) << offset;
        if (again) continue;
        EXPECT_EQ(known->parseLimit, 1000 + offset);
        EXPECT_EQ(known->elementEnd, static_cast<PDFParser::Pos>(offset));
        EXPECT_EQ(known->elementLength, 50u);
        EXPECT_EQ(known->used, offset % 2 == 0);
        EXPECT_EQ(cache.Find(offset, 7, 5), nullptr); // decoded again by the caller
    }
    EXPECT_EQ(cache.Peek(5), nullptr);
    std::shared_ptr<CDecodedStream> v = cache.Find(1, 10, 5);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->data, kImage);
    EXPECT_EQ(cache.Find(2, 10, 5), held);
    EXPECT_EQ(held->bytes.size(), 100u);
    cache.Clear();
    EXPECT_EQ(cache.ReleasedKept(), 0u);
    EXPECT_EQ(cache.Peek(20), nullptr);
}
