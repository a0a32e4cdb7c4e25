// The control server's configuration object: registry layout and loading with its fall-backs, its change
// event, and the administration commands it answers. The store's rules both services share (password, invalid
// data, a registry that refuses the save) are tested with the store, in tests/foundation/net.
#include "UFieldCasterControlServerConfig.h"

#include "ConfigTestSupport.h"
#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace fc::fccsconfigtest {

constexpr THive LM = THive::LocalMachine;
const String GeneralKey = String(FieldCasterControlServerConfigKey) + "\\General";
const String NetworkKey = String(FieldCasterControlServerConfigKey) + "\\Network";
// A registry file that cannot be created: no folder can be made under /proc, not even by root.
const String UnopenableRegistry = "/proc/fc-no-such-folder/registry.db";

// Each test gets its own registry file; the configuration under test counts its change events and keeps the
// replies it sends.
class ControlConfigTest
    : public test::TConfigObjectTest<TFieldCasterControlServerConfig, TFieldCasterControlServerConfigData, TCommCommandFCCSServerConfig> {
protected:
    ControlConfigTest() : TConfigObjectTest("fccsconfig") {}
};

TFieldCasterControlServerConfigData SampleConfig()
{
    TFieldCasterControlServerConfigData c;
    c.General = {"sample", true};
    c.Network.AdminPort = 1000;
    c.Network.HTTPPort = 1001;
    c.Network.SSL = {true, 2000, 2001, "HIGH:!aNULL", "X25519", sslVerTLS1_2, sslVerTLS1_3};
    return c;
}

// SampleConfig's registry form.
std::vector<test::TStoredValue> SampleStored()
{
    return {
        {GeneralKey, "AdminPassword", 0, "sample"},
        {NetworkKey, "AdminPort", 1000},
        {NetworkKey, "HTTPPort", 1001},
        {NetworkKey, "SSL_UseSSL", 1},
        {NetworkKey, "SSL_AdminPort", 2000},
        {NetworkKey, "SSL_HTTPPort", 2001},
        {NetworkKey, "SSL_CipherList", 0, "HIGH:!aNULL"},
        {NetworkKey, "SSL_CryptoGroups", 0, "X25519"},
        {NetworkKey, "SSL_MinVersion", 4},
        {NetworkKey, "SSL_MaxVersion", 5},
    };
}

// ---- Registry ------------------------------------------------------------------------------------------

TEST_F(ControlConfigTest, EmptyRegistryLoadsTheDefaultsAndWritesNothing)
{
    Config.Load();
    EXPECT_EQ(Config.GetData(), TFieldCasterControlServerConfigData{});
    EXPECT_EQ(Config.GetData().Network.AdminPort, 8656);
    EXPECT_EQ(Config.GetData().Network.HTTPPort, 8657);
    EXPECT_EQ(Changes, 1);
    // A load reads: it makes no key, so a store it can only read serves as well.
    EXPECT_FALSE(Store.KeyExists(LM, FieldCasterControlServerConfigKey));
}

TEST_F(ControlConfigTest, LoadReadsEveryStoredValue)
{
    WriteStored(SampleStored());

    Config.Load();
    TFieldCasterControlServerConfigData expected = SampleConfig();
    expected.General.SaveAdminPassword = false;
    EXPECT_EQ(Config.GetData(), expected);
    EXPECT_EQ(Config.AdminPassword(), "sample");
    EXPECT_EQ(Changes, 1);
}

TEST_F(ControlConfigTest, SaveWritesTheRegistryLayout)
{
    Config.Load();
    Config.SetConfig(SampleConfig());
    ExpectStored(SampleStored());
    // Nothing else: the password switch is never stored.
    std::vector<TRegValue> general, network;
    ASSERT_TRUE(Store.ReadValues(LM, GeneralKey, general));
    ASSERT_TRUE(Store.ReadValues(LM, NetworkKey, network));
    EXPECT_EQ(general.size(), 1u);
    EXPECT_EQ(network.size(), 9u);

    TFieldCasterControlServerConfig reloaded;
    reloaded.Load();
    TFieldCasterControlServerConfigData expected = SampleConfig();
    expected.General.SaveAdminPassword = false;
    EXPECT_EQ(reloaded.GetData(), expected);
}

