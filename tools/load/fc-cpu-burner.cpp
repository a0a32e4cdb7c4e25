// fc-cpu-burner: one busy loop per core the program may run on (taskset chooses them), each pinned to its
// core, until the time is up or SIGTERM/SIGINT.
//   taskset -c 2-7 fc-cpu-burner [--seconds S]
#include "LoadCommon.h"

#include <pthread.h>

#include <thread>
#include <vector>

using namespace fc::load;

namespace {

const char* const Usage = "usage: fc-cpu-burner [--seconds S]   (default 600; one loop per core of the affinity)\n";

} // namespace

int main(int argc, char** argv)
{
    long seconds = 600;
    ReadOptions(argc, argv, {{"seconds", &seconds, 1, 86400}}, Usage);
    CatchStop();
    const TRunTime run(seconds);
    std::vector<std::thread> loops;
    for (int cpu : AllowedCores()) {
        loops.emplace_back([&run, cpu] {
            const cpu_set_t one = OneCore(cpu);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            volatile unsigned long spin = 0;
            // The clock is read now and then only, so the loop stays on the core and off the system.
            while (run.Going())
                for (int k = 0; k < 10'000'000; ++k)
                    spin = spin + 1;
        });
    }
    std::fprintf(stderr, "fc-cpu-burner: %zu loops for %ld s\n", loops.size(), seconds);
    for (auto& t : loops)
        t.join();
    return 0;
}
