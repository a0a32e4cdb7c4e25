// Viewers of a slot with nothing to send, on the real FieldCasterServer: while they wait they cost the service
// next to no CPU and no thread, yet a viewer whose client leaves ends at once, and a stop ends them all.
#include "IdleViewersTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace fc;
using namespace fc::test;

namespace {

// What waiting costs is bounded by the service's wake-ups, which the machine's load hardly moves: a viewer
// wakes only for what it sends, an event watcher once a second for its keep-alive, while one that looked at
// its client every 50 ms woke 20 times a second (over the window below about 41 times a watcher, 20,500 in all,
// whether the machine is idle or loaded; 2 a watcher, about 1,050 in all, without the fault). The CPU that
// took, 0.4 to 0.9 s over the window against 0.07 to 0.25 s for keep-alives alone, moves with the machine too
// much to bound here; bench/idle_viewers measures it.
constexpr int Viewers = 500;
constexpr auto Window = std::chrono::seconds(2);

// What the service's threads may add while viewers come: the workers that ran their requests, at most 64 however
// many come at once, and a few of its own; far below one a viewer, which each took when a waiting viewer held one.
constexpr int ThreadsOverIdle = 64 + 16;

// Waits until the service holds at most `most` descriptors; its last count.
int WaitDescriptorsAtMost(pid_t pid, int most)
{
    const auto end = std::chrono::steady_clock::now() + Deadline;
    int held = ProcessDescriptors(pid);
    while (held > most && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        held = ProcessDescriptors(pid);
    }
    return held;
}

struct TIdleRoute {
    const char* Name;
    const char* Target;
    bool NothingComes;
    // Over the window, beside the service's own timers.
    long MostWakeUpsPerViewer;
    // Only where nothing wakes at all; 0 for no bound.
    double MostCpuSeconds;
};

void PrintTo(const TIdleRoute& r, std::ostream* os) { *os << r.Name; }

class IdleViewersE2E : public testing::TestWithParam<TIdleRoute> {};

TEST_P(IdleViewersE2E, CostNoCPUWhileWaitingAndEndWhenTheirClientLeavesOrTheServiceStops)
{
    const TIdleRoute& route = GetParam();
    TServiceSandbox sandbox("fc-idle-viewers-e2e");
    const auto server = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    const pid_t pid = server->Pid();
    const int idleThreads = ProcessThreads(pid);

    TIdleViewers viewers;
    ASSERT_TRUE(viewers.Open(server->HTTPPort, route.Target, Viewers));
    ASSERT_TRUE(viewers.ReadHeads(Deadline));
    // No thread a viewer: each waits as a state of the service's loops.
    EXPECT_LE(ProcessThreads(pid), idleThreads + ThreadsOverIdle) << Viewers << " viewers";

    // Nothing comes, and waiting for it costs the service next to nothing.
    const double cpu0 = ProcessCpuSeconds(pid);
    const long wakeUps0 = ProcessWakeUps(pid);
    if (route.NothingComes) {
        EXPECT_FALSE(viewers.AnyReadable(Window));
    } else {
        EXPECT_GT(viewers.ReadFor(Window), 0u) << "no keep-alive";
    }
    const double spent = ProcessCpuSeconds(pid) - cpu0;
    const long wakeUps = ProcessWakeUps(pid) - wakeUps0;
    RecordProperty("cpu_ms", static_cast<int>(spent * 1000));
    RecordProperty("wake_ups", static_cast<int>(wakeUps));
    // The service's own timers wake it about 20 times over the window.
    EXPECT_LT(wakeUps, Viewers * route.MostWakeUpsPerViewer + 200) << Viewers << " idle viewers";
    if (route.MostCpuSeconds > 0) {
        EXPECT_LT(spent, route.MostCpuSeconds) << Viewers << " idle viewers for " << Window.count() << " s";
    }
    if (route.NothingComes) {
        EXPECT_EQ(viewers.BodyBytes, 0u);
    }

    // A viewer whose client leaves, whichever way, ends without anything to send to notice it by.
    struct TCase {
        const char* Name;
        TIdleViewers::TLeave How;
    };
    int held = ProcessDescriptors(pid);
    size_t next = 0;
    for (const TCase& c : {TCase{"close", TIdleViewers::TLeave::Close}, TCase{"reset", TIdleViewers::TLeave::Reset},
                           TCase{"half close", TIdleViewers::TLeave::HalfClose}}) {
        SCOPED_TRACE(c.Name);
        viewers.Leave(next++, c.How);
        const int now = WaitDescriptorsAtMost(pid, held - 1);
        EXPECT_LE(now, held - 1);
        held = now;
    }

    // A stop ends the rest at once, in order.
    EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err;
    EXPECT_EQ(viewers.ClosedByPeer(Deadline), Viewers - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, IdleViewersE2E,
    testing::Values(
        // Audio of a slot without a phone: nothing ever comes, the waiting picture being video. Waiting costs
        // 0 to 0.02 CPU seconds; looking at the client every 50 ms cost about 0.8.
        TIdleRoute{"Stream", "/Interface/Stream/GetStream?Device=DEVICE_1&Media=Audio", true, 0, 0.15},
        // Events of a slot without a phone: only the keep-alive, one wake-up each, two over the window; room
        // for three times as many.
        TIdleRoute{"Events", "/Interface/Devices/MonitorEvents?Device=DEVICE_1", false, 6, 0}),
    [](const testing::TestParamInfo<TIdleRoute>& info) { return String(info.param.Name); });

} // namespace
