/*
 * Checks the analytics network commands at the parameter level. Each command's SaveParams output
 * is inspected key by key, with its types, through Layout, and nested blobs are opened with
 * Deserialize or ZDecompressBytes. LoadParams is driven with hand-built or edited TCommParams to
 * pin down which keys are required and what a failed load leaves in the command. Tests that go
 * through Receive or the shared sample tables register the command classes first with
 * RegisterOnce. Tests that call SaveParams and LoadParams directly skip that registration.
 */
#include "UAnalyticsNetworkCommands.h"

#include "CommParamsTestSupport.h"
#include "UAnalyticsNetworkCommandsSamples.h"
#include "UFuncoesCrypt.h"
#include "UTAnalyticsEngineTervalon.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// Saves a command into a fresh container. A failed save is reported with the command's name, but
// the container is still returned, so the caller's own reads then fail on the missing keys.
std::unique_ptr<TCommParams> Saved(TCommCommand& Command)
{
    auto p = std::make_unique<TCommParams>();
    EXPECT_TRUE(Command.SaveParams(*p)) << Command.CommandName();
    return p;
}

} // namespace

TEST(AnalyticsNetworkLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    // Registration comes before the round trip so that a frame carrying a command's name can be
    // turned back into that command class.
    RegisterOnce<RegisterAnalyticsNetworkCommands>();
    ExpectLayoutsAndRoundTrips(AnalyticsNetworkSamples());
}

TEST(AnalyticsNetworkLayout, BlobsAndValuesInsideTheParameters)
{
    TCommCommandAnalyticsServerHealth health;
    health.ServerInfo = SampleServerInfo();
    const auto h = Saved(health);
    // ServerInfo is itself a serialized container. Its layout is checked first, and then it is
    // deserialized on its own to read one value.
    const TBytes info = h->ReadBytesParam("ServerInfo");
    // The server information by its field table here, not by its own codec.
    EXPECT_EQ(Layout(info), "Version:Bytes UpTime:Integer LocalDateTime:Double UTCDateTime:Double "
                            "ServerType:String MasterStatus:String Usage:Bytes Archiving:Bytes DatabaseStatus:String");
    EXPECT_EQ(Layout(h->ReadBytesParam("ServerHealth")), "GlobalCPUUsage:Integer GlobalMemory:Integer "
                                                        "AverageGlobalCPUUsage:Double");
    TCommParams i;
    ASSERT_TRUE(i.Deserialize(info));
    EXPECT_EQ(i.ReadStringParam("ServerType"), "msSlave");

    // Level and OK travel as text: Level as the enumeration's name and OK as a Boolean spelled
    // "True".
    TCommCommandAnalyticsLoginResponse login(true, UAnalyticsTypes::aalAdmin);
    const auto l = Saved(login);
    EXPECT_EQ(l->ReadStringParam("Level"), "aalAdmin");
    EXPECT_EQ(l->ReadStringParam("OK"), "True");

    // The create-session blob is the engine data's: settings, then the size.
    TCommCommandAnalyticsCreateSession create("Door watch", SampleVCAEngineData());
    const auto c = Saved(create);
    // EngineType 2 is the VCA engine, matching the create-session table below and the atVCA value
    // in the enumeration test.
    EXPECT_EQ(c->ReadIntegerParam("EngineType"), 2);
    EXPECT_EQ(Layout(c->ReadBytesParam("Data")), "Data:Bytes WID:Integer HEI:Integer BPP:Integer");

    // The session lists compress "Width", "Height", "CO" and the items.
    TCommCommandAnalyticsCounterList counters;
    // The counter list is sized 320 by 240 and holds one sample counter, so the decompressed form
    // shows the size keys, CO and a single REC0.
    AddSized(counters.List, 320, 240, {SampleAnalyticsCounter(2)});
    EXPECT_EQ(Layout(ZDecompressBytes(Saved(counters)->ReadBytesParam("List"))),
              "Width:Integer Height:Integer CO:Integer REC0:Bytes");
}

