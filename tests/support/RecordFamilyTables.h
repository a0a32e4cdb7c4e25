// Every record family's sample rows, one row per family: the tables both programs' registries are checked
// against. Only the programs' tests include it: each family's own tests include just its samples.
#pragma once

#include "RecordFamilySamples.h"
#include "RecordFamilyWireNames.h"
#include "UFuncoes.h"
#include "UAnalyticsLibrarySamples.h"
#include "ULPRLibraryCommandsSamples.h"
#include "UAnalyticsNetworkCommandsSamples.h"
#include "ULPRNetworkCommandsSamples.h"
#include "UIODevicesLibrarySamples.h"
#include "UFailoverLibrarySamples.h"
#include "UGlobalEventsLibrarySamples.h"
#include "UServerHealthMonitorLibrarySamples.h"

#include <set>

namespace fc::test {

// ---- Every family, one row each: the tables both programs' registries are checked against

struct TRecordFamilyTable {
    const char* Family;
    TWireSamples (*Samples)();
};

inline std::vector<TRecordFamilyTable> RecordFamilyTables()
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

// With the library started: the registry holds exactly the program's own classes and every class of the record
// families, by name, and each record-family class comes back whole through a real frame: its sample row where
// the family has one (a default command may be one that cannot be sent, such as a session without its engine
// data), else the command as the registry builds it.
struct TWireNameLess {
    bool operator()(const String& a, const String& b) const { return CompareTextIgnoringCase(a, b) < 0; }
};

inline void ExpectRegistryHoldsExactly(const std::vector<const char*>& ownClasses)
{
    ASSERT_NE(CommandMapping(), nullptr);
    std::set<String, TWireNameLess> expected(ownClasses.begin(), ownClasses.end());
    std::vector<String> familyClasses;
    for (const TWireNameFamily& family : RecordFamilyWireNames()) {
        for (const char* name : family.Names) {
            EXPECT_TRUE(expected.insert(name).second) << name << " is listed twice";
            familyClasses.push_back(name);
        }
    }
    std::set<String, TWireNameLess> registered;
    for (size_t i = 0; i < CommandMapping()->Count(); ++i) registered.insert(CommandMapping()->Class(i).Name);
    for (const String& name : expected) EXPECT_TRUE(registered.count(name)) << name << " is not registered";
    for (const String& name : registered) EXPECT_TRUE(expected.count(name)) << name << " is registered but not listed";

    std::set<String, TWireNameLess> sampled;
    for (const TRecordFamilyTable& family : RecordFamilyTables()) {
        for (const TWireSample& s : family.Samples()) {
            SCOPED_TRACE(String(family.Family) + ": " + s.Name);
            EXPECT_TRUE(expected.count(s.Name)) << s.Name << " has a sample row but is no listed class";
            sampled.insert(s.Name);
            TCommCommandPtr command = s.Make();
            ExpectFrameRoundTrip(*command);
        }
    }
    for (const String& name : familyClasses) {
        const TCommCommandClass* cls = CommandMapping()->LocateCommandClass(name);
        if (!cls || sampled.count(name)) continue;
        SCOPED_TRACE(name);
        TCommCommandPtr command(cls->Create());
        EXPECT_EQ(String(command->CommandName()), name);
        ExpectFrameRoundTrip(*command);
    }
}

} // namespace fc::test
