#include "USockets.h"

#include "UBuffer.h"
#include "UDllLoader.h"
#include "UFuncoes.h"
#include "UMessageLoop.h"
#include "UTTCPIPConfig.h"
#include "UTTrafego.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fc {

using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

namespace {

// What a socket core tells its owner; Code and Extra as each kind says.
enum TCoreEvent {
    ceConnected = 1,    // Code: 0 or the failure
    ceClosed,           // Code: why
    ceDataAvailable,
    ceSendData,         // Extra: bytes written
    ceDataSent,
    ceStateChanged,     // Code: old state, Extra: new state
    ceError
};

// Counts the bytes the system takes and gives into the process-wide traffic counters; TLS runs over it,
// so what is counted is what travels.
class TCountingStream {
public:
    using executor_type = tcp::socket::executor_type;
    using lowest_layer_type = tcp::socket::lowest_layer_type;

    explicit TCountingStream(tcp::socket socket) : Socket(std::move(socket)) {}

    executor_type get_executor() { return Socket.get_executor(); }
    lowest_layer_type& lowest_layer() { return Socket.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return Socket.lowest_layer(); }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        Socket.async_read_some(buffers, [h = std::forward<Handler>(handler)](const asio::error_code& ec,
                                                                             size_t n) mutable {
            if (n > 0)
                AddProcessInputTraffic(static_cast<int32_t>(n));
            h(ec, n);
        });
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        Socket.async_write_some(buffers, [h = std::forward<Handler>(handler)](const asio::error_code& ec,
                                                                              size_t n) mutable {
            if (n > 0)
                AddProcessOutputTraffic(static_cast<int32_t>(n));
            h(ec, n);
        });
    }

    tcp::socket Socket;
};

using TTlsStream = asio::ssl::stream<TCountingStream>;

struct TDatagram {
    TBytes Data;
    udp::endpoint From;
};

// Settings a connect or listen takes from its socket.
struct TOpenSettings {
    String Addr, Port, LocalAddr, LocalPort;
    bool MultiCast = false;
    String MultiCastAddrStr;
    int32_t MultiCastIpTTL = 1;
    bool ReuseAddr = false;
};

