#include "UHTTPConnection.h"

#include "UHTTPServerCore.h"
#include "UTLSSocketIO.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fc {

namespace {

// What one read takes at most, into the loop's own buffer: a connection keeps only what it has not used.
constexpr size_t ReadStep = 16 * 1024;
// A TLS record's most data: pieces are gathered into one record on the loop's buffer.
constexpr size_t RecordData = 16 * 1024;
// What a connection whose peer keeps sending while it is not asked reads and drops in one turn of its loop.
constexpr size_t DrainStep = 256 * 1024;
// After an error answer the rest of what the client sends is read and dropped for a while, so that closing with
// unread data does not reset the connection before the client saw the answer.
constexpr auto LingerTime = std::chrono::milliseconds(2000);
constexpr size_t LingerBytes = 1024 * 1024;
// Progress is told to the places at most this often: the order of who waited longest needs no finer grain.
constexpr auto ProgressGrain = std::chrono::milliseconds(50);
// Parts asked of a live answer in one turn of the loop while its client takes them all at once.
constexpr int LiveRounds = 8;
// Small answers leave with their head in one piece.
constexpr size_t JoinedBody = 64 * 1024;

char* LoopBuffer()
{
    thread_local std::array<char, std::max(ReadStep, RecordData)> buffer;
    return buffer.data();
}

} // namespace

THTTPConnection::THTTPConnection(THTTPServerCore& Server, THTTPEventLoop& Loop_, int Fd, bool Secure_, String Remote,
                                 uint16_t RemotePort_, uint16_t LocalPort_)
    : Address(AdmissionAddressOf(Remote)), Loop(Loop_), FServer(Server), FFd(Fd), FSecure(Secure_),
      FRemote(std::move(Remote)), FRemotePort(RemotePort_), FLocalPort(LocalPort_),
      FReader(Server.Settings.MaxHeaderSize), FAccepted(TClock::now())
{
    FState = FSecure ? csHello : csRequest;
    FHandshaking.store(FSecure);
}

THTTPConnection::~THTTPConnection()
{
    if (FSSL) SSL_free(FSSL);
    if (FFd >= 0 && FState != csClosed) ::close(FFd);
}

// ---- The loop's side

void THTTPConnection::Begin()
{
    if (FServer.Stopping.load() || !Loop.Add(FFd, *this, EPOLLIN | EPOLLOUT | EPOLLRDHUP)) {
        Close();
        return;
    }
    // From its accept, not from when its loop got to it.
    FDeadline = FAccepted + std::chrono::milliseconds(FServer.Settings.ReadTimeOut);
    FReadable = true;
    Arm();
    Drive();
}

void THTTPConnection::OnReady(uint32_t Events)
{
    if (FState == csClosed) return;
    // A deadline already passed comes first: bytes that arrive after it do not save the connection.
    if (FDeadline != TClock::time_point{} && TClock::now() >= FDeadline) {
        OnTimer();
        if (FState == csClosed) return;
    }
    if (Events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) FReadable = true;
    if (Events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) FWritable = true;
    // A route at work hears at once that its client left; what a client sends meanwhile waits in the socket.
    if (FState == csWork && (Events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) PeerLeft();
    Drive();
}

void THTTPConnection::Drive()
{
    for (int round = 0; round < LiveRounds && FState != csClosed; ++round) {
        switch (FState) {
        case csHello: ReadHello(); return;
        case csHandshake: StepHandshake(); return;
        case csRequest: ReadRequest(); return;
        case csWork:
            // The route's own writes (a header, a legacy stream) go out as the socket takes them.
            if (!Flush()) Close();
            return;
        case csAnswer:
        case csLinger:
            if (!Flush()) {
                Close();
                return;
            }
            if (FState == csLinger) {
                if (OutEmpty() && (!Drain() || FLingered >= LingerBytes)) Close();
                return;
            }
            if (OutEmpty()) AfterFlush();
            // The next request, pipelined or not, is read in the next round.
            if (FState != csRequest) return;
            break;
        case csLive:
            if (!Drain() || !Flush()) {
                Close();
                return;
            }
            if (!OutEmpty()) return;
            if (FLiveAsked) {
                FLiveAsked = false;
                if (FLiveEnded) {  // all it gave is written
                    Close();
                    return;
                }
            }
            AskLive();
            if (!FLiveAsked) return;
            break;
        case csClosed: return;
        }
    }
    // Still more to do after the rounds of one turn: the rest waits for the next turn, behind the other connections.
    if (FState != csClosed) {
        Loop.Post([self = shared_from_this()] { self->Drive(); });
    }
}

ssize_t THTTPConnection::ReadSome(char* Data, size_t Len)
{
    if (FSSL) {
        ERR_clear_error();
        const int n = SSL_read(FSSL, Data, static_cast<int>(Len));
        if (n > 0) return n;
        const int error = SSL_get_error(FSSL, n);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // The read buffer goes back while the client is awaited (a buffer holding part of a record stays).
            SSL_free_buffers(FSSL);
            FReadable = false;
            return -1;
        }
        return error == SSL_ERROR_ZERO_RETURN ? 0 : -2;
    }
    for (;;) {
        const ssize_t n = ::recv(FFd, Data, Len, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            FReadable = false;
            return -1;
        }
        return -2;
    }
}

