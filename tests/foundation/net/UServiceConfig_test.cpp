// The configuration parts both programs share: the registry layout of the common settings (with and without a
// device stream port) and the store's rules for a load that falls back, a client's change and the local-only
// settings a client never touches.
#include "UServiceConfig.h"

#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fc::serviceconfigtest {

constexpr THive LM = THive::LocalMachine;
constexpr const char* Key = "Software\\Service Config Test";
// A registry file that cannot be created: no folder can be made under /proc, not even by root.
const String UnopenableRegistry = "/proc/fc-no-such-folder/registry.db";

struct TGeneral {
    String AdminPassword;
    bool SaveAdminPassword = false;
    bool operator==(const TGeneral&) const = default;
};
struct TSsl {
    bool UseSSL = false;
    int32_t AdminPort = 8001;
    int32_t HTTPPort = 8002;
    int32_t StreamPort = 8003;
    String CipherList;
    String CryptoGroups;
    TSSLVersionMethod MinVersion = sslVerSSL3;
    TSSLVersionMethod MaxVersion = sslVerMax;
    bool operator==(const TSsl&) const = default;
};
struct TPlainSsl {
    bool UseSSL = false;
    int32_t AdminPort = 8001;
    int32_t HTTPPort = 8002;
    String CipherList;
    String CryptoGroups;
    TSSLVersionMethod MinVersion = sslVerSSL3;
    TSSLVersionMethod MaxVersion = sslVerMax;
    bool operator==(const TPlainSsl&) const = default;
};
struct TStreamNetwork {
    int32_t AdminPort = 9001;
    int32_t HTTPPort = 9002;
    int32_t StreamPort = 9003;
    TSsl SSL;
    bool operator==(const TStreamNetwork&) const = default;
};
struct TPlainNetwork {
    int32_t AdminPort = 9001;
    int32_t HTTPPort = 9002;
    TPlainSsl SSL;
    bool operator==(const TPlainNetwork&) const = default;
};

// A configuration with a setting only the registry sets (Local).
struct TData {
    TGeneral General;
    TStreamNetwork Network;
    String Local = "local";
    void SetDefaults() { *this = TData{}; }
    bool Validate() const { return Network.AdminPort > 0; }
    bool operator==(const TData&) const = default;
};

bool ReadData(TData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(Key, false)) return false;
    ReadServiceGeneral(reg, c.General);
    ReadServiceNetwork(reg, c.Network);
    if (reg.OpenSection("Local", false)) c.Local = reg.ReadString("Local", c.Local);
    return true;
}

bool WriteData(const TData& c)
{
    TConfig reg(ctRegistry);
    reg.BeginBatch();
    return reg.Open(Key, true) && WriteServiceGeneral(reg, c.General) && WriteServiceNetwork(reg, c.Network) &&
           reg.Commit();
}

void KeepLocal(const TData& from, TData& to)
{
    to.Local = from.Local;
}

// The configuration commands, as a service declares them.
class TTestGetConfig : public TCommCommand {
    FC_CLASS(TTestGetConfig, TCommCommand)
};
class TTestConfig : public TCommCommand {
    FC_CLASS(TTestConfig, TCommCommand)
public:
    TData Config;
    explicit TTestConfig(const TData& config) : Config(config) {}
};
class TTestSetConfig : public TCommCommand {
    FC_CLASS(TTestSetConfig, TCommCommand)
public:
    TData Config;
    bool ConfigLoaded = true;
};
class TTestSetConfigResponse : public TCommCommandOK {
    FC_CLASS(TTestSetConfigResponse, TCommCommandOK)
public:
    using TCommCommandOK::TCommCommandOK;
};
class TTestResetAdminPassword : public TCommCommand {
    FC_CLASS(TTestResetAdminPassword, TCommCommand)
};
class TTestResetAdminPasswordResponse : public TCommCommandOK {
    FC_CLASS(TTestResetAdminPasswordResponse, TCommCommandOK)
public:
    using TCommCommandOK::TCommCommandOK;
};

