/*
 * Tests the traffic counters. A TTrafego object keeps separate input and output totals that skip
 * negative amounts and stay exact under concurrent additions. The process-wide counters exist only
 * between the library's start and stop procedures: additions outside that window are dropped and
 * ProcessTrafficTotals returns false, and before the first start it sets both outputs to 0. Each
 * new start counts from zero again.
 */
#include "UTTrafego.h"

#include "ULibrary.h"

#include "LibraryTablesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace fc;

namespace {

TEST(TTrafego, CountsInputAndOutputApartAndIgnoresNegativeAmounts)
{
    // Each row makes one addition and gives the totals expected after it: -1, 0 and -5 change
    // nothing, and INT32_MAX lifts input to 100 + INT32_MAX, past what an int32 holds.
    const struct {
        int32_t Amount;
        bool Input;
        uint64_t In, Out; // totals after the call
    } steps[] = {
        {100, true, 100, 0}, {-1, true, 100, 0},  {0, true, 100, 0},    {7, false, 100, 7},
        {-5, false, 100, 7}, {INT32_MAX, true, 100ull + INT32_MAX, 7},
    };
    TTrafego t;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Amount);
        if (s.Input) t.IncInputTraffic(s.Amount);
        else t.IncOutputTraffic(s.Amount);
        EXPECT_EQ(t.InputTotal(), s.In);
        EXPECT_EQ(t.OutputTotal(), s.Out);
    }
    // Traffic additions leave the media frame count at 0.
    EXPECT_EQ(t.MediaFrames().Count(), 0);
}

TEST(TTrafego, ConcurrentAdditionsAreAllCounted)
{
    TTrafego t;
    constexpr int threads = 8, adds = 20000;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&t] {
            for (int n = 0; n < adds; ++n) {
                t.IncInputTraffic(3);
                t.IncOutputTraffic(1);
            }
        });
    for (auto& th : pool) th.join();
    // 8 threads times 20000 additions of 3 give 480000 in, so a lost update would show as less.
    EXPECT_EQ(t.InputTotal(), 3ull * threads * adds);
    EXPECT_EQ(t.OutputTotal(), 1ull * threads * adds);
}

class ProcessTrafego : public ::testing::Test {
protected:
    // Only registers the procedures; they run through RunStart and RunStop.
    ProcessTrafego() { InitUTTrafego(); }
    // Running stop at teardown frees the counters even when a test fails before its own RunStop.
    ~ProcessTrafego() override { RunStop(); }
    static void RunStart()
    {
        for (auto& p : StartProcs()) p();
    }
    static void RunStop()
    {
        for (auto& p : StopProcs()) p();
    }

    test::TSavedLibraryTables Tables;
};

TEST_F(ProcessTrafego, ExistsOnlyBetweenStartAndStop)
{
    // Set to 1 so the zeroing by the failed call shows.
    uint64_t in = 1, out = 1;
    // Exactly one start procedure and one stop procedure are registered.
    ASSERT_EQ(StartProcs().size(), 1u);
    ASSERT_EQ(StopProcs().size(), 1u);

    AddProcessInputTraffic(50); // before start: dropped
    EXPECT_FALSE(ProcessTrafficTotals(in, out));
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);

    RunStart();
    AddProcessInputTraffic(100);
    AddProcessInputTraffic(-1);
    AddProcessOutputTraffic(7);
    ASSERT_TRUE(ProcessTrafficTotals(in, out));
    EXPECT_EQ(in, 100u);
    EXPECT_EQ(out, 7u);

    RunStop();
    AddProcessOutputTraffic(9);
    EXPECT_FALSE(ProcessTrafficTotals(in, out));

    RunStart(); // a new library start-up counts from zero
    ASSERT_TRUE(ProcessTrafficTotals(in, out));
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
}

// Socket threads still adding while the stop procedure frees the counters must not touch freed memory
// (the address and thread sanitizer builds see it if they do).
TEST_F(ProcessTrafego, StopWhileThreadsAddIsSafe)
{
    RunStart();
    std::atomic<bool> done{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i)
        pool.emplace_back([&done] {
            while (!done) {
                AddProcessInputTraffic(1);
                AddProcessOutputTraffic(1);
            }
        });

    uint64_t in = 0, out = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops at 1000 input bytes, after ten seconds, or when the totals are gone.
    while (ProcessTrafficTotals(in, out) && in < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(in, 1000u);
    // Stops while the four threads are still adding.
    RunStop();
    EXPECT_FALSE(ProcessTrafficTotals(in, out));
    done = true;
    for (auto& th : pool) th.join();
    // Additions made after stop don't bring the counters back.
    EXPECT_FALSE(ProcessTrafficTotals(in, out));
}

} // namespace
