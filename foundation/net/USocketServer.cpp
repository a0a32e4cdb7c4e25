#include "USocketCore.h"

#include "UBuffer.h"
#include "UDescriptorShortage.h"
#include "UEventGuard.h"
#include "UFuncoes.h"
#include "UMemoryGiveBack.h"
#include "UMessageLoop.h"
#include "UPortReservation.h"
#include "UTLSClientHello.h"
#include "UTLSSocketIO.h"
#include "UTThreadedSocketPool.h"
#include "UTlsStream.h"
#include "UTTCPIPConfig.h"
#include "UWaitingConnections.h"

#include <algorithm>
#include <unordered_map>

#include <sys/socket.h>
#include <unistd.h>

namespace fc {

struct TWaitingTicket;

// The server's side of its listeners, handshakes and waiting connections, which outlive neither the server nor its
// loop but may outlive the server's own object by a moment on the workers.
struct TSocketServerState {
    TSocketServer* Server = nullptr;
    std::mutex Lock; // of Handshaking: pooled handshakes end on their workers
    std::unordered_map<TSocketCore*, std::weak_ptr<TSocketCore>> Handshaking;
    // On the server's loop: wakes when a held-back line (the accept shortage's, the closes for room) is due, so
    // that a burst's last events are told though no other comes.
    std::unique_ptr<asio::steady_timer> HeldLines;
    bool HeldLinesArmed = false;

    // The connections that wait for their owner's word, counted from accept on every listener until admitted or
    // closed, by address; and what every accepted connection shares with the others. Under GateLock: the
    // accepting thread takes places, the connections' threads give theirs up.
    std::mutex GateLock;
    TWaitingRoom Waiting;
    // The addresses whose connections were admitted lately: theirs keep places that strangers cannot take.
    TProvenAddresses Proven;
    size_t Live = 0; // accepted and not yet closed
    // A connection here holds a read area of 64 KiB once admitted, and a TLS one its session besides: some 75 KiB
    // against an idle HTTP connection's 8 to 22, so fewer gone call for a give-back than on the HTTP port.
    TGiveBackPace GiveBack{256};
    std::unique_ptr<TWaitingClosesReport> Closes;

    // What the accepting thread does about a newcomer.
    struct TEntry {
        bool TurnedAway = false;
        bool Counted = false; // a close told by the report, now or in a line held back
        bool Bounded = false; // the waiting places are bounded: their owner admits them
        std::shared_ptr<TSocketCore> Victim; // closed for room, its close to begin on its thread
        // Cores looked at under the lock, let go after it: the last hold of one frees it, which takes the lock.
        std::vector<std::shared_ptr<TSocketCore>> Seen;
        String Line;
    };
    TEntry Enter(TWaitingTicket& Ticket, const TAdmissionAddress& Address, const String& PeerAddress);
    void Admit(TWaitingTicket& Ticket);
    // The connection has sent something while it waits: it goes after those that have sent nothing.
    void Progress(TWaitingTicket& Ticket);
    void Release(TWaitingTicket& Ticket);

    static void TellHeldLater(const std::shared_ptr<TSocketServerState>& State);
};

// An accepted connection's place among those waiting, held by its core; given up at the core's close.
struct TWaitingTicket final : TCoreTicket, TAddressPlace {
    TWaitingTicket(std::shared_ptr<TSocketServerState> state, const std::shared_ptr<TSocketCore>& core)
        : State(std::move(state)), Core(core)
    {
    }
    ~TWaitingTicket() override { State->Release(*this); }

