// What frames whose length fields each claim the rest of the stream cost a service, against the same frames sent
// honestly: eight 98 KB timeline frames that inflate to 64 MiB each, every one followed by a 1 MiB filler, sent on
// a logged-in administration connection up to the answer of a request sent after them. Each stream goes to a
// fresh service, ROUNDS times, the two streams in turn so that the machine's load falls on both alike: the CPU
// the service took and the growth of its resident peak, and the least of each over the rounds.
//
//   frame_claims [--control] [--server PROGRAM] [--cpus LIST] [--rounds 3]
//
// Exit status 1 when a stream went unanswered, or the claims' least CPU or peak growth is over 1.5 times the
// honest stream's (paid for by their claims, the frames took 4 times the CPU and 8 times the memory).
#include "BenchServiceSupport.h"
#include "HostileRecordFrames.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>

using namespace fc;
using namespace fc::test;

namespace {

// What the stream cost a fresh service; false when it could not be sent or was not answered.
bool CostOf(int argc, char** argv, const TBytes& stream, TStreamCost& cost)
{
    TBenchService service(argc, argv, false);
    if (!service.Start()) {
        std::fprintf(stderr, "%s\n", service.Error.c_str());
        return false;
    }
    try {
        return CostOfStream(service.Pid(), service.AdminPort, stream, cost);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(1, std::stoi(BenchArg(argc, argv, "--rounds", "3")));
    const TBytes honestStream = TimelineStream(false), claimedStream = TimelineStream(true);
    TStreamCost honest{1e9, LONG_MAX}, claimed{1e9, LONG_MAX};
    std::printf("%s, %zu bytes a stream\n", BenchFlag(argc, argv, "--control") ? "control server" : "streaming server",
                honestStream.size());
    std::printf("round  honest CPU s  peak growth kB  claims CPU s  peak growth kB\n");
    for (int round = 1; round <= rounds; ++round) {
        TStreamCost h, c;
        if (!CostOf(argc, argv, honestStream, h) || !CostOf(argc, argv, claimedStream, c)) {
            std::printf("round %d: a stream went unanswered\n", round);
            return 1;
        }
        std::printf("%5d  %12.2f  %14ld  %12.2f  %14ld\n", round, h.Seconds, h.PeakKilobytes, c.Seconds,
                    c.PeakKilobytes);
        honest = {std::min(honest.Seconds, h.Seconds), std::min(honest.PeakKilobytes, h.PeakKilobytes)};
        claimed = {std::min(claimed.Seconds, c.Seconds), std::min(claimed.PeakKilobytes, c.PeakKilobytes)};
    }
    const double cpuRatio = claimed.Seconds / std::max(honest.Seconds, 0.01);
    const double peakRatio = double(claimed.PeakKilobytes) / double(std::max(honest.PeakKilobytes, 1L));
    std::printf("least: claims over honest, CPU %.2f, peak growth %.2f\n", cpuRatio, peakRatio);
    return cpuRatio <= 1.5 && peakRatio <= 1.5 ? 0 : 1;
}
