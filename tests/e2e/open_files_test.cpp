// The streaming server and its open files, on free loopback ports. Started as from a login shell (a soft limit
// of 1,024), it runs with the hard limit and answers more phones than the soft one would have let in. Left
// with fewer descriptors than its clients need, it closes each newcomer it cannot serve at once rather than
// leaving it waiting on the port's queue, on every port, tells so in at most a line a second, and serves again
// as soon as clients leave.
#include "FreePortTestSupport.h"
#include "HTTPTestClient.h"
#include "IdleViewersTestSupport.h"
#include "MachineTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "SwarmPhoneTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminClient.h"
#include "URegistryStore.h"
#include "UStreamProtocol.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace fc;
using namespace fc::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* OpenFilesPhoneKey = "open-files-e2e-key";
constexpr int LoginShellLimit = 1024;

// A sandbox whose streaming server takes this test's phones, into Slots slots.
class TPhoneSandbox : public TServiceSandbox {
public:
    TPhoneSandbox(const String& prefix, int slots) : TServiceSandbox(prefix)
    {
        const String key = "Software\\Tervalon Field Caster Server\\Config\\Stream";
        TRegistryStore store(Registry);
        Configured = LogConfigured && store.OpenKey(THive::LocalMachine, key, true) &&
                     store.WriteString(THive::LocalMachine, key, "ApplicationKey", OpenFilesPhoneKey) &&
                     store.WriteDWord(THive::LocalMachine, key, "DeviceSlots", static_cast<uint32_t>(slots));
    }

    bool Configured = false;
};

TPhones Crowd(uint16_t port, int count)
{
    TPhones phones;
    for (int i = 0; i < count; ++i) phones.push_back(std::make_unique<TSwarmPhone>(port, OpenFilesPhoneKey));
    return phones;
}

long CountIf(const TPhones& phones, const std::function<bool(const TSwarmPhone&)>& which)
{
    return std::count_if(phones.begin(), phones.end(), [&](const auto& p) { return which(*p); });
}

// The soft limit of open files of a process, as the system shows it; 0 when unread.
uint64_t SoftLimitOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (String line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        uint64_t soft = 0;
        fields >> soft;
        return soft;
    }
    return 0;
}

// The descriptors a process holds.
std::set<int> DescriptorsOf(pid_t pid)
{
    std::set<int> held;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        held.insert(std::stoi(entry.path().filename().string()));
    return held;
}

// The soft limit that leaves the process Room descriptors to open: the lowest free number is handed out
// first, and none at or past the limit, so what it may open is the free numbers below.
rlim_t LimitLeaving(pid_t pid, int room)
{
    const std::set<int> held = DescriptorsOf(pid);
    int limit = 0;
    for (int free = 0; free < room; ++limit)
        if (!held.count(limit)) ++free;
    return static_cast<rlim_t>(limit);
}

// How many descriptors the process may still open under Limit.
int FreeBelow(pid_t pid, rlim_t limit)
{
    const std::set<int> held = DescriptorsOf(pid);
    int free = 0;
    for (rlim_t n = 0; n < limit; ++n)
        if (!held.count(static_cast<int>(n))) ++free;
    return free;
}

// Idle HTTP connections until the process has no descriptor left under Limit, at most Most. One at a time, each
// waited for until the service holds it (a request each would start a line of the log, whose file takes a
// descriptor for a moment).
std::vector<std::unique_ptr<THTTPTestConnection>> TakeEveryDescriptor(pid_t pid, rlim_t limit, uint16_t httpPort, int most)
{
    std::vector<std::unique_ptr<THTTPTestConnection>> idle;
    for (int i = 0; i < most && FreeBelow(pid, limit) > 0; ++i) {
        const int free = FreeBelow(pid, limit);
        idle.push_back(std::make_unique<THTTPTestConnection>(httpPort));
        EXPECT_TRUE(SpinUntil([&] { return FreeBelow(pid, limit) < free; }));
    }
    return idle;
}

// An administrator logged in and answered within the time-out; false when closed or silent.
bool AdministratorServed(uint16_t port, std::chrono::milliseconds timeout)
{
    try {
        TAdminClient client(timeout);
        client.Connect("127.0.0.1", port, false);
        return client.Login("") && !TAdminOperations(client).Run("status").Command.empty();
    } catch (const EAdminClientError&) {
        return false;
    }
}

} // namespace

