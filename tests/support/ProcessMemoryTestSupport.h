// A process's resident memory as /proc reports it, for the tests and benches that bound what a load costs a
// running service. Header-only.
#pragma once

#include "UBaseTypes.h"

#include <fstream>
#include <string>

namespace fc::test {

// A figure of a process's /proc status in kilobytes (its resident memory, VmRSS, or the peak of it, VmHWM); 0
// when it cannot be read.
inline long StatusKilobytes(int pid, const char* field = "VmRSS")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const String key = String(field) + ":";
    for (String line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

inline long ResidentKilobytes(int pid) { return StatusKilobytes(pid, "VmRSS"); }
inline long PeakResidentKilobytes(int pid) { return StatusKilobytes(pid, "VmHWM"); }

// Starts the peak (VmHWM) again from the present resident memory; false when the system refuses.
inline bool ResetPeakResident(int pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace fc::test
