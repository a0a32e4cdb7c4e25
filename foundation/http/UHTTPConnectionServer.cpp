#include "UHTTPConnectionServer.h"

#include "UDescriptorShortage.h"
#include "UMemoryGiveBack.h"
#include "UFuncoes.h"
#include "UPortReservation.h"
#include "UTLSClientHello.h"
#include "UTLSServerSession.h"
#include "UTLSSocketIO.h"
#include "UWaitingConnections.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fc {

namespace {

using TClock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr size_t ReadChunk = 4096;
// A body is read in steps of this size, on the connection thread's stack.
constexpr size_t BodyStep = 16 * 1024;
// After an error answer the rest of what the client sends is read and dropped for a while, so that
// closing with unread data does not reset the connection before the client saw the answer.
constexpr auto LingerTime = std::chrono::milliseconds(2000);
constexpr size_t LingerBytes = 1024 * 1024;
// Connections closed for a newcomer's place whose threads have not ended yet. Past this many, newcomers are
// refused until they end, so the threads stay bounded however fast places change hands.
constexpr int MaxLeaving = 64;
// A connection thread whose connection ended waits this long for the next one, up to this many at once: places
// changing hands then start no thread each, which is most of what a newcomer costs the accepting thread.
constexpr auto IdleThreadTime = std::chrono::milliseconds(1000);
constexpr size_t MaxIdleThreads = 64;
// Stack left resident below the frame that gives the rest back: what the wait for the next connection and the
// first calls of that connection take at once.
constexpr uintptr_t StackKeptBelow = 4096;
// A handshake leaves some 50 KiB the allocator keeps, scattered among what the connections it made still hold: once
// this many have ended and none for a quiet second, the free pages go back, though the connections stay.
constexpr uint64_t HandshakesForGiveBack = 1024;
constexpr auto HandshakesQuiet = std::chrono::seconds(1);

bool ContainsTokenAZ(const String& list, std::string_view token)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == String::npos) comma = list.size();
        if (SameTextAZ(HTTPTrimmed(std::string_view(list).substr(start, comma - start)), token)) return true;
        start = comma + 1;
    }
    return false;
}

// Text answers travel in ISO-8859-1 unless their content type names UTF-8 or is not a text type.
bool SendsLatin1(const String& contentType)
{
    String lower = contentType;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
    const size_t cs = lower.find("charset=");
    if (cs != String::npos) {
        const String charset = HTTPTrimmed(std::string_view(lower).substr(cs + 8));
        return !(charset.rfind("utf-8", 0) == 0 || charset.rfind("utf8", 0) == 0);
    }
    return lower.rfind("text/", 0) == 0;
}

String ToLatin1(const String& text)
{
    const std::u16string units = Utf8ToUtf16(text);
    String out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u <= 0xFF) {
            out += static_cast<char>(u);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) ++i;  // one mark for a surrogate pair
        out += '?';
    }
    return out;
}

bool HasBody(int code) { return !(code < 200 || code == 204 || code == 304); }

// The address of a peer as a connection tells it: an IPv4 address written as IPv6 as the IPv4 address.
String PeerAddressText(const sockaddr_storage& peer)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            ::inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

// ---- Threads with a small stack

bool StartDetachedThread(size_t stackSize, void* (*entry)(void*), void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize >= static_cast<size_t>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

// The lowest address of the calling thread's stack; null when unknown.
char* StackBottom()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* bottom = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &bottom, &size) == 0;
    pthread_attr_destroy(&attr);
    return known ? static_cast<char*>(bottom) : nullptr;
}

// Gives back the pages of the calling thread's stack below its caller's frame but StackKeptBelow, as a thread's
// end does: a thread that waits for its next connection then holds none of the depth an earlier one reached.
[[gnu::noinline]] void GiveStackBack(char* bottom)
{
    if (!bottom) return;
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bottom) + page - 1) & ~(page - 1);
    const uintptr_t to = (here - StackKeptBelow) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

} // namespace

// ---- Answers

String HTTPReasonPhrase(int Code)
{
    switch (Code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown Response Code";
    }
}

namespace {

// The body a server sends for an answer without content of its own: empty for success, a short page
// naming the status otherwise.
String DefaultBody(const THTTPResponseInfo& r)
{
    if (r.ResponseNo < 300 || !HasBody(r.ResponseNo)) return {};
    const String phrase = r.ResponseText.empty() ? HTTPReasonPhrase(r.ResponseNo) : r.ResponseText;
    return "<HTML><BODY><B>" + std::to_string(r.ResponseNo) + " " + phrase + "</B></BODY></HTML>";
}

String EffectiveContentType(const THTTPResponseInfo& r)
{
    if (!r.ContentType.empty()) return r.ContentType;
    if (r.ContentBytesAssigned) return {};
    if (!r.ContentText.empty()) return "text/html; charset=ISO-8859-1";
    if (!DefaultBody(r).empty()) return "text/html";
    return {};
}

} // namespace

String THTTPResponseInfo::MakeBody() const
{
    if (!HasBody(ResponseNo)) return {};
    if (ContentBytesAssigned) return String(ContentBytes.begin(), ContentBytes.end());
    if (!ContentText.empty()) return SendsLatin1(EffectiveContentType(*this)) ? ToLatin1(ContentText) : ContentText;
    return DefaultBody(*this);
}

String THTTPResponseInfo::MakeHead(bool WithLength, bool KeepAlive, size_t BodyLength) const
{
    String head = "HTTP/1.1 " + std::to_string(ResponseNo) + " " +
                  (ResponseText.empty() ? HTTPReasonPhrase(ResponseNo) : ResponseText) + "\r\n";
    head += KeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    const String type = EffectiveContentType(*this);
    if (!type.empty()) head += HTTPEntityHeaderFieldName(efContentType) + ": " + type + "\r\n";
    if (WithLength && HasBody(ResponseNo))
        head += HTTPEntityHeaderFieldName(efContentLength) + ": " + std::to_string(BodyLength) + "\r\n";
    for (const String& line : CustomHeaders) head += line + "\r\n";
    head += "\r\n";
    return head;
}

bool THTTPResponseInfo::WriteHeader()
{
    if (FHeaderWritten || FContext == nullptr) return false;
    FHeaderWritten = true;
    return FContext->SendHead(MakeHead(false, false, 0));
}

// ---- The server's inside

class THTTPConnectionServer::TImpl {
public:
    class TConnection;

    TImpl(THTTPConnectionServer& owner, TRequestHandler onRequest, TBodyLimitHandler onBodyLimit, TLogHandler onLog)
        : Owner(owner), Settings(owner.FSettings), OnRequest(std::move(onRequest)), OnBodyLimit(std::move(onBodyLimit)),
          OnLog(std::move(onLog))
    {
    }

    struct TListener {
        std::unique_ptr<tcp::acceptor> Acceptor;
        bool Secure = false;
        tcp Protocol = tcp::v4();  // of its newcomers
    };

