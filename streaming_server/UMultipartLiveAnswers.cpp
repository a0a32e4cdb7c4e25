#include "UMultipartLiveAnswers.h"

#include "UBaseHTTPApiServer.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFieldCasterLibrary.h"
#include "UFuncoes.h"
#include "UHTTPMediaMime.h"

#include <algorithm>

namespace fc {

namespace {

constexpr const char* EventContentType = "application/event";

bool IsWanted(const TMediaFrame& Frame, bool Video, bool Audio)
{
    switch (Frame.MediaKind) {
    case mkVideo: return Video;
    case mkAudio: return Audio;
    default: return false;
    }
}

// One part: its head, then Size bytes at Data that Owner keeps alive (no piece when empty).
void AddPart(THTTPPieces& Parts, const String& Boundary, const String& ContentType,
             std::shared_ptr<const void> Owner, const void* Data, size_t Size)
{
    Parts.push_back(THTTPPiece::Text(MultipartPartHead(Boundary, ContentType, Size)));
    if (Size > 0) Parts.push_back(THTTPPiece::Shared(std::move(Owner), Data, Size));
}

void AddEventPart(THTTPPieces& Parts, const String& Boundary, const std::shared_ptr<const AnsiString>& Body)
{
    AddPart(Parts, Boundary, EventContentType, Body, Body->data(), Body->size());
}

} // namespace

// ---- TLiveMediaAnswer

TLiveMediaAnswer::TLiveMediaAnswer(TStreamerInput& Owner, const String& DeviceName, const String& Boundary,
                                   bool Video, bool Audio)
    : FOwner(Owner), FInput(Owner.GetNewMediaStreamer(DeviceName)), FBoundary(Boundary), FVideo(Video), FAudio(Audio)
{
    FInput->SetWaker(Waker());
}

TLiveMediaAnswer::~TLiveMediaAnswer() { Closed(); }

void TLiveMediaAnswer::Closed()
{
    if (!FInput) return;
    FOwner.DeleteMediaStreamer(FInput);
    FInput = nullptr;
}

THTTPLiveAnswer::TNext TLiveMediaAnswer::Next(THTTPPieces& Parts)
{
    TNext next;
    if (!FInput || FInput->Stopped()) {
        next.Ended = true;
        return next;
    }
    int given = 0;
    TSharedMediaFrame frame;
    // Frames of a kind not wanted are taken and dropped, so they never hold the queue.
    while (given < KMaxLivePartsPerNext && FInput->TakeMediaFrame(frame)) {
        const TMediaFrame& f = frame.Frame;
        if (!IsWanted(f, FVideo, FAudio)) continue;
        const size_t size = f.Data ? static_cast<size_t>(std::max<int32_t>(f.Len, 0)) : 0;
        AddPart(Parts, FBoundary, TMediaMIME::GetMediaFrameMimeType(f), frame.Storage, f.Data, size);
        ++given;
    }
    // More may be queued: asked again as soon as these went out. Otherwise a frame wakes the answer, and the
    // waiting picture comes due on its own.
    if (given == KMaxLivePartsPerNext) next.AskInMs = 0;
    else if (const uint32_t in = FInput->NextChangeIn(); in > 0) next.AskInMs = in;
    return next;
}

// ---- TLiveEventAnswer

TLiveEventAnswer::TLiveEventAnswer(TFCDeviceEventManager& Manager, const String& DeviceName, const String& Boundary,
                                   uint32_t KeepAliveMs, TTickSource Ticks)
    : FManager(Manager), FSubscription(Manager.CreateNotificator(DeviceName)), FBoundary(Boundary),
      FKeepAliveMs(KeepAliveMs), FTicks(Ticks ? Ticks : TickCount),
      FKeepAlive(std::make_shared<const AnsiString>(StringToAnsi(FormatNameValueLines(KeepAliveEventLines()))))
{
    FSubscription->SetWaker(Waker());
}

TLiveEventAnswer::~TLiveEventAnswer() { Closed(); }

void TLiveEventAnswer::Closed()
{
    // Releasing nulls the pointer.
    if (FSubscription) FManager.ReleaseNotificator(FSubscription);
}

THTTPLiveAnswer::TNext TLiveEventAnswer::Next(THTTPPieces& Parts)
{
    TNext next;
    // A client too far behind is cut rather than keep every description raised meanwhile.
    if (!FSubscription || FSubscription->Overflowed() || FSubscription->Closed()) {
        next.Ended = true;
        return next;
    }
    uint32_t now = FTicks();
    if (!FStarted) {
        FStarted = true;
        FLastKeepAlive = now;
        AddEventPart(Parts, FBoundary, FKeepAlive);
    }
    int given = 0;
    // The event's bytes are formatted once for every watcher; this one holds them until they were written.
    while (given < KMaxLivePartsPerNext) {
        const TFCSharedDeviceEvent event = FSubscription->GetBufferedEvent();
        if (!event) break;
        AddEventPart(Parts, FBoundary, event->PartBody());
        ++given;
    }
    now = FTicks();
    if (TickDiff(FLastKeepAlive, now) >= FKeepAliveMs) {
        FLastKeepAlive = now;
        AddEventPart(Parts, FBoundary, FKeepAlive);
    }
    next.AskInMs = given == KMaxLivePartsPerNext ? 0 : FKeepAliveMs - TickDiff(FLastKeepAlive, now);
    return next;
}

} // namespace fc
