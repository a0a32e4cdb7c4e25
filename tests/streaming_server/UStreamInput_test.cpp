#include "UStreamInput.h"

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

TTestFrame Jpeg(int ms, size_t len = 8) { return TTestFrame(mkVideo, 1, ms, len); }

// Stands in for the encoder: a recognisable "picture" per slot name, and how often it was drawn.
class TCountingPictures : public TWaitingPictureProvider {
public:
    std::shared_ptr<const TBytes> RenderWaitingImage(const String& deviceName) override
    {
        Calls.Add();
        if (Fail) return nullptr;
        const String text = "JPEG:" + deviceName;
        return std::make_shared<const TBytes>(text.begin(), text.end());
    }
    TCounter Calls;
    std::atomic<bool> Fail{false};
};

String AsText(const TMediaFrame& f)
{
    return f.Len > 0 ? String(reinterpret_cast<const char*>(f.Data), f.Len) : String();
}

} // namespace

// ---- Fan-out

TEST(TStreamerInput, AFrameReachesEveryInputOfItsSlotAndNoOther)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TStreamInput* a = streamer.GetNewMediaStreamer("DEVICE_1");
    TStreamInput* b = streamer.GetNewMediaStreamer("device_1"); // names compare without regard to case
    TStreamInput* c = streamer.GetNewMediaStreamer("DEVICE_1");
    TStreamInput* other = streamer.GetNewMediaStreamer("DEVICE_11");
    streamer.InputMediaFrame("DEVICE_2", Jpeg(0).Frame); // a slot nobody watches
    TTestFrame f = Jpeg(5, 64);
    streamer.InputMediaFrame("Device_1", f.Frame);
    std::memset(f.Bytes.data(), 0, f.Bytes.size()); // the producer's buffer is reused at once

    const uint8_t* shared = nullptr;
    for (TStreamInput* in : {a, b, c}) {
        TMediaFrame got;
        ASSERT_TRUE(in->GetMediaFrame(got)) << in->DeviceName;
        EXPECT_EQ(MsOf(got), 5);
        ASSERT_EQ(got.Len, 64);
        EXPECT_EQ(got.Data[1], Jpeg(5).Bytes[1]);
        if (!shared) shared = got.Data;
        EXPECT_EQ(got.Data, shared); // one copy for all watchers
        EXPECT_FALSE(in->GetMediaFrame(got));
    }
    TMediaFrame none;
    EXPECT_FALSE(other->GetMediaFrame(none));
    EXPECT_EQ(streamer.Count(), 4);
}

TEST(TStreamerInput, DeletedInputsLeaveTheFanOutAndForeignOnesAreIgnored)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TStreamInput* a = streamer.GetNewMediaStreamer("DEVICE_1");
    TStreamInput* b = streamer.GetNewMediaStreamer("DEVICE_1");
    streamer.DeleteMediaStreamer(a);
    streamer.DeleteMediaStreamer(nullptr);
    TStreamInput foreign("DEVICE_1");
    streamer.DeleteMediaStreamer(&foreign);
    EXPECT_EQ(streamer.Count(), 1);
    streamer.InputMediaFrame("DEVICE_1", Jpeg(1).Frame);
    TMediaFrame got;
    EXPECT_TRUE(b->GetMediaFrame(got));
    streamer.DeleteMediaStreamer(b);
    streamer.InputMediaFrame("DEVICE_1", Jpeg(2).Frame); // no watcher left: nothing to do
    EXPECT_EQ(streamer.Count(), 0);
}

TEST(TStreamerInput, StopEndsTheFirstInputOfASlotAndClearEndsAll)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TStreamInput* first = streamer.GetNewMediaStreamer("DEVICE_1");
    TStreamInput* second = streamer.GetNewMediaStreamer("DEVICE_1");
    TStreamInput* other = streamer.GetNewMediaStreamer("DEVICE_2");
    streamer.Stop("device_1");
    EXPECT_TRUE(first->Stopped());
    EXPECT_FALSE(second->Stopped());
    streamer.Stop("DEVICE_9"); // no such input: nothing
    streamer.ClearStreamers();
    EXPECT_TRUE(second->Stopped());
    EXPECT_TRUE(other->Stopped());
    EXPECT_EQ(streamer.Count(), 3); // stopped inputs stay until their owners delete them
}

// ---- The waiting picture

