// Sockets: stream and datagram client sockets, the listening server with the connections it accepts, TLS
// contexts, and the machine's local IPv4 addresses. Every socket belongs to the thread whose message loop
// was current when it was made (for TBaseSocket: at Connect or Listen; for TSocketServer and the
// connections it accepts: at its construction), or, for a TBaseSocket given a socket pool and for the
// connections of a TSocketServer given a client pool, to a worker thread of the pool; its events run
// there, one at a time, from the loop and never inside a call the owner makes (only StartListen reports
// its listeners at once). Send (and the closes of accepted connections) may be called from any thread;
// everything else from the owner thread, except that a pooled socket may be used from any thread (what
// must run on its worker is handed there).
#pragma once

#include "UBaseTypes.h"
#include "URtti.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace asio::ssl {
class context;
}

namespace fc {

class TBuffer;
class TMessageLoop;
class TThreadedSocketPool;
class TAcceptShortage;
class TPortReservation;
struct TSocketCore;
struct TSocketServerState;

// ---- States, error codes, limits -------------------------------------------------------------------------

enum TSocketState {
    wsInvalid = 0,
    wsOpened = 1,
    wsBound = 2,
    wsConnecting = 3,
    wsSocksConnected = 4,
    wsConnected = 5,
    wsAccepting = 6,
    wsListening = 7,
    wsClosed = 8
};

// Error codes in events are the system's errno values, except these.
constexpr int WSAHOST_NOT_FOUND = 11001;         // the host-name lookup failed
constexpr int SocketErrorSendOverflow = 105;      // ENOBUFS: the peer did not take what was queued for it

// What a stream connection may hold queued for a peer that reads slower than it is written to; past it
// the connection is closed.
constexpr size_t DefaultSendBufferLimit = 16u * 1024u * 1024u;
// How long a delayed close waits for queued bytes to leave before it closes anyway.
constexpr int DelayedCloseTimeoutMs = 10000;
// Read area of stream and datagram sockets.
constexpr size_t SocketReceiveBlock = 65536;
// The same for an accepted connection still waiting for its owner's word, on a server that bounds those.
constexpr size_t WaitingReceiveBlock = 4096;

// A socket operation refused at once (a bad address or port, a bind or listen that failed).
class ESocketException : public std::runtime_error {
public:
    ESocketException(const String& message, int errorCode) : std::runtime_error(message), FErrorCode(errorCode) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// ---- TLS settings and contexts ---------------------------------------------------------------------------

FC_ENUM(TSSLVersionMethod, sslVerMax, sslVerSSL3, sslVerTLS1, sslVerTLS1_1, sslVerTLS1_2, sslVerTLS1_3)

// Process-wide TLS settings: written at start-up only, read by every new context. Versions below TLS 1.2
// are raised to TLS 1.2.
class TSSLSettings {
public:
    static inline String KeysRoot;       // folder of the certificate files; empty: the program folder
    static inline String CipherList;     // empty: the library's default
    static inline String CryptoGroups;   // empty: the library's default
    static inline TSSLVersionMethod MinVersion = sslVerSSL3;
    static inline TSSLVersionMethod MaxVersion = sslVerMax;

    // KeysRoot, or the program folder, with a trailing '/'.
    static String GetKeysRoot();

    // The certificate files "SSLCert", "SSLKey" and "SSLRootCert" of GetKeysRoot, looked up once per
    // process at the first context; a path is empty when its file was absent then.
    static void ResolveCertFiles();
    static bool CertFilesResolved();
    static String CertFile();
    static String PrivKeyFile();
    static String CAFile();
    // Forgets the resolved paths, so the next context looks again (tests).
    static void ResetResolvedCertFiles();
};

// One TLS context (server and client roles) with the certificate files loaded.
class TSSLContext {
public:
    TSSLContext();
    ~TSSLContext();
    TSSLContext(const TSSLContext&) = delete;
    TSSLContext& operator=(const TSSLContext&) = delete;

    asio::ssl::context& Native();

