// The real services over a settings store an operator has damaged, filled or edited by hand: a store that exists
// and cannot be read stops the start and is left as it was; a value the service cannot take costs that value
// only; a change starts from what the store holds now; a location set stores what it was sent.
#include "ControlRouteTestSupport.h"
#include "StoredSettingsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fc::storedsettingstest {

using namespace fc::test;
using namespace fc::test::storedsettings;

// A store that exists and cannot be read (damaged, a folder, unreadable, no room for what opening it writes) stops
// the start with the file and the reason on standard error, is left as it was, and once mended is served whole.
TEST_P(StoredSettings, AStoreThatCannotBeReadStopsTheStartAndLosesNothing)
{
    const String good = ReadAll(Registry);
    ASSERT_FALSE(good.empty());
    struct stat folder {};
    ASSERT_EQ(::stat(Sandbox.Dir.Path.c_str(), &folder), 0);
    const std::vector<String> unprivileged = Unprivileged();
    const struct Case {
        const char* Name;
        std::function<void()> Damage;
        std::vector<String> Wrapper; // how the service is started
        const char* Reason;
        bool Mendable; // the damage can be taken back (room, a permission), as an operator would
    } cases[] = {
        {"its first 100 bytes overwritten",
         [&] {
             String bytes = good;
             std::memset(bytes.data(), 'x', 100);
             std::ofstream(Registry, std::ios::binary | std::ios::trunc) << bytes;
         },
         {"env"}, "file is not a database", false},
        {"cut to half its length", [&] { std::filesystem::resize_file(Registry, good.size() / 2); }, {"env"},
         "malformed", false},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(Registry);
             std::filesystem::create_directory(Registry);
         },
         {"env"}, "unable to open", false},
        {"no room for the files opening it writes", [] {}, {"prlimit", "--fsize=0"}, "(File too large)", true},
        {"a file its user cannot read", [&] { ::chmod(Registry.c_str(), 0); }, unprivileged, "unable to open", true},
        // As on a read-only mount: the files opening it writes beside it cannot be made.
        {"a file and folder it may only read",
         [&] {
             ::chmod(Registry.c_str(), 0400);
             ::chmod(Sandbox.Dir.Path.c_str(), 0500);
         },
         unprivileged, "read-only", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Registry);
        for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(Registry + side);
        std::ofstream(Registry, std::ios::binary) << good;
        c.Damage();
        // The bytes as they are, whatever the file's mode (the case that takes its reading away included).
        const auto snapshot = [&] {
            if (std::filesystem::is_directory(Registry)) return String("<folder>");
            struct stat st {};
            ::stat(Registry.c_str(), &st);
            ::chmod(Registry.c_str(), 0600);
            String bytes = ReadAll(Registry);
            ::chmod(Registry.c_str(), st.st_mode & 07777);
            return bytes;
        };
        const String damaged = snapshot();

        const TProgramResult run = RunThrough(c.Wrapper);
        EXPECT_EQ(run.Code, 1) << run.Out << run.Err;
        EXPECT_EQ(run.Out.find("admin port"), String::npos) << "it listened: " << run.Out;
        EXPECT_NE(run.Err.find(String(Kind().Program) + ": start-up failed: the registry file " + Registry +
                               " cannot be read: "),
                  String::npos)
            << run.Err;
        EXPECT_NE(run.Err.find(c.Reason), String::npos) << run.Err;
        EXPECT_TRUE(snapshot() == damaged) << "the file changed: " << damaged.size() << " bytes before";
        ::chmod(Sandbox.Dir.Path.c_str(), folder.st_mode & 07777);
        ::chmod(Registry.c_str(), 0600);

        if (!c.Mendable) continue;
        auto server = Start();
        const String config = Config(server->AdminPort);
        EXPECT_NE(config.find("Network.SSL.AdminPort = 12345"), String::npos) << config;
        EXPECT_NE(config.find("Network.SSL.CipherList = HIGH:!aNULL"), String::npos) << config;
        if (Kind().Service == TService::Control) {
            EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{"Square for phones"});
        }
        EXPECT_EQ(server->Stop(), 0) << server->Err;
    }
}

