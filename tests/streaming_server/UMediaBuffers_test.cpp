#include "UMediaBuffers.h"
#include "UMessageLoop.h"

#include "StreamTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

TTestFrame Video(int type, int ms, size_t len = 4) { return TTestFrame(mkVideo, type, ms, len); }
TTestFrame Audio(int ms, size_t len = 4) { return TTestFrame(mkAudio, 201, ms, len); }

// The frames a buffer holds, taken out oldest first: (kind, type, ms).
struct TTaken {
    TMediaKind Kind;
    int Type;
    int Ms;
    bool operator==(const TTaken&) const = default;
};

std::vector<TTaken> TakeAll(TMediaSendBuffer& buffer)
{
    std::vector<TTaken> out;
    TMediaFrame f;
    while (buffer.GetMediaFrame(f))
        out.push_back({f.MediaKind, f.RawFrameType, MsOf(f)});
    return out;
}

} // namespace

// ---- Shared frames and the ring

TEST(TSharedMediaFrame, CopyOwnsItsBytesAndEmptyFramesCarryNoData)
{
    TTestFrame src = Video(1, 0, 16);
    TSharedMediaFrame copy = TSharedMediaFrame::Copy(src.Frame);
    std::memset(src.Bytes.data(), 0xEE, src.Bytes.size()); // the producer reuses its buffer
    ASSERT_EQ(copy.Frame.Len, 16);
    EXPECT_NE(copy.Frame.Data, src.Bytes.data());
    EXPECT_EQ(copy.Frame.Data[3], static_cast<uint8_t>(3));
    EXPECT_EQ(copy.Frame.Timestamp, src.Frame.Timestamp);

    TMediaFrame bad = src.Frame;
    bad.Len = -5;
    EXPECT_EQ(TSharedMediaFrame::Copy(bad).Frame.Len, 0);
    bad.Len = 10;
    bad.Data = nullptr;
    const TSharedMediaFrame none = TSharedMediaFrame::Copy(bad);
    EXPECT_EQ(none.Frame.Len, 0);
    EXPECT_EQ(none.Frame.Data, nullptr);
}

TEST(TMediaFrameList, KeepsOrderAcrossWrapAndGrowth)
{
    TMediaFrameList list;
    int next = 0, first = 0;
    auto add = [&] { list.Add(TSharedMediaFrame::Copy(Video(1, next++).Frame)); };
    auto firstMs = [&] { return MsOf(list.First().Frame); };
    for (int i = 0; i < 6; ++i) add();
    for (int i = 0; i < 4; ++i, ++first) list.DeleteFirst(); // head moves on, the next adds wrap around
    for (int i = 0; i < 30; ++i) add();                    // and grow past the first capacity while wrapped
    ASSERT_EQ(list.Count(), next - first);
    while (!list.Empty()) {
        ASSERT_EQ(firstMs(), first++);
        list.DeleteFirst();
    }
    list.DeleteFirst(); // empty: nothing
    EXPECT_EQ(list.Count(), 0);
}

// ---- TMediaFrameBuffer

TEST(TMediaFrameBuffer, PicturesAreRunsOfTheSameMillisecond)
{
    TMediaFrameBuffer b;
    EXPECT_EQ(b.PictureCount(), 0);
    b.AddFrame(Video(1, 10).Frame);
    b.AddFrame(Audio(10).Frame); // same millisecond: same picture
    EXPECT_EQ(b.PictureCount(), 1);
    TTestFrame nearly = Video(1, 10);
    nearly.Frame.Timestamp += KMs * 0.3; // a fraction of a millisecond later still counts as equal
    b.AddFrame(nearly.Frame);
    EXPECT_EQ(b.PictureCount(), 1);
    b.AddFrame(Video(1, 11).Frame);
    EXPECT_EQ(b.PictureCount(), 2);
    EXPECT_EQ(b.FrameCount(), 4);
    EXPECT_EQ(b.PendingBytes(), 16);

    // Deleting the first of two equal stamps keeps the count; deleting the last of a run lowers it.
    const int expected[] = {2, 2, 1, 0};
    for (int want : expected) {
        b.DeleteOneFrame();
        EXPECT_EQ(b.PictureCount(), want);
    }
    EXPECT_EQ(b.PendingBytes(), 0);
    b.DeleteOneFrame(); // empty: nothing
    EXPECT_EQ(b.FrameCount(), 0);
}

