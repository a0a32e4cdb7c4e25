/*
 * Checks the playback command classes, the session and snapshot records they carry, and the
 * timeline codec. Sample commands with expected field layouts are sent through frames, their
 * nested forms are taken apart, and they are replayed with one parameter removed, replaced or
 * damaged to see which LoadParams calls fail. The timeline form holds CO with the entry count and
 * one REC item per recording, numbered from 1, and may be zlib-compressed. Entries that are not
 * recordings are counted but write no item. Decoding sizes the list from CO, tries every position,
 * and leaves an unreadable position empty while answering false.
 */
#include "UPlaybackLibrary.h"

#include "CommParamsTestSupport.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

using namespace fc;
using namespace fc::test;

namespace {

// Returns the recording entry through the base-class pointer, which is the form the timeline list
// stores.
std::unique_ptr<TPlaybackTimelineData> Recording(TMediaKind kind, int32_t frameType, TDateTime start, TDateTime end)
{
    auto r = std::make_unique<TPlaybackTimelineRecordingData>();
    r->MediaKind = kind;
    r->FrameType = frameType;
    r->StartTime = start;
    r->EndTime = end;
    return r;
}

// Three recordings with different media kinds, frame types and times, so a decoded list shows
// which entry landed where.
TPlaybackTimelineDataList ThreeRecordings()
{
    TPlaybackTimelineDataList list;
    list.push_back(Recording(mkVideo, 301, 46000.25, 46000.5));
    list.push_back(Recording(mkAudio, 0, 46000.5, 46000.75));
    list.push_back(Recording(mkMetadata, 7, 46001, 46001.5));
    return list;
}

TPlaybackSessionData SampleSession()
{
    TPlaybackSessionData d;
    d.ID = "session-9";
    d.Camera = "Gate";
    d.MediaKind = mkAudio;
    // The fields go in the order SecondsAgo, InitialDate, InitialTime, FinalDate, FinalTime,
    // matching the TimePeriod layout checked below.
    d.TimePeriod = {3600, 46000, 0.25, 46001, 0.5};
    d.SourceStorage = psEdgeStorage;
    return d;
}

TPlaybackSessionInfo SampleSessionInfo()
{
    // The session comes first, then RecordCount, FirstTimestamp and LastTimestamp, in the order of
    // the SessionInfo layout.
    return {SampleSession(), 1200, 46000.125, 46000.875};
}

const std::vector<TCommandSample>& PlaybackSamples()
{
    // The tests below take entries by position: 0 OpenSession, 1 SessionOpened, 4 Frame, 9
    // TimelineData, 13 ExportStart, 14 ExportEnd and 16 ArchivedRecords. Reordering this list
    // breaks them.
    static const std::vector<TCommandSample> samples = {
        {MakeCommand<TCommCommandPlaybackOpenSession>([](auto& c) { c.SessionData = SampleSession(); }),
         "SessionData:Bytes"},
        {MakeCommand<TCommCommandPlaybackSessionOpened>([](auto& c) { c.SessionInfo = SampleSessionInfo(); }),
         "SessionInfo:Bytes"},
        {MakeCommand<TCommCommandPlaybackCloseSession>(), ""},
        {MakeCommand<TCommCommandPlaybackGetFrame>([](auto& c) { c.RequestID = 4; c.FrameIndex = 1LL << 33; c.MetadataOnly = true; }),
         "RequestID:Integer FrameIndex:Int64 MetadataOnly:String"},
        // Its own fields, then the request's.
        {MakeCommand<TCommCommandPlaybackFrame>([](auto& c) {
             c.ErrorCode = peDecodingError;
             // The metadata fields go in layout order: FrameNum, Watermark, FrameType, Timestamp,
             // FPS, PriorTimestamp, NextTimestamp.
             c.Metadata = {77, true, 301, 46000.5, 25, 46000.4, 46000.6};
             c.Data = {0xFF, 0xD8, 0xFF, 0xD9};
             c.RequestID = 5;
             c.FrameIndex = 77;
         }),
         "ErrorCode:String Metadata:Bytes Data:Bytes RequestID:Integer FrameIndex:Int64 MetadataOnly:String"},
        {MakeCommand<TCommCommandPlaybackExtendSession>([](auto& c) { c.ExtendToMax = true; c.FinalTimestamp = 46002.5; }),
         "ExtendToMax:String FinalTimestamp:Double"},
        {MakeCommand<TCommCommandPlaybackSessionUpdated>([](auto& c) { c.SessionInfo = SampleSessionInfo(); }),
         "SessionInfo:Bytes"},
        {MakeCommand<TCommCommandPlaybackSessionMessage>([](auto& c) { c.MsgType = pmWarning; c.Msg = "Slow disk"; }),
         "MsgType:String Msg:String"},
        {MakeCommand<TCommCommandPlaybackGetTimelineData>([](auto& c) { c.Operation = tdoContinue; c.IdentifyFrameType = true; }),
         "Operation:String IdentifyFrameType:String"},
        {MakeCommand<TCommCommandPlaybackTimelineData>([](auto& c) {
             c.ErrorCode = peDecodingError;
             c.ResponseType = tdrEnd;
             // With three recordings, the Data form carries CO 3 and the items REC1 to REC3.
             c.Data = ThreeRecordings();
             c.Progress = 100;
         }),
         "ErrorCode:Integer ResponseType:Integer Data:Bytes Progress:Integer"},
        {MakeCommand<TCommCommandPlaybackGetSnapshot>([](auto& c) { c.RequestID = 8; c.Timestamp = 46000.5; c.Width = 640; c.Height = 360; }),
         "RequestID:Integer Timestamp:Double Width:Integer Height:Integer"},
        {MakeCommand<TCommCommandPlaybackSnapshot>([](auto& c) {
             c.ErrorCode = srSnapshotNotFound;
             c.RequestID = 8;
             c.Timestamp = 46000.5;
             c.JPEGSnapshot = {1, 2, 3};
         }),
         "ErrorCode:String RequestID:Integer Timestamp:Double JPEGSnapshot:Bytes"},
        {MakeCommand<TCommCommandPlaybackClearPendingSnapshots>(), ""},
        {MakeCommand<TCommCommandPlaybackExportStart>([](auto& c) {
             // Cameras travels as a string array form holding Count, Item0 and Item1.
             c.Cameras.Items = {"Gate", "Dock"};
             c.RangeStart = 46000;
             c.RangeEnd = 46000.5;
             c.ExportPath = "/exports/gate";
         }),
         "Cameras:Bytes RangeStart:DateTime RangeEnd:DateTime ExportPath:String"},
        {MakeCommand<TCommCommandPlaybackExportEnd>([](auto& c) {
             c.Cameras.Items = {"Gate"};
             c.RangeStart = 46000;
             c.RangeEnd = 46000.5;
             c.ExportPath = "/exports/gate";
             // 5 × 2^32 does not fit in 32 bits, so ExportSize must travel as Int64, as GetFrame's
             // FrameIndex of 2^33 does.
             c.ExportSize = 5LL << 32;
         }),
         "Cameras:Bytes RangeStart:DateTime RangeEnd:DateTime ExportPath:String ExportSize:Int64"},
        {MakeCommand<TCommCommandPlaybackGetArchivedRecords>([](auto& c) { c.Camera = "Gate"; }), "Camera:String"},
        {MakeCommand<TCommCommandPlaybackArchivedRecords>([](auto& c) {
             c.Camera = "Gate";
             // Two archive dates, the later one first, written as plain items REC0 and REC1.
             c.Archive.Add(46000.5);
             c.Archive.Add(45999.25);
         }),
         "Camera:String Archive:Bytes"},
    };
    return samples;
}

} // namespace

