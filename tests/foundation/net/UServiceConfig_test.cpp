// The configuration parts both programs share: the registry layout of the common settings (with and without a
// device stream port) and the store's rules for a load, a client's change, the local-only settings a client
// never touches, and what the store holds and cannot be read.
#include "UServiceConfig.h"

#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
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

template <class D, class V>
void VisitData(D& c, V& form)
{
    VisitServiceGeneral(c.General, form);
    VisitServiceNetwork(c.Network, form);
}

TStoreReading ReadData(TData& c)
{
    c.SetDefaults();
    return ReadServiceForm(Key, c, [](TData& d, auto& form) {
        VisitData(d, form);
        form.Value("Local", "Local", d.Local);
    });
}

TRegistryForm DataForm(const TData& c)
{
    return ServiceForm(Key, c, [](const TData& d, auto& form) { VisitData(d, form); });
}

bool WriteData(const TData& c)
{
    return WriteRegistryForm(TRegistryStore::Default(), LM, DataForm(c));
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
class TTestSetConfigResponse : public TCommCommandChangeReply {
    FC_CLASS(TTestSetConfigResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};
class TTestResetAdminPassword : public TCommCommand {
    FC_CLASS(TTestResetAdminPassword, TCommCommand)
};
class TTestResetAdminPasswordResponse : public TCommCommandChangeReply {
    FC_CLASS(TTestResetAdminPasswordResponse, TCommCommandChangeReply)
public:
    using TCommCommandChangeReply::TCommCommandChangeReply;
};

class TStore : public TServiceConfigStore<TData> {
public:
    TStore()
        : TServiceConfigStore(ReadData, DataForm, KeepLocal)
    {
        OnNote = [this](const String& line) { Notes.push_back(line); };
    }
    std::vector<std::pair<TData, TData>> Changes;
    std::vector<String> Notes;
    // The replies sent: the command's name, and its outcome or the configuration it carried.
    std::vector<String> Replies;
    std::vector<bool> ReplyOK;
    TData SentConfig;

    bool Process(TCommCommand& command)
    {
        const TCommCommandReply reply = [this](TCommCommand& r) {
            Replies.push_back(r.CommandName());
            if (auto* ok = dynamic_cast<TCommCommandOK*>(&r)) ReplyOK.push_back(ok->OK);
            if (auto* c = dynamic_cast<TTestConfig*>(&r)) SentConfig = c->Config;
        };
        return ProcessConfigCommand<TTestGetConfig, TTestConfig, TTestSetConfig, TTestSetConfigResponse>(command, reply) ||
               ProcessResetPasswordCommand<TTestResetAdminPassword, TTestResetAdminPasswordResponse>(command, reply);
    }

protected:
    void Changed(const TData& previous, const TData& current) override { Changes.emplace_back(previous, current); }
};

// A configuration without an administration password (a service's log settings, say): the store's load,
// change and rollback rules serve it as they are.
struct TPlainData {
    int32_t Days = 60;
    String Directory = "logs/";
    void SetDefaults() { *this = TPlainData{}; }
    bool Validate() const { return Days >= 0; }
    bool operator==(const TPlainData&) const = default;
};

struct TDaysCheck {
    String operator()(int32_t days) const { return days >= 0 ? String() : "a negative number of days"; }
};

template <class D, class V>
void VisitPlain(D& c, V& form)
{
    form.Value("Plain", "Days", c.Days, TDaysCheck{});
    form.Value("Plain", "Directory", c.Directory);
}

TStoreReading ReadPlain(TPlainData& c)
{
    c.SetDefaults();
    return ReadServiceForm(Key, c, [](auto& d, auto& form) { VisitPlain(d, form); });
}

TRegistryForm PlainForm(const TPlainData& c)
{
    return ServiceForm(Key, c, [](const auto& d, auto& form) { VisitPlain(d, form); });
}

class TPlainStore : public TServiceConfigStore<TPlainData> {
public:
    TPlainStore() : TServiceConfigStore(ReadPlain, PlainForm) {}
    int Changes = 0;

protected:
    void Changed(const TPlainData&, const TPlainData&) override { ++Changes; }
};

static_assert(CAdminPasswordConfig<TData> && !CAdminPasswordConfig<TPlainData>);

TData SampleData();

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
    // The sample configuration stored with its password as a number, and loaded.
    void LoadWithAnUnreadablePassword(TStore& config)
    {
        ASSERT_TRUE(WriteData(SampleData()));
        WriteDWord("General", "AdminPassword", 1234);
        config.Load();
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
    const auto write = [](const auto& network) {
        return WriteRegistryForm(TRegistryStore::Default(), LM, ServiceForm(Key, network, [](const auto& n, auto& form) {
                                     VisitServiceNetwork(n, form);
                                 }));
    };
    ASSERT_TRUE(write(TPlainNetwork{}));
    EXPECT_EQ(NetworkNames(), common);

    ASSERT_TRUE(Store.DeleteKey(LM, Key));
    ASSERT_TRUE(write(TStreamNetwork{}));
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
    TStoreReading reading = ReadData(read);
    EXPECT_FALSE(reading.Failed());
    EXPECT_TRUE(reading.Unread.empty());
    EXPECT_EQ(read, written);

    WriteDWord("Network", "SSL_MinVersion", 99);
    reading = ReadData(read);
    EXPECT_EQ(read.Network.SSL.MinVersion, sslVerSSL3);
    EXPECT_EQ(read.Network.SSL.MaxVersion, sslVerTLS1_3);
    ASSERT_EQ(reading.Unread.size(), 1u);
    EXPECT_EQ(reading.Unread[0].Name, "SSL_MinVersion");
    EXPECT_EQ(reading.Unread[0].Shown, "dword 99");
}

// A key not stored yet is a new installation: the defaults, no note.
TEST_F(ServiceConfigTest, NothingStoredLoadsTheDefaults)
{
    TStore config;
    config.Load();
    ASSERT_EQ(config.Changes.size(), 1u);
    EXPECT_EQ(config.GetData(), TData{});
    EXPECT_TRUE(config.Notes.empty());
    EXPECT_TRUE(config.AdminPasswordReadable());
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
    ASSERT_EQ(config.TrySetConfig(change), "");
    EXPECT_EQ(config.GetData().General.AdminPassword, "stored");
    EXPECT_EQ(config.GetData().Local, "from registry");
    EXPECT_EQ(config.GetData().Network.HTTPPort, 4321);

    change.General = {"new", true};
    ASSERT_EQ(config.TrySetConfig(change), "");
    EXPECT_EQ(config.GetData().General.AdminPassword, "new");

    ASSERT_EQ(config.ResetAdminPassword(), "");
    EXPECT_EQ(config.GetData().General.AdminPassword, "");
    TData stored;
    EXPECT_FALSE(ReadData(stored).Failed());
    EXPECT_EQ(stored.General.AdminPassword, "");

    const size_t changes = config.Changes.size();
    change.Network.AdminPort = 0;
    EXPECT_EQ(config.TrySetConfig(change), "Invalid configuration data");
    try {
        config.SetConfig(change);
        FAIL() << "an invalid configuration was taken";
    } catch (const EServiceConfigError& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration data");
    }
    EXPECT_EQ(config.Changes.size(), changes);
    EXPECT_EQ(config.GetData().Network.HTTPPort, 4321);
}

TEST_F(ServiceConfigTest, AConfigurationWithoutAPasswordLoadsAndChanges)
{
    TPlainStore config;
    config.Load(); // no key yet: the defaults stay
    EXPECT_EQ(config.GetData(), TPlainData{});

    WriteDWord("Plain", "Days", 7);
    WriteString("Plain", "Directory", "stored logs/");
    config.Load();
    EXPECT_EQ(config.GetData(), (TPlainData{7, "stored logs/"}));
    WriteDWord("Plain", "Days", 0xFFFFFFFF); // reads as -1: that value alone is refused
    config.Load();
    EXPECT_EQ(config.GetData(), (TPlainData{60, "stored logs/"}));
    EXPECT_EQ(config.Changes, 3);

    const TPlainData next{30, "next logs/"};
    ASSERT_EQ(config.TrySetConfig(next), "");
    EXPECT_EQ(config.GetData(), next);
    TPlainData stored;
    ReadPlain(stored);
    EXPECT_EQ(stored, next);
    EXPECT_EQ(config.TrySetConfig(TPlainData{-1, "x"}), "Invalid configuration data");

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

// The get reads the registry again and answers what it holds, password included; a set answers its outcome, and
// one whose configuration did not decode is refused rather than applied as defaults.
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
    EXPECT_EQ(config.SentConfig.Network.HTTPPort, 9000);
    EXPECT_EQ(config.Changes.size(), 2u);
    EXPECT_TRUE(config.Process(get));
    EXPECT_EQ(config.Changes.size(), 3u);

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
    EXPECT_EQ(config.Changes.size(), 5u);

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
                if (!config.TrySetConfig(c).empty()) ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(config.Changes.size(), 1u + Threads * Sets);
    for (size_t i = 1; i < config.Changes.size(); ++i)
        EXPECT_EQ(config.Changes[i].first, config.Changes[i - 1].second) << "change " << i;
    TData stored;
    EXPECT_FALSE(ReadData(stored).Failed());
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

// ---- What the store holds is never lost to a default

TBytes Text(const char* s)
{
    return TBytes(s, s + std::strlen(s));
}

// A value stored by hand that the service cannot take (another type, a port out of range, a version this build
// does not name) costs that value only: every other stored value is served and the value is told once. A reset of
// the password leaves it as stored; a change stores what is served in its place, the default, or what it sets.
TEST_F(ServiceConfigTest, ABadStoredValueCostsThatValueOnly)
{
    const struct Case {
        const char* Section;
        const char* Name;
        uint32_t Type;
        TBytes Data;
        std::function<void(TData&)> Served; // SampleData with the default in the value's place
        std::function<void(TData&)> Set;    // a change of the value's field
        const char* Told;
    } cases[] = {
        {"Network", "AdminPort", REG_DWORD, DWordData(0), [](TData& d) { d.Network.AdminPort = 9001; },
         [](TData& d) { d.Network.AdminPort = 1500; }, "(dword 0) not taken: not a port from 1 to 65535"},
        {"Network", "HTTPPort", REG_SZ, Text("8080"), [](TData& d) { d.Network.HTTPPort = 9002; },
         [](TData& d) { d.Network.HTTPPort = 1501; }, "(sz \"8080\") not taken: a sz of 4 bytes where a dword belongs"},
        {"Network", "StreamPort", REG_DWORD, DWordData(70000), [](TData& d) { d.Network.StreamPort = 9003; },
         [](TData& d) { d.Network.StreamPort = 1502; }, "(dword 70000) not taken: not a port"},
        {"Network", "SSL_MinVersion", REG_DWORD, DWordData(99), [](TData& d) { d.Network.SSL.MinVersion = sslVerSSL3; },
         [](TData& d) { d.Network.SSL.MinVersion = sslVerTLS1_3; }, "(dword 99) not taken: not a TLS version"},
        {"Network", "SSL_UseSSL", REG_BINARY, TBytes{1}, [](TData& d) { d.Network.SSL.UseSSL = false; },
         [](TData& d) { d.Network.SSL.UseSSL = true; }, "(binary 01) not taken"},
        {"Network", "SSL_CipherList", REG_QWORD, QWordData(5), [](TData& d) { d.Network.SSL.CipherList.clear(); },
         [](TData& d) { d.Network.SSL.CipherList = "MEDIUM"; }, "(qword 5) not taken: a qword of 8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Store.DeleteKey(LM, Key) || !Store.KeyExists(LM, Key));
        ASSERT_TRUE(WriteData(SampleData()));
        const String key = String(Key) + "\\" + c.Section;
        ASSERT_TRUE(Store.WriteValue(LM, key, c.Name, c.Type, c.Data));
        TData served = SampleData();
        served.General.SaveAdminPassword = false;
        c.Served(served);

        TStore config;
        config.Load();
        EXPECT_EQ(config.GetData(), served);
        ASSERT_EQ(config.Notes.size(), 1u);
        EXPECT_NE(config.Notes[0].find("Registry value HKLM\\" + key + "\\" + c.Name + " " + c.Told), String::npos)
            << config.Notes[0];

        // A reset writes the password alone.
        ASSERT_EQ(config.ResetAdminPassword(), "");
        EXPECT_EQ(Store.ReadValue(LM, key, c.Name)->Data, c.Data);
        EXPECT_EQ(Store.ReadValue(LM, key, c.Name)->Type, c.Type);
        config.Load();
        EXPECT_EQ(config.Notes.size(), 1u) << "told once";

        // A change of another field, made as a client makes it (from what the get answered), stores what is
        // served: what is served after a restart is what was acknowledged.
        TData other = config.GetData();
        other.Network.SSL.CryptoGroups = "P-256";
        ASSERT_EQ(config.TrySetConfig(other), "");
        EXPECT_EQ(Store.ReadString(LM, String(Key) + "\\Network", "SSL_CryptoGroups"), String("P-256"));
        {
            TData stored;
            const TStoreReading reading = ReadData(stored);
            EXPECT_TRUE(reading.Unread.empty());
            EXPECT_EQ(stored.Network, other.Network);
        }

        // A change of the value's own field stores it.
        TData own = config.GetData();
        c.Set(own);
        ASSERT_EQ(config.TrySetConfig(own), "");
        TData stored;
        const TStoreReading reading = ReadData(stored);
        EXPECT_TRUE(reading.Unread.empty());
        EXPECT_EQ(stored.Network, own.Network);
    }
}

// A stored password that cannot be read is not served as the empty one (which would let loopback in): no login is
// checked against it, and it stays until a change sets the password.
TEST_F(ServiceConfigTest, AnUnreadablePasswordChecksNoLoginAndStaysUntilSet)
{
    const String general = String(Key) + "\\General";
    TStore config;
    LoadWithAnUnreadablePassword(config);
    EXPECT_FALSE(config.AdminPasswordReadable());
    ASSERT_EQ(config.Notes.size(), 1u);
    EXPECT_NE(config.Notes[0].find("AdminPassword (dword) not taken"), String::npos) << config.Notes[0];
    EXPECT_EQ(config.Notes[0].find("1234"), String::npos) << "a secret is never shown";
    EXPECT_NE(config.Notes[0].find("logins are refused"), String::npos);

    TData change = config.GetData();
    change.Network.HTTPPort = 1555;
    ASSERT_EQ(config.TrySetConfig(change), "");
    EXPECT_EQ(Store.ReadDWord(LM, general, "AdminPassword"), 1234u);
    EXPECT_FALSE(config.AdminPasswordReadable());

    change.General = {"chosen", true};
    ASSERT_EQ(config.TrySetConfig(change), "");
    EXPECT_EQ(Store.ReadString(LM, general, "AdminPassword"), String("chosen"));
    EXPECT_TRUE(config.AdminPasswordReadable());
}

// While the stored password cannot be read, a login reads it alone again: a password stored again by hand lets it
// in, and nothing else is read or raised (a port edited by hand meanwhile is not served, no change event).
TEST_F(ServiceConfigTest, ALoginReadsTheUnreadablePasswordAloneAgain)
{
    const String general = String(Key) + "\\General";
    TStore config;
    LoadWithAnUnreadablePassword(config);
    const TData served = config.GetData();
    const size_t changes = config.Changes.size();
    String password = "untouched";
    EXPECT_FALSE(config.LoginPassword(password));
    EXPECT_EQ(password, "untouched");

    WriteDWord("Network", "HTTPPort", 1999);
    struct {
        const char* Name;
        std::function<bool()> Store;
        bool Readable;
        String Password;
    } cases[] = {
        {"still a number", [&] { return Store.WriteDWord(LM, general, "AdminPassword", 99); }, false, ""},
        {"a text again", [&] { return Store.WriteString(LM, general, "AdminPassword", "by hand"); }, true, "by hand"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.Store()) << c.Name;
        password.clear();
        EXPECT_EQ(config.LoginPassword(password), c.Readable) << c.Name;
        EXPECT_EQ(password, c.Password) << c.Name;
        EXPECT_EQ(config.AdminPasswordReadable(), c.Readable) << c.Name;
        TData expected = served;
        if (c.Readable) expected.General.AdminPassword = c.Password;
        EXPECT_EQ(config.GetData(), expected) << c.Name;
        EXPECT_EQ(config.Changes.size(), changes) << c.Name;
    }
}

// Every change starts from what the store holds now: a value set by hand since the last read survives a set that
// does not set it and a password reset, and the get answers it.
TEST_F(ServiceConfigTest, EveryChangeStartsFromWhatTheStoreHoldsNow)
{
    ASSERT_TRUE(WriteData(SampleData()));
    TStore config;
    config.Load();
    const TData fetched = config.GetData();
    WriteString("General", "AdminPassword", "by hand");
    WriteString("Local", "Local", "by hand");

    TData change = fetched;
    change.General.SaveAdminPassword = false;
    change.Network.HTTPPort = 1600;
    ASSERT_EQ(config.TrySetConfig(change), "");
    EXPECT_EQ(Store.ReadString(LM, String(Key) + "\\General", "AdminPassword"), String("by hand"));
    EXPECT_EQ(config.GetData().General.AdminPassword, "by hand");
    EXPECT_EQ(config.GetData().Local, "by hand");

    WriteString("Network", "SSL_CipherList", "BY-HAND");
    ASSERT_EQ(config.ResetAdminPassword(), "");
    EXPECT_EQ(Store.ReadString(LM, String(Key) + "\\Network", "SSL_CipherList"), String("BY-HAND"));
    EXPECT_EQ(Store.ReadString(LM, String(Key) + "\\General", "AdminPassword"), String(""));

    WriteDWord("Network", "HTTPPort", 1700);
    TTestGetConfig get;
    config.Process(get);
    EXPECT_EQ(config.SentConfig.Network.HTTPPort, 1700);
    EXPECT_EQ(config.SentConfig.Network.SSL.CipherList, "BY-HAND");
}

// A registry file that exists and cannot be read is never served as an empty store: the first load raises with
// the file and the reason; later, what is served stays and a change is refused, the file as it was.
TEST_F(ServiceConfigTest, AStoreThatCannotBeReadIsNeverServedAsEmpty)
{
    const String damaged = Dir.Path + "/damaged.db";
    {
        std::ofstream out(damaged, std::ios::binary);
        out << String(8192, 'x');
    }
    Store.SetPath(damaged);
    {
        TStore config;
        try {
            config.Load();
            FAIL() << "a damaged store loaded";
        } catch (const EServiceConfigError& e) {
            EXPECT_NE(String(e.what()).find("the registry file " + damaged + " cannot be read"), String::npos) << e.what();
        }
        EXPECT_TRUE(config.Changes.empty());
    }

    Store.SetPath(Dir.Path + "/reg.db");
    ASSERT_TRUE(WriteData(SampleData()));
    TStore config;
    config.Load();
    Store.SetPath(damaged);
    config.Load();
    TData served = SampleData();
    served.General.SaveAdminPassword = false;
    EXPECT_EQ(config.GetData(), served);
    ASSERT_EQ(config.Notes.size(), 1u);
    EXPECT_NE(config.Notes[0].find("stays as it was last read"), String::npos) << config.Notes[0];
    try {
        config.SetConfig(SampleData());
        FAIL() << "a change over a store that cannot be read was taken";
    } catch (const EServiceConfigError& e) {
        EXPECT_STREQ(e.what(), "Error reading configuration data");
        EXPECT_NE(e.Reason.find("the registry file " + damaged + " cannot be read"), String::npos) << e.Reason;
    }
    const String refusal = config.ResetAdminPassword();
    EXPECT_EQ(refusal.rfind("Error reading configuration data: ", 0), 0u) << refusal;
    EXPECT_TRUE(test::ReadAll(damaged) == String(8192, 'x')) << "the file changed";
    EXPECT_EQ(config.GetData(), served);
}

} // namespace fc::serviceconfigtest
