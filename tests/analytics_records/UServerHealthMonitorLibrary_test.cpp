/*
 * Tests the server-health-monitor commands on the wire: each sample's saved layout and round trip,
 * the field tables nested inside the set command's data, and a get response read back from a
 * frame.
 */
#include "UServerHealthMonitorLibrary.h"

#include "CommParamsTestSupport.h"
#include "UServerHealthMonitorLibrarySamples.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

TEST(ServerHealthMonitorLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterServerHealthMonitorCommands>();
    ExpectLayoutsAndRoundTrips(ServerHealthMonitorSamples());

    // The alarms and their actions by field tables: Booleans by name, each action list a blob of its own table.
    TCommCommandSetServerHealthMonitor set;
    set.Data = SampleHealthEvents();
    // Each InnerBytes call goes one level deeper: first the command's Data, then one alarm's
    // action list, then that list's receivers.
    const TBytes data = InnerBytes(SavedForm(set), "Data");
    const TBytes actions = InnerBytes(data, "RAMEventActions");
    const struct {
        const char* What;
        TBytes Form;
        const char* Layout;
    } cases[] = {
        {"alarms", data,
         "CPUEventEnabled:String CPURestoredEventEnabled:String CPUUsageLimit:Integer CPUMinimumDuration:Integer "
         "CPURetriggerInterval:Integer CPUEventActions:Bytes CPURestoredEventActions:Bytes RAMEventEnabled:String "
         "RAMRestoredEventEnabled:String RAMUsageLimit:Integer RAMEventActions:Bytes RAMRestoredEventActions:Bytes"},
        {"actions", actions, "Actions:Bytes Receivers:Bytes"},
        {"receivers", InnerBytes(actions, "Receivers"), "UserGroups:String Users:String"},
    };
    // Booleans such as CPUEventEnabled are laid out as String fields, and each action list and
    // receiver set is laid out as a nested Bytes table.
    for (const auto& c : cases) EXPECT_EQ(Layout(c.Form), c.Layout) << c.What;
}

TEST(ServerHealthMonitorCommands, AlarmsComeBackWhole)
{
    RegisterOnce<RegisterServerHealthMonitorCommands>();
    TCommCommandGetServerHealthMonitorResponse sent;
    sent.Data = SampleHealthEvents();
    TReceived got = Receive(sent);
    ASSERT_TRUE(got.Loaded);
    auto* back = dynamic_cast<TCommCommandGetServerHealthMonitorResponse*>(got.Command.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Data.CPUUsageLimit, 90);
    // The values come from SampleHealthEvents; the false RAM restored flag checks that the String
    // form reads back as false.
    EXPECT_FALSE(back->Data.RAMRestoredEventEnabled);
    EXPECT_EQ(back->Data.RAMEventActions.Actions, SampleMessageActions("caio").Actions);
    EXPECT_EQ(back->Data.CPURestoredEventActions.Receivers.Users, "bia");
}
