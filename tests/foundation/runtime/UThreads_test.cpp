/*
 * Tests TWorkerThreadsScheduler, the TWorkerThread items it runs, and TWorkerExecuteThread's queue
 * of procedures. TProbe runs an optional step and then counts the run. The SchedulerTest fixture
 * uses a scheduler with a single thread: Block makes Blocker hold that thread so that later items
 * queue behind it, and Drain sends a marker item through the queue to learn that everything queued
 * earlier has had its turn. The cases cover thread naming, refusal of a missing scheduler, merged
 * requests, delays, termination, re-requests during a run, and execute-queue order and dropping.
 */
#include "UThreads.h"
#include "UThreadName.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// A work item whose step runs a test-given procedure.
class TProbe : public TWorkerThread {
public:
    explicit TProbe(TWorkerThreadsScheduler* scheduler, std::function<void()> step = {})
        : TWorkerThread(scheduler), Step(std::move(step))
    {
    }
    // Terminate runs before Step and Runs are destroyed. The tests show it drops a pending run and
    // waits for a running step.
    ~TProbe() override { Terminate(); }
    std::function<void()> Step;
    TCounter Runs;

protected:
    // Runs is counted after Step, so anyone waiting on Runs also sees what Step did.
    void DoWork() override
    {
        if (Step)
            Step();
        Runs.Add();
    }
};

// One system thread; Block() keeps it busy until Release(), so items queue up behind it.
class SchedulerTest : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed. Opening Unblock first frees a
    // Blocker left waiting, so Blocker's own Terminate does not wait forever on the single thread.
    ~SchedulerTest() override { Unblock.Open(); }

    void Block()
    {
        // The step holds the only system thread until Release, so anything queued meanwhile stays
        // pending.
        Blocker.Step = [this] {
            Blocked.Open();
            Unblock.Wait();
        };
        Blocker.Work();
        // Wait until Blocker is really running, so that later items queue behind it instead of
        // being taken first.
        ASSERT_TRUE(Blocked.Wait());
    }
    void Release() { Unblock.Open(); }
    // Returns once every item queued before it on the single thread has had its turn.
    void Drain()
    {
        // The marker joins the queue behind every earlier item on the single thread, so its run
        // marks the end of theirs.
        TProbe marker(&Scheduler);
        marker.Work();
        ASSERT_TRUE(marker.Runs.WaitAtLeast(1));
    }

    TWorkerThreadsScheduler Scheduler{1, tpNormal, "Test Thread", false};
    TGate Blocked, Unblock;
    // Declared after Scheduler, so it is destroyed first, while its scheduler still exists.
    TProbe Blocker{&Scheduler};
};

} // namespace

TEST(UThreads, SchedulerThreadsAreNamedAndNumbered)
{
    TWorkerThreadsScheduler scheduler(2, tpNormal, "Pool", false);
    ASSERT_EQ(scheduler.Threads().size(), 2u);
    // Thread names are the given name plus a number counting from 1.
    EXPECT_EQ(scheduler.Threads()[0]->DebugName(), "Pool #1");
    EXPECT_EQ(scheduler.Threads()[1]->DebugName(), "Pool #2");
    // IDs count from 1 too, so the second thread has ID 2.
    EXPECT_EQ(scheduler.Threads()[1]->ID(), 2);

    String seen;
    TProbe probe(&scheduler, [&] { seen = CurrentThreadName(); });
    probe.Work();
    ASSERT_TRUE(probe.Runs.WaitAtLeast(1));
    // Either of the two threads may pick the item up.
    EXPECT_TRUE(seen == "Pool #1" || seen == "Pool #2") << seen;
}

