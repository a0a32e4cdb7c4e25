/*
 * Clears media frame records, maps frame-type codes to a video codec, an audio codec class and a
 * key-frame flag, reads and writes a Min..Max range under a prefix, and keeps the two default
 * media-profile names. The names are translated texts guarded by one mutex:
 * UpdateMediaProfileNames fills them and ClearMediaProfileNames empties them, both registered as
 * language start and stop procedures by InitUTypes, while the getters hand out copies.
 */
#include "UTypes.h"

#include "UCommunicationLibrary.h"
#include "UTraducao.h"

#include <mutex>

namespace fc {

void TVideoFrame::Clear()
{
    Data = nullptr;
    Len = 0;
    // Resets to the same values as the member defaults.
    Timestamp = -1.0;
    FrameType = 0;
}

void TMediaFrame::Clear()
{
    Data = nullptr;
    Len = 0;
    Timestamp = -1.0;
    MediaKind = mkVideo;
}

TVideoCompressionType GetVideoFrameCompression(int frameType)
{
    // Codes of one codec share a block: 300, 301 and 302 give vcH264, and an unlisted code such as
    // 12 gives vcNone.
    switch (frameType) {
    case 1: case 10: case 11: return vcJPEG;
    case 100: case 101: case 102: case 103: return vcMPEG4;
    case 200: case 201: case 202: case 203: case 204: case 205: return vcH263;
    case 300: case 301: case 302: return vcH264;
    case 400: case 401: case 402: return vcH265;
    case 500: case 501: return vcMxPEG;
    default: return vcNone;
    }
}

int GetAudioFrameCompression(int frameType)
{
    switch (frameType) {
    case 1: return 1;
    case 100: case 101: return 2;
    case 400: case 401: case 402: case 403: case 404: case 405: case 406: case 407: return 5;
    case 800: case 801: return 9;
    default: return 0;
    }
}

bool IsKeyFrameType(int frameType)
{
    // Only the listed codes are key frames: 300 is, 301 is not.
    switch (frameType) {
    case 1: case 10: case 11: case 100: case 200: case 300: case 400: case 500: return true;
    default: return false;
    }
}

void TScale::SaveParams(TCommParams& params, String prefix) const
{
    TCommParams::DottedParamPrefix(prefix);
    params.CreateIntegerParam(prefix + "Min", Min);
    params.CreateIntegerParam(prefix + "Max", Max);
}

void TScale::ReadParams(TCommParams& params, String prefix)
{
    TCommParams::DottedParamPrefix(prefix);
    // The current value is passed as the default, so a missing or mistyped entry keeps it.
    Min = params.ReadIntegerParam(prefix + "Min", true, Min);
    Max = params.ReadIntegerParam(prefix + "Max", true, Max);
}

// ---- Default media-profile names

namespace {

// Read by HTTP and service threads while the language listener may rewrite them.
std::mutex ProfileNamesLock;
String RecordingName;
String VisualizationName;

void ClearMediaProfileNames()
{
    std::lock_guard g(ProfileNamesLock);
    RecordingName.clear();
    VisualizationName.clear();
}

} // namespace

String RecordingProfileName()
{
    std::lock_guard g(ProfileNamesLock);
    // A copy made under the lock, so a caller never sees a text half rewritten.
    return RecordingName;
}

String VisualizationProfileName()
{
    std::lock_guard g(ProfileNamesLock);
    return VisualizationName;
}

void UpdateMediaProfileNames()
{
    // The translations are fetched before the lock is taken, so the lock covers only the two
    // assignments.
    String recording = GetTranslatedText("IDS_16000");
    String visualization = GetTranslatedText("IDS_16002");
    std::lock_guard g(ProfileNamesLock);
    RecordingName = std::move(recording);
    VisualizationName = std::move(visualization);
}

void InitUTypes() { RegisterLanguageTexts(UpdateMediaProfileNames, ClearMediaProfileNames); }

} // namespace fc