    void Start();
    void Stop();
    int Count();

    // Connection threads: each serves connections one after another, as ConnectionEnded hands them over, until it
    // ran a TLS handshake.
    static void* ConnectionMain(void* arg);
    // The connection is gone from the list; the next connection its thread serves, or none. MayWait: the thread
    // may wait for one.
    TConnection* ConnectionEnded(TConnection* connection, bool mayWait);
    // After its handshake the connection goes on on an idle connection thread or a new one; false when the server
    // stops or none can start.
    bool HandOver(TConnection& connection);
    // A connection whose ClientHello is whole begins its handshake, or is to be closed (false): past
    // MaxHandshakes at once, it takes the place of the one longest in its handshake of the address holding the most
    // when its own address holds at least two fewer, else it goes. The server stopping closes it too. Nothing
    // when it began at its accept.
    bool EnterHandshake(TConnection& connection);
    // Under Lock, once MayBegin said yes: closes the one whose place it takes; the line of that close, when due.
    String BeginHandshake(TConnection& connection, const TAddressPlaces::TChoice& closing);
    void LeaveHandshake(TConnection& connection);
    // Under Lock: whether a newcomer of the address may begin its handshake; Closing then names the one whose
    // place it takes (none while the bound is not reached).
    bool MayBegin(const TAdmissionAddress& address, TAddressPlaces::TChoice& closing) const;

    // Hang-up watches: the accept thread also waits on WatchFd, where watched sockets report their peer leaving.
    bool Watch(TConnection& connection, std::function<void()> onGone);
    void Unwatch(TConnection& connection);

    THTTPConnectionServer& Owner;
    const THTTPServerSettings& Settings;
    TRequestHandler OnRequest;
    TBodyLimitHandler OnBodyLimit;
    TLogHandler OnLog;

    asio::io_context Context;  // owns the sockets; never run: every operation here blocks
    std::unique_ptr<asio::ssl::context> SSLContext;
    std::vector<TListener> Listeners;
    int WakeFd = -1;
    int WatchFd = -1;
    std::thread AcceptThread;
    TAcceptShortage Shortage;  // the accept thread's
    std::thread MonitorThread;
    std::atomic<bool> Stopping{false};

    std::mutex Lock;  // the connection list; orders shutdowns against the closing of sockets
    std::condition_variable Changed;
    std::list<std::unique_ptr<TConnection>> Connections;  // in the order of their arrival
    int Leaving = 0;        // listed connections closed for a newcomer's place
    TAddressPlaces Handshakes;  // listed connections in their TLS handshake, by address, the longest in it first
    uint64_t HandshakesEnded = 0;
    TWaitingClosesReport HandshakeCloses{"HTTPS", "in their TLS handshake on the HTTP port"};
    std::array<uint8_t, 2048> Peeked;  // the accepting thread's look at a newcomer's first bytes (a common ClientHello)
    TAddressPlaces Places;  // the listed connections but those leaving, by address
    TWaitingClosesReport PlaceCloses{"HTTP", "on the HTTP port"};
    // Connection threads waiting for their next connection.
    struct TIdleThread {
        std::condition_variable Wake;
        TConnection* Next = nullptr;
    };
    std::vector<TIdleThread*> IdleThreads;
    bool MonitorStop = false;

    // Held while a watch is added, removed or fired, so an ended watch never fires later.
    std::mutex WatchLock;
    std::unordered_map<uint64_t, TConnection*> Watches;
    uint64_t LastWatchId = 0;

private:
    std::unique_ptr<asio::ssl::context> MakeSSLContext();
    void OpenListeners(uint16_t port, bool secure);
    // Takes over the socket Settings.Reserved holds for that family and port; false when none is held.
    bool TakeReserved(tcp::acceptor& acceptor, bool v6, uint16_t port, asio::error_code& ec);
    void AcceptLoop();
    void AcceptFrom(TListener& listener);
    // An accept failed: true when a newcomer was shed for lack of descriptors and the next may be accepted.
    bool AcceptFailed(TListener& listener, const asio::error_code& ec);
    void Refuse(tcp::socket& socket, bool secure);
    // On a TLS listener, before a thread is given to the newcomer: what it has sent already. A first record or
    // message that is not a ClientHello's goes at once, and a whole ClientHello begins its handshake here, so a
    // flood of either costs the accepting thread alone, and as many threads as handshakes may begin.
    TTLSClientHello::TState LookAtHello(int fd);
    // A whole ClientHello from the peer may begin its handshake now (MayBegin), as far as the accepting thread can
    // tell before the connection is made.
    bool MayBeginNow(const sockaddr_storage& peer);
    // Under Lock: whether the newcomer gets a place, closing the connection whose place it takes when all are
    // held. Line: the log line of that close, when one is due.
    bool MakeRoom(const TConnection& newcomer, String& line);
    // Under Lock: hands the connection to an idle connection thread, else starts one; false when none can start.
    bool StartConnectionThread(TConnection& connection);
    // A line for the service's log; the handler's failure closes nothing.
    void Log(const String& line);
    void MonitorLoop();
    void HangUps();
    // Under WatchLock: calls the connection's watch and ends it.
    void FireLocked(TConnection& connection);
    void FireAll();
};

// One accepted connection: its socket, its thread's read buffer and its deadline.
class THTTPConnectionServer::TImpl::TConnection final : public THTTPContext, public TAddressPlace {
public:
    TConnection(TImpl& server, tcp::socket socket, bool secure)
        : Server(server), Socket(std::move(socket)), IsSecure(secure)
    {
        asio::error_code ec;
        Socket.set_option(tcp::no_delay(true), ec);
        const auto remote = Socket.remote_endpoint(ec);
        if (!ec) {
            Remote = remote.address().is_v6() && remote.address().to_v6().is_v4_mapped()
                ? asio::ip::make_address_v4(asio::ip::v4_mapped, remote.address().to_v6()).to_string() : remote.address().to_string();
            RemotePortValue = remote.port();
        }
        const auto local = Socket.local_endpoint(ec);
        if (!ec) LocalPortValue = local.port();
        Fd = Socket.native_handle();
        Address = AdmissionAddressOf(Remote);
    }

    // How Run ended: with the connection; with the connection, its handshake having run on this thread; or with
    // the handshake, the connection going on on another thread.
    enum TRunEnd { reEnded, reEndedAfterHandshake, reHandedOver };
    TRunEnd Run();

    // THTTPContext
    using THTTPContext::Write;
    bool Write(const void* Data, size_t Len) override;
    bool Write(const void* Head, size_t HeadLen, const void* Body, size_t BodyLen) override;
    bool Connected() override;
    bool Stopping() const override { return Server.Stopping.load(); }
    bool WatchHangUp(std::function<void()> OnGone) override { return Server.Watch(*this, std::move(OnGone)); }
    void UnwatchHangUp() override { Server.Unwatch(*this); }
    bool Secure() const override { return IsSecure; }
    const String& RemoteIP() const override { return Remote; }
    uint16_t RemotePort() const override { return RemotePortValue; }
    uint16_t LocalPort() const override { return LocalPortValue; }

