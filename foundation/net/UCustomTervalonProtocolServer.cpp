#include "UCustomTervalonProtocolServer.h"

#include "UTTCPIPConfig.h"

#include <algorithm>
#include <stdexcept>

namespace fc {

namespace {

struct TManagerLock {
    explicit TManagerLock(TClientConnectionManager& m) : Manager(m) { Manager.Lock(); }
    ~TManagerLock() { Manager.Unlock(); }
    TManagerLock(const TManagerLock&) = delete;
    TManagerLock& operator=(const TManagerLock&) = delete;
    TClientConnectionManager& Manager;
};

} // namespace

// ---- TCustomTervalonProtocolServerClientConnection -------------------------------------------------------

TCustomTervalonProtocolServerClientConnection::TCustomTervalonProtocolServerClientConnection(
    TCustomTervalonProtocolServerClientSocket* ClientSocket)
    : FSocket(ClientSocket)
{
    if (!ClientSocket) throw std::runtime_error("Client socket not provided");
    FAdmissionAddress = AdmissionAddressOf(FSocket->GetPeerAddr());
    FReceiveBuffer = std::make_unique<TBuffer>();
    FSocket->OnDataAvailable = [this](TServerSocketClient&, int ErrorCode) { DataAvailable(ErrorCode); };
    FSocket->OnSendData = [this](TServerSocketClient&, int32_t BytesSent) { DoSendData(BytesSent); };
    FSocket->OnDataSent = [this](TServerSocketClient&, int ErrorCode) { DoDataSent(ErrorCode); };
    FSocket->OnError = [](TServerSocketClient&) {};
    // A background exception never closes the connection.
    FSocket->OnBgException = [](TServerSocketClient&, const std::exception&, bool& CanClose) { CanClose = false; };
}

TCustomTervalonProtocolServerClientConnection::~TCustomTervalonProtocolServerClientConnection()
{
    // The socket outlives the connection by a moment (the server frees it after the disconnect event).
    FSocket->OnDataAvailable = nullptr;
    FSocket->OnSendData = nullptr;
    FSocket->OnDataSent = nullptr;
}

void TCustomTervalonProtocolServerClientConnection::ProcessCommand(const String& Command, TCommParams& Params)
{
    if (OnCommand) OnCommand(*this, Command, Params);
}

void TCustomTervalonProtocolServerClientConnection::ProcessCommCommand(TCommCommand& Command)
{
    if (OnCommCommand) OnCommCommand(*this, Command);
}

void TCustomTervalonProtocolServerClientConnection::DoSendData(int32_t BytesSent)
{
    if (OnSendData) OnSendData(*this, BytesSent);
}

void TCustomTervalonProtocolServerClientConnection::DoDataSent(int ErrorCode)
{
    if (OnDataSent) OnDataSent(*this, ErrorCode);
}

bool TCustomTervalonProtocolServerClientConnection::IsConnected() const
{
    return FSocket->IsConnected();
}

void TCustomTervalonProtocolServerClientConnection::SendCommand(const String& Command, TCommParams* Params)
{
    if (!IsConnected()) return;
    TBytes frame;
    EncodeCommandFrame(Command, Params, frame);
    FSocket->Send(frame.data(), static_cast<int32_t>(frame.size()));
}

bool TCustomTervalonProtocolServerClientConnection::SendCommCommand(TCommCommand& Command)
{
    TCommParams& params = Command.GetParams();
    if (!Command.ParamsWhole()) {
        if (OnUnsent) {
            try {
                OnUnsent(*this, Command.CommandName() + " not sent: " + Command.ParamsFault());
            } catch (...) {
            }
        }
        return false;
    }
    SendCommand(Command.CommandName(), &params);
    return true;
}

void TCustomTervalonProtocolServerClientConnection::SendCommCommand(const TCommCommandClass& Command)
{
    SendCommand(Command.Name, nullptr);
}

void TCustomTervalonProtocolServerClientConnection::SendData(const void* Data, int32_t Len)
{
    if (IsConnected()) FSocket->Send(Data, Len);
}

void TCustomTervalonProtocolServerClientConnection::Close()
{
    FSocket->CloseDelayed();
}

void TCustomTervalonProtocolServerClientConnection::DataAvailable(int ErrorCode)
{
    if (ErrorCode != 0) return;
    if (FDropped) {
        while (FSocket->Receive(static_cast<TBuffer*>(nullptr)) > 0) {}
        return;
    }
    // Left where it is: the socket asks again only once it has been read from.
    if (FHeld) return;
    // Drain first, so one event can carry many frames, but hold no more than the longest frame taken now:
    // with that much held the front frame is whole, so handling it makes room for the rest.
    bool full;
    do {
        full = false;
        for (;;) {
            const int64_t room = int64_t(MaxFrameSize()) - FReceiveBuffer->Size;
            if (room <= 0) {
                full = true;
                break;
            }
            if (ReceiveAtMost(room) <= 0) break;
            if (CommandFrameClaim(FReceiveBuffer->Data.data(), static_cast<size_t>(FReceiveBuffer->Size)) > MaxFrameSize())
                break;
        }
        const int32_t size = FReceiveBuffer->Size;
        ProcessReceivedData();
        // A full buffer whose front frame made no room would be read no further.
        if (full && !FDropped && !FHeld && FReceiveBuffer->Size >= size) Drop("frame that cannot be read", true);
    } while (full && !FDropped && !FHeld);
}

void TCustomTervalonProtocolServerClientConnection::ResumeInput()
{
    if (!FHeld) return;
    FHeld = false;
    if (!FDropped) DataAvailable(0);
}

int32_t TCustomTervalonProtocolServerClientConnection::ReceiveAtMost(int64_t Room)
{
    TBuffer& buffer = *FReceiveBuffer;
    // A whole block fits: everything waiting, and the buffer grows by what came.
    if (Room >= static_cast<int64_t>(SocketReceiveBlock)) return FSocket->Receive(&buffer);
    const int32_t have = buffer.Size;
    // Before the login a read takes a small block, so a frame's head that stalls holds little more than came.
    const auto want = static_cast<int32_t>(AwaitingLogin() ? std::min<int64_t>(Room, WaitingReceiveBlock) : Room);
    // Exactly what the bound allows, not the doubling a vector grows by.
    if (buffer.Data.capacity() < static_cast<size_t>(have + want)) buffer.Data.reserve(static_cast<size_t>(have + want));
    buffer.SetSize(have + want);
    const int32_t n = FSocket->Receive(buffer.Data.data() + have, want);
    buffer.SetSize(have + std::max(n, 0));
    return n;
}

void TCustomTervalonProtocolServerClientConnection::Drop(const String& Reason, bool AtOnce)
{
    if (FDropped) return;
    FDropped = true;
    FReceiveBuffer->ClearBuffer(false);
    if (OnDrop) {
        try {
            OnDrop(*this, Reason);
        } catch (...) {
        }
    }
    if (AtOnce)
        FSocket->Close();
    else
        FSocket->CloseDelayed();
}

bool TCustomTervalonProtocolServerClientConnection::AwaitingLogin() const
{
    return false;
}

uint32_t TCustomTervalonProtocolServerClientConnection::MaxFrameSize() const
{
    return AwaitingLogin() ? MaxAdminFrameSizeBeforeLogin : AdminFrameHeadLength + MaxAdminFrameLength;
}

bool TCustomTervalonProtocolServerClientConnection::AcceptsFrame(const String& Command) const
{
    (void)Command;
    return true;
}

void TCustomTervalonProtocolServerClientConnection::ProcessReceivedData()
{
    TBuffer& buffer = *FReceiveBuffer;
    size_t pos = 0;
    while (!FDropped) {
        const uint8_t* data = buffer.Data.data() + pos;
        const size_t len = static_cast<size_t>(buffer.Size) - pos;
        // Checked frame by frame: a login in this very buffer raises the bound for the frames behind it.
        if (const uint64_t claimed = CommandFrameClaim(data, len); claimed > MaxFrameSize()) {
            Drop("frame of " + std::to_string(claimed) + " bytes, over the bound of " + std::to_string(MaxFrameSize()) +
                     (AwaitingLogin() ? " before login" : ""),
                 true);
            return;
        }
        if (FHeld) break;
        // Every frame gets a container of its own, so nothing of an earlier frame survives. Its parameters are
        // decoded and checked whether or not the connection takes the frame: one that is not a frame closes
        // the connection at any time.
        String name;
        TCommParams params;
        TCommCommandPtr command;
        int64_t used = -1;
        {
            // The decode and the command's load are one peer load, paid for by the bytes the decode takes; the
            // command's handling is not, since what it reads is the service's own.
            const TPeerLoad load(CommandFrameContent(data, len));
            try {
                used = DecodeCommandFrame(data, len, name, &params);
            } catch (...) {
            }
            if (used == 0) break;
            if (used < 0) {
                Drop("not a command frame", false);
                return;
            }
            pos += static_cast<size_t>(used);
            // A frame the connection does not take builds no command.
            if (!AcceptsFrame(name)) continue;
            // One bad command never stops the connection.
            try {
                command = CreateCommCommand(name, params);
            } catch (...) {
                continue;
            }
        }
        try {
            if (command)
                ProcessCommCommand(*command);
            else
                ProcessCommand(name, params);
        } catch (...) {
        }
        // Logged in: no longer among the connections that wait.
        if (!AwaitingLogin()) FSocket->Admit();
    }
    if (!FDropped && pos > 0) buffer.DeleteBuffer(static_cast<int32_t>(pos));
}

// ---- TClientConnectionManager ----------------------------------------------------------------------------

TClientConnectionManager::TClientConnectionManager()
    : FConnectionClass(ConnectionClassOf<TCustomTervalonProtocolServerClientConnection>())
{
}

TClientConnectionManager::~TClientConnectionManager()
{
    ClearConnections();
}

TCustomTervalonProtocolServerClientConnection* TClientConnectionManager::CreateConnection(
    TCustomTervalonProtocolServerClientSocket* ClientSocket)
{
    std::lock_guard guard(FLock);
    if (LocateConnection(ClientSocket)) return nullptr;
    FConnections.push_back(FConnectionClass(ClientSocket));
    TCustomTervalonProtocolServerClientConnection* connection = FConnections.back().get();
    try {
        connection->AfterConstruction();
    } catch (...) {
        FConnections.pop_back();
        throw;
    }
    return connection;
}

TCustomTervalonProtocolServerClientConnection* TClientConnectionManager::LocateConnection(
    TServerSocketClient* ClientSocket) const
{
    for (const auto& c : FConnections)
        if (c->Socket() == ClientSocket) return c.get();
    return nullptr;
}

void TClientConnectionManager::ReleaseConnection(TServerSocketClient* ClientSocket)
{
    std::lock_guard guard(FLock);
    for (auto it = FConnections.begin(); it != FConnections.end(); ++it) {
        if ((*it)->Socket() == ClientSocket) {
            auto connection = std::move(*it);
            FConnections.erase(it);
            connection.reset();
            return;
        }
    }
}

void TClientConnectionManager::ClearConnections()
{
    std::lock_guard guard(FLock);
    auto connections = std::move(FConnections);
    FConnections.clear();
    connections.clear();
}

int TClientConnectionManager::GetConnectionCount() const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(FConnections.size());
}