class TStore : public TServiceConfigStore<TData> {
public:
    TStore() : TServiceConfigStore(ReadData, WriteData, KeepLocal) {}
    std::vector<std::pair<TData, TData>> Changes;
    // The replies sent: the command's name, and its outcome or the configuration it carried.
    std::vector<String> Replies;
    std::vector<bool> ReplyOK;
    TData SentConfig;

    bool Process(TCommCommand& command, bool reload = false)
    {
        const TCommCommandReply reply = [this](TCommCommand& r) {
            Replies.push_back(r.CommandName());
            if (auto* ok = dynamic_cast<TCommCommandOK*>(&r)) ReplyOK.push_back(ok->OK);
            if (auto* c = dynamic_cast<TTestConfig*>(&r)) SentConfig = c->Config;
        };
        return ProcessConfigCommand<TTestGetConfig, TTestConfig, TTestSetConfig, TTestSetConfigResponse>(command, reply,
                                                                                                        reload) ||
               ProcessResetPasswordCommand<TTestResetAdminPassword, TTestResetAdminPasswordResponse>(command, reply);
    }

protected:
    void Changed(const TData& previous, const TData& current) override { Changes.emplace_back(previous, current); }
};

// A configuration without an administration password (a service's log settings, say): the store's load,
// change and rollback rules serve it as they are.
struct TPlainData {
    int32_t Days = 60;
    String Directory = "/logs/";
    void SetDefaults() { *this = TPlainData{}; }
    bool Validate() const { return Days >= 0; }
    bool operator==(const TPlainData&) const = default;
};

bool ReadPlain(TPlainData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(Key, false) || !reg.OpenSection("Plain", false)) return false;
    c.Days = reg.ReadInteger("Days", c.Days);
    c.Directory = reg.ReadString("Directory", c.Directory);
    return true;
}

bool WritePlain(const TPlainData& c)
{
    TConfig reg(ctRegistry);
    return reg.Open(Key, true) && reg.OpenSection("Plain", true) && reg.WriteInteger("Days", c.Days) &&
           reg.WriteString("Directory", c.Directory);
}

class TPlainStore : public TServiceConfigStore<TPlainData> {
public:
    TPlainStore() : TServiceConfigStore(ReadPlain, WritePlain) {}
    int Changes = 0;

protected:
    void Changed(const TPlainData&, const TPlainData&) override { ++Changes; }
};

static_assert(CAdminPasswordConfig<TData> && !CAdminPasswordConfig<TPlainData>);

class ServiceConfigTest : public ::testing::Test {
protected:
    ServiceConfigTest() { Store.SetPath(Dir.Path + "/reg.db"); }
    ~ServiceConfigTest() override { Store.SetPath({}); }

    std::vector<String> NetworkNames()
    {
        std::vector<TRegValue> values;
        EXPECT_TRUE(Store.ReadValues(LM, String(Key) + "\\Network", values));
        std::vector<String> names;
        for (const auto& v : values) names.push_back(v.Name);
        return names;
    }
    void WriteString(const String& section, const String& name, const String& value)
    {
        const String key = String(Key) + "\\" + section;
        ASSERT_TRUE(Store.OpenKey(LM, key, true));
        ASSERT_TRUE(Store.WriteString(LM, key, name, value));
    }
    void WriteDWord(const String& section, const String& name, uint32_t value)
    {
        const String key = String(Key) + "\\" + section;
        ASSERT_TRUE(Store.OpenKey(LM, key, true));
        ASSERT_TRUE(Store.WriteDWord(LM, key, name, value));
    }

    test::TTempDir Dir{"serviceconfig"};
    TRegistryStore& Store = TRegistryStore::Default();
};

