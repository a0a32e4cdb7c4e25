// A fixture for socket tests: the traffic counters started, and the test thread's loop to run until a
// condition holds. An environment with the process's socket threads and pools, for threaded transports.
#pragma once

#include "ULibrary.h"
#include "UMessageLoop.h"
#include "UTTCPSocketThread.h"
#include "UTTrafego.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fc::test {

class LoopSocketTest : public ::testing::Test {
protected:
    LoopSocketTest()
    {
        ClearStartStopProcs();
        InitUTTrafego();
        for (auto& p : StartProcs())
            p();
    }
    ~LoopSocketTest() override
    {
        Loop->ProcessMessages();
        for (auto& p : StopProcs())
            p();
        ClearStartStopProcs();
    }

    bool RunUntil(const std::function<bool()>& condition) { return Loop->RunUntil(condition, Deadline); }

    std::shared_ptr<TMessageLoop> Loop = TMessageLoop::Current();
};

// The socket threads and pools of a started library, for a whole test program:
// ::testing::AddGlobalTestEnvironment(new TSocketThreadsEnvironment).
class TSocketThreadsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ClearStartStopProcs();
        InitUTTCPSocketThread();
        for (auto& p : StartProcs())
            p();
    }
    void TearDown() override
    {
        for (auto& p : StopProcs())
            p();
        ClearStartStopProcs();
    }
};

} // namespace fc::test
