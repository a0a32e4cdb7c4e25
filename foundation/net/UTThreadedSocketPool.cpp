/*
 * Builds each pool's workers, each owning a message-loop thread named after it. When a socket is
 * placed, the pool picks the worker with the lowest shared socket count and counts the new socket
 * there before returning it.
 */
#include "UTThreadedSocketPool.h"

#include "UMessageLoop.h"

#include <algorithm>

namespace fc {

TThreadedSocketPoolWorker::TThreadedSocketPoolWorker(const String& DebugName, TThreadPriority ThreadPriority)
    : FDebugName(DebugName), FPriority(ThreadPriority), FThread(std::make_unique<TMessageLoopThread>(DebugName))
{
}

TThreadedSocketPoolWorker::~TThreadedSocketPoolWorker() = default;

void TThreadedSocketPoolWorker::Stop()
{
    FThread->Stop();
}

const std::shared_ptr<TMessageLoop>& TThreadedSocketPoolWorker::Loop() const
{
    return FThread->Loop();
}

std::thread::id TThreadedSocketPoolWorker::ThreadID() const
{
    return FThread->ThreadId();
}

TThreadedSocketPool::TThreadedSocketPool(int WorkerThreads, const String& DebugName, TThreadPriority ThreadPriority)
{
    // A count of zero or less still gives one worker: WorkerThreads 0 with DebugName "Socket Pool
    // TCP" makes a single worker named "Socket Pool TCP #1".
    const int count = std::max(WorkerThreads, 1);
    for (int i = 1; i <= count; ++i)
        FWorkers.push_back(std::make_unique<TThreadedSocketPoolWorker>(DebugName + " #" + std::to_string(i),
                                                                       ThreadPriority));
}

TThreadedSocketPool::~TThreadedSocketPool() = default;

void TThreadedSocketPool::Stop()
{
    for (auto& worker : FWorkers)
        worker->Stop();
}

TThreadedSocketPoolWorker* TThreadedSocketPool::GetWorker()
{
    if (FWorkers.empty())
        return nullptr;
    // min_element keeps the first of equal counts, so with counts 2, 1, 1 the second worker is
    // chosen.
    auto best = std::min_element(FWorkers.begin(), FWorkers.end(), [](const auto& a, const auto& b) {
        return a->SocketCount() < b->SocketCount();
    });
    (*best)->SocketCounter()->fetch_add(1);
    return best->get();
}

} // namespace fc