    enum TStage { tsCounted, tsClosing, tsDone };
    const std::shared_ptr<TSocketServerState> State;
    const std::weak_ptr<TSocketCore> Core;
    TAdmissionAddress Address;
    TStage Stage = tsCounted; // under the gate's lock
    bool Admitted = false;    // on the connection's thread
};

namespace {

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A connection still waiting has sent something (on its own thread).
void NoteProgress(TSocketCore& Core)
{
    if (!Core.Ticket) return;
    auto& ticket = static_cast<TWaitingTicket&>(*Core.Ticket);
    if (!ticket.Admitted) ticket.State->Progress(ticket);
}

// Reads the client's ClientHello as it arrives, on the connection's thread, then calls Done with it: whole,
// refused, or still wanting more when the connection ended, failed or closed.
void ReadClientHello(const std::shared_ptr<TSocketCore>& Core, std::shared_ptr<TTLSClientHello> Hello,
                     std::function<void(TTLSClientHello&)> Done)
{
    auto& socket = Core->Plain->Socket;
    // A wait wakes only for bytes that come after it began: those already there are read first.
    const auto read = [](const std::shared_ptr<TSocketCore>& core, TTLSClientHello& hello) {
        const bool first = hello.Bytes().empty();
        const ssize_t n = ReadTLSClientHello(core->Plain->Socket.native_handle(), hello);
        if (n > 0) {
            AddProcessInputTraffic(static_cast<int32_t>(n));
            if (first) NoteProgress(*core);
        }
        return n >= 0;
    };
    if (HasBytesNow(socket) && (!read(Core, *Hello) || Hello->State() != TTLSClientHello::chMore)) {
        Done(*Hello);
        return;
    }
    socket.async_wait(tcp::socket::wait_read, [core = Core, hello = std::move(Hello), done = std::move(Done),
                                               read](const asio::error_code& ec) mutable {
        if (ec || core->Finished || !core->Plain || !core->Plain->Socket.is_open() || !read(core, *hello) ||
            hello->State() != TTLSClientHello::chMore) {
            done(*hello);
            return;
        }
        ReadClientHello(core, std::move(hello), std::move(done));
    });
}

} // namespace

TSocketServerState::TEntry TSocketServerState::Enter(TWaitingTicket& Ticket, const TAdmissionAddress& Address,
                                                     const String& PeerAddress)
{
    TEntry entry;
    std::lock_guard g(GateLock);
    ++Live;
    entry.Bounded = Waiting.Max() > 0;
    // A connection whose descriptor has not reached its thread is closed here and now, and its thread finds nothing.
    const auto dropNow = [&entry](TAddressPlace& place) {
        auto& ticket = static_cast<TWaitingTicket&>(place);
        auto core = ticket.Core.lock();
        if (!core) return false;
        entry.Seen.push_back(core);
        if (!core->DropQueued()) return false;
        ::close(core->QueuedFd);
        ticket.Stage = TWaitingTicket::tsDone;
        return true;
    };
    Ticket.Address = Address;
    const TWaitingRoom::TEntry room = Waiting.Enter(Ticket, Address, Proven.Proven(Address, SteadyMs()), dropNow);
    if (room.TurnedAway) {
        entry.TurnedAway = true;
        Ticket.Stage = TWaitingTicket::tsDone;
    }
    String address = PeerAddress;
    if (room.Victim) {
        auto& victim = static_cast<TWaitingTicket&>(*room.Victim);
        auto core = victim.Core.lock();
        if (core) address = core->PeerAddr;
        if (room.VictimClosing) {
            victim.Stage = TWaitingTicket::tsClosing;
            entry.Victim = core;
        }
        entry.Seen.push_back(std::move(core));
    }
    entry.Counted = Closes && (room.TurnedAway || room.Victim);
    if (entry.Counted)
        entry.Line = room.Newest ? Closes->TurnedAway(TickCount(), address, room.Waiting, room.OfItsAddress, room.Closing)
                                 : Closes->Closed(TickCount(), address, room.Waiting, room.OfItsAddress);
    return entry;
}

void TSocketServerState::Admit(TWaitingTicket& Ticket)
{
    std::lock_guard g(GateLock);
    Waiting.Leave(Ticket);
    Proven.Proved(Ticket.Address, SteadyMs());
    Waiting.Proved(Ticket.Address);
}

void TSocketServerState::Progress(TWaitingTicket& Ticket)
{
    std::lock_guard g(GateLock);
    if (Ticket.Stage == TWaitingTicket::tsCounted) Waiting.Progress(Ticket);
}

void TSocketServerState::Release(TWaitingTicket& Ticket)
{
    bool giveBack;
    {
        std::lock_guard g(GateLock);
        Waiting.Leave(Ticket);
        if (Ticket.Stage == TWaitingTicket::tsClosing) Waiting.Closed();
        Ticket.Stage = TWaitingTicket::tsDone;
        --Live;
        giveBack = GiveBack.Due(Live);
    }
    // A flood's connections have come and gone: what they held goes back to the system.
    if (giveBack) GiveFreeMemoryBackAside();
}

void TSocketServerState::TellHeldLater(const std::shared_ptr<TSocketServerState>& State)
{
    TSocketServer* server = State->Server;
    if (!server || State->HeldLinesArmed) return;
    const uint32_t now = TickCount();
    std::optional<uint32_t> ms = server->FShortage->Report().MsToHeldLine(now);
    {
        std::lock_guard g(State->GateLock);
        if (State->Closes)
            if (const auto closes = State->Closes->Pace().MsToHeldLine(now); closes && (!ms || *closes < *ms)) ms = closes;
    }
    if (!ms) return;
    if (!State->HeldLines) State->HeldLines = std::make_unique<asio::steady_timer>(server->FLoop->Context());
    State->HeldLines->expires_after(std::chrono::milliseconds(*ms));
    State->HeldLinesArmed = true;
    State->HeldLines->async_wait([State](const asio::error_code& ec) {
        State->HeldLinesArmed = false;
        TSocketServer* owner = State->Server;
        if (ec || !owner) return;
        const uint32_t at = TickCount();
        owner->FShortage->TellHeld(at, [owner](const String& line) { owner->Log(line); });
        String line;
        {
            std::lock_guard g(State->GateLock);
            if (State->Closes) line = State->Closes->Due(at);
        }
        if (!line.empty()) owner->Log(line);
        TellHeldLater(State);
    });
}

struct TSocketServer::TListener {
    String Addr;
    int32_t Port = 0;
    int32_t BoundPort = 0;
    bool Ssl = false;
    bool Listening = false;
    String Error;
    std::unique_ptr<tcp::acceptor> Acceptor;
    std::unique_ptr<asio::steady_timer> Retry;

