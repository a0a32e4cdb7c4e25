// One HTTP connection as a state of its event loop: its TLS handshake, its requests read as bytes arrive, its
// answers and live answers written as the socket takes them. It holds a thread only while a route runs its
// request (on the server's workers); while it waits on its peer it holds its bytes alone. Everything but the
// route's side (THTTPContext, on a worker) runs on its loop's thread.
#pragma once

#include "UHTTPConnectionServer.h"
#include "UHTTPEventLoop.h"
#include "UHTTPLiveAnswer.h"
#include "UHTTPPlaces.h"
#include "UHTTPRequestReader.h"
#include "UTLSClientHello.h"
#include "UWaitingConnections.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

typedef struct ssl_st SSL;

namespace fc {

class THTTPServerCore;

class THTTPConnection final : public THTTPContext,
                              public THTTPEventLoop::THandler,
                              public THTTPPlace,
                              public std::enable_shared_from_this<THTTPConnection> {
public:
    THTTPConnection(THTTPServerCore& Server, THTTPEventLoop& Loop, int Fd, bool Secure, String Remote,
                    uint16_t RemotePort, uint16_t LocalPort);
    ~THTTPConnection() override;

    // On its loop: registers the socket and begins.
    void Begin();
    // On its loop: closed for a newcomer's place, the server stopping, or its own end.
    void Close();
    // Never begun (turned away, or its loop stopped): the descriptor was closed or goes with it, unregistered.
    void Disown() { FState = csClosed; }

    const TAdmissionAddress Address;
    THTTPEventLoop& Loop;
    // From any thread: in its TLS handshake still.
    bool InHandshake() const { return FHandshaking.load(std::memory_order_relaxed); }

    // THTTPEventLoop::THandler
    void OnReady(uint32_t Events) override;
    void OnTimer() override;

    // THTTPContext, on the worker that runs the route
    using THTTPContext::Write;
    bool Write(const void* Data, size_t Len) override;
    bool Write(const void* Head, size_t HeadLen, const void* Body, size_t BodyLen) override;
    bool Connected() override;
    bool Stopping() const override;
    bool WatchHangUp(std::function<void()> OnGone) override;
    void UnwatchHangUp() override;
    bool StartLiveAnswer(std::shared_ptr<THTTPLiveAnswer> Answer) override;
    bool Secure() const override { return FSecure; }
    const String& RemoteIP() const override { return FRemote; }
    uint16_t RemotePort() const override { return FRemotePort; }
    uint16_t LocalPort() const override { return FLocalPort; }

private:
    enum TState { csHello, csHandshake, csRequest, csWork, csAnswer, csLive, csLinger, csClosed };
    using TClock = THTTPEventLoop::TClock;

    bool SendHead(const String& Head) override;

    // The loop's side.
    void Drive();
    void ReadHello();
    void StepHandshake();
    void ReadRequest();
    void Dispatch(THTTPRequestInfo Request);
    // On the loop, once the route returned.
    void RouteDone(THTTPResponseInfo Response, bool KeepAlive, bool Failed);
    void AnswerNow(int Status);
    // Reads and drops what the peer sends (a live answer's client, a lingering close): false when it left.
    bool Drain();
    // Writes what is queued as far as the socket takes it; false when the connection failed.
    bool Flush();
    bool FlushPlain();
    bool FlushTLS();
    void Written(size_t Len);
    void AfterFlush();
    void AskLive();
    void Arm();
    void PeerLeft();
    // Bytes of the socket (TLS: data), up to Len: >0 read, 0 the end, -1 none now, -2 failed.
    ssize_t ReadSome(char* Data, size_t Len);
    void Queue(THTTPPiece Piece);
    bool OutEmpty();

    THTTPServerCore& FServer;
    const int FFd;
    const bool FSecure;
    const String FRemote;
    const uint16_t FRemotePort, FLocalPort;
    TState FState = csRequest;
    std::atomic<bool> FHandshaking{false};
    bool FReadable = false, FWritable = true;
    SSL* FSSL = nullptr;
    TTLSClientHello FHello;
    size_t FPendingTLS = 0;  // a record the library holds, waiting for room: retried with its length
    THTTPRequestReader FReader;
    const TClock::time_point FAccepted;
    TClock::time_point FDeadline{};
    TClock::time_point FAskAt{};
    TClock::time_point FLastProgress{};
    TClock::time_point FLastRead{};   // of a body's bytes
    bool FInBody = false;
    TClock::time_point FLastWrite{};  // the last bytes the socket took, or when the queue began to wait
    bool FOutIdle = true;        // nothing was queued at the end of the last flush
    bool FLingerStarted = false;
    std::atomic<bool> FWakePosted{false};
    bool FKeepAlive = false;     // after the answer being written
    bool FHeadRequest = false;   // of the request under way
    bool FCloseAfter = false;    // close once the queue is written
    bool FTimedOutHead = false;
    size_t FLingered = 0;
    std::shared_ptr<THTTPLiveAnswer> FLive;
    bool FLiveAsked = false;     // Next asked and its parts not all written yet
    bool FLiveEnded = false;     // Next said it has nothing more

    // Shared with the route's worker.
    std::mutex FLock;
    std::condition_variable FDrained;
    std::deque<THTTPPiece> FOut;
    size_t FOutOffset = 0;       // of FOut.front() written
    uint64_t FQueued = 0, FSent = 0;
    bool FBroken = false;        // a write failed, the peer left or the connection closed
    bool FPeerGone = false;      // the client closed or reset: a route at work ends
    bool FFiring = false;        // the hang-up watch runs
    std::shared_ptr<THTTPLiveAnswer> FLiveGiven;  // by the route, taken by the loop when it returns
    std::function<void()> FOnGone;
};

} // namespace fc
