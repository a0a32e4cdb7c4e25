// Viewers of a slot with nothing to send, on the real FieldCasterServer: while they wait they cost the service
// next to no CPU, yet a viewer whose client leaves ends at once, and a stop ends them all.
#include "IdleViewersTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace fc;
using namespace fc::test;

namespace {

// Audio of a slot without a phone: nothing ever comes, the waiting picture being video.
constexpr const char* IdleTarget = "/Interface/Stream/GetStream?Device=DEVICE_1&Media=Audio";
// Viewers that looked at their client every 50 ms cost this service about 0.8 CPU seconds over the window
// below; sleeping ones cost well under a hundredth.
constexpr int Viewers = 500;
constexpr auto Window = std::chrono::seconds(2);
constexpr double MostCpuSeconds = 0.15;

// Waits until the service runs at most `most` threads; its last count.
int WaitThreadsAtMost(pid_t pid, int most)
{
    const auto end = std::chrono::steady_clock::now() + Deadline;
    int threads = ProcessThreads(pid);
    while (threads > most && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        threads = ProcessThreads(pid);
    }
    return threads;
}

TEST(IdleViewersE2E, CostNoCPUWhileWaitingAndEndWhenTheirClientLeavesOrTheServiceStops)
{
    TServiceSandbox sandbox("fc-idle-viewers-e2e");
    const auto server = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    const pid_t pid = server->Pid();
    const int idleThreads = ProcessThreads(pid);

    TIdleViewers viewers;
    ASSERT_TRUE(viewers.Open(server->HTTPPort, IdleTarget, Viewers));
    ASSERT_TRUE(viewers.ReadHeads(Deadline));
    // One thread a viewer.
    const int withViewers = ProcessThreads(pid);
    EXPECT_GE(withViewers, idleThreads + Viewers);

    // Nothing comes, and waiting for it costs the service next to nothing.
    const double cpu0 = ProcessCpuSeconds(pid);
    EXPECT_FALSE(viewers.AnyReadable(Window));
    const double spent = ProcessCpuSeconds(pid) - cpu0;
    EXPECT_LT(spent, MostCpuSeconds) << Viewers << " idle viewers for " << Window.count() << " s";
    EXPECT_EQ(viewers.BodyBytes, 0u);

    // A viewer whose client leaves, whichever way, ends without anything to send to notice it by.
    struct TCase {
        const char* Name;
        TIdleViewers::TLeave How;
    };
    int threads = withViewers;
    size_t next = 0;
    for (const TCase& c : {TCase{"close", TIdleViewers::TLeave::Close}, TCase{"reset", TIdleViewers::TLeave::Reset},
                           TCase{"half close", TIdleViewers::TLeave::HalfClose}}) {
        SCOPED_TRACE(c.Name);
        viewers.Leave(next++, c.How);
        const int now = WaitThreadsAtMost(pid, threads - 1);
        EXPECT_LE(now, threads - 1);
        threads = now;
    }

    // A stop ends the rest at once, in order.
    EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err;
    EXPECT_EQ(viewers.ClosedByPeer(Deadline), Viewers - 2);
}

} // namespace