TEST(TMediaFrameBuffer, GetFrameCopiesIntoABufferOrPointsAtTheSharedData)
{
    TMediaFrameBuffer b;
    TMediaFrame f;
    EXPECT_FALSE(b.GetFrame(f));
    TTestFrame first = Video(1, 1, 3), second = Video(1, 2, 5);
    b.AddFrame(first.Frame);
    b.AddFrame(second.Frame);

    TBuffer out;
    out.AppendBuffer("xy", 2);
    ASSERT_TRUE(b.GetFrame(f, &out, true));
    EXPECT_EQ(out.GetSize(), 5);
    EXPECT_EQ(f.Data, out.Data.data() + 2);
    EXPECT_EQ(0, std::memcmp(f.Data, first.Bytes.data(), 3));
    ASSERT_TRUE(b.GetFrame(f, &out, false));
    EXPECT_EQ(out.GetSize(), 3);
    EXPECT_EQ(f.Data, out.Data.data());

    TMediaFrame inPlace;
    ASSERT_TRUE(b.GetFrame(inPlace));
    EXPECT_EQ(0, std::memcmp(inPlace.Data, first.Bytes.data(), 3));
    EXPECT_EQ(b.FrameCount(), 2); // looking takes nothing out
    b.DeleteAllFrames();
    EXPECT_EQ(b.FrameCount(), 0);
    EXPECT_EQ(b.PictureCount(), 0);
    EXPECT_EQ(b.PendingBytes(), 0);
}

// ---- Backlog rules of the send buffer

struct TBacklogCase {
    const char* Name;
    std::vector<TTestFrame> In;
    std::vector<TTaken> Out;
};

class SendBufferBacklog : public ::testing::TestWithParam<TBacklogCase> {};

TEST_P(SendBufferBacklog, KeepsWhatTheRulesKeep)
{
    TMediaSendBuffer buffer;
    for (const TTestFrame& f : GetParam().In) buffer.AddMediaFrame(f.Frame);
    EXPECT_EQ(TakeAll(buffer), GetParam().Out);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SendBufferBacklog,
    ::testing::Values(
        TBacklogCase{"H264WaitsForAKeyFrameAudioDoesNot",
                     {Video(301, 1), Audio(2), Video(302, 3), Video(300, 4), Video(301, 5)},
                     // the non-key frame at 3 also dropped the audio pending before it
                     {{mkVideo, 300, 4}, {mkVideo, 301, 5}}},
        TBacklogCase{"AThirdJPEGPictureReplacesTwoPending",
                     {Video(1, 1), Video(1, 2), Video(1, 3), Video(1, 4), Video(1, 5)},
                     {{mkVideo, 1, 5}}},
        TBacklogCase{"AudioOverTwoPicturesEmptiesAndDesynchronizes",
                     {Video(300, 1), Video(301, 2), Audio(3), Video(301, 4), Video(301, 5), Video(300, 6)},
                     {{mkVideo, 300, 6}}},
        TBacklogCase{"NonKeyVideoIsNotDroppedForTheBacklog",
                     {Video(300, 1), Video(301, 2), Video(301, 3), Video(301, 4)},
                     {{mkVideo, 300, 1}, {mkVideo, 301, 2}, {mkVideo, 301, 3}, {mkVideo, 301, 4}}},
        TBacklogCase{"AudioTypesThatLookLikeKeyTypesAreAudio",
                     // 400 is a key type for video but here an audio frame: it may not start video
                     {TTestFrame(mkAudio, 400, 1), Video(101, 2), Video(100, 3)},
                     {{mkVideo, 100, 3}}},
        TBacklogCase{"MetadataIsKeptBeforeVideoStarts",
                     {TTestFrame(mkMetadata, 0, 1), Video(1, 2)},
                     {{mkMetadata, 0, 1}, {mkVideo, 1, 2}}}),
    [](const auto& info) { return info.param.Name; });