    void Close()
    {
        Listening = false;
        asio::error_code ec;
        if (Retry)
            Retry->cancel();
        if (Acceptor)
            Acceptor->close(ec);
        Acceptor.reset();
    }
};

namespace {

// Pause after an accept failure that is not the listener's end and shed no newcomer.
constexpr int AcceptRetryMs = 100;
// Newcomers taken off a listener's queue at one wake-up.
constexpr int AcceptBurst = 64;

template <class F>
bool Guarded(F&& action, String& error)
{
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    return false;
}

} // namespace

// ---- TServerSocketClient ------------------------------------------------------------------------------------

TServerSocketClient::TServerSocketClient() = default;

TServerSocketClient::~TServerSocketClient()
{
    if (FCore)
        FCore->Abandon();
}

int32_t TServerSocketClient::Receive(void* Buffer, int32_t Len)
{
    return FCore ? FCore->Receive(Buffer, Len) : 0;
}

int32_t TServerSocketClient::Receive(TBuffer* Buffer)
{
    return FCore ? FCore->ReceiveAll(Buffer) : 0;
}

int32_t TServerSocketClient::Send(const void* Data, int32_t Len)
{
    return FCore ? FCore->Send(Data, Len) : -1;
}

int32_t TServerSocketClient::SendStr(const String& Data)
{
    const AnsiString bytes = StringToAnsi(Data);
    return Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TServerSocketClient::Close()
{
    if (FCore)
        FCore->RequestClose();
}

void TServerSocketClient::CloseDelayed()
{
    if (FCore)
        FCore->RequestDelayedClose();
}

TSocketState TServerSocketClient::State() const
{
    return FCore ? static_cast<TSocketState>(FCore->State.load()) : wsClosed;
}

String TServerSocketClient::GetPeerAddr() const
{
    return FCore ? FCore->PeerAddr : String();
}

uint16_t TServerSocketClient::GetPeerPort() const
{
    return FCore ? FCore->PeerPort : 0;
}

uint16_t TServerSocketClient::GetLocalPort() const
{
    return FCore ? FCore->LocalPort : 0;
}

bool TServerSocketClient::IsSsl() const
{
    return FCore && FCore->Tls != nullptr;
}

void TServerSocketClient::Admit()
{
    if (!FCore || !FCore->Ticket)
        return;
    auto& ticket = static_cast<TWaitingTicket&>(*FCore->Ticket);
    // Once is enough: an owner may say so at every frame.
    if (ticket.Admitted)
        return;
    ticket.Admitted = true;
    ticket.State->Admit(ticket);
    FCore->BlockSize = SocketReceiveBlock;
}

void TServerSocketClient::SetTcpNoDelay(bool Value)
{
    if (!FCore)
        return;
    if (auto* s = FCore->TcpSocket(); s && s->is_open()) {
        asio::error_code ec;
        s->set_option(tcp::no_delay(Value), ec);
    }
}

size_t TServerSocketClient::SendBufferLimit() const
{
    if (!FCore)
        return 0;
    std::lock_guard g(FCore->SendLock);
    return FCore->Limit;
}

void TServerSocketClient::SetSendBufferLimit(size_t Value)
{
    if (!FCore)
        return;
    std::lock_guard g(FCore->SendLock);
    FCore->Limit = Value;
}

size_t TServerSocketClient::SendBufferedBytes() const
{
    if (!FCore)
        return 0;
    std::lock_guard g(FCore->SendLock);
    return FCore->Queue.size() + FCore->InFlight.size();
}

void TServerSocketClient::CoreEvent(int Kind, int Code, int Extra)
{
    if (Kind == ceClosed) {
        try {
            if (OnSessionClosed)
                OnSessionClosed(*this, Code);
        } catch (...) {
        }
        // Frees this object.
        if (FServer)
            FServer->ClientClosed(this, Code);
        return;
    }
    RaiseGuarded(*this, OnBgException, [&] {
        switch (Kind) {
        case ceDataAvailable:
            if (FCore)
                NoteProgress(*FCore);
            if (OnDataAvailable)
                OnDataAvailable(*this, Code);
            break;
        case ceSendData:
            if (OnSendData)
                OnSendData(*this, Extra);
            break;
        case ceDataSent:
            if (OnDataSent)
                OnDataSent(*this, Code);
            break;
        case ceError:
            if (OnError)
                OnError(*this);
            break;
        default:
            break;
        }
    }, [this] { Close(); });
}

// ---- TSocketServer ---------------------------------------------------------------------------------------

TSocketServer::TSocketServer()
    : FLoop(TMessageLoop::Current()), FState(std::make_shared<TSocketServerState>()),
      FShortage(std::make_unique<TAcceptShortage>())
{
    FState->Server = this;
    FClientFactory = [] { return std::make_unique<TServerSocketClient>(); };
}

TSocketServer::~TSocketServer()
{
    FState->Server = nullptr;
    if (FState->HeldLines)
        FState->HeldLines->cancel();
    StopListen();
    std::unordered_map<TSocketCore*, std::weak_ptr<TSocketCore>> handshaking;
    {
        std::lock_guard g(FState->Lock);
        handshaking.swap(FState->Handshaking);
    }
    for (auto& [raw, weak] : handshaking)
        if (auto core = weak.lock())
            core->Abandon();
    std::vector<std::unique_ptr<TServerSocketClient>> clients;
    {
        std::lock_guard g(FClientsLock);
        clients.swap(FClients);
    }
    for (auto& c : clients)
        c->FServer = nullptr;
    clients.clear();
}

void TSocketServer::SetMaxWaiting(int32_t Max)
{
    std::lock_guard g(FState->GateLock);
    FState->Waiting.SetMax(Max);
}

int32_t TSocketServer::MaxWaiting() const
{
    std::lock_guard g(FState->GateLock);
    return FState->Waiting.Max();
}

int32_t TSocketServer::WaitingCount() const
{
    std::lock_guard g(FState->GateLock);
    return FState->Waiting.Held();
}

void TSocketServer::SetWaitingReport(const String& Kind, const String& WaitingFor)
{
    std::lock_guard g(FState->GateLock);
    FState->Closes = std::make_unique<TWaitingClosesReport>(Kind, WaitingFor);
}

void TSocketServer::SetClientClass(TClientFactory Factory)
{
    if (Factory)
        FClientFactory = std::move(Factory);
}

bool TSocketServer::IPv6Available()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void TSocketServer::StartListen()
{
    // A port asked again as the one a free port gave (the program's port 0 kept) is the same port.
    const auto keeps = [](const TListener& l, int32_t port) {
        return l.Listening && (l.Port == port || l.BoundPort == port);
    };
    std::vector<std::shared_ptr<TListener>> previous = std::move(FAdditional);
    FAdditional.clear();
    if (!FMain)
        FMain = std::make_shared<TListener>();
    if (FMain->Listening && !keeps(*FMain, Port))
        FMain->Close();
    if (!FMain->Listening) {
        FMain->Addr = "0.0.0.0";
        FMain->Port = Port;
        FMain->Ssl = false;
    }
    auto add = [&](const char* addr, int32_t port, bool ssl) {
        for (auto& p : previous) {
            if (p && p->Addr == addr && p->Ssl == ssl && keeps(*p, port)) {
                FAdditional.push_back(std::move(p));
                return;
            }
        }
        auto l = std::make_shared<TListener>();
        l->Addr = addr;
        l->Port = port;
        l->Ssl = ssl;
        FAdditional.push_back(std::move(l));
    };
    if (SSLPort > 0)
        add("0.0.0.0", SSLPort, true);
    if (IPv6Available()) {
        add("::", Port, false);
        if (SSLPort > 0)
            add("::", SSLPort, true);
    }
    for (auto& p : previous)
        if (p)
            p->Close();
    if (SSLPort > 0 && !FSslContext)
        FSslContext = TSSLContextFactory::CreateSSLContext();

    if (!FMain->Listening)
        OpenListener(FMain);
    for (auto& l : FAdditional)
        if (!l->Listening)
            OpenListener(l);
}

void TSocketServer::OpenListener(const std::shared_ptr<TListener>& Listener)
{
    TListener& L = *Listener;
    L.Error.clear();
    if (L.Ssl && !(FSslContext && FSslContext->CertificateLoaded())) {
        L.Error = FSslContext ? FSslContext->LoadError() : String("no TLS context");
        Log("TLS listener on " + L.Addr + " port " + std::to_string(L.Port) + " not opened: " + L.Error);
        return;
    }
    // Port 0 on IPv6 follows the port the IPv4 listener was given, so both families share one port.
    int32_t port = L.Port;
    if (port == 0 && L.Addr == "::" && FMain && FMain->Listening)
        port = FMain->BoundPort;
    asio::error_code ec;
    const auto address = asio::ip::make_address(L.Addr, ec);
    tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
    auto acceptor = std::make_unique<tcp::acceptor>(FLoop->Context());
    if (port < 0 || port > 65535)
        ec = asio::error::invalid_argument;
    // A socket opened ahead for this port is taken over as it is: it already listens.
    const int reserved = !ec && Reserved && port > 0 ? Reserved->Take(address.is_v6(), port) : -1;
    if (reserved >= 0) {
        acceptor->assign(endpoint.protocol(), reserved, ec);
        if (ec)
            ::close(reserved);
    }
    if (!ec && reserved < 0)
        acceptor->open(endpoint.protocol(), ec);
    if (!ec && reserved < 0 && address.is_v6())
        acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec && reserved < 0)
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && reserved < 0)
        acceptor->bind(endpoint, ec);
    if (!ec && reserved < 0)
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        L.Error = ec.message();
        const String message =
            "Could not listen on " + L.Addr + " port " + std::to_string(port) + ": " + ec.message();
        if (!OnError)
            throw ESocketException(message, ec.value());
        OnError(*this, ec.value(), message);
        return;
    }
    if (!ec)
        acceptor->non_blocking(true, ec);
    L.BoundPort = acceptor->local_endpoint(ec).port();
    L.Acceptor = std::move(acceptor);
    L.Listening = true;
    StartAccept(Listener);
}