void THTTPConnection::ReadHello()
{
    const bool first = FHello.Bytes().empty();
    const ssize_t n = ReadTLSClientHello(FFd, FHello);
    if (n < 0 || FHello.State() == TTLSClientHello::chRefused) {
        Close();
        return;
    }
    if (n > 0) {
        FServer.Places->Progress(*this);
        // Silence until the first bytes is bounded as a plain connection's wait for its head; from them on the
        // handshake has its own shorter time, from a fixed point, so bytes trickled one at a time cannot push it back.
        if (first) {
            FDeadline = std::min(FDeadline, TClock::now() + std::chrono::milliseconds(FServer.Settings.HandshakeTimeOut));
            Arm();
        }
    }
    if (FHello.State() != TTLSClientHello::chWhole) {
        FReadable = false;
        return;
    }
    FSSL = FServer.SSLContext ? SSL_new(FServer.SSLContext) : nullptr;
    BIO* bio = FSSL ? NewTLSSocketBIO(FFd, FHello.TakeBytes(), false) : nullptr;
    if (!bio) {
        ERR_clear_error();
        Close();
        return;
    }
    SSL_set_bio(FSSL, bio, bio);
    SSL_set_accept_state(FSSL);
    SSL_set_mode(FSSL, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    FState = csHandshake;
    StepHandshake();
}

void THTTPConnection::StepHandshake()
{
    ERR_clear_error();
    const int r = SSL_do_handshake(FSSL);
    if (r == 1) {
        FState = csRequest;
        FHandshaking.store(false);
        FServer.Places->Progress(*this);
        FDeadline = TClock::now() + std::chrono::milliseconds(FServer.Settings.ReadTimeOut);
        Arm();
        ReadRequest();
        return;
    }
    const int error = SSL_get_error(FSSL, r);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
        SSL_free_buffers(FSSL);
        FReadable = false;
        FServer.Places->Progress(*this);
    } else if (error == SSL_ERROR_WANT_WRITE) {
        FWritable = false;
    } else {
        Close();
    }
}

