#include "UFieldCasterControlServer.h"

#include "ControlAdminTestSupport.h"
#include "ControlLocationTestSupport.h"
#include "FileEnvironmentTestSupport.h"
#include "HTTPTestClient.h"
#include "MainObjectTestSupport.h"
#include "RecordFamilyTables.h"
#include "ULibraryInit.h"
#include "UNativeBindings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fc {
namespace {

using test::Deadline;
using test::HTTPGet;
using test::SquareSessionTarget;

// The units are set up once per process, and the native libraries released at the end, as the program does.
const auto* const UnitsEnvironment =
    test::AddFileEnvironment(__FILE__, [] { InitFieldCasterControlServerUnits(); }, [] { ReleaseNativeLibraries(); });

bool Refuses(uint16_t port)
{
    test::THTTPTestConnection c(port);
    return !c.Ok;
}

// A location at the square whose phones go to the default stream server.
TFieldCasterControlLocationData SquareLocation(const String& id)
{
    TFieldCasterControlLocationData d = test::Location(id, "Square");
    d.StreamServer.SetDefaults();
    return d;
}

// A throw-away registry file and a service thread on which the main object is made and freed; free ports,
// and the announcement sent and heard on loopback on a port of the test's own.
class ControlServer : public test::TMainObjectTest<TFieldCasterControlServer, TFieldCasterControlServerOptions> {
protected:
    ControlServer() : TMainObjectTest("Control Test Service") {}
    // The main object goes before the registry it reads.
    ~ControlServer() override { Stop(); }

    std::unique_ptr<TAdminClient> LoggedIn(uint16_t port, const String& password = "")
    {
        auto client = std::make_unique<TAdminClient>(Deadline);
        client->Connect("127.0.0.1", port, false);
        if (!client->Login(password)) throw std::runtime_error("login refused");
        return client;
    }

    test::TTempRegistry Registry;
};

} // namespace

// ---- Start-up -----------------------------------------------------------------------------------------

TEST_F(ControlServer, StartsWithBothListenersAndAnnouncesItsAdministrationPort)
{
    Start();
    const uint16_t admin = Get([&] { return Server->AdminPort(); });
    const uint16_t http = Get([&] { return Server->HTTPPort(); });
    ASSERT_NE(admin, 0);
    ASSERT_NE(http, 0);
    EXPECT_EQ(Get([&] { return Server->AdminSSLPort() + Server->HTTPSSLPort(); }), 0);
    EXPECT_EQ(TFieldCasterControlServer::Instance(), Server.get());
    EXPECT_EQ(LibraryInitCount(), 1);

    // The stored configuration is the default one; only the ports were replaced.
    const auto config = Get([&] { return Server->Config().GetData(); });
    EXPECT_EQ(config.Network.AdminPort, 8656);
    EXPECT_EQ(config.Network.HTTPPort, 8657);

    Run([&] {
        const TAnnouncedServicesList& list = Server->AnnouncementServer()->Services();
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.Items(0)->Network, "Tervalon");
        EXPECT_EQ(list.Items(0)->Service, "Tervalon Field Caster Control Service");
        EXPECT_EQ(list.Items(0)->Port, admin);
    });
    // The service's own listener hears the announcement.
    EXPECT_TRUE(WaitOnService([&] { return Server->AnnouncementClient()->HeardCount() == 1; }));

    // The route is open (no session) and the administration port speaks the control server's family.
    EXPECT_EQ(HTTPGet(http, SquareSessionTarget).Body, R"({"endpoints":[]})");
    auto client = LoggedIn(admin);
    EXPECT_EQ(client->Family(), "TCommCommandFCCS");
}

TEST_F(ControlServer, LocationsSetOverTheAdministrationPortReachTheRouteAndSurviveARestart)
{
    Start();
    const uint16_t admin = Get([&] { return Server->AdminPort(); });
    {
        auto client = LoggedIn(admin);
        TCommCommandFCCSSetLocation set(SquareLocation("0000000A-0000-0000-0000-000000000001"));
        auto answer = test::Ask<TCommCommandFCCSLocationResponse>(*client, set);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->RegistrationError, reNone);
    }
    const String listed =
        R"({"endpoints":[{"locationName":"Square for phones","endpoint":{"host":"127.0.0.1","port":8655},)"
        R"("video":{"quality":40,"res":"1280x720"}}]})";
    EXPECT_EQ(HTTPGet(Get([&] { return Server->HTTPPort(); }), SquareSessionTarget).Body, listed);

    Stop();
    EXPECT_EQ(TFieldCasterControlServer::Instance(), nullptr);
    EXPECT_EQ(LibraryInitCount(), 0);
    Start();
    EXPECT_EQ(HTTPGet(Get([&] { return Server->HTTPPort(); }), SquareSessionTarget).Body, listed);
}

TEST_F(ControlServer, ASecondMainObjectIsRefused)
{
    Start();
    const uint16_t http = Get([&] { return Server->HTTPPort(); });
    try {
        Run([&] { TFieldCasterControlServer second(Options); });
        FAIL() << "a second main object was made";
    } catch (const EFieldCasterControlServerError& e) {
        EXPECT_STREQ(e.what(), "Another server is already created");
    }
    EXPECT_EQ(TFieldCasterControlServer::Instance(), Server.get());
    EXPECT_EQ(LibraryInitCount(), 1);
    EXPECT_EQ(HTTPGet(http, SquareSessionTarget).Status, 200);
}