TCustomTervalonProtocolServerClientConnection* TClientConnectionManager::GetConnection(int Index) const
{
    std::lock_guard guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FConnections.size())) return nullptr;
    return FConnections[static_cast<size_t>(Index)].get();
}

// ---- TCustomTervalonProtocolServer -----------------------------------------------------------------------

TCustomTervalonProtocolServer::TCustomTervalonProtocolServer()
    : FLoginGuard(std::make_unique<TAdminLoginGuard>([this](const String& Line) { Log(Line); })),
      FConnectionManager(std::make_unique<TClientConnectionManager>()),
      FSocketServer(std::make_unique<TSocketServer>())
{
    FSocketServer->SetClientClass<TCustomTervalonProtocolServerClientSocket>();
    FSocketServer->OnClientConnect = [this](TSocketServer&, TServerSocketClient& Client, int ErrorCode) {
        ClientConnected(Client, ErrorCode);
    };
    FSocketServer->OnClientDisconnect = [this](TSocketServer&, TServerSocketClient& Client, int) {
        ClientDisconnected(Client);
    };
    FSocketServer->OnError = [](TSocketServer&, int, const String&) {};
    FSocketServer->OnBgException = [](TSocketServer&, const std::exception&, bool& CanClose) { CanClose = false; };
    FSocketServer->OnLog = [this](const String& Line) { Log(Line); };
    FSocketServer->SetMaxWaiting(DefaultMaxConnectionsAwaitingLogin);
    // A flood would write a line a connection: the closes for room are told in one line a second instead.
    FSocketServer->SetWaitingReport("Administration", "for their login");
}