    // Whether a certificate and its private key are loaded, so the context can serve the server side;
    // when not, LoadError names the missing or unreadable file.
    bool CertificateLoaded() const { return FCertificateLoaded; }
    const String& LoadError() const { return FLoadError; }

private:
    friend class TSSLContextFactory;
    std::unique_ptr<asio::ssl::context> FNative;
    bool FCertificateLoaded = false;
    String FLoadError;
};
using TSSLContextPtr = std::shared_ptr<TSSLContext>;

class TSSLContextFactory {
public:
    // A new context from TSSLSettings and the resolved certificate files; never raises for missing files.
    static TSSLContextPtr CreateSSLContext();
};

// ---- Client-side sockets ---------------------------------------------------------------------------------

class TBaseSocket;
using TSocketNotifyEvent = std::function<void(TBaseSocket& Sender, int ErrorCode)>;
using TSocketChangeStateEvent = std::function<void(TBaseSocket& Sender, TSocketState OldState, TSocketState NewState)>;
using TSocketErrorEvent = std::function<void(TBaseSocket& Sender)>;
// Raised when an event handler throws; CanClose comes preset to false.
using TSocketBgExceptionEvent = std::function<void(TBaseSocket& Sender, const std::exception& E, bool& CanClose)>;

class TBaseSocket {
public:
    // With a pool, every Connect and Listen places a fresh socket on the pool's least loaded worker;
    // without one, on the calling thread (which must run its message loop).
    explicit TBaseSocket(TThreadedSocketPool* SocketPool = nullptr);
    virtual ~TBaseSocket();
    TBaseSocket(const TBaseSocket&) = delete;
    TBaseSocket& operator=(const TBaseSocket&) = delete;

    // Settings, taken at the next Connect or Listen.
    String Addr = "0.0.0.0";
    String Port;
    String LocalAddr = "0.0.0.0";
    String LocalPort = "0";
    String Proto = "tcp";
    bool MultiCast = false;
    String MultiCastAddrStr;
    int32_t MultiCastIpTTL = 1;
    bool UseDnsThread = true;   // host names are resolved off the owner thread either way
    bool ReuseAddr = false;
    // Set by Close, cleared by Connect.
    bool Closing = false;

    // Events, on the owner thread.
    TSocketNotifyEvent OnSessionConnected;   // connect finished: 0, or why it failed
    TSocketNotifyEvent OnSessionClosed;      // once per connection
    TSocketNotifyEvent OnDataAvailable;
    TSocketNotifyEvent OnDataSent;           // everything queued has been handed to the system
    TSocketChangeStateEvent OnChangeState;
    TSocketErrorEvent OnError;
    TSocketBgExceptionEvent OnBgException;

    TThreadedSocketPool* SocketPool() const { return FSocketPool; }

    // Connecting and closing, owner thread. Every Connect works on a fresh socket (and TLS context). A
    // malformed port raises ESocketException; a stream connect reports every other failure through
    // OnSessionConnected (WSAHOST_NOT_FOUND for a name that does not resolve); a datagram socket opens at
    // once and raises ESocketException when it cannot.
    void Connect();
    // Closes at once, dropping what is still queued; OnSessionClosed follows from the loop.
    void Close();

    // Reading, owner thread: bytes received and not yet read; 0 when none (or no socket).
    int32_t Receive(void* Buffer, int32_t Len);
    // Writing, any thread: queues the bytes for the owner thread to send; the count, or -1 when not
    // connected or when the bytes would pass SendBufferLimit (the connection is then closed).
    int32_t Send(const void* Data, int32_t Len);
    int32_t SendStr(const String& Data); // converted to the ANSI code page

    TSocketState State() const;
    bool IsConnected() const { return State() == wsConnected; }
    // Addresses of the current socket (empty, 0 before one exists).
    String GetPeerAddr() const;
    uint16_t GetPeerPort() const;
    uint16_t GetBoundPort() const;

    // Options.
    bool NoReceiveLoop() const { return FNoReceiveLoop; }
    void SetNoReceiveLoop(bool Value) { FNoReceiveLoop = Value; }
    bool SslEnable() const { return FSslEnable; }
    // Switching TLS on makes SslContext when there is none.
    void SetSslEnable(bool Value);
    const TSSLContextPtr& SslContext() const { return FSslContext; }
    size_t SendBufferLimit() const { return FSendBufferLimit; }
    void SetSendBufferLimit(size_t Value);
    // Bytes queued and not yet taken by the system.
    size_t SendBufferedBytes() const;
    // The operating system's buffers of the current socket; without one nothing happens (and -1 is read).
    void SetSocketRcvBufSize(int32_t Size);
    void SetSocketSndBufSize(int32_t Size);
    int32_t GetSocketRcvBufSize() const;
    int32_t GetSocketSndBufSize() const;

