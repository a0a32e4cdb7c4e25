/*
 * Checks that a program's command registry, the record-family wire-name lists and the family
 * sample tables agree, and that each record-family command survives a trip through a real frame.
 * RecordFamilyTables pairs a family label with a function that builds its sample rows.
 * ExpectRegistryHoldsExactly joins those rows, the wire-name lists and the registry by class name,
 * ignoring letter case. SampleOrDefault picks a class's sample row, or else the registry's default
 * instance, and the two registry-wide checks build every command through it. All checks read
 * CommandMapping(), so the library must be started first.
 */
#include "RecordFamilyTables.h"

#include "RecordFamilyWireNames.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UWholeSave.h"
#include "UAnalyticsLibrarySamples.h"
#include "ULPRLibraryCommandsSamples.h"
#include "UAnalyticsNetworkCommandsSamples.h"
#include "ULPRNetworkCommandsSamples.h"
#include "UIODevicesLibrarySamples.h"
#include "UFailoverLibrarySamples.h"
#include "UGlobalEventsLibrarySamples.h"
#include "UServerHealthMonitorLibrarySamples.h"

#include <cctype>
#include <set>

namespace fc::test {

// The vector is built anew on each call, and each user calls Samples itself, so every loop gets
// fresh sample commands. Labels only feed SCOPED_TRACE: rows meet the wire-name families by class
// name, never by label.
std::vector<TRecordFamilyTable> RecordFamilyTables()
{
    return {
        {"system objects", SystemObjectsSamples},
        {"audit", AuditSamples},
        {"client object status", ClientObjectStatusSamples},
        {"bookmarks", BookmarkSamples},
        {"users", UsersSamples},
        {"analytics configurations", AnalyticsConfigurationSamples},
        {"plate recognition", LPRLibraryCommandsSamples},
        {"analytics sessions", AnalyticsNetworkSamples},
        {"plate-recognition sessions", LPRNetworkCommandsSamples},
        {"IO devices", IODevicesSamples},
        {"failover", FailoverSamples},
        {"global events", GlobalEventsSamples},
        {"server health monitor", ServerHealthMonitorSamples},
    };
}

namespace {

// Orders names ignoring letter case, so a set keyed by it holds names that differ only in case as
// one entry.
struct TWireNameLess {
    bool operator()(const String& a, const String& b) const { return CompareTextIgnoringCase(a, b) < 0; }
};

} // namespace

void ExpectRegistryHoldsExactly(const std::vector<const char*>& ownClasses)
{
    // Everything below dereferences the registry, so without one the test stops here.
    ASSERT_NE(CommandMapping(), nullptr);
    // The program's own classes seed the set first. A family name that repeats one of them, or a
    // name from an earlier family, then fails the insert and is reported.
    std::set<String, TWireNameLess> expected(ownClasses.begin(), ownClasses.end());
    // Keeps every family name in list order, duplicates included, for the default round trips at
    // the end.
    std::vector<String> familyClasses;
    for (const TWireNameFamily& family : RecordFamilyWireNames()) {
        for (const char* name : family.Names) {
            EXPECT_TRUE(expected.insert(name).second) << name << " is listed twice";
            familyClasses.push_back(name);
        }
    }
    std::set<String, TWireNameLess> registered;
    // The check runs both ways: a listed name missing from the registry fails, and so does a
    // registered name that nobody listed.
    for (size_t i = 0; i < CommandMapping()->Count(); ++i) registered.insert(CommandMapping()->Class(i).Name);
    for (const String& name : expected) EXPECT_TRUE(registered.count(name)) << name << " is not registered";
    for (const String& name : registered) EXPECT_TRUE(expected.count(name)) << name << " is registered but not listed";

    std::set<String, TWireNameLess> sampled;
    for (const TRecordFamilyTable& family : RecordFamilyTables()) {
        for (const TWireSample& s : family.Samples()) {
            SCOPED_TRACE(String(family.Family) + ": " + s.Name);
            EXPECT_TRUE(expected.count(s.Name)) << s.Name << " has a sample row but is no listed class";
            sampled.insert(s.Name);
            // Make builds the row's command, and the round trip sends it through a frame and
            // expects it back whole.
            TCommCommandPtr command = s.Make();
            ExpectFrameRoundTrip(*command);
        }
    }
    // Family classes without a sample row round-trip as the registry builds them, while the
    // program's own classes are only checked for registration. An unregistered name was already
    // reported above, so its null lookup is skipped.
    for (const String& name : familyClasses) {
        const TCommCommandClass* cls = CommandMapping()->LocateCommandClass(name);
        if (!cls || sampled.count(name)) continue;
        SCOPED_TRACE(name);
        TCommCommandPtr command(cls->Create());
        EXPECT_EQ(String(command->CommandName()), name);
        ExpectFrameRoundTrip(*command);
    }
}

TCommCommandPtr SampleOrDefault(const TCommCommandClass& cls)
{
    // Scans every row of every table on each call and takes the first name that matches ignoring
    // case.
    for (const TRecordFamilyTable& family : RecordFamilyTables())
        for (const TWireSample& s : family.Samples())
            if (CompareTextIgnoringCase(s.Name, cls.Name) == 0) return s.Make();
    // Fallback: the registry's own instance, owned from here by the returned pointer.
    return TCommCommandPtr(cls.Create());
}

void ExpectEveryLoadRefusesANameSentTwice()
{
    ASSERT_NE(CommandMapping(), nullptr);
    for (size_t i = 0; i < CommandMapping()->Count(); ++i) {
        const TCommCommandClass& cls = CommandMapping()->Class(i);
        SCOPED_TRACE(cls.Name);
        TCommCommandPtr sent = SampleOrDefault(cls);
        TCommParams saved;
        sent->SaveParams(saved);
        // A class that saves no parameter has no name to repeat, so it is skipped.
        if (saved.Count() == 0) continue;

        // With saved names A, B, C: everyName holds A B C A B C, lastInOtherCase holds A B C c,
        // and firstAgain holds A B C A.
        TCommParams everyName, lastInOtherCase, firstAgain;
        for (int pass = 0; pass < 2; ++pass)
            for (int p = 0; p < saved.Count(); ++p) CopyParam(saved.Param(p), saved.Param(p).Name(), everyName);
        for (int p = 0; p < saved.Count(); ++p) {
            CopyParam(saved.Param(p), saved.Param(p).Name(), lastInOtherCase);
            CopyParam(saved.Param(p), saved.Param(p).Name(), firstAgain);
        }
        const int last = saved.Count() - 1;
        String lower = saved.Param(last).Name();
        // The cast to unsigned char keeps bytes above 127 defined for tolower. If the last name is
        // already all lower case, the extra entry is an exact repeat, and the load must refuse it
        // just the same.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        CopyParam(saved.Param(last), lower, lastInOtherCase);
        CopyParam(saved.Param(0), saved.Param(0).Name(), firstAgain);

        for (TCommParams* twice : {&everyName, &lastInOtherCase, &firstAgain}) {
            // Each container gets a new instance, so one refused load leaves no state for the
            // next.
            TCommCommandPtr received(cls.Create());
            // Starts true so that a throwing load, caught by EXPECT_NO_THROW, also fails the
            // EXPECT_FALSE below.
            bool answer = true;
            EXPECT_NO_THROW(answer = received->LoadParams(*twice));
            EXPECT_FALSE(answer);
        }
    }
}

void ExpectEverySaveReadsItsFrameBack()
{
    // Records a failure and returns, since every step below needs the registry.
    if (!CommandMapping()) {
        ADD_FAILURE() << "no registry";
        return;
    }
    for (size_t i = 0; i < CommandMapping()->Count(); ++i) {
        const TCommCommandClass& cls = CommandMapping()->Class(i);
        SCOPED_TRACE(cls.Name);
        TCommParams whole;
        String fault;
        // The save into an empty container is the baseline that the refused save is compared
        // against.
        EXPECT_TRUE(SampleOrDefault(cls)->Save(whole, &fault)) << fault;

        // The guard lives to the end of this iteration, so only the second save below runs with
        // its read-back refused.
        const TReadBackShortfall refused(UINT64_MAX);
        TCommParams left;
        // A fresh instance, so the refused save starts from the same state as the baseline.
        EXPECT_FALSE(SampleOrDefault(cls)->Save(left, &fault));
        // rfind at position 0 succeeds only when the message begins with this prefix.
        EXPECT_EQ(fault.rfind("its frame of ", 0), 0u) << fault;
        // Even when it answers false, the save must leave its container serializing exactly as the
        // whole save's does.
        EXPECT_EQ(left.Serialize(), whole.Serialize()) << "its container changed";
    }
}

} // namespace fc::test
