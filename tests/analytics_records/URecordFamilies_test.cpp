// Every command class of the record families, as the registry builds it for a received frame: a container that
// holds one of its names twice makes its load answer false, and nothing leaves the load; a packed form its save
// cannot send makes its save answer false.
#include "URecordFamilies.h"

#include "LibraryTablesTestSupport.h"
#include "RecordFamilyTables.h"
#include "UFuncoes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace fc;

TEST(RecordFamilies, ANameSentTwiceMakesEveryLoadAnswerFalseAndNothingLeavesIt)
{
    // The registry exactly as a program builds it, whatever a test before this one registered.
    const test::TSavedLibraryTables tables;
    InitRecordFamilies();
    RunCommandRegistrations();
    ASSERT_NE(CommandMapping(), nullptr);
    EXPECT_GT(CommandMapping()->Count(), 0u);
    test::ExpectEveryLoadRefusesANameSentTwice();
}

TEST(RecordFamilies, EveryCommandCarryingAPackedFormSavesFalseWhenTheFormIsRefused)
{
    const test::TSavedLibraryTables tables;
    InitRecordFamilies();
    RunCommandRegistrations();
    const std::vector<String> carriers = test::ExpectEveryRefusedPackedFormMakesTheSaveFalse();
    // The walk finds the packed forms: commands known to carry one are among them.
    for (const char* name : {"TCommCommandSetCameras", "TCommCommandUserDataList", "TCommCommandEventList",
                             "TCommCommandAuditSearchData", "TCommCommandClientObjectStatusData",
                             "TCommCommandSystemObjects", "TCommCommandAudioOutputDeviceGroupDataList",
                             "TCommCommandPlaybackTimelineData"})
        EXPECT_NE(std::find(carriers.begin(), carriers.end(), String(name)), carriers.end()) << name;
}
