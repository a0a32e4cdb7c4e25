#include "UDeferredExecute.h"

#include "ULibrary.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace fc {
// The queued procedures sit in a namespace of this unit's own, not an anonymous one: the state the header
// names holds them.
namespace UDeferredExecute {

// What an etPostWait caller waits on.
class TWaitEvent {
public:
    void Signal()
    {
        std::lock_guard g(FLock);
        FSignalled = true;
        FDone.notify_all();
    }

    void Wait()
    {
        std::unique_lock l(FLock);
        FDone.wait(l, [this] { return FSignalled; });
    }

private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FSignalled = false;
};

// A queued procedure and the event of its waiter, which is signalled when the procedure ran and also
// when it is dropped unrun, so that no waiter is left behind.
class TPendingProc {
public:
    TPendingProc(TDeferredProc proc, TWaitEvent* event) : FProc(std::move(proc)), FEvent(event) {}
    ~TPendingProc() { Signal(); }
    TPendingProc(const TPendingProc&) = delete;
    TPendingProc& operator=(const TPendingProc&) = delete;

    void Execute()
    {
        try {
            FProc();
        } catch (...) {
            // The next procedure still runs and the waiter is still released.
        }
        FProc = nullptr;
        Signal();
    }

private:
    void Signal()
    {
        if (auto* event = std::exchange(FEvent, nullptr))
            event->Signal();
    }

    TDeferredProc FProc;
    TWaitEvent* FEvent;
};

} // namespace UDeferredExecute

namespace {

std::atomic<TWorkerThreadsScheduler*> gSystemThreadScheduler{nullptr};

} // namespace

// Shared between the executor, the handler of its messages and the threads inside Execute, so that a
// procedure may destroy its executor while the owner thread is still walking the list, and a worker that
// is queueing meets either a live handle or the news that the executor is gone.
struct TDeferredState {
    std::mutex Lock; // guards Procs, FreeRequested and Handle; a post is made under it
    std::deque<std::unique_ptr<UDeferredExecute::TPendingProc>> Procs;
    bool FreeRequested = false;
    std::shared_ptr<TSharedHandle> Handle;
    uint32_t SendMsgID = 0;
    uint32_t PendingMsgID = 0;

    // Queues the procedure and posts the run request when the list was empty; drops it (releasing its
    // waiter) once the executor is gone.
    void Add(TDeferredProc proc, UDeferredExecute::TWaitEvent* event)
    {
        auto item = std::make_unique<UDeferredExecute::TPendingProc>(std::move(proc), event);
        std::lock_guard g(Lock);
        if (FreeRequested)
            return; // item goes unrun
        Procs.push_back(std::move(item));
        if (Procs.size() == 1)
            Handle->PostMessage(PendingMsgID);
    }

    // Runs on the owner thread, in order, as many as were queued when the message came, until the executor is
    // gone; what is left then waits for another message. So the owner's other messages come between: a producer
    // quicker than the owner cannot keep the owner's loop to itself.
    void RunPending()
    {
        size_t due = 0;
        {
            std::lock_guard g(Lock);
            due = Procs.size();
        }
        for (; due > 0; --due) {
            std::unique_ptr<UDeferredExecute::TPendingProc> item;
            {
                std::lock_guard g(Lock);
                if (FreeRequested || Procs.empty())
                    return;
                item = std::move(Procs.front());
                Procs.pop_front();
            }
            item->Execute();
        }
        std::lock_guard g(Lock);
        if (!FreeRequested && !Procs.empty())
            Handle->PostMessage(PendingMsgID);
    }

    // Ends the executor: no more queueing, the handle released, every queued procedure dropped unrun
    // (their destructors run outside the lock).
    void Close()
    {
        std::shared_ptr<TSharedHandle> handle;
        std::deque<std::unique_ptr<UDeferredExecute::TPendingProc>> dropped;
        {
            std::lock_guard g(Lock);
            FreeRequested = true;
            handle = std::move(Handle);
            dropped.swap(Procs);
        }
        if (handle)
            handle->Release(); // drops the messages still queued
    }
};

namespace {

bool HandleMessage(TDeferredState& state, TMessage& message)
{
    if (message.Msg == state.SendMsgID) {
        // The sender owns the procedure and frees it after the send returns.
        reinterpret_cast<UDeferredExecute::TPendingProc*>(message.WParam)->Execute();
        return true;
    }
    if (message.Msg == state.PendingMsgID) {
        state.RunPending();
        return true;
    }
    return false;
}

} // namespace

TDeferredExecute::TDeferredExecute()
    : FOwnerThreadID(std::this_thread::get_id()), FState(std::make_shared<TDeferredState>())
{
    // The handler holds the state weakly: the state holds the handle, which holds the handler.
    std::weak_ptr<TDeferredState> weak = FState;
    FState->Handle = std::make_shared<TSharedHandle>(
        TMessageArray{&FState->SendMsgID, &FState->PendingMsgID}, [weak](TSharedHandle&, TMessage& message) {
            auto state = weak.lock();
            return state && HandleMessage(*state, message);
        });
}

TDeferredExecute::~TDeferredExecute()
{
    FState->Close();
}

void TDeferredExecute::Free(std::unique_ptr<TDeferredExecute>& executor)
{
    if (!executor)
        return;
    if (std::this_thread::get_id() != executor->FOwnerThreadID)
        throw std::runtime_error("Handle must be destroyed from the same thread that has created it");
    executor.reset();
}

void TDeferredExecute::Execute(TDeferredProc method, TExecuteType executeType)
{
    // Only the state from here on: the owner may destroy the executor once the procedure is queued.
    auto state = FState;
    const bool onOwner = std::this_thread::get_id() == FOwnerThreadID;
    switch (executeType) {
    case etPost:
        state->Add(std::move(method), nullptr);
        break;
    case etSend: {
        UDeferredExecute::TPendingProc proc(std::move(method), nullptr);
        std::shared_ptr<TSharedHandle> handle;
        uint32_t id = 0;
        {
            std::lock_guard g(state->Lock);
            handle = state->Handle;
            if (handle) // the number is zeroed only after the handle left the state
                id = state->SendMsgID;
        }
        if (handle)
            handle->SendMessage(id, reinterpret_cast<uintptr_t>(&proc));
        break;
    }
    case etPostWait:
        if (onOwner) {
            // Waiting here would wait for this very thread: the queue runs now instead.
            state->Add(std::move(method), nullptr);
            state->RunPending();
        } else {
            UDeferredExecute::TWaitEvent event;
            state->Add(std::move(method), &event);
            event.Wait();
        }
        break;
    }
}

size_t TDeferredExecute::PendingCount() const
{
    std::lock_guard g(FState->Lock);
    return FState->Procs.size();
}

TWorkerThreadsScheduler* SystemThreadScheduler()
{
    return gSystemThreadScheduler.load();
}

void InitUDeferredExecute()
{
    RegisterStartProc([] {
        auto* scheduler = new TWorkerThreadsScheduler(1, tpNormal, "System Thread", false);
        delete gSystemThreadScheduler.exchange(scheduler);
    });
    RegisterStopProc([] { delete gSystemThreadScheduler.exchange(nullptr); });
}

} // namespace fc
