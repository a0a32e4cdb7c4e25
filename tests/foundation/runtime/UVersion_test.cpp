/*
 * Tests the build's version text, the text given for each build stage, the table of half-hour
 * times, and the maintenance flag. InitUVersion registers a start procedure that reads this flag
 * from the registry. The TempRegistry fixture points the default registry store at a file in a
 * temporary directory and clears that path afterwards. Tests write the switch, run the registered
 * start procedures by hand, and read MaintenanceMode.
 */
#include "UVersion.h"

#include "LibraryTablesTestSupport.h"
#include "TestFiles.h"
#include "UFuncoes.h"
#include "ULibrary.h"
#include "UTConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace fc;

namespace {

using test::TTempDir;

// The key written by WriteSwitch and opened again to delete the value.
const String DriversKey = "Software\\Tervalon\\Drivers";

TEST(UVersion, ProductVersionTextOfThisBuild)
{
    EXPECT_EQ(GetProductVersionString(), "TERVALON 7.3.0 Final");
    // The size check catches stray padding or trailing text that a string comparison alone might
    // let through.
    EXPECT_EQ(GetProductVersionString().size(), 20u);
    EXPECT_EQ(GetBuildStageText(), "Final");
}

TEST(UVersion, EveryStageHasItsText)
{
    const struct {
        TBuildStage Stage;
        int32_t Number;
        const char* Text;
    } cases[] = {
        {bsAlpha, 1, "Alpha 1"},   {bsBeta, 2, "Beta 2"}, {bsPreview, 3, "Preview 3"}, {bsCandidate, 4, "Candidate 4"},
        {bsTest, 5, "Test 5"},     {bsDev, 12, "Dev 12"}, {bsFinal, 1, "Final"},       {bsFinal, 7, "Final"},
        {static_cast<TBuildStage>(7), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(BuildStageText(c.Stage, c.Number), c.Text);
    }
}

TEST(UVersion, HalfHourTableHoldsEveryHalfHourOfTheDay)
{
    const auto& table = HalfHourTimes();
    ASSERT_EQ(table.size(), 48u);
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        // Entry i is i/2 hours plus (i%2)*30 minutes. For example, i=47 gives 23:30:00.
        EXPECT_EQ(table[static_cast<size_t>(i)], EncodeTime(i / 2, (i % 2) * 30, 0, 0));
    }
    EXPECT_EQ(TimeToTextHMS(table.back()), "23:30:00");
}

class TempRegistry : public ::testing::Test {
protected:
    TempRegistry()
    {
        // All registry access in these tests goes to this temporary file.
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
    }
    ~TempRegistry() override { TRegistryStore::Default().SetPath({}); }
    static void RunStart()
    {
        // Runs every registered start procedure, as library start-up would.
        for (auto& p : StartProcs()) p();
    }
    static void WriteSwitch(THive hive, bool value)
    {
        TConfig c(ctRegistry);
        c.SetRootKey(hive);
        ASSERT_TRUE(c.Open(DriversKey, true));
        ASSERT_TRUE(c.WriteBoolean("MaintenanceMode", value));
    }

    TTempDir Dir{"fcversion"};
    test::TSavedLibraryTables Tables;
};

TEST_F(TempRegistry, MaintenanceFlagIsReadByTheStartProcedure)
{
    InitUVersion();
    // Exactly one start procedure and no stop procedure are registered by InitUVersion.
    EXPECT_EQ(StartProcs().size(), 1u);
    EXPECT_TRUE(StopProcs().empty());

    WriteSwitch(THive::LocalMachine, true);
    RunStart();
    EXPECT_TRUE(MaintenanceMode());

    WriteSwitch(THive::LocalMachine, false);
    RunStart();
    EXPECT_FALSE(MaintenanceMode());
}

TEST_F(TempRegistry, MissingMaintenanceValueLeavesTheFlagFalse)
{
    InitUVersion();
    WriteSwitch(THive::LocalMachine, true);
    RunStart();
    ASSERT_TRUE(MaintenanceMode());

    TConfig c(ctRegistry);
    ASSERT_TRUE(c.Open(DriversKey, false));
    // With the value deleted, the next start run must clear a flag that was true.
    ASSERT_TRUE(c.DeleteValue("MaintenanceMode"));
    // The user hive is not consulted while the machine key opens.
    WriteSwitch(THive::CurrentUser, true);
    RunStart();
    EXPECT_FALSE(MaintenanceMode());
}

} // namespace
