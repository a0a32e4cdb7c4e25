#include "USharedTimer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace fc {
namespace {

using TClock = std::chrono::steady_clock;

constexpr uint32_t EngineInterval = 10;
// While no timer is due sooner, the engine sleeps up to this long instead of ticking every 10 ms.
constexpr uint32_t EngineIdleInterval = 250;

std::mutex gEngineLock;
std::shared_ptr<TSharedTimerEngine> gEngine;
std::atomic<uint64_t> gEngineSerial{0};

template <class T>
void EraseAll(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

template <class T>
bool Contains(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

// ---- TSharedTimer

TSharedTimer::TSharedTimer(TPassKey)
    : FCreatorThreadID(std::this_thread::get_id()), FLastTick(TClock::now().time_since_epoch().count())
{
    // The handle lives no longer than the timer: the engine frees the timer only after its release.
    FHandle = std::make_unique<TSharedHandle>(
        TMessageArray{&FMsgID}, [this](TSharedHandle&, TMessage& message) { return HandleTimerMessage(message); });
}

TSharedTimer::~TSharedTimer() = default;

void TSharedTimer::SetEnabled(bool value)
{
    {
        std::lock_guard g(FLock);
        if (FEnabled.load() == value)
            return;
        // The tick first, so that the engine never sees the new state with the old tick.
        FLastTick.store(TClock::now().time_since_epoch().count());
        FEnabled.store(value);
    }
    UpdateSharedTimer(this);
}

void TSharedTimer::SetOnTimer(TTimerEvent handler)
{
    {
        std::lock_guard g(FHandlerLock);
        FHasOnTimer.store(static_cast<bool>(handler));
        FOnTimer = std::move(handler);
    }
    if (auto engine = SharedTimerEngine()) engine->Wake();
}

void TSharedTimer::SetInterval(int32_t milliseconds)
{
    FInterval.store(milliseconds);
    if (auto engine = SharedTimerEngine()) engine->Wake();
}

bool TSharedTimer::HandleTimerMessage(TMessage& message)
{
    if (message.Msg != FMsgID)
        return false;
    // The handler may release the timer; it stays alive until this message is done.
    auto self = shared_from_this();
    if (FEnabled.load()) {
        TTimerEvent handler;
        {
            std::lock_guard g(FHandlerLock);
            handler = FOnTimer;
        }
        if (handler) {
            try {
                handler(*this);
            } catch (...) {
                // The timer goes on.
            }
        }
    }
    FInFlight.store(false);
    return true;
}

void TSharedTimer::CheckTimer(TClock::time_point now)
{
    if (!FEnabled.load() || !FHasOnTimer.load() || FInFlight.load())
        return;
    const int32_t interval = FInterval.load();
    const auto elapsed = now - TClock::time_point(TClock::duration(FLastTick.load()));
    if (interval >= 0 && elapsed < std::chrono::milliseconds(interval))
        return;
    std::lock_guard g(FLock);
    FInFlight.store(true);
    if (FHandle && FHandle->PostMessage(FMsgID))
        FLastTick.store(now.time_since_epoch().count());
    else
        FInFlight.store(false); // still due: the next tick tries again
}

void TSharedTimer::ReleaseHandle()
{
    std::unique_ptr<TSharedHandle> handle;
    {
        // Once out of FHandle, the engine can no longer reach it.
        std::lock_guard g(FLock);
        handle = std::move(FHandle);
    }
    TSharedHandle::Free(handle);
}

TSharedTimer* CreateSharedTimer()
{
    auto timer = std::make_shared<TSharedTimer>(TSharedTimer::TPassKey{});
    timer->FSelf = timer;
    return timer.get();
}

void ReleaseSharedTimer(TSharedTimer*& timer)
{
    if (!timer)
        return;
    if (std::this_thread::get_id() != timer->FCreatorThreadID)
        throw std::runtime_error("Handle must be destroyed from the same thread that has created it");
    TSharedTimer* released = std::exchange(timer, nullptr);
    released->SetOnTimer(nullptr);
    released->ReleaseHandle();
    std::shared_ptr<TSharedTimer> self = std::move(released->FSelf);
    if (auto engine = SharedTimerEngine())
        engine->RemoveTimer(std::move(self));
    // Without an engine nothing else knows the timer: it goes with self (or with a message under way).
}

void UpdateSharedTimer(TSharedTimer* timer)
{
    auto engine = SharedTimerEngine();
    if (!timer || !engine)
        return;
    auto self = timer->shared_from_this();
    // Registered per engine, so that a timer outliving one library start-up joins the next engine.
    if (timer->FRegisteredEngine.exchange(engine->Serial()) != engine->Serial())
        engine->AddTimer(self);
    engine->UpdateTimer(std::move(self));
}

// ---- TSharedTimerEngine

TSharedTimerEngine::TSharedTimerEngine()
    : FSerial(++gEngineSerial), FThread(std::make_unique<TThreadTimer>(pcHighest, "Shared Timer Engine"))
{
    FThread->SetInterval(EngineInterval);
    FThread->SetOnTimer([this](TThreadTimer&) { EngineTick(); });
    FThread->SetEnabled(true);
}

TSharedTimerEngine::~TSharedTimerEngine()
{
    Shutdown();
}

// One lock for the three queues: a timer queued for adding and then for updating is always seen by the
// engine with its addition first.
void TSharedTimerEngine::AddTimer(std::shared_ptr<TSharedTimer> timer)
{
    {
        std::lock_guard g(FQueueLock);
        FAddQueue.push_back(std::move(timer));
    }
    Wake();
}

void TSharedTimerEngine::RemoveTimer(std::shared_ptr<TSharedTimer> timer)
{
    {
        std::lock_guard g(FQueueLock);
        FRemoveQueue.push_back(std::move(timer));
    }
    Wake();
}

void TSharedTimerEngine::UpdateTimer(std::shared_ptr<TSharedTimer> timer)
{
    {
        std::lock_guard g(FQueueLock);
        FUpdateQueue.push_back(std::move(timer));
    }
    Wake();
}

uint64_t TSharedTimerEngine::TickCount()
{
    std::lock_guard g(FTickLock);
    return FTickCount;
}

bool TSharedTimerEngine::WaitForTicks(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock l(FTickLock);
    const uint64_t target = FTickCount + count;
    return FTicked.wait_for(l, timeout, [&] { return FTickCount >= target; });
}

void TSharedTimerEngine::EngineTick()
{
    // Cleared before the queues are read, so a change queued from now on keeps the next tick short.
    FWakeRequested.store(false);
    const auto now = TClock::now();
    const size_t count = FActiveTimers.size();
    for (size_t i = 0; i < count; ++i)
        FActiveTimers[i]->CheckTimer(now);

    std::vector<std::shared_ptr<TSharedTimer>> added, updated, removed;
    {
        std::lock_guard g(FQueueLock);
        added.swap(FAddQueue);
        updated.swap(FUpdateQueue);
        removed.swap(FRemoveQueue);
    }
    FTimers.insert(FTimers.end(), added.begin(), added.end());
    for (auto& timer : updated) {
        if (!Contains(FTimers, timer))
            EraseAll(FActiveTimers, timer);
        else if (timer->Enabled() && !Contains(FActiveTimers, timer))
            FActiveTimers.push_back(timer);
        else if (!timer->Enabled())
            EraseAll(FActiveTimers, timer);
    }
    ProcessRemovedTimers(removed);
    const uint32_t wait = NextWait(TClock::now());
    FThread->SetInterval(FWakeRequested.load() ? EngineInterval : wait);

    std::lock_guard g(FTickLock);
    ++FTickCount;
    FTicked.notify_all();
}

void TSharedTimerEngine::Wake()
{
    FWakeRequested.store(true);
    FThread->SetInterval(EngineInterval);
}

uint32_t TSharedTimerEngine::NextWait(TClock::time_point now) const
{
    auto wait = std::chrono::milliseconds(EngineIdleInterval);
    for (const auto& timer : FActiveTimers) {
        const int32_t interval = timer->FInterval.load();
        // A message under way, or a timer due at every tick, keeps the engine on its short tick.
        if (timer->FInFlight.load() || interval < 0) return EngineInterval;
        const auto due = TClock::time_point(TClock::duration(timer->FLastTick.load())) + std::chrono::milliseconds(interval);
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
    }
    return static_cast<uint32_t>(std::max<int64_t>(wait.count(), EngineInterval));
}

void TSharedTimerEngine::ProcessRemovedTimers(std::vector<std::shared_ptr<TSharedTimer>>& removed)
{
    for (auto& timer : removed) {
        EraseAll(FTimers, timer);
        EraseAll(FActiveTimers, timer);
    }
    removed.clear(); // frees them, unless a handler is still running on the owner thread
}

void TSharedTimerEngine::Shutdown()
{
    FThread->Terminate();
    FThread->WaitFor();
    std::vector<std::shared_ptr<TSharedTimer>> removed;
    {
        std::lock_guard g(FQueueLock);
        removed.swap(FRemoveQueue);
        FAddQueue.clear();
        FUpdateQueue.clear();
    }
    ProcessRemovedTimers(removed);
    // Timers never released stay with their owners.
    FTimers.clear();
    FActiveTimers.clear();
}

void CreateSharedTimerEngine()
{
    auto engine = std::make_shared<TSharedTimerEngine>();
    std::shared_ptr<TSharedTimerEngine> previous;
    {
        std::lock_guard g(gEngineLock);
        previous = std::exchange(gEngine, engine);
    }
    if (previous)
        previous->Shutdown();
}

void FreeSharedTimerEngine()
{
    std::shared_ptr<TSharedTimerEngine> engine;
    {
        std::lock_guard g(gEngineLock);
        engine = std::exchange(gEngine, nullptr);
    }
    if (engine)
        engine->Shutdown();
}

std::shared_ptr<TSharedTimerEngine> SharedTimerEngine()
{
    std::lock_guard g(gEngineLock);
    return gEngine;
}

} // namespace fc
