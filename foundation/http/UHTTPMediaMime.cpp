/*
 * Maps a media frame's kind and raw frame type to a MIME string. The kind picks the video or audio
 * lookup, each of which switches on the compression derived from the frame type, and anything
 * unmatched falls back to "application/octet-stream". G.726 names also read the process-wide flag
 * on every call, so a change to it shows in the next answer.
 */
#include "UHTTPMediaMime.h"

namespace fc {

namespace {

constexpr const char* OctetStream = "application/octet-stream";
constexpr const char* G726Names[] = {"audio/G726-16", "audio/G726-24", "audio/G726-32", "audio/G726-40"};
constexpr const char* G726AAL2Names[] = {"audio/AAL2-G726-16", "audio/AAL2-G726-24", "audio/AAL2-G726-32",
                                         "audio/AAL2-G726-40"};

} // namespace

std::atomic<bool> TMediaMIME::G726ReinterpretMIMEAsBigEndian{true};

String TMediaMIME::GetVideoFrameMimeType(int VideoFrameType)
{
    switch (GetVideoFrameCompression(VideoFrameType)) {
    case vcJPEG: return "image/jpeg";
    case vcMPEG4: return "video/mpeg";
    case vcH263: return "video/h263";
    case vcH264: return "video/h264";
    case vcH265: return "video/h265";
    case vcMxPEG: return "video/mxpeg";
    default: return OctetStream;
    }
}

String TMediaMIME::GetAudioFrameMimeType(int AudioFrameType)
{
    switch (GetAudioFrameCompression(AudioFrameType)) {
    case 1: return "audio/L24";
    case 2: return "audio/basic";
    case 5: {
        // Picks one of the four names: for example, type 402 gives index 2, which is
        // "audio/G726-32", or "audio/AAL2-G726-32" when the flag is cleared.
        const int rate = (AudioFrameType - 400) % 4;
        // Only frame types up to 403 can take the AAL2 names; higher types of this compression
        // always get the plain ones.
        if (AudioFrameType <= 403 && !G726ReinterpretMIMEAsBigEndian.load()) return G726AAL2Names[rate];
        return G726Names[rate];
    }
    case 9: return AudioFrameType == 800 ? "audio/aac-tvn" : "audio/aac";
    default: return OctetStream;
    }
}

String TMediaMIME::GetMediaFrameMimeType(TMediaKind Kind, int FrameType)
{
    switch (Kind) {
    case mkVideo: return GetVideoFrameMimeType(FrameType);
    case mkAudio: return GetAudioFrameMimeType(FrameType);
    default: return OctetStream;
    }
}

String TMediaMIME::GetMediaFrameMimeType(const TMediaFrame& Frame)
{
    return GetMediaFrameMimeType(Frame.MediaKind, Frame.RawFrameType);
}

} // namespace fc