bool ParsePort(const String& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

uint16_t PortOrThrow(const String& text)
{
    uint16_t port = 0;
    if (!ParsePort(text, port))
        throw ESocketException("Invalid port \"" + text + "\"", EINVAL);
    return port;
}

bool IsAnyAddress(const String& addr)
{
    return addr.empty() || addr == "0.0.0.0" || addr == "::";
}

String AddressText(const asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// The close code of a stream that ended: 0 for an orderly end.
int CloseCode(const asio::error_code& ec)
{
    if (!ec || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return 0;
    return ec.value();
}

void SetBufferOption(int handle, int option, int32_t size)
{
    if (handle >= 0)
        ::setsockopt(handle, SOL_SOCKET, option, &size, sizeof(size));
}

int32_t GetBufferOption(int handle, int option)
{
    if (handle < 0)
        return -1;
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(handle, SOL_SOCKET, option, &value, &len) != 0)
        return -1;
    return value;
}

std::mutex gCertLock;
bool gCertResolved = false;
String gCertFile, gKeyFile, gCAFile;

bool FileExists(const String& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

int ProtocolVersion(TSSLVersionMethod v)
{
    switch (v) {
    case sslVerSSL3:
    case sslVerTLS1:
    case sslVerTLS1_1:
    case sslVerTLS1_2:
        return TLS1_2_VERSION;
    case sslVerTLS1_3:
        return TLS1_3_VERSION;
    default:
        return 0; // the newest the library has
    }
}

} // namespace

// ---- The shared state of one socket ----------------------------------------------------------------------

// Held by its owner object and by every pending operation, so a completion that arrives after the owner
// has gone finds it still there (and Finished). Owner-thread fields are touched only by the loop's thread;
// the send queue is shared with every thread under SendLock.
struct TSocketCore : std::enable_shared_from_this<TSocketCore> {
    explicit TSocketCore(const std::shared_ptr<TMessageLoop>& loop)
        : Loop(loop), Owner(loop->OwnerThread()), Ctx(loop->Context()), Block(SocketReceiveBlock)
    {
    }

    std::weak_ptr<TMessageLoop> Loop;
    const std::thread::id Owner;
    asio::io_context& Ctx;
    std::function<void(int, int, int)> Notify;

    std::unique_ptr<TCountingStream> Plain;
    std::unique_ptr<TTlsStream> Tls;
    TSSLContextPtr TlsContext;
    std::unique_ptr<tcp::resolver> Resolver;
    std::unique_ptr<udp::socket> Udp;
    udp::endpoint UdpDest;
    bool UdpHasDest = false;
    std::unique_ptr<asio::steady_timer> Timer; // handshake and delayed-close limits

    std::atomic<int> State{wsClosed};
    bool Finished = false;
    bool Established = false;

    // Receiving.
    TBytes Block;
    TBytes Pending;
    size_t PendingPos = 0;
    std::deque<TDatagram> Datagrams;
    bool ReadInFlight = false;
    bool DataEventPosted = false;

    // Sending.
    mutable std::mutex SendLock;
    TBytes Queue;
    TBytes InFlight;
    bool WriteInFlight = false;
    bool FlushPosted = false;
    bool AcceptSends = false;
    bool CloseWhenFlushed = false;
    size_t Limit = DefaultSendBufferLimit;

    String PeerAddr;
    uint16_t PeerPort = 0;
    uint16_t LocalPort = 0;

    bool IsOwnerThread() const { return std::this_thread::get_id() == Owner; }

    tcp::socket* TcpSocket()
    {
        if (Tls)
            return &Tls->next_layer().Socket;
        if (Plain)
            return &Plain->Socket;
        return nullptr;
    }

    int Handle()
    {
        if (auto* s = TcpSocket(); s && s->is_open())
            return s->native_handle();
        if (Udp && Udp->is_open())
            return Udp->native_handle();
        return -1;
    }

    // ---- Events and posting

    void Raise(int kind, int code = 0, int extra = 0)
    {
        if (!Notify)
            return;
        auto notify = Notify; // the owner may go away inside
        notify(kind, code, extra);
    }

    void SetState(TSocketState value)
    {
        const int old = State.exchange(value);
        if (old != value)
            Raise(ceStateChanged, old, value);
    }

    // Runs on the owner thread from the loop, while the core exists.
    template <class F>
    void PostSelf(F proc)
    {
        if (auto loop = Loop.lock())
            loop->Post([weak = weak_from_this(), proc = std::move(proc)]() mutable {
                if (auto self = weak.lock())
                    proc(*self);
            });
    }

    // ---- Reading

    size_t Waiting() const { return Udp ? Datagrams.size() : Pending.size() - PendingPos; }

    void StartRead()
    {
        if (Finished || ReadInFlight || Waiting() > 0)
            return;
        auto self = shared_from_this();
        if (Udp) {
            ReadInFlight = true;
            auto from = std::make_shared<udp::endpoint>();
            Udp->async_receive_from(asio::buffer(Block), *from, [self, from](const asio::error_code& ec, size_t n) {
                self->DatagramDone(ec, n, *from);
            });
        } else if (Tls || Plain) {
            ReadInFlight = true;
            auto done = [self](const asio::error_code& ec, size_t n) { self->ReadDone(ec, n); };
            if (Tls)
                Tls->async_read_some(asio::buffer(Block), done);
            else
                Plain->async_read_some(asio::buffer(Block), done);
        }
    }

    void ReadDone(const asio::error_code& ec, size_t n)
    {
        ReadInFlight = false;
        if (Finished)
            return;
        if (n > 0) {
            Pending.assign(Block.begin(), Block.begin() + static_cast<ptrdiff_t>(n));
            PendingPos = 0;
        }
        if (ec) {
            PeerClosed(ec);
            return;
        }
        if (n > 0)
            RaiseDataAvailable();
        else
            StartRead();
    }

    void DatagramDone(const asio::error_code& ec, size_t n, const udp::endpoint& from)
    {
        ReadInFlight = false;
        if (Finished || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // A datagram error (an ICMP report) ends nothing; read on from the loop, not in a tight loop.
            PostSelf([](TSocketCore& c) { c.StartRead(); });
            return;
        }
        AddProcessInputTraffic(static_cast<int32_t>(n));
        Datagrams.push_back({TBytes(Block.begin(), Block.begin() + static_cast<ptrdiff_t>(n)), from});
        RaiseDataAvailable();
    }

    // The owner reads what it wants; reading goes on once everything has been taken. An owner that takes
    // only part gets another event; one that takes nothing is not asked again until it reads.
    void RaiseDataAvailable()
    {
        const size_t before = Waiting();
        Raise(ceDataAvailable, 0);
        if (Finished)
            return;
        const size_t after = Waiting();
        if (after == 0) {
            StartRead();
        } else if (after < before && !DataEventPosted) {
            DataEventPosted = true;
            PostSelf([](TSocketCore& c) {
                c.DataEventPosted = false;
                if (!c.Finished && c.Waiting() > 0)
                    c.RaiseDataAvailable();
            });
        }
    }

    int32_t Receive(void* buffer, int32_t len)
    {
        if (len <= 0 || !buffer)
            return 0;
        if (Udp) {
            String addr;
            uint16_t port = 0;
            return ReceiveFrom(buffer, len, addr, port);
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(len), Pending.size() - PendingPos);
        if (n == 0)
            return 0;
        std::memcpy(buffer, Pending.data() + PendingPos, n);
        PendingPos += n;
        if (PendingPos >= Pending.size())
            Drained();
        return static_cast<int32_t>(n);
    }

    int32_t ReceiveAll(TBuffer* buffer)
    {
        if (Udp) {
            int32_t total = 0;
            while (!Datagrams.empty()) {
                auto& d = Datagrams.front();
                if (buffer && !d.Data.empty())
                    buffer->AppendBuffer(d.Data);
                total += static_cast<int32_t>(d.Data.size());
                Datagrams.pop_front();
            }
            StartRead();
            return total;
        }
        const size_t n = Pending.size() - PendingPos;
        if (n == 0)
            return 0;
        if (buffer)
            buffer->AppendBuffer(Pending.data() + PendingPos, static_cast<int32_t>(n));
        Drained();
        return static_cast<int32_t>(n);
    }

    int32_t ReceiveFrom(void* buffer, int32_t len, String& fromAddr, uint16_t& fromPort)
    {
        if (Datagrams.empty() || len <= 0 || !buffer)
            return 0;
        auto d = std::move(Datagrams.front());
        Datagrams.pop_front();
        const size_t n = std::min<size_t>(static_cast<size_t>(len), d.Data.size());
        if (n > 0)
            std::memcpy(buffer, d.Data.data(), n);
        fromAddr = AddressText(d.From.address());
        fromPort = d.From.port();
        if (Datagrams.empty())
            StartRead();
        return static_cast<int32_t>(n);
    }

    void Drained()
    {
        Pending.clear();
        PendingPos = 0;
        StartRead();
    }

    // ---- Writing

    int32_t Send(const void* data, int32_t len)
    {
        if (len == 0)
            return 0;
        if (len < 0 || !data)
            return -1;
        if (Udp)
            return SendDatagram(nullptr, data, len);
        bool flushHere = false, post = false, overflow = false;
        {
            std::lock_guard g(SendLock);
            if (!AcceptSends)
                return -1;
            if (Queue.size() + InFlight.size() + static_cast<size_t>(len) > Limit) {
                AcceptSends = false;
                overflow = true;
            } else {
                const auto* p = static_cast<const uint8_t*>(data);
                Queue.insert(Queue.end(), p, p + len);
                if (!WriteInFlight && !FlushPosted) {
                    if (IsOwnerThread()) {
                        flushHere = true;
                    } else {
                        FlushPosted = true;
                        post = true;
                    }
                }
            }
        }
        if (overflow) {
            // The peer is not reading: this connection ends, the thread that sent goes on.
            PostSelf([](TSocketCore& c) { c.CloseNow(SocketErrorSendOverflow, false); });
            return -1;
        }
        if (post)
            PostSelf([](TSocketCore& c) { c.Flush(); });
        if (flushHere)
            Flush();
        return len;
    }

    void Flush()
    {
        {
            std::lock_guard g(SendLock);
            FlushPosted = false;
            if (Finished || WriteInFlight || Queue.empty() || !(Tls || Plain))
                return;
            InFlight.swap(Queue);
            Queue.clear();
            WriteInFlight = true;
        }
        auto self = shared_from_this();
        auto done = [self](const asio::error_code& ec, size_t n) { self->WriteDone(ec, n); };
        if (Tls)
            asio::async_write(*Tls, asio::buffer(InFlight), done);
        else
            asio::async_write(*Plain, asio::buffer(InFlight), done);
    }

    void WriteDone(const asio::error_code& ec, size_t n)
    {
        bool more = false;
        {
            std::lock_guard g(SendLock);
            WriteInFlight = false;
            if (InFlight.capacity() > 1024 * 1024)
                TBytes().swap(InFlight);
            else
                InFlight.clear();
            more = !Queue.empty();
        }
        if (Finished)
            return;
        if (ec) {
            CloseNow(CloseCode(ec), false);
            return;
        }
        Raise(ceSendData, 0, static_cast<int>(n));
        if (Finished)
            return;
        if (more) {
            Flush();
            return;
        }
        Raise(ceDataSent, 0);
        if (!Finished && CloseWhenFlushed)
            FinishDelayedClose();
    }

    int32_t SendDatagram(const udp::endpoint* dest, const void* data, int32_t len)
    {
        std::lock_guard g(SendLock);
        if (!AcceptSends || !Udp || !Udp->is_open())
            return -1;
        if (!dest) {
            if (!UdpHasDest)
                return -1;
            dest = &UdpDest;
        }
        const ssize_t n = ::sendto(Udp->native_handle(), data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   dest->data(), static_cast<socklen_t>(dest->size()));
        if (n < 0)
            return -1;
        AddProcessOutputTraffic(static_cast<int32_t>(n));
        return static_cast<int32_t>(n);
    }

    // ---- Connecting

    void ConnectTcp(const TOpenSettings& s, TSSLContextPtr context)
    {
        const uint16_t port = PortOrThrow(s.Port);
        TlsContext = std::move(context);
        SetStateQuiet(wsConnecting);
        asio::error_code ec;
        const auto literal = asio::ip::make_address(s.Addr, ec);
        if (!ec) {
            TryConnect(std::make_shared<std::vector<tcp::endpoint>>(1, tcp::endpoint(literal, port)), 0, s);
            return;
        }
        if (s.Addr.empty()) {
            PostSelf([](TSocketCore& c) { c.ConnectFailed(WSAHOST_NOT_FOUND); });
            return;
        }
        // The lookup blocks on the resolver's own thread; its result comes back through the loop.
        Resolver = std::make_unique<tcp::resolver>(Ctx);
        auto self = shared_from_this();
        Resolver->async_resolve(s.Addr, std::to_string(port), tcp::resolver::numeric_service,
                                [self, s](const asio::error_code& rec, tcp::resolver::results_type results) {
                                    if (self->Finished)
                                        return;
                                    if (rec || results.empty()) {
                                        self->ConnectFailed(WSAHOST_NOT_FOUND);
                                        return;
                                    }
                                    auto list = std::make_shared<std::vector<tcp::endpoint>>();
                                    for (const auto& r : results)
                                        list->push_back(r.endpoint());
                                    self->TryConnect(list, 0, s);
                                });
    }

    void TryConnect(std::shared_ptr<std::vector<tcp::endpoint>> list, size_t index, const TOpenSettings& s,
                    int lastError = ECONNREFUSED)
    {
        if (index >= list->size()) {
            PostSelf([lastError](TSocketCore& c) { c.ConnectFailed(lastError); });
            return;
        }
        const auto& target = (*list)[index];
        tcp::socket socket(Ctx);
        asio::error_code ec;
        socket.open(target.protocol(), ec);
        if (!ec && s.ReuseAddr)
            socket.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && (!IsAnyAddress(s.LocalAddr) || (s.LocalPort != "0" && !s.LocalPort.empty()))) {
            uint16_t localPort = 0;
            asio::error_code aec;
            auto local = IsAnyAddress(s.LocalAddr) ? asio::ip::address() : asio::ip::make_address(s.LocalAddr, aec);
            if (aec || !ParsePort(s.LocalPort.empty() ? "0" : s.LocalPort, localPort)) {
                ec = asio::error::invalid_argument;
            } else {
                if (IsAnyAddress(s.LocalAddr))
                    local = target.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                     : asio::ip::address(asio::ip::address_v4::any());
                if (local.is_v6() == target.address().is_v6())
                    socket.bind(tcp::endpoint(local, localPort), ec);
            }
        }
        if (ec) {
            TryConnect(list, index + 1, s, ec.value());
            return;
        }
        Plain = std::make_unique<TCountingStream>(std::move(socket));
        auto self = shared_from_this();
        Plain->Socket.async_connect(target, [self, list, index, s](const asio::error_code& cec) {
            if (self->Finished)
                return;
            if (cec) {
                self->Plain.reset();
                self->TryConnect(list, index + 1, s, cec.value());
                return;
            }
            self->TcpConnected();
        });
    }

    void TcpConnected()
    {
        auto& socket = Plain->Socket;
        asio::error_code ec;
        socket.set_option(tcp::no_delay(!TCPIPConfig().DisableTcpNoDelay), ec);
        RecordAddresses(socket);
        if (!TlsContext) {
            Establish();
            return;
        }
        Tls = std::make_unique<TTlsStream>(std::move(*Plain), TlsContext->Native());
        Plain.reset();
        auto self = shared_from_this();
        Tls->async_handshake(asio::ssl::stream_base::client, [self](const asio::error_code& hec) {
            if (self->Finished)
                return;
            if (hec) {
                self->ConnectFailed(hec.value());
                return;
            }
            self->Establish();
        });
    }

    void RecordAddresses(tcp::socket& socket)
    {
        asio::error_code ec;
        auto peer = socket.remote_endpoint(ec);
        if (!ec) {
            PeerAddr = AddressText(peer.address());
            PeerPort = peer.port();
        }
        auto local = socket.local_endpoint(ec);
        if (!ec)
            LocalPort = local.port();
    }

    void Establish()
    {
        Established = true;
        {
            std::lock_guard g(SendLock);
            AcceptSends = true;
        }
        SetState(wsConnected);
        if (Finished)
            return;
        Raise(ceConnected, 0);
        StartRead();
    }

    void ConnectFailed(int code)
    {
        if (Finished)
            return;
        CloseSockets();
        Finished = true;
        SetState(wsClosed);
        Raise(ceConnected, code);
    }

    // ---- Datagram sockets

    udp::endpoint DatagramEndpoint(const String& addr, uint16_t port)
    {
        if (IsAnyAddress(addr))
            return udp::endpoint(addr == "::" ? udp::v6() : udp::v4(), port);
        asio::error_code ec;
        auto a = asio::ip::make_address(addr, ec);
        if (ec) {
            // Datagram destinations are addresses in this system; a name is looked up here, once.
            udp::resolver resolver(Ctx);
            auto results = resolver.resolve(addr, std::to_string(port), ec);
            if (ec || results.empty())
                throw ESocketException("Host not found: " + addr, WSAHOST_NOT_FOUND);
            return results.begin()->endpoint();
        }
        return udp::endpoint(a, port);
    }

    void OpenDatagram(const udp::endpoint& bindTo, bool reuse)
    {
        asio::error_code ec;
        Udp = std::make_unique<udp::socket>(Ctx);
        Udp->open(bindTo.protocol(), ec);
        if (!ec && reuse)
            Udp->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            Udp->bind(bindTo, ec);
        if (ec) {
            Udp->close(ec);
            Udp.reset();
            Finished = true;
            throw ESocketException("Could not open the datagram socket on " + bindTo.address().to_string() + ":" +
                                       std::to_string(bindTo.port()) + ": " + ec.message(),
                                   ec.value());
        }
        LocalPort = Udp->local_endpoint(ec).port();
    }

    void ConnectUdp(const TOpenSettings& s)
    {
        const uint16_t port = PortOrThrow(s.Port);
        uint16_t localPort = 0;
        if (!ParsePort(s.LocalPort.empty() ? "0" : s.LocalPort, localPort))
            throw ESocketException("Invalid port \"" + s.LocalPort + "\"", EINVAL);
        const auto dest = DatagramEndpoint(s.Addr, port);
        auto local = DatagramEndpoint(s.LocalAddr, localPort);
        if (IsAnyAddress(s.LocalAddr))
            local = udp::endpoint(dest.protocol(), localPort);
        OpenDatagram(local, s.ReuseAddr);
        asio::error_code ec;
        if (s.MultiCast && dest.address().is_v4()) {
            if (local.address().is_v4() && !local.address().is_unspecified())
                Udp->set_option(asio::ip::multicast::outbound_interface(local.address().to_v4()), ec);
            Udp->set_option(asio::ip::multicast::hops(s.MultiCastIpTTL), ec);
            Udp->set_option(asio::ip::multicast::enable_loopback(true), ec);
        }
        {
            std::lock_guard g(SendLock);
            UdpDest = dest;
            UdpHasDest = true;
            AcceptSends = true;
        }
        PeerAddr = AddressText(dest.address());
        PeerPort = dest.port();
        Opened(wsConnected, true);
    }

    void ListenUdp(const TOpenSettings& s)
    {
        uint16_t port = 0;
        if (!ParsePort(s.Port.empty() ? s.LocalPort : s.Port, port))
            throw ESocketException("Invalid port \"" + s.Port + "\"", EINVAL);
        asio::error_code ec;
        const bool group = s.MultiCast && !s.MultiCastAddrStr.empty();
        asio::ip::address groupAddr;
        if (group) {
            groupAddr = asio::ip::make_address(s.MultiCastAddrStr, ec);
            if (ec || !groupAddr.is_multicast())
                throw ESocketException("Invalid multicast group \"" + s.MultiCastAddrStr + "\"", EINVAL);
        }
        // A socket bound to an interface address hears no group traffic here; it binds the group instead
        // and hears only what arrives on the interface it joined.
        const udp::endpoint bindTo = group ? udp::endpoint(groupAddr, port) : DatagramEndpoint(s.Addr, port);
        OpenDatagram(bindTo, s.ReuseAddr);
        if (group && groupAddr.is_v4()) {
            int all = 0;
            ::setsockopt(Udp->native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof(all));
            asio::ip::address_v4 iface;
            if (!IsAnyAddress(s.Addr)) {
                iface = asio::ip::make_address_v4(s.Addr, ec);
                if (ec)
                    iface = asio::ip::address_v4();
            }
            Udp->set_option(asio::ip::multicast::join_group(groupAddr.to_v4(), iface), ec);
            if (ec) {
                const String message = "Could not join " + s.MultiCastAddrStr + " on " + s.Addr + ": " + ec.message();
                CloseSockets();
                Finished = true;
                throw ESocketException(message, ec.value());
            }
        } else if (group) {
            Udp->set_option(asio::ip::multicast::join_group(groupAddr), ec);
        }
        {
            std::lock_guard g(SendLock);
            AcceptSends = true;
        }
        Opened(wsListening, false);
    }

    // The state events of a socket opened inside the owner's call come from the loop.
    void Opened(TSocketState state, bool connected)
    {
        const int old = State.exchange(state);
        Established = connected;
        PostSelf([old, state, connected](TSocketCore& c) {
            if (c.Finished)
                return;
            c.Raise(ceStateChanged, old, state);
            if (connected && !c.Finished)
                c.Raise(ceConnected, 0);
        });
        StartRead();
    }

    void SetStateQuiet(TSocketState state)
    {
        const int old = State.exchange(state);
        if (old != state)
            PostSelf([old, state](TSocketCore& c) { c.Raise(ceStateChanged, old, state); });
    }

    // ---- Closing

    void CloseSockets()
    {
        asio::error_code ec;
        if (Resolver)
            Resolver->cancel();
        if (Timer)
            Timer->cancel();
        if (auto* s = TcpSocket(); s && s->is_open()) {
            s->shutdown(asio::socket_base::shutdown_both, ec);
            s->close(ec);
        }
        std::lock_guard g(SendLock);
        AcceptSends = false;
        Queue.clear();
        if (Udp && Udp->is_open())
            Udp->close(ec);
    }

    // Closes now; the state and closed events run here (from the loop) or, deferred, from a posted call
    // when the owner closes inside its own call.
    void CloseNow(int code, bool deferEvents)
    {
        if (Finished)
            return;
        Finished = true;
        CloseSockets();
        Pending.clear();
        PendingPos = 0;
        Datagrams.clear();
        const int old = State.exchange(wsClosed);
        const bool raiseClosed = Established;
        auto events = [old, code, raiseClosed](TSocketCore& c) {
            if (old != wsClosed)
                c.Raise(ceStateChanged, old, wsClosed);
            if (raiseClosed)
                c.Raise(ceClosed, code);
        };
        if (deferEvents)
            PostSelf(std::move(events));
        else
            events(*this);
    }

    // Detaches the owner and closes without a word (owner thread).
    void Abandon()
    {
        Notify = nullptr;
        CloseNow(0, false);
    }

    void PeerClosed(const asio::error_code& ec)
    {
        if (Finished)
            return;
        if (Waiting() > 0) {
            Raise(ceDataAvailable, 0);
            if (Finished)
                return;
        }
        CloseNow(CloseCode(ec), false);
    }

    // Any thread: the close runs from the loop.
    void RequestClose()
    {
        {
            std::lock_guard g(SendLock);
            AcceptSends = false;
            Queue.clear();
        }
        PostSelf([](TSocketCore& c) { c.CloseNow(0, false); });
    }

    void RequestDelayedClose()
    {
        {
            std::lock_guard g(SendLock);
            AcceptSends = false;
        }
        PostSelf([](TSocketCore& c) { c.DelayedClose(); });
    }

    void DelayedClose()
    {
        if (Finished)
            return;
        bool idle;
        {
            std::lock_guard g(SendLock);
            idle = !WriteInFlight && Queue.empty();
        }
        if (idle) {
            FinishDelayedClose();
            return;
        }
        CloseWhenFlushed = true;
        Timer = std::make_unique<asio::steady_timer>(Ctx, std::chrono::milliseconds(DelayedCloseTimeoutMs));
        Timer->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            auto self = weak.lock();
            if (!ec && self)
                self->CloseNow(SocketErrorSendOverflow, false);
        });
    }

    void FinishDelayedClose()
    {
        asio::error_code ec;
        if (auto* s = TcpSocket(); s && s->is_open())
            s->shutdown(asio::socket_base::shutdown_send, ec);
        CloseNow(0, false);
    }
};

