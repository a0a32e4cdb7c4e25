// Drives the HTTP client's reader against a scripted server over a transport of its own, with no network and
// no timing: the owner thread's loop is run here until idle. The input sets the client's options, how many
// requests go out and when, how the server's bytes are split, which connects are refused, and the server's
// answers with how each one ends. What the client promises is checked as it runs: each request gets one
// answer or one error, the unparsed bytes it holds stay within its limit, what it hands out is live memory,
// no exception leaves it and its work is bounded; and, within its limits, its answers do not depend on how
// the server's bytes were split.
//
// Input: four bytes, then the server's answers, one per request it reads, in order across connections.
//   [0] options: 1 DeliverPartialData, 2|4 ConnectionMode (0 to 3), 8 no chunked, 16 no multipart,
//       32 CustomBoundary "--real", 64 credentials (Basic and Digest), 128 MaxUnparsedSize small
//   [1] requests - 1 (bits 0-1); when the next goes out (bits 2-3: 0 from the answer's handler, 1 once the
//       answer is in, 2 once the one before was sent and the loop is idle, 3 once the server began to
//       answer it, before the loop hears what the transport has to tell); the small limit (bits 4-6); 128:
//       the same limit as MaxBodySize
//   [2] the splits: bits 0-3 the piece sizes (see PieceSize); bit 4+i set: no loop run before piece i
//       (mod 3); 128: the pieces of one answer come back to back, and the run is compared with one where
//       every answer comes whole (unless a limit is small)
//   [3] bit i set: the connect number i (from 0 to 6) is refused; 128: the transport's events come through
//       the loop, as a socket thread's do
//   then answers, each ended by a NUL and a byte saying how the server goes on: 0 keeps the connection,
//   1 closes it, 2 resets it (modulo 3). At the end of the input the server closes whatever is open.
#include "FuzzChecks.h"
#include "UBuffer.h"
#include "UHTTPProtocol.h"
#include "UMessageLoop.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using fc::fuzz::Check;

