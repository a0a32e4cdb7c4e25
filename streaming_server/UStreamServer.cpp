/*
 * Accepts phone connections on the stream port, authenticates each with a challenge and hands
 * their media frames to the streamer. TStreamServer owns the socket server, an optional receive
 * thread pool and a connection manager. Socket connect and disconnect events create and free a
 * TStreamServerConnection through the manager, which indexes connections by socket and by device
 * slot and runs a sweep timer that closes idle ones. Each connection sends a nonce as soon as it
 * is created. Until its answer is verified and a slot granted, it reads packets under a tight size
 * bound; after that, media data goes straight into shared storage and through the protocol object
 * to the streamer. Audio for a device goes back out through the same protocol.
 */
#include "UStreamServer.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "USharedTimer.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace fc {

namespace {

int HexDigitValue(char c)
{
    // Any character that is not a hex digit counts as 0 rather than failing.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The 16 bytes that 32 hexadecimal digits spell, first pair first.
std::array<uint8_t, 16> NonceBytes(const String& nonce)
{
    std::array<uint8_t, 16> bytes{};
    // A nonce shorter than 32 digits leaves the remaining bytes zero, and digits past the 32nd are
    // ignored; "0A1F..." gives first bytes 0x0A and 0x1F.
    for (size_t i = 0; i < bytes.size() && 2 * i + 1 < nonce.size(); ++i)
        bytes[i] = static_cast<uint8_t>(HexDigitValue(nonce[2 * i]) << 4 | HexDigitValue(nonce[2 * i + 1]));
    return bytes;
}

TServerSocketClient* RequireSocket(TServerSocketClient* socket)
{
    // The throw surfaces in ClientConnected, which closes the socket.
    if (!socket) throw std::runtime_error("Socket not provided");
    return socket;
}

// A description's text as the daily log shows it: its first bytes, cut before a whole character. The phone
// chooses how long its texts are; a line of megabytes would cost several copies of them and fill the log.
String LoggedDescriptionText(const String& text)
{
    constexpr size_t Shown = 256;
    // Texts of 256 bytes or fewer are shown whole.
    if (text.size() <= Shown) return text;
    // Steps back over UTF-8 continuation bytes (10xxxxxx): if byte 256 continues a character begun
    // at byte 255, the text is cut to 255 bytes.
    size_t cut = Shown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

uint32_t NowOf(const TStreamServerEnvironment& environment)
{
    // Idle timeouts and connection times use the environment's clock when it is set, otherwise
    // TickCount.
    return environment.Ticks ? environment.Ticks() : TickCount();
}

// A line to the owner's diagnostics; one that raises is lost.
void Report(const TStreamServerEnvironment& environment, const String& line)
{
    if (!environment.OnDiagnostic) return;
    try {
        environment.OnDiagnostic(line);
    } catch (...) {
    }
}

int32_t MaxUnauthenticatedOf(const TStreamServerEnvironment& environment)
{
    // An explicit positive limit wins; otherwise the slot count plus StreamAuthenticationHeadroom,
    // which leaves just the headroom when there are no Slots.
    if (environment.MaxUnauthenticated > 0) return environment.MaxUnauthenticated;
    return (environment.Slots ? environment.Slots->SlotCount() : 0) + StreamAuthenticationHeadroom;
}

} // namespace

// ---- TStreamServerConnection

TStreamServerConnection::TStreamServerConnection(TServerSocketClient* ASocket, TStreamServerConnectionManager& AManager)
    : FSocket(RequireSocket(ASocket)), FManager(AManager), FTrafficCounter(AManager.Environment().Ticks)
{
    // The device name the phone sends is ignored: once authenticated, a connection is known by the
    // slot name it was given.
    FProtocol.OnAuthentication = [this](const String&, const String& password) { Authentication(password); };
    FProtocol.OnMediaFrame = [this](const String&, const TMediaFrame& frame) { MediaFrame(frame); };
    FProtocol.OnMessage = [this](const String& text) { Message(text); };
    FProtocol.OnSendData = [this](const uint8_t* data, int len) { SendData(data, len); };
    FSocket->OnDataAvailable = [this](TServerSocketClient&, int ErrorCode) { DataAvailable(ErrorCode); };
    FSocket->OnError = [](TServerSocketClient&) {};
    // Background exceptions leave the socket open; closing is decided here, through Drop and
    // Close.
    FSocket->OnBgException = [](TServerSocketClient&, const std::exception&, bool& CanClose) { CanClose = false; };
    FPeerAddress = FSocket->GetPeerAddr();
    // Idle time counts from the connection, so a peer that never sends anything still times out.
    FConnectTick = NowOf(FManager.Environment());
    FLastActivityTick = FConnectTick;
    // The challenge goes out before any byte is read; Authentication checks the answer against the
    // nonce it carries.
    SendChallenge();
}

TStreamServerConnection::~TStreamServerConnection()
{
    // The socket outlives the connection by a moment (the listener frees it after the disconnect event).
    FSocket->OnDataAvailable = nullptr;
    FSocket->OnError = nullptr;
    FSocket->OnBgException = nullptr;
    // The slot is freed only when authentication assigned one, and a failure is logged without
    // rethrowing, so deleting a connection does not throw from here.
    TDeviceSessionSlots* slots = FManager.Environment().Slots;
    if (!FDeviceName.empty() && slots) {
        try {
            slots->RemoveDeviceSession(FDeviceName);
        } catch (const std::exception& e) {
            Diagnostic("Stream connection: freeing " + FDeviceName + " failed: " + e.what());
        }
    }
}

bool TStreamServerConnection::IsTimedOut() const
{
    // Only authentication and media frames count as activity; text packets and bare bytes do not.
    return TickDiff(FLastActivityTick, NowOf(FManager.Environment())) > FManager.Environment().IdleTimeoutMs;
}

void TStreamServerConnection::Close()
{
    // FClosing is set first, so while the socket winds down, reads are discarded and no more audio
    // is sent.
    FClosing = true;
    FSocket->CloseDelayed();
}

void TStreamServerConnection::SendPCMAudio(const TPCMAudioData& PCMData)
{
    // Only 16-bit mono at 8000 Hz matches the PCM format the protocol sends; any other audio is
    // dropped without notice.
    if (PCMData.Info.Channels != 1 || PCMData.Info.SamplesPerSecond != 8000 || PCMData.Info.BitsPerSample != 16)
        return;
    if (PCMData.Len < 0 || (PCMData.Len > 0 && !PCMData.Data) || FClosing) return;
    FProtocol.SendAudio(PCMData.Data, PCMData.Len, KRXAudioPCM8k);
}

int32_t TStreamServerConnection::Traffic()
{
    // The receive path adds to the counter under the same lock.
    std::lock_guard guard(FTrafficLock);
    return FTrafficCounter.GetBytesPerSecond();
}

void TStreamServerConnection::SendChallenge()
{
    // A new token for each connection: FNOnce keeps its text for the digest check, while the
    // challenge carries the 16 bytes NonceBytes makes of it.
    FNOnce = CreateRandomToken();
    TKRXProtocolAuthPacket challenge;
    challenge.Password = NonceBytes(FNOnce);
    FProtocol.SendAuth(challenge);
}

void TStreamServerConnection::SendData(const uint8_t* Data, int Len)
{
    FSocket->Send(Data, Len);
}

void TStreamServerConnection::DataAvailable(int ErrorCode)
{
    // Nothing is read on an error notification.
    if (ErrorCode != 0) return;
    int64_t received = 0;
    try {
        if (FClosing) {
            // While closing, the socket is read until it reports no more bytes, and nothing is
            // parsed.
            while (FSocket->Receive(static_cast<TBuffer*>(nullptr)) > 0) {
            }
            return;
        }
        ReceivePackets(received);
    } catch (const std::exception& e) {
        // A parse or socket exception closes the connection and keeps the buffer's memory.
        Drop(String("error: ") + e.what(), false);
    }
    // Bytes read before an exception still count as traffic.
    if (received > 0) {
        std::lock_guard guard(FTrafficLock);
        FTrafficCounter.AddTraffic(static_cast<uint32_t>(received));
    }
}

// Packet by packet, taking from the socket only what the front packet still needs, so no byte is moved
// twice: once authenticated, a media packet's data goes straight into the storage its watchers share; other
// packets (and media before the answer) whole into the receive buffer, which never holds more than one packet
// and is never compacted.
void TStreamServerConnection::ReceivePackets(int64_t& Received)
{
    while (!FClosing) {
        // A frame in progress takes every byte until its packet ends.
        if (FMedia) {
            if (!ReceiveMedia(Received)) return;
            continue;
        }
        // Taken packet by packet: an authentication in this very read raises the bound for what follows.
        const int64_t limit = PacketLimit();
        TMediaPacketHead head;
        bool media = false;
        const int64_t want = WantedBytes(head, media, limit);
        // The wanted size is checked before any byte of the body is read, so a header announcing
        // more than the bound is refused at once.
        if (want > limit) {
            Drop("packet of " + std::to_string(want) + " bytes, over the bound of " + std::to_string(limit) +
                     (FAuthenticated ? "" : " before authentication"),
                 true);
            return;
        }
        if (media) {
            // The 50 header bytes are done with; the buffer is emptied but keeps its capacity for
            // the next packet.
            FReceiveBuffer.ClearBuffer(false);
            FMedia.emplace();
            // Storage is sized to the data alone, since padding is read and discarded in
            // ReceiveMedia; the bytes are left uninitialised because the socket fills them all.
            FMedia->Storage = std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(head.Frame.Len));
            FMedia->Head = std::move(head);
            continue;
        }
        const int32_t have = FReceiveBuffer.Size;
        // The whole packet is in the buffer: parse it, which removes it.
        if (have >= want) {
            if (!ProcessReceived()) return;
            continue;
        }
        // At most a block at a time; before the answer a small one, so a packet that stalls holds little more than
        // came.
        const int64_t block = FAuthenticated ? SocketReceiveBlock : WaitingReceiveBlock;
        // Reads up to the packet's end but at most one block more: with 10 bytes held, 5000 wanted
        // and a 1024-byte block, room is 1024.
        const auto room = static_cast<int32_t>(std::min<int64_t>(want, have + block) - have);
        FReceiveBuffer.SetSize(have + room);
        const int32_t n = FSocket->Receive(FReceiveBuffer.Data.data() + have, room);
        // The size is set back to what actually arrived, so a short or failed read leaves no
        // unfilled bytes counted.
        FReceiveBuffer.SetSize(have + std::max(n, 0));
        // Nothing more now: wait for the next DataAvailable.
        if (n <= 0) return;
        Received += n;
    }
}

int64_t TStreamServerConnection::PacketLimit() const
{
    const int64_t limit = FManager.Environment().MaxBufferedBytes;
    // Before authentication, the bound is the smaller of the configured limit and
    // StreamMaxPacketBeforeAuthentication.
    return FAuthenticated ? limit : std::min<int64_t>(limit, StreamMaxPacketBeforeAuthentication);
}

int64_t TStreamServerConnection::WantedBytes(TMediaPacketHead& Head, bool& Media, int64_t Limit) const
{
    Media = false;
    const int32_t have = FReceiveBuffer.Size;
    // First ask for the 10-byte header alone.
    if (have < static_cast<int32_t>(TKRXProtocolHeader::Size)) return TKRXProtocolHeader::Size;
    const uint8_t* data = FReceiveBuffer.Data.data();
    // A bad header is wanted at 10 bytes, which the buffer already holds, so ProcessReceived runs
    // the parser on it and the connection is dropped.
    const TKRXProtocolHeader h = TKRXProtocolHeader::Read(data);
    // The parser refuses a bad header as it stands.
    if (h.Magic != KRXProtocolMagic || h.Version != KRXProtocolVersion || h.Length < TKRXProtocolHeader::Size)
        return TKRXProtocolHeader::Size;
    // Before the answer the whole frame is not reserved at its head: the packet grows the buffer as it arrives.
    if (FAuthenticated && h.PacketType == KRXPacketMedia && h.Length > TMediaPacketHead::Size && h.Length <= Limit) {
        // Grow to the 50 header bytes of a media packet and stop exactly there, so its data can be
        // placed elsewhere.
        if (have < static_cast<int32_t>(TMediaPacketHead::Size)) return TMediaPacketHead::Size;
        // If ReadMediaHead refuses the headers, the packet falls through and is taken whole into
        // the buffer for the parser.
        if (have == static_cast<int32_t>(TMediaPacketHead::Size) && TStreamProtocol::ReadMediaHead(data, have, Head)) {
            Media = true;
            // want equals have, so the caller neither reads nor parses but starts a direct frame.
            return have;
        }
    }
    // Otherwise the whole packet is wanted in the buffer.
    return h.Length;
}

bool TStreamServerConnection::ReceiveMedia(int64_t& Received)
{
    TMediaInProgress& media = *FMedia;
    const auto length = static_cast<uint32_t>(media.Head.Frame.Len);
    // total counts data and padding: Length 1100 with 1000 data bytes gives 1050, of which the
    // last 50 are skipped.
    const uint32_t total = media.Head.PacketLength - static_cast<uint32_t>(TMediaPacketHead::Size);
    while (media.Received < total) {
        int32_t n;
        if (media.Received < length) {
            // Reads into the storage no further than the data's end, so padding never lands there.
            n = FSocket->Receive(media.Storage.get() + media.Received, static_cast<int32_t>(length - media.Received));
        } else {
            // Padding is read into a 4 KB stack block at a time and discarded.
            uint8_t padding[4096];
            const uint32_t skip = std::min<uint32_t>(sizeof padding, total - media.Received);
            n = FSocket->Receive(padding, static_cast<int32_t>(skip));
        }
        // A partial frame stays in FMedia, and the next DataAvailable resumes at media.Received.
        if (n <= 0) return false;
        media.Received += static_cast<uint32_t>(n);
        Received += n;
    }
    // The in-progress state is cleared before the event, so ReceivePackets starts a new packet
    // next even if the event throws or closes.
    TMediaInProgress done = std::move(media);
    FMedia.reset();
    // FFrameStorage lets MediaFrame see that Frame.Data is this storage and share it with the
    // streamer; it is cleared on every exit, an exception included.
    FFrameStorage = done.Storage;
    try {
        FProtocol.MediaReceived(done.Head, done.Storage.get());
    } catch (...) {
        FFrameStorage.reset();
        throw;
    }
    FFrameStorage.reset();
    return true;
}

bool TStreamServerConnection::ProcessReceived()
{
    // A return of 0 ends the loop without dropping the connection.
    const int used = FProtocol.InputData(FReceiveBuffer.Data.data(), FReceiveBuffer.Size);
    if (used > 0) {
        FReceiveBuffer.DeleteBuffer(used);
        return true;
    }
    if (used < 0) Drop("not a stream packet", false);
    return false;
}

void TStreamServerConnection::Drop(const String& Reason, bool ReleaseMemory)
{
    // Memory is cleared before the socket closes, keeping or releasing capacity as the caller
    // asks.
    FReceiveBuffer.ClearBuffer(ReleaseMemory);
    Diagnostic("Stream connection from " + FPeerAddress + " closed: " + Reason);
    Close();
}

void TStreamServerConnection::Diagnostic(const String& Line) const
{
    Report(FManager.Environment(), Line);
}

void TStreamServerConnection::Authentication(const String& Password)
{
    const TStreamServerEnvironment& environment = FManager.Environment();
    FLastActivityTick = NowOf(environment);
    // A repeated authentication, or one while closing, changes nothing but still counts as
    // activity. The empty password reported for a media packet before any answer reaches the check
    // below and fails it.
    if (!FDeviceName.empty() || FClosing) return;

    // The expected answer is Hash(Hash(nonce) + Hash(key)), compared without regard to case. The
    // key is read under its lock, so a key change applies to every answer checked afterwards.
    const String expected = TCrypt::Hash(TCrypt::Hash(FNOnce) + TCrypt::Hash(FManager.ApplicationKey()));
    if (!SameTextAZ(Password, expected)) {
        FProtocol.SendResultMsg(KRXPacketAuth, KRXResultAuthFailed);
        Diagnostic("Stream connection from " + FPeerAddress + ": authentication failed");
        Close();
        return;
    }
    // Without Slots, every connection is refused as having no free slot.
    const String slot = environment.Slots ? environment.Slots->GetAvailableDeviceSession() : String();
    if (slot.empty()) {
        FProtocol.SendResultMsg(KRXPacketAuth, KRXResultNoFreeSlot);
        Diagnostic("Stream connection from " + FPeerAddress + ": no free device slot");
        Close();
        return;
    }
    {
        // Other threads look connections up by their slot under this lock.
        std::lock_guard guard(FManager.Mutex());
        FDeviceName = slot;
        FAuthenticated = true;
    }
    // No longer among the connections that wait to authenticate.
    FSocket->Admit();
    // Accepted is sent only once the slot is held and the connection counts as authenticated.
    FProtocol.SendResultMsg(KRXPacketAuth, KRXResultAccepted);
}

void TStreamServerConnection::MediaFrame(const TMediaFrame& Frame)
{
    const TStreamServerEnvironment& environment = FManager.Environment();
    FLastActivityTick = NowOf(environment);
    if (FClosing) return;
    // Media from a connection without a slot closes it.
    if (!FAuthenticated) {
        Close();
        return;
    }
    if (!environment.StreamerInput) return;
    // Data in the shared storage goes out as a shared frame, so the streamer can keep it without a
    // copy. Data parsed from the receive buffer goes out as a plain frame, valid only during this
    // call.
    if (FFrameStorage && Frame.Data == FFrameStorage.get())
        environment.StreamerInput->InputMediaFrame(FDeviceName, TSharedMediaFrame::Share(FFrameStorage, Frame));
    else
        environment.StreamerInput->InputMediaFrame(FDeviceName, Frame);
}

void TStreamServerConnection::Message(const String& Text)
{
    const TStreamServerEnvironment& environment = FManager.Environment();
    // Descriptions are taken only from connections that hold a slot.
    if (FClosing || FDeviceName.empty() || !environment.Slots) return;
    TDeviceInfoData info;
    if (!ReadDeviceDescription(Text, info)) {
        Diagnostic("Stream connection " + FDeviceName + ": device description ignored, not a JSON object (" +
                   std::to_string(Text.size()) + " bytes)");
        return;
    }
    // A description the slots refuse is not logged and does not count as logged.
    if (!environment.Slots->SetDeviceInfo(FDeviceName, info)) return;
    // Logged once per connection; later descriptions still update the slot.
    if (!FDeviceInfoLogged) {
        if (environment.Log)
            environment.Log(2, "DeviceName: " + FDeviceName + " / DeviceModel: " + LoggedDescriptionText(info.Brand) +
                                   "-" + LoggedDescriptionText(info.Model) +
                                   " / User Name: " + LoggedDescriptionText(info.UserName) +
                                   " / User E-Mail: " + LoggedDescriptionText(info.UserEmail) +
                                   " / User Phone: " + LoggedDescriptionText(info.UserPhone) +
                                   " / User UserNotes: " + LoggedDescriptionText(info.UserNotes));
        FDeviceInfoLogged = true;
    }
}

// ---- TStreamServerConnectionList

int TStreamServerConnectionList::IndexOf(const String& DeviceName) const
{
    // Names are compared with SameTextAZ; the first match wins.
    return LinearSearch(DeviceName, [](TStreamServerConnection* item, const String& name) {
        return SameTextAZ(item->DeviceName(), name);
    });
}

TStreamServerConnection* TStreamServerConnectionList::Locate(const String& DeviceName) const
{
    const int index = IndexOf(DeviceName);
    // nullptr when no connection holds that name.
    return index < 0 ? nullptr : GetItem(index);
}

// ---- TStreamServerConnectionManager

TStreamServerConnectionManager::TStreamServerConnectionManager(TStreamServerEnvironment AEnvironment)
    : FEnvironment(std::move(AEnvironment)),
      FMaxUnauthenticated(MaxUnauthenticatedOf(FEnvironment)),
      FApplicationKey(FEnvironment.ApplicationKey)
{
    // The first connection starts the timer, and it stops again when the list empties.
    FSweepTimer = CreateSharedTimer();
    FSweepTimer->SetInterval(FEnvironment.SweepIntervalMs);
    FSweepTimer->SetOnTimer([this](TSharedTimer&) { CloseIdleConnections(); });
}

TStreamServerConnectionManager::~TStreamServerConnectionManager()
{
    // Connections are freed first; the timer is then stopped and released.
    ClearConnections();
    FSweepTimer->Stop();
    ReleaseSharedTimer(FSweepTimer);
}

String TStreamServerConnectionManager::ApplicationKey() const
{
    std::lock_guard guard(FKeyLock);
    return FApplicationKey;
}

void TStreamServerConnectionManager::SetApplicationKey(const String& Key)
{
    std::lock_guard guard(FKeyLock);
    FApplicationKey = Key;
}

TStreamServerConnection* TStreamServerConnectionManager::CreateConnection(TServerSocketClient* Socket)
{
    std::lock_guard guard(FLock);
    // A socket that already has a connection gets no second one; nullptr tells the caller.
    if (LocateConnection(Socket)) return nullptr;
    // The constructor already sends the challenge, under the manager's lock.
    auto connection = std::make_unique<TStreamServerConnection>(Socket, *this);
    FBySocket.emplace(Socket, connection.get());
    FList.Add(connection.get());
    FSweepTimer->Start();
    // The manager keeps the pointer in both indexes; ReleaseConnection or ClearConnections deletes
    // it.
    return connection.release();
}

void TStreamServerConnectionManager::ReleaseConnection(TServerSocketClient* Socket)
{
    std::lock_guard guard(FLock);
    TStreamServerConnection* connection = LocateConnection(Socket);
    if (!connection) return;
    // Marked closing before deletion; the destructor then unhooks the socket and frees the slot.
    connection->Close();
    FBySocket.erase(Socket);
    FList.Remove(connection);
    delete connection;
    StopSweepWhenIdle();
}

void TStreamServerConnectionManager::ClearConnections()
{
    std::lock_guard guard(FLock);
    // Copied out so the list and map are empty before any destructor runs.
    std::vector<TStreamServerConnection*> connections(FList.begin(), FList.end());
    FList.Clear();
    FBySocket.clear();
    for (TStreamServerConnection* connection : connections) delete connection;
    FSweepTimer->Stop();
}

void TStreamServerConnectionManager::CloseIdleConnections()
{
    // Under the lock, every connection not already closing whose last activity is older than
    // IdleTimeoutMs is closed, and the timer stops once no connections remain.
    std::lock_guard guard(FLock);
    for (TStreamServerConnection* connection : FList)
        if (!connection->Closing() && connection->IsTimedOut()) connection->Close();
    StopSweepWhenIdle();
}

void TStreamServerConnectionManager::StopSweepWhenIdle()
{
    if (FList.Count() == 0) FSweepTimer->Stop();
}

void TStreamServerConnectionManager::StopConnections(const String& ADeviceName)
{
    std::lock_guard guard(FLock);
    if (ADeviceName.empty()) {
        // An empty name closes every connection, including those still waiting to authenticate.
        for (TStreamServerConnection* connection : FList) connection->Close();
    } else if (TStreamServerConnection* connection = FList.Locate(ADeviceName)) {
        // Otherwise only the connection holding that slot is closed.
        connection->Close();
    }
}

TStreamServerConnection* TStreamServerConnectionManager::LocateConnection(const TServerSocketClient* Socket) const
{
    // No lock is taken here; CreateConnection and ReleaseConnection call this while holding FLock.
    const auto found = FBySocket.find(Socket);
    return found == FBySocket.end() ? nullptr : found->second;
}

TStreamServerConnection* TStreamServerConnectionManager::LocateConnection(const String& DeviceName) const
{
    return FList.Locate(DeviceName);
}

int TStreamServerConnectionManager::ConnectionCount() const
{
    std::lock_guard guard(FLock);
    return FList.Count();
}

TStreamServerConnection* TStreamServerConnectionManager::Connection(int Index) const
{
    std::lock_guard guard(FLock);
    // An index out of range yields nullptr.
    if (Index < 0 || Index >= FList.Count()) return nullptr;
    return FList[Index];
}

bool TStreamServerConnectionManager::SweepEnabled() const
{
    // False before the timer exists.
    return FSweepTimer && FSweepTimer->Enabled();
}

// ---- TStreamServer

TStreamServer::TStreamServer(TStreamServerEnvironment Environment) : FSocketServer(std::make_unique<TSocketServer>())
{
    // The thread count is capped at MaxReceiveThreads; zero or less creates no pool.
    if (const int32_t threads = std::min(Environment.ReceiveThreads, MaxReceiveThreads); threads > 0) {
        FReceivePool = std::make_unique<TThreadedSocketPool>(threads, "Stream Recv", tpNormal);
        FSocketServer->ClientPool = FReceivePool.get();
    }
    FSocketServer->OnClientConnect = [this](TSocketServer&, TServerSocketClient& Client, int ErrorCode) {
        ClientConnected(Client, ErrorCode);
    };
    FSocketServer->OnClientDisconnect = [this](TSocketServer&, TServerSocketClient& Client, int) {
        ClientDisconnected(Client);
    };
    FSocketServer->OnError = [](TSocketServer&, int, const String&) {};
    FSocketServer->OnBgException = [](TSocketServer&, const std::exception&, bool& CanClose) { CanClose = false; };
    if (Environment.OnDiagnostic) FSocketServer->OnLog = Environment.OnDiagnostic;
    FManager = std::make_unique<TStreamServerConnectionManager>(std::move(Environment));
    // At most MaxUnauthenticated sockets may wait to authenticate at once; Admit in Authentication
    // takes a socket out of that count.
    FSocketServer->SetMaxWaiting(FManager->MaxUnauthenticated());
    // A flood would write a line a connection: the closes for room are told in one line a second instead.
    FSocketServer->SetWaitingReport("Stream", "to authenticate");
}

TStreamServer::~TStreamServer()
{
    // No connection event runs any more; then the connections go, while their sockets still exist to be
    // unhooked; the receive threads' loops last, as the sockets' handlers live in them.
    if (FReceivePool) FReceivePool->Stop();
    FManager.reset();
    FSocketServer.reset();
    FReceivePool.reset();
}

void TStreamServer::SetActive(bool Value)
{
    // Asking for the state already held does nothing.
    if (Value == FActive.load()) return;
    if (Value) {
        FSocketServer->Port = Port();
        FSocketServer->SSLPort = SSLPort();
        try {
            FSocketServer->StartListen();
        } catch (const std::exception&) {
            // Reported through OnError; the switch follows what actually listens.
        }
    } else {
        FSocketServer->DisconnectAll();
        FSocketServer->StopListen();
    }
    // Active follows whether a port is actually bound, so a failed listen leaves it false.
    FActive.store(FSocketServer->BoundPort() != 0);
}

void TStreamServer::Relisten()
{
    // When not listening, this is the same as switching on.
    if (!FActive.load()) {
        SetActive(true);
        return;
    }
    // While active, listening restarts on the current ports.
    FSocketServer->Port = Port();
    FSocketServer->SSLPort = SSLPort();
    try {
        FSocketServer->StartListen();
    } catch (const std::exception&) {
        // Reported through OnError; the switch follows what actually listens.
    }
    FActive.store(FSocketServer->BoundPort() != 0);
}

int32_t TStreamServer::BoundPort() const
{
    return FSocketServer->BoundPort();
}

int32_t TStreamServer::BoundSSLPort() const
{
    return FSocketServer->BoundSSLPort();
}

void TStreamServer::SetApplicationKey(const String& Key)
{
    FManager->SetApplicationKey(Key);
}

void TStreamServer::GetConnectionInfo(TFieldCasterServerDeviceConnectionInfoList& Connections)
{
    Connections.Clear();
    std::lock_guard guard(FManager->Mutex());
    const uint32_t now = NowOf(FManager->Environment());
    const int count = FManager->ConnectionCount();
    for (int i = 0; i < count; ++i) {
        TStreamServerConnection* connection = FManager->Connection(i);
        TFieldCasterServerDeviceConnectionInfo info;
        // ID is the connection's position in the list at this moment, not a lasting identity.
        info.ID = i;
        info.Device = connection->DeviceName();
        info.Address = connection->PeerAddress();
        info.Traffic = connection->Traffic();
        // In whole seconds: 65400 ms gives 65.
        info.ConnectionTime = TickDiff(connection->ConnectTick(), now) / 1000;
        Connections.Add(info);
    }
}

void TStreamServer::StopConnections(const String& ADeviceName)
{
    FManager->StopConnections(ADeviceName);
}

void TStreamServer::SendAudioToDevice(const String& DeviceName, const TPCMAudioData& PCMData)
{
    // An empty name would match a connection that holds no slot yet.
    if (DeviceName.empty()) return;
    std::lock_guard guard(FManager->Mutex());
    // Only the connection holding that slot gets the audio; with no match, nothing is sent.
    if (TStreamServerConnection* connection = FManager->LocateConnection(DeviceName)) connection->SendPCMAudio(PCMData);
}

void TStreamServer::ClientConnected(TServerSocketClient& Client, int ErrorCode)
{
    if (ErrorCode != 0) return;
    // Turns off Nagle's delay, so small result and audio packets leave at once.
    Client.SetTcpNoDelay(true);
    try {
        FManager->CreateConnection(&Client);
    } catch (const std::exception& e) {
        // A socket without a connection would be read by nobody.
        Client.Close();
        Report(FManager->Environment(), String("Stream connection refused: ") + e.what());
    }
}

void TStreamServer::ClientDisconnected(TServerSocketClient& Client)
{
    // A socket without a connection, such as one refused in ClientConnected, is ignored.
    FManager->ReleaseConnection(&Client);
}

} // namespace fc