TEST(TStreamInput, OffersTheWaitingPictureAtMostEvery900ms)
{
    TCountingPictures pictures;
    TStreamerInput streamer(&pictures, FakeTicks);
    TStreamInput* in = streamer.GetNewMediaStreamer("DEVICE_3");
    TMediaFrame f;
    EXPECT_TRUE(in->IsTimedOut()); // no frame yet
    EXPECT_FALSE(in->GetMediaFrame(f)); // picture off

    in->SetWaitingInputMessage(true);
    in->SetWaitingInputMessage(true); // same value: not drawn again
    EXPECT_EQ(pictures.Calls.Value(), 1);
    ASSERT_TRUE(in->GetMediaFrame(f)); // at once
    EXPECT_EQ(AsText(f), "JPEG:DEVICE_3");
    EXPECT_EQ(f.MediaKind, mkVideo);
    EXPECT_EQ(f.RawFrameType, 1);
    EXPECT_NEAR(f.Timestamp, Now(), 1.0 / 86400.0);

    struct {
        uint32_t Step;
        bool Offered;
    } const steps[] = {{0, false}, {899, false}, {1, true}, {450, false}, {450, true}, {5000, true}};
    for (const auto& s : steps) {
        Advance(s.Step);
        EXPECT_EQ(in->GetMediaFrame(f), s.Offered) << "after " << s.Step << " ms";
    }

    in->SetWaitingInputMessage(false);
    EXPECT_TRUE(in->WaitingPicture().empty());
    Advance(1000);
    EXPECT_FALSE(in->GetMediaFrame(f));

    // A picture that cannot be drawn still goes out, as a JPEG frame of no bytes.
    pictures.Fail = true;
    in->SetWaitingInputMessage(true);
    ASSERT_TRUE(in->GetMediaFrame(f));
    EXPECT_EQ(f.Len, 0);
    EXPECT_EQ(f.RawFrameType, 1);
}

TEST(TStreamInput, AfterMoreThan5000msWithoutFramesThePictureTakesOverAndPendingFramesWait)
{
    TCountingPictures pictures;
    TStreamerInput streamer(&pictures, FakeTicks);
    TStreamInput* in = streamer.GetNewMediaStreamer("DEVICE_1");
    in->SetWaitingInputMessage(true);
    streamer.InputMediaFrame("DEVICE_1", Jpeg(1).Frame);
    streamer.InputMediaFrame("DEVICE_1", Jpeg(2).Frame);
    TMediaFrame f;
    Advance(5000);
    EXPECT_FALSE(in->IsTimedOut());
    ASSERT_TRUE(in->GetMediaFrame(f));
    EXPECT_EQ(MsOf(f), 1);

    Advance(1);
    EXPECT_TRUE(in->IsTimedOut());
    ASSERT_TRUE(in->GetMediaFrame(f));
    EXPECT_EQ(AsText(f), "JPEG:DEVICE_1");
    EXPECT_FALSE(in->GetMediaFrame(f)); // pending frame kept, picture not due

    streamer.InputMediaFrame("DEVICE_1", Jpeg(3).Frame); // input resumes: the older pending frame first
    ASSERT_TRUE(in->GetMediaFrame(f));
    EXPECT_EQ(MsOf(f), 2);
    ASSERT_TRUE(in->GetMediaFrame(f));
    EXPECT_EQ(MsOf(f), 3);
}

// ---- Waiting readers (real clock)

TEST(TStreamInput, AWaitingReaderWakesForFramesAndForStop)
{
    TStreamerInput streamer;
    TStreamInput* in = streamer.GetNewMediaStreamer("DEVICE_1");
    TCounter received;
    std::vector<int> order;
    std::thread reader([&] {
        TMediaFrame f;
        while (in->WaitMediaFrame(f, Deadline)) {
            order.push_back(MsOf(f));
            received.Add();
        }
    });
    // One frame at a time, each only after the previous one arrived, so none is dropped as backlog.
    for (int ms = 1; ms <= 20; ++ms) {
        streamer.InputMediaFrame("DEVICE_1", Jpeg(ms).Frame);
        ASSERT_TRUE(received.WaitAtLeast(ms));
    }
    streamer.ClearStreamers(); // releases the waiting reader long before its time-out
    reader.join();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i + 1);

    TMediaFrame f;
    EXPECT_FALSE(in->WaitMediaFrame(f, Deadline)); // stopped: at once
    streamer.DeleteMediaStreamer(in);
}