    // Runs Proc on the socket's thread and returns after it: at once when called there (or when the
    // socket is not pooled), else handed to the pool worker. False when the worker has ended.
    bool OnSocketThread(const std::function<void()>& Proc) const;

protected:
    // Raises OnChangeState; derived sockets tune the new socket here.
    virtual void ChangeState(TSocketState OldState, TSocketState NewState);
    // Opens a bound datagram socket that receives (TUDPSocket::Listen).
    void ListenDatagram();
    const std::shared_ptr<TSocketCore>& Core() const { return FCore; }
    // Detaches the socket, after any event of it that is running. The most derived destructor calls it
    // first, so a pooled socket's event never meets a half-destroyed object.
    void ReleaseRawSocket();

private:
    void CreateRawSocket();
    void CoreEvent(int Kind, int Code, int Extra);

    TThreadedSocketPool* const FSocketPool;
    std::shared_ptr<std::atomic<int>> FPoolCounter; // of the worker the current socket is placed on
    std::shared_ptr<TMessageLoop> FLoop;
    std::shared_ptr<TSocketCore> FCore;
    TSSLContextPtr FSslContext;
    bool FNoReceiveLoop = false;
    bool FSslEnable = false;
    size_t FSendBufferLimit = DefaultSendBufferLimit;
};

class TTCPSocket : public TBaseSocket {
public:
    using TBaseSocket::TBaseSocket;
    ~TTCPSocket() override { ReleaseRawSocket(); }
    using TBaseSocket::Receive;
    // Reads everything received into Buffer (dropped when Buffer is null); the count read.
    int32_t Receive(TBuffer* Buffer);
};

class TUDPSocket : public TBaseSocket {
public:
    explicit TUDPSocket(TThreadedSocketPool* SocketPool = nullptr);
    ~TUDPSocket() override { ReleaseRawSocket(); }

    // Connect opens a socket bound to LocalAddr:LocalPort that sends to Addr:Port (with MultiCast: out of
    // the interface LocalAddr with MultiCastIpTTL). Listen opens one bound to Port that receives; with
    // MultiCast it joins MultiCastAddrStr on the interface Addr. Both raise ESocketException on failure.
    void Listen();
    // One datagram per call; 0 when none is waiting.
    int32_t ReceiveFrom(void* Buffer, int32_t Len, String& FromAddr, uint16_t& FromPort);
    // Any thread; one datagram, -1 when it could not be sent.
    int32_t SendTo(const String& DestAddr, uint16_t DestPort, const void* Data, int32_t Len);

protected:
    // Entering connected or listening: 5,242,880-byte receive and 1,048,576-byte send buffers.
    void ChangeState(TSocketState OldState, TSocketState NewState) override;
};

// ---- The listening server and its accepted connections ---------------------------------------------------

class TSocketServer;
class TServerSocketClient;
using TClientNotifyEvent = std::function<void(TServerSocketClient& Sender, int ErrorCode)>;
using TClientSendDataEvent = std::function<void(TServerSocketClient& Sender, int32_t BytesSent)>;
using TClientErrorEvent = std::function<void(TServerSocketClient& Sender)>;
using TClientBgExceptionEvent =
    std::function<void(TServerSocketClient& Sender, const std::exception& E, bool& CanClose)>;

// One accepted connection; the server makes it (of the class set by SetClientClass), owns it, and frees it
// right after OnClientDisconnect.
class TServerSocketClient {
public:
    TServerSocketClient();
    virtual ~TServerSocketClient();
    TServerSocketClient(const TServerSocketClient&) = delete;
    TServerSocketClient& operator=(const TServerSocketClient&) = delete;

    // Events, on the server's thread.
    TClientNotifyEvent OnDataAvailable;
    TClientNotifyEvent OnSessionClosed;      // just before the server's OnClientDisconnect
    TClientSendDataEvent OnSendData;         // a write finished: its byte count
    TClientNotifyEvent OnDataSent;           // everything queued has been handed to the system
    TClientErrorEvent OnError;
    TClientBgExceptionEvent OnBgException;

    // Reading, server thread: bytes received and not yet read; 0 when none.
    int32_t Receive(void* Buffer, int32_t Len);
    // Reads everything received into Buffer (dropped when Buffer is null); the count read.
    int32_t Receive(TBuffer* Buffer);
    // Writing, any thread: as TBaseSocket::Send.
    int32_t Send(const void* Data, int32_t Len);
    int32_t SendStr(const String& Data);