TCustomTervalonProtocolServer::~TCustomTervalonProtocolServer()
{
    // Connections first, while their sockets still exist to be unhooked; the socket server then closes
    // the listeners and the sockets without events.
    FConnectionManager->ClearConnections();
    FSocketServer.reset();
    FConnectionManager.reset();
}

void TCustomTervalonProtocolServer::SetActive(bool Value)
{
    if (Value == FActive) return;
    if (Value) {
        FSocketServer->Port = Port;
        FSocketServer->SSLPort = SSLPort;
        try {
            FSocketServer->StartListen();
        } catch (const std::exception&) {
            // A listener that cannot be opened stays closed; the server counts as on all the same.
        }
    } else {
        FSocketServer->StopListen();
    }
    FActive = Value;
}

void TCustomTervalonProtocolServer::Relisten()
{
    if (!FActive) {
        SetActive(true);
        return;
    }
    FSocketServer->Port = Port;
    FSocketServer->SSLPort = SSLPort;
    try {
        FSocketServer->StartListen();
    } catch (const std::exception&) {
        // As when switched on: a listener that cannot be opened stays closed.
    }
}

void TCustomTervalonProtocolServer::SetClientConnectionClass(TConnectionClass ConnectionClass)
{
    FConnectionManager->SetConnectionClass(std::move(ConnectionClass));
}

