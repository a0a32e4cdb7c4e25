// The device stream port: a listener (plain and TLS, IPv4 and IPv6) and one connection per phone. A
// connection challenges the phone, checks its answer against the application key, takes a device session
// slot, hands the phone's media frames to the media distribution, stores its JSON description in the slot
// and sends audio back to it. The listener and the idle sweep run on the thread that created the server
// (the service thread); each connection's events run on one of the receive threads, or on the service
// thread when there are none. SendAudioToDevice, GetConnectionInfo, StopConnections, the application key
// and the switches' readers may be used from any thread.
#pragma once

#include "UAudioLibrary.h"
#include "UBaseTypes.h"
#include "UBuffer.h"
#include "UDeviceSessionSlots.h"
#include "UFieldCasterLibrary.h"
#include "UFieldCasterServerLibrary.h"
#include "UListsLibrary.h"
#include "USockets.h"
#include "UStreamInput.h"
#include "UStreamProtocol.h"
#include "UTThreadedSocketPool.h"
#include "UTrafficCounter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace fc {

class TSharedTimer;

// ---- Defaults and limits

constexpr int32_t StreamServerDefaultPort = 8655;
// A packet longer than this drops its connection at its header, before its bytes are waited for.
constexpr int32_t StreamMaxBufferedBytes = 10485760;
// The same bound until the phone has authenticated (an authentication packet takes 59 bytes), so a peer
// that has not authenticated holds little.
constexpr int32_t StreamMaxPacketBeforeAuthentication = 65536;
// Connections that have not authenticated, at most, beyond the device slots: every slot's phone can
// reconnect at once, with room to spare. A connection accepted past it drops the oldest of the address
// holding the most of them.
constexpr int32_t StreamAuthenticationHeadroom = 64;
// A connection without an authentication or media packet for longer than this is dropped by the sweep.
constexpr uint32_t StreamIdleTimeoutMs = 60000;
constexpr int32_t StreamSweepIntervalMs = 5000;

// ---- What the connections work with, given by the owner

// Fixed once the server is made: connections on other threads read it without a lock.
struct TStreamServerEnvironment {
    TDeviceSessionSlots* Slots = nullptr;          // slot hand-out and release, descriptions; none: no slot
    TStreamerInput* StreamerInput = nullptr;       // where media frames go; none: dropped
    TSlotLogProc Log;                              // the daily log's lines (code, text)
    std::function<void(const String&)> OnDiagnostic; // why a connection was dropped or a text ignored
    String ApplicationKey = DefaultApplicationKey; // the first key; SetApplicationKey changes it later
    // Threads that receive from the phones, each running the events of its share of the connections
    // (up to MaxReceiveThreads); 0: the service thread receives itself.
    int32_t ReceiveThreads = 0;
    // Timing and limits; tests shorten them and bring their own clock.
    uint32_t IdleTimeoutMs = StreamIdleTimeoutMs;
    int32_t SweepIntervalMs = StreamSweepIntervalMs;
    int32_t MaxBufferedBytes = StreamMaxBufferedBytes;
    // Connections that have not authenticated, at most; 0: the slots plus StreamAuthenticationHeadroom.
    int32_t MaxUnauthenticated = 0;
    TTickSource Ticks = TickCount;
};

class TStreamServerConnectionManager;

// ---- One phone's connection

class TStreamServerConnection {
public:
    // Raises "Socket not provided" without a socket. Hooks the socket's events (the socket stays the
    // listening server's) and sends the challenge.
    TStreamServerConnection(TServerSocketClient* ASocket, TStreamServerConnectionManager& AManager);
    // Unhooks the socket and frees the slot it holds (the slot's end of streaming).
    ~TStreamServerConnection();
    TStreamServerConnection(const TStreamServerConnection&) = delete;
    TStreamServerConnection& operator=(const TStreamServerConnection&) = delete;