    // Closing, any thread; the disconnect events follow from the loop. Close drops what is queued;
    // CloseDelayed sends it first (for at most DelayedCloseTimeoutMs).
    void Close();
    void CloseDelayed();

    TSocketState State() const;
    bool IsConnected() const { return State() == wsConnected; }
    String GetPeerAddr() const;
    uint16_t GetPeerPort() const;
    uint16_t GetLocalPort() const;
    bool IsSsl() const;
    TSocketServer* Server() const { return FServer; }
    // Its owner's word: the connection no longer waits (it logged in, it answered its challenge), so it leaves
    // the places of those that wait (TSocketServer::SetMaxWaiting) and its address counts as proven for an hour.
    // Owner thread.
    void Admit();

    void SetTcpNoDelay(bool Value);
    size_t SendBufferLimit() const;
    void SetSendBufferLimit(size_t Value);
    size_t SendBufferedBytes() const;

private:
    friend class TSocketServer;
    void CoreEvent(int Kind, int Code, int Extra);

    std::shared_ptr<TSocketCore> FCore;
    TSocketServer* FServer = nullptr;
    std::shared_ptr<void> FPlacement; // holds the place on a pool worker while the connection lives
    size_t FIndex = 0;                // in the server's list
};

// One address and port the server listens on.
struct TListenerInfo {
    String Addr;
    int32_t Port = 0;      // as asked (0: any free port)
    int32_t BoundPort = 0; // as opened
    bool Ssl = false;
    bool Listening = false;
    String Error;          // why it is not listening
};

using TClientEvent = std::function<void(TSocketServer& Sender, TServerSocketClient& Client, int ErrorCode)>;
using TServerErrorEvent = std::function<void(TSocketServer& Sender, int ErrorCode, const String& Message)>;
using TServerBgExceptionEvent = std::function<void(TSocketServer& Sender, const std::exception& E, bool& CanClose)>;
using TSocketLogEvent = std::function<void(const String& Line)>;

// Listens on "0.0.0.0" and "::" (IPv6 only, when the system has IPv6) on Port, and on the same two
// addresses with TLS on SSLPort when SSLPort > 0. Port 0 takes a free port; the IPv6 listener then takes
// the same port as the IPv4 one. Accepted TLS connections are announced after their handshake, which begins
// once the client's ClientHello is whole, over as many records as it came in (a record that is not a handshake
// record or is longer than a record may be, a first message that is not a ClientHello or is longer than a real
// one, closes the connection), and ends within HandshakeTimeoutMs of the accept.
//
// The connections that wait for their owner's word (a login, the answer to a challenge) are counted from their
// accept, TLS handshakes included, until the owner admits them (TServerSocketClient::Admit) or they close; past
// SetMaxWaiting a newcomer closes one of the address holding the most of them (one that has sent nothing before
// one mid-way), at once, on whichever thread it lives, and addresses admitted within the hour keep half the places
// from strangers (TWaitingRoom tells the choice, and what happens while such closes are still under way on the
// pool's threads). Until admitted, a connection reads into a small area (WaitingReceiveBlock).
class TSocketServer {
public:
    using TClientFactory = std::function<std::unique_ptr<TServerSocketClient>()>;

    TSocketServer();
    // Closes the listeners and every connection, without events.
    ~TSocketServer();
    TSocketServer(const TSocketServer&) = delete;
    TSocketServer& operator=(const TSocketServer&) = delete;

    int32_t Port = 0;
    int32_t SSLPort = 0;
    // Listening sockets opened ahead for these ports (a configuration change's new ports), taken over by
    // StartListen instead of binding again; none by default.
    std::shared_ptr<TPortReservation> Reserved;
    // Given to each accepted connection.
    size_t ClientSendBufferLimit = DefaultSendBufferLimit;
    // How long after its accept a TLS connection may take to its handshake's end.
    int32_t HandshakeTimeoutMs = 30000;
    // Where accepted connections live; set before StartListen. Without a pool, on the server's thread. With
    // one, each on the least loaded worker, which runs its handshake, its events, and OnClientConnect and
    // OnClientDisconnect for it. The pool must outlive the server and be stopped before the server goes.
    TThreadedSocketPool* ClientPool = nullptr;