void THTTPConnection::ReadRequest()
{
    for (;;) {
        THTTPRequestReader::TStep step = FReader.Next();
        if (step.Kind == THTTPRequestReader::skHead) {
            const THTTPRequestInfo& request = FReader.Request();
            const int64_t limit = FServer.OnBodyLimit ? FServer.OnBodyLimit(request) : FServer.Settings.DefaultMaxBodySize;
            step = FReader.BeginBody(limit);
            if (step.Kind == THTTPRequestReader::skMore) {
                if (FReader.WantsContinue()) Queue(THTTPPiece::Text("HTTP/1.1 100 Continue\r\n\r\n"));
                // A body is read within a read time-out of each step, not of the head's start.
                FInBody = true;
                FLastRead = TClock::now();
                FDeadline = FLastRead + std::chrono::milliseconds(FServer.Settings.ReadTimeOut);
                Arm();
            }
        }
        if (step.Kind == THTTPRequestReader::skWhole) {
            Dispatch(FReader.TakeRequest());
            return;
        }
        if (step.Kind == THTTPRequestReader::skFailed) {
            AnswerNow(step.Status);
            return;
        }
        if (!Flush()) {
            Close();
            return;
        }
        if (!FReadable && !(FSSL && SSL_has_pending(FSSL))) {
            FReader.Trim();
            return;
        }
        char* const buffer = LoopBuffer();
        const ssize_t n = ReadSome(buffer, ReadStep);
        if (n == -1) {
            FReader.Trim();
            return;
        }
        if (n <= 0) {
            // The client left (or half closed) before a whole request: nothing to answer.
            Close();
            return;
        }
        FReader.Append(buffer, static_cast<size_t>(n));
        const auto now = TClock::now();
        FLastRead = now;
        if (now - FLastProgress >= ProgressGrain) {
            FLastProgress = now;
            FServer.Places->Progress(*this);
        }
    }
}

void THTTPConnection::Dispatch(THTTPRequestInfo Request)
{
    FState = csWork;
    FInBody = false;
    FHeadRequest = Request.Method == rmHead;
    FDeadline = {};
    Arm();
    // A whole request, after a whole handshake on TLS: the address proved itself.
    FServer.Places->Proved(*this);
    auto self = shared_from_this();
    const bool started = FServer.Workers->Run([self, request = std::move(Request)]() mutable {
        THTTPServerCore& server = self->FServer;
        THTTPResponseInfo response(self.get(), self->FHeadRequest);
        bool failed = false;
        try {
            server.OnRequest(*self, request, response);
        } catch (...) {
            if (response.HeaderHasBeenWritten()) {
                failed = true;
            } else {
                response = THTTPResponseInfo(self.get(), self->FHeadRequest);
                response.ResponseNo = 500;
                response.CloseConnection = true;
            }
        }
        const bool keepAlive = server.Settings.KeepAlive && request.KeepAlive && !response.CloseConnection &&
                               !server.Stopping.load();
        THTTPEventLoop& loop = self->Loop;
        auto done = [self, response = std::move(response), keepAlive, failed]() mutable {
            self->RouteDone(std::move(response), keepAlive, failed);
        };
        // A stopped loop has closed the connection already: the answer goes nowhere.
        loop.Post(std::move(done));
    });
    if (!started) AnswerNow(503);
}

void THTTPConnection::RouteDone(THTTPResponseInfo Response, bool KeepAlive, bool Failed)
{
    std::shared_ptr<THTTPLiveAnswer> live;
    bool broken;
    {
        std::lock_guard g(FLock);
        live = std::move(FLiveGiven);
        broken = FBroken;
    }
    if (FState == csClosed || Failed || broken) {
        if (live) live->Closed();
        if (FState != csClosed) Close();
        return;
    }
    FLastWrite = TClock::now();
    if (Response.HeaderHasBeenWritten()) {
        // A streamed answer has no length: its end is the end of the connection.
        FKeepAlive = false;
        if (live) {
            FState = csLive;
            FLive = std::move(live);
            std::weak_ptr<THTTPConnection> weak = weak_from_this();
            THTTPEventLoop* loop = &Loop;
            FLive->Waker()->Set([weak, loop] {
                auto self = weak.lock();
                if (!self || self->FWakePosted.exchange(true)) return;
                loop->Post([weak] {
                    if (auto s = weak.lock()) {
                        s->FWakePosted.store(false);
                        if (s->FState == csLive && !s->FLiveAsked) s->Drive();
                    }
                });
            });
            FLiveAsked = false;
            FLiveEnded = false;
        } else {
            FState = csAnswer;
        }
        Drive();
        return;
    }
    String body = Response.MakeBody();
    String head = Response.MakeHead(true, KeepAlive, body.size());
    if (FHeadRequest) {
        Queue(THTTPPiece::Text(std::move(head)));
    } else if (body.size() <= JoinedBody) {
        Queue(THTTPPiece::Text(head + body));
    } else {
        Queue(THTTPPiece::Text(std::move(head)));
        Queue(THTTPPiece::Text(std::move(body)));
    }
    FKeepAlive = KeepAlive;
    FState = csAnswer;
    Drive();
}

