// Recorded-video playback: opening, extending and closing a session, frames and snapshots, the recording
// timeline, exports and archived records. Also the snapshot reply list that plate-recognition replies carry.
#pragma once

#include "UArrayLibrary.h"
#include "UCommCommandLibrary.h"
#include "USerializableListsLibrary.h"
#include "UTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fc {

// ---- Enumerations

FC_ENUM(TPlaybackErrorCode, peNone, peSessionNotOpened, peErrorReadingFrame, peInternalDatabaseError,
        peDecodingError, peDecryptionError)
FC_ENUM(TPlaybackMsgType, pmNone, pmInfo, pmWarning, pmError)
FC_ENUM(TPlaybackSessionSnapshotErrorCode, srNone, srSnapshotNotFound, srError)
FC_ENUM(TPlaybackSourceStorage, psHotStorage, psColdStorage, psEdgeStorage)
FC_ENUM(TSnapshotRetrieverResult, srrOK, srrImageNotFound, srrDecodingError, srrDatabaseError)
FC_ENUM(TPlaybackSnapshotResizeType, rsFull, rsSizeTo, rsMax)
FC_ENUM(TPlaybackGetTimelineDataOperation, tdoStart, tdoContinue)
FC_ENUM(TPlaybackTimelineDataResponseType, tdrContainsData, tdrContainsProgress, tdrEnd, tdrError)

// ---- Session records; they travel by their field tables (enumerations and Booleans by name, dates as Double)

struct TPlaybackTimePeriod {
    int32_t SecondsAgo = 0;
    TDateTime InitialDate = 0;
    TDateTime InitialTime = 0;
    TDateTime FinalDate = 0;
    TDateTime FinalTime = 0;
    FC_RECORD(TPlaybackTimePeriod, SecondsAgo, InitialDate, InitialTime, FinalDate, FinalTime)
};

struct TPlaybackSessionData {
    String ID;
    String Camera;
    TMediaKind MediaKind = mkVideo;
    TPlaybackTimePeriod TimePeriod;
    TPlaybackSourceStorage SourceStorage = psHotStorage;
    FC_RECORD(TPlaybackSessionData, ID, Camera, MediaKind, TimePeriod, SourceStorage)
};

struct TPlaybackSessionInfo {
    TPlaybackSessionData Data;
    int32_t RecordCount = 0;
    TDateTime FirstTimestamp = 0;
    TDateTime LastTimestamp = 0;
    FC_RECORD(TPlaybackSessionInfo, Data, RecordCount, FirstTimestamp, LastTimestamp)
};

struct TPlaybackMetadata {
    int64_t FrameNum = 0;
    bool Watermark = false;
    int32_t FrameType = 0;
    TDateTime Timestamp = 0;
    int32_t FPS = 0;
    TDateTime PriorTimestamp = 0;
    TDateTime NextTimestamp = 0;
    FC_RECORD(TPlaybackMetadata, FrameNum, Watermark, FrameType, Timestamp, FPS, PriorTimestamp, NextTimestamp)
};

// ---- Snapshot replies: "Camera", "Snapshot" (Bytes), "Result" by name; the list numbers its items from 0

struct TPlaybackSnapshotResponse {
    String Camera;
    TBytes Snapshot;
    TSnapshotRetrieverResult Result = srrOK;
    FC_RECORD(TPlaybackSnapshotResponse, Camera, Snapshot, Result)
};

using TPlaybackSnapshotResponseList = TSerializableSimpleDataList<TPlaybackSnapshotResponse>;

// ---- The recording timeline: entries are objects owned by the list

class TPlaybackTimelineData {
public:
    virtual ~TPlaybackTimelineData() = default;
    // The base copies nothing.
    virtual void Assign(const TPlaybackTimelineData& Data);
};

// One recorded stretch.
class TPlaybackTimelineRecordingData : public TPlaybackTimelineData {
public:
    TMediaKind MediaKind = mkVideo;
    int32_t FrameType = 0;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    // Raises "Unsupported data class", changing nothing, unless Data is a recording entry.
    void Assign(const TPlaybackTimelineData& Data) override;
};

using TPlaybackTimelineDataList = std::vector<std::unique_ptr<TPlaybackTimelineData>>;

// "CO" (the list's length) and, for each recording entry at position p, the Bytes "REC<p + 1>" holding "TP" 1,
// "MK", "FT" (Integer), "ST", "ET" (DateTime). Other entries are counted but write nothing. Empty on failure,
// and compressed, for a form that would not read back on the other side; either is reported to the save under
// way.
TBytes EncodePlaybackTimeline(const TPlaybackTimelineDataList& List, bool Compress);
// Replaces the list with as many positions as "CO" says: every position is tried and one that does not decode
// holds none. True only when every item decoded; false, with no positions, for a count the (inflated) form could
// not hold, each item at least a Bytes "REC<p>", and for a damaged blob.
bool DecodePlaybackTimeline(const TBytes& Data, TPlaybackTimelineDataList& List, bool Compressed);
// The peer's "CO", 0 when missing.
int ReadPlaybackTimelineCount(TCommParams& Params);
// "REC<Index>" into Entry: a new recording entry that reads "TP" 1 and all four values; false otherwise (Entry
// may then hold a partly read entry, which the caller frees).
bool DecodePlaybackTimelineItem(TCommParams& Params, int Index, std::unique_ptr<TPlaybackTimelineData>& Entry);

// ---- Commands

class TCommCommandPlaybackOpenSession : public TCommCommand {
public:
    TPlaybackSessionData SessionData;
    FC_CLASS(TCommCommandPlaybackOpenSession, TCommCommand, SessionData)
};