void TSocketServer::StartAccept(const std::shared_ptr<TListener>& L)
{
    if (!L->Listening || !L->Acceptor)
        return;
    auto state = FState;
    L->Acceptor->async_wait(tcp::acceptor::wait_read, [L, state](const asio::error_code& ec) {
        TSocketServer* server = state->Server;
        if (!server || !L->Listening || ec == asio::error::operation_aborted)
            return;
        if (!ec && !server->AcceptQueued(L))
            return; // waits for its retry
        // An accept handler may have freed the server.
        if (state->Server)
            state->Server->StartAccept(L);
    });
}

bool TSocketServer::AcceptQueued(const std::shared_ptr<TListener>& L)
{
    auto state = FState;
    const int listener = L->Acceptor->native_handle();
    // A burst at a time, so the loop's other work keeps its turn under a flood.
    for (int burst = 0; burst < AcceptBurst && state->Server && L->Listening; ++burst) {
        asio::ip::tcp::endpoint peer;
        socklen_t length = static_cast<socklen_t>(peer.capacity());
        const int fd = AcceptNewcomer(listener, peer.data(), &length);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return true;
            // Out of descriptors: the newcomer is shed and the next one accepted at once. Else (memory, or no
            // descriptor to be had even for a moment) try again shortly instead of spinning on it.
            const TAcceptShortage::TNext next =
                FShortage->Failed(listener, L->BoundPort, error, [this](const String& line) { Log(line); });
            if (!state->Server)
                return false;
            TSocketServerState::TellHeldLater(state);
            if (next == TAcceptShortage::TNext::AcceptNow)
                continue;
            if (next == TAcceptShortage::TNext::Wait)
                return true;
            L->Retry = std::make_unique<asio::steady_timer>(FLoop->Context(), std::chrono::milliseconds(AcceptRetryMs));
            L->Retry->async_wait([L, state](const asio::error_code& tec) {
                if (!tec && state->Server)
                    state->Server->StartAccept(L);
            });
            return false;
        }
        if (length > peer.capacity() || (peer.data()->sa_family != AF_INET && peer.data()->sa_family != AF_INET6)) {
            ::close(fd);
            continue;
        }
        peer.resize(length);
        String error;
        Guarded([&] { TakeNewcomer(L, fd, AddressText(peer.address()), peer.port(), peer.address().is_v6()); }, error);
    }
    return true;
}