TEST(PlaybackCommands, EveryClassTravelsThroughAFrameAndRoundTrips)
{
    RegisterOnce<RegisterPlaybackCommands>();
    ExpectSamplesTravel(PlaybackSamples());
}

TEST(PlaybackCommands, NestedFormsAndTheirTraps)
{
    auto opened = PlaybackSamples().at(1).Make<TCommCommandPlaybackSessionOpened>();
    auto frame = PlaybackSamples().at(4).Make<TCommCommandPlaybackFrame>();
    auto timeline = PlaybackSamples().at(9).Make<TCommCommandPlaybackTimelineData>();
    auto exportStart = PlaybackSamples().at(13).Make<TCommCommandPlaybackExportStart>();
    auto archived = PlaybackSamples().at(16).Make<TCommCommandPlaybackArchivedRecords>();

    TCommParams info;
    ASSERT_TRUE(info.Deserialize(opened->GetParams().ReadBytesParam("SessionInfo")));
    TCommParams session;
    // Session info wraps the session data as its Data bytes, one level down.
    ASSERT_TRUE(session.Deserialize(info.ReadBytesParam("Data")));
    TCommParams timelineForm;
    // The timeline Data is compressed inside the command, so it is decompressed before being read
    // as a form.
    ASSERT_TRUE(timelineForm.Deserialize(ZDecompressBytes(timeline->GetParams().ReadBytesParam("Data"))));
    TCommParams archive;
    ASSERT_TRUE(archive.Deserialize(archived->GetParams().ReadBytesParam("Archive")));

    // No sample carries a snapshot response list, so one is built here to check its own item
    // numbering.
    TPlaybackSnapshotResponseList snapshots;
    snapshots.Add({"Gate", {0xFF, 0xD8}, srrOK});
    snapshots.Add({"Dock", {}, srrImageNotFound});
    TCommParams snapshotList;
    ASSERT_TRUE(snapshotList.Deserialize(snapshots.Serialize()));
    TCommParams snapshot;
    ASSERT_TRUE(snapshot.Deserialize(snapshotList.ReadBytesParam("REC0")));

    // Error codes are written differently by command: Frame writes its ErrorCode by name, while
    // TimelineData writes ErrorCode and ResponseType as ordinals. Timeline items count from 1,
    // archive and snapshot items from 0.
    const struct {
        const char* What;
        String Actual;
        String Expected;
    } rows[] = {
        {"session info", Layout(info), "Data:Bytes RecordCount:Integer FirstTimestamp:Double LastTimestamp:Double"},
        {"session data", Layout(session), "ID:String Camera:String MediaKind:String TimePeriod:Bytes SourceStorage:String"},
        {"media kind by name", session.ReadStringParam("MediaKind"), "mkAudio"},
        {"time period", Layout(session.ReadBytesParam("TimePeriod")),
         "SecondsAgo:Integer InitialDate:Double InitialTime:Double FinalDate:Double FinalTime:Double"},
        {"frame metadata", Layout(frame->GetParams().ReadBytesParam("Metadata")),
         "FrameNum:Int64 Watermark:String FrameType:Integer Timestamp:Double FPS:Integer PriorTimestamp:Double "
         "NextTimestamp:Double"},
        {"frame error: by name", frame->GetParams().ReadStringParam("ErrorCode"), "peDecodingError"},
        {"timeline error: ordinal", std::to_string(timeline->GetParams().ReadIntegerParam("ErrorCode")), "4"},
        {"timeline response: ordinal", std::to_string(timeline->GetParams().ReadIntegerParam("ResponseType")), "2"},
        {"timeline: zlib, items from 1", Layout(timelineForm), "CO:Integer REC1:Bytes REC2:Bytes REC3:Bytes"},
        {"timeline item", Layout(timelineForm.ReadBytesParam("REC3")), "TP:Integer MK:Integer FT:Integer ST:DateTime ET:DateTime"},
        {"export cameras: the string array", Layout(exportStart->GetParams().ReadBytesParam("Cameras")),
         "Count:Integer Item0:String Item1:String"},
        {"archive: plain, items from 0", Layout(archive), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"archive item", Layout(archive.ReadBytesParam("REC1")), "Data:DateTime"},
        {"snapshot list: items from 0", Layout(snapshotList), "CO:Integer REC0:Bytes REC1:Bytes"},
        {"snapshot reply", Layout(snapshot), "Camera:String Snapshot:Bytes Result:String"},
        {"snapshot result by name", snapshot.ReadStringParam("Result"), "srrOK"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.Actual, r.Expected) << r.What;

    TCommParams item;
    ASSERT_TRUE(item.Deserialize(timelineForm.ReadBytesParam("REC2")));
    // REC2 is the audio recording. TP 1 marks a recording item, and MK carries the media kind's
    // ordinal.
    EXPECT_EQ(item.ReadIntegerParam("TP"), 1);
    EXPECT_EQ(item.ReadIntegerParam("MK"), mkAudio);

    TPlaybackSnapshotResponseList back;
    ASSERT_TRUE(back.Deserialize(snapshots.Serialize()));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back[1].Result, srrImageNotFound);
    EXPECT_EQ(back[0].Snapshot, (TBytes{0xFF, 0xD8}));
}

