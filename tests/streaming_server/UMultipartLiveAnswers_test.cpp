/*
 * Tests the live multipart answers: a media answer that turns a slot's buffered frames into
 * multipart parts, and an event answer that sends a slot's device events and keep-alives. Each
 * test drives an answer through TFakeLoop, which sets the answer's waker to count wakes, calls
 * Next and joins the returned pieces into one string. That string is compared with parts built by
 * Part. Time moves only through Advance on the fake ticks, so the AskInMs values can be checked
 * exactly. The tests also check part order, storage shared through owner pointers, and ending
 * after a stop or cut with the input or subscription handed back on Closed.
 */
#include "UMultipartLiveAnswers.h"

#include "UFieldCasterDeviceEventNotification.h"
#include "UStreamInput.h"

#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace fc::test::multipart_live_answers_test {

namespace {

// Part writes this same text literally as each part's first line, so a change here must be made
// there too.
const String Boundary = "--TervalonBoundary";
const String Slot = "CAM_1";

// The server's side of a live answer, without sockets: asks Next and keeps the bytes, counts the wakes.
class TFakeLoop {
public:
    // The destructor clears the waker set here, since the callback captures this loop.
    explicit TFakeLoop(THTTPLiveAnswer& answer) : FAnswer(answer)
    {
        FAnswer.Waker()->Set([this] { ++Wakes; });
    }
    ~TFakeLoop() { FAnswer.Waker()->Clear(); }

    // Pieces is cleared first, so after a Pull it holds only this Next's pieces, which tests index
    // directly; Last keeps Ended and AskInMs for the checks that follow.
    std::string Pull()
    {
        Pieces.clear();
        Last = FAnswer.Next(Pieces);
        std::string bytes;
        for (const THTTPPiece& p : Pieces) bytes.append(p.Data, p.Len);
        return bytes;
    }

