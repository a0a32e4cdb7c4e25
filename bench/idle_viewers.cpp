// What viewers with nothing to send cost the streaming server while they wait, and how soon it lets one go.
//
//   idle_viewers [--viewers N] [--seconds S] [--target PATH] [--waiting-picture on|off] [--server PROGRAM]
//
// The server is the FieldCasterServer program next to this one (or PROGRAM), started on free loopback ports
// with a throw-away registry. Its CPU time (/proc/PID/stat) is read over S seconds twice: with no viewer (the
// reference) and with N bare HTTP clients that asked for PATH (default: audio of a slot without a phone,
// so nothing ever comes) and read only the answer's head. Then half the clients close and the time until the
// server's threads drop by as many is taken, and last the time a SIGTERM stop takes with the rest open.
// --waiting-picture sets the server's waiting picture (default: the server's own default).
#include "BenchServiceSupport.h"
#include "ChildProcessTestSupport.h"
#include "IdleViewersTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "UDescriptorShortage.h"
#include "UFieldCasterServerConfig.h"
#include "URegistryStore.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace fc;
using namespace fc::test;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The server's CPU over the seconds, as a percentage of one core.
double CorePercent(pid_t pid, int seconds)
{
    const double cpu0 = ProcessCpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * (ProcessCpuSeconds(pid) - cpu0) / wall;
}

long StatusKiB(pid_t pid, const char* key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// Waits until the server runs at most `most` threads; false after 30 s.
bool WaitThreadsAtMost(pid_t pid, int most)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (ProcessThreads(pid) > most)
        if (Clock::now() > end) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int viewers = std::stoi(BenchArg(argc, argv, "--viewers", "2000"));
    const int seconds = std::stoi(BenchArg(argc, argv, "--seconds", "5"));
    const std::string target = BenchArg(argc, argv, "--target", "/Interface/Stream/GetStream?Device=DEVICE_1&Media=Audio");
    const std::string program = BenchArg(argc, argv, "--server", ProgramPath("FieldCasterServer"));
    const std::string picture = BenchArg(argc, argv, "--waiting-picture", "");

    // Each viewer takes a descriptor here and one in the server, which inherits this limit.
    const uint64_t files = RaiseOpenFilesLimit().Soft;

    TBenchService server(false, program, false);
    if (!picture.empty()) {
        TRegistryStore::Default().SetPath(server.Registry);
        TFieldCasterServerConfigData config;
        config.Streaming.WaitingInputMessage = picture == "on";
        const bool written = WriteFieldCasterServerConfig(config);
        TRegistryStore::Default().SetPath({});
        if (!written) {
            std::fprintf(stderr, "cannot write the registry %s\n", server.Registry.c_str());
            return 1;
        }
    }
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.Error.c_str());
        return 1;
    }
    int status = 1;
    const pid_t pid = server.Pid();
    const uint16_t port = server.HTTPPort;
    std::printf("%s on port %u, descriptor limit %s\n", program.c_str(), port, OpenFilesLimitText(files).c_str());
    const int baseThreads = ProcessThreads(pid);
    const long baseRss = StatusKiB(pid, "VmRSS:");
    std::printf("no viewer:   %5.1f %% of a core over %d s (reference), %d threads, RSS %ld KiB\n",
                CorePercent(pid, seconds), seconds, baseThreads, baseRss);

    TIdleViewers crowd;
    const auto open0 = Clock::now();
    const bool opened = crowd.Open(port, target, viewers) && crowd.ReadHeads(std::chrono::seconds(60));
    std::printf("%d viewers: %s in %.0f ms\n", viewers, opened ? "all answered" : "NOT ALL ANSWERED",
                Ms(Clock::now() - open0));
    if (opened) {
        const int threads = ProcessThreads(pid);
        const long rss = StatusKiB(pid, "VmRSS:");
        const double percent = CorePercent(pid, seconds);
        std::printf("%d viewers: %5.1f %% of a core over %d s, %d threads (+%d), RSS %ld KiB (+%.1f KiB a viewer), "
                    "%lu bytes after the heads\n",
                    viewers, percent, seconds, threads, threads - baseThreads, rss,
                    double(rss - baseRss) / viewers, static_cast<unsigned long>(crowd.BodyBytes));
        const int leaving = viewers / 2;
        const auto close0 = Clock::now();
        for (int i = 0; i < leaving; ++i) crowd.Leave(static_cast<size_t>(i), TIdleViewers::TLeave::Close);
        const bool gone = WaitThreadsAtMost(pid, threads - leaving);
        std::printf("%d clients closed: server threads down to %d %s %.0f ms\n", leaving, ProcessThreads(pid),
                    gone ? "in" : "NOT within", Ms(Clock::now() - close0));
        status = gone ? 0 : 1;
    }
    const auto stop0 = Clock::now();
    const int code = server.Process->Stop(SIGTERM);
    std::printf("stopped with status %d, %d viewers still open, in %.0f ms\n", code, viewers - viewers / 2,
                Ms(Clock::now() - stop0));
    if (code != 0) status = 1;
    return status;
}
