/*
 * Listens on plain and TLS TCP ports, accepts newcomers on the first event loop, and admits or
 * refuses each by the connection places before handing it to one of the loops in turn.
 * THTTPServerCore holds every registered connection under its lock; a connection leaves through
 * Ended, and CloseAll waits on that. Start builds the TLS context, the listeners, the places, the
 * workers and the loops in that order, then posts the listeners' registration and the tick onto
 * the first loop. Stop takes them apart in reverse, and a failing Start calls Stop before it
 * rethrows.
 */
#include "UHTTPConnectionServer.h"

#include "UDescriptorShortage.h"
#include "UHTTPConnection.h"
#include "UHTTPServerCore.h"
#include "UMemoryGiveBack.h"
#include "UPortReservation.h"
#include "UTLSClientHello.h"
#include "UTLSSocketIO.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace fc {

namespace {

using asio::ip::tcp;

// A turn of the accepting loop takes at most this many newcomers before the connections of that loop get theirs.
constexpr int AcceptBurst = 64;
// How often the log hears of connections closed for room, at most once a second.
constexpr auto ReportPeriod = std::chrono::milliseconds(250);

// The address of a peer as a connection tells it: an IPv4 address written as IPv6 as the IPv4 address.
String PeerAddressText(const sockaddr_storage& peer, uint16_t& port)
{
    // Zero-filled, so a family other than IPv4 or IPv6 gives an empty string and port 0.
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (peer.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(peer);
        const in6_addr& a = a6.sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            ::inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a, text, sizeof text);
        port = ntohs(a6.sin6_port);
    }
    return text;
}

// The port the accepted socket is bound on, read through getsockname and PeerAddressText; 0 when
// getsockname fails.
uint16_t LocalPortOf(int fd)
{
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    uint16_t port = 0;
    PeerAddressText(local, port);
    return port;
}

// The loops: one per core the process may run on, up to four; the routes' work runs on the workers beside them.
size_t LoopCount()
{
    // hardware_concurrency may report 0, which max turns into 1; 8 cores give 4 loops and 2 cores
    // give 2.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(cores, 1, 4);
}

} // namespace

// ---- What the connections share

void THTTPServerCore::Log(const String& Line)
{
    // Due and entry.Line may be empty, and an empty line is not passed on.
    if (!OnLog || Line.empty()) return;
    try {
        OnLog(Line);
    } catch (...) {
        // The log's failure closes nothing.
    }
}

void THTTPServerCore::Add(const std::shared_ptr<THTTPConnection>& Connection)
{
    std::lock_guard g(FLock);
    // Keyed by the raw pointer, so Ended and Find can look a connection up by reference; the
    // shared_ptr keeps it alive while it is registered.
    FConnections.emplace(Connection.get(), Connection);
}

void THTTPServerCore::Ended(THTTPConnection& Connection)
{
    // Leaves its place before it is erased; notify_all wakes CloseAll, which waits for the map to
    // empty.
    Places->Leave(Connection);
    std::lock_guard g(FLock);
    FConnections.erase(&Connection);
    FChanged.notify_all();
}

// Gives null for a connection that has already ended, so a caller with only a raw pointer gets an
// owner or nothing.
std::shared_ptr<THTTPConnection> THTTPServerCore::Find(THTTPConnection* Connection)
{
    std::lock_guard g(FLock);
    const auto it = FConnections.find(Connection);
    return it == FConnections.end() ? nullptr : it->second;
}

int THTTPServerCore::Count()
{
    std::lock_guard g(FLock);
    return static_cast<int>(FConnections.size());
}

void THTTPServerCore::CloseAll()
{
    std::unique_lock l(FLock);
    // Each lambda holds its own shared_ptr, so the connection lives until its Close runs on its
    // loop.
    for (auto& [raw, connection] : FConnections) {
        std::shared_ptr<THTTPConnection> c = connection;
        c->Loop.Post([c] { c->Close(); });
    }
    // The wait releases FLock, so Ended can run on the loops; the loops must still be running for
    // this to return.
    FChanged.wait(l, [this] { return FConnections.empty(); });
}

// ---- The server's inside

class THTTPConnectionServer::TImpl {
public:
    TImpl(THTTPConnectionServer& owner, TRequestHandler onRequest, TBodyLimitHandler onBodyLimit, TLogHandler onLog)
        : Owner(owner), Settings(owner.FSettings),
          Core(owner.FSettings, std::move(onRequest), std::move(onBodyLimit), std::move(onLog))
    {
    }