void TSocketServer::TakeNewcomer(const std::shared_ptr<TListener>& L, int Fd, const String& PeerAddr, uint16_t PeerPort,
                                 bool V6)
{
    auto state = FState;
    // Closed here should the core not be made; then the core's to close.
    std::unique_ptr<int, void (*)(int*)> unowned(&Fd, [](int* fd) { ::close(*fd); });
    TThreadedSocketPoolWorker* worker = ClientPool ? ClientPool->GetWorker() : nullptr;
    // Counted by GetWorker; the count drops when the last holder of this token lets it go.
    std::shared_ptr<void> placement;
    if (worker)
        placement.reset(static_cast<void*>(nullptr), [counter = worker->SocketCounter()](void*) { counter->fetch_sub(1); });
    auto core = std::make_shared<TSocketCore>(worker ? worker->Loop() : FLoop);
    // From here the core owns the descriptor: whoever frees it unplaced closes it.
    core->QueuedFd = Fd;
    core->QueueStage.store(TSocketCore::qsQueued);
    unowned.release();
    core->PeerAddr = PeerAddr;
    core->PeerPort = PeerPort;
    core->LocalPort = static_cast<uint16_t>(L->BoundPort);
    core->AcceptedAt = std::chrono::steady_clock::now();
    auto ticket = std::make_unique<TWaitingTicket>(state, core);
    TSocketServerState::TEntry entry = state->Enter(*ticket, AdmissionAddressOf(PeerAddr), PeerAddr);
    if (entry.Bounded)
        core->BlockSize = WaitingReceiveBlock;
    if (!entry.Line.empty())
        Log(entry.Line);
    else if (entry.Counted)
        TSocketServerState::TellHeldLater(state);
    if (entry.TurnedAway)
        return;
    core->Ticket = std::move(ticket);
    if (entry.Victim)
        CloseForRoom(entry.Victim);
    if (!worker) {
        Place(core, V6, L->Ssl, nullptr);
        return;
    }
    worker->Loop()->Post([core, state, V6, ssl = L->Ssl, placement = std::move(placement)]() mutable {
        if (TSocketServer* owner = state->Server)
            owner->Place(core, V6, ssl, std::move(placement));
        else
            core->Abandon();
    });
}

