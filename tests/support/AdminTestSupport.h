// For the administration protocol's tests: a raw frame client over a blocking loopback socket, a small
// command family ("TCommCommandTST...") with an administration connection and server that speak it, a
// server hosted on its own message-loop thread, and a throw-away TLS certificate folder.
// Header-only: the programs that include it link the foundation library.
#pragma once

#include "CertificateTestSupport.h"
#include "FreePortTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "ThreadTestSupport.h"
#include "UAdminServerConnection.h"
#include "UCommCommandLibrary.h"
#include "UFuncoesCrypt.h"
#include "UMessageLoop.h"
#include "USharedTimer.h"
#include "UVersion.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fc::test {

// ---- A raw client: bytes and frames, every wait bounded

class TRawFrameClient {
public:
    explicit TRawFrameClient(uint16_t port, const char* from = nullptr) : FFd(ConnectLoopback(port, from))
    {
        if (FFd < 0) throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
        int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TRawFrameClient() { ::close(FFd); }
    TRawFrameClient(const TRawFrameClient&) = delete;
    TRawFrameClient& operator=(const TRawFrameClient&) = delete;

    void Send(const TBytes& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(FFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<size_t>(n);
        }
    }
    void SendFrame(const String& name, TCommParams* params = nullptr) { Send(Frame(name, params)); }

    static TBytes Frame(const String& name, TCommParams* params = nullptr)
    {
        TBytes frame;
        EncodeCommandFrame(name, params, frame);
        return frame;
    }
    // A whole frame around any parameter part, one that decodes or not.
    static TBytes FrameWithBlock(const String& name, const TBytes& block)
    {
        TBytes frame{0xD1, 0x51, 0xF0, 0x27};
        const auto putBE32 = [&frame](size_t v) {
            for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<uint8_t>(v >> shift));
        };
        putBE32(6 + name.size() + block.size());
        frame.push_back(1);
        frame.push_back(static_cast<uint8_t>(name.size()));
        frame.insert(frame.end(), name.begin(), name.end());
        putBE32(block.size());
        frame.insert(frame.end(), block.begin(), block.end());
        return frame;
    }

    // The next frame; false at the time-out or once the server has closed (Closed tells which).
    bool ReadFrame(String& name, TCommParams& params, std::chrono::milliseconds timeout = Deadline)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!FReceived.empty()) {
                const int64_t used = DecodeCommandFrame(FReceived.data(), FReceived.size(), name, &params);
                if (used < 0) throw std::runtime_error("not a frame from the server");
                if (used > 0) {
                    LastFrame.assign(FReceived.begin(), FReceived.begin() + used);
                    FReceived.erase(FReceived.begin(), FReceived.begin() + used);
                    return true;
                }
            }
            if (!ReadSome(deadline)) return false;
        }
    }
    bool ReadFrame(String& name, std::chrono::milliseconds timeout = Deadline)
    {
        TCommParams params;
        return ReadFrame(name, params, timeout);
    }

    // Reads (and drops) until the server closes; false at the time-out.
    bool WaitClosed(std::chrono::milliseconds timeout = Deadline)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadSome(deadline)) FReceived.clear();
        return FClosed;
    }
    bool Closed() const { return FClosed; }
    // Waits until the server has sent anything (kept for ReadFrame); false at the time-out or the close.
    bool WaitBytes(std::chrono::milliseconds timeout = Deadline)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (FReceived.empty())
            if (!ReadSome(deadline)) return false;
        return true;
    }

    // The bytes of the frame ReadFrame returned last.
    TBytes LastFrame;

private:
    // False at the deadline or at the close.
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        if (FClosed) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{FFd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r <= 0) return false;
        uint8_t block[65536];
        const ssize_t n = ::recv(FFd, block, sizeof block, 0);
        if (n <= 0) {
            FClosed = true;
            return false;
        }
        FReceived.insert(FReceived.end(), block, block + n);
        return true;
    }

    int FFd = -1;
    TBytes FReceived;
    bool FClosed = false;
};

// Parameter parts of a whole frame that do not decode: the connection closes on each.
struct TUndecodableBlock {
    const char* What;
    TBytes Block;
};

inline std::vector<TUndecodableBlock> UndecodableBlocks()
{
    TCommParams params;
    params.CreateStringParam("Text", "x");
    TBytes overcounted = params.Serialize();
    overcounted[1] += 1;
    TBytes otherVersion = params.Serialize();
    otherVersion[0] = 2;
    return {
        {"bytes that are not a container", TBytes(12, 0xFF)},
        {"a container claiming more parameters than it holds", overcounted},
        {"a container of another version", otherVersion},
    };
}

// ---- The test command family

class TCommCommandTSTLoginRequired : public TCommCommand {
public:
    String NOnce;
    String Version;
    TCommCommandTSTLoginRequired() = default;
    TCommCommandTSTLoginRequired(const String& nonce, const String& version) : NOnce(nonce), Version(version) {}
    FC_CLASS(TCommCommandTSTLoginRequired, TCommCommand, NOnce, Version)
};

class TCommCommandTSTLogin : public TCommCommand {
public:
    String Username;
    String CNOnce;
    String Auth;
    String Version;
    FC_CLASS(TCommCommandTSTLogin, TCommCommand, Username, CNOnce, Auth, Version)
};

class TCommCommandTSTLoginResponse : public TCommCommandOK {
public:
    using TCommCommandOK::TCommCommandOK;
    FC_CLASS(TCommCommandTSTLoginResponse, TCommCommandOK)
};

class TCommCommandTSTPing : public TCommCommand {
    FC_CLASS(TCommCommandTSTPing, TCommCommand)
};

class TCommCommandTSTPong : public TCommCommand {
    FC_CLASS(TCommCommandTSTPong, TCommCommand)
};

