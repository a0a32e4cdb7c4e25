// Starts the real services on free loopback ports and holds a thousand connections on each port that never
// log in, each sending most of a 9.5 MiB frame or packet: the service stays small, logs why it closed them,
// and a fresh administrator or phone is still answered within a second. Then a thousand phones connect to
// the streaming server at once, and every one of them streams.
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminClient.h"
#include "UCustomTervalonProtocolServer.h"
#include "UFieldCasterLogConfig.h"
#include "UFieldCasterServerConfig.h"
#include "UPhoneSimulator.h"
#include "URegistryStore.h"
#include "UStreamProtocol.h"
#include "UStreamServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

using namespace fc;
using namespace fc::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Peers = 1000;
constexpr uint32_t HostileSize = 9961472; // 9.5 MiB
// What each peer sends of it: most, as a slow peer would before its last bytes.
constexpr size_t HostileSent = HostileSize - 512 * 1024;
constexpr long MaxGrowthKilobytes = 100 * 1024;
constexpr auto FreshAnswer = std::chrono::seconds(1);
constexpr const char* PhoneKey = "before-login-e2e-key";

// ---- What the peers send first: the head of a frame or packet that claims HostileSize bytes

TBytes AdminFrameHead()
{
    const String name = "TCommCommandFCSGetStatus";
    TBytes head;
    EncodeCommandFrame(name, nullptr, head);
    const auto put = [&head](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(4, HostileSize - AdminFrameHeadLength);
    put(10 + name.size(), static_cast<uint32_t>(HostileSize - 14 - name.size()));
    return head;
}

TBytes StreamPacketHead()
{
    TBytes head(TMediaPacketHead::Size);
    TKRXProtocolHeader packet;
    packet.Length = HostileSize;
    packet.PacketType = KRXPacketMedia;
    packet.Write(head.data());
    TKRXProtocolMediaHeader media;
    media.NameLength = 1;
    media.Name[0] = 'x';
    media.MediaKind = KRXMediaVideo;
    media.Format = KRXVideoJPEG;
    media.DataLength = HostileSize - static_cast<uint32_t>(TMediaPacketHead::Size);
    media.Write(head.data() + TKRXProtocolHeader::Size);
    return head;
}

// ---- Sockets on the loopback, many at once

int ConnectTo(uint16_t port, bool blocking = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // A small send buffer: a peer the service refuses learns it after a few blocks, not megabytes.
    const int sendBuffer = 32 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
    if (!blocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Connections that never log in. Each sends Head, then zeros, as fast as the service takes them, until it
// has sent HostileSent bytes or the service has closed it.
class THeldPeers {
public:
    THeldPeers(uint16_t port, int count)
    {
        for (int i = 0; i < count; ++i) FPeers.push_back({ConnectTo(port, false)});
    }
    ~THeldPeers()
    {
        for (const TPeer& p : FPeers) ::close(p.Fd);
    }
    THeldPeers(const THeldPeers&) = delete;
    THeldPeers& operator=(const THeldPeers&) = delete;

    // Goes on while Between (run between rounds) answers true; false when it stopped early or at the deadline.
    bool Send(const TBytes& head, const std::function<bool()>& between)
    {
        static const TBytes zeros(256 * 1024);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::vector<pollfd> fds;
        std::vector<TPeer*> owners;
        for (;;) {
            fds.clear();
            owners.clear();
            for (TPeer& p : FPeers) {
                if (p.Closed || p.Sent >= HostileSent) continue;
                fds.push_back({p.Fd, POLLIN | POLLOUT, 0});
                owners.push_back(&p);
            }
            if (fds.empty()) return true;
            if (!between() || Clock::now() > deadline) return false;
            if (::poll(fds.data(), fds.size(), 100) < 0) return false;
            for (size_t i = 0; i < fds.size(); ++i) {
                TPeer& p = *owners[i];
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Drain(p);
                if (p.Closed || !(fds[i].revents & POLLOUT)) continue;
                const uint8_t* data = p.Sent < head.size() ? head.data() + p.Sent : zeros.data();
                const size_t len = p.Sent < head.size() ? head.size() - p.Sent : std::min(zeros.size(), HostileSent - p.Sent);
                const ssize_t n = ::send(p.Fd, data, len, MSG_NOSIGNAL);
                if (n > 0)
                    p.Sent += static_cast<size_t>(n);
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    p.Closed = true;
            }
        }
    }

    int Closed() const
    {
        return static_cast<int>(std::count_if(FPeers.begin(), FPeers.end(), [](const TPeer& p) { return p.Closed; }));
    }

private:
    struct TPeer {
        int Fd = -1;
        size_t Sent = 0;
        bool Closed = false;
    };

    // What the service sends (its login request or challenge) is read and dropped; an end or a reset marks
    // the peer closed.
    static void Drain(TPeer& p)
    {
        uint8_t block[4096];
        for (;;) {
            const ssize_t n = ::recv(p.Fd, block, sizeof block, 0);
            if (n > 0) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) p.Closed = true;
            return;
        }
    }

    std::vector<TPeer> FPeers;
};

// ---- A fresh client of each kind

// Logged in with the empty password and answered a request, within the time-out.
bool AdminAnswers(uint16_t port, const char* operation, std::chrono::milliseconds timeout)
{
    try {
        TAdminClient client(timeout);
        client.Connect("127.0.0.1", port, false);
        if (!client.Login("")) return false;
        TAdminOperations ops(client);
        const TAdminFrame answer = ops.Run(operation);
        return !answer.Command.empty();
    } catch (const EAdminClientError&) {
        return false;
    }
}

// One phone driven from a poll loop: its challenge is kept until Answer, then a description and frames go
// out once it is accepted.
class TSwarmPhone {
public:
    explicit TSwarmPhone(uint16_t port) : Fd(ConnectTo(port, false))
    {
        FReader.OnChallenge = [this](const TAuthBytes& nonce) {
            FNonce = nonce;
            Challenged = true;
        };
        FReader.OnResult = [this](uint8_t, uint8_t code) {
            Result = code;
            if (code != KRXResultAccepted) return;
            TPhoneSimOptions description;
            description.Brand = "Swarm";
            Queue(BuildTextPacket(BuildDeviceDescription(description)));
            static const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
            for (int i = 0; i < 3; ++i) Queue(BuildMediaPacket("swarm", KRXMediaVideo, KRXVideoJPEG, jpeg, sizeof jpeg));
        };
    }
    ~TSwarmPhone() { ::close(Fd); }
    TSwarmPhone(const TSwarmPhone&) = delete;
    TSwarmPhone& operator=(const TSwarmPhone&) = delete;

    // Reads and writes what it can; false once the service has closed it.
    bool Pump(short revents)
    {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t block[4096];
            for (;;) {
                const ssize_t n = ::recv(Fd, block, sizeof block, 0);
                if (n > 0) {
                    FIn.insert(FIn.end(), block, block + n);
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Closed = true;
                break;
            }
            const int64_t used = FReader.InputData(FIn.data(), FIn.size());
            if (used < 0) Closed = true;
            if (used > 0) FIn.erase(FIn.begin(), FIn.begin() + used);
        }
        while (!Closed && !FOut.empty()) {
            const ssize_t n = ::send(Fd, FOut.data(), FOut.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) Closed = true;
                break;
            }
            FOut.erase(FOut.begin(), FOut.begin() + n);
        }
        return !Closed;
    }
    void Answer() { Queue(BuildAuthAnswerPacket("swarm", ComputeAuthAnswer(FNonce, PhoneKey))); }
    // Accepted, and everything it had to say has left.
    bool Streamed() const { return Result == KRXResultAccepted && FOut.empty(); }
    short Events() const { return static_cast<short>(POLLIN | (FOut.empty() ? 0 : POLLOUT)); }

    const int Fd;
    bool Challenged = false;
    int Result = -1;
    bool Closed = false;

private:
    void Queue(const TBytes& packet) { FOut.insert(FOut.end(), packet.begin(), packet.end()); }

    TAuthBytes FNonce{};
    TPhoneStreamReader FReader;
    TBytes FIn;
    TBytes FOut;
};

using TPhones = std::vector<std::unique_ptr<TSwarmPhone>>;

// Drives the phones until each is Done or closed; false at the deadline.
bool DrivePhones(TPhones& phones, const std::function<bool(const TSwarmPhone&)>& done, Clock::time_point deadline)
{
    std::vector<pollfd> fds;
    std::vector<TSwarmPhone*> owners;
    for (;;) {
        fds.clear();
        owners.clear();
        for (auto& phone : phones) {
            if (phone->Closed || done(*phone)) continue;
            fds.push_back({phone->Fd, phone->Events(), 0});
            owners.push_back(phone.get());
        }
        if (fds.empty()) return true;
        if (Clock::now() > deadline) return false;
        if (::poll(fds.data(), fds.size(), 100) < 0) return false;
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) owners[i]->Pump(fds[i].revents);
    }
}