    std::atomic<int> Wakes{0};
    THTTPPieces Pieces;
    THTTPLiveAnswer::TNext Last;

private:
    THTTPLiveAnswer& FAnswer;
};

// Builds the expected bytes of one part: boundary line, type, length of the body, blank line,
// body, with nothing after the body; Part("image/jpeg", "abc") says Content-Length: 3.
std::string Part(const std::string& type, const std::string& body)
{
    return "--TervalonBoundary\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string BytesOf(const TTestFrame& f) { return std::string(f.Bytes.begin(), f.Bytes.end()); }

// True only when both pointers share one control block, that is when neither orders before the
// other; an empty a gives false, so an unset Owner never matches.
bool SameOwner(const std::shared_ptr<const void>& a, const std::shared_ptr<const void>& b)
{
    return a && !a.owner_before(b) && !b.owner_before(a);
}

// The ms argument becomes the frame's time and len its size; tests vary len so that Content-Length
// tells which frame came out.
TTestFrame Jpeg(int ms, size_t len = 6) { return TTestFrame(mkVideo, 1, ms, len); }
TTestFrame Pcm(int ms, size_t len = 4) { return TTestFrame(mkAudio, 100, ms, len); }

// Renders "JPEG:" plus the slot name and keeps the pointer it returned, so a test can check that
// the part's body shares that storage.
class TPicture : public TWaitingPictureProvider {
public:
    std::shared_ptr<const TBytes> RenderWaitingImage(const String& deviceName) override
    {
        const String text = "JPEG:" + deviceName;
        Last = std::make_shared<const TBytes>(text.begin(), text.end());
        return Last;
    }
    std::shared_ptr<const TBytes> Last;
};

} // namespace

// ---- Live media

TEST(LiveMediaAnswer, GivesWholePartsOfTheKindsAskedForInOrder)
{
    struct TCase {
        const char* Name;
        bool Video, Audio;
        std::vector<int> Expected;  // indexes into the frames sent
    };
    const TCase cases[] = {
        {"both", true, true, {0, 1, 2, 3}},
        {"video only", true, false, {0, 2}},
        {"audio only", false, true, {1, 3}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStreamerInput streamer(nullptr, FakeTicks);
        TLiveMediaAnswer answer(streamer, Slot, Boundary, c.Video, c.Audio);
        TFakeLoop loop(answer);
        // Before any frame the answer has nothing to give.
        EXPECT_EQ(loop.Pull(), "");
        // One picture's time stamp: the buffer drops nothing.
        const std::vector<TTestFrame> frames = {Jpeg(0), Pcm(0), Jpeg(0, 9), Pcm(0, 3)};
        for (const TTestFrame& f : frames) streamer.InputMediaFrame(Slot, f.Frame);
        std::string expected;
        for (int i : c.Expected) {
            const TTestFrame& f = frames[i];
            // The content type follows the frame's kind: video parts are image/jpeg, audio parts
            // audio/basic.
            expected += Part(f.Frame.MediaKind == mkVideo ? "image/jpeg" : "audio/basic", BytesOf(f));
        }
        EXPECT_EQ(loop.Pull(), expected);
        // Nothing left: it waits for a wake, not a time.
        EXPECT_FALSE(loop.Last.Ended);
        EXPECT_EQ(loop.Last.AskInMs, -1);
        EXPECT_EQ(loop.Pull(), "");
    }
}

TEST(LiveMediaAnswer, APartSharesTheFrameStorageAndOutlivesTheNextTake)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TLiveMediaAnswer answer(streamer, Slot, Boundary, true, true);
    TFakeLoop loop(answer);
    TTestFrame f = Jpeg(0, 32);
    const TSharedMediaFrame shared = TSharedMediaFrame::Copy(f.Frame);
    streamer.InputMediaFrame(Slot, shared);
    loop.Pull();
    // One part is two pieces, header then body; the body piece points straight at the frame's
    // shared storage rather than a copy.
    ASSERT_EQ(loop.Pieces.size(), 2u);
    const THTTPPiece body = loop.Pieces[1];
    EXPECT_TRUE(SameOwner(body.Owner, shared.Storage));
    EXPECT_EQ(static_cast<const void*>(body.Data), static_cast<const void*>(shared.Storage.get()));
    // Taken on, the piece still holds what it pointed at.
    streamer.InputMediaFrame(Slot, Jpeg(40, 32).Frame);
    loop.Pull();
    // The later frame was taken, yet the kept body still reads the first frame's bytes, because
    // its Owner keeps that storage alive.
    EXPECT_EQ(std::string(body.Data, body.Len), BytesOf(f));
}

TEST(LiveMediaAnswer, AClientThatFellBehindSkipsWholeFramesTheBufferDropped)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TLiveMediaAnswer answer(streamer, Slot, Boundary, true, true);
    TFakeLoop loop(answer);
    std::vector<TTestFrame> frames;
    // Times 0, 40, 80, 120 and 160 ms with sizes 10 to 14; only frames[4] may come out.
    for (int i = 0; i < 5; ++i) frames.push_back(Jpeg(i * 40, 10 + i));
    for (const TTestFrame& f : frames) streamer.InputMediaFrame(Slot, f.Frame);
    // Past two pictures a key frame drops the backlog: the newest survives, whole.
    EXPECT_EQ(loop.Pull(), Part("image/jpeg", BytesOf(frames[4])));
}

TEST(LiveMediaAnswer, AtMostAFewPartsANextAndAskedAgainAtOnceForTheRest)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TLiveMediaAnswer answer(streamer, Slot, Boundary, true, true);
    TFakeLoop loop(answer);
    // One picture's worth of audio: the buffer keeps it all.
    const int total = KMaxLivePartsPerNext + 2;
    for (int i = 0; i < total; ++i) streamer.InputMediaFrame(Slot, Pcm(0).Frame);
    loop.Pull();
    // Two pieces per part: the first Next stops at KMaxLivePartsPerNext parts and asks again at
    // once with 0; the second gets the two parts left, four pieces, and waits with -1.
    EXPECT_EQ(loop.Pieces.size(), 2u * KMaxLivePartsPerNext);
    EXPECT_EQ(loop.Last.AskInMs, 0);
    loop.Pull();
    EXPECT_EQ(loop.Pieces.size(), 4u);
    EXPECT_EQ(loop.Last.AskInMs, -1);
}

