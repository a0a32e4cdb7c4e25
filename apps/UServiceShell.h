// What both service programs do around their main object: the arguments, the registry path, the stop signals,
// the listener report and the exit status.
//   Program [--registry FILE] [--admin-port N] [--http-port N] ...
// The registry file: --registry, else $FIELDCASTER_REGISTRY, else the default path. A port option replaces the
// configured plain port (0: a free one). The soft limit of open files is raised to the hard one; once started,
// that limit and the listening ports are printed on stdout.
// Exit status: 0 after an orderly stop, 1 when the start-up failed or not one listener opened (the reasons on
// stderr), 2 usage error.
#pragma once

#include "UBaseTypes.h"
#include "UServiceListeners.h"

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace fc {

constexpr int ExitOk = 0;
constexpr int ExitStartFailed = 1;
constexpr int ExitUsage = 2;

// The running main object as the shell sees it.
class TServiceInstance {
public:
    virtual ~TServiceInstance() = default;
    // Each listener, open or not with the reason.
    virtual TServiceListeners Listeners() = 0;
    // The ports listening, one "kind port N" line each.
    virtual void ReportPorts(std::ostream& Out) = 0;
};

// A main object with the administration and HTTP listeners both services have; a service with more adds them.
template <class TServer>
class TAdminHTTPService : public TServiceInstance {
public:
    template <class TOptions>
    explicit TAdminHTTPService(const TOptions& Options) : Server(Options) {}

    TServiceListeners Listeners() override
    {
        TServiceListeners listeners;
        listeners.AddSocketServer("administration", Server.AdminServer().SocketServer());
        listeners.AddHTTPServer(Server.HTTPServer());
        AddOwnListeners(listeners);
        return listeners;
    }

    void ReportPorts(std::ostream& Out) override
    {
        Out << "admin port " << Server.AdminPort() << "\n";
        if (Server.AdminSSLPort()) Out << "admin tls port " << Server.AdminSSLPort() << "\n";
        Out << "http port " << Server.HTTPPort() << "\n";
        if (Server.HTTPSSLPort()) Out << "http tls port " << Server.HTTPSSLPort() << "\n";
        ReportOwnPorts(Out);
    }

protected:
    virtual void AddOwnListeners(TServiceListeners&) {}
    virtual void ReportOwnPorts(std::ostream&) {}

    TServer Server;
};

struct TPortOption {
    const char* Option;  // "--admin-port"
    const char* Listens; // "administration", for the usage text
    int32_t* Port;
};

struct TServiceProgram {
    const char* Name;
    std::vector<TPortOption> Ports;
    void (*InitUnits)();
    // Makes the main object; raises when the start-up fails.
    std::function<std::unique_ptr<TServiceInstance>()> Start;
};

String ServiceUsageText(const TServiceProgram& Program);
// Empty on success, "help" for --help, else the reason.
String ParseServiceArguments(int argc, char** argv, const TServiceProgram& Program, String& Registry);
// The whole life of the program in the foreground; the main thread is the service thread.
int RunServiceProgram(int argc, char** argv, const TServiceProgram& Program);

} // namespace fc
