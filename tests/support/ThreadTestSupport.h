// Waiting in threading tests: on conditions with deadlines, never by sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fc::test {

using namespace std::chrono_literals;

// Generous: a deadline only bounds a failing test; a passing one never waits for it.
constexpr std::chrono::milliseconds Deadline = 10s;

// A gate that one thread opens and others wait for.
class TGate {
public:
    void Open()
    {
        std::lock_guard g(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = Deadline)
    {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, timeout, [this] { return FOpen; });
    }
    bool IsOpen()
    {
        std::lock_guard g(FLock);
        return FOpen;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

// A count that threads raise and others wait on.
class TCounter {
public:
    int Add(int n = 1)
    {
        std::lock_guard g(FLock);
        FValue += n;
        FChanged.notify_all();
        return FValue;
    }
    int Value()
    {
        std::lock_guard g(FLock);
        return FValue;
    }
    bool WaitAtLeast(int n, std::chrono::milliseconds timeout = Deadline)
    {
        std::unique_lock l(FLock);
        return FChanged.wait_for(l, timeout, [&] { return FValue >= n; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FValue = 0;
};

// For states that nothing signals (a queue length, a flag of the code under test): yields until the
// condition holds or the deadline passes.
inline bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = Deadline)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace fc::test
