#include "UHTTPProtocol.h"

#include "UBaseHTTPApiServer.h"
#include "UBuffer.h"
#include "ULibrary.h"
#include "UMessageLoop.h"
#include "UTTCPSocketThread.h"

#include "FileEnvironmentTestSupport.h"
#include "FreePortTestSupport.h"
#include "LibraryTablesTestSupport.h"
#include "MachineTestSupport.h"
#include "ScriptedPeer.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// The socket threads and pools of a started library, for the threaded transport, on procedure lists of
// the file's own.
std::unique_ptr<TSavedLibraryTables> gTables;
const auto* const gEnvironment = test::AddFileEnvironment(
    __FILE__,
    [] {
        gTables = std::make_unique<TSavedLibraryTables>();
        InitUTTCPSocketThread();
        for (auto& p : StartProcs())
            p();
    },
    [] {
        for (auto& p : StopProcs())
            p();
        gTables.reset();
    });

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A header's value in a request head ("" when absent).
std::string HeaderOf(const std::string& head, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string DigestParam(const std::string& header, const std::string& name)
{
    const size_t at = header.find(name + "=");
    if (at == std::string::npos) return {};
    size_t start = at + name.size() + 1;
    if (header[start] == '"') {
        ++start;
        return header.substr(start, header.find('"', start) - start);
    }
    return header.substr(start, header.find(',', start) - start);
}

// Checks a Digest answer the way a server would, from the password alone.
bool DigestAnswerValid(const std::string& head, const std::string& password, const std::string& nonce)
{
    const std::string h = HeaderOf(head, "Authorization");
    if (h.rfind("Digest ", 0) != 0) return false;
    const std::string user = DigestParam(h, "username"), realm = DigestParam(h, "realm"), uri = DigestParam(h, "uri");
    const std::string nc = DigestParam(h, "nc"), cnonce = DigestParam(h, "cnonce");
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password), ha2 = Md5Hex("GET:" + uri);
    return DigestParam(h, "nonce") == nonce && DigestParam(h, "qop") == "auth" &&
           DigestParam(h, "response") == Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

// A body whose every stretch differs from the others, so a lost or repeated piece shows.
std::string PatternedBody(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return body;
}

std::string ConnectError(int code)
{
    return "499/0:Erro de conexão: " + std::to_string(code) + " (" + std::strerror(code) + ")";
}

// What the peer saw that it should not have, across its threads.
class TPeerNotes {
public:
    void Add(const std::string& note)
    {
        std::lock_guard g(FLock);
        FNotes += note + ";";
    }
    std::string Text()
    {
        std::lock_guard g(FLock);
        return FNotes;
    }

private:
    std::mutex FLock;
    std::string FNotes;
};

// One case: the client's settings, the peer's script (told the fragment size to answer in) and the
// responses expected, each "status/part:data" ("part:data" for the parts of a multipart body).
struct TCase {
    using TSetup = std::function<void(THTTPProtocol&)>;
    using TScript = std::function<void(TPeerConnection&, int, size_t, TPeerNotes&)>;

    TCase(const char* name, TSetup setup, TScript script, std::string expected, std::string peerNotes = {},
          int connections = -1, bool joinPieces = false, TStringArray headers = {})
        : Name(name), Setup(std::move(setup)), Script(std::move(script)), Expected(std::move(expected)),
          PeerNotes(std::move(peerNotes)), Connections(connections), JoinPieces(joinPieces), Headers(std::move(headers))
    {
    }

    const char* Name;
    TSetup Setup;
    TScript Script;
    std::string Expected;
    std::string PeerNotes;       // what the peer should have noted
    int Connections;             // connections the peer should have served; -1: not checked
    bool JoinPieces;             // pieces of one body may arrive in any split: join them
    TStringArray Headers;
};

const char* const OkHead = "HTTP/1.1 200 OK\r\n";

void Answer(TPeerConnection& c, size_t f, const std::string& text)
{
    c.ReadRequest();
    c.Write(text, f);
}

// The script of most cases: the answer to the request, then the wait for the client's close.
TCase::TScript AnswerThenWait(std::string text)
{
    return [text = std::move(text)](TPeerConnection& c, int, size_t f, TPeerNotes&) {
        Answer(c, f, text);
        c.WaitClosed();
    };
}

std::string Challenge401(const std::string& scheme)
{
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + scheme + "\r\nContent-Length: 0\r\n\r\n";
}

const std::string ClosedEarly = "499/0:The connection closed before the response ended";

// Notes the request line when it is not a GET of url.
void ExpectGet(const std::string& head, const std::string& url, TPeerNotes& notes)
{
    if (head.rfind("GET " + url + " ", 0) != 0) notes.Add("not " + url + ": " + head.substr(0, head.find('\r')));
}

// Basic credentials and Digest ones, as a caller that does not know which the server asks for.
void BothCredentials(THTTPProtocol& p)
{
    p.UserName = "user";
    p.Password = "pass";
    p.DigestAuth().UserName = "admin";
    p.DigestAuth().Password = "s3cret";
}

const std::string DigestNonce = "abc123";
const std::string DigestChallenge =
    "Digest realm=\"cams\", nonce=\"" + DigestNonce + "\", qop=\"auth\", algorithm=MD5";

// A multipart body of one part in one chunk, with or without the chunk that ends the body.
std::string ChunkedMultipart(bool ended)
{
    const std::string body = "--b\r\nContent-Length: 2\r\n\r\nhi\r\n--b\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string(OkHead) + "Transfer-Encoding: chunked\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
           size + "\r\n" + body + "\r\n" + (ended ? "0\r\n\r\n" : "");
}

std::vector<TCase> Cases()
{
    auto none = [](THTTPProtocol&) {};
    auto keepAlive = [](THTTPProtocol& p) { p.ConnectionMode = 1; };
    auto basicUser = [](THTTPProtocol& p) {
        p.UserName = "user";
        p.Password = "pass";
    };
    return {
        {"ContentLength", none, AnswerThenWait(std::string(OkHead) + "Content-Length: 5\r\n\r\nhello"), "200/1:hello"},
        {"RequestLines", none, [](auto& c, int, size_t f, auto& notes) {
             const std::string head = c.ReadRequest();
             const std::string expected = "GET /a%20b?x=1 HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Tervalon\r\n"
                                          "Host: 127.0.0.1\r\nX-Extra: 1\r\nConnection: Close\r\n"
                                          "Cache-Control: no-cache\r\n\r\n";
             if (head != expected) notes.Add("head: " + head);
             c.Write(std::string(OkHead) + "Content-Length: 0\r\n\r\n", f);
             c.WaitClosed();
         }, "200/1:", "", 1, false, {"X-Extra: 1"}},
        {"BodyEndsAtOrderlyClose", none, [](auto& c, int, size_t f, auto&) {
             Answer(c, f, std::string(OkHead) + "\r\nuntil the end");
             c.Close();
         }, "200/1:until the end"},
        {"BodyCutByResetIsAnError", none, [](auto& c, int, size_t f, auto&) {
             Answer(c, f, std::string(OkHead) + "\r\npartial");
             c.Reset();
         }, ConnectError(ECONNRESET)},
        {"ChunkedKeepAlive", keepAlive,
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
         "200/2:hello"},
        {"ChunkedExtensionsAndTrailers", none,
         AnswerThenWait(std::string(OkHead) +
                        "Transfer-Encoding: Chunked\r\n\r\n5;name=v\r\nhello\r\n"
                        "6 ; x\r\n world\r\n0\r\nX-Check: 1\r\nX-More: 2\r\n\r\n"),
         "200/1:hello world"},
        {"ChunkedPiecesDeliveredAsTheyCome", [](THTTPProtocol& p) { p.DeliverPartialData = true; },
         AnswerThenWait(std::string(OkHead) +
                        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
         "200/0:|200/2:hello world", "", -1, true},
        {"ChunkedMultipart", none, AnswerThenWait(ChunkedMultipart(false)), "200/0:|part:hi"},
        // The parts in the read that also brings the end of the body still go out.
        {"ChunkedMultipartEndingInTheReadOfItsLastPart", none,
         AnswerThenWait(ChunkedMultipart(true)),
         "200/0:|part:hi"},
        // What was decoded before a malformed chunk goes out, however the bytes were split.
        {"PiecesBeforeAMalformedChunkStillGoOut", [](THTTPProtocol& p) { p.DeliverPartialData = true; },
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n"),
         "200/0:|200/2:hello|499/0:Erro no parsing do HTTP", "", -1, true},
        {"NoContentNeedsNoClose", keepAlive, AnswerThenWait("HTTP/1.1 204 No Content\r\n\r\n"), "204/1:"},
        {"BytesPastTheLengthAreNotTheBody", none,
         AnswerThenWait(std::string(OkHead) + "Content-Length: 5\r\n\r\nhelloEXTRA"),
         "200/1:hello"},
        // Bytes no response reads are not held against the unparsed-bytes limit: no error after the answer.
        {"BytesPastTheLengthAreNotHeld", [](THTTPProtocol& p) { p.MaxUnparsedSize = 100; },
         AnswerThenWait(std::string(OkHead) + "Content-Length: 5\r\n\r\nhello" + std::string(300, 'x')), "200/1:hello"},
        {"ChallengeBytesAreNotHeldIntoTheRetry", [](THTTPProtocol& p) {
             p.UserName = "user";
             p.Password = "pass";
             p.MaxUnparsedSize = 100;
         }, [](auto& c, int index, size_t f, auto&) {
             Answer(c, f, index == 0 ? "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                       "Content-Length: 300\r\n\r\n" + std::string(300, 'x')
                                     : std::string(OkHead) + "Content-Length: 2\r\n\r\nin");
             c.WaitClosed();
         }, "200/1:in", "", 2},
        {"ChunkSizeNotHex", none,
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n"),
         "499/0:Erro no parsing do HTTP"},
        {"ChunkSizeSignedOrTooLong", none,
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n"),
         "499/0:Erro no parsing do HTTP"},
        {"ChunkSizeOverflow", none,
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\nx\r\n"),
         "499/0:Erro no parsing do HTTP"},
        {"ChunkWithoutLineEnd", none,
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n"),
         "499/0:Erro no parsing do HTTP"},
        {"NoStatusLine", none, AnswerThenWait("garbage\r\n\r\n"), "499/0:Erro no parsing do HTTP"},
        {"ContentLengthNotANumber", none,
         AnswerThenWait(std::string(OkHead) + "Content-Length: 5x\r\n\r\nhello"),
         "499/0:Erro no parsing do HTTP"},
        {"MultipartBoundaryWithoutDashes", none,
         AnswerThenWait(std::string(OkHead) +
                        "Content-Type: multipart/x-mixed-replace; boundary=abc\r\n\r\n"
                        "--abc\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\none\r\n"
                        "--abc\r\nContent-Length: 3\r\n\r\ntwo\r\n"),
         "200/0:|part:one|part:two"},
        {"MultipartQuotedBoundaryPartsWithoutLength", none,
         AnswerThenWait(std::string(OkHead) +
                        "Content-Type: multipart/mixed; boundary=\"--b1\"\r\n\r\n"
                        "--b1\r\nContent-Type: a\r\n\r\nxyz\r\n--b1\r\nContent-Type: b\r\n\r\nuvw\r\n--b1\r\n"),
         "200/0:|part:xyz|part:uvw"},
        {"CustomBoundaryWins", [](THTTPProtocol& p) { p.CustomBoundary = "--real"; },
         AnswerThenWait(std::string(OkHead) +
                        "Content-Type: multipart/x-mixed-replace; boundary=announced\r\n\r\n"
                        "--real\r\nContent-Length: 2\r\n\r\nok\r\n--real\r\n"),
         "200/0:|part:ok"},
        {"PartialDelivery", [](THTTPProtocol& p) { p.DeliverPartialData = true; },
         AnswerThenWait(std::string(OkHead) + "Content-Length: 10\r\n\r\n0123456789"),
         "200/0:|200/2:0123456789", "", -1, true},
        {"BasicRetriedTwiceThenDelivered", basicUser, [](auto& c, int, size_t f, auto& notes) {
             const std::string auth = HeaderOf(c.ReadRequest(), "Authorization");
             if (auth != "Basic dXNlcjpwYXNz") notes.Add("bad basic: " + auth);
             c.Write(Challenge401("Basic realm=\"x\""), f);
             c.WaitClosed();
         }, "401/0:", "", 3},
        // A server that refuses without a challenge still gets the credentials the caller gave.
        {"BasicGoesWithTheFirstRequest", basicUser, [](auto& c, int, size_t f, auto&) {
             if (HeaderOf(c.ReadRequest(), "Authorization") == "Basic dXNlcjpwYXNz")
                 c.Write(std::string(OkHead) + "Content-Length: 2\r\n\r\nok", f);
             else
                 c.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", f);
             c.WaitClosed();
         }, "200/1:ok", "", 1},
        {"NoBasicWithoutCredentials", none, [](auto& c, int, size_t f, auto& notes) {
             if (!HeaderOf(c.ReadRequest(), "Authorization").empty()) notes.Add("authorization sent");
             c.Write(std::string(OkHead) + "Content-Length: 0\r\n\r\n", f);
             c.WaitClosed();
         }, "200/1:", "", 1},
        {"DigestAnsweredAfterChallenge", [](THTTPProtocol& p) {
             p.DigestAuth().UserName = "admin";
             p.DigestAuth().Password = "s3cret";
         }, [](auto& c, int index, size_t f, auto& notes) {
             const std::string head = c.ReadRequest();
             if (index == 0) {
                 if (!HeaderOf(head, "Authorization").empty()) notes.Add("credentials before the challenge");
                 c.Write(Challenge401(DigestChallenge), f);
             } else {
                 if (!DigestAnswerValid(head, "s3cret", DigestNonce)) notes.Add("bad digest: " + head);
                 c.Write(std::string(OkHead) + "Content-Length: 2\r\n\r\nin", f);
             }
             c.WaitClosed();
         }, "200/1:in", "", 2},
        {"NoDowngradeFromDigestToBasic", BothCredentials, [](auto& c, int index, size_t f, auto& notes) {
             const std::string head = c.ReadRequest();
             if (index > 0 && HeaderOf(head, "Authorization").rfind("Basic", 0) == 0) notes.Add("basic sent");
             c.Write(Challenge401(index == 0 ? DigestChallenge : "Basic realm=\"x\""), f);
             c.WaitClosed();
         }, "401/0:", "", 2},
        {"UnknownSchemeDeliveredAtOnce", basicUser, AnswerThenWait(Challenge401("Negotiate")), "401/0:", "", 1},
        {"RefusedDigestChallengeDeliveredAtOnce", basicUser,
         AnswerThenWait(Challenge401("Digest realm=\"x\", nonce=\"n\", algorithm=SHA-512-256")),
         "401/0:", "", 1},
        {"HeaderInjectionRefused", none, [](auto&, int, size_t, auto& notes) { notes.Add("connected"); },
         "499/0:Invalid characters in the request", "", 0, false, {"X-A: 1\r\nX-Evil: 2"}},
        {"PasswordInjectionRefused", [](THTTPProtocol& p) {
             p.UserName = "u";
             p.Password = "p\nX-Evil: 1";
         }, [](auto&, int, size_t, auto& notes) { notes.Add("connected"); },
         "499/0:Invalid characters in the request", "", 0},
        {"ContentLengthOverTheLimit", [](THTTPProtocol& p) { p.MaxBodySize = 100; },
         AnswerThenWait(std::string(OkHead) + "Content-Length: 1000\r\n\r\n"),
         "499/0:Erro: Buffer cheio"},
        {"BodyWithoutLengthOverTheLimit", [](THTTPProtocol& p) { p.MaxBodySize = 100; },
         AnswerThenWait(std::string(OkHead) + "\r\n" + std::string(300, 'x')),
         "499/0:Erro: Buffer cheio"},
        // A chunk is taken as it comes: only what cannot be parsed yet counts against that limit.
        {"ChunkLargerThanTheUnparsedLimit", [](THTTPProtocol& p) { p.MaxUnparsedSize = 100; },
         AnswerThenWait(std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n12c\r\n" + std::string(300, 'x') +
                        "\r\n0\r\n\r\n"),
         "200/1:" + std::string(300, 'x')},
        {"HeadThatNeverEnds", [](THTTPProtocol& p) { p.MaxUnparsedSize = 1000; }, [](auto& c, int, size_t f, auto&) {
             c.ReadRequest();
             std::string head = OkHead;
             while (head.size() < 3000) head += "X-Filler: 0123456789\r\n";
             c.Write(head, f == 0 ? 0 : 64);
             c.WaitClosed();
         }, "499/0:Erro: Buffer cheio"},
        {"CloseBeforeTheHeadIsReported", none, [](auto& c, int, size_t, auto&) {
             c.ReadRequest();
             c.Close();
         }, ClosedEarly, "", 1},
        {"CloseCuttingALengthBodyIsReported", none, [](auto& c, int, size_t f, auto&) {
             Answer(c, f, std::string(OkHead) + "Content-Length: 10\r\n\r\nabc");
             c.Close();
         }, ClosedEarly},
        {"ResetCuttingAChunkedBodyIsReported", none, [](auto& c, int, size_t f, auto&) {
             Answer(c, f, std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel");
             c.Reset();
         }, ConnectError(ECONNRESET)},
        {"SilentServerEndsAtTheIdleLimit", [](THTTPProtocol& p) { p.IdleTimeout = 100; }, [](auto& c, int, size_t, auto&) {
             c.ReadRequest();
             c.WaitClosed();
         }, ConnectError(ETIMEDOUT)},
    };
}

std::string Entry(const THTTPMessage& m, const THTTPResponseData& d, int part)
{
    const std::string data(reinterpret_cast<const char*>(d.Data ? d.Data : reinterpret_cast<const uint8_t*>("")),
                           static_cast<size_t>(d.Len));
    if (m.Kind != 2) return "part:" + data;
    return std::to_string(m.StatusValue) + "/" + std::to_string(part) + ":" + (m.StatusValue == 499 ? m.ReasonPhrase : data);
}

std::string Joined(const std::vector<std::string>& log, bool joinPieces)
{
    std::string out;
    std::string last;
    for (const auto& e : log) {
        if (joinPieces && e.rfind("200/2:", 0) == 0 && last.rfind("200/2:", 0) == 0) {
            out += e.substr(6);
            continue;
        }
        out += (out.empty() ? "" : "|") + e;
        last = e;
    }
    return out;
}

struct TMode {
    THTTPSocketType Type;
    size_t Fragment; // the peer's pieces: 0 all at once
};

class ClientCaseTest : public ::testing::TestWithParam<TMode> {};

// Runs a client set up for one case against a peer running its script, until the client's log reads as
// expected. The URLs after the first are asked for from OnResponse, each once the one before has its
// final answer.
void RunCase(const TMode& mode, const TCase::TSetup& setup, const TCase::TScript& script,
             const std::vector<std::string>& urls, const TStringArray& headers, const std::string& expected,
             bool joinPieces, int connections, const std::string& peerNotes)
{
    TPeerNotes notes;
    TScriptedPeer peer([&](TPeerConnection& conn, int index) { script(conn, index, mode.Fragment, notes); });
    std::vector<std::string> log;
    {
        THTTPProtocol client(mode.Type);
        client.Address = "127.0.0.1";
        client.Port = peer.Port();
        setup(client);
        size_t next = 1;
        client.OnResponse = [&](THTTPProtocol& p, const THTTPMessage& m, const THTTPResponseData& d, int part) {
            log.push_back(Entry(m, d, part));
            if ((part == 1 || m.StatusValue >= 400) && next < urls.size())
                p.Get(urls[next++]);
        };
        client.Get(urls[0], headers);
        TMessageLoop::Current()->RunUntil([&] { return Joined(log, joinPieces) == expected; }, Deadline);
        EXPECT_EQ(Joined(log, joinPieces), expected);
    }
    if (connections >= 0) {
        EXPECT_TRUE(peer.Served.WaitAtLeast(connections));
        EXPECT_EQ(peer.Served.Value(), connections);
    }
    EXPECT_EQ(notes.Text(), peerNotes);
}

} // namespace

// One table of cases, each against a scripted peer, in both transport modes, answered whole and byte by byte.
TEST_P(ClientCaseTest, TableOfCases)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        RunCase(GetParam(), c.Setup, c.Script, {c.Name == std::string("RequestLines") ? "/a b?x=1" : "/x"}, c.Headers,
                c.Expected, c.JoinPieces, c.Connections, c.PeerNotes);
    }
}

