/*
 * Tests TThreadTimer's default settings, how it fires, how it can be switched off, how it survives
 * a handler that throws, how its destructor waits, and what happens when its settings change from
 * several threads. Each test builds a timer with a precision and a debug name, sets an interval
 * and an OnTimer handler, and then enables it. The tests wait on TCounter and TGate from the
 * support header, never on fixed sleeps, so a slow machine only makes them slower. A handler gets
 * its own timer as the sender argument.
 */
#include "UTThreadTimer.h"
#include "UThreadName.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

using namespace fc;
using namespace fc::test;

TEST(UTThreadTimer, StartsDisabledWithOneSecond)
{
    TThreadTimer timer(pcLow, "Idle Timer");
    EXPECT_FALSE(timer.Enabled());
    // The default interval is 1000; test two checks intervals in milliseconds, so this is the one
    // second in the test's name.
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_EQ(timer.DebugName(), "Idle Timer");
    EXPECT_EQ(timer.Precision(), pcLow);
}

TEST(UTThreadTimer, FiresOnItsOwnThreadOnceEveryIntervalAfterTheHandler)
{
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    // Start and end are both kept, so each gap is measured from the end of the previous handler
    // and not from its start.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> calls; // start and end of each call
    String threadName;
    std::thread::id ranOn;
    TCounter count;
    TThreadTimer timer(pcHighest, "Test Timer");
    timer.SetInterval(20);
    timer.SetOnTimer([&](TThreadTimer& sender) {
        EXPECT_EQ(&sender, &timer);
        // The handler runs on the timer thread, so this lock keeps its writes apart from the test
        // thread's reads, which also take the lock.
        std::lock_guard g(lock);
        const auto start = Clock::now();
        threadName = CurrentThreadName();
        ranOn = std::this_thread::get_id();
        calls.emplace_back(start, Clock::now());
        count.Add();
    });
    // Taken before enabling, so the first call must come at least 20 ms after this point.
    const auto enabled = Clock::now();
    timer.SetEnabled(true);
    ASSERT_TRUE(count.WaitAtLeast(4));
    // Disabling before the checks stops more entries being appended while the vector is read.
    timer.SetEnabled(false);
    std::lock_guard g(lock);
    EXPECT_EQ(threadName, "Test Timer");
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // The handler's thread is the one the timer reports as its own.
    EXPECT_EQ(ranOn, timer.ThreadID());
    EXPECT_GE(calls[0].first - enabled, std::chrono::milliseconds(20));
    // Each call must start at least one interval after the previous one ended. For example, an end
    // at 40 ms allows the next start no earlier than 60 ms.
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first - calls[i - 1].second, std::chrono::milliseconds(20)) << i;
}

TEST(UTThreadTimer, ADisabledTimerStaysQuiet)
{
    // Timer A switches itself off at its second call while B, with the same interval, goes on.
    TCounter a, b;
    TThreadTimer timerA(pcHighest, "Timer A"), timerB(pcHighest, "Timer B");
    for (auto* t : {&timerA, &timerB})
        t->SetInterval(5);
    timerA.SetOnTimer([&](TThreadTimer& self) {
        // Add returns the new count. The handler disables its own timer during the second call.
        if (a.Add() == 2)
            self.SetEnabled(false);
    });
    timerB.SetOnTimer([&](TThreadTimer&) { b.Add(); });
    timerA.SetEnabled(true);
    ASSERT_TRUE(a.WaitAtLeast(2));
    // B is still off here, so its count gives a baseline before it is enabled.
    const int bAtStop = b.Value();
    timerB.SetEnabled(true);
    // Six more B calls at 5 ms give A several of its own intervals in which to fire again if
    // disabling had not held.
    ASSERT_TRUE(b.WaitAtLeast(bAtStop + 6));
    EXPECT_EQ(a.Value(), 2);
}

TEST(UTThreadTimer, AFailingHandlerDoesNotStopTheTimer)
{
    TCounter count;
    TThreadTimer timer(pcHigh, "Failing Timer");
    timer.SetInterval(1);
    timer.SetOnTimer([&](TThreadTimer&) {
        count.Add();
        // Every call throws, so reaching three calls shows that each exception was absorbed and
        // the timer kept firing.
        throw std::runtime_error("handler failure");
    });
    timer.SetEnabled(true);
    EXPECT_TRUE(count.WaitAtLeast(3));
}

TEST(UTThreadTimer, DestroyingWaitsForTheHandlerUnderWay)
{
    TGate inHandler, finish;
    std::atomic<bool> handlerEnded{false};
    auto timer = std::make_unique<TThreadTimer>(pcHighest, "Busy Timer");
    timer->SetInterval(1);
    timer->SetOnTimer([&](TThreadTimer&) {
        inHandler.Open();
        finish.Wait();
        handlerEnded = true;
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(inHandler.Wait());
    // The flag is set just before reset, so finish opens only once destruction has begun.
    std::atomic<bool> destroying{false};
    auto destroyed = std::async(std::launch::async, [&] {
        destroying = true;
        timer.reset();
        // Read after reset returns: true means the destructor waited for the handler under way to
        // end.
        return handlerEnded.load();
    });
    ASSERT_TRUE(SpinUntil([&] { return destroying.load(); }));
    finish.Open();
    EXPECT_TRUE(destroyed.get());
}

TEST(UTThreadTimer, SettingsChangeFromManyThreads)
{
    TCounter count;
    TThreadTimer timer(pcHighest, "Shared Settings");
    timer.SetOnTimer([&](TThreadTimer&) { count.Add(); });
    std::vector<std::thread> changers;
    for (int t = 0; t < 3; ++t)
        changers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each changer writes intervals 1 to 3 and flips the timer on and off, racing the
                // other two changers.
                timer.SetInterval(static_cast<uint32_t>(1 + (i + t) % 3));
                timer.SetEnabled(i % 2 == 0);
            }
        });
    for (auto& c : changers)
        c.join();
    // After the race the timer must still be usable: it should fire at least twice more once set
    // to 1 ms and enabled.
    timer.SetInterval(1);
    timer.SetEnabled(true);
    const int before = count.Value();
    EXPECT_TRUE(count.WaitAtLeast(before + 2));
}
