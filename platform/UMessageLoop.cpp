#include "UMessageLoop.h"

#include "UThreadName.h"

#include <asio/post.hpp>

#include <condition_variable>
#include <exception>
#include <future>
#include <stdexcept>

namespace fc {

// The calling thread's loop; when the thread ends, the loop learns that nobody will run it any more.
struct TLoopHolder {
    std::shared_ptr<TMessageLoop> Loop;
    ~TLoopHolder()
    {
        if (Loop)
            Loop->OwnerExited();
    }
};

namespace {

thread_local TLoopHolder tLoop;

// What a sender waits on: the end of its procedure, or the news that it was dropped unrun.
struct TSendState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Ran = false;
    std::exception_ptr Error;

    void Finish(bool ran, std::exception_ptr error)
    {
        std::lock_guard g(Lock);
        Finished = true;
        Ran = ran;
        Error = std::move(error);
        Done.notify_all();
    }
};

// Shared by every copy of the posted closure; when the last copy goes away unrun, the sender is released.
struct TSendTicket {
    std::shared_ptr<TSendState> State;
    TLoopProc Proc;
    bool Finished = false;

    TSendTicket(std::shared_ptr<TSendState> state, TLoopProc proc) : State(std::move(state)), Proc(std::move(proc)) {}
    TSendTicket(const TSendTicket&) = delete;
    TSendTicket& operator=(const TSendTicket&) = delete;

    void Run()
    {
        std::exception_ptr error;
        try {
            Proc();
        } catch (...) {
            error = std::current_exception();
        }
        Proc = nullptr;
        Finished = true;
        State->Finish(true, std::move(error));
    }

    ~TSendTicket()
    {
        Proc = nullptr;
        if (!Finished)
            State->Finish(false, nullptr);
    }
};

// Bounds each wait of RunUntil, for conditions that other threads change without posting.
constexpr std::chrono::milliseconds ConditionRecheck{10};

} // namespace

std::shared_ptr<TMessageLoop> TMessageLoop::Current()
{
    if (!tLoop.Loop)
        tLoop.Loop = std::make_shared<TMessageLoop>(TPassKey{});
    return tLoop.Loop;
}

bool TMessageLoop::HasCurrent()
{
    return tLoop.Loop != nullptr;
}

TMessageLoop::TMessageLoop(TPassKey)
    : FWork(asio::make_work_guard(FContext)), FOwner(std::this_thread::get_id())
{
}

// Procedures still queued are destroyed unrun with the context, which releases their senders.
TMessageLoop::~TMessageLoop() = default;

void TMessageLoop::Post(TLoopProc proc)
{
    PostWrapped(std::move(proc));
}

void TMessageLoop::PostWrapped(TLoopProc proc)
{
    TLoopProc dropped; // destroyed outside the gate: its destructor may post again
    {
        std::lock_guard g(FGate);
        if (FOwnerGone.load()) {
            dropped = std::move(proc);
        } else {
            asio::post(FContext, [this, p = std::move(proc)] {
                if (FOwnerGone.load())
                    return;
                try {
                    p();
                } catch (...) {
                    // A message handler never takes the loop down.
                }
            });
        }
    }
}

bool TMessageLoop::Send(TLoopProc proc)
{
    if (IsOwnerThread()) {
        proc();
        return true;
    }
    auto state = std::make_shared<TSendState>();
    {
        auto ticket = std::make_shared<TSendTicket>(state, std::move(proc));
        PostWrapped([ticket] { ticket->Run(); });
    }
    std::unique_lock l(state->Lock);
    state->Done.wait(l, [&] { return state->Finished; });
    if (state->Error)
        std::rethrow_exception(state->Error);
    return state->Ran;
}

void TMessageLoop::CheckOwner(const char* what) const
{
    if (!IsOwnerThread())
        throw std::logic_error(String(what) + " called on a thread that does not own the message loop");
}

void TMessageLoop::Run()
{
    CheckOwner("Run");
    for (;;) {
        if (FStopRequested.exchange(false))
            return;
        FContext.restart();
        // A Stop between the check above and the restart would be lost without this second look.
        if (FStopRequested.load())
            continue;
        FContext.run();
    }
}

size_t TMessageLoop::ProcessMessages()
{
    CheckOwner("ProcessMessages");
    if (FContext.stopped())
        FContext.restart();
    size_t count = FContext.poll();
    // Keeps a stop meant for an outer Run.
    if (FStopRequested.load())
        FContext.stop();
    return count;
}

bool TMessageLoop::RunOne(std::chrono::milliseconds timeout)
{
    CheckOwner("RunOne");
    if (FContext.stopped())
        FContext.restart();
    bool ran = FContext.run_one_for(timeout) > 0;
    if (FStopRequested.load())
        FContext.stop();
    return ran;
}

bool TMessageLoop::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    CheckOwner("RunUntil");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool result = condition();
    while (!result) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        if (FContext.stopped())
            FContext.restart();
        FContext.run_one_until(std::min(deadline, now + ConditionRecheck));
        result = condition();
    }
    if (FStopRequested.load())
        FContext.stop();
    return result;
}

void TMessageLoop::Stop()
{
    FStopRequested.store(true);
    FContext.stop();
}

void TMessageLoop::OwnerExited()
{
    {
        std::lock_guard g(FGate);
        FOwnerGone.store(true);
    }
    // Drops what is queued (the wrappers see the owner gone), which releases every waiting sender.
    FContext.restart();
    FContext.poll();
}

TMessageLoopThread::TMessageLoopThread(const String& name)
{
    std::promise<std::shared_ptr<TMessageLoop>> ready;
    auto loop = ready.get_future();
    FThread = std::thread([name, &ready] {
        if (!name.empty())
            SetCurrentThreadName(name);
        auto own = TMessageLoop::Current();
        ready.set_value(own);
        own->Run();
    });
    FLoop = loop.get();
}

TMessageLoopThread::~TMessageLoopThread()
{
    Stop();
}

void TMessageLoopThread::Stop()
{
    if (!FThread.joinable())
        return;
    FLoop->Stop();
    FThread.join();
}

} // namespace fc
