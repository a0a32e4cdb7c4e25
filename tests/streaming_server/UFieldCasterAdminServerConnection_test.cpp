// The streaming server's administration port end to end over loopback: an administration server with its
// configuration, log configuration and log on a message-loop thread (as on the service thread), a throw-away
// registry, and real clients: the administration client, its conveniences (what fc-admin runs) and raw
// frame clients.
#include "UAdminServer.h"

#include "AdminTestSupport.h"
#include "TestFiles.h"
#include "UAdminClient.h"
#include "UFuncoes.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace fc;
using namespace fc::test;

namespace {

constexpr THive LM = THive::LocalMachine;
const String GeneralKey = String(FieldCasterServerConfigKey) + "\\General";
const String NetworkKey = String(FieldCasterServerConfigKey) + "\\Network";
// A registry file that cannot be created: no folder can be made under /proc.
const String UnopenableRegistry = "/proc/fc-no-such-folder/registry.db";

// Login answer delay for the whole fixture. A refused login is answered no sooner than this and an
// accepted one sooner.
constexpr int32_t TestAnswerDelayMs = 300;
// The fixed moment the log's clock returns, so every log line carries a known time stamp.
const TDateTime LogDay = EncodeDateTime(2021, 3, 5, 14, 7, 9, 0);
using Clock = std::chrono::steady_clock;

// What the main object puts around the administration server: the configuration (whose changes restart the
// listener only when a listener setting moved), the log configuration and log, and stand-ins for the stream
// server's device list and disconnect. Lives on the server thread.
class TAdminWorld {
public:
    // OnChange and the handlers are set before Config.Load. The start-up load therefore goes
    // through ApplyConfig, counted as one change and one listener start, with the handlers already
    // in place for the first connection.
    explicit TAdminWorld(const String& folder) : Folder(folder)
    {
        Log.SetActiveLog(true);
        Log.SetDirectory(folder + "/logs");
        Config.OnChange = [this] { ApplyConfig(); };
        auto& handlers = Server.Handlers();
        handlers.Config = &Config;
        handlers.LogConfig = &LogConfig;
        handlers.GetConnectionInfo = [this](TFieldCasterServerDeviceConnectionInfoList& list) {
            for (const auto& device : Devices) list.Add(device);
        };
        handlers.StopConnections = [this](const String& device) { Stopped.push_back(device); };
        // A drive table built from the Mounts text and the labels folder, made afresh each time
        // drives are asked for.
        handlers.Drives = [this] { return TDriveTable(Mounts, Folder + "/labels"); };
        Config.Load();
        LogConfig.Load();
    }

    // Runs on every configuration change and counts it. It listens again on the admin port and the
    // TLS admin port only when a listener setting moved.
    void ApplyConfig()
    {
        ++Changes;
        if (!Config.ListenerSettingsChanged()) return;
        ++ListenerRestarts;
        const auto network = Config.GetData().Network;
        Server.Listen(network.AdminPort, network.SSL.GetAdminPort());
    }

    String Folder;
    String Mounts;
    std::vector<TFieldCasterServerDeviceConnectionInfo> Devices;
    std::vector<String> Stopped;
    int Changes = 0;
    int ListenerRestarts = 0;
    TFieldCasterServerConfig Config;
    // The log clock always returns LogDay. LogConfig is built from this Log, so Log must be
    // declared before it.
    TFieldCasterLogSystemServer Log{TLogClock{[] { return LogDay; }, [] { return 0u; }}};
    TFieldCasterLogConfig LogConfig{Log};
    // Last, so it goes first: its connections reach the objects above.
    TFieldCasterServerAdminServer Server;
};

class AdminServerTest : public ::testing::Test {
protected:
    // The timer engine and command registration come first. The registry is then pointed at the
    // temporary folder and the port and password are written. All of this happens before the world
    // is built on the loop thread, because its constructor loads the configuration.
    AdminServerTest()
    {
        CreateSharedTimerEngine();
        RegisterFCSCommands();
        TAdminServerConnection::SetLoginAnswerDelay(TestAnswerDelayMs);
        Store.SetPath(Dir.Path + "/reg.db");
        Port = ReservedAdminPort;
        WriteDWord(NetworkKey, "AdminPort", Port);
        WriteString(GeneralKey, "AdminPassword", "secret");
        Run([&] { World = std::make_unique<TAdminWorld>(Dir.Path); });
    }
    ~AdminServerTest() override
    {
        // The world is torn down on the loop thread that built it, before that thread stops. The
        // login delay and the registry path are then put back for later tests.
        Run([&] { World.reset(); });
        Thread.Stop();
        TAdminServerConnection::SetLoginAnswerDelay(AdminLoginAnswerDelayMs);
        FreeSharedTimerEngine();
        Store.SetPath({});
    }

    // Hands proc to the loop thread. Get reads its result as soon as Run returns, so it counts on
    // Send having run proc by then.
    void Run(const std::function<void()>& proc) { Thread.Loop()->Send(proc); }
    template <class F>
    auto Get(F proc)
    {
        // The result type is whatever proc returns for the world. It is value-initialized here and
        // assigned on the loop thread, where World's members live.
        decltype(proc(*World)) result{};
        Run([&] { result = proc(*World); });
        return result;
    }

    void WriteDWord(const String& key, const String& name, uint32_t value)
    {
        // OpenKey with creation runs first, so the write finds the key even in a fresh registry.
        ASSERT_TRUE(Store.OpenKey(LM, key, true));
        ASSERT_TRUE(Store.WriteDWord(LM, key, name, value));
    }
    void WriteString(const String& key, const String& name, const String& value)
    {
        ASSERT_TRUE(Store.OpenKey(LM, key, true));
        ASSERT_TRUE(Store.WriteString(LM, key, name, value));
    }
    static TFieldCasterServerConfigData StoredConfig()
    {
        // Reads straight from the registry, not from the configuration the world has loaded.
        TFieldCasterServerConfigData c;
        ReadFieldCasterServerConfig(c);
        return c;
    }

