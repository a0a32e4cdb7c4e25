// The streaming server's main object: owns the administration server, the HTTP server, the stream server,
// the media distribution, the device events, the device session slots, both configurations, the daily log
// and the service announcement; applies every configuration change to the listeners. One per process, made
// and freed on the service thread, whose message loop runs the listeners, the timers and the announcement.
#pragma once

#include "UAdminServer.h"
#include "UDeviceSessionSlots.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFieldCasterLogConfig.h"
#include "UFieldCasterLogSystemServer.h"
#include "UFieldCasterServerConfig.h"
#include "UHTTPServer.h"
#include "UServiceAnnouncement.h"
#include "UServicePorts.h"
#include "UStreamInput.h"
#include "UStreamServer.h"
#include "UWaitingPictureCache.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace fc {

// "Another server is already created".
class EFieldCasterServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* StreamingServiceNetwork = "Tervalon";
constexpr const char* StreamingServiceName = "Tervalon Field Caster Service";

// How a process runs the server beyond its stored configuration.
struct TFieldCasterServerOptions {
    // Replace the configured plain ports: -1 keeps the configured one, 0 takes a free port (picked at the
    // first opening and kept across configuration changes).
    int32_t AdminPort = -1;
    int32_t HTTPPort = -1;
    int32_t StreamPort = -1;
    // Where the announcement is sent and heard.
    TAnnouncementEndpoint Announcement;
};

// The whole unit set-up of the streaming server, in its fixed order: the foundation units, the record
// units, the server's own units, and the command registry last. Once per process, before the main object.
void InitFieldCasterServerUnits();

class TFieldCasterServer {
public:
    // The active language, the library start-up, the servers, the configuration (whose load opens the
    // listeners and starts the announcement), the log, then the slots; logs "Service started". Raises
    // "Another server is already created" while another main object lives; any other failure leaves
    // nothing open.
    explicit TFieldCasterServer(const TFieldCasterServerOptions& Options = {});
    // Not running any more, the announcement, the configurations, the slots emptied, the HTTP server before
    // the stream server, the rest; logs "Service finalized"; the library shutdown.
    ~TFieldCasterServer();
    TFieldCasterServer(const TFieldCasterServer&) = delete;
    TFieldCasterServer& operator=(const TFieldCasterServer&) = delete;

    // The process's main object, or none.
    static TFieldCasterServer* Instance();

    // ---- Change events. A listener moves only when its port or TLS setting moved, onto the ports the change
    // opened before it was stored (a reload opens each listener's then: one that cannot be opened stays where it
    // is, named in the log, and the others move); the announcement restarts with it. The first load opens them
    // all.
    void ApplyConfig();
    void ApplyLogConfig();
    void RestartAnnouncement();
    void StopAnnouncement();

    // ---- Slot operations, service thread.
    String GetAvailableDeviceSession() { return FDeviceSlots->GetAvailableDeviceSession(); }
    void RemoveDeviceSession(const String& DeviceName) { FDeviceSlots->RemoveDeviceSession(DeviceName); }
    int TotalDeviceSessions() const { return FDeviceSlots->TotalDeviceSessions(); }
    bool Running() const { return FDeviceSlots && FDeviceSlots->Running(); }

    // ---- Parts, for the program and tests; touch them on the service thread.
    TFieldCasterServerConfig& Config() { return *FConfig; }
    TFieldCasterLogConfig& LogConfig() { return *FLogConfig; }
    TFieldCasterLogSystemServer& Log() { return *FLog; }
    TDeviceSessionSlots& DeviceSlots() { return *FDeviceSlots; }
    TFieldCasterServerAdminServer& AdminServer() { return *FAdminServer; }
    TFieldCasterServerHTTPServer& HTTPServer() { return *FHTTPServer; }
    TStreamServer& StreamServer() { return *FStreamServer; }
    TStreamerInput& StreamerInput() { return *FStreamerInput; }
    TFCDeviceEventManager& DeviceEventManager() { return *FDeviceEventManager; }
    TServicesAnnouncementServer* AnnouncementServer() { return FAnnouncement.Server(); }
    TServicesAnnouncementClient* AnnouncementClient() { return FAnnouncement.Client(); }
    // How many times the listeners were reopened.
    int ListenerRestarts() const { return FListenerRestarts; }

    // The ports listening now (0 when that listener is closed).
    uint16_t AdminPort() const { return BoundPort(FAdminServer.get()); }
    uint16_t AdminSSLPort() const { return BoundSSLPort(FAdminServer.get()); }
    uint16_t HTTPPort() const { return BoundPort(FHTTPServer.get()); }
    uint16_t HTTPSSLPort() const { return BoundSSLPort(FHTTPServer.get()); }
    uint16_t StreamPort() const;
    uint16_t StreamSSLPort() const;

private:
    class TWaitingPictures : public TWaitingPictureProvider {
    public:
        std::shared_ptr<const TBytes> RenderWaitingImage(const String& deviceName) override;

    private:
        TWaitingPictureCache FDrawn;
    };

    void Teardown();
    void WriteLog(int code, const String& text);
    // What the settings store has to tell (a value not taken, a store that cannot be read): on standard error, and
    // in the daily log once it exists.
    void NoteStore(const String& line);
    // Moves the listeners onto data's ports, onto the sockets reserved for them when a change opened them ahead;
    // without them (a reload), each listener whose ports cannot be opened stays where it is.
    void OpenListeners(const TFieldCasterServerConfigData& data, TPortReservationPtr reserved);
    // Opens ahead in Reservation each listener port data moves; why one cannot be opened, or empty.
    String ReserveListenerPorts(TPortReservation& Reservation, const TFieldCasterServerConfigData& data);
    // Why next moves a port a start flag sets, or empty.
    String PortsSetAtStart(const TFieldCasterServerConfigData& next) const;
    void UpdateListenerStatus();
    // For HTTP threads: what the last opening achieved.
    TListenerStatus AdminStatus() const;
    TListenerStatus StreamStatus() const;

    TFieldCasterServerOptions FOptions;
    bool FStarted = false; // the library start-up ran
    TWaitingPictures FPictures;
    std::unique_ptr<TFieldCasterServerConfig> FConfig;
    std::unique_ptr<TFieldCasterLogConfig> FLogConfig;
    std::unique_ptr<TFieldCasterLogSystemServer> FLog;
    // FLog as the HTTP threads read it: the listeners open before the log exists, and a line one of
    // them writes meanwhile must not read the pointer while it is being set.
    std::atomic<TFieldCasterLogSystemServer*> FLogLive{nullptr};
    // Told before the log existed, for the log.
    std::vector<String> FStoreNotes;
    std::unique_ptr<TDeviceSessionSlots> FDeviceSlots;
    std::unique_ptr<TFieldCasterServerAdminServer> FAdminServer;
    std::unique_ptr<TFieldCasterServerHTTPServer> FHTTPServer;
    std::unique_ptr<TStreamServer> FStreamServer;
    std::unique_ptr<TStreamerInput> FStreamerInput;
    std::unique_ptr<TFCDeviceEventManager> FDeviceEventManager;
    TServiceAnnouncement FAnnouncement{StreamingServiceNetwork, StreamingServiceName};
    int FListenerRestarts = 0;
    // The ports a change being stored opened ahead, for OpenListeners.
    TPortReservationPtr FReserved;

    // Read by HTTP threads, which may outlive the configuration objects during shutdown.
    std::atomic<bool> FWaitingInputMessage{false};
    mutable std::mutex FStatusLock;
    TListenerStatus FAdminStatus;
    TListenerStatus FStreamStatus;
};

} // namespace fc
