/*
 * Tests the server configuration object against a registry store: loading and per-field range
 * fallbacks, saving the registry layout, keeping device settings across client changes, and
 * answering get, set and reset commands. Data enters from registry values through Load and is read
 * back with GetData. It leaves through SetConfig or Save into the same keys, and through
 * ProcessCommCommand into replies that the fixture records in Replies and ReplyOK, while Changes
 * counts change events. Most tests call Load before changing or querying anything. The last test
 * points the store at a path that cannot be created, to show how failed writes are reported.
 */
#include "UFieldCasterServerConfig.h"

#include "ConfigTestSupport.h"
#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace fc::fcsconfigtest {

// Every registry read and write in these tests goes to the local-machine hive.
constexpr THive LM = THive::LocalMachine;
// Section keys are the configuration key plus a backslash and the section name; values are found
// by key and value name.
const String GeneralKey = String(FieldCasterServerConfigKey) + "\\General";
const String NetworkKey = String(FieldCasterServerConfigKey) + "\\Network";
const String StreamKey = String(FieldCasterServerConfigKey) + "\\Stream";
// A registry file that cannot be created: no folder can be made under /proc, not even by root.
const String UnopenableRegistry = "/proc/fc-no-such-folder/registry.db";

// Each test gets its own registry file; the configuration under test counts its change events and keeps the
// replies it sends.
class ServerConfigTest
    : public test::TConfigObjectTest<TFieldCasterServerConfig, TFieldCasterServerConfigData, TCommCommandFCSConfig> {
protected:
    ServerConfigTest() : TConfigObjectTest("fcsconfig") {}
};

// Sets the general, network and streaming sections to values unlike the defaults: ports 1000s
// instead of 8653 and up, TLS on, SaveAdminPassword true, WaitingInputMessage false. A dropped
// field therefore shows as a mismatch. Stream is left at its defaults.
TFieldCasterServerConfigData SampleConfig()
{
    TFieldCasterServerConfigData c;
    c.General = {"sample", true};
    // Brace order follows the member order: admin, HTTP and stream ports, then the TLS block with
    // its switch, three ports, cipher list, groups, and minimum and maximum versions.
    c.Network = {1000, 1001, 1002, {true, 2000, 2001, 2002, "HIGH:!aNULL", "X25519", sslVerTLS1_2, sslVerTLS1_3}};
    c.Streaming.WaitingInputMessage = false;
    return c;
}

// SampleConfig's registry form.
std::vector<test::TStoredValue> SampleStored()
{
    // String entries put 0 in the number slot before the text. Booleans are stored as 1 or 0 and
    // versions as their enumerator numbers, so sslVerTLS1_2 is 4 and sslVerTLS1_3 is 5.
    // WaitingInputMessage lives under the Network key.
    return {
        {GeneralKey, "AdminPassword", 0, "sample"},
        {NetworkKey, "AdminPort", 1000},
        {NetworkKey, "HTTPPort", 1001},
        {NetworkKey, "StreamPort", 1002},
        {NetworkKey, "SSL_UseSSL", 1},
        {NetworkKey, "SSL_AdminPort", 2000},
        {NetworkKey, "SSL_HTTPPort", 2001},
        {NetworkKey, "SSL_StreamPort", 2002},
        {NetworkKey, "SSL_CipherList", 0, "HIGH:!aNULL"},
        {NetworkKey, "SSL_CryptoGroups", 0, "X25519"},
        {NetworkKey, "SSL_MinVersion", 4},
        {NetworkKey, "SSL_MaxVersion", 5},
        {NetworkKey, "Streaming_WaitingInputMessage", 0},
    };
}

// ---- Registry ------------------------------------------------------------------------------------------

TEST_F(ServerConfigTest, EmptyRegistryLoadsTheDefaultsAndWritesNothing)
{
    // Even with nothing stored, a load counts as one change.
    Config.Load();
    EXPECT_EQ(Config.GetData(), TFieldCasterServerConfigData{});
    EXPECT_EQ(Changes, 1);
    // A load reads: it makes no key, so a store it can only read serves as well.
    EXPECT_FALSE(Store.KeyExists(LM, FieldCasterServerConfigKey));
}