    std::unique_ptr<TAdminClient> Connect()
    {
        auto client = std::make_unique<TAdminClient>(Deadline);
        client->Connect("127.0.0.1", Port, false);
        return client;
    }
    std::unique_ptr<TAdminClient> LoggedIn(const String& password = "secret")
    {
        auto client = Connect();
        // EXPECT rather than ASSERT, so a failed login still hands back the client for the test to
        // use.
        EXPECT_TRUE(client->Login(password));
        return client;
    }
    // Sends the command and waits for the answer of that name.
    static TAdminFrame Ask(TAdminClient& client, const String& command, TCommParams* params, const String& answer)
    {
        client.Send(command, params);
        TAdminFrame frame;
        // Frames with other names, such as pings, are passed over. If the connection ends first,
        // the failure is recorded and the last frame read is returned.
        while (client.Receive(frame))
            if (frame.Command == answer) return frame;
        ADD_FAILURE() << "no " << answer << " for " << command;
        return frame;
    }
    template <class TAnswer>
    static std::unique_ptr<TAnswer> AskFor(TAdminClient& client, TCommCommand& command)
    {
        // Sends the command's own name and parameters, then waits for the answer named by
        // TAnswer::ClassName() and decodes it.
        TAdminFrame frame = Ask(client, command.CommandName(), &command.GetParams(), TAnswer::ClassName());
        auto answer = std::make_unique<TAnswer>();
        EXPECT_TRUE(answer->LoadParams(*frame.Params)) << TAnswer::ClassName();
        return answer;
    }

    // A raw client's login frame, the digest made from the nonce the server sent.
    static TBytes LoginFrame(const String& nonce, const String& password, const String& version)
    {
        // A fresh client nonce for each frame. The digest combines the password with both nonces,
        // while Version travels as a separate field.
        const String cnonce = CreateRandomToken();
        TCommParams params;
        params.CreateStringParam("Username", "admin");
        params.CreateStringParam("CNOnce", cnonce);
        params.CreateStringParam("Auth", AdminLoginDigest(password, nonce, cnonce));
        params.CreateStringParam("Version", version);
        return TRawFrameClient::Frame("TCommCommandFCSLogin", &params);
    }
    static String ReadNonce(TRawFrameClient& client)
    {
        String name;
        TCommParams params;
        // Only the first frame is looked at. Anything other than the login request gives an empty
        // nonce, which callers assert against.
        if (!client.ReadFrame(name, params) || name != "TCommCommandFCSLoginRequired") return {};
        return params.ReadStringParam("NOnce");
    }
    // The next frame's name (pings skipped), "<closed>" or "<time-out>"; its OK when it has one.
    static String NextFrame(TRawFrameClient& client, String* ok = nullptr)
    {
        String name;
        TCommParams params;
        while (client.ReadFrame(name, params)) {
            if (name == "TCommCommandFCSPing") continue;
            // OK is read as optional and falls back to "<no OK>" when the frame lacks it.
            if (ok) *ok = params.ReadStringParam("OK", true, "<no OK>");
            return name;
        }
        // A close and a time-out are told apart, so a test can require that the server closed the
        // connection.
        return client.Closed() ? "<closed>" : "<time-out>";
    }

    TSavedLibraryTables Tables;
    TTempDir Dir{"fcsadmin"};
    TRegistryStore& Store = TRegistryStore::Default();
    // The configured administration port, held so that nothing takes it before the listener.
    const TReservedPort ReservedAdminPort;
    uint16_t Port = 0;
    // A message-loop thread standing in for the service thread. Every access to World goes through
    // Run or Get.
    TMessageLoopThread Thread{"Admin Server Test"};
    std::unique_ptr<TAdminWorld> World;
};

// A field of the mount table as the kernel writes it: a blank, tab, line break or backslash as three octal
// digits.
String MountTableField(const String& text)
{
    String out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[5];
            // Each listed character becomes a backslash and three octal digits, so a blank becomes
            // \040 and a backslash \134. The buffer holds those four characters plus the
            // terminator.
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

TFieldCasterServerLogConfigData LogSettings(bool active, bool remove, int32_t days, const String& directory)
{
    TFieldCasterServerLogConfigData c;
    c.ActiveLog = active;
    c.DeleteLog = remove;
    c.TotalDays = days;
    c.Directory = directory;
    return c;
}

std::unique_ptr<TCommParams> OneString(const String& name, const String& value)
{
    auto params = std::make_unique<TCommParams>();
    params->CreateStringParam(name, value);
    return params;
}

} // namespace

// ---- Login

TEST_F(AdminServerTest, TheLoginRequestCarriesANonceAndTheVersion)
{
    auto client = Connect();
    EXPECT_EQ(client->LoginRequest().Command, "TCommCommandFCSLoginRequired");
    // The nonce must be exactly 32 upper-case hexadecimal characters.
    EXPECT_TRUE(std::regex_match(client->Nonce(), std::regex("^[0-9A-F]{32}$"))) << client->Nonce();
    EXPECT_EQ(client->Version(), GetProductVersionString());
    EXPECT_EQ(client->Family(), "TCommCommandFCS");
}

TEST_F(AdminServerTest, TheStoredPasswordLogsInAtOnceAndAWrongOneIsRefusedLater)
{
    const struct {
        const char* Password;
        bool Accepted;
    } cases[] = {{"wrong", false}, {"secret", true}, {"Secret", false}, {"", false}, {"secret", true}};
    auto client = Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Password);
        const auto start = Clock::now();
        EXPECT_EQ(client->Login(c.Password), c.Accepted);
        const auto elapsed = Clock::now() - start;
        // Accepted logins are answered within the delay. Refused ones, including a wrong letter
        // case and an empty password, take at least the delay.
        if (c.Accepted)
            EXPECT_LT(elapsed, std::chrono::milliseconds(TestAnswerDelayMs));
        else
            EXPECT_GE(elapsed, std::chrono::milliseconds(TestAnswerDelayMs));
    }
}

