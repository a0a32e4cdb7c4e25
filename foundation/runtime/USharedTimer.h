// Shared timers: the handler of each runs on the thread that created the timer, carried by a message of
// that thread's loop, while one process-wide engine thread ("Shared Timer Engine", a 10 ms tick) only
// decides when each timer is due. At most one timer message per timer is queued at a time, so a busy
// owner thread delays the next tick instead of piling up messages.
#pragma once

#include "USharedHandles.h"
#include "UTThreadTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fc {

class TSharedTimerEngine;

class TSharedTimer : public std::enable_shared_from_this<TSharedTimer> {
    struct TPassKey {};

public:
    using TTimerEvent = std::function<void(TSharedTimer& sender)>;

    explicit TSharedTimer(TPassKey); // through CreateSharedTimer
    ~TSharedTimer();
    TSharedTimer(const TSharedTimer&) = delete;
    TSharedTimer& operator=(const TSharedTimer&) = delete;

    // Switching, from any thread: only a flag and a queued update for the engine. A change restarts the
    // interval from now; setting the current value changes nothing.
    void Start() { SetEnabled(true); }
    void Stop() { SetEnabled(false); }
    void SetEnabled(bool value);
    bool Enabled() const { return FEnabled.load(); }

    // Settings; a new interval counts from the next check. A negative interval makes the timer due at
    // every engine tick.
    void SetInterval(int32_t milliseconds);
    int32_t Interval() const { return FInterval.load(); }
    // The handler runs on the creating thread; its exceptions are swallowed.
    void SetOnTimer(TTimerEvent handler);

    // State.
    std::thread::id CreatorThreadID() const { return FCreatorThreadID; }
    // A timer message is queued or its handler is running.
    bool InFlight() const { return FInFlight.load(); }

private:
    friend class TSharedTimerEngine;
    friend TSharedTimer* CreateSharedTimer();
    friend void ReleaseSharedTimer(TSharedTimer*& timer);
    friend void UpdateSharedTimer(TSharedTimer* timer);

    bool HandleTimerMessage(TMessage& message);
    // Engine thread: posts the timer message when the timer is due.
    void CheckTimer(std::chrono::steady_clock::time_point now);
    void ReleaseHandle();

    const std::thread::id FCreatorThreadID;
    std::mutex FLock; // orders the engine's post against the release of the handle
    std::unique_ptr<TSharedHandle> FHandle;
    uint32_t FMsgID = 0;
    std::atomic<bool> FEnabled{false};
    std::atomic<int32_t> FInterval{1000};
    std::atomic<uint64_t> FRegisteredEngine{0}; // serial of the engine that knows the timer
    std::atomic<bool> FInFlight{false};
    std::atomic<std::chrono::steady_clock::rep> FLastTick{0};
    std::mutex FHandlerLock;
    TTimerEvent FOnTimer;
    std::atomic<bool> FHasOnTimer{false};
    std::shared_ptr<TSharedTimer> FSelf; // the owner's reference, handed to the engine at release
};

// Timers of the calling thread, whose message loop runs their handlers.
// A new disabled timer with Interval 1000. Owners never free it: they release it.
TSharedTimer* CreateSharedTimer();
// On the creating thread (else raises "Handle must be destroyed from the same thread that has created
// it"): clears the handler, drops a timer message already queued, hands the timer to the engine, which
// frees it, and empties the pointer. Without an engine the timer is freed at once.
void ReleaseSharedTimer(TSharedTimer*& timer);
// Tells the engine about a switched timer (registers it the first time).
void UpdateSharedTimer(TSharedTimer* timer);

// The engine, made and freed by the library start-up and shutdown.
class TSharedTimerEngine {
public:
    TSharedTimerEngine();
    ~TSharedTimerEngine();
    TSharedTimerEngine(const TSharedTimerEngine&) = delete;
    TSharedTimerEngine& operator=(const TSharedTimerEngine&) = delete;

    // From any thread: each only queues the timer for the engine thread.
    void AddTimer(std::shared_ptr<TSharedTimer> timer);
    void RemoveTimer(std::shared_ptr<TSharedTimer> timer);
    void UpdateTimer(std::shared_ptr<TSharedTimer> timer);

    uint64_t Serial() const { return FSerial; }
    // From any thread: makes the engine look at its timers within one short tick (it sleeps longer while
    // no timer is due soon).
    void Wake();
    const TThreadTimer& Thread() const { return *FThread; }
    // Ticks so far; WaitForTicks waits until count more ticks have passed (false at the time-out).
    uint64_t TickCount();
    bool WaitForTicks(uint64_t count, std::chrono::milliseconds timeout);

    // Ends the engine thread, then frees the timers queued for removal.
    void Shutdown();

private:
    void EngineTick();
    // Engine thread: how long the engine may sleep before a timer falls due.
    uint32_t NextWait(std::chrono::steady_clock::time_point now) const;
    void ProcessRemovedTimers(std::vector<std::shared_ptr<TSharedTimer>>& removed);

    const uint64_t FSerial;
    std::unique_ptr<TThreadTimer> FThread;
    // Engine thread only.
    std::vector<std::shared_ptr<TSharedTimer>> FTimers;
    std::vector<std::shared_ptr<TSharedTimer>> FActiveTimers;
    // Filled by any thread, drained by the engine thread.
    std::mutex FQueueLock;
    std::vector<std::shared_ptr<TSharedTimer>> FAddQueue;
    std::vector<std::shared_ptr<TSharedTimer>> FRemoveQueue;
    std::vector<std::shared_ptr<TSharedTimer>> FUpdateQueue;
    std::mutex FTickLock;
    std::condition_variable FTicked;
    uint64_t FTickCount = 0;
    std::atomic<bool> FWakeRequested{false};
};

void CreateSharedTimerEngine();
void FreeSharedTimerEngine();
// The engine between library start-up and shutdown; none otherwise.
std::shared_ptr<TSharedTimerEngine> SharedTimerEngine();

} // namespace fc