    TServerSocketClient* Socket() const { return FSocket; }
    // The challenge: 32 upper-case hexadecimal digits.
    const String& NOnce() const { return FNOnce; }
    // The slot held, empty until authenticated. Other threads read it under the manager's lock.
    const String& DeviceName() const { return FDeviceName; }
    bool Authenticated() const { return FAuthenticated; }
    const String& PeerAddress() const { return FPeerAddress; }
    uint32_t ConnectTick() const { return FConnectTick; }
    uint32_t LastActivityTick() const { return FLastActivityTick.load(std::memory_order_relaxed); }
    bool DeviceInfoLogged() const { return FDeviceInfoLogged; }
    // Close was asked for; the connection goes at its disconnect event.
    bool Closing() const { return FClosing.load(); }

    // More than the idle time-out since the last authentication or media packet.
    bool IsTimedOut() const;
    // Closes once the pending output has gone; the disconnect event releases the connection.
    void Close();
    // Any thread, under the manager's lock: 8000 Hz 16-bit mono goes out as an audio packet, anything
    // else is dropped.
    void SendPCMAudio(const TPCMAudioData& PCMData);
    // Received bytes per second; any thread.
    int32_t Traffic();

private:
    // A media packet of an authenticated phone, its data received straight into the storage its watchers will share.
    struct TMediaInProgress {
        TMediaPacketHead Head;
        std::shared_ptr<uint8_t[]> Storage;
        uint32_t Received = 0; // of the data and the padding after it
    };

    void DataAvailable(int ErrorCode);
    void ReceivePackets(int64_t& Received);
    // The longest packet taken now: StreamMaxPacketBeforeAuthentication until authenticated.
    int64_t PacketLimit() const;
    // The bytes of the front packet to hold before going on (its whole length once its header is in, even
    // past Limit); Media when its data can be received in place (once authenticated).
    int64_t WantedBytes(TMediaPacketHead& Head, bool& Media, int64_t Limit) const;
    bool ReceiveMedia(int64_t& Received);
    bool ProcessReceived();
    void Authentication(const String& Password);
    void MediaFrame(const TMediaFrame& Frame);
    void Message(const String& Text);
    void SendData(const uint8_t* Data, int Len);
    void SendChallenge();
    void Drop(const String& Reason, bool ReleaseMemory);
    void Diagnostic(const String& Line) const;

    TServerSocketClient* const FSocket;
    TStreamServerConnectionManager& FManager;
    TStreamProtocol FProtocol;
    String FNOnce;
    TBuffer FReceiveBuffer;
    std::optional<TMediaInProgress> FMedia;
    // The storage of the frame being raised, so it is shared rather than copied.
    std::shared_ptr<const uint8_t[]> FFrameStorage;
    bool FAuthenticated = false;
    uint32_t FConnectTick;
    // Written by the connection's thread, read by the sweep.
    std::atomic<uint32_t> FLastActivityTick;
    String FDeviceName;
    bool FDeviceInfoLogged = false;
    String FPeerAddress;
    // Set by Close: later bytes are dropped unread.
    std::atomic<bool> FClosing{false};
    std::mutex FTrafficLock;
    TTrafficCounter FTrafficCounter;
};

// Not owning; sorted by object identity.
class TStreamServerConnectionList : public TSortedObjectList<TStreamServerConnection> {
public:
    using TSortedObjectList<TStreamServerConnection>::IndexOf;
    // The first connection, in list order, holding that slot (any letter case); -1 or none.
    int IndexOf(const String& DeviceName) const;
    TStreamServerConnection* Locate(const String& DeviceName) const;
};

// ---- The locked list of connections and the idle sweep

class TStreamServerConnectionManager {
public:
    // On the service thread: the sweep timer is made here, stopped.
    explicit TStreamServerConnectionManager(TStreamServerEnvironment AEnvironment);
    // Frees every connection and hands the timer back to the timer engine; service thread.
    ~TStreamServerConnectionManager();
    TStreamServerConnectionManager(const TStreamServerConnectionManager&) = delete;
    TStreamServerConnectionManager& operator=(const TStreamServerConnectionManager&) = delete;

    // The re-entrant lock of the list; hold it around every use of a connection from another thread.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    std::recursive_mutex& Mutex() { return FLock; }