TEST_F(AdminServerTest, AnEmptyPasswordIsAPasswordLikeAnyOther)
{
    WriteString(GeneralKey, "AdminPassword", "");
    // Reloading on the loop thread makes the newly stored empty password the one that logins are
    // checked against.
    Run([&] { World->Config.Load(); });
    auto client = Connect();
    EXPECT_FALSE(client->Login("secret"));
    // The empty password is accepted like any other stored value, and the old password is refused.
    EXPECT_TRUE(client->Login(""));
}

TEST_F(AdminServerTest, TheVersionDecidesBeforeTheDigest)
{
    {
        TRawFrameClient client(Port);
        // Right digest but wrong version: the server closes the connection instead of answering.
        client.Send(LoginFrame(ReadNonce(client), "secret", "not this build"));
        EXPECT_TRUE(client.WaitClosed());
    }
    {
        TRawFrameClient client(Port);
        String version = GetProductVersionString();
        // A lower-cased copy of the version is still accepted.
        for (auto& ch : version) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        client.Send(LoginFrame(ReadNonce(client), "secret", version));
        String ok;
        EXPECT_EQ(NextFrame(client, &ok), "TCommCommandFCSLoginResponse");
        EXPECT_EQ(ok, "True");
    }
}

// Every command but the login and Pong waits for a login: sent before it, none is answered or carried out.
TEST_F(AdminServerTest, CommandsBeforeTheLoginAreIgnored)
{
    // A folder that CreateDir would make if it ran before the login.
    const String newFolder = Dir.Path + "/made-before-login";
    TRawFrameClient client(Port);
    const String nonce = ReadNonce(client);
    ASSERT_FALSE(nonce.empty());

    TCommCommandFCSSetConfig setConfig;
    // Values that would show up in the registry if SetConfig or SetLogConfig were carried out.
    setConfig.Config.General = {"taken", true};
    TCommCommandFCSSetLogConfig setLogConfig;
    setLogConfig.Config.TotalDays = 3;
    auto device = OneString("Device", "DEVICE_1");
    auto folder = OneString("Param", newFolder);
    auto root = OneString("Param", "/");
    TCommParams day;
    day.CreateDoubleParam("Date", LogDay);
    client.SendFrame("TCommCommandFCSGetStatus");
    client.SendFrame("TCommCommandFCSGetConfig");
    client.SendFrame("TCommCommandFCSSetConfig", &setConfig.GetParams());
    client.SendFrame("TCommCommandFCSResetAdminPassword");
    client.SendFrame("TCommCommandFCSGetLogConfig");
    client.SendFrame("TCommCommandFCSSetLogConfig", &setLogConfig.GetParams());
    client.SendFrame("TCommCommandFCSGetLogData", &day);
    client.SendFrame("TCommCommandFCSMobileDisconnect", device.get());
    client.SendFrame("TCommCommandFCSGetDir", root.get());
    client.SendFrame("TCommCommandFCSListDir", root.get());
    client.SendFrame("TCommCommandFCSCreateDir", folder.get());
    client.SendFrame("TCommCommandFCSPong");
    // The login is the last frame sent. Because its response is the first frame back, none of the
    // earlier commands was answered.
    client.Send(LoginFrame(nonce, "secret", GetProductVersionString()));

    // Frames are handled in order, so an answer to any of them would come before the login's.
    String ok;
    EXPECT_EQ(NextFrame(client, &ok), "TCommCommandFCSLoginResponse");
    EXPECT_EQ(ok, "True");
    // Nothing was carried out either. No folder was made, the stored password and the 60 kept log
    // days are unchanged, no stop was requested, and only the start-up load counts as a change.
    EXPECT_FALSE(std::filesystem::exists(newFolder));
    EXPECT_EQ(StoredConfig().General.AdminPassword, "secret");
    TFieldCasterServerLogConfigData log;
    ReadFieldCasterLogConfig(log);
    EXPECT_EQ(log.TotalDays, 60);
    Run([&] {
        EXPECT_TRUE(World->Stopped.empty());
        EXPECT_EQ(World->Changes, 1); // the start-up load alone
    });

    // After the login the same connection is answered.
    client.SendFrame("TCommCommandFCSGetStatus");
    EXPECT_EQ(NextFrame(client), "TCommCommandFCSStatus");
}

// Before a login a frame whose parameters do not decode closes the connection, as it would after one.
TEST_F(AdminServerTest, AnUndecodableFrameBeforeTheLoginClosesTheConnection)
{
    for (const TUndecodableBlock& b : UndecodableBlocks()) {
        SCOPED_TRACE(b.What);
        TRawFrameClient client(Port);
        const String nonce = ReadNonce(client);
        ASSERT_FALSE(nonce.empty());
        // The bad frame and a valid login go out in one send. The close shows that the undecodable
        // frame ended the connection before the login was acted on.
        TBytes frames = TRawFrameClient::FrameWithBlock("TCommCommandFCSGetStatus", b.Block);
        const TBytes login = LoginFrame(nonce, "secret", GetProductVersionString());
        frames.insert(frames.end(), login.begin(), login.end());
        client.Send(frames);
        EXPECT_EQ(NextFrame(client), "<closed>");
    }
}

TEST_F(AdminServerTest, ARefusedLoginLocksTheConnectionAgain)
{
    TRawFrameClient client(Port);
    const String nonce = ReadNonce(client);
    const String version = GetProductVersionString();
    // The same nonce is reused for every login attempt on this connection.
    client.Send(LoginFrame(nonce, "secret", version));
    String ok;
    ASSERT_EQ(NextFrame(client, &ok), "TCommCommandFCSLoginResponse");
    ASSERT_EQ(ok, "True");

    // The wrong attempt replaces the good one; its refusal comes after the delay.
    client.Send(LoginFrame(nonce, "wrong", version));
    // This GetStatus follows a refused login and is never answered: the next frame after this
    // refusal is the second refusal, not a status.
    client.SendFrame("TCommCommandFCSGetStatus");
    EXPECT_EQ(NextFrame(client, &ok), "TCommCommandFCSLoginResponse");
    EXPECT_EQ(ok, "False");
    // A good login right behind a wrong one is read only once the refusal has been answered.
    client.Send(LoginFrame(nonce, "wrong", version));
    client.SendFrame("TCommCommandFCSGetStatus");
    client.Send(LoginFrame(nonce, "secret", version));
    EXPECT_EQ(NextFrame(client, &ok), "TCommCommandFCSLoginResponse");
    EXPECT_EQ(ok, "False");
    EXPECT_EQ(NextFrame(client, &ok), "TCommCommandFCSLoginResponse");
    EXPECT_EQ(ok, "True");
    client.SendFrame("TCommCommandFCSGetStatus");
    EXPECT_EQ(NextFrame(client), "TCommCommandFCSStatus");
}

