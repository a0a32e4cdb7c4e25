// Giving the allocator's free pages back to the system after a port's connections came and went by the thousand.
// What their threads freed otherwise stays with the process, cut into pieces the next connections may never fit.
// The give-back walks the whole heap, holding each arena's lock in turn, so its time grows with what the process
// holds: after one, the next waits 99 times as long as it took, so whoever opens and closes connections by the
// thousand can hold the allocator at most 1% of the time.
#pragma once

#include <chrono>
#include <cstddef>

namespace fc {

// When one port's connections call for a give-back: those still there are at least Gone fewer than the most there
// were since the last one, and at most half of them, and the process's last give-back is far enough behind. Not
// locked: its owner serializes the calls.
class TGiveBackPace {
public:
    // Gone: how many fewer than the most there were (1,024 by default).
    explicit TGiveBackPace(size_t Gone = 1024) : FGone(Gone) {}

    // Live connections now; true when a give-back is due, and the count starts over from them.
    bool Due(size_t Live);

private:
    const size_t FGone;
    size_t FPeak = 0;
};

// Asks the allocator to give its free pages back, on the calling thread, unless the last give-back of the process
// ended less than 99 times its own length ago; true when it ran.
bool GiveFreeMemoryBack();
// The same on a short thread of its own, so the caller (a thread that accepts or serves connections) does not
// wait for the walk; nothing when one is running already.
void GiveFreeMemoryBackAside();

} // namespace fc