// The stored names and their order are what an operator sees in the registry tool; the stream ports sit right
// after their HTTP ports and exist only where the configuration has them.
TEST_F(ServiceConfigTest, NetworkSectionLayoutWithAndWithoutStreamPorts)
{
    const std::vector<String> common = {"AdminPort", "HTTPPort", "SSL_UseSSL", "SSL_AdminPort", "SSL_HTTPPort",
                                        "SSL_CipherList", "SSL_CryptoGroups", "SSL_MinVersion", "SSL_MaxVersion"};
    {
        TConfig reg(ctRegistry);
        ASSERT_TRUE(reg.Open(Key, true));
        ASSERT_TRUE(WriteServiceNetwork(reg, TPlainNetwork{}));
    }
    EXPECT_EQ(NetworkNames(), common);

    ASSERT_TRUE(Store.DeleteKey(LM, Key));
    {
        TConfig reg(ctRegistry);
        ASSERT_TRUE(reg.Open(Key, true));
        ASSERT_TRUE(WriteServiceNetwork(reg, TStreamNetwork{}));
    }
    std::vector<String> withStream = common;
    withStream.insert(withStream.begin() + 5, "SSL_StreamPort");
    withStream.insert(withStream.begin() + 2, "StreamPort");
    EXPECT_EQ(NetworkNames(), withStream);
}

TEST_F(ServiceConfigTest, EveryValueRoundTripsAndAnUnknownVersionKeepsItsDefault)
{
    TData written;
    written.General.AdminPassword = "secret";
    written.Network = {1, 2, 3, {true, 4, 5, 6, "HIGH", "X25519", sslVerTLS1_2, sslVerTLS1_3}};
    ASSERT_TRUE(WriteData(written));
    TData read;
    ASSERT_TRUE(ReadData(read));
    EXPECT_EQ(read, written);

    WriteDWord("Network", "SSL_MinVersion", 99);
    ASSERT_TRUE(ReadData(read));
    EXPECT_EQ(read.Network.SSL.MinVersion, sslVerSSL3);
    EXPECT_EQ(read.Network.SSL.MaxVersion, sslVerTLS1_3);
}

// A bad port falls back to the defaults but keeps the password (an empty one lets anyone in) and the local
// settings; a key that cannot be opened keeps what was there. Every load reports what it replaced.
TEST_F(ServiceConfigTest, LoadFallsBackWithoutLosingPasswordOrLocalSettings)
{
    TStore config;
    config.Load(); // no key yet: the defaults stay
    ASSERT_EQ(config.Changes.size(), 1u);
    EXPECT_EQ(config.GetData(), TData{});

    WriteString("General", "AdminPassword", "kept");
    WriteString("Local", "Local", "from registry");
    WriteDWord("Network", "HTTPPort", 1234);
    config.Load();
    EXPECT_EQ(config.GetData().Network.HTTPPort, 1234);

    WriteDWord("Network", "AdminPort", 0);
    config.Load();
    const TData data = config.GetData();
    EXPECT_EQ(data.General.AdminPassword, "kept");
    EXPECT_EQ(data.Local, "from registry");
    EXPECT_EQ(data.Network.HTTPPort, TStreamNetwork{}.HTTPPort);
    ASSERT_EQ(config.Changes.size(), 3u);
    EXPECT_EQ(config.Changes[2].first.Network.HTTPPort, 1234);
    EXPECT_EQ(config.Changes[2].second, data);
}

TEST_F(ServiceConfigTest, AClientChangeKeepsThePasswordUnlessAskedAndNeverTheLocalSettings)
{
    WriteString("General", "AdminPassword", "stored");
    WriteString("Local", "Local", "from registry");
    TStore config;
    config.Load();

    TData change;
    change.General.AdminPassword = "ignored";
    change.Network.HTTPPort = 4321;
    change.Local = "from client";
    ASSERT_TRUE(config.TrySetConfig(change));
    EXPECT_EQ(config.GetData().General.AdminPassword, "stored");
    EXPECT_EQ(config.GetData().Local, "from registry");
    EXPECT_EQ(config.GetData().Network.HTTPPort, 4321);

    change.General = {"new", true};
    ASSERT_TRUE(config.TrySetConfig(change));
    EXPECT_EQ(config.GetData().General.AdminPassword, "new");

    ASSERT_TRUE(config.ResetAdminPassword());
    EXPECT_EQ(config.GetData().General.AdminPassword, "");
    TData stored;
    ASSERT_TRUE(ReadData(stored));
    EXPECT_EQ(stored.General.AdminPassword, "");

    const size_t changes = config.Changes.size();
    change.Network.AdminPort = 0;
    EXPECT_FALSE(config.TrySetConfig(change));
    try {
        config.SetConfig(change);
        FAIL() << "an invalid configuration was taken";
    } catch (const EServiceConfigError& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration data");
    }
    EXPECT_EQ(config.Changes.size(), changes);
    EXPECT_EQ(config.GetData().Network.HTTPPort, 4321);
}

