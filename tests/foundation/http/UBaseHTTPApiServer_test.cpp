/*
 * Tests an HTTP server base class end to end over real loopback sockets, with hand-written
 * requests and answers parsed by a small client whose every wait is bounded by a deadline. A TLS
 * client derives from that client and swaps in its own send, readiness check and receive, so the
 * same response parsing runs over a TLS session. A test server subclass supplies routes for
 * echoing, uploading, charsets, failures, multipart streams and held or sleeping streams, and
 * bumps shared counters when those routes begin and end, so tests can wait on what the server side
 * did. Tests cover routing, keep-alive and pipelining, body framing and limits, time-outs, the
 * sharing of a bounded number of connection places among client addresses, hang-up watches, the
 * authentication session list and its sweep, and TLS versions and handshake deadlines. Each server
 * is started with SetActive(true), its bound port read back, and stopped with SetActive(false) or
 * its destructor.
 */
#include "UBaseHTTPApiServer.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UMessageLoop.h"
#include "USharedTimer.h"

#include "CertificateTestSupport.h"
#include "MachineTestSupport.h"
#include "TLSClientTestSupport.h"
#include "ThreadTestSupport.h"
#include "ToldLinesTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

using namespace fc;
using namespace fc::test;

namespace {

// ---- A small HTTP client over a raw socket, every wait bounded by a deadline

struct TResponse {
    int Status = 0;      // 0: no answer (closed or timed out)
    std::string Reason;
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;