    // The socket's thread. A new connection for the socket (none when it has one already), and the sweep running.
    TStreamServerConnection* CreateConnection(TServerSocketClient* Socket);
    // Closes, removes and frees the socket's connection; the sweep stops with the last one.
    void ReleaseConnection(TServerSocketClient* Socket);
    // Frees every connection (each freeing its slot) and stops the sweep.
    void ClearConnections();
    // Connections that have not authenticated, at most (Environment's, or the slots plus the headroom): the
    // listener counts them from their accept and closes for room past it.
    int32_t MaxUnauthenticated() const { return FMaxUnauthenticated; }
    // Closes every idle connection; the sweep timer runs it.
    void CloseIdleConnections();

    // Any thread. An empty name closes every connection, another the one holding that slot (any case).
    void StopConnections(const String& ADeviceName);
    // Callers hold the lock.
    TStreamServerConnection* LocateConnection(const TServerSocketClient* Socket) const;
    TStreamServerConnection* LocateConnection(const String& DeviceName) const;
    int ConnectionCount() const;
    TStreamServerConnection* Connection(int Index) const; // none out of range
    bool SweepEnabled() const;

    const TStreamServerEnvironment& Environment() const { return FEnvironment; }
    // The key the next authentication checks against; any thread.
    String ApplicationKey() const;
    void SetApplicationKey(const String& Key);

private:
    // Under the lock: the sweep stops when no connection is left.
    void StopSweepWhenIdle();

    const TStreamServerEnvironment FEnvironment;
    const int32_t FMaxUnauthenticated;
    mutable std::mutex FKeyLock;
    String FApplicationKey;
    TStreamServerConnectionList FList;
    std::unordered_map<const TServerSocketClient*, TStreamServerConnection*> FBySocket;
    TSharedTimer* FSweepTimer = nullptr;
    mutable std::recursive_mutex FLock;
};

// ---- The listener

class TStreamServer {
public:
    // On the service thread, which then runs every socket event and the sweep. Port 8655, no TLS port, off.
    explicit TStreamServer(TStreamServerEnvironment Environment);
    // Service thread too: frees the connections (their slots with them), then the listener.
    ~TStreamServer();
    TStreamServer(const TStreamServer&) = delete;
    TStreamServer& operator=(const TStreamServer&) = delete;

    // Switch, service thread. On: listens on Port (and SSLPort when above 0); Active then tells whether
    // a plain listener opened. Off: closes every device connection and the listeners.
    bool Active() const { return FActive.load(); }
    void SetActive(bool Value);
    // Takes Port and SSLPort again: while on, a listener whose port stays is kept as it is and the others move
    // to their new port, and the device connections stay; while off, as SetActive(true).
    void Relisten();
    // Settings taken when switched on; readable from any thread.
    int32_t Port() const { return FPort.load(); }
    void SetPort(int32_t Value) { FPort.store(Value); }
    int32_t SSLPort() const { return FSSLPort.load(); }
    void SetSSLPort(int32_t Value) { FSSLPort.store(Value); }
    // The ports actually opened (0 when closed); service thread.
    int32_t BoundPort() const;
    int32_t BoundSSLPort() const;
    // Any thread; taken by the next authentication.
    void SetApplicationKey(const String& Key);
    const TStreamServerEnvironment& Environment() const { return FManager->Environment(); }

    // Any thread. The status answer's list: one item per connection in list order.
    void GetConnectionInfo(TFieldCasterServerDeviceConnectionInfoList& Connections);
    // Closes the connection holding that slot, or every connection for an empty name.
    void StopConnections(const String& ADeviceName);
    // Hands the audio to the connection holding that slot (any letter case); none: nothing happens.
    void SendAudioToDevice(const String& DeviceName, const TPCMAudioData& PCMData);

    TStreamServerConnectionManager& ConnectionManager() { return *FManager; }
    TSocketServer& SocketServer() { return *FSocketServer; }

private:
    void ClientConnected(TServerSocketClient& Client, int ErrorCode);
    void ClientDisconnected(TServerSocketClient& Client);

    std::atomic<bool> FActive{false};
    std::atomic<int32_t> FPort{StreamServerDefaultPort};
    std::atomic<int32_t> FSSLPort{0};
    std::unique_ptr<TThreadedSocketPool> FReceivePool;
    std::unique_ptr<TSocketServer> FSocketServer;
    std::unique_ptr<TStreamServerConnectionManager> FManager;
};

} // namespace fc