TEST(LiveMediaAnswer, AFrameWakesItOnceAfterItFoundNothing)
{
    TStreamerInput streamer(nullptr, FakeTicks);
    TLiveMediaAnswer answer(streamer, Slot, Boundary, true, true);
    TFakeLoop loop(answer);
    streamer.InputMediaFrame(Slot, Jpeg(0).Frame);
    streamer.InputMediaFrame(Slot, Pcm(0).Frame);
    // Two frames, one wake: the second frame comes before anything was taken, so it does not wake
    // again.
    EXPECT_EQ(loop.Wakes, 1);
    loop.Pull();
    const TTestFrame pending = Jpeg(40);
    streamer.InputMediaFrame(Slot, pending.Frame);
    // The Pull emptied the buffer, so the next frame wakes the answer again.
    EXPECT_EQ(loop.Wakes, 2);
    // Timed out before it was taken, the frame waits for input to resume; the frame that resumes it wakes the
    // answer, though no take found the buffer empty since.
    Advance(KStreamInputTimeoutMs + 1);
    // Past the time-out the pending frame is held back, and with no waiting picture set there is
    // nothing to give and no timed ask.
    EXPECT_EQ(loop.Pull(), "");
    EXPECT_EQ(loop.Last.AskInMs, -1);
    const TTestFrame later = Jpeg(80);
    streamer.InputMediaFrame(Slot, later.Frame);
    EXPECT_EQ(loop.Wakes, 3);
    EXPECT_EQ(loop.Pull(), Part("image/jpeg", BytesOf(pending)) + Part("image/jpeg", BytesOf(later)));
}

TEST(LiveMediaAnswer, EndsAfterAWakeOnceItsInputIsStoppedAndClosedGivesTheInputBack)
{
    const std::function<void(TStreamerInput&)> stops[] = {
        [](TStreamerInput& s) { s.Stop(Slot); },
        [](TStreamerInput& s) { s.ClearStreamers(); },
    };
    for (const auto& stop : stops) {
        TStreamerInput streamer(nullptr, FakeTicks);
        auto answer = std::make_shared<TLiveMediaAnswer>(streamer, Slot, Boundary, true, true);
        TFakeLoop loop(*answer);
        loop.Pull();
        streamer.InputMediaFrame(Slot, Jpeg(0).Frame);
        const int before = loop.Wakes;
        stop(streamer);
        // Either kind of stop wakes the answer so it can see that it ended.
        EXPECT_GT(loop.Wakes, before);
        EXPECT_EQ(loop.Pull(), "");
        EXPECT_TRUE(loop.Last.Ended);
        // The input stays registered until Closed, which deletes it; a Pull after that still
        // reports Ended with no bytes.
        EXPECT_EQ(streamer.Count(), 1);
        answer->Closed();
        EXPECT_EQ(streamer.Count(), 0);
        EXPECT_TRUE(loop.Pull().empty());
        EXPECT_TRUE(loop.Last.Ended);
    }
}

TEST(LiveMediaAnswer, TheWaitingPictureComesDueThroughAskInMsAndIsShared)
{
    TPicture pictures;
    TStreamerInput streamer(&pictures, FakeTicks);
    TLiveMediaAnswer answer(streamer, Slot, Boundary, true, false);
    // The picture is only offered once switched on; with no frame yet the input already counts as
    // timed out.
    answer.Input().SetWaitingInputMessage(true);
    TFakeLoop loop(answer);
    const std::string picture = Part("image/jpeg", "JPEG:" + Slot);
    EXPECT_EQ(loop.Pull(), picture);
    EXPECT_TRUE(SameOwner(loop.Pieces.at(1).Owner, pictures.Last));
    // The next picture is due a whole interval on; one ms before that, AskInMs is the 1 ms still
    // to wait.
    EXPECT_EQ(loop.Last.AskInMs, KWaitingPictureIntervalMs);
    Advance(KWaitingPictureIntervalMs - 1);
    EXPECT_EQ(loop.Pull(), "");
    EXPECT_EQ(loop.Last.AskInMs, 1);
    Advance(1);
    EXPECT_EQ(loop.Pull(), picture);
    // A frame ends the waiting; the picture is due again only once the input timed out once more.
    const TTestFrame f = Jpeg(0);
    streamer.InputMediaFrame(Slot, f.Frame);
    EXPECT_EQ(loop.Pull(), Part("image/jpeg", BytesOf(f)));
    // Counted from the frame just taken: the input times out only after more than
    // KStreamInputTimeoutMs, hence the extra ms.
    EXPECT_EQ(loop.Last.AskInMs, KStreamInputTimeoutMs + 1);
}