    // Monitor side, under the server's lock: cuts the socket when its deadline has passed.
    void CheckDeadline(TClock::time_point now);
    void ShutdownNow() { ::shutdown(Fd, SHUT_RDWR); }

    TImpl& Server;
    tcp::socket Socket;
    std::unique_ptr<TTLSServerSession> Tls;  // made by the handshake
    bool Shaken = false;                     // its handshake succeeded
    const bool IsSecure;
    int Fd = -1;
    std::list<std::unique_ptr<TConnection>>::iterator Entry;  // its place in the server's list
    TAdmissionAddress Address;  // the address its place counts under
    bool Leaving = false;       // under the server's lock: closed for a newcomer's place (it holds none then)
    // Under the server's lock: its place among the handshakes in progress, while it holds one.
    struct THandshakePlace final : TAddressPlace {
        explicit THandshakePlace(TConnection& connection) : Connection(connection) {}
        TConnection& Connection;
    } HandshakePlace{*this};
    bool HandshakeCut = false;  // under the server's lock: closed for another's handshake
    // Its hang-up watch, under the server's WatchLock; WatchId 0 without one.
    uint64_t WatchId = 0;
    std::function<void()> OnHangUp;
    std::atomic<bool> PeerGone{false};

private:
    // A late read ends the reading only, so a time-out answer can still go out; a late write or handshake ends all.
    enum TDeadlineKind { dkRead = 0, dkAll = 1 };
    bool SendHead(const String& Head) override { return WriteAll(Head.data(), Head.size()); }

    void SetDeadline(std::chrono::milliseconds after, TDeadlineKind kind)
    {
        DeadlineKind.store(kind);
        Deadline.store((TClock::now() + after).time_since_epoch().count());
    }
    // Brings the deadline forward to `after` from now, never back.
    void SetDeadlineWithin(std::chrono::milliseconds after)
    {
        const TClock::rep within = (TClock::now() + after).time_since_epoch().count();
        const TClock::rep deadline = Deadline.load();
        if (deadline == 0 || within < deadline) Deadline.store(within);
    }
    void ClearDeadline() { Deadline.store(0); }

    bool Handshake();
    // Reads the client's ClientHello, in this shallow frame, into a buffer that grows by what arrived: no TLS
    // state, nor its thread's deep stack, until it is whole. False when it ended, failed or is not a ClientHello.
    bool ReadClientHello(TTLSClientHello& hello);
    bool ServeOne();
    // Appends up to ReadChunk bytes to Buffer; the bytes read, or 0 at the end, a failure or a time-out.
    size_t ReadMore();
    [[gnu::noinline]] size_t ReadArrived();
    // Waits until a read would not wait: bytes, the end or an error (or a pause of the system call).
    void WaitReadable();
    // Up to len bytes; Waited: WaitReadable was just called, so the TLS session need not wait again.
    size_t ReadSome(void* data, size_t len, bool waited = false);
    bool WriteAll(const void* data, size_t len);
    template <class Buffers>
    bool WriteAll(const Buffers& buffers);
    bool ReadBody(THTTPRequestInfo& request, bool chunked, int64_t limit, int& errorStatus);
    bool ReadChunkLine(String& line);
    void Answer(THTTPResponseInfo& response, bool keepAlive);
    void FailRequest(int status);
    void LingeringClose();

    String Remote;
    uint16_t RemotePortValue = 0;
    uint16_t LocalPortValue = 0;
    String Buffer;  // bytes read and not yet used (a pipelined request may follow the current one)
    bool Broken = false;
    bool HeadRequest = false;
    bool TimedOut = false;
    std::atomic<TClock::rep> Deadline{0};
    std::atomic<int> DeadlineKind{dkRead};
    std::atomic<bool> DeadlineHit{false};
};

// ---- Connection

void THTTPConnectionServer::TImpl::TConnection::CheckDeadline(TClock::time_point now)
{
    const auto deadline = Deadline.load();
    if (deadline == 0 || now.time_since_epoch().count() < deadline || DeadlineHit.exchange(true)) return;
    ::shutdown(Fd, DeadlineKind.load() == dkRead ? SHUT_RD : SHUT_RDWR);
}

size_t THTTPConnectionServer::TImpl::TConnection::ReadSome(void* data, size_t len, bool waited)
{
    if (Broken) return 0;
    asio::error_code ec;
    size_t n = 0;
    if (Tls) n = waited ? Tls->ReadReady(data, len) : Tls->Read(data, len);
    else n = Socket.read_some(asio::buffer(data, len), ec);
    if (ec || n == 0) {
        if (DeadlineHit.load()) TimedOut = true;
        Broken = true;
        return 0;
    }
    return n;
}

size_t THTTPConnectionServer::TImpl::TConnection::ReadMore()
{
    // The wait is made in this shallow frame and the read on the stack below it: a connection waiting for its
    // next request holds no buffer, nor the stack page the read takes.
    WaitReadable();
    return ReadArrived();
}

size_t THTTPConnectionServer::TImpl::TConnection::ReadArrived()
{
    char chunk[ReadChunk];
    const size_t n = ReadSome(chunk, sizeof chunk, true);
    Buffer.append(chunk, n);
    return n;
}

