// A timer that is a thread of its own: it calls its handler on that thread at a fixed interval.
#pragma once

#include "UThreads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace fc {

// Kept for the callers that choose one; the thread waits for the exact due time whatever the precision.
enum TThreadTimerPrecision { pcLow = 0, pcMedium = 1, pcHigh = 2, pcHighest = 3 };

class TThreadTimer final : public TSimpleThread {
public:
    using TTimerEvent = std::function<void(TThreadTimer& sender)>;

    // Starts the thread; Interval 1000 ms, disabled.
    TThreadTimer(TThreadTimerPrecision precision, const String& debugName);
    // Ends the thread (waking it) and waits for it; not from the handler.
    ~TThreadTimer() override;

    // Settings, from any thread; each change wakes the thread.
    // A change of Enabled restarts the interval from now; setting the current value changes nothing.
    void SetEnabled(bool value);
    bool Enabled() const;
    void SetInterval(uint32_t milliseconds);
    uint32_t Interval() const;
    void SetOnTimer(TTimerEvent handler);
    TThreadTimerPrecision Precision() const { return FPrecision; }

protected:
    // Calls the handler once Interval has passed since the last call ended (or since it was enabled).
    void Execute() override;
    void TerminatedSet() override;

private:
    const TThreadTimerPrecision FPrecision;
    mutable std::mutex FLock; // guards the settings; never held while the handler runs
    std::condition_variable FWake;
    uint32_t FInterval = 1000;
    bool FEnabled = false;
    std::chrono::steady_clock::time_point FLastTick;
    TTimerEvent FOnTimer;
};

} // namespace fc
