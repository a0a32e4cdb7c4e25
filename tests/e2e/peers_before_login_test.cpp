// Starts the real services on free loopback ports and holds a thousand connections on each port that never
// log in, each sending most of a 9.5 MiB frame or packet: the service stays small, logs why it closed them,
// and a fresh administrator or phone is still answered within a second. Then a thousand phones connect to
// the streaming server at once, and every one of them streams.
#include "FreePortTestSupport.h"
#include "HostileRecordFrames.h"
#include "MachineTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "SwarmPhoneTestSupport.h"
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

#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

// A connection that never logs in. It sends Head, then zeros, as fast as the service takes them, until it
// has sent HostileSent bytes or the service has closed it; what the service sends is dropped.
class THeldPeer : public TPolledPeer {
public:
    THeldPeer(uint16_t port, const TBytes& head) : TPolledPeer(port), FHead(head) {}

    short Wants() const override { return FSent < HostileSent ? POLLIN | POLLOUT : 0; }
    void Handle(short revents) override
    {
        static const TBytes zeros(256 * 1024);
        if (revents & (POLLIN | POLLHUP | POLLERR)) ReadAll([](const uint8_t*, size_t) {});
        if (Closed || !(revents & POLLOUT)) return;
        if (FSent < FHead.size())
            FSent += SendSome(FHead.data() + FSent, FHead.size() - FSent);
        else
            FSent += SendSome(zeros.data(), std::min(zeros.size(), HostileSent - FSent));
    }

private:
    const TBytes& FHead;
    size_t FSent = 0;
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

bool PhoneAccepted(uint16_t port, std::chrono::milliseconds timeout)
{
    TPhones one;
    one.push_back(std::make_unique<TSwarmPhone>(port, PhoneKey));
    return RunPhones(one, timeout) && one[0]->Streamed();
}

// ---- The services, on a throw-away registry with their log in the sandbox

class PeersBeforeLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Files.Enough()) GTEST_SKIP() << Files.Lacking();
    }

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
        const long before = PeakResidentKilobytes(service.Pid());
        ASSERT_GT(before, 0);
        std::atomic<bool> held{true};
        std::thread reader([&] {
            while (held) service.ReadAvailable(std::chrono::milliseconds(20));
        });
        long growth = 0;
        {
            std::vector<std::unique_ptr<THeldPeer>> peers;
            for (int i = 0; i < Peers; ++i) peers.push_back(std::make_unique<THeldPeer>(port, head));
            // Sitting on their connections, they keep no one out.
            auto start = Clock::now();
            EXPECT_TRUE(freshAnswered());
            EXPECT_LE(Clock::now() - start, FreshAnswer);

            EXPECT_TRUE(PollPeers(peers, Clock::now() + std::chrono::seconds(30), [&] {
                growth = PeakResidentKilobytes(service.Pid()) - before;
                return growth <= MaxGrowthKilobytes;
            }));
            EXPECT_LE(growth, MaxGrowthKilobytes) << "kB";
            EXPECT_TRUE(std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->Closed; }))
                << "every peer was closed before its frame was in";

            start = Clock::now();
            EXPECT_TRUE(freshAnswered());
            EXPECT_LE(Clock::now() - start, FreshAnswer);
        }
        held = false;
        reader.join();
    }

    // A descriptor a peer here and one in the service, which starts with this limit (and raises its own).
    const TOpenFiles Files{Peers + 1024};
    TServiceSandbox Sandbox{"fc-before-login-e2e"};
};

// ---- A thousand peers that never log in, on each port

struct TPortCase {
    const char* Name;
    TService Service;
    bool StreamPort;      // else the administration port
    TBytes (*Head)();
    const char* Operation; // a fresh administrator's request; on the stream port a fresh phone streams
    String Line;          // in the daily log, or on standard error for the control server
};

void PrintTo(const TPortCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PeersOnAPort : public PeersBeforeLogin, public ::testing::WithParamInterface<TPortCase> {};

} // namespace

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
    for (int i = 0; i < Peers; ++i) phones.push_back(std::make_unique<TSwarmPhone>(server->StreamPort, PhoneKey));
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
