/*
 * Checks the shared media types: the fixed ordinals of their enums, how a frame's numeric type
 * code maps to a video compression, an audio class and a key-frame flag, how Clear resets frames,
 * and that TMediaFrame's three type views share one code. It also checks enum names, the prefixed
 * Min and Max parameters of TScale, and the default profile names, which follow the active
 * language only between the unit's start and stop procedures.
 */
#include "UCommunicationLibrary.h"
#include "UTypes.h"

#include "FakeLocalizationLibrary.h"
#include "LibraryTablesTestSupport.h"
#include "ULibrary.h"
#include "UTraducao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace fc;

// These ordinals are pinned because the media path carries these values by number.
static_assert(mkVideo == 0 && mkAudio == 1 && mkMetadata == 2);
static_assert(vcNone == 0 && vcJPEG == 1 && vcJPEG2000 == 2 && vcMPEG4 == 3 && vcH263 == 4 && vcH264 == 5 &&
              vcH265 == 6 && vcMxPEG == 7);
static_assert(ttAuto == 0 && ttTCP == 1 && ttUDP == 2);

TEST(UTypes, VideoFrameCompressionCoversEveryCodeRange)
{
    // Every code from 0 to 1000 against the ranges: boundaries on both sides of each range are covered.
    auto expected = [](int code) {
        if (code == 1 || code == 10 || code == 11) return vcJPEG;
        if (code >= 100 && code <= 103) return vcMPEG4;
        if (code >= 200 && code <= 205) return vcH263;
        if (code >= 300 && code <= 302) return vcH264;
        if (code >= 400 && code <= 402) return vcH265;
        if (code == 500 || code == 501) return vcMxPEG;
        return vcNone;
    };
    // The loop runs from -1 to 1000 and so crosses both edges of every range; 65535 checks a code
    // far outside all of them.
    for (int code = -1; code <= 1000; ++code) EXPECT_EQ(GetVideoFrameCompression(code), expected(code)) << code;
    EXPECT_EQ(GetVideoFrameCompression(301), vcH264);
    EXPECT_EQ(GetVideoFrameCompression(65535), vcNone);
}

TEST(UTypes, AudioFrameCompressionClasses)
{
    const struct {
        int Code;
        int Class;
    } cases[] = {
        {0, 0},   {1, 1},   {2, 0},   {99, 0},  {100, 2}, {101, 2}, {102, 0}, {399, 0}, {400, 5},
        {402, 5}, {403, 5}, {404, 5}, {407, 5}, {408, 0}, {799, 0}, {800, 9}, {801, 9}, {802, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetAudioFrameCompression(c.Code), c.Class) << c.Code;
}

TEST(UTypes, KeyFrameTypesAreExactlyTheFirstOfEachFamily)
{
    // A key frame is the first code of each family, plus 1, 10 and 11. A code inside a family,
    // such as 301, is not a key frame.
    const int keys[] = {1, 10, 11, 100, 200, 300, 400, 500};
    int found = 0;
    for (int code = -1; code <= 1000; ++code) {
        bool isKey = std::find(std::begin(keys), std::end(keys), code) != std::end(keys);
        EXPECT_EQ(IsKeyFrameType(code), isKey) << code;
        found += IsKeyFrameType(code);
    }
    EXPECT_EQ(found, 8);
    EXPECT_FALSE(IsKeyFrameType(301));
}

TEST(UTypes, ClearResetsFramesButMediaFrameKeepsItsType)
{
    const uint8_t byte = 0;
    TVideoFrame v{&byte, 5, 45000.5, 300};
    // Clear sets Data to null, Len to 0, Timestamp to -1 and the frame type to 0.
    v.Clear();
    EXPECT_EQ(v.Data, nullptr);
    EXPECT_EQ(v.Len, 0);
    EXPECT_EQ(v.Timestamp, -1.0);
    EXPECT_EQ(v.FrameType, 0);

    TMediaFrame m;
    m.Data = &byte;
    m.Len = 7;
    m.Timestamp = 45000.5;
    m.MediaKind = mkAudio;
    m.AudioFrameType() = 801;
    m.Clear();
    EXPECT_EQ(m.Data, nullptr);
    EXPECT_EQ(m.Len, 0);
    EXPECT_EQ(m.Timestamp, -1.0);
    // TMediaFrame's Clear resets the kind to mkVideo but leaves RawFrameType alone.
    EXPECT_EQ(m.MediaKind, mkVideo);
    EXPECT_EQ(m.RawFrameType, 801);
}

TEST(UTypes, MediaFrameTypeViewsShareOneCode)
{
    TMediaFrame m;
    // Each view returns a reference to RawFrameType, so writing through one view shows in all the
    // others, including a const view.
    m.VideoFrameType() = 300;
    EXPECT_EQ(m.RawFrameType, 300);
    EXPECT_EQ(m.AudioFrameType(), 300);
    EXPECT_EQ(m.MetadataFrameType(), 300);
    const TMediaFrame& c = m;
    m.MetadataFrameType() = 7;
    EXPECT_EQ(c.VideoFrameType(), 7);
}

TEST(UTypes, MediaKindAndServerMessageTypeHaveTheirNames)
{
    // Records carry these by name; the media path by ordinal.
    const std::pair<TMediaKind, const char*> kinds[] = {{mkVideo, "mkVideo"}, {mkAudio, "mkAudio"},
                                                        {mkMetadata, "mkMetadata"}};
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(EnumToString(kind), name);
        TMediaKind back = mkVideo;
        EXPECT_TRUE(StringToEnum(name, back));
        EXPECT_EQ(back, kind);
    }
    TMediaKind unchanged = mkAudio;
    EXPECT_FALSE(StringToEnum("mkSubtitle", unchanged));
    EXPECT_EQ(unchanged, mkAudio);

    static_assert(tmInformacao == 0 && tmAtencao == 1 && tmErro == 2);
    EXPECT_EQ(EnumToString(tmErro), "tmErro");
}

