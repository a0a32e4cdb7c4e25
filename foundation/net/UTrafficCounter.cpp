/*
 * Accumulates byte counts and derives a bytes-per-second rate lazily: each rate query takes a new
 * sample only once more than a second of ticks has passed since the previous one.
 */
#include "UTrafficCounter.h"

#include "UFuncoes.h"

#include <limits>

namespace fc {

TTrafficCounter::TTrafficCounter() : TTrafficCounter(TickCount) {}

// A null tick source falls back to TickCount.
TTrafficCounter::TTrafficCounter(TTickSource tickSource)
    : FTickSource(tickSource ? tickSource : TickCount), FSampleTick(FTickSource())
{
}

void TTrafficCounter::AddTraffic(uint32_t Amount)
{
    FTotal += Amount;
}

int32_t TTrafficCounter::GetBytesPerSecond()
{
    const uint32_t now = FTickSource();
    const uint32_t elapsed = TickDiff(FSampleTick, now);
    if (elapsed > 1000) {
        // The rate is the bytes since the last sample over its elapsed ticks: 3000 bytes over 1500
        // ms gives 3000 * 1000 / 1500 = 2000.
        FBytesPerSecond = static_cast<int64_t>((FTotal - FSampleTotal) * 1000 / elapsed);
        FSampleTotal = FTotal;
        FSampleTick = now;
    }
    // A negative rate would be read as a fault by the status answer.
    constexpr int64_t maxRate = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(FBytesPerSecond > maxRate ? maxRate : FBytesPerSecond);
}

} // namespace fc
