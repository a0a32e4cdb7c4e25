// Starts the real services on free loopback ports and floods a port that waits for logins with bare
// connections from 127.0.0.1, as fast as the service closes them. A client on 127.0.0.2 that takes its time
// (the flood has had its places closed several times over before it answers) still logs in or
// authenticates, and the closes are told in at most one line a second. Likewise, while 127.0.0.1 holds every
// place of a service's HTTP port, a request from 127.0.0.2 is answered in the place of its oldest connection.
#include "AuthenticatingPhoneTestSupport.h"
#include "FreePortTestSupport.h"
#include "IdleViewersTestSupport.h"
#include "MachineTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminClient.h"
#include "UCustomTervalonProtocolServer.h"
#include "UDescriptorShortage.h"
#include "UFieldCasterServerLibrary.h"
#include "UStreamProtocol.h"
#include "UStreamServer.h"
#include "UWaitingConnections.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ClientAddress = "127.0.0.2";
// The flood's connections the service closes while the client waits, in waiting places: under a rule that
// closes the port's oldest, the client would have been closed long before.
constexpr int Pressure = 4;
constexpr int MaxFloodConnections = 50000;
constexpr auto MaxFloodTime = std::chrono::seconds(60);

// Bare connections that never log in, from 127.0.0.1, or each from an address of its own of 127.3.0.0/16 (Spread).
// It keeps Held of them open, so the port's waiting places stay full, and opens another for each the service closes,
// until stopped or at its bounds.
class TFlood {
public:
    TFlood(uint16_t port, int held, bool spread = false)
        : FThread([this, port, held, spread] { Run(port, held, spread); })
    {
    }
    ~TFlood()
    {
        FStop = true;
        FThread.join();
    }
    TFlood(const TFlood&) = delete;
    TFlood& operator=(const TFlood&) = delete;

    std::atomic<int> Opened{0};
    std::atomic<int> Closed{0};

private:
    void Run(uint16_t port, int held, bool spread)
    {
        const auto deadline = Clock::now() + MaxFloodTime;
        std::vector<pollfd> open;
        // Spread: the address each open connection left from, and those free, so that none holds two.
        std::vector<String> from;
        std::vector<String> free;
        for (int i = 0; spread && i < held; ++i)
            free.push_back("127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        while (!FStop && Clock::now() < deadline) {
            while (static_cast<int>(open.size()) < held && Opened < MaxFloodConnections) {
                const String address = spread ? free.back() : String();
                const int fd = ConnectLoopback(port, spread ? address.c_str() : nullptr);
                if (fd < 0) break;
                if (spread) free.pop_back();
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                open.push_back({fd, POLLIN, 0});
                from.push_back(address);
                ++Opened;
            }
            if (::poll(open.data(), open.size(), 50) < 0) break;
            // What the service sends (a challenge) is dropped; its end closes the connection here too.
            for (size_t i = open.size(); i-- > 0;) {
                const pollfd& p = open[i];
                if (!p.revents) continue;
                char block[512];
                ssize_t n;
                while ((n = ::recv(p.fd, block, sizeof block, 0)) > 0) {}
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                ::close(p.fd);
                ++Closed;
                if (spread) free.push_back(from[i]);
                open[i] = open.back();
                open.pop_back();
                from[i] = from.back();
                from.pop_back();
            }
        }
        for (const pollfd& p : open) ::close(p.fd);
    }

    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The flood has had Pressure times the port's waiting places closed since this was made.
class TSlowAnswer {
public:
    TSlowAnswer(const TFlood& flood, int places) : FFlood(flood), FUntil(flood.Closed + Pressure * places) {}
    bool Wait() const
    {
        return SpinUntil([this] { return FFlood.Closed >= FUntil; }, std::chrono::seconds(30));
    }

private:
    const TFlood& FFlood;
    const int FUntil;
};

// An administrator on the client's address: connected, it waits, then logs in. False when closed.
bool AdministratorLogsIn(uint16_t port, const std::function<bool()>& wait)
{
    try {
        TAdminClient client;
        client.SetLocalAddress(ClientAddress);
        client.Connect("127.0.0.1", port, false);
        return wait() && client.Login("");
    } catch (const EAdminClientError& e) {
        ADD_FAILURE() << e.what();
        return false;
    }
}

struct TFloodedPort {
    const char* Name;
    TService Service;
    bool StreamPort; // else the administration port
    const char* Waiting; // what the line about the closes says
};

void PrintTo(const TFloodedPort& c, std::ostream* out)
{
    *out << c.Name;
}

// A client on the client's address that takes its time (wait) before it logs in or answers its challenge: served.
bool SlowClientServed(const TFloodedPort& c, uint16_t port, const std::function<bool()>& wait)
{
    if (!c.StreamPort) return AdministratorLogsIn(port, wait);
    TAuthenticatingPhone phone(port, ClientAddress);
    if (!phone.Challenged()) return false;
    return wait() && phone.Answer(DefaultApplicationKey) == KRXResultAccepted;
}

// Waits for the flood to have had Pressure times the places closed.
std::function<bool()> Slowly(const TFlood& flood, int places)
{
    return [&flood, places] {
        const bool waited = TSlowAnswer(flood, places).Wait();
        EXPECT_TRUE(waited) << flood.Closed << " closed";
        return waited;
    };
}

class AdmissionByAddress : public ::testing::TestWithParam<TFloodedPort> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Sandbox.LogConfigured);
        ASSERT_TRUE(Files.Enough()) << Files.Lacking();
    }
    // The service raises its limit of open files to the hard one it inherits, and its places grow with it.
    static int Places() { return (GetParam().StreamPort ? DefaultDeviceSlots : 0) + WaitingPlacesFor(OpenFilesLimit().Hard); }

    String Logged(TServiceProcess& service) const { return Sandbox.Logged(GetParam().Service, service); }

    TServiceSandbox Sandbox{"fc-admission-e2e"};
    // The flood's connections and the clients'.
    const TOpenFiles Files{static_cast<uint64_t>(Places()) + 512};
};

} // namespace

