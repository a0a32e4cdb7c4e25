/*
 * Serves the streaming server's HTTP API under the "Interface" segment, picking an area
 * ("Network", "Stream", "Devices") and then a route from the next two path segments. A handler
 * that returns false leaves the request to the base server, and every request is turned away while
 * FLinks.Slots is absent or not running. Short routes fill a TResponseParameters and write it.
 * GetStream and MonitorEvents first write a multipart header, then build a shared live answer and
 * hand it to the context, or run it on this thread when the context takes none. Pushed audio is
 * wrapped as PCM and passed to SendAudioToDevice.
 */
#include "UHTTPServer.h"

#include "UAudioLibrary.h"
#include "UDeviceSessionSlots.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFieldCasterLibrary.h"
#include "UFuncoes.h"
#include "UFuncoesSubstrings.h"
#include "UMultipartLiveAnswers.h"
#include "UStreamInput.h"

#include <algorithm>
#include <memory>

namespace fc {

namespace {

// The constructor gives this path its own body limit, MaxAudioBodySize.
constexpr const char* AudioStreamPath = "Interface/Stream/SendAudioStream";

// The media kinds a GetStream client asked for; both false means neither kind is sent.
struct TWantedMedia {
    bool Video = false;
    bool Audio = false;
};

// Empty or missing: everything; otherwise the comma-separated items name the kinds.
TWantedMedia ParseWantedMedia(const String& media)
{
    // No items means every kind. Items that name neither kind are ignored, so "Audio,Text" gives
    // audio only and "Text" alone gives neither.
    TStringArray items;
    if (SplitSeparatedText(media, items, ',') == 0) return {true, true};
    TWantedMedia wanted;
    for (const String& item : items) {
        if (SameTextAZ(item, "Video")) wanted.Video = true;
        else if (SameTextAZ(item, "Audio")) wanted.Audio = true;
    }
    return wanted;
}

// The rest of the answer goes to the server, or runs here when the server takes no live answer.
void HandOver(THTTPContext& AContext, const std::shared_ptr<THTTPLiveAnswer>& Answer)
{
    // The shared_ptr keeps the answer alive for whichever side runs it.
    if (!AContext.StartLiveAnswer(Answer)) RunLiveAnswerHere(AContext, *Answer);
}

TListenerStatus ReadStatus(const std::function<TListenerStatus()>& source)
{
    // A missing status function reads as a listener with ports 0 that is not active.
    return source ? source() : TListenerStatus{};
}

} // namespace

TFieldCasterServerHTTPServer::TFieldCasterServerHTTPServer(TFieldCasterHTTPServerLinks Links)
    : FLinks(std::move(Links))
{
    // No session is required, so every route is open.
    AuthRequired = false;
    SetBodyLimit(AudioStreamPath, MaxAudioBodySize);
}

TFieldCasterServerHTTPServer::~TFieldCasterServerHTTPServer()
{
    // Switched off in the destructor body, which runs before the FLinks member is destroyed.
    SetActive(false);
}

bool TFieldCasterServerHTTPServer::HandleRequest(const String& Segment, TStringArray& Path,
                                                 THTTPResponseInfo& AResponseInfo, THTTPRequestInfo& ARequestInfo,
                                                 THTTPContext& AContext)
{
    // While the slots are missing or stopped, every path answers as unknown.
    if (!FLinks.Slots || !FLinks.Slots->Running()) return false;
    if (!SameTextAZ(Segment, "Interface")) return false;
    // Each call takes the next segment from Path. For "Interface/Stream/GetStream", area is
    // "Stream" and route is "GetStream".
    const String area = NextPathSegment(Path);
    const String route = NextPathSegment(Path);
    if (SameTextAZ(area, "Network")) return HandleNetwork(route, AResponseInfo);
    if (SameTextAZ(area, "Stream")) return HandleStream(route, AResponseInfo, ARequestInfo, AContext);
    if (SameTextAZ(area, "Devices")) return HandleDevices(route, AResponseInfo, ARequestInfo, AContext);
    return false;
}

bool TFieldCasterServerHTTPServer::HandleNetwork(const String& Route, THTTPResponseInfo& AResponseInfo)
{
    if (!SameTextAZ(Route, "GetStatus")) return false;
    GetStatus(AResponseInfo);
    return true;
}

bool TFieldCasterServerHTTPServer::HandleStream(const String& Route, THTTPResponseInfo& AResponseInfo,
                                                THTTPRequestInfo& ARequestInfo, THTTPContext& AContext)
{
    if (SameTextAZ(Route, "GetAvailableDevices")) {
        GetAvailableDevices(AResponseInfo, ARequestInfo);
        return true;
    }
    if (SameTextAZ(Route, "GetStream")) {
        // Without a media input the route is treated as unknown rather than answered with an
        // error.
        if (!FLinks.StreamerInput) return false;
        GetStream(AResponseInfo, ARequestInfo, AContext);
        return true;
    }
    if (SameTextAZ(Route, "SendAudioStream")) {
        SendAudioStream(AResponseInfo, ARequestInfo);
        return true;
    }
    return false;
}

bool TFieldCasterServerHTTPServer::HandleDevices(const String& Route, THTTPResponseInfo& AResponseInfo,
                                                 THTTPRequestInfo& ARequestInfo, THTTPContext& AContext)
{
    if (SameTextAZ(Route, "GetGPS")) {
        GetGPS(AResponseInfo, ARequestInfo);
        return true;
    }
    if (SameTextAZ(Route, "MonitorEvents")) {
        // Without an event manager the route is treated as unknown, like GetStream without an
        // input.
        if (!FLinks.EventManager) return false;
        MonitorEvents(AResponseInfo, ARequestInfo, AContext);
        return true;
    }
    return false;
}

// ---- Routes

void TFieldCasterServerHTTPServer::GetStatus(THTTPResponseInfo& AResponseInfo)
{
    // A link that is not set reports its listener as inactive with port 0.
    const TListenerStatus admin = ReadStatus(FLinks.AdminServerStatus);
    const TListenerStatus stream = ReadStatus(FLinks.StreamServerStatus);
    // A server started on port 0 reports the port it was given.
    const uint16_t bound = BoundPort();
    TResponseParameters answer;
    answer.AddIntegerParam("ADMIN_SERVER_PORT", admin.Port);
    answer.AddIntegerParam("ADMIN_SERVER_PORT_SSL", admin.SSLPort);
    answer.AddBooleanParam("ADMIN_SERVER_ACTIVE", admin.Active);
    // Falls back to the configured Port when no bound port is known.
    answer.AddIntegerParam("HTTP_SERVER_PORT", bound != 0 ? bound : Port);
    answer.AddBooleanParam("HTTP_SERVER_ACTIVE", Active());
    answer.AddIntegerParam("STREAM_SERVER_PORT", stream.Port);
    answer.AddIntegerParam("STREAM_SERVER_PORT_SSL", stream.SSLPort);
    answer.AddBooleanParam("STREAM_SERVER_ACTIVE", stream.Active);
    answer.WriteResponse(AResponseInfo);
}

void TFieldCasterServerHTTPServer::GetAvailableDevices(THTTPResponseInfo& AResponseInfo,
                                                       const THTTPRequestInfo& ARequestInfo)
{
    // Without the HTTP format the request is taken and answered with the defaults.
    if (!HasQueryParam(ARequestInfo, "ResponseFormat") ||
        !SameTextAZ(GetQueryParam(ARequestInfo, "ResponseFormat"), "HTTP"))
        return;

    TResponseParameters answer;
    // The callback builds the answer inside ReadDeviceList and returns false for an empty list.
    // Each name maps to its 1-based position, so slots "A" and "B" give A=1, A_DEVICE,
    // A_SERVER_ADDRESS and A_SERVER_PORT, then B=2 and B's three keys.
    const bool listed = FLinks.Slots->ReadDeviceList([&answer](const TFieldCasterDeviceList& slots) {
        if (slots.Count() == 0) return false;
        answer.AddIntegerParam("TOTAL_DEVICE", slots.Count());
        int position = 0;
        for (const TDeviceData* slot : slots) {
            const String& name = slot->DeviceName;
            answer.AddIntegerParam(name, ++position);
            answer.AddStringParam(name + "_DEVICE", name);
            answer.AddStringParam(name + "_SERVER_ADDRESS", slot->StreamServer.Address);
            answer.AddIntegerParam(name + "_SERVER_PORT", slot->StreamServer.Port);
        }
        return true;
    });
    // Reached only when there are no slots: the answer is 400 with no parameters.
    if (!listed) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    answer.WriteResponse(AResponseInfo);
}

void TFieldCasterServerHTTPServer::GetStream(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo,
                                             THTTPContext& AContext)
{
    // Checked before the multipart header, so a bad request still gets a plain 400.
    if (!HasQueryParam(ARequestInfo, "Device")) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    const String device = GetQueryParam(ARequestInfo, "Device");
    const TWantedMedia wanted = ParseWantedMedia(GetQueryParam(ARequestInfo, "Media"));
    // If the header cannot be written, no live answer is created.
    if (!WriteMultipartHeader(AContext, AResponseInfo)) return;

    // The input buffers this client's frames alone: a client that falls behind only drops its own backlog.
    const auto answer =
        std::make_shared<TLiveMediaAnswer>(*FLinks.StreamerInput, device, Boundary, wanted.Video, wanted.Audio);
    // The waiting picture is video: a client that takes no video is not woken to drop it.
    answer->Input().SetWaitingInputMessage(wanted.Video && FLinks.WaitingInputMessage &&
                                           FLinks.WaitingInputMessage());
    // From here the answer sends the frames, so this method returns at once.
    HandOver(AContext, answer);
}

void TFieldCasterServerHTTPServer::SendAudioStream(THTTPResponseInfo& AResponseInfo,
                                                   const THTTPRequestInfo& ARequestInfo)
{
    // A missing device or an empty body answers 400. Any other request gets the default response
    // even when nothing is sent.
    if (!HasQueryParam(ARequestInfo, "Device") || ARequestInfo.Body.empty()) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    // The body is not checked: it is taken as 16-bit mono PCM at 8000 Hz.
    TPCMAudioData audio;
    audio.Info.Channels = 1;
    audio.Info.SamplesPerSecond = 8000;
    audio.Info.BitsPerSample = 16;
    audio.Data = ARequestInfo.Body.data();
    // The constructor's 10 MiB body limit on this path keeps the size far inside int32_t.
    audio.Len = static_cast<int32_t>(ARequestInfo.Body.size());
    audio.Timestamp = Now();
    // Without a sender the audio is dropped silently.
    if (FLinks.SendAudioToDevice) FLinks.SendAudioToDevice(GetQueryParam(ARequestInfo, "Device"), audio);
}

void TFieldCasterServerHTTPServer::GetGPS(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo)
{
    if (!HasQueryParam(ARequestInfo, "Device")) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    const String device = GetQueryParam(ARequestInfo, "Device");
    // Read under the slots' lock, so latitude, longitude and NoLocation come from one description, without
    // copying the description: it may be megabytes and many clients may ask at once.
    const TNameValueLines lines = FLinks.Slots->ReadDeviceList([&device](const TFieldCasterDeviceList& slots) {
        // An unknown device passes a null description, and DeviceGPSLines alone decides what that
        // answers.
        const int index = slots.IndexOf(device);
        return DeviceGPSLines(device, index >= 0 ? &slots[index]->DeviceInfo : nullptr);
    });
    TResponseParameters answer;
    // The lines were copied out by the callback, so the answer is written after ReadDeviceList has
    // returned.
    for (const TNameValueLine& line : lines) answer.AddStringParam(line.first, line.second);
    answer.WriteResponse(AResponseInfo);
}

void TFieldCasterServerHTTPServer::MonitorEvents(THTTPResponseInfo& AResponseInfo,
                                                 const THTTPRequestInfo& ARequestInfo, THTTPContext& AContext)
{
    // As in GetStream, the check comes before any header so the 400 is a plain answer.
    if (!HasQueryParam(ARequestInfo, "Device")) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    // Subscribed before the header goes out, so no event raised once the client sees the stream is missed.
    const auto answer =
        std::make_shared<TLiveEventAnswer>(*FLinks.EventManager, GetQueryParam(ARequestInfo, "Device"), Boundary,
                                           static_cast<uint32_t>(KeepAliveInterval.count()));
    // If the header fails, the answer is dropped without being handed over.
    if (!WriteMultipartHeader(AContext, AResponseInfo)) return;
    HandOver(AContext, answer);
}

} // namespace fc
