// What one hostile frame costs a running service: its peak memory and how soon it answers after the frame.
#pragma once

#include "HostileRecordFrames.h"

#include <gtest/gtest.h>

#include <chrono>

namespace fc::test {

// Sends the six-byte timeline frame through send, then asks through answer for what the service must still
// answer: the answer comes within a second, and the service's peak memory grows by at most 70 MB. Both figures
// are recorded with the test.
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
    EXPECT_LT(grown, 70'000'000 / 1024) << grown << " kB";
    ::testing::Test::RecordProperty("peak_growth_kB", static_cast<int>(grown));
    ::testing::Test::RecordProperty(
        "answered_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
}

} // namespace fc::test
