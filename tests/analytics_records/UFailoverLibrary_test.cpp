/*
 * Tests the failover monitor record and its commands: the sample monitor's key layout, a round
 * trip through frames, and which keys make Deserialize or LoadParams fail. MonitorWith gives the
 * sample form with one key dropped or replaced. Each case table then records the result together
 * with the fields that changed or stayed stale, which exposes the order in which the reader takes
 * its keys.
 */
#include "UFailoverLibrary.h"

#include "CommParamsTestSupport.h"
#include "UFailoverLibrarySamples.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The sample's form with one key replaced (or left out).
TBytes MonitorWith(const String& key, const TParamEdit& edit)
{
    // An empty edit leaves the key out, which is how the Port and Latitude cases use it.
    return FormWith(SampleFailoverMonitor().Serialize(), key, edit);
}

} // namespace

TEST(FailoverLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterFailoverCommands>();
    ExpectLayoutsAndRoundTrips(FailoverSamples());
    EXPECT_EQ(Layout(SampleFailoverMonitor().Serialize()),
              "Active:Boolean Name:String Description:String Address:String Port:Integer Password:String "
              "FailoverActions:Bytes FailbackActions:Bytes Latitude:Single Longitude:Single");
    // The failback actions blob keeps the receivers as two separate text keys.
    EXPECT_EQ(Layout(InnerBytes(SampleFailoverMonitor().Serialize(), "FailbackActions")),
              "Actions:Bytes ReceiversUserGroups:String ReceiversUsers:String");
}

TEST(FailoverMonitor, RoundTripAndWhatAMissingOrDamagedKeyLeaves)
{
    TFailoverServerMonitorData back;
    ASSERT_TRUE(back.Deserialize(SampleFailoverMonitor().Serialize()));
    // Reserializing gives the sample's bytes exactly, so no field is lost or reordered.
    EXPECT_EQ(back.Serialize(), SampleFailoverMonitor().Serialize());
    EXPECT_EQ(back.Password, "stored");
    EXPECT_FLOAT_EQ(back.Latitude, -22.9f);

    // The actions are read after the position though written before it.
    const struct {
        const char* Key;
        TParamEdit Edit;
        bool Result;
        const char* Name;
        const char* Password; // read after "Port"
        const char* Failback; // the failback receivers, read last
    } cases[] = {
        {"Port", {}, false, "Main", "stale", "stale"},
        {"Latitude", {}, false, "Main", "stored", "stale"},
        {"Longitude", [](TCommParams& p) { p.CreateDoubleParam("Longitude", 1); }, false, "Main", "stored", "stale"},
        {"FailoverActions", PutBytes("FailoverActions", {0x07, 0x01}), false, "Main", "stored", "stale"},
        {"FailbackActions", PutBytes("FailbackActions", {0x07, 0x01}), false, "Main", "stored", "stale"},
        {"FailbackActions", {}, true, "Main", "stored", ""},
        {"Name", {}, true, "", "stored", "bia"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        TFailoverServerMonitorData d;
        // Stale values mark each field the read never reached.
        d.Name = d.Password = d.FailbackActions.Receivers.Users = "stale";
        EXPECT_EQ(d.Deserialize(MonitorWith(c.Key, c.Edit)), c.Result);
        EXPECT_EQ(d.Name, c.Name);
        EXPECT_EQ(d.Password, c.Password);
        EXPECT_EQ(d.FailbackActions.Receivers.Users, c.Failback);
    }
    TFailoverServerMonitorData d;
    // Arbitrary bytes that are no container fail at once.
    EXPECT_FALSE(d.Deserialize(TBytes{0x07, 0x01, 0x02}));
}

TEST(FailoverCommands, TheMonitorReadsItsResultFirst)
{
    RegisterOnce<RegisterFailoverCommands>();
    TCommParams noResult;
    noResult.CreateBytesParam("Data", SampleFailoverMonitor().Serialize());
    TCommCommandFailoverServerMonitor c;
    c.Data.Name = "untouched";
    // RegistrationError is read before Data, so its absence fails the load without touching the
    // monitor data.
    EXPECT_FALSE(c.LoadParams(noResult));
    EXPECT_EQ(c.Data.Name, "untouched");

    // RegistrationError 11 loads although unnamed, while the same key sent as text fails because
    // an Integer is expected.
    const std::vector<TLoadCase> cases = {
        {"TCommCommandFailoverServerMonitor", DropParam("Data"), false},
        // A registration error this build does not name is held as sent.
        {"TCommCommandFailoverServerMonitor", SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateIntegerParam(n, 11); }), true},
        {"TCommCommandFailoverServerMonitor", SetParam("RegistrationError", [](TCommParams& p, const String& n) {
             p.CreateStringParam(n, "reNone");
         }), false},
        {"TCommCommandSetFailoverServerMonitor", SetParam("Data", [](TCommParams& p, const String& n) {
             p.CreateBytesParam(n, MonitorWith("Port", {}));
         }), false},
        {"TCommCommandFailoverServerMonitorsStatus", SetParam("List", [](TCommParams& p, const String& n) {
             TCommParams list;
             // A negative item count makes the status list load fail.
             list.CreateIntegerParam("CO", -1);
             p.CreateBytesParam(n, list.Serialize());
         }), false},
    };
    ExpectLoads(FailoverSamples(), cases);
}