TEST_P(AdmissionByAddress, AFloodFromOneAddressKeepsNoSlowClientOfAnotherOut)
{
    const TFloodedPort& c = GetParam();
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());
    const uint16_t port = c.StreamPort ? server->StreamPort : server->AdminPort;
    const int places = Places();
    const auto start = Clock::now();
    {
        TOutputReader reader(*server);
        TFlood flood(port, places + 32);
        ASSERT_TRUE(SpinUntil([&] { return flood.Closed > 0; }, std::chrono::seconds(30))) << "the places filled";
        EXPECT_TRUE(SlowClientServed(c, port, Slowly(flood, places)));
    }
    // A line held back is told up to a second after the last close, until the service stops.
    EXPECT_EQ(server->Stop(), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const String log = Logged(*server);
    const size_t lines = Occurrences(log, String(" connections wait ") + c.Waiting);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(static_cast<double>(lines), seconds + 1) << "in " << seconds << " s";
    EXPECT_EQ(log.find(String("connection from ") + ClientAddress), String::npos) << log.substr(0, 2000);
}

// A flood from as many addresses as the port has places and more, one connection each: every address holds as many
// as any other, and a rule that closes the port's oldest would close a client within a round trip. A client whose
// address logged in or authenticated before keeps its place however long it takes, and on an administration port
// so does a first-time client that has sent something.
TEST_P(AdmissionByAddress, AFloodFromManyAddressesKeepsNoReturningOrSpeakingClientOut)
{
    const TFloodedPort& c = GetParam();
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());
    const uint16_t port = c.StreamPort ? server->StreamPort : server->AdminPort;
    const int places = Places();
    ASSERT_TRUE(SlowClientServed(c, port, [] { return true; })) << "before the flood";
    // Its first frame is in before the flood's first close.
    TAdminClient speaking;
    if (!c.StreamPort) {
        speaking.SetLocalAddress("127.0.0.3");
        speaking.Connect("127.0.0.1", port, false);
        speaking.Send(speaking.QualifiedName("Pong"), nullptr);
    }

    TFlood flood(port, places + 32, true);
    ASSERT_TRUE(SpinUntil([&] { return flood.Closed > 0; }, std::chrono::seconds(30))) << "the places filled";
    const auto slowly = Slowly(flood, places);
    EXPECT_TRUE(SlowClientServed(c, port, slowly)) << "returning client";
    if (!c.StreamPort) {
        try {
            EXPECT_TRUE(slowly() && speaking.Login("")) << "first-time administrator that spoke";
        } catch (const EAdminClientError& e) {
            ADD_FAILURE() << "first-time administrator that spoke: " << e.what();
        }
    }
    EXPECT_EQ(server->Stop(), 0);
}

// Each of Count addresses of 127.1.0.0/16 logs in or authenticates once, from Threads threads; how many did.
int OthersProveThemselves(const TFloodedPort& c, uint16_t port, int count)
{
    constexpr int Threads = 4;
    std::atomic<int> proved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int n = t; n < count; n += Threads) {
                const std::string address = SpreadLoopbackAddress(1, static_cast<unsigned>(n) + 1);
                bool done = false;
                if (c.StreamPort) {
                    TAuthenticatingPhone phone(port, address.c_str());
                    done = phone.Challenged() && phone.Answer(DefaultApplicationKey) == KRXResultAccepted;
                } else {
                    try {
                        TAdminClient client;
                        client.SetLocalAddress(address);
                        client.Connect("127.0.0.1", port, false);
                        done = client.Login("");
                    } catch (const EAdminClientError&) {
                    }
                }
                if (done) ++proved;
            }
        });
    for (std::thread& thread : threads) thread.join();
    return proved;
}