TEST_F(AdminServerTest, WithoutAConfigurationEveryLoginIsRefused)
{
    // With the configuration handler removed, every password is refused, the empty one included.
    Run([&] { World->Server.Handlers().Config = nullptr; });
    auto client = Connect();
    EXPECT_FALSE(client->Login("secret"));
    EXPECT_FALSE(client->Login(""));
}

// ---- Status

TEST_F(AdminServerTest, StatusListsEveryDeviceConnection)
{
    Run([&] {
        // Two connections, the second without a device name. The status totals are the count, 2,
        // and the sum of the fourth values, 1200 + 300 = 1500.
        World->Devices = {{1, "DEVICE_1", "10.0.0.5:40000", 1200, 65}, {2, "", "10.0.0.6:40001", 300, 2}};
    });
    auto client = LoggedIn();
    TCommCommandFCSGetStatus get;
    auto status = AskFor<TCommCommandFCSStatus>(*client, get);
    EXPECT_EQ(status->Status, (TFieldCasterServerStatus{2, 1500}));
    ASSERT_EQ(status->DeviceConnections.Count(), 2);
    EXPECT_EQ(status->DeviceConnections[0], (TFieldCasterServerDeviceConnectionInfo{1, "DEVICE_1", "10.0.0.5:40000", 1200, 65}));
    EXPECT_EQ(status->DeviceConnections[1].Device, "");

    // An empty list gives zero totals. GetStatus carries no parameters, so the same command object
    // can be sent again.
    Run([&] { World->Devices.clear(); });
    auto empty = AskFor<TCommCommandFCSStatus>(*client, get);
    EXPECT_EQ(empty->Status, (TFieldCasterServerStatus{0, 0}));
    EXPECT_EQ(empty->DeviceConnections.Count(), 0);
}

// ---- Configuration

TEST_F(AdminServerTest, ConfigurationRoundTripsThroughTheRegistry)
{
    // Written straight to the registry before the login, and seen in the GetConfig reply.
    WriteDWord(NetworkKey, "HTTPPort", 9101);
    auto client = LoggedIn();
    TCommCommandFCSGetConfig get;
    auto config = AskFor<TCommCommandFCSConfig>(*client, get);
    // The reply carries the stored password: only a logged-in client can ask for it.
    EXPECT_EQ(config->Config.General.AdminPassword, "secret");
    EXPECT_EQ(config->Config.Network.HTTPPort, 9101);
    EXPECT_EQ(config->Config.Network.AdminPort, Port);

    TCommCommandFCSSetConfig set;
    set.Config = config->Config;
    // A new password sent without its save flag is not stored.
    set.Config.General.AdminPassword = "ignored";
    set.Config.Network.StreamPort = 9102;
    set.Config.Streaming.WaitingInputMessage = false;
    EXPECT_TRUE(AskFor<TCommCommandFCSSetConfigResponse>(*client, set)->OK);
    const TFieldCasterServerConfigData stored = StoredConfig();
    EXPECT_EQ(stored.Network.StreamPort, 9102);
    EXPECT_FALSE(stored.Streaming.WaitingInputMessage);
    EXPECT_EQ(stored.General.AdminPassword, "secret"); // not asked to save it

    TCommCommandFCSSetConfig save; // a command's parameters are fixed once sent
    save.Config = set.Config;
    // A password with its save flag set is stored, and a new connection logs in with it.
    save.Config.General = {"new password", true};
    EXPECT_TRUE(AskFor<TCommCommandFCSSetConfigResponse>(*client, save)->OK);
    EXPECT_EQ(StoredConfig().General.AdminPassword, "new password");
    EXPECT_TRUE(LoggedIn("new password")->Connected());

    TCommCommandFCSResetAdminPassword reset;
    // Reset empties the stored password.
    EXPECT_TRUE(AskFor<TCommCommandFCSResetAdminPasswordResponse>(*client, reset)->OK);
    EXPECT_EQ(StoredConfig().General.AdminPassword, "");
}

// A reload or change restarts the listeners only when a port or TLS setting moved; the connected client
// stays either way.
TEST_F(AdminServerTest, ListenersRestartOnlyWhenTheirSettingsChange)
{
    auto client = LoggedIn();
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.ListenerRestarts; }), 1); // the start-up load

    TCommCommandFCSGetConfig get;
    auto current = AskFor<TCommCommandFCSConfig>(*client, get)->Config;
    // GetConfig reloads without moving any listener setting, so there is no restart.
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.ListenerRestarts; }), 1);

    // A free port for the TLS administration listener that the "TLS on" case opens.
    const TReservedPort sslAdmin;
    const struct {
        const char* Change;
        std::function<void(TFieldCasterServerConfigData&)> Apply;
        bool Restarts;
    } cases[] = {
        {"waiting picture", [](auto& c) { c.Streaming.WaitingInputMessage = !c.Streaming.WaitingInputMessage; }, false},
        {"cipher list", [](auto& c) { c.Network.SSL.CipherList = "HIGH"; }, false},
        {"TLS port while TLS is off", [](auto& c) { c.Network.SSL.HTTPPort = 9200; }, false},
        {"password", [](auto& c) { c.General = {"other", true}; }, false},
        {"HTTP port", [](auto& c) { c.Network.HTTPPort = 9201; }, true},
        {"TLS on", [&](auto& c) { c.Network.SSL.UseSSL = true; c.Network.SSL.AdminPort = sslAdmin; }, true},
        {"TLS port while TLS is on", [](auto& c) { c.Network.SSL.StreamPort = 9202; }, true},
        {"TLS off", [](auto& c) { c.Network.SSL.UseSSL = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        const int before = Get([](TAdminWorld& w) { return w.ListenerRestarts; });
        TCommCommandFCSSetConfig set;
        // Each case starts from the state the previous case left, so it changes only its own
        // field.
        set.Config = current;
        c.Apply(set.Config);
        ASSERT_TRUE(AskFor<TCommCommandFCSSetConfigResponse>(*client, set)->OK);
        current = set.Config;
        EXPECT_EQ(Get([](TAdminWorld& w) { return w.ListenerRestarts; }), before + (c.Restarts ? 1 : 0));
    }

    // A reload sees what was written to the registry directly.
    WriteDWord(NetworkKey, "StreamPort", 9203);
    auto reloaded = AskFor<TCommCommandFCSConfig>(*client, get);
    EXPECT_EQ(reloaded->Config.Network.StreamPort, 9203);
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.ListenerRestarts; }), 6);
    // The listener came back on the same port and the asking client is still served.
    EXPECT_TRUE(LoggedIn("other")->Connected());
    EXPECT_TRUE(client->Connected());
}

