// The control server's administration connections end to end over loopback, driven by the real
// administration client: the login (right and wrong password, version text), nothing answered before a
// login, the configuration commands, the location commands with the registry behind them, and bad input
// that ends only its own connection.
#include "UFieldCasterControlAdminServerConnection.h"

#include "ControlAdminTestSupport.h"
#include "ControlLocationTestSupport.h"
#include "UFuncoesCrypt.h"
#include "URelayLibrary.h"
#include "UVersion.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace fc;
using namespace fc::test;

namespace {

// Delay for answers to wrong passwords during these tests, kept short so the timing test can
// measure it; the destructor puts AdminLoginAnswerDelayMs back for other tests.
constexpr int32_t TestAnswerDelayMs = 300;
using Clock = std::chrono::steady_clock;

// General holds AdminPassword; NetworkKey is read back to see that a saved configuration reached
// the registry.
const String GeneralKey = String(FieldCasterControlServerConfigKey) + "\\General";
const String NetworkKey = String(FieldCasterControlServerConfigKey) + "\\Network";

class ControlAdminConnection : public ::testing::Test {
protected:
    // Members Environment and Registry are built before this body runs, so the password "secret"
    // goes into the temporary registry, and it is written before the hosted server starts and
    // reads it.
    ControlAdminConnection()
    {
        TAdminServerConnection::SetLoginAnswerDelay(TestAnswerDelayMs);
        TRegistryStore::Default().OpenKey(LM, GeneralKey, true);
        TRegistryStore::Default().WriteString(LM, GeneralKey, "AdminPassword", "secret");
        Server = std::make_unique<THostedControlAdmin>();
    }
    ~ControlAdminConnection() override
    {
        // The server is destroyed before the delay is restored and before the members Registry and
        // Environment are destroyed, so no connection outlives the registry it uses.
        Server.reset();
        TAdminServerConnection::SetLoginAnswerDelay(AdminLoginAnswerDelayMs);
    }

    // A login frame with the digest of password over the client's nonce, and the version text given.
    static TCommCommandFCCSLogin LoginCommand(const TAdminClient& client, const String& password, const String& version)
    {
        // The client nonce is fixed; the digest covers the password, the server's per-connection
        // nonce and this value, so changing only CNOnce afterwards makes the digest wrong.
        const String cnonce = "CLIENTNONCE";
        return TCommCommandFCCSLogin("admin", cnonce, AdminLoginDigest(password, client.Nonce(), cnonce), version);
    }
    // The answer to the next frame the client receives, as a login answer: "True", "False", or what came.
    static String LoginAnswer(TAdminClient& client)
    {
        String name;
        // ReceiveCommand fills name with the frame's command name; anything but a login response
        // is reported as "<name>", so a failed expectation shows what came instead.
        TCommCommandPtr answer = ReceiveCommand(client, &name);
        if (auto* ok = dynamic_cast<TCommCommandFCCSLoginResponse*>(answer.get())) return ok->OK ? "True" : "False";
        return "<" + name + ">";
    }
    // Reads frames until Receive returns false on time-out, or until EAdminClientError is thrown,
    // which the tests take as the server having closed the connection.
    static bool ClosedByServer(TAdminClient& client)
    {
        try {
            TAdminFrame frame;
            while (client.Receive(frame)) {
            }
            return false; // time-out
        } catch (const EAdminClientError&) {
            return true;
        }
    }
    std::vector<TSerializableObjectDescriptionListRecord> List(TAdminClient& client)
    {
        TCommCommandFCCSGetLocationList get;
        // A missing answer gives an empty list; records are sorted by KEVA text so tests can index
        // them without depending on the server's order.
        auto answer = Ask<TCommCommandFCCSLocationList>(client, get);
        std::vector<TSerializableObjectDescriptionListRecord> records;
        if (answer)
            for (int i = 0; i < answer->List.Count(); ++i) records.push_back(answer->List[i]);
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a.KEVA.ToString() < b.KEVA.ToString(); });
        return records;
    }
    TRegistrationError SetLocation(TAdminClient& client, const TFieldCasterControlLocationData& data)
    {
        TCommCommandFCCSSetLocation set(data);
        auto answer = Ask<TCommCommandFCCSLocationResponse>(client, set);
        // No answer is mapped to reErrorSendingObjectData, so a silent server never compares equal
        // to reNone.
        return answer ? answer->RegistrationError : reErrorSendingObjectData;
    }
    bool Stored(const String& id)
    {
        // Looks at the registry subkey directly, so the test sees what was persisted rather than
        // what the server reports.
        return TRegistryStore::Default().KeyExists(LM, String(LocationsRegistryKey) + "\\" + id);
    }

    TControlAdminEnvironment Environment;
    TTempRegistry Registry;
    // Held by pointer so a test can destroy the server and build a new one over the same registry.
    std::unique_ptr<THostedControlAdmin> Server;
};

