// The server side of the administration protocol, whatever the commands mean: a listener (plain and TLS,
// IPv4 and IPv6), one connection object per accepted socket kept under a lock, and connections that cut
// their bytes into command frames, hand each decoded command to a virtual operation and send frames back.
// Everything runs on the thread that created the server, except sends and the locked walks of the list.
#pragma once

#include "UAdminLoginGuard.h"
#include "UBuffer.h"
#include "UCommCommandLibrary.h"
#include "USockets.h"
#include "UWaitingConnections.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fc {

// A frame longer than this (its length field) ends its connection before anything is buffered for it.
constexpr uint32_t MaxAdminFrameLength = 10u * 1024u * 1024u;
// The bytes of a frame before those its length field counts: the magic and the length field.
constexpr uint32_t AdminFrameHeadLength = 8;
// Until a connection has logged in it takes frames of at most this many bytes, head included (a login
// takes a few hundred), so a peer that has not logged in holds little.
constexpr uint32_t MaxAdminFrameSizeBeforeLogin = 64u * 1024u;
// The connections of one server that have not logged in, at most: past it the oldest of the address holding
// the most of them is closed.
constexpr int32_t DefaultMaxConnectionsAwaitingLogin = 64;

// ---- The accepted socket ---------------------------------------------------------------------------------

class TCustomTervalonProtocolServerClientSocket : public TServerSocketClient {};

// ---- One connection: frames in, commands out ---------------------------------------------------------------

class TCustomTervalonProtocolServerClientConnection;
using TConnectionCommandEvent =
    std::function<void(TCustomTervalonProtocolServerClientConnection& Sender, const String& Command, TCommParams& Params)>;
using TConnectionCommCommandEvent =
    std::function<void(TCustomTervalonProtocolServerClientConnection& Sender, TCommCommand& Command)>;
using TConnectionSendDataEvent = std::function<void(TCustomTervalonProtocolServerClientConnection& Sender, int32_t BytesSent)>;
using TConnectionDataSentEvent = std::function<void(TCustomTervalonProtocolServerClientConnection& Sender, int ErrorCode)>;
// Why the connection is dropped (a frame that does not decode, one that is too long, too many connections
// waiting for their login).
using TConnectionDropEvent =
    std::function<void(TCustomTervalonProtocolServerClientConnection& Sender, const String& Reason)>;

class TCustomTervalonProtocolServerClientConnection {
public:
    // Raises "Client socket not provided" without a socket. Hooks the socket's events; the socket stays
    // the listening server's.
    explicit TCustomTervalonProtocolServerClientConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket);
    virtual ~TCustomTervalonProtocolServerClientConnection();
    TCustomTervalonProtocolServerClientConnection(const TCustomTervalonProtocolServerClientConnection&) = delete;
    TCustomTervalonProtocolServerClientConnection& operator=(const TCustomTervalonProtocolServerClientConnection&) = delete;

    // Runs once the object is whole (virtual calls reach the derived class here); the manager calls it.
    virtual void AfterConstruction() {}

    TCustomTervalonProtocolServerClientSocket* Socket() const { return FSocket; }
    TBuffer& ReceiveBuffer() { return *FReceiveBuffer; }

    // Events; the virtual operations below raise them.
    TConnectionCommandEvent OnCommand;
    TConnectionCommCommandEvent OnCommCommand;
    TConnectionSendDataEvent OnSendData;
    TConnectionDataSentEvent OnDataSent;
    // The server that made the connection sets it to its log.
    TConnectionDropEvent OnDrop;
    // Why a command was not sent (its save was not whole); the server sets it to its log.
    TConnectionDropEvent OnUnsent;

    // Dispatch: a frame whose name the command registry does not know, and a registered command. The
    // services override ProcessCommCommand as their dispatcher; what either raises is dropped.
    virtual void ProcessCommand(const String& Command, TCommParams& Params);
    virtual void ProcessCommCommand(TCommCommand& Command);
    // Whether a frame of that name is dispatched; the others are dropped once their parameters have been
    // decoded and checked (a frame whose parameters do not decode closes the connection either way), and
    // build no command object. The base takes every frame.
    virtual bool AcceptsFrame(const String& Command) const;
    virtual void DoSendData(int32_t BytesSent);
    virtual void DoDataSent(int ErrorCode);

    // Sending, from any thread; nothing is sent (or reported) when the socket is not connected.
    bool IsConnected() const;
    virtual void SendCommand(const String& Command, TCommParams* Params);
    // False, sending nothing and raising OnUnsent, when the command's save is not whole: a frame without a
    // list it carries would be taken for one with the list empty.
    virtual bool SendCommCommand(TCommCommand& Command);
    // The class's name with an empty parameter part.
    virtual void SendCommCommand(const TCommCommandClass& Command);
    template <class T>
    void SendCommCommand()
    {
        SendCommCommand(CommandClassOf<T>());
    }
    virtual void SendData(const void* Data, int32_t Len);
    // Closes after what is queued has been sent; the disconnect comes through the server.
    virtual void Close();
    // Drops what is buffered and every byte still to come, raises OnDrop with the reason and closes: at once,
    // or after what is queued has been sent.
    void Drop(const String& Reason, bool AtOnce);
    // Dropped: what comes in is no longer read.
    bool Dropped() const { return FDropped; }

    // Held: nothing more is read or dispatched until ResumeInput, so what the peer sends meanwhile waits in
    // the buffers (this one's, the system's, then the peer's) and no frame behind the one that held it runs.
    // A frame already buffered whose head claims more than MaxFrameSize still drops the connection.
    void HoldInput() { FHeld = true; }
    // Goes on with what waits, as if it had just arrived (on the connection's thread, outside its events).
    void ResumeInput();
    bool InputHeld() const { return FHeld; }

    // The server's guard of logins (turns by address, the report of refusals); none for a connection made
    // without a server.
    TAdminLoginGuard* LoginGuard() const { return FLoginGuard; }
    void SetLoginGuard(TAdminLoginGuard* Guard) { FLoginGuard = Guard; }

    // Until it has logged in (the base: never), a connection takes frames of at most
    // MaxAdminFrameSizeBeforeLogin bytes and counts towards its server's MaxConnectionsAwaitingLogin; its socket is
    // admitted once it answers false.
    virtual bool AwaitingLogin() const;
    // The most bytes a frame may take now, head included. A frame whose head claims more drops the
    // connection before anything more is read, and the receive buffer never holds more than this.
    uint32_t MaxFrameSize() const;
    // The peer's address as the places for connections awaiting their login count it.
    const TAdmissionAddress& AdmissionAddress() const { return FAdmissionAddress; }

    // Cuts every complete frame off the front of ReceiveBuffer and dispatches it.
    void ProcessReceivedData();