// A port out of range costs that port only: the others and the password are served as stored, and the stored
// value stays.
TEST_F(ControlConfigTest, AnOutOfRangePortCostsThatPortOnly)
{
    struct TCase {
        const char* Name;
        uint32_t Value;
    } cases[] = {{"AdminPort", 70000}, {"HTTPPort", 0}, {"AdminPort", 0xFFFFFFFF}, {"HTTPPort", 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.Name) + "=" + std::to_string(c.Value));
        ASSERT_TRUE(Store.DeleteKey(LM, FieldCasterControlServerConfigKey) ||
                    !Store.KeyExists(LM, FieldCasterControlServerConfigKey));
        WriteString(GeneralKey, "AdminPassword", "secret");
        WriteDWord(NetworkKey, "SSL_UseSSL", 1);
        WriteDWord(NetworkKey, "SSL_AdminPort", 3000);
        WriteDWord(NetworkKey, c.Name, c.Value);
        const int before = Changes;

        Config.Load();
        TFieldCasterControlServerConfigData expected;
        expected.General.AdminPassword = "secret";
        expected.Network.SSL.UseSSL = true;
        expected.Network.SSL.AdminPort = 3000;
        EXPECT_EQ(Config.GetData(), expected);
        EXPECT_EQ(Changes, before + 1);
        EXPECT_EQ(Store.ReadDWord(LM, NetworkKey, c.Name), c.Value); // nothing written back
    }
}

// TLS ports are not validated: each is served as stored, and one outside 1 to 65535 is told (it opens no listener).
TEST_F(ControlConfigTest, TLSPortsAreServedAsStoredAndTheUnusableOnesTold)
{
    const struct {
        uint32_t Admin, HTTP;
        bool UseSSL;
        std::vector<String> Told;
    } cases[] = {
        {0, 70000, true,
         {"Network.SSL.AdminPort 0 is not a port from 1 to 65535: no TLS listener opens for it",
          "Network.SSL.HTTPPort 70000 is not a port from 1 to 65535: no TLS listener opens for it"}},
        {0xFFFFFFFF, 65535, false,
         {"Network.SSL.AdminPort -1 is not a port from 1 to 65535: no TLS listener opens for it once TLS is switched on"}},
        {1, 65535, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Admin) + ", " + std::to_string(c.HTTP));
        WriteDWord(NetworkKey, "SSL_UseSSL", c.UseSSL);
        WriteDWord(NetworkKey, "SSL_AdminPort", c.Admin);
        WriteDWord(NetworkKey, "SSL_HTTPPort", c.HTTP);
        Config.Load();
        const TFieldCasterControlServerConfigDataNetwork n = Config.GetData().Network;
        EXPECT_EQ(n.SSL.AdminPort, static_cast<int32_t>(c.Admin));
        EXPECT_EQ(n.SSL.HTTPPort, static_cast<int32_t>(c.HTTP));
        EXPECT_EQ(n.SSL.GetAdminPort(), c.UseSSL ? static_cast<int32_t>(c.Admin) : 0);
        EXPECT_EQ(TLSPortNotes(n), c.Told);
    }
}

// ---- Changes -------------------------------------------------------------------------------------------

TEST_F(ControlConfigTest, ChangeEventSeesTheNewConfiguration)
{
    Config.Load();
    std::vector<int32_t> seen;
    Config.OnChange = [&] { seen.push_back(Config.GetData().Network.AdminPort); };
    Config.SetConfig(SampleConfig());
    EXPECT_EQ(seen, std::vector<int32_t>{1000});
}

// ---- Commands ------------------------------------------------------------------------------------------

