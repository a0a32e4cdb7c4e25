/*
 * Checks how TMediaMIME turns video and audio frame type numbers into MIME strings, both directly
 * and through GetMediaFrameMimeType. It also checks that the process-wide
 * G726ReinterpretMIMEAsBigEndian flag changes only the names of audio types 400 to 403. The
 * fixture resets the flag after every test.
 */
#include "UHTTPMediaMime.h"

#include <gtest/gtest.h>

using namespace fc;

namespace {

// Restores the process-wide flag whatever a test does with it.
class MediaMimeTest : public ::testing::Test {
protected:
    // The audio test's loop leaves the flag false, so without this reset later tests would run
    // with it off.
    ~MediaMimeTest() override { TMediaMIME::G726ReinterpretMIMEAsBigEndian.store(true); }
};

} // namespace

TEST_F(MediaMimeTest, VideoFrameTypes)
{
    // The table includes the first number past each known range (12, 104), plus 0 and -1, all of
    // which fall back to application/octet-stream.
    const struct {
        int Type;
        const char* Mime;
    } cases[] = {
        {1, "image/jpeg"},   {10, "image/jpeg"},  {11, "image/jpeg"},  {12, "application/octet-stream"},
        {100, "video/mpeg"}, {102, "video/mpeg"}, {103, "video/mpeg"}, {104, "application/octet-stream"},
        {200, "video/h263"}, {205, "video/h263"}, {300, "video/h264"}, {302, "video/h264"},
        {400, "video/h265"}, {402, "video/h265"}, {500, "video/mxpeg"}, {501, "video/mxpeg"},
        {0, "application/octet-stream"}, {-1, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMediaMIME::GetVideoFrameMimeType(c.Type), c.Mime) << c.Type;
        // Passing mkVideo with the same number must give the same answer as the video-only lookup.
        EXPECT_EQ(TMediaMIME::GetMediaFrameMimeType(mkVideo, c.Type), c.Mime) << c.Type;
    }
}

TEST_F(MediaMimeTest, AudioFrameTypesFollowTheG726Flag)
{
    const struct {
        int Type;
        const char* WithFlag;
        const char* WithoutFlag;
    } cases[] = {
        {1, "audio/L24", "audio/L24"},
        {100, "audio/basic", "audio/basic"},
        {101, "audio/basic", "audio/basic"},
        {400, "audio/G726-16", "audio/AAL2-G726-16"},
        {401, "audio/G726-24", "audio/AAL2-G726-24"},
        {402, "audio/G726-32", "audio/AAL2-G726-32"},
        {403, "audio/G726-40", "audio/AAL2-G726-40"},
        {404, "audio/G726-16", "audio/G726-16"},
        {406, "audio/G726-32", "audio/G726-32"},
        {407, "audio/G726-40", "audio/G726-40"},
        {800, "audio/aac-tvn", "audio/aac-tvn"},
        {801, "audio/aac", "audio/aac"},
        {408, "application/octet-stream", "application/octet-stream"},
        {2, "application/octet-stream", "application/octet-stream"},
    };
    for (bool flag : {true, false}) {
        // With the flag true, types 400 to 403 map to audio/G726-*; with it false they map to
        // audio/AAL2-G726-*. Types 404, 406 and 407 stay the same either way.
        TMediaMIME::G726ReinterpretMIMEAsBigEndian.store(flag);
        for (const auto& c : cases) {
            const char* expected = flag ? c.WithFlag : c.WithoutFlag;
            EXPECT_EQ(TMediaMIME::GetAudioFrameMimeType(c.Type), expected) << c.Type << " flag " << flag;
            TMediaFrame frame;
            frame.MediaKind = mkAudio;
            // Setting the type on a frame of kind mkAudio checks that the frame overload agrees
            // with the direct audio lookup.
            frame.AudioFrameType() = c.Type;
            EXPECT_EQ(TMediaMIME::GetMediaFrameMimeType(frame), expected) << c.Type;
        }
    }
}

TEST_F(MediaMimeTest, MetadataHasNoMediaType)
{
    // Type 1 names a format for both video and audio, yet the metadata kind still falls back to
    // application/octet-stream.
    EXPECT_EQ(TMediaMIME::GetMediaFrameMimeType(mkMetadata, 1), "application/octet-stream");
}