void THTTPConnectionServer::TImpl::TConnection::WaitReadable()
{
    if (Broken) return;
    if (Tls) {
        Tls->WaitReadable();
        return;
    }
    pollfd p{Fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

bool THTTPConnectionServer::TImpl::TConnection::WriteAll(const void* data, size_t len)
{
    return WriteAll(std::array<asio::const_buffer, 1>{asio::buffer(data, len)});
}

template <class Buffers>
bool THTTPConnectionServer::TImpl::TConnection::WriteAll(const Buffers& buffers)
{
    if (Broken || Stopping()) return false;
    SetDeadline(std::chrono::milliseconds(Server.Settings.WriteTimeOut), dkAll);
    asio::error_code ec;
    bool written = true;
    if (Tls) {
        for (const asio::const_buffer& b : buffers) written = written && Tls->Write(b.data(), b.size());
    } else {
        asio::write(Socket, buffers, ec);
    }
    ClearDeadline();
    if (ec || !written || DeadlineHit.load()) {
        Broken = true;
        return false;
    }
    return true;
}

bool THTTPConnectionServer::TImpl::TConnection::Write(const void* Data, size_t Len)
{
    if (HeadRequest) return false;  // a HEAD answer has no body
    return WriteAll(Data, Len);
}

bool THTTPConnectionServer::TImpl::TConnection::Write(const void* Head, size_t HeadLen, const void* Body,
                                                       size_t BodyLen)
{
    if (HeadRequest) return false;
    return WriteAll(std::array<asio::const_buffer, 2>{asio::buffer(Head, HeadLen), asio::buffer(Body, BodyLen)});
}

bool THTTPConnectionServer::TImpl::TConnection::Connected()
{
    if (Broken || Stopping()) return false;
    if (PeerGone.load()) {
        Broken = true;
        return false;
    }
    char c;
    const ssize_t r = ::recv(Fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) return true;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    Broken = true;
    return false;
}

bool THTTPConnectionServer::TImpl::TConnection::Handshake()
{
    const THTTPServerSettings& settings = Server.Settings;
    // Silence until the first bytes is bounded as a plain connection's wait for its head; from them on the
    // handshake, which takes a client a few round trips, has its own shorter time. Both count from a fixed point,
    // so bytes trickled one at a time cannot push them back.
    SetDeadline(std::chrono::milliseconds(settings.ReadTimeOut), dkAll);
    TTLSClientHello hello;
    bool ok = ReadClientHello(hello) && Server.EnterHandshake(*this);
    if (ok) {
        Tls = std::make_unique<TTLSServerSession>(Server.SSLContext->native_handle(), Fd);
        // While it waits for its client, the handshake holds its session alone: not what the library keeps for
        // the thread, nor the pages of the deep stack its steps took.
        char* const bottom = StackBottom();
        ok = Tls->Handshake(hello.TakeBytes(), [bottom] {
            ReleaseTLSThreadState();
            GiveStackBack(bottom);
        });
    }
    // Held from its accept, when its ClientHello was whole then, whether or not it got this far.
    Server.LeaveHandshake(*this);
    ClearDeadline();
    return ok && !DeadlineHit.load();
}

bool THTTPConnectionServer::TImpl::TConnection::ReadClientHello(TTLSClientHello& hello)
{
    while (hello.State() == TTLSClientHello::chMore) {
        const bool first = hello.Bytes().empty();
        WaitReadable();
        const ssize_t n = ReadTLSClientHello(Fd, hello);
        if (n < 0) return false;
        if (first && n > 0) SetDeadlineWithin(std::chrono::milliseconds(Server.Settings.HandshakeTimeOut));
    }
    return hello.State() == TTLSClientHello::chWhole;
}

THTTPConnectionServer::TImpl::TConnection::TRunEnd THTTPConnectionServer::TImpl::TConnection::Run()
{
    const bool handshake = IsSecure && !Shaken;
    try {
        if (handshake) {
            Shaken = Handshake();
            ReleaseTLSThreadState();
            if (!Shaken) return reEndedAfterHandshake;
            // What a thread keeps of a handshake (blocks the allocator caches for that thread alone, the pages of
            // its deep stack) goes only with the thread: the one that ran it ends, and the connection, which may
            // then wait long for its client, goes on on another. Out of threads, it goes on here, with its stack
            // given back.
            if (Server.HandOver(*this)) return reHandedOver;
            GiveStackBack(StackBottom());
        }
        while (!Stopping() && ServeOne()) {
        }
    } catch (...) {
        // One connection's failure stays with it.
    }
    return handshake ? reEndedAfterHandshake : reEnded;
}

void THTTPConnectionServer::TImpl::TConnection::FailRequest(int status)
{
    THTTPResponseInfo response(this, false);
    response.ResponseNo = status;
    Answer(response, false);
    LingeringClose();
}

void THTTPConnectionServer::TImpl::TConnection::LingeringClose()
{
    if (Broken || Tls) return;
    ::shutdown(Fd, SHUT_WR);
    SetDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(LingerTime), dkRead);
    char sink[4096];
    size_t total = 0;
    while (total < LingerBytes) {
        const size_t n = ReadSome(sink, sizeof sink);
        if (n == 0) break;
        total += n;
    }
    ClearDeadline();
}

void THTTPConnectionServer::TImpl::TConnection::Answer(THTTPResponseInfo& response, bool keepAlive)
{
    const String body = response.MakeBody();
    String out = response.MakeHead(true, keepAlive, body.size());
    if (HeadRequest) {
        WriteAll(out.data(), out.size());
        return;
    }
    // Small answers leave in one write; big bodies are not copied behind their head.
    if (body.size() <= 64 * 1024) {
        out += body;
        WriteAll(out.data(), out.size());
    } else if (WriteAll(out.data(), out.size())) {
        WriteAll(body.data(), body.size());
    }
}

bool THTTPConnectionServer::TImpl::TConnection::ReadChunkLine(String& line)
{
    for (;;) {
        const size_t lf = Buffer.find('\n');
        if (lf != String::npos) {
            line = Buffer.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Buffer.erase(0, lf + 1);
            return true;
        }
        if (Buffer.size() > kMaxHTTPChunkLine) return false;
        SetDeadline(std::chrono::milliseconds(Server.Settings.ReadTimeOut), dkRead);
        const size_t n = ReadMore();
        ClearDeadline();
        if (n == 0) return false;
    }
}

bool THTTPConnectionServer::TImpl::TConnection::ReadBody(THTTPRequestInfo& request, bool chunked, int64_t limit,
                                                        int& errorStatus)
{
    errorStatus = 0;
    const auto timeout = std::chrono::milliseconds(Server.Settings.ReadTimeOut);
    // Takes exactly count bytes: first from the buffer, then from the socket a step at a time. The body grows
    // with what arrived, doubling at most and never past ceiling, so an announced length alone costs nothing.
    auto take = [&](size_t count, size_t ceiling) {
        const size_t fromBuffer = std::min(count, Buffer.size());
        request.Body.insert(request.Body.end(), Buffer.begin(), Buffer.begin() + static_cast<ptrdiff_t>(fromBuffer));
        Buffer.erase(0, fromBuffer);
        const size_t end = request.Body.size() + (count - fromBuffer);
        uint8_t step[BodyStep];
        while (request.Body.size() < end) {
            SetDeadline(timeout, dkRead);
            const size_t n = ReadSome(step, std::min(BodyStep, end - request.Body.size()));
            ClearDeadline();
            if (n == 0) return false;
            const size_t size = request.Body.size() + n;
            if (size > request.Body.capacity())
                request.Body.reserve(std::max(size, std::min(ceiling, 2 * request.Body.capacity())));
            request.Body.insert(request.Body.end(), step, step + n);
        }
        return true;
    };

    if (!chunked) {
        if (request.ContentLength <= 0) return true;
        const auto length = static_cast<size_t>(request.ContentLength);
        return take(length, length);
    }

    String line;
    for (;;) {
        if (!ReadChunkLine(line)) {
            errorStatus = Broken ? 0 : 400;
            return false;
        }
        const String sizeText = HTTPTrimmed(std::string_view(line).substr(0, line.find(';')));
        if (sizeText.empty() || sizeText.size() > 15 ||
            !std::all_of(sizeText.begin(), sizeText.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            errorStatus = 400;
            return false;
        }
        const int64_t size = std::stoll(sizeText, nullptr, 16);
        if (size == 0) break;
        if (static_cast<int64_t>(request.Body.size()) + size > limit) {
            errorStatus = 413;
            return false;
        }
        if (!take(static_cast<size_t>(size), static_cast<size_t>(limit))) return false;
        if (!ReadChunkLine(line) || !line.empty()) {
            errorStatus = Broken ? 0 : 400;
            return false;
        }
    }
    // Trailer lines, up to the empty line; their total is bounded like a head.
    size_t trailer = 0;
    for (;;) {
        if (!ReadChunkLine(line)) {
            errorStatus = Broken ? 0 : 400;
            return false;
        }
        if (line.empty()) return true;
        trailer += line.size();
        if (trailer > Server.Settings.MaxHeaderSize) {
            errorStatus = 431;
            return false;
        }
    }
}

bool THTTPConnectionServer::TImpl::TConnection::ServeOne()
{
    const THTTPServerSettings& settings = Server.Settings;
    HeadRequest = false;
    DeadlineHit.store(false);

    // The head, within one read time-out from now (the idle wait for it included).
    SetDeadline(std::chrono::milliseconds(settings.ReadTimeOut), dkRead);
    int64_t scan = 0;
    int64_t headLen = -1;
    for (;;) {
        // Empty lines between requests are skipped.
        if (scan == 0) {
            size_t skip = 0;
            while (skip < Buffer.size() && (Buffer[skip] == '\r' || Buffer[skip] == '\n')) ++skip;
            Buffer.erase(0, skip);
        }
        if (!Buffer.empty()) {
            headLen = FindHTTPHeaderEnd(Buffer.data(), static_cast<int64_t>(Buffer.size()), &scan);
            if (headLen >= 0) break;
        }
        if (Buffer.size() > settings.MaxHeaderSize) {
            ClearDeadline();
            FailRequest(431);
            return false;
        }
        if (ReadMore() == 0) {
            ClearDeadline();
            // A client that began a request and stalled hears why it is dropped; an idle one is just closed.
            if (TimedOut && !Buffer.empty()) {
                Broken = false;
                DeadlineHit.store(false);
                THTTPResponseInfo response(this, false);
                response.ResponseNo = 408;
                Answer(response, false);
            }
            return false;
        }
    }
    ClearDeadline();
    if (static_cast<size_t>(headLen) > settings.MaxHeaderSize) {
        FailRequest(431);
        return false;
    }

    THTTPRequestInfo request;
    ParseHTTPMessage(Buffer.data(), headLen, &request.Head);
    Buffer.erase(0, static_cast<size_t>(headLen));
    if (Buffer.empty()) String().swap(Buffer);  // an idle or streaming connection keeps no read buffer

    const THTTPMessage& head = request.Head;
    if (head.Kind != 1 || head.Method == rmUnknown) {
        FailRequest(400);
        return false;
    }
    request.Method = head.Method;
    request.Command = HTTPRequestMethodName(head.Method);
    request.Version = HTTPVersionText(head.Version);
    request.URI = head.RawURI;
    String target = head.RawURI;
    // An absolute target ("http://host/path") names the same path.
    const size_t scheme = target.find("://");
    if (scheme != String::npos && target.find('/') > scheme) {
        const size_t path = target.find('/', scheme + 3);
        target = path == String::npos ? String("/") : target.substr(path);
    }
    const size_t hash = target.find('#');
    if (hash != String::npos) target.erase(hash);
    const size_t q = target.find('?');
    request.Document = target.substr(0, q);
    request.QueryParams = q == String::npos ? String() : target.substr(q + 1);
    request.ContentType = head.GetHeaderValue(efContentType);
    HeadRequest = head.Method == rmHead;

    const String connection = head.GetHeaderValue(gfConnection);
    request.KeepAlive = head.Version == 2 ? !ContainsTokenAZ(connection, "close") : ContainsTokenAZ(connection, "keep-alive");

    // Body framing: a length or chunks, never both; anything else is refused before reading.
    const String transfer = head.GetHeaderValue(gfTransferEncoding);
    bool chunked = false;
    if (!transfer.empty()) {
        if (!SameTextAZ(HTTPTrimmed(transfer), "chunked")) {
            FailRequest(501);
            return false;
        }
        if (head.IsHeaderPresent(efContentLength)) {
            FailRequest(400);
            return false;
        }
        chunked = true;
    } else {
        for (const auto& h : head.EntityHeaders) {
            if (h.Field != efContentLength) continue;
            const String& v = h.FieldValue;
            if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                FailRequest(400);
                return false;
            }
            const int64_t length = std::stoll(v);
            if (request.ContentLength >= 0 && request.ContentLength != length) {
                FailRequest(400);
                return false;
            }
            request.ContentLength = length;
        }
    }
    const int64_t limit = Server.OnBodyLimit ? Server.OnBodyLimit(request) : settings.DefaultMaxBodySize;
    if (request.ContentLength > limit) {
        FailRequest(413);
        return false;
    }
    if ((chunked || request.ContentLength > 0) && head.Version == 2 &&
        SameTextAZ(head.GetHeaderValue(qfExpect), "100-continue")) {
        static const String Continue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!WriteAll(Continue.data(), Continue.size())) return false;
    }
    int errorStatus = 0;
    if (!ReadBody(request, chunked, limit, errorStatus)) {
        if (errorStatus != 0) FailRequest(errorStatus);
        return false;
    }

    THTTPResponseInfo response(this, HeadRequest);
    try {
        Server.OnRequest(*this, request, response);
    } catch (...) {
        if (response.HeaderHasBeenWritten()) return false;
        response = THTTPResponseInfo(this, HeadRequest);
        response.ResponseNo = 500;
        response.CloseConnection = true;
    }
    // A streamed answer has no length: its end is the end of the connection.
    if (response.HeaderHasBeenWritten() || Broken) return false;
    const bool keepAlive = settings.KeepAlive && request.KeepAlive && !response.CloseConnection && !Stopping();
    Answer(response, keepAlive);
    if (Buffer.capacity() > 2 * ReadChunk && Buffer.size() <= ReadChunk) Buffer.shrink_to_fit();
    return keepAlive && !Broken;
}

