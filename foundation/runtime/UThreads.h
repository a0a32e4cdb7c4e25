// Threads of the system: the named base thread, and schedulers whose few system threads run queued
// work items (now or after an interval), among them execute threads that run a queue of procedures.
#pragma once

#include "UBaseTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fc {

class TWorkerThreadsScheduler;
class TWorkerThread;

// Thread priorities as the designs name them; threads here all run at the normal priority.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread with a debug name. The body starts with Start, which derived classes call at the end of their
// constructor (never earlier: the body must not run before the object is complete). Derived destructors
// call Terminate and WaitFor first, while their own members still exist.
class TSimpleThread {
public:
    explicit TSimpleThread(const String& debugName);
    virtual ~TSimpleThread();
    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;

    void Start();
    // Asks the body to end; it checks Terminated.
    void Terminate();
    // Waits for the body's end; not from the thread itself.
    void WaitFor();

    bool Terminated() const { return FTerminated.load(); }
    const String& DebugName() const { return FDebugName; }
    std::thread::id ThreadID() const { return FThread.get_id(); }

protected:
    virtual void Execute() = 0;
    // Called by Terminate, so that a body waiting on its own signal wakes up.
    virtual void TerminatedSet() {}

private:
    const String FDebugName;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// One thread of a scheduler; it takes work items and runs their steps until it is terminated.
class TSystemThread final : public TSimpleThread {
public:
    // Named debugName + " #" + id. The priority is kept as given; affinity >= 0 pins the thread to that
    // processor. COM does not exist on this system, so initializeCOM changes nothing.
    TSystemThread(TWorkerThreadsScheduler& scheduler, int id, TThreadPriority priority, const String& debugName,
                  bool initializeCOM, int affinity = -1);
    ~TSystemThread() override;

    int ID() const { return FID; }
    TThreadPriority Priority() const { return FPriority; }
    bool InitializeCOM() const { return FInitializeCOM; }
    int Affinity() const { return FAffinity; }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    TWorkerThreadsScheduler& FScheduler;
    const int FID;
    const TThreadPriority FPriority;
    const bool FInitializeCOM;
    const int FAffinity;
};

// A small fixed set of system threads running work items. Work items belong to their owners and are
// destroyed before the scheduler.
class TWorkerThreadsScheduler {
public:
    TWorkerThreadsScheduler(int systemThreads, TThreadPriority systemThreadPriority, const String& systemThreadDebugName,
                            bool initializeCOM);
    // Ends and waits for every system thread; items still pending are left to their owners.
    ~TWorkerThreadsScheduler();
    TWorkerThreadsScheduler(const TWorkerThreadsScheduler&) = delete;
    TWorkerThreadsScheduler& operator=(const TWorkerThreadsScheduler&) = delete;

    const std::vector<std::unique_ptr<TSystemThread>>& Threads() const { return FThreads; }

    // Used by the system threads and the work items.
    // Waits until an item may run (or the thread is terminated) and marks it running; none when terminated.
    TWorkerThread* GetWork(TSystemThread& thread);
    // Ends an item's step: clears its running mark and wakes whoever waits for it.
    void FinishWork(TWorkerThread& item);
    // Appends the item to the pending list unless it is there; interval > 0 delays it from now.
    void Enqueue(TWorkerThread* item, uint32_t interval);
    void RemovePending(TWorkerThread* item);
    // Waits until the item's running step (if any) has ended.
    void WaitNotRunning(TWorkerThread& item);
    // Wakes every system thread so that each looks at its terminated flag.
    void WakeAll();

    bool IsPending(const TWorkerThread* item);

private:
    std::vector<std::unique_ptr<TSystemThread>> FThreads;
    std::mutex FLock; // guards FPending and each item's running and delay marks
    std::condition_variable FSignal;
    std::deque<TWorkerThread*> FPending;
};

// A work item: asks to run its step (DoWork) on a system thread by calling Work. One item never runs on
// two system threads at once; an item that asks again while running runs again after its step.
class TWorkerThread {
public:
    using TWorkEvent = std::function<void(TWorkerThread& sender)>;

    // Raises "Scheduler not supplied" without a scheduler.
    explicit TWorkerThread(TWorkerThreadsScheduler* scheduler);
    // Terminates (waiting for a running step); never from the item's own step.
    virtual ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // Asks for a step now (0) or no earlier than interval ms from now; nothing once terminated.
    void Work(uint32_t interval = 0);
    // Final: drops a pending request, waits for a running step to end; later Work calls do nothing.
    void Terminate();

    bool Terminated() const { return FTerminated.load(); }
    TWorkerThreadsScheduler* Scheduler() const { return FScheduler; }
    // Set before the first Work.
    TWorkEvent OnWork;

protected:
    // The step; the base calls OnWork when set.
    virtual void DoWork();

private:
    friend class TWorkerThreadsScheduler;
    friend class TSystemThread;

    TWorkerThreadsScheduler* const FScheduler;
    std::atomic<bool> FTerminated{false};
    std::mutex FLock; // orders Work against Terminate
    // Guarded by the scheduler's lock.
    bool FRunning = false;
    bool FDelayed = false;
    std::chrono::steady_clock::time_point FStartTick;
    std::chrono::milliseconds FInterval{0};
};

using TExecuteProc = std::function<void()>;

// Runs queued procedures one after another, in the order queued, on the scheduler's threads.
class TWorkerExecuteThread final : public TWorkerThread {
public:
    explicit TWorkerExecuteThread(TWorkerThreadsScheduler* scheduler);
    // Procedures not yet started are dropped unrun.
    ~TWorkerExecuteThread() override;

    void ThreadExecute(TExecuteProc method);
    void CancelPending();
    size_t PendingCount();

protected:
    void DoWork() override;

private:
    std::mutex FProcsLock;
    std::deque<std::shared_ptr<TExecuteProc>> FProcs;
};

} // namespace fc
