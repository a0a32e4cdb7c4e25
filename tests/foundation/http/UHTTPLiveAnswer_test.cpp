/*
 * Tests RunLiveAnswerHere, which repeatedly asks a THTTPLiveAnswer for pieces through Next and
 * writes them to a THTTPContext. Between asks it sleeps until Wake or until AskInMs passes. It
 * stops when a step is marked Ended, when a write fails or when the client hangs up, and it calls
 * Closed exactly once in each case. TFakeContext records each write and can fail writes or fake a
 * hang-up, with or without a watch callback. TScriptedAnswer hands out queued steps, and TRunner
 * runs the loop on its own thread so tests can wait on counters and gates with timeouts.
 */
#include "UHTTPLiveAnswer.h"

#include "UHTTPConnectionServer.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fc::test::live_answer_test {

namespace {

// A connection that keeps each write whole, can fail its writes, and can be watched for a hang-up or not.
class TFakeContext : public THTTPContext {
public:
    bool Write(const void* Data, size_t Len) override { return Write(Data, Len, nullptr, 0); }
    // Head and body go into one recorded entry, so a test can see which pieces left in a single
    // write. With FailWrites set, nothing is recorded and the write reports failure.
    bool Write(const void* Head, size_t HeadLen, const void* Body, size_t BodyLen) override
    {
        std::lock_guard g(Lock);
        if (FailWrites) return false;
        Writes.emplace_back(static_cast<const char*>(Head), HeadLen);
        if (BodyLen > 0) Writes.back().append(static_cast<const char*>(Body), BodyLen);
        WriteCount.Add();
        return true;
    }
    bool Connected() override { return Present.load(); }
    bool Stopping() const override { return false; }
    bool WatchHangUp(std::function<void()> OnGone) override
    {
        // Refusing the watch leaves the run with no callback for a hang-up; the HangUpUnwatched
        // case still expects the run to end.
        if (!Watchable) return false;
        std::lock_guard g(Lock);
        Gone = std::move(OnGone);
        return true;
    }
    void UnwatchHangUp() override
    {
        std::lock_guard g(Lock);
        Gone = nullptr;
    }
    bool Secure() const override { return false; }
    const String& RemoteIP() const override { return FIP; }
    uint16_t RemotePort() const override { return 1; }
    uint16_t LocalPort() const override { return 2; }

    std::vector<std::string> TakenWrites()
    {
        std::lock_guard g(Lock);
        return Writes;
    }
    void HangUp()
    {
        // Present is cleared before the callback runs, so a run woken by it already sees
        // Connected() as false.
        Present = false;
        std::function<void()> gone;
        {
            std::lock_guard g(Lock);
            gone = Gone;
        }
        if (gone) gone();
    }

    std::mutex Lock;
    std::vector<std::string> Writes;
    TCounter WriteCount;
    bool FailWrites = false;
    bool Watchable = true;
    std::atomic<bool> Present{true};
    std::function<void()> Gone;

private:
    bool SendHead(const String&) override { return true; }
    const String FIP = "127.0.0.1";
};

// Gives what the test queued, one step a Next; with nothing queued, none and AskInMs.
class TScriptedAnswer : public THTTPLiveAnswer {
public:
    struct TStep {
        std::vector<std::string> Pieces;
        bool Ended = false;
    };
    void Queue(TStep Step)
    {
        std::lock_guard g(FLock);
        FSteps.push_back(std::move(Step));
    }
    TNext Next(THTTPPieces& Parts) override
    {
        Asked.Add();
        std::lock_guard g(FLock);
        TNext next;
        // A negative AskInMs makes the run sleep until Wake; the value 1 makes it ask again after
        // about a millisecond with no wake.
        next.AskInMs = IdleAskInMs;
        // An empty queue yields no pieces and no end, so the run goes back to waiting.
        if (FSteps.empty()) return next;
        for (const std::string& p : FSteps.front().Pieces) Parts.push_back(THTTPPiece::Text(p));
        next.Ended = FSteps.front().Ended;
        FSteps.pop_front();
        return next;
    }
    void Closed() override { ClosedCount.Add(); }

