/*
 * Drives TServicesAnnouncementClient without a network: datagrams built by BuildAnnouncementPacket
 * go straight to ProcessPacket with a sender address, and the fixture's Clock replaces the tick
 * source, so expiry is tested by moving it. The two callbacks record added and removed services as
 * "+" and "-" strings, and tests compare the events in order as a list. The client keeps a heard
 * table keyed by sender, network and service, plus a network table holding the sorted service
 * names heard on each network. The tests cover refresh, withdrawal, rejection, expiry, the table's
 * bound, and that the network table always equals one rebuilt from the heard table.
 */
#include "UTServicesAnnouncementClient.h"

#include "UFuncoes.h"
#include "USharedTimer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace fc;

namespace {

// Builds a whole datagram of the given type from (network, service, port) triples.
TBytes Datagram(uint8_t type, const std::vector<std::tuple<String, String, uint16_t>>& services)
{
    TAnnouncedServicesList list;
    for (const auto& [network, service, port] : services)
        list.Add(network, service, port);
    return BuildAnnouncementPacket(type, list);
}

// A listener that is never opened; datagrams are handed to it directly, on a clock the test turns.
class AnnouncementClientTest : public ::testing::Test {
protected:
    AnnouncementClientTest()
    {
        // The timer engine is created before the client, and the destructor frees it only after
        // the client is reset.
        CreateSharedTimerEngine();
        TAnnouncementEndpoint endpoint;
        endpoint.LocalAddresses = {"127.0.0.1"};
        Client = std::make_unique<TServicesAnnouncementClient>(endpoint);
        // From here on, every time the client reads comes from Clock, which starts at 1000 ms.
        Client->SetTickSource([this] { return Clock; });
        Client->OnServiceAdded = [this](TServicesAnnouncementClient&, TAnnouncedServiceData& s) {
            Events.push_back("+" + s.Network + "/" + s.Service + "@" + s.Server + ":" + std::to_string(s.Port));
        };
        Client->OnServiceRemoved = [this](TServicesAnnouncementClient&, TAnnouncedServiceData& s) {
            Events.push_back("-" + s.Network + "/" + s.Service + "@" + s.Server + ":" + std::to_string(s.Port));
        };
    }
    ~AnnouncementClientTest() override
    {
        Client.reset();
        FreeSharedTimerEngine();
    }

    // The sender is the address the client records as the service's server.
    void Hear(const String& sender, const TBytes& data)
    {
        Client->ProcessPacket(sender, data.data(), static_cast<int32_t>(data.size()));
    }

    uint32_t Clock = 1000;
    std::unique_ptr<TServicesAnnouncementClient> Client;
    std::vector<String> Events;
};

TEST_F(AnnouncementClientTest, AnnouncementsAddRefreshAndWithdraw)
{
    // One socket for the single local address in the endpoint.
    EXPECT_EQ(Client->SocketCount(), 1u);
    Hear("10.0.0.1", Datagram(AnnouncementServiceList, {{"Tervalon", "Stream", 7001}, {"Tervalon", "Stream @SECURE", 7002}}));
    ASSERT_EQ(Client->HeardCount(), 2);
    EXPECT_EQ(Client->Heard(0)->LastSeen, 1000u);

    // The same services again refresh their time without an event; another sender is another service.
    Clock = 4000;
    // Network and service names match regardless of case, so this refreshes the first entry
    // without an event while the second keeps its old time.
    Hear("10.0.0.1", Datagram(AnnouncementServiceList, {{"TERVALON", "stream", 7001}}));
    EXPECT_EQ(Client->Heard(0)->LastSeen, 4000u);
    EXPECT_EQ(Client->Heard(1)->LastSeen, 1000u);
    Hear("10.0.0.2", Datagram(AnnouncementServiceList, {{"Tervalon", "Stream", 7001}}));
    EXPECT_EQ(Client->HeardCount(), 3);

    Hear("10.0.0.1", Datagram(AnnouncementWithdrawal, {{"Tervalon", "Stream @SECURE", 7002}}));
    Hear("10.0.0.1", Datagram(AnnouncementWithdrawal, {{"Tervalon", "Unknown", 7009}})); // nothing to remove
    EXPECT_EQ(Events, (std::vector<String>{"+Tervalon/Stream@10.0.0.1:7001", "+Tervalon/Stream @SECURE@10.0.0.1:7002",
                                           "+Tervalon/Stream@10.0.0.2:7001", "-Tervalon/Stream @SECURE@10.0.0.1:7002"}));
    // Both senders' Stream fold into one name on one network, and the withdrawn secure entry
    // leaves no name behind.
    ASSERT_EQ(Client->NetworkCount(), 1);
    TServiceNetwork* network = Client->LocateNetwork("tervalon");
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->Services, TStringArray{"Stream"});
    // With false the tag is part of the name; with true, "Stream @SECURE" matches the plain
    // "Stream", so the tag is ignored.
    EXPECT_TRUE(network->ServiceExists("STREAM", false));
    EXPECT_FALSE(network->ServiceExists("Stream @SECURE", false));
    EXPECT_TRUE(network->ServiceExists("Stream @SECURE", true));
}

