// For the end-to-end tests: a program started from the test's own folder (where the build puts every
// program) or by name from the PATH, with its standard output and error read as they come.
// Header-only.
#pragma once

#include "ThreadTestSupport.h"
#include "UBaseTypes.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fc::test {

// A program built beside the test program.
inline String ProgramPath(const String& name)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return name;
    return std::filesystem::path(String(buf, static_cast<size_t>(n))).parent_path() / name;
}

// The number after "label" on its line of text ("http port 8654"); false while that line is not whole.
inline bool ReadPortLine(const String& text, const String& label, uint16_t& port)
{
    const size_t at = text.find(label);
    const size_t end = at == String::npos ? String::npos : text.find('\n', at);
    if (end == String::npos) return false;
    port = static_cast<uint16_t>(std::stoi(text.substr(at + label.size(), end - at - label.size())));
    return true;
}

// How a program run to its end ended: its exit status (-1 when unknown) and what it wrote.
struct TProgramResult {
    int Code = -1;
    String Out;
    String Err;
};

class TChildProcess {
public:
    // Program is a path, or a name looked up in the PATH. A program that cannot start ends at once
    // (WaitExit answers 127).
    TChildProcess(const String& program, std::vector<String> args)
    {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int spawned = ::posix_spawnp(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        FFds[0] = out[0];
        FFds[1] = err[0];
        if (spawned != 0) {
            FPid = -1;
            FStartError = spawned;
            Err = program + ": " + std::strerror(spawned);
        }
    }
    virtual ~TChildProcess()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        for (int fd : FFds)
            if (fd >= 0) ::close(fd);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }

    // Reads until Done holds; false when the program closed its output first or the deadline passed.
    bool ReadUntil(const std::function<bool()>& Done, std::chrono::milliseconds timeout = Deadline)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Done())
            if (!ReadSome(deadline)) return false;
        return true;
    }

    // Sends the signal and waits for the exit: its status, or -1 when it did not end before the deadline or
    // ended by a signal.
    int Stop(int signal = SIGTERM)
    {
        if (FPid <= 0) return WaitExit();
        ::kill(FPid, signal);
        return WaitExit();
    }
    int WaitExit(std::chrono::milliseconds timeout = Deadline)
    {
        if (FPid <= 0) return FStartError ? 127 : -1;
        // Both pipes close when the program ends; then its status is there to collect.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (FFds[0] >= 0 || FFds[1] >= 0)
            if (!ReadSome(deadline)) return -1;
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Takes in what the program writes within the wait (none: what it has written so far), so a program that
    // writes much never blocks on a full pipe while the test is busy elsewhere.
    void ReadAvailable(std::chrono::milliseconds wait = std::chrono::milliseconds(0))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (ReadReady(MillisecondsLeft(deadline))) {}
    }

    String Out;
    String Err;

private:
    // False at the deadline or when both pipes have closed.
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        const int left = MillisecondsLeft(deadline);
        return left > 0 && ReadReady(left);
    }
    static int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    // Reads what comes within the time-out; false when nothing came or both pipes have closed.
    bool ReadReady(int timeoutMs)
    {
        if (FFds[0] < 0 && FFds[1] < 0) return false;
        pollfd fds[2] = {{FFds[0], POLLIN, 0}, {FFds[1], POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) return false;
        String* texts[2] = {&Out, &Err};
        for (int i = 0; i < 2; ++i) {
            if (FFds[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char block[65536];
            const ssize_t n = ::read(FFds[i], block, sizeof block);
            if (n > 0) {
                texts[i]->append(block, static_cast<size_t>(n));
            } else {
                ::close(FFds[i]);
                FFds[i] = -1;
            }
        }
        return true;
    }

    pid_t FPid = -1;
    int FStartError = 0;
    int FFds[2] = {-1, -1};
};

} // namespace fc::test