    std::atomic<int64_t> IdleAskInMs{-1};
    TCounter Asked;
    TCounter ClosedCount;

private:
    std::mutex FLock;
    std::deque<TStep> FSteps;
};

// RunLiveAnswerHere on its own thread; Done opens when it returned.
class TRunner {
public:
    TRunner(TFakeContext& context, TScriptedAnswer& answer)
        : FThread([&, this] {
              // RunLiveAnswerHere blocks until the answer ends; opening Done afterwards lets a
              // test wait with a timeout instead of blocking in join.
              RunLiveAnswerHere(context, answer);
              Done.Open();
          })
    {
    }
    // The join blocks until the run returns, so each test must end the run before the runner
    // leaves scope.
    ~TRunner() { FThread.join(); }
    TGate Done;

private:
    std::thread FThread;
};

} // namespace

TEST(RunLiveAnswerHere, WritesAPartsHeadWithItsBodyInOrderAndEndsWithTheAnswer)
{
    TFakeContext context;
    TScriptedAnswer answer;
    answer.Queue({{"head1", "body1", "head2"}});
    answer.Queue({{"head3", "body3"}, true});
    RunLiveAnswerHere(context, answer);
    EXPECT_EQ(context.TakenWrites(), (std::vector<std::string>{"head1body1", "head2", "head3body3"}));
    EXPECT_EQ(answer.ClosedCount.Value(), 1);
    // The waker no longer reaches the finished run.
    answer.Wake();
}

TEST(RunLiveAnswerHere, SleepsUntilAWakeOrAskInMs)
{
    for (const int64_t ask : {int64_t(-1), int64_t(1)}) {
        SCOPED_TRACE(ask);
        TFakeContext context;
        TScriptedAnswer answer;
        answer.IdleAskInMs = ask;
        TRunner run(context, answer);
        if (ask < 0) {
            // Waiting for the first empty ask means the Wake that follows reaches a run that has
            // already gone idle.
            ASSERT_TRUE(answer.Asked.WaitAtLeast(1));
            answer.Queue({{"part"}});
            answer.Wake();
        } else {
            // Asked again on its own, with nothing woken.
            ASSERT_TRUE(answer.Asked.WaitAtLeast(3));
            answer.Queue({{"part"}});
        }
        ASSERT_TRUE(context.WriteCount.WaitAtLeast(1));
        // An empty ended step stops the run without adding a write; its Wake is needed only in the
        // sleep-until-woken case.
        answer.Queue({{}, true});
        answer.Wake();
        ASSERT_TRUE(run.Done.Wait());
        EXPECT_EQ(context.TakenWrites(), std::vector<std::string>{"part"});
        EXPECT_EQ(answer.ClosedCount.Value(), 1);
    }
}

TEST(RunLiveAnswerHere, EndsWhenAWriteFailsOrTheClientLeavesWatchedOrNot)
{
    enum TEnd { WriteFails, HangUpWatched, HangUpUnwatched };
    for (const TEnd end : {WriteFails, HangUpWatched, HangUpUnwatched}) {
        SCOPED_TRACE(end);
        TFakeContext context;
        context.Watchable = end != HangUpUnwatched;
        // With failing writes, the first queued piece ends the run with no hang-up involved.
        context.FailWrites = end == WriteFails;
        TScriptedAnswer answer;
        answer.Queue({{"part"}});
        TRunner run(context, answer);
        if (end != WriteFails) {
            ASSERT_TRUE(context.WriteCount.WaitAtLeast(1));
            // A second ask shows the run is back in its idle wait after the write, so the hang-up
            // arrives while it sleeps.
            ASSERT_TRUE(answer.Asked.WaitAtLeast(2));
            context.HangUp();
        }
        ASSERT_TRUE(run.Done.Wait());
        EXPECT_EQ(answer.ClosedCount.Value(), 1);
    }
}

} // namespace fc::test::live_answer_test