int TCustomTervalonProtocolServer::GetConnectionCount() const
{
    return FConnectionManager->GetConnectionCount();
}

TCustomTervalonProtocolServerClientConnection* TCustomTervalonProtocolServer::GetConnection(int Index) const
{
    return FConnectionManager->GetConnection(Index);
}

void TCustomTervalonProtocolServer::LockConnections()
{
    FConnectionManager->Lock();
}

void TCustomTervalonProtocolServer::UnlockConnections()
{
    FConnectionManager->Unlock();
}

bool TCustomTervalonProtocolServer::AcceptConnection(TCustomTervalonProtocolServerClientSocket& Socket)
{
    bool accept = true;
    if (OnAcceptConnection) OnAcceptConnection(*this, Socket, accept);
    return accept;
}

void TCustomTervalonProtocolServer::DoClientConnect(TCustomTervalonProtocolServerClientConnection& Connection)
{
    if (OnClientConnect) OnClientConnect(*this, Connection);
}

void TCustomTervalonProtocolServer::DoClientDisconnect(TCustomTervalonProtocolServerClientConnection& Connection)
{
    if (OnClientDisconnect) OnClientDisconnect(*this, Connection);
}

void TCustomTervalonProtocolServer::ClientConnected(TServerSocketClient& Client, int ErrorCode)
{
    if (ErrorCode != 0) return;
    auto* socket = dynamic_cast<TCustomTervalonProtocolServerClientSocket*>(&Client);
    if (!socket) {
        Client.Close();
        return;
    }
    if (!TCPIPConfig().DisableTcpNoDelay) socket->SetTcpNoDelay(true);
    try {
        if (!AcceptConnection(*socket)) {
            socket->Close();
            return;
        }
        if (auto* connection = FConnectionManager->CreateConnection(socket)) {
            connection->OnDrop = [this](TCustomTervalonProtocolServerClientConnection& Sender, const String& Reason) {
                Log("Administration connection from " + Sender.Socket()->GetPeerAddr() + " closed: " + Reason);
            };
            connection->OnUnsent = [this](TCustomTervalonProtocolServerClientConnection& Sender, const String& Reason) {
                Log("Administration connection from " + Sender.Socket()->GetPeerAddr() + ": " + Reason);
            };
            connection->SetLoginGuard(FLoginGuard.get());
            // A connection that need not log in never waits.
            if (!connection->AwaitingLogin()) socket->Admit();
            DoClientConnect(*connection);
        }
    } catch (...) {
        // A socket without a connection object would be read by nobody.
        TManagerLock guard(*FConnectionManager);
        if (!FConnectionManager->LocateConnection(socket)) socket->Close();
    }
}

void TCustomTervalonProtocolServer::ClientDisconnected(TServerSocketClient& Client)
{
    TManagerLock guard(*FConnectionManager);
    if (auto* connection = FConnectionManager->LocateConnection(&Client)) {
        try {
            DoClientDisconnect(*connection);
        } catch (...) {
        }
        FConnectionManager->ReleaseConnection(&Client);
    }
}

void TCustomTervalonProtocolServer::SetMaxConnectionsAwaitingLogin(int32_t Max)
{
    FSocketServer->SetMaxWaiting(Max);
}

int32_t TCustomTervalonProtocolServer::MaxConnectionsAwaitingLogin() const
{
    return FSocketServer->MaxWaiting();
}

void TCustomTervalonProtocolServer::NoteAdminPassword(const String& Password)
{
    const bool empty = Password.empty();
    if (FPasswordEmpty == empty) return;
    FPasswordEmpty = empty;
    if (!empty) return;
    const int32_t port = FSocketServer->BoundPort() ? FSocketServer->BoundPort() : Port;
    Log("The administration password is empty: administration logins are taken from loopback addresses only "
        "(127.0.0.0/8, ::1). Set a password to administer from elsewhere: fc-admin --port " +
        std::to_string(port) + " config set AdminPassword=...");
}

void TCustomTervalonProtocolServer::Log(const String& Line)
{
    if (!OnLog) return;
    try {
        OnLog(Line);
    } catch (...) {
    }
}

} // namespace fc
