#include "UTServicesAnnouncementClient.h"
#include "UTServicesAnnouncementServer.h"

#include "UMessageLoop.h"
#include "URegistryStore.h"
#include "USharedTimer.h"

#include "FreePortTestSupport.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

using namespace fc;
using namespace fc::test;

namespace {

// Announcer and listener on 127.0.0.1, on a port of the test's own; the multicast group is the real one.
class AnnouncementTest : public ::testing::Test {
protected:
    AnnouncementTest()
    {
        // This is set before anything reads the registry, and the destructor clears it so later
        // tests get the default path back.
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
        CreateSharedTimerEngine();
        Endpoint.Port = static_cast<uint16_t>(FreeUdpPort());
        Endpoint.LocalAddresses = {"127.0.0.1"};
    }
    ~AnnouncementTest() override
    {
        // Handles messages still queued before the timer engine they may use is freed.
        Loop->ProcessMessages();
        FreeSharedTimerEngine();
        TRegistryStore::Default().SetPath({});
    }

    // Gives up at the fixture's Deadline and returns false, so a lost datagram fails an assertion
    // instead of hanging the test.
    bool RunUntil(const std::function<bool()>& condition) { return Loop->RunUntil(condition, Deadline); }

    // A listener that records every event; false when no socket could join the group here.
    bool Listen()
    {
        Client = std::make_unique<TServicesAnnouncementClient>(Endpoint);
        Client->OnServiceAdded = [this](TServicesAnnouncementClient&, TAnnouncedServiceData& s) {
            Events.push_back("+" + s.Service + "@" + s.Server);
        };
        Client->OnServiceRemoved = [this](TServicesAnnouncementClient&, TAnnouncedServiceData& s) {
            Events.push_back("-" + s.Service + "@" + s.Server);
        };
        Client->StartListening();
        // Returns false when the socket could not listen, for example where loopback has no
        // multicast membership.
        return Client->ListeningSocketCount() == 1;
    }

    // A plain socket that sends one datagram to where the listener listens.
    void SendMarker(const String& service)
    {
        TAnnouncedServicesList list;
        // Port 1 under network "Marker"; only the service name changes between calls.
        list.Add("Marker", service, 1);
        const TBytes d = BuildAnnouncementPacket(AnnouncementServiceList, list);
        TUDPSocket s;
        s.LocalAddr = "127.0.0.1";
        s.Addr = Endpoint.GroupAddr;
        s.Port = std::to_string(Endpoint.Port);
        s.MultiCast = Endpoint.Multicast;
        s.Connect();
        // An ASSERT inside a helper returns only from the helper, which it can do because
        // SendMarker returns void.
        ASSERT_EQ(s.Send(d.data(), static_cast<int32_t>(d.size())), static_cast<int32_t>(d.size()));
    }

    fc::test::TTempDir Dir{"fcannounce"};
    TAnnouncementEndpoint Endpoint;
    std::shared_ptr<TMessageLoop> Loop = TMessageLoop::Current();
    std::unique_ptr<TServicesAnnouncementClient> Client;
    std::vector<String> Events;
};

TEST_F(AnnouncementTest, ServicesAreAnnouncedAndHeardOverMulticast)
{
    if (!Listen())
        GTEST_SKIP() << "no multicast membership on the loopback interface here";
    // The raw datagrams too, to see that the bytes on the wire are the pinned form.
    TUDPSocket raw;
    raw.Addr = "127.0.0.1";
    raw.Port = std::to_string(Endpoint.Port);
    raw.MultiCast = true;
    raw.MultiCastAddrStr = Endpoint.GroupAddr;
    // ReuseAddr lets this socket bind the client's port too, so both receive every datagram.
    raw.ReuseAddr = true;
    std::vector<TBytes> datagrams;
    raw.OnDataAvailable = [&](TBaseSocket&, int) {
        uint8_t buf[2048];
        String from;
        uint16_t port = 0;
        // Drains every waiting datagram, since one readiness callback may cover several.
        for (int n; (n = raw.ReceiveFrom(buf, sizeof(buf), from, port)) > 0;)
            datagrams.emplace_back(buf, buf + n);
    };
    raw.Listen();

    TServicesAnnouncementServer server(Endpoint);
    EXPECT_EQ(server.SocketCount(), 1u);
    ASSERT_TRUE(server.AddService("N", "A", 8653));
    // Rejected as a duplicate of N/A regardless of case, even though the port differs.
    EXPECT_FALSE(server.AddService("n", "a", 8654));
    server.StartAnnouncement();
    ASSERT_TRUE(server.Announcing());
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 1 && !datagrams.empty(); }));
    // The same bytes as the pinned form checked in the types tests.
    EXPECT_EQ(ToHex(datagrams[0]), ToHex(Hex("54 56 4E 53 56 43 01 01 01 21 CD 00 01 4E 00 01 41 00 00 00")));
    const TAnnouncedServiceData* heard = Client->Heard(0);
    EXPECT_EQ(heard->Network, "N");
    EXPECT_EQ(heard->Service, "A");
    EXPECT_EQ(heard->Port, 8653);
    EXPECT_EQ(heard->Server, "127.0.0.1");

    // A service added later goes out with the next datagram; resending keeps going.
    ASSERT_TRUE(server.AddService("N", SecureServiceName("A"), 8654));
    // A 20 ms interval makes the resends carrying the new service arrive within the wait.
    server.SetInterval(20);
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 2 && datagrams.size() >= 3; }));
    EXPECT_TRUE(Client->LocateNetwork("N")->ServiceExists("A @SECURE", false));

    // Removing a service while announcing withdraws it at once.
    server.SetInterval(AnnouncementInterval);
    server.RemoveService(server.Services().LocateByName("N", "A @SECURE"));
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 1; }));
    EXPECT_EQ(Events.back(), "-A @SECURE@127.0.0.1");
}

