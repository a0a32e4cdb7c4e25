/*
 * Drives one TCP, TLS or UDP socket on a message loop's context and reports to its owner through
 * the Notify callback as state, connect, data-available, data-sent and close events. Stream reads
 * land in the single Block buffer, and the unread window PendingPos..PendingEnd (or, for UDP, the
 * Datagrams queue) must be emptied through Receive, ReceiveAll or ReceiveFrom before the next read
 * is armed. Sends from any thread append to Queue under SendLock, and Flush swaps Queue into
 * InFlight for one asynchronous write at a time. Connects try each endpoint in turn, optionally
 * wrap the stream in TLS, then Establish. Closing sets Finished, which the completion handlers
 * check before acting.
 */
#include "USocketCore.h"

#include "UBuffer.h"
#include "UMessageLoop.h"
#include "UTTCPIPConfig.h"
#include "UTTrafego.h"
#include "UTlsStream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fc {

namespace {

// What the owner may read itself in one data event before the loop serves the other sockets.
constexpr size_t ReadNowPerEvent = 4 * SocketReceiveBlock;

} // namespace

// Zero-timeout poll, so it never blocks. It is also true when the socket has an error or hangup,
// because poll reports those even when unrequested.
bool HasBytesNow(tcp::socket& socket)
{
    pollfd p{socket.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Accepts only 1 to 5 plain decimal digits with a value up to 65535. For example "00080" gives 80,
// while "65536", "-1" and " 80" fail. On failure port is left unchanged.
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

// An empty address counts as the wildcard, just like the two explicit any-addresses.
bool IsAnyAddress(const String& addr)
{
    return addr.empty() || addr == "0.0.0.0" || addr == "::";
}

// Prints an IPv4-mapped IPv6 address in its IPv4 form, so a dual-stack socket reports peers the
// same way as an IPv4 one.
String AddressText(const asio::ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// A clean end gives 0: no error, end of stream, or a TLS peer that closed without a close-notify.
// Anything else passes the raw error value through.
int CloseCode(const asio::error_code& ec)
{
    if (!ec || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return 0;
    return ec.value();
}

// Does nothing without a handle. The setsockopt result is ignored, so a refused size goes
// unreported.
void SetBufferOption(int handle, int option, int32_t size)
{
    if (handle >= 0)
        ::setsockopt(handle, SOL_SOCKET, option, &size, sizeof(size));
}

// Returns -1 both when there is no open handle and when the query fails.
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

// Keeps the loop's owner thread and I/O context, which IsOwnerThread and every asynchronous
// operation here rely on.
TSocketCore::TSocketCore(const std::shared_ptr<TMessageLoop>& loop)
    : Loop(loop), Owner(loop->OwnerThread()), Ctx(loop->Context())
{
}

TSocketCore::~TSocketCore()
{
    // DropQueued wins only while the stage is still qsQueued, so the queued descriptor is closed
    // here only if TakeQueued never claimed it.
    if (DropQueued()) ::close(QueuedFd);
}

bool TSocketCore::TakeQueued()
{
    // Both claims compare-exchange away from qsQueued, so exactly one of TakeQueued and DropQueued
    // can succeed.
    int queued = qsQueued;
    return QueueStage.compare_exchange_strong(queued, qsTaken);
}

bool TSocketCore::DropQueued()
{
    int queued = qsQueued;
    return QueueStage.compare_exchange_strong(queued, qsDropped);
}

tcp::socket* TSocketCore::TcpSocket()
{
    // After the TLS handshake the plain stream has moved into Tls and Plain is empty, so the TCP
    // socket is reached through the TLS layer's lower stream.
    if (Tls)
        return &Tls->next_layer().Socket;
    if (Plain)
        return &Plain->Socket;
    return nullptr;
}

int TSocketCore::Handle()
{
    if (auto* s = TcpSocket(); s && s->is_open())
        return s->native_handle();
    if (Udp && Udp->is_open())
        return Udp->native_handle();
    return -1;
}

void TSocketCore::Raise(int kind, int code, int extra)
{
    // After Abandon clears Notify, every event is dropped here.
    if (!Notify)
        return;
    auto notify = Notify; // the owner may go away inside
    notify(kind, code, extra);
}

void TSocketCore::SetState(TSocketState value)
{
    // The event carries the old and new state and is raised only on a real change.
    const int old = State.exchange(value);
    if (old != value)
        Raise(ceStateChanged, old, value);
}

void TSocketCore::StartRead()
{
    // One read at a time, none after Finished, and none while unread bytes or datagrams still wait
    // for the owner.
    if (Finished || ReadInFlight || Waiting() > 0)
        return;
    auto self = shared_from_this();
    // A stream waits for its first bytes before it takes a read area (a TLS one unless its library holds bytes
    // already); a datagram socket takes it at once. A wait wakes only for what comes after the loop last looked (a
    // client's connect may have brought the server's first bytes with it): bytes already there are read.
    tcp::socket* stream = TcpSocket();
    if (Block.empty() && stream && !ReadEnd && !HasBytesNow(*stream) && !(Tls && Tls->HasPending())) {
        ReadInFlight = true;
        stream->async_wait(tcp::socket::wait_read, [self](const asio::error_code& ec) {
            self->ReadInFlight = false;
            // Close may have happened while the wait was pending; Finished stops the handler from
            // touching the socket.
            if (self->Finished)
                return;
            if (ec) {
                self->ReadEnd = ec;
                self->PeerClosed(ec);
                return;
            }
            // The read area is allocated only now that bytes are known to be coming, so idle
            // streams hold no block.
            self->Block.resize(self->BlockSize);
            self->StartRead();
        });
        return;
    }
    if (Block.size() < BlockSize)
        Block.resize(BlockSize);
    if (Udp) {
        ReadInFlight = true;
        auto from = std::make_shared<udp::endpoint>();
        Udp->async_receive_from(asio::buffer(Block), *from, [self, from](const asio::error_code& ec, size_t n) {
            self->DatagramDone(ec, n, *from);
        });
    } else if (Tls || Plain) {
        ReadInFlight = true;
        auto done = [self](const asio::error_code& ec, size_t n) { self->ReadDone(ec, n); };
        // An error already seen by ReadNow is delivered through the loop instead of a new read, so
        // PeerClosed runs from a completion as usual and not re-entrantly from here.
        if (ReadEnd)
            asio::post(Ctx, [self, ec = ReadEnd] { self->ReadDone(ec, 0); });
        else if (Tls)
            Tls->AsyncReadSome(asio::buffer(Block), done);
        else
            Plain->async_read_some(asio::buffer(Block), done);
    }
}

void TSocketCore::ReadDone(const asio::error_code& ec, size_t n)
{
    ReadInFlight = false;
    // Bytes that arrive together with an error still become the pending window, so PeerClosed can
    // hand them out in one last data event before closing.
    if (Finished)
        return;
    if (n > 0) {
        PendingPos = 0;
        PendingEnd = n;
    }
    if (ec) {
        ReadEnd = ec;
        PeerClosed(ec);
        return;
    }
    if (n > 0)
        RaiseDataAvailable();
    else
        StartRead();
}

void TSocketCore::DatagramDone(const asio::error_code& ec, size_t n, const udp::endpoint& from)
{
    ReadInFlight = false;
    // operation_aborted means the socket was closed or cancelled; no further read is armed.
    if (Finished || ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // A datagram error (an ICMP report) ends nothing; read on from the loop, not in a tight loop.
        PostSelf([](TSocketCore& c) { c.StartRead(); });
        return;
    }
    AddProcessInputTraffic(static_cast<int32_t>(n));
    // Each datagram is copied out of Block into its own entry, so Block can be reused by the next
    // receive.
    Datagrams.push_back({TBytes(Block.begin(), Block.begin() + static_cast<ptrdiff_t>(n)), from});
    RaiseDataAvailable();
}

void TSocketCore::RaiseDataAvailable()
{
    // For example, suppose 1000 bytes wait: if the handler takes all of them, the next read
    // starts; if it takes 400, Taken changes and another event is posted for the remaining 600; if
    // it takes none, no new event comes until a Receive call.
    const uint64_t taken = Taken;
    RaiseDataEvent();
    if (Finished)
        return;
    if (Waiting() == 0)
        StartRead();
    else if (Taken != taken)
        PostDataEvent();
}

void TSocketCore::PostDataEvent()
{
    // DataEventPosted allows at most one posted data event in the queue at a time.
    if (DataEventPosted)
        return;
    DataEventPosted = true;
    PostSelf([](TSocketCore& c) {
        c.DataEventPosted = false;
        // By the time the posted event runs, the owner may have drained the data or closed the
        // socket, so both are checked again.
        if (!c.Finished && c.Waiting() > 0)
            c.RaiseDataAvailable();
    });
}

void TSocketCore::RaiseDataEvent()
{
    // The previous flag is restored instead of being cleared, so a data event raised inside
    // another keeps the outer one marked as in-event.
    const bool outer = InDataEvent;
    InDataEvent = true;
    // Each event gets a fresh allowance for direct reads through ReadNow.
    ReadNowBudget = ReadNowPerEvent;
    Raise(ceDataAvailable, 0);
    InDataEvent = outer;
}

int32_t TSocketCore::Receive(void* buffer, int32_t len)
{
    if (len <= 0 || !buffer)
        return 0;
    // A datagram socket hands out one datagram per call and discards its sender.
    if (Udp) {
        String addr;
        uint16_t port = 0;
        return ReceiveFrom(buffer, len, addr, port);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const auto want = static_cast<size_t>(len);
    size_t n = std::min(want, Waiting());
    if (n > 0) {
        std::memcpy(out, Block.data() + PendingPos, n);
        PendingPos += n;
    }
    // Once the pending window is empty, an owner-thread handler may read further straight from the
    // socket within its budget.
    if (n < want && CanReadNow())
        n += ReadNow(out + n, want - n);
    if (n == 0)
        return 0;
    // For streams, Taken counts bytes; ReceiveAll and ReceiveFrom count datagrams for UDP.
    Taken += n;
    if (Waiting() == 0)
        Drained();
    else if (!InDataEvent)
        PostDataEvent(); // a short read from outside an event: nothing else would tell of the rest
    return static_cast<int32_t>(n);
}

bool TSocketCore::CanReadNow() const
{
    // Direct reads are limited to plain TCP inside a data event on the owner thread, with no
    // asynchronous read pending, no end already seen and nothing buffered. TLS is excluded because
    // its records cannot be read around the stream.
    return InDataEvent && Plain && !Tls && !Finished && !ReadInFlight && !ReadEnd && Waiting() == 0 &&
           ReadNowBudget > 0 && IsOwnerThread();
}

size_t TSocketCore::ReadNow(uint8_t* out, size_t want)
{
    asio::error_code ec;
    // The socket is switched to non-blocking once and stays that way, so a direct read never
    // stalls the loop.
    if (!NonBlocking) {
        Plain->Socket.non_blocking(true, ec);
        if (ec)
            return 0;
        NonBlocking = true;
    }
    // What passes the request waits in Block, so the small reads of a packet's head cost no extra call.
    const std::array<asio::mutable_buffer, 2> areas{asio::buffer(out, want), asio::buffer(Block)};
    const size_t n = Plain->ReadSomeNow(areas, ec);
    // A short read took everything the system held: what comes later comes with the next event, without
    // another call that would find nothing.
    ReadNowBudget = n < want + Block.size() ? 0 : ReadNowBudget - std::min(n, ReadNowBudget);
    const size_t direct = std::min(n, want);
    PendingPos = 0;
    // Bytes beyond what the caller asked for sit at the start of Block and become the new pending
    // window.
    PendingEnd = n - direct;
    // The end is left to the next read, so the closing events come as they always do.
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted)
        ReadEnd = ec;
    return direct;
}

int32_t TSocketCore::ReceiveAll(TBuffer* buffer)
{
    // Every queued datagram is appended back to back with its boundaries and senders lost. A null
    // buffer discards them.
    if (Udp) {
        int32_t total = 0;
        while (!Datagrams.empty()) {
            auto& d = Datagrams.front();
            if (buffer && !d.Data.empty())
                buffer->AppendBuffer(d.Data);
            total += static_cast<int32_t>(d.Data.size());
            Datagrams.pop_front();
            ++Taken;
        }
        // The queue is empty now, so the next receive can be armed.
        StartRead();
        return total;
    }
    const size_t n = Waiting();
    if (n == 0)
        return 0;
    if (buffer)
        buffer->AppendBuffer(Block.data() + PendingPos, static_cast<int32_t>(n));
    Taken += n;
    Drained();
    return static_cast<int32_t>(n);
}

int32_t TSocketCore::ReceiveFrom(void* buffer, int32_t len, String& fromAddr, uint16_t& fromPort)
{
    // A datagram longer than len is truncated and its remainder is lost, because the whole entry
    // is popped.
    if (Datagrams.empty() || len <= 0 || !buffer)
        return 0;
    auto d = std::move(Datagrams.front());
    Datagrams.pop_front();
    ++Taken;
    const size_t n = std::min<size_t>(static_cast<size_t>(len), d.Data.size());
    if (n > 0)
        std::memcpy(buffer, d.Data.data(), n);
    fromAddr = AddressText(d.From.address());
    fromPort = d.From.port();
    // The next receive is armed only when the last queued datagram has been taken.
    if (Datagrams.empty())
        StartRead();
    return static_cast<int32_t>(n);
}

void TSocketCore::Drained()
{
    PendingPos = 0;
    PendingEnd = 0;
    // Inside a data event, RaiseDataAvailable arms the next read after the handler returns, so it
    // is not started here.
    if (!InDataEvent)
        StartRead();
}

int32_t TSocketCore::Send(const void* data, int32_t len)
{
    // A zero-length send succeeds trivially; a negative length or null data fails with -1.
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
        // Limit bounds bytes queued plus bytes being written. Crossing it refuses this send and
        // all later ones.
        if (Queue.size() + InFlight.size() + static_cast<size_t>(len) > Limit) {
            AcceptSends = false;
            overflow = true;
        } else {
            const auto* p = static_cast<const uint8_t*>(data);
            Queue.insert(Queue.end(), p, p + len);
            // At most one flush is outstanding. The owner thread flushes inline; other threads
            // post one flush, guarded by FlushPosted.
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
    // A success means queued, not sent; ceDataSent reports when the queue has gone out.
    return len;
}

void TSocketCore::Flush()
{
    {
        std::lock_guard g(SendLock);
        FlushPosted = false;
        // The flag is cleared before the early-return checks, so a posted flush that finds nothing
        // to do still lets the next Send post again.
        if (Finished || WriteInFlight || Queue.empty() || !(Tls || Plain))
            return;
        // The swap hands the queued bytes to the write without copying. Queue gets InFlight's
        // emptied storage to reuse.
        InFlight.swap(Queue);
        Queue.clear();
        WriteInFlight = true;
    }
    auto self = shared_from_this();
    auto done = [self](const asio::error_code& ec, size_t n) { self->WriteDone(ec, n); };
    if (Tls)
        Tls->AsyncWrite(asio::buffer(InFlight), done);
    else
        asio::async_write(*Plain, asio::buffer(InFlight), done);
}

void TSocketCore::WriteDone(const asio::error_code& ec, size_t n)
{
    bool more = false;
    {
        std::lock_guard g(SendLock);
        WriteInFlight = false;
        // A buffer grown past 1 MiB by a burst is released; a smaller one keeps its capacity for
        // the next write.
        if (InFlight.capacity() > 1024 * 1024)
            TBytes().swap(InFlight);
        else
            InFlight.clear();
        // Sends that arrived during the write decide whether another write follows.
        more = !Queue.empty();
    }
    if (Finished)
        return;
    if (ec) {
        CloseNow(CloseCode(ec), false);
        return;
    }
    // Each Raise may close the socket from inside the handler, hence the Finished check after it.
    Raise(ceSendData, 0, static_cast<int>(n));
    if (Finished)
        return;
    if (more) {
        Flush();
        return;
    }
    Raise(ceDataSent, 0);
    // When a delayed close was waiting for the queue to empty, it completes here.
    if (!Finished && CloseWhenFlushed)
        FinishDelayedClose();
}

int32_t TSocketCore::SendDatagram(const udp::endpoint* dest, const void* data, int32_t len)
{
    // The lock makes the destination and AcceptSends consistent with ConnectUdp and CloseSockets
    // on other threads.
    std::lock_guard g(SendLock);
    if (!AcceptSends || !Udp || !Udp->is_open())
        return -1;
    if (!dest) {
        if (!UdpHasDest)
            return -1;
        dest = &UdpDest;
    }
    // The send never blocks and never raises SIGPIPE. A full buffer or any error returns -1, and
    // nothing is queued for later.
    const ssize_t n = ::sendto(Udp->native_handle(), data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
                               dest->data(), static_cast<socklen_t>(dest->size()));
    if (n < 0)
        return -1;
    AddProcessOutputTraffic(static_cast<int32_t>(n));
    return static_cast<int32_t>(n);
}

void TSocketCore::ConnectTcp(const TOpenSettings& s, TSSLContextPtr context)
{
    const uint16_t port = PortOrThrow(s.Port);
    TlsContext = std::move(context);
    SetStateQuiet(wsConnecting);
    asio::error_code ec;
    // A literal address skips the resolver and is tried as the only endpoint.
    const auto literal = asio::ip::make_address(s.Addr, ec);
    if (!ec) {
        TryConnect(std::make_shared<std::vector<tcp::endpoint>>(1, tcp::endpoint(literal, port)), 0, s);
        return;
    }
    if (s.Addr.empty()) {
        // An empty host fails through the loop, so the connect event arrives after this call has
        // returned.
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
                                // Once closed, CloseSockets has cancelled the resolver and the
                                // Finished check ignores the late result. An empty result counts
                                // as not found.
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

void TSocketCore::TryConnect(std::shared_ptr<std::vector<tcp::endpoint>> list, size_t index, const TOpenSettings& s,
                             int lastError)
{
    // Past the last endpoint, the failure reports the error from the last attempt.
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
    // A local bind happens only when a specific local address or a non-zero local port is set.
    if (!ec && (!IsAnyAddress(s.LocalAddr) || (s.LocalPort != "0" && !s.LocalPort.empty()))) {
        uint16_t localPort = 0;
        asio::error_code aec;
        auto local = IsAnyAddress(s.LocalAddr) ? asio::ip::address() : asio::ip::make_address(s.LocalAddr, aec);
        if (aec || !ParsePort(s.LocalPort.empty() ? "0" : s.LocalPort, localPort)) {
            ec = asio::error::invalid_argument;
        } else {
            // A wildcard local address follows the target's family. For example, a LocalPort of
            // "5000" toward an IPv6 target binds [::]:5000.
            if (IsAnyAddress(s.LocalAddr))
                local = target.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                 : asio::ip::address(asio::ip::address_v4::any());
            // A local address of the other family is not bound at all, and the system picks the
            // local end.
            if (local.is_v6() == target.address().is_v6())
                socket.bind(tcp::endpoint(local, localPort), ec);
        }
    }
    // Any setup error moves on to the next endpoint with that error as the candidate failure code.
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
            // The failed stream is dropped before the next endpoint creates its own.
            self->Plain.reset();
            self->TryConnect(list, index + 1, s, cec.value());
            return;
        }
        self->TcpConnected();
    });
}

void TSocketCore::TcpConnected()
{
    auto& socket = Plain->Socket;
    asio::error_code ec;
    // The option error is ignored; a connection without it still works.
    socket.set_option(tcp::no_delay(!TCPIPConfig().DisableTcpNoDelay), ec);
    RecordAddresses(socket);
    if (!TlsContext) {
        Establish();
        return;
    }
    // The TLS stream takes over the connected plain stream, so Plain is emptied right after.
    Tls = std::make_unique<TTlsStream>(std::move(*Plain), TlsContext->Native().native_handle(), TTlsStream::tsClient);
    Plain.reset();
    auto self = shared_from_this();
    Tls->AsyncHandshake([self](const asio::error_code& hec) {
        if (self->Finished)
            return;
        if (hec) {
            // A handshake failure is reported with the handshake's own error code through the
            // connect event.
            self->ConnectFailed(hec.value());
            return;
        }
        self->Establish();
    });
}

void TSocketCore::RecordAddresses(tcp::socket& socket)
{
    asio::error_code ec;
    // An endpoint that cannot be read leaves the previously recorded value as it was.
    auto peer = socket.remote_endpoint(ec);
    if (!ec) {
        PeerAddr = AddressText(peer.address());
        PeerPort = peer.port();
    }
    auto local = socket.local_endpoint(ec);
    if (!ec)
        LocalPort = local.port();
}

void TSocketCore::Establish()
{
    Established = true;
    {
        // AcceptSends is read by Send on other threads, so it changes only under SendLock.
        std::lock_guard g(SendLock);
        AcceptSends = true;
    }
    SetState(wsConnected);
    // The state-change handler may have closed the socket, so nothing more is raised after that.
    if (Finished)
        return;
    Raise(ceConnected, 0);
    StartRead();
}

void TSocketCore::ConnectFailed(int code)
{
    if (Finished)
        return;
    // The connection never became established, so the failure goes out as a connect event with a
    // non-zero code and no close event follows.
    CloseSockets();
    Finished = true;
    SetState(wsClosed);
    Raise(ceConnected, code);
}

udp::endpoint TSocketCore::DatagramEndpoint(const String& addr, uint16_t port)
{
    if (IsAnyAddress(addr))
        return udp::endpoint(addr == "::" ? udp::v6() : udp::v4(), port);
    asio::error_code ec;
    auto a = asio::ip::make_address(addr, ec);
    if (ec) {
        // Datagram destinations are addresses in this system; a name is looked up here, once.
        udp::resolver resolver(Ctx);
        // This lookup is synchronous on the calling thread, and the first result is used.
        auto results = resolver.resolve(addr, std::to_string(port), ec);
        if (ec || results.empty())
            throw ESocketException("Host not found: " + addr, WSAHOST_NOT_FOUND);
        return results.begin()->endpoint();
    }
    return udp::endpoint(a, port);
}

void TSocketCore::OpenDatagram(const udp::endpoint& bindTo, bool reuse)
{
    asio::error_code ec;
    Udp = std::make_unique<udp::socket>(Ctx);
    Udp->open(bindTo.protocol(), ec);
    if (!ec && reuse)
        Udp->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        Udp->bind(bindTo, ec);
    // On failure no socket is kept and the core is marked finished before throwing.
    if (ec) {
        Udp->close(ec);
        Udp.reset();
        Finished = true;
        throw ESocketException("Could not open the datagram socket on " + bindTo.address().to_string() + ":" +
                                   std::to_string(bindTo.port()) + ": " + ec.message(),
                               ec.value());
    }
    // Reading the bound port back reports the port the system chose when 0 was asked for.
    LocalPort = Udp->local_endpoint(ec).port();
}

void TSocketCore::ConnectUdp(const TOpenSettings& s)
{
    const uint16_t port = PortOrThrow(s.Port);
    uint16_t localPort = 0;
    if (!ParsePort(s.LocalPort.empty() ? "0" : s.LocalPort, localPort))
        throw ESocketException("Invalid port \"" + s.LocalPort + "\"", EINVAL);
    const auto dest = DatagramEndpoint(s.Addr, port);
    auto local = DatagramEndpoint(s.LocalAddr, localPort);
    // A wildcard local end follows the destination's family, so an IPv6 destination gets an IPv6
    // socket.
    if (IsAnyAddress(s.LocalAddr))
        local = udp::endpoint(dest.protocol(), localPort);
    OpenDatagram(local, s.ReuseAddr);
    asio::error_code ec;
    // The multicast options are applied only for an IPv4 destination. Their errors are ignored
    // because ec is overwritten each time.
    if (s.MultiCast && dest.address().is_v4()) {
        if (local.address().is_v4() && !local.address().is_unspecified())
            Udp->set_option(asio::ip::multicast::outbound_interface(local.address().to_v4()), ec);
        Udp->set_option(asio::ip::multicast::hops(s.MultiCastIpTTL), ec);
        Udp->set_option(asio::ip::multicast::enable_loopback(true), ec);
    }
    {
        std::lock_guard g(SendLock);
        // Setting UdpDest lets Send without a destination reach this peer.
        UdpDest = dest;
        UdpHasDest = true;
        AcceptSends = true;
    }
    PeerAddr = AddressText(dest.address());
    PeerPort = dest.port();
    Opened(wsConnected, true);
}

void TSocketCore::ListenUdp(const TOpenSettings& s)
{
    uint16_t port = 0;
    // The port comes from Port, or from LocalPort when Port is empty.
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
        // With this option off, the socket receives only the groups it joined itself, not every
        // group joined on the host.
        int all = 0;
        ::setsockopt(Udp->native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof(all));
        asio::ip::address_v4 iface;
        if (!IsAnyAddress(s.Addr)) {
            iface = asio::ip::make_address_v4(s.Addr, ec);
            // An interface address that is not IPv4 falls back to letting the system choose the
            // interface.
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
    // No default destination is set, so plain Send fails on a listening datagram socket.
    Opened(wsListening, false);
}

void TSocketCore::Opened(TSocketState state, bool connected)
{
    // The new state takes effect at once, but its events are posted so they reach the owner after
    // the open call returns.
    const int old = State.exchange(state);
    Established = connected;
    PostSelf([old, state, connected](TSocketCore& c) {
        if (c.Finished)
            return;
        c.Raise(ceStateChanged, old, state);
        if (connected && !c.Finished)
            c.Raise(ceConnected, 0);
    });
    // Reading starts right away; datagrams that arrive before the posted events run simply wait in
    // the queue.
    StartRead();
}

void TSocketCore::SetStateQuiet(TSocketState state)
{
    const int old = State.exchange(state);
    // The event is posted instead of raised inline, so the caller sees it only after returning.
    if (old != state)
        PostSelf([old, state](TSocketCore& c) { c.Raise(ceStateChanged, old, state); });
}

void TSocketCore::CloseSockets()
{
    Ticket.reset();
    asio::error_code ec;
    // Cancelling the resolver and timer makes their pending callbacks finish with an error or find
    // the core finished.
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
    // Queued bytes are dropped, but InFlight is left to the write that may still hold it.
    Queue.clear();
    if (Udp && Udp->is_open())
        Udp->close(ec);
}

void TSocketCore::CloseNow(int code, bool deferEvents)
{
    if (Finished)
        return;
    // Finished is set first, so re-entrant calls and pending completions stop at their checks.
    Finished = true;
    CloseSockets();
    PendingPos = 0;
    PendingEnd = 0;
    Datagrams.clear();
    const int old = State.exchange(wsClosed);
    // A socket that never became established gets only the state change, not a close event.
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

void TSocketCore::Abandon()
{
    // Clearing Notify first means this close reaches the owner with no events.
    Notify = nullptr;
    CloseNow(0, false);
}

void TSocketCore::PeerClosed(const asio::error_code& ec)
{
    if (Finished)
        return;
    // Unread bytes are offered in one last data event before the close, and that handler may close
    // the socket itself.
    if (Waiting() > 0) {
        RaiseDataEvent();
        if (Finished)
            return;
    }
    CloseNow(CloseCode(ec), false);
}

void TSocketCore::RequestClose()
{
    {
        // Callable from any thread: unsent data is discarded and the close itself runs on the
        // loop.
        std::lock_guard g(SendLock);
        AcceptSends = false;
        Queue.clear();
    }
    PostSelf([](TSocketCore& c) { c.CloseNow(0, false); });
}

void TSocketCore::RequestDelayedClose()
{
    {
        std::lock_guard g(SendLock);
        // Unlike RequestClose, the queue is kept so it can still drain before the close.
        AcceptSends = false;
    }
    PostSelf([](TSocketCore& c) { c.DelayedClose(); });
}

void TSocketCore::DelayedClose()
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
    // WriteDone finishes the close once the queue empties. The timer bounds the wait and ends with
    // the overflow code if the peer never takes the data.
    CloseWhenFlushed = true;
    Timer = std::make_unique<asio::steady_timer>(Ctx, std::chrono::milliseconds(DelayedCloseTimeoutMs));
    // The weak pointer keeps the timer from holding the core alive, and a cancel from CloseSockets
    // arrives with an error and is ignored.
    Timer->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        auto self = weak.lock();
        if (!ec && self)
            self->CloseNow(SocketErrorSendOverflow, false);
    });
}

void TSocketCore::FinishDelayedClose()
{
    asio::error_code ec;
    // Shutting down the send side first lets the peer see end of stream after the last byte,
    // before the full close.
    if (auto* s = TcpSocket(); s && s->is_open())
        s->shutdown(asio::socket_base::shutdown_send, ec);
    CloseNow(0, false);
}

} // namespace fc