// ---- The timeline

namespace {

// A recording item's form; omit names a value to leave out.
TBytes Item(int32_t kind = 1, int32_t mediaKind = mkAudio, const char* omit = "")
{
    TCommParams p;
    // Each value is written unless its key equals omit, so naming one key drops just that value.
    auto put = [&](const char* key, const std::function<void()>& write) {
        if (std::strcmp(key, omit) != 0) write();
    };
    put("TP", [&] { p.CreateIntegerParam("TP", kind); });
    put("MK", [&] { p.CreateIntegerParam("MK", mediaKind); });
    put("FT", [&] { p.CreateIntegerParam("FT", 301); });
    put("ST", [&] { p.CreateDateTimeParam("ST", 46000.5); });
    put("ET", [&] { p.CreateDateTimeParam("ET", 46000.75); });
    return p.Serialize();
}

TBytes Form(int32_t count, const std::vector<std::pair<int, TBytes>>& items)
{
    // CO and the REC items are written as given, with nothing making them agree. That lets cases
    // pair a count with missing, extra or misnumbered items.
    TCommParams p;
    p.CreateIntegerParam("CO", count);
    for (const auto& [index, bytes] : items) p.CreateBytesParam("REC" + std::to_string(index), bytes);
    return p.Serialize();
}

// "R" for a recording entry, "-" for none, per position.
String Shape(const TPlaybackTimelineDataList& list)
{
    String s;
    // Anything other than a recording entry, an empty position included, shows as "-".
    for (const auto& e : list) s += dynamic_cast<TPlaybackTimelineRecordingData*>(e.get()) ? "R" : "-";
    return s;
}

} // namespace

