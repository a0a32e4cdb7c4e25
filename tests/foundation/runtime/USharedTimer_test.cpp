/*
 * Tests the shared timer engine, a thread that ticks and posts each due timer's event to the loop
 * of the thread that created the timer, where the handler runs. The fixture makes an engine and
 * one timer on the test thread. On teardown it releases the timer, frees the engine and drains the
 * loop, so no timer message outlives a test. Waits go through the loop, because handlers only run
 * while the creator's loop runs. The cases cover tick pacing, intervals of zero and below,
 * stopping or releasing with a message in flight, busy owners, failing handlers, release from
 * another thread and timers that outlive their engine.
 */
#include "USharedTimer.h"

#include "TestErrors.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// The engine runs for each test; timers made on the test thread run their handlers through its loop.
class SharedTimerTest : public ::testing::Test {
protected:
    SharedTimerTest() { CreateSharedTimerEngine(); }
    ~SharedTimerTest() override
    {
        ReleaseSharedTimer(Timer);
        // Freed only after the timer is released and before the loop drains, so messages left in
        // the queue meet no timer.
        FreeSharedTimerEngine();
        Loop->ProcessMessages();
    }

    bool RunUntil(const std::function<bool()>& condition) { return Loop->RunUntil(condition, Deadline); }
    // Lets the engine tick count times while this thread handles its messages.
    bool PumpTicks(uint64_t count)
    {
        // Counts from the present tick, for example 40 + 3 waits until tick 43.
        const uint64_t target = SharedTimerEngine()->TickCount() + count;
        return RunUntil([&] { return SharedTimerEngine()->TickCount() >= target; });
    }

    std::shared_ptr<TMessageLoop> Loop = TMessageLoop::Current();
    // Member initialisers run before the constructor body, so this timer exists before the engine
    // is created.
    TSharedTimer* Timer = CreateSharedTimer();
    int Calls = 0;
};

} // namespace

TEST_F(SharedTimerTest, EngineTicksEveryTenMillisecondsOnlyWhileATimerIsDueSoon)
{
    auto engine = SharedTimerEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->Thread().DebugName(), "Shared Timer Engine");
    EXPECT_TRUE(engine->Thread().Enabled());
    const auto start = std::chrono::steady_clock::now();
    // Three ticks at a 10 ms pace span at least two intervals, so at least 20 ms pass.
    ASSERT_TRUE(engine->WaitForTicks(3, Deadline));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    // No timer due: the engine sleeps longer than its tick, so an idle service costs next to nothing.
    ASSERT_TRUE(engine->WaitForTicks(1, Deadline));
    EXPECT_GT(engine->Thread().Interval(), 10u);

    // A timer due at every tick brings the short tick back at once, and keeps it.
    Timer->SetInterval(-1);
    Timer->SetOnTimer([this](TSharedTimer&) { ++Calls; });
    Timer->Start();
    ASSERT_TRUE(RunUntil([&] { return Calls >= 3; }));
    EXPECT_EQ(engine->Thread().Interval(), 10u);
}

TEST_F(SharedTimerTest, AShorterIntervalWakesASleepingEngine)
{
    // At 60000 the timer is far from due, so the engine sleeps longer than its tick. Setting 20
    // must wake it, or no calls would come within the deadline.
    Timer->SetInterval(60000);
    Timer->SetOnTimer([this](TSharedTimer&) { ++Calls; });
    Timer->Start();
    ASSERT_TRUE(PumpTicks(2));
    EXPECT_GT(SharedTimerEngine()->Thread().Interval(), 10u);
    EXPECT_EQ(Calls, 0);
    Timer->SetInterval(20);
    ASSERT_TRUE(RunUntil([&] { return Calls >= 2; }));
}

TEST_F(SharedTimerTest, StartsDisabledAndFiresOnTheCreatingThread)
{
    EXPECT_FALSE(Timer->Enabled());
    // New timers are disabled, with an interval of 1000.
    EXPECT_EQ(Timer->Interval(), 1000);
    std::vector<std::thread::id> ranOn;
    Timer->SetInterval(15);
    Timer->SetOnTimer([&](TSharedTimer& sender) {
        EXPECT_EQ(&sender, Timer);
        ranOn.push_back(std::this_thread::get_id());
    });
    Timer->Start();
    ASSERT_TRUE(RunUntil([&] { return ranOn.size() >= 3; }));
    for (auto id : ranOn)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SharedTimerTest, NegativeIntervalIsDueAtEveryTick)
{
    Timer->SetInterval(-1);
    Timer->SetOnTimer([&](TSharedTimer&) { ++Calls; });
    Timer->Start();
    // Far sooner than the default second would allow.
    EXPECT_TRUE(Loop->RunUntil([&] { return Calls >= 5; }, std::chrono::milliseconds(900)));
}