// Every phone is challenged before any answers, so all wait to authenticate at the same moment; then each
// answers and streams. False at the deadline.
bool RunPhones(TPhones& phones, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    if (!DrivePhones(phones, [](const TSwarmPhone& p) { return p.Challenged; }, deadline)) return false;
    for (auto& phone : phones)
        if (!phone->Closed) phone->Answer();
    return DrivePhones(phones, [](const TSwarmPhone& p) { return p.Streamed(); }, deadline);
}

bool PhoneAccepted(uint16_t port, std::chrono::milliseconds timeout)
{
    TPhones one;
    one.push_back(std::make_unique<TSwarmPhone>(port));
    return RunPhones(one, timeout) && one[0]->Streamed();
}

size_t Occurrences(const String& text, const String& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != String::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// ---- The services, on a throw-away registry with their log in the sandbox

class PeersBeforeLogin : public ::testing::Test {
protected:
    void Configure(int deviceSlots)
    {
        TRegistryStore::Default().SetPath(Sandbox.Registry);
        TRegistryStore& reg = TRegistryStore::Default();
        const String key = "Software\\Tervalon Field Caster Server\\Config\\Stream";
        ASSERT_TRUE(reg.OpenKey(THive::LocalMachine, key, true));
        ASSERT_TRUE(reg.WriteString(THive::LocalMachine, key, "ApplicationKey", PhoneKey));
        ASSERT_TRUE(reg.WriteDWord(THive::LocalMachine, key, "DeviceSlots", static_cast<uint32_t>(deviceSlots)));
        TFieldCasterServerLogConfigData log;
        log.Directory = Sandbox.Dir.Path + "/";
        ASSERT_TRUE(WriteFieldCasterLogConfig(log));
        TRegistryStore::Default().SetPath({});
    }

    // The streaming server's daily log, all of it, and its size.
    std::vector<std::filesystem::path> DailyLogFiles() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(Sandbox.Dir.Path))
            if (entry.path().filename().string().rfind("LogFC_", 0) == 0) files.push_back(entry.path());
        return files;
    }
    String DailyLog() const
    {
        String all;
        for (const auto& file : DailyLogFiles()) {
            std::ifstream in(file);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }
    uintmax_t DailyLogSize() const
    {
        uintmax_t size = 0;
        std::error_code gone;
        for (const auto& file : DailyLogFiles()) size += std::filesystem::file_size(file, gone);
        return size;
    }

    // Holds the peers on Port while they send, stopping them early once the service has grown past the
    // bound; before they send and after, a fresh client must be answered in time. The service's output is
    // read all along, so a line per closed peer never blocks it.
    void HoldPeers(TServiceProcess& service, uint16_t port, const TBytes& head,
                   const std::function<bool()>& freshAnswered)
    {
        const long before = ProcessStatusKilobytes(service.Pid(), "VmHWM");
        ASSERT_GT(before, 0);
        std::atomic<bool> held{true};
        std::thread reader([&] {
            while (held) service.ReadAvailable(std::chrono::milliseconds(20));
        });
        long growth = 0;
        {
            THeldPeers peers(port, Peers);
            // Sitting on their connections, they keep no one out.
            auto start = Clock::now();
            EXPECT_TRUE(freshAnswered());
            EXPECT_LE(Clock::now() - start, FreshAnswer);

            EXPECT_TRUE(peers.Send(head, [&] {
                growth = ProcessStatusKilobytes(service.Pid(), "VmHWM") - before;
                return growth <= MaxGrowthKilobytes;
            }));
            EXPECT_LE(growth, MaxGrowthKilobytes) << "kB";
            EXPECT_EQ(peers.Closed(), Peers) << "every peer was closed before its frame was in";

            start = Clock::now();
            EXPECT_TRUE(freshAnswered());
            EXPECT_LE(Clock::now() - start, FreshAnswer);
        }
        held = false;
        reader.join();
    }

    TServiceSandbox Sandbox{"fc-before-login-e2e"};
};

} // namespace

