#include "UHTTPServer.h"

#include "UAudioLibrary.h"
#include "UDeviceSessionSlots.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFieldCasterLibrary.h"
#include "UFuncoes.h"
#include "UFuncoesSubstrings.h"
#include "UHTTPMediaMime.h"
#include "UStreamInput.h"

#include <algorithm>
#include <memory>

namespace fc {

namespace {

constexpr const char* AudioStreamPath = "Interface/Stream/SendAudioStream";
constexpr const char* EventContentType = "application/event";

// One client's stream input, deleted however the route ends.
class TStreamInputLease {
public:
    TStreamInputLease(TStreamerInput& owner, const String& deviceName)
        : FOwner(owner), FInput(owner.GetNewMediaStreamer(deviceName))
    {
    }
    ~TStreamInputLease() { FOwner.DeleteMediaStreamer(FInput); }
    TStreamInputLease(const TStreamInputLease&) = delete;
    TStreamInputLease& operator=(const TStreamInputLease&) = delete;

    TStreamInput* operator->() const { return FInput; }

private:
    TStreamerInput& FOwner;
    TStreamInput* FInput;
};

// One client's event subscription, released however the route ends.
class TEventSubscription {
public:
    TEventSubscription(TFCDeviceEventManager& manager, const String& deviceName)
        : FManager(manager), FNotificator(manager.CreateNotificator(deviceName))
    {
    }
    ~TEventSubscription() { FManager.ReleaseNotificator(FNotificator); }
    TEventSubscription(const TEventSubscription&) = delete;
    TEventSubscription& operator=(const TEventSubscription&) = delete;

    TFCDeviceEventNotificator* operator->() const { return FNotificator; }

private:
    TFCDeviceEventManager& FManager;
    TFCDeviceEventNotificator* FNotificator;
};

struct TWantedMedia {
    bool Video = false;
    bool Audio = false;
};

// Empty or missing: everything; otherwise the comma-separated items name the kinds.
TWantedMedia ParseWantedMedia(const String& media)
{
    TStringArray items;
    if (SplitSeparatedText(media, items, ',') == 0) return {true, true};
    TWantedMedia wanted;
    for (const String& item : items) {
        if (SameTextAZ(item, "Video")) wanted.Video = true;
        else if (SameTextAZ(item, "Audio")) wanted.Audio = true;
    }
    return wanted;
}

bool IsWanted(const TMediaFrame& frame, const TWantedMedia& wanted)
{
    switch (frame.MediaKind) {
    case mkVideo: return wanted.Video;
    case mkAudio: return wanted.Audio;
    default: return false;
    }
}

TListenerStatus ReadStatus(const std::function<TListenerStatus()>& source)
{
    return source ? source() : TListenerStatus{};
}

} // namespace

TFieldCasterServerHTTPServer::TFieldCasterServerHTTPServer(TFieldCasterHTTPServerLinks Links)
    : FLinks(std::move(Links))
{
    AuthRequired = false;
    SetBodyLimit(AudioStreamPath, MaxAudioBodySize);
}

TFieldCasterServerHTTPServer::~TFieldCasterServerHTTPServer()
{
    SetActive(false);
}

bool TFieldCasterServerHTTPServer::HandleRequest(const String& Segment, TStringArray& Path,
                                                 THTTPResponseInfo& AResponseInfo, THTTPRequestInfo& ARequestInfo,
                                                 THTTPContext& AContext)
{
    if (!FLinks.Slots || !FLinks.Slots->Running()) return false;
    if (!SameTextAZ(Segment, "Interface")) return false;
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
        if (!FLinks.EventManager) return false;
        MonitorEvents(AResponseInfo, ARequestInfo, AContext);
        return true;
    }
    return false;
}

// ---- Routes

void TFieldCasterServerHTTPServer::GetStatus(THTTPResponseInfo& AResponseInfo)
{
    const TListenerStatus admin = ReadStatus(FLinks.AdminServerStatus);
    const TListenerStatus stream = ReadStatus(FLinks.StreamServerStatus);
    // A server started on port 0 reports the port it was given.
    const uint16_t bound = BoundPort();
    TResponseParameters answer;
    answer.AddIntegerParam("ADMIN_SERVER_PORT", admin.Port);
    answer.AddIntegerParam("ADMIN_SERVER_PORT_SSL", admin.SSLPort);
    answer.AddBooleanParam("ADMIN_SERVER_ACTIVE", admin.Active);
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
    if (!listed) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    answer.WriteResponse(AResponseInfo);
}

