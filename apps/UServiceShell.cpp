#include "UServiceShell.h"

#include "UDescriptorShortage.h"
#include "UMessageLoop.h"
#include "UNativeBindings.h"
#include "URegistryStore.h"

#include <asio/signal_set.hpp>

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <iostream>
#include <thread>

namespace fc {

namespace {

// The port is left as it was unless the whole text is one.
bool ParsePort(const String& text, int32_t& port)
{
    int32_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 0 || value > 65535) return false;
    port = value;
    return true;
}

// Blocks of 4 MiB and more (a phone's large description, a large request body) are mapped from the system and
// go back to it when freed. glibc would otherwise raise that threshold to the largest block freed so far (up to
// 32 MiB) and carve later ones from the heaps of the threads that asked, where they stay resident after every
// client has left: hundreds of megabytes with a thread per HTTP connection. Smaller blocks, frames among them,
// keep the heaps' fast path (a 1 MiB threshold made 2 MB frames cost about a tenth more CPU).
// Fixing that threshold also fixes glibc's trim threshold at 128 KiB: a heap then gave its top back and faulted
// it in again around every 100 KiB frame, and the p99 latency of 500 phones rose tenfold. So each heap keeps
// 1 MiB at its top (256 KiB still faulted), and the heaps are bounded at two per core rather than glibc's
// eight, so that what they keep stays bounded when a crowd of HTTP threads comes and goes. Small blocks skip the
// fast bins: a thread's last free into a heap then merges into its top and trims it at once, whereas a fast-bin
// block merged later by the give-back's walk leaves the top whole, and the walk trims only the first heap's top
// (some 300 MB stayed after 8,000 stalled TLS handshakes closed at once). Process-wide, so set once before any
// thread starts.
void ReturnLargeBlocksToTheSystem()
{
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TOP_PAD, 1024 * 1024);
    mallopt(M_ARENA_MAX, static_cast<int>(2 * std::max(1u, std::thread::hardware_concurrency())));
}

// A port given by a flag is the flag's while the program runs: a change of it is refused, and the line says so.
void ReportPortsSetAtStart(const TServiceProgram& Program, std::ostream& Out)
{
    String set;
    for (const TPortOption& p : Program.Ports)
        if (*p.Port >= 0) set += String(set.empty() ? "" : ", ") + p.Listens + " by " + p.Option;
    if (!set.empty()) Out << "ports set at start: " << set << " (a change of them is refused)\n";
}

} // namespace

String ServiceUsageText(const TServiceProgram& Program)
{
    String usage = String("usage: ") + Program.Name + " [--registry FILE]";
    for (const TPortOption& p : Program.Ports) usage += String(" [") + p.Option + " N]";
    usage += "\n  --registry FILE   the registry file (default: $FIELDCASTER_REGISTRY, else the standard path)\n";
    for (const TPortOption& p : Program.Ports) {
        String option = String(p.Option) + " N";
        option.resize(std::max<size_t>(option.size(), 16), ' ');
        usage += "  " + option + "  listen for " + p.Listens + " on N instead of the configured port (0: a free port)\n";
    }
    return usage;
}

String ParseServiceArguments(int argc, char** argv, const TServiceProgram& Program, String& Registry)
{
    for (int i = 1; i < argc; ++i) {
        const String option = argv[i];
        if (option == "--help" || option == "-h") return "help";
        if (i + 1 >= argc) return "missing value after " + option;
        const String value = argv[++i];
        if (option == "--registry") {
            if (value.empty()) return "empty registry path";
            Registry = value;
            continue;
        }
        const TPortOption* port = nullptr;
        for (const TPortOption& p : Program.Ports)
            if (option == p.Option) port = &p;
        if (!port) return "unknown option " + option;
        if (!ParsePort(value, *port->Port)) return "bad port: " + value;
    }
    return {};
}

int RunServiceProgram(int argc, char** argv, const TServiceProgram& Program)
{
    const String name = Program.Name;
    String registry;
    if (const String why = ParseServiceArguments(argc, argv, Program, registry); !why.empty()) {
        if (why == "help") {
            std::cout << ServiceUsageText(Program);
            return ExitOk;
        }
        std::cerr << name << ": " << why << "\n" << ServiceUsageText(Program);
        return ExitUsage;
    }
    if (!registry.empty()) TRegistryStore::Default().SetPath(registry);
    // What the store meets on its own (a wait for another program at the first read, a change not folded into the
    // file): on standard error, from the first read on; a main object may tell it in its log too.
    TRegistryStore::Default().SetNotice([name](const String& line) { std::cerr << name << ": " << line << "\n"; });
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (LimitFSIZE) then refuses the write that passes it, as a full disk does, and the
    // change is answered as not stored, instead of the service being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    ReturnLargeBlocksToTheSystem();
    // A crowd of phones and viewers needs more descriptors than a login shell's soft limit of 1,024 gives.
    const TOpenFilesLimit files = RaiseOpenFilesLimit();

    Program.InitUnits();

    const std::shared_ptr<TMessageLoop> loop = TMessageLoop::Current();
    // Installed before the start-up, so a stop asked meanwhile is acted on once the loop runs.
    asio::signal_set stopSignals(loop->Context(), SIGTERM, SIGINT);
    stopSignals.async_wait([&loop](const std::error_code& error, int) {
        if (!error) loop->Stop();
    });

    // The native bindings are process-wide and outlive the library shutdown: released on every way out,
    // before the static objects go.
    int status = ExitOk;
    {
        std::unique_ptr<TServiceInstance> service;
        try {
            service = Program.Start();
        } catch (const std::exception& e) {
            std::cerr << name << ": start-up failed: " << e.what() << "\n";
            status = ExitStartFailed;
        }
        if (service) {
            // Some listeners open: the service runs without the others. None: it is unreachable, so it fails.
            const TServiceListeners listeners = service->Listeners();
            listeners.ReportClosed(name, std::cerr);
            if (listeners.AnyOpen()) {
                std::cout << "open files limit " << OpenFilesLimitText(files.Soft) << "\n";
                service->ReportPorts(std::cout);
                ReportPortsSetAtStart(Program, std::cout);
                std::cout.flush();
                loop->Run();
            } else {
                std::cerr << name << ": start-up failed: not one listener is open\n";
                status = ExitStartFailed;
            }
        }
        stopSignals.cancel();
    }
    ReleaseNativeLibraries();
    return status;
}

} // namespace fc
