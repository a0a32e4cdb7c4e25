/*
 * Tests that a UDP socket thread listening on a system-chosen loopback port hands each datagram,
 * in arrival order, to OnData on a socket-scheduler thread. The receiver gets a scheduler and pool
 * of its own, and a pooled sender sends it three datagrams.
 */
#include "UTUDPSocketThread.h"

#include "USockets.h"
#include "UTThreadedSocketPool.h"
#include "UThreadName.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace fc;
using namespace fc::test;

TEST(UTUDPSocketThread, HandsEachDatagramToItsHandlerOnASocketThread)
{
    TWorkerThreadsScheduler scheduler(1, tpNormal, "Socket Thread", false);
    TThreadedSocketPool pool(1, "Socket Pool UDP", tpNormal);
    TUDPSocketThread receiver(&scheduler, &pool);
    std::mutex lock;
    std::vector<std::string> got;
    String thread;
    TCounter count;
    receiver.OnData = [&](TUDPSocketThread&, const void* data, int32_t len) {
        std::lock_guard g(lock);
        got.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
        // Records the running thread's name, which is checked below to start with "SocketThread".
        thread = CurrentThreadName();
        count.Add();
    };
    receiver.Socket().Addr = "127.0.0.1";
    receiver.Socket().Port = "0";
    receiver.Socket().Listen();
    ASSERT_NE(receiver.Socket().GetBoundPort(), 0);

    TUDPSocket sender(&pool);
    sender.Addr = "127.0.0.1";
    sender.Port = std::to_string(receiver.Socket().GetBoundPort());
    sender.Connect();
    for (const char* d : {"one", "two", "three"})
        ASSERT_GT(sender.SendStr(d), 0);
    // Each datagram reaches the handler whole, so three sends give three calls.
    ASSERT_TRUE(count.WaitAtLeast(3));
    std::lock_guard g(lock);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(thread.find("SocketThread"), 0u) << thread;
}
