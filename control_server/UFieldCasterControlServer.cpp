#include "UFieldCasterControlServer.h"

#include "UDescriptorShortage.h"
#include "UMemoryLimit.h"

#include "UCommCommandLibrary.h"
#include "UFieldCasterControlLibraryLocation.h"
#include "UFieldCasterControlLibraryServer.h"
#include "UFoundationUnits.h"
#include "URecordFamilies.h"
#include "URegistryStore.h"
#include "ULibraryInit.h"

#include <atomic>
#include <iostream>

namespace fc {
namespace {

std::atomic<TFieldCasterControlServer*> gMainObject{nullptr};

} // namespace

void InitFieldCasterControlServerUnits()
{
    InitFoundationUnits();
    InitRecordFamilies();
    InitUFieldCasterControlLibraryLocation();
    InitUFieldCasterControlLibraryServer();
    InitUCommCommandLibrary();
}

TFieldCasterControlServer* TFieldCasterControlServer::Instance()
{
    return gMainObject.load();
}

TFieldCasterControlServer::TFieldCasterControlServer(const TFieldCasterControlServerOptions& Options)
    : FOptions(Options)
{
    TFieldCasterControlServer* none = nullptr;
    if (!gMainObject.compare_exchange_strong(none, this))
        throw EFieldCasterControlServerError("Another server is already created");
    try {
        LibraryInitialize();
        // The directory exists, loaded, before any listener opens: no request or command finds it missing
        // or half-filled.
        // The service keeps no log file: its standard error is its log (the journal under systemd).
        const auto log = [](const String& line) { std::cerr << "FieldCasterControlServer: " + line + "\n"; };
        FLocations = std::make_unique<TFieldCasterControlServerLocationManager>();
        FLocations->OnLog = log;
        FLocations->Initialize();
        FAdminServer = std::make_unique<TFieldCasterControlServerAdminServer>();
        FAdminServer->OnLog = log;
        FHTTPServer = std::make_unique<TFieldCasterControlHTTPServer>(*FLocations);
        FHTTPServer->OnLog = log;
        // As many places as the descriptors and the memory pay for, so one address cannot take the last of them.
        const uint64_t limit = OpenFilesLimit().Soft;
        const TPlacesBudget places =
            PlacesFor(limit, MemoryLimit(), 0, 0, {FHTTPServer->Tuning.MaxConnections, 0, WaitingPlacesFor(limit)});
        FHTTPServer->Tuning.MaxConnections = places.Places.HTTP;
        FAdminServer->SetMaxConnectionsAwaitingLogin(places.Places.AdminWaiting);
        log(places.Start);
        if (!places.Note.empty()) log(places.Note);
        FConfig = std::make_unique<TFieldCasterControlServerConfig>();
        FAdminServer->SetConfig(FConfig.get());
        FAdminServer->SetLocations(FLocations.get());
        FConfig->OnChange = [this] { ApplyConfig(); };
        FConfig->OnNote = log;
        FConfig->OnPrepare = [this](const TFieldCasterControlServerConfigData& next) {
            if (const String why = PortsSetAtStart(next); !why.empty()) throw EServiceConfigError(why);
            auto reservation = std::make_shared<TPortReservation>();
            if (const String why = ReserveListenerPorts(*reservation, next); !why.empty()) throw EServiceConfigError(why);
            FReserved = std::move(reservation);
        };
        FConfig->OnAbandon = [this] { FReserved.reset(); };
        FConfig->Load();
        for (const String& line : TLSPortNotes(FConfig->GetData().Network)) log(line);
        // Served, but every change will be refused until the file can be written: said now, not at the first one.
        if (const String why = TRegistryStore::Default().ReadOnlyReason(); !why.empty()) log(why);
        StartAnnouncement();
    } catch (...) {
        Teardown();
        throw;
    }
}

TFieldCasterControlServer::~TFieldCasterControlServer()
{
    Teardown();
}

void TFieldCasterControlServer::Teardown()
{
    // No request may outlive the directory it reads: the HTTP server goes first and waits for them.
    FHTTPServer.reset();
    if (FAdminServer) {
        FAdminServer->SetLocations(nullptr);
        FAdminServer->SetConfig(nullptr);
    }
    FLocations.reset();
    if (FConfig) FConfig->OnChange = nullptr;
    FConfig.reset();
    StopAnnouncement();
    FAdminServer.reset();
    // The count was raised even when a start procedure failed, so the shutdown balances it in every case.
    LibraryFinalize(true);
    gMainObject.store(nullptr);
}

void TFieldCasterControlServer::ApplyConfig()
{
    const TFieldCasterControlServerConfigData data = FConfig->GetData();
    TPortReservationPtr reserved = std::move(FReserved);
    FReserved.reset();
    // Reading an unchanged configuration again keeps the listeners, and with them the connected clients.
    if (FConfig->ListenerSettingsChanged()) {
        const bool reload = !reserved && FListening;
        if (reload) reserved = std::make_shared<TPortReservation>();
        // A listener whose new ports a reload cannot open stays where it is, named once; the other moves.
        const auto opens = [&](const String& kind, TListenerPorts now, TListenerPorts next) {
            const String why = reload ? ReserveForReload(*reserved, kind, now, next) : String();
            if (!why.empty()) std::cerr << "FieldCasterControlServer: " + why + "\n";
            return why.empty();
        };
        const TFieldCasterControlServerConfigDataNetwork& n = data.Network;
        if (opens("administration", AskedPorts(*FAdminServer), ChosenPorts(FOptions.AdminPort, n.AdminPort, n.SSL.GetAdminPort())))
            MoveListener(*FAdminServer, reserved, FOptions.AdminPort, n.AdminPort, n.SSL.GetAdminPort());
        if (opens("HTTP", AskedPorts(*FHTTPServer), ChosenPorts(FOptions.HTTPPort, n.HTTPPort, n.SSL.GetHTTPPort())))
            MoveListener(*FHTTPServer, reserved, FOptions.HTTPPort, n.HTTPPort, n.SSL.GetHTTPPort());
        FListening = true;
        StartAnnouncement();
    }
    // A password that could not be read refuses every login, which its note says; it is no empty one.
    if (FConfig->AdminPasswordReadable()) FAdminServer->NoteAdminPassword(data.General.AdminPassword);
}

String TFieldCasterControlServer::PortsSetAtStart(const TFieldCasterControlServerConfigData& next) const
{
    const TFieldCasterControlServerConfigDataNetwork now = FConfig->GetData().Network;
    const String why = PortSetAtStart("administration", "--admin-port", FOptions.AdminPort, now.AdminPort,
                                      next.Network.AdminPort);
    return why.empty() ? PortSetAtStart("HTTP", "--http-port", FOptions.HTTPPort, now.HTTPPort, next.Network.HTTPPort)
                       : why;
}

String TFieldCasterControlServer::ReserveListenerPorts(TPortReservation& Reservation,
                                                      const TFieldCasterControlServerConfigData& data)
{
    const TFieldCasterControlServerConfigDataNetwork& n = data.Network;
    const String why = ReserveMovedPorts(Reservation, "administration", AskedPorts(*FAdminServer),
                                         ChosenPorts(FOptions.AdminPort, n.AdminPort, n.SSL.GetAdminPort()));
    if (!why.empty()) return why;
    return ReserveMovedPorts(Reservation, "HTTP", AskedPorts(*FHTTPServer),
                             ChosenPorts(FOptions.HTTPPort, n.HTTPPort, n.SSL.GetHTTPPort()));
}

void TFieldCasterControlServer::StartAnnouncement()
{
    const TFieldCasterControlServerConfigData data = FConfig->GetData();
    FAnnouncement.Restart(FOptions.Announcement, AnnouncedAdminPort(*FAdminServer), data.Network.SSL.UseSSL,
                          data.Network.SSL.AdminPort);
}

void TFieldCasterControlServer::StopAnnouncement()
{
    FAnnouncement.Stop();
}

} // namespace fc
