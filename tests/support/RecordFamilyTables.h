// Every record family's sample rows, one row per family: the tables both programs' registries are checked
// against. Only the programs' tests include it: each family's own tests include just its samples.
#pragma once

#include "RecordFamilySamples.h"
#include "UAnalyticsLibrarySamples.h"
#include "ULPRLibraryCommandsSamples.h"
#include "UAnalyticsNetworkCommandsSamples.h"
#include "ULPRNetworkCommandsSamples.h"
#include "UIODevicesLibrarySamples.h"
#include "UFailoverLibrarySamples.h"
#include "UGlobalEventsLibrarySamples.h"
#include "UServerHealthMonitorLibrarySamples.h"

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

// With the library started: every wire name resolves in the registry the program built, and every row comes
// back whole through a real frame.
inline void ExpectEveryRecordFamilyRegistered()
{
    ASSERT_NE(CommandMapping(), nullptr);
    size_t rows = 0;
    for (const TRecordFamilyTable& family : RecordFamilyTables()) {
        for (const TWireSample& s : family.Samples()) {
            SCOPED_TRACE(String(family.Family) + ": " + s.Name);
            EXPECT_NE(CommandMapping()->LocateCommandClass(s.Name), nullptr);
            TCommCommandPtr command = s.Make();
            ExpectFrameRoundTrip(*command);
            ++rows;
        }
    }
    EXPECT_GE(CommandMapping()->Count(), rows);
}

} // namespace fc::test