TEST_F(SharedTimerTest, StartedAndStoppedAtOnceNeverFires)
{
    Timer->SetInterval(0);
    Timer->SetOnTimer([&](TSharedTimer&) { ++Calls; });
    Timer->Start();
    // Stopped before any tick could post, so no call happens and no message stays in flight.
    Timer->Stop();
    ASSERT_TRUE(PumpTicks(5));
    EXPECT_EQ(Calls, 0);
    EXPECT_FALSE(Timer->InFlight());
}

TEST_F(SharedTimerTest, AReleasedTimerNeverRunsAgainEvenWithItsMessageQueued)
{
    Timer->SetInterval(0);
    Timer->SetOnTimer([&](TSharedTimer&) { ++Calls; });
    Timer->Start();
    // The engine posts while this thread does not handle its messages.
    ASSERT_TRUE(SpinUntil([&] { return Timer->InFlight(); }));
    ReleaseSharedTimer(Timer);
    // The release clears the caller's pointer.
    EXPECT_EQ(Timer, nullptr);
    Loop->ProcessMessages();
    EXPECT_EQ(Calls, 0);
}

TEST_F(SharedTimerTest, ABusyOwnerDelaysTheTimerInsteadOfPilingUpMessages)
{
    TMessageLoopThread owner("Busy Owner");
    TSharedTimer* timer = nullptr;
    TGate inFirst, finishFirst;
    TCounter calls;
    owner.Loop()->Send([&] {
        timer = CreateSharedTimer();
        timer->SetInterval(20);
        timer->SetOnTimer([&](TSharedTimer&) {
            // The first call blocks the owner thread until the test opens finishFirst.
            if (calls.Add() == 1) {
                inFirst.Open();
                finishFirst.Wait();
            }
        });
        timer->Start();
    });
    ASSERT_TRUE(inFirst.Wait());
    // Ten ticks: five intervals pass while the first handler runs.
    ASSERT_TRUE(SharedTimerEngine()->WaitForTicks(10, Deadline));
    // Only one message is outstanding while the owner is blocked.
    EXPECT_TRUE(timer->InFlight());
    finishFirst.Open();
    ASSERT_TRUE(calls.WaitAtLeast(2));
    // Queued messages would all run now; one post per interval allows at most two more in two ticks.
    ASSERT_TRUE(SharedTimerEngine()->WaitForTicks(2, Deadline));
    const int seen = calls.Value();
    // Released on the owner thread, because release is refused on any other.
    owner.Loop()->Send([&] { ReleaseSharedTimer(timer); });
    EXPECT_LE(seen, 4);
}

TEST_F(SharedTimerTest, AFailingHandlerKeepsTheTimerGoing)
{
    Timer->SetInterval(0);
    Timer->SetOnTimer([&](TSharedTimer&) {
        ++Calls;
        // The exception does not stop the timer; further calls keep coming.
        throw std::runtime_error("timer failure");
    });
    Timer->Start();
    ASSERT_TRUE(RunUntil([&] { return Calls >= 3; }));
}

TEST_F(SharedTimerTest, StopInsideTheHandlerEndsTheCalls)
{
    // A second timer that keeps firing proves enough ticks passed for a still-running Timer to
    // have fired again.
    TSharedTimer* witness = CreateSharedTimer();
    int witnessCalls = 0;
    witness->SetInterval(0);
    witness->SetOnTimer([&](TSharedTimer&) { ++witnessCalls; });
    Timer->SetInterval(0);
    Timer->SetOnTimer([&](TSharedTimer& self) {
        if (++Calls == 2)
            self.Stop();
    });
    Timer->Start();
    ASSERT_TRUE(RunUntil([&] { return Calls >= 2; }));
    witness->Start();
    ASSERT_TRUE(RunUntil([&] { return witnessCalls >= 5; }));
    EXPECT_EQ(Calls, 2);
    ReleaseSharedTimer(witness);
}

