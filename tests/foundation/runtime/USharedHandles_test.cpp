/*
 * Tests TSharedHandle, which hands out message numbers into its owner's variables and delivers
 * messages posted or sent to them to a handler on the creating thread. THandleProbe makes a handle
 * with two numbers and records each message and the thread it ran on. Its handler returns twice
 * WParam as Result, so sends can be checked. The cases cover distinct and zeroed numbers,
 * cross-thread post and send, refusal of other numbers, freeing only on the creator, dropping of
 * messages queued before release, and packing of handles into windows of at most MaxMsgPerHandle
 * numbers, a setting that can also come from the registry.
 */
#include "USharedHandles.h"
#include "TestFiles.h"
#include "URegistryStore.h"

#include "TestErrors.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// The error that freeing a handle from a thread other than its creator must raise.
const char* const ThreadError = "Handle must be destroyed from the same thread that has created it";

// A handle of the test thread with two numbers that records what reaches its handler.
struct THandleProbe {
    // Filled with the handle's numbers when it is built.
    uint32_t First = 0, Second = 0;
    std::vector<TMessage> Seen;
    std::vector<std::thread::id> SeenOn;
    // Declared last, so it is built after First, Second and the vectors and destroyed before them;
    // its handler never outlives what it writes to.
    std::unique_ptr<TSharedHandle> Handle = std::make_unique<TSharedHandle>(
        TMessageArray{&First, &Second}, [this](TSharedHandle&, TMessage& m) {
            Seen.push_back(m);
            SeenOn.push_back(std::this_thread::get_id());
            // Example: a send with WParam 21 returns 42.
            m.Result = static_cast<intptr_t>(m.WParam) * 2;
            return true;
        });
};

} // namespace

TEST(USharedHandles, NumbersAreWrittenToTheOwnersVariablesAndAreDistinct)
{
    THandleProbe a, b;
    EXPECT_NE(a.First, 0u);
    EXPECT_NE(a.First, a.Second);
    for (uint32_t n : {b.First, b.Second}) {
        EXPECT_NE(n, a.First);
        EXPECT_NE(n, a.Second);
    }
    // Numbers lists them in the order of the variables given.
    EXPECT_EQ(a.Handle->Numbers(), (std::vector<uint32_t>{a.First, a.Second}));
    a.Handle.reset();
    EXPECT_EQ(a.First, 0u); // released numbers are zeroed
    EXPECT_EQ(a.Second, 0u);
}

TEST(USharedHandles, PostFromAnotherThreadReachesTheHandlerOnTheCreator)
{
    THandleProbe probe;
    std::thread([&] { EXPECT_TRUE(probe.Handle->PostMessage(probe.Second, 7, -3)); }).join();
    // Delivery needs this thread's loop to run; the post only queues the message.
    EXPECT_TRUE(TMessageLoop::Current()->RunUntil([&] { return !probe.Seen.empty(); }, Deadline));
    ASSERT_EQ(probe.Seen.size(), 1u);
    EXPECT_EQ(probe.Seen[0].Msg, probe.Second);
    EXPECT_EQ(probe.Seen[0].WParam, 7u);
    EXPECT_EQ(probe.Seen[0].LParam, -3);
    EXPECT_EQ(probe.SeenOn[0], std::this_thread::get_id());
}

TEST(USharedHandles, NumbersOfOtherHandlesAreRefused)
{
    THandleProbe mine, other;
    // Besides the other handle's numbers, 0 and all bits set are refused too, for both post and
    // send.
    for (uint32_t foreign : {other.First, other.Second, 0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ErrorOf([&] { mine.Handle->PostMessage(foreign); }), "Message not registered");
        EXPECT_EQ(ErrorOf([&] { mine.Handle->SendMessage(foreign); }), "Message not registered");
    }
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_TRUE(mine.Seen.empty());
}

