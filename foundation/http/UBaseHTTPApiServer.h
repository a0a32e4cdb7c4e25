// The HTTP API server both services derive from: it listens (plain port, optional TLS 1.2 port), splits
// each request path into segments, answers the session routes every service shares and hands every
// other request to the virtual HandleRequest. Also the answer helpers of the routes: name=value text
// answers and "multipart/x-mixed-replace" streams.
#pragma once

#include "UBaseTypes.h"
#include "UFuncoes.h"
#include "UHTTPConnectionServer.h"
#include "UListsLibrary.h"
#include "UWaitingConnections.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace fc {

class TSharedTimer;

// ---- Authentication sessions

class THTTPAuthSessionData {
public:
    int32_t ID = 0;        // from 1 upwards, never reused within one list
    String NOnce;          // 32 upper-case hexadecimal characters
    uint32_t LastUse = 0;  // tick of creation or of the last successful authentication
};

// The live sessions, found by number and by nonce and kept in the order of their last use, so opening, checking
// and sweeping out a session cost the same however many live. A shared timer of the creating thread sweeps out
// sessions idle for longer than TimeOut. At most MaxSessions live, so a flood of openings holds bounded memory:
// past that a new one takes the place of the session unused for longest of the address holding the most, or of
// its own address's when that holds the most, so a flood from one address ends its own sessions, not others'.
class THTTPAuthSessionList {
public:
    THTTPAuthSessionList();
    // On the creating thread (the sweep timer is released there).
    ~THTTPAuthSessionList();
    THTTPAuthSessionList(const THTTPAuthSessionList&) = delete;
    THTTPAuthSessionList& operator=(const THTTPAuthSessionList&) = delete;

    // Under Lock: a new session with the next ID and a nonce no other session has, opened by a client of Owner
    // (its address as AdmissionAddressOf gives it); a copy of it.
    THTTPAuthSessionData CreateSession(const TAdmissionAddress& Owner = {});
    // The session with that ID, or none. The caller holds Lock; the session stays valid while it does.
    THTTPAuthSessionData* FindSession(int32_t ID);
    // The caller holds Lock: the session, as FindSession gave it, is used now (LastUse, and its place in the
    // order of use).
    void Refresh(THTTPAuthSessionData& Session);
    // Under Lock: whether a session has that nonce (ignoring case).
    bool NOnceExists(const String& NOnce);
    // Frees every session idle for more than TimeOut (the timer's work; callable directly): they leave the list
    // under Lock in one pass over them alone, and are freed after it.
    void Sweep();
    // The sessions living. The caller holds Lock.
    int Count() const { return static_cast<int>(FByUse.size()); }

    int32_t LastID = 0;
    uint32_t TimeOut = 60000;           // ms
    size_t MaxSessions = 65536;         // 0: no bound
    TSharedTimer* SweepTimer = nullptr; // every 5000 ms, enabled at creation
    std::mutex Lock;

private:
    // A session, its place among those its owner's address opened and its own place in the order of use, so
    // that what FindSession gave is refreshed and what the owners' places choose is let go without a lookup.
    struct TLiveSession;
    using TUseOrder = std::list<TLiveSession>;  // the least recently used first
    struct TLiveSession : TAddressPlace, THTTPAuthSessionData {
        TUseOrder::iterator InOrder;
    };

    // Sessions by nonce, ignoring case; looked up by the nonce's text.
    struct TNOnceHash {
        using is_transparent = void;
        size_t operator()(std::string_view NOnce) const noexcept { return TTextKeyHash()(NOnce); }
        size_t operator()(const THTTPAuthSessionData* s) const noexcept { return TTextKeyHash()(s->NOnce); }
    };
    struct TNOnceEqual {
        using is_transparent = void;
        static std::string_view Key(std::string_view NOnce) { return NOnce; }
        static std::string_view Key(const THTTPAuthSessionData* s) { return s->NOnce; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept
        {
            return SameTextAZ(Key(a), Key(b));
        }
    };

    // Takes the session out of both indexes and its owner's places (not out of the order of use).
    void Unindex(TLiveSession& Session);

    TUseOrder FByUse;
    std::unordered_map<int32_t, TUseOrder::iterator> FByID;
    std::unordered_set<const THTTPAuthSessionData*, TNOnceHash, TNOnceEqual> FByNOnce;
    TAddressPlaces FOwners;
};

// ---- Name=value text answers

class TResponseParameter {
public:
    String Name;
    String Value;
};

using TResponseParameterList = TSimpleObjectOwnerList<TResponseParameter>;

class TResponseParameters {
public:
    void AddStringParam(const String& Name, const String& Value);
    void AddIntegerParam(const String& Name, int64_t Value);    // decimal
    void AddBooleanParam(const String& Name, bool Value);       // "TRUE" or "FALSE"
    // Name "=" Value CR LF per item; Value CR LF when the name is empty; nothing when both are.
    String MakeResponseText() const;
    // Status 200 with the text as content (sent as text/html in ISO-8859-1).
    void WriteResponse(THTTPResponseInfo& AResponseInfo) const;

