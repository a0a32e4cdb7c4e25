// The HTTP/1.1 vocabulary and message handling: the tables of methods, versions, status codes and header
// names; THTTPMessage, the parsed header block of a request or response; the client side of digest
// authentication; and the URL helpers. Nothing of these touches a socket: the parser takes bytes.
// Last, THTTPProtocol, the event-driven HTTP/1.1 client built on them.
#pragma once

#include "UBaseTypes.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace fc {

// ---- Vocabulary (each enumeration from 0; 0 is the unknown value)

enum THTTPRequestMethod : uint8_t {
    rmUnknown, rmOptions, rmGet, rmHead, rmPost, rmPut, rmPatch, rmDelete, rmTrace, rmConnect,
    rmSubscribe, rmRenew, rmUnsubscribe,
};
enum THTTPGeneralHeaderField : uint8_t {
    gfUnknown, gfCacheControl, gfConnection, gfDate, gfPragma, gfTrailer, gfTransferEncoding, gfUpgrade,
    gfVia, gfWarning,
};
enum THTTPRequestHeaderField : uint8_t {
    qfUnknown, qfAccept, qfAcceptCharset, qfAcceptEncoding, qfAcceptLanguage, qfAuthorization, qfExpect,
    qfFrom, qfHost, qfIfMatch, qfIfModifiedSince, qfIfNoneMatch, qfIfRange, qfIfUnmodifiedSince,
    qfMaxForwards, qfProxyAuthorization, qfRange, qfRefer, qfTE, qfUserAgent,
};
enum THTTPResponseHeaderField : uint8_t {
    pfUnknown, pfAcceptRanges, pfAge, pfETag, pfLocation, pfProxyAuthenticate, pfRetryAfter, pfServer,
    pfVary, pfWWWAuthenticate,
};
enum THTTPEntityHeaderField : uint8_t {
    efUnknown, efAllow, efContentEncoding, efContentLanguage, efContentLength, efContentLocation,
    efContentMD5, efContentRange, efContentType, efExpires, efLastModified,
};

// Lookups by name ignore case and give 0 for an unknown name; lookups by value give "" outside the table.
THTTPRequestMethod HTTPRequestMethodFromName(const String& Name);
String HTTPRequestMethodName(THTTPRequestMethod Method);
uint8_t HTTPVersionFromText(const String& Text);               // "1.0" 1, "1.1" 2
String HTTPVersionText(uint8_t Version);
uint16_t HTTPStatusCodeFromText(const String& Text);           // one of the 40 accepted codes, else 0
THTTPGeneralHeaderField HTTPGeneralHeaderFieldFromName(const String& Name);
THTTPRequestHeaderField HTTPRequestHeaderFieldFromName(const String& Name);
THTTPResponseHeaderField HTTPResponseHeaderFieldFromName(const String& Name);
THTTPEntityHeaderField HTTPEntityHeaderFieldFromName(const String& Name);
String HTTPGeneralHeaderFieldName(THTTPGeneralHeaderField Field);
String HTTPRequestHeaderFieldName(THTTPRequestHeaderField Field);
String HTTPResponseHeaderFieldName(THTTPResponseHeaderField Field);
String HTTPEntityHeaderFieldName(THTTPEntityHeaderField Field);

// 0 no start line (no space), 1 request line (a known method first), 2 status line ("HTTP" first).
uint8_t StartLineKind(const String& Line);

// ---- Parsed header blocks

struct THTTPGeneralHeader {
    THTTPGeneralHeaderField Field = gfUnknown;
    String FieldValue;
};
struct THTTPRequestHeader {
    THTTPRequestHeaderField Field = qfUnknown;
    String FieldValue;
};
struct THTTPResponseHeader {
    THTTPResponseHeaderField Field = pfUnknown;
    String FieldValue;
};
struct THTTPEntityHeader {
    THTTPEntityHeaderField Field = efUnknown;
    String FieldValue;
};

