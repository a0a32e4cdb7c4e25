/*
 * Serves an HTTP API. TBaseHTTPApiServer starts a THTTPConnectionServer whose handler,
 * HandleCommandGet, splits the decoded request path into segments. It then creates an auth
 * session, checks one, or, after optional authentication, passes the rest to HandleRequest, whose
 * base version returns false so that the request ends as 404. THTTPAuthSessionList keeps sessions
 * in a list ordered by use, with lookups by ID, by nonce and by owner address; it is capped by
 * MaxSessions and pruned by a shared timer. Clients prove a session with a hash of its nonce, user
 * name and password, and TResponseParameters builds the name=value text answers.
 */
#include "UBaseHTTPApiServer.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UFuncoesSubstrings.h"
#include "UHTTPProtocol.h"
#include "USharedTimer.h"
#include "USockets.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace fc {

namespace {

constexpr int32_t SweepInterval = 5000;
// The sessions a sweep takes out under one hold of the lock.
constexpr size_t SweepSlice = 1024;

// A whole decimal Integer, with an optional sign.
bool TryParseInteger(const String& text, int32_t& value)
{
    // strtoll would skip leading spaces, so the first character is checked as well: "+7" and "-7"
    // pass, while " 7", "", "7x" and values outside int32_t fail.
    if (text.empty()) return false;
    // Reset so that only an ERANGE from this call is seen.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < INT32_MIN || v > INT32_MAX) return false;
    if (!(text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'))) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Every piece between two "/" is a segment, empty ones included; the rest after the last is the last.
TStringArray SplitSegments(const String& path)
{
    // For example, "a//b/" gives "a", "", "b", ""; an empty path gives one empty segment.
    TStringArray segments;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == String::npos) {
            segments.push_back(path.substr(start));
            return segments;
        }
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// The request path as the routes see it: decoded, trimmed, without its leading "/".
String RoutePath(const THTTPRequestInfo& request)
{
    String path = HTTPTrimmed(URLDecodeForm(request.Document));
    // One leading character is removed after trimming, so "/api/x" becomes "api/x".
    if (!path.empty()) path.erase(0, 1);
    return path;
}

} // namespace

// ---- Sessions

THTTPAuthSessionList::THTTPAuthSessionList()
{
    SweepTimer = CreateSharedTimer();
    SweepTimer->SetInterval(SweepInterval);
    // The callback captures this, so the list must stay at one address while the timer is armed.
    SweepTimer->SetOnTimer([this](TSharedTimer&) { Sweep(); });
    SweepTimer->Start();
}

THTTPAuthSessionList::~THTTPAuthSessionList()
{
    if (SweepTimer) {
        // Disarmed first, so that a list freed off its thread can never be swept afterwards.
        SweepTimer->SetOnTimer(nullptr);
        SweepTimer->Stop();
        // Release errors are swallowed because a destructor must not throw.
        try {
            ReleaseSharedTimer(SweepTimer);
        } catch (...) {
        }
    }
}

// Takes the session out of the ID, nonce and owner indexes but not out of FByUse, which owns it;
// callers erase it or splice it away afterwards, so no index is left pointing at a freed session.
void THTTPAuthSessionList::Unindex(TLiveSession& Session)
{
    FByID.erase(Session.ID);
    FByNOnce.erase(&Session);
    FOwners.Leave(Session);
}

THTTPAuthSessionData THTTPAuthSessionList::CreateSession(const TAdmissionAddress& Owner)
{
    std::lock_guard g(Lock);
    // Evicts one session per pass until there is room; a MaxSessions of 0 means no limit.
    while (MaxSessions > 0 && FByUse.size() >= MaxSessions) {
        // The newcomer's own address holds the most when none is chosen: its own session unused for longest goes.
        const TAddressPlaces::TChoice choice = FOwners.ForNewcomer(Owner);
        TAddressPlace* place = choice.Place ? choice.Place : FOwners.OldestOf(Owner);
        // The place is cast back to the session it belongs to. InOrder is that session's own
        // iterator in FByUse, so the erase needs no search.
        const auto leaving = static_cast<TLiveSession*>(place)->InOrder;
        Unindex(*leaving);
        FByUse.erase(leaving);
    }
    THTTPAuthSessionData session;
    session.ID = ++LastID;
    // Drawn again until no live session holds the same nonce, so a nonce names at most one
    // session.
    do {
        session.NOnce = CreateRandomToken();
    } while (FByNOnce.contains(std::string_view(session.NOnce)));
    session.LastUse = TickCount();
    // Only the data part is assigned into the new list node.
    static_cast<THTTPAuthSessionData&>(FByUse.emplace_back()) = std::move(session);
    const auto added = std::prev(FByUse.end());
    // The node keeps its own iterator so that Refresh and eviction can move or erase it in
    // constant time.
    added->InOrder = added;
    // If any index insert throws, the partial entries and the node are removed before rethrowing.
    try {
        FByID.emplace(added->ID, added);
        FByNOnce.insert(&*added);
        FOwners.Take(*added, Owner);
    } catch (...) {
        Unindex(*added);
        FByUse.erase(added);
        throw;
    }
    // The caller gets a copy, taken while the lock is still held.
    return *added;
}

THTTPAuthSessionData* THTTPAuthSessionList::FindSession(int32_t ID)
{
    // Takes no lock: the caller must hold Lock, as Authenticate does, and the pointer is only
    // valid while the lock is held, since Sweep may free the session.
    const auto found = FByID.find(ID);
    return found == FByID.end() ? nullptr : &*found->second;
}

void THTTPAuthSessionList::Refresh(THTTPAuthSessionData& Session)
{
    TLiveSession& live = static_cast<TLiveSession&>(Session);
    live.LastUse = TickCount();
    // Also expects the caller to hold Lock. Moving the session to the back, the newest end, keeps
    // FByUse sorted by last use for Sweep.
    FByUse.splice(FByUse.end(), FByUse, live.InOrder);
    FOwners.Renew(live);
}

bool THTTPAuthSessionList::NOnceExists(const String& NOnce)
{
    std::lock_guard g(Lock);
    return FByNOnce.contains(std::string_view(NOnce));
}

void THTTPAuthSessionList::Sweep()
{
    // In the order of use the idle ones come first: the pass ends at the first still in use. The lock is let go
    // between slices, so no request waits long on a sweep of many.
    for (bool more = true; more;) {
        TUseOrder expired;
        {
            std::lock_guard g(Lock);
            const uint32_t now = TickCount();
            auto end = FByUse.begin();
            size_t taken = 0;
            for (; end != FByUse.end() && taken < SweepSlice && TickDiff(end->LastUse, now) > TimeOut;
                 ++end, ++taken)
                Unindex(*end);
            // A full slice means more expired sessions may remain, so the loop locks again: 2500
            // expired sessions take passes of 1024, 1024 and 452.
            more = taken == SweepSlice;
            // Expired nodes move into a local list that is destroyed at the end of the loop body,
            // outside the lock.
            expired.splice(expired.end(), FByUse, FByUse.begin(), end);
        }
        // Freed here, after the lock.
    }
}

// ---- Text answers

void TResponseParameters::AddStringParam(const String& Name, const String& Value)
{
    Items.Add(new TResponseParameter{Name, Value});
}

void TResponseParameters::AddIntegerParam(const String& Name, int64_t Value)
{
    AddStringParam(Name, std::to_string(Value));
}

void TResponseParameters::AddBooleanParam(const String& Name, bool Value)
{
    // Booleans are sent as upper-case TRUE or FALSE.
    AddStringParam(Name, Value ? "TRUE" : "FALSE");
}

String TResponseParameters::MakeResponseText() const
{
    String text;
    for (const TResponseParameter* p : Items) {
        // Named items give "Name=Value" lines and unnamed items give the value alone; items with
        // neither are dropped, and every line ends in CRLF.
        if (!p->Name.empty()) text += p->Name + "=" + p->Value + "\r\n";
        else if (!p->Value.empty()) text += p->Value + "\r\n";
    }
    return text;
}

void TResponseParameters::WriteResponse(THTTPResponseInfo& AResponseInfo) const
{
    // Always status 200, with the text as the body.
    AResponseInfo.ResponseNo = 200;
    AResponseInfo.ContentText = MakeResponseText();
}

// ---- Server

TBaseHTTPApiServer::TBaseHTTPApiServer() : FSessions(std::make_unique<THTTPAuthSessionList>())
{
}

TBaseHTTPApiServer::~TBaseHTTPApiServer()
{
    StopServer();
}

void TBaseHTTPApiServer::SetActive(bool Value)
{
    if (Value == FActive.load()) return;
    // TLS is tried when SSLPort is positive or equals FreePort.
    if (Value) StartServer(SSLPort > 0 || SSLPort == FreePort);
    else StopServer();
    // Reflects whether a server actually runs, so after a failed start it stays false and a later
    // SetActive(true) tries again.
    FActive.store(FServer != nullptr);
}

uint16_t TBaseHTTPApiServer::BoundPort() const
{
    std::lock_guard g(FStateLock);
    return FServer ? FServer->BoundPort() : 0;
}

uint16_t TBaseHTTPApiServer::BoundSSLPort() const
{
    std::lock_guard g(FStateLock);
    return FServer ? FServer->BoundSSLPort() : 0;
}

String TBaseHTTPApiServer::LastStartError() const
{
    std::lock_guard g(FStateLock);
    return FLastStartError;
}

int TBaseHTTPApiServer::ConnectionCount() const
{
    std::lock_guard g(FStateLock);
    return FServer ? FServer->ConnectionCount() : 0;
}

uint64_t TBaseHTTPApiServer::PlacesTakenCount() const
{
    std::lock_guard g(FStateLock);
    return FServer ? FServer->PlacesTakenCount() : 0;
}

void TBaseHTTPApiServer::SetBodyLimit(const String& Path, int64_t MaxSize)
{
    std::lock_guard g(FStateLock);
    // Keyed by the route path as RoutePath gives it, without the leading '/', and looked up by
    // that exact key.
    FBodyLimits[Path] = MaxSize;
}

int64_t TBaseHTTPApiServer::GetMaxBodySize(const String& Path, const THTTPRequestInfo& ARequestInfo)
{
    (void)ARequestInfo;
    std::lock_guard g(FStateLock);
    const auto it = FBodyLimits.find(Path);
    // Paths without their own limit use the tuning default.
    return it != FBodyLimits.end() ? it->second : Tuning.DefaultMaxBodySize;
}

void TBaseHTTPApiServer::StartServer(bool UseSSL)
{
    StopServer();
    String error = TryStartServer(UseSSL);
    // Without TLS the plain port runs alone; the reason TLS failed stays readable.
    if (!error.empty() && UseSSL) {
        const String plainError = TryStartServer(false);
        // When the plain retry also fails, both errors are joined with "; ".
        if (!plainError.empty()) error += "; " + plainError;
    }
    std::lock_guard g(FStateLock);
    // An empty text records a successful start.
    FLastStartError = error;
}

String TBaseHTTPApiServer::TryStartServer(bool UseSSL)
{
    // Copies Tuning, so each start begins from the configured defaults.
    THTTPServerSettings settings = Tuning;
    settings.Port = static_cast<uint16_t>(Port);
    settings.UseSSL = UseSSL;
    settings.SSLPort = SSLPort > 0 ? static_cast<uint16_t>(SSLPort) : 0;
    // The certificate and key file names are fixed within the key folder, which defaults to the
    // shared SSL key root.
    const String folder = KeysRoot.empty() ? TSSLSettings::GetKeysRoot() : PathWithDelimiter(KeysRoot);
    settings.CertFile = folder + "SSLCert";
    settings.KeyFile = folder + "SSLKey";
    settings.RootCertFile = folder + "SSLRootCert";
    settings.CipherList = CipherList;

    auto server = std::make_unique<THTTPConnectionServer>(
        settings,
        [this](THTTPContext& context, THTTPRequestInfo& request, THTTPResponseInfo& response) {
            HandleCommandGet(context, request, response);
        },
        [this](const THTTPRequestInfo& request) { return GetMaxBodySize(RoutePath(request), request); }, OnLog);
    // A failed start returns its error text, and the unstarted server is destroyed on return.
    try {
        server->Start();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Could not start the HTTP server";
    }
    std::lock_guard g(FStateLock);
    // Published under the lock, so the getters see either no server or a started one.
    FServer = std::move(server);
    return {};
}

void TBaseHTTPApiServer::StopServer()
{
    std::unique_ptr<THTTPConnectionServer> server;
    {
        std::lock_guard g(FStateLock);
        // Taken out under the lock but destroyed outside it, because destruction waits for running
        // handlers, which may call getters that take FStateLock.
        server = std::move(FServer);
    }
    // Waits for every route at work; none of them may hold FStateLock meanwhile for long.
    server.reset();
    FActive.store(false);
}

String TBaseHTTPApiServer::GetQueryParam(const THTTPRequestInfo& ARequestInfo, const String& Name)
{
    String value;
    // A missing name gives an empty string, the same as an empty value.
    return FindDelimitedParam(ARequestInfo.QueryParams, '&', '=', Name, value) ? value : String();
}

bool TBaseHTTPApiServer::HasQueryParam(const THTTPRequestInfo& ARequestInfo, const String& Name)
{
    TStringArray items;
    SplitSeparatedText(ARequestInfo.QueryParams, items, '&');
    for (const String& item : items)
        if (SameTextAZ(HTTPTrimmed(std::string_view(item).substr(0, item.find('='))), Name)) return true;
    return false;
}

String TBaseHTTPApiServer::NextPathSegment(TStringArray& Path)
{
    // Removes and returns the first segment; an empty array gives an empty string.
    if (Path.empty()) return {};
    String first = std::move(Path.front());
    Path.erase(Path.begin());
    return first;
}

String MultipartPartHead(const String& Boundary, const String& ContentType, size_t Size)
{
    // Each part is the boundary line, the Content-Type and Content-Length headers, and a blank
    // line before the data.
    return Boundary + "\r\n" + HTTPEntityHeaderFieldName(efContentType) + ": " + ContentType + "\r\n" +
           HTTPEntityHeaderFieldName(efContentLength) + ": " + std::to_string(Size) + "\r\n\r\n";
}

bool TBaseHTTPApiServer::WriteMultipartHeader(THTTPContext& AContext, THTTPResponseInfo& AResponseInfo)
{
    (void)AContext;
    // Sets the multipart type with the shared Boundary before the header goes out; parts then
    // follow through WriteMultipartPart.
    AResponseInfo.ContentType = "multipart/x-mixed-replace; boundary=" + Boundary;
    return AResponseInfo.WriteHeader();
}

bool TBaseHTTPApiServer::WriteMultipartPart(const String& ContentType, const void* Data,
                                            THTTPResponseInfo& AResponseInfo, THTTPContext& AContext, size_t Size)
{
    (void)AResponseInfo;
    const String head = MultipartPartHead(Boundary, ContentType, Size);
    // The head and the data go out in one Write call.
    return AContext.Write(head.data(), head.size(), Data, Size);
}

bool TBaseHTTPApiServer::WriteMultipartPart(const String& ContentType, const TBytes& Data,
                                            THTTPResponseInfo& AResponseInfo, THTTPContext& AContext)
{
    return WriteMultipartPart(ContentType, Data.data(), AResponseInfo, AContext, Data.size());
}

bool TBaseHTTPApiServer::HandleRequest(const String& Segment, TStringArray& Path, THTTPResponseInfo& AResponseInfo,
                                       THTTPRequestInfo& ARequestInfo, THTTPContext& AContext)
{
    (void)Segment;
    (void)Path;
    (void)AResponseInfo;
    (void)ARequestInfo;
    (void)AContext;
    // The base class serves no routes, so a derived server must answer any path beyond the auth
    // ones, or the request ends as 404.
    return false;
}

bool TBaseHTTPApiServer::Authenticate(THTTPRequestInfo& ARequestInfo, THTTPResponseInfo& AResponseInfo)
{
    const String authData = GetQueryParam(ARequestInfo, "AuthData");
    int32_t sessionID = 0;
    // A missing or malformed AuthSession gives 400 before any lock is taken.
    if (!TryParseInteger(GetQueryParam(ARequestInfo, "AuthSession"), sessionID)) {
        AResponseInfo.ResponseNo = 400;
        return false;
    }
    // A zero or negative ID fails without setting a status.
    if (sessionID <= 0) return false;

    THTTPAuthSessionList& sessions = *FSessions;
    // Held across the lookup, the check and Refresh, so Sweep cannot free the session in between.
    std::lock_guard g(sessions.Lock);
    THTTPAuthSessionData* session = sessions.FindSession(sessionID);
    if (!session) {
        AResponseInfo.ResponseNo = 498;
        AResponseInfo.ContentText = "Invalid session ID";
        return false;
    }
    // The expected proof is the hash of "nonce:user:password", using this session's nonce.
    const String expected = TCrypt::Hash(session->NOnce + ":" + UserName + ":" + Password);
    if (!SameTextAZ(authData, expected)) {
        AResponseInfo.ResponseNo = 499;
        AResponseInfo.ContentText = "Invalid session auth";
        return false;
    }
    AResponseInfo.ResponseNo = 200;
    // Success renews the session, moving it to the newest end so the next sweeps skip it.
    sessions.Refresh(*session);
    return true;
}

void TBaseHTTPApiServer::HandleCommandGet(THTTPContext& AContext, THTTPRequestInfo& ARequestInfo,
                                          THTTPResponseInfo& AResponseInfo)
{
    // Only GET, POST and HEAD are served; any other method gets 501.
    if (ARequestInfo.Method != rmGet && ARequestInfo.Method != rmPost && ARequestInfo.Method != rmHead) {
        AResponseInfo.ResponseNo = 501;
        return;
    }
    // Decoded before splitting: an encoded "&" or "=" inside a value splits it.
    ARequestInfo.QueryParams = URLDecodeForm(ARequestInfo.QueryParams);
    // For example, "/Data/items/7" gives the segment "Data" and the remaining path "items", "7".
    TStringArray path = SplitSegments(RoutePath(ARequestInfo));
    const String segment = NextPathSegment(path);

    bool handled;
    if (SameTextAZ(segment, "CreateAuthSession")) {
        // Needs no authentication and is tied to the client's address for per-owner eviction; the
        // answer is "ID=" and "NONCE=" lines.
        const THTTPAuthSessionData session = FSessions->CreateSession(AdmissionAddressOf(AContext.RemoteIP()));
        TResponseParameters answer;
        answer.AddIntegerParam("ID", session.ID);
        answer.AddStringParam("NONCE", session.NOnce);
        answer.WriteResponse(AResponseInfo);
        handled = true;
    } else if (SameTextAZ(segment, "TervalonAuthentication") || SameTextAZ(segment, "Authentication")) {
        // Both names only check the session and answer with its status.
        handled = Authenticate(ARequestInfo, AResponseInfo);
    } else {
        // With AuthRequired set, a failed check ends the request with whatever status Authenticate
        // set.
        if (AuthRequired && !Authenticate(ARequestInfo, AResponseInfo)) return;
        handled = HandleRequest(segment, path, AResponseInfo, ARequestInfo, AContext);
    }
    // A refusal that set its own status (400, 498, 499) keeps it.
    if (!handled && !AResponseInfo.HeaderHasBeenWritten() && AResponseInfo.ResponseNo == 200)
        AResponseInfo.ResponseNo = 404;
}

} // namespace fc