TEST(TMediaSendBuffer, UnreadJPEGNeverHoldsMoreThanTwoPictures)
{
    TMediaSendBuffer buffer;
    for (int ms = 0; ms < 200; ++ms) {
        buffer.AddMediaFrame(Video(1, ms).Frame);
        ASSERT_LE(buffer.FrameBuffer().PictureCount(), 2) << ms;
    }
}

TEST(TMediaSendBuffer, TheByteBoundDropsTheBacklogUntilTheNextKeyFrame)
{
    constexpr size_t MiB = 1024 * 1024;
    TMediaSendBuffer buffer;
    buffer.AddMediaFrame(Video(300, 0, MiB).Frame);
    int ms = 1;
    for (; ms <= 7; ++ms) buffer.AddMediaFrame(Video(301, ms, MiB).Frame); // exactly 8 MiB pending
    EXPECT_EQ(buffer.FrameBuffer().PendingBytes(), static_cast<int64_t>(8 * MiB));
    EXPECT_TRUE(buffer.VideoSynchronized());

    buffer.AddMediaFrame(Video(301, ms++, MiB).Frame); // one byte more would pass the bound
    EXPECT_EQ(buffer.FrameBuffer().FrameCount(), 0);
    EXPECT_FALSE(buffer.VideoSynchronized());
    buffer.AddMediaFrame(Video(301, ms++, 10).Frame); // still waiting for a key frame
    buffer.AddMediaFrame(Audio(ms++).Frame);          // audio is taken meanwhile
    buffer.AddMediaFrame(Video(300, ms, 10).Frame);
    buffer.AddMediaFrame(Video(301, ms + 1, 10).Frame);
    EXPECT_EQ(TakeAll(buffer),
              (std::vector<TTaken>{{mkAudio, 201, ms - 1}, {mkVideo, 300, ms}, {mkVideo, 301, ms + 1}}));

    // A key frame that passes the bound replaces the backlog and keeps video going.
    TMediaSendBuffer keyed;
    keyed.MaxPendingBytes = 100;
    keyed.AddMediaFrame(Video(300, 0, 60).Frame);
    keyed.AddMediaFrame(Video(300, 0, 60).Frame); // same picture, so not the picture rule
    EXPECT_EQ(TakeAll(keyed), (std::vector<TTaken>{{mkVideo, 300, 0}}));
    EXPECT_TRUE(keyed.VideoSynchronized());
    // A single frame above the bound still goes through alone.
    keyed.AddMediaFrame(Video(300, 1, 500).Frame);
    EXPECT_EQ(keyed.FrameBuffer().FrameCount(), 1);
}

TEST(TMediaSendBuffer, TakenDataStaysValidUntilTheNextTakeAndIsSharedNotCopied)
{
    TMediaSendBuffer a, b;
    TTestFrame src = Video(1, 1, 32);
    const TSharedMediaFrame shared = TSharedMediaFrame::Copy(src.Frame);
    a.AddMediaFrame(shared);
    b.AddMediaFrame(shared);
    TMediaFrame fa, fb;
    ASSERT_TRUE(a.GetMediaFrame(fa));
    ASSERT_TRUE(b.GetMediaFrame(fb));
    EXPECT_EQ(fa.Data, shared.Frame.Data); // both watchers read the one copy
    EXPECT_EQ(fb.Data, shared.Frame.Data);
    a.AddMediaFrame(Video(1, 2, 32).Frame);
    a.FrameBuffer().DeleteAllFrames(); // the taken frame is no longer pending, yet still readable
    EXPECT_EQ(0, std::memcmp(fa.Data, src.Bytes.data(), 32));
    EXPECT_FALSE(a.GetMediaFrame(fa));
    EXPECT_EQ(fa.Data, nullptr);
    EXPECT_EQ(fa.Len, 0);
}

