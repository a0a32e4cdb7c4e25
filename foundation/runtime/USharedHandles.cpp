/*
 * Each handle takes message numbers from its thread's pool, writes them into the caller's
 * variables and queues or sends closures to its loop that dispatch through a shared state. The
 * queued closures hold that state, not the handle, so messages still queued after Release find
 * Released set and are dropped. Release marks the state under the dispatch lock, returns the
 * numbers to the pool and zeroes the caller's variables. Each thread gets one pool on first use,
 * shared by the handles it creates.
 */
#include "USharedHandles.h"

#include "UTConfig.h"

#include <stdexcept>

namespace fc {

// What the queued messages of a handle hold on to: they outlive the handle and find it released.
struct TSharedHandleState {
    // Held while the handler runs; re-entrant, as a handler may send to its own handle or release it.
    std::recursive_mutex DispatchLock;
    bool Released = false;
    TMessageEvent Handler;
    TSharedHandle* Owner = nullptr;
};

// Hands out the message numbers of one thread, grouped in shared windows.
class TMessageNumberPool {
public:
    // Picks the first window where the use plus count stays within the limit, else opens a new
    // one. For example, with a limit of 100, uses [95, 40] and count 10, window 0 would reach 105,
    // so window 1 is chosen and becomes 50. A count above the limit still gets a window of its
    // own. Freed numbers are reused first, then new ones from FNext.
    int Allocate(size_t count, std::vector<uint32_t>& numbers)
    {
        std::lock_guard g(FLock);
        const size_t limit = static_cast<size_t>(MaxMsgPerHandle());
        size_t window = 0;
        while (window < FWindowUse.size() && FWindowUse[window] + count > limit)
            ++window;
        if (window == FWindowUse.size())
            FWindowUse.push_back(0);
        FWindowUse[window] += count;
        numbers.clear();
        for (size_t i = 0; i < count; ++i) {
            if (!FFree.empty()) {
                numbers.push_back(FFree.back());
                FFree.pop_back();
            } else {
                numbers.push_back(FNext++);
            }
        }
        return static_cast<int>(window);
    }

    // Freed numbers go to one list for the whole thread, so a later handle may get them in any
    // window.
    void Release(int window, const std::vector<uint32_t>& numbers)
    {
        std::lock_guard g(FLock);
        FWindowUse[static_cast<size_t>(window)] -= numbers.size();
        FFree.insert(FFree.end(), numbers.begin(), numbers.end());
    }

private:
    std::mutex FLock; // a handle may be released on another thread than its pool's
    std::vector<size_t> FWindowUse;
    std::vector<uint32_t> FFree;
    uint32_t FNext = FirstHandleMessage;
};

namespace {

constexpr int DefaultMaxMsgPerHandle = 100;
constexpr int LeastMaxMsgPerHandle = 10;

std::atomic<int> gMaxMsgPerHandle{DefaultMaxMsgPerHandle};

// Handles also hold the pool, so one released after its thread has ended can still return its
// numbers.
thread_local std::shared_ptr<TMessageNumberPool> tPool;

std::shared_ptr<TMessageNumberPool> CurrentPool()
{
    if (!tPool)
        tPool = std::make_shared<TMessageNumberPool>();
    return tPool;
}

void Dispatch(TSharedHandleState& state, TMessage& message)
{
    // Checking Released under the lock drops a message queued before Release, even one already
    // taken from the queue.
    std::lock_guard g(state.DispatchLock);
    if (state.Released)
        return;
    try {
        // The handler's return value is ignored; only the Result it sets reaches SendMessage.
        if (state.Handler)
            state.Handler(*state.Owner, message);
    } catch (...) {
        // A failing handler never reaches the loop.
    }
}

} // namespace

TSharedHandle::TSharedHandle(const TMessageArray& messages, TMessageEvent messageHandler)
    : FCreatorThreadID(std::this_thread::get_id()),
      FLoop(TMessageLoop::Current()),
      FPool(CurrentPool()),
      FState(std::make_shared<TSharedHandleState>()),
      FMessages(messages)
{
    FState->Handler = std::move(messageHandler);
    FState->Owner = this;
    FWindow = FPool->Allocate(FMessages.size(), FNumbers);
    for (size_t i = 0; i < FMessages.size(); ++i)
        if (FMessages[i])
            *FMessages[i] = FNumbers[i];
}

TSharedHandle::~TSharedHandle()
{
    Release();
}

void TSharedHandle::Free(std::unique_ptr<TSharedHandle>& handle)
{
    if (!handle)
        return;
    handle->CheckDestroyThread();
    handle.reset();
}

void TSharedHandle::CheckDestroyThread() const
{
    if (!OnCreatorThread())
        throw std::runtime_error("Handle must be destroyed from the same thread that has created it");
}

void TSharedHandle::Release()
{
    // Runs once, so the destructor does nothing after an explicit Release.
    if (FReleased.exchange(true))
        return;
    {
        // Waits for a handler running on the creating thread when called elsewhere.
        std::lock_guard g(FState->DispatchLock);
        // Set under the lock, so Release returns only after a handler under way has finished.
        FState->Released = true;
    }
    FPool->Release(FWindow, FNumbers);
    for (auto* id : FMessages)
        if (id)
            *id = 0;
}

void TSharedHandle::CheckRegistered(uint32_t msg) const
{
    for (uint32_t n : FNumbers)
        if (n == msg)
            return;
    throw std::runtime_error("Message not registered");
}

bool TSharedHandle::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    CheckRegistered(msg);
    if (FReleased.load())
        return false;
    FLoop->Post([state = FState, message = TMessage{msg, wParam, lParam, 0}]() mutable {
        Dispatch(*state, message);
    });
    return true;
}

intptr_t TSharedHandle::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    CheckRegistered(msg);
    if (FReleased.load())
        return 0;
    TMessage message{msg, wParam, lParam, 0};
    // The message is captured by reference: Send runs the closure at once or waits for it, so the
    // Result the handler wrote is read back here.
    FLoop->Send([state = FState, &message] { Dispatch(*state, message); });
    return message.Result;
}

int MaxMsgPerHandle()
{
    return gMaxMsgPerHandle.load();
}

void SetMaxMsgPerHandle(int value)
{
    // For example, SetMaxMsgPerHandle(3) stores 10.
    gMaxMsgPerHandle.store(value < LeastMaxMsgPerHandle ? LeastMaxMsgPerHandle : value);
}

void ApplyMaxMsgPerHandle()
{
    try {
        SetMaxMsgPerHandle(ReadMachineOrUserInteger("Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle",
                                                     DefaultMaxMsgPerHandle));
    } catch (...) {
        // The default stays.
    }
}

void InitUSharedHandles()
{
    ApplyMaxMsgPerHandle();
}

} // namespace fc