    // A listening socket on the first loop.
    struct TListener final : THTTPEventLoop::THandler {
        // Set by Start before the listener is registered on the first loop.
        TImpl* Server = nullptr;
        std::unique_ptr<tcp::acceptor> Acceptor;
        bool Secure = false;
        int Fd = -1;
        // The timer path is the retry after a descriptor or memory shortage, so both paths accept.
        void OnReady(uint32_t) override { Server->AcceptFrom(*this); }
        void OnTimer() override { Server->AcceptFrom(*this); }
    };
    // The first loop's tick: the lines of closes for room.
    struct TTick final : THTTPEventLoop::THandler {
        TImpl* Server = nullptr;
        void OnReady(uint32_t) override {}
        void OnTimer() override { Server->Tick(); }
    };

    void Start();
    void Stop();

    THTTPConnectionServer& Owner;
    const THTTPServerSettings& Settings;
    THTTPServerCore Core;
    asio::io_context Context;  // owns the listening sockets; never run
    std::unique_ptr<asio::ssl::context> SSLContext;
    std::vector<std::unique_ptr<TListener>> Listeners;
    TTick Ticker;
    TAcceptShortage Shortage;  // the first loop's
    TGiveBackPace GiveBackPace;  // the first loop's
    // Round-robin counter; it only moves in Admit on the first loop, so it needs no lock.
    size_t NextLoop = 0;

private:
    std::unique_ptr<asio::ssl::context> MakeSSLContext();
    void OpenListeners(uint16_t port, bool secure);
    bool TakeReserved(tcp::acceptor& acceptor, bool v6, uint16_t port, asio::error_code& ec);
    void AcceptFrom(TListener& listener);
    void Admit(int fd, const sockaddr_storage& peer, bool secure);
    void Refuse(int fd, bool secure);
    void Tick();
};

// Runs on the first loop every ReportPeriod: it logs the places' due line and held shortage lines,
// may return free memory, and then rearms itself.
void THTTPConnectionServer::TImpl::Tick()
{
    Core.Log(Core.Places->Due());
    if (Shortage.Report().Untold() > 0) Shortage.TellHeld(TickCount(), Core.OnLog);
    // Once thousands of connections have ended, the allocator's free pages go back to the system, on a thread aside.
    if (GiveBackPace.Due(static_cast<size_t>(Core.Count()))) GiveFreeMemoryBackAside();
    Core.Loops.front()->SetTimer(Ticker, THTTPEventLoop::TClock::now() + ReportPeriod);
}

void THTTPConnectionServer::TImpl::AcceptFrom(TListener& listener)
{
    // A continuation posted before the stop finds the listener gone.
    if (Core.Stopping.load()) return;
    // At most AcceptBurst accepts per turn; EINTR and ECONNABORTED retries count toward the 64 as
    // well.
    for (int burst = 0; burst < AcceptBurst; ++burst) {
        // Through the process's one accept, so that no listener takes the spare another frees to shed.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = AcceptNewcomer(listener.Fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        // The backlog is empty: the next turn waits for the listener's readiness, with nothing
        // posted.
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            asio::error_code ignored;
            const int port = listener.Acceptor->local_endpoint(ignored).port();
            // Other errors go to Shortage, which either lets the loop accept again at once or asks
            // for a pause.
            const TAcceptShortage::TNext next = Shortage.Failed(listener.Fd, port, errno, Core.OnLog);
            if (next == TAcceptShortage::TNext::AcceptNow) continue;
            // No descriptor even for a moment, or short of memory: the backlog waits a moment.
            Core.Loops.front()->SetTimer(listener, THTTPEventLoop::TClock::now() + std::chrono::milliseconds(50));
            return;
        }
        Admit(fd, peer, listener.Secure);
    }
    // More may wait: the rest after this turn's other work (the listener's readiness does not come again).
    Core.Loops.front()->Post([this, l = &listener] { AcceptFrom(*l); });
}