// The server's side of its listeners and handshakes, which outlive neither the server nor its loop.
struct TSocketServerState {
    TSocketServer* Server = nullptr;
    std::unordered_map<TSocketCore*, std::weak_ptr<TSocketCore>> Handshaking;
};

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
// Pause after an accept failure that is not the listener's end (out of descriptors).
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

// ---- TLS ---------------------------------------------------------------------------------------------------

String TSSLSettings::GetKeysRoot()
{
    String root = KeysRoot.empty() ? GetApplicationDir() : KeysRoot;
    if (!root.empty() && root.back() != '/')
        root += '/';
    return root;
}

void TSSLSettings::ResolveCertFiles()
{
    std::lock_guard g(gCertLock);
    if (gCertResolved)
        return;
    const String root = GetKeysRoot();
    auto resolve = [&](const char* name) { return FileExists(root + name) ? root + name : String(); };
    gCertFile = resolve("SSLCert");
    gKeyFile = resolve("SSLKey");
    gCAFile = resolve("SSLRootCert");
    gCertResolved = true;
}

bool TSSLSettings::CertFilesResolved()
{
    std::lock_guard g(gCertLock);
    return gCertResolved;
}

String TSSLSettings::CertFile()
{
    std::lock_guard g(gCertLock);
    return gCertFile;
}

