// For the bench programs, and the end-to-end tests of a TLS port: a service program (this build's or another, by
// path) started on free loopback ports with a throw-away registry that announces nothing, optionally with TLS on
// its HTTP port. No test framework.
#pragma once

#include "CertificateTestSupport.h"
#include "ChildProcessTestSupport.h"
#include "ProcessStatTestSupport.h"
#include "TestFiles.h"
#include "UBaseHTTPApiServer.h"
#include "UFieldCasterControlServerConfig.h"
#include "UFieldCasterServerConfig.h"
#include "URegistryStore.h"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fc::test {

// The word after the option name on the command line ("--seconds 30"), or Default.
inline std::string BenchArg(int argc, char** argv, const char* Name, const std::string& Default)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], Name) == 0) return argv[i + 1];
    return Default;
}

// Whether the option stands alone on the command line ("--control").
inline bool BenchFlag(int argc, char** argv, const char* Name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], Name) == 0) return true;
    return false;
}

// Runs the calling thread on the processors of a list ("0,1", "2-5") for the object's life; an empty or bad list
// changes nothing.
class TPinnedThread {
public:
    explicit TPinnedThread(const std::string& cpus)
    {
        cpu_set_t wanted;
        if (cpus.empty() || !ParseCpuList(cpus, wanted)) CPU_ZERO(&wanted);
        FPinned = CPU_COUNT(&wanted) > 0 && ::sched_getaffinity(0, sizeof FOld, &FOld) == 0 &&
                  ::sched_setaffinity(0, sizeof wanted, &wanted) == 0;
    }
    ~TPinnedThread()
    {
        if (FPinned) ::sched_setaffinity(0, sizeof FOld, &FOld);
    }
    TPinnedThread(const TPinnedThread&) = delete;
    TPinnedThread& operator=(const TPinnedThread&) = delete;

private:
    cpu_set_t FOld;
    bool FPinned = false;
};

class TBenchService {
public:
    // Program: a path; empty: this build's streaming or control server. With TLS the program is copied into the
    // scratch folder beside a new certificate and key, where it looks for them, and its HTTP port gets a TLS twin.
    TBenchService(bool control, const std::string& program, bool tls)
        : FControl(control), FTLS(tls),
          FProgram(program.empty() ? ProgramPath(control ? "FieldCasterControlServer" : "FieldCasterServer") : program)
    {
    }

    // The service a bench's command line names: --control, --server PROGRAM, --cpus LIST.
    TBenchService(int argc, char** argv, bool tls)
        : TBenchService(BenchFlag(argc, argv, "--control"), BenchArg(argc, argv, "--server", ""), tls)
    {
        Cpus = BenchArg(argc, argv, "--cpus", "");
    }

    // Starts it and says which it is and on which HTTP port; false with the reason on the standard error.
    bool StartAndTell()
    {
        if (!Start()) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return false;
        }
        std::printf("%s: HTTP port %u", FControl ? "control server" : "streaming server", HTTPPort);
        if (FTLS) std::printf(", TLS port %u", HTTPTLSPort);
        std::printf("\n");
        return true;
    }

    // Starts it; false with the reason in Error.
    bool Start()
    {
        std::string program = FProgram;
        if (FTLS) {
            program = Dir.Path + "/" + std::filesystem::path(FProgram).filename().string();
            std::error_code copied;
            std::filesystem::copy_file(FProgram, program, copied);
            if (copied || !MakeCertificate(Dir.Path)) return Fail("cannot copy the program or make a certificate");
        }
        if (!WriteRegistry()) return Fail("cannot write the registry " + Registry);
        std::vector<String> args{"--registry", Registry, "--admin-port", "0", "--http-port", "0"};
        if (!FControl) args.insert(args.end(), {"--stream-port", "0"});
        {
            // The service inherits the processors of the thread that starts it.
            const TPinnedThread pinned(Cpus);
            Process = std::make_unique<TChildProcess>(program, args);
        }
        const bool started = Process->ReadUntil([this] {
            return ReadPortLine(Process->Out, "admin port ", AdminPort) && ReadPortLine(Process->Out, "http port ", HTTPPort) &&
                   (!FTLS || ReadPortLine(Process->Out, "http tls port ", HTTPTLSPort));
        });
        return started || Fail("the service did not start: " + Process->Err);
    }

    bool Control() const { return FControl; }
    pid_t Pid() const { return Process ? Process->Pid() : -1; }
    long ResidentKiB() const { return ResidentKilobytes(Pid()); }

    std::string Cpus;  // "0,1" or "2-3": the processors the service runs on; empty: any
    TTempDir Dir{"fc-bench"};
    const String Registry = Dir.Path + "/registry.db";
    std::unique_ptr<TChildProcess> Process;
    uint16_t AdminPort = 0;
    uint16_t HTTPPort = 0;
    uint16_t HTTPTLSPort = 0;
    std::string Error;

private:
    bool Fail(const std::string& why)
    {
        Error = why;
        return false;
    }

    bool WriteRegistry()
    {
        if (!WriteNoAnnouncement(Registry)) return false;
        if (!FTLS) return true;
        // TLS on the HTTP port alone, on a port the system picks.
        TRegistryStore::Default().SetPath(Registry);
        bool written;
        if (FControl) {
            TFieldCasterControlServerConfigData config;
            config.Network.SSL.UseSSL = true;
            config.Network.SSL.HTTPPort = TBaseHTTPApiServer::FreePort;
            config.Network.SSL.AdminPort = 0;
            written = WriteFieldCasterControlServerConfig(config);
        } else {
            TFieldCasterServerConfigData config;
            config.Network.SSL.UseSSL = true;
            config.Network.SSL.HTTPPort = TBaseHTTPApiServer::FreePort;
            config.Network.SSL.AdminPort = 0;
            config.Network.SSL.StreamPort = 0;
            written = WriteFieldCasterServerConfig(config);
        }
        TRegistryStore::Default().SetPath({});
        return written;
    }

    const bool FControl;
    const bool FTLS;
    const std::string FProgram;
};

} // namespace fc::test
