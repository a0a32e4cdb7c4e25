// The real services' changes against what else writes their settings store: a hand edit or another program racing a
// change, a copy or a move of the file while they run, a file they may only read, a password stored again by hand,
// a program holding the file; and locations edited by hand, left out at start, or holding values that would send
// phones nowhere.
#include "AdminTestSupport.h"
#include "ControlRouteTestSupport.h"
#include "StoredSettingsTestSupport.h"
#include "UAdminClient.h"
#include "UFieldCasterControlLibraryLocation.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fc::storechangestest {

using namespace fc::test;
using namespace fc::test::storedsettings;

const String Square = "0000000A-0000-0000-0000-000000000001";

TBytes DoubleBytes(double v)
{
    TBytes data(sizeof v);
    std::memcpy(data.data(), &v, sizeof v);
    return data;
}
const String PortLocation = "0000000A-0000-0000-0000-000000000002";

class StoreChanges : public StoredSettings {
protected:
    String Network() const { return Kind().ConfigKey + "\\Network"; }
    // A client logged in on the service's administration port, kept for many commands.
    std::unique_ptr<TAdminClient> LoggedIn(uint16_t port)
    {
        auto client = std::make_unique<TAdminClient>();
        client->Connect("127.0.0.1", port, false);
        EXPECT_TRUE(client->Login(Password));
        return client;
    }
    // The next frame named name (pings and other answers passed over); false when none came.
    static bool Answer(TAdminClient& client, const String& name, TAdminFrame& frame)
    {
        while (client.Receive(frame))
            if (SameTextAZ(frame.Command, name)) return true;
        return false;
    }
    // Rounds of a change sent (send), a value edited by hand while it is on its way, and the change's answer (named
    // answer, checked by done): how many of the acknowledged edits the store no longer held after the change.
    int LostEdits(TAdminClient& client, const String& key, const String& name, const std::function<void(int)>& send,
                  const String& answer, const std::function<bool(TCommParams&)>& done)
    {
        constexpr int Rounds = 200;
        TRegistryStore hand(Registry);
        int lost = 0;
        for (int i = 0; i < Rounds; ++i) {
            send(i);
            const String mine = "by hand " + std::to_string(i);
            EXPECT_TRUE(hand.WriteString(LM, key, name, mine)) << hand.LastError();
            TAdminFrame reply;
            if (!Answer(client, answer, reply)) return Rounds;
            EXPECT_TRUE(done(*reply.Params));
            if (hand.ReadString(LM, key, name) != mine) ++lost;
        }
        return lost;
    }
};

