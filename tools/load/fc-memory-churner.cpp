// fc-memory-churner: maps a block (64 MiB by default), writes to every page of it and unmaps it, in a loop,
// as a compiler, a fuzzer or another test does to the memory system beside the tests. One process per core it
// may run on (taskset chooses them), each pinned to its core, until the time is up or SIGTERM/SIGINT.
//   taskset -c 6,7 fc-memory-churner [--mib N] [--seconds S]
#include "LoadCommon.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fc::load;

namespace {

const char* const Usage =
    "usage: fc-memory-churner [--mib N] [--seconds S]   (defaults 64 MiB, 600 s; one process per core of the "
    "affinity)\n";

// Returns the rounds done.
long Churn(size_t bytes, const TRunTime& run)
{
    const long page = sysconf(_SC_PAGESIZE);
    long rounds = 0;
    while (run.Going()) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("fc-memory-churner: mmap");
            return rounds;
        }
        auto* bytesAt = static_cast<volatile char*>(p);
        for (size_t at = 0; at < bytes; at += static_cast<size_t>(page))
            bytesAt[at] = static_cast<char>(at);
        munmap(p, bytes);
        ++rounds;
    }
    return rounds;
}

} // namespace

int main(int argc, char** argv)
{
    long seconds = 600, mib = 64;
    ReadOptions(argc, argv, {{"seconds", &seconds, 1, 86400}, {"mib", &mib, 1, 65536}}, Usage);
    CatchStop();
    const TRunTime run(seconds);
    std::vector<pid_t> children;
    for (int cpu : AllowedCores()) {
        const pid_t pid = fork();
        if (pid == 0) {
            const cpu_set_t one = OneCore(cpu);
            sched_setaffinity(0, sizeof one, &one);
            const long rounds = Churn(static_cast<size_t>(mib) << 20, run);
            std::fprintf(stderr, "fc-memory-churner: core %d: %ld rounds of %ld MiB\n", cpu, rounds, mib);
            _exit(0);
        }
        if (pid > 0)
            children.push_back(pid);
    }
    std::fprintf(stderr, "fc-memory-churner: %zu processes for %ld s\n", children.size(), seconds);
    // A stop asked of this process is passed on to its children.
    bool passedOn = false;
    for (size_t left = children.size(); left > 0;) {
        if (waitpid(-1, nullptr, 0) > 0)
            --left;
        else if (errno != EINTR)
            break;
        if (StopAsked && !passedOn) {
            passedOn = true;
            for (pid_t pid : children)
                kill(pid, SIGTERM);
        }
    }
    return 0;
}