// The frame is carried as it came: bytes that are no picture travel unchanged.
TEST(AnalyticsNetworkCommands, FrameDataIsNeverDecoded)
{
    RegisterOnce<RegisterAnalyticsNetworkCommands>();
    // The bytes are arbitrary, and the timestamp has a fraction that is compared exactly after the
    // round trip.
    TCommCommandAnalyticsSessionInputData sent("Door watch", 46000.5, 7, TBytes{1, 2, 3, 0xFF});
    TReceived got = Receive(sent);
    ASSERT_TRUE(got.Loaded);
    // Receive yields a base pointer; the cast proves the decoder built the right class from the
    // frame's name.
    auto* input = dynamic_cast<TCommCommandAnalyticsSessionInputData*>(got.Command.get());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->FrameData, (TBytes{1, 2, 3, 0xFF}));
    EXPECT_EQ(input->Timestamp, 46000.5);
}

// Value 3 of the session error has no name: it is written as empty text, and empty text read leaves the
// field as it was.
TEST(AnalyticsNetworkCommands, AnErrorValueWithoutANameTravelsAsEmptyText)
{
    TCommCommandAnalyticsSessionInputDataResponse sent("Door watch", UAnalyticsNetworkCommands::sidOK,
                                                       static_cast<TAnalyticsSessionError>(3));
    const auto p = Saved(sent);
    EXPECT_EQ(p->ReadStringParam("SessionErrorCode"), "");

    TCommCommandAnalyticsSessionInputDataResponse loaded;
    loaded.SessionErrorCode = UAnalyticsTypes::seError;
    // The result of this load is not checked, only that the empty text leaves seError in place.
    loaded.LoadParams(*p);
    EXPECT_EQ(loaded.SessionErrorCode, UAnalyticsTypes::seError);

    p->DeleteParam("SessionErrorCode");
    // Writing a named value shows that a proper enumeration name is read back by its text.
    p->CreateStringParam("SessionErrorCode", "seLibraryError");
    EXPECT_TRUE(loaded.LoadParams(*p));
    EXPECT_EQ(loaded.SessionErrorCode, UAnalyticsTypes::seLibraryError);
}

