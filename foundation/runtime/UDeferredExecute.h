// Deferred execution: makes a procedure run on the thread that created the executor, posted (etPost),
// sent (etSend) or posted with a wait for its end (etPostWait). Also the process-wide "System Thread"
// scheduler.
#pragma once

#include "UBaseTypes.h"
#include "USharedHandles.h"
#include "UThreads.h"

#include <functional>
#include <memory>
#include <thread>

namespace fc {

using TDeferredProc = std::function<void()>;

enum TExecuteType { etPost = 0, etSend = 1, etPostWait = 2 };

struct TDeferredState;

class TDeferredExecute {
public:
    // The calling thread is the owner from now on; its message loop runs the procedures.
    TDeferredExecute();
    // Drops the procedures not yet run (releasing their waiters). May run inside one of its own
    // procedures: the procedures queued behind it then never run.
    ~TDeferredExecute();
    TDeferredExecute(const TDeferredExecute&) = delete;
    TDeferredExecute& operator=(const TDeferredExecute&) = delete;

    // Frees the executor; raises "Handle must be destroyed from the same thread that has created it" on
    // another thread and then leaves it as it is.
    static void Free(std::unique_ptr<TDeferredExecute>& executor);

    // Any thread. etPost queues and returns (one posted message per batch); etSend runs the procedure on
    // the owner thread and returns after it; etPostWait queues it behind those already queued and returns
    // after it ran or was dropped. On the owner thread etSend runs at once and etPostWait runs the queue
    // there and then. Exceptions of the procedures are swallowed.
    void Execute(TDeferredProc method, TExecuteType executeType = etPost);

    std::thread::id OwnerThreadID() const { return FOwnerThreadID; }
    // Procedures queued and not yet run.
    size_t PendingCount() const;

private:
    const std::thread::id FOwnerThreadID;
    std::shared_ptr<TDeferredState> FState;
};

// The "System Thread" scheduler (one thread) between library start-up and shutdown; none otherwise.
TWorkerThreadsScheduler* SystemThreadScheduler();

// Unit start-up: registers the start procedure that creates the "System Thread" scheduler and the stop
// procedure that frees it.
void InitUDeferredExecute();

} // namespace fc
