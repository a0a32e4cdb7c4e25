// What the costliest frames a peer can write cost a running service: its peak memory and how soon it answers
// after each.
#pragma once

#include "HostileRecordFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fc::test {

struct TCostlyFrame {
    const char* What;
    const char* Command;
    std::function<void(TCommParams&)> Fill;
};

// The six-byte timeline (98 KB that inflate to 64 MiB of parameters; unpaid, it took a gigabyte and more than
// 7 s without an answer) and plate recognitions whose picture is a flat progressive file (118 KB and 235 KB that
// made the decoder hold 87 and 173 MiB).
inline std::vector<TCostlyFrame> CostlyFrames()
{
    return {
        {"six-byte timeline", "TCommCommandPlaybackTimelineData", FillSixByteTimeline},
        {"progressive plate picture of 4000 x 2500", "TCommCommandLPRLicensePlateData",
         [](TCommParams& p) { FillProgressivePlate(p, 4000, 2500); }},
        {"progressive plate picture of 5000 x 4000", "TCommCommandLPRLicensePlateData",
         [](TCommParams& p) { FillProgressivePlate(p, 5000, 4000); }},
    };
}

// Sends each costly frame through send, then asks through answer for what the service must still answer: the
// service's peak memory, from what it held before the frame, grows by at most what the frame's bytes pay for (64
// bytes a byte and 64 MiB), and 4 MiB for its receive buffer and the allocator's rounding, and the frame costs it
// at most 3 CPU seconds. The six-byte timeline costs 66 MB and 0.4 to 0.9 s, idle or loaded, and the pictures are
// refused before they are decoded. How soon the answer came moves with the machine's load (0.5 to 1.4 s on a
// loaded one): it is recorded with the test, beside the two figures.
template <class Send, class Answer>
void ExpectCostlyFramesPaidForByTheirBytes(int pid, Send send, Answer answer)
{
    int row = 0;
    for (const TCostlyFrame& f : CostlyFrames()) {
        SCOPED_TRACE(f.What);
        ASSERT_TRUE(ResetPeakResident(pid));
        const long before = PeakResidentKilobytes(pid);
        ASSERT_GT(before, 0);
        TCommParams params;
        f.Fill(params);
        const double cpu = ProcessCpuSeconds(pid);
        const auto sent = std::chrono::steady_clock::now();
        send(f.Command, params);
        answer();
        const auto answered = std::chrono::steady_clock::now() - sent;
        const double spent = ProcessCpuSeconds(pid) - cpu;
        EXPECT_LT(spent, 3.0) << "CPU seconds";
        const long grown = PeakResidentKilobytes(pid) - before;
        TBytes frame;
        EncodeCommandFrame(f.Command, &params, frame);
        EXPECT_LT(grown, static_cast<long>((64 * frame.size() + (size_t(68) << 20)) / 1024)) << grown << " kB";
        const std::string n = std::to_string(row++);
        ::testing::Test::RecordProperty("peak_growth_kB_" + n, static_cast<int>(grown));
        ::testing::Test::RecordProperty("cpu_ms_" + n, static_cast<int>(spent * 1000));
        ::testing::Test::RecordProperty(
            "answered_ms_" + n,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()));
    }
}

} // namespace fc::test
