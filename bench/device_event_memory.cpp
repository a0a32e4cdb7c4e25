// What a phone's large description costs the streaming server while HTTP clients watch its events or ask its
// position: the server's peak resident memory over its idle figure, and what it still holds once everyone
// has left.
//
//   device_event_memory [--only NAME] [--size BYTES] [--clients N]
//
// Each case starts the FieldCasterServer program next to this one on a throw-away registry, then:
//   watchers   N clients (100) read DEVICE_1's event stream; a phone connects with a description of BYTES
//              (2 MB) and the case waits until every client has read its start-of-streaming part whole.
//   stalled    N clients (20) ask for DEVICE_1's event stream and never read; the phone's description is BYTES
//              (9.9 MB); the case looks on for three seconds while the server's writes to them are blocked.
//   positions  a phone with a description of BYTES (9.9 MB) is in DEVICE_1, seen by one watcher; N clients
//              (100) ask its position at once, five times each.
// Figures: the idle server's resident memory; its base, where the measured growth begins (the idle figure, or
// for positions the phone already described), over idle; the peak over that base; and what it holds over idle
// two seconds after the phone and the clients have left. The reference beside them is what one copy of the
// description per client would take.
#include "ChildProcessTestSupport.h"
#include "DeviceEventLoadSupport.h"
#include "ProcessStatTestSupport.h"
#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace fc;
using namespace fc::test;

namespace {

constexpr const char* Device = "DEVICE_1";

[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "device_event_memory: %s\n", what.c_str());
    std::exit(1);
}

struct TServer {
    std::unique_ptr<TChildProcess> Process;
    uint16_t HttpPort = 0;
    uint16_t StreamPort = 0;
};

// The server on every port the system chooses, announcing nothing to the network.
TServer StartServer(const std::string& dir)
{
    const std::string registry = dir + "/registry.db";
    String why;
    if (!WriteNoAnnouncement(registry, &why)) Die("cannot write the registry: " + why);
    TServer s;
    s.Process = std::make_unique<TChildProcess>(
        ProgramPath("FieldCasterServer"),
        std::vector<String>{"--registry", registry, "--admin-port", "0", "--http-port", "0", "--stream-port", "0"});
    if (!s.Process->ReadUntil([&] {
            return ReadPortLine(s.Process->Out, "http port ", s.HttpPort) &&
                   ReadPortLine(s.Process->Out, "stream port ", s.StreamPort);
        }))
        Die("the server did not start: " + s.Process->Err);
    return s;
}

// The load of one case; it calls settled where the growth it measures begins. False when it did not go as meant.
using TLoad = std::function<bool(const TServer& server, size_t size, int clients, const std::function<void()>& settled)>;

struct TCase {
    const char* Name;
    size_t Size;
    int Clients;
    TLoad Load;
};

bool Watchers(const TServer& server, size_t size, int clients, const std::function<void()>& settled)
{
    settled();
    TEventWatchers watchers(server.HttpPort, Device, clients, true);
    if (!watchers.Ok || !watchers.WaitEach([](const TEventWatchers::TSeen& s) { return s.Parts > 0; })) return false;
    TDescribedPhone phone(server.StreamPort, size);
    return watchers.WaitEach([](const TEventWatchers::TSeen& s) { return s.Starts > 0; }, std::chrono::seconds(60));
}

bool Stalled(const TServer& server, size_t size, int clients, const std::function<void()>& settled)
{
    settled();
    TEventWatchers stalled(server.HttpPort, Device, clients, false);
    TEventWatchers witness(server.HttpPort, Device, 1, true);
    if (!stalled.Ok || !witness.Ok || !witness.WaitEach([](const TEventWatchers::TSeen& s) { return s.Parts > 0; }))
        return false;
    TDescribedPhone phone(server.StreamPort, size);
    const bool seen = witness.WaitEach([](const TEventWatchers::TSeen& s) { return s.Starts > 0; });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return seen;
}

bool Positions(const TServer& server, size_t size, int clients, const std::function<void()>& settled)
{
    TEventWatchers witness(server.HttpPort, Device, 1, true);
    TDescribedPhone phone(server.StreamPort, size);
    if (!witness.WaitEach([](const TEventWatchers::TSeen& s) { return s.Starts > 0; })) return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    settled();
    constexpr int Rounds = 5;
    return ParallelPositionRequests(server.HttpPort, Device, clients, Rounds) == clients * Rounds;
}

double MiB(long kilobytes) { return static_cast<double>(kilobytes) / 1024.0; }

void Run(const TCase& c)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("device-event-memory-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    TServer server = StartServer(dir.string());
    const int pid = server.Process->Pid();
    // Its first connections make the threads and pools a server keeps: not what a description costs.
    ParallelPositionRequests(server.HttpPort, Device, c.Clients, 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idle = ResidentKilobytes(pid);
    long base = idle;
    const auto settled = [&] {
        base = ResidentKilobytes(pid);
        if (!ResetPeakResident(pid)) Die("cannot reset the server's peak memory");
    };
    if (!c.Load(server, c.Size, c.Clients, settled)) Die(std::string(c.Name) + ": the load did not go as meant");
    const long peak = PeakResidentKilobytes(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long after = ResidentKilobytes(pid);
    server.Process->ReadAvailable();
    const int status = server.Process->Stop();
    std::filesystem::remove_all(dir);
    const double reference = static_cast<double>(c.Size) * c.Clients / (1024.0 * 1024.0);
    std::printf("%-10s %9.2f %7d %9.1f %9.1f %11.1f %11.1f %14.1f%s\n", c.Name, static_cast<double>(c.Size) / 1e6,
                c.Clients, MiB(idle), MiB(base - idle), MiB(peak - base), MiB(after - idle), reference,
                status == 0 ? "" : "  (bad exit)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string only;
    size_t size = 0;
    int clients = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        else if (!std::strcmp(argv[i], "--size")) size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--clients")) clients = std::atoi(argv[i + 1]);
        else argc = 0;
    }
    if (argc % 2 == 0 || size > 10'000'000 || clients < 0 || clients > 500) {
        std::fprintf(stderr, "usage: device_event_memory [--only watchers|stalled|positions] [--size BYTES <= 10000000] "
                             "[--clients N <= 500]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const TCase cases[] = {{"watchers", 2'000'000, 100, Watchers},
                           {"stalled", 9'900'000, 20, Stalled},
                           {"positions", 9'900'000, 100, Positions}};
    std::printf("%-10s %9s %7s %9s %9s %11s %11s %14s\n", "case", "desc MB", "clients", "idle MiB", "base +MiB",
                "peak +MiB", "after +MiB", "copy each MiB");
    for (TCase c : cases) {
        if (!only.empty() && only != c.Name) continue;
        if (size) c.Size = size;
        if (clients) c.Clients = clients;
        Run(c);
    }
    return 0;
}