namespace {

// FC_FUZZ_TRACE=1 tells what happened, to read a reported input.
void Trace(const char* format, ...)
{
    static const bool on = std::getenv("FC_FUZZ_TRACE") != nullptr;
    if (!on) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Calls into the client: nothing may escape them.
template <class F>
void Guarded(F&& call)
{
    try {
        call();
    } catch (...) {
        std::abort();
    }
}

// The server's side of one connection at a time. As a TTCPSocket behaves: a connect makes a new connection
// and silences the old one, a close by the client drops what is unread and, for a connection that was made,
// is told from the loop; the server's bytes and closes reach the client at once. Queued, as a
// TTCPSocketThread behaves: every event goes through the loop behind the client's own steps, so it may
// speak of a connection the client has left, and bytes taken off the socket still arrive after a close;
// the close the client asks for is told once the steps it queued meanwhile have run.
class TScriptedTransport : public fc::THTTPClientTransport {
public:
    enum TLink { lkNone, lkConnecting, lkOpen, lkClosed };

    explicit TScriptedTransport(bool queued) : FQueued(queued) {}
    ~TScriptedTransport() override { *FAlive = false; }

    uint32_t Connection = 0;
    TLink Link = lkNone;
    std::string Sent; // what the client wrote on the current connection

    int Connect(const fc::String&, int32_t) override
    {
        Trace("client: connect %u", Connection + 1);
        ++Connection;
        Link = lkConnecting;
        Sent.clear();
        if (!FQueued) FUnread.clear();
        return 0;
    }
    bool Close() override
    {
        if (Link == lkNone || Link == lkClosed) return false;
        Trace("client: close %u", Connection);
        if (Link == lkOpen && FQueued)
            FLateCloses.push_back(Connection);
        else if (Link == lkOpen)
            Tell([this, c = Connection] { OnDisconnected(c, 0); }, true);
        Link = lkClosed;
        if (!FQueued) FUnread.clear();
        return true;
    }
    bool Connected() const override { return Link == lkOpen; }
    void Send(const void* Data, int32_t Len) override
    {
        if (Link == lkOpen) Sent.append(static_cast<const char*>(Data), static_cast<size_t>(Len));
    }
    int32_t Receive(fc::TBuffer& Buffer) override
    {
        FDataTold = false;
        const auto n = static_cast<int32_t>(FUnread.size());
        if (n > 0) Buffer.AppendBuffer(FUnread.data(), n);
        FUnread.clear();
        return n;
    }

    // The server's side.
    void Accept(bool refuse)
    {
        Trace("server: %s %u", refuse ? "refuse" : "accept", Connection);
        Link = refuse ? lkClosed : lkOpen;
        Tell([this, c = Connection, refuse] { OnConnected(c, refuse ? ECONNREFUSED : 0); });
    }
    void Deliver(const uint8_t* data, size_t len)
    {
        Trace("server: %zu bytes on %u", len, Connection);
        FUnread.append(reinterpret_cast<const char*>(data), len);
        // One word of waiting bytes at a time, as the socket thread gives.
        if (FQueued && FDataTold) return;
        FDataTold = true;
        Tell([this] { OnDataAvailable(); });
    }
    void ServerClose(int code)
    {
        Trace("server: close %u (%d)", Connection, code);
        Link = lkClosed;
        Tell([this, c = Connection, code] { OnDisconnected(c, code); });
    }
    // The closes the client asked for and has not heard of yet; whether there were any.
    bool TellLateCloses()
    {
        const std::vector<uint32_t> closes = std::move(FLateCloses);
        FLateCloses.clear();
        for (uint32_t c : closes) Guarded([&] { OnDisconnected(c, 0); });
        return !closes.empty();
    }
    // Requests the server has read on the current connection (a GET has no body).
    size_t RequestsRead() const
    {
        size_t n = 0;
        for (size_t at = Sent.find("\r\n\r\n"); at != std::string::npos; at = Sent.find("\r\n\r\n", at + 4)) ++n;
        return n;
    }

private:
    // An event to the client: at once, or through the loop (a client's own close always is).
    template <class F>
    void Tell(F&& event, bool fromLoop = false)
    {
        if (!FQueued && !fromLoop) {
            Guarded(event);
            return;
        }
        // A socket drops the words of a connection it has left; a socket thread hands them over anyway.
        fc::TMessageLoop::Current()->Post([this, alive = FAlive, c = Connection, event = std::move(event)] {
            if (*alive && (FQueued || c == Connection)) Guarded(event);
        });
    }

    const bool FQueued;
    std::vector<uint32_t> FLateCloses;
    std::string FUnread;
    bool FDataTold = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

struct TAnswer {
    const uint8_t* Data;
    size_t Len;
    int End; // 0 keep, 1 close, 2 reset
};

std::vector<TAnswer> Answers(const uint8_t* data, size_t size)
{
    std::vector<TAnswer> out;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) continue;
        out.push_back({data + start, i - start, i + 1 < size ? data[i + 1] % 3 : 0});
        start = i + 2;
        i = start - 1;
    }
    if (start < size) out.push_back({data + start, size - start, 0});
    return out;
}

// An answer comes in this many pieces at most: the rest of it then comes whole, so a run stays short.
constexpr size_t MaxPieces = 48;

// Bits 0-2 pick a size, every piece that size; with bit 3 the sizes go round the table from there.
size_t PieceSize(uint8_t splits, size_t index)
{
    static constexpr size_t Sizes[] = {1, 2, 3, 7, 16, 64, 500, 4096};
    const size_t first = splits & 7;
    return Sizes[(splits & 8) ? (first + index * 3) % 8 : first];
}

// One run: the client, the server and the ledger of requests and their answers.
class TRun {
public:
    // Whole: every answer in one piece.
    TRun(const uint8_t* data, size_t size, bool whole)
        : FOptions(data[0]), FPlan(data[1]), FSplits(data[2]), FRefusals(data[3]), FWhole(whole),
          FAnswers(Answers(data + 4, size - 4))
    {
        auto transport = std::make_unique<TScriptedTransport>(FRefusals & 128);
        FServer = transport.get();
        FClient = std::make_unique<fc::THTTPProtocol>(std::move(transport));
        fc::THTTPProtocol& c = *FClient;
        c.Address = "127.0.0.1";
        c.DeliverPartialData = FOptions & 1;
        c.ConnectionMode = (FOptions >> 1) & 3;
        c.AllowChunked = !(FOptions & 8);
        c.AllowMultipart = !(FOptions & 16);
        if (FOptions & 32) c.CustomBoundary = "--real";
        if (FOptions & 64) {
            c.UserName = "user";
            c.Password = "pass";
            c.DigestAuth().UserName = "admin";
            c.DigestAuth().Password = "s3cret";
        }
        static constexpr int64_t Limits[] = {16, 40, 100, 256, 700, 1024, 2048, 4096};
        const int64_t limit = Limits[(FPlan >> 4) & 7];
        if (FOptions & 128) c.MaxUnparsedSize = limit;
        if (FPlan & 128) c.MaxBodySize = limit;
        FRequests = (FPlan & 3) + 1;
        FTiming = (FPlan >> 2) & 3;

        c.OnResponse = [this](fc::THTTPProtocol& p, const fc::THTTPMessage& m, const fc::THTTPResponseData& d, int part) {
            Response(p, m, d, part);
        };
        // The client's own code threw inside an event: the handlers here throw nothing.
        c.OnBgException = [](fc::THTTPProtocol&, const std::exception&, bool&) { std::abort(); };
        c.OnDataReceived = [](fc::THTTPProtocol&, int32_t count) { Check(count > 0); };
    }

