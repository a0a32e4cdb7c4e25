// What HTTPS viewers that keep up with their stream cost the streaming server: P phones stream over TLS, each watched
// by V HTTPS viewers reading as fast as the frames come, and the service's CPU is counted over a window.
//
//   tls_viewers [--phones 40] [--viewers 1] [--width 960] [--height 540] [--fps 25] [--quality 85] [--seconds 20]
//               [--server PROGRAM] [--cpus LIST] [--load-cpus LIST]
//
// The service (this build's streaming server, or PROGRAM) is started on free loopback ports with TLS on every
// port, on the processors of --cpus; the phones (fc-phone-sim --tls) and the viewers (curl over HTTPS, video only)
// run on those of --load-cpus. After a 3-second warm-up, the service's CPU seconds and the bytes the viewers took are
// counted over SECONDS. Exit status 1 when the service could not start or a viewer took nothing.
#include "BenchServiceSupport.h"
#include "ProcessStatTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Runs a program with its output to OUT (empty: nowhere), on the load's processors; its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& cpus)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<std::string> all;
    if (!cpus.empty()) all = {"taskset", "-c", cpus};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(::open("/dev/null", O_WRONLY), 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

long FileSize(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<long>(f.tellg()) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int phones = std::stoi(BenchArg(argc, argv, "--phones", "40"));
    const int viewers = std::stoi(BenchArg(argc, argv, "--viewers", "1"));
    const std::string width = BenchArg(argc, argv, "--width", "960");
    const std::string height = BenchArg(argc, argv, "--height", "540");
    const std::string fps = BenchArg(argc, argv, "--fps", "25");
    const std::string quality = BenchArg(argc, argv, "--quality", "85");
    const int seconds = std::stoi(BenchArg(argc, argv, "--seconds", "20"));
    const std::string loadCpus = BenchArg(argc, argv, "--load-cpus", "");

    TBenchService service(argc, argv, true);
    service.TLSOnEveryPort = true;
    service.DeviceSlots = phones;
    if (!service.StartAndTell()) return 1;
    const pid_t pid = service.Pid();

    const std::string sim = ProgramPath("fc-phone-sim");
    std::vector<pid_t> children;
    for (int i = 0; i < phones; ++i)
        children.push_back(Spawn({sim, "--tls", "--port", std::to_string(service.StreamTLSPort), "--fps", fps, "--width",
                                  width, "--height", height, "--quality", quality},
                                 "", loadCpus));
    // Each phone holds its slot once it is accepted; the viewers come after.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> outs;
    for (int p = 1; p <= phones; ++p) {
        for (int v = 0; v < viewers; ++v) {
            outs.push_back(service.Dir.Path + "/viewer-" + std::to_string(p) + "-" + std::to_string(v));
            const std::string url = "https://127.0.0.1:" + std::to_string(service.HTTPTLSPort) +
                                    "/Interface/Stream/GetStream?Device=DEVICE_" + std::to_string(p) + "&Media=Video";
            children.push_back(Spawn({"curl", "-k", "-N", "-s", "-o", outs.back(), url}, "", loadCpus));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long bytes0 = 0;
    for (const std::string& o : outs) bytes0 += FileSize(o);
    const double cpu0 = ProcessCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ProcessCpuSeconds(pid) - cpu0;
    long bytes = -bytes0;
    int starved = 0;
    for (const std::string& o : outs) {
        const long size = FileSize(o);
        bytes += size;
        if (size == 0) ++starved;
    }
    for (const pid_t child : children) ::kill(child, SIGTERM);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    const double gb = static_cast<double>(bytes) / 1e9;
    std::printf("%d TLS phones at %sx%s, %s fps, %d HTTPS viewer(s) each: %.2f GB sent in %d s, service CPU %.2f s "
                "(%.2f s a GB); %d viewers took nothing\n",
                phones, width.c_str(), height.c_str(), fps.c_str(), viewers, gb, seconds, cpu, gb > 0 ? cpu / gb : 0.0,
                starved);
    return starved == 0 && bytes > 0 ? 0 : 1;
}