TEST(PlaybackTimeline, EncodesRecordingsFromOneAndCountsEveryEntry)
{
    TPlaybackTimelineDataList list = ThreeRecordings();
    TPlaybackTimelineDataList decoded;
    ASSERT_TRUE(DecodePlaybackTimeline(EncodePlaybackTimeline(list, true), decoded, true));
    ASSERT_EQ(Shape(decoded), "RRR");
    const auto& third = dynamic_cast<TPlaybackTimelineRecordingData&>(*decoded[2]);
    EXPECT_EQ(third.MediaKind, mkMetadata);
    EXPECT_EQ(third.FrameType, 7);
    EXPECT_EQ(third.StartTime, 46001);
    EXPECT_EQ(third.EndTime, 46001.5);

    // A plain entry is counted but writes no item; it decodes as none and makes the answer false.
    list[1] = std::make_unique<TPlaybackTimelineData>();
    const TBytes plain = EncodePlaybackTimeline(list, false);
    // With the middle entry plain, CO is still 3 but only REC1 and REC3 are written, so the
    // decoder finds no REC2.
    EXPECT_EQ(Layout(plain), "CO:Integer REC1:Bytes REC3:Bytes");
    // The compressed form is exactly the zlib of the plain one.
    EXPECT_EQ(ZDecompressBytes(EncodePlaybackTimeline(list, true)), plain);
    EXPECT_FALSE(DecodePlaybackTimeline(plain, decoded, false));
    EXPECT_EQ(Shape(decoded), "R-R");
}