// A value written badly by hand costs that value only: every other stored value is served and it is told once.
// The next change of its settings stores what is served in its place, a set of the field to the value of its
// default included, so what is served after a restart is what was acknowledged, and nothing is told again.
TEST_P(StoredSettings, AValueWrittenBadlyIsServedByItsDefaultUntilTheNextChangeStoresIt)
{
    const String network = Kind().ConfigKey + "\\Network";
    const bool streaming = Kind().Service == TService::Streaming;
    const String httpDefault = streaming ? "8654" : "8657";
    SetByHand(network, "HTTPPort", "dword", "0");
    if (streaming) SetByHand(LogKey, "DeleteLog", "sz", "yes");
    const String told = "Registry value HKLM\\" + network + "\\HTTPPort (dword 0) not taken: not a port from 1 to 65535";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "after a restart" : "first start");
        auto server = Start();
        const String config = Config(server->AdminPort);
        EXPECT_NE(config.find("Network.HTTPPort = " + httpDefault), String::npos) << config;
        EXPECT_NE(config.find("Network.SSL.AdminPort = 12345"), String::npos) << config;
        EXPECT_NE(config.find("Network.SSL.CipherList = HIGH:!aNULL"), String::npos) << config;
        EXPECT_NE(config.find("Network.SSL.CryptoGroups = X25519"), String::npos) << config;
        if (start == 0) {
            // The field set to the value its default has: stored, not taken for "left alone".
            const TProgramResult set = Admin(server->AdminPort, {"config", "set", "Network.HTTPPort=" + httpDefault});
            EXPECT_EQ(set.Code, 0) << set.Err;
            EXPECT_EQ(Stored(network, "HTTPPort"), httpDefault + "\n");
            if (streaming) {
                const TProgramResult log = Admin(server->AdminPort, {"log-config", "set", "ActiveLog=True"});
                EXPECT_EQ(log.Code, 0) << log.Err;
                EXPECT_EQ(Stored(LogKey, "DeleteLog"), "0\n");
            }
        }
        EXPECT_EQ(server->Stop(), 0) << server->Err;
        EXPECT_EQ(Occurrences(server->Err, told), start == 0 ? 1u : 0u) << server->Err;
        EXPECT_EQ(Stored(network, "HTTPPort"), httpDefault + "\n");
        EXPECT_EQ(Stored(network, "SSL_AdminPort"), "12345\n");
        EXPECT_EQ(Stored(network, "SSL_CipherList"), "HIGH:!aNULL\n");
        EXPECT_EQ(Stored(Kind().ConfigKey + "\\General", "AdminPassword"), String(Password) + "\n");
        if (streaming) {
            EXPECT_EQ(Stored(LogKey, "TotalDays"), "77\n");
            EXPECT_EQ(Stored(LogKey, "Directory"), Sandbox.Dir.Path + "/\n");
            EXPECT_EQ(Occurrences(Sandbox.Logged(TService::Streaming, *server), "\\DeleteLog (sz \"yes\") not taken"), 1u);
        }
    }
}