String TSSLSettings::PrivKeyFile()
{
    std::lock_guard g(gCertLock);
    return gKeyFile;
}

String TSSLSettings::CAFile()
{
    std::lock_guard g(gCertLock);
    return gCAFile;
}

void TSSLSettings::ResetResolvedCertFiles()
{
    std::lock_guard g(gCertLock);
    gCertResolved = false;
    gCertFile.clear();
    gKeyFile.clear();
    gCAFile.clear();
}

TSSLContext::TSSLContext() = default;
TSSLContext::~TSSLContext() = default;

asio::ssl::context& TSSLContext::Native()
{
    return *FNative;
}

TSSLContextPtr TSSLContextFactory::CreateSSLContext()
{
    auto result = std::make_shared<TSSLContext>();
    result->FNative = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    SSL_CTX* ctx = result->FNative->native_handle();
    if (!TSSLSettings::CipherList.empty())
        SSL_CTX_set_cipher_list(ctx, TSSLSettings::CipherList.c_str());
    if (!TSSLSettings::CryptoGroups.empty())
        SSL_CTX_set1_groups_list(ctx, TSSLSettings::CryptoGroups.c_str());
    SSL_CTX_set_min_proto_version(ctx, ProtocolVersion(TSSLSettings::MinVersion));
    SSL_CTX_set_max_proto_version(ctx, ProtocolVersion(TSSLSettings::MaxVersion));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

    TSSLSettings::ResolveCertFiles();
    const String root = TSSLSettings::GetKeysRoot();
    const String cert = TSSLSettings::CertFile(), key = TSSLSettings::PrivKeyFile(), ca = TSSLSettings::CAFile();
    if (!ca.empty())
        SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
    if (cert.empty()) {
        result->FLoadError = "certificate file " + root + "SSLCert not found";
    } else if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
        result->FLoadError = "certificate file " + cert + " could not be loaded";
    } else if (key.empty()) {
        result->FLoadError = "private key file " + root + "SSLKey not found";
    } else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        result->FLoadError = "private key file " + key + " could not be loaded";
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        result->FLoadError = "private key file " + key + " does not match certificate file " + cert;
    } else {
        result->FCertificateLoaded = true;
    }
    return result;
}

