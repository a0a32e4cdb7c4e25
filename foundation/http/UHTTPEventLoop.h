// One thread that waits on many sockets at once (epoll): each registered descriptor has a handler called on this
// thread when the descriptor is ready, a handler may keep one timer, and any thread may post work to run here.
// A connection that waits on its peer is a handler here, holding its bytes and no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fc {

class THTTPEventLoop {
public:
    using TClock = std::chrono::steady_clock;

    class THandler {
    public:
        virtual ~THandler() = default;
        // The descriptor is ready: EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR as the system told them.
        virtual void OnReady(uint32_t Events) = 0;
        // Its timer came due.
        virtual void OnTimer() = 0;

    private:
        friend class THTTPEventLoop;
        std::multimap<TClock::time_point, THandler*>::iterator FTimer;
        bool FTimed = false;
    };

    THTTPEventLoop();
    ~THTTPEventLoop();
    THTTPEventLoop(const THTTPEventLoop&) = delete;
    THTTPEventLoop& operator=(const THTTPEventLoop&) = delete;

    // Starts the thread; false when the system would not give what a loop needs.
    bool Start();
    // Runs what was posted so far, then ends the thread and waits for it. Handlers still registered are left to
    // their owner.
    void Stop();

    // On the loop's thread (or before Start): edge-triggered readiness of Fd goes to Handler until Remove.
    bool Add(int Fd, THandler& Handler, uint32_t Events);
    void Remove(int Fd);
    // On the loop's thread: the handler's one timer, set anew or cleared.
    void SetTimer(THandler& Handler, TClock::time_point At);
    void ClearTimer(THandler& Handler);

    // From any thread: runs Work on the loop's thread, in the order posted. False once the loop stopped (Work
    // is dropped then).
    bool Post(std::function<void()> Work);
    bool InLoop() const { return std::this_thread::get_id() == FThreadId; }

private:
    void Run();
    void RunPosted();
    int MsToNextTimer() const;
    void RunTimers();

    int FEpoll = -1;
    int FWake = -1;
    std::thread FThread;
    std::thread::id FThreadId;
    std::multimap<TClock::time_point, THandler*> FTimers;
    std::mutex FPostLock;
    std::vector<std::function<void()>> FPosted;
    bool FWoken = false;   // under FPostLock: the wake descriptor was written and not yet read
    bool FStopping = false;  // under FPostLock
};

} // namespace fc