// A port remembers as many addresses that proved themselves as its table holds, each for an hour: others filling
// the table one after the other push out no proof made within the hour, so the returning client keeps its place
// under a flood from many addresses as it did before they came.
TEST_P(AdmissionByAddress, AProofOutlastsAFullTableOfOtherProofs)
{
    const TFloodedPort& c = GetParam();
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());
    const uint16_t port = c.StreamPort ? server->StreamPort : server->AdminPort;
    const int places = Places();
    ASSERT_TRUE(SlowClientServed(c, port, [] { return true; })) << "before the others";
    const int others = static_cast<int>(TProvenAddresses::DefaultCapacity);
    ASSERT_EQ(OthersProveThemselves(c, port, others), others);

    TFlood flood(port, places + 32, true);
    ASSERT_TRUE(SpinUntil([&] { return flood.Closed > 0; }, std::chrono::seconds(30))) << "the places filled";
    EXPECT_TRUE(SlowClientServed(c, port, Slowly(flood, places))) << "returning client";
    EXPECT_EQ(server->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, AdmissionByAddress,
    ::testing::Values(TFloodedPort{"StreamingAdministration", TService::Streaming, false, "for their login"},
                      TFloodedPort{"Stream", TService::Streaming, true, "to authenticate"},
                      TFloodedPort{"ControlAdministration", TService::Control, false, "for their login"}),
    [](const ::testing::TestParamInfo<TFloodedPort>& info) { return String(info.param.Name); });

// ---- The HTTP places

namespace {

// The HTTP port's places, and a request each service answers at once.
constexpr int HTTPPlaces = 8192;

struct THTTPHeldPort {
    const char* Name;
    TService Service;
    const char* Holding; // what each holder from 127.0.0.1 asked for; it keeps its connection afterwards
    const char* Asked;   // what the client on the other address asks
};

void PrintTo(const THTTPHeldPort& c, std::ostream* out)
{
    *out << c.Name;
}

// One request from the address with its answer's status line; empty when closed unanswered.
String StatusLineFrom(uint16_t port, const char* from, const char* target)
{
    const int fd = ConnectLoopback(port, from);
    if (fd < 0) return {};
    const String request = String("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    String in;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto end = Clock::now() + Deadline;
        while (in.find("\r\n") == String::npos && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char block[4096];
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0) break;
            in.append(block, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return in.substr(0, in.find("\r\n"));
}

class HTTPPlacesByAddress : public ::testing::TestWithParam<THTTPHeldPort> {
protected:
    void SetUp() override
    {
        if (!Files.Enough()) GTEST_SKIP() << Files.Lacking();
        ASSERT_TRUE(Sandbox.LogConfigured);
    }

    // Each holder takes a descriptor here and one in the service, which starts with this limit.
    const TOpenFiles Files{HTTPPlaces + 1024};
    TServiceSandbox Sandbox{"fc-http-places-e2e"};
};

} // namespace

TEST_P(HTTPPlacesByAddress, OneAddressHoldingEveryPlaceKeepsNoClientOfAnotherOut)
{
    const THTTPHeldPort& c = GetParam();
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());
    {
        TOutputReader reader(*server);
        TIdleViewers holders;
        const auto filling = Clock::now();
        ASSERT_TRUE(holders.Open(server->HTTPPort, c.Holding, HTTPPlaces));
        ASSERT_TRUE(holders.ReadHeads(std::chrono::seconds(60)));
        const double fillSeconds = std::chrono::duration<double>(Clock::now() - filling).count();

        // One more from the address holding them all is served in the place of its own oldest: the newcomer is
        // never the one refused.
        EXPECT_EQ(StatusLineFrom(server->HTTPPort, "127.0.0.1", c.Asked), "HTTP/1.1 200 OK");

        // A client elsewhere is served as well.
        const auto asked = Clock::now();
        EXPECT_EQ(StatusLineFrom(server->HTTPPort, ClientAddress, c.Asked), "HTTP/1.1 200 OK");
        const double answerMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        // The one that had taken nothing for longest went for the first; the second found a place free.
        EXPECT_EQ(holders.ClosedWithin(std::chrono::seconds(2)), 1);
        RecordProperty("fill_ms", static_cast<int>(fillSeconds * 1000));
        RecordProperty("answer_us", static_cast<int>(answerMs * 1000));
    }
    ::kill(server->Pid(), SIGTERM);
    EXPECT_EQ(server->WaitExit(std::chrono::seconds(60)), 0) << server->Err;
    const String log = Sandbox.Logged(c.Service, *server);
    EXPECT_EQ(Occurrences(log, "HTTP connection from 127.0.0.1 closed: " + std::to_string(HTTPPlaces) +
                                   " connections wait on the HTTP port, " + std::to_string(HTTPPlaces) +
                                   " of them from its address, this its oldest"),
              1u)
        << log.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Services, HTTPPlacesByAddress,
    ::testing::Values(THTTPHeldPort{"StreamViewers", TService::Streaming, "/Interface/Stream/GetStream?Device=DEVICE_1",
                                    "/Interface/Network/GetStatus"},
                      THTTPHeldPort{"ControlKeepAlive", TService::Control,
                                    "/Interface/StartStreamingSession?Lat=0&Lng=0",
                                    "/Interface/StartStreamingSession?Lat=0&Lng=0"}),
    [](const ::testing::TestParamInfo<THTTPHeldPort>& info) { return String(info.param.Name); });
