#include "UHTTPEventLoop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace fc {

THTTPEventLoop::THTTPEventLoop()
{
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEpoll >= 0 && FWake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
    }
}

THTTPEventLoop::~THTTPEventLoop()
{
    Stop();
    if (FWake >= 0) ::close(FWake);
    if (FEpoll >= 0) ::close(FEpoll);
}

bool THTTPEventLoop::Start()
{
    if (FEpoll < 0 || FWake < 0) return false;
    {
        std::lock_guard g(FPostLock);
        FStopping = false;
    }
    FThread = std::thread([this] { Run(); });
    return true;
}

void THTTPEventLoop::Stop()
{
    {
        std::lock_guard g(FPostLock);
        if (FStopping && !FThread.joinable()) return;
        FStopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(FWake, &one, sizeof one);
    if (FThread.joinable()) FThread.join();
}

bool THTTPEventLoop::Add(int Fd, THandler& Handler, uint32_t Events)
{
    epoll_event ev{};
    ev.events = Events | EPOLLET;
    ev.data.ptr = &Handler;
    return ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, Fd, &ev) == 0;
}

void THTTPEventLoop::Remove(int Fd)
{
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, Fd, nullptr);
}

void THTTPEventLoop::SetTimer(THandler& Handler, TClock::time_point At)
{
    // Set again at the time it holds (a live answer asked once a frame): nothing to move.
    if (Handler.FTimed && Handler.FTimer->first == At) return;
    ClearTimer(Handler);
    Handler.FTimer = FTimers.emplace(At, &Handler);
    Handler.FTimed = true;
}

void THTTPEventLoop::ClearTimer(THandler& Handler)
{
    if (!Handler.FTimed) return;
    FTimers.erase(Handler.FTimer);
    Handler.FTimed = false;
}

bool THTTPEventLoop::Post(std::function<void()> Work)
{
    bool wake = false;
    {
        std::lock_guard g(FPostLock);
        if (FStopping && !FThread.joinable()) return false;
        FPosted.push_back(std::move(Work));
        wake = !FWoken;
        FWoken = true;
    }
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(FWake, &one, sizeof one);
    }
    return true;
}

void THTTPEventLoop::RunPosted()
{
    // The wake is read before the work is taken: a post after the take writes it anew, so none is slept through.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(FWake, &count, sizeof count);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard g(FPostLock);
        work.swap(FPosted);
        FWoken = false;
    }
    for (auto& w : work) {
        try {
            w();
        } catch (...) {
            // One connection's failure stays with it.
        }
    }
}

int THTTPEventLoop::MsToNextTimer() const
{
    if (FTimers.empty()) return -1;
    const auto in = std::chrono::ceil<std::chrono::milliseconds>(FTimers.begin()->first - TClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(in, 0, INT_MAX));
}

void THTTPEventLoop::RunTimers()
{
    const auto now = TClock::now();
    // Each due handler is taken off first: it may set its timer again, or go, while it runs.
    while (!FTimers.empty() && FTimers.begin()->first <= now) {
        THandler* handler = FTimers.begin()->second;
        FTimers.erase(FTimers.begin());
        handler->FTimed = false;
        try {
            handler->OnTimer();
        } catch (...) {
        }
    }
}

void THTTPEventLoop::Run()
{
    FThreadId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "HTTP loop");
    std::array<epoll_event, 256> events;
    for (;;) {
        const int n = ::epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), MsToNextTimer());
        if (n < 0 && errno != EINTR) break;
        bool posted = false;
        for (int i = 0; i < n; ++i) {
            // Copied out first: the kernel's record is packed.
            void* const ptr = events[static_cast<size_t>(i)].data.ptr;
            const uint32_t what = events[static_cast<size_t>(i)].events;
            if (!ptr) {
                posted = true;
                continue;
            }
            try {
                static_cast<THandler*>(ptr)->OnReady(what);
            } catch (...) {
            }
        }
        // Posted work last: a handler freed by it is never called from this round's stale events.
        if (posted) RunPosted();
        RunTimers();
        std::lock_guard g(FPostLock);
        if (FStopping && FPosted.empty()) break;
    }
    RunPosted();
    FThreadId = {};
}

} // namespace fc