TEST_F(AnnouncementClientTest, InvalidAndUnknownDatagramsChangeNothing)
{
    // Dropping the last byte cuts the second entry, and the whole datagram is rejected, first
    // entry included.
    TBytes cut = Datagram(AnnouncementServiceList, {{"N", "A", 1}, {"N", "B", 2}});
    cut.pop_back();
    Hear("10.0.0.1", cut);
    TBytes otherType = Datagram(AnnouncementServiceList, {{"N", "A", 1}});
    // Byte 7 holds the datagram's type; 3 is neither a list nor a withdrawal, so the datagram is
    // ignored.
    otherType[7] = 3;
    Hear("10.0.0.1", otherType);
    EXPECT_EQ(Client->HeardCount(), 0);
    EXPECT_TRUE(Events.empty());
}

TEST_F(AnnouncementClientTest, SilentServicesExpireAfterTwentySeconds)
{
    Hear("10.0.0.1", Datagram(AnnouncementServiceList, {{"N", "A", 1}, {"N", "B", 2}}));
    Clock += 15000;
    Hear("10.0.0.1", Datagram(AnnouncementServiceList, {{"N", "B", 2}}));
    Clock += 5000; // A silent for exactly 20000 ms: kept
    Client->CheckExpiry();
    EXPECT_EQ(Client->HeardCount(), 2);
    // A and B were heard at 1000, and B was refreshed at 16000. At 21000 A has been silent for
    // 20000 ms and stays; at 21001 it is dropped, so expiry needs strictly more than 20000 ms.
    Clock += 1;
    Client->CheckExpiry();
    ASSERT_EQ(Client->HeardCount(), 1);
    EXPECT_EQ(Client->Heard(0)->Service, "B");
    EXPECT_EQ(Events.back(), "-N/A@10.0.0.1:1");
    // At 36001 B has been silent for 20001 ms and goes, and its network goes with its last
    // service.
    Clock += 15000;
    Client->CheckExpiry();
    EXPECT_EQ(Client->HeardCount(), 0);
    EXPECT_EQ(Client->NetworkCount(), 0);

    // The clock wraps round without expiring a fresh service.
    Clock = 0xFFFFFF00u;
    Hear("10.0.0.1", Datagram(AnnouncementServiceList, {{"N", "C", 3}}));
    // 0xFFFFFF00 + 0x200 wraps to 0x100, and unsigned subtraction still gives 512 ms of silence.
    Clock += 0x200;
    Client->CheckExpiry();
    EXPECT_EQ(Client->HeardCount(), 1);
}

