// What the load programs share: their time bound, the stop on SIGTERM/SIGINT, options and cores.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <sched.h>

namespace fc::load {

inline volatile std::sig_atomic_t StopAsked = 0;

inline void AskStop(int)
{
    StopAsked = 1;
}

// SIGTERM and SIGINT end the run; a program also ends by itself at its deadline.
inline void CatchStop()
{
    struct sigaction sa {};
    sa.sa_handler = AskStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// One option: "--Name N" for a number in [Low, High], or "--Name" alone for a flag.
struct TOption {
    const char* Name;
    long* Number = nullptr;
    long Low = 0, High = 0;
    bool* Flag = nullptr;
};

// Reads the options, or ends the program with its usage (status 2).
inline void ReadOptions(int argc, char** argv, std::initializer_list<TOption> options, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        const TOption* found = nullptr;
        for (const TOption& o : options)
            if (std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i] + 2, o.Name) == 0)
                found = &o;
        if (found && found->Flag) {
            *found->Flag = true;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const long v = found && i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
        if (!found || !end || *end || end == argv[i] || errno || v < found->Low || v > found->High) {
            std::fprintf(stderr, "bad argument: %s\n%s", argv[i], usage);
            std::exit(2);
        }
        *found->Number = v;
    }
}

// The cores this process may run on (taskset chooses them).
inline std::vector<int> AllowedCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cores.push_back(cpu);
    return cores;
}

inline cpu_set_t OneCore(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

// Running until the deadline or a stop.
class TRunTime {
public:
    explicit TRunTime(long Seconds) : FEnd(std::chrono::steady_clock::now() + std::chrono::seconds(Seconds)) {}
    bool Going() const { return !StopAsked && std::chrono::steady_clock::now() < FEnd; }

private:
    std::chrono::steady_clock::time_point FEnd;
};

} // namespace fc::load