void THTTPConnectionServer::TImpl::Admit(int fd, const sockaddr_storage& peer, bool secure)
{
    // The loops read and write without blocking, and small answers leave without Nagle's delay.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (secure) {
        // A newcomer whose first bytes already show it goes costs no more than its descriptor.
        std::array<uint8_t, 512> first;
        // MSG_PEEK leaves the bytes in the socket for the handshake; with nothing there yet (n <=
        // 0) the newcomer goes on as usual.
        const ssize_t n = ::recv(fd, first.data(), first.size(), MSG_PEEK | MSG_DONTWAIT);
        TTLSClientHello hello;
        // Only a hello that is explicitly refused is closed here; an incomplete one is admitted.
        if (n > 0 && hello.Add(first.data(), static_cast<size_t>(n)) == TTLSClientHello::chRefused) {
            ::close(fd);
            return;
        }
    }
    uint16_t remotePort = 0;
    String remote = PeerAddressText(peer, remotePort);
    // Round-robin: with 4 loops, newcomers 0, 1, 2, 3 and 4 go to loops 0, 1, 2, 3 and 0.
    THTTPEventLoop& loop = *Core.Loops[NextLoop++ % Core.Loops.size()];
    auto connection = std::make_shared<THTTPConnection>(Core, loop, fd, secure, remote, remotePort, LocalPortOf(fd));
    // The lambda lets the places read a place's IP. The entry may turn the newcomer away, name a
    // victim to close, and carry a line for the log.
    const THTTPPlaces::TEntry entry = Core.Places->Enter(*connection, connection->Address, remote, [](THTTPPlace& p) {
        return static_cast<THTTPConnection&>(p).RemoteIP();
    });
    Core.Log(entry.Line);
    // Refuse closes the descriptor; Disown marks the connection closed, since it never began on
    // its loop.
    if (entry.TurnedAway) {
        Refuse(fd, secure);
        connection->Disown();
        return;
    }
    // The newcomer takes the victim's place; the victim is closed on its own loop's thread.
    if (entry.Victim) {
        ++Core.PlacesTaken;
        // Looked up first: the victim may have closed on its own loop meanwhile.
        if (auto v = Core.Find(static_cast<THTTPConnection*>(entry.Victim))) {
            // Counts victims cut while still in their TLS handshake.
            if (v->InHandshake()) ++Core.HandshakesCut;
            v->Loop.Post([v] { v->Close(); });
        }
    }
    // Registered before Begin is posted, so a CloseAll that runs meanwhile still finds it.
    Core.Add(connection);
    // Post fails when the loop has stopped: the registration and place are undone and the
    // descriptor is closed here.
    if (!loop.Post([connection] { connection->Begin(); })) {
        Core.Ended(*connection);
        ::close(fd);
        connection->Disown();
    }
}

