// For the bench programs, and the end-to-end tests of a TLS port: a service program (this build's or another, by
// path) started on free loopback ports with a throw-away registry that announces nothing, optionally with TLS on
// its HTTP port or on every port, and under a given limit of open files. No test framework.
#pragma once

#include "CertificateTestSupport.h"
#include "ChildProcessTestSupport.h"
#include "FreePortTestSupport.h"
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

    // Starts it and says which it is and on which HTTP port (with TLS on every port, on which ports); false with
    // the reason on the standard error.
    bool StartAndTell()
    {
        if (!Start()) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return false;
        }
        std::printf("%s: HTTP port %u", FControl ? "control server" : "streaming server", HTTPPort);
        if (FTLS || TLSOnEveryPort) std::printf(", TLS port %u", HTTPTLSPort);
        if (TLSOnEveryPort) {
            std::printf("; administration port %u, TLS port %u", AdminPort, AdminTLSPort);
            if (!FControl) std::printf("; stream port %u, TLS port %u", StreamPort, StreamTLSPort);
        }
        if (OpenFiles > 0) std::printf("; %lu open files", static_cast<unsigned long>(OpenFiles));
        std::printf("\n");
        return true;
    }

    // Starts it; false with the reason in Error.
    bool Start()
    {
        const bool tls = FTLS || TLSOnEveryPort;
        std::string program = FProgram;
        if (tls) {
            program = Dir.Path + "/" + std::filesystem::path(FProgram).filename().string();
            std::error_code copied;
            std::filesystem::copy_file(FProgram, program, copied);
            if (copied || !MakeCertificate(Dir.Path)) return Fail("cannot copy the program or make a certificate");
        }
        if (!WriteRegistry()) return Fail("cannot write the registry " + Registry);
        std::vector<String> args{"--registry", Registry, "--admin-port", "0", "--http-port", "0"};
        if (!FControl) args.insert(args.end(), {"--stream-port", "0"});
        if (OpenFiles > 0) {
            // prlimit sets the limit on itself and becomes the service, which keeps its process.
            const String files = std::to_string(OpenFiles);
            args.insert(args.begin(), {"--nofile=" + files + ":" + files, "--", program});
            program = "prlimit";
        }
        {
            // The service inherits the processors of the thread that starts it.
            const TPinnedThread pinned(Cpus);
            Process = std::make_unique<TChildProcess>(program, args);
        }
        const bool started = Process->ReadUntil([this, tls] {
            return ReadPortLine(Process->Out, "admin port ", AdminPort) && ReadPortLine(Process->Out, "http port ", HTTPPort) &&
                   (FControl || ReadPortLine(Process->Out, "stream port ", StreamPort)) &&
                   (!tls || ReadPortLine(Process->Out, "http tls port ", HTTPTLSPort)) &&
                   (!TLSOnEveryPort || ReadPortLine(Process->Out, "admin tls port ", AdminTLSPort)) &&
                   (!TLSOnEveryPort || FControl || ReadPortLine(Process->Out, "stream tls port ", StreamTLSPort));
        });
        return started || Fail("the service did not start: " + Process->Err);
    }

    bool Control() const { return FControl; }
    pid_t Pid() const { return Process ? Process->Pid() : -1; }
    long ResidentKiB() const { return ResidentKilobytes(Pid()); }

    std::string Cpus;  // "0,1" or "2-3": the processors the service runs on; empty: any
    // TLS twins of the administration and (streaming server) stream ports too, besides the HTTP port's.
    bool TLSOnEveryPort = false;
    int DeviceSlots = 0;  // above 0: the streaming server's device slots
    // Above 0: the service's soft and hard limit of open files (set through prlimit, util-linux), since it
    // raises its soft limit to its hard one at start.
    uint64_t OpenFiles = 0;
    TTempDir Dir{"fc-bench"};
    const String Registry = Dir.Path + "/registry.db";
    std::unique_ptr<TChildProcess> Process;
    uint16_t AdminPort = 0;
    uint16_t HTTPPort = 0;
    uint16_t HTTPTLSPort = 0;
    uint16_t StreamPort = 0;  // the streaming server's
    uint16_t AdminTLSPort = 0;
    uint16_t StreamTLSPort = 0;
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
        if (DeviceSlots > 0 && !FControl) {
            const String key = "Software\\Tervalon Field Caster Server\\Config\\Stream";
            const auto slots = static_cast<uint32_t>(DeviceSlots);
            TRegistryBatch batch;
            batch.CreateKey(THive::LocalMachine, key);
            batch.WriteValue(THive::LocalMachine, key, "DeviceSlots", REG_DWORD,
                             {uint8_t(slots), uint8_t(slots >> 8), uint8_t(slots >> 16), uint8_t(slots >> 24)});
            if (!TRegistryStore(Registry).Apply(batch)) return false;
        }
        if (!FTLS && !TLSOnEveryPort) return true;
        // Every TLS twin on a port held here until the service listens on it (a stored port is one from 1 to
        // 65535); without TLS on every port, those of the administration and stream ports are still opened, and
        // go unused.
        FHTTPTLSPort = std::make_unique<TReservedPort>();
        FAdminTLSPort = std::make_unique<TReservedPort>();
        if (!FControl) FStreamTLSPort = std::make_unique<TReservedPort>();
        const int32_t httpTLS = FHTTPTLSPort->Port();
        const int32_t adminTLS = FAdminTLSPort->Port();
        const int32_t streamTLS = FStreamTLSPort ? FStreamTLSPort->Port() : 0;
        TRegistryStore::Default().SetPath(Registry);
        bool written;
        if (FControl) {
            TFieldCasterControlServerConfigData config;
            config.Network.SSL.UseSSL = true;
            config.Network.SSL.HTTPPort = httpTLS;
            config.Network.SSL.AdminPort = adminTLS;
            written = WriteFieldCasterControlServerConfig(config);
        } else {
            TFieldCasterServerConfigData config;
            config.Network.SSL.UseSSL = true;
            config.Network.SSL.HTTPPort = httpTLS;
            config.Network.SSL.AdminPort = adminTLS;
            config.Network.SSL.StreamPort = streamTLS;
            written = WriteFieldCasterServerConfig(config);
        }
        TRegistryStore::Default().SetPath({});
        return written;
    }

    const bool FControl;
    const bool FTLS;
    const std::string FProgram;
    std::unique_ptr<TReservedPort> FHTTPTLSPort;
    std::unique_ptr<TReservedPort> FAdminTLSPort;
    std::unique_ptr<TReservedPort> FStreamTLSPort;
};

} // namespace fc::test