TEST_F(ControlServer, AStoredLocationInPartDoesNotStopTheStartUp)
{
    TRegistryStore store(Registry.File);
    ASSERT_TRUE(WriteLocationConfig(SquareLocation("0000000A-0000-0000-0000-000000000001")));
    const String key = String(LocationsRegistryKey) + "\\0000000B-0000-0000-0000-000000000002";
    ASSERT_TRUE(store.OpenKey(THive::LocalMachine, key, true));
    ASSERT_TRUE(store.WriteString(THive::LocalMachine, key, "Description", "no name"));
    Start();
    EXPECT_EQ(Get([&] { return Server->Locations().Count(); }), 1);
    const String body = HTTPGet(Get([&] { return Server->HTTPPort(); }), SquareSessionTarget).Body;
    EXPECT_NE(body.find("Square for phones"), String::npos) << body;
    // Left as it was for the operator.
    EXPECT_EQ(store.ReadString(THive::LocalMachine, key, "Description"), "no name");
    EXPECT_FALSE(store.ReadValue(THive::LocalMachine, key, "Name"));
}

// ---- Configuration changes ----------------------------------------------------------------------------

TEST_F(ControlServer, AConfigurationChangeReopensTheListenersAndRestartsTheAnnouncement)
{
    // Held ports: one left free while its listener reopens could be taken meanwhile.
    const test::TReservedPort adminPort, httpPort;
    Options.AdminPort = adminPort;
    Options.HTTPPort = httpPort;
    Start();
    const uint16_t admin = Get([&] { return Server->AdminPort(); });
    const uint16_t http = Get([&] { return Server->HTTPPort(); });
    auto before = LoggedIn(admin);
    const test::TReservedPort sslAdmin, sslHTTP;

    Run([&] {
        TFieldCasterControlServerConfigData data = Server->Config().GetData();
        data.Network.SSL.UseSSL = true;
        data.Network.SSL.AdminPort = sslAdmin;
        data.Network.SSL.HTTPPort = sslHTTP;
        Server->Config().SetConfig(data);
    });
    // The program's ports are kept across the reopening.
    EXPECT_EQ(Get([&] { return Server->AdminPort(); }), admin);
    EXPECT_EQ(Get([&] { return Server->HTTPPort(); }), http);
    Run([&] {
        const TAnnouncedServicesList& list = Server->AnnouncementServer()->Services();
        ASSERT_EQ(list.Count(), 2);
        const TAnnouncedService* secure =
            list.LocateByName("Tervalon", "Tervalon Field Caster Control Service @SECURE");
        ASSERT_NE(secure, nullptr);
        EXPECT_EQ(secure->Port, sslAdmin.Port());
    });
    EXPECT_EQ(HTTPGet(http, SquareSessionTarget).Status, 200);
    EXPECT_NO_THROW(LoggedIn(admin));
}

// ---- Shutdown -----------------------------------------------------------------------------------------

// Requests keep arriving while the main object goes: each one is answered whole or refused, and the
// listeners are closed once it is gone.
TEST_F(ControlServer, RequestsDuringShutdownNeverReachAFreedDirectory)
{
    Start();
    Run([&] {
        for (int i = 1; i <= 50; ++i) {
            TFieldCasterControlLocationData d =
                SquareLocation("0000000A-0000-0000-0000-0000000000" + std::to_string(10 + i));
            Server->Locations().AddOrUpdateLocation(d);
        }
    });
    const uint16_t http = Get([&] { return Server->HTTPPort(); });
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, partial{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            while (!stop.load()) {
                const test::THTTPTestResponse r = HTTPGet(http, SquareSessionTarget);
                if (r.Status == 0) continue;  // refused or cut: the server is going
                if (r.Status != 200 || r.Body.find("]}") == std::string::npos) ++partial;
                ++answered;
            }
        });
    EXPECT_TRUE(test::SpinUntil([&] { return answered.load() >= 20; }));
    Stop();
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(partial.load(), 0);
    EXPECT_TRUE(Refuses(http));
}

// ---- The command registry the program builds

TEST(ControlServerRegistry, HoldsItsOwnAndEveryRecordFamilyCommandAndCarriesThemThroughAFrame)
{
    const test::TSavedLibraryTables tables(test::TSavedLibraryTables::AsFound);
    LibraryInitialize();
    // The program's own administration commands, then every record family.
    test::ExpectRegistryHoldsExactly({
        "TCommCommandFCCSDelLocation", "TCommCommandFCCSGetLocation", "TCommCommandFCCSGetLocationList",
        "TCommCommandFCCSGetServerConfig", "TCommCommandFCCSLocation", "TCommCommandFCCSLocationList",
        "TCommCommandFCCSLocationResponse", "TCommCommandFCCSLogin", "TCommCommandFCCSLoginRequired",
        "TCommCommandFCCSLoginResponse", "TCommCommandFCCSPing", "TCommCommandFCCSPong",
        "TCommCommandFCCSResetAdminPassword", "TCommCommandFCCSResetAdminPasswordResponse",
        "TCommCommandFCCSServerConfig", "TCommCommandFCCSSetLocation", "TCommCommandFCCSSetLocationActive",
        "TCommCommandFCCSSetServerConfig", "TCommCommandFCCSSetServerConfigResponse"
    });
    // The program's own classes as well: a name sent twice is refused by every load, and every save answers
    // false where the other side would refuse its frame.
    test::ExpectEveryLoadRefusesANameSentTwice();
    test::ExpectEverySaveReadsItsFrameBack();
    LibraryFinalize(false);
}

} // namespace fc