TEST_F(AdminServerTest, RefusedConfigurationsAnswerFalseAndChangeNothing)
{
    auto client = LoggedIn();
    const TFieldCasterServerConfigData before = StoredConfig();

    TCommCommandFCSSetConfig invalid;
    invalid.Config = before;
    // A zero HTTP port is rejected as invalid.
    invalid.Config.Network.HTTPPort = 0;
    EXPECT_FALSE(AskFor<TCommCommandFCSSetConfigResponse>(*client, invalid)->OK);

    // A "Config" whose Network section lacks a port does not load whole: refused, not half applied.
    TFieldCasterServerConfigData partial = before;
    partial.Network.StreamPort = 9300;
    TCommParams network;
    // A Network section holding only AdminPort, beside a whole serialized General section.
    network.CreateIntegerParam("AdminPort", before.Network.AdminPort);
    TCommParams sections;
    sections.CreateBytesParam("General", TRecordSerialization<TFieldCasterServerConfigDataGeneral>::Serialize(partial.General));
    sections.CreateBytesParam("Network", network.Serialize());
    TCommParams frame;
    frame.CreateBytesParam("Config", sections.Serialize());
    TAdminFrame answer = Ask(*client, "TCommCommandFCSSetConfig", &frame, "TCommCommandFCSSetConfigResponse");
    EXPECT_EQ(answer.Params->ReadStringParam("OK", true), "False");
    // A SetConfig with no parameters at all is refused too.
    answer = Ask(*client, "TCommCommandFCSSetConfig", nullptr, "TCommCommandFCSSetConfigResponse");
    EXPECT_EQ(answer.Params->ReadStringParam("OK", true), "False");

    // The registry is unchanged, and no change was recorded beyond the start-up load.
    EXPECT_EQ(StoredConfig(), before);
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.Changes; }), 1);
}

TEST_F(AdminServerTest, AFailedSaveIsReportedAsFalse)
{
    auto client = LoggedIn();
    TCommCommandFCSGetConfig get;
    auto current = AskFor<TCommCommandFCSConfig>(*client, get)->Config;
    // From here on, every save goes to a registry path that cannot be created.
    Store.SetPath(UnopenableRegistry);

    TCommCommandFCSSetConfig set;
    set.Config = current;
    set.Config.Network.HTTPPort = 9400;
    // SetConfig, ResetAdminPassword and SetLogConfig each answer False when their save fails.
    EXPECT_FALSE(AskFor<TCommCommandFCSSetConfigResponse>(*client, set)->OK);
    TCommCommandFCSResetAdminPassword reset;
    EXPECT_FALSE(AskFor<TCommCommandFCSResetAdminPasswordResponse>(*client, reset)->OK);
    TCommCommandFCSSetLogConfig setLog;
    setLog.Config.TotalDays = 5;
    EXPECT_FALSE(AskFor<TCommCommandFCSLogResponse>(*client, setLog)->OK);

    // With the path restored, neither the registry nor the loaded configuration holds the refused
    // port. Both keep 8654, as they had before.
    Store.SetPath(Dir.Path + "/reg.db");
    EXPECT_EQ(StoredConfig().Network.HTTPPort, 8654);
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.Config.GetData().Network.HTTPPort; }), 8654);
    EXPECT_TRUE(LoggedIn("secret")->Connected());
}

// ---- Log configuration and log lines

TEST_F(AdminServerTest, LogConfigurationRoundTripsThroughTheRegistry)
{
    auto client = LoggedIn();
    TCommCommandFCSGetLogConfig get;
    auto defaults = AskFor<TCommCommandFCSLogConfig>(*client, get);
    // With nothing stored, the reply equals default-constructed log settings.
    EXPECT_EQ(defaults->Config, TFieldCasterServerLogConfigData());

    TCommCommandFCSSetLogConfig set;
    set.Config = LogSettings(false, true, 7, Dir.Path + "/set logs/");
    EXPECT_TRUE(AskFor<TCommCommandFCSLogResponse>(*client, set)->OK);
    TFieldCasterServerLogConfigData stored;
    ASSERT_FALSE(ReadFieldCasterLogConfig(stored).Failed());
    // The stored fields equal those sent, including the directory with its blank and trailing
    // slash.
    EXPECT_EQ(stored, set.Config);
    EXPECT_EQ(AskFor<TCommCommandFCSLogConfig>(*client, get)->Config, set.Config);

    // A "ConfigLog" that is not a container is refused.
    TCommParams garbage;
    // Three bytes that do not form a serialized container.
    garbage.CreateBytesParam("ConfigLog", TBytes{1, 2, 3});
    TAdminFrame answer = Ask(*client, "TCommCommandFCSSetLogConfig", &garbage, "TCommCommandFCSLogResponse");
    EXPECT_EQ(answer.Params->ReadStringParam("OK", true), "False");
    ASSERT_FALSE(ReadFieldCasterLogConfig(stored).Failed());
    EXPECT_EQ(stored, set.Config);
}