void THTTPConnectionServer::TImpl::Refuse(int fd, bool secure)
{
    // A plain connection gets a 503; a TLS one is only closed, since no handshake has taken place.
    ++Core.Refused;
    if (!secure) {
        THTTPResponseInfo response;
        response.ResponseNo = 503;
        const String body = response.MakeBody();
        const String text = response.MakeHead(true, false, body.size()) + body;
        // Never waits: what does not fit the socket buffer at once is dropped.
        [[maybe_unused]] const ssize_t r = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::close(fd);
}

// Throws EHTTPServerError on a bad cipher list, a certificate or key that cannot be loaded, or a
// key that does not match the certificate.
std::unique_ptr<asio::ssl::context> THTTPConnectionServer::TImpl::MakeSSLContext()
{
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* handle = ctx->native_handle();
    // Min and max are the same, so only TLS 1.2 is negotiated.
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(handle, TLS1_2_VERSION);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    PrepareTLSContext(handle);
    if (!Settings.CipherList.empty() && SSL_CTX_set_cipher_list(handle, Settings.CipherList.c_str()) != 1)
        throw EHTTPServerError("Invalid cipher list");
    asio::error_code ec;
    ctx->use_certificate_chain_file(Settings.CertFile, ec);
    if (ec) throw EHTTPServerError("Could not load certificate \"" + Settings.CertFile + "\": " + ec.message());
    ctx->use_private_key_file(Settings.KeyFile, asio::ssl::context::pem, ec);
    if (ec) throw EHTTPServerError("Could not load key \"" + Settings.KeyFile + "\": " + ec.message());
    if (SSL_CTX_check_private_key(handle) != 1) throw EHTTPServerError("Certificate and key do not match");
    // A root certificate file that is missing or unreadable is skipped without an error.
    if (!Settings.RootCertFile.empty() && ::access(Settings.RootCertFile.c_str(), R_OK) == 0) {
        ctx->load_verify_file(Settings.RootCertFile, ec);
        if (ec) throw EHTTPServerError("Could not load root certificate \"" + Settings.RootCertFile + "\": " + ec.message());
    }
    return ctx;
}

// Opens "0.0.0.0" and, with IPv6, "::" on one port. Port 0 takes a free port for both; when the IPv6
// side of a drawn port is taken, another port is drawn.
void THTTPConnectionServer::TImpl::OpenListeners(uint16_t port, bool secure)
{
    // Loops again only when port is 0 and the IPv6 side of the drawn port is in use; the 21st such
    // attempt (attempt 20) throws. For example, IPv4 draws 40000, [::]:40000 is taken, and a new
    // pair is drawn; the IPv4 acceptor of the failed try is dropped with opened.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::pair<std::unique_ptr<tcp::acceptor>, bool>> opened;
        asio::error_code ec;
        auto v4 = std::make_unique<tcp::acceptor>(Context);
        // A reserved descriptor, when there is one for this port, is used instead of opening and
        // binding a new socket.
        if (!TakeReserved(*v4, false, port, ec)) {
            v4->open(tcp::v4(), ec);
            if (!ec) v4->set_option(tcp::acceptor::reuse_address(true), ec);
            if (!ec) v4->bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
            if (!ec) v4->listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec)
            throw EHTTPServerError("Could not listen on 0.0.0.0:" + std::to_string(port) + ": " + ec.message());
        // The port actually bound, the one the system drew when port is 0; the IPv6 side must take
        // the same number.
        const uint16_t bound = v4->local_endpoint().port();
        opened.emplace_back(std::move(v4), secure);

        bool retry = false;
        if (Settings.IPv6) {
            auto v6 = std::make_unique<tcp::acceptor>(Context);
            // A reserved IPv6 descriptor that cannot be assigned makes Start fail.
            if (TakeReserved(*v6, true, bound, ec)) {
                if (!ec) opened.emplace_back(std::move(v6), secure);
                else throw EHTTPServerError("Could not listen on [::]:" + std::to_string(bound) + ": " + ec.message());
            } else if (v6->open(tcp::v6(), ec); !ec) {
                // Without IPv6 in the system only the IPv4 side listens.
                v6->set_option(asio::ip::v6_only(true), ec);
                if (!ec) v6->set_option(tcp::acceptor::reuse_address(true), ec);
                if (!ec) v6->bind(tcp::endpoint(asio::ip::address_v6::any(), bound), ec);
                if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
                if (!ec) {
                    opened.emplace_back(std::move(v6), secure);
                } else if (ec == asio::error::address_in_use) {
                    if (port != 0 || attempt >= 20)
                        throw EHTTPServerError("Could not listen on [::]:" + std::to_string(bound) + ": " + ec.message());
                    retry = true;
                } else if (ec.value() != EADDRNOTAVAIL && ec != asio::error::address_family_not_supported) {
                    throw EHTTPServerError("Could not listen on [::]:" + std::to_string(bound) + ": " + ec.message());
                }
            }
        }
        if (retry) continue;
        for (auto& [acceptor, isSecure] : opened) {
            // Non-blocking, so AcceptFrom's burst ends on EAGAIN instead of blocking the first
            // loop.
            acceptor->non_blocking(true);
            auto listener = std::make_unique<TListener>();
            listener->Fd = acceptor->native_handle();
            listener->Acceptor = std::move(acceptor);
            listener->Secure = isSecure;
            Listeners.push_back(std::move(listener));
        }
        (secure ? Owner.FBoundSSLPort : Owner.FBoundPort).store(bound);
        return;
    }
}

bool THTTPConnectionServer::TImpl::TakeReserved(tcp::acceptor& acceptor, bool v6, uint16_t port, asio::error_code& ec)
{
    // Take gives -1 when nothing is reserved; port 0 never uses a reservation.
    const int fd = Settings.Reserved && port != 0 ? Settings.Reserved->Take(v6, port) : -1;
    if (fd < 0) return false;
    acceptor.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
    // On failure the descriptor is closed, but true is still returned with ec set, so the caller
    // throws.
    if (ec) ::close(fd);
    return true;
}


