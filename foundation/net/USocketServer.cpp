#include "USocketCore.h"

#include "UBuffer.h"
#include "UDescriptorShortage.h"
#include "UEventGuard.h"
#include "UFuncoes.h"
#include "UMessageLoop.h"
#include "UTThreadedSocketPool.h"
#include "UTTCPIPConfig.h"

#include <algorithm>
#include <unordered_map>

#include <sys/socket.h>
#include <unistd.h>

namespace fc {

// The server's side of its listeners and handshakes, which outlive neither the server nor its loop.
struct TSocketServerState {
    TSocketServer* Server = nullptr;
    std::mutex Lock; // of Handshaking: pooled handshakes end on their workers
    std::unordered_map<TSocketCore*, std::weak_ptr<TSocketCore>> Handshaking;
    // On the server's loop: wakes when the accept shortage's held-back line is due, so that a burst's last
    // failures are told though no other comes.
    std::unique_ptr<asio::steady_timer> ShortageLine;
    bool ShortageLineArmed = false;

    static void TellShortageLater(const std::shared_ptr<TSocketServerState>& State);
};

void TSocketServerState::TellShortageLater(const std::shared_ptr<TSocketServerState>& State)
{
    TSocketServer* server = State->Server;
    if (!server || State->ShortageLineArmed) return;
    const std::optional<uint32_t> ms = server->FShortage->Report().MsToHeldLine(TickCount());
    if (!ms) return;
    if (!State->ShortageLine) State->ShortageLine = std::make_unique<asio::steady_timer>(server->FLoop->Context());
    State->ShortageLine->expires_after(std::chrono::milliseconds(*ms));
    State->ShortageLineArmed = true;
    State->ShortageLine->async_wait([State](const asio::error_code& ec) {
        State->ShortageLineArmed = false;
        TSocketServer* owner = State->Server;
        if (ec || !owner) return;
        owner->FShortage->TellHeld(TickCount(), [owner](const String& line) { owner->Log(line); });
        TellShortageLater(State);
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

// How long an accepted TLS connection may take over its handshake.
constexpr int HandshakeTimeoutMs = 30000;
// Pause after an accept failure that is not the listener's end and shed no newcomer.
constexpr int AcceptRetryMs = 100;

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
    if (FState->ShortageLine)
        FState->ShortageLine->cancel();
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
    for (auto& l : FAdditional)
        l->Close();
    FAdditional.clear();
    if (!FMain)
        FMain = std::make_shared<TListener>();
    if (!FMain->Listening) {
        FMain->Addr = "0.0.0.0";
        FMain->Port = Port;
        FMain->Ssl = false;
    }
    auto add = [this](const char* addr, int32_t port, bool ssl) {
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
    if (SSLPort > 0 && !FSslContext)
        FSslContext = TSSLContextFactory::CreateSSLContext();

    if (!FMain->Listening)
        OpenListener(FMain);
    for (auto& l : FAdditional)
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
    if (!ec)
        acceptor->open(endpoint.protocol(), ec);
    if (!ec && address.is_v6())
        acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec)
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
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
    L->Acceptor->async_accept([L, state](const asio::error_code& ec, tcp::socket socket) {
        TSocketServer* server = state->Server;
        if (!server || !L->Listening)
            return;
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors: the newcomer is shed and the next one accepted at once. Else (memory, or
            // no descriptor to be had even for a moment) try again shortly instead of spinning on it.
            const bool shed = server->FShortage->Failed(L->Acceptor->native_handle(), L->BoundPort, ec.value(),
                                                        [server](const String& line) { server->Log(line); });
            if (!state->Server)
                return;
            TSocketServerState::TellShortageLater(state);
            if (shed) {
                server->StartAccept(L);
                return;
            }
            L->Retry = std::make_unique<asio::steady_timer>(server->FLoop->Context(),
                                                            std::chrono::milliseconds(AcceptRetryMs));
            L->Retry->async_wait([L, state](const asio::error_code& tec) {
                if (!tec && state->Server)
                    state->Server->StartAccept(L);
            });
            return;
        }
        String error;
        Guarded(
            [&] {
                asio::error_code oec;
                socket.set_option(tcp::no_delay(!TCPIPConfig().DisableTcpNoDelay), oec);
                TThreadedSocketPoolWorker* worker = server->ClientPool ? server->ClientPool->GetWorker() : nullptr;
                // Counted by GetWorker; the count drops when the last holder of this token lets it go.
                std::shared_ptr<void> placement;
                if (worker)
                    placement.reset(static_cast<void*>(nullptr),
                                    [counter = worker->SocketCounter()](void*) { counter->fetch_sub(1); });
                const auto& loop = worker ? worker->Loop() : server->FLoop;
                auto core = std::make_shared<TSocketCore>(loop);
                core->RecordAddresses(socket);
                if (!worker) {
                    core->Plain = std::make_unique<TCountingStream>(std::move(socket));
                    server->Place(core, L->Ssl, nullptr);
                    return;
                }
                // The descriptor moves to the worker's loop, which runs everything of the connection from now on.
                const auto protocol = socket.local_endpoint(oec).protocol();
                tcp::socket moved(loop->Context());
                moved.assign(protocol, socket.release());
                core->Plain = std::make_unique<TCountingStream>(std::move(moved));
                loop->Post([core, state, ssl = L->Ssl, placement = std::move(placement)]() mutable {
                    if (TSocketServer* owner = state->Server)
                        owner->Place(core, ssl, std::move(placement));
                    else
                        core->Abandon();
                });
            },
            error);
        // An accept handler may have freed the server.
        if (state->Server)
            state->Server->StartAccept(L);
    });
}

void TSocketServer::Place(const std::shared_ptr<TSocketCore>& Core, bool Ssl, std::shared_ptr<void> Placement)
{
    Core->Limit = ClientSendBufferLimit;
    if (!Ssl) {
        Accepted(Core, std::move(Placement));
        return;
    }
    Core->TlsContext = FSslContext;
    Core->Tls = std::make_unique<TTlsStream>(std::move(*Core->Plain), FSslContext->Native());
    Core->Plain.reset();
    {
        std::lock_guard g(FState->Lock);
        FState->Handshaking[Core.get()] = Core;
    }
    Core->Timer = std::make_unique<asio::steady_timer>(Core->Ctx, std::chrono::milliseconds(HandshakeTimeoutMs));
    std::weak_ptr<TSocketCore> weak = Core;
    Core->Timer->async_wait([weak](const asio::error_code& tec) {
        if (auto c = weak.lock(); c && !tec)
            c->CloseSockets(); // the handshake then fails
    });
    auto state = FState;
    Core->Tls->async_handshake(asio::ssl::stream_base::server,
                               [core = Core, state, placement = std::move(Placement)](const asio::error_code& hec) mutable {
                                   {
                                       std::lock_guard g(state->Lock);
                                       state->Handshaking.erase(core.get());
                                   }
                                   if (core->Timer)
                                       core->Timer->cancel();
                                   if (!state->Server || core->Finished || hec) {
                                       core->Abandon();
                                       return;
                                   }
                                   state->Server->Accepted(core, std::move(placement));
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
        auto it = std::find_if(FClients.begin(), FClients.end(), [Client](const auto& c) { return c.get() == Client; });
        if (it == FClients.end())
            return;
        owned = std::move(*it);
        FClients.erase(it);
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
    return IsListening() ? FMain->BoundPort : 0;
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