TEST_F(ServiceConfigTest, AConfigurationWithoutAPasswordLoadsChangesAndRollsBack)
{
    TPlainStore config;
    config.Load(); // no key yet: the defaults stay
    EXPECT_EQ(config.GetData(), TPlainData{});

    WriteDWord("Plain", "Days", 7);
    config.Load();
    EXPECT_EQ(config.GetData().Days, 7);
    WriteDWord("Plain", "Days", 0xFFFFFFFF); // reads as -1: refused, the defaults
    config.Load();
    EXPECT_EQ(config.GetData(), TPlainData{});
    EXPECT_EQ(config.Changes, 3);

    const TPlainData next{30, "/srv/logs/"};
    ASSERT_TRUE(config.TrySetConfig(next));
    EXPECT_EQ(config.GetData(), next);
    TPlainData stored;
    ASSERT_TRUE(ReadPlain(stored));
    EXPECT_EQ(stored, next);
    EXPECT_FALSE(config.TrySetConfig(TPlainData{-1, "x"}));

    Store.SetPath(UnopenableRegistry);
    try {
        config.SetConfig(TPlainData{});
        FAIL() << "a change the registry refused was taken";
    } catch (const EServiceConfigError& e) {
        EXPECT_STREQ(e.what(), "Error saving configuration data");
    }
    EXPECT_FALSE(config.Save());
    EXPECT_EQ(config.GetData(), next);
    EXPECT_EQ(config.Changes, 4);
}

// ---- The rules each service's configuration shares

TData SampleData()
{
    TData c;
    c.General = {"sample", true};
    c.Network = {1000, 1001, 1002, {true, 2000, 2001, 2002, "HIGH:!aNULL", "X25519", sslVerTLS1_2, sslVerTLS1_3}};
    return c;
}

// A stored position outside the enumeration keeps the default; a known one is taken whatever its neighbour.
TEST_F(ServiceConfigTest, UnknownTlsVersionPositionsKeepTheirDefaults)
{
    const struct {
        uint32_t Min, Max;
        TSSLVersionMethod LoadedMin, LoadedMax;
    } cases[] = {{9, 3, sslVerSSL3, sslVerTLS1_1}, {4, 99, sslVerTLS1_2, sslVerMax}, {0xFFFFFFFF, 5, sslVerSSL3, sslVerTLS1_3}};
    for (const auto& c : cases) {
        WriteDWord("Network", "SSL_MinVersion", c.Min);
        WriteDWord("Network", "SSL_MaxVersion", c.Max);
        TStore config;
        config.Load();
        EXPECT_EQ(config.GetData().Network.SSL.MinVersion, c.LoadedMin) << c.Min;
        EXPECT_EQ(config.GetData().Network.SSL.MaxVersion, c.LoadedMax) << c.Max;
    }
}

TEST_F(ServiceConfigTest, AKeyThatCannotBeOpenedKeepsTheCurrentConfiguration)
{
    WriteString("General", "AdminPassword", "secret");
    WriteDWord("Network", "HTTPPort", 9000);
    TStore config;
    config.Load();
    Store.SetPath(UnopenableRegistry);
    config.Load();
    EXPECT_EQ(config.GetData().General.AdminPassword, "secret");
    EXPECT_EQ(config.GetData().Network.HTTPPort, 9000);
    EXPECT_EQ(config.Changes.size(), 2u);
}

