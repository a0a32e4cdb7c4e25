/*
 * Tests TMessageLoop, which is one queue per thread, created on first use by Current and owned by
 * that thread. Post queues a procedure from any thread, and the owner runs it through Run,
 * ProcessMessages, RunUntil or RunOne. Send waits until the procedure has run, runs it at once on
 * the owner thread, and answers false when the owner ends first. Driving a loop from any thread
 * but its owner throws, and a loop whose thread has ended drops its queue and every later post.
 * TIdleLoopThread gives a loop that never runs until its thread is let go.
 */
#include "UMessageLoop.h"
#include "UThreadName.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// A loop of a plain thread that never runs it, until the test lets the thread end.
class TIdleLoopThread {
public:
    // Blocks until the new thread has created its loop. The promise lives on the constructor's
    // stack, and loop.get() waits for set_value, so the thread has finished with the promise
    // before the constructor returns.
    TIdleLoopThread()
    {
        std::promise<std::shared_ptr<TMessageLoop>> ready;
        auto loop = ready.get_future();
        FThread = std::thread([this, &ready] {
            ready.set_value(TMessageLoop::Current());
            // The thread never runs its loop; it only waits for the gate, so anything posted to it
            // stays queued.
            FExit.Wait();
        });
        Loop = loop.get();
    }
    ~TIdleLoopThread() { End(); }
    // Called by the test and again by the destructor. The second call only opens the gate again,
    // because the thread is no longer joinable.
    void End()
    {
        FExit.Open();
        if (FThread.joinable())
            FThread.join();
    }
    std::shared_ptr<TMessageLoop> Loop;

private:
    TGate FExit;
    std::thread FThread;
};

} // namespace

TEST(UMessageLoop, CurrentIsOnePerThreadAndOwnedByIt)
{
    auto mine = TMessageLoop::Current();
    EXPECT_EQ(mine, TMessageLoop::Current());
    EXPECT_TRUE(TMessageLoop::HasCurrent());
    EXPECT_TRUE(mine->IsOwnerThread());

    std::shared_ptr<TMessageLoop> other;
    bool hadOneBefore = true;
    std::thread([&] {
        // A new thread has no loop until it first calls Current.
        hadOneBefore = TMessageLoop::HasCurrent();
        other = TMessageLoop::Current();
    }).join();
    EXPECT_FALSE(hadOneBefore);
    EXPECT_NE(mine, other);
    // IsOwnerThread is checked against the calling thread, not the thread that created the loop.
    EXPECT_FALSE(other->IsOwnerThread());
}

TEST(UMessageLoop, PostsRunOnTheOwnerThreadInOrderPerPoster)
{
    TMessageLoopThread owner("Loop Test");
    constexpr int PerPoster = 500;
    // Only the owner thread pushes to these vectors, so the posters and the owner need no lock for
    // them.
    std::vector<int> seenA, seenB; // touched only on the owner thread
    std::atomic<bool> wrongThread{false};
    TCounter done;
    auto poster = [&](std::vector<int>& seen) {
        for (int i = 0; i < PerPoster; ++i)
            owner.Loop()->Post([&, i] {
                if (std::this_thread::get_id() != owner.ThreadId())
                    wrongThread = true;
                seen.push_back(i);
                done.Add();
            });
    };
    std::thread a(poster, std::ref(seenA)), b(poster, std::ref(seenB));
    a.join();
    b.join();
    // Waits for all 1000 runs before Stop, so no queued procedure is left unrun when the vectors
    // are read.
    ASSERT_TRUE(done.WaitAtLeast(2 * PerPoster));
    owner.Stop();
    EXPECT_FALSE(wrongThread);
    ASSERT_EQ(seenA.size(), size_t(PerPoster));
    ASSERT_EQ(seenB.size(), size_t(PerPoster));
    for (int i = 0; i < PerPoster; ++i) {
        EXPECT_EQ(seenA[i], i);
        EXPECT_EQ(seenB[i], i);
    }
}

TEST(UMessageLoop, PostedExceptionsAreSwallowedAndTheLoopGoesOn)
{
    auto loop = TMessageLoop::Current();
    bool after = false;
    loop->Post([] { throw std::runtime_error("boom"); });
    loop->Post([&] { after = true; });
    // The count includes the procedure that threw.
    EXPECT_EQ(loop->ProcessMessages(), 2u);
    EXPECT_TRUE(after);
}