void THTTPConnection::AnswerNow(int Status)
{
    THTTPResponseInfo response(this, false);
    response.ResponseNo = Status;
    const String body = response.MakeBody();
    Queue(THTTPPiece::Text(response.MakeHead(true, false, body.size()) + body));
    FKeepAlive = false;
    FInBody = false;
    FLastWrite = TClock::now();
    // A TLS client is just closed after the answer; a plain one is read a while longer.
    FState = FSSL || FTimedOutHead ? csAnswer : csLinger;
    FLingered = 0;
    FLingerStarted = false;
    Drive();
}

void THTTPConnection::AfterFlush()
{
    if (!FKeepAlive || FServer.Stopping.load()) {
        Close();
        return;
    }
    FState = csRequest;
    FDeadline = TClock::now() + std::chrono::milliseconds(FServer.Settings.ReadTimeOut);
    Arm();
}

void THTTPConnection::AskLive()
{
    THTTPPieces parts;
    THTTPLiveAnswer::TNext next;
    try {
        next = FLive->Next(parts);
    } catch (...) {
        next.Ended = true;
    }
    for (THTTPPiece& part : parts)
        if (part.Len > 0) Queue(std::move(part));
    FLiveAsked = true;
    FLiveEnded = next.Ended;
    FAskAt = next.AskInMs >= 0 && !next.Ended ? TClock::now() + std::chrono::milliseconds(next.AskInMs) : TClock::time_point{};
    // Nothing given and nothing ended: the answer waits for a wake or its time.
    if (OutEmpty() && !next.Ended) FLiveAsked = false;
    Arm();
}

bool THTTPConnection::Drain()
{
    char* const buffer = LoopBuffer();
    size_t taken = 0;
    while (FReadable && taken < DrainStep) {
        const ssize_t n = ReadSome(buffer, ReadStep);
        if (n == -1) return true;
        if (n <= 0) return false;
        taken += static_cast<size_t>(n);
        FLingered += static_cast<size_t>(n);
    }
    if (FReadable) Loop.Post([self = shared_from_this()] { self->Drive(); });
    return true;
}

void THTTPConnection::Queue(THTTPPiece Piece)
{
    std::lock_guard g(FLock);
    FQueued += Piece.Len;
    FOut.push_back(std::move(Piece));
}

bool THTTPConnection::OutEmpty()
{
    std::lock_guard g(FLock);
    return FOut.empty() && FPendingTLS == 0;
}

bool THTTPConnection::Flush()
{
    const bool ok = FSSL ? FlushTLS() : FlushPlain();
    if (ok && FState == csLinger && OutEmpty() && !FLingerStarted) {
        FLingerStarted = true;
        ::shutdown(FFd, SHUT_WR);
        FDeadline = TClock::now() + LingerTime;
        Arm();
    }
    if (!ok) return false;
    // A wait for room counts from when bytes began to wait, or from the last bytes the socket took.
    const bool empty = OutEmpty();
    if (!empty && FOutIdle) FLastWrite = TClock::now();
    FOutIdle = empty;
    if (!empty && FDeadline == TClock::time_point{}) {
        FDeadline = FLastWrite + std::chrono::milliseconds(FServer.Settings.WriteTimeOut);
        Arm();
    }
    return true;
}