// ---- Login ---------------------------------------------------------------------------------------------

TEST_F(ControlAdminConnection, LoginRequestComesFirst)
{
    auto client = Server->Client();
    // A fresh connection is sent the login request unasked, carrying the family, the product
    // version and a nonce of 32 upper-case hexadecimal characters.
    EXPECT_EQ(client->LoginRequest().Command, "TCommCommandFCCSLoginRequired");
    EXPECT_EQ(client->Family(), "TCommCommandFCCS");
    EXPECT_EQ(client->Version(), GetProductVersionString());
    EXPECT_EQ(client->Nonce().size(), 32u);
    EXPECT_EQ(client->Nonce().find_first_not_of("0123456789ABCDEF"), String::npos);
    // Each connection draws its own nonce.
    EXPECT_NE(Server->Client()->Nonce(), client->Nonce());
}

TEST_F(ControlAdminConnection, RightPasswordIsAcceptedAtOnceAndWrongOneLater)
{
    auto client = Server->Client();
    // The refusal must take at least the configured delay, while the right password at 120 must
    // come back sooner than that.
    auto start = Clock::now();
    EXPECT_FALSE(client->Login("wrong"));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(TestAnswerDelayMs));

    // The connection stays open and a second attempt on it succeeds at once.
    start = Clock::now();
    EXPECT_TRUE(client->Login("secret"));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(TestAnswerDelayMs));
    TCommCommandFCCSGetServerConfig get;
    EXPECT_NE(Ask<TCommCommandFCCSServerConfig>(*client, get), nullptr);

    // A later failed attempt takes the login away again: the next command goes unanswered, so the first
    // frame after it is the answer to the login that follows.
    EXPECT_FALSE(client->Login("wrong again"));
    // If this request were answered while logged out, LoginAnswer would see
    // "<TCommCommandFCCSServerConfig>" instead of "True".
    SendCommand(*client, get);
    auto login = LoginCommand(*client, "secret", GetProductVersionString());
    SendCommand(*client, login);
    EXPECT_EQ(LoginAnswer(*client), "True");
}

TEST_F(ControlAdminConnection, VersionTextIsComparedWithoutCaseAndAMismatchCloses)
{
    // A lower-case copy of the version must still be accepted; another product text, an empty text
    // or a trailing blank must end the connection instead of being answered.
    String lower = GetProductVersionString();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    struct TCase {
        String Version;
        bool Accepted;
    } cases[] = {
        {GetProductVersionString(), true}, {lower, true}, {"TERVALON 0.0.0", false}, {"", false},
        {GetProductVersionString() + " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.Version + "\"");
        auto client = Server->Client();
        auto login = LoginCommand(*client, "secret", c.Version);
        SendCommand(*client, login);
        if (c.Accepted)
            EXPECT_EQ(LoginAnswer(*client), "True");
        else
            EXPECT_TRUE(ClosedByServer(*client));
    }
}

