// For the end-to-end tests of the settings store: the two services' kinds and keys, a location written beside a
// service as it stores one, and a fixture with a throw-away store holding an operator's settings, with the tools
// that read and write it as an operator does. Header-only.
#pragma once

#include "FullStoreTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "UFieldCasterControlServerLocation.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace fc::test::storedsettings {

constexpr THive LM = THive::LocalMachine;
constexpr const char* Password = "secret";

struct TServiceKind {
    TService Service;
    const char* Program;
    String ConfigKey;
    friend std::ostream& operator<<(std::ostream& out, const TServiceKind& kind) { return out << kind.Program; }
};

const TServiceKind Streaming{TService::Streaming, "FieldCasterServer", "Software\\Tervalon Field Caster Server\\Config"};
const TServiceKind Control{TService::Control, "FieldCasterControlServer",
                           "Software\\Tervalon Field Caster Control Server\\Config"};
const String LogKey = "Software\\Tervalon Field Caster Server\\Log\\General";
const String LocationsKey = "Software\\Tervalon Field Caster Control Server\\Config\\Locations";

// A location as the control server stores it, written beside it (a stopped service's store, or a running one's).
void WriteLocation(TRegistryStore& store, const String& id, const String& name, float lat, float lng, int32_t radius,
                   const String& host)
{
    TFieldCasterControlLocationData d;
    d.KEVA = TKEVA::CreateNew(id);
    d.Name = name;
    d.Description = name + " for phones";
    d.Active = true;
    d.Geofence.Latitude = lat;
    d.Geofence.Longitude = lng;
    d.Geofence.Radius = radius;
    d.StreamServer.Address = host;
    d.StreamServer.TCPPort = 9100;
    ASSERT_TRUE(WriteRegistryForm(store, LM, LocationForm(d))) << store.LastError();
}

// A throw-away store holding an operator's settings: a password, a TLS port and ciphers, the log's days and
// folder, and three locations.
class StoredSettings : public ::testing::TestWithParam<TServiceKind> {
protected:
    StoredSettings()
    {
        Store = std::make_unique<TRegistryStore>(Registry);
        const String general = Kind().ConfigKey + "\\General", network = Kind().ConfigKey + "\\Network";
        EXPECT_TRUE(Store->OpenKey(LM, general, true) && Store->OpenKey(LM, network, true));
        EXPECT_TRUE(Store->WriteString(LM, general, "AdminPassword", Password));
        EXPECT_TRUE(Store->WriteDWord(LM, network, "SSL_AdminPort", 12345));
        EXPECT_TRUE(Store->WriteString(LM, network, "SSL_CipherList", "HIGH:!aNULL"));
        EXPECT_TRUE(Store->WriteString(LM, network, "SSL_CryptoGroups", "X25519"));
        EXPECT_TRUE(Store->OpenKey(LM, LogKey, true) && Store->WriteDWord(LM, LogKey, "TotalDays", 77));
        WriteLocation(*Store, "0000000A-0000-0000-0000-000000000001", "Square", -23.55f, -46.63f, 5000, "10.0.0.1");
        WriteLocation(*Store, "0000000A-0000-0000-0000-000000000002", "Port", -23.98f, -46.30f, 5000, "10.0.0.2");
        WriteLocation(*Store, "0000000A-0000-0000-0000-000000000003", "Field", 10, 10, 5000, "10.0.0.3");
        Store.reset(); // let go of the file, as a stopped service has
    }

    const TServiceKind& Kind() const { return GetParam(); }
    std::unique_ptr<TServiceProcess> Start() { return Sandbox.Start(Kind().Service); }
    TProgramResult Admin(uint16_t port, std::vector<String> args) { return RunFcAdmin(port, Password, std::move(args)); }
    String Config(uint16_t port) { return Admin(port, {"config", "get"}).Out; }
    // A value of the store as fcreg prints it.
    String Stored(const String& key, const String& name)
    {
        TChildProcess fcreg(ProgramPath("fcreg"), {"--registry", Registry, "get", "HKLM\\" + key, name});
        fcreg.WaitExit();
        return fcreg.Out;
    }
    void SetByHand(const String& key, const String& name, const String& type, const String& data)
    {
        TChildProcess fcreg(ProgramPath("fcreg"), {"--registry", Registry, "set", "HKLM\\" + key, name, type, data});
        ASSERT_EQ(fcreg.WaitExit(), 0) << fcreg.Err;
    }
    // The program with the sandbox's arguments, started through a wrapper (prlimit, setpriv), run to its end.
    TProgramResult RunThrough(std::vector<String> wrapper)
    {
        wrapper.insert(wrapper.end(), {"--", ProgramPath(Kind().Program), "--registry", Registry, "--admin-port", "0",
                                       "--http-port", "0"});
        if (Kind().Service == TService::Streaming) wrapper.insert(wrapper.end(), {"--stream-port", "0"});
        const String program = wrapper.front();
        wrapper.erase(wrapper.begin());
        TChildProcess service(program, wrapper);
        TProgramResult result;
        result.Code = service.WaitExit();
        if (result.Code < 0) service.Stop(SIGKILL);
        result.Out = service.Out;
        result.Err = service.Err;
        return result;
    }

    TServiceSandbox Sandbox{"fc-stored-settings"};
    const String& Registry = Sandbox.Registry;
    std::unique_ptr<TRegistryStore> Store;
};

// A wrapper under which the service's mode bits bind as they do for an ordinary user: as root, without the
// capabilities that override them.
inline std::vector<String> Unprivileged()
{
    return ::geteuid() == 0 ? std::vector<String>{"setpriv", "--bounding-set", "-dac_override,-dac_read_search"}
                            : std::vector<String>{"env"};
}

} // namespace fc::test::storedsettings
