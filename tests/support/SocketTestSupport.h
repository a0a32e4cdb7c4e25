// A fixture for socket tests: the traffic counters started, and the test thread's loop to run until a
// condition holds.
#pragma once

#include "ULibrary.h"
#include "UMessageLoop.h"
#include "UTTrafego.h"

#include "LibraryTablesTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fc::test {

class LoopSocketTest : public ::testing::Test {
protected:
    LoopSocketTest()
    {
        InitUTTrafego();
        for (auto& p : StartProcs())
            p();
    }
    ~LoopSocketTest() override
    {
        Loop->ProcessMessages();
        for (auto& p : StopProcs())
            p();
    }

    bool RunUntil(const std::function<bool()>& condition) { return Loop->RunUntil(condition, Deadline); }

    TSavedLibraryTables Tables;
    std::shared_ptr<TMessageLoop> Loop = TMessageLoop::Current();
};

} // namespace fc::test