// SampleStored has no Stream values, so they are written separately. SaveAdminPassword has no
// registry value feeding it, so it loads as false.
TEST_F(ServerConfigTest, LoadReadsEveryStoredValue)
{
    WriteStored(SampleStored());
    WriteStored({{StreamKey, "ApplicationKey", 0, "device-key"}, {StreamKey, "DeviceSlots", 100}});

    Config.Load();
    TFieldCasterServerConfigData expected = SampleConfig();
    expected.General.SaveAdminPassword = false;
    expected.Stream = {"device-key", 100};
    EXPECT_EQ(Config.GetData(), expected);
    EXPECT_FALSE(Config.WaitingInputMessage());
    EXPECT_EQ(Changes, 1);
}

TEST_F(ServerConfigTest, SaveWritesTheRegistryLayout)
{
    // SetConfig is applied to a loaded object, and the stored values must then match SampleStored
    // entry for entry.
    Config.Load();
    Config.SetConfig(SampleConfig());
    ExpectStored(SampleStored());
    // Not stored: the password switch, and the device settings, which belong to the administrator.
    EXPECT_FALSE(Store.ReadValue(LM, GeneralKey, "SaveAdminPassword").has_value());
    EXPECT_FALSE(Store.ReadValue(LM, StreamKey, "ApplicationKey").has_value());
    EXPECT_FALSE(Store.ReadValue(LM, StreamKey, "DeviceSlots").has_value());

    // A second object reading the same store confirms that what SetConfig wrote loads back as the
    // sample, except for the unstored password switch.
    TFieldCasterServerConfig reloaded;
    reloaded.Load();
    TFieldCasterServerConfigData expected = SampleConfig();
    expected.General.SaveAdminPassword = false;
    EXPECT_EQ(reloaded.GetData(), expected);
}

// A port out of range costs that port only: the others, the password and the device settings are served as
// stored, and the stored value stays.
TEST_F(ServerConfigTest, AnOutOfRangePortCostsThatPortOnly)
{
    struct TCase {
        const char* Name;
        uint32_t Value;
    } cases[] = {{"HTTPPort", 70000}, {"AdminPort", 0}, {"StreamPort", 0xFFFFFFFF}, {"HTTPPort", 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.Name) + "=" + std::to_string(c.Value));
        // Each case starts with no configuration key. DeleteKey may report false when the key is
        // already gone, which the second condition accepts.
        ASSERT_TRUE(Store.DeleteKey(LM, FieldCasterServerConfigKey) || !Store.KeyExists(LM, FieldCasterServerConfigKey));
        WriteString(GeneralKey, "AdminPassword", "secret");
        WriteDWord(NetworkKey, "SSL_UseSSL", 1);
        WriteDWord(NetworkKey, "Streaming_WaitingInputMessage", 0);
        WriteDWord(NetworkKey, c.Name, c.Value);
        WriteDWord(StreamKey, "DeviceSlots", 9);
        // Counting from the running total means each load must add exactly one change.
        const int before = Changes;

        Config.Load();
        TFieldCasterServerConfigData expected;
        expected.General.AdminPassword = "secret";
        expected.Network.SSL.UseSSL = true;
        expected.Streaming.WaitingInputMessage = false;
        expected.Stream.DeviceSlots = 9;
        EXPECT_EQ(Config.GetData(), expected);
        EXPECT_EQ(Changes, before + 1);
        // Load puts the default in memory but does not save, so the rejected value stays in the
        // registry.
        EXPECT_EQ(Store.ReadDWord(LM, NetworkKey, c.Name), c.Value); // nothing written back
    }
}