TEST_F(ControlAdminConnection, DigestIsComparedExactlyAndTheUserNameIgnored)
{
    // Each case builds a correct login and then changes one field: a changed user name is still
    // accepted, while a lower-case, empty or differently salted digest is refused, so the digest
    // comparison is exact and case-sensitive.
    struct TCase {
        const char* Name;
        std::function<void(TCommCommandFCCSLogin&)> Change;
        const char* Answer;
    } cases[] = {
        {"as computed", [](TCommCommandFCCSLogin&) {}, "True"},
        {"any user name", [](TCommCommandFCCSLogin& l) { l.Username = "someone else"; }, "True"},
        {"lower-case hexadecimal",
         [](TCommCommandFCCSLogin& l) {
             std::transform(l.Auth.begin(), l.Auth.end(), l.Auth.begin(),
                            [](unsigned char c) { return std::tolower(c); });
         },
         "False"},
        {"empty digest", [](TCommCommandFCCSLogin& l) { l.Auth.clear(); }, "False"},
        {"another client nonce", [](TCommCommandFCCSLogin& l) { l.CNOnce += "X"; }, "False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Server->Client();
        auto login = LoginCommand(*client, "secret", GetProductVersionString());
        c.Change(login);
        SendCommand(*client, login);
        EXPECT_EQ(LoginAnswer(*client), String(c.Answer));
    }
}

TEST_F(ControlAdminConnection, LoginWhoseParametersDidNotLoadIsRefused)
{
    auto client = Server->Client();
    ASSERT_EQ(Server->ConnectionCount(), 1);
    Server->Run([&] {
        // Inside Run the test takes the only connection and hands it a login whose digest is right
        // for its NOnce but whose Loaded flag is false, as if its parameters had not decoded; the
        // answer must still be False.
        auto& connection = dynamic_cast<TFieldCasterControlAdminServerConnection&>(*Server->Hosted->Server().GetConnection(0));
        TCommCommandFCCSLogin login("admin", "X", AdminLoginDigest("secret", connection.NOnce, "X"),
                                    GetProductVersionString());
        login.Loaded = false;
        connection.ProcessCommCommand(login);
    });
    EXPECT_EQ(LoginAnswer(*client), "False");
}

// ---- Nothing before a login ----------------------------------------------------------------------------

TEST_F(ControlAdminConnection, NothingIsAnsweredOrChangedBeforeALogin)
{
    // The same checks run on a connection that never logged in and on one whose login failed.
    for (const bool failedFirst : {false, true}) {
        SCOPED_TRACE(failedFirst ? "after a failed login" : "before any login");
        auto client = Server->Client();
        if (failedFirst) {
            ASSERT_FALSE(client->Login("wrong"));
        }

        TFieldCasterControlServerConfigData changed;
        changed.General = {"taken over", true};
        changed.Network.HTTPPort = 9999;
        TCommCommandFCCSGetLocationList list;
        TCommCommandFCCSGetLocation get(TKEVA::CreateNew(IdA));
        TCommCommandFCCSGetServerConfig getConfig;
        TCommCommandFCCSSetServerConfig setConfig(changed);
        TCommCommandFCCSResetAdminPassword reset;
        TCommCommandFCCSSetLocation add(Location(IdA, "Intruder"));
        TCommCommandFCCSDelLocation del(IdB);
        // Seven commands that would read or change state are sent; none may be answered, so the
        // first frame after the login is its answer, and the checks below show the password, the
        // fixture's HTTP port 8657, the empty location list and the registry all unchanged.
        for (TCommCommand* c : std::vector<TCommCommand*>{&list, &get, &getConfig, &setConfig, &reset, &add, &del})
            SendCommand(*client, *c);

        auto login = LoginCommand(*client, "secret", GetProductVersionString());
        SendCommand(*client, login);
        EXPECT_EQ(LoginAnswer(*client), "True");
        EXPECT_EQ(Server->Config->AdminPassword(), "secret");
        EXPECT_EQ(Server->Config->GetData().Network.HTTPPort, 8657);
        EXPECT_EQ(Server->Locations->Count(), 0);
        EXPECT_FALSE(Stored(IdA));
    }
}

TEST_F(ControlAdminConnection, UnknownAndForeignCommandsGetNoAnswer)
{
    // Registering the relay commands makes TCommCommandRelayOK a known command of another family,
    // so the test covers both an unknown name and a known foreign one.
    RegisterRelayCommands();
    auto client = Server->LoggedIn("secret");
    client->Send("TCommCommandFCCSNoSuchCommand", nullptr);
    client->Send("TCommCommandRelayOK", nullptr);
    // Replies and requests the service itself sends are not answered either.
    for (const char* name : {"TCommCommandFCCSServerConfig", "TCommCommandFCCSLoginRequired", "TCommCommandFCCSPing",
                             "TCommCommandFCCSLocationResponse", "TCommCommandFCCSPong"})
        client->Send(name, nullptr);
    TCommCommandFCCSGetServerConfig get;
    // After all these unanswered frames the connection is still open and a real request is still
    // answered.
    EXPECT_NE(Ask<TCommCommandFCCSServerConfig>(*client, get), nullptr);
}

// ---- Configuration -------------------------------------------------------------------------------------

TEST_F(ControlAdminConnection, ConfigurationRoundTrip)
{
    auto client = Server->LoggedIn("secret");
    TCommCommandFCCSGetServerConfig get;
    // A fresh registry holds only the password, so the configuration equals default data with
    // AdminPassword set.
    auto current = Ask<TCommCommandFCCSServerConfig>(*client, get);
    ASSERT_NE(current, nullptr);
    TFieldCasterControlServerConfigData expected;
    expected.General.AdminPassword = "secret";
    EXPECT_EQ(current->Config, expected);

    TFieldCasterControlServerConfigData next = current->Config;
    // The switch is false, so the password text here is ignored; that is why AdminPassword is set
    // back to "secret" before the comparison below.
    next.General = {"ignored without the switch", false};
    next.Network.HTTPPort = 9100;
    next.Network.SSL = {true, 9200, 9201, "HIGH", "X25519", sslVerTLS1_2, sslVerMax};
    TCommCommandFCCSSetServerConfig set(next);
    auto answer = Ask<TCommCommandFCCSSetServerConfigResponse>(*client, set);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->OK);

    auto after = Ask<TCommCommandFCCSServerConfig>(*client, get);
    ASSERT_NE(after, nullptr);
    next.General.AdminPassword = "secret";
    EXPECT_EQ(after->Config, next);
    // The 9200 given in the SSL settings reads back under SSL_AdminPort, so the accepted
    // configuration was saved to the registry.
    EXPECT_EQ(TRegistryStore::Default().ReadDWord(LM, NetworkKey, "SSL_AdminPort"), 9200u);

    // Refused: ports out of range, and a configuration that does not decode.
    TFieldCasterControlServerConfigData invalid = next;
    // AdminPort 0 is out of range, so the whole configuration is refused.
    invalid.Network.AdminPort = 0;
    TCommCommandFCCSSetServerConfig setInvalid(invalid);
    answer = Ask<TCommCommandFCCSSetServerConfigResponse>(*client, setInvalid);
    ASSERT_NE(answer, nullptr);
    EXPECT_FALSE(answer->OK);
    TCommParams broken;
    // Three bytes that do not decode as a configuration still get a failed answer rather than a
    // closed connection.
    broken.CreateBytesParam("Config", TBytes{1, 2, 3});
    client->Send("TCommCommandFCCSSetServerConfig", &broken);
    auto brokenAnswer = ReceiveCommand(*client);
    ASSERT_NE(dynamic_cast<TCommCommandFCCSSetServerConfigResponse*>(brokenAnswer.get()), nullptr);
    EXPECT_FALSE(dynamic_cast<TCommCommandFCCSSetServerConfigResponse&>(*brokenAnswer).OK);
    // Neither refusal changed anything: the HTTP port is still the accepted 9100 and AdminPort
    // keeps its earlier 8656.
    EXPECT_EQ(Server->Config->GetData().Network.HTTPPort, 9100);
    EXPECT_EQ(Server->Config->GetData().Network.AdminPort, 8656);

    // With the switch set the password changes, for the next logins.
    TFieldCasterControlServerConfigData withPassword = next;
    withPassword.General = {"new secret", true};
    TCommCommandFCCSSetServerConfig setPassword(withPassword);
    answer = Ask<TCommCommandFCCSSetServerConfigResponse>(*client, setPassword);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->OK);
    // Fresh connections check the new password: the old one fails and the new one succeeds, while
    // the current client stays logged in.
    EXPECT_FALSE(Server->Client()->Login("secret"));
    EXPECT_TRUE(Server->Client()->Login("new secret"));
}