    // Events, on the server's thread.
    TClientEvent OnClientConnect;
    TClientEvent OnClientDisconnect;   // the connection is freed when it returns
    // A listener that could not be opened; without a handler StartListen raises ESocketException instead.
    TServerErrorEvent OnError;
    TServerBgExceptionEvent OnBgException;
    // Lines worth a log: a TLS listener left closed because its certificate or key cannot be loaded, accepts
    // that failed (at most a line a second).
    TSocketLogEvent OnLog;

    // The connections that wait for their owner's word, at most (0, the default: no bound); any thread.
    void SetMaxWaiting(int32_t Max);
    int32_t MaxWaiting() const;
    int32_t WaitingCount() const;
    // The line a second that tells the closes for room: "<Kind> connection from ... closed: N connections wait
    // <WaitingFor>, ..." (UWaitingConnections), written to OnLog; none without it.
    void SetWaitingReport(const String& Kind, const String& WaitingFor);

    // The class of accepted connections (TServerSocketClient by default).
    void SetClientClass(TClientFactory Factory);
    template <class T>
    void SetClientClass()
    {
        static_assert(std::is_base_of_v<TServerSocketClient, T>);
        SetClientClass([] { return std::unique_ptr<TServerSocketClient>(new T()); });
    }

    // Listening, server thread. StartListen keeps every listener already open on the address and port it is to
    // listen on (so a change of SSLPort leaves the plain ones as they are), closes those whose port changed and
    // opens the rest; StopListen closes them all and keeps the connections.
    void StartListen();
    void StopListen();
    bool IsListening() const;      // the main listener is open
    bool IsSSLListening() const;   // a TLS listener is open
    int32_t BoundPort() const;     // of the main listener, else of an open plain one ("::"); 0 when none
    int32_t BoundSSLPort() const;  // of the first open TLS listener; 0 when none
    std::vector<TListenerInfo> Listeners() const;
    // Made at the first StartListen with a TLS port, kept for the server's life.
    const TSSLContextPtr& SslContext() const { return FSslContext; }

    // Connections, any thread; with a pool a connection found may be freed on its worker at any moment.
    int ClientCount() const;
    TServerSocketClient* Client(int Index) const; // null out of range
    void DisconnectAll();

    // Whether an IPv6 socket can be opened here.
    static bool IPv6Available();

private:
    friend struct TSocketServerState;
    friend class TServerSocketClient;
    struct TListener;

    void OpenListener(const std::shared_ptr<TListener>& Listener);
    void StartAccept(const std::shared_ptr<TListener>& Listener);
    // Takes what the listener's queue holds, a burst at a time; false when it waits for a retry instead.
    bool AcceptQueued(const std::shared_ptr<TListener>& Listener);
    // A newcomer's place among those that wait, and the thread it is handed to.
    void TakeNewcomer(const std::shared_ptr<TListener>& Listener, int Fd, const String& PeerAddr, uint16_t PeerPort,
                      bool V6);
    void CloseForRoom(const std::shared_ptr<TSocketCore>& Victim);
    // On the thread the core belongs to: its descriptor taken, the TLS handshake if any, then the connection.
    void Place(const std::shared_ptr<TSocketCore>& Core, bool V6, bool Ssl, std::shared_ptr<void> Placement);
    void Accepted(const std::shared_ptr<TSocketCore>& Core, std::shared_ptr<void> Placement);
    void ClientClosed(TServerSocketClient* Client, int ErrorCode);
    void RaiseBgException(const std::exception& E, TServerSocketClient* Client);
    void Log(const String& Line);

    std::shared_ptr<TMessageLoop> FLoop;
    std::shared_ptr<TSocketServerState> FState;
    std::shared_ptr<TListener> FMain;
    std::vector<std::shared_ptr<TListener>> FAdditional;
    mutable std::mutex FClientsLock;
    std::vector<std::unique_ptr<TServerSocketClient>> FClients;
    TClientFactory FClientFactory;
    TSSLContextPtr FSslContext;
    // Out of descriptors: the spare that lets a newcomer be shed, and the line a second about it.
    std::unique_ptr<TAcceptShortage> FShortage;
};

// ---- Local addresses -------------------------------------------------------------------------------------

// The machine's IPv4 interface addresses in dotted form, of interfaces that are up: the others first, in
// interface order; loopback addresses only when there is no other.
TStringArray GetLocalIPList();

} // namespace fc