// ---- Server

void* THTTPConnectionServer::TImpl::ConnectionMain(void* arg)
{
    auto* connection = static_cast<TConnection*>(arg);
    TImpl& server = connection->Server;
    // Found at the first end, not before: finding it allocates, which a thread serving one silent connection
    // would otherwise never do.
    char* stackBottom = nullptr;
    while (connection) {
        const TConnection::TRunEnd end = connection->Run();
        // Another thread has it now, and may have ended it already.
        if (end == TConnection::reHandedOver) return nullptr;
        server.Unwatch(*connection);
        const bool goesOn = end == TConnection::reEnded;
        if (goesOn) {
            if (!stackBottom) stackBottom = StackBottom();
            GiveStackBack(stackBottom);
        }
        connection = server.ConnectionEnded(connection, goesOn);
    }
    return nullptr;
}

THTTPConnectionServer::TImpl::TConnection* THTTPConnectionServer::TImpl::ConnectionEnded(TConnection* connection,
                                                                                          bool mayWait)
{
    std::unique_lock l(Lock);
    if (connection->Leaving) --Leaving;
    Places.Leave(*connection);
    // Freed under the lock: the monitor and Stop only touch sockets of listed connections.
    Connections.erase(connection->Entry);
    Changed.notify_all();
    // A thread that ends frees what the TLS library keeps for it while Stop still waits for it.
    if (!mayWait || Stopping.load() || IdleThreads.size() >= MaxIdleThreads) {
        ReleaseTLSThreadState();
        return nullptr;
    }
    TIdleThread self;
    IdleThreads.push_back(&self);
    self.Wake.wait_for(l, IdleThreadTime, [&] { return self.Next || Stopping.load(); });
    // Handed a connection, it was taken off the list; else it takes itself off.
    if (!self.Next) {
        std::erase(IdleThreads, &self);
        ReleaseTLSThreadState();
        Changed.notify_all();
    }
    return self.Next;
}

