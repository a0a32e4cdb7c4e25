/*
 * Runs a timer on a thread of its own. The setters change the interval, the enabled flag and the
 * handler under one mutex and notify one condition variable. Execute holds that mutex except while
 * the handler runs: it waits for the due time, then calls a copy of the handler.
 */
#include "UTThreadTimer.h"

namespace fc {

TThreadTimer::TThreadTimer(TThreadTimerPrecision precision, const String& debugName)
    : TSimpleThread(debugName), FPrecision(precision), FLastTick(std::chrono::steady_clock::now())
{
    Start();
}

TThreadTimer::~TThreadTimer()
{
    // Ends the thread here, while FLock and FWake still exist, because the body waits on them.
    Terminate();
    WaitFor();
}

void TThreadTimer::SetEnabled(bool value)
{
    std::lock_guard g(FLock);
    if (FEnabled == value)
        return;
    FEnabled = value;
    FLastTick = std::chrono::steady_clock::now();
    FWake.notify_all();
}

bool TThreadTimer::Enabled() const
{
    std::lock_guard g(FLock);
    return FEnabled;
}

void TThreadTimer::SetInterval(uint32_t milliseconds)
{
    std::lock_guard g(FLock);
    FInterval = milliseconds;
    FWake.notify_all();
}

uint32_t TThreadTimer::Interval() const
{
    std::lock_guard g(FLock);
    return FInterval;
}

void TThreadTimer::SetOnTimer(TTimerEvent handler)
{
    std::lock_guard g(FLock);
    FOnTimer = std::move(handler);
}

void TThreadTimer::TerminatedSet()
{
    // Notifying under the lock closes the gap between the body's Terminated check and its wait, so
    // the wake-up is not lost.
    std::lock_guard g(FLock);
    FWake.notify_all();
}

void TThreadTimer::Execute()
{
    std::unique_lock l(FLock);
    while (!Terminated()) {
        const auto due = FLastTick + std::chrono::milliseconds(FInterval);
        // Waits until the timer falls due; any change of the settings wakes it.
        if (!FEnabled)
            FWake.wait(l);
        else if (std::chrono::steady_clock::now() < due)
            FWake.wait_until(l, due);
        if (Terminated() || !FEnabled)
            continue;
        const auto now = std::chrono::steady_clock::now();
        // Checks again after waking, since a spurious wake-up or a longer interval set meanwhile
        // can leave the timer not yet due. Example: with interval 100 and a wake-up 40 ms after
        // the last tick, the loop waits about 60 ms more.
        if (now - FLastTick < std::chrono::milliseconds(FInterval))
            continue;
        // Copied, so SetOnTimer can replace the handler while it runs unlocked.
        TTimerEvent handler = FOnTimer;
        l.unlock();
        if (handler) {
            try {
                handler(*this);
            } catch (...) {
                // The timer goes on.
            }
        }
        l.lock();
        // After the handler, so the period is the interval plus the handler's time.
        FLastTick = std::chrono::steady_clock::now();
    }
}

} // namespace fc