TEST(UThreads, WorkItemWithoutSchedulerIsRefused)
{
    try {
        // The constructor throws when the scheduler pointer is null, so the FAIL line is reached
        // only if it does not.
        TProbe probe(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Scheduler not supplied");
    }
}

TEST(UThreads, SchedulerWithoutThreadsRunsNothingAndEnds)
{
    auto scheduler = std::make_unique<TWorkerThreadsScheduler>(0, tpNormal, "None", false);
    {
        TProbe probe(scheduler.get());
        probe.Work();
        // With no threads the request stays pending and never runs.
        EXPECT_TRUE(scheduler->IsPending(&probe));
        EXPECT_EQ(probe.Runs.Value(), 0);
    }
    scheduler.reset();
}

TEST_F(SchedulerTest, OnWorkRunsOnASystemThread)
{
    TWorkerThread item(&Scheduler);
    std::thread::id ranOn;
    TGate ran;
    // OnWork runs in place of an overridden DoWork.
    item.OnWork = [&](TWorkerThread& sender) {
        EXPECT_EQ(&sender, &item);
        ranOn = std::this_thread::get_id();
        ran.Open();
    };
    item.Work();
    ASSERT_TRUE(ran.Wait());
    EXPECT_EQ(ranOn, Scheduler.Threads()[0]->ThreadID());
}

TEST_F(SchedulerTest, TwoRequestsBeforeTheRunGiveOneRun)
{
    Block();
    TProbe item(&Scheduler);
    item.Work();
    // The thread is blocked, so both requests fall on a single pending entry and produce just one
    // run.
    item.Work();
    Release();
    Drain();
    EXPECT_EQ(item.Runs.Value(), 1);
}

TEST_F(SchedulerTest, DelayedWorkRunsNoEarlierThanItsInterval)
{
    std::chrono::steady_clock::time_point ranAt;
    TProbe item(&Scheduler, [&] { ranAt = std::chrono::steady_clock::now(); });
    const auto asked = std::chrono::steady_clock::now();
    // Work takes a delay; this item must not run until 120 ms have passed.
    item.Work(120);
    // Work queued later but due at once is not held up by the delayed one.
    TProbe quick(&Scheduler);
    quick.Work();
    ASSERT_TRUE(quick.Runs.WaitAtLeast(1));
    // The quick item ran ahead while the delayed one still has no run.
    EXPECT_EQ(item.Runs.Value(), 0);
    ASSERT_TRUE(item.Runs.WaitAtLeast(1));
    EXPECT_GE(ranAt - asked, std::chrono::milliseconds(120));
}

TEST_F(SchedulerTest, TerminatingAPendingItemDropsItAndLaterWorkDoesNothing)
{
    Block();
    TProbe item(&Scheduler);
    item.Work();
    // Terminating a queued item removes it from the queue, and from then on Work no longer queues
    // it.
    item.Terminate(); // returns at once: the item is not running
    EXPECT_FALSE(Scheduler.IsPending(&item));
    item.Work();
    EXPECT_FALSE(Scheduler.IsPending(&item));
    Release();
    Drain();
    EXPECT_EQ(item.Runs.Value(), 0);
}

TEST_F(SchedulerTest, TerminatingARunningItemWaitsForItsStep)
{
    TGate started, finish;
    std::atomic<bool> stepEnded{false};
    TProbe item(&Scheduler, [&] {
        started.Open();
        finish.Wait();
        stepEnded = true;
    });
    item.Work();
    ASSERT_TRUE(started.Wait());
    std::atomic<bool> terminating{false};
    // The flag set before Terminate lets the test open finish only once termination has begun. The
    // returned value shows whether Terminate waited for the step.
    auto terminated = std::async(std::launch::async, [&] {
        terminating = true;
        item.Terminate();
        return stepEnded.load();
    });
    ASSERT_TRUE(SpinUntil([&] { return terminating.load(); }));
    finish.Open();
    EXPECT_TRUE(terminated.get());
}

TEST(UThreads, AnItemAskingAgainWhileRunningRunsAfterItsStepNeverAlongside)
{
    TWorkerThreadsScheduler scheduler(2, tpNormal, "Pair", false);
    std::atomic<int> active{0}, mostActive{0};
    TGate firstStarted, finishFirst;
    TProbe item(&scheduler, [&] {
        // Records the highest number of simultaneous runs. Any value above 1 would mean two runs
        // of the same item overlapped.
        mostActive = std::max(mostActive.load(), ++active);
        // Runs is counted after the step, so it is 0 only during the first run. That keeps the
        // re-request and the wait to the first run alone.
        if (item.Runs.Value() == 0) {
            item.Work(); // asks again while running
            firstStarted.Open();
            finishFirst.Wait();
        }
        --active;
    });
    item.Work();
    ASSERT_TRUE(firstStarted.Wait());
    // Queued behind the running item: once it ran on the free thread, that thread has passed the item by.
    TProbe later(&scheduler);
    later.Work();
    // The free second thread has run later, which was queued after the re-request, yet the item's
    // first run still has not finished. So that thread skipped the running item.
    ASSERT_TRUE(later.Runs.WaitAtLeast(1));
    EXPECT_EQ(item.Runs.Value(), 0);
    finishFirst.Open();
    ASSERT_TRUE(item.Runs.WaitAtLeast(2));
    // The second run came only after the first run's step had ended.
    EXPECT_EQ(mostActive.load(), 1);
}

TEST_F(SchedulerTest, ExecuteThreadRunsProceduresInOrderPastFailures)
{
    TWorkerExecuteThread exec(&Scheduler);
    std::vector<int> order; // only the single system thread touches it
    TCounter done;
    // Procedures run on the single thread in the order they were given to ThreadExecute.
    exec.ThreadExecute([&] { order.push_back(1); done.Add(); });
    exec.ThreadExecute([&] {
        done.Add();
        throw std::runtime_error("failing procedure");
    });
    exec.ThreadExecute([&] { order.push_back(3); done.Add(); });
    ASSERT_TRUE(done.WaitAtLeast(3));
    // Lets the single thread finish the execute item's whole turn before order is read on the test
    // thread.
    Drain();
    // The procedure that threw is missing from the order, yet the one queued after it still ran.
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(SchedulerTest, DestroyingAnExecuteThreadDropsWhatHasNotStarted)
{
    Block();
    auto exec = std::make_unique<TWorkerExecuteThread>(&Scheduler);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<int> ran{0};
    // Each procedure holds a copy of token, so once the local token is reset the queued procedures
    // hold its only references.
    for (int i = 0; i < 3; ++i)
        exec->ThreadExecute([token, &ran] { ++ran; });
    token.reset();
    // All three are still queued because Block holds the only thread.
    EXPECT_EQ(exec->PendingCount(), 3u);
    exec.reset();
    // Destroying the execute thread destroyed the queued procedures, and so the token copies they
    // held.
    EXPECT_TRUE(watch.expired());
    Release();
    Drain();
    // Nothing dropped runs once the thread is released.
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(SchedulerTest, ExecuteThreadFedFromManyThreads)
{
    TWorkerExecuteThread exec(&Scheduler);
    int total = 0; // one system thread: no lock needed, one procedure at a time
    TCounter done;
    std::vector<std::thread> feeders;
    for (int t = 0; t < 4; ++t)
        feeders.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                exec.ThreadExecute([&] {
                    // Unsynchronised, but every procedure runs on the single system thread, so the
                    // 400 increments never overlap.
                    ++total;
                    done.Add();
                });
        });
    for (auto& f : feeders)
        f.join();
    ASSERT_TRUE(done.WaitAtLeast(400));
    EXPECT_EQ(total, 400);
}
