// The streaming server's HTTP API: the device session slots, a slot's live media as a multipart stream,
// a phone's position, the start and end of its streaming as an event stream, audio pushed back to the
// phone, and the status of the server's listeners. Every route is open (no session) and answers 404 while
// the server is not running.
#pragma once

#include "UBaseHTTPApiServer.h"
#include "UBaseTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace fc {

class TDeviceSessionSlots;
class TFCDeviceEventManager;
class TStreamerInput;
struct TPCMAudioData;

// ---- What the owner hands the routes

// A listener as the status route reports it: its ports and whether it listens now.
struct TListenerStatus {
    int32_t Port = 0;
    int32_t SSLPort = 0;  // 0 when TLS is off
    bool Active = false;
};

// The parts of the running server the routes use. The owner fills them before switching the server on and
// keeps them alive until the server is destroyed. The functions run on the HTTP workers and loops, several at
// once; a missing one reads as off (no waiting picture, listener inactive, audio dropped).
struct TFieldCasterHTTPServerLinks {
    TDeviceSessionSlots* Slots = nullptr;       // the running flag and the slots; none: every route is 404
    TStreamerInput* StreamerInput = nullptr;    // live media
    TFCDeviceEventManager* EventManager = nullptr;  // device events
    std::function<bool()> WaitingInputMessage;  // whether a stream offers the waiting picture
    std::function<TListenerStatus()> AdminServerStatus;
    std::function<TListenerStatus()> StreamServerStatus;
    // Audio for the phone in the slot; nothing happens when no connection holds it.
    std::function<void(const String& DeviceName, const TPCMAudioData& PCMData)> SendAudioToDevice;
};

// ---- The server

class TFieldCasterServerHTTPServer : public TBaseHTTPApiServer {
public:
    // The largest audio body a client may push in one request.
    static constexpr int64_t MaxAudioBodySize = 10 * 1024 * 1024;
    // The two long routes are live answers: they wait on no thread, and a stream sends what its client takes.
    // An event stream sends a keep-alive part at once, then every KeepAliveInterval.
    static constexpr std::chrono::milliseconds KeepAliveInterval{1000};

    // Created inactive and without session authentication; the owner sets the ports and switches it on.
    explicit TFieldCasterServerHTTPServer(TFieldCasterHTTPServerLinks Links);
    ~TFieldCasterServerHTTPServer() override;

protected:
    bool HandleRequest(const String& Segment, TStringArray& Path, THTTPResponseInfo& AResponseInfo,
                       THTTPRequestInfo& ARequestInfo, THTTPContext& AContext) override;

private:
    // "Interface" / "Network" / ...
    bool HandleNetwork(const String& Route, THTTPResponseInfo& AResponseInfo);
    // "Interface" / "Stream" / ...
    bool HandleStream(const String& Route, THTTPResponseInfo& AResponseInfo, THTTPRequestInfo& ARequestInfo,
                      THTTPContext& AContext);
    // "Interface" / "Devices" / ...
    bool HandleDevices(const String& Route, THTTPResponseInfo& AResponseInfo, THTTPRequestInfo& ARequestInfo,
                       THTTPContext& AContext);

    void GetStatus(THTTPResponseInfo& AResponseInfo);
    void GetAvailableDevices(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo);
    void GetStream(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo, THTTPContext& AContext);
    void SendAudioStream(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo);
    void GetGPS(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo);
    void MonitorEvents(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo,
                       THTTPContext& AContext);

    const TFieldCasterHTTPServerLinks FLinks;
};

} // namespace fc
