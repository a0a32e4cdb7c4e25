// The threads that run the work of requests: a route from its whole request until its answer is known. They take
// jobs in the order given; a job that finds every thread busy starts another, up to Max, so one slow route does
// not hold the others back; a thread idle for a while ends, down to Min.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace fc {

class THTTPWorkers {
public:
    THTTPWorkers(size_t Min, size_t Max, size_t StackSize);
    // Waits for the jobs under way and drops those not begun.
    ~THTTPWorkers();
    THTTPWorkers(const THTTPWorkers&) = delete;
    THTTPWorkers& operator=(const THTTPWorkers&) = delete;

    // False when no thread could take it (none running and none could start).
    bool Run(std::function<void()> Job);
    // Waits until no job runs or waits.
    void WaitIdle();

private:
    static void* Main(void* Self);
    void Work();
    bool StartThread();

    const size_t FMin, FMax, FStackSize;
    std::mutex FLock;
    std::condition_variable FWake, FChanged;
    std::deque<std::function<void()>> FJobs;
    size_t FThreads = 0, FIdle = 0, FBusy = 0;
    bool FStopping = false;
};

} // namespace fc