TEST(USharedHandles, SendRunsAtOnceOnTheCreatorAndWaitsFromElsewhere)
{
    // The probe is built inside the owner's loop, so the owner thread is its creator.
    TMessageLoopThread owner;
    std::unique_ptr<THandleProbe> probe;
    owner.Loop()->Send([&] { probe = std::make_unique<THandleProbe>(); });

    // From a thread other than the creator, send waits until the handler has run there and returns
    // its Result.
    EXPECT_EQ(probe->Handle->SendMessage(probe->First, 21), 42);
    ASSERT_EQ(probe->SeenOn.size(), 1u); // the send returned after the handler
    EXPECT_EQ(probe->SeenOn[0], owner.ThreadId());

    intptr_t inline_ = 0;
    // On the creating thread the send runs the handler at once. The probe is reset there too,
    // because freeing is only allowed on the creator.
    owner.Loop()->Send([&] {
        inline_ = probe->Handle->SendMessage(probe->Second, 5);
        probe.reset();
    });
    EXPECT_EQ(inline_, 10);
}

TEST(USharedHandles, HandlerFailuresAndRefusalsStayInside)
{
    uint32_t id = 0;
    int calls = 0;
    // The first call throws and the second reports "not handled". Both posts still count as
    // processed, and the send returns 0.
    TSharedHandle handle({&id}, [&](TSharedHandle&, TMessage&) -> bool {
        if (++calls == 1)
            throw std::runtime_error("handler failure");
        return false; // not handled: the default does nothing
    });
    handle.PostMessage(id);
    handle.PostMessage(id);
    EXPECT_EQ(TMessageLoop::Current()->ProcessMessages(), 2u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(handle.SendMessage(id), 0);
}

TEST(USharedHandles, FreeOnAnotherThreadIsRefusedAndTheHandleStaysUsable)
{
    THandleProbe probe;
    String error;
    // Freeing from another thread throws and leaves the unique pointer set.
    std::thread([&] { error = ErrorOf([&] { TSharedHandle::Free(probe.Handle); }); }).join();
    EXPECT_EQ(error, ThreadError);
    ASSERT_TRUE(probe.Handle);
    probe.Handle->PostMessage(probe.First);
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(probe.Seen.size(), 1u);

    TSharedHandle::Free(probe.Handle); // on the creator
    EXPECT_FALSE(probe.Handle);
}

TEST(USharedHandles, MessagesQueuedBeforeTheReleaseAreDropped)
{
    THandleProbe probe;
    const uint32_t number = probe.First;
    // Three messages queue up. Resetting the handle before the loop runs drops all of them.
    for (int i = 0; i < 3; ++i)
        probe.Handle->PostMessage(number);
    probe.Handle.reset();
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_TRUE(probe.Seen.empty());

    // A new handle may get the number again; the old messages still do not reach it.
    THandleProbe next;
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_TRUE(next.Seen.empty());
}

TEST(USharedHandles, AHandlerMayFreeItsOwnHandle)
{
    uint32_t id = 0;
    int calls = 0;
    std::unique_ptr<TSharedHandle> handle;
    // The handler frees its own handle, so the second queued post is dropped and calls stays 1.
    handle = std::make_unique<TSharedHandle>(TMessageArray{&id}, [&](TSharedHandle&, TMessage&) {
        ++calls;
        TSharedHandle::Free(handle);
        return true;
    });
    handle->PostMessage(id);
    handle->PostMessage(id);
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(handle);
}

TEST(USharedHandles, PostersRacingTheReleaseNeverReachAReleasedHandle)
{
    TMessageLoopThread owner;
    // Released is set on the owner just before the free; LateCalls counts any handler call after
    // that.
    struct TShared {
        uint32_t Id = 0;
        std::atomic<bool> Released{false};
        std::atomic<int> LateCalls{0};
        TCounter Calls;
        std::unique_ptr<TSharedHandle> Handle;
    } s;
    owner.Loop()->Send([&] {
        s.Handle = std::make_unique<TSharedHandle>(TMessageArray{&s.Id}, [&](TSharedHandle&, TMessage&) {
            if (s.Released)
                ++s.LateCalls;
            s.Calls.Add();
            return true;
        });
    });
    // Posters use a raw pointer and a copied number, so they never touch s.Handle while it is
    // reset.
    TSharedHandle* raw = s.Handle.get();
    const uint32_t id = s.Id;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            while (!stop)
                raw->PostMessage(id);
        });
    // Fifty handled calls show that posts and handling are already overlapping.
    ASSERT_TRUE(s.Calls.WaitAtLeast(50));
    // This runs as one step on the owner's loop. It marks the release, stops and joins the
    // posters, and only then frees, so no handler call can see Released set unless a message
    // outlived the free.
    owner.Loop()->Send([&] {
        s.Released = true;
        // The owner lets go of the handle only once the posters stopped using it.
        stop = true;
        for (auto& p : posters)
            p.join();
        TSharedHandle::Free(s.Handle);
    });
    owner.Loop()->Send([] {}); // whatever was still queued has been handled by now
    EXPECT_EQ(s.LateCalls.load(), 0);
}

