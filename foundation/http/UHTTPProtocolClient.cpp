// The HTTP client of UHTTPProtocol.h: THTTPProtocol over a transport, by default a TTCPSocket or a
// TTCPSocketThread.
#include "UHTTPProtocol.h"

#include "UBuffer.h"
#include "UDeferredExecute.h"
#include "UEventGuard.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UFuncoesSubstrings.h"
#include "UMessageLoop.h"
#include "USockets.h"
#include "UTTCPSocketThread.h"
#include "UTraducao.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fc {

namespace {

// A trailer section may not be longer than this.
constexpr int64_t MaxTrailers = 16384;

// The hexadecimal chunk size: at most 15 digits, no sign or blanks inside; -1 when malformed.
int64_t ChunkSize(std::string_view text)
{
    if (text.empty() || text.size() > 15)
        return -1;
    int64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// A decimal Content-Length: digits only, at most 18 of them; -1 when malformed.
int64_t DecimalLength(const String& text)
{
    if (text.empty() || text.size() > 18)
        return -1;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Whether text could end a header line early or smuggle another one in.
bool HasControl(const String& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

std::string_view Trim2(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

String Unquoted(String v)
{
    for (char q : {'"', '\''})
        if (v.size() >= 2 && v.front() == q && v.back() == q)
            v = v.substr(1, v.size() - 2);
    return v;
}

// The end of the line starting at from (the position after its LF), or -1 while it is incomplete.
int64_t LineEnd(const uint8_t* data, int64_t len, int64_t from)
{
    const void* lf = std::memchr(data + from, '\n', static_cast<size_t>(len - from));
    return lf ? static_cast<const uint8_t*>(lf) - data + 1 : -1;
}

// The line's text without its CR LF.
std::string_view LineText(const uint8_t* data, int64_t from, int64_t end)
{
    int64_t stop = end - 1;
    if (stop > from && data[stop - 1] == '\r')
        --stop;
    return {reinterpret_cast<const char*>(data + from), static_cast<size_t>(stop - from)};
}

String HostOnly(const String& address)
{
    String host = HostFromURL(address);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// Whether the server keeps no connection after this answer.
bool ServerEndsConnection(const THTTPMessage& m)
{
    TStringArray tokens;
    SplitSeparatedText(m.GetHeaderValue(gfConnection), tokens, ',');
    bool keepAlive = false;
    for (const String& t : tokens) {
        if (SameTextAZ(Trim2(t), "close"))
            return true;
        keepAlive = keepAlive || SameTextAZ(Trim2(t), "keep-alive");
    }
    return m.Version == 1 && !keepAlive;
}

String ConnectErrorText(int code)
{
    const String format = GetTranslatedText("IDS_42000");
    const String reason = code == WSAHOST_NOT_FOUND ? String("host not found") : String(std::strerror(code));
    char buf[512];
    std::snprintf(buf, sizeof buf, format.c_str(), code, reason.c_str());
    return buf;
}

// hsNormal: a TTCPSocket whose events run on the owner's thread. Each connect makes a new core and drops
// the old one's events, so every event is the current connection's.
class TSocketTransport : public THTTPClientTransport {
public:
    TSocketTransport()
    {
        FSocket.OnSessionConnected = [this](TBaseSocket&, int code) { OnConnected(FConnection, code); };
        FSocket.OnDataAvailable = [this](TBaseSocket&, int code) {
            if (code == 0)
                OnDataAvailable();
        };
        FSocket.OnSessionClosed = [this](TBaseSocket&, int code) { OnDisconnected(FConnection, code); };
        FSocket.OnBgException = [this](TBaseSocket&, const std::exception& e, bool& canClose) {
            canClose = false;
            OnBgException(e, canClose);
        };
    }

    int Connect(const String& Host, int32_t Port) override
    {
        ++FConnection;
        FSocket.Addr = Host;
        FSocket.Port = std::to_string(Port);
        try {
            FSocket.Connect();
        } catch (const ESocketException& e) {
            return e.ErrorCode() != 0 ? e.ErrorCode() : EINVAL; // a refusal always has a reason to tell
        }
        return 0;
    }
    bool Close() override
    {
        if (FSocket.State() == wsClosed)
            return false;
        FSocket.Close();
        return true;
    }
    bool Connected() const override { return FSocket.State() == wsConnected && !FSocket.Closing; }
    void Send(const void* Data, int32_t Len) override { FSocket.Send(Data, Len); }
    int32_t Receive(TBuffer& Buffer) override { return FSocket.Receive(&Buffer); }

private:
    TTCPSocket FSocket;
    uint32_t FConnection = 0;
};

// hsThreaded: the socket thread's events are handed to the owner's executor; the bytes are taken off the
// socket thread as they come (and at the close whatever the hold-back left there), so its release after a
// close cannot drop them.
class TSocketThreadTransport : public THTTPClientTransport {
public:
    // HoldBackAt: past this many bytes not yet taken, the socket thread holds the rest back.
    TSocketThreadTransport(TDeferredExecute& Executor, const int64_t& HoldBackAt) : FHoldBackAt(HoldBackAt)
    {
        FThread.BufferedReceive = true;
        FThread.OnConnected = [this, &Executor](TTCPSocketThread& t, int code) {
            Executor.Execute([this, code, c = t.SocketGeneration()] { OnConnected(c, code); });
        };
        FThread.OnDataAvailable = [this, &Executor](TTCPSocketThread& t, int code) {
            if (code != 0)
                return;
            FIncoming.Lock();
            if (FIncoming.GetSize() == 0 || FIncoming.GetSize() < FHoldBackAt)
                t.Receive(&FIncoming);
            else
                FIncomingPaused = true; // the socket thread holds the rest back until the owner catches up
            FIncoming.Unlock();
            if (!FDataPosted.exchange(true))
                Executor.Execute([this] { OnDataAvailable(); });
        };
        FThread.OnDisconnected = [this, &Executor](TTCPSocketThread& t, int code) {
            // The socket thread drops what it holds with the socket: the rest of a response held back while
            // the owner was behind goes to the owner ahead of the close.
            FIncoming.Lock();
            const bool taken = t.Receive(&FIncoming) > 0;
            FIncomingPaused = false;
            FIncoming.Unlock();
            if (taken && !FDataPosted.exchange(true))
                Executor.Execute([this] { OnDataAvailable(); });
            Executor.Execute([this, code, c = t.SocketGeneration()] { OnDisconnected(c, code); });
        };
    }

    // Every connection is a new socket of the thread's, so their numbers keep step with the client's.
    int Connect(const String& Host, int32_t Port) override
    {
        FThread.Host = Host;
        FThread.Port = Port;
        FThread.Reconnect();
        return 0;
    }
    bool Close() override
    {
        FThread.Disconnect();
        return true;
    }
    bool Connected() const override { return FThread.IsConnected(); }
    void Send(const void* Data, int32_t Len) override { FThread.Send(Data, Len); }
    int32_t Receive(TBuffer& Buffer) override
    {
        FDataPosted = false;
        FIncoming.Lock();
        int32_t count = FIncoming.GetSize();
        if (count > 0)
            Buffer.AppendBuffer(FIncoming.Data.data(), count);
        FIncoming.ClearBuffer(false);
        if (FIncomingPaused) {
            FIncomingPaused = false;
            count += FThread.Receive(&Buffer);
        }
        FIncoming.Unlock();
        return count;
    }

private:
    const int64_t& FHoldBackAt;
    TBuffer FIncoming;                 // moved here on the socket thread; its lock guards it
    bool FIncomingPaused = false;      // under FIncoming's lock
    std::atomic<bool> FDataPosted{false};
    // Last, so that it goes first: after its release no event is handed over.
    TTCPSocketThread FThread;
};

} // namespace

AnsiString THTTPResponseData::DataAnsiString() const
{
    return Data && Len > 0 ? AnsiString(reinterpret_cast<const char*>(Data), static_cast<size_t>(Len)) : AnsiString();
}

String THTTPResponseData::DataStringAnsi() const
{
    return AnsiToString(DataAnsiString());
}

// The idle limit: a timer on the owner's loop that outlives the client harmlessly.
struct THTTPProtocol::TTimer {
    explicit TTimer(asio::io_context& ctx) : Timer(ctx) {}
    asio::steady_timer Timer;
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

// ---- Life

THTTPProtocol::THTTPProtocol(THTTPSocketType SocketType) : THTTPProtocol(SocketType, nullptr) {}

THTTPProtocol::THTTPProtocol(std::unique_ptr<THTTPClientTransport> Transport)
    : THTTPProtocol(hsNormal, std::move(Transport))
{
}

THTTPProtocol::THTTPProtocol(THTTPSocketType SocketType, std::unique_ptr<THTTPClientTransport> Transport)
    : FSocketType(SocketType), FExecutor(std::make_unique<TDeferredExecute>()), FTransport(std::move(Transport)),
      FReceiveBuffer(std::make_unique<TBuffer>()), FBodyBuffer(std::make_unique<TBuffer>())
{
    if (!FTransport && FSocketType == hsThreaded)
        FTransport = std::make_unique<TSocketThreadTransport>(*FExecutor, MaxUnparsedSize);
    else if (!FTransport)
        FTransport = std::make_unique<TSocketTransport>();
    FTransport->OnConnected = [this](uint32_t connection, int code) { Connected(connection, code); };
    FTransport->OnDataAvailable = [this] { DataAvailable(); };
    FTransport->OnDisconnected = [this](uint32_t connection, int code) { Disconnected(connection, code); };
    FTransport->OnBgException = [this](const std::exception& e, bool& canClose) {
        if (OnBgException)
            OnBgException(*this, e, canClose);
    };
}

THTTPProtocol::~THTTPProtocol()
{
    // The transport first: after it no event is handed over; then the executor drops what is queued.
    FTransport.reset();
    FExecutor.reset();
    if (FIdleTimer) {
        *FIdleTimer->Alive = false;
        FIdleTimer->Timer.cancel();
    }
}

int64_t THTTPProtocol::UnparsedSize() const
{
    // A multipart body waits in the body buffer until its separator comes.
    return FReceiveBuffer->GetSize() + (FMultipart ? FBodyBuffer->GetSize() : 0);
}

// ---- Owner requests

void THTTPProtocol::Get(const String& URL, const TStringArray& Headers)
{
    // Nothing of a request with a line break (or another control character) in what goes into its
    // header is sent: the text could write headers of its own.
    bool unsafe = HasControl(HostOnly(Address)) || HasControl(UserName) || HasControl(Password) ||
                  HasControl(FDigestAuth.UserName);
    for (const String& h : Headers)
        unsafe = unsafe || HasControl(h);
    if (unsafe) {
        ReportError("Invalid characters in the request");
        return;
    }
    if (ConnectionMode == 0)
        Disconnect();
    FRequest.Clear();
    FRequest.Method = rmGet;
    FRequest.URL = URLEncode(URL);
    FRequest.Headers = Headers;
    FAuthAttempts = 0;
    FDigestMet = false;
    Post(&THTTPProtocol::ConnectOrSend);
}

void THTTPProtocol::Disconnect()
{
    if (FTransport->Close())
        FDisconnecting = true;
}

void THTTPProtocol::DisconnectDelayed()
{
    Post(&THTTPProtocol::Disconnect);
}

void THTTPProtocol::Post(void (THTTPProtocol::*Step)())
{
    FExecutor->Execute([this, Step] { (this->*Step)(); });
}

bool THTTPProtocol::RequestWaiting() const
{
    return FRequest.Method != rmUnknown && !FRequest.URL.empty();
}

int64_t THTTPProtocol::BodyLimit() const
{
    // Multipart bytes wait in the body buffer until their separator comes: they are not parsed yet.
    return FMultipart ? MaxUnparsedSize : MaxBodySize;
}

bool THTTPProtocol::TransportConnected() const
{
    return !FDisconnecting && FTransport->Connected();
}

// ---- Steps

void THTTPProtocol::ConnectOrSend()
{
    if (!RequestWaiting())
        return;
    if (!FDisconnecting) {
        if (FAwaitingConnect)
            return; // Connected sends it
        // In keep-alive mode a request waits for the end of the running response (or of its connection).
        if (ConnectionMode != 0 && (FState == hcWaitingHeader || FState == hcReceivingBody))
            return;
        if (TransportConnected()) {
            SendRequest();
            return;
        }
    }
    ConnectAnew();
}

// Whatever an earlier connection still reports is over from here on.
void THTTPProtocol::ConnectAnew()
{
    const String host = HostOnly(Address);
    ++FConnection;
    FState = hcConnecting;
    FAwaitingConnect = true;
    FDisconnecting = false;
    FResponsesOnConnection = 0;
    if (const int refused = FTransport->Connect(host, Port)) {
        ConnectFailed(refused);
        return;
    }
    ArmIdleTimer();
}

void THTTPProtocol::Connected(uint32_t Connection, int ErrorCode)
{
    if (Connection != FConnection)
        return;
    FAwaitingConnect = false;
    if (ErrorCode != 0) {
        ConnectFailed(ErrorCode);
        return;
    }
    Guard([&] {
        if (OnConnected)
            OnConnected(*this, 0);
    });
    FBodyEndsAtClose = false;
    Post(&THTTPProtocol::SendRequest);
}

// The request that waited for this connection is reported, not kept for another try.
void THTTPProtocol::ConnectFailed(int ErrorCode)
{
    FAwaitingConnect = false;
    FRequest.Clear();
    ReportError(ConnectErrorText(ErrorCode));
    FState = hcFailed;
}

void THTTPProtocol::SendRequest()
{
    if (!RequestWaiting())
        return;
    FReceiveBuffer->ClearBuffer(false);
    FBodyBuffer->ClearBuffer(false);
    FHeadScan = 0;

    String authorization;
    if (AuthType == 1 && (!UserName.empty() || !Password.empty()))
        authorization = "Authorization: Basic " + AnsiToBase64(StringToAnsi(UserName + ":" + Password)) + "\r\n";
    else if (AuthType == 2 && FDigestAnswered) {
        const String digest = FDigestAuth.MakeAuthentication(FRequest.Method, FRequest.URL);
        if (!digest.empty())
            authorization = digest + "\r\n";
    }

    String text = HTTPRequestMethodName(FRequest.Method) + " " + FRequest.URL + " HTTP/1.1\r\n";
    text += "Accept: */*\r\nUser-Agent: Tervalon\r\nHost: " + HostFromURL(Address) + "\r\n" + authorization;
    for (const String& h : FRequest.Headers)
        text += h + "\r\n";
    text += "Connection: " + String(ConnectionMode == 0 ? "Close" : ConnectionMode == 1 ? "Keep-Alive" : "") + "\r\n";
    text += "Cache-Control: no-cache\r\n\r\n";

    FSentRequest = FRequest;
    FRequest.Clear();
    FState = hcWaitingHeader;
    const AnsiString bytes = StringToAnsi(text);
    FTransport->Send(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (FSentRequest.DataAssigned && !FSentRequest.Data.empty())
        FTransport->Send(FSentRequest.Data.data(), static_cast<int32_t>(FSentRequest.Data.size()));
    ArmIdleTimer();
}

void THTTPProtocol::DataAvailable()
{
    const int32_t count = FTransport->Receive(*FReceiveBuffer);
    if (count > 0) {
        Guard([&] {
            if (OnDataReceived)
                OnDataReceived(*this, count);
        });
        ArmIdleTimer();
    }
    // A connection asked to close reads nothing more: a socket thread still hands over what it took off the
    // socket before the close, the rest of a response the owner has left.
    if (!FDisconnecting)
        ProcessResponse(false);
    // What parses now is gone from the buffer; only what cannot be parsed yet counts against the limit.
    if (FDisconnecting || (FState != hcWaitingHeader && FState != hcReceivingBody)) {
        // No response reads these any more (it ended, failed, is being asked again or was left): none are held.
        FReceiveBuffer->ClearBuffer(false);
        FHeadScan = 0;
    } else if (FReceiveBuffer->GetSize() > MaxUnparsedSize) {
        FReceiveBuffer->ClearBuffer(true);
        FHeadScan = 0;
        Fail(GetTranslatedText("IDS_42003"));
    }
    if (FState == hcFailed)
        Disconnect();
}

void THTTPProtocol::Disconnected(uint32_t Connection, int ErrorCode)
{
    if (Connection != FConnection)
        return;
    // An asked close stays asked until the next connection: a socket thread may still call itself
    // connected for a moment after telling of the close.
    const bool asked = FDisconnecting;
    FAwaitingConnect = false;
    FInClose = true;
    // Only the server's close ends a body without a length: the owner's own close cut it short.
    if (FBodyEndsAtClose && !asked)
        ProcessResponse(true, ErrorCode);
    FBodyEndsAtClose = false;
    if (!asked)
        ConnectionLost(ErrorCode);
    FInClose = false;
    FState = hcClosed;
    if (FIdleTimer)
        FIdleTimer->Timer.cancel();
    Guard([&] {
        if (OnDisconnected)
            OnDisconnected(*this, ErrorCode);
    });
    // A request waiting for the end of a response (or chained from it) goes out on a new connection.
    if (RequestWaiting())
        Post(&THTTPProtocol::ConnectOrSend);
}

// The server ended the connection while a request was out.
void THTTPProtocol::ConnectionLost(int ErrorCode)
{
    const String closedEarly = "The connection closed before the response ended";
    if (FState == hcConnecting && RequestWaiting()) {
        // Closed before the request went out: reported rather than tried on connections the server drops.
        FRequest.Clear();
        ReportError(closedEarly);
        return;
    }
    // A multipart stream without a length ends when the server stops sending it.
    const bool hasEnd = FChunked || FContentLength >= 0 || !FMultipart;
    if (FState != hcWaitingHeader && !(FState == hcReceivingBody && hasEnd))
        return;
    // A kept connection the server closed as the request went out: nothing of it was read, so it can go
    // again on a new connection, once, unless a newer request already waits for that one.
    if (FState == hcWaitingHeader && FReceiveBuffer->GetSize() == 0 && FResponsesOnConnection > 0 && !FResent &&
        !RequestWaiting()) {
        FResent = true;
        FRequest = FSentRequest;
        return;
    }
    ReportError(ErrorCode != 0 ? ConnectErrorText(ErrorCode) : closedEarly);
}

void THTTPProtocol::ProcessResponse(bool Closing, int CloseCode)
{
    if (FState == hcWaitingHeader)
        ParseHeader(Closing, CloseCode);
    else if (FState == hcReceivingBody || FState == hcComplete)
        ProcessBody(Closing, CloseCode);
}

void THTTPProtocol::ParseHeader(bool Closing, int CloseCode)
{
    // A head arriving in many reads is scanned once: the search goes on where the last one stopped.
    if (FindHTTPHeaderEnd(FReceiveBuffer->Data.data(), FReceiveBuffer->GetSize(), &FHeadScan) < 0)
        return;
    FHeadScan = 0;
    const int64_t used = ParseHTTPMessage(FReceiveBuffer->Data.data(), FReceiveBuffer->GetSize(), &FResponse);
    if (used < 0)
        return;
    if (FResponse.Kind != 2) {
        Fail(GetTranslatedText("IDS_42001"));
        return;
    }
    FResent = false;
    if (FResponse.StatusValue == 401) {
        if (HandleAuthChallenge())
            return;
        RaiseResponse(FResponse, nullptr, 0, 0);
        FState = hcFailed;
        return;
    }
    FChunked = AllowChunked && SameTextAZ(FResponse.GetHeaderValue(gfTransferEncoding), "chunked");
    FMultipart = false;
    FBoundary.clear();
    FMultipartPos = 0;
    FDelivered = 0;
    FContentLength = -1;
    FChunkLeft = -1;
    if (AllowMultipart) {
        TStringArray params;
        SplitSeparatedText(FResponse.GetHeaderValue(efContentType), params, ';');
        for (const String& p : params) {
            String name, value;
            if (SplitNameValue(p, '=', name, value) && SameTextAZ(name, "boundary") && !Unquoted(value).empty()) {
                FMultipart = true;
                FBoundary = Unquoted(value);
                break;
            }
        }
    }
    if (!FChunked && !FMultipart) {
        if (FResponse.IsHeaderPresent(efContentLength)) {
            FContentLength = DecimalLength(FResponse.GetHeaderValue(efContentLength));
            if (FContentLength < 0) {
                Fail(GetTranslatedText("IDS_42001"));
                return;
            }
            // Limits before work: a body that could never be held is refused at its head.
            if (MaxBodySize > 0 && FContentLength > MaxBodySize && !DeliverPartialData) {
                Fail(GetTranslatedText("IDS_42003"));
                return;
            }
        } else if (FResponse.StatusValue == 204 || FResponse.StatusValue == 304) {
            FContentLength = 0; // these never carry a body
        }
    }
    if (FMultipart) {
        RaiseResponse(FResponse, nullptr, 0, 0);
        if (FBoundary.rfind("--", 0) != 0)
            FBoundary = "--" + FBoundary;
    } else if (DeliverPartialData) {
        RaiseResponse(FResponse, nullptr, 0, 0);
    }
    if (FState != hcWaitingHeader)
        return; // the owner closed in its handler
    FState = hcReceivingBody;
    FReceiveBuffer->DeleteBuffer(static_cast<int32_t>(used));
    ProcessBody(Closing, CloseCode);
}

// A 401 within the retries goes back to connecting with the same request; answers whether it did. Not when
// a newer request waits for this one (kept connections): the 401 is then its answer, and the newer one goes.
bool THTTPProtocol::HandleAuthChallenge()
{
    if (FAuthAttempts >= MaxAuthRetries || RequestWaiting())
        return false;
    const uint8_t scheme = FResponse.AuthScheme;
    if (scheme == 2) {
        if (!FDigestAuth.SetChallenge(FResponse.AuthChallenge))
            return false;
        FDigestAnswered = true;
        FDigestMet = true;
    } else if (scheme == 1) {
        // No credentials to offer, or a Basic challenge after a Digest one for this same request: retrying
        // changes nothing, or would send the password in the clear where Digest was offered.
        if (FDigestMet || (UserName.empty() && Password.empty()))
            return false;
    } else {
        return false;
    }
    AuthType = scheme;
    ++FAuthAttempts;
    FRequest = FSentRequest;
    FBodyEndsAtClose = false;
    Disconnect();
    FState = hcConnecting;
    // Even when the server closed first, ConnectOrSend makes a new connection: none is being made.
    FAwaitingConnect = false;
    Post(&THTTPProtocol::ConnectOrSend);
    return true;
}

void THTTPProtocol::ProcessBody(bool Closing, int CloseCode)
{
    if (FChunked) {
        ProcessChunks();
    } else if (FMultipart) {
        FBodyBuffer->AppendBuffer(FReceiveBuffer->Data.data(), FReceiveBuffer->GetSize());
        FReceiveBuffer->ClearBuffer(false);
    }
    if (FState == hcFailed || FState == hcClosed)
        return;
    if (FMultipart)
        ProcessMultipart();
    else if (!FChunked)
        ProcessPlainBody(Closing, CloseCode);
    if (FState != hcFailed && BodyLimit() > 0 && FBodyBuffer->GetSize() > BodyLimit()) {
        FBodyBuffer->ClearBuffer(true);
        Fail(GetTranslatedText("IDS_42003"));
    }
}

void THTTPProtocol::ProcessChunks()
{
    const uint8_t* data = FReceiveBuffer->Data.data();
    const int64_t len = FReceiveBuffer->GetSize();
    int64_t pos = 0;
    auto malformed = [this] {
        HandOutDecoded();
        Fail(GetTranslatedText("IDS_42001"));
    };
    while (FState == hcReceivingBody) {
        // A chunk's data is taken as it comes, so a large chunk never waits whole among the unparsed bytes.
        if (FChunkLeft > 0) {
            const int64_t take = std::min(FChunkLeft, len - pos);
            if (take == 0)
                break;
            FBodyBuffer->AppendBuffer(data + pos, static_cast<int32_t>(take));
            pos += take;
            FChunkLeft -= take;
            if (FChunkLeft > 0 || (BodyLimit() > 0 && FBodyBuffer->GetSize() > BodyLimit()))
                break;
        }
        if (FChunkLeft == 0) {
            if (len - pos < 2)
                break;
            if (data[pos] != '\r' || data[pos + 1] != '\n') {
                malformed();
                break;
            }
            pos += 2;
            FChunkLeft = -1;
            continue;
        }
        const int64_t end = LineEnd(data, len, pos);
        if (end < 0) {
            if (len - pos > static_cast<int64_t>(kMaxHTTPChunkLine))
                malformed();
            break;
        }
        std::string_view line = LineText(data, pos, end);
        line = line.substr(0, line.find(';'));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty()) {
            pos = end; // a stray empty line between chunks
            continue;
        }
        const int64_t size = ChunkSize(line);
        if (size < 0) {
            malformed();
            break;
        }
        if (size == 0) {
            // The trailer section up to its empty line is consumed whole, or not at all yet.
            int64_t at = end, stop = -1;
            while (stop < 0) {
                const int64_t e = LineEnd(data, len, at);
                if (e < 0)
                    break;
                if (LineText(data, at, e).empty())
                    stop = e;
                at = e;
            }
            if (stop < 0) {
                if (len - end > MaxTrailers)
                    malformed();
                break;
            }
            pos = stop;
            if (FMultipart || DeliverPartialData)
                HandOutDecoded();
            else
                RaiseResponse(FResponse, FBodyBuffer->Data.data(), FBodyBuffer->GetSize(), ConnectionMode != 0 ? 2 : 1);
            FBodyBuffer->ClearBuffer(false);
            if (ConnectionMode == 0) {
                // This connection only: from its handler the owner may have asked for the next one already.
                FExecutor->Execute([this, connection = FConnection] {
                    if (connection == FConnection)
                        Disconnect();
                });
            }
            if (FState == hcReceivingBody)
                ResponseComplete();
            break;
        }
        pos = end;
        FChunkLeft = size;
    }
    if (FState == hcFailed)
        return;
    FReceiveBuffer->DeleteBuffer(static_cast<int32_t>(pos));
    if (!FMultipart) // ProcessBody cuts the parts
        HandOutDecoded();
}

// What the chunks decoded so far goes out as a read that ended here would hand it out: the parts of a
// multipart body, or the piece of a body whose pieces go out as they come. So the end of the body, or a
// malformed chunk after it, changes nothing of what came before.
void THTTPProtocol::HandOutDecoded()
{
    if (FMultipart) {
        ProcessMultipart();
    } else if (DeliverPartialData && FBodyBuffer->GetSize() > 0) {
        RaiseResponse(FResponse, FBodyBuffer->Data.data(), FBodyBuffer->GetSize(), 2);
        FBodyBuffer->ClearBuffer(false);
    }
}

void THTTPProtocol::ProcessPlainBody(bool Closing, int CloseCode)
{
    // Bytes past the announced length belong to no body of ours.
    int64_t take = FReceiveBuffer->GetSize();
    if (FContentLength >= 0)
        take = std::min(take, FContentLength - FDelivered - FBodyBuffer->GetSize());
    if (take > 0) {
        FBodyBuffer->AppendBuffer(FReceiveBuffer->Data.data(), static_cast<int32_t>(take));
        FReceiveBuffer->DeleteBuffer(static_cast<int32_t>(take));
    }
    if (FState == hcComplete)
        return;
    if (DeliverPartialData) {
        if (FBodyBuffer->GetSize() > 0) {
            FDelivered += FBodyBuffer->GetSize();
            RaiseResponse(FResponse, FBodyBuffer->Data.data(), FBodyBuffer->GetSize(), 2);
            FBodyBuffer->ClearBuffer(false);
        }
        if (FContentLength >= 0 && FDelivered >= FContentLength)
            ResponseComplete();
        else if (FContentLength < 0)
            FBodyEndsAtClose = !Closing;
        if (Closing && FContentLength < 0 && FState == hcReceivingBody) {
            if (CloseCode != 0)
                Fail(ConnectErrorText(CloseCode));
            else
                ResponseComplete();
        }
        return;
    }
    if (FContentLength >= 0) {
        if (FBodyBuffer->GetSize() >= FContentLength) {
            RaiseResponse(FResponse, FBodyBuffer->Data.data(), FContentLength, 1);
            FBodyBuffer->ClearBuffer(false);
            FDelivered = FContentLength; // what follows belongs to no body of ours
            if (FState == hcReceivingBody)
                ResponseComplete();
        }
        return;
    }
    if (!Closing) {
        FBodyEndsAtClose = true;
        return;
    }
    // Only an orderly close ends a body without a length; a reset cut it short.
    if (CloseCode != 0) {
        FBodyBuffer->ClearBuffer(false);
        Fail(ConnectErrorText(CloseCode));
        return;
    }
    RaiseResponse(FResponse, FBodyBuffer->Data.data(), FBodyBuffer->GetSize(), 1);
    FBodyBuffer->ClearBuffer(false);
    ResponseComplete();
}

void THTTPProtocol::ProcessMultipart()
{
    const String separator = CustomBoundary.empty() ? FBoundary : CustomBoundary;
    const AnsiString sep = StringToAnsi(separator);
    const String bare = separator.rfind("--", 0) == 0 ? separator.substr(2) : separator;
    auto isSeparatorLine = [&](std::string_view line) {
        return SameTextAZ(line, separator) || SameTextAZ(line, "--" + separator) || SameTextAZ(line, "--" + bare);
    };
    // Finds the next separator line from `from`: its start and the end of its line, or false.
    auto findSeparator = [&](int64_t from, int64_t& start, int64_t& lineEnd) {
        const uint8_t* data = FBodyBuffer->Data.data();
        const int64_t len = FBodyBuffer->GetSize();
        while (from < len) {
            int64_t at = FindBytes(data + from, len - from, sep);
            if (at < 0)
                return false;
            at += from;
            // A leading "--" before the separator belongs to its line.
            int64_t lineStart = at;
            if (lineStart >= 2 && data[lineStart - 1] == '-' && data[lineStart - 2] == '-')
                lineStart -= 2;
            const int64_t e = LineEnd(data, len, at);
            if (e < 0)
                return false;
            if (isSeparatorLine(Trim2(LineText(data, lineStart, e)))) {
                start = lineStart;
                lineEnd = e;
                return true;
            }
            from = at + 1;
        }
        return false;
    };
    int64_t pos = static_cast<int64_t>(FMultipartPos);
    while (FState != hcClosed && FState != hcFailed && !sep.empty()) {
        int64_t sepStart, headerStart;
        if (!findSeparator(pos, sepStart, headerStart))
            break;
        const uint8_t* data = FBodyBuffer->Data.data();
        const int64_t len = FBodyBuffer->GetSize();
        THTTPMessage part;
        const int64_t headerLen = ParseHTTPMessage(data + headerStart, len - headerStart, &part);
        if (headerLen < 0)
            break;
        const int64_t dataStart = headerStart + headerLen;
        if (part.IsHeaderPresent(efContentLength)) {
            const int64_t size = DecimalLength(part.GetHeaderValue(efContentLength));
            if (size < 0) {
                Fail(GetTranslatedText("IDS_42001"));
                break;
            }
            if (len - dataStart < size)
                break;
            RaiseResponse(part, data + dataStart, size, 2);
            pos = dataStart + size;
        } else {
            int64_t next, nextEnd;
            if (!findSeparator(dataStart, next, nextEnd))
                break;
            int64_t stop = next;
            if (stop - 2 >= dataStart && data[stop - 2] == '\r' && data[stop - 1] == '\n')
                stop -= 2;
            RaiseResponse(part, data + dataStart, stop - dataStart, 2);
            pos = next;
        }
    }
    if (FState == hcFailed || FState == hcClosed)
        return;
    FBodyBuffer->DeleteBuffer(static_cast<int32_t>(pos));
    FMultipartPos = 0;
}

void THTTPProtocol::ResponseComplete()
{
    FState = hcComplete;
    FBodyEndsAtClose = false;
    ++FResponsesOnConnection;
    if (FIdleTimer)
        FIdleTimer->Timer.cancel();
    if (ConnectionMode == 0)
        return;
    // Nothing more goes out on a connection the server is ending: the next request takes a new one.
    if (!FInClose && ServerEndsConnection(FResponse))
        Disconnect();
    Post(&THTTPProtocol::ConnectOrSend);
}

// ---- Reporting

void THTTPProtocol::Fail(const String& Text)
{
    // Data already on its way after a failure must not report the same request again.
    if (FState == hcFailed)
        return;
    ReportError(Text);
    FState = hcFailed;
}

void THTTPProtocol::ReportError(const String& Text)
{
    THTTPMessage m;
    m.Kind = 2;
    m.StatusCode = ErrorStatus;
    m.StatusValue = ErrorStatus;
    m.StatusClass = 4;
    m.Success = false;
    m.ReasonPhrase = Text;
    RaiseResponse(m, nullptr, 0, 0);
}

void THTTPProtocol::RaiseResponse(const THTTPMessage& Message, const void* Data, int64_t Len, int Part)
{
    THTTPResponseData d;
    d.Data = static_cast<const uint8_t*>(Data);
    d.Len = Data ? Len : 0;
    Guard([&] {
        if (OnResponse)
            OnResponse(*this, Message, d, Part);
    });
}

template <class F>
void THTTPProtocol::Guard(F&& Raise)
{
    RaiseGuarded(*this, OnBgException, Raise, [this] { Disconnect(); });
}

void THTTPProtocol::ArmIdleTimer()
{
    if (IdleTimeout == 0)
        return;
    if (!FIdleTimer)
        FIdleTimer = std::make_unique<TTimer>(TMessageLoop::Current()->Context());
    FIdleTimer->Timer.expires_after(std::chrono::milliseconds(IdleTimeout));
    FIdleTimer->Timer.async_wait([this, alive = FIdleTimer->Alive](const asio::error_code& ec) {
        if (ec || !*alive)
            return;
        if (FState == hcConnecting || FState == hcWaitingHeader || FState == hcReceivingBody) {
            Fail(ConnectErrorText(ETIMEDOUT));
            Disconnect();
        }
    });
}

} // namespace fc