TEST_F(AnnouncementTest, UnicastPathCarriesTheSameDatagrams)
{
    // With multicast off, the datagrams go straight to the loopback address.
    Endpoint.Multicast = false;
    Endpoint.GroupAddr = "127.0.0.1";
    ASSERT_TRUE(Listen());
    TServicesAnnouncementServer server(Endpoint);
    server.AddService("Tervalon", "FieldCasterServer", 7001);
    server.StartAnnouncement();
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 1; }));
    EXPECT_EQ(Events, std::vector<String>{"+FieldCasterServer@127.0.0.1"});
}

TEST_F(AnnouncementTest, StoppingOrDestroyingTheAnnouncerSendsNothing)
{
    Endpoint.Multicast = false;
    Endpoint.GroupAddr = "127.0.0.1";
    ASSERT_TRUE(Listen());
    auto server = std::make_unique<TServicesAnnouncementServer>(Endpoint);
    server->AddService("Tervalon", "Svc", 7001);
    server->StartAnnouncement();
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 1; }));

    server->StopAnnouncement();
    EXPECT_FALSE(server->Announcing());
    server->StartAnnouncement(); // starts again on fresh sockets
    ASSERT_TRUE(server->Announcing());
    // With a short interval, any timer left over from the server would fire well within the wait
    // below.
    server->SetInterval(20);
    const size_t before = Events.size();
    // The server had just announced Svc, so any withdrawal sent on destruction would appear as a
    // "-Svc" event.
    server.reset();
    // Datagrams travel in order on loopback: once the marker is heard, a withdrawal would have been too.
    SendMarker("after");
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 2; }));
    // Nothing but the marker's add event followed.
    EXPECT_EQ(Events.size(), before + 1);
    EXPECT_EQ(Events.back(), "+after@127.0.0.1");
}

TEST_F(AnnouncementTest, SwitchedOffInTheRegistryNothingIsSentButOthersAreHeard)
{
    TRegistryStore& store = TRegistryStore::Default();
    ASSERT_TRUE(store.OpenKey(THive::LocalMachine, AnnouncementConfigPath, true));
    // A value of 0 switches announcing off; the key is created first if it is missing.
    ASSERT_TRUE(store.WriteDWord(THive::LocalMachine, AnnouncementConfigPath, AnnouncementActivateValue, 0));
    Endpoint.Multicast = false;
    Endpoint.GroupAddr = "127.0.0.1";
    ASSERT_TRUE(Listen());
    TServicesAnnouncementServer server(Endpoint);
    server.AddService("Tervalon", "Quiet", 7001);
    server.StartAnnouncement();
    EXPECT_FALSE(server.Announcing());
    SendMarker("other");
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() >= 1; }));
    // Handles anything still queued, so an announcement from the quiet server would show up in
    // Events.
    Loop->ProcessMessages();
    EXPECT_EQ(Events, std::vector<String>{"+other@127.0.0.1"});

    // The switch is read at every start.
    ASSERT_TRUE(store.WriteDWord(THive::LocalMachine, AnnouncementConfigPath, AnnouncementActivateValue, 1));
    // The same server, with its service still listed, now announces, and Quiet becomes the second
    // heard entry.
    server.StartAnnouncement();
    EXPECT_TRUE(server.Announcing());
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 2; }));
}

TEST_F(AnnouncementTest, ExpiryTimerDropsSilentServices)
{
    Endpoint.Multicast = false;
    Endpoint.GroupAddr = "127.0.0.1";
    ASSERT_TRUE(Listen());
    uint32_t clock = 5000;
    // From now on the client reads time from this local clock, so the marker is stamped 5000.
    Client->SetTickSource([&] { return clock; });
    SendMarker("silent");
    ASSERT_TRUE(RunUntil([&] { return Client->HeardCount() == 1; }));
    // One past AnnouncementExpiry is the first tick at which a silent entry is dropped, matching
    // the 20001 ms case in the client tests.
    clock += AnnouncementExpiry + 1;
    Client->CheckExpiry();
    EXPECT_EQ(Client->HeardCount(), 0);
    EXPECT_EQ(Events.back(), "-silent@127.0.0.1");
}

} // namespace
