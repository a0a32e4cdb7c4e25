/*
 * Tests the VCA identifier list. Add returns the new index, or -1 for a duplicate; Locate returns
 * the index, or -1 when absent. Remove shifts the later entries down, and GetFreeID returns an
 * identifier not in the list. Further tests run Adds from four threads at once and follow the
 * shared list from library start-up to shutdown.
 */
#include "UTAnalyticsEngineVCA.h"

#include "LibraryTablesTestSupport.h"
#include "ULibrary.h"
#include "ULibraryInit.h"
#include "UMessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace fc;

TEST(AnalyticsEngineVCAIDList, EachIdentifierIsHeldOnce)
{
    TAnalyticsEngineVCAIDList ids;
    EXPECT_EQ(ids.Add(5), 0);
    EXPECT_EQ(ids.Add(7), 1);
    EXPECT_EQ(ids.Add(5), -1);
    EXPECT_EQ(ids.Count(), 2);
    EXPECT_EQ(ids.Locate(7), 1);
    EXPECT_EQ(ids.Locate(6), -1);
    // With 5 and 7 held, 0 is free; once 0 is added, the answer becomes 1.
    EXPECT_EQ(ids.GetFreeID(), 0);
    ids.Add(0);
    EXPECT_EQ(ids.GetFreeID(), 1);

    EXPECT_TRUE(ids.Remove(5));
    EXPECT_FALSE(ids.Remove(5));
    EXPECT_EQ(ids.Locate(7), 0);

    // The holder of the lock may add inside it.
    ids.Lock();
    EXPECT_EQ(ids.Add(9), 2);
    EXPECT_EQ(ids.Add(9), -1);
    ids.Unlock();
}

// Threads adding the same identifiers at once: every identifier is taken by exactly one Add.
TEST(AnalyticsEngineVCAIDList, ConcurrentAddsTakeEachIdentifierOnce)
{
    constexpr int kThreads = 4;
    constexpr int kIDs = 300;
    TAnalyticsEngineVCAIDList ids;
    std::atomic<int> taken{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kIDs; ++i) {
                // Each thread starts at its own offset, t*37: thread 2 begins at 74 and wraps at
                // 300, so every thread tries every identifier, in a different order.
                const int32_t id = (i + t * 37) % kIDs;
                if (ids.Add(id) >= 0) ++taken;
                ids.Locate(id);
            }
        });
    for (std::thread& t : threads) t.join();
    // 300 successful Adds across the four threads means each identifier was taken exactly once.
    EXPECT_EQ(taken.load(), kIDs);
    ASSERT_EQ(ids.Count(), kIDs);
    for (int32_t id = 0; id < kIDs; ++id) EXPECT_GE(ids.Locate(id), 0) << id;
}

TEST(AnalyticsEngineVCAIDList, ExistsFromStartUpToShutdown)
{
    const test::TSavedLibraryTables tables;
    InitTAnalyticsEngineVCAUnit();
    EXPECT_EQ(AnalyticsEngineVCAIDs(), nullptr);
    LibraryInitialize();
    ASSERT_NE(AnalyticsEngineVCAIDs(), nullptr);
    EXPECT_EQ(AnalyticsEngineVCAIDs()->Count(), 0);
    AnalyticsEngineVCAIDs()->Add(3);
    LibraryFinalize(false);
    EXPECT_EQ(AnalyticsEngineVCAIDs(), nullptr);
    // Handles the messages the shutdown queued before tables is destroyed at scope exit.
    TMessageLoop::Current()->ProcessMessages();
}