void TSocketServer::CloseForRoom(const std::shared_ptr<TSocketCore>& Victim)
{
    // Here when it lives on this thread (its closing events run now); else on its own, which drops what was
    // queued for it and closes before anything else of it.
    if (Victim->IsOwnerThread())
        Victim->CloseNow(0, false);
    else
        Victim->RequestClose();
}

void TSocketServer::Place(const std::shared_ptr<TSocketCore>& Core, bool V6, bool Ssl, std::shared_ptr<void> Placement)
{
    // Closed for room on its way here.
    if (!Core->TakeQueued())
        return;
    asio::error_code ec;
    tcp::socket socket(Core->Ctx);
    socket.assign(V6 ? tcp::v6() : tcp::v4(), Core->QueuedFd, ec);
    if (ec) {
        ::close(Core->QueuedFd);
        Core->Abandon();
        return;
    }
    socket.set_option(tcp::no_delay(!TCPIPConfig().DisableTcpNoDelay), ec);
    Core->Plain = std::make_unique<TCountingStream>(std::move(socket));
    Core->Limit = ClientSendBufferLimit;
    if (!Ssl) {
        Accepted(Core, std::move(Placement));
        return;
    }
    {
        std::lock_guard g(FState->Lock);
        FState->Handshaking[Core.get()] = Core;
    }
    // One deadline from the accept for the wait for the first bytes and the handshake: a peer that trickles its
    // bytes cannot push it back.
    Core->Timer = std::make_unique<asio::steady_timer>(Core->Ctx, Core->AcceptedAt + std::chrono::milliseconds(HandshakeTimeoutMs));
    std::weak_ptr<TSocketCore> weak = Core;
    Core->Timer->async_wait([weak](const asio::error_code& tec) {
        if (auto c = weak.lock(); c && !tec)
            c->CloseSockets(); // the wait or the handshake then fails
    });
    auto state = FState;
    auto ended = [state](const std::shared_ptr<TSocketCore>& core) {
        std::lock_guard g(state->Lock);
        state->Handshaking.erase(core.get());
    };
    // No TLS state until the client's ClientHello is whole: a connection that has sent part of one costs what a
    // plain one does, and one that sent something else is closed at once.
    ReadClientHello(Core, std::make_shared<TTLSClientHello>(),
                    [core = Core, state, ended, placement = std::move(Placement)](TTLSClientHello& hello) mutable {
        if (!state->Server || core->Finished || hello.State() != TTLSClientHello::chWhole) {
            ended(core);
            core->Abandon();
            return;
        }
        NoteProgress(*core);
        core->TlsContext = state->Server->FSslContext;
        core->Tls = std::make_unique<TTlsStream>(std::move(*core->Plain), core->TlsContext->Native().native_handle(),
                                                 TTlsStream::tsServer, hello.TakeBytes());
        core->Plain.reset();
        core->Tls->AsyncHandshake([core, state, ended, placement = std::move(placement)](const asio::error_code& hec) mutable {
            ended(core);
            if (core->Timer)
                core->Timer->cancel();
            if (!state->Server || core->Finished || hec) {
                core->Abandon();
                return;
            }
            NoteProgress(*core);
            state->Server->Accepted(core, std::move(placement));
        });
    });
}