TEST_F(ServiceConfigTest, TheStoredPasswordChangesOnlyWhenAsked)
{
    WriteString("General", "AdminPassword", "old");
    TStore config;
    config.Load();
    const struct {
        const char* Sent;
        bool Save;
        const char* Kept;
    } cases[] = {{"sent", false, "old"}, {"", false, "old"}, {"new", true, "new"}, {"", true, ""}, {"x", false, ""}};
    for (const auto& c : cases) {
        TData change;
        change.General = {c.Sent, c.Save};
        config.SetConfig(change);
        EXPECT_EQ(config.GetData().General.AdminPassword, c.Kept) << c.Sent << c.Save;
        EXPECT_EQ(Store.ReadString(LM, String(Key) + "\\General", "AdminPassword"), String(c.Kept)) << c.Sent << c.Save;
    }
    EXPECT_EQ(config.Changes.size(), 1u + 5u);
}

TEST_F(ServiceConfigTest, AnInvalidChangeIsRefusedAndTouchesNeitherTheStoreNorTheRegistry)
{
    TStore config;
    config.Load();
    config.SetConfig(SampleData());
    const size_t before = config.Changes.size();
    TData bad = SampleData();
    bad.General.AdminPassword = "other";
    bad.Network.AdminPort = 0;
    try {
        config.SetConfig(bad);
        FAIL() << "no error";
    } catch (const EServiceConfigError& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration data");
    }
    EXPECT_EQ(config.Changes.size(), before);
    EXPECT_EQ(config.GetData().Network.AdminPort, 1000);
    EXPECT_EQ(Store.ReadDWord(LM, String(Key) + "\\Network", "AdminPort"), 1000u);
    EXPECT_EQ(Store.ReadString(LM, String(Key) + "\\General", "AdminPassword"), String("sample"));
}