class THTTPMessage {
public:
    TStringArray Lines;                            // trimmed, non-empty header lines in arrival order
    std::vector<THTTPGeneralHeader> GeneralHeaders;
    std::vector<THTTPRequestHeader> RequestHeaders;
    std::vector<THTTPResponseHeader> ResponseHeaders;
    std::vector<THTTPEntityHeader> EntityHeaders;
    uint8_t Kind = 0;                              // 0 none, 1 request, 2 response
    uint8_t Version = 0;                           // 0 unknown, 1 HTTP/1.0, 2 HTTP/1.1
    THTTPRequestMethod Method = rmUnknown;
    String URI;                                    // of a request, decoded with URLDecodeForm
    uint16_t StatusCode = 0;                       // 0 when not in the table
    int32_t StatusValue = -1;
    uint8_t StatusClass = 0;                       // 1 to 5
    bool Success = false;
    String ReasonPhrase;
    uint8_t AuthScheme = 0;                        // from "WWW-Authenticate": 0 none, 1 Basic, 2 Digest
    String AuthChallenge;
    String RawURI;                                 // of a request, the target as sent (the server splits it)

    void Clear();
    bool IsHeaderPresent(THTTPEntityHeaderField Field) const;
    // The value of the first header of the field; empty when there is none.
    String GetHeaderValue(THTTPGeneralHeaderField Field) const;
    String GetHeaderValue(THTTPEntityHeaderField Field) const;
    String GetHeaderValue(THTTPRequestHeaderField Field) const;
    // Any header line by name (ignoring case), known to the tables or not; empty when there is none.
    String FindHeaderLine(const String& Name) const;
};

// The length of the header block at the start of Data, its empty line included, or -1 while the block
// is incomplete. A line ends at LF (a CR right before it belongs to the line end); the block ends at the
// first empty line, so only CR LF CR LF or LF LF (or a mix) ends it: a CR alone never ends a line.
// With ScanFrom, the search resumes there (a line start) and, while incomplete, stores where the
// unfinished line starts, so a reader growing its buffer scans each byte once.
int64_t FindHTTPHeaderEnd(const void* Data, int64_t Len, int64_t* ScanFrom = nullptr);
// Parses the header block at the start of Data into Message: the bytes used, or -1 (Message cleared)
// when there is no data, no message or no complete block yet. A CR inside a line reads as a space.
int64_t ParseHTTPMessage(const void* Data, int64_t Len, THTTPMessage* Message);

// ---- Digest authentication (client side, MD5, quality of protection "auth")

class THTTPDigestAuthentication {
public:
    String Challenge;   // the last accepted challenge
    String UserName;
    String Password;
    int32_t NonceCount = 0;

    // Accepts a challenge with "realm" and "nonce" whose algorithm, when given, is MD5.
    bool SetChallenge(const String& AChallenge);
    // "Authorization: Digest ..." for the request, or empty when the challenge's qop excludes "auth".
    String MakeAuthentication(THTTPRequestMethod Method, const String& URI);
};

// The text without the blanks (control characters and spaces) at either end, as header values are read.
String HTTPTrimmed(std::string_view Text);
// The longest chunk-size line (with its extensions) either side of a connection reads.
constexpr size_t kMaxHTTPChunkLine = 4096;

// A parameter of a challenge text (name ignoring case, value trimmed and unquoted); empty when absent.
String HTTPChallengeParam(const String& Challenge, const String& Name);

// ---- URLs

// "+" becomes a space, then %XX (bytes of UTF-8 text) and %uXXXX (a UTF-16 unit) are decoded.
String URLDecodeForm(const String& Text);
// Characters <, >, ", those of code 32 or less and those of 128 or more become %XX of their UTF-8 bytes.
String URLEncode(const String& Text);

enum TIPVersion : uint8_t { ipV4 = 0, ipV6 = 1 };

struct TURLData {
    String Protocol;
    String Address;
    String Port;
    String Params;      // path and document, then "?" and the query when there is one
    String Username;
    String Password;
    TIPVersion IPVersion = ipV4;

    void Parse(const String& URL);
};

// The host of the URL, in "[" "]" when it is an IPv6 address.
String HostFromURL(const String& URL);

// ---- HTTP client

class TBuffer;
class TDeferredExecute;

// hsNormal: a TTCPSocket on the owner's thread; hsThreaded: a buffered TTCPSocketThread on the process's
// socket pool and "Socket Thread" scheduler.
enum THTTPSocketType { hsNormal, hsThreaded };

