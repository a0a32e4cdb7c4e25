// What /proc shows of another process: its CPU time, its threads, its resident memory and its descriptors; and
// the processor lists that pin it; the ports it listens on. For end-to-end tests and bench programs that watch a service they started.
// Header-only.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace fc::test {

// A list of processors ("0-3,6") as a set; an empty list is every processor. False on a malformed list.
inline bool ParseCpuList(const std::string& text, cpu_set_t& set)
{
    CPU_ZERO(&set);
    if (text.empty()) {
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
        return true;
    }
    size_t at = 0;
    while (at < text.size()) {
        char* end = nullptr;
        const long first = std::strtol(text.c_str() + at, &end, 10);
        if (end == text.c_str() + at) return false;
        long last = first;
        if (*end == '-') last = std::strtol(end + 1, &end, 10);
        if (first < 0 || last < first || last >= CPU_SETSIZE) return false;
        for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
        at = static_cast<size_t>(end - text.c_str());
        if (at < text.size() && text[at] != ',') return false;
        ++at;
    }
    return true;
}

// A number of a process's /proc status: in kilobytes for its resident memory (VmRSS) and the peak of it
// (VmHWM), a count for Threads; 0 when it cannot be read.
inline long StatusNumber(int pid, const char* field = "VmRSS")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

inline long ResidentKilobytes(int pid) { return StatusNumber(pid, "VmRSS"); }
inline long PeakResidentKilobytes(int pid) { return StatusNumber(pid, "VmHWM"); }

// Starts the peak (VmHWM) again from the present resident memory; false when the system refuses.
inline bool ResetPeakResident(int pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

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

// How often the process's threads have slept and been woken so far, summed over its threads.
inline long ProcessWakeUps(int pid)
{
    long wakeUps = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        wakeUps += StatusNumber(std::stoi(task.path().filename().string()), "voluntary_ctxt_switches");
    return wakeUps;
}

// The process's threads; 0 when it cannot be read.
inline int ProcessThreads(int pid) { return static_cast<int>(StatusNumber(pid, "Threads")); }

// The descriptors the process holds open; 0 when they cannot be read.
inline int ProcessDescriptors(int pid)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// The process's soft limit of open files; 0 when it cannot be read or there is none.
inline unsigned long ProcessOpenFilesLimit(int pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string key = "Max open files";
    for (std::string line; std::getline(limits, line);)
        if (line.rfind(key, 0) == 0) return std::strtoul(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// The TCP ports the process listens on (IPv4 and IPv6 alike), each once, in order; empty when they cannot be read.
inline std::set<int> ProcessListeningPorts(int pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> sockets;
    std::error_code error;
    for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error)) {
        const std::string target = std::filesystem::read_symlink(it->path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state != "0A" || !sockets.count(inode)) continue; // 0A: listening
            ports.insert(static_cast<int>(std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16)));
        }
    }
    return ports;
}

} // namespace fc::test