class TCommCommandPlaybackSessionOpened : public TCommCommand {
public:
    TPlaybackSessionInfo SessionInfo;
    FC_CLASS(TCommCommandPlaybackSessionOpened, TCommCommand, SessionInfo)
};

class TCommCommandPlaybackCloseSession : public TCommCommand {
    FC_CLASS(TCommCommandPlaybackCloseSession, TCommCommand)
};

class TCommCommandPlaybackGetFrame : public TCommCommand {
public:
    int32_t RequestID = 0;
    int64_t FrameIndex = 0;
    bool MetadataOnly = false;
    FC_CLASS(TCommCommandPlaybackGetFrame, TCommCommand, RequestID, FrameIndex, MetadataOnly)
};

// Its own fields first ("ErrorCode" by name), then the request's.
class TCommCommandPlaybackFrame : public TCommCommandPlaybackGetFrame {
public:
    TPlaybackErrorCode ErrorCode = peNone;
    TPlaybackMetadata Metadata;
    TBytes Data;
    FC_CLASS(TCommCommandPlaybackFrame, TCommCommandPlaybackGetFrame, ErrorCode, Metadata, Data)
};

class TCommCommandPlaybackExtendSession : public TCommCommand {
public:
    bool ExtendToMax = false;
    TDateTime FinalTimestamp = 0;
    FC_CLASS(TCommCommandPlaybackExtendSession, TCommCommand, ExtendToMax, FinalTimestamp)
};

class TCommCommandPlaybackSessionUpdated : public TCommCommand {
public:
    TPlaybackSessionInfo SessionInfo;
    FC_CLASS(TCommCommandPlaybackSessionUpdated, TCommCommand, SessionInfo)
};

class TCommCommandPlaybackSessionMessage : public TCommCommand {
public:
    TPlaybackMsgType MsgType = pmNone;
    String Msg;
    FC_CLASS(TCommCommandPlaybackSessionMessage, TCommCommand, MsgType, Msg)
};

class TCommCommandPlaybackGetTimelineData : public TCommCommand {
public:
    TPlaybackGetTimelineDataOperation Operation = tdoStart;
    bool IdentifyFrameType = false;
    FC_CLASS(TCommCommandPlaybackGetTimelineData, TCommCommand, Operation, IdentifyFrameType)
};

// "ErrorCode" and "ResponseType" as Integer ordinals, "Data" (the timeline, compressed), "Progress". The
// loaded entries belong to the command.
class TCommCommandPlaybackTimelineData : public TCommCommand {
public:
    TPlaybackErrorCode ErrorCode = peNone;
    TPlaybackTimelineDataResponseType ResponseType = tdrContainsData;
    TPlaybackTimelineDataList Data;
    int32_t Progress = 0;
    FC_CLASS(TCommCommandPlaybackTimelineData, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    // ErrorCode, ResponseType and Progress are required; the answer is then the timeline's.
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandPlaybackGetSnapshot : public TCommCommand {
public:
    int32_t RequestID = 0;
    TDateTime Timestamp = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    FC_CLASS(TCommCommandPlaybackGetSnapshot, TCommCommand, RequestID, Timestamp, Width, Height)
};

class TCommCommandPlaybackSnapshot : public TCommCommand {
public:
    TPlaybackSessionSnapshotErrorCode ErrorCode = srNone;
    int32_t RequestID = 0;
    TDateTime Timestamp = 0;
    TBytes JPEGSnapshot;
    FC_CLASS(TCommCommandPlaybackSnapshot, TCommCommand, ErrorCode, RequestID, Timestamp, JPEGSnapshot)
};

class TCommCommandPlaybackClearPendingSnapshots : public TCommCommand {
    FC_CLASS(TCommCommandPlaybackClearPendingSnapshots, TCommCommand)
};

// "Cameras" (the string array's form), "RangeStart", "RangeEnd" (DateTime), "ExportPath". The dates and the
// path are required; the answer is then the camera array's (which refuses a missing array).
class TCommCommandPlaybackExportStart : public TCommCommand {
public:
    TSerializableStringArray Cameras;
    TDateTime RangeStart = 0;
    TDateTime RangeEnd = 0;
    String ExportPath;
    FC_CLASS(TCommCommandPlaybackExportStart, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;

protected:
    // The end command's required additions, read before "Cameras".
    virtual void SaveMore(TCommParams&) {}
    virtual bool LoadMore(TCommParams&) { return true; }
};

// As the start, then the required "ExportSize" (Int64).
class TCommCommandPlaybackExportEnd : public TCommCommandPlaybackExportStart {
public:
    int64_t ExportSize = 0;
    FC_CLASS(TCommCommandPlaybackExportEnd, TCommCommandPlaybackExportStart)

protected:
    void SaveMore(TCommParams& params) override;
    bool LoadMore(TCommParams& params) override;
};

class TCommCommandPlaybackGetArchivedRecords : public TCommCommand {
public:
    String Camera;
    FC_CLASS(TCommCommandPlaybackGetArchivedRecords, TCommCommand, Camera)
};

// "Camera" and "Archive" (the date-time list's form, not compressed), both optional.
class TCommCommandPlaybackArchivedRecords : public TCommCommand {
public:
    String Camera;
    TSerializableDateTimeList Archive;
    FC_CLASS(TCommCommandPlaybackArchivedRecords, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterPlaybackCommands();
// Queues the command registration.
void InitPlaybackLibraryUnit();

} // namespace fc