private:
    void DataAvailable(int ErrorCode);
    // Appends what has arrived to ReceiveBuffer, at most Room bytes; the count, 0 when nothing waits.
    int32_t ReceiveAtMost(int64_t Room);

    TCustomTervalonProtocolServerClientSocket* FSocket;
    std::unique_ptr<TBuffer> FReceiveBuffer;
    TAdmissionAddress FAdmissionAddress;
    TAdminLoginGuard* FLoginGuard = nullptr;
    bool FDropped = false;
    bool FHeld = false;
};

using TConnectionClass = std::function<std::unique_ptr<TCustomTervalonProtocolServerClientConnection>(
    TCustomTervalonProtocolServerClientSocket* ClientSocket)>;

template <class T>
TConnectionClass ConnectionClassOf()
{
    static_assert(std::is_base_of_v<TCustomTervalonProtocolServerClientConnection, T>);
    return [](TCustomTervalonProtocolServerClientSocket* socket) {
        return std::unique_ptr<TCustomTervalonProtocolServerClientConnection>(new T(socket));
    };
}

// ---- The connection list ---------------------------------------------------------------------------------

class TClientConnectionManager {
public:
    TClientConnectionManager();
    ~TClientConnectionManager(); // ClearConnections
    TClientConnectionManager(const TClientConnectionManager&) = delete;
    TClientConnectionManager& operator=(const TClientConnectionManager&) = delete;

    // The re-entrant lock of the list; hold it around every walk from another thread.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // Under the lock: none when the socket has a connection already; else a new one of ConnectionClass,
    // appended, with its AfterConstruction run.
    TCustomTervalonProtocolServerClientConnection* CreateConnection(TCustomTervalonProtocolServerClientSocket* ClientSocket);
    // Callers hold the lock.
    TCustomTervalonProtocolServerClientConnection* LocateConnection(TServerSocketClient* ClientSocket) const;
    // Under the lock: removes and frees the socket's connection.
    void ReleaseConnection(TServerSocketClient* ClientSocket);
    void ClearConnections();

    int GetConnectionCount() const;
    TCustomTervalonProtocolServerClientConnection* GetConnection(int Index) const; // null out of range

    void SetConnectionClass(TConnectionClass ConnectionClass) { FConnectionClass = std::move(ConnectionClass); }

private:
    std::vector<std::unique_ptr<TCustomTervalonProtocolServerClientConnection>> FConnections;
    mutable std::recursive_mutex FLock;
    TConnectionClass FConnectionClass;
};