TEST(PlaybackTimeline, EveryPositionIsTriedAndAFailedOneHoldsNone)
{
    // good is a complete recording item of kind 1 with audio media.
    const TBytes good = Item();
    const struct {
        const char* What;
        TBytes Data;
        bool Compressed;
        bool Result;
        const char* Shape;
    } cases[] = {
        {"three items", ZCompressBytes(Form(3, {{1, good}, {2, good}, {3, good}})), true, true, "RRR"},
        {"the same, not compressed", Form(3, {{1, good}, {2, good}, {3, good}}), false, true, "RRR"},
        {"TP 2 in the middle", Form(3, {{1, good}, {2, Item(2)}, {3, good}}), false, false, "R-R"},
        {"no TP", Form(2, {{1, Item(1, mkAudio, "TP")}, {2, good}}), false, false, "-R"},
        {"no MK", Form(2, {{1, good}, {2, Item(1, mkAudio, "MK")}}), false, false, "R-"},
        {"no ET", Form(1, {{1, Item(1, mkAudio, "ET")}}), false, false, "-"},
        {"MK outside the media kinds: held", Form(2, {{1, Item(1, 7)}, {2, good}}), false, true, "RR"},
        {"an item that is not a container", Form(2, {{1, TBytes{7, 7}}, {2, good}}), false, false, "-R"},
        {"items numbered from 0", Form(2, {{0, good}, {1, good}}), false, false, "R-"},
        {"CO 0: the items are not read", Form(0, {{1, good}}), false, true, ""},
        {"no bytes", TBytes{}, true, true, ""},
        // A peer's count sizes the list; one the form cannot be sized to leaves no positions.
        {"CO beyond the items present", Form(5, {{1, good}, {2, good}}), false, false, "RR---"},
        {"CO of 2^31-1 alone", Form(std::numeric_limits<int32_t>::max(), {}), false, false, ""},
        {"CO past the ceiling", Form(4097, {{1, good}, {2, TBytes(8192, 0)}}), false, false, ""},
        {"negative CO", Form(-1, {{1, good}}), false, false, ""},
        {"not zlib", TBytes{1, 2, 3, 4}, true, false, ""},
        {"zlib of no container", ZCompressBytes(TBytes{7, 7, 7}), true, false, ""},
        {"not a container", TBytes{7, 7, 7, 7, 7, 7}, false, false, ""},
    };
    // Each case decodes into a list that already holds three recordings, so the shape shows the
    // old entries are replaced. Worked case, "items numbered from 0": REC1 fills the first
    // position, REC2 is absent and REC0 is not read, giving "R-" and false. A CO larger than the
    // items present keeps its positions: 5 with two items gives "RR---".
    for (const auto& c : cases) {
        TPlaybackTimelineDataList list = ThreeRecordings();
        EXPECT_EQ(DecodePlaybackTimeline(c.Data, list, c.Compressed), c.Result) << c.What;
        EXPECT_EQ(Shape(list), c.Shape) << c.What;
    }

    // A media kind the enumeration lacks travels back as it came.
    TPlaybackTimelineDataList held;
    ASSERT_TRUE(DecodePlaybackTimeline(Form(1, {{1, Item(1, 7)}}), held, false));
    TCommParams item;
    // InnerBytes takes the REC1 item out of the re-encoded plain form.
    ASSERT_TRUE(item.Deserialize(InnerBytes(EncodePlaybackTimeline(held, false), "REC1")));
    EXPECT_EQ(item.ReadIntegerParam("MK"), 7);
}

TEST(PlaybackTimeline, AssignCopiesOnlyFromARecordingEntry)
{
    TPlaybackTimelineRecordingData target;
    target.FrameType = 5;
    const TPlaybackTimelineData plain;
    // Assign from a plain entry throws with this message and must leave the target's FrameType
    // untouched.
    try {
        target.Assign(plain);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported data class");
    }
    EXPECT_EQ(target.FrameType, 5);

    const auto source = Recording(mkAudio, 9, 1.5, 2.5);
    // From a recording entry, Assign copies all four recording fields.
    target.Assign(*source);
    EXPECT_EQ(target.MediaKind, mkAudio);
    EXPECT_EQ(target.FrameType, 9);
    EXPECT_EQ(target.StartTime, 1.5);
    EXPECT_EQ(target.EndTime, 2.5);
}

// ---- Commands with their own codecs: required values and damaged parts

namespace {

void EditedSample(size_t sample, const char* name, const TParamEdit& edit, TCommParams& out)
{
    // Saves a fresh playback sample with parameter name removed or rewritten by edit, leaving the
    // result in out.
    TCommCommandPtr sent = PlaybackSamples().at(sample).Create();
    SavedWith(*sent, name, edit, out);
}

} // namespace