void TSocketServer::Accepted(const std::shared_ptr<TSocketCore>& Core, std::shared_ptr<void> Placement)
{
    std::unique_ptr<TServerSocketClient> client;
    String error;
    if (!Guarded([&] { client = FClientFactory(); }, error) || !client) {
        Core->Abandon();
        return;
    }
    TServerSocketClient* raw = client.get();
    raw->FCore = Core;
    raw->FServer = this;
    raw->FPlacement = std::move(Placement);
    Core->Notify = [raw](int kind, int code, int extra) { raw->CoreEvent(kind, code, extra); };
    Core->Established = true;
    Core->State.store(wsConnected);
    {
        std::lock_guard g(Core->SendLock);
        Core->AcceptSends = true;
    }
    {
        std::lock_guard g(FClientsLock);
        raw->FIndex = FClients.size();
        FClients.push_back(std::move(client));
    }
    try {
        if (OnClientConnect)
            OnClientConnect(*this, *raw, 0);
    } catch (const std::exception& e) {
        RaiseBgException(e, raw);
    } catch (...) {
    }
    Core->StartRead();
}

void TSocketServer::ClientClosed(TServerSocketClient* Client, int ErrorCode)
{
    std::unique_ptr<TServerSocketClient> owned;
    {
        std::lock_guard g(FClientsLock);
        const size_t at = Client->FIndex;
        if (at >= FClients.size() || FClients[at].get() != Client)
            return;
        // The last takes its slot: no walk, however many connections there are.
        owned = std::move(FClients[at]);
        if (at + 1 < FClients.size()) {
            FClients[at] = std::move(FClients.back());
            FClients[at]->FIndex = at;
        }
        FClients.pop_back();
    }
    try {
        if (OnClientDisconnect)
            OnClientDisconnect(*this, *owned, ErrorCode);
    } catch (const std::exception& e) {
        RaiseBgException(e, nullptr);
    } catch (...) {
    }
}

