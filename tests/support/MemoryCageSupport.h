// A service in a memory control group of its own with a limit, as a unit's MemoryMax puts it, for the benches
// that tell whether it lives under one; and whether a process still runs. Header-only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fc::test {

// The service in a memory control group of its own with a limit, under the bench's own group (cgroup v2, else the
// v1 memory hierarchy); removed at the end, once the service has left it.
class TMemoryCage {
public:
    TMemoryCage(pid_t pid, long mib)
    {
        std::string own;
        std::ifstream groups("/proc/self/cgroup");
        bool v1 = false;
        for (std::string line; std::getline(groups, line);) {
            if (line.starts_with("0::") && std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) own = line.substr(3);
            if (const size_t at = line.find(":memory:"); at != std::string::npos && own.empty()) {
                own = line.substr(at + 8);
                v1 = true;
            }
        }
        if (own.empty()) {
            Error = "no memory control group found";
            return;
        }
        FPath = (v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup") + own + "/fc-bench-" + std::to_string(::getpid());
        FUsage = FPath + (v1 ? "/memory.usage_in_bytes" : "/memory.current");
        FPeak = v1 ? FPath + "/memory.max_usage_in_bytes" : FPath + "/memory.peak";
        std::error_code error;
        if (!std::filesystem::create_directory(FPath, error)) {
            Error = "cannot make " + FPath + ": " + (error ? error.message() : "it exists");
            FPath.clear();
            return;
        }
        const std::string limit = std::to_string(mib * 1024 * 1024);
        if (!Write(v1 ? "/memory.limit_in_bytes" : "/memory.max", limit) || !Write("/cgroup.procs", std::to_string(pid)))
            Error = "cannot limit " + FPath + " (" + (v1 ? "v1" : "v2: is memory in the parent's subtree_control?") + ")";
        else
            Kind = v1 ? "cgroup v1" : "cgroup v2";
    }
    ~TMemoryCage()
    {
        if (FPath.empty()) return;
        // The service has exited, or is moved back to the bench's group first.
        std::ifstream procs(FPath + "/cgroup.procs");
        const std::string parent = FPath.substr(0, FPath.rfind('/'));
        for (std::string pid; std::getline(procs, pid);) std::ofstream(parent + "/cgroup.procs") << pid;
        ::rmdir(FPath.c_str());
    }
    TMemoryCage(const TMemoryCage&) = delete;
    TMemoryCage& operator=(const TMemoryCage&) = delete;

    bool Caged() const { return Error.empty() && !FPath.empty(); }
    // What the group is charged (the kernel's memory for the service's sockets and threads included), in KiB.
    long UsageKiB() const { return Read(FUsage) / 1024; }
    long PeakKiB() const { return Read(FPeak) / 1024; }

    std::string Error;
    std::string Kind;

private:
    bool Write(const std::string& file, const std::string& value) const
    {
        std::ofstream out(FPath + file);
        out << value;
        out.flush();
        return static_cast<bool>(out);
    }
    static long Read(const std::string& file)
    {
        std::ifstream in(file);
        long value = 0;
        in >> value;
        return value;
    }

    std::string FPath, FUsage, FPeak;
};

// Whether the process still runs (not gone, not a zombie).
inline bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t at = text.rfind(')');
    return at != std::string::npos && at + 2 < text.size() && text[at + 2] != 'Z';
}

} // namespace fc::test
