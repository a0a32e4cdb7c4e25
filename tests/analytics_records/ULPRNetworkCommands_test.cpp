/*
 * Tests the LPR network commands: their wire names and layouts, how values are written, and how
 * the hand-written LoadParams readers treat missing or mistyped keys. The fixture puts the command
 * classes in the command mapping before each test. Reload then finds a class by its ClassName,
 * builds a fresh instance through the class's Create and loads the given parameters into it, as a
 * receiving peer would. The sample list and the ExpectLayoutsAndRoundTrips and ExpectLoads helpers
 * come from the shared samples header.
 */
#include "ULPRNetworkCommands.h"

#include "ULPRLibraryCarmen.h"
#include "ULPRLibraryOpenALPR.h"
#include "ULPRNetworkCommandsSamples.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace fc;
using namespace fc::ULPRTypes;
using namespace fc::ULPRNetworkCommands;
using namespace fc::test;

namespace {

class LPRNetworkCommands : public ::testing::Test {
protected:
    // Reload, the sample helpers and any lookup by class name need the LPR commands in the
    // mapping, so registration runs in every test's set-up.
    void SetUp() override { RegisterOnce<RegisterLPRNetworkCommands>(); }
};

// The parameters a peer receives for the command, reloaded into a fresh instance of the registered class.
template <class T>
std::unique_ptr<T> Reload(TCommParams& params, bool& ok)
{
    // The instance comes from the registered class's Create and is cast to T, so a wrong
    // registration shows up as a type mismatch.
    const TCommCommandClass* cls = CommandMapping()->LocateCommandClass(T::ClassName());
    EXPECT_NE(cls, nullptr);
    std::unique_ptr<T> loaded(dynamic_cast<T*>(cls->Create()));
    ok = loaded->LoadParams(params);
    return loaded;
}

} // namespace

// Every class: its wire name, the names, kinds and order its save writes, and its trip through a real frame.
TEST_F(LPRNetworkCommands, LayoutsAndRoundTripsThroughFrames)
{
    // Covers every sample command: its wire name, its saved layout, and a trip through a real
    // frame.
    ExpectLayoutsAndRoundTrips(LPRNetworkCommandsSamples());
}

