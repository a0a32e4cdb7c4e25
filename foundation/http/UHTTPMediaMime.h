// MIME types of media frame types, for the parts of media streams.
#pragma once

#include "UBaseTypes.h"
#include "UTypes.h"

#include <atomic>

namespace fc {

class TMediaMIME {
public:
    TMediaMIME() = delete;

    // By the frame-type tables; any other frame type, and metadata, give "application/octet-stream".
    static String GetMediaFrameMimeType(TMediaKind Kind, int FrameType);
    static String GetMediaFrameMimeType(const TMediaFrame& Frame);
    static String GetVideoFrameMimeType(int VideoFrameType);
    static String GetAudioFrameMimeType(int AudioFrameType);

    // How the G.726 frame types 400 to 403 are named: "audio/G726-nn" when set, "audio/AAL2-G726-nn"
    // when not. True at process start; written once at start-up from the stored setting.
    static std::atomic<bool> G726ReinterpretMIMEAsBigEndian;
};

} // namespace fc
