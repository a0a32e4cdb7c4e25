// An HTTP/1.1 server on event loops: plain listeners on "0.0.0.0" and "::", optionally TLS 1.2 listeners on a
// second port. A connection that waits on its peer (its TLS handshake, its request head, room to write a long
// answer) is a state of a loop, holding its bytes and no thread; the work of a request (its route, until the answer
// is known) runs on a worker thread. Long answers are written from the loop as the client takes them (see
// THTTPLiveAnswer). Deadlines bound every wait, so a slow or silent client only loses its own connection, and when
// the places are full a newcomer takes the place of whoever has waited longest on its peer.
#pragma once

#include "UBaseTypes.h"
#include "UHTTPLiveAnswer.h"
#include "UHTTPProtocol.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace fc {

// ---- What a handler sees

// The connection of a request, as its route sees it on the worker that runs it: the state of the peer, writes.
class THTTPContext {
public:
    virtual ~THTTPContext() = default;
    // Writes the bytes (after the answer's header when it was sent) and waits until the socket took them; false
    // when the write failed, timed out, the server stops or the request was a HEAD. A failed connection stays
    // failed. A long answer goes through StartLiveAnswer instead, so that its route holds no thread.
    virtual bool Write(const void* Data, size_t Len) = 0;
    bool Write(const String& Text) { return Write(Text.data(), Text.size()); }
    // Two pieces as one write, so a short head travels with its body: one call, one segment.
    virtual bool Write(const void* Head, size_t HeadLen, const void* Body, size_t BodyLen) = 0;
    // False once the peer closed or reset, a write failed or the server stops.
    virtual bool Connected() = 0;
    // The server is stopping: long routes end.
    virtual bool Stopping() const = 0;
    // Calls OnGone once, on another thread, when the peer closes or resets the connection or the server
    // stops, so a long route can sleep on its own condition and still end at once; Connected() answers
    // false from then on. One watch at a time; it ends with UnwatchHangUp, which waits for a running
    // OnGone to return. False when the connection cannot be watched: the route looks at Connected() itself.
    virtual bool WatchHangUp(std::function<void()> OnGone) { (void)OnGone; return false; }
    virtual void UnwatchHangUp() {}
    // Hands the rest of the answer, after its header (WriteHeader), to the server: its parts are written from the
    // server's loop as the client takes them, and the route returns at once, holding nothing. The answer's Waker
    // works from now on. False when the connection failed already or takes no live answer (a HEAD request).
    virtual bool StartLiveAnswer(std::shared_ptr<THTTPLiveAnswer> Answer) { (void)Answer; return false; }
    virtual bool Secure() const = 0;
    virtual const String& RemoteIP() const = 0;
    virtual uint16_t RemotePort() const = 0;
    virtual uint16_t LocalPort() const = 0;

private:
    friend class THTTPResponseInfo;
    // The answer's header, written whatever the request's method.
    virtual bool SendHead(const String& Head) = 0;
};

// A hang-up watch for the life of a route's wait (see THTTPContext::WatchHangUp).
class THTTPHangUpWatch {
public:
    THTTPHangUpWatch(THTTPContext& Context, std::function<void()> OnGone)
        : FContext(Context), FWatched(Context.WatchHangUp(std::move(OnGone)))
    {
    }
    ~THTTPHangUpWatch()
    {
        if (FWatched) FContext.UnwatchHangUp();
    }
    THTTPHangUpWatch(const THTTPHangUpWatch&) = delete;
    THTTPHangUpWatch& operator=(const THTTPHangUpWatch&) = delete;

    bool Watched() const { return FWatched; }

private:
    THTTPContext& FContext;
    const bool FWatched;
};

// A request as read from the connection.
class THTTPRequestInfo {
public:
    THTTPMessage Head;        // the parsed header block
    THTTPRequestMethod Method = rmUnknown;
    String Command;           // the method's name
    String Version;           // "1.0" or "1.1"
    String URI;               // the target as sent
    String Document;          // the target's path, as sent (percent escapes not decoded)
    String QueryParams;       // the text after "?", as sent (the API server stores it decoded)
    String ContentType;
    int64_t ContentLength = -1;  // -1 without a "Content-Length" header
    TBytes Body;              // the whole body (a chunked body already joined)
    bool KeepAlive = false;   // the client asked to keep the connection

    // Any header by name, ignoring case; empty when absent.
    String GetHeader(const String& Name) const { return Head.FindHeaderLine(Name); }
};

// The answer a handler fills; the server sends it when the handler returns, unless the handler sent
// the header itself (WriteHeader) to stream a body of open length.
class THTTPResponseInfo {
public:
    explicit THTTPResponseInfo(THTTPContext* Context = nullptr, bool HeadRequest = false)
        : FContext(Context), FHeadRequest(HeadRequest) {}