TEST_F(AnnouncementClientTest, TheTableIsBounded)
{
    // Twelve senders each offer 100 new services over seven networks, 1200 in all. Offers past
    // MaxHeardServices are dropped without an event, so the event count equals the bound.
    for (int d = 0; d < 12; ++d) {
        std::vector<std::tuple<String, String, uint16_t>> services;
        for (int i = 0; i < 100; ++i)
            services.emplace_back("N" + std::to_string(i % 7), "S" + std::to_string(d * 100 + i), static_cast<uint16_t>(i + 1));
        Hear("10.0.0." + std::to_string(d + 1), Datagram(AnnouncementServiceList, services));
    }
    EXPECT_EQ(Client->HeardCount(), TServicesAnnouncementClient::MaxHeardServices);
    EXPECT_EQ(static_cast<int>(Events.size()), TServicesAnnouncementClient::MaxHeardServices);
    // Known services are still refreshed at the bound, and room made by an expiry is used again.
    Clock += 10000;
    Hear("10.0.0.1", Datagram(AnnouncementServiceList, {{"N0", "S0", 1}}));
    EXPECT_EQ(Client->Heard(0)->LastSeen, Clock);
    Clock += 15000;
    Client->CheckExpiry();
    EXPECT_EQ(Client->HeardCount(), 1);
    Hear("10.0.0.99", Datagram(AnnouncementServiceList, {{"N", "new", 9}}));
    EXPECT_EQ(Client->HeardCount(), 2);
}

// The networks kept up step by step must equal networks built anew from the heard list.
TEST_F(AnnouncementClientTest, NetworksMatchARebuildAfterEveryChange)
{
    // A fixed seed makes the 3000 steps the same on every run. The names differ only by case and
    // include the empty string, ports include 0, and about one step in three is a withdrawal.
    std::mt19937 random(7);
    const std::vector<String> networks = {"Alpha", "alpha", "Beta", "gamma", ""};
    const std::vector<String> services = {"A", "a", "B", "", "C @SECURE"};
    for (int step = 0; step < 3000; ++step) {
        const String network = networks[random() % networks.size()];
        const String service = services[random() % services.size()];
        const uint16_t port = static_cast<uint16_t>(random() % 3);
        const String sender = "10.0.0." + std::to_string(random() % 3);
        Hear(sender, Datagram(random() % 3 ? AnnouncementServiceList : AnnouncementWithdrawal, {{network, service, port}}));

        // The map sorts by folded text, so walking it gives the order Network(index) must follow;
        // an empty service name creates a network with no names.
        std::map<String, std::set<String>> rebuilt; // both folded
        auto fold = [](String s) {
            for (auto& c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        for (int i = 0; i < Client->HeardCount(); ++i) {
            auto& names = rebuilt[fold(Client->Heard(i)->Network)];
            if (!Client->Heard(i)->Service.empty())
                names.insert(fold(Client->Heard(i)->Service));
        }
        ASSERT_EQ(Client->NetworkCount(), static_cast<int>(rebuilt.size())) << step;
        int index = 0;
        for (const auto& [name, names] : rebuilt) {
            // Only the folded text of each name is compared, not the casing kept.
            TServiceNetwork* n = Client->Network(index++);
            ASSERT_EQ(fold(n->Name), name) << step;
            std::vector<String> got;
            for (const auto& s : n->Services)
                got.push_back(fold(s));
            ASSERT_EQ(got, std::vector<String>(names.begin(), names.end())) << step;
        }
    }
}

// A name already present in another case keeps its first casing, the empty name is ignored, and
// the list stays sorted regardless of case.
TEST(ServiceNetwork, AddServiceKeepsOneSortedNamePerText)
{
    TServiceNetwork network;
    network.AddService("beta");
    network.AddService("Alpha");
    network.AddService("ALPHA");
    network.AddService("");
    network.AddService("Gamma @SECURE");
    EXPECT_EQ(network.Services, (TStringArray{"Alpha", "beta", "Gamma @SECURE"}));
    EXPECT_TRUE(network.ServiceExists("gamma", true));
    EXPECT_FALSE(network.ServiceExists("gamma", false));
}

} // namespace