TEST(PlaybackCommands, OwnCodecsRequireTheirValues)
{
    const TBytes garbage{1, 2, 3, 4, 5, 6};
    // The positions of TimelineData, ExportStart, ExportEnd and ArchivedRecords in
    // PlaybackSamples.
    const size_t kTimeline = 9, kStart = 13, kEnd = 14, kArchived = 16;
    // The cases pin these rules. TimelineData needs Progress, ResponseType and an Integer
    // ErrorCode, and it holds ordinals its enumerations lack. It accepts a missing Data, but
    // present Data must be zlib-compressed. The exports need Cameras, both range ends as DateTime,
    // and ExportPath, and ExportEnd also needs ExportSize. ArchivedRecords accepts a missing
    // Camera or Archive but not a damaged Archive.
    const struct {
        const char* What;
        size_t Sample;
        const char* Param;
        TParamEdit Edit;
        bool Result;
    } cases[] = {
        {"timeline without Progress", kTimeline, "Progress", {}, false},
        {"timeline without ErrorCode", kTimeline, "ErrorCode", {}, false},
        {"timeline ErrorCode by name", kTimeline, "ErrorCode", [](TCommParams& p) { p.CreateStringParam("ErrorCode", "peNone"); }, false},
        {"timeline ErrorCode the enumeration lacks: held", kTimeline, "ErrorCode", [](TCommParams& p) { p.CreateIntegerParam("ErrorCode", 6); }, true},
        {"timeline ResponseType the enumeration lacks: held", kTimeline, "ResponseType", [](TCommParams& p) { p.CreateIntegerParam("ResponseType", 9); }, true},
        {"timeline without ResponseType", kTimeline, "ResponseType", {}, false},
        {"timeline without Data", kTimeline, "Data", {}, true},
        {"timeline Data damaged", kTimeline, "Data", PutBytes("Data", garbage), false},
        {"timeline Data not compressed", kTimeline, "Data", PutBytes("Data", EncodePlaybackTimeline(ThreeRecordings(), false)), false},
        {"export without Cameras", kStart, "Cameras", {}, false},
        {"export Cameras damaged", kStart, "Cameras", PutBytes("Cameras", garbage), false},
        {"export without RangeStart", kStart, "RangeStart", {}, false},
        {"export RangeEnd as Double", kStart, "RangeEnd", [](TCommParams& p) { p.CreateDoubleParam("RangeEnd", 1); }, false},
        {"export without ExportPath", kStart, "ExportPath", {}, false},
        {"export end without ExportSize", kEnd, "ExportSize", {}, false},
        {"export end without Cameras", kEnd, "Cameras", {}, false},
        {"archive without Camera", kArchived, "Camera", {}, true},
        {"archive without Archive", kArchived, "Archive", {}, true},
        {"archive damaged", kArchived, "Archive", PutBytes("Archive", garbage), false},
    };
    // Each case loads into a fresh sample, so only the edited parameter differs from a good load.
    for (const auto& c : cases) {
        TCommParams params;
        EditedSample(c.Sample, c.Param, c.Edit, params);
        TCommCommandPtr target = PlaybackSamples().at(c.Sample).Create();
        EXPECT_EQ(target->LoadParams(params), c.Result) << c.What;
    }
}

TEST(PlaybackCommands, ExportWithoutCamerasKeepsTheArrayButTakesTheRest)
{
    auto target = PlaybackSamples().at(14).Make<TCommCommandPlaybackExportEnd>();
    target->Cameras.Items = {"kept"};
    // The target's range, path and size are cleared first, so the values the load takes from the
    // form show up.
    target->RangeStart = target->RangeEnd = 0;
    target->ExportPath.clear();
    target->ExportSize = 0;
    TCommParams params;
    EditedSample(14, "Cameras", {}, params);
    // The missing Cameras makes the load false. The other fields are still read, while Cameras
    // keeps its old item.
    EXPECT_FALSE(target->LoadParams(params));
    EXPECT_EQ(target->Cameras.Items, (TStringArray{"kept"}));
    EXPECT_EQ(target->RangeEnd, 46000.5);
    EXPECT_EQ(target->ExportPath, "/exports/gate");
    EXPECT_EQ(target->ExportSize, 5LL << 32);
}

TEST(PlaybackCommands, LoadedTimelineAndSessionHoldTheSentValues)
{
    RegisterOnce<RegisterPlaybackCommands>();
    auto timeline = PlaybackSamples().at(9).Make<TCommCommandPlaybackTimelineData>();
    // The timeline comes back with its ordinals mapped to the same enumeration values and all
    // three recordings in place.
    auto got = Receive(*timeline);
    ASSERT_TRUE(got.Loaded);
    const auto& loaded = dynamic_cast<TCommCommandPlaybackTimelineData&>(*got.Command);
    EXPECT_EQ(loaded.ErrorCode, peDecodingError);
    EXPECT_EQ(loaded.ResponseType, tdrEnd);
    EXPECT_EQ(loaded.Progress, 100);
    EXPECT_EQ(Shape(loaded.Data), "RRR");

    auto open = PlaybackSamples().at(0).Make<TCommCommandPlaybackOpenSession>();
    auto gotOpen = Receive(*open);
    // The session data arrives two levels down, with its time period as a further nested form.
    const auto& data = dynamic_cast<TCommCommandPlaybackOpenSession&>(*gotOpen.Command).SessionData;
    EXPECT_EQ(data.MediaKind, mkAudio);
    EXPECT_EQ(data.SourceStorage, psEdgeStorage);
    EXPECT_EQ(data.TimePeriod.SecondsAgo, 3600);
    EXPECT_EQ(data.TimePeriod.FinalTime, 0.5);
}
