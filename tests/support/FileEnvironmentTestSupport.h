// A process-wide set-up of one test file. The files of a test folder share one program, so a plain global
// environment would run for every test of the folder; this one runs only when a test of its own file is
// among those selected to run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

namespace fc::test {

class TFileEnvironment : public ::testing::Environment {
public:
    TFileEnvironment(const char* file, std::function<void()> setUp, std::function<void()> tearDown)
        : FFile(file), FSetUp(std::move(setUp)), FTearDown(std::move(tearDown))
    {
    }
    void SetUp() override
    {
        FActive = AnySelected();
        if (FActive && FSetUp) FSetUp();
    }
    void TearDown() override
    {
        if (FActive && FTearDown) FTearDown();
        FActive = false;
    }

private:
    bool AnySelected() const
    {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo& info = *suite.GetTestInfo(j);
                if (info.should_run() && std::strcmp(info.file(), FFile) == 0) return true;
            }
        }
        return false;
    }

    const char* FFile;
    std::function<void()> FSetUp;
    std::function<void()> FTearDown;
    bool FActive = false;
};

// Registers set-up and tear-down for the tests of the calling file: `AddFileEnvironment(__FILE__, ...)`.
inline const ::testing::Environment* AddFileEnvironment(const char* file, std::function<void()> setUp,
                                                        std::function<void()> tearDown = {})
{
    return ::testing::AddGlobalTestEnvironment(new TFileEnvironment(file, std::move(setUp), std::move(tearDown)));
}

} // namespace fc::test
