#include "UDescriptorShortage.h"

#include "MachineTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

using namespace fc;

namespace {

// A listener on 127.0.0.1 and the clients queued on it, none accepted.
class TQueuedListener {
public:
    TQueuedListener()
    {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(Fd, 16) == 0 &&
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            Port = ntohs(a.sin_port);
    }
    ~TQueuedListener()
    {
        for (int c : Clients) ::close(c);
        ::close(Fd);
    }
    TQueuedListener(const TQueuedListener&) = delete;
    TQueuedListener& operator=(const TQueuedListener&) = delete;

    bool Queue()
    {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(Port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        Clients.push_back(c);
        return true;
    }
    // The client saw its connection end (closed or reset) within the deadline.
    bool Ended(size_t client) const
    {
        pollfd p{Clients[client], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(test::Deadline.count())) <= 0) return false;
        char byte;
        return ::recv(Clients[client], &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // The next accept's error; 0 when it took a client (closed here at once).
    int Accept() const
    {
        const int fd = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }

    int Fd = -1;
    uint16_t Port = 0;
    std::vector<int> Clients;
};

// This process left without a descriptor to open for the object's life: the soft limit just above the highest
// one open, the free numbers below it taken.
class TNoDescriptorLeft {
public:
    TNoDescriptorLeft()
    {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) FFillers.push_back(fd);
    }
    // The fillers are closed before the limit comes back.
    ~TNoDescriptorLeft()
    {
        for (int fd : FFillers) ::close(fd);
    }
    TNoDescriptorLeft(const TNoDescriptorLeft&) = delete;
    TNoDescriptorLeft& operator=(const TNoDescriptorLeft&) = delete;

private:
    static uint64_t HighestOpenDescriptor()
    {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        return static_cast<uint64_t>(highest);
    }

    const test::TSoftOpenFilesLimit FLimit{HighestOpenDescriptor() + 1};
    std::vector<int> FFillers;

public:
    const uint64_t Limit = FLimit.Soft();
};

} // namespace

// Out of descriptors, each failed accept takes the next newcomer off the queue and closes it, the spare is
// had back for the next, and a line tells it, at most one a second; once descriptors are free the next
// newcomer is accepted as usual.
TEST(AcceptShortage, ShedsEachNewcomerOutOfDescriptorsAndTellsItOnceASecond)
{
    TQueuedListener listener;
    ASSERT_NE(listener.Port, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(listener.Queue());
    TAcceptShortage shortage;
    ASSERT_TRUE(shortage.HoldsSpare());
    std::vector<String> lines;
    lines.reserve(4);
    const auto log = [&lines](const String& line) { lines.push_back(line); };
    uint64_t limit = 0;
    {
        const TNoDescriptorLeft none;
        limit = none.Limit;
        ASSERT_EQ(listener.Accept(), EMFILE);
        EXPECT_EQ(shortage.Failed(listener.Fd, listener.Port, EMFILE, log), TAcceptShortage::TNext::AcceptNow);
        EXPECT_EQ(shortage.Failed(listener.Fd, listener.Port, EMFILE, log), TAcceptShortage::TNext::AcceptNow);
        EXPECT_TRUE(shortage.HoldsSpare());
    }
    EXPECT_TRUE(listener.Ended(0));
    EXPECT_TRUE(listener.Ended(1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Accept on port " + std::to_string(listener.Port) +
                            " failed: Too many open files (open files limit " +
                            std::to_string(limit) + ")" +
                            "; the connection from 127.0.0.1 was closed unserved");
    EXPECT_EQ(listener.Accept(), 0);
}

// The failures a second held back are told once it is over, though no other failure comes: the owner asks when
// (Report().MsToHeldLine) and tells them then, naming the last and counting them all; nothing is told twice.
TEST(AcceptShortage, FailuresHeldBackAreToldOnceTheirSecondIsOver)
{
    TQueuedListener listener;
    ASSERT_NE(listener.Port, 0);
    TAcceptShortage shortage;
    std::vector<String> lines;
    const auto log = [&lines](const String& line) { lines.push_back(line); };
    const String failed = "Accept on port " + std::to_string(listener.Port) + " failed: ";
    EXPECT_FALSE(shortage.Report().MsToHeldLine(TickCount()));
    for (int error : {ENOBUFS, ENOMEM, ENOMEM})
        EXPECT_EQ(shortage.Failed(listener.Fd, listener.Port, error, log), TAcceptShortage::TNext::TryLater);
    ASSERT_EQ(lines.size(), 1u);
    const uint32_t now = TickCount();
    const std::optional<uint32_t> wait = shortage.Report().MsToHeldLine(now);
    ASSERT_TRUE(wait);
    EXPECT_LE(*wait, TLineASecond::IntervalMs);
    if (*wait > 0) {
        shortage.TellHeld(now, log);
        EXPECT_EQ(lines.size(), 1u) << "told before its second is over";
    }
    shortage.TellHeld(now + *wait, log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], failed + std::strerror(ENOMEM) + "; trying again shortly, 2 failures since the last line");
    EXPECT_FALSE(shortage.Report().MsToHeldLine(now + *wait));
    EXPECT_TRUE(shortage.HoldsSpare());
    shortage.TellHeld(now + *wait + 5000, log);
    EXPECT_EQ(lines.size(), 2u);
}

TEST(AcceptShortage, ANewcomersOwnFailureOrAnEmptyQueueIsNoNews)
{
    TQueuedListener listener;
    TAcceptShortage shortage;
    std::vector<String> lines;
    const auto log = [&lines](const String& line) { lines.push_back(line); };
    // The system answers EMFILE whether a newcomer waits or not: with none waiting, the listener is waited for.
    EXPECT_EQ(shortage.Failed(listener.Fd, listener.Port, EMFILE, log), TAcceptShortage::TNext::Wait);
    ASSERT_TRUE(listener.Queue());
    EXPECT_EQ(shortage.Failed(listener.Fd, listener.Port, ECONNABORTED, log), TAcceptShortage::TNext::AcceptNow);
    EXPECT_TRUE(lines.empty());
    // Short of memory, nothing is shed: the newcomer waits for the next try.
    EXPECT_EQ(shortage.Failed(listener.Fd, listener.Port, ENOBUFS, log), TAcceptShortage::TNext::TryLater);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Accept on port " + std::to_string(listener.Port) + " failed: " + std::strerror(ENOBUFS) +
                            "; trying again shortly");
    EXPECT_EQ(listener.Accept(), 0);
}

// While one listener sheds with its spare given up, no other listener's accept takes the descriptor it freed: each
// keeps its spare and goes on shedding.
TEST(AcceptShortage, NoOtherListenerTakesTheDescriptorASheddingOneFreed)
{
    TQueuedListener shedding, other;
    ASSERT_TRUE(shedding.Queue());
    ASSERT_TRUE(other.Queue());
    TAcceptShortage shortage;
    std::atomic<int> otherAccepted{-2};
    std::optional<std::thread> otherThread;
    bool otherWaited = false;
    {
        const TNoDescriptorLeft none;
        const auto log = [&](const String&) {
            // The spare is given up now: the other listener's accept comes and must wait.
            otherThread.emplace([&] { otherAccepted = AcceptNewcomer(other.Fd, nullptr, nullptr); });
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (otherAccepted == -2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            otherWaited = otherAccepted == -2;
        };
        EXPECT_EQ(shortage.Failed(shedding.Fd, shedding.Port, EMFILE, log), TAcceptShortage::TNext::AcceptNow);
        otherThread->join();
        EXPECT_TRUE(shortage.HoldsSpare());
    }
    EXPECT_TRUE(otherWaited);
    EXPECT_EQ(otherAccepted, -1) << "the other listener took the descriptor the shed freed";
    EXPECT_TRUE(shedding.Ended(0));
}

struct TBudgetCase {
    const char* Name;
    uint64_t Limit;
    int32_t Slots;         // 0: no stream port
    int32_t Http, Waiting; // the places kept
    bool Noted;
};

// What a service's ports keep at a limit of open files: all they want when it pays for them; else the HTTP places
// give way first, then the stream port's waiting places, never below their floors.
TEST(OpenFilesLimit, ThePlacesFitTheDescriptors)
{
    const TBudgetCase cases[] = {
        {"the unit's limit pays for all", 16384, 32, 8192, 96, false},
        {"an unlimited process", UINT64_MAX, 1024, 8192, 1088, false},
        {"a login shell's limit: the HTTP places give way", 1024, 32, 584, 96, true},
        {"the control server at a login shell's limit", 1024, 0, 808, 0, true},
        {"many slots at a login shell's limit: both give way", 1024, 1024, 64, 16, true},
        {"many slots, a larger limit: the HTTP places alone", 4096, 1024, 680, 1088, true},
        {"a limit below what the service keeps besides", 100, 32, 64, 16, true},
    };
    for (const TBudgetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TPlacesBudget budget =
            PlacesForOpenFiles(c.Limit, c.Slots, 2, {8192, c.Slots > 0 ? c.Slots + 64 : 0});
        EXPECT_EQ(budget.Places.HTTP, c.Http);
        EXPECT_EQ(budget.Places.StreamWaiting, c.Waiting);
        EXPECT_EQ(!budget.Note.empty(), c.Noted) << budget.Note;
        EXPECT_EQ(c.Limit >= budget.Needed, !c.Noted);
    }
    EXPECT_EQ(PlacesForOpenFiles(1024, 32, 2, {8192, 96}).Note,
              "Open files limit 1024, below the 8632 the ports' places take: the HTTP port keeps 584 places (not "
              "8192), shared out by address; raise the limit (LimitNOFILE, ulimit -Hn) for more");
}

// The waiting places grow with the limit, from what a login shell's pays for to what a round trip needs under one
// attacking core's churn, and the budget counts the administration port's as asked.
TEST(OpenFilesLimit, TheWaitingPlacesGrowWithTheLimit)
{
    struct TCase {
        uint64_t Limit;
        int32_t Waiting;
        int32_t Http; // of a streaming server of 32 slots wanting 8,192
    };
    const TCase cases[] = {
        {1024, 64, 584}, {2047, 127, 1418}, {4096, 256, 3080}, {16384, 1024, 8192},
        {524288, 1024, 8192}, {UINT64_MAX, 1024, 8192},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Limit);
        EXPECT_EQ(WaitingPlacesFor(c.Limit), c.Waiting);
        const TPlacesBudget budget = PlacesForOpenFiles(c.Limit, 32, 2, {8192, 32 + c.Waiting, c.Waiting});
        EXPECT_EQ(budget.Places.AdminWaiting, c.Waiting);
        EXPECT_EQ(budget.Places.StreamWaiting, 32 + c.Waiting);
        EXPECT_EQ(budget.Places.HTTP, c.Http);
        EXPECT_EQ(budget.Needed, 72u + c.Waiting + 16 + 32 + 2 * (32 + c.Waiting) + 8192 + 64);
    }
}

struct TMemoryCase {
    const char* Name;
    std::optional<uint64_t> Memory;
    uint64_t OpenFiles;
    int32_t Slots; // 0: the control server
    std::optional<int32_t> ByMemory;
    int32_t Http; // the places kept
    bool Noted;   // the descriptors' note
};

// The HTTP places within the memory limit beside the slots' media and the service's base, never below 64; the
// port keeps the fewer of what either limit and its own most allow, and the descriptors' note speaks of what the
// memory leaves.
TEST(MemoryPlaces, TheHTTPPlacesFitTheMemory)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    const TMemoryCase cases[] = {
        {"512 MiB with 32 slots: the memory binds", 512 * MiB, 16384, 32, 4096, 4096, false},
        {"512 MiB for the control server", 512 * MiB, 16384, 0, 4778, 4778, false},
        {"4 GiB: the port's most binds", 4096 * MiB, 16384, 32, 42325, 8192, false},
        {"no memory limit", std::nullopt, 16384, 32, std::nullopt, 8192, false},
        {"the slots' media take it all: the floor", 1024 * MiB, 16384, 1024, 64, 64, false},
        {"the base alone: the floor", 64 * MiB, 16384, 0, 64, 64, false},
        {"no memory at all: the floor", 0, 16384, 32, 64, 64, false},
        {"a byte short of the 683rd place", 64 * MiB + 683 * 96 * 1024 - 1, 16384, 0, 682, 682, false},
        {"the 683rd place whole", 64 * MiB + 683 * 96 * 1024, 16384, 0, 683, 683, false},
        {"at a login shell's limit the memory binds first: no note", 160 * MiB, 1024, 32, 341, 341, false},
        {"at a login shell's limit the descriptors bind", 512 * MiB, 1024, 32, 4096, 584, true},
        {"more memory than places count", uint64_t{1} << 61, 16384, 32, INT32_MAX, 8192, false},
    };
    for (const TMemoryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int32_t streamWaiting = c.Slots > 0 ? c.Slots + 64 : 0;
        const TPlacesBudget budget = PlacesFor(c.OpenFiles, c.Memory, c.Slots, 2, {8192, streamWaiting});
        EXPECT_EQ(budget.HTTPByMemory, c.ByMemory);
        EXPECT_EQ(budget.Places.HTTP, c.Http);
        EXPECT_EQ(budget.HTTPByOpenFiles, PlacesForOpenFiles(c.OpenFiles, c.Slots, 2, {INT32_MAX, streamWaiting}).Places.HTTP);
        EXPECT_EQ(!budget.Note.empty(), c.Noted) << budget.Note;
        if (c.Memory) {
            EXPECT_EQ(HTTPPlacesForMemory(*c.Memory, c.Slots), *c.ByMemory);
        }
    }
}