    int ResponseNo = 200;
    String ResponseText;          // empty: the standard phrase of ResponseNo
    String ContentType;           // empty with content text: "text/html; charset=ISO-8859-1"
    String ContentText;           // sent in the content type's charset (ISO-8859-1 unless it names UTF-8)
    TBytes ContentBytes;          // sent as they are instead of ContentText when ContentBytesAssigned
    bool ContentBytesAssigned = false;
    TStringArray CustomHeaders;   // extra "Name: value" lines
    bool CloseConnection = false; // close after this answer

    void SetContentBytes(TBytes Bytes)
    {
        ContentBytes = std::move(Bytes);
        ContentBytesAssigned = true;
    }
    // Sends the status line and headers now, without a length: the body follows through the
    // context's writes and the connection closes after the request. False when the write failed.
    bool WriteHeader();
    bool HeaderHasBeenWritten() const { return FHeaderWritten; }

    // The bytes of the whole answer (head and body, or the head alone for streaming or HEAD).
    String MakeHead(bool WithLength, bool KeepAlive, size_t BodyLength) const;
    String MakeBody() const;
    bool HeadRequest() const { return FHeadRequest; }

private:
    THTTPContext* FContext;
    bool FHeadRequest;
    bool FHeaderWritten = false;
};

// The standard reason phrase of a status code; "Unknown Response Code" for others.
String HTTPReasonPhrase(int Code);

// ---- The server

class EHTTPServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPortReservation;

struct THTTPServerSettings {
    uint16_t Port = 0;                 // 0 binds a free port (see BoundPort)
    bool UseSSL = false;
    uint16_t SSLPort = 0;              // 0 binds a free port when UseSSL
    String CertFile, KeyFile;          // required with TLS
    String RootCertFile;               // loaded when the file exists
    String CipherList;                 // empty leaves the TLS library's default
    bool IPv6 = true;                  // also listen on "::" when the system has IPv6
    int ReadTimeOut = 60000;           // ms: the wait for a whole request head, each body read, the wait for a TLS
                                       // client's first bytes and its handshake together
    int HandshakeTimeOut = 10000;      // ms: the TLS handshake from the client's first bytes
    int WriteTimeOut = 60000;          // ms: each write
    size_t MaxHeaderSize = 64 * 1024;  // a longer request head is answered 431 and closed
    int64_t DefaultMaxBodySize = 1024 * 1024;
    // The places, one for each connection from its accept: when all are held, a newcomer takes the place of the
    // connection that has waited longest on its peer, of the address holding the most; the addresses that finished
    // a request within the hour keep half of them from strangers (THTTPPlaces).
    int MaxConnections = 8192;
    size_t ThreadStackSize = 256 * 1024;  // a worker thread's
    bool KeepAlive = true;
    // Listening sockets opened ahead for these ports (a configuration change's new ports), taken over at Start
    // instead of binding again, and let go of then.
    std::shared_ptr<TPortReservation> Reserved;
};

class THTTPConnectionServer {
public:
    using TRequestHandler = std::function<void(THTTPContext&, THTTPRequestInfo&, THTTPResponseInfo&)>;
    // After the head and before the body: the largest body accepted for this request (larger: 413).
    using TBodyLimitHandler = std::function<int64_t(const THTTPRequestInfo&)>;
    // A line for the service's log, on the server's accepting, monitoring or a connection's thread: connections
    // closed for a newcomer's place or handshake, at most one line a second of each, the last of a burst within a
    // second of its end.
    using TLogHandler = std::function<void(const String&)>;

    THTTPConnectionServer(const THTTPServerSettings& Settings, TRequestHandler OnRequest,
                          TBodyLimitHandler OnBodyLimit = {}, TLogHandler OnLog = {});
    ~THTTPConnectionServer();
    THTTPConnectionServer(const THTTPConnectionServer&) = delete;
    THTTPConnectionServer& operator=(const THTTPConnectionServer&) = delete;

    // Opens every listener (and the TLS context) and starts accepting. Raises EHTTPServerError with the
    // reason when one cannot be opened; nothing stays open then.
    void Start();
    // Closes the listeners, closes every connection on its loop and waits until every route at work has returned.
    void Stop();

    bool Listening() const { return FListening.load(); }
    uint16_t BoundPort() const { return FBoundPort.load(); }
    uint16_t BoundSSLPort() const { return FBoundSSLPort.load(); }  // 0 without TLS
    bool SSLActive() const { return BoundSSLPort() != 0; }
    // Connections being served, connections refused over MaxConnections since the start, and connections
    // closed since the start so that a newcomer of another address took their place.
    int ConnectionCount() const;
    uint64_t RefusedCount() const;
    uint64_t PlacesTakenCount() const;
    // Connections closed since the start for a newcomer's place while in their TLS handshake.
    uint64_t HandshakesCutCount() const;
    const THTTPServerSettings& Settings() const { return FSettings; }

private:
    class TImpl;
    THTTPServerSettings FSettings;
    std::unique_ptr<TImpl> FImpl;
    std::atomic<bool> FListening{false};
    std::atomic<uint16_t> FBoundPort{0};
    std::atomic<uint16_t> FBoundSSLPort{0};
};

} // namespace fc
