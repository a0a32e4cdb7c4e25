// The shared state of one socket, inside the socket units: the stream, datagram and TLS handles, what was
// received and not yet read, and the send queue. Client sockets, accepted connections and socket pools build
// their sockets on it.
#pragma once

#include "UMessageLoop.h"
#include "USockets.h"
#include "UTTrafego.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fc {

using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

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

    // Takes what the system holds now; the socket must be in non-blocking mode, else this waits.
    template <class Buffers>
    size_t ReadSomeNow(const Buffers& buffers, asio::error_code& ec)
    {
        const size_t n = Socket.read_some(buffers, ec);
        if (n > 0)
            AddProcessInputTraffic(static_cast<int32_t>(n));
        return n;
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

class TTlsStream;

struct TDatagram {
    TBytes Data;
    udp::endpoint From;
};

// What an accepted connection holds for its server from accept to close: its place among those waiting until its
// owner admits it, and its count among those open. It lives until the connection's sockets close, and its
// destructor gives up whatever it still holds.
struct TCoreTicket {
    virtual ~TCoreTicket() = default;
};

// Settings a connect or listen takes from its socket.
struct TOpenSettings {
    String Addr, Port, LocalAddr, LocalPort;
    bool MultiCast = false;
    String MultiCastAddrStr;
    int32_t MultiCastIpTTL = 1;
    bool ReuseAddr = false;
};

// Whether a stream socket has bytes, its end or an error to read now. A wait on the socket wakes only for what
// comes after it began: what came before is found here.
bool HasBytesNow(tcp::socket& socket);
bool ParsePort(const String& text, uint16_t& port);
uint16_t PortOrThrow(const String& text);
bool IsAnyAddress(const String& addr);
String AddressText(const asio::ip::address& a);
// The close code of a stream that ended: 0 for an orderly end.
int CloseCode(const asio::error_code& ec);
void SetBufferOption(int handle, int option, int32_t size);
int32_t GetBufferOption(int handle, int option);

// ---- The shared state of one socket ----------------------------------------------------------------------

// Held by its owner object and by every pending operation, so a completion that arrives after the owner
// has gone finds it still there (and Finished). Owner-thread fields are touched only by the loop's thread;
// the send queue is shared with every thread under SendLock.
struct TSocketCore : std::enable_shared_from_this<TSocketCore> {
    explicit TSocketCore(const std::shared_ptr<TMessageLoop>& loop);
    // Closes a descriptor accepted for it that no one took.
    ~TSocketCore();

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

    // Receiving. A stream read lands in Block and waits there, from PendingPos to PendingEnd, for the owner
    // to take it; a datagram is copied out of it. Made at the first read, once a stream has bytes: a
    // connection that never sends holds none.
    TBytes Block;
    // What Block grows to at a read: less while the connection waits for its owner's word (a login or an answer
    // takes a few hundred bytes), so that the places of those stalled mid-way cost little.
    size_t BlockSize = SocketReceiveBlock;
    size_t PendingPos = 0;
    size_t PendingEnd = 0;
    std::deque<TDatagram> Datagrams;
    bool ReadInFlight = false;
    bool DataEventPosted = false;
    uint64_t Taken = 0; // bytes or datagrams the owner has taken, so an event knows whether it was read from
    // Inside a data event the next read starts only when the handler returns, so the owner's Receive can
    // read a plain stream itself in between, straight into its own buffer. Never while a read is
    // outstanding: starting one already takes what the system holds, and the order would be lost.
    bool InDataEvent = false;
    size_t ReadNowBudget = 0;  // what the owner may still read itself in this event, so others get their turn
    bool NonBlocking = false;
    asio::error_code ReadEnd;  // how the stream ended under a read of the owner's; the next read reports it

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

    // An accepted connection: its ticket with its server, held until its sockets close (admitting it only ends
    // its wait), and the descriptor on its way from the accepting thread to the owner, which either the owner
    // takes (TakeQueued) or the server closes first (DropQueued), never both.
    enum : int { qsNone, qsQueued, qsTaken, qsDropped };
    std::unique_ptr<TCoreTicket> Ticket;
    int QueuedFd = -1;
    std::atomic<int> QueueStage{qsNone};
    std::chrono::steady_clock::time_point AcceptedAt{};
    bool TakeQueued();
    bool DropQueued();

    bool IsOwnerThread() const { return std::this_thread::get_id() == Owner; }

    tcp::socket* TcpSocket();
    int Handle();

    // ---- Events and posting

    void Raise(int kind, int code = 0, int extra = 0);
    void SetState(TSocketState value);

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

    size_t Waiting() const { return Udp ? Datagrams.size() : PendingEnd - PendingPos; }

    void StartRead();
    void ReadDone(const asio::error_code& ec, size_t n);
    void DatagramDone(const asio::error_code& ec, size_t n, const udp::endpoint& from);

    // The owner reads what it wants; reading goes on once everything has been taken. An owner that takes
    // only part, inside an event or outside one, gets another event; one that takes nothing is not asked
    // again until it reads.
    void RaiseDataAvailable();
    void RaiseDataEvent();
    // Another data event from the loop, for what still waits after the owner took part of it.
    void PostDataEvent();
    int32_t Receive(void* buffer, int32_t len);
    bool CanReadNow() const;
    // Reads what the system holds into out, and what passes want into Block; the bytes put into out.
    size_t ReadNow(uint8_t* out, size_t want);
    int32_t ReceiveAll(TBuffer* buffer);
    int32_t ReceiveFrom(void* buffer, int32_t len, String& fromAddr, uint16_t& fromPort);
    void Drained();

    // ---- Writing

    int32_t Send(const void* data, int32_t len);
    void Flush();
    void WriteDone(const asio::error_code& ec, size_t n);
    int32_t SendDatagram(const udp::endpoint* dest, const void* data, int32_t len);

    // ---- Connecting

    void ConnectTcp(const TOpenSettings& s, TSSLContextPtr context);
    void TryConnect(std::shared_ptr<std::vector<tcp::endpoint>> list, size_t index, const TOpenSettings& s,
                    int lastError = ECONNREFUSED);
    void TcpConnected();
    void RecordAddresses(tcp::socket& socket);
    void Establish();
    void ConnectFailed(int code);

    // ---- Datagram sockets

    udp::endpoint DatagramEndpoint(const String& addr, uint16_t port);
    void OpenDatagram(const udp::endpoint& bindTo, bool reuse);
    void ConnectUdp(const TOpenSettings& s);
    void ListenUdp(const TOpenSettings& s);

    // The state events of a socket opened inside the owner's call come from the loop.
    void Opened(TSocketState state, bool connected);
    void SetStateQuiet(TSocketState state);

    // ---- Closing

    void CloseSockets();

    // Closes now; the state and closed events run here (from the loop) or, deferred, from a posted call
    // when the owner closes inside its own call.
    void CloseNow(int code, bool deferEvents);

    // Detaches the owner and closes without a word (owner thread).
    void Abandon();
    void PeerClosed(const asio::error_code& ec);

    // Any thread: the close runs from the loop.
    void RequestClose();
    void RequestDelayedClose();
    void DelayedClose();
    void FinishDelayedClose();
};

} // namespace fc
