// A real third-party client of the multipart stream: ffmpeg's multipart JPEG reader watches a phone on the
// running FieldCasterServer, fed by the fc-phone-sim program (which sends audio too), and decodes its frames.
// The test fails whenever that client cannot read the stream, ffmpeg missing included.
#include "PhoneSimTestSupport.h"
#include "ServiceProcessTestSupport.h"
#include "UFieldCasterServerConfig.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

constexpr int Width = 320;
constexpr int Height = 240;
constexpr int Frames = 6;

// Frame i of ffmpeg's raw RGB output as a picture.
TFastDIB Picture(const String& raw, int i)
{
    TFastDIB picture(Width, Height);
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + static_cast<size_t>(i) * Width * Height * 3;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x, p += 3) picture.SetPixel(x, y, RGBColor(p[0], p[1], p[2]));
    return picture;
}

TEST(StreamingServerWithFFmpeg, DecodesTheLiveVideoOfAPhoneThatAlsoSendsAudio)
{
    // A new watcher is handed the 640x480 waiting picture at once, before the phone's next frame, and ffmpeg
    // keeps the first frame's size: with the picture off, the first part it reads is the phone's.
    const TServiceSandbox sandbox("fcffmpeg");
    TRegistryStore::Default().SetPath(sandbox.Registry);
    TFieldCasterServerConfigData config;
    config.Streaming.WaitingInputMessage = false;
    const bool written = WriteFieldCasterServerConfig(config);
    TRegistryStore::Default().SetPath({});
    ASSERT_TRUE(written);
    const auto started = sandbox.Start(TService::Streaming);
    ASSERT_FALSE(HasFailure());
    TServiceProcess& server = *started;

    TChildProcess phone(ProgramPath("fc-phone-sim"),
                        {"--port", std::to_string(server.StreamPort), "--fps", "20", "--width", std::to_string(Width),
                         "--height", std::to_string(Height), "--audio", "--seconds", "60", "--verbose"});
    ASSERT_TRUE(phone.ReadUntil([&] { return phone.Out.find(" sent (") != String::npos; })) << phone.Out << phone.Err;

    const String url = "http://127.0.0.1:" + std::to_string(server.HTTPPort) +
                       "/Interface/Stream/GetStream?Device=DEVICE_1&Media=Video";
    TChildProcess ffmpeg("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "mpjpeg", "-i", url,
                                    "-frames:v", std::to_string(Frames), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ffmpeg.WaitExit(), 0) << ffmpeg.Err;
    ASSERT_EQ(ffmpeg.Out.size(), size_t{Frames} * Width * Height * 3) << ffmpeg.Err;

    // Each decoded frame is the phone's picture at its size, with the frame number it drew; the numbers move on.
    int64_t last = -1;
    for (int i = 0; i < Frames; ++i) {
        const int64_t counter = ReadCounter(Picture(ffmpeg.Out, i));
        EXPECT_GT(counter, last) << "frame " << i;
        last = counter;
    }
    EXPECT_NE(ffmpeg.Out.substr(0, size_t{Width} * Height * 3), ffmpeg.Out.substr(size_t{Frames - 1} * Width * Height * 3));

    EXPECT_EQ(phone.Stop(SIGINT), 0) << phone.Err;
    EXPECT_EQ(server.Stop(), 0) << server.Err;
    EXPECT_EQ(server.Err, "");
}

} // namespace