    ~TRun()
    {
        RunLoop();
        FClient.reset();
        RunLoop(); // what the client left queued finds it gone
    }

    // Splits change nothing the client hands out when its limits are not small enough to depend on them and
    // the owner's requests do not follow the pieces.
    bool Comparable() const { return (FSplits & 128) && !(FOptions & 128) && !(FPlan & 128) && FTiming != 3; }
    const std::vector<std::string>& Log() const { return FLog; }

    void Play()
    {
        Issue();
        // A step of the server, of the owner or of the loop each time round; a client that keeps asking for
        // work it never finishes runs into the bound.
        const size_t bound = 256 + 8 * FAnswers.size() + 4 * TotalAnswerBytes();
        size_t steps = 0;
        while (Step())
            Check(++steps < bound);
        // The end of the input: the server takes what comes and closes each connection, so every request
        // must have its answer by then.
        for (size_t rounds = 0;; ++rounds) {
            Check(rounds < 64);
            const bool ran = RunLoop();
            if (FServer->Link == TScriptedTransport::lkConnecting)
                FServer->Accept(Refused());
            else if (FServer->Link == TScriptedTransport::lkOpen)
                FServer->ServerClose(0);
            else if (!ran)
                break;
            Settle();
        }
        Check(FAnswered == FIssued);
        const int state = FClient->State();
        Check(state != fc::THTTPProtocol::hcConnecting && state != fc::THTTPProtocol::hcWaitingHeader &&
              state != fc::THTTPProtocol::hcReceivingBody);
    }

private:
    // One step; false when nothing is left to do before the end.
    bool Step()
    {
        if (FTiming == 3 && FAnswered < FIssued && Issue()) return true;
        if (FServer->Link == TScriptedTransport::lkConnecting) {
            RunLoop();
            FServer->Accept(Refused());
            Settle();
            return true;
        }
        // An answer is played on the connection whose request it answers; a close by the client ends it.
        if (FPlaying && (FServer->Link != TScriptedTransport::lkOpen || FServer->Connection != FPlayingOn))
            FPlaying = false;
        if (!FPlaying && FServer->Link == TScriptedTransport::lkOpen && FNextAnswer < FAnswers.size()) {
            if (FPlayingOn != FServer->Connection) {
                FPlayingOn = FServer->Connection;
                FAnsweredOnConnection = 0;
            }
            if (FServer->RequestsRead() > FAnsweredOnConnection) {
                Trace("server: answer %zu", FNextAnswer + 1);
                ++FAnsweredOnConnection;
                FPlaying = true;
                FAt = 0;
                FPieceOfAnswer = 0;
                ++FNextAnswer;
            }
        }
        if (FPlaying) {
            const TAnswer& a = FAnswers[FNextAnswer - 1];
            if (FAt < a.Len) {
                const size_t n = FWhole || FPieceOfAnswer >= MaxPieces ? a.Len - FAt
                                                                      : std::min(PieceSize(FSplits, FPieceOfAnswer), a.Len - FAt);
                ++FPieceOfAnswer;
                const bool backToBack = FSplits & 128;
                if (backToBack ? FAt == 0 : !((FSplits >> (4 + FPiece % 3)) & 1)) RunLoop();
                ++FPiece;
                if (FServer->Link == TScriptedTransport::lkOpen) {
                    FReceived += static_cast<int64_t>(n);
                    FServer->Deliver(a.Data + FAt, n);
                    CheckHeldBytes();
                    Settle();
                }
                FAt += n;
                return true;
            }
            FPlaying = false;
            if (a.End != 0) {
                FServer->ServerClose(a.End == 1 ? 0 : ECONNRESET);
                Settle();
            }
            return true;
        }
        if (RunLoop()) return true;
        return Issue();
    }