    TResponseParameterList Items;
};

// ---- Multipart streams

// The head of one part of a multipart stream: the boundary, the part's content type and length, an empty line.
// Whoever writes a part, now or later from a live answer, writes this head.
String MultipartPartHead(const String& Boundary, const String& ContentType, size_t Size);

// ---- The server

class TBaseHTTPApiServer {
public:
    // SSLPort value that asks for TLS on a port the system picks (read it with BoundSSLPort).
    static constexpr int32_t FreePort = -1;

    TBaseHTTPApiServer();
    // A derived server calls SetActive(false) in its own destructor, so no route runs on a
    // half-destroyed object.
    virtual ~TBaseHTTPApiServer();
    TBaseHTTPApiServer(const TBaseHTTPApiServer&) = delete;
    TBaseHTTPApiServer& operator=(const TBaseHTTPApiServer&) = delete;

    // Settings, read when the server starts.
    int32_t Port = 0;        // plain port; 0 takes a free port
    int32_t SSLPort = 0;     // above 0 (or FreePort) adds TLS 1.2
    String CipherList;       // empty leaves the TLS library's default
    String UserName;         // mixed into the session digest
    String Password;
    bool AuthRequired = true;  // the service's own routes need a valid session
    String Boundary = "--TervalonBoundary";
    // Folder of "SSLCert", "SSLKey" and "SSLRootCert"; empty: the socket layer's certificate folder
    // (TSSLSettings::GetKeysRoot, the program folder unless set). Looked up at every start.
    String KeysRoot;
    // Time-outs, limits and stack size of the connections (ports and TLS files come from the fields above).
    THTTPServerSettings Tuning;
    // Connections closed for a newcomer's place, and why, at most one line a second (on the server's own threads).
    std::function<void(const String&)> OnLog;

    // Switching, from the owning thread (never from a route). No exception leaves it: when TLS cannot
    // start, the plain port runs alone; when that fails too, the server stays off.
    void SetActive(bool Value);
    bool Active() const { return FActive.load(); }
    // The ports listening now (0 when not), whether the TLS port runs, and why the last start failed.
    uint16_t BoundPort() const;
    uint16_t BoundSSLPort() const;
    bool SSLActive() const { return BoundSSLPort() != 0; }
    String LastStartError() const;
    int ConnectionCount() const;
    // Connections closed since the last start so that a newcomer of another address took their place.
    uint64_t PlacesTakenCount() const;

    THTTPAuthSessionList& Sessions() { return *FSessions; }

    // Request bodies: Path is a request path without its leading "/" ("Interface/Stream/SendAudioStream"),
    // compared ignoring case; other paths get Tuning.DefaultMaxBodySize. A longer body is answered 413.
    void SetBodyLimit(const String& Path, int64_t MaxSize);

    // ---- Route helpers, on the workers that run routes
    // The trimmed value of the first query pair named Name (ignoring case); empty when absent.
    static String GetQueryParam(const THTTPRequestInfo& ARequestInfo, const String& Name);
    // Whether the query names Name (ignoring case), even without a value or "=".
    static bool HasQueryParam(const THTTPRequestInfo& ARequestInfo, const String& Name);
    // Removes and returns the first segment; empty when none is left.
    static String NextPathSegment(TStringArray& Path);
    // Sets the multipart content type and sends the answer's header now; parts follow.
    bool WriteMultipartHeader(THTTPContext& AContext, THTTPResponseInfo& AResponseInfo);
    // One part: its head (MultipartPartHead), then Size bytes of Data. False when a write failed (the stream
    // should end).
    bool WriteMultipartPart(const String& ContentType, const void* Data, THTTPResponseInfo& AResponseInfo,
                            THTTPContext& AContext, size_t Size);
    bool WriteMultipartPart(const String& ContentType, const TBytes& Data, THTTPResponseInfo& AResponseInfo,
                            THTTPContext& AContext);

protected:
    // A request the shared routes did not take: Segment is the first path segment, Path the rest.
    // Answers whether the request was handled; unhandled requests get 404.
    virtual bool HandleRequest(const String& Segment, TStringArray& Path, THTTPResponseInfo& AResponseInfo,
                               THTTPRequestInfo& ARequestInfo, THTTPContext& AContext);
    // The largest body accepted for a request to Path (decoded, without the leading "/").
    virtual int64_t GetMaxBodySize(const String& Path, const THTTPRequestInfo& ARequestInfo);

    void StartServer(bool UseSSL);
    void StopServer();
    // The request handler of the server: GET, POST and HEAD (other methods get 501).
    void HandleCommandGet(THTTPContext& AContext, THTTPRequestInfo& ARequestInfo, THTTPResponseInfo& AResponseInfo);
    bool Authenticate(THTTPRequestInfo& ARequestInfo, THTTPResponseInfo& AResponseInfo);

private:
    // Empty on success, else the reason.
    String TryStartServer(bool UseSSL);

    std::unique_ptr<THTTPAuthSessionList> FSessions;
    std::unique_ptr<THTTPConnectionServer> FServer;
    std::atomic<bool> FActive{false};
    mutable std::mutex FStateLock;  // the last error text and the body limits
    String FLastStartError;
    std::unordered_map<String, int64_t, TTextKeyHash, TTextKeyEqual> FBodyLimits;
};

} // namespace fc
