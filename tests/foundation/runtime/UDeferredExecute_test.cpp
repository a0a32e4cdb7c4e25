#include "UDeferredExecute.h"
#include "ULibrary.h"
#include "UThreadName.h"

#include "LibraryTablesTestSupport.h"
#include "TestErrors.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// An executor owned by a thread that runs its loop.
class OwnedExecutorTest : public ::testing::Test {
protected:
    OwnedExecutorTest()
    {
        Owner.Loop()->Send([this] { Exec = std::make_unique<TDeferredExecute>(); });
    }
    ~OwnedExecutorTest() override
    {
        Owner.Loop()->Send([this] { Exec.reset(); });
    }

    TMessageLoopThread Owner{"Executor Owner"};
    std::unique_ptr<TDeferredExecute> Exec;
};

} // namespace

TEST(UDeferredExecute, PostsFromAWorkerMakeOneMessageAndRunInOrder)
{
    TDeferredExecute exec;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    std::thread([&] {
        for (int i = 1; i <= 3; ++i)
            exec.Execute([&, i] {
                order.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
    }).join();
    EXPECT_TRUE(order.empty()); // nothing runs before the owner handles its messages
    EXPECT_EQ(exec.PendingCount(), 3u);
    EXPECT_EQ(TMessageLoop::Current()->ProcessMessages(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    for (auto id : ranOn)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(exec.PendingCount(), 0u);
}

// A message runs what was queued when it came; what those procedures queue waits for a message of its own, so a
// producer quicker than the owner never keeps the owner's other messages waiting.
TEST(UDeferredExecute, WhatIsQueuedWhileTheQueueRunsWaitsBehindTheOwnersOtherMessages)
{
    auto owned = std::make_unique<TDeferredExecute>();
    TDeferredExecute& exec = *owned;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        exec.Execute(again);
    };
    exec.Execute(again);
    exec.Execute(again);
    bool other = false;
    TMessageLoop::Current()->Post([&] { other = true; });
    // Every message is there already: a wait only bounds a failure.
    constexpr std::chrono::milliseconds bound{1000};
    ASSERT_TRUE(TMessageLoop::Current()->RunOne(bound));
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(other);
    ASSERT_TRUE(TMessageLoop::Current()->RunOne(bound));
    EXPECT_TRUE(other);
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(TMessageLoop::Current()->RunOne(bound));
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(exec.PendingCount(), 2u);
    // The message for the last two outlives the queue; handled here, it runs nothing and leaves the loop empty
    // for the next test on this thread.
    owned.reset();
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(runs, 4);
}

TEST(UDeferredExecute, AFailingProcedureDoesNotStopTheNext)
{
    TDeferredExecute exec;
    bool second = false;
    exec.Execute([] { throw std::runtime_error("procedure failure"); });
    exec.Execute([&] { second = true; });
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_TRUE(second);
}

TEST(UDeferredExecute, OnTheOwnerSendRunsAtOnceAndPostWaitRunsTheQueue)
{
    TDeferredExecute exec;
    std::vector<int> order;
    exec.Execute([&] { order.push_back(1); }, etPost);
    exec.Execute([&] { order.push_back(2); }, etSend);
    EXPECT_EQ(order, (std::vector<int>{2}));
    // Waiting here would wait for this very thread: the queue runs now, in order.
    exec.Execute([&] { order.push_back(3); }, etPostWait);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
    TMessageLoop::Current()->ProcessMessages(); // the posted message finds the list empty
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(OwnedExecutorTest, SendFromAnotherThreadRunsOnTheOwnerBeforeReturning)
{
    std::thread::id ranOn;
    Exec->Execute([&] { ranOn = std::this_thread::get_id(); }, etSend);
    EXPECT_EQ(ranOn, Owner.ThreadId());
    EXPECT_EQ(Exec->OwnerThreadID(), Owner.ThreadId());
    // A failing sent procedure still returns to the sender.
    Exec->Execute([] { throw std::runtime_error("sent failure"); }, etSend);
}

TEST_F(OwnedExecutorTest, PostWaitReturnsAfterTheRunAlsoWhenItFails)
{
    bool ran = false;
    Exec->Execute([&] { ran = true; }, etPostWait);
    EXPECT_TRUE(ran);
    Exec->Execute([] { throw std::runtime_error("waited failure"); }, etPostWait);
    bool next = false;
    Exec->Execute([&] { next = true; }, etPostWait);
    EXPECT_TRUE(next);
}

TEST_F(OwnedExecutorTest, ManyThreadsPostingAndWaiting)
{
    int total = 0; // owner thread only
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                Exec->Execute([&] { ++total; }, (i % 10 == 0) ? (t % 2 ? etSend : etPostWait) : etPost);
        });
    for (auto& w : workers)
        w.join();
    int seen = 0;
    Exec->Execute([&] { seen = total; }, etPostWait);
    EXPECT_EQ(seen, 400);
}

TEST_F(OwnedExecutorTest, FreeOnAnotherThreadIsRefusedAndTheExecutorStaysUsable)
{
    EXPECT_EQ(ErrorOf([&] { TDeferredExecute::Free(Exec); }),
              "Handle must be destroyed from the same thread that has created it");
    ASSERT_TRUE(Exec);
    bool ran = false;
    Exec->Execute([&] { ran = true; }, etPostWait);
    EXPECT_TRUE(ran);
    Owner.Loop()->Send([&] { TDeferredExecute::Free(Exec); });
    EXPECT_FALSE(Exec);
}

TEST(UDeferredExecute, AProcedureThatDestroysItsExecutorStopsTheRest)
{
    auto exec = std::make_unique<TDeferredExecute>();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    int ran = 0;
    exec->Execute([&] {
        ++ran;
        exec.reset();
    });
    exec->Execute([&ran, token] { ++ran; });
    exec->Execute([&ran, token] { ++ran; });
    token.reset();
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(exec);
    EXPECT_TRUE(watch.expired()); // the two dropped procedures were released
}

TEST(UDeferredExecute, DestroyedWithPostsInFlightRunsNothingAfterwards)
{
    auto exec = std::make_unique<TDeferredExecute>();
    TDeferredExecute* raw = exec.get();
    std::atomic<bool> destroyed{false};
    std::atomic<int> runs{0}, lateRuns{0};
    auto postBatch = [&] {
        std::thread([&] {
            for (int i = 0; i < 100; ++i)
                raw->Execute([&] {
                    ++runs;
                    if (destroyed)
                        ++lateRuns;
                });
        }).join();
    };
    postBatch();
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(runs.load(), 100);
    postBatch(); // its message is queued when the executor goes
    exec.reset();
    destroyed = true;
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(runs.load(), 100);
    EXPECT_EQ(lateRuns.load(), 0);
}

TEST_F(OwnedExecutorTest, PostWaitIsReleasedWhenTheExecutorGoesBeforeItsProcedure)
{
    TGate holding, destroy;
    // Keeps the owner busy, then destroys the executor with the waited procedure still queued.
    Exec->Execute([&] {
        holding.Open();
        destroy.Wait();
        Exec.reset();
    });
    ASSERT_TRUE(holding.Wait());
    std::atomic<bool> ran{false};
    TDeferredExecute* raw = Exec.get();
    auto waiter = std::async(std::launch::async, [&] { raw->Execute([&] { ran = true; }, etPostWait); });
    ASSERT_TRUE(SpinUntil([&] { return raw->PendingCount() == 1; }));
    destroy.Open();
    ASSERT_EQ(waiter.wait_for(Deadline), std::future_status::ready);
    EXPECT_FALSE(ran);
}

TEST(UDeferredExecute, SystemThreadSchedulerLivesBetweenStartAndStop)
{
    const test::TSavedLibraryTables tables;
    InitUDeferredExecute();
    EXPECT_EQ(SystemThreadScheduler(), nullptr);
    for (auto& p : StartProcs())
        p();
    TWorkerThreadsScheduler* scheduler = SystemThreadScheduler();
    ASSERT_NE(scheduler, nullptr);
    ASSERT_EQ(scheduler->Threads().size(), 1u);
    EXPECT_EQ(scheduler->Threads()[0]->DebugName(), "System Thread #1");

    {
        TWorkerExecuteThread retries(scheduler);
        String name;
        TGate done;
        retries.ThreadExecute([&] {
            name = CurrentThreadName();
            done.Open();
        });
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(name, "SystemThread #1");
    }
    for (auto& p : StopProcs())
        p();
    EXPECT_EQ(SystemThreadScheduler(), nullptr);
}