    // Runs the owner's loop until idle, one handler at a time, and then tells the closes the client asked
    // for; whether anything ran.
    bool RunLoop()
    {
        auto& context = fc::TMessageLoop::Current()->Context();
        if (context.stopped()) context.restart();
        bool ran = false;
        for (size_t n = 0;; ++n) {
            Check(n < 10000);
            if (context.poll_one() == 0 && !(FClient && FServer->TellLateCloses())) break;
            ran = true;
            if (FClient) Settle();
        }
        return ran;
    }

    bool Refused() { return FConnects < 7 && ((FRefusals >> FConnects++) & 1); }

    // The next request when its time has come; whether one went out.
    bool Issue()
    {
        if (FIssued >= FRequests) return false;
        const int state = FClient->State();
        const bool running = state == fc::THTTPProtocol::hcWaitingHeader || state == fc::THTTPProtocol::hcReceivingBody;
        if (FAnswered < FIssued) {
            // Early: a request sent and not yet answered. Kept connections queue the next one behind it; in
            // close mode the next one ends it, and the owner asks for nothing more of it.
            if (FTiming < 2 || FIssued - FAnswered > 1 || !running || (FTiming == 3 && !(FPlaying && FAt > 0)))
                return false;
            if (FClient->ConnectionMode == 0) Done();
        }
        Get();
        return true;
    }

    void Get()
    {
        const std::string url = "/" + std::to_string(++FIssued);
        Trace("owner: get %s", url.c_str());
        Guarded([&] { FClient->Get(url); });
    }

    void Done()
    {
        Trace("request %d done", FAnswered + 1);
        ++FAnswered;
        FOpened = false;
    }

    // A request whose answer began, a head or a first piece, ends without another word when the client is
    // no longer reading it: its body ended, its stream was closed, or it failed after what it handed out.
    void Settle()
    {
        const int state = FClient->State();
        if (FOpened && state != fc::THTTPProtocol::hcWaitingHeader && state != fc::THTTPProtocol::hcReceivingBody)
            Done();
    }