TEST(TScale, SaveWritesPrefixedIntegersAndReadRestores)
{
    TCommParams p;
    // Writes the prefix followed by Min and Max as two Integer parameters, in that order.
    TScale{-5, 40}.SaveParams(p, "Zoom");
    ASSERT_EQ(p.Count(), 2);
    EXPECT_EQ(p.Param(0).Name(), "ZoomMin");
    EXPECT_EQ(p.Param(1).Name(), "ZoomMax");
    EXPECT_EQ(p.ReadIntegerParam("ZoomMin"), -5);
    EXPECT_EQ(p.ReadIntegerParam("ZoomMax"), 40);

    TCommParams q;
    ASSERT_TRUE(q.Deserialize(p.Serialize()));
    TScale s;
    s.ReadParams(q, "Zoom");
    EXPECT_EQ(s.Min, -5);
    EXPECT_EQ(s.Max, 40);
}

TEST(TScale, ReadKeepsCurrentValuesForMissingOrMistypedParameters)
{
    TCommParams p;
    // Min is present only as text, so it is mistyped and kept. OtherMin does not match the prefix
    // and is ignored.
    p.CreateStringParam("RangeMin", "3");
    p.CreateIntegerParam("RangeMax", 9);
    p.CreateIntegerParam("OtherMin", 100);
    TScale s{1, 2};
    s.ReadParams(p, "Range");
    EXPECT_EQ(s.Min, 1);
    EXPECT_EQ(s.Max, 9);

    TScale t{1, 2};
    // With no parameter under the prefix, both values stay as they were.
    t.ReadParams(p, "Absent");
    EXPECT_EQ(t.Min, 1);
    EXPECT_EQ(t.Max, 2);
}

TEST(UTypes, VideoCompressionTravelsByName)
{
    const std::pair<TVideoCompressionType, const char*> names[] = {
        {vcNone, "vcNone"}, {vcJPEG, "vcJPEG"}, {vcJPEG2000, "vcJPEG2000"}, {vcMPEG4, "vcMPEG4"},
        {vcH263, "vcH263"}, {vcH264, "vcH264"}, {vcH265, "vcH265"}, {vcMxPEG, "vcMxPEG"},
    };
    for (const auto& [value, name] : names) {
        EXPECT_EQ(EnumToString(value), name);
        TVideoCompressionType back = vcNone;
        ASSERT_TRUE(StringToEnum(name, back)) << name;
        EXPECT_EQ(back, value);
    }
    TVideoCompressionType kept = vcH265;
    // An unknown name answers false and leaves the variable unchanged.
    EXPECT_FALSE(StringToEnum("vcH266", kept));
    EXPECT_EQ(kept, vcH265);
}

// The default media-profile names through the unit's start and stop procedures and a language switch.
TEST(UTypes, MediaProfileNamesFollowTheActiveLanguage)
{
    using namespace fc::test;
    FakeLocalizationData data;
    // Each line gives one string ID its Portuguese and English texts.
    UsePortugueseAndEnglish(data, TranslationLine(u"IDS_16000", u"Gravacao", u"Recording") +
                                      TranslationLine(u"IDS_16002", u"Visualizacao", u"Live view"));
    FakeLocalizationScope scope(data);
    LoadLanguageList();
    FreeD_Traducao();

    const TSavedLibraryTables tables;
    InitUTypes();
    // Before the start procedures run, the names stay empty even once a language is set.
    EXPECT_EQ(RecordingProfileName(), "");
    SetActiveLanguage("pt-BR");
    EXPECT_EQ(RecordingProfileName(), ""); // not listening before start-up
    // The start procedures subscribe the names to language changes and fill them at once for the
    // active language.
    for (const auto& proc : StartProcs()) proc();
    EXPECT_EQ(RecordingProfileName(), "Gravacao");
    EXPECT_EQ(VisualizationProfileName(), "Visualizacao");

    SetActiveLanguage("en-US");
    EXPECT_EQ(RecordingProfileName(), "Recording");
    EXPECT_EQ(VisualizationProfileName(), "Live view");

    // The stop procedures empty the names and unsubscribe, so the later language switch leaves
    // them empty.
    for (const auto& proc : StopProcs()) proc();
    EXPECT_EQ(RecordingProfileName(), "");
    SetActiveLanguage("pt-BR"); // no longer listening
    EXPECT_EQ(VisualizationProfileName(), "");
    FreeD_Traducao();
}