void THTTPConnectionServer::TImpl::Start()
{
    // Cleared first, so AcceptFrom works again after an earlier Stop.
    Core.Stopping.store(false);
    try {
        if (Settings.UseSSL) SSLContext = MakeSSLContext();
        Core.SSLContext = SSLContext ? SSLContext->native_handle() : nullptr;
        OpenListeners(Settings.Port, false);
        if (Settings.UseSSL) OpenListeners(Settings.SSLPort, true);
        // Dropped once the listeners are open, so a later Start opens its ports itself.
        Owner.FSettings.Reserved.reset();
        // At least one place, even when MaxConnections is 0 or negative.
        Core.Places = std::make_unique<THTTPPlaces>(std::max(Settings.MaxConnections, 1));
        const size_t loops = LoopCount();
        Core.Workers = std::make_unique<THTTPWorkers>(loops, std::max<size_t>(64, 4 * loops), Settings.ThreadStackSize);
        for (size_t i = 0; i < loops; ++i) {
            auto loop = std::make_unique<THTTPEventLoop>();
            if (!loop->Start()) throw EHTTPServerError("Could not start the HTTP loop");
            Core.Loops.push_back(std::move(loop));
        }
        THTTPEventLoop& first = *Core.Loops.front();
        Ticker.Server = this;
        for (auto& l : Listeners) {
            l->Server = this;
            TListener* listener = l.get();
            // Added on the first loop's thread; the immediate OnReady takes newcomers already in
            // the backlog, since their readiness may not be reported again.
            first.Post([&first, listener] {
                first.Add(listener->Fd, *listener, EPOLLIN);
                listener->OnReady(EPOLLIN);
            });
        }
        first.Post([this, &first] { first.SetTimer(Ticker, THTTPEventLoop::TClock::now() + ReportPeriod); });
    } catch (...) {
        // Stop copes with whatever part was built before the throw.
        Stop();
        throw;
    }
}

void THTTPConnectionServer::TImpl::Stop()
{
    // Set first, so accept continuations already posted return without touching listeners that are
    // about to go.
    Core.Stopping.store(true);
    if (!Core.Loops.empty()) {
        THTTPEventLoop& first = *Core.Loops.front();
        // The listeners and the tick leave the first loop before they go.
        std::promise<void> done;
        // The wait keeps Listeners and Ticker alive until the first loop has dropped them; when
        // Post fails the loop no longer runs and nothing is waited for.
        if (first.Post([&] {
                for (auto& l : Listeners) {
                    first.Remove(l->Fd);
                    first.ClearTimer(*l);
                }
                first.ClearTimer(Ticker);
                done.set_value();
            }))
            done.get_future().wait();
    }
    Listeners.clear();
    // Every connection closes on its loop; routes still at work see the stop, and their answers go nowhere.
    Core.CloseAll();
    // Workers go before the loops.
    Core.Workers.reset();
    for (auto& loop : Core.Loops) loop->Stop();
    Core.Loops.clear();
    Core.Places.reset();
    Core.SSLContext = nullptr;
    SSLContext.reset();
    Owner.FBoundPort.store(0);
    Owner.FBoundSSLPort.store(0);
}

// ---- THTTPConnectionServer

THTTPConnectionServer::THTTPConnectionServer(const THTTPServerSettings& Settings, TRequestHandler OnRequest,
                                             TBodyLimitHandler OnBodyLimit, TLogHandler OnLog)
    : FSettings(Settings),
      FImpl(std::make_unique<TImpl>(*this, std::move(OnRequest), std::move(OnBodyLimit), std::move(OnLog)))
{
}

THTTPConnectionServer::~THTTPConnectionServer()
{
    // Stop also works on a server that never started or already stopped.
    Stop();
}

void THTTPConnectionServer::Start()
{
    // A second Start while listening does nothing; the counters reset at each real start.
    if (FListening.load()) return;
    FImpl->Core.Refused.store(0);
    FImpl->Core.PlacesTaken.store(0);
    FImpl->Core.HandshakesCut.store(0);
    FImpl->Start();
    // Set only after TImpl::Start returns, so a throwing Start leaves it false.
    FListening.store(true);
}

void THTTPConnectionServer::Stop()
{
    FImpl->Stop();
    FListening.store(false);
}

int THTTPConnectionServer::ConnectionCount() const
{
    return FImpl->Core.Count();
}

uint64_t THTTPConnectionServer::RefusedCount() const
{
    return FImpl->Core.Refused.load();
}

uint64_t THTTPConnectionServer::PlacesTakenCount() const
{
    return FImpl->Core.PlacesTaken.load();
}

uint64_t THTTPConnectionServer::HandshakesCutCount() const
{
    return FImpl->Core.HandshakesCut.load();
}

} // namespace fc
