/*
 * Runs jobs on detached pthreads that share one queue under FLock. Run queues a job and then wakes
 * an idle thread, or starts a new one, up to FMax. Work takes jobs from the front, counting FIdle
 * and FBusy, and ends the thread after an idle timeout while more than FMin threads run. FChanged
 * tells WaitIdle and the destructor when jobs finish and when threads end.
 */
#include "UHTTPWorkers.h"

#include "UTLSSocketIO.h"

#include <pthread.h>

#include <chrono>
#include <climits>

namespace fc {

namespace {

constexpr auto IdleEnd = std::chrono::seconds(10);

} // namespace

THTTPWorkers::THTTPWorkers(size_t Min, size_t Max, size_t StackSize)
    : FMin(Min), FMax(Max < 1 ? 1 : Max), FStackSize(StackSize)
{
}

THTTPWorkers::~THTTPWorkers()
{
    std::unique_lock l(FLock);
    FStopping = true;
    FJobs.clear();
    FWake.notify_all();
    // Jobs already running finish, while queued ones are dropped; the wait lasts until every
    // thread has decremented FThreads.
    FChanged.wait(l, [this] { return FThreads == 0; });
}

bool THTTPWorkers::StartThread()
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // A smaller size is ignored and the thread keeps its default stack.
    if (FStackSize >= static_cast<size_t>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attr, FStackSize);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, &THTTPWorkers::Main, this) == 0;
    pthread_attr_destroy(&attr);
    if (started) ++FThreads;
    return started;
}

bool THTTPWorkers::Run(std::function<void()> Job)
{
    std::lock_guard g(FLock);
    if (FStopping) return false;
    FJobs.push_back(std::move(Job));
    // Enough idle threads are waiting for every queued job, so one wake-up suffices.
    if (FIdle >= FJobs.size()) {
        FWake.notify_one();
        return true;
    }
    if (FThreads < FMax && StartThread()) return true;
    // The job stays queued for a running thread to take.
    if (FThreads > 0) return true;  // it waits for a thread to come free
    FJobs.pop_back();
    return false;
}

void THTTPWorkers::WaitIdle()
{
    std::unique_lock l(FLock);
    FChanged.wait(l, [this] { return FBusy == 0 && FJobs.empty(); });
}

void* THTTPWorkers::Main(void* Self)
{
    pthread_setname_np(pthread_self(), "HTTP work");
    static_cast<THTTPWorkers*>(Self)->Work();
    return nullptr;
}

void THTTPWorkers::Work()
{
    std::unique_lock l(FLock);
    for (;;) {
        ++FIdle;
        const bool woken = FWake.wait_for(l, IdleEnd, [this] { return FStopping || !FJobs.empty(); });
        --FIdle;
        // On a timeout the thread ends only while more than FMin threads run.
        if (FStopping || (!woken && FThreads > FMin)) break;
        if (FJobs.empty()) continue;
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        ++FBusy;
        l.unlock();
        try {
            job();
        } catch (...) {
            // One request's failure stays with it.
        }
        // The job's captures are destroyed before the lock is taken again.
        job = nullptr;
        l.lock();
        --FBusy;
        FChanged.notify_all();
    }
    --FThreads;
    // What the TLS library keeps for the thread goes before whoever waits for the end is told.
    ReleaseTLSThreadState();
    FChanged.notify_all();
}

} // namespace fc
