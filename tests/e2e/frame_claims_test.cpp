// A frame whose length field claims more than its content is read as that frame and the frames after it; the
// control server pays for a frame's load by the bytes its decode takes, so frames that each claim the rest of
// the stream cost it the memory the same frames cost sent honestly. Paid for by their claims they grew its peak
// eight times as much. Their CPU is recorded beside it; bench/frame_claims compares it, since a CPU figure moves
// with the machine's load between the two runs.
#include "HostileRecordFrames.h"
#include "ServiceProcessTestSupport.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// What the stream costs a fresh control server.
TStreamCost CostOf(const TBytes& stream)
{
    TServiceSandbox sandbox("fcclaims-e2e");
    auto server = sandbox.Start(TService::Control);
    TStreamCost cost;
    EXPECT_TRUE(CostOfStream(server->Pid(), server->AdminPort, stream, cost));
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    return cost;
}

} // namespace

TEST(FrameClaims, FramesClaimingTheRestOfTheStreamCostWhatTheyCostSentHonestly)
{
    const TStreamCost honest = CostOf(TimelineStream(false));
    const TStreamCost claimed = CostOf(TimelineStream(true));
    RecordProperty("honest_cpu_ms", static_cast<int>(honest.Seconds * 1000));
    RecordProperty("claimed_cpu_ms", static_cast<int>(claimed.Seconds * 1000));
    RecordProperty("honest_peak_growth_kB", static_cast<int>(honest.PeakKilobytes));
    RecordProperty("claimed_peak_growth_kB", static_cast<int>(claimed.PeakKilobytes));
    ASSERT_GT(honest.PeakKilobytes, 0);
    EXPECT_LE(claimed.PeakKilobytes, 1.5 * honest.PeakKilobytes) << honest.PeakKilobytes << " kB honestly";
}