// ---- TBaseSocket ------------------------------------------------------------------------------------------

TBaseSocket::TBaseSocket() = default;

TBaseSocket::~TBaseSocket()
{
    ReleaseRawSocket();
}

void TBaseSocket::CreateRawSocket()
{
    ReleaseRawSocket();
    FLoop = TMessageLoop::Current();
    FCore = std::make_shared<TSocketCore>(FLoop);
    FCore->Limit = FSendBufferLimit;
    FCore->Notify = [this](int kind, int code, int extra) { CoreEvent(kind, code, extra); };
    if (FSslEnable)
        FSslContext = TSSLContextFactory::CreateSSLContext();
}

void TBaseSocket::ReleaseRawSocket()
{
    if (FCore) {
        FCore->Abandon();
        FCore.reset();
    }
    FSslContext.reset();
}

void TBaseSocket::Connect()
{
    Closing = false;
    CreateRawSocket();
    TOpenSettings s{Addr, Port, LocalAddr, LocalPort, MultiCast, MultiCastAddrStr, MultiCastIpTTL, ReuseAddr};
    if (SameTextAZ(Proto, "udp"))
        FCore->ConnectUdp(s);
    else
        FCore->ConnectTcp(s, FSslEnable ? FSslContext : nullptr);
}

void TBaseSocket::ListenDatagram()
{
    Closing = false;
    CreateRawSocket();
    TOpenSettings s{Addr, Port, LocalAddr, LocalPort, MultiCast, MultiCastAddrStr, MultiCastIpTTL, ReuseAddr};
    FCore->ListenUdp(s);
}

