// What /proc shows of another process: its CPU time and its threads. For end-to-end tests and bench programs
// that watch a service they started. Header-only; no test framework.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace fc::test {

// User and system CPU time of the process so far, in seconds; 0 when it cannot be read.
inline double ProcessCpuSeconds(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // After the name in parentheses: the state is field 3, utime field 14 and stime field 15.
    size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    for (int field = 2; field < 14 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
    if (at == std::string::npos) return 0;
    char* end = nullptr;
    const unsigned long long user = std::strtoull(text.c_str() + at + 1, &end, 10);
    const unsigned long long system = std::strtoull(end, nullptr, 10);
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's threads; 0 when it cannot be read.
inline int ProcessThreads(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

} // namespace fc::test