TEST(UMessageLoop, SendFromAnotherThreadWaitsForTheRunOnTheOwner)
{
    TMessageLoopThread owner;
    std::thread::id ranOn;
    int value = 0;
    // Send answers true once the procedure has run on the owner thread.
    EXPECT_TRUE(owner.Loop()->Send([&] {
        ranOn = std::this_thread::get_id();
        value = 42;
    }));
    // Visible without further synchronisation: Send returned after the procedure ended.
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ranOn, owner.ThreadId());
}

TEST(UMessageLoop, SendOnTheOwnerThreadRunsAtOnce)
{
    auto loop = TMessageLoop::Current();
    bool ran = false;
    // On the owner thread, Send runs the procedure inline without queuing it, so the caller cannot
    // wait on its own loop.
    EXPECT_TRUE(loop->Send([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(UMessageLoop, SendPassesTheProcedureExceptionToTheCaller)
{
    TMessageLoopThread owner;
    EXPECT_THROW(owner.Loop()->Send([] { throw std::runtime_error("refused"); }), std::runtime_error);
    // The loop survived it.
    EXPECT_TRUE(owner.Loop()->Send([] {}));
}

TEST(UMessageLoop, ManySendersAtOnce)
{
    TMessageLoopThread owner;
    // Only procedures running on the owner touch total, so the increments need no atomic.
    int total = 0; // owner thread only
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                owner.Loop()->Send([&] { ++total; });
        });
    for (auto& s : senders)
        s.join();
    int seen = 0;
    // This Send is queued behind every earlier Send on the one owner, so it reads total after all
    // 800 increments.
    owner.Loop()->Send([&] { seen = total; });
    EXPECT_EQ(seen, 800);
}

TEST(UMessageLoop, SendToALoopWhoseThreadEndsIsReleasedUnrun)
{
    TIdleLoopThread idle;
    std::atomic<bool> ran{false};
    // Whether the post lands before or after the thread's end, the sender comes back without a run.
    auto sent = std::async(std::launch::async, [&] { return idle.Loop->Send([&] { ran = true; }); });
    idle.End();
    // Fails on a timeout instead of hanging if the sender is never released.
    ASSERT_EQ(sent.wait_for(Deadline), std::future_status::ready);
    EXPECT_FALSE(sent.get());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(idle.Loop->OwnerAlive());
}

TEST(UMessageLoop, PostsToAnEndedLoopAreDroppedAndReleased)
{
    TIdleLoopThread idle;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // This post is queued on the idle loop; its capture must be freed when the thread ends and
    // drops the queue.
    idle.Loop->Post([token] {}); // queued before the end: dropped by it
    token.reset();
    idle.End();
    EXPECT_TRUE(watch.expired());

    auto late = std::make_shared<int>(0);
    std::weak_ptr<int> watchLate = late;
    // A post to an ended loop is freed at once without ever queuing.
    idle.Loop->Post([late] {});
    late.reset();
    EXPECT_TRUE(watchLate.expired());
    EXPECT_FALSE(idle.Loop->Send([] {}));
}

TEST(UMessageLoop, StopEndsRunFromAnotherThreadAndBeforeRun)
{
    auto loop = TMessageLoop::Current();
    TGate running;
    loop->Post([&] { running.Open(); });
    std::thread stopper([&] {
        running.Wait();
        loop->Stop();
    });
    // Run keeps going after it empties the queue and returns only when Stop is called.
    loop->Run(); // returns only through Stop
    stopper.join();
    EXPECT_TRUE(running.IsOpen());

    // A stop asked before Run makes Run return at once; the next Run needs a new Stop.
    loop->Stop();
    loop->Run();
    bool ran = false;
    loop->Post([&] {
        ran = true;
        loop->Stop();
    });
    loop->Run();
    EXPECT_TRUE(ran);
}

TEST(UMessageLoop, ProcessMessagesRunsOnlyWhatWaits)
{
    auto loop = TMessageLoop::Current();
    EXPECT_EQ(loop->ProcessMessages(), 0u);
    int order = 0, first = 0, second = 0, nested = 0;
    loop->Post([&] {
        first = ++order;
        // A post made during ProcessMessages waits for the next call, which is what keeps nested
        // at 3.
        loop->Post([&] { nested = ++order; });
    });
    loop->Post([&] { second = ++order; });
    loop->ProcessMessages();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    loop->ProcessMessages();
    EXPECT_EQ(nested, 3);
}

TEST(UMessageLoop, NestedProcessMessagesInsideAProcedure)
{
    auto loop = TMessageLoop::Current();
    std::vector<int> trace;
    loop->Post([&] {
        trace.push_back(1);
        loop->Post([&] { trace.push_back(3); });
        // The nested call runs what is queued at that moment, 2 and then 3, before the outer
        // procedure goes on to push 4.
        loop->ProcessMessages(); // as a shutdown step inside a handler does
        trace.push_back(4);
    });
    loop->Post([&] { trace.push_back(2); });
    loop->RunUntil([&] { return trace.size() == 4; }, Deadline);
    EXPECT_EQ(trace, (std::vector<int>{1, 2, 3, 4}));
}

TEST(UMessageLoop, RunUntilSeesConditionsOfProceduresAndOfOtherThreads)
{
    auto loop = TMessageLoop::Current();
    bool byProc = false;
    std::thread poster([&] { loop->Post([&] { byProc = true; }); });
    // The condition is checked again after each procedure that runs.
    EXPECT_TRUE(loop->RunUntil([&] { return byProc; }, Deadline));
    poster.join();

    std::atomic<bool> byThread{false};
    std::thread setter([&] { byThread = true; }); // changes it without posting
    // The condition also comes true with nothing posted, so RunUntil checks it without waiting for
    // a procedure.
    EXPECT_TRUE(loop->RunUntil([&] { return byThread.load(); }, Deadline));
    setter.join();

    // Answers false once the timeout passes with the condition still false.
    EXPECT_FALSE(loop->RunUntil([] { return false; }, 30ms));
}

TEST(UMessageLoop, RunOneRunsOneProcedure)
{
    auto loop = TMessageLoop::Current();
    int count = 0;
    loop->Post([&] { ++count; });
    loop->Post([&] { ++count; });
    EXPECT_TRUE(loop->RunOne(Deadline));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(loop->RunOne(Deadline));
    // With the queue empty, RunOne waits up to its timeout and answers false.
    EXPECT_FALSE(loop->RunOne(1ms));
    EXPECT_EQ(count, 2);
}

TEST(UMessageLoop, RunningALoopFromAnotherThreadIsRefused)
{
    TMessageLoopThread owner;
    // Driving the queue from a thread other than the owner throws logic_error.
    EXPECT_THROW(owner.Loop()->ProcessMessages(), std::logic_error);
    EXPECT_THROW(owner.Loop()->Run(), std::logic_error);
}

TEST(UMessageLoop, LoopThreadIsNamed)
{
    TMessageLoopThread owner("Socket Thread #1");
    String name;
    owner.Loop()->Send([&] { name = CurrentThreadName(); });
    // The 16-character name comes back as 15 characters with a space dropped, rather than cut off
    // at the end.
    EXPECT_EQ(name, "SocketThread #1"); // the system keeps 15 characters
}

TEST(UMessageLoop, StoppingWhilePostersAreBusy)
{
    // Posters keep going while the owner stops and ends: nothing runs after the end, nothing crashes.
    auto owner = std::make_unique<TMessageLoopThread>();
    auto loop = owner->Loop();
    std::atomic<bool> stopPosting{false};
    TCounter ran;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            while (!stopPosting)
                loop->Post([&] { ran.Add(); });
        });
    ASSERT_TRUE(ran.WaitAtLeast(100));
    // Destroying the TMessageLoopThread stops and ends the loop thread while the posters are still
    // posting.
    owner.reset();
    const int atEnd = ran.Value();
    stopPosting = true;
    for (auto& p : posters)
        p.join();
    // Posts that arrive after the end never run, so the count taken at the end does not grow.
    EXPECT_EQ(ran.Value(), atEnd);
    EXPECT_FALSE(loop->OwnerAlive());
}
