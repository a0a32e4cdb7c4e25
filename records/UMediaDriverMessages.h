// Notices about what a camera's media driver supports or how the camera must be set up, in the active
// language: a process-wide table of 29 entries rebuilt on every change of language.
#pragma once

#include "UBaseTypes.h"

#include <array>
#include <cstdint>

namespace fc {

enum TMediaDriverMessageID : uint8_t {
    midNone = 0,
    midNotSupFrameRateResolutionImageQuality,
    midConfigFrameRateResolutionImageQuality,
    midObsFrameRateResolutionImageQuality,
    midNotSupResolutionImageQuality,
    midConfigResolutionImageQuality,
    midObsResolutionImageQuality,
    midNotSupHTTPPushFrameRateResolutionImageQuality,
    midFrameRateLimiter,
    midNotSupFrameRate,
    midObsFrameRate,
    midNotSupImageQuality,
    midConfigImageQuality,
    midObsImageQuality,
    midNotSupFrameRateImageQuality,
    midConfigFrameRateImageQuality,
    midObsFrameRateImageQuality,
    midNotSupResolution,
    midConfigResolution,
    midObsResolution,
    midMPEG4Compliant,
    midConfigMJPEG,
    midConfigMPEG4,
    midConfigH264,
    midConfigH265,
    midNotSupNativeMJPEG,
    midStreamMethodTCP,
    midDisableRTSP,
    midEnableRTSP,
    midDisableHTTPTransport, // 29
};

enum TMediaDriverMessageType : uint8_t { cmtInfo, cmtAttention };

struct TMediaDriverMessage {
    TMediaDriverMessageID ID = midNone;
    TMediaDriverMessageType MsgType = cmtInfo;
    String Msg;
};

constexpr size_t kMediaDriverMessageCount = 29;
using TMediaDriverMessages = std::array<TMediaDriverMessage, kMediaDriverMessageCount>;

// Writes every entry (ID, type, text in the active language) in ID order: the language listener.
void BuildMediaDriverMessages();
// A copy of the table: entry k holds ID k + 1 (empty texts until it is built).
TMediaDriverMessages MediaDriverMessages();
// The entry of one ID; an empty midNone entry for midNone or an ID outside the table.
TMediaDriverMessage MediaDriverMessage(TMediaDriverMessageID ID);

// Registers the start procedure (listen to language changes, building at once when a language is active)
// and the stop procedure (stop listening, release the texts).
void InitMediaDriverMessagesUnit();

} // namespace fc
