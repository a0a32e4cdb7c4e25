// A frame whose length field claims more than its content is read as that frame and the frames after it; the
// control server pays for a frame's load by the bytes its decode takes, so frames that each claim the rest of
// the stream cost it what the same frames cost sent honestly.
#include "FrameCostTestSupport.h"
#include "HostileRecordFrames.h"
#include "ServiceProcessTestSupport.h"
#include "UAdminClient.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Eight copies of the six-byte timeline frame (about 98 KB, inflating to 64 MiB), each followed by a timeline
// frame with no data and a filler that brings the pair to 1 MiB; where claims, every frame's length field counts
// all the bytes after its own head, to the stream's end.
TBytes TimelineStream(bool claims)
{
    TCommParams bomb, filler;
    FillSixByteTimeline(bomb);
    TBytes six, padded;
    EncodeCommandFrame("TCommCommandPlaybackTimelineData", &bomb, six);
    filler.CreateBytesParam("PAD", TBytes((size_t(1) << 20) - six.size() - 64, 0x20));
    EncodeCommandFrame("TCommCommandPlaybackTimelineData", &filler, padded);
    TBytes stream;
    std::vector<size_t> heads;
    for (int k = 0; k < 8; ++k)
        for (const TBytes* frame : {&six, &padded}) {
            heads.push_back(stream.size());
            stream.insert(stream.end(), frame->begin(), frame->end());
        }
    if (claims)
        for (const size_t at : heads) {
            const uint32_t claimed = static_cast<uint32_t>(stream.size() - at - 8);
            for (int i = 0; i < 4; ++i) stream[at + 4 + i] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
        }
    return stream;
}

struct TCost {
    double Seconds = 0;
    long PeakKilobytes = 0;
};

// What the stream costs a fresh control server, up to its answer to a request sent after it.
TCost CostOf(const TBytes& stream)
{
    TServiceSandbox sandbox("fcclaims-e2e");
    auto server = sandbox.Start(TService::Control);
    TCost cost;
    {
        TAdminClient client(std::chrono::seconds(60));
        client.Connect("127.0.0.1", server->AdminPort, false);
        EXPECT_TRUE(client.Login(""));
        const double cpu = CpuSecondsOf(server->Pid());
        const long peak = PeakResidentKilobytes(server->Pid());
        client.SendRaw(stream);
        EXPECT_FALSE(TAdminOperations(client).GetSettings("config").empty());
        cost = {CpuSecondsOf(server->Pid()) - cpu, PeakResidentKilobytes(server->Pid()) - peak};
    }
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    return cost;
}

} // namespace

TEST(FrameClaims, FramesClaimingTheRestOfTheStreamCostWhatTheyCostSentHonestly)
{
    const TCost honest = CostOf(TimelineStream(false));
    const TCost claimed = CostOf(TimelineStream(true));
    RecordProperty("honest_cpu_ms", static_cast<int>(honest.Seconds * 1000));
    RecordProperty("claimed_cpu_ms", static_cast<int>(claimed.Seconds * 1000));
    RecordProperty("honest_peak_growth_kB", static_cast<int>(honest.PeakKilobytes));
    RecordProperty("claimed_peak_growth_kB", static_cast<int>(claimed.PeakKilobytes));
    ASSERT_GT(honest.Seconds, 0);
    ASSERT_GT(honest.PeakKilobytes, 0);
    EXPECT_LE(claimed.Seconds, 1.5 * honest.Seconds) << honest.Seconds << " s honestly";
    EXPECT_LE(claimed.PeakKilobytes, 1.5 * honest.PeakKilobytes) << honest.PeakKilobytes << " kB honestly";
}