// A value written by hand while the service runs survives a change that does not set it, and a password reset.
TEST_P(StoredSettings, AValueSetByHandWhileServingSurvivesTheNextChanges)
{
    const String network = Kind().ConfigKey + "\\Network";
    auto server = Start();
    SetByHand(network, "SSL_CipherList", "sz", "BY-HAND");
    EXPECT_EQ(Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-256"}).Code, 0);
    EXPECT_EQ(Stored(network, "SSL_CipherList"), "BY-HAND\n");
    EXPECT_EQ(Stored(network, "SSL_CryptoGroups"), "P-256\n");

    SetByHand(network, "SSL_CipherList", "sz", "BY-HAND-2");
    if (Kind().Service == TService::Streaming) {
        SetByHand(LogKey, "TotalDays", "dword", "78");
        EXPECT_EQ(Admin(server->AdminPort, {"log-config", "set", "DeleteLog=True"}).Code, 0);
        EXPECT_EQ(Stored(LogKey, "TotalDays"), "78\n");
        EXPECT_EQ(Stored(LogKey, "DeleteLog"), "1\n");
    }
    const TProgramResult reset = Admin(server->AdminPort, {"reset-password"});
    EXPECT_EQ(reset.Code, 0) << reset.Err;
    EXPECT_EQ(Stored(network, "SSL_CipherList"), "BY-HAND-2\n");
    EXPECT_EQ(Stored(Kind().ConfigKey + "\\General", "AdminPassword"), "\n");
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

INSTANTIATE_TEST_SUITE_P(Services, StoredSettings, ::testing::Values(Streaming, Control),
                         [](const auto& info) { return String(info.param.Service == TService::Streaming ? "Streaming" : "Control"); });

// ---- Locations

class StoredLocations : public StoredSettings {};

// A location the store holds but the service does not serve (written by hand while it runs, or by another
// service on the same store) is set as sent, starting from what the store holds, and served, before and after a
// restart.
TEST_P(StoredLocations, ASetOnALocationNotServedIsStoredAndServed)
{
    auto first = Start();
    auto second = Start();
    const String byHand = "0000000A-0000-0000-0000-0000000000AA";
    {
        TRegistryStore store(Registry);
        WriteLocation(store, byHand, "Hand", 40.0f, -3.7f, 1000, "10.0.0.9");
    }
    const TProgramResult created = Admin(first->AdminPort, {"location", "set", "--name", "Other", "--latitude", "41.0",
                                                            "--longitude", "2.1", "--radius", "500",
                                                            "--server-address", "10.0.0.8", "--server-port", "9200",
                                                            "--active", "on"});
    ASSERT_EQ(created.Code, 0) << created.Err;
    const String other = created.Out.substr(0, 36);

    const struct {
        const char* Name;
        String Id;
        String Lat, Lng;
    } cases[] = {{"written by hand", byHand, "40.0", "-3.7"}, {"set by the other service", other, "41.0", "2.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Endpoints(second->HTTPPort, c.Lat, c.Lng), std::vector<String>{});
        const TProgramResult set =
            Admin(second->AdminPort, {"location", "set", c.Id, "--name", "Operator", "--radius", "777"});
        EXPECT_EQ(set.Code, 0) << set.Err;
        const String shown = Admin(second->AdminPort, {"location", "show", c.Id}).Out;
        EXPECT_NE(shown.find("\"Name\": \"Operator\""), String::npos) << shown;
        EXPECT_NE(shown.find("777"), String::npos) << shown;
        EXPECT_NE(Stored(LocationsKey + "\\" + c.Id, "ServerAddress").find("10.0.0."), String::npos);
        EXPECT_EQ(Stored(LocationsKey + "\\" + c.Id, "Radius"), "777\n");
        EXPECT_EQ(Stored(LocationsKey + "\\" + c.Id, "Name"), "Operator\n");
        EXPECT_EQ(Endpoints(second->HTTPPort, c.Lat, c.Lng).size(), 1u);
    }
    EXPECT_EQ(first->Stop(), 0) << first->Err;
    EXPECT_EQ(second->Stop(), 0) << second->Err;
    auto again = Start();
    for (const auto& c : cases) EXPECT_EQ(Endpoints(again->HTTPPort, c.Lat, c.Lng).size(), 1u) << c.Name;
    EXPECT_EQ(again->Stop(), 0) << again->Err;
}

INSTANTIATE_TEST_SUITE_P(Control, StoredLocations, ::testing::Values(Control),
                         [](const auto&) { return String("Control"); });

} // namespace fc::storedsettingstest
