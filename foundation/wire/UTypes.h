// Media frame records and the classification of frame-type codes, shared by the stream input, the media
// buffers, the encoders and the media types of the HTTP layer; the default media-profile names.
#pragma once

#include "UBaseTypes.h"
#include "URtti.h"

#include <cstdint>

namespace fc {

class TCommParams;

// ---- Enumerations (ordinals are stored and sent)

// Stored and sent as its ordinal by the media path, by name in the field-table records.
FC_ENUM(TMediaKind, mkVideo = 0, mkAudio = 1, mkMetadata = 2)

// Named, so a field table carries it as the text of its name ("vcH264").
FC_ENUM(TVideoCompressionType, vcNone = 0, vcJPEG = 1, vcJPEG2000 = 2, vcMPEG4 = 3, vcH263 = 4, vcH264 = 5,
        vcH265 = 6, vcMxPEG = 7)

FC_ENUM(TTransportType, ttAuto = 0, ttTCP = 1, ttUDP = 2)

// Motion areas and schedule states of the camera records.
FC_ENUM(TTipoDeteccaoMovimento, tdmNone, tdmIncluir, tdmExcluir, tdmEsconde)
FC_ENUM(TEstadoAtivoInativo, toInativo, toAtivo)

// ---- Frames: the data is not owned; it is valid only as long as its producer says

struct TVideoFrame {
    const uint8_t* Data = nullptr;
    int32_t Len = 0;
    TDateTime Timestamp = -1.0;
    uint16_t FrameType = 0;

    void Clear();
};

struct TMediaFrame {
    const uint8_t* Data = nullptr;
    int32_t Len = 0;
    TDateTime Timestamp = -1.0;
    TMediaKind MediaKind = mkVideo;
    // One frame-type code, read by the view that matches MediaKind.
    int32_t RawFrameType = 0;

    int32_t& VideoFrameType() { return RawFrameType; }
    int32_t VideoFrameType() const { return RawFrameType; }
    int32_t& AudioFrameType() { return RawFrameType; }
    int32_t AudioFrameType() const { return RawFrameType; }
    int32_t& MetadataFrameType() { return RawFrameType; }
    int32_t MetadataFrameType() const { return RawFrameType; }

    // Resets data, length, time stamp and kind; the frame-type code keeps its value.
    void Clear();
};

// ---- Frame-type classification

TVideoCompressionType GetVideoFrameCompression(int frameType);
// The audio codec class: 1 PCM, 2 G.711, 5 G.726, 9 AAC, 0 none.
int GetAudioFrameCompression(int frameType);
bool IsKeyFrameType(int frameType);

// The kind of an operator message a server shows.
FC_ENUM(TTipoMensagemServidor, tmInformacao, tmAtencao, tmErro)

// ---- A Min..Max range section of a record

struct TScale {
    int32_t Min = 0;
    int32_t Max = 0;

    // Writes prefix + "Min" and prefix + "Max" as Integers.
    void SaveParams(TCommParams& params, String prefix) const;
    // Reads the same names; missing or mistyped values keep the current ones.
    void ReadParams(TCommParams& params, String prefix);
};

// ---- Default media-profile names, translated: empty until a language is active, then kept current

String RecordingProfileName();      // "IDS_16000"
String VisualizationProfileName();  // "IDS_16002"
// Reads both texts in the active language (the language listener).
void UpdateMediaProfileNames();
// Registers the start procedure (subscribe the listener, reading at once when a language is active) and the
// stop procedure (unsubscribe, empty the texts).
void InitUTypes();

} // namespace fc