// Started with the soft limit of a login shell, as a newcomer starts it by hand, the service raises it to the
// hard limit and says so. 1,100 phones then hold a connection at once: every slot's phone streams and each
// phone past the slots is told there is none, where at 1,024 the last of them would wait unanswered.
TEST(ServiceOpenFiles, StartedAtTheUsualSoftLimitItRunsWithTheHardOneAndAnswersMorePhones)
{
    constexpr int Slots = 1024;
    constexpr int Phones = 1100;
    const TOpenFiles files(Phones + 1024);
    if (!files.Enough()) GTEST_SKIP() << files.Lacking();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    TPhoneSandbox sandbox("fc-open-files-e2e", Slots);
    ASSERT_TRUE(sandbox.Configured);
    std::unique_ptr<TServiceProcess> server;
    {
        const TSoftOpenFilesLimit loginShell(LoginShellLimit);
        server = sandbox.Start(TService::Streaming);
    }
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(server->Out.find("open files limit " + std::to_string(limit.rlim_max) + "\n"), String::npos)
        << server->Out;
    EXPECT_EQ(SoftLimitOf(server->Pid()), limit.rlim_max);

    TPhones streaming = Crowd(server->StreamPort, Slots);
    EXPECT_TRUE(RunPhones(streaming, std::chrono::seconds(60)));
    EXPECT_EQ(CountIf(streaming, [](const TSwarmPhone& p) { return p.Streamed() && !p.Closed; }), Slots);
    // The rest come while the slots' phones stay.
    TPhones late = Crowd(server->StreamPort, Phones - Slots);
    EXPECT_TRUE(RunPhones(late, std::chrono::seconds(30)));
    EXPECT_EQ(CountIf(late, [](const TSwarmPhone& p) { return p.Result == KRXResultNoFreeSlot; }), Phones - Slots);
    EXPECT_GE(DescriptorsOf(server->Pid()).size(), size_t{Slots});

    streaming.clear();
    late.clear();
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// The service left with Room descriptors, which idle HTTP connections take: then every newcomer, on the
// stream, the administration and the HTTP port alike, is closed at once instead of waiting on the queue, and
// each port tells so in its own line at most once a second. Once the connections leave, every port serves
// again.
TEST(ServiceOpenFiles, OutOfDescriptorsItShedsNewcomersLogsOnceASecondAndServesAgainWhenClientsLeave)
{
    constexpr int Room = 16;
    TPhoneSandbox sandbox("fc-shedding-e2e", 8);
    ASSERT_TRUE(sandbox.Configured);
    const auto server = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    const auto start = Clock::now();
    const pid_t pid = server->Pid();
    const rlim_t low = LimitLeaving(pid, Room);
    const rlimit lowered{low, low};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);

    {
        const auto idle = TakeEveryDescriptor(pid, low, server->HTTPPort, 2 * Room);
        ASSERT_EQ(FreeBelow(pid, low), 0);

        const auto asked = Clock::now();
        TPhones phones = Crowd(server->StreamPort, 4);
        EXPECT_TRUE(RunPhones(phones, Deadline));
        EXPECT_EQ(CountIf(phones, [](const TSwarmPhone& p) { return p.Closed && !p.Challenged; }), 4);
        EXPECT_FALSE(AdministratorServed(server->AdminPort, Deadline));
        EXPECT_EQ(HTTPGet(server->HTTPPort, "/Interface/Network/GetStatus").Status, 0);
        EXPECT_LT(Clock::now() - asked, Deadline);
    }

    // The connections have left: each port serves again.
    EXPECT_TRUE(SpinUntil([&] { return AdministratorServed(server->AdminPort, Deadline); }));
    EXPECT_EQ(HTTPGet(server->HTTPPort, "/Interface/Network/GetStatus").Status, 200);
    TPhones again = Crowd(server->StreamPort, 1);
    EXPECT_TRUE(RunPhones(again, Deadline));
    EXPECT_TRUE(again[0]->Streamed());
    again.clear();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(server->Stop(), 0) << server->Err;

    const String log = sandbox.Logged(TService::Streaming, *server);
    for (const uint16_t port : {server->StreamPort, server->AdminPort, server->HTTPPort}) {
        SCOPED_TRACE(port);
        const String failed = "Accept on port " + std::to_string(port) +
                              " failed: Too many open files (open files limit " + std::to_string(low) + ")";
        const size_t lines = Occurrences(log, failed);
        EXPECT_GE(lines, 1u) << log.substr(0, 4000);
        EXPECT_LE(static_cast<double>(lines), seconds + 1) << "in " << seconds << " s";
        EXPECT_NE(log.find(failed + "; the connection from 127.0.0.1 was closed unserved"), String::npos);
    }
}