bool THTTPConnection::FlushPlain()
{
    std::array<iovec, 32> iov;
    while (FWritable) {
        size_t count = 0;
        {
            std::lock_guard g(FLock);
            if (FBroken) return false;
            size_t offset = FOutOffset;
            for (const THTTPPiece& piece : FOut) {
                if (count == iov.size()) break;
                iov[count].iov_base = const_cast<char*>(piece.Data + offset);
                iov[count].iov_len = piece.Len - offset;
                ++count;
                offset = 0;
            }
        }
        if (count == 0) return true;
        msghdr message{};
        message.msg_iov = iov.data();
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(FFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                FWritable = false;
                return true;
            }
            return false;
        }
        Written(static_cast<size_t>(n));
    }
    return true;
}

bool THTTPConnection::FlushTLS()
{
    char* const record = LoopBuffer();
    while (FWritable) {
        size_t len = FPendingTLS;
        if (len == 0) {
            // Pieces gathered into one record: a part's head travels with its data.
            std::lock_guard g(FLock);
            size_t offset = FOutOffset;
            for (const THTTPPiece& piece : FOut) {
                const size_t n = std::min(piece.Len - offset, RecordData - len);
                std::memcpy(record + len, piece.Data + offset, n);
                len += n;
                offset = 0;
                if (len == RecordData) break;
            }
        }
        if (len == 0) return true;
        // A record the library holds is written again with its length alone: its bytes are encrypted already.
        ERR_clear_error();
        const int n = SSL_write(FSSL, record, static_cast<int>(len));
        if (n > 0) {
            FPendingTLS = 0;
            Written(static_cast<size_t>(n));
            continue;
        }
        const int error = SSL_get_error(FSSL, n);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            FPendingTLS = len;
            FWritable = false;
            return true;
        }
        return false;
    }
    return true;
}

void THTTPConnection::Written(size_t Len)
{
    {
        std::lock_guard g(FLock);
        FSent += Len;
        while (Len > 0 && !FOut.empty()) {
            const size_t left = FOut.front().Len - FOutOffset;
            if (Len < left) {
                FOutOffset += Len;
                break;
            }
            Len -= left;
            FOut.pop_front();
            FOutOffset = 0;
        }
    }
    FDrained.notify_all();
    const auto now = TClock::now();
    FLastWrite = now;
    if (now - FLastProgress >= ProgressGrain) {
        FLastProgress = now;
        FServer.Places->Progress(*this);
    }
}

void THTTPConnection::OnTimer()
{
    const auto now = TClock::now();
    if (FAskAt != TClock::time_point{} && now >= FAskAt) {
        FAskAt = {};
        if (FState == csLive && !FLiveAsked) {
            Drive();
            if (FState == csClosed) return;
        }
    }
    if (FDeadline != TClock::time_point{} && now >= FDeadline) {
        FDeadline = {};
        switch (FState) {
        case csHello:
        case csHandshake:
            Close();
            return;
        case csRequest:
            // A body that keeps coming is read on: its time counts from its last bytes.
            if (FInBody && now < FLastRead + std::chrono::milliseconds(FServer.Settings.ReadTimeOut)) {
                FDeadline = FLastRead + std::chrono::milliseconds(FServer.Settings.ReadTimeOut);
                break;
            }
            // A client that began a request and stalled hears why it is dropped; an idle one is just closed.
            if (FReader.MidRequest()) {
                FTimedOutHead = true;
                AnswerNow(408);
            } else {
                Close();
            }
            return;
        case csAnswer:
        case csLive:
        case csWork:
            if (!OutEmpty()) {
                const auto until = FLastWrite + std::chrono::milliseconds(FServer.Settings.WriteTimeOut);
                if (now >= until) {
                    Close();
                    return;
                }
                FDeadline = until;
            }
            break;
        case csLinger:
            Close();
            return;
        case csClosed:
            return;
        }
    }
    Arm();
}

void THTTPConnection::Arm()
{
    if (FState == csClosed) return;
    TClock::time_point at = FDeadline;
    if (FAskAt != TClock::time_point{} && (at == TClock::time_point{} || FAskAt < at)) at = FAskAt;
    if (at == TClock::time_point{}) Loop.ClearTimer(*this);
    else Loop.SetTimer(*this, at);
}