// Slots accept 1 to 1024: 0 and 1025 fall back to 32. 0xFFFFFFFB, which is -5 as a signed 32-bit
// value, also falls back.
TEST_F(ServerConfigTest, DeviceSettingsOutOfRangeFallBackAlone)
{
    struct TCase {
        uint32_t Stored;
        int32_t Loaded;
    } cases[] = {{0, 32}, {1, 1}, {1024, 1024}, {1025, 32}, {0xFFFFFFFB, 32}};
    // Written once before the loop, the HTTP port shows that a slots fallback leaves the network
    // section as read on every reload.
    WriteDWord(NetworkKey, "HTTPPort", 9000);
    for (const auto& c : cases) {
        WriteDWord(StreamKey, "DeviceSlots", c.Stored);
        Config.Load();
        EXPECT_EQ(Config.GetData().Stream.DeviceSlots, c.Loaded) << c.Stored;
        EXPECT_EQ(Config.GetData().Network.HTTPPort, 9000) << c.Stored;
        // ApplicationKey is never written here, so each load gives the default key.
        EXPECT_EQ(Config.GetData().Stream.ApplicationKey, DefaultApplicationKey);
    }
}

TEST_F(ServerConfigTest, ReceiveThreadsOutOfRangeFallBackToOnePerCore)
{
    struct TCase {
        uint32_t Stored;
        int32_t Loaded;
    } cases[] = {{0, 0}, {1, 1}, {64, 64}, {65, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        WriteDWord(StreamKey, "ReceiveThreads", c.Stored);
        // Slots stay in range, so a threads fallback must not change them.
        WriteDWord(StreamKey, "DeviceSlots", 5);
        Config.Load();
        EXPECT_EQ(Config.GetData().Stream.ReceiveThreads, c.Loaded) << c.Stored;
        EXPECT_EQ(Config.GetData().Stream.DeviceSlots, 5) << c.Stored;
    }
}

// ---- Changes -------------------------------------------------------------------------------------------

TEST_F(ServerConfigTest, DeviceSettingsSurviveAClientChange)
{
    // Device settings come only from the registry. SetConfig keeps the loaded key and slots
    // instead of the client's "client-key" and 1000, and leaves the stored key unchanged.
    WriteString(StreamKey, "ApplicationKey", "device-key");
    WriteDWord(StreamKey, "DeviceSlots", 8);
    Config.Load();
    TFieldCasterServerConfigData sent = SampleConfig();
    sent.Stream = {"client-key", 1000};
    Config.SetConfig(sent);
    EXPECT_EQ(Config.GetData().Stream, (TFieldCasterServerConfigDataStream{"device-key", 8}));
    EXPECT_EQ(Store.ReadString(LM, StreamKey, "ApplicationKey"), String("device-key"));
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST_F(ServerConfigTest, GetConfigReloadsBeforeItAnswers)
{
    Config.Load();
    // These values are edited behind the loaded object. The get command must reload first, so the
    // change callback sees port 9000 before the reply goes out.
    WriteString(GeneralKey, "AdminPassword", "changed outside");
    WriteDWord(NetworkKey, "HTTPPort", 9000);
    std::vector<String> order;
    Config.OnChange = [&] { order.push_back("change:" + std::to_string(Config.GetData().Network.HTTPPort)); };

    TCommCommandFCSGetConfig get;
    EXPECT_TRUE(Config.ProcessCommCommand(get, [&](TCommCommand& reply) {
        order.push_back("reply:" + reply.CommandName());
        // The reply is downcast to the configuration command to read what was sent.
        SentConfig = dynamic_cast<TCommCommandFCSConfig&>(reply).Config;
    }));
    EXPECT_EQ(order, (std::vector<String>{"change:9000", "reply:TCommCommandFCSConfig"}));
    EXPECT_EQ(SentConfig.Network.HTTPPort, 9000);
    EXPECT_EQ(SentConfig.General.AdminPassword, "changed outside");
}

// Three set requests: a valid one, one with StreamPort 65536, and one that did not decode. Each is
// taken and answered. Only the first is applied, so the ports stay at 1000 and 1002 and Changes is
// 2: one from Load and one from the valid set.
TEST_F(ServerConfigTest, SetConfigAnswersItsOutcome)
{
    Config.Load();
    TCommCommandFCSSetConfig good;
    good.Config = SampleConfig();
    EXPECT_TRUE(Process(good));

    TCommCommandFCSSetConfig invalid;
    invalid.Config = SampleConfig();
    invalid.Config.Network.StreamPort = 65536;
    EXPECT_TRUE(Process(invalid));

    // A frame whose configuration did not decode is refused, not applied as defaults.
    TCommParams broken;
    // A single zero byte is not a decodable configuration, so the command is marked as not loaded.
    broken.CreateBytesParam("Config", TBytes{0});
    TCommCommandFCSSetConfig undecoded;
    undecoded.LoadParams(broken);
    EXPECT_TRUE(Process(undecoded));

    EXPECT_EQ(Replies, std::vector<String>(3, "TCommCommandFCSSetConfigResponse"));
    EXPECT_EQ(ReplyOK, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(Config.GetData().Network.AdminPort, 1000);
    EXPECT_EQ(Config.GetData().Network.StreamPort, 1002);
    EXPECT_EQ(Changes, 2);
}

TEST_F(ServerConfigTest, ResetAdminPasswordClearsOnlyThePassword)
{
    Config.Load();
    // The sample's password has to be on record, so that clearing it shows in both memory and the
    // registry while the network section stays as set.
    Config.SetConfig(SampleConfig());
    TCommCommandFCSResetAdminPassword reset;
    EXPECT_TRUE(Process(reset));
    EXPECT_EQ(Replies, std::vector<String>{"TCommCommandFCSResetAdminPasswordResponse"});
    EXPECT_EQ(ReplyOK, std::vector<bool>{true});
    EXPECT_EQ(Config.GetData().General.AdminPassword, "");
    EXPECT_EQ(Store.ReadString(LM, GeneralKey, "AdminPassword"), String(""));
    EXPECT_EQ(Config.GetData().Network, SampleConfig().Network);
}

TEST_F(ServerConfigTest, OtherCommandsAreNotTaken)
{
    // TCommCommandFCSConfig is the reply type, not a request, so it is declined like the ping and
    // log requests. Without a Load, Changes stays 0.
    TCommCommandFCSPing ping;
    TCommCommandFCSGetLogConfig getLog;
    TCommCommandFCSConfig config;
    EXPECT_FALSE(Process(ping));
    EXPECT_FALSE(Process(getLog));
    EXPECT_FALSE(Process(config));
    EXPECT_TRUE(Replies.empty());
    EXPECT_EQ(Changes, 0);
}

// ---- A registry that refuses writes (the store's rules for it: tests/foundation/net) ---------------------

TEST_F(ServerConfigTest, AnUnopenableRegistryRefusesTheRegistryFormAndTheChange)
{
    Config.Load();
    // Load runs against a working file first; only after that is the path switched to one that
    // cannot be created.
    Store.SetPath(UnopenableRegistry);
    TFieldCasterServerConfigData read;
    // No file is nothing stored, not a failure; the write is what fails.
    EXPECT_FALSE(ReadFieldCasterServerConfig(read).Failed());
    // The free write function and Save both report false when the file cannot be opened.
    EXPECT_FALSE(WriteFieldCasterServerConfig(SampleConfig()));
    EXPECT_FALSE(Config.Save());
    // The set request is still taken but answered not OK. The in-memory data stays at the loaded
    // defaults, so a change that cannot be stored is not applied.
    TCommCommandFCSSetConfig set(SampleConfig());
    EXPECT_TRUE(Process(set));
    EXPECT_EQ(ReplyOK, std::vector<bool>{false});
    EXPECT_EQ(Config.GetData(), TFieldCasterServerConfigData{});
}

} // namespace fc::fcsconfigtest