void TBaseSocket::Close()
{
    if (!FCore)
        return;
    Closing = true;
    if (FCore->IsOwnerThread())
        FCore->CloseNow(0, true);
    else
        FCore->RequestClose();
}

int32_t TBaseSocket::Receive(void* Buffer, int32_t Len)
{
    return FCore ? FCore->Receive(Buffer, Len) : 0;
}

int32_t TBaseSocket::Send(const void* Data, int32_t Len)
{
    return FCore ? FCore->Send(Data, Len) : -1;
}

int32_t TBaseSocket::SendStr(const String& Data)
{
    if (!FCore)
        return -1;
    const AnsiString bytes = StringToAnsi(Data);
    return FCore->Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TSocketState TBaseSocket::State() const
{
    return FCore ? static_cast<TSocketState>(FCore->State.load()) : wsClosed;
}

String TBaseSocket::GetPeerAddr() const
{
    return FCore ? FCore->PeerAddr : String();
}

uint16_t TBaseSocket::GetPeerPort() const
{
    return FCore ? FCore->PeerPort : 0;
}

uint16_t TBaseSocket::GetBoundPort() const
{
    return FCore ? FCore->LocalPort : 0;
}

void TBaseSocket::SetSslEnable(bool Value)
{
    FSslEnable = Value;
    if (Value && !FSslContext)
        FSslContext = TSSLContextFactory::CreateSSLContext();
}

void TBaseSocket::SetSendBufferLimit(size_t Value)
{
    FSendBufferLimit = Value;
    if (FCore) {
        std::lock_guard g(FCore->SendLock);
        FCore->Limit = Value;
    }
}

size_t TBaseSocket::SendBufferedBytes() const
{
    if (!FCore)
        return 0;
    std::lock_guard g(FCore->SendLock);
    return FCore->Queue.size() + FCore->InFlight.size();
}

void TBaseSocket::SetSocketRcvBufSize(int32_t Size)
{
    if (FCore)
        SetBufferOption(FCore->Handle(), SO_RCVBUF, Size);
}

void TBaseSocket::SetSocketSndBufSize(int32_t Size)
{
    if (FCore)
        SetBufferOption(FCore->Handle(), SO_SNDBUF, Size);
}

int32_t TBaseSocket::GetSocketRcvBufSize() const
{
    return FCore ? GetBufferOption(FCore->Handle(), SO_RCVBUF) : -1;
}

int32_t TBaseSocket::GetSocketSndBufSize() const
{
    return FCore ? GetBufferOption(FCore->Handle(), SO_SNDBUF) : -1;
}

void TBaseSocket::ChangeState(TSocketState OldState, TSocketState NewState)
{
    if (OnChangeState)
        OnChangeState(*this, OldState, NewState);
}

void TBaseSocket::CoreEvent(int Kind, int Code, int Extra)
{
    try {
        switch (Kind) {
        case ceConnected:
            if (OnSessionConnected)
                OnSessionConnected(*this, Code);
            break;
        case ceClosed:
            if (OnSessionClosed)
                OnSessionClosed(*this, Code);
            break;
        case ceDataAvailable:
            if (OnDataAvailable)
                OnDataAvailable(*this, Code);
            break;
        case ceDataSent:
            if (OnDataSent)
                OnDataSent(*this, Code);
            break;
        case ceStateChanged:
            ChangeState(static_cast<TSocketState>(Code), static_cast<TSocketState>(Extra));
            break;
        case ceError:
            if (OnError)
                OnError(*this);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        bool canClose = false;
        try {
            if (OnBgException)
                OnBgException(*this, e, canClose);
        } catch (...) {
        }
        if (canClose)
            Close();
    } catch (...) {
    }
}

int32_t TTCPSocket::Receive(TBuffer* Buffer)
{
    return Core() ? Core()->ReceiveAll(Buffer) : 0;
}

TUDPSocket::TUDPSocket()
{
    Proto = "udp";
}

void TUDPSocket::Listen()
{
    ListenDatagram();
}

int32_t TUDPSocket::ReceiveFrom(void* Buffer, int32_t Len, String& FromAddr, uint16_t& FromPort)
{
    return Core() ? Core()->ReceiveFrom(Buffer, Len, FromAddr, FromPort) : 0;
}

int32_t TUDPSocket::SendTo(const String& DestAddr, uint16_t DestPort, const void* Data, int32_t Len)
{
    if (!Core() || Len < 0 || (!Data && Len > 0))
        return -1;
    asio::error_code ec;
    const auto addr = asio::ip::make_address(DestAddr, ec);
    if (ec)
        return -1;
    const udp::endpoint dest(addr, DestPort);
    return Core()->SendDatagram(&dest, Data, Len);
}

void TUDPSocket::ChangeState(TSocketState OldState, TSocketState NewState)
{
    if (NewState == wsConnected || NewState == wsListening) {
        SetSocketRcvBufSize(5242880);
        SetSocketSndBufSize(1048576);
    }
    TBaseSocket::ChangeState(OldState, NewState);
}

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
    try {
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
    } catch (const std::exception& e) {
        bool canClose = false;
        try {
            if (OnBgException)
                OnBgException(*this, e, canClose);
        } catch (...) {
        }
        if (canClose)
            Close();
    } catch (...) {
    }
}

// ---- TSocketServer ---------------------------------------------------------------------------------------

TSocketServer::TSocketServer()
    : FLoop(TMessageLoop::Current()), FState(std::make_shared<TSocketServerState>())
{
    FState->Server = this;
    FClientFactory = [] { return std::make_unique<TServerSocketClient>(); };
}

TSocketServer::~TSocketServer()
{
    FState->Server = nullptr;
    StopListen();
    for (auto& [raw, weak] : FState->Handshaking)
        if (auto core = weak.lock())
            core->Abandon();
    FState->Handshaking.clear();
    auto clients = std::move(FClients);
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
            // Out of descriptors or memory: try again shortly instead of spinning on the failure.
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
                auto core = std::make_shared<TSocketCore>(server->FLoop);
                core->Limit = server->ClientSendBufferLimit;
                asio::error_code oec;
                socket.set_option(tcp::no_delay(!TCPIPConfig().DisableTcpNoDelay), oec);
                core->RecordAddresses(socket);
                if (!L->Ssl) {
                    core->Plain = std::make_unique<TCountingStream>(std::move(socket));
                    server->Accepted(core);
                    return;
                }
                core->TlsContext = server->FSslContext;
                core->Tls = std::make_unique<TTlsStream>(TCountingStream(std::move(socket)),
                                                         server->FSslContext->Native());
                state->Handshaking[core.get()] = core;
                core->Timer = std::make_unique<asio::steady_timer>(server->FLoop->Context(),
                                                                   std::chrono::milliseconds(HandshakeTimeoutMs));
                std::weak_ptr<TSocketCore> weak = core;
                core->Timer->async_wait([weak](const asio::error_code& tec) {
                    if (auto c = weak.lock(); c && !tec)
                        c->CloseSockets(); // the handshake then fails
                });
                core->Tls->async_handshake(asio::ssl::stream_base::server, [core, state](const asio::error_code& hec) {
                    state->Handshaking.erase(core.get());
                    if (core->Timer)
                        core->Timer->cancel();
                    if (!state->Server || core->Finished || hec) {
                        core->Abandon();
                        return;
                    }
                    state->Server->Accepted(core);
                });
            },
            error);
        // An accept handler may have freed the server.
        if (state->Server)
            state->Server->StartAccept(L);
    });
}

