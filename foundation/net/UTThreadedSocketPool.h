// Threaded socket pools: a few threads of our own, each running its own message loop, on which sockets
// can live away from the thread that owns them. A socket given a pool is placed on the least loaded
// worker at every Connect or Listen; its events then run on that worker's thread.
#pragma once

#include "UBaseTypes.h"
#include "UThreads.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace fc {

class TMessageLoop;
class TMessageLoopThread;

class TThreadedSocketPoolWorker {
public:
    // Starts the thread and its loop at once.
    TThreadedSocketPoolWorker(const String& DebugName, TThreadPriority ThreadPriority);
    // Stops the loop and waits for the thread; what is still queued there is dropped.
    ~TThreadedSocketPoolWorker();
    // The same, keeping the loop, so sockets still placed here can be freed from another thread.
    void Stop();
    TThreadedSocketPoolWorker(const TThreadedSocketPoolWorker&) = delete;
    TThreadedSocketPoolWorker& operator=(const TThreadedSocketPoolWorker&) = delete;

    const String& DebugName() const { return FDebugName; }
    TThreadPriority Priority() const { return FPriority; }
    const std::shared_ptr<TMessageLoop>& Loop() const;
    std::thread::id ThreadID() const;

    // Sockets placed here and not yet released; shared with them, so a socket that outlives its pool
    // still has somewhere to count down.
    int SocketCount() const { return FSocketCount->load(); }
    const std::shared_ptr<std::atomic<int>>& SocketCounter() const { return FSocketCount; }

private:
    const String FDebugName;
    const TThreadPriority FPriority;
    std::shared_ptr<std::atomic<int>> FSocketCount = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<TMessageLoopThread> FThread;
};

class TThreadedSocketPool {
public:
    // max(WorkerThreads, 1) workers named DebugName + " #" + their number from 1, started at once.
    TThreadedSocketPool(int WorkerThreads, const String& DebugName, TThreadPriority ThreadPriority);
    ~TThreadedSocketPool();
    TThreadedSocketPool(const TThreadedSocketPool&) = delete;
    TThreadedSocketPool& operator=(const TThreadedSocketPool&) = delete;

    const std::vector<std::unique_ptr<TThreadedSocketPoolWorker>>& Workers() const { return FWorkers; }
    // Stops every worker (their loops stay); after it no event of a socket placed here runs any more.
    void Stop();
    // The worker with the fewest sockets (ties: the first), already counted for the socket about to be
    // placed on it; null when the pool has no worker.
    TThreadedSocketPoolWorker* GetWorker();

private:
    std::vector<std::unique_ptr<TThreadedSocketPoolWorker>> FWorkers;
};

} // namespace fc