TEST_F(AdminServerTest, LogDataOfADayWithAndWithoutAFile)
{
    Run([&] {
        // Code 0 is written through RecordLog and code 1 through TryLog. The code-1 line comes
        // back with " - Device session started" added after its text.
        World->Log.RecordLog(0, "Service started");
        World->Log.TryLog(1, "DeviceName: DEVICE_1");
    });
    auto client = LoggedIn();
    TCommCommandFCSGetLogData get;
    // The day of LogDay, which both lines were stamped with.
    get.Date = EncodeDate(2021, 3, 5);
    auto lines = AskFor<TCommCommandFCSGetLogDataResponse>(*client, get);
    ASSERT_EQ(lines->EventList.Count(), 2);
    EXPECT_EQ(lines->EventList[0].LogData, "COD:0 05/03/2021 - 14:07:09: Service started");
    EXPECT_EQ(lines->EventList[1].LogData,
              "COD:1 05/03/2021 - 14:07:09: DeviceName: DEVICE_1 - Device session started");

    TCommCommandFCSGetLogData none;
    // A day with no log file yields an empty list.
    none.Date = EncodeDate(2020, 1, 1);
    auto empty = AskFor<TCommCommandFCSGetLogDataResponse>(*client, none);
    EXPECT_EQ(empty->EventList.Count(), 0);
}

TEST_F(AdminServerTest, ALogDataRequestWithoutAUsableDateIsIgnored)
{
    auto client = LoggedIn();
    TCommParams wrongKind;
    wrongKind.CreateDateTimeParam("Date", LogDay); // the field travels as a Double
    client->Send("TCommCommandFCSGetLogData", nullptr);
    client->Send("TCommCommandFCSGetLogData", &wrongKind);
    // Neither log request is answered, so the first frame back is the status.
    client->Send("TCommCommandFCSGetStatus", nullptr);
    TAdminFrame frame;
    ASSERT_TRUE(client->Receive(frame));
    EXPECT_EQ(frame.Command, "TCommCommandFCSStatus");
}

// ---- Devices

TEST_F(AdminServerTest, DisconnectReachesTheStreamServerUnanswered)
{
    auto client = LoggedIn();
    auto device = OneString("Device", "DEVICE_3");
    auto all = OneString("Device", "");
    // Disconnect commands get no reply, and an empty device name reaches StopConnections as it is.
    client->Send("TCommCommandFCSMobileDisconnect", device.get());
    client->Send("TCommCommandFCSMobileDisconnect", all.get());
    TAdminFrame frame = Ask(*client, "TCommCommandFCSGetStatus", nullptr, "TCommCommandFCSStatus");
    EXPECT_EQ(frame.Command, "TCommCommandFCSStatus"); // nothing came before it
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.Stopped; }), (std::vector<String>{"DEVICE_3", ""}));
}

// ---- Drives and folders

