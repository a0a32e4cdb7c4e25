// FieldCasterControlServer: the control server in the foreground. The main thread is the service thread: it
// makes the main object, runs its message loop until SIGTERM or SIGINT, then frees the main object in order.
//   FieldCasterControlServer [--registry FILE] [--admin-port N] [--http-port N]
// The registry file: --registry, else $FIELDCASTER_REGISTRY, else the default path. A port option replaces
// the configured plain port (0: a free one). The listening ports are printed on stdout once started.
// Exit status: 0 after an orderly stop, 1 when the start-up failed or not one listener opened (the reasons on
// stderr), 2 usage error.
#include "UFieldCasterControlServer.h"
#include "UMessageLoop.h"
#include "UNativeBindings.h"
#include "URegistryStore.h"
#include "UServiceListeners.h"

#include <asio/signal_set.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

using namespace fc;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitStartFailed = 1;
constexpr int ExitUsage = 2;

const char* const UsageText =
    "usage: FieldCasterControlServer [--registry FILE] [--admin-port N] [--http-port N]\n"
    "  --registry FILE   the registry file (default: $FIELDCASTER_REGISTRY, else the standard path)\n"
    "  --admin-port N    listen for administration on N instead of the configured port (0: a free port)\n"
    "  --http-port N     listen for HTTP on N instead of the configured port (0: a free port)\n";

struct TArguments {
    String Registry;
    TFieldCasterControlServerOptions Options;
};

bool ParsePort(const String& text, int32_t& port)
{
    const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && port >= 0 && port <= 65535;
}

// Empty on success, else the reason.
String ParseArguments(int argc, char** argv, TArguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const String option = argv[i];
        if (option == "--help" || option == "-h") return "help";
        if (i + 1 >= argc) return "missing value after " + option;
        const String value = argv[++i];
        if (option == "--registry") {
            if (value.empty()) return "empty registry path";
            args.Registry = value;
        } else if (option == "--admin-port") {
            if (!ParsePort(value, args.Options.AdminPort)) return "bad port: " + value;
        } else if (option == "--http-port") {
            if (!ParsePort(value, args.Options.HTTPPort)) return "bad port: " + value;
        } else {
            return "unknown option " + option;
        }
    }
    return {};
}

// The listeners, each open or not with the reason.
TServiceListeners Listeners(TFieldCasterControlServer& server)
{
    TServiceListeners listeners;
    listeners.AddSocketServer("administration", server.AdminServer().SocketServer());
    listeners.AddHTTPServer(server.HTTPServer());
    return listeners;
}

// The ports listening, on stdout.
void ReportPorts(TFieldCasterControlServer& server)
{
    std::cout << "admin port " << server.AdminPort() << "\n";
    if (server.AdminSSLPort()) std::cout << "admin tls port " << server.AdminSSLPort() << "\n";
    std::cout << "http port " << server.HTTPPort() << "\n";
    if (server.HTTPSSLPort()) std::cout << "http tls port " << server.HTTPSSLPort() << "\n";
    std::cout.flush();
}

} // namespace

int main(int argc, char** argv)
{
    TArguments args;
    if (const String why = ParseArguments(argc, argv, args); !why.empty()) {
        if (why == "help") {
            std::cout << UsageText;
            return ExitOk;
        }
        std::cerr << "FieldCasterControlServer: " << why << "\n" << UsageText;
        return ExitUsage;
    }
    if (!args.Registry.empty()) TRegistryStore::Default().SetPath(args.Registry);
    std::signal(SIGPIPE, SIG_IGN);

    InitFieldCasterControlServerUnits();

    const std::shared_ptr<TMessageLoop> loop = TMessageLoop::Current();
    // Installed before the start-up, so a stop asked meanwhile is acted on once the loop runs.
    asio::signal_set stopSignals(loop->Context(), SIGTERM, SIGINT);
    stopSignals.async_wait([&loop](const std::error_code& error, int) {
        if (!error) loop->Stop();
    });

    std::unique_ptr<TFieldCasterControlServer> server;
    try {
        server = std::make_unique<TFieldCasterControlServer>(args.Options);
    } catch (const std::exception& e) {
        std::cerr << "FieldCasterControlServer: start-up failed: " << e.what() << "\n";
        ReleaseNativeLibraries();
        return ExitStartFailed;
    }
    // Some listeners open: the service runs without the others. None: it is unreachable, so it fails.
    const TServiceListeners listeners = Listeners(*server);
    listeners.ReportClosed("FieldCasterControlServer", std::cerr);
    if (!listeners.AnyOpen()) {
        std::cerr << "FieldCasterControlServer: start-up failed: not one listener is open\n";
        stopSignals.cancel();
        server.reset();
        ReleaseNativeLibraries();
        return ExitStartFailed;
    }
    ReportPorts(*server);

    loop->Run();

    stopSignals.cancel();
    server.reset();
    // The bindings are process-wide and outlive the library shutdown; released before the static objects go.
    ReleaseNativeLibraries();
    return ExitOk;
}
