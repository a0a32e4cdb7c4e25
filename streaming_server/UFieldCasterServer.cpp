/*
 * Runs the streaming service as one process-wide object. The constructor claims the global slot,
 * then builds the admin, HTTP and stream servers, the slot list, the configuration and the log,
 * and wires them together through callbacks. The first Load of the configuration opens the
 * listeners through ApplyConfig. Store notes that arrive before the log is live are kept in
 * FStoreNotes and written once it is. Teardown, used both by the destructor and by a constructor
 * that fails, takes the parts down so that nothing outlives what it reads, and it releases the
 * global slot last.
 */
#include "UFieldCasterServer.h"

#include "UCommCommandLibrary.h"
#include "UDescriptorShortage.h"
#include "UFoundationUnits.h"
#include "URecordFamilies.h"
#include "ULibraryInit.h"
#include "ULocalization.h"
#include "UMemoryLimit.h"
#include "URegistryStore.h"
#include "UWaitingPicture.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include <sched.h>

namespace fc {
namespace {

// Atomic so that Instance can be read from any thread; it is claimed by the compare-exchange in
// the constructor and cleared at the end of Teardown.
std::atomic<TFieldCasterServer*> gMainObject{nullptr};

// The cores this process may run on (fewer than the machine's when it is pinned).
int32_t UsableCores()
{
    cpu_set_t set;
    // CPU_COUNT of the affinity mask. hardware_concurrency can report 0, which is why the fallback
    // is floored at 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return static_cast<int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
}

// The slot count and the receive threads are fixed for the life of the main object, so they are read
// before anything is made.
TFieldCasterServerConfigDataStream StoredStreamSettings()
{
    TFieldCasterServerConfigData data;
    // A store that cannot be read stops the start instead of running on defaults.
    if (const TStoreReading reading = ReadFieldCasterServerConfig(data); reading.Failed())
        throw EFieldCasterConfigError(reading.Failure + "; the service does not start on its defaults");
    TFieldCasterServerConfigDataStream stream = data.Stream;
    stream.DeviceSlots = std::clamp(stream.DeviceSlots, MinDeviceSlots, MaxDeviceSlots);
    // A value of 0 or less means one receive thread per usable core: a process pinned to 4 cores
    // gets 4, then clamped to 1..MaxReceiveThreads.
    if (stream.ReceiveThreads <= 0) stream.ReceiveThreads = UsableCores();
    stream.ReceiveThreads = std::clamp(stream.ReceiveThreads, 1, MaxReceiveThreads);
    return stream;
}

} // namespace

void InitFieldCasterServerUnits()
{
    InitFoundationUnits();
    InitRecordFamilies();
    InitUFieldCasterServerLibrary();
    InitUCommCommandLibrary();
}

std::shared_ptr<const TBytes> TFieldCasterServer::TWaitingPictures::RenderWaitingImage(const String& deviceName)
{
    return FDrawn.Picture(deviceName);
}

TFieldCasterServer* TFieldCasterServer::Instance()
{
    return gMainObject.load();
}

TFieldCasterServer::TFieldCasterServer(const TFieldCasterServerOptions& Options)
    : FOptions(Options)
{
    if (gMainObject.load() != nullptr) throw EFieldCasterServerError("Another server is already created");
    // What the store meets on its own (a wait for another program, a change not folded into the file).
    TRegistryStore::Default().SetNotice([this](const String& line) { NoteStore(line); });
    LoadActiveLanguage(THive::LocalMachine);
    TFieldCasterServer* none = nullptr;
    // The compare-exchange is the real claim; the earlier check is only an early refusal. The
    // loser removes the store notice again before it raises.
    if (!gMainObject.compare_exchange_strong(none, this)) {
        TRegistryStore::Default().SetNotice(nullptr);
        throw EFieldCasterServerError("Another server is already created");
    }
    // From here on, any exception runs Teardown and is raised again, so members already built are
    // released.
    try {
        LibraryInitialize();
        // Set just after LibraryInitialize, so Teardown balances the count even when a later step
        // fails.
        FStarted = true;
        const TSlotLogProc log = [this](int code, const String& text) { WriteLog(code, text); };

        FAdminServer = std::make_unique<TFieldCasterServerAdminServer>();
        // Connections dropped for their input, and why, go to the daily log.
        FAdminServer->OnLog = [this](const String& line) { WriteLog(LogCodeService, line); };
        FStreamerInput = std::make_unique<TStreamerInput>(&FPictures);
        FDeviceEventManager = std::make_unique<TFCDeviceEventManager>();
        const TFieldCasterServerConfigDataStream stored = StoredStreamSettings();
        // The slot list is empty until the start tail; the routes and connections only keep its address.
        FDeviceSlots = std::make_unique<TDeviceSessionSlots>(stored.DeviceSlots, FDeviceEventManager.get(), log);

        TFieldCasterHTTPServerLinks links;
        links.Slots = FDeviceSlots.get();
        links.StreamerInput = FStreamerInput.get();
        links.EventManager = FDeviceEventManager.get();
        links.WaitingInputMessage = [this] { return FWaitingInputMessage.load(); };
        links.AdminServerStatus = [this] { return AdminStatus(); };
        links.StreamServerStatus = [this] { return StreamStatus(); };
        links.SendAudioToDevice = [this](const String& device, const TPCMAudioData& pcm) {
            FStreamServer->SendAudioToDevice(device, pcm);
        };
        FHTTPServer = std::make_unique<TFieldCasterServerHTTPServer>(std::move(links));
        FHTTPServer->OnLog = [this](const String& line) { WriteLog(LogCodeService, line); };
        // As many places as the descriptors and the memory pay for, so one address cannot take the last of them.
        const uint64_t limit = OpenFilesLimit().Soft;
        const int32_t waiting = WaitingPlacesFor(limit);
        const TPlacesBudget places = PlacesFor(
            limit, MemoryLimit(), stored.DeviceSlots, stored.ReceiveThreads,
            {FHTTPServer->Tuning.MaxConnections, stored.DeviceSlots + waiting, waiting});
        FHTTPServer->Tuning.MaxConnections = places.Places.HTTP;
        FAdminServer->SetMaxConnectionsAwaitingLogin(places.Places.AdminWaiting);

        TStreamServerEnvironment environment;
        environment.Slots = FDeviceSlots.get();
        environment.StreamerInput = FStreamerInput.get();
        environment.Log = log;
        environment.OnDiagnostic = [this](const String& line) { WriteLog(LogCodeService, line); };
        environment.ReceiveThreads = stored.ReceiveThreads;
        environment.MaxUnauthenticated = places.Places.StreamWaiting;
        FStreamServer = std::make_unique<TStreamServer>(std::move(environment));

        TFieldCasterAdminHandlers& handlers = FAdminServer->Handlers();
        handlers.GetConnectionInfo = [this](TFieldCasterServerDeviceConnectionInfoList& list) {
            FStreamServer->GetConnectionInfo(list);
        };
        handlers.StopConnections = [this](const String& device) { FStreamServer->StopConnections(device); };

        FConfig = std::make_unique<TFieldCasterServerConfig>();
        handlers.Config = FConfig.get();
        FConfig->OnChange = [this] { ApplyConfig(); };
        FConfig->OnNote = [this](const String& line) { NoteStore(line); };
        // Refuses a change to a port fixed by a command-line option, then reserves the new
        // listener ports before the change is accepted. The reservation waits in FReserved for
        // ApplyConfig; OnAbandon drops it when the change is not applied.
        FConfig->OnPrepare = [this](const TFieldCasterServerConfigData& next) {
            if (const String why = PortsSetAtStart(next); !why.empty()) throw EServiceConfigError(why);
            auto reservation = std::make_shared<TPortReservation>();
            if (const String why = ReserveListenerPorts(*reservation, next); !why.empty()) throw EServiceConfigError(why);
            FReserved = std::move(reservation);
        };
        FConfig->OnAbandon = [this] { FReserved.reset(); };
        // Load raises OnChange, so ApplyConfig opens the listeners here for the first time.
        // FLogLive is still null, so notes are buffered and the password note is skipped.
        FConfig->Load();
        for (const String& line : TLSPortNotes(FConfig->GetData().Network)) NoteStore(line);
        // Served, but every change will be refused until the file can be written: said now, not at the first one.
        if (const String why = TRegistryStore::Default().ReadOnlyReason(); !why.empty()) NoteStore(why);

        FLog = std::make_unique<TFieldCasterLogSystemServer>();
        // The log cannot tell that it cannot be written: standard error (the journal) does, once.
        FLog->OnWriteFault = [](const String& line) { std::cerr << "FieldCasterServer: " << line << "\n"; };
        FLogConfig = std::make_unique<TFieldCasterLogConfig>(*FLog);
        handlers.LogConfig = FLogConfig.get();
        FLogConfig->OnChange = [this] { ApplyLogConfig(); };
        FLogConfig->OnNote = [this](const String& line) { NoteStore(line); };
        // Load applies the log settings through ApplyLogConfig. FLogLive is set only afterwards,
        // so nothing is written before the folder and the switch are in place.
        FLogConfig->Load();
        FLogLive.store(FLog.get());

        FDeviceSlots->SetRunning(true);
        // The port the stream server is bound to, or its configured one when none is bound.
        const int32_t streamPort = StreamPort() ? StreamPort() : FStreamServer->Port();
        FDeviceSlots->CreateDeviceSlots(GetLocalIPList(), streamPort);
        WriteLog(LogCodeService, "Service started");
        WriteLog(LogCodeService, places.Start);
        if (!places.Note.empty()) WriteLog(LogCodeService, places.Note);
        // The notes buffered before the log was live are written now, then dropped.
        for (const String& line : FStoreNotes) WriteLog(LogCodeService, line);
        FStoreNotes.clear();
        // ApplyConfig skipped this while the log was not live, so it is done once here.
        if (FConfig->AdminPasswordReadable()) FAdminServer->NoteAdminPassword(FConfig->GetData().General.AdminPassword);
    } catch (...) {
        Teardown();
        throw;
    }
}

TFieldCasterServer::~TFieldCasterServer()
{
    Teardown();
}

void TFieldCasterServer::Teardown()
{
    // From now on the routes answer 404.
    if (FDeviceSlots) FDeviceSlots->SetRunning(false);
    StopAnnouncement();
    if (FAdminServer) {
        // Cleared before the configurations are destroyed below, so the admin server keeps no
        // pointer to them.
        FAdminServer->Handlers().LogConfig = nullptr;
        FAdminServer->Handlers().Config = nullptr;
    }
    // The change handler is cleared before each reset, so no ApplyConfig or ApplyLogConfig reaches
    // parts being taken down.
    if (FLogConfig) FLogConfig->OnChange = nullptr;
    FLogConfig.reset();
    if (FConfig) FConfig->OnChange = nullptr;
    FConfig.reset();
    // With no slot left, releasing a device connection below frees nothing and raises no event.
    if (FDeviceSlots) FDeviceSlots->ClearDeviceSlots();
    // No HTTP request may outlive the objects it reads: its server goes first and waits for them.
    FHTTPServer.reset();
    // The stream server goes before the slot list, event manager and streamer input it was given.
    FStreamServer.reset();
    FDeviceSlots.reset();
    FDeviceEventManager.reset();
    FStreamerInput.reset();
    FAdminServer.reset();
    TRegistryStore::Default().SetNotice(nullptr);
    // "Service finalized" is the last line. FLogLive is cleared before the log is destroyed, so
    // later WriteLog calls write nothing and later NoteStore calls are buffered.
    if (FLog) {
        WriteLog(LogCodeService, "Service finalized");
        FLogLive.store(nullptr);
        FLog.reset();
    }
    // The count was raised even when a start procedure failed, so the shutdown balances it in every case.
    if (FStarted) LibraryFinalize(true);
    FStarted = false;
    // Released last, so another server can be created only once this one is fully gone.
    gMainObject.store(nullptr);
}

void TFieldCasterServer::WriteLog(int code, const String& text)
{
    // Before the log is live and after teardown, the line is dropped; only NoteStore buffers.
    if (TFieldCasterLogSystemServer* log = FLogLive.load()) log->TryLog(code, text);
}

void TFieldCasterServer::NoteStore(const String& line)
{
    // Every note reaches standard error; it also goes to the log when the log is live, and
    // otherwise waits in FStoreNotes.
    std::cerr << "FieldCasterServer: " << line << "\n";
    if (FLogLive.load()) WriteLog(LogCodeService, line);
    else FStoreNotes.push_back(line);
}

void TFieldCasterServer::ApplyConfig()
{
    const TFieldCasterServerConfigData data = FConfig->GetData();
    FWaitingInputMessage.store(data.Streaming.WaitingInputMessage);
    FStreamServer->SetApplicationKey(data.Stream.ApplicationKey);
    // At start the log is not there yet: the constructor notes the password once it is. One that could not be
    // read refuses every login, which its own note says.
    if (FLogLive.load() && FConfig->AdminPasswordReadable()) FAdminServer->NoteAdminPassword(data.General.AdminPassword);
    // Re-reading an unchanged configuration keeps every listener, and with them the connected phones.
    TPortReservationPtr reserved = std::move(FReserved);
    FReserved.reset();
    if (!FConfig->ListenerSettingsChanged() && FListenerRestarts > 0) return;
    OpenListeners(data, std::move(reserved));
    RestartAnnouncement();
}

String TFieldCasterServer::PortsSetAtStart(const TFieldCasterServerConfigData& next) const
{
    const TFieldCasterServerConfigDataNetwork now = FConfig->GetData().Network;
    // The three ports are checked in order, and the first refusal is the answer.
    String why = PortSetAtStart("administration", "--admin-port", FOptions.AdminPort, now.AdminPort, next.Network.AdminPort);
    if (why.empty()) why = PortSetAtStart("HTTP", "--http-port", FOptions.HTTPPort, now.HTTPPort, next.Network.HTTPPort);
    if (why.empty())
        why = PortSetAtStart("stream", "--stream-port", FOptions.StreamPort, now.StreamPort, next.Network.StreamPort);
    return why;
}

String TFieldCasterServer::ReserveListenerPorts(TPortReservation& Reservation, const TFieldCasterServerConfigData& data)
{
    const TFieldCasterServerConfigDataNetwork& n = data.Network;
    // Stops at the first port that cannot be reserved; the reservation may still hold the ports
    // reserved before it.
    String why = ReserveMovedPorts(Reservation, "administration", AskedPorts(*FAdminServer),
                                   ChosenPorts(FOptions.AdminPort, n.AdminPort, n.SSL.GetAdminPort()));
    if (why.empty())
        why = ReserveMovedPorts(Reservation, "HTTP", AskedPorts(*FHTTPServer),
                                ChosenPorts(FOptions.HTTPPort, n.HTTPPort, n.SSL.GetHTTPPort()));
    if (why.empty())
        why = ReserveMovedPorts(Reservation, "stream", {FStreamServer->Port(), FStreamServer->SSLPort()},
                                ChosenPorts(FOptions.StreamPort, n.StreamPort, n.SSL.GetStreamPort()));
    return why;
}

void TFieldCasterServer::OpenListeners(const TFieldCasterServerConfigData& data, TPortReservationPtr reserved)
{
    // A reload is an opening with no reservation from OnPrepare that is not the first. It reserves
    // here, and a port that fails is only noted, leaving that listener where it was.
    const bool reload = !reserved && FListenerRestarts > 0;
    if (reload) reserved = std::make_shared<TPortReservation>();
    // A listener whose new ports a reload cannot open stays where it is, named once; the others move.
    const auto opens = [&](const String& kind, TListenerPorts now, TListenerPorts next) {
        const String why = reload ? ReserveForReload(*reserved, kind, now, next) : String();
        if (!why.empty()) NoteStore(why);
        return why.empty();
    };
    // Counted before opening, so every later ApplyConfig sees that the listeners have been opened
    // once.
    ++FListenerRestarts;
    const TFieldCasterServerConfigDataNetwork& n = data.Network;
    if (opens("administration", AskedPorts(*FAdminServer), ChosenPorts(FOptions.AdminPort, n.AdminPort, n.SSL.GetAdminPort())))
        MoveListener(*FAdminServer, reserved, FOptions.AdminPort, n.AdminPort, n.SSL.GetAdminPort());
    if (opens("HTTP", AskedPorts(*FHTTPServer), ChosenPorts(FOptions.HTTPPort, n.HTTPPort, n.SSL.GetHTTPPort())))
        MoveListener(*FHTTPServer, reserved, FOptions.HTTPPort, n.HTTPPort, n.SSL.GetHTTPPort());

    // Moved in place, the phones connected stay.
    const TListenerPorts stream = ChosenPorts(FOptions.StreamPort, n.StreamPort, n.SSL.GetStreamPort());
    const TListenerPorts streamNow{FStreamServer->Port(), FStreamServer->SSLPort()};
    // Relistened only when inactive or when its ports differ; otherwise the connected phones keep
    // their connections.
    if ((!FStreamServer->Active() || streamNow != stream) && opens("stream", streamNow, stream)) {
        // The reservation is lent to the socket server only for Relisten, then released.
        FStreamServer->SocketServer().Reserved = reserved;
        FStreamServer->SetPort(stream.Port);
        FStreamServer->SetSSLPort(stream.SSLPort);
        FStreamServer->Relisten();
        FStreamServer->SocketServer().Reserved.reset();
        KeepPickedPort(FOptions.StreamPort, StreamPort());
        if (FOptions.StreamPort > 0) FStreamServer->SetPort(FOptions.StreamPort);
    }

    UpdateListenerStatus();
}

void TFieldCasterServer::UpdateListenerStatus()
{
    TListenerStatus admin;
    // The bound port when there is one, the configured one otherwise; admin counts as active only
    // while its port is bound, and stream also needs the server active.
    admin.Port = AdminPort() ? AdminPort() : FAdminServer->Port;
    admin.SSLPort = AdminSSLPort() ? AdminSSLPort() : FAdminServer->SSLPort;
    admin.Active = AdminPort() != 0;
    TListenerStatus stream;
    stream.Port = StreamPort() ? StreamPort() : FStreamServer->Port();
    stream.SSLPort = StreamSSLPort() ? StreamSSLPort() : FStreamServer->SSLPort();
    stream.Active = FStreamServer->Active() && StreamPort() != 0;
    // Computed outside the lock, then swapped in under it, so a reader always gets the admin and
    // stream status of one update together.
    std::lock_guard lock(FStatusLock);
    FAdminStatus = admin;
    FStreamStatus = stream;
}

TListenerStatus TFieldCasterServer::AdminStatus() const
{
    std::lock_guard lock(FStatusLock);
    return FAdminStatus;
}

TListenerStatus TFieldCasterServer::StreamStatus() const
{
    std::lock_guard lock(FStatusLock);
    return FStreamStatus;
}

void TFieldCasterServer::ApplyLogConfig()
{
    const TFieldCasterServerLogConfigData data = FLogConfig->GetData();
    // Each setter takes the log's own lock in turn, so a write or cleanup between them may see a
    // mix of old and new settings.
    FLog->SetActiveLog(data.ActiveLog);
    FLog->SetTotalDays(data.TotalDays);
    FLog->SetDirectory(data.Directory);
    FLog->SetDeleteLog(data.DeleteLog);
}

void TFieldCasterServer::RestartAnnouncement()
{
    const TFieldCasterServerConfigData data = FConfig->GetData();
    // Restarted with the admin port the server announces and the current SSL settings.
    FAnnouncement.Restart(FOptions.Announcement, AnnouncedAdminPort(*FAdminServer), data.Network.SSL.UseSSL,
                          data.Network.SSL.AdminPort);
}

void TFieldCasterServer::StopAnnouncement()
{
    FAnnouncement.Stop();
}

uint16_t TFieldCasterServer::StreamPort() const
{
    // 0 when no stream server exists, before it is made or after teardown.
    return FStreamServer ? static_cast<uint16_t>(FStreamServer->BoundPort()) : 0;
}

uint16_t TFieldCasterServer::StreamSSLPort() const
{
    return FStreamServer ? static_cast<uint16_t>(FStreamServer->BoundSSLPort()) : 0;
}

} // namespace fc