void THTTPConnection::PeerLeft()
{
    std::function<void()> onGone;
    {
        std::lock_guard g(FLock);
        FPeerGone = true;
        onGone = std::move(FOnGone);
        FOnGone = nullptr;
        FFiring = static_cast<bool>(onGone);
    }
    if (!onGone) return;
    try {
        onGone();
    } catch (...) {
    }
    {
        std::lock_guard g(FLock);
        FFiring = false;
    }
    FDrained.notify_all();
}

void THTTPConnection::Close()
{
    if (FState == csClosed) return;
    FState = csClosed;
    Loop.ClearTimer(*this);
    Loop.Remove(FFd);
    ::close(FFd);
    {
        std::lock_guard g(FLock);
        FBroken = true;
        FOut.clear();
        FOutOffset = 0;
    }
    FDrained.notify_all();
    PeerLeft();
    if (FLive) {
        FLive->Waker()->Clear();
        try {
            FLive->Closed();
        } catch (...) {
        }
        FLive.reset();
    }
    if (FSSL) {
        SSL_free(FSSL);
        FSSL = nullptr;
    }
    auto self = shared_from_this();
    FServer.Ended(*this);
    // Freed after this turn of the loop, once no caller up the stack uses it.
    Loop.Post([self = std::move(self)] {});
}

// ---- The route's side, on a worker

bool THTTPConnection::SendHead(const String& Head)
{
    {
        std::lock_guard g(FLock);
        if (FBroken) return false;
    }
    Queue(THTTPPiece::Text(Head));
    // The head goes out now: a route may stream or sleep after it.
    Loop.Post([self = shared_from_this()] {
        if (self->FState == csWork && !self->Flush()) self->Close();
    });
    return true;
}

bool THTTPConnection::Write(const void* Data, size_t Len)
{
    if (FHeadRequest) return false;  // a HEAD answer has no body
    return Write(Data, Len, nullptr, 0);
}

bool THTTPConnection::Write(const void* Head, size_t HeadLen, const void* Body, size_t BodyLen)
{
    if (FHeadRequest) return false;
    String bytes(static_cast<const char*>(Head), HeadLen);
    if (BodyLen > 0) bytes.append(static_cast<const char*>(Body), BodyLen);
    uint64_t until;
    {
        std::lock_guard g(FLock);
        if (FBroken || FServer.Stopping.load()) return false;
        FQueued += bytes.size();
        until = FQueued;
        FOut.push_back(THTTPPiece::Text(std::move(bytes)));
    }
    auto self = shared_from_this();
    Loop.Post([self] {
        if (self->FState == csWork && !self->Flush()) self->Close();
    });
    // A route that writes itself waits until its bytes went out, as a blocking write would.
    std::unique_lock l(FLock);
    const bool done = FDrained.wait_for(l, std::chrono::milliseconds(FServer.Settings.WriteTimeOut),
                                        [&] { return FBroken || FSent >= until || FServer.Stopping.load(); });
    return done && !FBroken && FSent >= until;
}

bool THTTPConnection::Connected()
{
    std::lock_guard g(FLock);
    return !FBroken && !FPeerGone && !FServer.Stopping.load();
}

bool THTTPConnection::Stopping() const
{
    return FServer.Stopping.load();
}

bool THTTPConnection::WatchHangUp(std::function<void()> OnGone)
{
    std::lock_guard g(FLock);
    if (FBroken || FPeerGone || FServer.Stopping.load()) return false;
    FOnGone = std::move(OnGone);
    return true;
}

void THTTPConnection::UnwatchHangUp()
{
    std::function<void()> old;
    std::unique_lock l(FLock);
    old.swap(FOnGone);
    // A watch that runs now ends before the route's state it points to goes.
    FDrained.wait(l, [this] { return !FFiring; });
}

bool THTTPConnection::StartLiveAnswer(std::shared_ptr<THTTPLiveAnswer> Answer)
{
    if (FHeadRequest || !Answer) return false;
    std::lock_guard g(FLock);
    if (FBroken || FServer.Stopping.load()) return false;
    FLiveGiven = std::move(Answer);
    return true;
}

} // namespace fc