// The connection under the client, so that the reader never touches a socket: the two socket types are
// transports of this shape, and a test or fuzz driver can script one of its own. Calls come from the
// client's thread; the events go back to it there, never inside one of these calls. Every Connect makes
// a new connection, numbered from 1; an event names the connection it speaks of.
class THTTPClientTransport {
public:
    using TConnectionEvent = std::function<void(uint32_t Connection, int ErrorCode)>;

    virtual ~THTTPClientTransport() = default;

    // 0 when the connect is under way (OnConnected tells how it went); else why it was refused at once.
    virtual int Connect(const String& Host, int32_t Port) = 0;
    // Ends the connection at once, dropping what is unread; false when there was none to end. A connection
    // that was made still raises OnDisconnected.
    virtual bool Close() = 0;
    // Made, not closed, and not being closed.
    virtual bool Connected() const = 0;
    virtual void Send(const void* Data, int32_t Len) = 0;
    // Appends what arrived to Buffer; the count.
    virtual int32_t Receive(TBuffer& Buffer) = 0;

    TConnectionEvent OnConnected;        // 0, or why the connect failed
    std::function<void()> OnDataAvailable;
    TConnectionEvent OnDisconnected;     // a connection that was made has ended: its close code
    // An event handler threw; CanClose comes preset to false.
    std::function<void(const std::exception& E, bool& CanClose)> OnBgException;
};

struct THTTPRequestData {
    String URL;                          // percent-encoded
    THTTPRequestMethod Method = rmUnknown;
    TStringArray Headers;                // extra header lines, without line ends
    TBytes Data;                         // a body
    bool DataAssigned = false;

    void Clear() { *this = THTTPRequestData(); }
};

// Bytes handed to OnResponse, valid only during the event.
class THTTPResponseData {
public:
    const uint8_t* Data = nullptr;
    int64_t Len = 0;

    AnsiString DataAnsiString() const;   // the bytes as they are
    String DataStringAnsi() const;       // the bytes read in the ANSI code page
};

// A small GET client for one server. Everything it does runs on the thread that created it (which must
// run its message loop): its steps are posted there, and in threaded mode the transport's events are
// handed there too, so its state is never touched by two threads. Errors arrive as OnResponse with a
// made-up message of status 499 whose ReasonPhrase says what went wrong.
class THTTPProtocol {
public:
    using TNotifyEvent = std::function<void(THTTPProtocol& Sender, int ErrorCode)>;
    using TDataReceivedEvent = std::function<void(THTTPProtocol& Sender, int32_t Count)>;
    // Part 0: a header without body; 1: a complete body; 2: one piece or part of a body.
    using TResponseEvent = std::function<void(THTTPProtocol& Sender, const THTTPMessage& Message,
                                              const THTTPResponseData& Data, int Part)>;
    using TBgExceptionEvent = std::function<void(THTTPProtocol& Sender, const std::exception& E, bool& CanClose)>;

    // States.
    enum : int { hcClosed = 0, hcConnecting, hcWaitingHeader, hcReceivingBody, hcComplete, hcFailed };
    // Status of the made-up error answers.
    static constexpr int ErrorStatus = 499;
    static constexpr int64_t DefaultMaxUnparsedSize = 10 * 1024 * 1024;

    explicit THTTPProtocol(THTTPSocketType SocketType = hsNormal);
    // Over a transport of the caller's, which reports itself as hsNormal.
    explicit THTTPProtocol(std::unique_ptr<THTTPClientTransport> Transport);
    // On the creating thread; no event is raised afterwards.
    ~THTTPProtocol();
    THTTPProtocol(const THTTPProtocol&) = delete;
    THTTPProtocol& operator=(const THTTPProtocol&) = delete;

    // Settings.
    bool DeliverPartialData = false;   // hand every body piece to OnResponse at once
    int ConnectionMode = 0;            // 0 "Close", 1 "Keep-Alive", other: an empty value
    String Address;                    // server address or URL; its host is used
    int32_t Port = 80;
    int AuthType = 1;                  // 1 basic, 2 digest; a 401 sets it
    String UserName, Password;         // basic credentials, sent from the first request while AuthType is 1
    int MaxAuthRetries = 2;
    bool AllowChunked = true;
    bool AllowMultipart = true;
    String CustomBoundary;             // a multipart separator that wins over the announced one
    // Received bytes that cannot be parsed yet (a head, a chunk-size line, a multipart part waiting for its
    // separator) past this end the response with "IDS_42003".
    int64_t MaxUnparsedSize = DefaultMaxUnparsedSize;
    // A body past this ends the response with "IDS_42003"; 0: no limit of its own.
    int64_t MaxBodySize = 0;
    // Milliseconds a connection may stay silent while a response is awaited; 0: no limit.
    uint32_t IdleTimeout = 0;

