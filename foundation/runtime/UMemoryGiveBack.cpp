#include "UMemoryGiveBack.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace fc {

namespace {

constexpr int GiveBackSpacingFactor = 99;
constexpr std::chrono::nanoseconds LongestHoldOff = std::chrono::seconds(10);
constexpr int64_t GaveBackMuch = 16 << 20;

std::mutex gGiveBackLock;
// When the next give-back may run, as the clock's count; spaced after the last one's length.
std::atomic<TGiveBackClock::rep> gNextGiveBack{0};
std::atomic<bool> gGivingBackAside{false};

bool SpacedOut(TGiveBackClock::time_point now)
{
    return now.time_since_epoch().count() >= gNextGiveBack.load();
}

// The process's resident memory in bytes; 0 when unknown.
int64_t ResidentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%ld %ld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? static_cast<int64_t>(resident) * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

bool TGiveBackPace::Due(size_t Live, TGiveBackClock::time_point Now)
{
    if (Live > FPeak) FPeak = Live;
    if (FSettling && Live < FLow) {
        FLow = Live;
        FLowAt = Now;
    }
    const bool settled = FellSince() && Now - FLowAt >= Quiet;
    // Kept while the last give-back is too recent, so the next one still comes.
    if (!(Dropped(Live) || settled) || !SpacedOut(Now)) return false;
    FPeak = FAtGiveBack = FLow = Live;
    FLowAt = Now;
    FSettling = true;
    return true;
}

std::chrono::nanoseconds GiveBackHoldOff(std::chrono::nanoseconds Took, int64_t GaveBack)
{
    const std::chrono::nanoseconds most = GaveBack >= GaveBackMuch ? std::chrono::nanoseconds(TGiveBackPace::Quiet)
                                                                   : LongestHoldOff;
    return std::min(Took * GiveBackSpacingFactor, most);
}

namespace {

struct TWalk {
    bool Ran = false;
    int64_t GaveBack = 0; // bytes of resident memory
};

TWalk Walk()
{
    // One at a time: a second walk beside the first would only wait for the same locks.
    std::unique_lock lock(gGiveBackLock, std::try_to_lock);
    if (!lock.owns_lock()) return {};
    const auto start = TGiveBackClock::now();
    if (!SpacedOut(start)) return {};
    const int64_t before = ResidentBytes();
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
    const auto end = TGiveBackClock::now();
    const int64_t after = ResidentBytes();
    const int64_t gaveBack = before > 0 && after > 0 ? before - after : 0;
    gNextGiveBack.store((end + GiveBackHoldOff(end - start, gaveBack)).time_since_epoch().count());
    return {true, gaveBack};
}

} // namespace

bool GiveFreeMemoryBack()
{
    return Walk().Ran;
}

void GiveFreeMemoryBackAside()
{
    if (gGivingBackAside.exchange(true)) return;
    try {
        std::thread([] {
            // A walk that found much ran while more was being freed (thousands of connections close over a second
            // or more): the thread walks again after a quiet time, until a walk finds the heap back.
            for (TWalk walk = Walk(); walk.Ran && walk.GaveBack >= GaveBackMuch; walk = Walk())
                std::this_thread::sleep_for(TGiveBackPace::Quiet);
            gGivingBackAside.store(false);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the next call tries again.
        gGivingBackAside.store(false);
    }
}

} // namespace fc