TEST_F(SharedTimerTest, AHandlerMayReleaseItsOwnTimer)
{
    TSharedTimer* self = CreateSharedTimer();
    self->SetInterval(0);
    self->SetOnTimer([&](TSharedTimer&) {
        ++Calls;
        // The release inside its own handler clears self, and no call follows in the next three
        // ticks.
        ReleaseSharedTimer(self);
    });
    self->Start();
    ASSERT_TRUE(RunUntil([&] { return Calls >= 1; }));
    ASSERT_TRUE(PumpTicks(3));
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(self, nullptr);
}

TEST_F(SharedTimerTest, ReleaseOnAnotherThreadIsRefusedButStartAndStopAreNot)
{
    TSharedTimer* timer = Timer;
    String error;
    std::thread([&] {
        // The release from another thread is refused and leaves the pointer as it was. SetInterval
        // and Start from that thread are accepted.
        error = ErrorOf([&] { ReleaseSharedTimer(timer); });
        timer->SetInterval(0);
        timer->Start();
    }).join();
    EXPECT_EQ(error, "Handle must be destroyed from the same thread that has created it");
    ASSERT_EQ(timer, Timer);
    // The handler is set afterwards on the test thread and runs through this thread's loop.
    Timer->SetOnTimer([&](TSharedTimer&) { ++Calls; });
    ASSERT_TRUE(RunUntil([&] { return Calls >= 1; }));
}

TEST_F(SharedTimerTest, TimersComeAndGoWhileTheEngineRuns)
{
    // Owners on several threads create, start and release timers without pause, so that releases
    // meet posts already under way (a fault here shows as a crash or a sanitizer report).
    std::vector<std::unique_ptr<TMessageLoopThread>> owners;
    for (int i = 0; i < 3; ++i)
        owners.push_back(std::make_unique<TMessageLoopThread>());
    std::vector<std::thread> drivers;
    for (auto& owner : owners)
        drivers.emplace_back([&, loop = owner->Loop()] {
            for (int round = 0; round < 40; ++round) {
                loop->Send([&] {
                    std::vector<TSharedTimer*> timers;
                    for (int i = 0; i < 5; ++i) {
                        auto* t = CreateSharedTimer();
                        // Intervals alternate between -1 and 0, so every timer is due at each
                        // tick.
                        t->SetInterval(i % 2 ? -1 : 0);
                        t->SetOnTimer([](TSharedTimer&) {});
                        t->Start();
                        timers.push_back(t);
                    }
                    // Runs the owner's loop for about 2 ms so posts are under way when the timers
                    // are released.
                    loop->RunUntil([] { return false; }, std::chrono::milliseconds(2));
                    for (auto*& t : timers)
                        ReleaseSharedTimer(t);
                });
            }
        });
    for (auto& d : drivers)
        d.join();
    // The owner threads and their loops end before the fixture frees the engine.
    owners.clear();
}

TEST(USharedTimer, WithoutAnEngineTimersDoNothingAndAreFreedAtRelease)
{
    ASSERT_FALSE(SharedTimerEngine());
    TSharedTimer* timer = CreateSharedTimer();
    // The weak pointer expires after the release, which shows the timer was freed and not only
    // detached.
    std::weak_ptr<TSharedTimer> watch = timer->weak_from_this();
    timer->SetInterval(0);
    timer->SetOnTimer([](TSharedTimer&) { ADD_FAILURE() << "fired without an engine"; });
    timer->Start();
    // Without an engine, Start still marks the timer enabled, but nothing fires.
    EXPECT_TRUE(timer->Enabled());
    ReleaseSharedTimer(timer);
    EXPECT_TRUE(watch.expired());
    TMessageLoop::Current()->ProcessMessages();
}

TEST(USharedTimer, ATimerOutlivingItsEngineJoinsTheNextOne)
{
    auto loop = TMessageLoop::Current();
    int calls = 0;
    CreateSharedTimerEngine();
    TSharedTimer* timer = CreateSharedTimer();
    timer->SetInterval(0);
    timer->SetOnTimer([&](TSharedTimer&) { ++calls; });
    timer->Start();
    ASSERT_TRUE(loop->RunUntil([&] { return calls >= 1; }, Deadline));
    // Stopped before the engine goes; started again, the same timer is served by the new engine.
    timer->Stop();
    FreeSharedTimerEngine();

    CreateSharedTimerEngine();
    const int before = calls;
    timer->Start();
    EXPECT_TRUE(loop->RunUntil([&] { return calls > before; }, Deadline));
    ReleaseSharedTimer(timer);
    FreeSharedTimerEngine();
    loop->ProcessMessages();
}