void TSocketServer::RaiseBgException(const std::exception& E, TServerSocketClient* Client)
{
    bool canClose = false;
    try {
        if (OnBgException)
            OnBgException(*this, E, canClose);
    } catch (...) {
    }
    if (canClose && Client)
        Client->Close();
}

void TSocketServer::Log(const String& Line)
{
    try {
        if (OnLog)
            OnLog(Line);
    } catch (...) {
    }
}

void TSocketServer::StopListen()
{
    if (FMain)
        FMain->Close();
    for (auto& l : FAdditional)
        l->Close();
}

bool TSocketServer::IsListening() const
{
    return FMain && FMain->Listening;
}

bool TSocketServer::IsSSLListening() const
{
    return std::any_of(FAdditional.begin(), FAdditional.end(), [](const auto& l) { return l->Ssl && l->Listening; });
}

int32_t TSocketServer::BoundPort() const
{
    if (IsListening())
        return FMain->BoundPort;
    for (const auto& l : FAdditional)
        if (!l->Ssl && l->Listening)
            return l->BoundPort;
    return 0;
}

int32_t TSocketServer::BoundSSLPort() const
{
    for (const auto& l : FAdditional)
        if (l->Ssl && l->Listening)
            return l->BoundPort;
    return 0;
}

std::vector<TListenerInfo> TSocketServer::Listeners() const
{
    std::vector<TListenerInfo> result;
    auto info = [&](const TListener& l) {
        result.push_back({l.Addr, l.Port, l.Listening ? l.BoundPort : 0, l.Ssl, l.Listening, l.Error});
    };
    if (FMain)
        info(*FMain);
    for (const auto& l : FAdditional)
        info(*l);
    return result;
}

int TSocketServer::ClientCount() const
{
    std::lock_guard g(FClientsLock);
    return static_cast<int>(FClients.size());
}

TServerSocketClient* TSocketServer::Client(int Index) const
{
    std::lock_guard g(FClientsLock);
    if (Index < 0 || Index >= static_cast<int>(FClients.size()))
        return nullptr;
    return FClients[static_cast<size_t>(Index)].get();
}

void TSocketServer::DisconnectAll()
{
    std::lock_guard g(FClientsLock);
    for (auto& c : FClients)
        c->Close();
}

} // namespace fc