// Booleans and enumerations of the field tables travel as their names, the hand-written ones as ordinals; the
// identifier as its 36-character text.
TEST_F(LPRNetworkCommands, ValuesAsTheyTravel)
{
    TCommCommandLPRLoginResponse login(lalAdmin, true);
    TCommCommandLPRSessionExternalSensorControl sensor("gate", lpesStop);
    TCommCommandLPRCreateSessionResponse created("gate", crcErrorSessionAlreadyExists, lsAlreadyInitialized);
    TCommCommandLPRSessionProcessSingleFrame frame("gate", SampleKEVA(7), 46000.5, 100, {1});
    // An answer with lsError and no plate, so its saved parameters have no Data key.
    TCommCommandLPRProcessSingleFrameResponse answer("gate", SampleKEVA(8), lsError, nullptr);
    TCommCommandLPRLogin admin(true, "ana", "c", "a", "5");
    TCommCommandLPRServerConfig config(SampleLPRServerConfig(), "Plant");

    TCommParams loginParams, sensorParams, createdParams, frameParams, answerParams, adminParams, configParams;
    ASSERT_TRUE(login.SaveParams(loginParams));
    ASSERT_TRUE(sensor.SaveParams(sensorParams));
    ASSERT_TRUE(created.SaveParams(createdParams));
    ASSERT_TRUE(frame.SaveParams(frameParams));
    ASSERT_TRUE(answer.SaveParams(answerParams));
    ASSERT_TRUE(admin.SaveParams(adminParams));
    ASSERT_TRUE(config.SaveParams(configParams));
    // MinVersion sits three levels down, in ServerConfig, then TCP, then SSL, and each level is
    // read from its parent's bytes.
    TCommParams ssl, tcp;
    ASSERT_TRUE(tcp.Deserialize(InnerBytes(configParams.ReadBytesParam("ServerConfig"), "TCP")));
    ASSERT_TRUE(ssl.Deserialize(tcp.ReadBytesParam("SSL")));

    const struct {
        const char* Value;
        String Got;
        String Expected;
    } rows[] = {
        {"login level", loginParams.ReadStringParam("Level"), "lalAdmin"},
        {"login OK", loginParams.ReadStringParam("OK"), "True"},
        {"sensor action", sensorParams.ReadStringParam("Action"), "lpesStop"},
        {"create response code", createdParams.ReadStringParam("ResponseCode"), "crcErrorSessionAlreadyExists"},
        {"session error", createdParams.ReadStringParam("SessionErrorCode"), "lsAlreadyInitialized"},
        {"frame request", frameParams.ReadStringParam("RequestID"), SampleKEVA(7).ToString()},
        {"answer request", answerParams.ReadStringParam("RequestID"), SampleKEVA(8).ToString()},
        {"answer error as an ordinal", std::to_string(answerParams.ReadIntegerParam("ErrorCode")), "6"},
        {"admin", adminParams.ReadStringParam("Admin"), "True"},
        {"SSL floor", ssl.ReadStringParam("MinVersion"), "sslVerTLS1_2"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.Got, r.Expected) << r.Value;
    // A KEVA request identifier is written as its 36-character text form.
    EXPECT_EQ(frameParams.ReadStringParam("RequestID").size(), 36u);
    EXPECT_FALSE(answerParams.ParamExists("Data"));
}

// The configuration read always has the class the engine type picks; its answer is that class's reading.
TEST_F(LPRNetworkCommands, CreateSessionFollowsTheEngineType)
{
    // Each case sends an empty Data. It reads as an empty container, so every class starts from
    // its defaults (320 wide, RTT 60). NeuralLabs still fails for lack of CountryList, but its
    // configuration object is kept.
    const struct {
        int32_t EngineType;
        const std::type_info& Class;
        TLPREngineType Kept;
        bool Ok;
    } cases[] = {
        {lprNone, typeid(TCustomLPRConfigurationData), lprNone, true},
        {lprKapta, typeid(TCustomLPRConfigurationData), lprKapta, true},
        {lprCarmen, typeid(TLPRConfigurationDataCarmen), lprCarmen, true},
        {lprNeuralLabs, typeid(TLPRConfigurationDataNeuralLabs), lprNeuralLabs, false}, // no "CountryList"
        {lprOpenALPR, typeid(TLPRConfigurationDataOpenALPR), lprOpenALPR, true},
        // An engine type this build does not name is held as sent, with the base class's configuration.
        {77, typeid(TCustomLPRConfigurationData), static_cast<TLPREngineType>(77), true},
        {-2, typeid(TCustomLPRConfigurationData), static_cast<TLPREngineType>(-2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.EngineType);
        TCommParams p;
        p.CreateStringParam("Name", "gate");
        p.CreateIntegerParam("EngineType", c.EngineType);
        p.CreateBytesParam("Data", {});
        bool ok = false;
        auto loaded = Reload<TCommCommandLPRCreateSession>(p, ok);
        EXPECT_EQ(ok, c.Ok);
        ASSERT_TRUE(loaded->Data);
        const auto& data = *loaded->Data;
        EXPECT_EQ(typeid(data), c.Class);
        EXPECT_EQ(loaded->EngineType, c.Kept);
        EXPECT_EQ(loaded->Data->Image.Resize.Width, 320);
        EXPECT_EQ(loaded->Data->Options.RLP.RTT, 60);
        TCommParams saved;
        ASSERT_TRUE(loaded->SaveParams(saved));
        // The engine type is written back exactly as it was read, including numbers that name no
        // engine.
        EXPECT_EQ(saved.ReadIntegerParam("EngineType"), c.EngineType);
    }

    // A command holding no configuration writes empty "Data" and succeeds.
    TCommCommandLPRCreateSession empty("gate", lprCarmen, nullptr);
    TCommParams saved;
    ASSERT_TRUE(empty.SaveParams(saved));
    EXPECT_TRUE(saved.ReadBytesParam("Data").empty());
}

// The hand-written readers: required keys in order, and what a plate that is present or absent does.
TEST_F(LPRNetworkCommands, HandWrittenReaders)
{
    const auto samples = LPRNetworkCommandsSamples();
    const TBytes notAContainer{0x05, 0x01};
    // Builders for edits that replace a key with an Integer or a Bytes value of the same name.
    const auto setInt = [](const char* name, int32_t v) {
        return SetParam(name, [v](TCommParams& p, const String& n) { p.CreateIntegerParam(n, v); });
    };
    const auto setBytes = [](const char* name, TBytes v) {
        return SetParam(name, [v](TCommParams& p, const String& n) { p.CreateBytesParam(n, v); });
    };
    // Each entry names a class, an edit to its sample's parameters and the result LoadParams must
    // give. A number sent as text fails where an Integer is expected. ErrorCode integers outside
    // the enumeration (7, -1) are accepted. An empty Data fails the response even though the
    // create-session command takes it.
    ExpectLoads(samples, {
        {"TCommCommandLPRCreateSession", DropParam("Name"), false},
        {"TCommCommandLPRCreateSession", DropParam("EngineType"), false},
        {"TCommCommandLPRCreateSession", setBytes("Data", notAContainer), false},
        {"TCommCommandLPRCreateSession", SetParam("EngineType", [](TCommParams& p, const String& n) {
             p.CreateStringParam(n, "3");
         }), false},
        {"TCommCommandLPRLicensePlateData", DropParam("Name"), false},
        {"TCommCommandLPRLicensePlateData", DropParam("Data"), false},
        {"TCommCommandLPRLicensePlateData", setBytes("Data", notAContainer), false},
        {"TCommCommandLPRProcessSingleFrameResponse", DropParam("Data"), true},
        {"TCommCommandLPRProcessSingleFrameResponse", DropParam("RequestID"), false},
        {"TCommCommandLPRProcessSingleFrameResponse", DropParam("ErrorCode"), false},
        {"TCommCommandLPRProcessSingleFrameResponse", setInt("ErrorCode", 7), true},
        {"TCommCommandLPRProcessSingleFrameResponse", setInt("ErrorCode", -1), true},
        {"TCommCommandLPRProcessSingleFrameResponse", SetParam("ErrorCode", [](TCommParams& p, const String& n) {
             p.CreateStringParam(n, "lsError");
         }), false},
        {"TCommCommandLPRProcessSingleFrameResponse", setBytes("Data", notAContainer), false},
        {"TCommCommandLPRProcessSingleFrameResponse", setBytes("Data", {}), false},
    });

    // Without a plate: no "Data", and the reader drops the plate it held.
    TCommCommandLPRProcessSingleFrameResponse none("gate", SampleKEVA(9), lsOK, nullptr);
    // With no plate the answer writes only Name, RequestID and ErrorCode. Loading that into a
    // command that holds a plate drops the plate.
    TCommParams p;
    ASSERT_TRUE(none.SaveParams(p));
    EXPECT_EQ(Layout(p), "Name:String RequestID:String ErrorCode:Integer");
    TCommCommandLPRProcessSingleFrameResponse holder("old", TKEVA{}, lsError, SamplePlate());
    EXPECT_TRUE(holder.LoadParams(p));
    EXPECT_FALSE(holder.Data);
    EXPECT_EQ(holder.Name, "gate");
    EXPECT_EQ(holder.RequestID, SampleKEVA(9));

    // A missing key keeps those read before it.
    TCommParams partial;
    partial.CreateStringParam("Name", "read");
    TCommCommandLPRProcessSingleFrameResponse kept("old", SampleKEVA(1), lsError, nullptr);
    EXPECT_FALSE(kept.LoadParams(partial));
    EXPECT_EQ(kept.Name, "read");
    EXPECT_EQ(kept.ErrorCode, lsError);

    // A plate command with no plate writes "Name" and fails.
    TCommCommandLPRLicensePlateData plateless("gate", nullptr);
    TCommParams written;
    EXPECT_FALSE(plateless.SaveParams(written));
    EXPECT_EQ(Layout(written), "Name:String");
}