// ---- Live events

TEST(LiveEventAnswer, AKeepAliveAtOnceThenEveryIntervalAsAskInMsTells)
{
    TFCDeviceEventManager events;
    // 1000 is the keep-alive interval in ms.
    TLiveEventAnswer answer(events, Slot, Boundary, 1000, FakeTicks);
    TFakeLoop loop(answer);
    const std::string keepAlive = Part("application/event", "EventType=KEEP_ALIVE\r\n");
    EXPECT_EQ(loop.Pull(), keepAlive);
    EXPECT_EQ(loop.Last.AskInMs, 1000);
    Advance(400);
    EXPECT_EQ(loop.Pull(), "");
    // 400 ms of the 1000 have passed, so the next ask is 600 ms away.
    EXPECT_EQ(loop.Last.AskInMs, 600);
    Advance(600);
    EXPECT_EQ(loop.Pull(), keepAlive);
    EXPECT_EQ(loop.Last.AskInMs, 1000);
    // Late asks do not bunch keep-alives up: one per ask, the next a whole interval on.
    Advance(2500);
    EXPECT_EQ(loop.Pull(), keepAlive);
    EXPECT_EQ(loop.Last.AskInMs, 1000);
}

TEST(LiveEventAnswer, AnEventWakesItAndGoesOutAsItsSharedBodyBeforeAKeepAliveDue)
{
    TFCDeviceEventManager events;
    TLiveEventAnswer answer(events, Slot, Boundary, 1000, FakeTicks);
    TFakeLoop loop(answer);
    loop.Pull();
    const TFCSharedDeviceEvent other = std::make_shared<TFCDeviceEventEndStreaming>("CAM_2");
    events.NotifyEvent(other);
    // An event for another slot neither wakes this answer nor goes out on it.
    EXPECT_EQ(loop.Wakes, 0);
    const TFCSharedDeviceEvent event = std::make_shared<TFCDeviceEventEndStreaming>(Slot);
    events.NotifyEvent(event);
    EXPECT_EQ(loop.Wakes, 1);
    Advance(1000);
    // The event goes out first, then the keep-alive that fell due in the same Advance.
    EXPECT_EQ(loop.Pull(), Part("application/event", "EventType=END_STREAMING\r\n") +
                               Part("application/event", "EventType=KEEP_ALIVE\r\n"));
    EXPECT_TRUE(SameOwner(loop.Pieces.at(1).Owner, event->PartBody()));
}

TEST(LiveEventAnswer, EndsAfterAWakeWhenItsSubscriptionIsCutOrClosed)
{
    const std::function<void(TFCDeviceEventManager&, TFCDeviceEventNotificator&)> ends[] = {
        [](TFCDeviceEventManager& m, TFCDeviceEventNotificator&) {
            const TFCSharedDeviceEvent e = std::make_shared<TFCDeviceEventEndStreaming>(Slot);
            // The most events the queue can hold at the smallest size; notifying one more than
            // that, to an answer that never pulls, cuts the subscription.
            const size_t fit = TFCDeviceEventNotificator::MaxQueuedBytes / TFCDeviceEventNotificator::MinQueuedEventBytes;
            for (size_t i = 0; i <= fit; ++i) m.NotifyEvent(e);
        },
        [](TFCDeviceEventManager&, TFCDeviceEventNotificator& n) { n.Close(); },
    };
    for (const auto& end : ends) {
        TFCDeviceEventManager events;
        auto answer = std::make_shared<TLiveEventAnswer>(events, Slot, Boundary, 1000, FakeTicks);
        TFakeLoop loop(*answer);
        loop.Pull();
        end(events, answer->Subscription());
        EXPECT_GT(loop.Wakes, 0);
        EXPECT_EQ(loop.Pull(), "");
        EXPECT_TRUE(loop.Last.Ended);
        answer->Closed();
        // Closed removes the answer's notificator from the manager.
        EXPECT_EQ(events.NotificatorCount(), 0);
    }
}

} // namespace fc::test::multipart_live_answers_test
