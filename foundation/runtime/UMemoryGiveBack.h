// Giving the allocator's free pages back to the system after a port's connections came and went by the thousand.
// What their threads freed otherwise stays with the process, cut into pieces the next connections may never fit.
// The give-back walks the whole heap, holding each arena's lock in turn, so its time grows with what the process
// holds: after one, the next waits 99 times as long as it took, up to 10 s. Whoever opens and closes connections
// by the thousand thus holds the allocator at most 1% of the time while a walk takes under a tenth of a second, and
// a walk of a second at most a tenth of it. After a walk that gave 16 MiB or more back, the next may follow a
// quiet second later however long it took: the first walk of a burst runs while thousands are still closing and
// may take a second, and what they free after it must not stay for minutes. So a burst's walks, of a second each,
// may hold the allocator about half the time, for as long as each finds that much to give back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace fc {

using TGiveBackClock = std::chrono::steady_clock;

// When one port's connections call for a give-back. First, once those still there are at least Gone fewer than
// the most there were since the last one, and at most half of them. Then, while they go on falling, once more
// each time a further eighth of Gone has gone and the count has stopped falling for a quiet second: the first
// ran while the rest were closing. Either waits for the process's last give-back to be far enough behind. Not
// locked: its owner serializes the calls.
class TGiveBackPace {
public:
    static constexpr std::chrono::milliseconds Quiet{1000};

    // Gone: how many fewer than the most there were (1,024 by default).
    explicit TGiveBackPace(size_t Gone = 1024) : FGone(Gone), FStep(Gone / 8 > 0 ? Gone / 8 : 1) {}

    // Live connections now; true when a give-back is due, and the counts start over from them.
    bool Due(size_t Live) { return Due(Live, TGiveBackClock::now()); }
    bool Due(size_t Live, TGiveBackClock::time_point Now);

private:
    bool Dropped(size_t Live) const { return FPeak >= Live + FGone && Live <= FPeak / 2; }
    bool FellSince() const { return FSettling && FLow + FStep <= FAtGiveBack; }

    const size_t FGone;
    const size_t FStep;
    size_t FPeak = 0;
    // Since this port's last give-back: the count then, the lowest since, and when it last came lower.
    bool FSettling = false;
    size_t FAtGiveBack = 0;
    size_t FLow = 0;
    TGiveBackClock::time_point FLowAt{};
};

// How long the process's next give-back waits after one that took Took and gave GaveBack bytes of resident memory
// back: 99 times Took, at most 10 s, and at most Quiet when it gave 16 MiB or more back (what the walk cost was
// then paid for by the memory it found).
std::chrono::nanoseconds GiveBackHoldOff(std::chrono::nanoseconds Took, int64_t GaveBack);

// Asks the allocator to give its free pages back, on the calling thread, unless the last give-back of the process
// ended less than its hold-off ago; true when it ran.
bool GiveFreeMemoryBack();
// The same on a short thread of its own, so the caller (a thread that accepts or serves connections) does not
// wait for the walk, and which walks again a quiet time later for as long as a walk gives 16 MiB or more back;
// nothing when one is running already.
void GiveFreeMemoryBackAside();

} // namespace fc
