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

TEST(RecordFamilies, EverySaveAnswersFalseWhereTheOtherSideWouldRefuseItsFrame)
{
    const test::TSavedLibraryTables tables;
    InitRecordFamilies();
    RunCommandRegistrations();
    test::ExpectEverySaveReadsItsFrameBack();
}
