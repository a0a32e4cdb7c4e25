// What one hostile frame costs a running service: its peak memory and how soon it answers after the frame.
#pragma once

#include "HostileRecordFrames.h"

#include <gtest/gtest.h>

#include <chrono>

namespace fc::test {

// Sends the six-byte timeline frame through send, then asks through answer for what the service must still
// answer: the service's peak memory grows by at most what the frame's bytes pay for (64 bytes a byte and 64 MiB),
// and 4 MiB for its receive buffer and the allocator's rounding, and the frame costs it at most 3 CPU seconds.
// Paid for by its bytes it costs 66 MB and 0.4 to 0.9 s, idle or loaded; unpaid it took a gigabyte, and more
// than 7 s without an answer. How soon the answer came moves with the machine's load (0.5 to 1.4 s on a loaded
// one): it is recorded with the test, beside the two figures.
template <class Send, class Answer>
void ExpectTheSixByteTimelinePaidForByItsBytes(int pid, Send send, Answer answer)
{
    const long before = PeakResidentKilobytes(pid);
    ASSERT_GT(before, 0);
    TCommParams bomb;
    FillSixByteTimeline(bomb);
    const double cpu = ProcessCpuSeconds(pid);
    const auto sent = std::chrono::steady_clock::now();
    send("TCommCommandPlaybackTimelineData", bomb);
    answer();
    const auto answered = std::chrono::steady_clock::now() - sent;
    const double spent = ProcessCpuSeconds(pid) - cpu;
    EXPECT_LT(spent, 3.0) << "CPU seconds";
    const long grown = PeakResidentKilobytes(pid) - before;
    TBytes frame;
    EncodeCommandFrame("TCommCommandPlaybackTimelineData", &bomb, frame);
    EXPECT_LT(grown, static_cast<long>((64 * frame.size() + (size_t(68) << 20)) / 1024)) << grown << " kB";
    ::testing::Test::RecordProperty("peak_growth_kB", static_cast<int>(grown));
    ::testing::Test::RecordProperty("cpu_ms", static_cast<int>(spent * 1000));
    ::testing::Test::RecordProperty(
        "answered_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
}

} // namespace fc::test