    bool Has(const std::string& name) const { return Headers.count(name) != 0; }
    // Returns an empty string when the header is absent, so a missing header compares equal to "".
    std::string Header(const std::string& name) const
    {
        const auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

// Each char goes through unsigned char before tolower, since passing a negative char value to
// tolower is undefined; used for header names and for nonces, which the session list stores in
// lower case.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A blocking socket client. In holds bytes received but not yet consumed; ReadUntil appends to it,
// while ReadResponse and ReadPart erase what they parse, so pipelined answers stay queued for the
// next call. Send, WaitReadable and Recv are virtual so the TLS subclass can reuse all of this
// over its session.
class TClient {
public:
    // From: the loopback address the client leaves from (127.0.0.2, another peer on the one host); none: the
    // system's choice.
    explicit TClient(uint16_t port, bool v6 = false, const char* from = nullptr)
    {
        // TCP_NODELAY turns off small-write coalescing, so each small Send, such as a one-byte
        // trickle, goes out at once.
        Fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Binding a chosen local IPv4 address first makes the server see that address as the peer;
        // a bad address or failed bind returns before connecting, leaving Ok false. The address is
        // ignored for IPv6.
        if (from && !v6) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                ::bind(Fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return;
        }
        int rc;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_loopback;
            rc = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // Ok is true only when connect returned 0; tests that need a live connection assert on it.
        Ok = rc == 0;
    }
    // Virtual because TTLSClient frees its SSL objects in its own destructor, which runs before
    // this one closes the socket.
    virtual ~TClient() { Close(); }

    // Setting Fd to -1 makes a second Close, such as the destructor's after a test's own Close, do
    // nothing.
    void Close()
    {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
    bool Ok = false;
    int Fd = -1;

    // Loops because send may write only part of the buffer; MSG_NOSIGNAL makes a write to a closed
    // peer return an error instead of raising SIGPIPE. Returns false at the first error or
    // zero-byte write.
    virtual bool Send(const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(Fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until Pred holds on the bytes so far, the peer closes or the deadline passes.
    bool ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout = Deadline)
    {
        // The deadline is fixed once, so each poll waits only for the time left; pred is tested
        // before each read, so bytes already in In can satisfy it without touching the socket.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred(In)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;  // a zero time-out still looks once
            if (!WaitReadable(static_cast<int>(left.count()))) return false;
            char buf[16384];
            const ssize_t n = Recv(buf, sizeof buf);
            // A read of 0 or an error counts as the peer closing; Closed stays set, and the result
            // is whether pred holds on what arrived.
            if (n <= 0) {
                Closed = true;
                return pred(In);
            }
            In.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // True when the peer closed within the deadline (what arrived before stays in In).
    bool WaitClosed(std::chrono::milliseconds timeout = Deadline)
    {
        // A predicate that never holds makes ReadUntil read until close or deadline; because
        // Closed is sticky, a later call after a seen close returns true at once.
        ReadUntil([](const std::string&) { return false; }, timeout);
        return Closed;
    }

    // One answer: the head, then Content-Length bytes, or everything up to the close without a length.
    TResponse ReadResponse(bool headRequest = false, std::chrono::milliseconds timeout = Deadline)
    {
        TResponse r;
        size_t headEnd = std::string::npos;
        // The head ends at the first blank line; the predicate stores the position it found so the
        // search is not done again.
        if (!ReadUntil([&](const std::string& s) { return (headEnd = s.find("\r\n\r\n")) != std::string::npos; }, timeout))
            return r;
        const std::string head = In.substr(0, headEnd);
        // Removing the head and its terminator leaves any body and later pipelined answers at the
        // front of In.
        In.erase(0, headEnd + 4);
        size_t pos = head.find("\r\n");
        const std::string statusLine = head.substr(0, pos);
        // Assumes the form "HTTP/1.1 NNN Reason": the code is the three characters from offset 9
        // and the reason starts at 13, e.g. "HTTP/1.1 404 Not Found" gives 404 and "Not Found".
        r.Status = std::atoi(statusLine.substr(9, 3).c_str());
        r.Reason = statusLine.size() > 13 ? statusLine.substr(13) : "";
        // pos starts at the CRLF ending the status line; each step takes the text up to the next
        // CRLF, and the last header runs to the end of head because the blank line was already cut
        // off.
        while (pos != std::string::npos && pos < head.size()) {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const size_t colon = line.find(':');
            // The value starts two characters after the colon, assuming one space; a repeated name
            // keeps its last value.
            if (colon != std::string::npos) r.Headers[Lower(line.substr(0, colon))] = line.substr(colon + 2);
            pos = next;
        }
        // HEAD answers and a 100 Continue carry no body, so only the head is consumed; after a 100
        // the caller reads the final answer with another call.
        if (headRequest || r.Status == 100) return r;
        if (r.Has("content-length")) {
            // With a length, exactly len bytes are taken; if the peer closes early the body is
            // whatever arrived, and bytes beyond len stay in In for the next answer.
            const size_t len = std::stoul(r.Header("content-length"));
            ReadUntil([&](const std::string& s) { return s.size() >= len; }, timeout);
            r.Body = In.substr(0, len);
            In.erase(0, std::min(len, In.size()));
        } else {
            // Without a length the body is everything up to the peer's close, as for a multipart
            // stream.
            WaitClosed(timeout);
            r.Body = In;
            In.clear();
        }
        return r;
    }

    // The result of Send is not checked; a failed send shows as Status 0 from the read.
    TResponse Request(const std::string& text, bool headRequest = false)
    {
        Send(text);
        return ReadResponse(headRequest);
    }

    std::string In;
    bool Closed = false;

protected:
    virtual bool WaitReadable(int ms)
    {
        pollfd p{Fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    virtual ssize_t Recv(char* buf, size_t len) { return ::recv(Fd, buf, len, 0); }
};

// extra must end with its own CRLF; the final CRLF closes the head, e.g. Get("/a") gives "GET /a
// HTTP/1.1\r\nHost: t\r\n\r\n".
std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// A one-shot connection that asks the server to close after answering; the client is closed when
// it leaves scope.
TResponse Fetch(uint16_t port, const std::string& target)
{
    TClient c(port);
    return c.Request(Get(target, "Connection: close\r\n"));
}

// ---- A TLS client with chosen protocol versions

class TTLSClient : public TClient {
public:
    // The base makes the TCP connection first; the SSL object is tied to that descriptor, and no
    // handshake happens until Handshake is called.
    TTLSClient(uint16_t port, int minVersion, int maxVersion, const char* from = nullptr) : TClient(port, false, from)
    {
        Ctx = SSL_CTX_new(TLS_client_method());
        // Pinning both bounds to one version lets a test see whether the server accepts exactly
        // that version.
        SSL_CTX_set_min_proto_version(Ctx, minVersion);
        SSL_CTX_set_max_proto_version(Ctx, maxVersion);
        // Old protocol versions are only offered at the lowest security level.
        SSL_CTX_set_security_level(Ctx, 0);
        SSL_CTX_set_cipher_list(Ctx, "ALL:@SECLEVEL=0");
        Ssl = SSL_new(Ctx);
        SSL_set_fd(Ssl, Fd);
    }
    // SSL objects are freed here, before the base destructor closes the socket they used.
    ~TTLSClient() override
    {
        SSL_free(Ssl);
        SSL_CTX_free(Ctx);
    }
    // Returns whether SSL_connect completed; clearing the thread's OpenSSL error queue keeps a
    // refused handshake's errors from showing up in later calls.
    bool Handshake()
    {
        const bool ok = SSL_connect(Ssl) == 1;
        ERR_clear_error();
        return ok;
    }
    int Version() const { return SSL_version(Ssl); }
    // Without partial-write mode SSL_write reports success only when the whole buffer is written,
    // so no loop is needed.
    bool Send(const std::string& data) override { return SSL_write(Ssl, data.data(), static_cast<int>(data.size())) > 0; }

protected:
    // Decrypted bytes may already wait inside the session while the socket has none, e.g. the
    // second of two answers in one record; counting them as readable first keeps ReadUntil from
    // polling until its deadline.
    bool WaitReadable(int ms) override { return SSL_pending(Ssl) > 0 || TClient::WaitReadable(ms); }
    // SSL_read returns 0 or less on close or error, which ReadUntil takes as the peer closing.
    ssize_t Recv(char* buf, size_t len) override { return SSL_read(Ssl, buf, static_cast<int>(len)); }

private:
    SSL_CTX* Ctx = nullptr;
    SSL* Ssl = nullptr;
};

// ---- A multipart reader over the client's bytes

struct TPart {
    std::string ContentType;
    std::string Data;
};

// Reads one multipart part from c.In: a head that begins with the boundary, a Content-Type line,
// then a Content-Length line, then that many data bytes. Any other head layout returns false.
// Consumed bytes are erased, so the next call starts at the next boundary.
bool ReadPart(TClient& c, const std::string& boundary, TPart& part)
{
    size_t headEnd = std::string::npos;
    if (!c.ReadUntil([&](const std::string& s) { return (headEnd = s.find("\r\n\r\n")) != std::string::npos; })) return false;
    const std::string head = c.In.substr(0, headEnd);
    c.In.erase(0, headEnd + 4);
    const std::string prefix = boundary + "\r\nContent-Type: ";
    // rfind at position 0 is a starts-with test.
    if (head.rfind(prefix, 0) != 0) return false;
    const size_t lenPos = head.find("\r\nContent-Length: ", prefix.size());
    if (lenPos == std::string::npos) return false;
    part.ContentType = head.substr(prefix.size(), lenPos - prefix.size());
    // 18 is the length of "\r\nContent-Length: " (2 + 16), so the number follows; stoul stops at
    // the end of the digits.
    const size_t len = std::stoul(head.substr(lenPos + 18));
    if (!c.ReadUntil([&](const std::string& s) { return s.size() >= len; })) return false;
    part.Data = c.In.substr(0, len);
    c.In.erase(0, len);
    return true;
}

// ---- The server under test: a few routes that show each behaviour of the base

class TTestServer : public TBaseHTTPApiServer {
public:
    // Routes need no authentication unless a test turns it on; bodies under Upload/Big may reach
    // 10 MiB, while the limit test shows other paths refused past 1 MiB.
    TTestServer()
    {
        AuthRequired = false;
        SetBodyLimit("Upload/Big", 10 * 1024 * 1024);
    }
    // Stops the server while FLock, FChanged and the counters still exist; stopping waits for
    // route threads, and members of this class are destroyed before the base destructor runs.
    ~TTestServer() override { SetActive(false); }

    // StreamsHeld counts Hold routes that sent their first part, StreamsEnded those that returned,
    // FloodEnded Flood routes whose writes stopped succeeding; tests wait on them with
    // WaitAtLeast.
    TCounter StreamsHeld;
    TCounter StreamsEnded;
    TCounter FloodEnded;
    // Sleep routes: begun, woken by their watch, and those that found no watch or still a client after it.
    TCounter Sleeping;
    TCounter SleepersWoken;
    TCounter SleepersAmiss;

    // Lets held streams go.
    void ReleaseStreams()
    {
        // Setting FRelease under FLock and notifying makes every Hold wait's predicate true; it is
        // never reset, so any later Hold ends right after its first part.
        std::lock_guard g(FLock);
        FRelease = true;
        FChanged.notify_all();
    }

protected:
    // Gets the first path segment, matched here without regard to case, with the rest in Path;
    // returning true means the route answered, and false leaves the base to answer 404, as the
    // routing test expects.
    bool HandleRequest(const String& Segment, TStringArray& Path, THTTPResponseInfo& Response,
                       THTTPRequestInfo& Request, THTTPContext& Context) override
    {
        if (SameTextAZ(Segment, "Echo")) {
            String joined;
            // Runs while the segment is non-empty or segments remain, so empty segments between
            // slashes are kept: "a%2Fb//c" gives a|b||c.
            for (String s = NextPathSegment(Path); !s.empty() || !Path.empty(); s = NextPathSegment(Path))
                joined += (joined.empty() ? "" : "|") + s;
            TResponseParameters answer;
            answer.AddStringParam("SEGMENT", Segment);
            answer.AddStringParam("PATH", joined);
            answer.AddStringParam("Q", GetQueryParam(Request, "q"));
            answer.AddBooleanParam("HAS_FLAG", HasQueryParam(Request, "flag"));
            answer.AddStringParam("METHOD", Request.Command);
            answer.AddIntegerParam("BODY", static_cast<int64_t>(Request.Body.size()));
            // WriteResponse sets status 200 and the name=value text, whatever status the response
            // held before.
            answer.WriteResponse(Response);
            return true;
        }
        if (SameTextAZ(Segment, "Upload")) {
            // Echoes the request body back unchanged, so tests can compare what the server
            // received.
            Response.SetContentBytes(Request.Body);
            Response.ContentType = "application/octet-stream";
            return true;
        }
        if (SameTextAZ(Segment, "Latin")) {
            // UTF-8 bytes with no content type set: the charset test expects them re-encoded into
            // the default ISO-8859-1, with a character that has no form there sent as '?'.
            Response.ContentText = "caf\xc3\xa9 \xe2\x82\xac";
            return true;
        }
        if (SameTextAZ(Segment, "Utf8")) {
            // This content type names utf-8, so the same kind of text goes out byte for byte.
            Response.ContentType = "application/json; charset=utf-8";
            Response.ContentText = "{\"a\":\"\xc3\xa9\"}";
            return true;
        }
        if (SameTextAZ(Segment, "BadRequest")) {
            // Setting only the status and returning true makes the base answer with that status.
            Response.ResponseNo = 400;
            return true;
        }
        if (SameTextAZ(Segment, "False")) return false;
        if (SameTextAZ(Segment, "Throw")) throw std::runtime_error("route failed");
        if (SameTextAZ(Segment, "Parts")) {
            // The header opens a multipart/x-mixed-replace stream with no Content-Length; each
            // part then carries its own type and length. The three calls cover bytes, a raw buffer
            // with its length, and an empty part from nullptr with length 0.
            WriteMultipartHeader(Context, Response);
            // The data holds a CRLF in the middle, showing that parts are framed by their length,
            // not by line ends.
            const TBytes jpeg = {0xFF, 0xD8, 0x0D, 0x0A, 0xFF, 0xD9};
            WriteMultipartPart("image/jpeg", jpeg, Response, Context);
            WriteMultipartPart("audio/basic", "\x01\x02\x03", Response, Context, 3);
            WriteMultipartPart("application/event", nullptr, Response, Context, 0);
            return true;
        }
        if (SameTextAZ(Segment, "Flood")) {
            WriteMultipartHeader(Context, Response);
            const TBytes big(64 * 1024, 0x55);
            // Writes 64 KiB parts until one fails; a client that never reads fills the socket
            // buffers, and a write then blocks until the write time-out or the loss of the
            // connection's place ends it.
            while (WriteMultipartPart("application/octet-stream", big, Response, Context)) {
            }
            FloodEnded.Add();
            return true;
        }
        if (SameTextAZ(Segment, "Sleep")) {
            // A stream that sleeps on its own condition with no time-out: only its hang-up watch wakes it.
            WriteMultipartHeader(Context, Response);
            bool gone = false;
            // The callback sets gone under FLock and notifies; holding the lock makes the set and
            // the wait's check of gone one step, so a wake-up between the check and the sleep
            // cannot be missed.
            const THTTPHangUpWatch watch(Context, [&] {
                std::lock_guard g(FLock);
                gone = true;
                FChanged.notify_all();
            });
            // Without a watch nothing would wake the wait below, so the route returns at once and
            // counts itself amiss.
            if (!watch.Watched()) {
                SleepersAmiss.Add();
                return true;
            }
            Sleeping.Add();
            std::unique_lock l(FLock);
            // No time-out: only the watch's callback ends this wait, which is how the tests show a
            // hang-up or a stop wakes it.
            FChanged.wait(l, [&] { return gone; });
            l.unlock();
            // After a wake the client should be gone; a context still connected counts as amiss.
            if (Context.Connected()) SleepersAmiss.Add();
            SleepersWoken.Add();
            return true;
        }
        if (SameTextAZ(Segment, "Hold")) {
            // A long stream: a part now, then one whenever the wait times out, until released or gone.
            WriteMultipartHeader(Context, Response);
            // 22 is the length of "EventType=KEEP_ALIVE\r\n" (20 + 2).
            WriteMultipartPart("application/event", "EventType=KEEP_ALIVE\r\n", Response, Context, 22);
            StreamsHeld.Add();
            std::unique_lock l(FLock);
            // Every 20 ms without a release another part goes out; FLock is dropped around the
            // write so a blocked write does not hold up ReleaseStreams or other routes. A release,
            // a lost connection or a failed write ends the loop.
            while (!FRelease && Context.Connected()) {
                if (FChanged.wait_for(l, std::chrono::milliseconds(20), [this] { return FRelease; })) break;
                l.unlock();
                const bool ok = WriteMultipartPart("application/event", "EventType=KEEP_ALIVE\r\n", Response, Context, 22);
                l.lock();
                if (!ok) break;
            }
            l.unlock();
            StreamsEnded.Add();
            return true;
        }
        return false;
    }

private:
    // Guards FRelease and each Sleep route's gone flag; FChanged is shared by all Hold and Sleep
    // waits, so notify_all wakes them all and each rechecks its own predicate.
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FRelease = false;
};

class HTTPApiServerTest : public ::testing::Test {
protected:
    void Start()
    {
        // Starts the server and reads back its bound port, failing with the server's start error
        // when it did not come up.
        Server.SetActive(true);
        ASSERT_TRUE(Server.Active()) << Server.LastStartError();
        Port = Server.BoundPort();
        ASSERT_NE(Port, 0);
    }
    TTestServer Server;
    uint16_t Port = 0;
};

// Starts the server with a TLS port on a free port, its certificate from the folder; the TLS port, 0 when TLS
// did not start.
uint16_t StartWithTLS(TBaseHTTPApiServer& server, const TCertFolder& certs)
{
    if (!certs.Ok) return 0;
    // The server looks for its keys under KeysRoot; FreePort asks for any free TLS port, read back
    // with BoundSSLPort.
    server.KeysRoot = certs.Path;
    server.SSLPort = TBaseHTTPApiServer::FreePort;
    server.SetActive(true);
    return server.BoundSSLPort();
}

} // namespace

// ---- Routing and answers

TEST_F(HTTPApiServerTest, RoutesByFirstSegmentAndAnswersNameValueLines)
{
    Start();
    // Each target with its expected status and, for answered routes, the exact lines. Query names
    // match without case ("Q"), '+' and %20 decode to spaces with outer spaces trimmed ("y z"), a
    // name with no value or an empty one counts as present, an encoded '&' or '=' splits the query
    // as a literal would, and an absolute-form target is routed by its path. "/" has no segment
    // and gets 404.
    const struct {
        const char* Target;
        int Status;
        const char* Body;
    } cases[] = {
        {"/Echo/a/b?q=x", 200, "SEGMENT=Echo\r\nPATH=a|b\r\nQ=x\r\nHAS_FLAG=FALSE\r\nMETHOD=GET\r\nBODY=0\r\n"},
        {"/echo?Q=%20y+z%20&flag", 200, "SEGMENT=echo\r\nPATH=\r\nQ=y z\r\nHAS_FLAG=TRUE\r\nMETHOD=GET\r\nBODY=0\r\n"},
        {"/echo?flag=&q=1", 200, "SEGMENT=echo\r\nPATH=\r\nQ=1\r\nHAS_FLAG=TRUE\r\nMETHOD=GET\r\nBODY=0\r\n"},
        // Decoding comes before splitting: encoded separators split too.
        {"/Echo/a%2Fb//c", 200, "SEGMENT=Echo\r\nPATH=a|b||c\r\nQ=\r\nHAS_FLAG=FALSE\r\nMETHOD=GET\r\nBODY=0\r\n"},
        {"/Echo?q=a%26b%3Dc", 200, "SEGMENT=Echo\r\nPATH=\r\nQ=a\r\nHAS_FLAG=FALSE\r\nMETHOD=GET\r\nBODY=0\r\n"},
        {"http://host:1/Echo/abs", 200, "SEGMENT=Echo\r\nPATH=abs\r\nQ=\r\nHAS_FLAG=FALSE\r\nMETHOD=GET\r\nBODY=0\r\n"},
        {"/BadRequest", 400, nullptr},
        {"/Nowhere/x", 404, nullptr},
        {"/False", 404, nullptr},
        {"/", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        const TResponse r = Fetch(Port, c.Target);
        EXPECT_EQ(r.Status, c.Status);
        if (c.Body) {
            EXPECT_EQ(r.Body, c.Body);
            // Name=value answers go out as text in ISO-8859-1, the default type.
            EXPECT_EQ(r.Header("content-type"), "text/html; charset=ISO-8859-1");
        }
    }
    const TResponse missing = Fetch(Port, "/Nowhere");
    EXPECT_EQ(missing.Reason, "Not Found");
    // A request no route answers gets the base's fixed HTML page.
    EXPECT_EQ(missing.Body, "<HTML><BODY><B>404 Not Found</B></BODY></HTML>");
}

TEST_F(HTTPApiServerTest, TextIsSentInTheCharsetOfItsContentType)
{
    Start();
    EXPECT_EQ(Fetch(Port, "/Latin").Body, "caf\xe9 ?");
    const TResponse json = Fetch(Port, "/Utf8");
    EXPECT_EQ(json.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(json.Body, "{\"a\":\"\xc3\xa9\"}");
}

TEST_F(HTTPApiServerTest, KeepAliveHeadAndPipelining)
{
    Start();
    TClient c(Port);
    // Without Connection: close an HTTP/1.1 answer keeps the connection open.
    const TResponse first = c.Request(Get("/Echo/1"));
    EXPECT_EQ(first.Status, 200);
    EXPECT_EQ(first.Header("connection"), "keep-alive");
    // HEAD: the length of the answer, and no body before the next answer.
    const TResponse head = c.Request("HEAD /Echo/1 HTTP/1.1\r\nHost: t\r\n\r\n", true);
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(first.Body.size() - 3 + 4));  // "GET" -> "HEAD"
    // Two requests in one write, then a closing one.
    c.Send(Get("/Echo/a") + "POST /Echo/b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz" + Get("/Echo/c", "Connection: close\r\n"));
    // Answers come back in request order; each ReadResponse leaves the rest in In for the next.
    EXPECT_NE(c.ReadResponse().Body.find("PATH=a"), std::string::npos);
    const TResponse post = c.ReadResponse();
    EXPECT_NE(post.Body.find("PATH=b\r\nQ=\r\nHAS_FLAG=FALSE\r\nMETHOD=POST\r\nBODY=3"), std::string::npos);
    const TResponse last = c.ReadResponse();
    EXPECT_NE(last.Body.find("PATH=c"), std::string::npos);
    EXPECT_EQ(last.Header("connection"), "close");
    // The third request asked to close, so after its answer the server closes.
    EXPECT_TRUE(c.WaitClosed());

    // HTTP/1.0 closes unless it asks to keep the connection.
    TClient old(Port);
    // An HTTP/1.0 request with no Host header and no keep-alive is answered and then closed.
    EXPECT_EQ(old.Request("GET /Echo HTTP/1.0\r\n\r\n").Header("connection"), "close");
    EXPECT_TRUE(old.WaitClosed());
    TClient kept(Port);
    // Asking for Keep-Alive on HTTP/1.0 keeps the connection, and a later HTTP/1.1 request on it
    // is served.
    EXPECT_EQ(kept.Request("GET /Echo HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n").Header("connection"), "keep-alive");
    EXPECT_EQ(kept.Request(Get("/Echo")).Status, 200);
}

TEST_F(HTTPApiServerTest, RequestBodiesByLengthChunksAndExpectContinue)
{
    Start();
    TClient c(Port);
    std::string body(100000, 'b');
    body[0] = 'A';
    // 100000 bytes span many socket reads on both sides; the 'A' at the front checks the echo
    // starts at the right byte.
    TResponse r = c.Request("POST /Upload HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + body);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, body);
    // Chunk sizes are hex; the chunk extension ";ext=1" and the trailer line are accepted and
    // dropped, and chunks of 5, 1 and 5 bytes join to the 11-byte "hello world".
    r = c.Request("POST /Upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n \r\n5\r\nworld\r\n0\r\nTrailer: x\r\n\r\n");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "hello world");

    // With Expect: 100-continue the server answers 100 after the head alone; ReadResponse returns
    // right after that head, and only then is the body sent.
    c.Send("POST /Upload HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    const TResponse go = c.ReadResponse();
    EXPECT_EQ(go.Status, 100);
    c.Send("data");
    r = c.ReadResponse();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "data");
}

TEST_F(HTTPApiServerTest, MultipartPartsFollowTheHeaderBackToBack)
{
    Start();
    TClient c(Port);
    c.Send(Get("/Parts"));
    // The header has no length: the stream lasts until the route ends, then the connection closes.
    ASSERT_TRUE(c.ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }));
    // The head ends at the first blank line; what follows is the multipart stream.
    const size_t headEnd = c.In.find("\r\n\r\n");
    const std::string head = c.In.substr(0, headEnd + 4);
    c.In.erase(0, headEnd + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(head.find("Content-Type: multipart/x-mixed-replace; boundary=--TervalonBoundary\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);

    // The route writes three parts and returns; with no length the server then closes, and the
    // stream is the parts back to back, with no CRLF between one part's data and the next
    // boundary.
    ASSERT_TRUE(c.WaitClosed());
    EXPECT_EQ(c.In, std::string("--TervalonBoundary\r\nContent-Type: image/jpeg\r\nContent-Length: 6\r\n\r\n"
                                "\xFF\xD8\r\n\xFF\xD9"
                                "--TervalonBoundary\r\nContent-Type: audio/basic\r\nContent-Length: 3\r\n\r\n\x01\x02\x03"
                                "--TervalonBoundary\r\nContent-Type: application/event\r\nContent-Length: 0\r\n\r\n"));
}

TEST_F(HTTPApiServerTest, ARouteFailureAnswers500AndTheServerGoesOn)
{
    Start();
    TClient c(Port);
    const TResponse r = c.Request(Get("/Throw"));
    // A route that throws gets 500, and the connection is closed after it.
    EXPECT_EQ(r.Status, 500);
    EXPECT_TRUE(c.WaitClosed());
    // A later request on a new connection is still served.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
}

TEST_F(HTTPApiServerTest, BadHeadsAreRefusedAndClosed)
{
    Start();
    const struct {
        const char* Name;
        std::string Text;
        int Status;
    } cases[] = {
        {"unknown method", "FOO / HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2.0", "GET /Echo HTTP/2.0\r\n\r\n", 400},
        {"no version", "GET /Echo\r\n\r\n", 400},
        {"header hidden behind a CR", "GET /Echo HTTP/1.1\rHost: x\r\n\r\n", 400},
        {"bad length", "POST /Echo HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 400},
        {"negative length", "POST /Echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two lengths", "POST /Echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"length and chunks", "POST /Echo HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"bad chunk size", "POST /Echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"unknown coding", "POST /Echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"other method", "PUT /Echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TClient client(Port);
        const TResponse r = client.Request(c.Text);
        EXPECT_EQ(r.Status, c.Status);
        // Refusals are checked for a close; 501 answers are not.
        if (c.Status >= 400 && c.Status != 501) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }
    // After all the refusals the server still serves a good request.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
}

// ---- Limits and slow clients

TEST_F(HTTPApiServerTest, AHeadOver64KiBIsRefused)
{
    Start();
    TClient c(Port);
    std::string head = "GET /Echo HTTP/1.1\r\n";
    while (head.size() <= 70 * 1024) head += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    c.Send(head);  // never ends its block
    const TResponse r = c.ReadResponse();
    EXPECT_EQ(r.Status, 431);
    EXPECT_TRUE(c.WaitClosed());

    // Just under the bound is served.
    TClient ok(Port);
    std::string fits = "GET /Echo HTTP/1.1\r\n";
    while (fits.size() < 60 * 1024) fits += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    EXPECT_EQ(ok.Request(fits + "\r\n").Status, 200);
}

TEST_F(HTTPApiServerTest, BodiesOverTheirPathsLimitGet413)
{
    Start();
    const int64_t mib = 1024 * 1024;
    {
        TClient c(Port);
        // The length alone, 1 MiB + 1 = 1048577, is refused from the head; no body is sent.
        const TResponse r = c.Request("POST /Echo HTTP/1.1\r\nContent-Length: " + std::to_string(mib + 1) + "\r\n\r\n");
        EXPECT_EQ(r.Status, 413);
        EXPECT_TRUE(c.WaitClosed());
    }
    {
        // The limit is looked up before any of the body is asked for.
        TClient c(Port);
        const TResponse r = c.Request("POST /Upload/Big HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                                      std::to_string(10 * mib + 1) + "\r\n\r\n");
        // The 413 comes instead of a 100 Continue, so the 10 MiB + 1 byte body never has to be
        // sent.
        EXPECT_EQ(r.Status, 413);
    }
    {
        TClient c(Port);
        std::string body(static_cast<size_t>(2 * mib), 'x');
        // The lower-case path gets the Upload/Big limit too, so limits match paths without regard
        // to case; 2 MiB is under its 10 MiB bound.
        const TResponse r = c.Request("POST /upload/big HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body.size(), body.size());
    }
    {
        // Chunks count against the same bound as they arrive.
        TClient c(Port);
        std::string text = "POST /Echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk(64 * 1024, 'c');
        // Each chunk is 0x10000 = 65536 bytes; 16 chunks make exactly 1 MiB, and the 17th takes
        // the total past it, so the refusal comes while chunks are still arriving.
        for (int i = 0; i < 17; ++i) text += "10000\r\n" + chunk + "\r\n";
        c.Send(text);
        EXPECT_EQ(c.ReadResponse().Status, 413);
    }
}

TEST_F(HTTPApiServerTest, ASlowHeadIsCutAtTheReadTimeOutWhileOthersAreServed)
{
    // 1.5 s read time-out, short enough for the test to wait out.
    Server.Tuning.ReadTimeOut = 1500;
    Start();
    TClient slow(Port);
    // An unfinished request line, never completed.
    ASSERT_TRUE(slow.Send("GET /Echo HT"));
    // Connects and sends nothing at all.
    TClient idle(Port);

    // Served while the slow one still holds its connection: its answer has not come yet.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
    // A zero time-out looks once: nothing has come for the slow client yet.
    EXPECT_FALSE(slow.ReadUntil([](const std::string& s) { return !s.empty(); }, std::chrono::milliseconds(0)));

    const TResponse r = slow.ReadResponse();
    // The unfinished head is answered 408 once the read time-out passes, then closed.
    EXPECT_EQ(r.Status, 408);
    EXPECT_TRUE(slow.WaitClosed());
    // An idle connection goes without an answer.
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_EQ(idle.In, "");
}

TEST_F(HTTPApiServerTest, AClientThatStopsReadingIsCutAtTheWriteTimeOut)
{
    Server.Tuning.WriteTimeOut = 300;
    Start();
    TClient reader(Port);
    reader.Send(Get("/Flood"));
    // The route's writes block once the socket buffers are full, until the time-out ends the connection.
    EXPECT_TRUE(Server.FloodEnded.WaitAtLeast(1));
    // Once the flooding connection ended, the server still answers others.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
}

TEST_F(HTTPApiServerTest, ANewcomerBeyondTheBoundIsServedInTheOldestsPlace)
{
    // Two places only, so a third client is past the bound.
    Server.Tuning.MaxConnections = 2;
    Start();
    TClient a(Port), b(Port);
    a.Send(Get("/Hold"));
    // Waiting for a's stream before sending b's makes a the oldest place.
    ASSERT_TRUE(Server.StreamsHeld.WaitAtLeast(1));
    b.Send(Get("/Hold"));
    ASSERT_TRUE(Server.StreamsHeld.WaitAtLeast(2));
    // Every place is held by one address: the newcomer is never the one refused, the oldest goes.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
    // a, the oldest, is closed; b lives on, and one place has been taken.
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_FALSE(b.WaitClosed(std::chrono::milliseconds(0)));
    EXPECT_EQ(Server.PlacesTakenCount(), 1u);
}

// ---- Places shared out by address

namespace {

// A client leaving from a loopback address: "::1" over IPv6, else that IPv4 address.
std::unique_ptr<TClient> ClientFrom(uint16_t port, const char* address)
{
    // A colon marks IPv6; an IPv6 client connects to ::1 and leaves from the address the system
    // picks.
    const bool v6 = std::strchr(address, ':') != nullptr;
    return std::make_unique<TClient>(port, v6, v6 ? nullptr : address);
}

bool ReadHead(TClient& c)
{
    return c.ReadUntil([](const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; });
}

// Collects log lines from server threads under a lock; Lines returns a copy, so callers read
// without holding it.
class TLogLines {
public:
    void Add(const String& line)
    {
        std::lock_guard g(FLock);
        FLines.push_back(line);
    }
    std::vector<String> Lines() const
    {
        std::lock_guard g(FLock);
        return FLines;
    }

private:
    mutable std::mutex FLock;
    std::vector<String> FLines;
};

// A server whose places are few, its closes logged, and the time-outs far beyond any wait of the tests: a
// connection that ends in time was ended by the close of its place, not by a time-out.
class TFewPlacesServer : public TTestServer {
public:
    // The log is captured by reference, so it must outlive the server; the tests declare it before
    // the server, so it is destroyed after.
    TFewPlacesServer(int places, TLogLines& log)
    {
        Tuning.MaxConnections = places;
        Tuning.ReadTimeOut = 600000;
        Tuning.WriteTimeOut = 600000;
        OnLog = [&log](const String& line) { log.Add(line); };
    }
};

struct TPlacesCase {
    const char* Name;
    std::vector<const char*> Held; // every place, the oldest first, each a route asleep on its hang-up watch
    const char* Newcomer;
    int Taken;        // the holder whose place the newcomer takes; -1: the newcomer gets 503
    int OfItsAddress; // the places the taken holder's address held
};

// Each case fills every place, so each newcomer is past the bound. The rule shown: the address
// holding most places loses its oldest; among addresses tied for most, the oldest of their places
// goes; with one place each, the oldest of all goes. The newcomer's own address does not change
// the choice.
const TPlacesCase PlacesCases[] = {
    {"a new address takes the top address's oldest", {"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
     "127.0.0.3", 1, 3},
    {"an address holding fewer takes it too", {"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.2", 1, 3},
    {"the top address takes its own oldest", {"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", 1, 3},
    {"an address holding as many as the top: the oldest of the tops goes", {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2"},
     "127.0.0.2", 0, 2},
    {"between tops the oldest goes", {"127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.1"}, "127.0.0.3", 0, 2},
    {"one each: the port's oldest goes", {"127.0.0.4", "127.0.0.2", "127.0.0.3"}, "127.0.0.1", 0, 1},
    {"an IPv6 newcomer takes an IPv4 flood's oldest", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "::1", 0, 3},
    {"an IPv6 top address takes its own oldest", {"::1", "::1", "127.0.0.1"}, "::1", 0, 2},
    {"an IPv4 newcomer takes the IPv6 top's oldest", {"127.0.0.1", "::1", "::1"}, "127.0.0.1", 1, 2},
};

} // namespace

TEST(HTTPApiServerPlaces, ANewcomerTakesTheTopAddressesOldestPlaceWhateverItsOwnAddress)
{
    String skipped;
    for (const TPlacesCase& c : PlacesCases) {
        SCOPED_TRACE(c.Name);
        // A case needs IPv6 when any of its addresses has a colon; such cases are skipped, and
        // named at the end, when loopback IPv6 is missing.
        const bool v6 = std::strchr(c.Newcomer, ':') ||
                        std::any_of(c.Held.begin(), c.Held.end(), [](const char* a) { return std::strchr(a, ':'); });
        if (v6 && !LoopbackIPv6()) {
            skipped += String(skipped.empty() ? "" : ", ") + c.Name;
            continue;
        }
        TLogLines log;
        // As many places as holders, so the table fills them all.
        TFewPlacesServer server(static_cast<int>(c.Held.size()), log);
        server.SetActive(true);
        ASSERT_TRUE(server.Active()) << server.LastStartError();
        const uint16_t port = server.BoundPort();
        std::vector<std::unique_ptr<TClient>> held;
        for (const char* address : c.Held) {
            held.push_back(ClientFrom(port, address));
            ASSERT_TRUE(held.back()->Ok) << address;
            held.back()->Send(Get("/Sleep"));
            // One at a time, so the places are taken in the table's order.
            ASSERT_TRUE(server.Sleeping.WaitAtLeast(static_cast<int>(held.size())));
            ASSERT_TRUE(ReadHead(*held.back()));
        }

        const auto newcomer = ClientFrom(port, c.Newcomer);
        // The newcomer comes past the bound; Connection: close frees its own place once answered.
        const TResponse answer = newcomer->Request(Get("/Echo", "Connection: close\r\n"));
        if (c.Taken < 0) {
            EXPECT_EQ(answer.Status, 503);
            EXPECT_EQ(server.PlacesTakenCount(), 0u);
            EXPECT_TRUE(log.Lines().empty());
            for (auto& h : held) EXPECT_FALSE(h->WaitClosed(std::chrono::milliseconds(0)));
            continue;
        }
        EXPECT_EQ(answer.Status, 200);
        // The holder is closed, and its route, asleep with nothing but its watch to wake it, wakes.
        EXPECT_TRUE(held[static_cast<size_t>(c.Taken)]->WaitClosed());
        EXPECT_TRUE(server.SleepersWoken.WaitAtLeast(1));
        EXPECT_EQ(server.SleepersWoken.Value(), 1);
        EXPECT_EQ(server.SleepersAmiss.Value(), 0);
        // Exactly one place was taken for the newcomer.
        EXPECT_EQ(server.PlacesTakenCount(), 1u);
        for (size_t i = 0; i < held.size(); ++i) {
            if (static_cast<int>(i) != c.Taken) {
                // A zero time-out checks the other holders were not closed before now.
                EXPECT_FALSE(held[i]->WaitClosed(std::chrono::milliseconds(0))) << i;
            }
        }
        const std::vector<String> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "HTTP connection from " + String(c.Held[static_cast<size_t>(c.Taken)]) + " closed: " +
                                std::to_string(c.Held.size()) + " connections wait on the HTTP port, " +
                                std::to_string(c.OfItsAddress) + " of them from its address, this its oldest");
    }
    // Cases that needed IPv6 are reported as skipped, after the others ran.
    if (!skipped.empty()) GTEST_SKIP() << NoLoopbackIPv6() << ": not run: " << skipped;
}

namespace {

// What a holder does when its place is taken, and how the test sees that it ended.
struct THolderCase {
    const char* Name;
    std::function<void(TClient&, TTestServer&)> Begin; // returns once the holder is at it
    // Waits until the server side shows the holder's work has ended.
    std::function<bool(TTestServer&)> Ended;
};

// FIONREAD gives the bytes waiting unread in the client's receive buffer; queued stays 0 when the
// ioctl writes nothing.
int ReceiveQueue(const TClient& c)
{
    int queued = 0;
    ::ioctl(c.Fd, FIONREAD, &queued);
    return queued;
}

} // namespace

TEST(HTTPApiServerPlaces, ATakenPlaceEndsItsConnectionAtOnceWhateverItWasDoing)
{
    const THolderCase cases[] = {
        {"asleep on its hang-up watch",
         [](TClient& c, TTestServer& s) {
             c.Send(Get("/Sleep"));
             ASSERT_TRUE(s.Sleeping.WaitAtLeast(1));
         },
         [](TTestServer& s) { return s.SleepersWoken.WaitAtLeast(1); }},
        {"writing to a client that reads nothing",
         [](TClient& c, TTestServer&) {
             c.Send(Get("/Flood"));
             // The stream has begun; it fills the socket buffers at once and then waits in its write.
             ASSERT_TRUE(SpinUntil([&] { return ReceiveQueue(c) > 0; }));
         },
         [](TTestServer& s) { return s.FloodEnded.WaitAtLeast(1); }},
        {"waiting a moment between parts",
         [](TClient& c, TTestServer& s) {
             c.Send(Get("/Hold"));
             ASSERT_TRUE(s.StreamsHeld.WaitAtLeast(1));
         },
         [](TTestServer& s) { return s.StreamsEnded.WaitAtLeast(1); }},
        {"idle between two requests",
         [](TClient& c, TTestServer&) { ASSERT_EQ(c.Request(Get("/Echo")).Status, 200); },
         [](TTestServer& s) { return SpinUntil([&] { return s.ConnectionCount() == 0; }); }},
    };
    for (const THolderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogLines log;
        TFewPlacesServer server(1, log);
        server.SetActive(true);
        ASSERT_TRUE(server.Active()) << server.LastStartError();
        TClient holder(server.BoundPort(), false, "127.0.0.1");
        c.Begin(holder, server);
        // An ASSERT in Begin returns only from that lambda; HasFatalFailure sees it and ends the
        // test.
        if (HasFatalFailure()) return;

        TClient newcomer(server.BoundPort(), false, "127.0.0.2");
        EXPECT_EQ(newcomer.Request(Get("/Echo", "Connection: close\r\n")).Status, 200);
        // Each case ends through its own path: the watch, a failed write, the Hold loop's check,
        // or the idle wait.
        EXPECT_TRUE(c.Ended(server));
        EXPECT_TRUE(holder.WaitClosed());
        EXPECT_EQ(server.PlacesTakenCount(), 1u);
    }
}

// Closes within a second of the last line are told by the next one, which comes once the second has passed
// even when no close follows: every close is counted, and the last line names the last connection closed.
TEST(HTTPApiServerPlaces, TheLineAfterABurstOfClosesComesWithoutAnotherClose)
{
    TLogLines log;
    // One place: every newcomer takes it from the one before.
    TFewPlacesServer server(1, log);
    server.SetActive(true);
    ASSERT_TRUE(server.Active()) << server.LastStartError();
    // Each takes the place of the one before: three closes, the last of 127.0.0.3.
    const char* const addresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<TClient>> clients;
    for (const char* address : addresses) {
        clients.push_back(ClientFrom(server.BoundPort(), address));
        clients.back()->Send(Get("/Sleep"));
        // Waiting for each Sleep route to start keeps the closes in the array's order.
        ASSERT_TRUE(server.Sleeping.WaitAtLeast(static_cast<int>(clients.size())));
    }
    // Three newcomers each took the single place.
    ASSERT_EQ(server.PlacesTakenCount(), 3u);

    const auto closesTold = [&] { return ToldLines(log.Lines(), "HTTP connection from ", "closed").Count; };
    // The spin waits until the log has told all three closes, including those held back within a
    // second.
    EXPECT_TRUE(SpinUntil([&] { return closesTold() == 3u; })) << closesTold();
    const std::vector<String> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("HTTP connection from 127.0.0.3 closed: 1 connections wait on the HTTP port, 1 of "
                                 "them from its address, this its oldest", 0),
              0u)
        << lines.back();
}

TEST(HTTPApiServerPlaces, TheTLSPortSharesThePlacesOfThePlainOne)
{
    const TCertFolder certs(true);
    ASSERT_TRUE(certs.Ok) << "openssl could not make a certificate";
    TLogLines log;
    TFewPlacesServer server(2, log);
    server.KeysRoot = certs.Path;
    server.SSLPort = TBaseHTTPApiServer::FreePort;
    // Both ports are started; the test needs TLS up, not only the plain port.
    server.SetActive(true);
    ASSERT_TRUE(server.SSLActive()) << server.LastStartError();
    const uint16_t plainPort = server.BoundPort();
    const uint16_t tlsPort = server.BoundSSLPort();

    // A plain stream, then a TLS stream from the same address, fill both places.
    TClient plain(plainPort, false, "127.0.0.1");
    plain.Send(Get("/Sleep"));
    ASSERT_TRUE(server.Sleeping.WaitAtLeast(1));
    TTLSClient secure(tlsPort, TLS1_2_VERSION, TLS1_2_VERSION, "127.0.0.1");
    ASSERT_TRUE(secure.Handshake());
    secure.Send(Get("/Sleep"));
    ASSERT_TRUE(server.Sleeping.WaitAtLeast(2));

    // Another address takes the oldest place, the plain one.
    TTLSClient other(tlsPort, TLS1_2_VERSION, TLS1_2_VERSION, "127.0.0.2");
    ASSERT_TRUE(other.Handshake());
    // No Connection: close: this TLS client keeps its connection and so now holds a place.
    EXPECT_EQ(other.Request(Get("/Echo")).Status, 200);
    EXPECT_TRUE(plain.WaitClosed());
    EXPECT_TRUE(server.SleepersWoken.WaitAtLeast(1));

    // One place each now: a third address takes the port's oldest, the TLS stream.
    TClient third(plainPort, false, "127.0.0.3");
    EXPECT_EQ(third.Request(Get("/Echo", "Connection: close\r\n")).Status, 200);
    EXPECT_TRUE(secure.WaitClosed());
    EXPECT_TRUE(server.SleepersWoken.WaitAtLeast(2));
    EXPECT_EQ(server.SleepersAmiss.Value(), 0);
    // Two newcomers, two places taken, and both sleepers woke only after their clients were gone.
    EXPECT_EQ(server.PlacesTakenCount(), 2u);
}

TEST_F(HTTPApiServerTest, ManyStreamsAtOnceAndStoppingEndsThem)
{
    Start();
    // 50 held streams, each with its own route running at once.
    constexpr int Streams = 50;
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < Streams; ++i) {
        clients.push_back(std::make_unique<TClient>(Port));
        clients.back()->Send(Get("/Hold"));
    }
    ASSERT_TRUE(Server.StreamsHeld.WaitAtLeast(Streams));
    TPart part;
    for (auto& c : clients) {
        // The head is skipped; the first part must be the keep-alive event the route sends before
        // it waits.
        ASSERT_TRUE(c->ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }));
        c->In.erase(0, c->In.find("\r\n\r\n") + 4);
        ASSERT_TRUE(ReadPart(*c, "--TervalonBoundary", part));
        EXPECT_EQ(part.ContentType, "application/event");
        EXPECT_EQ(part.Data, "EventType=KEEP_ALIVE\r\n");
    }
    // With all streams held, a plain request is still answered.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
    // Stopping waits for every stream's thread.
    Server.SetActive(false);
    // SetActive(false) returns only after every Hold route ended, so the counter is exact without
    // waiting.
    EXPECT_EQ(Server.StreamsEnded.Value(), Streams);
    EXPECT_FALSE(Server.Active());
    for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
}

TEST_F(HTTPApiServerTest, AStreamEndsWhenItsClientGoes)
{
    Start();
    auto c = std::make_unique<TClient>(Port);
    c->Send(Get("/Hold"));
    ASSERT_TRUE(Server.StreamsHeld.WaitAtLeast(1));
    // Destroying the client closes its socket.
    c.reset();
    // The Hold loop notices the client gone by Connected() or a failed write.
    EXPECT_TRUE(Server.StreamsEnded.WaitAtLeast(1));
    EXPECT_TRUE(SpinUntil([&] { return Server.ConnectionCount() == 0; }));
}

TEST_F(HTTPApiServerTest, AHangUpWatchWakesASleepingRouteWhenItsClientLeavesOrTheServerStops)
{
    Start();
    struct TCase {
        const char* Name;
        void (*Leave)(TClient&);
    };
    const TCase cases[] = {
        {"close", [](TClient& c) { c.Close(); }},
        {"reset",
         [](TClient& c) {
             // SO_LINGER on with a zero time makes close send a reset instead of a normal close.
             const linger now{1, 0};
             ::setsockopt(c.Fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
             c.Close();
         }},
        {"half close", [](TClient& c) { ::shutdown(c.Fd, SHUT_WR); }},
        // Bytes sent while the stream runs are not a leave; the close after them is.
        {"bytes, then close",
         [](TClient& c) {
             c.Send("GET /Echo HTTP/1.1\r\n\r\n");
             c.Close();
         }},
    };
    // The counters are never reset, so each case waits for the running total.
    int sleepers = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TClient client(Port);
        client.Send(Get("/Sleep"));
        ASSERT_TRUE(Server.Sleeping.WaitAtLeast(++sleepers));
        // Read, so that a close is a plain close and not a reset for unread bytes.
        ASSERT_TRUE(client.ReadUntil([](const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; }));
        c.Leave(client);
        EXPECT_TRUE(Server.SleepersWoken.WaitAtLeast(sleepers));
    }
    // A stop wakes those still sleeping, and waits for them.
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TClient>(Port));
        clients.back()->Send(Get("/Sleep"));
    }
    ASSERT_TRUE(Server.Sleeping.WaitAtLeast(sleepers + 3));
    Server.SetActive(false);
    // Every sleeper of the test woke: those whose clients left, and the three woken by the stop.
    EXPECT_EQ(Server.SleepersWoken.Value(), sleepers + 3);
    // None woke with its client still connected; the stop closed each connection before its route
    // checked.
    EXPECT_EQ(Server.SleepersAmiss.Value(), 0);
    for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
}

// ---- Sessions

TEST_F(HTTPApiServerTest, SessionsAreCreatedAndChecked)
{
    Server.UserName = "admin";
    Server.Password = "secret";
    Start();
    // The first segment matches without regard to case and further segments are ignored; IDs count
    // up from 1.
    const TResponse first = Fetch(Port, "/CreateAuthSession");
    const TResponse second = Fetch(Port, "/createauthsession/more/segments");
    ASSERT_EQ(first.Status, 200);
    ASSERT_EQ(first.Body.rfind("ID=1\r\nNONCE=", 0), 0u);
    ASSERT_EQ(second.Body.rfind("ID=2\r\nNONCE=", 0), 0u);
    // "ID=1\r\nNONCE=" is 12 bytes, then 32 upper-case hex digits and a final CRLF, so the nonce
    // is the 32 characters from 12.
    const std::string nonce = first.Body.substr(12, 32);
    EXPECT_EQ(first.Body.size(), 12u + 32 + 2);
    EXPECT_TRUE(std::all_of(nonce.begin(), nonce.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) && !std::islower(static_cast<unsigned char>(ch)); }));
    EXPECT_NE(nonce, second.Body.substr(12, 32));
    // The list keeps nonces in lower case.
    EXPECT_TRUE(Server.Sessions().NOnceExists(Lower(nonce)));

    // AuthData is the hash of "nonce:user:password" in lower case.
    const std::string right = Lower(TCrypt::Hash(nonce + ":admin:secret"));
    // Both authentication paths accept a right hash. A wrong hash or another session's gets 499,
    // an unknown ID 498, an ID that is not a number or is missing 400, and an ID of 0 or below
    // 404, with or without AuthData.
    const struct {
        std::string Target;
        int Status;
        const char* Body;
    } cases[] = {
        {"/Authentication?AuthSession=1&AuthData=" + right, 200, ""},
        {"/TervalonAuthentication?AuthSession=1&AuthData=" + right, 200, ""},
        {"/Authentication?AuthSession=1&AuthData=" + Lower(TCrypt::Hash(nonce + "::")), 499, "Invalid session auth"},
        {"/Authentication?AuthSession=2&AuthData=" + right, 499, "Invalid session auth"},
        {"/Authentication?AuthSession=77&AuthData=" + right, 498, "Invalid session ID"},
        {"/Authentication?AuthSession=x1&AuthData=" + right, 400, nullptr},
        {"/Authentication?AuthData=" + right, 400, nullptr},
        {"/Authentication?AuthSession=0&AuthData=" + right, 404, nullptr},
        {"/Authentication?AuthSession=-3", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        const TResponse r = Fetch(Port, c.Target);
        EXPECT_EQ(r.Status, c.Status);
        if (c.Body) {
            EXPECT_EQ(r.Body, c.Body);
        }
    }
    // 498 has no standard reason phrase, and the server sends this one for it.
    EXPECT_EQ(Fetch(Port, "/Authentication?AuthSession=77").Reason, "Unknown Response Code");
}

TEST_F(HTTPApiServerTest, RequiredAuthenticationGuardsTheServiceRoutes)
{
    Server.AuthRequired = true;
    Start();
    const TResponse created = Fetch(Port, "/CreateAuthSession");
    const std::string nonce = created.Body.substr(12, 32);
    // With no user name or password set, the hash is over the nonce and "::"; here it is sent as
    // Hash returns it, not lowered.
    const std::string data = TCrypt::Hash(nonce + "::");
    // Missing auth parameters get 400, a wrong hash 499, a right one reaches the route, and an
    // unknown route with good auth still gets 404.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 400);
    EXPECT_EQ(Fetch(Port, "/Echo?AuthSession=1&AuthData=00").Status, 499);
    EXPECT_EQ(Fetch(Port, "/Echo?AuthSession=1&AuthData=" + data).Status, 200);
    EXPECT_EQ(Fetch(Port, "/Nowhere?AuthSession=1&AuthData=" + data).Status, 404);
}

TEST_F(HTTPApiServerTest, SessionsSurviveARestartAndNumbersGoOn)
{
    Start();
    Fetch(Port, "/CreateAuthSession");
    Server.SetActive(false);
    EXPECT_FALSE(Server.Active());
    // A stopped server reports no bound port.
    EXPECT_EQ(Server.BoundPort(), 0);
    Start();
    // The session list belongs to the server object and outlives a restart, so the next session is
    // numbered 2.
    EXPECT_EQ(Fetch(Port, "/CreateAuthSession").Body.rfind("ID=2\r\n", 0), 0u);
    EXPECT_EQ(Server.Sessions().Count(), 2);
}

namespace {

// Whether the list holds the session, by its number and by its nonce (in lower case) alike.
bool Holds(THTTPAuthSessionList& sessions, const THTTPAuthSessionData& session)
{
    // The ID lookup runs under the list's Lock, since FindSession returns a pointer into the list;
    // the EXPECT makes the nonce lookup agree with it.
    bool byID;
    {
        std::lock_guard g(sessions.Lock);
        const THTTPAuthSessionData* found = sessions.FindSession(session.ID);
        byID = found && found->NOnce == session.NOnce;
    }
    EXPECT_EQ(byID, sessions.NOnceExists(Lower(session.NOnce))) << session.ID;
    return byID;
}

} // namespace

TEST(HTTPAuthSessionList, SweepDropsOnlySessionsIdleBeyondTheTimeOut)
{
    THTTPAuthSessionList sessions;
    const THTTPAuthSessionData old = sessions.CreateSession();
    const THTTPAuthSessionData recent = sessions.CreateSession();
    {
        std::lock_guard g(sessions.Lock);
        // 61 s and 50 s idle: the sweep drops the first and keeps the second, so the time-out the
        // test relies on lies between them.
        sessions.FindSession(old.ID)->LastUse = TickCount() - 61000;
        sessions.FindSession(recent.ID)->LastUse = TickCount() - 50000;
    }
    sessions.Sweep();
    EXPECT_FALSE(Holds(sessions, old));
    EXPECT_TRUE(Holds(sessions, recent));
    std::lock_guard g(sessions.Lock);
    // ID 0 is never a session; numbers start at 1.
    EXPECT_EQ(sessions.FindSession(0), nullptr);
}

TEST(HTTPAuthSessionList, AmongManySessionsTheSweepTakesTheIdleOnesAndKeepsTheUsedOnes)
{
    constexpr int32_t Many = 6000;
    constexpr int32_t Idle = 4500;  // the oldest, left unused for over the time-out
    THTTPAuthSessionList sessions;
    std::vector<THTTPAuthSessionData> made;
    for (int32_t i = 0; i < Many; ++i) made.push_back(sessions.CreateSession());
    {
        std::lock_guard g(sessions.Lock);
        ASSERT_EQ(sessions.Count(), Many);
        // Ages the 4500 oldest sessions by 61 s each.
        for (int32_t i = 0; i < Idle; ++i) sessions.FindSession(made[static_cast<size_t>(i)].ID)->LastUse -= 61000;
        // An idle one used again lives on, whenever it was made.
        for (int32_t i = 0; i < Idle; i += 7) sessions.Refresh(*sessions.FindSession(made[static_cast<size_t>(i)].ID));
    }
    sessions.Sweep();
    int kept = 0;
    for (int32_t i = 0; i < Many; ++i) {
        const bool used = i >= Idle || i % 7 == 0;
        ASSERT_EQ(Holds(sessions, made[static_cast<size_t>(i)]), used) << i;
        kept += used;
    }
    std::lock_guard g(sessions.Lock);
    EXPECT_EQ(sessions.Count(), kept);
    // LastID stays at 6000 after the sweep: numbers are not reused.
    EXPECT_EQ(sessions.LastID, Many);
}

TEST(HTTPAuthSessionList, PastTheBoundANewSessionTakesThePlaceOfTheOneUnusedForLongest)
{
    THTTPAuthSessionList sessions;
    sessions.MaxSessions = 3;
    const THTTPAuthSessionData first = sessions.CreateSession();
    const THTTPAuthSessionData second = sessions.CreateSession();
    const THTTPAuthSessionData third = sessions.CreateSession();
    {
        std::lock_guard g(sessions.Lock);
        sessions.Refresh(*sessions.FindSession(first.ID));
    }
    // A fourth past the bound of 3: first was refreshed, so second is unused for longest and goes;
    // the number still goes on to 4.
    const THTTPAuthSessionData fourth = sessions.CreateSession();
    EXPECT_EQ(fourth.ID, 4);
    EXPECT_TRUE(Holds(sessions, first));
    EXPECT_FALSE(Holds(sessions, second));
    EXPECT_TRUE(Holds(sessions, third));
    EXPECT_TRUE(Holds(sessions, fourth));
    std::lock_guard g(sessions.Lock);
    EXPECT_EQ(sessions.Count(), 3);
}

// A flood of openings from one address, once the list is full, ends that address's own sessions: another
// address's sessions live on, and its next opening takes the flooder's session unused for longest.
TEST(HTTPAuthSessionList, PastTheBoundAFloodFromOneAddressEndsItsOwnSessionsOnly)
{
    const TAdmissionAddress flooder = AdmissionAddressOf("10.0.0.66");
    const TAdmissionAddress other = AdmissionAddressOf("10.0.0.7");
    const TAdmissionAddress firstOfA64 = AdmissionAddressOf("2001:db8::1");
    const TAdmissionAddress secondOfThat64 = AdmissionAddressOf("2001:db8::2");  // the same /64
    THTTPAuthSessionList sessions;
    sessions.MaxSessions = 8;
    const THTTPAuthSessionData kept[] = {sessions.CreateSession(other), sessions.CreateSession(other)};
    const THTTPAuthSessionData firstOfFlood = sessions.CreateSession(flooder);
    const THTTPAuthSessionData usedAgain = sessions.CreateSession(flooder);
    std::vector<THTTPAuthSessionData> flood;
    // 1000 openings from one address past the bound of 8: each ends that address's own session
    // unused for longest, so other's 2 stay and the flooder ends with its 6 newest.
    for (int i = 0; i < 1000; ++i) {
        flood.push_back(sessions.CreateSession(flooder));
        if (i == 0) {
            std::lock_guard g(sessions.Lock);
            // Refreshed just after the first flood session, then left alone, so it goes before the
            // later ones.
            sessions.Refresh(*sessions.FindSession(usedAgain.ID));
        }
    }
    for (const THTTPAuthSessionData& s : kept) EXPECT_TRUE(Holds(sessions, s)) << s.ID;
    EXPECT_FALSE(Holds(sessions, firstOfFlood));
    EXPECT_FALSE(Holds(sessions, usedAgain));  // used again early in the flood, then unused for longest of its own
    for (size_t i = flood.size() - 6; i < flood.size(); ++i) EXPECT_TRUE(Holds(sessions, flood[i])) << i;
    // The other address opens one more: the flooder's session unused for longest makes way for it.
    const THTTPAuthSessionData third = sessions.CreateSession(other);
    EXPECT_TRUE(Holds(sessions, third));
    // flood[size-6] was the flooder's session unused for longest; the next one lives on.
    EXPECT_FALSE(Holds(sessions, flood[flood.size() - 6]));
    EXPECT_TRUE(Holds(sessions, flood[flood.size() - 5]));
    // An IPv6 /64 counts as one address.
    THTTPAuthSessionList v6;
    v6.MaxSessions = 2;
    const THTTPAuthSessionData a = v6.CreateSession(firstOfA64);
    const THTTPAuthSessionData b = v6.CreateSession(secondOfThat64);
    // A third session from the same /64 past the bound of 2: the /64 holds both, so its own
    // oldest, a, goes.
    v6.CreateSession(secondOfThat64);
    EXPECT_FALSE(Holds(v6, a));
    EXPECT_TRUE(Holds(v6, b));
    std::lock_guard g(sessions.Lock);
    // The list stays at its bound of 8 throughout.
    EXPECT_EQ(sessions.Count(), 8);
}

TEST(HTTPAuthSessionList, TheSweepTimerRunsOnTheCreatingThread)
{
    // The timer engine must exist before the list makes its SweepTimer, and is freed only after
    // the list's scope ends.
    CreateSharedTimerEngine();
    {
        THTTPAuthSessionList sessions;
        // A time-out of 0 and a 10 ms interval: the session is swept at the first tick after it
        // ages.
        sessions.TimeOut = 0;
        sessions.SweepTimer->SetInterval(10);
        sessions.CreateSession();
        {
            std::lock_guard g(sessions.Lock);
            sessions.FindSession(1)->LastUse = TickCount() - 10;
        }
        // Running this thread's message loop is what fires the timer; the session goes only
        // because the timer runs on the thread that made the list.
        EXPECT_TRUE(TMessageLoop::Current()->RunUntil(
            [&] {
                std::lock_guard g(sessions.Lock);
                return sessions.Count() == 0;
            },
            Deadline));
    }
    FreeSharedTimerEngine();
}

TEST(ResponseParameters, TextLinesSkipEmptyItems)
{
    TResponseParameters p;
    p.AddIntegerParam("A", 1);
    // An empty name writes the value alone, and an empty name with an empty value writes nothing.
    p.AddStringParam("", "x");
    p.AddStringParam("", "");
    p.AddBooleanParam("B", true);
    p.AddBooleanParam("C", false);
    // A value past the 32-bit range is written whole.
    p.AddIntegerParam("N", -5000000000LL);
    EXPECT_EQ(p.MakeResponseText(), "A=1\r\nx\r\nB=TRUE\r\nC=FALSE\r\nN=-5000000000\r\n");
    THTTPResponseInfo r;
    r.ResponseNo = 404;
    p.WriteResponse(r);
    // WriteResponse sets 200 over whatever status was there.
    EXPECT_EQ(r.ResponseNo, 200);
    EXPECT_EQ(r.ContentText, p.MakeResponseText());
}

// ---- Listening

TEST_F(HTTPApiServerTest, ListensOnIPv6Too)
{
    Start();
    // Skipped when loopback IPv6 is not available.
    if (!LoopbackIPv6()) GTEST_SKIP() << NoLoopbackIPv6();
    TClient v6(Port, true);
    ASSERT_TRUE(v6.Ok);
    EXPECT_EQ(v6.Request(Get("/Echo", "Connection: close\r\n")).Status, 200);
}

TEST_F(HTTPApiServerTest, APortInUseLeavesTheServerOff)
{
    Start();
    TTestServer second;
    // The same port as the running server, so binding fails.
    second.Port = Port;
    second.SetActive(true);
    // A failed bind leaves the second server off with a start error, and the first keeps serving.
    EXPECT_FALSE(second.Active());
    EXPECT_NE(second.LastStartError(), "");
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
}

TEST_F(HTTPApiServerTest, TLSOnlyAtVersion1_2)
{
    const TCertFolder certs(true);
    // A 1 s read time-out so silent clients on the TLS port are dropped quickly.
    Server.Tuning.ReadTimeOut = 1000;
    const uint16_t tls = StartWithTLS(Server, certs);
    ASSERT_NE(tls, 0) << "openssl made a certificate: " << certs.Ok << "; " << Server.LastStartError();
    Port = Server.BoundPort();
    EXPECT_NE(tls, Port);

    // Offering 1.2 to 1.3 gets 1.2; offers of 1.3 alone or 1.1 alone are refused.
    TTLSClient ok(tls, TLS1_2_VERSION, TLS1_3_VERSION);
    ASSERT_TRUE(ok.Handshake());
    EXPECT_EQ(ok.Version(), TLS1_2_VERSION);
    const TResponse r = ok.Request(Get("/Echo/tls"));
    EXPECT_EQ(r.Status, 200);
    EXPECT_NE(r.Body.find("PATH=tls"), std::string::npos);
    EXPECT_EQ(ok.Request(Get("/Parts")).Body.find("--TervalonBoundary\r\nContent-Type: image/jpeg"), 0u);

    TTLSClient v13(tls, TLS1_3_VERSION, TLS1_3_VERSION);
    EXPECT_FALSE(v13.Handshake());
    TTLSClient v11(tls, TLS1_1_VERSION, TLS1_1_VERSION);
    EXPECT_FALSE(v11.Handshake());
    // Silent clients and plain HTTP on the TLS port are dropped.
    TClient silent(tls);
    // A client that sends nothing is closed within the read time-out.
    EXPECT_TRUE(silent.WaitClosed());
    TClient plain(tls);
    plain.Send(Get("/Echo"));
    // Plain HTTP bytes on the TLS port fail the handshake and the connection is closed.
    EXPECT_TRUE(plain.WaitClosed());
    // The plain port still speaks plain HTTP.
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
}

// The TLS port reads through its session what the plain one reads from its socket: a head longer than one read
// and two requests in one record (the rest waits in the session, not on the socket), a body of many records, a
// stream, and a head left unfinished, answered at the read time-out.
TEST_F(HTTPApiServerTest, TheTLSPortReadsLongHeadsPipelinesAndBodiesFromItsSession)
{
    const TCertFolder certs(true);
    Server.Tuning.ReadTimeOut = 1500;
    const uint16_t tls = StartWithTLS(Server, certs);
    ASSERT_NE(tls, 0) << "openssl made a certificate: " << certs.Ok << "; " << Server.LastStartError();
    TTLSClient c(tls, TLS1_2_VERSION, TLS1_2_VERSION);
    ASSERT_TRUE(c.Handshake());

    EXPECT_EQ(c.Request(Get("/Echo/long", "X-Pad: " + std::string(10000, 'x') + "\r\n")).Status, 200);
    // Both requests go in one SSL_write.
    ASSERT_TRUE(c.Send(Get("/Echo/one") + Get("/Echo/two")));
    EXPECT_NE(c.ReadResponse().Body.find("PATH=one"), std::string::npos);
    EXPECT_NE(c.ReadResponse().Body.find("PATH=two"), std::string::npos);
    std::string body(1 << 20, '\0');
    // The pattern shifts every 4096 bytes, so a misplaced or repeated record shows as a mismatch.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
    const TResponse up = c.Request("POST /Upload/Big HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(up.Status, 200);
    // EXPECT_TRUE avoids printing a 1 MiB difference; the received size is printed instead.
    EXPECT_TRUE(up.Body == body) << up.Body.size();
    EXPECT_EQ(c.Request(Get("/Parts")).Body.find("--TervalonBoundary\r\nContent-Type: image/jpeg"), 0u);

    TTLSClient slow(tls, TLS1_2_VERSION, TLS1_2_VERSION);
    ASSERT_TRUE(slow.Handshake());
    ASSERT_TRUE(slow.Send("GET /Echo HT"));
    // An unfinished head on the TLS port is answered 408 at the read time-out, as on the plain
    // one.
    EXPECT_EQ(slow.ReadResponse().Status, 408);
}

// A client that trickles its handshake a byte at a time is cut at a deadline its bytes do not push back: the
// handshake's own from its first byte, or the read time-out from the accept, whichever comes first. Silence
// before the first byte counts against the read time-out alone, as a plain connection's wait for its head does.
namespace {

struct TTrickleCase {
    const char* Name;
    int ReadTimeOut;
    int HandshakeTimeOut;
    // A client silent since before the trickler came still shakes hands once the trickler is cut.
    bool SilentShakesHandsAfter;
};

// Each case makes one deadline 700 ms and the other 600 s, so only the short one can cut the
// trickler.
const TTrickleCase TrickleCases[] = {
    {"the handshake's own deadline, from the first byte", 600000, 700, true},
    {"the read time-out, from the accept", 700, 600000, false},
};

} // namespace

TEST(HTTPApiServerTLS, AHandshakeTrickledAByteAtATimeEndsAtItsDeadline)
{
    const TCertFolder certs(true);
    const std::string hello = ClientHelloBytes();
    // At a byte every 50 ms the hello lasts over ten times either deadline.
    ASSERT_GT(hello.size(), 150u);
    for (const TTrickleCase& c : TrickleCases) {
        SCOPED_TRACE(c.Name);
        TTestServer server;
        server.Tuning.ReadTimeOut = c.ReadTimeOut;
        server.Tuning.HandshakeTimeOut = c.HandshakeTimeOut;
        const uint16_t tls = StartWithTLS(server, certs);
        ASSERT_NE(tls, 0) << "openssl made a certificate: " << certs.Ok << "; " << server.LastStartError();
        // The silent client connects before the trickler and sends nothing until after it is cut.
        TTLSClient silent(tls, TLS1_2_VERSION, TLS1_2_VERSION);
        TClient trickler(tls);
        ASSERT_TRUE(silent.Ok && trickler.Ok);

        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        // Sends one byte, then waits up to 50 ms for a close; stops when the server closes, a send
        // fails, or the hello is all sent.
        while (sent < hello.size() && trickler.Send(hello.substr(sent, 1)) &&
               !trickler.WaitClosed(std::chrono::milliseconds(50)))
            ++sent;
        const auto lasted = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(trickler.Closed);
        EXPECT_LT(sent, hello.size()) << "the trickle outlasted the deadline";
        // The cut comes no sooner than the shorter deadline.
        EXPECT_GE(lasted, std::chrono::milliseconds(std::min(c.ReadTimeOut, c.HandshakeTimeOut)));

        const TSigPipeHeld sigPipeHeld;
        // With the handshake deadline, the silent client's 600 s read time-out has not passed, so
        // it still shakes hands; with a 700 ms read time-out from the accept, it has already been
        // dropped.
        EXPECT_EQ(silent.Handshake(), c.SilentShakesHandsAfter);
        if (c.SilentShakesHandsAfter) {
            EXPECT_EQ(silent.Request(Get("/Echo")).Status, 200);
        }
    }
}

TEST_F(HTTPApiServerTest, WithoutCertificatesThePlainPortRunsAlone)
{
    // An empty folder: the server finds no certificate there.
    const TTempDir empty("fc-http-nocert");
    Server.KeysRoot = empty.Path;
    Server.SSLPort = TBaseHTTPApiServer::FreePort;
    Start();
    // TLS stays off with port 0 and a start error, while the plain port serves.
    EXPECT_FALSE(Server.SSLActive());
    EXPECT_EQ(Server.BoundSSLPort(), 0);
    EXPECT_NE(Server.LastStartError(), "");
    EXPECT_EQ(Fetch(Port, "/Echo").Status, 200);
}
