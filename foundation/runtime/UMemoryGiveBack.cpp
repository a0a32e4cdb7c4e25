#include "UMemoryGiveBack.h"

#include <atomic>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace fc {

namespace {

using TGiveBackClock = std::chrono::steady_clock;

constexpr int GiveBackSpacingFactor = 99;

std::mutex gGiveBackLock;
// When the next give-back may run, as the clock's count; spaced after the last one's length.
std::atomic<TGiveBackClock::rep> gNextGiveBack{0};
std::atomic<bool> gGivingBackAside{false};

bool SpacedOut(TGiveBackClock::time_point now)
{
    return now.time_since_epoch().count() >= gNextGiveBack.load();
}

} // namespace

bool TGiveBackPace::Due(size_t Live)
{
    if (Live > FPeak) FPeak = Live;
    // Kept while the last give-back is too recent, so the next one still comes.
    if (FPeak < Live + FGone || Live > FPeak / 2 || !SpacedOut(TGiveBackClock::now())) return false;
    FPeak = Live;
    return true;
}

bool GiveFreeMemoryBack()
{
    // One at a time: a second walk beside the first would only wait for the same locks.
    std::unique_lock lock(gGiveBackLock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    const auto start = TGiveBackClock::now();
    if (!SpacedOut(start)) return false;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
    const auto end = TGiveBackClock::now();
    gNextGiveBack.store((end + (end - start) * GiveBackSpacingFactor).time_since_epoch().count());
    return true;
}

void GiveFreeMemoryBackAside()
{
    if (gGivingBackAside.exchange(true)) return;
    try {
        std::thread([] {
            GiveFreeMemoryBack();
            gGivingBackAside.store(false);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the next call tries again.
        gGivingBackAside.store(false);
    }
}

} // namespace fc
