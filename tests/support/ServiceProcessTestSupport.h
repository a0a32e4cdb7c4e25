// For the end-to-end tests of the two services: a service program started on the ports and registry of its
// arguments, a reader of its output, and a throw-away registry on which it starts with every port chosen by
// the system and stays off the network (the streaming server's daily log there too). Header-only.
#pragma once

#include "ChildProcessTestSupport.h"
#include "TestFiles.h"
#include "UFieldCasterLogConfig.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fc::test {

// The two programs; the streaming server also listens for phones.
enum class TService { Streaming, Control };

class TServiceProcess : public TChildProcess {
public:
    // With OpenFiles, started under that hard and soft limit of open files (through util-linux's prlimit), since
    // the service raises its soft limit to its hard one.
    TServiceProcess(TService service, std::vector<String> args, uint64_t OpenFiles = 0)
        : TChildProcess(OpenFiles ? String("prlimit") : ProgramOf(service), Limited(service, std::move(args), OpenFiles)),
          FService(service)
    {
    }

    // Started through a wrapper (setpriv ..., run with "--" and the program after it).
    TServiceProcess(TService service, std::vector<String> args, std::vector<String> wrapper)
        : TChildProcess(wrapper.front(), Wrapped(service, std::move(args), wrapper)), FService(service)
    {
    }

    // Reads the ports it prints once started; false when it ended or stayed silent until the deadline.
    bool WaitStarted()
    {
        return ReadUntil([this] {
            return ReadPortLine(Out, "admin port ", AdminPort) && ReadPortLine(Out, "http port ", HTTPPort) &&
                   (FService != TService::Streaming || ReadPortLine(Out, "stream port ", StreamPort));
        });
    }

    uint16_t AdminPort = 0;
    uint16_t HTTPPort = 0;
    uint16_t StreamPort = 0; // the streaming server's only

private:
    static String ProgramOf(TService service)
    {
        return ProgramPath(service == TService::Streaming ? "FieldCasterServer" : "FieldCasterControlServer");
    }
    static std::vector<String> Wrapped(TService service, std::vector<String> args, std::vector<String> wrapper)
    {
        wrapper.erase(wrapper.begin());
        wrapper.push_back("--");
        wrapper.push_back(ProgramOf(service));
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return wrapper;
    }
    static std::vector<String> Limited(TService service, std::vector<String> args, uint64_t openFiles)
    {
        if (!openFiles) return args;
        const String limit = std::to_string(openFiles);
        args.insert(args.begin(), {"--nofile=" + limit + ":" + limit, "--", ProgramOf(service)});
        return args;
    }

    TService FService;
};

// Reads the service's output all along, so no line it writes blocks it.
class TOutputReader {
public:
    explicit TOutputReader(TServiceProcess& service)
        : FThread([this, &service] {
              while (FReading) service.ReadAvailable(std::chrono::milliseconds(20));
          })
    {
    }
    ~TOutputReader()
    {
        FReading = false;
        FThread.join();
    }

private:
    std::atomic<bool> FReading{true};
    std::thread FThread;
};

// A throw-away folder with a registry file in which the services announce nothing to the network, and where
// the streaming server writes its daily log (not beside the program).
class TServiceSandbox {
public:
    explicit TServiceSandbox(const String& prefix) : Dir(prefix)
    {
        if (!WriteNoAnnouncement(Registry)) throw std::runtime_error("cannot write " + Registry);
        TRegistryStore::Default().SetPath(Registry);
        TFieldCasterServerLogConfigData log;
        log.Directory = Dir.Path + "/";
        LogConfigured = WriteFieldCasterLogConfig(log);
        TRegistryStore::Default().SetPath({});
    }

    // What the service logged: the daily log of the streaming server, the control server's standard error.
    String Logged(TService which, TServiceProcess& service) const
    {
        if (which == TService::Control) return service.Err;
        String all;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path)) {
            if (entry.path().filename().string().rfind("LogFC_", 0) != 0) continue;
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    // The service on this registry with every port chosen by the system; extra arguments come last (a later
    // option wins); under that limit of open files when given. A service that does not start fails the test.
    std::unique_ptr<TServiceProcess> Start(TService service, const std::vector<String>& extra = {},
                                           uint64_t OpenFiles = 0) const
    {
        return Started(std::make_unique<TServiceProcess>(service, Arguments(service, extra), OpenFiles));
    }
    // The same, started through a wrapper program (setpriv, env) given with its own arguments.
    std::unique_ptr<TServiceProcess> StartThrough(TService service, const std::vector<String>& wrapper) const
    {
        return Started(std::make_unique<TServiceProcess>(service, Arguments(service, {}), wrapper));
    }

    TTempDir Dir;
    const String Registry = Dir.Path + "/registry.db";
    bool LogConfigured = false;

private:
    std::vector<String> Arguments(TService service, const std::vector<String>& extra) const
    {
        std::vector<String> args{"--registry", Registry, "--admin-port", "0", "--http-port", "0"};
        if (service == TService::Streaming) args.insert(args.end(), {"--stream-port", "0"});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static std::unique_ptr<TServiceProcess> Started(std::unique_ptr<TServiceProcess> process)
    {
        EXPECT_TRUE(process->WaitStarted()) << "out: " << process->Out << "\nerr: " << process->Err;
        return process;
    }
};

// How often part stands in text (a service's output or log), counted without overlaps.
inline size_t Occurrences(const String& text, const String& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != String::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

} // namespace fc::test