// A change racing an edit made by hand (or by another program) never writes over the edit once it is acknowledged:
// the change's read and write are one transaction, and a password reset writes the password alone.
TEST_P(StoreChanges, NoHandEditIsLostToARacingChange)
{
    auto server = Start();
    auto client = LoggedIn(server->AdminPort);
    const int lost = LostEdits(
        *client, Network(), "SSL_CipherList", [&](int) { client->Send(client->Family() + "ResetAdminPassword", nullptr); },
        client->Family() + "ResetAdminPasswordResponse",
        [](TCommParams& p) { return p.ReadStringParam("OK", true) == "True"; });
    EXPECT_EQ(lost, 0) << "of 200";
    EXPECT_EQ(TRegistryStore(Registry).ReadString(LM, Kind().ConfigKey + "\\General", "AdminPassword"), String());
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// Every setting a service acknowledged is in the file itself: a copy of the file alone (without the files beside
// it) holds it. The file moved away while the service runs keeps all of them; every later change is refused with
// the reason, never acknowledged into a file nobody reads.
TEST_P(StoreChanges, TheFileAloneHoldsEveryAcknowledgedSettingAndAMoveLosesNone)
{
    auto server = Start();
    ASSERT_EQ(Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-384"}).Code, 0);
    const String copy = Sandbox.Dir.Path + "/copy.db";
    std::filesystem::copy_file(Registry, copy);
    EXPECT_EQ(TRegistryStore(copy).ReadString(LM, Network(), "SSL_CryptoGroups"), String("P-384"));

    const String moved = Sandbox.Dir.Path + "/moved.db";
    std::filesystem::rename(Registry, moved);
    const TProgramResult after = Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-521"});
    EXPECT_EQ(after.Code, 1) << after.Out;
    const String why = "Error saving configuration data: the registry file " + Registry +
                       " was moved, deleted or replaced while this program had it open";
    EXPECT_NE(after.Err.find("fc-admin: the service refused the change: " + why), String::npos) << after.Err;
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(Occurrences(server->Err, "Configuration change refused: " + why), 1u) << server->Err;
    TRegistryStore store(moved);
    EXPECT_EQ(store.ReadString(LM, Network(), "SSL_CryptoGroups"), String("P-384"));
    EXPECT_EQ(store.ReadString(LM, Network(), "SSL_CipherList"), String("HIGH:!aNULL"));
    EXPECT_EQ(store.ReadString(LM, Kind().ConfigKey + "\\General", "AdminPassword"), String(Password));
}

// A store the service may only read is told at start, each change is refused with the reason, and the first change
// after the file is made writable again is stored, without a restart; no file beside it is left that its owner
// cannot write.
TEST_P(StoreChanges, AStoreThatMayOnlyBeReadIsToldRefusedAndTakenBackOnceWritable)
{
    ASSERT_EQ(::chmod(Registry.c_str(), 0400), 0);
    auto server = Sandbox.StartThrough(Kind().Service, Unprivileged());
    const TProgramResult refused = Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-384"});
    EXPECT_EQ(refused.Code, 1) << refused.Out;
    const String readOnly = "the registry file " + Registry + " can only be read: its mode 0400";
    EXPECT_NE(refused.Err.find("fc-admin: the service refused the change: Error saving configuration data: " + readOnly),
              String::npos)
        << refused.Err;
    for (const char* side : {"-shm", "-wal"}) {
        struct stat st {};
        if (::stat((Registry + side).c_str(), &st) == 0) {
            EXPECT_TRUE(st.st_mode & S_IWUSR) << side;
        }
    }
    ASSERT_EQ(::chmod(Registry.c_str(), 0600), 0);
    const TProgramResult taken = Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-521"});
    EXPECT_EQ(taken.Code, 0) << taken.Err;
    EXPECT_EQ(Stored(Network(), "SSL_CryptoGroups"), "P-521\n");
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(Occurrences(server->Err, readOnly), 2u) << "told at start and at the refusal:\n" << server->Err;
    EXPECT_EQ(Occurrences(server->Err, "Configuration change refused: Error saving configuration data: " + readOnly), 1u)
        << server->Err;
    EXPECT_EQ(Stored(Network(), "SSL_CipherList"), "HIGH:!aNULL\n");
}

// A password stored so that it cannot be read refuses every login; stored again by hand as a text, as the log line
// says to, it lets the next login in without a restart.
TEST_P(StoreChanges, APasswordStoredAgainByHandLetsTheNextLoginIn)
{
    const String general = Kind().ConfigKey + "\\General";
    SetByHand(general, "AdminPassword", "dword", "1234");
    auto server = Start();
    EXPECT_EQ(RunFcAdmin(server->AdminPort, Password, {"config", "get"}).Code, 1);
    SetByHand(general, "AdminPassword", "sz", "new1");
    const TProgramResult in = RunFcAdmin(server->AdminPort, "new1", {"config", "get"});
    EXPECT_EQ(in.Code, 0) << in.Err;
    EXPECT_NE(in.Out.find("Network.SSL.CipherList = HIGH:!aNULL"), String::npos) << in.Out;
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// A change while another program holds the store past the service's busy wait is answered as refused within the
// administration client's own wait (it never reports no answer), and is not stored once the store is free.
TEST_P(StoreChanges, AChangeWhileAnotherProgramHoldsTheStoreIsAnsweredAndNeverStored)
{
    auto server = Start();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Registry.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TProgramResult busy = Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-384"});
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(busy.Code, 1);
    EXPECT_NE(busy.Err.find("fc-admin: the service refused the change: Error saving configuration data: the registry "
                            "file " + Registry + " is busy: another program has held it for more than the 4 s a "
                            "change waits; nothing was changed"),
              String::npos)
        << busy.Err;
    // The next command runs after anything the refused one could have left behind.
    EXPECT_NE(Config(server->AdminPort).find("Network.SSL.CryptoGroups = X25519"), String::npos);
    EXPECT_EQ(Stored(Network(), "SSL_CryptoGroups"), "X25519\n");
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(Occurrences(server->Err, "is busy: another program has held it for more than the 4 s a change waits"), 1u)
        << server->Err;
}

INSTANTIATE_TEST_SUITE_P(Services, StoreChanges, ::testing::Values(Streaming, Control),
                         [](const auto& info) { return String(info.param.Program); });

// ---- Locations

class StoreLocationChanges : public StoreChanges {
protected:
    String Key(const String& id) const { return LocationsKey + "\\" + id; }
    TProgramResult Location(uint16_t port, std::vector<String> words)
    {
        words.insert(words.begin(), "location");
        return Admin(port, std::move(words));
    }
};

// On and off write the switch alone: values edited by hand stay, a value missing or unreadable stays missing or as
// stored; a whole location written after the start is not served, so it is not found and not switched.
TEST_P(StoreLocationChanges, OnAndOffWriteTheSwitchAloneAndServeTheStoredRecord)
{
    auto server = Start();
    TRegistryStore hand(Registry);
    ASSERT_TRUE(hand.WriteString(LM, Key(Square), "Description", "Edited by hand"));
    ASSERT_TRUE(hand.WriteDWord(LM, Key(Square), "Quality", 77));
    ASSERT_TRUE(hand.DeleteValue(LM, Key(Square), "ServerTCPPort"));
    ASSERT_TRUE(hand.WriteString(LM, Key(PortLocation), "Radius", "500"));
    const String later = "0000000A-0000-0000-0000-000000000004";
    WriteLocation(hand, later, "Later", 20, 20, 5000, "10.0.0.4");
    ASSERT_TRUE(hand.WriteDWord(LM, Key(later), "Started", 0));

    EXPECT_EQ(Location(server->AdminPort, {"off", Square}).Code, 0);
    EXPECT_EQ(Location(server->AdminPort, {"on", PortLocation}).Code, 0);
    const TProgramResult on = Location(server->AdminPort, {"on", later});
    EXPECT_NE(on.Code, 0) << on.Err;
    EXPECT_NE(on.Err.find("reErrorReadingObjectData"), String::npos) << on.Err;

    EXPECT_EQ(hand.ReadString(LM, Key(Square), "Description"), String("Edited by hand"));
    EXPECT_EQ(hand.ReadDWord(LM, Key(Square), "Quality"), 77u);
    EXPECT_FALSE(hand.ReadValue(LM, Key(Square), "ServerTCPPort"));
    EXPECT_EQ(hand.ReadDWord(LM, Key(Square), "Started"), 0u);
    EXPECT_EQ(hand.ReadString(LM, Key(PortLocation), "Radius"), String("500"));
    EXPECT_EQ(hand.ReadDWord(LM, Key(PortLocation), "Started"), 1u);
    EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{});
    EXPECT_EQ(hand.ReadDWord(LM, Key(later), "Started"), 0u);
    EXPECT_EQ(Endpoints(server->HTTPPort, "20", "20"), std::vector<String>{});
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// A location left out at start (a value phones need is missing) is shown with why, and a set of two values mends it
// and keeps every other stored value.
TEST_P(StoreLocationChanges, ALocationLeftOutIsShownAndASetOfTwoValuesMendsItKeepingTheRest)
{
    {
        TRegistryStore hand(Registry);
        ASSERT_TRUE(hand.DeleteValue(LM, Key(Square), "ServerAddress"));
    }
    auto server = Start();
    const TProgramResult show = Location(server->AdminPort, {"show", Square});
    EXPECT_EQ(show.Code, 0) << show.Err;
    EXPECT_NE(show.Out.find("\"Description\": \"Square for phones\""), String::npos) << show.Out;
    EXPECT_NE(show.Err.find("stored, but not served: its ServerAddress value is missing"), String::npos) << show.Err;

    const TProgramResult set = Location(server->AdminPort, {"set", Square, "--name", "Second", "--server-address", "10.9.9.9"});
    EXPECT_EQ(set.Code, 0) << set.Err;
    TRegistryStore store(Registry);
    EXPECT_EQ(store.ReadString(LM, Key(Square), "Name"), String("Second"));
    EXPECT_EQ(store.ReadString(LM, Key(Square), "ServerAddress"), String("10.9.9.9"));
    EXPECT_EQ(store.ReadString(LM, Key(Square), "Description"), String("Square for phones"));
    EXPECT_EQ(store.ReadDWord(LM, Key(Square), "Radius"), 5000u);
    EXPECT_EQ(store.ReadDWord(LM, Key(Square), "ServerTCPPort"), 9100u);
    EXPECT_EQ(store.ReadDWord(LM, Key(Square), "Started"), 1u);
    EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{"Square for phones"});
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// Switching locations on and off never writes over a description edited by hand meanwhile.
TEST_P(StoreLocationChanges, NoHandEditIsLostToARacingSwitch)
{
    auto server = Start();
    auto client = LoggedIn(server->AdminPort);
    const int lost = LostEdits(
        *client, Key(Square), "Description",
        [&](int i) {
            TCommCommandFCCSSetLocationActive change(i % 2 == 0, Square);
            client->Send(change.CommandName(), &change.GetParams());
        },
        "TCommCommandFCCSLocationResponse", [](TCommParams& p) { return p.ReadStringParam("RegistrationError", true) == "reNone"; });
    EXPECT_EQ(lost, 0) << "of 200";
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// A stored location that would send phones nowhere (a stream port outside 1 to 65535, a blank address, an
// identifier the administration client cannot name) is named at start, left out, never listed nor answered to
// phones, and stays in the store. A geofence is loaded as stored: one that holds no position (off the earth, a
// negative radius) is listed and answers no phone.
TEST_P(StoreLocationChanges, LocationsThatWouldSendPhonesNowhereAreNamedAndLeftOut)
{
    const struct {
        const char* Id;
        const char* Name;
        std::function<void(TRegistryStore&, const String& key)> Spoil;
        const char* Told; // empty: loaded
    } cases[] = {
        {"0000000B-0000-0000-0000-000000000001", "PortZero",
         [](TRegistryStore& s, const String& k) { s.WriteDWord(LM, k, "ServerTCPPort", 0); },
         "its ServerTCPPort value (dword 0) is not taken: not a port from 1 to 65535"},
        {"0000000B-0000-0000-0000-000000000002", "PortHigh",
         [](TRegistryStore& s, const String& k) { s.WriteDWord(LM, k, "ServerTCPPort", 70000); },
         "its ServerTCPPort value (dword 70000) is not taken"},
        {"0000000B-0000-0000-0000-000000000003", "NoHost",
         [](TRegistryStore& s, const String& k) { s.WriteString(LM, k, "ServerAddress", ""); },
         "its ServerAddress value (sz \"\") is not taken: a blank address"},
        {"0000000B-0000-0000-0000-000000000004", "NaN",
         [](TRegistryStore& s, const String& k) { s.WriteBinary(LM, k, "Latitude", DoubleBytes(NAN)); }, ""},
        {"0000000B-0000-0000-0000-000000000005", "North",
         [](TRegistryStore& s, const String& k) { s.WriteBinary(LM, k, "Latitude", DoubleBytes(2400)); }, ""},
        {"0000000B-0000-0000-0000-000000000006", "East",
         [](TRegistryStore& s, const String& k) { s.WriteBinary(LM, k, "Longitude", DoubleBytes(INFINITY)); }, ""},
        {"0000000B-0000-0000-0000-000000000007", "Negative",
         [](TRegistryStore& s, const String& k) { s.WriteDWord(LM, k, "Radius", 4294967295u); }, ""},
        {"0000000B-0000-0000-0000-000000000008", "NoHTTP",
         [](TRegistryStore& s, const String& k) {
             s.WriteDWord(LM, k, "ServerHTTPPort", 0);
             s.WriteDWord(LM, k, "Started", 0);
         },
         ""},
        {"00000000-0000-0000-0000-000000000000", "Zero", [](TRegistryStore&, const String&) {},
         "its key is the all-zero identifier"},
    };
    {
        TRegistryStore store(Registry);
        for (const auto& c : cases) {
            WriteLocation(store, c.Id, c.Name, -23.55f, -46.63f, 5000, "10.0.1.1");
            c.Spoil(store, Key(c.Id));
        }
    }
    auto server = Start();
    const TProgramResult list = Admin(server->AdminPort, {"locations"});
    EXPECT_EQ(Endpoints(server->HTTPPort, "-23.55", "-46.63"), std::vector<String>{"Square for phones"});
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool loaded = !*c.Told;
        EXPECT_EQ(list.Out.find(String("  ") + c.Name + "  ") != String::npos, loaded) << list.Out;
        EXPECT_EQ(Occurrences(server->Err, String("Location ") + c.Id + " not loaded: "), loaded ? 0u : 1u) << server->Err;
        if (!loaded) {
            EXPECT_NE(server->Err.find(c.Told), String::npos) << server->Err;
        }
        EXPECT_TRUE(TRegistryStore(Registry).KeyExists(LM, Key(c.Id)));
    }
    EXPECT_NE(list.Out.find("  Square  "), String::npos) << list.Out;
}

INSTANTIATE_TEST_SUITE_P(Control, StoreLocationChanges, ::testing::Values(Control),
                         [](const auto& info) { return String(info.param.Program); });

} // namespace fc::storechangestest