TEST_F(ControlAdminConnection, FailedSaveIsAnsweredAsFailure)
{
    auto client = Server->LoggedIn("secret");
    // With the registry path pointing to a file that cannot be opened, saves fail and both the
    // configuration change and the password reset answer OK false.
    Server->Run([] { TRegistryStore::Default().SetPath(UnopenableRegistry); });
    TFieldCasterControlServerConfigData next;
    next.General = {"new", true};
    next.Network.HTTPPort = 9100;
    TCommCommandFCCSSetServerConfig set(next);
    auto answer = Ask<TCommCommandFCCSSetServerConfigResponse>(*client, set);
    ASSERT_NE(answer, nullptr);
    EXPECT_FALSE(answer->OK);
    TCommCommandFCCSResetAdminPassword reset;
    auto resetAnswer = Ask<TCommCommandFCCSResetAdminPasswordResponse>(*client, reset);
    ASSERT_NE(resetAnswer, nullptr);
    EXPECT_FALSE(resetAnswer->OK);
    Server->Run([this] { TRegistryStore::Default().SetPath(Registry.File); });

    // The in-memory configuration and the stored password are unchanged too, so a failed save does
    // not take effect.
    TCommCommandFCCSGetServerConfig get;
    auto current = Ask<TCommCommandFCCSServerConfig>(*client, get);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->Config.General.AdminPassword, "secret");
    EXPECT_EQ(current->Config.Network.HTTPPort, 8657);
    EXPECT_EQ(TRegistryStore::Default().ReadString(LM, GeneralKey, "AdminPassword"), String("secret"));
}

