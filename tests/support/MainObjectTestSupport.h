// Tests of a program's main object: a service thread on which it is made and freed, as the program does, and
// the options both main objects have, set for a test: free ports, and the announcement sent and heard on
// loopback on a port of the test's own.
#pragma once

#include "FreePortTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "ThreadTestSupport.h"
#include "UMessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fc::test {

// TServer is the main object, TOptions its options. A fixture that owns more (a registry, a folder) frees the
// main object first, in its own destructor (Stop). The main object starts the library on the units the
// program registered once (a file environment); whatever a test adds to them goes with the test.
template <class TServer, class TOptions>
class TMainObjectTest : public ::testing::Test {
protected:
    explicit TMainObjectTest(const char* threadName) : Service(threadName)
    {
        Options.AdminPort = 0;
        Options.HTTPPort = 0;
        Options.Announcement.GroupAddr = "127.0.0.1";
        Options.Announcement.Multicast = false;
        Options.Announcement.Port = FreeUdpPort();
        Options.Announcement.LocalAddresses = {"127.0.0.1"};
    }
    ~TMainObjectTest() override
    {
        if (Server) Stop();
    }

    void Start()
    {
        Run([&] { Server = std::make_unique<TServer>(Options); });
    }
    void Stop()
    {
        Run([&] { Server.reset(); });
    }
    // On the service thread; exceptions reach the caller.
    void Run(const std::function<void()>& proc) { Service.Loop()->Send(proc); }
    template <class F>
    auto Get(F proc)
    {
        decltype(proc()) result{};
        Run([&] { result = proc(); });
        return result;
    }
    bool WaitOnService(const std::function<bool()>& condition)
    {
        return Get([&] { return TMessageLoop::Current()->RunUntil(condition, Deadline); });
    }

    TSavedLibraryTables Tables{TSavedLibraryTables::AsFound};
    TMessageLoopThread Service;
    TOptions Options;
    std::unique_ptr<TServer> Server;
};

} // namespace fc::test