bool THTTPConnectionServer::TImpl::HandOver(TConnection& connection)
{
    std::lock_guard g(Lock);
    return !Stopping.load() && StartConnectionThread(connection);
}

bool THTTPConnectionServer::TImpl::EnterHandshake(TConnection& connection)
{
    String line;
    {
        std::lock_guard g(Lock);
        // Closed already, for another's place or handshake.
        if (Stopping.load() || connection.Leaving || connection.HandshakeCut) return false;
        if (connection.HandshakePlace.HoldsPlace()) return true;
        TAddressPlaces::TChoice closing;
        if (!MayBegin(connection.Address, closing)) {
            ++Owner.FHandshakesCut;
            return false;
        }
        line = BeginHandshake(connection, closing);
    }
    if (!line.empty()) Log(line);
    return true;
}

String THTTPConnectionServer::TImpl::BeginHandshake(TConnection& connection, const TAddressPlaces::TChoice& closing)
{
    String line;
    if (closing.Place) {
        TConnection& longest = static_cast<TConnection::THandshakePlace&>(*closing.Place).Connection;
        const int held = Handshakes.Held();
        Handshakes.Leave(*closing.Place);
        longest.HandshakeCut = true;
        longest.ShutdownNow();
        ++Owner.FHandshakesCut;
        line = HandshakeCloses.Closed(TickCount(), longest.RemoteIP(), held, closing.OfItsAddress);
    }
    Handshakes.Take(connection.HandshakePlace, connection.Address);
    return line;
}

bool THTTPConnectionServer::TImpl::MayBegin(const TAdmissionAddress& address, TAddressPlaces::TChoice& closing) const
{
    closing = {};
    if (Handshakes.Held() < std::max(Settings.MaxHandshakes, 1)) return true;
    // A real client's handshake takes a round trip: the longest in theirs are stalled. Between addresses holding
    // one apart, a place changing hands would only move the excess about, each move a handshake's work.
    closing = Handshakes.ForNewcomer(address);
    return closing.Place && Handshakes.HeldBy(address) + 2 <= closing.OfItsAddress;
}

void THTTPConnectionServer::TImpl::LeaveHandshake(TConnection& connection)
{
    std::lock_guard g(Lock);
    if (connection.HandshakePlace.HoldsPlace()) ++HandshakesEnded;
    Handshakes.Leave(connection.HandshakePlace);
}

bool THTTPConnectionServer::TImpl::StartConnectionThread(TConnection& connection)
{
    if (IdleThreads.empty()) return StartDetachedThread(Settings.ThreadStackSize, &TImpl::ConnectionMain, &connection);
    // The one that waited least: the others end first when newcomers slow down.
    TIdleThread* idle = IdleThreads.back();
    IdleThreads.pop_back();
    idle->Next = &connection;
    idle->Wake.notify_one();
    return true;
}

int THTTPConnectionServer::TImpl::Count()
{
    std::lock_guard g(Lock);
    return static_cast<int>(Connections.size());
}

