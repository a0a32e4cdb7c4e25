/*
 * Provides the thread base, the scheduler and its work items. A TSystemThread loops on GetWork,
 * runs the returned item's DoWork and then calls FinishWork. The scheduler's one mutex guards the
 * pending deque and each item's running and delay marks. Its one condition variable wakes system
 * threads on new work, a finished step or termination, and wakes WaitNotRunning callers.
 * TWorkerExecuteThread takes one procedure per step and requests itself again while procedures
 * remain.
 */
#include "UThreads.h"

#include "UThreadName.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>

namespace fc {

// ---- TSimpleThread

TSimpleThread::TSimpleThread(const String& debugName) : FDebugName(debugName) {}

// Sets the flag without TerminatedSet, since the derived part is already destroyed. When run on
// the thread itself, it cannot join, so it detaches.
TSimpleThread::~TSimpleThread()
{
    FTerminated.store(true);
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    else if (FThread.joinable())
        FThread.detach();
}

void TSimpleThread::Start()
{
    if (FThread.joinable())
        return;
    FThread = std::thread([this] {
        SetCurrentThreadName(FDebugName);
        try {
            Execute();
        } catch (...) {
            // An escaping exception would end the process; the thread just ends.
        }
    });
}

void TSimpleThread::Terminate()
{
    FTerminated.store(true);
    TerminatedSet();
}

void TSimpleThread::WaitFor()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

// ---- TSystemThread

TSystemThread::TSystemThread(TWorkerThreadsScheduler& scheduler, int id, TThreadPriority priority, const String& debugName,
                             bool initializeCOM, int affinity)
    : TSimpleThread(debugName + " #" + std::to_string(id)),
      FScheduler(scheduler),
      FID(id),
      FPriority(priority),
      FInitializeCOM(initializeCOM),
      FAffinity(affinity)
{
    Start();
}

TSystemThread::~TSystemThread()
{
    Terminate();
    WaitFor();
}

void TSystemThread::Execute()
{
    // An affinity outside 0 to CPU_SETSIZE - 1 leaves the thread unpinned.
    if (FAffinity >= 0 && FAffinity < CPU_SETSIZE) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(FAffinity, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    while (!Terminated()) {
        TWorkerThread* item = FScheduler.GetWork(*this);
        // GetWork returns null only once the thread is terminated, so the loop condition then ends
        // the body.
        if (!item)
            continue;
        try {
            item->DoWork();
        } catch (...) {
            // A failing step does not end the thread.
        }
        // Runs also after a step that raised, so the item's running mark is always cleared.
        FScheduler.FinishWork(*item);
    }
}

void TSystemThread::TerminatedSet()
{
    // The thread sleeps on the scheduler's condition variable, not its own, so every system thread
    // is woken and each checks its own flag.
    FScheduler.WakeAll();
}

// ---- TWorkerThreadsScheduler

TWorkerThreadsScheduler::TWorkerThreadsScheduler(int systemThreads, TThreadPriority systemThreadPriority,
                                                 const String& systemThreadDebugName, bool initializeCOM)
{
    for (int id = 1; id <= systemThreads; ++id)
        FThreads.push_back(std::make_unique<TSystemThread>(*this, id, systemThreadPriority, systemThreadDebugName,
                                                           initializeCOM));
}

TWorkerThreadsScheduler::~TWorkerThreadsScheduler()
{
    for (auto& t : FThreads)
        t->Terminate();
    // All threads are flagged before any is joined, so they end together instead of one after
    // another.
    FThreads.clear(); // each waits for its own end
}

TWorkerThread* TWorkerThreadsScheduler::GetWork(TSystemThread& thread)
{
    std::unique_lock l(FLock);
    for (;;) {
        if (thread.Terminated())
            return nullptr;
        const auto now = std::chrono::steady_clock::now();
        // Collects the earliest due time among delayed items; max means none is delayed, and the
        // wait has no limit.
        std::chrono::steady_clock::time_point wake = std::chrono::steady_clock::time_point::max();
        for (auto it = FPending.begin(); it != FPending.end(); ++it) {
            TWorkerThread* item = *it;
            // An item queued again while its step runs is skipped; FinishWork's notify makes this
            // loop scan again, which keeps an item off two threads at once.
            if (item->FRunning)
                continue;
            // Example: an item enqueued with 500 ms at time t and scanned at t+200 is not yet due,
            // so wake becomes t+500.
            if (item->FDelayed && now - item->FStartTick < item->FInterval) {
                wake = std::min(wake, item->FStartTick + item->FInterval);
                continue;
            }
            item->FRunning = true;
            // Returns right after the erase, so the invalidated iterator is never used.
            FPending.erase(it);
            return item;
        }
        // Sleeps until something is queued, a step ends, a delayed item falls due, or termination.
        if (wake == std::chrono::steady_clock::time_point::max())
            FSignal.wait(l);
        else
            FSignal.wait_until(l, wake);
    }
}

void TWorkerThreadsScheduler::FinishWork(TWorkerThread& item)
{
    std::lock_guard g(FLock);
    item.FRunning = false;
    // The item may be destroyed the moment the lock is left; it is not touched after this.
    FSignal.notify_all();
}

void TWorkerThreadsScheduler::Enqueue(TWorkerThread* item, uint32_t interval)
{
    if (!item)
        return;
    std::lock_guard g(FLock);
    // A later request overrides a pending item's delay: Work(0) makes it due at once, and
    // Work(500) restarts the delay from now.
    item->FDelayed = interval != 0;
    if (interval != 0) {
        item->FStartTick = std::chrono::steady_clock::now();
        item->FInterval = std::chrono::milliseconds(interval);
    }
    if (std::find(FPending.begin(), FPending.end(), item) == FPending.end())
        FPending.push_back(item);
    FSignal.notify_all();
}

void TWorkerThreadsScheduler::RemovePending(TWorkerThread* item)
{
    std::lock_guard g(FLock);
    FPending.erase(std::remove(FPending.begin(), FPending.end(), item), FPending.end());
}

void TWorkerThreadsScheduler::WaitNotRunning(TWorkerThread& item)
{
    std::unique_lock l(FLock);
    FSignal.wait(l, [&] { return !item.FRunning; });
}

void TWorkerThreadsScheduler::WakeAll()
{
    std::lock_guard g(FLock);
    FSignal.notify_all();
}

bool TWorkerThreadsScheduler::IsPending(const TWorkerThread* item)
{
    std::lock_guard g(FLock);
    return std::find(FPending.begin(), FPending.end(), item) != FPending.end();
}

// ---- TWorkerThread

TWorkerThread::TWorkerThread(TWorkerThreadsScheduler* scheduler) : FScheduler(scheduler)
{
    if (!scheduler)
        throw std::runtime_error("Scheduler not supplied");
}

TWorkerThread::~TWorkerThread()
{
    Terminate();
}

void TWorkerThread::Work(uint32_t interval)
{
    std::lock_guard g(FLock);
    if (FTerminated.load())
        return;
    FScheduler->Enqueue(this, interval);
}

void TWorkerThread::Terminate()
{
    {
        std::lock_guard g(FLock);
        if (!FTerminated.load()) {
            FTerminated.store(true);
            // Done under the item's lock, so a concurrent Work cannot enqueue it between setting
            // the flag and removing it.
            FScheduler->RemovePending(this);
        }
    }
    // Waits outside the item's lock, because a running step may call Work, which takes that lock.
    FScheduler->WaitNotRunning(*this);
}

void TWorkerThread::DoWork()
{
    if (OnWork)
        OnWork(*this);
}

// ---- TWorkerExecuteThread

TWorkerExecuteThread::TWorkerExecuteThread(TWorkerThreadsScheduler* scheduler) : TWorkerThread(scheduler) {}

TWorkerExecuteThread::~TWorkerExecuteThread()
{
    Terminate();
    CancelPending();
}

void TWorkerExecuteThread::ThreadExecute(TExecuteProc method)
{
    {
        std::lock_guard g(FProcsLock);
        FProcs.push_back(std::make_shared<TExecuteProc>(std::move(method)));
    }
    // Duplicate requests collapse into one pending entry, so DoWork requests again to reach the
    // remaining procedures.
    Work(0);
}

void TWorkerExecuteThread::CancelPending()
{
    std::deque<std::shared_ptr<TExecuteProc>> dropped;
    {
        std::lock_guard g(FProcsLock);
        // Swapped out, so the procedures are destroyed after the lock is left.
        dropped.swap(FProcs);
    }
}

size_t TWorkerExecuteThread::PendingCount()
{
    std::lock_guard g(FProcsLock);
    return FProcs.size();
}

void TWorkerExecuteThread::DoWork()
{
    std::shared_ptr<TExecuteProc> proc;
    {
        std::lock_guard g(FProcsLock);
        if (FProcs.empty())
            return;
        proc = std::move(FProcs.front());
        // Taken under the lock and run outside it, so a procedure can queue another through
        // ThreadExecute.
        FProcs.pop_front();
    }
    struct TRequeue {
        TWorkerExecuteThread& Self;
        ~TRequeue()
        {
            // The next procedure runs in a later step, also when this one raised.
            if (!Self.Terminated())
                Self.Work(0);
        }
    } requeue{*this};
    (*proc)();
}

} // namespace fc