    THTTPDigestAuthentication& DigestAuth() { return FDigestAuth; }
    THTTPSocketType SocketType() const { return FSocketType; }
    int State() const { return FState; }
    // Received bytes held that cannot be parsed yet: what MaxUnparsedSize bounds.
    int64_t UnparsedSize() const;

    // Events, on the creating thread.
    TNotifyEvent OnConnected;
    TDataReceivedEvent OnDataReceived;
    TResponseEvent OnResponse;
    TNotifyEvent OnDisconnected;
    TBgExceptionEvent OnBgException;

    // A GET of URL with extra header lines; it goes out when the connection is ready (in keep-alive
    // mode after the running response). In close mode the current connection is closed first. When the
    // server ends a kept connection, a waiting request goes out on a new one; a request it took and did
    // not answer is sent once more on a new one, or reported.
    void Get(const String& URL, const TStringArray& Headers = {});
    void Disconnect();
    void DisconnectDelayed();

private:
    struct TTimer;

    // Steps, on the owner thread.
    void ConnectOrSend();
    void SendRequest();
    void ConnectAnew();
    void Connected(uint32_t Connection, int ErrorCode);
    void ConnectFailed(int ErrorCode);
    void DataAvailable();
    void Disconnected(uint32_t Connection, int ErrorCode);
    void ConnectionLost(int ErrorCode);
    void ProcessResponse(bool Closing, int CloseCode = 0);
    void ParseHeader(bool Closing, int CloseCode);
    bool HandleAuthChallenge();
    void ProcessBody(bool Closing, int CloseCode);
    void ProcessChunks();
    void HandOutDecoded();
    void ProcessPlainBody(bool Closing, int CloseCode);
    void ProcessMultipart();
    void ResponseComplete();
    void Fail(const String& Text);
    void ReportError(const String& Text);
    void RaiseResponse(const THTTPMessage& Message, const void* Data, int64_t Len, int Part);
    template <class F>
    void Guard(F&& Raise);
    void Post(void (THTTPProtocol::*Step)());
    bool TransportConnected() const;
    bool RequestWaiting() const;
    int64_t BodyLimit() const;
    void ArmIdleTimer();

    THTTPProtocol(THTTPSocketType SocketType, std::unique_ptr<THTTPClientTransport> Transport);

    const THTTPSocketType FSocketType;
    std::unique_ptr<TDeferredExecute> FExecutor;
    std::unique_ptr<THTTPClientTransport> FTransport;
    std::unique_ptr<TBuffer> FReceiveBuffer;
    std::unique_ptr<TBuffer> FBodyBuffer;
    THTTPRequestData FRequest;
    THTTPRequestData FSentRequest;
    THTTPMessage FResponse;
    THTTPDigestAuthentication FDigestAuth;
    int FState = hcClosed;
    bool FBodyEndsAtClose = false;
    bool FChunked = false;
    bool FMultipart = false;
    String FBoundary;
    int64_t FContentLength = -1;               // -1: none
    int64_t FDelivered = 0;                    // body bytes handed out piecewise
    size_t FMultipartPos = 0;
    int64_t FChunkLeft = -1;                   // of the chunk being read, then 0 for its CR LF; -1: a size line
    int64_t FHeadScan = 0;                     // where the search for the end of the head goes on
    int FAuthAttempts = 0;
    bool FDigestAnswered = false;              // a Digest challenge was accepted: Digest answers can be made
    bool FDigestMet = false;                   // this request met a Digest challenge: no way back to Basic
    bool FDisconnecting = false;               // the current connection was asked to close
    // Connections asked for so far; the transport's events name theirs, so a late word about an earlier
    // connection is told apart.
    uint32_t FConnection = 0;
    bool FAwaitingConnect = false;             // the current connection is being made
    bool FInClose = false;                     // the transport's close is being handled
    int FResponsesOnConnection = 0;
    bool FResent = false;                      // the request went again after a close that left it unanswered
    std::unique_ptr<TTimer> FIdleTimer;
};

} // namespace fc