// The get reads the registry again, so that a change made from its answer keeps what was set there since.
TEST_F(ControlConfigTest, GetConfigAnswersWhatTheRegistryHoldsWithThePassword)
{
    WriteString(GeneralKey, "AdminPassword", "secret");
    Config.Load();
    WriteString(NetworkKey, "SSL_CipherList", "BY-HAND");
    TCommCommandFCCSGetServerConfig get;
    EXPECT_TRUE(Process(get));
    EXPECT_EQ(Replies, std::vector<String>{"TCommCommandFCCSServerConfig"});
    EXPECT_EQ(SentConfig.General.AdminPassword, "secret");
    EXPECT_EQ(SentConfig.Network.SSL.CipherList, "BY-HAND");
    EXPECT_EQ(SentConfig, Config.GetData());
    EXPECT_EQ(Changes, 2);
    EXPECT_FALSE(Config.ListenerSettingsChanged()) << "a get that moved no port reopens no listener";
}

TEST_F(ControlConfigTest, SetConfigAnswersItsOutcome)
{
    Config.Load();
    TCommCommandFCCSSetServerConfig good(SampleConfig());
    EXPECT_TRUE(Process(good));

    TCommCommandFCCSSetServerConfig invalid(SampleConfig());
    invalid.Config.Network.AdminPort = 65536;
    EXPECT_TRUE(Process(invalid));

    // A frame whose configuration did not decode is refused, not applied as defaults.
    TCommParams broken;
    broken.CreateBytesParam("Config", TBytes{0});
    TCommCommandFCCSSetServerConfig undecoded;
    undecoded.LoadParams(broken);
    EXPECT_TRUE(Process(undecoded));

    EXPECT_EQ(Replies, std::vector<String>(3, "TCommCommandFCCSSetServerConfigResponse"));
    EXPECT_EQ(ReplyOK, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(Config.GetData().Network.AdminPort, 1000);
    EXPECT_EQ(Config.AdminPassword(), "sample");
    EXPECT_EQ(Changes, 2);
}

TEST_F(ControlConfigTest, ResetAdminPasswordClearsOnlyThePassword)
{
    Config.Load();
    Config.SetConfig(SampleConfig());
    TCommCommandFCCSResetAdminPassword reset;
    EXPECT_TRUE(Process(reset));
    EXPECT_EQ(Replies, std::vector<String>{"TCommCommandFCCSResetAdminPasswordResponse"});
    EXPECT_EQ(ReplyOK, std::vector<bool>{true});
    EXPECT_EQ(Config.AdminPassword(), "");
    EXPECT_EQ(Store.ReadString(LM, GeneralKey, "AdminPassword"), String(""));
    EXPECT_EQ(Config.GetData().Network, SampleConfig().Network);
    EXPECT_EQ(Changes, 3);
}

TEST_F(ControlConfigTest, OtherCommandsAreNotTaken)
{
    TCommCommandFCCSPing ping;
    TCommCommandFCCSServerConfig config;
    TCommCommandFCCSLogin login;
    TCommCommandFCCSSetServerConfigResponse response;
    for (TCommCommand* c : std::vector<TCommCommand*>{&ping, &config, &login, &response})
        EXPECT_FALSE(Process(*c)) << c->CommandName();
    EXPECT_TRUE(Replies.empty());
    EXPECT_EQ(Changes, 0);
}

// ---- A registry that refuses writes (the store's rules for it: tests/foundation/net) ---------------------

TEST_F(ControlConfigTest, AnUnopenableRegistryRefusesTheRegistryFormAndTheChange)
{
    Config.Load();
    Store.SetPath(UnopenableRegistry);
    TFieldCasterControlServerConfigData read;
    // No file is nothing stored, not a failure; the write is what fails.
    EXPECT_FALSE(ReadFieldCasterControlServerConfig(read).Failed());
    EXPECT_FALSE(WriteFieldCasterControlServerConfig(SampleConfig()));
    EXPECT_FALSE(Config.Save());
    TCommCommandFCCSSetServerConfig set(SampleConfig());
    EXPECT_TRUE(Process(set));
    EXPECT_EQ(ReplyOK, std::vector<bool>{false});
    EXPECT_EQ(Config.GetData(), TFieldCasterControlServerConfigData{});
}

} // namespace fc::fccsconfigtest