TEST(AnalyticsNetworkCommands, CreateSessionBuildsTheEngineDataTheTypeNames)
{
    // vcaForm is the sample engine data's serialized form, and every row that loads must reproduce
    // it byte for byte.
    const TBytes vcaForm = SampleVCAEngineData()->Serialize();
    // Each row gives the EngineType and Data sent, the expected LoadParams result and the engine
    // data class left behind. 258 picks VCA because 258 = 256 + 2. Type 1 with empty Data still
    // creates its engine data but fails for lack of a size.
    const struct {
        const char* Case;
        int32_t EngineType;
        TBytes Data;
        bool Ok;
        const char* Class; // nullptr: none held
    } rows[] = {
        {"VCA with its data", 2, vcaForm, true, "TAnalyticsEngineConfigurationDataVCA"},
        {"258: the low 8 bits are 2", 258, vcaForm, true, "TAnalyticsEngineConfigurationDataVCA"},
        {"built-in engine without data: no size", 1, {}, false, "TAnalyticsEngineConfigurationDataTervalon"},
        {"no engine", 0, vcaForm, false, nullptr},
        {"unknown engine", 3, vcaForm, false, nullptr},
        {"VCA data that is not a container", 2, {1, 2}, false, "TAnalyticsEngineConfigurationDataVCA"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TCommParams p;
        p.CreateStringParam("Name", "Door watch");
        p.CreateIntegerParam("EngineType", row.EngineType);
        p.CreateBytesParam("Data", row.Data);
        // A command that already held engine data gives it up either way.
        TCommCommandAnalyticsCreateSession loaded("old", std::make_unique<TAnalyticsEngineConfigurationDataTervalon>());
        EXPECT_EQ(loaded.LoadParams(p), row.Ok);
        // Name is read even when the load fails, so it is checked on every row.
        EXPECT_EQ(loaded.Name, "Door watch");
        // Rows without a class expect Data reset to null, so the old engine data is released
        // rather than kept.
        if (!row.Class) {
            EXPECT_EQ(loaded.Data, nullptr);
            continue;
        }
        ASSERT_NE(loaded.Data, nullptr);
        EXPECT_STREQ(loaded.Data->GetClassName(), row.Class);
        if (row.Ok) {
            // Only successful rows compare bytes. A failed VCA row is checked only for its class.
            EXPECT_EQ(loaded.Data->Serialize(), vcaForm);
        }
    }

    TCommCommandAnalyticsCreateSession empty;
    TCommParams nothing;
    // Count 0 shows that not even Name is written before the failure.
    EXPECT_FALSE(empty.SaveParams(nothing)) << "no engine data, nothing to save";
    EXPECT_EQ(nothing.Count(), 0);
}

TEST(AnalyticsNetworkCommands, EventTakesItsKindFromTheEventFactory)
{
    TCommCommandAnalyticsEvent sent("Hall", SampleAbandonedObjectEvent());
    const auto p = Saved(sent);
    // EventType is taken from the event object. 11 is one of the four picture kinds in the types
    // test.
    EXPECT_EQ(p->ReadIntegerParam("EventType"), 11);

    TCommCommandAnalyticsEvent loaded;
    ASSERT_TRUE(loaded.LoadParams(*p));
    auto* abandoned = dynamic_cast<TAnalyticsEventAbandonedObject*>(loaded.Data.get());
    ASSERT_NE(abandoned, nullptr);
    // The picture bytes and the rectangle come back through the event's metadata blob.
    EXPECT_EQ(abandoned->FJPEGData, (TBytes{0xFF, 0xD8, 0x01, 0xFF, 0xD9}));
    EXPECT_EQ(abandoned->FRect, (TRect{10, 20, 110, 220}));
    EXPECT_EQ(loaded.Name, "Hall");

    // 200: the low seven bits are 72, no kind.
    p->DeleteParam("EventType");
    p->CreateIntegerParam("EventType", 200);
    // 200 & 127 = 72, which names no kind, so the load fails and clears the event it held from the
    // previous load.
    EXPECT_FALSE(loaded.LoadParams(*p));
    EXPECT_EQ(loaded.Data, nullptr);

    TCommCommandAnalyticsEvent none;
    TCommParams nothing;
    EXPECT_FALSE(none.SaveParams(nothing));
}

TEST(AnalyticsNetworkCommands, LoadsThatFail)
{
    RegisterOnce<RegisterAnalyticsNetworkCommands>();
    TCommParams emptyContainer;
    // The serialized empty container serves as a list blob with no keys at all. It is rejected
    // both compressed and raw.
    const TBytes empty = emptyContainer.Serialize();
    // Each entry edits one key of the named sample command's parameters and expects that
    // LoadParams result.
    ExpectLoads(AnalyticsNetworkSamples(), {
        {"TCommCommandAnalyticsCreateSession", DropParam("Name"), false},
        {"TCommCommandAnalyticsCreateSession", DropParam("EngineType"), false},
        {"TCommCommandAnalyticsCreateSession", SetParam("EngineType", IntegerValue(0)), false},
        {"TCommCommandAnalyticsCreateSession", DropParam("Data"), false},
        {"TCommCommandAnalyticsEvent", DropParam("Name"), false},
        {"TCommCommandAnalyticsEvent", DropParam("EventType"), false},
        {"TCommCommandAnalyticsEvent", SetParam("Data", BytesValue({5, 5})), false},
        // The session lists: the name may be missing; the list needs its size.
        {"TCommCommandAnalyticsObjectsList", DropParam("Name"), true},
        {"TCommCommandAnalyticsObjectsList", DropParam("List"), false},
        {"TCommCommandAnalyticsObjectsList", SetParam("List", BytesValue({1, 2, 3})), false},
        {"TCommCommandAnalyticsCounterList", SetParam("List", BytesValue(ZCompressBytes(empty))), false},
        {"TCommCommandAnalyticsZoneList", SetParam("List", BytesValue(empty)), false},
        {"TCommCommandAnalyticsZoneList", SetParam("List", BytesValue({0x78, 0x9C, 0xFF, 0xFF})), false},
    });

    // A new command whose list does not load keeps an empty list.
    TCommParams p;
    // Three arbitrary bytes cannot be read as a list.
    p.CreateBytesParam("List", {1, 2, 3});
    TCommCommandAnalyticsObjectsList objects;
    EXPECT_FALSE(objects.LoadParams(p));
    // Name was never written, so it stays empty, and the failed list read adds no items.
    EXPECT_EQ(objects.Name, "");
    EXPECT_EQ(objects.List.Count(), 0);
}
