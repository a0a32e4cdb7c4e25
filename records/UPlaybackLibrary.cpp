/*
 * Turns the recording timeline into bytes and back, and saves and loads the playback commands
 * whose fields need more than their field tables. EncodePlaybackTimeline writes a count "CO" and
 * one nested container per recording entry, each built by a codec that is made once and then
 * shared. DecodePlaybackTimeline parses the plain or compressed form and checks the count against
 * the form's size before it allocates. It then calls DecodePlaybackTimelineItem for each position.
 * The timeline-data command always carries the timeline compressed, and InitPlaybackLibraryUnit
 * queues RegisterPlaybackCommands.
 */
#include "UPlaybackLibrary.h"

#include "UKeyCodec.h"
#include "UWholeSave.h"

#include <stdexcept>

namespace fc {

// ---- Timeline entries ------------------------------------------------------------------------------------

void TPlaybackTimelineData::Assign(const TPlaybackTimelineData&) {}

void TPlaybackTimelineRecordingData::Assign(const TPlaybackTimelineData& Data)
{
    // The cast tests the dynamic type, so a class derived from the recording entry is accepted as
    // well.
    const auto* other = dynamic_cast<const TPlaybackTimelineRecordingData*>(&Data);
    if (!other) throw std::invalid_argument("Unsupported data class");
    MediaKind = other->MediaKind;
    FrameType = other->FrameType;
    StartTime = other->StartTime;
    EndTime = other->EndTime;
}

// ---- Timeline byte form ----------------------------------------------------------------------------------

namespace {

// Every recording container writes this "TP" value, and a reader refuses a container whose "TP" is
// missing or differs.
constexpr int32_t kRecordingEntry = 1;

String TimelineItemName(int index)
{
    // Wire positions start at 1, so list position 0 is written as "REC1". The length of "REC0"
    // minus one gives the prefix length of 3.
    return "REC" + std::to_string(index);
}

// One recording entry's container: the kind first, then the four values, all required.
const TKeyCodec<TPlaybackTimelineRecordingData>& TimelineRecordingCodec()
{
    using R = TPlaybackTimelineRecordingData;
    // The codec is built once, on first use, as a function-local static. For "TP", the writer
    // always puts the constant, the reader checks it, and the third hook does nothing.
    static const TKeyCodec<R> codec = TKeyCodec<R>()
        .Custom("TP",
            [](const R&, TCommParams& p, const TKeyContext& c) { p.CreateIntegerParam(c.Name("TP"), kRecordingEntry); },
            [](R&, TCommParams& p, const TKeyContext& c) {
                int32_t kind = 0;
                return ReadKeyValue(p, c.Name("TP"), kind) && kind == kRecordingEntry;
            },
            [](R&) {})
        .Field("MK", &R::MediaKind, mkVideo, {.Required = true})
        .Field("FT", &R::FrameType, 0, {.Required = true})
        .Field("ST", &R::StartTime, 0.0, {.Wire = TWire::DateTime, .Required = true})
        .Field("ET", &R::EndTime, 0.0, {.Wire = TWire::DateTime, .Required = true});
    return codec;
}

} // namespace

TBytes EncodePlaybackTimeline(const TPlaybackTimelineDataList& List, bool Compress)
{
    try {
        TCommParams params;
        // "CO" counts every entry, including ones that write nothing. A list of three whose second
        // entry is not a recording writes "CO" 3, "REC1" and "REC3". Decoding it fills positions 0
        // and 2 and returns false.
        params.CreateIntegerParam("CO", static_cast<int32_t>(List.size()));
        for (size_t p = 0; p < List.size(); ++p) {
            const auto* entry = dynamic_cast<const TPlaybackTimelineRecordingData*>(List[p].get());
            // A non-recording entry is skipped, but its position number is still used up.
            if (entry)
                params.CreateBytesParam(TimelineItemName(static_cast<int>(p) + 1),
                                        TimelineRecordingCodec().Serialize(*entry));
        }
        TBytes data = params.Serialize();
        if (!Compress) return data;
        return PackedFormOrLoss(data, "a timeline");
    } catch (...) {
        // Any throw while building the form gives empty bytes, and SaveParams reads that as a
        // failed write.
        TWholeSave::ReportLoss("a timeline");
        return {};
    }
}

int ReadPlaybackTimelineCount(TCommParams& Params)
{
    return Params.ReadIntegerParam("CO", true, 0);
}

bool DecodePlaybackTimelineItem(TCommParams& Params, int Index, std::unique_ptr<TPlaybackTimelineData>& Entry)
{
    try {
        const TBytes item = Params.ReadBytesParam(TimelineItemName(Index), true);
        // Empty item bytes give no entry, and Entry is left as the caller passed it.
        if (item.empty()) return false;
        TCommParams nested;
        nested.Deserialize(item);
        auto entry = std::make_unique<TPlaybackTimelineRecordingData>();
        auto* recording = entry.get();
        // Entry takes ownership before the load, so a partly read recording is owned even if
        // loading throws. Moving the unique_ptr keeps the object in place, so recording stays
        // valid.
        Entry = std::move(entry);
        return TimelineRecordingCodec().LoadParams(*recording, nested);
    } catch (...) {
        return false;
    }
}

bool DecodePlaybackTimeline(const TBytes& Data, TPlaybackTimelineDataList& List, bool Compressed)
{
    try {
        // The list is cleared first, so no failure path leaves earlier entries behind.
        List.clear();
        const TPeerLoad load(Data.size());
        TCommParams params;
        // Every timeline is a non-empty container, and compresses to bytes that inflate to it.
        if (!Data.empty() && !ParseListForm(Data, Compressed ? TListForm::Compressed : TListForm::Plain, params))
            return false;
        // Empty Data skips parsing, so the count reads 0 and the result is an empty list with
        // true.
        const int count = ReadPlaybackTimelineCount(params);
        // Each entry holds its recording on the heap.
        const TPeerItem item = NumberedParam(TimelineItemName(0).size() - 1, 0, 1,
                                             sizeof(List[0]) + sizeof(TPlaybackTimelineRecordingData) + 16);
        // The count is checked before resize, so a "CO" that the form's size could not hold never
        // allocates.
        if (!PeerCountFits(count, params.FormSize(), item)) return false;
        List.resize(static_cast<size_t>(count));
        bool result = true;
        for (int p = 0; p < count; ++p) {
            // List position p reads "REC<p + 1>", matching the numbering used when encoding.
            if (!DecodePlaybackTimelineItem(params, p + 1, List[p])) {
                // A failed item may have left a partly read entry in place, and reset frees it so
                // the position holds null.
                List[p].reset();
                result = false;
            }
        }
        return result;
    } catch (...) {
        // On a throw the list is emptied rather than left half filled.
        List.clear();
        return false;
    }
}

// ---- Commands --------------------------------------------------------------------------------------------

bool TCommCommandPlaybackTimelineData::SaveParams(TCommParams& params)
{
    try {
        WriteKeyValue(params, "ErrorCode", ErrorCode, TWire::Integer);
        WriteKeyValue(params, "ResponseType", ResponseType, TWire::Integer);
        // Even an empty timeline is a container: no bytes are a timeline that could not be written.
        TBytes data = EncodePlaybackTimeline(Data, true);
        // On failure, "ErrorCode" and "ResponseType" are already in params, but "Data" and
        // "Progress" are not.
        if (data.empty()) return false;
        params.CreateBytesParam("Data", std::move(data));
        params.CreateIntegerParam("Progress", Progress);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommCommandPlaybackTimelineData::LoadParams(TCommParams& params)
{
    try {
        if (!ReadKeyValue(params, "ErrorCode", ErrorCode, TWire::Integer) ||
            !ReadKeyValue(params, "ResponseType", ResponseType, TWire::Integer) ||
            !ReadKeyValue(params, "Progress", Progress))
            return false;
        // Empty bytes decode to an empty timeline and true, so the answer then rests on the three
        // required values.
        return DecodePlaybackTimeline(params.ReadBytesParam("Data", true), Data, true);
    } catch (...) {
        return false;
    }
}

bool TCommCommandPlaybackExportStart::SaveParams(TCommParams& params)
{
    try {
        params.CreateBytesParam("Cameras", Cameras.Serialize());
        params.CreateDateTimeParam("RangeStart", RangeStart);
        params.CreateDateTimeParam("RangeEnd", RangeEnd);
        params.CreateStringParam("ExportPath", ExportPath);
        // The subclass's additions come after the base fields.
        SaveMore(params);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommCommandPlaybackExportStart::LoadParams(TCommParams& params)
{
    try {
        // The reads stop at the first failure, and values read before it stay replaced.
        if (!ReadKeyValue(params, "RangeStart", RangeStart, TWire::DateTime) ||
            !ReadKeyValue(params, "RangeEnd", RangeEnd, TWire::DateTime) ||
            !ReadKeyValue(params, "ExportPath", ExportPath) || !LoadMore(params))
            return false;
        // "Cameras" is read last, after LoadMore.
        return Cameras.Deserialize(params.ReadBytesParam("Cameras", true));
    } catch (...) {
        return false;
    }
}

void TCommCommandPlaybackExportEnd::SaveMore(TCommParams& params)
{
    // This is the only field the end command adds.
    params.CreateInt64Param("ExportSize", ExportSize);
}

bool TCommCommandPlaybackExportEnd::LoadMore(TCommParams& params)
{
    // A false answer here makes the whole LoadParams false before "Cameras" is read.
    return ReadKeyValue(params, "ExportSize", ExportSize);
}

bool TCommCommandPlaybackArchivedRecords::SaveParams(TCommParams& params)
{
    try {
        params.CreateStringParam("Camera", Camera);
        // The archive uses the plain list form. It is written only after "Camera" has been put in
        // params.
        return SaveListParam(params, "Archive", Archive, TListForm::Plain);
    } catch (...) {
        return false;
    }
}

bool TCommCommandPlaybackArchivedRecords::LoadParams(TCommParams& params)
{
    try {
        // "Camera" is read first, so it stays replaced even when the archive fails to load.
        Camera = params.ReadStringParam("Camera", true);
        return LoadListParam(params, "Archive", Archive, TListForm::Plain);
    } catch (...) {
        return false;
    }
}

// ---- Unit lifecycle --------------------------------------------------------------------------------------

void RegisterPlaybackCommands()
{
    // Classes are registered in this order.
    RegisterCommCommand<TCommCommandPlaybackOpenSession>();
    RegisterCommCommand<TCommCommandPlaybackSessionOpened>();
    RegisterCommCommand<TCommCommandPlaybackCloseSession>();
    RegisterCommCommand<TCommCommandPlaybackGetFrame>();
    RegisterCommCommand<TCommCommandPlaybackFrame>();
    RegisterCommCommand<TCommCommandPlaybackExtendSession>();
    RegisterCommCommand<TCommCommandPlaybackSessionUpdated>();
    RegisterCommCommand<TCommCommandPlaybackSessionMessage>();
    RegisterCommCommand<TCommCommandPlaybackGetTimelineData>();
    RegisterCommCommand<TCommCommandPlaybackTimelineData>();
    RegisterCommCommand<TCommCommandPlaybackGetSnapshot>();
    RegisterCommCommand<TCommCommandPlaybackSnapshot>();
    RegisterCommCommand<TCommCommandPlaybackClearPendingSnapshots>();
    RegisterCommCommand<TCommCommandPlaybackExportStart>();
    RegisterCommCommand<TCommCommandPlaybackExportEnd>();
    RegisterCommCommand<TCommCommandPlaybackGetArchivedRecords>();
    RegisterCommCommand<TCommCommandPlaybackArchivedRecords>();
}

void InitPlaybackLibraryUnit()
{
    // Only the registration function is queued here, and it runs when the queued registrations are
    // processed.
    AddCommandRegistration(RegisterPlaybackCommands);
}

} // namespace fc