TEST_F(AdminServerTest, DrivesListFixedAndNetworkDrivesOnly)
{
    const String labels = Dir.Path + "/labels";
    std::filesystem::create_directories(labels);
    // A label named System pointing at /dev/null. The root mount, whose source is /dev/null, is
    // shown as [SYSTEM].
    std::filesystem::create_symlink("/dev/null", labels + "/System");
    // A blank in the mount point, as TMPDIR may hold one too: listed whole, with its size.
    const String data = Dir.Path + "/data disk";
    std::filesystem::create_directories(data);
    Run([&] {
        // Five mounts. The ext4 and nfs4 ones and the blank-named folder, escaped as the kernel
        // writes it, are listed; the iso9660 and tmpfs ones are not.
        World->Mounts = "/dev/null / ext4 rw 0 0\n"
                        "fileserver:/export /mnt/share nfs4 rw 0 0\n"
                        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                        "tmpfs /run tmpfs rw 0 0\n"
                        "/dev/zero " + MountTableField(data) + " ext4 rw 0 0\n";
    });
    auto client = LoggedIn();
    // The reply is the drive list whatever Param holds.
    auto param = OneString("Param", "ignored");
    TAdminFrame frame = Ask(*client, "TCommCommandFCSGetDir", param.get(), "DRIVES");
    ASSERT_EQ(frame.Params->ReadIntegerParam("CO"), 3);
    const struct {
        String Drive;
        String Volume;
        bool Sized;
    } expected[] = {{"/", "[SYSTEM]", true}, {"/mnt/share", "FILESERVER:/EXPORT", false}, {data, "[ZERO]", true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TCommParams drive;
        ASSERT_TRUE(drive.Deserialize(frame.Params->ReadBytesParam("DSK" + std::to_string(i))));
        ASSERT_EQ(drive.Count(), 3);
        // Each drive block holds exactly DRV, VOL and SIZ, with DRV first.
        EXPECT_EQ(drive.Param(0).Name(), "DRV");
        EXPECT_EQ(drive.ReadStringParam("DRV"), expected[i].Drive);
        EXPECT_EQ(drive.ReadStringParam("VOL"), expected[i].Volume);
        if (expected[i].Sized)
            EXPECT_GT(drive.ReadInt64Param("SIZ"), 0);
        else
            EXPECT_EQ(drive.ReadInt64Param("SIZ"), -1);
    }
}

TEST_F(AdminServerTest, FolderListingsAndFolderCreation)
{
    const String root = Dir.Path + "/tree";
    // Two top folders, one nested folder, and a file that must not be listed.
    for (const char* sub : {"/b", "/A", "/A/inner"}) std::filesystem::create_directories(root + sub);
    std::ofstream(root + "/file.txt") << "x";
    auto client = LoggedIn();

    const struct {
        String Folder;
        std::vector<String> Subs;
    } listings[] = {{root, {"A", "b"}}, {root + "/", {"A", "b"}}, {root + "/A", {"inner"}}, {root + "/missing", {}}};
    for (const auto& c : listings) {
        SCOPED_TRACE(c.Folder);
        auto param = OneString("Param", c.Folder);
        TAdminFrame frame = Ask(*client, "TCommCommandFCSListDir", param.get(), "LISTA_DIR");
        EXPECT_EQ(frame.Params->Param(0).Name(), "DIR");
        EXPECT_EQ(frame.Params->ReadStringParam("DIR"), c.Folder);
        ASSERT_EQ(frame.Params->ReadIntegerParam("CO"), static_cast<int32_t>(c.Subs.size()));
        for (size_t i = 0; i < c.Subs.size(); ++i)
            EXPECT_EQ(frame.Params->ReadStringParam("SUB" + std::to_string(i)), c.Subs[i]);
    }

    const struct {
        String Folder;
        const char* Stat;
    } creations[] = {{root + "/new", "OK"}, {root + "/new", "FALHA"}, {root + "/no/parent", "FALHA"}, {"", "FALHA"}};
    for (const auto& c : creations) {
        SCOPED_TRACE(c.Folder);
        auto param = OneString("Param", c.Folder);
        TAdminFrame frame = Ask(*client, "TCommCommandFCSCreateDir", param.get(), "CRT_DIR");
        EXPECT_EQ(frame.Params->ReadStringParam("STAT"), c.Stat);
    }
    EXPECT_TRUE(std::filesystem::is_directory(root + "/new"));
    // The failed nested creation left no parent folder behind.
    EXPECT_FALSE(std::filesystem::exists(root + "/no"));
}

// ---- Connections

TEST_F(AdminServerTest, GarbageClosesOnlyThatClient)
{
    auto good = LoggedIn();
    TRawFrameClient bad(Port);
    ASSERT_FALSE(ReadNonce(bad).empty());
    // Bytes that do not form a frame.
    bad.Send({'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(bad.WaitClosed());
    // The server drops the bad connection and leaves only the logged-in one, which is still
    // answered.
    ASSERT_TRUE(SpinUntil([&] { return Get([](TAdminWorld& w) { return w.Server.GetConnectionCount(); }) == 1; }));
    EXPECT_EQ(Ask(*good, "TCommCommandFCSGetStatus", nullptr, "TCommCommandFCSStatus").Command,
              "TCommCommandFCSStatus");
    // Closing the bad client asked the stream server to stop nothing.
    EXPECT_TRUE(Get([](TAdminWorld& w) { return w.Stopped.empty(); }));
}

TEST_F(AdminServerTest, KeepAlivePingsLiveClientsAndClosesSilentOnes)
{
    Run([&] {
        // Once the server is up, the keep-alive timer is running at AdminKeepAliveIntervalMs.
        EXPECT_TRUE(World->Server.KeepAliveTimer()->Enabled());
        EXPECT_EQ(World->Server.KeepAliveTimer()->Interval(), AdminKeepAliveIntervalMs);
    });
    TRawFrameClient client(Port);
    ASSERT_FALSE(ReadNonce(client).empty());
    ASSERT_TRUE(SpinUntil([&] { return Get([](TAdminWorld& w) { return w.Server.GetConnectionCount(); }) == 1; }));

    // Calling KeepAlive directly sends the ping without waiting for the timer.
    Run([&] { World->Server.KeepAlive(); });
    String name;
    ASSERT_TRUE(client.ReadFrame(name));
    EXPECT_EQ(name, "TCommCommandFCSPing");

    // A Pong counts as activity even before a login; silence past the bound closes.
    auto idle = [&] {
        return Get([](TAdminWorld& w) {
            return dynamic_cast<TAdminServerConnection&>(*w.Server.GetConnection(0)).GetIdleTime();
        });
    };
    // Idle time grows past 20 while the client is silent, and a Pong brings it back below 20.
    ASSERT_TRUE(SpinUntil([&] { return idle() >= 20; }));
    client.SendFrame("TCommCommandFCSPong");
    ASSERT_TRUE(SpinUntil([&] { return idle() < 20; }));
    Run([&] {
        // With the bound at zero, any idle time is too much, so the next KeepAlive closes the
        // connection.
        World->Server.MaxIdleMs = 0;
    });
    ASSERT_TRUE(SpinUntil([&] { return idle() > 0; }));
    Run([&] { World->Server.KeepAlive(); });
    EXPECT_TRUE(client.WaitClosed());
}

// ---- The administration client's conveniences (what fc-admin runs) against this service

class AdminConveniencesTest : public AdminServerTest {};

TEST_F(AdminConveniencesTest, TheServiceRowOffersEveryOperation)
{
    auto client = LoggedIn();
    TAdminOperations operations(*client);
    for (const char* op : {"status", "config get", "config set", "log-config get", "log-config set", "log-data",
                           "disconnect", "drives", "dir"})
        EXPECT_TRUE(operations.Offers(op)) << op;
    EXPECT_FALSE(operations.Offers("reboot"));
    // An operation that is not offered throws EAdminClientError.
    EXPECT_THROW(operations.Run("reboot"), EAdminClientError);
}

TEST_F(AdminConveniencesTest, StatusDisconnectDrivesAndFolders)
{
    Run([&] {
        World->Devices = {{4, "DEVICE_4", "10.0.0.9:5000", 10, 1}};
        World->Mounts = "fileserver:/x /mnt/x nfs rw 0 0\n";
    });
    std::filesystem::create_directories(Dir.Path + "/tree/sub");
    auto client = LoggedIn();
    TAdminOperations operations(*client);

    TAdminFrame status = operations.Run("status");
    EXPECT_EQ(status.Command, "TCommCommandFCSStatus");
    TCommCommandFCSStatus decoded;
    ASSERT_TRUE(decoded.LoadParams(*status.Params));
    EXPECT_EQ(decoded.Status.DeviceConnections, 1);

    // Disconnect has no answer, so the frame returned has an empty command.
    EXPECT_TRUE(operations.RunWith("disconnect", "DEVICE_4").Command.empty());
    // Mounts holds one nfs mount, so one drive is counted.
    EXPECT_EQ(operations.Run("drives").Params->ReadIntegerParam("CO"), 1);
    TAdminFrame dir = operations.RunWith("dir", Dir.Path + "/tree");
    EXPECT_EQ(dir.Command, "LISTA_DIR");
    EXPECT_EQ(dir.Params->ReadStringParam("SUB0"), "sub");
    EXPECT_EQ(Get([](TAdminWorld& w) { return w.Stopped; }), std::vector<String>{"DEVICE_4"});
}

TEST_F(AdminConveniencesTest, ConfigGetAndSetByFieldNames)
{
    auto client = LoggedIn();
    TAdminOperations operations(*client);
    const String shown = FormatSettings(operations.GetSettings("config"));
    // Settings are shown one per line as a dotted path, " = " and the value, with Booleans shown
    // as True or False.
    for (const String line : {"General.AdminPassword = secret", "General.SaveAdminPassword = False",
                              "Network.HTTPPort = 8654", "Network.SSL.UseSSL = False", "Network.SSL.MinVersion = sslVerSSL3",
                              "Streaming.WaitingInputMessage = True"})
        EXPECT_NE(shown.find(line + "\n"), String::npos) << line << "\n" << shown;

    const TReservedPort tlsPort;
    // Names match regardless of case and may be given by a tail of their path, such as
    // waitinginputmessage or SSL.AdminPort. Setting AdminPassword also sets its save flag.
    EXPECT_TRUE(operations.ChangeSettings("config", {"Network.HTTPPort=9500", "waitinginputmessage=false",
                                                     "network.ssl.usessl=TRUE", "SSL.AdminPort=" + std::to_string(tlsPort.Port()),
                                                     "AdminPassword=next"}).Accepted);
    const TFieldCasterServerConfigData stored = StoredConfig();
    EXPECT_EQ(stored.Network.HTTPPort, 9500);
    EXPECT_FALSE(stored.Streaming.WaitingInputMessage);
    EXPECT_TRUE(stored.Network.SSL.UseSSL);
    EXPECT_EQ(stored.Network.SSL.AdminPort, tlsPort.Port());
    EXPECT_EQ(stored.General.AdminPassword, "next"); // the save flag came with the new password
    EXPECT_EQ(stored.Network.StreamPort, 8655);      // untouched fields go back as they were

    // A change the service refuses comes back refused, with the service's reason.
    const TChangeAnswer refused = operations.ChangeSettings("config", {"Network.StreamPort=0"});
    EXPECT_FALSE(refused.Accepted);
    // The service's refusal comes back with its reason text.
    EXPECT_EQ(refused.Reason, "Invalid configuration data");
    EXPECT_EQ(StoredConfig().Network.StreamPort, 8655);
}

TEST_F(AdminConveniencesTest, SettingNamesAndValuesAreCheckedBeforeSending)
{
    TFieldCasterServerConfigData config;
    const TBytes blob = config.Serialize();
    // The service description used to resolve setting names. ChangeSettings works on serialized
    // bytes without any connection.
    const TAdminService* service = FindAdminService("TCommCommandFCS");
    ASSERT_NE(service, nullptr);
    const struct {
        const char* Assignment;
        const char* Why;
    } refused[] = {
        {"HTTPPort=1", "ambiguous"},          {"Nothing=1", "unknown setting"},
        {"Network=1", "section"},             {"Network.HTTPPort=abc", "not a valid number"},
        {"UseSSL=yes", "not true or false"},  {"=1", "not Name=value"},
        {"AdminPort", "not Name=value"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Assignment);
        try {
            ChangeSettings(blob, {c.Assignment}, service);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& e) {
            EXPECT_NE(String(e.what()).find(c.Why), String::npos) << e.what();
        }
    }
    // A password that looks like a Boolean is still a password; the last assignment of a field wins.
    TFieldCasterServerConfigData changed;
    changed.General.AdminPassword = "True";
    // AdminPassword takes the string as given. The later network.streamport assignment overrides
    // the earlier one and leaves SSL.StreamPort at 8455.
    ASSERT_TRUE(changed.Deserialize(ChangeSettings(changed.Serialize(), {"AdminPassword=maybe", "Network.StreamPort=1", "network.streamport=2"}, service)));
    EXPECT_EQ(changed.General.AdminPassword, "maybe");
    EXPECT_TRUE(changed.General.SaveAdminPassword);
    EXPECT_EQ(changed.Network.StreamPort, 2);
    EXPECT_EQ(changed.Network.SSL.StreamPort, 8455);
    // Nothing to change: the same bytes.
    TFieldCasterServerConfigData same;
    // With no assignments, the input bytes come back unchanged.
    EXPECT_EQ(ChangeSettings(same.Serialize(), {}, service), same.Serialize());
}

TEST_F(AdminConveniencesTest, LogConfigAndLogData)
{
    Run([&] { World->Log.RecordLog(3, "DeviceName: DEVICE_1 - Device session ended"); });
    auto client = LoggedIn();
    TAdminOperations operations(*client);
    // The default log configuration shows logging on and 60 days kept.
    const String shown = FormatSettings(operations.GetSettings("log-config"));
    EXPECT_NE(shown.find("ActiveLog = True\n"), String::npos) << shown;
    EXPECT_NE(shown.find("TotalDays = 60\n"), String::npos) << shown;

    // DeleteLog is not named, so it keeps its stored false.
    EXPECT_TRUE(operations.ChangeSettings("log-config", {"TotalDays=7", "ActiveLog=false", "Directory=" + Dir.Path + "/other logs/"}).Accepted);
    TFieldCasterServerLogConfigData stored;
    ASSERT_FALSE(ReadFieldCasterLogConfig(stored).Failed());
    EXPECT_EQ(stored, LogSettings(false, false, 7, Dir.Path + "/other logs/"));

    // The lines of LogDay's day come back as text, and the following day has none.
    EXPECT_EQ(operations.LogLines(EncodeDate(2021, 3, 5)),
              std::vector<String>{"COD:3 05/03/2021 - 14:07:09: DeviceName: DEVICE_1 - Device session ended"});
    EXPECT_TRUE(operations.LogLines(EncodeDate(2021, 3, 6)).empty());
}
