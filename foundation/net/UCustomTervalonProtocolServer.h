// The server side of the administration protocol, whatever the commands mean: a listener (plain and TLS,
// IPv4 and IPv6), one connection object per accepted socket kept under a lock, and connections that cut
// their bytes into command frames, hand each decoded command to a virtual operation and send frames back.
// Everything runs on the thread that created the server, except sends and the locked walks of the list.
#pragma once

#include "UBuffer.h"
#include "UCommCommandLibrary.h"
#include "USockets.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fc {

// A frame longer than this (its length field) ends its connection before anything is buffered for it.
constexpr uint32_t MaxAdminFrameLength = 10u * 1024u * 1024u;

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
// Why the connection closes itself (a frame that does not decode, one that is too long).
using TConnectionFrameErrorEvent =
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
    TConnectionFrameErrorEvent OnFrameError;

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
    virtual void SendCommCommand(TCommCommand& Command);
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

    // Cuts every complete frame off the front of ReceiveBuffer and dispatches it.
    void ProcessReceivedData();

private:
    void DataAvailable(int ErrorCode);
    void FrameError(const String& Reason, bool AtOnce);

    TCustomTervalonProtocolServerClientSocket* FSocket;
    std::unique_ptr<TBuffer> FReceiveBuffer;
    bool FFrameError = false; // closing after a bad frame: later bytes are dropped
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

    TAcceptConnectionEvent OnAcceptConnection;
    TProtocolClientEvent OnClientConnect;
    TProtocolClientEvent OnClientDisconnect;

    // On opens the listeners (one that cannot be opened stays closed; nothing is raised); off closes them
    // and keeps the connections.
    bool Active() const { return FActive; }
    void SetActive(bool Value);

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

protected:
    // Presets Accept to true and raises OnAcceptConnection.
    virtual bool AcceptConnection(TCustomTervalonProtocolServerClientSocket& Socket);
    virtual void DoClientConnect(TCustomTervalonProtocolServerClientConnection& Connection);
    virtual void DoClientDisconnect(TCustomTervalonProtocolServerClientConnection& Connection);

private:
    void ClientConnected(TServerSocketClient& Client, int ErrorCode);
    void ClientDisconnected(TServerSocketClient& Client);

    std::unique_ptr<TClientConnectionManager> FConnectionManager;
    std::unique_ptr<TSocketServer> FSocketServer;
    bool FActive = false;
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