TEST_F(ControlAdminConnection, ResetPasswordLeavesAnEmptyPassword)
{
    auto client = Server->LoggedIn("secret");
    TCommCommandFCCSResetAdminPassword reset;
    auto answer = Ask<TCommCommandFCCSResetAdminPasswordResponse>(*client, reset);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->OK);
    EXPECT_EQ(TRegistryStore::Default().ReadString(LM, GeneralKey, "AdminPassword"), String(""));
    EXPECT_FALSE(Server->Client()->Login("secret"));
    // The digest of "admin:" + ":" + H.
    EXPECT_TRUE(Server->Client()->Login(""));
}

// ---- Locations -----------------------------------------------------------------------------------------

TEST_F(ControlAdminConnection, LocationsAreManagedOverTheAdminPortAndSurviveAReload)
{
    auto client = Server->LoggedIn("secret");
    EXPECT_EQ(SetLocation(*client, Location(IdA, "Alpha")), reNone);
    EXPECT_EQ(SetLocation(*client, Location(IdB, "Beta")), reNone);
    // A name made of a single blank is refused with reErrorAddingObject and stores nothing.
    EXPECT_EQ(SetLocation(*client, Location("0000000C-0000-0000-0000-000000000003", " ")), reErrorAddingObject);
    // Setting an existing id again updates that location rather than adding one, so the list still
    // holds two.
    TFieldCasterControlLocationData renamed = Location(IdB, "Beta Two", false); // switched on below
    EXPECT_EQ(SetLocation(*client, renamed), reNone);
    EXPECT_TRUE(Stored(IdA));
    EXPECT_TRUE(Stored(IdB));

    auto listed = List(*client);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].KEVA.ToString(), IdA);
    EXPECT_EQ(listed[0].Name, "Alpha");
    EXPECT_EQ(listed[1].Name, "Beta Two");

    TCommCommandFCCSGetLocation getA(TKEVA::CreateNew(IdA));
    auto a = Ask<TCommCommandFCCSLocation>(*client, getA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->RegistrationError, reNone);
    EXPECT_EQ(a->Data, Location(IdA, "Alpha"));

    // Ids are given as one comma-separated text, and a blank after the comma is accepted.
    TCommCommandFCCSSetLocationActive on(true, IdA + ", " + IdB);
    auto switched = Ask<TCommCommandFCCSLocationResponse>(*client, on);
    ASSERT_NE(switched, nullptr);
    EXPECT_EQ(switched->RegistrationError, reNone);
    // One unknown id in the list is enough for the command to answer reErrorReadingObjectData.
    TCommCommandFCCSSetLocationActive offUnknown(false, IdA + ",0000000F-0000-0000-0000-00000000000F");
    switched = Ask<TCommCommandFCCSLocationResponse>(*client, offUnknown);
    ASSERT_NE(switched, nullptr);
    EXPECT_EQ(switched->RegistrationError, reErrorReadingObjectData);

    TCommCommandFCCSDelLocation del(IdA);
    auto deleted = Ask<TCommCommandFCCSLocationResponse>(*client, del);
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->RegistrationError, reNone);
    EXPECT_FALSE(Stored(IdA));
    // Once deleted, the location is answered reObjectNotFound rather than with stale data.
    EXPECT_EQ(Ask<TCommCommandFCCSLocation>(*client, getA)->RegistrationError, reObjectNotFound);

    // A new server over the same registry: the directory loads what the commands stored.
    client.reset();
    Server.reset();
    Server = std::make_unique<THostedControlAdmin>();
    client = Server->LoggedIn("secret");
    listed = List(*client);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Name, "Beta Two");
    TCommCommandFCCSGetLocation getB(TKEVA::CreateNew(IdB));
    auto b = Ask<TCommCommandFCCSLocation>(*client, getB);
    ASSERT_NE(b, nullptr);
    // IdB was switched on by the comma-separated command, so after the reload it equals renamed
    // with Active set.
    renamed.Active = true;
    EXPECT_EQ(b->Data, renamed);
}