// ---- Waiting for frames

TEST(TMediaSendBuffer, AWaitEndsOnAFrameOnWakeAndAtItsTime)
{
    TMediaSendBuffer buffer;
    using Clock = std::chrono::steady_clock;

    // Time: nothing comes.
    EXPECT_FALSE(buffer.WaitForFrame(buffer.AddedCount(), Clock::now() + 20ms));

    // A frame from another thread wakes the waiter.
    TGate waiting;
    std::atomic<bool> got{false};
    std::thread reader([&] {
        const uint64_t seen = buffer.AddedCount();
        waiting.Open();
        got = buffer.WaitForFrame(seen, Clock::now() + Deadline);
    });
    ASSERT_TRUE(waiting.Wait());
    buffer.AddMediaFrame(Video(1, 1).Frame);
    reader.join();
    EXPECT_TRUE(got);

    // A frame that came before the wait began is not waited for.
    const uint64_t before = buffer.AddedCount();
    buffer.AddMediaFrame(Video(1, 2).Frame);
    EXPECT_TRUE(buffer.WaitForFrame(before, Clock::now() + Deadline));

    // Wake releases a waiter for good.
    std::thread stopped([&] { EXPECT_FALSE(buffer.WaitForFrame(buffer.AddedCount(), Clock::now() + Deadline)); });
    buffer.Wake();
    stopped.join();
    const auto start = Clock::now();
    EXPECT_FALSE(buffer.WaitForFrame(buffer.AddedCount(), Clock::now() + Deadline));
    EXPECT_LT(Clock::now() - start, Deadline / 2);
}

// ---- Dispatching

TEST(TMediaSendBuffer, WithoutDispatchingNothingIsQueuedOnTheThread)
{
    bool loopMade = true;
    std::thread([&] {
        TMediaSendBuffer buffer;
        bool asked = false;
        buffer.OnCanDispatch = [&](TMediaSendBuffer&, bool&) { asked = true; };
        buffer.AddMediaFrame(Video(1, 1).Frame);
        EXPECT_TRUE(asked);
        loopMade = TMessageLoop::HasCurrent();
    }).join();
    EXPECT_FALSE(loopMade);
}

TEST(TMediaSendBuffer, DispatchHandsFramesOutOnTheCreatingThreadInOrder)
{
    TMessageLoopThread owner("Dispatch Owner");
    std::unique_ptr<TMediaSendBuffer> buffer;
    std::vector<int> sent;
    std::vector<bool> dispatchingSeen;
    TCounter count;
    bool refuse = false;
    owner.Loop()->Send([&] {
        buffer = std::make_unique<TMediaSendBuffer>(true);
        buffer->OnCanDispatch = [&](TMediaSendBuffer&, bool& can) { can = !refuse; };
        buffer->OnSendFrame = [&](TMediaSendBuffer& sender, const TMediaFrame& f) {
            EXPECT_EQ(std::this_thread::get_id(), owner.ThreadId());
            dispatchingSeen.push_back(sender.Dispatching());
            sent.push_back(MsOf(f));
            if (sent.size() == 2) throw std::runtime_error("handler failure");
            count.Add();
        };
    });
    // From this (producer) thread; one key frame and its followers, so the backlog rules drop none.
    for (int ms = 1; ms <= 3; ++ms) buffer->AddMediaFrame(Video(ms == 1 ? 300 : 301, ms).Frame);
    ASSERT_TRUE(count.WaitAtLeast(2));
    owner.Loop()->Send([&] {
        EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(dispatchingSeen, (std::vector<bool>{true, true, true}));
        EXPECT_FALSE(buffer->Dispatching()); // cleared after the failing handler too
        refuse = true;
    });
    buffer->AddMediaFrame(Video(301, 4).Frame);
    owner.Loop()->Send([&] {
        EXPECT_EQ(sent.size(), 3u);                  // refused: left pending for polling
        EXPECT_EQ(buffer->FrameBuffer().FrameCount(), 1);
        buffer.reset();
    });
}