// ---- The listening server ------------------------------------------------------------------------------

class TCustomTervalonProtocolServer;
using TAcceptConnectionEvent =
    std::function<void(TCustomTervalonProtocolServer& Sender, TCustomTervalonProtocolServerClientSocket& Socket, bool& Accept)>;
using TProtocolClientEvent =
    std::function<void(TCustomTervalonProtocolServer& Sender, TCustomTervalonProtocolServerClientConnection& Connection)>;

// An RAII hold of the connection lock, for walks of the connections.
class TConnectionsLock;

class TCustomTervalonProtocolServer {
public:
    TCustomTervalonProtocolServer();
    virtual ~TCustomTervalonProtocolServer();
    TCustomTervalonProtocolServer(const TCustomTervalonProtocolServer&) = delete;
    TCustomTervalonProtocolServer& operator=(const TCustomTervalonProtocolServer&) = delete;

    // Settings, taken when the server is switched on; SSLPort 0 means no TLS listener.
    int32_t Port = 0;
    int32_t SSLPort = 0;
    // Connections that have not logged in, at most (0: no bound), counted from their accept, TLS handshakes
    // included. A connection accepted past it closes the oldest of the address holding the most of them: a peer
    // that opens connections and sits on them closes its own, and cannot keep out a client on another address
    // however slow its login. Any thread.
    void SetMaxConnectionsAwaitingLogin(int32_t Max);
    int32_t MaxConnectionsAwaitingLogin() const;

    TAcceptConnectionEvent OnAcceptConnection;
    TProtocolClientEvent OnClientConnect;
    TProtocolClientEvent OnClientDisconnect;
    // Lines worth a log, on the server's thread: a connection dropped and why, a TLS listener left closed.
    TSocketLogEvent OnLog;

    // On opens the listeners (one that cannot be opened stays closed; nothing is raised); off closes them
    // and keeps the connections.
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    // Takes Port and SSLPort again: while on, a listener whose port stays is kept as it is and the others move
    // to their new port (the connections stay); while off, as SetActive(true).
    void Relisten();

    // The class of new connections; the services set theirs.
    void SetClientConnectionClass(TConnectionClass ConnectionClass);
    template <class T>
    void SetClientConnectionClass()
    {
        SetClientConnectionClass(ConnectionClassOf<T>());
    }

    // The connections; walks from other threads hold LockConnections throughout.
    int GetConnectionCount() const;
    TCustomTervalonProtocolServerClientConnection* GetConnection(int Index) const;
    void LockConnections();
    void UnlockConnections();

    TSocketServer& SocketServer() { return *FSocketServer; }
    TClientConnectionManager& ConnectionManager() { return *FConnectionManager; }

    // What every connection's logins share: the turns of their addresses and the report of refusals, written
    // to OnLog. On the server's thread.
    TAdminLoginGuard& LoginGuard() { return *FLoginGuard; }
    // Logs, when the administration password becomes empty (at the first call: when it is), that logins are
    // then taken from loopback addresses only, and how to set a password.
    void NoteAdminPassword(const String& Password);

protected:
    // Presets Accept to true and raises OnAcceptConnection.
    virtual bool AcceptConnection(TCustomTervalonProtocolServerClientSocket& Socket);
    virtual void DoClientConnect(TCustomTervalonProtocolServerClientConnection& Connection);
    virtual void DoClientDisconnect(TCustomTervalonProtocolServerClientConnection& Connection);

private:
    void ClientConnected(TServerSocketClient& Client, int ErrorCode);
    void ClientDisconnected(TServerSocketClient& Client);
    void Log(const String& Line);

    // Outlives the connections, which point to it.
    std::unique_ptr<TAdminLoginGuard> FLoginGuard;
    std::unique_ptr<TClientConnectionManager> FConnectionManager;
    std::unique_ptr<TSocketServer> FSocketServer;
    bool FActive = false;
    std::optional<bool> FPasswordEmpty; // as last noted
};

class TConnectionsLock {
public:
    explicit TConnectionsLock(TCustomTervalonProtocolServer& Server) : FServer(Server) { FServer.LockConnections(); }
    ~TConnectionsLock() { FServer.UnlockConnections(); }
    TConnectionsLock(const TConnectionsLock&) = delete;
    TConnectionsLock& operator=(const TConnectionsLock&) = delete;

private:
    TCustomTervalonProtocolServer& FServer;
};

} // namespace fc
