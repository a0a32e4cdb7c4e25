// For the end-to-end tests that read what a service logged: a sandbox whose streaming server writes its daily
// log into the sandbox's folder, and the log of either service (the control server logs to its standard
// error). Header-only; the programs that include it link the streaming server's library.
#pragma once

#include "ServiceProcessTestSupport.h"
#include "UFieldCasterLogConfig.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fc::test {

class TLoggedServiceSandbox : public TServiceSandbox {
public:
    explicit TLoggedServiceSandbox(const String& prefix) : TServiceSandbox(prefix)
    {
        TRegistryStore::Default().SetPath(Registry);
        TFieldCasterServerLogConfigData log;
        log.Directory = Dir.Path + "/";
        LogConfigured = WriteFieldCasterLogConfig(log);
        TRegistryStore::Default().SetPath({});
    }

    // What the service has logged so far: the streaming server's daily log files, the control server's standard
    // error (what it has written is read in first).
    String Logged(TService which, TServiceProcess& service) const
    {
        if (which == TService::Control) {
            service.ReadAvailable();
            return service.Err;
        }
        String all;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path)) {
            if (entry.path().filename().string().rfind("LogFC_", 0) != 0) continue;
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    bool LogConfigured = false;
};

} // namespace fc::test