// ---- A thousand peers that never log in, on each port

struct TPortCase {
    const char* Name;
    TService Service;
    bool StreamPort;      // else the administration port
    TBytes (*Head)();
    const char* Operation; // a fresh administrator's request; on the stream port a fresh phone streams
    String Line;          // in the daily log, or on standard error for the control server
};

class PeersOnAPort : public PeersBeforeLogin, public ::testing::WithParamInterface<TPortCase> {};

TEST_P(PeersOnAPort, KeepTheServiceSmallAndAFreshClientIsAnsweredWithinASecond)
{
    const TPortCase& c = GetParam();
    if (c.Service == TService::Streaming) Configure(32);
    const auto server = Sandbox.Start(c.Service);
    ASSERT_FALSE(HasFailure());
    HoldPeers(*server, c.StreamPort ? server->StreamPort : server->AdminPort, c.Head(), [&] {
        return c.StreamPort ? PhoneAccepted(server->StreamPort, FreshAnswer)
                            : AdminAnswers(server->AdminPort, c.Operation, FreshAnswer);
    });
    EXPECT_EQ(server->Stop(), 0);
    const String log = c.Service == TService::Streaming ? DailyLog() : server->Err;
    EXPECT_NE(log.find(c.Line), String::npos) << log.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PeersOnAPort,
    ::testing::Values(
        TPortCase{"StreamingAdministration", TService::Streaming, false, AdminFrameHead, "status",
                  "Administration connection from 127.0.0.1 closed: frame of 9961472 bytes, over the bound of 65536 "
                  "before login"},
        TPortCase{"Stream", TService::Streaming, true, StreamPacketHead, "",
                  "Stream connection from 127.0.0.1 closed: packet of 9961472 bytes, over the bound of 65536 before "
                  "authentication"},
        TPortCase{"ControlAdministration", TService::Control, false, AdminFrameHead, "config get",
                  "FieldCasterControlServer: Administration connection from 127.0.0.1 closed: frame of 9961472 "
                  "bytes, over the bound of 65536 before login\n"}),
    [](const ::testing::TestParamInfo<TPortCase>& info) { return String(info.param.Name); });

