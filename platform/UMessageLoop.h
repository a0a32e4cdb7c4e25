// A message loop per owner thread: any thread posts procedures to it, or sends one and waits for its end;
// the owner thread runs them one at a time, in the order posted. Objects made on a thread (message
// handles, timers, sockets) bind to that thread's loop, so their events run on that thread.
#pragma once

#include "UPlatformTypes.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fc {

using TLoopProc = std::function<void()>;

class TMessageLoop {
    struct TPassKey {};

public:
    // The calling thread's loop, made on its first use; that thread owns it for good. When the thread
    // ends, what is still queued is dropped unrun and later posts are dropped too.
    static std::shared_ptr<TMessageLoop> Current();
    // Whether the calling thread has made its loop already.
    static bool HasCurrent();

    explicit TMessageLoop(TPassKey);
    ~TMessageLoop();
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;

    // Owner.
    std::thread::id OwnerThread() const { return FOwner; }
    bool IsOwnerThread() const { return std::this_thread::get_id() == FOwner; }
    // False once the owner thread has ended.
    bool OwnerAlive() const { return !FOwnerGone.load(); }

    // Queueing work, from any thread.
    // Queues the procedure for the owner thread; never refused. Its exceptions are swallowed.
    void Post(TLoopProc proc);
    // Runs the procedure on the owner thread and returns after its end: at once on the owner thread,
    // else posted and waited for (the owner must be running its loop). Its exception reaches the caller.
    // False when the procedure was dropped unrun (the owner thread ended, or the loop went away).
    bool Send(TLoopProc proc);

    // Running the loop, on the owner thread only (a nested call from a procedure is allowed).
    // Runs until Stop; a Stop asked before Run makes it return at once.
    void Run();
    // Runs what is waiting, without blocking; returns how many procedures ran.
    size_t ProcessMessages();
    // Waits at most timeout for one procedure and runs it; true when one ran.
    bool RunOne(std::chrono::milliseconds timeout);
    // Runs procedures until the condition holds (checked after each one, and at least every 10 ms for
    // conditions that other threads change) or the time-out ends; returns the condition's last value.
    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    // Makes Run return after the procedure under way; any thread.
    void Stop();

    // The Asio context, so that I/O started on the owner thread completes on it.
    asio::io_context& Context() { return FContext; }

private:
    friend struct TLoopHolder;

    void PostWrapped(TLoopProc proc);
    void OwnerExited();
    void CheckOwner(const char* what) const;

    asio::io_context FContext{1};
    asio::executor_work_guard<asio::io_context::executor_type> FWork;
    const std::thread::id FOwner;
    std::mutex FGate; // orders posts against the owner's end, so nothing lands in a queue nobody drains
    std::atomic<bool> FOwnerGone{false};
    std::atomic<bool> FStopRequested{false};
};

// A thread that runs its own message loop until stopped (worker threads with sockets, tests).
class TMessageLoopThread {
public:
    explicit TMessageLoopThread(const String& name = {});
    // Stops the loop and waits for the thread; not from the thread itself.
    ~TMessageLoopThread();
    TMessageLoopThread(const TMessageLoopThread&) = delete;
    TMessageLoopThread& operator=(const TMessageLoopThread&) = delete;

    const std::shared_ptr<TMessageLoop>& Loop() const { return FLoop; }
    std::thread::id ThreadId() const { return FLoop->OwnerThread(); }
    // Stops the loop and waits for the thread's end; what is still queued is dropped unrun.
    void Stop();

private:
    std::shared_ptr<TMessageLoop> FLoop;
    std::thread FThread;
};

} // namespace fc