void TSocketServer::Accepted(const std::shared_ptr<TSocketCore>& Core)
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
    Core->Notify = [raw](int kind, int code, int extra) { raw->CoreEvent(kind, code, extra); };
    Core->Established = true;
    Core->State.store(wsConnected);
    {
        std::lock_guard g(Core->SendLock);
        Core->AcceptSends = true;
    }
    FClients.push_back(std::move(client));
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
    auto it = std::find_if(FClients.begin(), FClients.end(), [Client](const auto& c) { return c.get() == Client; });
    if (it == FClients.end())
        return;
    std::unique_ptr<TServerSocketClient> owned = std::move(*it);
    FClients.erase(it);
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

TServerSocketClient* TSocketServer::Client(int Index) const
{
    if (Index < 0 || Index >= ClientCount())
        return nullptr;
    return FClients[static_cast<size_t>(Index)].get();
}

void TSocketServer::DisconnectAll()
{
    for (auto& c : FClients)
        c->Close();
}

// ---- Local addresses ---------------------------------------------------------------------------------------

TStringArray GetLocalIPList()
{
    TStringArray others, loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return others;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const String text = asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string();
        auto& target = (i->ifa_flags & IFF_LOOPBACK) ? loopback : others;
        if (std::find(target.begin(), target.end(), text) == target.end())
            target.push_back(text);
    }
    ::freeifaddrs(list);
    return others.empty() ? loopback : others;
}

} // namespace fc
