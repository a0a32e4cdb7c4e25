// For the tests of the stream path (media buffers, stream inputs, the stream server): frames over bytes the
// test keeps, named by the millisecond of their time stamp, and a tick clock the test moves by hand.
// Header-only.
#pragma once

#include "UTypes.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstddef>

namespace fc::test {

constexpr TDateTime KMs = 1.0 / 86400000.0;
constexpr TDateTime KBase = 45000.5; // some afternoon

// A frame over bytes the test keeps; `ms` picks its picture (time stamp) and its bytes.
struct TTestFrame {
    TBytes Bytes;
    TMediaFrame Frame;

    TTestFrame(TMediaKind kind, int type, int ms, size_t len = 4) : Bytes(len)
    {
        for (size_t i = 0; i < len; ++i) Bytes[i] = static_cast<uint8_t>(ms * 7 + static_cast<int>(i));
        Frame.Data = Bytes.data();
        Frame.Len = static_cast<int32_t>(len);
        Frame.Timestamp = KBase + ms * KMs;
        Frame.MediaKind = kind;
        Frame.RawFrameType = type;
    }
    // A copy points at its own bytes.
    TTestFrame(const TTestFrame& other) : Bytes(other.Bytes), Frame(other.Frame) { Frame.Data = Bytes.data(); }
    TTestFrame& operator=(const TTestFrame&) = delete;
};

// The `ms` a frame was made with.
inline int MsOf(const TMediaFrame& f)
{
    return static_cast<int>(std::llround((f.Timestamp - KBase) / KMs));
}

// The clock of the inputs and servers made with FakeTicks; starts far from 0 so no test depends on a zero
// tick. The code under test takes a plain function, so there is one clock for the whole program.
inline std::atomic<uint32_t> FakeNow{5'000'000};
inline uint32_t FakeTicks() { return FakeNow.load(); }
inline void Advance(uint32_t ms) { FakeNow += ms; }

} // namespace fc::test