TEST(TStreamInput, AWaitEndsAtItsTimeOrWhenTheWaitingPictureComesDue)
{
    TCountingPictures pictures;
    TStreamerInput streamer(&pictures);
    TStreamInput* in = streamer.GetNewMediaStreamer("DEVICE_1");
    TMediaFrame f;
    const uint32_t start = TickCount();
    EXPECT_FALSE(in->WaitMediaFrame(f, 30ms)); // no picture offered: only the time ends it
    EXPECT_GE(TickElapsed(start), 29u);

    in->SetWaitingInputMessage(true);
    ASSERT_TRUE(in->WaitMediaFrame(f, Deadline)); // the first picture at once
    const uint32_t first = in->LastWaitingPictureTick();
    ASSERT_TRUE(in->WaitMediaFrame(f, Deadline)); // the next one when due
    EXPECT_EQ(AsText(f), "JPEG:DEVICE_1");
    EXPECT_GE(TickDiff(first, in->LastWaitingPictureTick()), KWaitingPictureIntervalMs);
}

// ---- Slow and stalled readers

TEST(TStreamerInput, AStalledReaderHoldsUpNeitherTheProducerNorTheOtherReaders)
{
    TStreamerInput streamer;
    TStreamInput* fast = streamer.GetNewMediaStreamer("DEVICE_1");
    TStreamInput* stalled = streamer.GetNewMediaStreamer("DEVICE_1");
    constexpr int Frames = 2000;

    TGate stalledTookOne, release;
    std::thread stalledReader([&] {
        TMediaFrame f;
        ASSERT_TRUE(stalled->WaitMediaFrame(f, Deadline));
        stalledTookOne.Open();
        release.Wait(); // stuck writing to its client, holding the frame it took
        EXPECT_EQ(f.Data[0], static_cast<uint8_t>(f.Data[1] - 1)); // still readable
        while (stalled->GetMediaFrame(f)) {
        }
    });
    std::atomic<int> lastFast{-1};
    std::thread fastReader([&] {
        TMediaFrame f;
        while (lastFast < Frames - 1 && fast->WaitMediaFrame(f, Deadline)) lastFast = MsOf(f);
    });

    streamer.InputMediaFrame("DEVICE_1", Jpeg(0, 1024).Frame);
    ASSERT_TRUE(stalledTookOne.Wait());
    int maxPictures = 0;
    for (int ms = 1; ms < Frames; ++ms) {
        streamer.InputMediaFrame("DEVICE_1", Jpeg(ms, 1024).Frame);
        maxPictures = std::max(maxPictures, stalled->SendBuffer.FrameBuffer().PictureCount());
    }
    // The producer got through every frame while one reader sat still; the other saw the newest frame.
    fastReader.join();
    EXPECT_EQ(lastFast.load(), Frames - 1);
    EXPECT_LE(maxPictures, KMaxPendingPictures);

    // Between key frames the byte bound holds the stalled reader's backlog.
    streamer.InputMediaFrame("DEVICE_1", TTestFrame(mkVideo, 300, Frames).Frame);
    int64_t maxBytes = 0;
    for (int i = 1; i <= 300; ++i) {
        streamer.InputMediaFrame("DEVICE_1", TTestFrame(mkVideo, 301, Frames + i, 64 * 1024).Frame);
        maxBytes = std::max(maxBytes, stalled->SendBuffer.FrameBuffer().PendingBytes());
    }
    EXPECT_LE(maxBytes, KMaxPendingBytes);
    release.Open();
    stalledReader.join();
}

// ---- Concurrent churn: HTTP threads come and go while frames flow

TEST(TStreamerInput, ReadersComingAndGoingWhileFramesFlow)
{
    TStreamerInput streamer;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        int ms = 0;
        TTestFrame f = Jpeg(0, 256);
        while (!done) {
            f.Frame.Timestamp = KBase + (ms++) * KMs;
            streamer.InputMediaFrame(ms % 2 ? "DEVICE_1" : "device_2", f.Frame);
            std::this_thread::yield();
        }
    });
    TCounter served;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                TStreamInput* in = streamer.GetNewMediaStreamer(t % 2 ? "device_1" : "DEVICE_2");
                TMediaFrame f;
                if (in->WaitMediaFrame(f, Deadline)) served.Add();
                streamer.DeleteMediaStreamer(in);
            }
        });
    for (auto& c : clients) c.join();
    done = true;
    producer.join();
    EXPECT_EQ(served.Value(), 200);
    EXPECT_EQ(streamer.Count(), 0);
}
