// What one hostile frame costs a running service: its peak memory and how soon it answers after the frame.
#pragma once

#include "HostileRecordFrames.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace fc::test {

// The CPU time a process has taken, user and system, in seconds; -1 when it cannot be read.
inline double CpuSecondsOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    String stat;
    std::getline(in, stat);
    // The fields after the command's name, which may hold spaces, from the state on; utime and stime are the
    // 12th and 13th of them.
    const size_t close = stat.rfind(')');
    if (close == String::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    String skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// Sends the six-byte timeline frame through send, then asks through answer for what the service must still
// answer: the answer comes within a second, and the service's peak memory grows by at most what the frame's bytes
// pay for (64 bytes a byte and 64 MiB), and 4 MiB for its receive buffer and the allocator's rounding. Both
// figures are recorded with the test.
template <class Send, class Answer>
void ExpectTheSixByteTimelinePaidForByItsBytes(int pid, Send send, Answer answer)
{
    const long before = PeakResidentKilobytes(pid);
    ASSERT_GT(before, 0);
    TCommParams bomb;
    FillSixByteTimeline(bomb);
    send("TCommCommandPlaybackTimelineData", bomb);
    const auto sent = std::chrono::steady_clock::now();
    answer();
    const auto answered = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(answered, std::chrono::seconds(1));
    const long grown = PeakResidentKilobytes(pid) - before;
    TBytes frame;
    EncodeCommandFrame("TCommCommandPlaybackTimelineData", &bomb, frame);
    EXPECT_LT(grown, static_cast<long>((64 * frame.size() + (size_t(68) << 20)) / 1024)) << grown << " kB";
    ::testing::Test::RecordProperty("peak_growth_kB", static_cast<int>(grown));
    ::testing::Test::RecordProperty(
        "answered_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
}

} // namespace fc::test
