#include "UFieldCasterControlServer.h"

#include "UCommCommandLibrary.h"
#include "UFieldCasterControlLibraryLocation.h"
#include "UFieldCasterControlLibraryServer.h"
#include "UFoundationUnits.h"
#include "URecordFamilies.h"
#include "ULibraryInit.h"

#include <atomic>

namespace fc {
namespace {

std::atomic<TFieldCasterControlServer*> gMainObject{nullptr};

// The port to ask for: the replacement when one is set, else the configured one.
int32_t ChosenPort(int32_t replacement, int32_t configured)
{
    return replacement >= 0 ? replacement : configured;
}

// A free port, once picked, is asked for again at every reopening, so a configuration change keeps it.
void KeepPickedPort(int32_t& replacement, int32_t bound)
{
    if (replacement == 0 && bound > 0) replacement = bound;
}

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
        FLocations = std::make_unique<TFieldCasterControlServerLocationManager>();
        FLocations->Initialize();
        FAdminServer = std::make_unique<TFieldCasterControlServerAdminServer>();
        FHTTPServer = std::make_unique<TFieldCasterControlHTTPServer>(*FLocations);
        FConfig = std::make_unique<TFieldCasterControlServerConfig>();
        FAdminServer->SetConfig(FConfig.get());
        FAdminServer->SetLocations(FLocations.get());
        FConfig->OnChange = [this] { ApplyConfig(); };
        FConfig->Load();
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

    FAdminServer->SetActive(false);
    FAdminServer->Port = ChosenPort(FOptions.AdminPort, data.Network.AdminPort);
    FAdminServer->SSLPort = data.Network.SSL.GetAdminPort();
    FAdminServer->SetActive(true);
    KeepPickedPort(FOptions.AdminPort, AdminPort());

    FHTTPServer->SetActive(false);
    FHTTPServer->Port = ChosenPort(FOptions.HTTPPort, data.Network.HTTPPort);
    FHTTPServer->SSLPort = data.Network.SSL.GetHTTPPort();
    FHTTPServer->SetActive(true);
    KeepPickedPort(FOptions.HTTPPort, HTTPPort());

    StartAnnouncement();
}

void TFieldCasterControlServer::StartAnnouncement()
{
    StopAnnouncement();
    const TFieldCasterControlServerConfigData data = FConfig->GetData();
    FAnnouncementServer = std::make_unique<TServicesAnnouncementServer>(FOptions.Announcement);
    FAnnouncementServer->AddService(ControlServiceNetwork, ControlServiceName,
                                    static_cast<uint16_t>(FAdminServer->Port > 0 ? FAdminServer->Port : AdminPort()));
    if (data.Network.SSL.UseSSL)
        FAnnouncementServer->AddService(ControlServiceNetwork, SecureServiceName(ControlServiceName),
                                        static_cast<uint16_t>(data.Network.SSL.AdminPort));
    FAnnouncementServer->StartAnnouncement();
    FAnnouncementClient = std::make_unique<TServicesAnnouncementClient>(FOptions.Announcement);
    FAnnouncementClient->StartListening();
}

void TFieldCasterControlServer::StopAnnouncement()
{
    FAnnouncementServer.reset();
    FAnnouncementClient.reset();
}

uint16_t TFieldCasterControlServer::AdminPort() const
{
    return FAdminServer ? static_cast<uint16_t>(FAdminServer->SocketServer().BoundPort()) : 0;
}

uint16_t TFieldCasterControlServer::AdminSSLPort() const
{
    return FAdminServer ? static_cast<uint16_t>(FAdminServer->SocketServer().BoundSSLPort()) : 0;
}

uint16_t TFieldCasterControlServer::HTTPPort() const
{
    return FHTTPServer ? FHTTPServer->BoundPort() : 0;
}

uint16_t TFieldCasterControlServer::HTTPSSLPort() const
{
    return FHTTPServer ? FHTTPServer->BoundSSLPort() : 0;
}

} // namespace fc