TEST(USharedHandles, WindowsHoldUpToMaxMsgPerHandleNumbers)
{
    struct TCase {
        int Setting;
        int Expected;
    };
    // Settings below 10 are raised to 10, and larger ones are kept.
    for (TCase c : {TCase{5, 10}, TCase{9, 10}, TCase{10, 10}, TCase{100, 100}}) {
        SetMaxMsgPerHandle(c.Setting);
        EXPECT_EQ(MaxMsgPerHandle(), c.Expected) << c.Setting;
    }
    // Each handle of three numbers; with ten per window the fourth opens a second window. Run on a
    // fresh thread, whose windows are all empty.
    SetMaxMsgPerHandle(10);
    std::vector<int> windows;
    std::thread([&] {
        // Three numbers per handle and ten per window: the first three fill 9 places of window 0,
        // and the fourth, needing 12, opens window 1. Releasing handles[1] frees 3 places in
        // window 0, so the refill lands there.
        uint32_t ids[4][3];
        std::vector<std::unique_ptr<TSharedHandle>> handles;
        for (auto& h : ids) {
            handles.push_back(std::make_unique<TSharedHandle>(TMessageArray{&h[0], &h[1], &h[2]}, nullptr));
            windows.push_back(handles.back()->Window());
        }
        // A released place is taken again.
        handles[1].reset();
        uint32_t again[3];
        TSharedHandle refill({&again[0], &again[1], &again[2]}, nullptr);
        windows.push_back(refill.Window());
    }).join();
    EXPECT_EQ(windows, (std::vector<int>{0, 0, 0, 1, 0}));
    // Restores the value the other tests expect.
    SetMaxMsgPerHandle(100);
}

namespace {

// Points the default registry store at a file in a temporary directory and, at the end, detaches
// it and restores 100, so no setting leaks out.
class MaxMsgPerHandleTest : public ::testing::Test {
protected:
    MaxMsgPerHandleTest()
    {
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
    }
    ~MaxMsgPerHandleTest() override
    {
        TRegistryStore::Default().SetPath({});
        SetMaxMsgPerHandle(100);
    }
    TTempDir Dir{"fchandles"};
    const String Key = "Software\\Tervalon\\Global\\Handles";
};

} // namespace

TEST_F(MaxMsgPerHandleTest, ReadFromTheRegistryWithItsFloor)
{
    auto& store = TRegistryStore::Default();
    SetMaxMsgPerHandle(37);
    // With no value stored, the default 100 replaces the 37 set just before.
    ApplyMaxMsgPerHandle(); // missing: the default
    EXPECT_EQ(MaxMsgPerHandle(), 100);

    ASSERT_TRUE(store.OpenKey(THive::LocalMachine, Key, true));
    for (auto [stored, expected] : {std::pair{5u, 10}, {9u, 10}, {10u, 10}, {250u, 250}}) {
        ASSERT_TRUE(store.WriteDWord(THive::LocalMachine, Key, "MaxMsgPerHandle", stored));
        // Each call reads the stored value again, and the floor of 10 applies as with
        // SetMaxMsgPerHandle.
        InitUSharedHandles();
        EXPECT_EQ(MaxMsgPerHandle(), expected) << stored;
    }
}