// The start line names both limits, with what each allows beyond the port's most, and the places kept.
TEST(MemoryPlaces, TheStartLineTellsBothLimits)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    const TPortPlaces wanted{8192, 96, 64};
    EXPECT_EQ(PlacesFor(20000, 512 * MiB, 32, 2, wanted).Start,
              "HTTP places: 19,560 by the open files limit 20000, 4,096 by the memory limit 512 MiB; keeping 4,096");
    EXPECT_EQ(PlacesFor(20000, std::nullopt, 32, 2, wanted).Start,
              "HTTP places: 19,560 by the open files limit 20000, no memory limit; keeping 8,192, the most the port "
              "keeps");
    EXPECT_EQ(PlacesFor(1024, 2048 * MiB, 32, 2, wanted).Start,
              "HTTP places: 584 by the open files limit 1024, 20,480 by the memory limit 2 GiB; keeping 584");
    EXPECT_EQ(PlacesFor(1024, 2048 * MiB, 32, 2, wanted).Note, PlacesForOpenFiles(1024, 32, 2, wanted).Note);
}

TEST(OpenFilesLimit, RaisedToTheHardLimit)
{
    rlimit found{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &found), 0);
    if (found.rlim_max < 64) GTEST_SKIP() << test::MachineLacks("a hard limit of 64 open files");
    rlimit low = found;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const TOpenFilesLimit raised = RaiseOpenFilesLimit();
    ::setrlimit(RLIMIT_NOFILE, &found);
    EXPECT_EQ(raised.Soft, found.rlim_max);
    EXPECT_EQ(raised.Hard, found.rlim_max);
    EXPECT_EQ(OpenFilesLimitText(UINT64_MAX), "unlimited");
    EXPECT_EQ(OpenFilesLimitText(1024), "1024");
}
