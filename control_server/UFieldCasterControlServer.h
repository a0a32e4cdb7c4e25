// The control server's main object: owns the location directory, the configuration, the administration
// server, the HTTP server with the location route and the service announcement; applies every configuration
// change to the listeners. One per process, made and freed on the service thread, whose message loop runs
// the listeners, the timers and the announcement.
#pragma once

#include "UFieldCasterControlHTTPServer.h"
#include "UFieldCasterControlServerAdminServer.h"
#include "UFieldCasterControlServerConfig.h"
#include "UFieldCasterControlServerLocationManager.h"
#include "UServiceAnnouncement.h"
#include "UServicePorts.h"

#include <memory>
#include <stdexcept>

namespace fc {

// "Another server is already created".
class EFieldCasterControlServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* ControlServiceNetwork = "Tervalon";
constexpr const char* ControlServiceName = "Tervalon Field Caster Control Service";

// How a process runs the control server beyond its stored configuration.
struct TFieldCasterControlServerOptions {
    // Replace the configured plain ports: -1 keeps the configured one, 0 takes a free port (picked at the
    // first opening and kept across configuration changes).
    int32_t AdminPort = -1;
    int32_t HTTPPort = -1;
    // Where the announcement is sent and heard.
    TAnnouncementEndpoint Announcement;
};

// The whole unit set-up of the control server, in its fixed order: the foundation units, the record units,
// the control server's own units, and the command registry last. Once per process, before the main object.
void InitFieldCasterControlServerUnits();

class TFieldCasterControlServer {
public:
    // Library start-up; the location directory loaded (its error leaves the constructor, nothing stays
    // open); the servers made; the configuration loaded, which opens the listeners and starts the
    // announcement. Only then can a request or a command arrive.
    explicit TFieldCasterControlServer(const TFieldCasterControlServerOptions& Options = {});
    // The HTTP server first (its running requests end), then the directory, the configuration, the
    // announcement and the administration server; then the library shutdown.
    ~TFieldCasterControlServer();
    TFieldCasterControlServer(const TFieldCasterControlServer&) = delete;
    TFieldCasterControlServer& operator=(const TFieldCasterControlServer&) = delete;

    // The process's main object, or none.
    static TFieldCasterControlServer* Instance();

    // ---- The configuration's change event: a server whose ports moved moves onto the ports the change opened
    // before it was stored (a reload opens them then, and keeps both where they are when one cannot be
    // opened), then the announcement restarts.
    void ApplyConfig();
    // ---- The service (and its TLS twin when TLS is on) announced on the administration port.
    void StartAnnouncement();
    void StopAnnouncement();

    // ---- Parts, for the program and tests; touch them on the service thread.
    TFieldCasterControlServerConfig& Config() { return *FConfig; }
    TFieldCasterControlServerLocationManager& Locations() { return *FLocations; }
    TFieldCasterControlServerAdminServer& AdminServer() { return *FAdminServer; }
    TFieldCasterControlHTTPServer& HTTPServer() { return *FHTTPServer; }
    TServicesAnnouncementServer* AnnouncementServer() { return FAnnouncement.Server(); }
    TServicesAnnouncementClient* AnnouncementClient() { return FAnnouncement.Client(); }

    // The ports listening now (0 when that listener is closed).
    uint16_t AdminPort() const { return BoundPort(FAdminServer.get()); }
    uint16_t AdminSSLPort() const { return BoundSSLPort(FAdminServer.get()); }
    uint16_t HTTPPort() const { return BoundPort(FHTTPServer.get()); }
    uint16_t HTTPSSLPort() const { return BoundSSLPort(FHTTPServer.get()); }

private:
    void Teardown();
    // Opens ahead in Reservation each listener port data moves; why one cannot be opened, or empty.
    String ReserveListenerPorts(TPortReservation& Reservation, const TFieldCasterControlServerConfigData& data);
    // Why next moves a port a start flag sets, or empty.
    String PortsSetAtStart(const TFieldCasterControlServerConfigData& next) const;

    TFieldCasterControlServerOptions FOptions;
    std::unique_ptr<TFieldCasterControlServerLocationManager> FLocations;
    std::unique_ptr<TFieldCasterControlServerAdminServer> FAdminServer;
    std::unique_ptr<TFieldCasterControlHTTPServer> FHTTPServer;
    std::unique_ptr<TFieldCasterControlServerConfig> FConfig;
    TServiceAnnouncement FAnnouncement{ControlServiceNetwork, ControlServiceName};
    // The ports a change being stored opened ahead, for ApplyConfig.
    TPortReservationPtr FReserved;
    bool FListening = false;
};

} // namespace fc
