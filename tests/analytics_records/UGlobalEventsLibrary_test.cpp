/*
 * Checks the global-event record and its registered commands: the keys and types each command
 * writes, round trips through a frame, and how far a read of the event record gets when one key is
 * missing or damaged. The record's keys are read in order, so the tests first set fields to
 * "stale" and then see which ones a stopped read overwrote.
 */
#include "UGlobalEventsLibrary.h"

#include "CommParamsTestSupport.h"
#include "UGlobalEventsLibrarySamples.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The sample's form with one key replaced (or left out).
TBytes EventWith(const String& key, const TParamEdit& edit)
{
    return FormWith(SampleGlobalEvent().Serialize(), key, edit);
}

} // namespace

TEST(GlobalEventsLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterGlobalEventsCommands>();
    ExpectLayoutsAndRoundTrips(GlobalEventsSamples());
    EXPECT_EQ(Layout(SampleGlobalEvent().Serialize()),
              "GAC:Boolean GNA:String GDE:String GLA:Single GLO:Single GEA:Bytes GUR:String GUG:String");

    // The rights command names its enumerations.
    TCommParams p;
    // Sample index 8 is taken as the rights command, so reordering the sample list changes what
    // these two checks look at. Its enumerations are saved as their names.
    ASSERT_TRUE(GlobalEventsSamples()[8].Make()->SaveParams(p));
    EXPECT_EQ(p.ReadStringParam("RegistrationAction"), "tdNegar");
    EXPECT_EQ(p.ReadStringParam("ObjectType"), "soUserGroup");
}

TEST(GlobalEvent, RoundTripAndWhatAMissingOrDamagedKeyLeaves)
{
    TGlobalEventData back;
    ASSERT_TRUE(back.Deserialize(SampleGlobalEvent().Serialize()));
    EXPECT_EQ(back.Serialize(), SampleGlobalEvent().Serialize());
    EXPECT_EQ(back.EventActions.Receivers.Users, "ana");

    // GNA is read before the position and GUR after the actions. A missing GLA, a GLO held as a
    // String or two damaged GEA bytes therefore leave the name set and the rights stale. A missing
    // GEA or GNA still lets the read finish, and a missing name reads as empty.
    const struct {
        const char* Key;
        TParamEdit Edit;
        bool Result;
        const char* Name;   // "GNA", before the position
        const char* Rights; // "GUR", after the actions
    } cases[] = {
        {"GLA", {}, false, "Panic", "stale"},
        {"GLO", [](TCommParams& p) { p.CreateStringParam("GLO", "-43.2"); }, false, "Panic", "stale"},
        {"GEA", PutBytes("GEA", {0x07, 0x01}), false, "Panic", "stale"},
        {"GEA", {}, true, "Panic", "ana,bia"},
        {"GNA", {}, true, "", "ana,bia"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        TGlobalEventData d;
        d.Name = d.UserRights = "stale";
        EXPECT_EQ(d.Deserialize(EventWith(c.Key, c.Edit)), c.Result);
        EXPECT_EQ(d.Name, c.Name);
        EXPECT_EQ(d.UserRights, c.Rights);
    }
}

TEST(GlobalEventsCommands, TheEventReadsItsResultFirst)
{
    RegisterOnce<RegisterGlobalEventsCommands>();
    TCommParams noResult;
    noResult.CreateBytesParam("Data", SampleGlobalEvent().Serialize());
    TCommCommandGlobalEvent c;
    c.Data.Name = "untouched";
    // With no result parameter the load fails before Data is read, so the name set beforehand
    // survives.
    EXPECT_FALSE(c.LoadParams(noResult));
    EXPECT_EQ(c.Data.Name, "untouched");

    // Registration error 11 still loads, as do event bytes missing GUG. A missing Data, 64 bytes
    // of 0xFF or a three-byte list blob each make the load fail.
    const std::vector<TLoadCase> cases = {
        {"TCommCommandGlobalEvent", DropParam("Data"), false},
        // A registration error this build does not name is held as sent.
        {"TCommCommandGlobalEvent", SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateIntegerParam(n, 11); }), true},
        {"TCommCommandSetGlobalEvent", SetParam("Data", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, TBytes(64, 0xFF));
         }), false},
        {"TCommCommandSetGlobalEvent", SetParam("Data", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, EventWith("GUG", {}));
         }), true},
        {"TCommCommandGlobalEventList", SetParam("List", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, {0x78, 0x9C, 0xFF});
         }), false},
    };
    ExpectLoads(GlobalEventsSamples(), cases);
}