// ---- Bad input -----------------------------------------------------------------------------------------

TEST_F(ControlAdminConnection, GarbageClosesOnlyThatClient)
{
    auto first = Server->LoggedIn("secret");
    auto second = Server->LoggedIn("secret");
    const TBytes garbage = {0x47, 0x45, 0x54, 0x20, 0x2F, 0x20, 0x48, 0x54, 0x54, 0x50, 0x0D, 0x0A, 0x0D, 0x0A};
    {
        // A raw client, a logged-in client and a second logged-in client are connected; the raw
        // one and the first each send bytes that are not a valid frame and are closed, and once
        // the connection count drops to 1 only the second remains.
        TRawFrameClient raw(Server->Port);
        String name;
        ASSERT_TRUE(raw.ReadFrame(name));
        EXPECT_EQ(name, "TCommCommandFCCSLoginRequired");
        raw.Send(garbage);
        EXPECT_TRUE(raw.WaitClosed());
    }
    first->SendRaw(garbage);
    EXPECT_TRUE(ClosedByServer(*first));
    EXPECT_TRUE(Server->Hosted->WaitFor([](auto& s) { return s.GetConnectionCount() == 1; }));

    TCommCommandFCCSGetServerConfig get;
    EXPECT_NE(Ask<TCommCommandFCCSServerConfig>(*second, get), nullptr);
    // The remaining client still gets both configuration and location commands answered.
    EXPECT_EQ(SetLocation(*second, Location(IdA, "Alpha")), reNone);
}

} // namespace