// Started where its hard limit is a login shell's, the service shares its HTTP places out by address before its
// descriptors run out, and says so: one address holding 1,100 event watchers takes some places and is turned away
// for the rest, while a phone, an administrator and an HTTP client of another address are all served, and no
// accept fails for lack of descriptors.
TEST(ServiceOpenFiles, AtALoginShellsLimitOneAddressWatchingEventsKeepsNoOneElseOut)
{
    constexpr int Watchers = 1100;
    const TOpenFiles files(Watchers + 512);
    if (!files.Enough()) GTEST_SKIP() << files.Lacking();
    TPhoneSandbox sandbox("fc-watchers-e2e", 8);
    ASSERT_TRUE(sandbox.Configured);
    const auto server = sandbox.Start(TService::Streaming, {}, LoginShellLimit);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(SoftLimitOf(server->Pid()), static_cast<uint64_t>(LoginShellLimit));
    {
        TOutputReader reader(*server);
        TIdleViewers watchers;
        ASSERT_TRUE(watchers.Open(server->HTTPPort, "/Interface/Devices/MonitorEvents?Device=DEVICE_1", Watchers,
                                  "127.0.0.2"));
        // Every watcher is answered, its stream or a refusal, before the others come.
        ASSERT_TRUE(watchers.AllAnswered(Deadline));
        EXPECT_LT(DescriptorsOf(server->Pid()).size(), size_t{LoginShellLimit});

        TPhones phone = Crowd(server->StreamPort, 1);
        EXPECT_TRUE(RunPhones(phone, Deadline));
        EXPECT_TRUE(phone[0]->Streamed());
        EXPECT_TRUE(AdministratorServed(server->AdminPort, Deadline));
        EXPECT_EQ(HTTPGet(server->HTTPPort, "/Interface/Network/GetStatus").Status, 200);
    }
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    const String log = sandbox.Logged(TService::Streaming, *server);
    EXPECT_NE(log.find("Open files limit 1024, below the "), String::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("), shared out by address"), String::npos);
    EXPECT_EQ(log.find("Too many open files"), String::npos) << log.substr(0, 2000);
}

// Out of descriptors with floods on every port at once, each port keeps the spare it sheds with: a newcomer on
// any port is closed at once, never left on a queue that fills, and no port falls back to trying again later.
TEST(ServiceOpenFiles, OutOfDescriptorsWithFloodsOnEveryPortEachPortGoesOnShedding)
{
    constexpr int Room = 16;
    constexpr int ShedEach = 500;
    TPhoneSandbox sandbox("fc-shed-floods-e2e", 8);
    ASSERT_TRUE(sandbox.Configured);
    const auto server = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    const pid_t pid = server->Pid();
    const rlim_t low = LimitLeaving(pid, Room);
    const rlimit lowered{low, low};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);
    const std::vector<uint16_t> ports{server->StreamPort, server->AdminPort, server->HTTPPort};
    {
        TOutputReader reader(*server);
        const auto idle = TakeEveryDescriptor(pid, low, server->HTTPPort, 2 * Room);
        ASSERT_EQ(FreeBelow(pid, low), 0);

        // Every port flooded from 127.0.0.3 by two threads at once, each newcomer let go as soon as it is closed,
        // until every port has shed its share.
        std::atomic<bool> flooding{true};
        std::atomic<int> unshed{0};
        std::vector<std::atomic<int>> shed(ports.size());
        std::vector<std::thread> floods;
        for (size_t i = 0; i < ports.size(); ++i)
            for (int t = 0; t < 2; ++t)
                floods.emplace_back([&, i] {
                    while (flooding) {
                        const int fd = ConnectLoopback(ports[i], "127.0.0.3");
                        if (fd < 0) continue;
                        pollfd p{fd, POLLIN, 0};
                        // Closed at once while the port has its spare; without it, its queue fills.
                        if (::poll(&p, 1, 2000) == 1)
                            ++shed[i];
                        else
                            ++unshed;
                        ::close(fd);
                    }
                });
        EXPECT_TRUE(SpinUntil([&] {
            return std::all_of(shed.begin(), shed.end(), [](const std::atomic<int>& n) { return n >= ShedEach; });
        }, std::chrono::seconds(60)));
        flooding = false;
        for (std::thread& t : floods) t.join();
        EXPECT_EQ(unshed, 0);
    }
    EXPECT_TRUE(SpinUntil([&] { return AdministratorServed(server->AdminPort, Deadline); }));
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    const String log = sandbox.Logged(TService::Streaming, *server);
    for (const uint16_t port : ports) {
        SCOPED_TRACE(port);
        EXPECT_NE(log.find("Accept on port " + std::to_string(port) + " failed: Too many open files"), String::npos)
            << log.substr(0, 4000);
    }
    EXPECT_EQ(log.find("trying again shortly"), String::npos) << log.substr(0, 4000);
}
