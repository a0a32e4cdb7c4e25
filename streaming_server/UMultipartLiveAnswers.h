// The two long routes of the HTTP API as live answers the HTTP server pulls parts from: a slot's live media and
// a slot's device events, each a multipart stream. Neither waits: a frame or an event arriving wakes the answer,
// the waiting picture and the keep-alive come due through AskInMs. Each part is its head text plus the bytes of
// the frame or event, shared with every other watcher, never copied.
#pragma once

#include "UBaseTypes.h"
#include "UFuncoes.h"
#include "UHTTPLiveAnswer.h"
#include "UStreamInput.h"

#include <cstdint>

namespace fc {

class TFCDeviceEventManager;
class TFCDeviceEventNotificator;

// At most this many parts per Next: the rest waits until they were written, so a slow client is asked less often
// and its source drops what it cannot keep meanwhile.
constexpr int KMaxLivePartsPerNext = 8;

// ---- A slot's live media

class TLiveMediaAnswer : public THTTPLiveAnswer {
public:
    // A new input of Owner for DeviceName, woken through this answer; Owner must outlive the answer.
    TLiveMediaAnswer(TStreamerInput& Owner, const String& DeviceName, const String& Boundary, bool Video, bool Audio);
    ~TLiveMediaAnswer() override;

    // Ended once the input is stopped (its slot disconnected, the server stopping).
    TNext Next(THTTPPieces& Parts) override;
    // Gives the input back.
    void Closed() override;

    TStreamInput& Input() const { return *FInput; }

private:
    TStreamerInput& FOwner;
    TStreamInput* FInput;
    const String FBoundary;
    const bool FVideo;
    const bool FAudio;
};

// ---- A slot's device events, with a keep-alive part at once and then every KeepAliveMs

class TLiveEventAnswer : public THTTPLiveAnswer {
public:
    // A new subscription of Manager for DeviceName, woken through this answer; Manager must outlive the answer.
    TLiveEventAnswer(TFCDeviceEventManager& Manager, const String& DeviceName, const String& Boundary,
                     uint32_t KeepAliveMs, TTickSource Ticks = TickCount);
    ~TLiveEventAnswer() override;

    // Ended once the subscription is cut (its client fell too far behind) or closed.
    TNext Next(THTTPPieces& Parts) override;
    // Releases the subscription.
    void Closed() override;

    TFCDeviceEventNotificator& Subscription() const { return *FSubscription; }

private:
    TFCDeviceEventManager& FManager;
    TFCDeviceEventNotificator* FSubscription;
    const String FBoundary;
    const uint32_t FKeepAliveMs;
    const TTickSource FTicks;
    // The keep-alive part's bytes, shared by every part this answer gives.
    const std::shared_ptr<const AnsiString> FKeepAlive;
    bool FStarted = false;
    uint32_t FLastKeepAlive = 0;
};

} // namespace fc
