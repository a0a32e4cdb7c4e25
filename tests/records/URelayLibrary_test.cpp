/*
 * Tests the relay commands' parameter forms. The send-audio command saves its PCM format as a
 * nested Info container, followed by the samples, the timestamp and the camera list. Loading must
 * rebuild an audio block that owns its own copy of the samples. Further cases pin when saving and
 * loading refuse, that empty audio travels as an empty Data parameter, and that the error command
 * carries its code by enumerator name while the OK command carries no parameters. Tests that pass
 * a command through a frame call RegisterOnce with the relay registration first, so the received
 * command can be created again.
 */
#include "URelayLibrary.h"

#include "CommParamsTestSupport.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

const TBytes kSamples = {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x7F};

// Data points into Samples without copying, so the vector must outlive every use of the returned
// block. Info is Channels 1, SamplesPerSecond 8000, BitsPerSample 16, as the round-trip test reads
// back. The Timestamp has a fraction so that losing it would show.
TPCMAudioData Audio(const TBytes& Samples)
{
    TPCMAudioData a;
    a.Info = {1, 8000, 16};
    a.Data = Samples.data();
    a.Len = static_cast<int32_t>(Samples.size());
    a.Timestamp = 45000.25;
    return a;
}

// The parameters of a well-formed send-audio command, built by hand.
void WellFormed(TCommParams& P, bool WithInfo = true, bool WithTimestamp = true)
{
    // The values 2 and 16000 are what the load test checks after a successful load. Data and
    // Cameras are never written, so a case that loads shows that both are optional.
    if (WithInfo) {
        TCommParams info;
        info.CreateIntegerParam("Channels", 2);
        info.CreateIntegerParam("SamplesPerSecond", 16000);
        info.CreateIntegerParam("BitsPerSample", 8);
        P.CreateBytesParam("Info", info.Serialize());
    }
    if (WithTimestamp) P.CreateDateTimeParam("Timestamp", 1.5);
}

} // namespace

TEST(RelayCommands, SendAudioWritesItsParametersInOrder)
{
    TCommCommandRelaySendAudio command(Audio(kSamples), "cam1;cam2");
    TCommParams params;
    ASSERT_TRUE(command.SaveParams(params));
    // The expected layout fixes both the order and the type of every saved parameter.
    EXPECT_EQ(Layout(params), "Info:Bytes Data:Bytes Timestamp:DateTime Cameras:String");
    TCommParams info;
    // Info is itself a serialized container, so it has to be deserialized before its three
    // Integers can be seen; SamplesPerSecond 8000 comes from Audio.
    ASSERT_TRUE(info.Deserialize(params.ReadBytesParam("Info")));
    EXPECT_EQ(Layout(info), "Channels:Integer SamplesPerSecond:Integer BitsPerSample:Integer");
    EXPECT_EQ(info.ReadIntegerParam("SamplesPerSecond"), 8000);
    EXPECT_EQ(params.ReadBytesParam("Data"), kSamples);
    EXPECT_EQ(params.ReadDateTimeParam("Timestamp"), 45000.25);
}

TEST(RelayCommands, SendAudioRoundTripOwnsItsSamples)
{
    RegisterOnce<RegisterRelayCommands>();
    TCommCommandPtr loaded;
    {
        // The local copy dies at the closing brace while loaded lives on, so equal bytes at the
        // end show the loaded command holds samples of its own rather than a pointer into this
        // vector.
        const TBytes samples = kSamples; // gone before the loaded command is read
        TCommCommandRelaySendAudio command(Audio(samples), "cam1");
        // loaded keeps the command rebuilt from the frame after the sent command and its samples
        // are gone.
        loaded = ExpectFrameRoundTrip(command);
    }
    auto* got = dynamic_cast<TCommCommandRelaySendAudio*>(loaded.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->AudioData.Info.Channels, 1);
    EXPECT_EQ(got->AudioData.Info.SamplesPerSecond, 8000);
    EXPECT_EQ(got->AudioData.Info.BitsPerSample, 16);
    EXPECT_EQ(got->AudioData.Timestamp, 45000.25);
    EXPECT_EQ(got->Cameras, "cam1");
    // 6 is the size of kSamples, so the length travelled unchanged.
    ASSERT_EQ(got->AudioData.Len, 6);
    EXPECT_EQ(TBytes(got->AudioData.Data, got->AudioData.Data + got->AudioData.Len), kSamples);
}