    void Response(fc::THTTPProtocol& p, const fc::THTTPMessage& m, const fc::THTTPResponseData& d, int part)
    {
        Trace("client: answer part %d, status %d %s, %lld bytes, state %d", part, m.StatusValue,
              m.ReasonPhrase.c_str(), static_cast<long long>(d.Len), p.State());
        Check(d.Len >= 0 && (d.Len == 0 || d.Data != nullptr));
        // Every byte handed out is read, so one outside live memory is caught.
        FTouched.assign(reinterpret_cast<const char*>(d.Data ? d.Data : reinterpret_cast<const uint8_t*>("")),
                        static_cast<size_t>(d.Len));
        FDelivered += d.Len;
        Note(m, part);
        Check(FDelivered <= FReceived);
        Check(part >= 0 && part <= 2);
        // Somebody asked for this.
        Check(FAnswered < FIssued);
        // The client's own error answers carry no header lines (a head has its status line) and no data.
        const bool error = part == 0 && m.Lines.empty();
        if (error) Check(m.StatusValue == fc::THTTPProtocol::ErrorStatus && d.Len == 0);
        if (part != 2) Check(m.Kind == 2);
        // A head comes first and once.
        if (part == 0 && !error) Check(!FOpened);
        FOpened = true;
        if (!error && part != 1) return;
        Done();
        // As the tests chain requests: the next one from the handler of the answer before it.
        if (FTiming == 0 && FIssued < FRequests) Guarded([&] {
            const std::string url = "/" + std::to_string(++FIssued);
            Trace("owner: get %s from the handler", url.c_str());
            p.Get(url);
        });
    }

    // The answers as the owner sees them: the pieces of one body handed out as they came are joined.
    void Note(const fc::THTTPMessage& m, int part)
    {
        std::string key = std::to_string(part) + " " + std::to_string(m.StatusValue) + " " + m.ReasonPhrase;
        for (const fc::String& line : m.Lines) key += "|" + line;
        if (part == 2 && FClient->DeliverPartialData && !FLog.empty() && key == FLastKey) {
            FLog.back() += FTouched;
            return;
        }
        FLastKey = key;
        FLog.push_back(key + ":" + FTouched);
    }

    // What the reader holds while it reads stays within its limit.
    void CheckHeldBytes()
    {
        const int state = FClient->State();
        if (state == fc::THTTPProtocol::hcWaitingHeader || state == fc::THTTPProtocol::hcReceivingBody ||
            state == fc::THTTPProtocol::hcComplete)
            Check(FClient->UnparsedSize() <= FClient->MaxUnparsedSize);
    }

    size_t TotalAnswerBytes() const
    {
        size_t n = 0;
        for (const TAnswer& a : FAnswers) n += a.Len;
        return n;
    }

    const uint8_t FOptions, FPlan, FSplits, FRefusals;
    const bool FWhole;
    const std::vector<TAnswer> FAnswers;
    TScriptedTransport* FServer = nullptr;
    std::unique_ptr<fc::THTTPProtocol> FClient;
    int FRequests = 1;
    int FTiming = 0;
    int FIssued = 0;
    int FAnswered = 0;     // requests done with: answered, failed, or given up by the owner
    bool FOpened = false;  // the current request's answer has begun
    int FConnects = 0;
    // The answer being played, on which connection, how far, and how many requests that connection had.
    size_t FNextAnswer = 0;
    bool FPlaying = false;
    uint32_t FPlayingOn = 0;
    size_t FAnsweredOnConnection = 0;
    size_t FAt = 0;
    size_t FPiece = 0;
    size_t FPieceOfAnswer = 0;
    int64_t FReceived = 0;
    int64_t FDelivered = 0;
    std::string FTouched;
    std::vector<std::string> FLog;
    std::string FLastKey;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    TRun run(data, size, false);
    run.Play();
    if (!run.Comparable()) return 0;
    TRun whole(data, size, true);
    whole.Play();
    Check(whole.Log() == run.Log());
    return 0;
}