std::unique_ptr<asio::ssl::context> THTTPConnectionServer::TImpl::MakeSSLContext()
{
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* handle = ctx->native_handle();
    SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(handle, TLS1_2_VERSION);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    PrepareTLSContext(handle);
    TTLSServerSession::PrepareContext(handle);
    if (!Settings.CipherList.empty() && SSL_CTX_set_cipher_list(handle, Settings.CipherList.c_str()) != 1)
        throw EHTTPServerError("Invalid cipher list");
    asio::error_code ec;
    ctx->use_certificate_chain_file(Settings.CertFile, ec);
    if (ec) throw EHTTPServerError("Could not load certificate \"" + Settings.CertFile + "\": " + ec.message());
    ctx->use_private_key_file(Settings.KeyFile, asio::ssl::context::pem, ec);
    if (ec) throw EHTTPServerError("Could not load key \"" + Settings.KeyFile + "\": " + ec.message());
    if (SSL_CTX_check_private_key(handle) != 1) throw EHTTPServerError("Certificate and key do not match");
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
    for (int attempt = 0;; ++attempt) {
        std::vector<TListener> opened;
        asio::error_code ec;
        auto v4 = std::make_unique<tcp::acceptor>(Context);
        if (!TakeReserved(*v4, false, port, ec)) {
            v4->open(tcp::v4(), ec);
            if (!ec) v4->set_option(tcp::acceptor::reuse_address(true), ec);
            if (!ec) v4->bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
            if (!ec) v4->listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec)
            throw EHTTPServerError("Could not listen on 0.0.0.0:" + std::to_string(port) + ": " + ec.message());
        const uint16_t bound = v4->local_endpoint().port();
        opened.push_back({std::move(v4), secure});

        bool retry = false;
        if (Settings.IPv6) {
            auto v6 = std::make_unique<tcp::acceptor>(Context);
            if (TakeReserved(*v6, true, bound, ec)) {
                if (!ec) opened.push_back({std::move(v6), secure});
                else throw EHTTPServerError("Could not listen on [::]:" + std::to_string(bound) + ": " + ec.message());
            } else if (v6->open(tcp::v6(), ec); !ec) {
                // Without IPv6 in the system only the IPv4 side listens.
                v6->set_option(asio::ip::v6_only(true), ec);
                if (!ec) v6->set_option(tcp::acceptor::reuse_address(true), ec);
                if (!ec) v6->bind(tcp::endpoint(asio::ip::address_v6::any(), bound), ec);
                if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
                if (!ec) {
                    opened.push_back({std::move(v6), secure});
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
        for (auto& l : opened) {
            l.Acceptor->non_blocking(true);
            asio::error_code ec;
            l.Protocol = l.Acceptor->local_endpoint(ec).protocol();
            Listeners.push_back(std::move(l));
        }
        (secure ? Owner.FBoundSSLPort : Owner.FBoundPort).store(bound);
        return;
    }
}

bool THTTPConnectionServer::TImpl::TakeReserved(tcp::acceptor& acceptor, bool v6, uint16_t port, asio::error_code& ec)
{
    const int fd = Settings.Reserved && port != 0 ? Settings.Reserved->Take(v6, port) : -1;
    if (fd < 0) return false;
    acceptor.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) ::close(fd);
    return true;
}

void THTTPConnectionServer::TImpl::Start()
{
    Stopping.store(false);
    MonitorStop = false;
    try {
        if (Settings.UseSSL) SSLContext = MakeSSLContext();
        OpenListeners(Settings.Port, false);
        if (Settings.UseSSL) OpenListeners(Settings.SSLPort, true);
        Owner.FSettings.Reserved.reset();
        WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (WakeFd < 0) throw EHTTPServerError("eventfd: " + String(std::strerror(errno)));
        WatchFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (WatchFd < 0) throw EHTTPServerError("epoll: " + String(std::strerror(errno)));
        AcceptThread = std::thread([this] { AcceptLoop(); });
        MonitorThread = std::thread([this] { MonitorLoop(); });
    } catch (...) {
        Stop();
        throw;
    }
}

void THTTPConnectionServer::TImpl::Stop()
{
    Stopping.store(true);
    // Routes waiting on their own conditions hear of the stop now; a watch added later sees Stopping.
    FireAll();
    if (WakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(WakeFd, &one, sizeof one);
    }
    if (AcceptThread.joinable()) AcceptThread.join();
    Listeners.clear();
    {
        std::unique_lock l(Lock);
        for (auto& c : Connections) c->ShutdownNow();
        for (TIdleThread* idle : IdleThreads) idle->Wake.notify_one();
        // Every connection thread ends: its reads and writes fail now, and its route sees Stopping.
        Changed.wait(l, [this] { return Connections.empty() && IdleThreads.empty(); });
        MonitorStop = true;
        Changed.notify_all();
    }
    if (MonitorThread.joinable()) MonitorThread.join();
    if (WakeFd >= 0) {
        ::close(WakeFd);
        WakeFd = -1;
    }
    if (WatchFd >= 0) {
        ::close(WatchFd);
        WatchFd = -1;
    }
    SSLContext.reset();
    Owner.FBoundPort.store(0);
    Owner.FBoundSSLPort.store(0);
}

void THTTPConnectionServer::TImpl::AcceptLoop()
{
    std::vector<pollfd> fds;
    for (auto& l : Listeners) fds.push_back({l.Acceptor->native_handle(), POLLIN, 0});
    const size_t listeners = fds.size();
    fds.push_back({WakeFd, POLLIN, 0});
    fds.push_back({WatchFd, POLLIN, 0});
    while (!Stopping.load()) {
        // A line the shortage held back wakes the loop when its second is over, though no newcomer comes.
        const std::optional<uint32_t> held =
            Shortage.Report().Untold() > 0 ? Shortage.Report().MsToHeldLine(TickCount()) : std::nullopt;
        const int r = ::poll(fds.data(), fds.size(), held ? static_cast<int>(*held) : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (held) Shortage.TellHeld(TickCount(), OnLog);
        if (fds[listeners].revents != 0) return;
        if (fds[listeners + 1].revents != 0) HangUps();
        for (size_t i = 0; i < listeners; ++i)
            if (fds[i].revents & POLLIN) AcceptFrom(Listeners[i]);
    }
}

bool THTTPConnectionServer::TImpl::Watch(TConnection& connection, std::function<void()> onGone)
{
    Unwatch(connection);
    std::lock_guard g(WatchLock);
    if (Stopping.load() || WatchFd < 0) return false;
    const uint64_t id = ++LastWatchId;
    // One report of the peer's end (a close, half close or reset); bytes it sends are left to the route.
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (::epoll_ctl(WatchFd, EPOLL_CTL_ADD, connection.Fd, &ev) != 0) return false;
    connection.WatchId = id;
    connection.OnHangUp = std::move(onGone);
    Watches.emplace(id, &connection);
    return true;
}

void THTTPConnectionServer::TImpl::Unwatch(TConnection& connection)
{
    std::lock_guard g(WatchLock);
    if (connection.WatchId == 0) return;
    Watches.erase(connection.WatchId);
    ::epoll_ctl(WatchFd, EPOLL_CTL_DEL, connection.Fd, nullptr);
    connection.WatchId = 0;
    connection.OnHangUp = nullptr;
}

void THTTPConnectionServer::TImpl::FireLocked(TConnection& connection)
{
    Watches.erase(connection.WatchId);
    ::epoll_ctl(WatchFd, EPOLL_CTL_DEL, connection.Fd, nullptr);
    connection.WatchId = 0;
    const std::function<void()> onGone = std::move(connection.OnHangUp);
    connection.OnHangUp = nullptr;
    try {
        if (onGone) onGone();
    } catch (...) {
        // A route's failure stays with its own connection.
    }
}

void THTTPConnectionServer::TImpl::HangUps()
{
    std::array<epoll_event, 64> events;
    const int n = ::epoll_wait(WatchFd, events.data(), static_cast<int>(events.size()), 0);
    std::lock_guard g(WatchLock);
    for (int i = 0; i < n; ++i) {
        // Copied out first: the kernel's event record is packed, its field not aligned for a reference.
        const uint64_t id = events[static_cast<size_t>(i)].data.u64;
        const auto it = Watches.find(id);
        if (it == Watches.end()) continue;  // ended while the report was on its way
        it->second->PeerGone.store(true);
        FireLocked(*it->second);
    }
}

void THTTPConnectionServer::TImpl::FireAll()
{
    std::lock_guard g(WatchLock);
    while (!Watches.empty()) FireLocked(*Watches.begin()->second);
}

bool THTTPConnectionServer::TImpl::AcceptFailed(TListener& listener, const asio::error_code& ec)
{
    asio::error_code ignored;
    const int port = listener.Acceptor->local_endpoint(ignored).port();
    const TAcceptShortage::TNext next = Shortage.Failed(listener.Acceptor->native_handle(), port, ec.value(), OnLog);
    if (next == TAcceptShortage::TNext::AcceptNow) return true;
    // No descriptor even for a moment, or short of memory: leave the backlog for a moment instead of spinning on it.
    if (next == TAcceptShortage::TNext::TryLater) {
        std::unique_lock l(Lock);
        Changed.wait_for(l, std::chrono::milliseconds(50));
    }
    return false;
}

void THTTPConnectionServer::TImpl::AcceptFrom(TListener& listener)
{
    for (int burst = 0; burst < 64 && !Stopping.load(); ++burst) {
        // Through the process's one accept, so that no listener takes the spare another frees to shed.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = AcceptNewcomer(listener.Acceptor->native_handle(), reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (fd < 0) {
            if (AcceptFailed(listener, asio::error_code(errno, asio::system_category()))) continue;
            return;
        }
        // A newcomer that goes at once, for what it has sent already, costs no more than its descriptor: a flood of
        // them keeps the listener's queue short, so that a client's connection finds room in it.
        const TTLSClientHello::TState hello = listener.Secure ? LookAtHello(fd) : TTLSClientHello::chMore;
        if (hello == TTLSClientHello::chRefused || (hello == TTLSClientHello::chWhole && !MayBeginNow(peer))) {
            ::close(fd);
            continue;
        }
        tcp::socket socket(Context);
        asio::error_code ec;
        socket.assign(listener.Protocol, fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        auto newcomer = std::make_unique<TConnection>(*this, std::move(socket), listener.Secure);
        String line, handshakeLine;
        std::unique_lock l(Lock);
        TAddressPlaces::TChoice closing;
        if (hello == TTLSClientHello::chWhole && !MayBegin(newcomer->Address, closing)) {
            ++Owner.FHandshakesCut;
            continue;
        }
        if (!MakeRoom(*newcomer, line)) {
            l.unlock();
            Refuse(newcomer->Socket, listener.Secure);
            continue;
        }
        Connections.push_back(std::move(newcomer));
        TConnection* connection = Connections.back().get();
        connection->Entry = std::prev(Connections.end());
        Places.Take(*connection, connection->Address);
        if (hello == TTLSClientHello::chWhole) handshakeLine = BeginHandshake(*connection, closing);
        if (!StartConnectionThread(*connection)) {
            // Out of threads: refused like a connection over the bound.
            Refuse(connection->Socket, listener.Secure);
            Places.Leave(*connection);
            Handshakes.Leave(connection->HandshakePlace);
            Connections.pop_back();
        }
        l.unlock();
        if (!line.empty()) Log(line);
        if (!handshakeLine.empty()) Log(handshakeLine);
    }
}

TTLSClientHello::TState THTTPConnectionServer::TImpl::LookAtHello(int fd)
{
    const ssize_t n = ::recv(fd, Peeked.data(), Peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return TTLSClientHello::chMore;
    TTLSClientHello hello;
    return hello.Add(Peeked.data(), static_cast<size_t>(n));
}

bool THTTPConnectionServer::TImpl::MayBeginNow(const sockaddr_storage& peer)
{
    const TAdmissionAddress address = AdmissionAddressOf(PeerAddressText(peer));
    std::lock_guard g(Lock);
    TAddressPlaces::TChoice closing;
    if (MayBegin(address, closing)) return true;
    ++Owner.FHandshakesCut;
    return false;
}

bool THTTPConnectionServer::TImpl::MakeRoom(const TConnection& newcomer, String& line)
{
    const int held = Places.Held();
    if (held < Settings.MaxConnections) return true;
    if (Leaving >= MaxLeaving) return false;
    const TAddressPlaces::TChoice choice = Places.ForNewcomer(newcomer.Address);
    if (!choice.Place) return false;
    auto& victim = static_cast<TConnection&>(*choice.Place);
    Places.Leave(victim);
    victim.Leaving = true;
    ++Leaving;
    ++Owner.FPlacesTaken;
    // Its reads and writes fail at once, and a route asleep on its hang-up watch is woken by the watch.
    victim.ShutdownNow();
    // A flood would write a line a connection: these closes are told in one line a second instead, the
    // monitor telling those left over when the closes stop.
    line = PlaceCloses.Closed(TickCount(), victim.RemoteIP(), held, choice.OfItsAddress);
    return true;
}

void THTTPConnectionServer::TImpl::Log(const String& line)
{
    if (!OnLog) return;
    try {
        OnLog(line);
    } catch (...) {
        // The log's failure closes nothing.
    }
}

void THTTPConnectionServer::TImpl::Refuse(tcp::socket& socket, bool secure)
{
    ++Owner.FRefused;
    if (!secure) {
        THTTPResponseInfo response;
        response.ResponseNo = 503;
        const String body = response.MakeBody();
        const String text = response.MakeHead(true, false, body.size()) + body;
        // Never blocks the acceptor: what does not fit the socket buffer at once is dropped.
        [[maybe_unused]] const ssize_t r = ::send(socket.native_handle(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    asio::error_code ec;
    socket.close(ec);
}

void THTTPConnectionServer::TImpl::MonitorLoop()
{
    const int shortest = std::max(1, std::min({Settings.ReadTimeOut, Settings.WriteTimeOut, Settings.HandshakeTimeOut}));
    const auto period = std::chrono::milliseconds(std::clamp(shortest / 8, 5, 250));
    TGiveBackPace giveBackPace;
    uint64_t endedAtGiveBack = 0, endedSeen = 0;
    auto lastEnded = TClock::now();
    std::unique_lock l(Lock);
    while (!MonitorStop) {
        // Every connection's end notifies Changed: a pass per end would hold the lock against the accepting
        // thread for as long as connections churn, so the passes keep to their period.
        if (Changed.wait_until(l, TClock::now() + period, [this] { return MonitorStop; })) break;
        const auto now = TClock::now();
        for (auto& c : Connections) c->CheckDeadline(now);
        const String line = PlaceCloses.Due(TickCount());
        const String handshakeLine = HandshakeCloses.Due(TickCount());
        if (HandshakesEnded != endedSeen) {
            endedSeen = HandshakesEnded;
            lastEnded = now;
        }
        const bool handshakesGone = endedSeen >= endedAtGiveBack + HandshakesForGiveBack && now - lastEnded >= HandshakesQuiet;
        if (handshakesGone) endedAtGiveBack = endedSeen;
        const bool giveBack = giveBackPace.Due(Connections.size()) || handshakesGone;
        if (!line.empty() || !handshakeLine.empty() || giveBack) {
            l.unlock();
            if (!line.empty()) Log(line);
            if (!handshakeLine.empty()) Log(handshakeLine);
            // The walk, which may take a second after a flood, runs aside: deadlines are checked meanwhile.
            if (giveBack) GiveFreeMemoryBackAside();
            l.lock();
        }
    }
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
    Stop();
}

void THTTPConnectionServer::Start()
{
    if (FListening.load()) return;
    FRefused.store(0);
    FPlacesTaken.store(0);
    FHandshakesCut.store(0);
    FImpl->Start();
    FListening.store(true);
}

void THTTPConnectionServer::Stop()
{
    FImpl->Stop();
    FListening.store(false);
}

int THTTPConnectionServer::ConnectionCount() const
{
    return FImpl->Count();
}

} // namespace fc