TEST(RelayCommands, EmptyAudioTravelsAsEmptyData)
{
    RegisterOnce<RegisterRelayCommands>();
    // Audio({}) points into a temporary vector that dies at once, so Data is cleared right after.
    // With Len 0 the expectation is an empty Data parameter on save and a null Data with Len 0 on
    // load.
    TPCMAudioData empty = Audio({});
    empty.Data = nullptr;
    empty.Len = 0;
    TCommCommandRelaySendAudio command(empty, "");
    TCommParams params;
    ASSERT_TRUE(command.SaveParams(params));
    EXPECT_TRUE(params.ReadBytesParam("Data").empty());
    auto loaded = ExpectFrameRoundTrip(command);
    auto* got = dynamic_cast<TCommCommandRelaySendAudio*>(loaded.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->AudioData.Len, 0);
    EXPECT_EQ(got->AudioData.Data, nullptr);
}

TEST(RelayCommands, SendAudioRefusesToSaveBytesItDoesNotHave)
{
    // Two inputs must each fail to save: a null Data with Len 6, and a valid Data with Len -1. The
    // same params object is reused because only the result is checked.
    TPCMAudioData bad = Audio(kSamples);
    bad.Data = nullptr;
    TCommParams params;
    EXPECT_FALSE(TCommCommandRelaySendAudio(bad, "").SaveParams(params));
    bad = Audio(kSamples);
    bad.Len = -1;
    EXPECT_FALSE(TCommCommandRelaySendAudio(bad, "").SaveParams(params));
}

TEST(RelayCommands, SendAudioLoadNeedsInfoAndTimestamp)
{
    struct Case {
        const char* Name;
        std::function<void(TCommParams&)> Build;
        bool Loads;
    };
    // Each case builds the parameters by hand and only the first is expected to load. The rest
    // show that Timestamp must be a DateTime, that Info is required, and that Info must parse as a
    // container with an Integer SamplesPerSecond.
    const Case cases[] = {
        {"complete without the optional ones", [](TCommParams& p) { WellFormed(p); }, true},
        {"no Timestamp", [](TCommParams& p) { WellFormed(p, true, false); }, false},
        {"Timestamp as a Double",
         [](TCommParams& p) {
             WellFormed(p, true, false);
             p.CreateDoubleParam("Timestamp", 1.5);
         },
         false},
        {"no Info", [](TCommParams& p) { WellFormed(p, false); }, false},
        {"Info not a container",
         [](TCommParams& p) {
             p.CreateBytesParam("Info", TBytes{1, 2});
             p.CreateDateTimeParam("Timestamp", 1);
         },
         false},
        {"Info without a rate",
         [](TCommParams& p) {
             TCommParams info;
             info.CreateIntegerParam("Channels", 1);
             info.CreateIntegerParam("BitsPerSample", 16);
             p.CreateBytesParam("Info", info.Serialize());
             p.CreateDateTimeParam("Timestamp", 1);
         },
         false},
        {"Info with a text rate",
         [](TCommParams& p) {
             TCommParams info;
             info.CreateIntegerParam("Channels", 1);
             info.CreateStringParam("SamplesPerSecond", "8000");
             info.CreateIntegerParam("BitsPerSample", 16);
             p.CreateBytesParam("Info", info.Serialize());
             p.CreateDateTimeParam("Timestamp", 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCommParams params;
        c.Build(params);
        // A fresh command per case keeps one case's loaded values from showing up in another's
        // checks.
        TCommCommandRelaySendAudio command;
        EXPECT_EQ(command.LoadParams(params), c.Loads);
        if (c.Loads) {
            EXPECT_EQ(command.AudioData.Info.Channels, 2);
            EXPECT_EQ(command.AudioData.Info.SamplesPerSecond, 16000);
            EXPECT_EQ(command.AudioData.Timestamp, 1.5);
            // Len 0 and an empty Cameras after a successful load show that a missing Data or
            // Cameras parameter is not an error.
            EXPECT_EQ(command.AudioData.Len, 0);
            EXPECT_EQ(command.Cameras, "");
        }
    }
}

TEST(RelayCommands, ErrorTravelsAsTheEnumeratorNameAndOKCarriesNothing)
{
    RegisterOnce<RegisterRelayCommands>();
    // The code is saved as the string "reLimitReached", not as its ordinal, and loading must map
    // that name back to the enumerator.
    TCommCommandRelayError error(reLimitReached);
    TCommParams params;
    ASSERT_TRUE(error.SaveParams(params));
    EXPECT_EQ(Layout(params), "ErrorCode:String");
    EXPECT_EQ(params.ReadStringParam("ErrorCode"), "reLimitReached");
    auto loaded = ExpectFrameRoundTrip(error);
    auto* got = dynamic_cast<TCommCommandRelayError*>(loaded.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ErrorCode, reLimitReached);

    TCommCommandRelayOK ok;
    TCommParams none;
    ASSERT_TRUE(ok.SaveParams(none));
    // Count 0 shows the OK command saves nothing, yet it must still come back from a frame as its
    // own class.
    EXPECT_EQ(none.Count(), 0);
    EXPECT_NE(dynamic_cast<TCommCommandRelayOK*>(ExpectFrameRoundTrip(ok).get()), nullptr);
}
