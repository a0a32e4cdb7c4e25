/*
 * Tests the reference-counted library start-up. The first LibraryInitialize runs the registered
 * start procedures in registration order and brings up the shared timer engine, and later calls
 * only raise the count. Only the LibraryFinalize that brings the count back to zero runs the stop
 * procedures, newest first, and frees the engine. The fixture saves and restores the procedure
 * tables through TSavedLibraryTables, and procedures append letters to Log, so each expected
 * string shows what ran and in which order.
 */
#include "ULibraryInit.h"
#include "UDeferredExecute.h"
#include "ULibrary.h"
#include "UMessageLoop.h"
#include "USharedTimer.h"

#include "LibraryTablesTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Each test starts with empty procedure lists and a library that is not started.
class LibraryInitTest : public ::testing::Test {
protected:
    // Drains this thread's loop, so messages that a shutdown with false leaves queued are handled
    // before the next test begins.
    ~LibraryInitTest() override { TMessageLoop::Current()->ProcessMessages(); }
    // Registers a start and stop pair marked by an upper- and lower-case letter, so "ABba" reads
    // as A and B started, then stopped newest first.
    void Trace(char start, char stop)
    {
        RegisterStartProc([this, start] { Log += start; });
        RegisterStopProc([this, stop] { Log += stop; });
    }
    std::string Log;
    // Last, so that a start-up a test leaves open is closed while Log still lives.
    TSavedLibraryTables Tables;
};

} // namespace

TEST_F(LibraryInitTest, OnlyTheFirstStartAndTheLastShutdownWork)
{
    Trace('A', 'a');
    Trace('B', 'b');
    EXPECT_FALSE(SharedTimerEngine());
    LibraryInitialize();
    LibraryInitialize();
    EXPECT_EQ(Log, "AB");
    EXPECT_EQ(LibraryInitCount(), 2);
    EXPECT_TRUE(SharedTimerEngine());
    // The count drops from 2 to 1 here, so no stop procedure runs and the engine stays.
    LibraryFinalize(false);
    EXPECT_EQ(Log, "AB");
    EXPECT_TRUE(SharedTimerEngine());
    LibraryFinalize(false);
    EXPECT_EQ(Log, "ABba");
    EXPECT_FALSE(SharedTimerEngine());
    EXPECT_EQ(LibraryInitCount(), 0);

    // A new first start-up works again.
    LibraryInitialize();
    EXPECT_EQ(Log, "ABbaAB");
    LibraryFinalize(false);
    EXPECT_EQ(Log, "ABbaABba");
}

TEST_F(LibraryInitTest, AShutdownWithoutAStartUpChangesNothing)
{
    Trace('A', 'a');
    // A shutdown at count zero keeps the count at zero instead of going negative, so the next
    // start-up still counts as the first and runs A.
    LibraryFinalize(true);
    EXPECT_EQ(LibraryInitCount(), 0);
    EXPECT_EQ(Log, "");
    LibraryInitialize();
    EXPECT_EQ(Log, "A");
}

TEST_F(LibraryInitTest, AStartProcedureRegisteredAfterTheStartUpIsNotCalled)
{
    Trace('A', 'a');
    LibraryInitialize();
    // L's start procedure never runs because the next call only counts. Its stop procedure is on
    // the list at shutdown and, as the newest, runs before a.
    Trace('L', 'l');
    LibraryInitialize();
    EXPECT_EQ(Log, "A");
    LibraryFinalize(false);
    LibraryFinalize(false);
    EXPECT_EQ(Log, "Ala"); // the stop list is read at shutdown, when the late procedure is on it
}

TEST_F(LibraryInitTest, AFailingStartProcedureEndsTheStartUpThere)
{
    Trace('A', 'a');
    // The exception stops the start list here, so C never runs. The count is still 1, so one
    // shutdown is still needed, and it runs every stop procedure, c included.
    RegisterStartProc([] { throw std::runtime_error("Class already registered"); });
    Trace('C', 'c');
    EXPECT_THROW(LibraryInitialize(), std::runtime_error);
    EXPECT_EQ(Log, "A");
    EXPECT_EQ(LibraryInitCount(), 1);
    LibraryFinalize(false);
    EXPECT_EQ(Log, "Aca");
    EXPECT_FALSE(SharedTimerEngine());
}

TEST_F(LibraryInitTest, ShutdownHandlesWaitingMessagesOnlyWhenAsked)
{
    auto loop = TMessageLoop::Current();
    RegisterStopProc([&] {
        Log += 's';
        loop->Post([&] { Log += 'p'; }); // handled by the second pass
    });
    LibraryInitialize();
    loop->Post([&] { Log += 'w'; });
    // With true, the waiting message w is handled before the stop procedure, and a second pass
    // handles p, which the stop procedure posts.
    LibraryFinalize(true);
    EXPECT_EQ(Log, "wsp");

    Log.clear();
    LibraryInitialize();
    loop->Post([&] { Log += 'w'; });
    // With false, neither w nor p is handled during shutdown. Both stay queued for the next pass
    // of the loop.
    LibraryFinalize(false);
    EXPECT_EQ(Log, "s");
    loop->ProcessMessages();
    EXPECT_EQ(Log, "swp");
}

TEST_F(LibraryInitTest, ConcurrentStartUpsAgreeOnTheFirstAndTheLast)
{
    std::atomic<int> starts{0}, stops{0};
    TGate release;
    RegisterStartProc([&] {
        ++starts;
        // While the first thread blocks here, the other three must not return from
        // LibraryInitialize.
        release.Wait(); // the others must wait for a complete start-up
    });
    RegisterStopProc([&] { ++stops; });
    std::vector<std::thread> threads;
    std::atomic<int> sawStarted{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            LibraryInitialize();
            // A thread counts only if, on its return, start-up ran once and had finished, so
            // sawStarted of 4 means no thread returned early.
            if (starts == 1 && release.IsOpen())
                ++sawStarted;
        });
    // Waits until one thread is inside the start procedure before letting it finish.
    ASSERT_TRUE(SpinUntil([&] { return starts.load() == 1; }));
    release.Open();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(sawStarted.load(), 4);
    EXPECT_EQ(LibraryInitCount(), 4);

    threads.clear();
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { LibraryFinalize(false); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(LibraryInitCount(), 0);
}

TEST_F(LibraryInitTest, RunsTheUnitsStartAndStopProcedures)
{
    // After this call, start-up creates SystemThreadScheduler and shutdown clears it, as the
    // checks below show.
    InitUDeferredExecute();
    LibraryInitialize();
    ASSERT_NE(SystemThreadScheduler(), nullptr);

    // A shared timer works between start-up and shutdown.
    auto loop = TMessageLoop::Current();
    TSharedTimer* timer = CreateSharedTimer();
    int calls = 0;
    // An interval of 0 is due at every engine tick, so two calls come quickly.
    timer->SetInterval(0);
    timer->SetOnTimer([&](TSharedTimer&) { ++calls; });
    timer->Start();
    EXPECT_TRUE(loop->RunUntil([&] { return calls >= 2; }, Deadline));
    ReleaseSharedTimer(timer);

    LibraryFinalize(true);
    EXPECT_EQ(SystemThreadScheduler(), nullptr);
    EXPECT_FALSE(SharedTimerEngine());
}