// The get answers the current configuration, password included, reloading first only when asked to; a set
// answers its outcome, and one whose configuration did not decode is refused rather than applied as defaults.
TEST_F(ServiceConfigTest, TheConfigurationCommandsAnswerFromTheStore)
{
    WriteString("General", "AdminPassword", "secret");
    TStore config;
    config.Load();
    WriteDWord("Network", "HTTPPort", 9000);

    TTestGetConfig get;
    EXPECT_TRUE(config.Process(get));
    EXPECT_EQ(config.SentConfig, config.GetData());
    EXPECT_EQ(config.SentConfig.General.AdminPassword, "secret");
    EXPECT_EQ(config.SentConfig.Network.HTTPPort, TStreamNetwork{}.HTTPPort);
    EXPECT_EQ(config.Changes.size(), 1u);
    EXPECT_TRUE(config.Process(get, true));
    EXPECT_EQ(config.SentConfig.Network.HTTPPort, 9000);
    EXPECT_EQ(config.Changes.size(), 2u);

    TTestSetConfig good;
    good.Config = SampleData();
    TTestSetConfig invalid;
    invalid.Config = SampleData();
    invalid.Config.Network.AdminPort = 0;
    TTestSetConfig undecoded;
    undecoded.Config = SampleData();
    undecoded.ConfigLoaded = false;
    TTestResetAdminPassword reset;
    for (TCommCommand* c : std::vector<TCommCommand*>{&good, &invalid, &undecoded, &reset}) EXPECT_TRUE(config.Process(*c));
    EXPECT_EQ(config.Replies, (std::vector<String>{"TTestConfig", "TTestConfig", "TTestSetConfigResponse",
                                                   "TTestSetConfigResponse", "TTestSetConfigResponse",
                                                   "TTestResetAdminPasswordResponse"}));
    EXPECT_EQ(config.ReplyOK, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(config.GetData().Network, SampleData().Network);
    EXPECT_EQ(config.GetData().General.AdminPassword, "");
    EXPECT_EQ(config.Changes.size(), 4u);

    TTestConfig answer(SampleData());
    TTestSetConfigResponse response(true);
    EXPECT_FALSE(config.Process(answer));
    EXPECT_FALSE(config.Process(response));
    EXPECT_EQ(config.Replies.size(), 6u);
}

TEST_F(ServiceConfigTest, AFailedSaveIsAnsweredAsFailure)
{
    TStore config;
    config.Load();
    config.SetConfig(SampleData());
    const TData before = config.GetData();
    const size_t changes = config.Changes.size();
    Store.SetPath(UnopenableRegistry);

    TData next = SampleData();
    next.Network.HTTPPort = 4444;
    try {
        config.SetConfig(next);
        FAIL() << "no error";
    } catch (const EServiceConfigError& e) {
        EXPECT_STREQ(e.what(), "Error saving configuration data");
    }
    EXPECT_FALSE(config.Save());

    TTestSetConfig set;
    set.Config = next;
    TTestResetAdminPassword reset;
    EXPECT_TRUE(config.Process(set));
    EXPECT_TRUE(config.Process(reset));
    EXPECT_EQ(config.ReplyOK, (std::vector<bool>{false, false}));
    EXPECT_EQ(config.GetData(), before);
    EXPECT_EQ(config.Changes.size(), changes);
}

// Sets from several threads at once run one by one: each change's previous configuration is the one the change
// before it made, and what is stored and held is one set's whole, never fields of two.
TEST_F(ServiceConfigTest, SetsFromSeveralThreadsRunOneByOneAndTheLastWinsWhole)
{
    constexpr int Threads = 4, Sets = 8;
    TStore config;
    config.Load();
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Sets; ++i) {
                // Every field of one set carries the same number, so a mix of two shows.
                TData c = SampleData();
                const int32_t n = 1000 + t * Sets + i;
                c.Network.AdminPort = c.Network.HTTPPort = c.Network.StreamPort = n;
                c.Network.SSL.AdminPort = c.Network.SSL.HTTPPort = c.Network.SSL.StreamPort = n;
                if (!config.TrySetConfig(c)) ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(config.Changes.size(), 1u + Threads * Sets);
    for (size_t i = 1; i < config.Changes.size(); ++i)
        EXPECT_EQ(config.Changes[i].first, config.Changes[i - 1].second) << "change " << i;
    TData stored;
    ASSERT_TRUE(ReadData(stored));
    const auto& n = stored.Network;
    EXPECT_TRUE(n.HTTPPort == n.AdminPort && n.StreamPort == n.AdminPort && n.SSL.AdminPort == n.AdminPort &&
                n.SSL.HTTPPort == n.AdminPort && n.SSL.StreamPort == n.AdminPort)
        << n.AdminPort << " " << n.HTTPPort << " " << n.SSL.StreamPort;
    EXPECT_EQ(stored.Network, config.GetData().Network);
    EXPECT_EQ(config.Changes.back().second, config.GetData());
}

TEST_F(ServiceConfigTest, AReadOnlyRegistryFileRefusesTheChange)
{
    WriteString("General", "AdminPassword", "secret");
    WriteDWord("Network", "HTTPPort", 9000);
    const String file = Dir.Path + "/reg.db";
    Store.SetPath(Dir.Path + "/released.db"); // let go of the file before its mode changes
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);

    const int result = test::RunReadOnlyChild(file, [&] {
        Store.SetPath(file);
        TStore config;
        config.Load();
        if (config.GetData().General.AdminPassword != "secret" || config.GetData().Network.HTTPPort != 9000) return 1;
        TTestSetConfig set;
        set.Config = SampleData();
        TTestResetAdminPassword reset;
        config.Process(set);
        config.Process(reset);
        if (config.ReplyOK != std::vector<bool>{false, false}) return 2;
        if (config.Changes.size() != 1) return 3;
        if (config.GetData().General.AdminPassword != "secret" || config.GetData().Network.HTTPPort != 9000) return 4;
        if (Store.ReadString(LM, String(Key) + "\\General", "AdminPassword") != String("secret")) return 5;
        return 0;
    });
    if (result == test::ChildSkip) GTEST_SKIP() << "cannot make a read-only file for this process";
    EXPECT_EQ(result, 0) << "failed check " << result;
}

} // namespace fc::serviceconfigtest