class TCommCommandTSTGetStatus : public TCommCommand {
public:
    String Text;
    int32_t Count = 0;
    FC_CLASS(TCommCommandTSTGetStatus, TCommCommand, Text, Count)
};

// The answer carries a nested container, a compressed one and plain bytes, for the client's printing.
class TCommCommandTSTStatus : public TCommCommand {
public:
    String Text;
    int32_t Count = 0;
    bool LoggedIn = false;
    TBytes Nested;
    TBytes Packed;
    TBytes Raw;
    FC_CLASS(TCommCommandTSTStatus, TCommCommand, Text, Count, LoggedIn, Nested, Packed, Raw)
};

// Raises inside the dispatcher.
class TCommCommandTSTRaise : public TCommCommand {
    FC_CLASS(TCommCommandTSTRaise, TCommCommand)
};

inline void RegisterTestAdminCommands()
{
    RegisterCommCommand<TCommCommandTSTLoginRequired>();
    RegisterCommCommand<TCommCommandTSTLogin>();
    RegisterCommCommand<TCommCommandTSTLoginResponse>();
    RegisterCommCommand<TCommCommandTSTPing>();
    RegisterCommCommand<TCommCommandTSTPong>();
    RegisterCommCommand<TCommCommandTSTGetStatus>();
    RegisterCommCommand<TCommCommandTSTStatus>();
    RegisterCommCommand<TCommCommandTSTRaise>();
}

// ---- An administration connection and server of that family

inline String& TestAdminPassword()
{
    static String password = "secret";
    return password;
}

class TTestAdminConnection : public TAdminServerConnection {
public:
    using TAdminServerConnection::TAdminServerConnection;

    void SendLoginRequired() override
    {
        TCommCommandTSTLoginRequired request(NOnce, GetProductVersionString());
        SendCommCommand(request);
    }
    void SendLoginResponse() override
    {
        TCommCommandTSTLoginResponse response(LoggedIn);
        SendCommCommand(response);
    }
    bool AdminPassword(String& Password) const override
    {
        Password = TestAdminPassword();
        return true;
    }
    void ProcessCommCommand(TCommCommand& Command) override
    {
        if (dynamic_cast<TCommCommandTSTPong*>(&Command)) {
            HandlePong();
        } else if (auto* login = dynamic_cast<TCommCommandTSTLogin*>(&Command)) {
            HandleLogin(login->CNOnce, login->Auth, login->Version);
        } else if (auto* get = dynamic_cast<TCommCommandTSTGetStatus*>(&Command)) {
            TCommCommandTSTStatus status;
            status.Text = get->Text;
            status.Count = get->Count;
            status.LoggedIn = LoggedIn;
            TCommParams inner;
            inner.CreateStringParam("Inner", "deep");
            TCommParams innermost;
            innermost.CreateIntegerParam("Level", 2);
            inner.CreateBytesParam("Deeper", innermost.Serialize());
            status.Nested = inner.Serialize();
            TCommParams packed;
            packed.CreateIntegerParam("CO", 1);
            packed.CreateStringParam("REC0", "zipped");
            status.Packed = ZCompressBytes(packed.Serialize());
            status.Raw = {0x01, 0x02, 0xFE};
            SendCommCommand(status);
        } else if (dynamic_cast<TCommCommandTSTRaise*>(&Command)) {
            throw std::runtime_error("refused");
        }
    }
};

class TTestAdminServer : public TCustomTervalonProtocolServer {
public:
    TTestAdminServer() { SetClientConnectionClass<TTestAdminConnection>(); }

    void KeepAlive(uint32_t maxIdleMs = AdminMaxIdleMs)
    {
        KeepAliveAdminConnections(*this, CommandClassOf<TCommCommandTSTPing>(), maxIdleMs);
    }
};

// ---- A server living on its own message-loop thread, as on a service thread

template <class TServer>
class THostedServer {
public:
    explicit THostedServer(std::function<void(TServer&)> setup = {}) : FThread("Admin Test Server")
    {
        Run([&] {
            FServer = std::make_unique<TServer>();
            if (setup) setup(*FServer);
            if (!FServer->Active()) FServer->SetActive(true);
            Port = static_cast<uint16_t>(FServer->SocketServer().BoundPort());
        });
    }
    ~THostedServer()
    {
        Run([&] { FServer.reset(); });
    }

    // Runs on the server thread and returns after it; exceptions reach the caller.
    void Run(const std::function<void()>& proc) { FThread.Loop()->Send(proc); }
    template <class F>
    auto Get(F proc)
    {
        decltype(proc(*FServer)) result{};
        Run([&] { result = proc(*FServer); });
        return result;
    }
    // Waits until the condition, checked on the server thread, holds.
    bool WaitFor(const std::function<bool(TServer&)>& condition, std::chrono::milliseconds timeout = Deadline)
    {
        return SpinUntil([&] { return Get([&](TServer& s) { return condition(s); }); }, timeout);
    }
    // The server itself: touch it on its thread (inside Run), or walk it under its connection lock.
    TServer& Server() { return *FServer; }
    int ConnectionCount()
    {
        return Get([](TServer& s) { return s.GetConnectionCount(); });
    }

    uint16_t Port = 0;

private:
    TMessageLoopThread FThread;
    std::unique_ptr<TServer> FServer;
};

// ---- The process-wide pieces a server needs: the timer engine and the test command family

class TAdminTestEnvironment {
public:
    TAdminTestEnvironment()
    {
        CreateSharedTimerEngine();
        RegisterTestAdminCommands();
    }
    ~TAdminTestEnvironment() { FreeSharedTimerEngine(); }

private:
    TSavedLibraryTables FTables;
};

} // namespace fc::test