namespace {

std::string Ok(const std::string& body, const std::string& extraHeaders = {})
{
    return std::string(OkHead) + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Requests chained from OnResponse: each next URL is asked for once the one before has its final answer.
struct TChainCase {
    const char* Name;
    TCase::TSetup Setup;
    TCase::TScript Script;
    std::vector<std::string> URLs;
    std::string Expected;
    int Connections;
};

// A server that closes a connection after its second answer, with these headers on that answer.
TCase::TScript TwoAnswersPerConnection(std::string lastHeaders)
{
    return [lastHeaders](TPeerConnection& c, int index, size_t f, TPeerNotes& notes) {
        if (index == 0) {
            ExpectGet(c.ReadRequest(), "/1", notes);
            c.Write(Ok("one"), f);
            ExpectGet(c.ReadRequest(), "/2", notes);
            c.Write(Ok("two", lastHeaders), f);
            c.Close();
            return;
        }
        ExpectGet(c.ReadRequest(), "/3", notes);
        c.Write(Ok("three"), f);
        c.WaitClosed();
    };
}

std::vector<TChainCase> ChainCases()
{
    auto keepAlive = [](THTTPProtocol& p) { p.ConnectionMode = 1; };
    return {
        // The server's limit of requests per connection: it says so on the last answer and closes.
        {"ServerEndsAfterTwoAnswersSayingSo", keepAlive, TwoAnswersPerConnection("Connection: close\r\n"),
         {"/1", "/2", "/3"}, "200/1:one|200/1:two|200/1:three", 2},
        // The same without a word: a request already written into the closing connection goes again.
        {"ServerEndsAfterTwoAnswersWithoutSayingSo", keepAlive, TwoAnswersPerConnection(""),
         {"/1", "/2", "/3"}, "200/1:one|200/1:two|200/1:three", 2},
        {"BodyEndingAtTheClose", keepAlive, [](auto& c, int index, size_t f, auto& notes) {
             if (index == 0) {
                 ExpectGet(c.ReadRequest(), "/1", notes);
                 c.Write(std::string(OkHead) + "\r\nfirst", f);
                 c.Close();
                 return;
             }
             ExpectGet(c.ReadRequest(), "/2", notes);
             c.Write(Ok("second"), f);
             c.WaitClosed();
         }, {"/1", "/2"}, "200/1:first|200/1:second", 2},
        // An HTTP/1.0 answer without keep-alive ends its connection; the client does not wait for the close.
        {"OlderServerKeepsNoConnection", keepAlive, [](auto& c, int index, size_t f, auto& notes) {
             ExpectGet(c.ReadRequest(), index == 0 ? "/1" : "/2", notes);
             c.Write("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string(index == 0 ? "one" : "two"), f);
             c.WaitClosed();
         }, {"/1", "/2"}, "200/1:one|200/1:two", 2},
        {"RequestTakenAndNeverAnsweredIsReported", keepAlive, [](auto& c, int index, size_t f, auto& notes) {
             if (index == 0) {
                 ExpectGet(c.ReadRequest(), "/1", notes);
                 c.Write(Ok("one"), f);
             }
             ExpectGet(c.ReadRequest(), "/2", notes);
             c.Close();
         }, {"/1", "/2"}, "200/1:one|" + ClosedEarly, 2},
        // Refusing Basic after a Digest challenge holds for that one request, not for the later ones.
        {"DigestPathThenBasicPath", BothCredentials, [](auto& c, int index, size_t f, auto& notes) {
             const std::string head = c.ReadRequest();
             ExpectGet(head, index < 2 ? "/d" : "/b", notes);
             if (index == 0)
                 c.Write(Challenge401(DigestChallenge), f);
             else if (index == 1)
                 c.Write(DigestAnswerValid(head, "s3cret", DigestNonce) ? Ok("d") : Challenge401(DigestChallenge), f);
             else if (index == 2)
                 c.Write(Challenge401("Basic realm=\"other\""), f);
             else
                 c.Write(HeaderOf(head, "Authorization") == "Basic dXNlcjpwYXNz" ? Ok("b") : Challenge401("Basic realm=\"other\""), f);
             c.WaitClosed();
         }, {"/d", "/b"}, "200/1:d|200/1:b", 4},
        // Asked for from the handler of a chunked answer: the close that answer's connection still has
        // coming must not end the new one while it is being made.
        {"ChunkedAnswerThenTheNextInCloseMode", [](THTTPProtocol&) {}, [](auto& c, int index, size_t f, auto& notes) {
             ExpectGet(c.ReadRequest(), index == 0 ? "/1" : "/2", notes);
             c.Write(index == 0 ? std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                                : Ok("two"), f);
             c.WaitClosed();
         }, {"/1", "/2"}, "200/1:hello|200/1:two", 2},
    };
}

} // namespace

// Each case against a scripted server that ends connections its own way: no request is lost in silence.
TEST_P(ClientCaseTest, ChainedRequestsTableOfCases)
{
    for (const TChainCase& c : ChainCases()) {
        SCOPED_TRACE(c.Name);
        RunCase(GetParam(), c.Setup, c.Script, c.URLs, {}, c.Expected, false, c.Connections, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientCaseTest,
                         ::testing::Values(TMode{hsNormal, 0}, TMode{hsNormal, 1}, TMode{hsThreaded, 0},
                                           TMode{hsThreaded, 1}),
                         [](const auto& info) {
                             return std::string(info.param.Type == hsNormal ? "Normal" : "Threaded") +
                                    (info.param.Fragment == 0 ? "Whole" : "ByteByByte");
                         });

namespace {

class ClientTransportTest : public ::testing::TestWithParam<THTTPSocketType> {
protected:
    void SetUp() override
    {
        Client = std::make_unique<THTTPProtocol>(GetParam());
        Client->Address = "127.0.0.1";
        Client->OnResponse = [this](THTTPProtocol&, const THTTPMessage& m, const THTTPResponseData& d, int part) {
            Log.push_back(Entry(m, d, part));
            if (m.Kind != 2) PartTypes.push_back(m.GetHeaderValue(efContentType));
        };
        Client->OnConnected = [this](THTTPProtocol&, int) { ++Connects; };
        Client->OnDisconnected = [this](THTTPProtocol&, int) { ++Disconnects; };
    }
    bool WaitLog(const std::string& expected, std::chrono::milliseconds deadline = Deadline)
    {
        return TMessageLoop::Current()->RunUntil([&] { return Joined(Log, false) == expected; }, deadline);
    }
    bool RunUntil(const std::function<bool()>& condition)
    {
        return TMessageLoop::Current()->RunUntil(condition, Deadline);
    }

    std::unique_ptr<THTTPProtocol> Client;
    std::vector<std::string> Log;
    std::vector<std::string> PartTypes;
    int Connects = 0;
    int Disconnects = 0;
};

// A route server of our own: multipart streams with its "--TervalonBoundary" and a plain text answer.
class TRouteServer : public TBaseHTTPApiServer {
public:
    TRouteServer() { AuthRequired = false; }
    ~TRouteServer() override { SetActive(false); }

    TCounter StreamsHeld;

protected:
    bool HandleRequest(const String& Segment, TStringArray&, THTTPResponseInfo& Response, THTTPRequestInfo&,
                       THTTPContext& Context) override
    {
        if (SameTextAZ(Segment, "Text")) {
            Response.ContentText = "plain text";
            return true;
        }
        if (SameTextAZ(Segment, "Parts")) {
            WriteMultipartHeader(Context, Response);
            WriteMultipartPart("image/jpeg", "\xFF\xD8--\r\n\xFF\xD9", Response, Context, 8);
            WriteMultipartPart("audio/basic", "\x01\x02\x03", Response, Context, 3);
            WriteMultipartPart("application/event", "EventType=KEEP_ALIVE\r\n", Response, Context, 22);
            return true;
        }
        if (SameTextAZ(Segment, "Hold")) {
            // Parts until the connection goes (the server stopping ends it).
            WriteMultipartHeader(Context, Response);
            bool first = true;
            while (WriteMultipartPart("text/plain", "tick", Response, Context, 4)) {
                if (first) StreamsHeld.Add();
                first = false;
                std::this_thread::yield();
                if (!Context.Connected()) break;
            }
            return true;
        }
        return false;
    }
};

} // namespace

// Keep-alive: a Get while the first response runs waits in its slot and goes out on the same connection
// once that response completes.
TEST_P(ClientTransportTest, KeepAliveSendsTheWaitingRequestOnTheSameConnection)
{
    TGate secondAsked;
    TPeerNotes notes;
    TScriptedPeer peer([&](TPeerConnection& c, int index) {
        if (index > 0) notes.Add("another connection");
        if (c.ReadRequest().rfind("GET /one ", 0) != 0) notes.Add("first");
        secondAsked.Wait();
        if (!c.Unread().empty()) notes.Add("second sent early");
        c.Write(std::string(OkHead) + "Content-Length: 3\r\n\r\none", 1);
        if (c.ReadRequest().rfind("GET /two ", 0) != 0) notes.Add("second");
        c.Write(std::string(OkHead) + "Content-Length: 3\r\n\r\ntwo");
        c.WaitClosed();
    });
    Client->Port = peer.Port();
    Client->ConnectionMode = 1;
    Client->Get("/one");
    ASSERT_TRUE(RunUntil([&] { return Client->State() == THTTPProtocol::hcWaitingHeader; }));
    Client->Get("/two");
    TMessageLoop::Current()->ProcessMessages();
    secondAsked.Open();
    EXPECT_TRUE(WaitLog("200/1:one|200/1:two"));
    EXPECT_EQ(Connects, 1);
    EXPECT_EQ(notes.Text(), "");
}

// A 401 while the owner's next request waits behind its request: a retry would put the waiting one aside,
// so the 401 is the answer and the waiting request goes out.
TEST_P(ClientTransportTest, AChallengeWhileAnotherRequestWaitsIsTheAnswer)
{
    TGate secondAsked;
    TPeerNotes notes;
    TScriptedPeer peer([&](TPeerConnection& c, int index) {
        ExpectGet(c.ReadRequest(), index == 0 ? "/one" : "/two", notes);
        if (index == 0) {
            secondAsked.Wait();
            c.Write(Challenge401(DigestChallenge));
        } else {
            c.Write(Ok("two"));
        }
        c.WaitClosed();
    });
    Client->Port = peer.Port();
    Client->ConnectionMode = 1;
    Client->Get("/one");
    ASSERT_TRUE(RunUntil([&] { return Client->State() == THTTPProtocol::hcWaitingHeader; }));
    Client->Get("/two");
    secondAsked.Open();
    EXPECT_TRUE(WaitLog("401/0:|200/1:two"));
    EXPECT_EQ(notes.Text(), "");
}

// In close mode a Get closes the connection of the running response: a body that runs to the close was cut
// by the client, not ended by the server, so it is no answer.
TEST_P(ClientTransportTest, AGetInCloseModeLeavesTheCutBodyUnanswered)
{
    const std::string first = std::string(OkHead) + "\r\npartial";
    TPeerNotes notes;
    TScriptedPeer peer([&](TPeerConnection& c, int index) {
        ExpectGet(c.ReadRequest(), index == 0 ? "/one" : "/two", notes);
        c.Write(index == 0 ? first : Ok("two"));
        c.WaitClosed();
    });
    size_t received = 0;
    Client->OnDataReceived = [&](THTTPProtocol&, int32_t count) { received += static_cast<size_t>(count); };
    Client->Port = peer.Port();
    Client->Get("/one");
    ASSERT_TRUE(RunUntil([&] { return received == first.size(); }));
    Client->Get("/two");
    EXPECT_TRUE(WaitLog("200/1:two"));
    EXPECT_EQ(notes.Text(), "");
}

TEST_P(ClientTransportTest, ConnectionRefusedIsReported)
{
    const TReservedPort closedPort;
    Client->Port = closedPort;
    Client->Get("/x");
    EXPECT_TRUE(WaitLog(ConnectError(ECONNREFUSED)));
    EXPECT_EQ(Client->State(), THTTPProtocol::hcFailed);
}

TEST_P(ClientTransportTest, AgainstOurServerMultipartStream)
{
    TRouteServer server;
    server.SetActive(true);
    ASSERT_TRUE(server.Active()) << server.LastStartError();
    Client->Port = server.BoundPort();
    Client->Get("/Parts");
    EXPECT_TRUE(WaitLog("200/0:|part:\xFF\xD8--\r\n\xFF\xD9|part:\x01\x02\x03|part:EventType=KEEP_ALIVE\r\n"));
    EXPECT_EQ(PartTypes, (std::vector<std::string>{"image/jpeg", "audio/basic", "application/event"}));
}

TEST_P(ClientTransportTest, AgainstOurServerTwoKeepAliveRequestsOnOneConnection)
{
    TRouteServer server;
    server.SetActive(true);
    ASSERT_TRUE(server.Active()) << server.LastStartError();
    Client->Port = server.BoundPort();
    Client->ConnectionMode = 1;
    Client->Get("/Text");
    ASSERT_TRUE(WaitLog("200/1:plain text"));
    Client->Get("/Text");
    EXPECT_TRUE(WaitLog("200/1:plain text|200/1:plain text"));
    EXPECT_EQ(Connects, 1);
    EXPECT_EQ(Disconnects, 0);
}

TEST_P(ClientTransportTest, AgainstOurServerStoppingMidStream)
{
    TRouteServer server;
    server.SetActive(true);
    ASSERT_TRUE(server.Active()) << server.LastStartError();
    Client->Port = server.BoundPort();
    Client->Get("/Hold");
    ASSERT_TRUE(RunUntil([&] { return Log.size() >= 3; }));
    EXPECT_EQ(Log[0], "200/0:");
    EXPECT_EQ(Log[1], "part:tick");
    server.SetActive(false);
    EXPECT_TRUE(RunUntil([&] { return Disconnects == 1; }));
    EXPECT_EQ(Client->State(), THTTPProtocol::hcClosed);
}


// The default limit: an 11 MB head that never ends is refused with "IDS_42003" and the connection closed.
TEST_P(ClientTransportTest, AnElevenMegabyteHeadIsRefusedAtTheDefaultLimit)
{
    TScriptedPeer peer([](TPeerConnection& c, int) {
        c.ReadRequest();
        std::string head = OkHead;
        const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
        while (head.size() < 11u * 1000 * 1000)
            head += filler;
        c.Write(head);
        c.WaitClosed();
    });
    EXPECT_EQ(Client->MaxUnparsedSize, 10485760);
    Client->Port = peer.Port();
    Client->Get("/x");
    // Eleven megabytes through an instrumented build on a busy machine can take longer than the usual wait.
    EXPECT_TRUE(WaitLog("499/0:Erro: Buffer cheio", 6 * Deadline));
    EXPECT_TRUE(RunUntil([&] { return Disconnects == 1; }));
}

// An IPv6 literal, however the address is written: the Host line keeps its brackets, the connection
// goes to the bare address.
TEST_P(ClientTransportTest, IPv6HostLineCarriesBrackets)
{
    if (!LoopbackIPv6()) GTEST_SKIP() << NoLoopbackIPv6();
    for (const std::string address : {"::1", "[::1]", "http://[::1]/ignored"}) {
        SCOPED_TRACE(address);
        TPeerNotes notes;
        TScriptedPeer peer([&](TPeerConnection& c, int) {
            const std::string host = HeaderOf(c.ReadRequest(), "Host");
            if (host != "[::1]") notes.Add("host: " + host);
            c.Write(Ok("six"));
            c.WaitClosed();
        }, true);
        Log.clear();
        Client->Address = address;
        Client->Port = peer.Port();
        Client->Get("/x");
        EXPECT_TRUE(WaitLog("200/1:six"));
        Client->Disconnect();
        EXPECT_TRUE(peer.Served.WaitAtLeast(1));
        EXPECT_EQ(notes.Text(), "");
    }
}

// Bodies have no limit of their own by default: twelve megabytes arrive whole in every framing.
TEST_P(ClientTransportTest, TwelveMegabyteBodiesArriveWhole)
{
    const std::string body = PatternedBody(12 * 1000 * 1000);
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    const struct {
        const char* Name;
        std::string Head;
        std::string Body;
        bool Close;
    } shapes[] = {
        {"length", std::string(OkHead) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n", body, false},
        {"one chunk", std::string(OkHead) + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n", body + "\r\n0\r\n\r\n", false},
        {"until the close", std::string(OkHead) + "\r\n", body, true},
    };
    EXPECT_EQ(Client->MaxBodySize, 0);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.Name);
        TScriptedPeer peer([&](TPeerConnection& c, int) {
            c.ReadRequest();
            c.Write(shape.Head);
            c.Write(shape.Body);
            if (shape.Close)
                c.Close();
            else
                c.WaitClosed();
        });
        std::string received;
        int answers = 0;
        Client->OnResponse = [&](THTTPProtocol&, const THTTPMessage& m, const THTTPResponseData& d, int part) {
            ++answers;
            if (m.StatusValue == 200 && part == 1)
                received.assign(reinterpret_cast<const char*>(d.Data), static_cast<size_t>(d.Len));
            else
                received = std::to_string(m.StatusValue) + ": " + m.ReasonPhrase;
        };
        Client->Port = peer.Port();
        Client->Get("/big");
        // Where many more threads run than there are cores, twelve megabytes take longer than the usual wait.
        EXPECT_TRUE(TMessageLoop::Current()->RunUntil([&] { return answers > 0; }, 6 * Deadline));
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(received.size(), body.size());
        EXPECT_TRUE(received == body) << received.substr(0, 80);
        Client->Disconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientTransportTest, ::testing::Values(hsNormal, hsThreaded),
                         [](const auto& info) { return std::string(info.param == hsNormal ? "Normal" : "Threaded"); });

// Past MaxUnparsedSize of bytes the owner has not taken, the socket thread holds the rest back. A server that
// ends the connection meanwhile (a busy owner falls that far behind a fast server) loses none of them: they
// reach the owner before the close does.
TEST(ClientSocketThreadTest, WhatIsHeldBackWhenTheServerClosesStillArrives)
{
    const std::string body = PatternedBody(1024 * 1024);
    TGate clientLetGo;
    TScriptedPeer peer([&](TPeerConnection& c, int) {
        c.ReadRequest();
        c.Write(std::string(OkHead) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        c.EndSending();
        if (c.WaitClosed())
            clientLetGo.Open();
    });
    THTTPProtocol client(hsThreaded);
    client.Address = "127.0.0.1";
    client.Port = peer.Port();
    client.MaxUnparsedSize = 64 * 1024;
    std::string status, received;
    client.OnResponse = [&](THTTPProtocol&, const THTTPMessage& m, const THTTPResponseData& d, int part) {
        status = std::to_string(m.StatusValue) + "/" + std::to_string(part) + " " + m.ReasonPhrase;
        received.assign(reinterpret_cast<const char*>(d.Data ? d.Data : reinterpret_cast<const uint8_t*>("")),
                        static_cast<size_t>(d.Len));
    };
    client.Get("/big");
    ASSERT_TRUE(TMessageLoop::Current()->RunUntil([&] { return client.State() == THTTPProtocol::hcWaitingHeader; },
                                                  Deadline));
    // The owner takes nothing until the socket thread has read the whole answer and let the connection go.
    ASSERT_TRUE(clientLetGo.Wait());
    ASSERT_TRUE(TMessageLoop::Current()->RunUntil([&] { return !status.empty(); }, Deadline));
    EXPECT_EQ(status, "200/1 OK");
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
}

namespace {

// A transport whose words the test speaks, in the order a socket thread may tell them.
class TToldTransport : public THTTPClientTransport {
public:
    bool Open = false;
    std::string Sent;
    std::string Unread;

    int Connect(const String&, int32_t) override { return 0; }
    bool Close() override { return std::exchange(Open, false); }
    bool Connected() const override { return Open; }
    void Send(const void* Data, int32_t Len) override
    {
        Sent.append(static_cast<const char*>(Data), static_cast<size_t>(Len));
    }
    int32_t Receive(TBuffer& Buffer) override
    {
        const auto n = static_cast<int32_t>(Unread.size());
        Buffer.AppendBuffer(Unread.data(), n);
        Unread.clear();
        return n;
    }
    void Accept(uint32_t connection)
    {
        Open = true;
        OnConnected(connection, 0);
        TMessageLoop::Current()->ProcessMessages();
    }
};

} // namespace

// A socket thread hands over what it took off the socket even after the owner's close: in close mode a Get
// leaves the running response, so what still comes of it is no answer.
TEST(ClientReaderTest, BytesHandedOverAfterTheOwnersCloseAreNoAnswer)
{
    auto owned = std::make_unique<TToldTransport>();
    TToldTransport& transport = *owned;
    THTTPProtocol client(std::move(owned));
    std::vector<std::string> log;
    client.OnResponse = [&](THTTPProtocol&, const THTTPMessage& m, const THTTPResponseData& d, int part) {
        log.push_back(Entry(m, d, part));
    };
    client.Get("/one");
    TMessageLoop::Current()->ProcessMessages();
    transport.Accept(1);
    ASSERT_EQ(transport.Sent.rfind("GET /one ", 0), 0u);
    transport.Unread = Ok("one");
    client.Get("/two");
    transport.OnDataAvailable();
    transport.OnDisconnected(1, 0);
    TMessageLoop::Current()->ProcessMessages();
    EXPECT_EQ(Joined(log, false), "");
    transport.Sent.clear();
    transport.Accept(2);
    ASSERT_EQ(transport.Sent.rfind("GET /two ", 0), 0u);
    transport.Unread = Ok("two");
    transport.OnDataAvailable();
    EXPECT_EQ(Joined(log, false), "200/1:two");
}
