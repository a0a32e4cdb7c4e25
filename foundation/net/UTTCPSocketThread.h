// Socket worker threads: the process-wide "Socket Thread" scheduler and the "Socket Pool TCP" and
// "Socket Pool UDP" pools, and TTCPSocketThread, a TCP client connection living on "Socket Pool TCP"
// whose events reach its owner as queued work on the "Socket Thread" scheduler. The owner may call it
// from any thread.
#pragma once

#include "UBaseTypes.h"
#include "UBuffer.h"
#include "UThreads.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace fc {

class TThreadedSocketPool;
class TTCPSocket;
class TBaseSocket;

// The process-wide scheduler and pools, between library start-up and shutdown; null otherwise.
TWorkerThreadsScheduler* SocketThreadScheduler();
TThreadedSocketPool* SocketPoolTCP();
TThreadedSocketPool* SocketPoolUDP();

// Unit start-up: registers the start procedure that creates the scheduler and both pools, sized by
// TCPIPConfig, and the stop procedure that frees the scheduler, then the UDP pool, then the TCP pool.
void InitUTTCPSocketThread();

// What a socket thread holds received and not yet read before it stops reading from the peer (the
// peer is then held back by the system until the owner reads).
constexpr int32_t DefaultSocketThreadReceiveLimit = 4 * 1024 * 1024;

class TTCPSocketThread : public TWorkerThread {
public:
    using TNotifyEvent = std::function<void(TTCPSocketThread& Sender, int ErrorCode)>;
    using TErrorEvent = std::function<void(TTCPSocketThread& Sender)>;

    // Kinds of the queued notifications.
    enum TEventKind : uint8_t {
        ekNone = 0, ekConnect, ekConnected, ekDisconnect, ekClosed, ekReconnect, ekError, ekDataAvailable,
    };

    // On the process's "Socket Thread" scheduler and "Socket Pool TCP" (raises "Scheduler not supplied"
    // before library start-up), or on the ones given.
    TTCPSocketThread();
    TTCPSocketThread(TWorkerThreadsScheduler* Scheduler, TThreadedSocketPool* Pool);
    // Waits for a running notification to end, then releases the socket. Never from a handler.
    ~TTCPSocketThread() override;

    // Settings, read at each Connect.
    String Host;
    int32_t Port = 0;
    bool BufferedReceive = false;   // received bytes are moved here on the socket's thread
    bool SslEnable = false;         // TLS (and buffered receiving)
    int32_t ReceiveLimit = DefaultSocketThreadReceiveLimit;

    // Events, on a "Socket Thread" thread, one at a time. Set them before the first Connect.
    TNotifyEvent OnConnected;      // 0, or why the connect failed (the socket is then released)
    TNotifyEvent OnDisconnected;   // the close's code; 0 for a Disconnect asked by the owner
    TNotifyEvent OnDataAvailable;
    TErrorEvent OnError;

    // Any thread: queued, in order.
    void Connect();
    void Disconnect();
    void Reconnect();

    // Any thread. Send: the count queued, 0 when not connected (or nothing to send), -1 when the peer
    // does not take what is queued (the connection then closes).
    int32_t Send(const void* Data, int32_t Len);
    int32_t SendStr(const String& Data);   // converted to the ANSI code page
    // Up to Len bytes received; 0 without a socket. Buffered: from the front of what was moved here;
    // else (or with ForceDirectReceive) from the socket.
    int32_t Receive(void* Buffer, int32_t Len, bool ForceDirectReceive = false);
    // Everything received, appended to Buffer (dropped when Buffer is null); the count.
    int32_t Receive(TBuffer* Buffer);

    bool IsConnected() const;
    String PeerAddr() const;
    bool IsBuffered() const { return BufferedReceive || SslEnable; }
    // Notifications queued and not yet run.
    size_t PendingEvents() const;
    // No notification queued and none running: every step asked for so far has been taken.
    bool Idle() const;
    // The number of the connection now open or being opened (each new socket takes the next one). Read in a
    // handler, it names the connection the notification speaks of, since a notification of an earlier one is
    // dropped before any handler runs; kept, it lets an owner that has moved on tell a late word about an
    // earlier connection.
    uint32_t SocketGeneration() const { return FGeneration.load(); }

protected:
    void DoWork() override;

private:
    // Generation 0: asked by the owner; else the socket that reported it.
    void Queue(TEventKind Kind, int Value = 0, uint32_t Generation = 0);
    void Apply();
    void Release();
    void Resume();
    void SocketConnected(TBaseSocket& Sender, int ErrorCode, uint32_t Generation);
    void SocketDataAvailable(TBaseSocket& Sender, int ErrorCode, uint32_t Generation);
    void Raise(const TNotifyEvent& Event, int ErrorCode);

    TThreadedSocketPool* const FPool;
    // Guards FSocket against release while it is used; held only briefly, never while a notification runs.
    mutable std::mutex FSocketLock;
    std::unique_ptr<TTCPSocket> FSocket;
    bool FWantConnected = false;                 // work step only
    std::atomic<uint32_t> FGeneration{0};        // of the current socket; changed by the work step only
    TBuffer FReceiveBuffer;                      // its own lock guards it
    bool FReadingPaused = false;                 // under FReceiveBuffer's lock
    mutable std::mutex FEventsLock;              // guards the list, the data mark and the peer address
    struct TEvent {
        TEventKind Kind = ekNone;
        int Value = 0;
        uint32_t Generation = 0;
    };
    std::deque<TEvent> FEvents;
    bool FDataQueued = false;                    // one data notification of a socket waits at most
    uint32_t FDataQueuedGeneration = 0;
    bool FWorking = false;                       // a work step is between taking an event and its end
    String FPeerAddr;
};

} // namespace fc