void TFieldCasterServerHTTPServer::GetStream(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo,
                                             THTTPContext& AContext)
{
    if (!HasQueryParam(ARequestInfo, "Device")) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    const String device = GetQueryParam(ARequestInfo, "Device");
    const TWantedMedia wanted = ParseWantedMedia(GetQueryParam(ARequestInfo, "Media"));
    if (!WriteMultipartHeader(AContext, AResponseInfo)) return;

    // The input buffers this client's frames alone: a client that stops reading only drops its own backlog,
    // and its blocked write is bounded by the server's write time-out.
    TStreamInputLease input(*FLinks.StreamerInput, device);
    // The waiting picture is video: a client that takes no video is not woken to drop it.
    input->SetWaitingInputMessage(wanted.Video && FLinks.WaitingInputMessage && FLinks.WaitingInputMessage());
    // The client leaving or the server stopping ends the wait at once, so with nothing to send the loop
    // sleeps; only a connection that cannot be watched has its client looked at now and then.
    const THTTPHangUpWatch watch(AContext, [&input] { input->Stop(); });
    const auto wait = watch.Watched() ? IdleStreamWait : StreamWaitTimeout;
    TMediaFrame frame;
    while (!input->Stopped() && AContext.Connected()) {
        if (!input->WaitMediaFrame(frame, wait)) continue;
        if (!IsWanted(frame, wanted)) continue;
        const size_t size = frame.Data ? static_cast<size_t>(std::max<int32_t>(frame.Len, 0)) : 0;
        if (!WriteMultipartPart(TMediaMIME::GetMediaFrameMimeType(frame), frame.Data, AResponseInfo, AContext, size))
            break;
    }
}

void TFieldCasterServerHTTPServer::SendAudioStream(THTTPResponseInfo& AResponseInfo,
                                                   const THTTPRequestInfo& ARequestInfo)
{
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
    audio.Len = static_cast<int32_t>(ARequestInfo.Body.size());
    audio.Timestamp = Now();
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
        const int index = slots.IndexOf(device);
        return DeviceGPSLines(device, index >= 0 ? &slots[index]->DeviceInfo : nullptr);
    });
    TResponseParameters answer;
    for (const TNameValueLine& line : lines) answer.AddStringParam(line.first, line.second);
    answer.WriteResponse(AResponseInfo);
}

void TFieldCasterServerHTTPServer::MonitorEvents(THTTPResponseInfo& AResponseInfo,
                                                 const THTTPRequestInfo& ARequestInfo, THTTPContext& AContext)
{
    if (!HasQueryParam(ARequestInfo, "Device")) {
        AResponseInfo.ResponseNo = 400;
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto lastKeepAlive = Clock::now();
    TEventSubscription subscription(*FLinks.EventManager, GetQueryParam(ARequestInfo, "Device"));
    if (!WriteMultipartHeader(AContext, AResponseInfo)) return;

    const auto writeBody = [&](const AnsiString& body) {
        return WriteMultipartPart(EventContentType, body.data(), AResponseInfo, AContext, body.size());
    };
    const AnsiString keepAlive = StringToAnsi(FormatNameValueLines(KeepAliveEventLines()));
    // A client that already left is noticed by the loop.
    writeBody(keepAlive);

    // The client leaving or the server stopping ends the wait at once, so with no event the loop wakes only for
    // its keep-alive; a connection that cannot be watched has its client looked at now and then.
    const THTTPHangUpWatch watch(AContext, [&subscription] { subscription->Close(); });
    const auto most = watch.Watched() ? KeepAliveInterval : EventWaitTimeout;
    // A client too far behind is cut rather than keep every description raised meanwhile.
    while (AContext.Connected() && !subscription->Overflowed() && !subscription->Closed()) {
        // Rounded up: a wait cut to the whole millisecond below ends before the keep-alive is due, and the
        // waits of nothing that follow until it is each cost a sleep and a wake.
        const auto untilKeepAlive =
            std::chrono::ceil<std::chrono::milliseconds>(lastKeepAlive + KeepAliveInterval - Clock::now());
        const auto wait = std::clamp(untilKeepAlive, std::chrono::milliseconds(0), most);
        // The event's bytes are formatted once for every watcher; this one holds them only while it writes.
        if (const TFCSharedDeviceEvent event = subscription->WaitBufferedEvent(wait)) {
            if (!writeBody(*event->PartBody())) break;
        }
        if (Clock::now() - lastKeepAlive >= KeepAliveInterval) {
            if (!writeBody(keepAlive)) break;
            lastKeepAlive = Clock::now();
        }
    }
}

} // namespace fc