// ---- A thousand phones at once

// Every slot's phone reconnecting at once is let through: none is dropped as a peer that has not
// authenticated, each takes a slot, and each one's description and frames are taken.
TEST_F(PeersBeforeLogin, AThousandPhonesConnectingAtOnceAllStream)
{
    Configure(1024);
    const auto server = Sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    TPhones phones;
    for (int i = 0; i < Peers; ++i) phones.push_back(std::make_unique<TSwarmPhone>(server->StreamPort));
    EXPECT_TRUE(RunPhones(phones, std::chrono::seconds(30)));
    EXPECT_EQ(std::count_if(phones.begin(), phones.end(), [](const auto& p) { return p->Streamed(); }), Peers);

    // The service lists them all, each on a slot of its own, and took every description.
    TAdminClient admin;
    admin.Connect("127.0.0.1", server->AdminPort, false);
    ASSERT_TRUE(admin.Login(""));
    const TAdminFrame frame = TAdminOperations(admin).Run("status");
    TCommCommandFCSStatus status;
    ASSERT_TRUE(status.LoadParams(*frame.Params));
    ASSERT_EQ(status.DeviceConnections.Count(), Peers);
    std::set<String> slots;
    for (int i = 0; i < status.DeviceConnections.Count(); ++i) slots.insert(status.DeviceConnections[i].Device);
    EXPECT_EQ(slots.size(), size_t{Peers});
    EXPECT_EQ(slots.count(""), 0u);
    // Each description is logged once it has been taken; the log is read again only when it has grown.
    size_t logged = 0;
    uintmax_t seen = 0;
    EXPECT_TRUE(SpinUntil([&] {
        if (const uintmax_t size = DailyLogSize(); size != seen) {
            seen = size;
            logged = Occurrences(DailyLog(), "DeviceModel: Swarm-");
        }
        return logged == size_t{Peers};
    })) << logged << " descriptions";
    EXPECT_TRUE(std::none_of(phones.begin(), phones.end(), [](const auto& p) { return p->Closed; }));

    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(DailyLog().find("wait to authenticate"), String::npos);
}
