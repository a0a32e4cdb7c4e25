/*
 * Tests the phone simulator from its lowest layers up: the authentication answer and the packets
 * the phone builds are read back with the server's own TStreamProtocol parser, the reader of
 * server packets is fed streams split at many points along with malformed headers, and the test
 * picture, its frame counter and the JPEG stamp are checked after a real JPEG round trip. The
 * PhoneSimRun fixture then runs a whole TPhoneSimulator on a worker thread against
 * TFakeStreamServer, optionally calling Stop from the test thread, and compares the client's exit
 * code, stats and log lines with what the server recorded. Server state is read through Snapshot
 * only after the run has returned, and after WaitFor wherever the client's close matters.
 */
#include "UPhoneSimulator.h"

#include "FreePortTestSupport.h"
#include "PhoneSimTestSupport.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "UJPEGImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace fc;
using namespace fc::test;

namespace {

// Copies the decoded hex bytes into a zero-filled fixed-size array; a shorter string leaves the
// tail zero, and the copy relies on the hex never decoding to more bytes than the array holds.
TAuthBytes AuthBytes(std::string_view hex)
{
    const TBytes b = Hex(hex);
    TAuthBytes out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// What the server's own parser makes of a packet.
struct TServerView {
    std::vector<std::pair<String, String>> Auth;
    std::vector<std::pair<String, TMediaFrame>> Media;
    std::vector<TBytes> MediaData;
    std::vector<String> Messages;
    int Consumed = 0;
};

// authenticated is copied into AuthenticationReported before any input: the answer test passes
// false, while the media and text tests keep the default true.
TServerView ParseAsServer(const TBytes& packet, bool authenticated = true)
{
    TServerView v;
    TStreamProtocol p;
    p.AuthenticationReported = authenticated;
    p.OnAuthentication = [&](const String& name, const String& password) { v.Auth.emplace_back(name, password); };
    p.OnMediaFrame = [&](const String& name, const TMediaFrame& f) {
        v.Media.emplace_back(name, f);
        // The frame's bytes are copied into MediaData inside the callback, so the comparison after
        // InputData returns does not depend on the frame's pointer staying valid.
        v.MediaData.emplace_back(f.Data, f.Data + f.Len);
    };
    p.OnMessage = [&](const String& text) { v.Messages.push_back(text); };
    // A single InputData call over the whole packet; Consumed equal to the packet size shows that
    // no bytes were left over.
    v.Consumed = p.InputData(packet.data(), static_cast<int>(packet.size()));
    return v;
}

TFastDIB Decode(const TBytes& jpeg)
{
    TFastDIB picture;
    // A failed decode is reported, but the picture is still returned, so the counter checks that
    // follow run on whatever it holds.
    EXPECT_TRUE(TJPEGImage().Decompress(jpeg, picture)) << "not a decodable JPEG";
    return picture;
}

} // namespace

// ---- Answer, packets, description

TEST(PhoneSimAuth, AnswerIsTheDigestOfTheNonceAndKeyDigests)
{
    // Expected values: upper(md5(upper(md5(nonce)) + upper(md5(key)))), computed outside this code.
    struct Case {
        const char* Key;
        const char* Answer;
    } cases[] = {
        {PhoneSimDefaultAppKey, "E8D97B1AC2B5CAD60BC340869F06A9C3"},
        {"other-key", "29AFE6DF1C1EB885A269D7E1043BB4CE"},
    };
    // One fixed nonce serves both keys, so the two expected answers differ only by the key.
    const TAuthBytes nonce = AuthBytes("00112233445566778899AABBCCDDEEFF");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        const TAuthBytes answer = ComputeAuthAnswer(nonce, c.Key);
        EXPECT_EQ(ToHex(TBytes(answer.begin(), answer.end())), ToHex(Hex(c.Answer)));
        // The server reads the answer as hexadecimal text and compares it with its own digest.
        const TServerView v = ParseAsServer(BuildAuthAnswerPacket("phone", answer), false);
        ASSERT_EQ(v.Auth.size(), 1u);
        EXPECT_EQ(v.Auth[0].first, "phone");
        EXPECT_EQ(v.Auth[0].second, c.Answer);
    }
}

TEST(PhoneSimAuth, ResultTexts)
{
    EXPECT_EQ(AuthResultText(0), "accepted");
    EXPECT_EQ(AuthResultText(2), "authentication failed");
    EXPECT_EQ(AuthResultText(3), "no free slot");
    // Code 1 has no text of its own and gives the generic text, as code 7 does in the refusal test
    // below.
    EXPECT_EQ(AuthResultText(1), "unknown result");
}

TEST(PhoneSimPackets, ServerParserReadsWhatThePhoneBuilds)
{
    // A short payload with JPEG start and end markers and 400 bytes of audio, each checked against
    // the media kind and raw frame type the server assigns to it.
    const TBytes jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    const TBytes aac(400, 0x5A);
    struct Case {
        uint8_t Kind;
        uint16_t Format;
        const TBytes* Data;
        TMediaKind ExpectedKind;
        int32_t ExpectedType;
    } cases[] = {
        {KRXMediaVideo, KRXVideoJPEG, &jpeg, mkVideo, 1},
        {KRXMediaAudio, KRXAudioAAC, &aac, mkAudio, 801},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ExpectedType);
        const TBytes packet = BuildMediaPacket("cam", c.Kind, c.Format, c.Data->data(), c.Data->size());
        // Each media packet is a fixed 50 bytes plus its data: 57 bytes for the 7-byte JPEG case
        // and 450 for the audio case.
        EXPECT_EQ(packet.size(), 50 + c.Data->size());
        const TServerView v = ParseAsServer(packet);
        EXPECT_EQ(v.Consumed, static_cast<int>(packet.size()));
        ASSERT_EQ(v.Media.size(), 1u);
        EXPECT_EQ(v.Media[0].first, "cam");
        EXPECT_EQ(v.Media[0].second.MediaKind, c.ExpectedKind);
        EXPECT_EQ(v.Media[0].second.RawFrameType, c.ExpectedType);
        EXPECT_EQ(v.MediaData[0], *c.Data);
    }
}

TEST(PhoneSimPackets, NamesAreCutTo32BytesAndTextsTravelAsAnsi)
{
    const String longName(40, 'n');
    // A 40-character name with no data still gives one frame, and the server reads its name as the
    // first 32 characters.
    const TServerView media = ParseAsServer(BuildMediaPacket(longName, KRXMediaVideo, KRXVideoJPEG, nullptr, 0));
    ASSERT_EQ(media.Media.size(), 1u);
    EXPECT_EQ(media.Media[0].first, String(32, 'n'));

    const String text = "{\"username\":\"Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o\"}";
    const TBytes packet = BuildTextPacket(text);
    // One byte per character on the wire: three accented letters take one byte each.
    EXPECT_EQ(packet.size(), 10 + text.size() - 3);
    const TServerView v = ParseAsServer(packet);
    ASSERT_EQ(v.Messages.size(), 1u);
    EXPECT_EQ(v.Messages[0], text);
}

TEST(PhoneSimDescription, CarriesTheServerKeysInOrder)
{
    TPhoneSimOptions o;
    o.Brand = "TestBrand";
    o.Model = "TX-1";
    o.UserName = "Test User";
    o.UserEmail = "user@example.com";
    o.UserPhone = "+55 21 5555-0000";
    o.UserNotes = "notes";
    o.Lat = -22.906847;
    o.Lng = -43.172897;
    // ordered_json keeps keys in the order they were parsed, so items() reports them in the order
    // the description wrote them.
    const auto j = nlohmann::ordered_json::parse(BuildDeviceDescription(o));
    std::vector<String> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    const std::vector<String> expected = {"brand",     "model",     "username", "useremail",
                                          "userphone", "usernotes", "lat",      "long"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["brand"], "TestBrand");
    EXPECT_EQ(j["model"], "TX-1");
    EXPECT_EQ(j["username"], "Test User");
    EXPECT_EQ(j["useremail"], "user@example.com");
    EXPECT_EQ(j["userphone"], "+55 21 5555-0000");
    EXPECT_EQ(j["usernotes"], "notes");
    // lat is checked to be a JSON number, and both coordinates must keep the given values to
    // double precision.
    ASSERT_TRUE(j["lat"].is_number());
    EXPECT_DOUBLE_EQ(j["lat"].get<double>(), -22.906847);
    EXPECT_DOUBLE_EQ(j["long"].get<double>(), -43.172897);
}

TEST(PhoneSimDescription, InvalidUtf8FromTheCommandLineStillGivesJson)
{
    TPhoneSimOptions o;
    o.UserName = "bad \xFF byte";
    String text;
    // The byte 0xFF is not valid UTF-8; building the description must not throw, and the result
    // must still be accepted as JSON.
    ASSERT_NO_THROW(text = BuildDeviceDescription(o));
    EXPECT_TRUE(nlohmann::json::accept(text));
}

// ---- Reader of the server's packets

TEST(PhoneSimReader, ChallengeResultAndAudioInAnySplit)
{
    TBytes stream;
    TStreamProtocol server;
    // The server's own protocol writes a challenge, a no-free-slot result for the auth packet and
    // one 320-byte PCM block into a single byte stream, which every split below replays.
    server.OnSendData = [&](const uint8_t* d, int n) { stream.insert(stream.end(), d, d + n); };
    TKRXProtocolAuthPacket challenge;
    challenge.Password = AuthBytes("0AFF0000000000000000000000000001");
    server.SendAuth(challenge);
    server.SendResultMsg(KRXPacketAuth, KRXResultNoFreeSlot);
    const TBytes pcm(320, 7);
    server.SendAudio(pcm.data(), static_cast<int>(pcm.size()), KRXAudioPCM8k);

    // Chunk sizes are the whole stream at once, one byte at a time, and 9, 59 and 100 bytes, so
    // packet boundaries fall at different places inside headers and bodies.
    for (size_t chunk : {stream.size(), size_t(1), size_t(9), size_t(59), size_t(100)}) {
        SCOPED_TRACE(chunk);
        std::vector<String> events;
        TPhoneStreamReader r;
        r.OnChallenge = [&](const TAuthBytes& n) {
            events.push_back("challenge " + ToHex(TBytes(n.begin(), n.end())));
        };
        r.OnResult = [&](uint8_t c, uint8_t code) {
            events.push_back("result " + std::to_string(c) + "," + std::to_string(code));
        };
        r.OnMedia = [&](uint8_t kind, uint16_t format, const uint8_t* d, size_t n) {
            events.push_back("media " + std::to_string(kind) + "," + std::to_string(format) + "," + std::to_string(n) +
                             (TBytes(d, d + n) == pcm ? " same" : " differs"));
        };
        // pending holds the bytes the reader has not consumed yet; each call sees them plus the
        // new chunk and only the returned count is erased, so a packet split across chunks is read
        // once, whole.
        TBytes pending;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            pending.insert(pending.end(), stream.begin() + static_cast<long>(at),
                           stream.begin() + static_cast<long>(std::min(stream.size(), at + chunk)));
            const int64_t used = r.InputData(pending.data(), pending.size());
            // A return of -1 means the stream was refused, and it must not happen for these
            // well-formed packets.
            ASSERT_GE(used, 0);
            pending.erase(pending.begin(), pending.begin() + used);
        }
        // After the last chunk every byte must have been consumed, and the three events must
        // arrive in send order with the PCM bytes intact.
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(events, (std::vector<String>{"challenge 0A FF 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
                                               "result 2,3", "media 2,3,320 same"}));
    }
}

TEST(PhoneSimReader, RefusesBadPackets)
{
    struct Case {
        const char* Name;
        const char* Bytes;
    } cases[] = {
        {"magic in little-endian order", "CA 30 51 D1 00 00 00 0C 01 00 02 00"},
        {"version 2", "D1 51 30 CA 00 00 00 0C 02 00 02 00"},
        {"length below the header", "D1 51 30 CA 00 00 00 09 01 03"},
        {"length above the limit, body not awaited", "D1 51 30 CA 01 00 00 01 01 01"},
        {"result of one byte", "D1 51 30 CA 00 00 00 0B 01 00 02"},
        {"challenge of 48 bytes", "D1 51 30 CA 00 00 00 3A 01 02"},
        {"media data beyond the packet", "D1 51 30 CA 00 00 00 32 01 01 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes b = Hex(c.Bytes);
        // Pad short bodies up to the stated length, so only the content is wrong.
        if (b.size() >= 8) {
            // The stated length is read big-endian from bytes 4 to 7 and includes the header, as
            // the 12-byte result packet states 0C; only lengths under 1000 are padded, so the
            // over-limit case stays short and shows that the reader refuses it without waiting for
            // its body.
            const size_t stated = static_cast<size_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
            if (stated < 1000 && b.size() < stated) b.resize(stated, 0);
        }
        // For the media case the packet is first padded to its stated length, then the kind and
        // data-length bytes are set at fixed offsets counted from byte 10.
        if (String(c.Name).rfind("media", 0) == 0) {
            b[10 + 33] = KRXMediaAudio;
            b[10 + 39] = 1; // one data byte, none present
        }
        bool raised = false;
        TPhoneStreamReader r;
        r.OnResult = [&](uint8_t, uint8_t) { raised = true; };
        r.OnChallenge = [&](const TAuthBytes&) { raised = true; };
        r.OnMedia = [&](uint8_t, uint16_t, const uint8_t*, size_t) { raised = true; };
        // Every case must be refused as a whole, with -1, before any callback runs.
        EXPECT_EQ(r.InputData(b.data(), b.size()), -1);
        EXPECT_FALSE(raised);
    }
}

TEST(PhoneSimReader, IncompleteAndUnknownPackets)
{
    TPhoneStreamReader r;
    int results = 0;
    r.OnResult = [&](uint8_t, uint8_t) { ++results; };
    const TBytes result = Hex("D1 51 30 CA 00 00 00 0C 01 00 02 00");
    // Nine and then eleven of the twelve bytes both return 0, so nothing is consumed until the
    // full stated length is present.
    EXPECT_EQ(r.InputData(result.data(), 9), 0);
    EXPECT_EQ(r.InputData(result.data(), 11), 0);
    const TBytes unknown = Hex("D1 51 30 CA 00 00 00 0B 01 09 55");
    // A packet of an unknown type is consumed whole, 11 bytes, and raises no callback, so the
    // reader stays in step for the packet after it.
    EXPECT_EQ(r.InputData(unknown.data(), unknown.size()), 11);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(r.InputData(result.data(), result.size()), 12);
    EXPECT_EQ(results, 1);
}

// ---- Test picture and stamp

TEST(PhoneSimPicture, CounterReadsBackAfterJpegAtSeveralSizes)
{
    struct Case {
        int Width, Height, Quality;
        uint32_t Frame;
        int64_t Shown;
    } cases[] = {
        {320, 240, 70, 0, 0},
        {320, 240, 70, 7, 7},
        {173, 131, 50, 42, 42},         // odd sizes: padded rows
        {1280, 720, 90, 987654, 987654},
        {640, 480, 70, 1234567, 234567}, // six digits, wrapping
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " #" + std::to_string(c.Frame));
        TTestFrameEncoder encoder(c.Width, c.Height, c.Quality);
        const TBytes jpeg = encoder.Encode(c.Frame);
        ASSERT_FALSE(jpeg.empty());
        const TFastDIB picture = Decode(jpeg);
        EXPECT_EQ(picture.Width(), c.Width);
        EXPECT_EQ(picture.AbsHeight(), c.Height);
        // Shown is the number the picture displays, which is the frame number modulo 1,000,000, so
        // 1234567 reads back as 234567.
        EXPECT_EQ(ReadCounter(picture), c.Shown);
    }
}

TEST(PhoneSimPicture, PatternMovesOutsideTheCounter)
{
    const int w = 160, h = 120;
    const TBytes a = RenderTestPicture(10, w, h), b = RenderTestPicture(11, w, h);
    ASSERT_EQ(a.size(), b.size());
    const TCounterBox box = CounterBoxFor(w, h);
    // Rows of 3-byte pixels are padded to a multiple of 4 bytes: 160 pixels take 480 bytes,
    // already aligned, while a 173-pixel row would take 520 instead of 519.
    const size_t stride = (w * 3 + 3) & ~3;
    // Rows below the counter box only.
    const size_t from = static_cast<size_t>(box.Y + 8 * box.Scale) * stride;
    EXPECT_FALSE(std::equal(a.begin() + static_cast<long>(from), a.end(), b.begin() + static_cast<long>(from)));
    // Rendering frame 10 a second time gives the same bytes, so the difference above comes from
    // the frame number alone.
    EXPECT_EQ(RenderTestPicture(10, w, h), a);
}

TEST(PhoneSimPicture, SmallestSizeStillEncodes)
{
    TTestFrameEncoder encoder(PhoneSimMinSide, PhoneSimMinSide, 70);
    // The smallest allowed side still yields a JPEG, while a zero width gives empty output.
    EXPECT_FALSE(encoder.Encode(3).empty());
    TTestFrameEncoder bad(0, 10, 70);
    EXPECT_TRUE(bad.Encode(3).empty());
}

TEST(PhoneSimStamp, SitsRightAfterStartOfImageAndKeepsTheJpegDecodable)
{
    TTestFrameEncoder encoder(64, 48, 70);
    const TBytes jpeg = encoder.Encode(5);
    const TPhoneStamp in{0x0102030405060708ull, 0xA0B0C0D0u};
    const TBytes stamped = InsertStamp(jpeg, in);
    // The stamp goes right after the two-byte start-of-image marker: the first 22 bytes of the
    // stamped picture stand where the plain one has 2, so the segment adds 20 bytes.
    ASSERT_EQ(stamped.size(), jpeg.size() + StampSegmentSize);
    // The segment is a JPEG comment marker FF FE with a length of 0x12, which is 20 minus the two
    // marker bytes, then a fixed four-byte tag, then the send time and the frame number in
    // big-endian order.
    EXPECT_EQ(ToHex(TBytes(stamped.begin(), stamped.begin() + 22)),
              ToHex(Hex("FF D8 FF FE 00 12 46 43 54 53 01 02 03 04 05 06 07 08 A0 B0 C0 D0")));
    EXPECT_TRUE(std::equal(jpeg.begin() + 2, jpeg.end(), stamped.begin() + 22));

    TPhoneStamp out;
    ASSERT_TRUE(ReadStamp(stamped.data(), stamped.size(), out));
    EXPECT_EQ(out.SendMicros, in.SendMicros);
    EXPECT_EQ(out.FrameNumber, in.FrameNumber);
    // The stamped picture still decodes and shows frame 5.
    EXPECT_EQ(ReadCounter(Decode(stamped)), 5);

    // An unstamped JPEG and a stamped one cut to 21 bytes, one short of the full stamp, both read
    // no stamp; a non-JPEG input comes back unchanged.
    EXPECT_FALSE(ReadStamp(jpeg.data(), jpeg.size(), out));
    EXPECT_FALSE(ReadStamp(stamped.data(), 21, out));
    const TBytes notJpeg = {1, 2, 3};
    EXPECT_EQ(InsertStamp(notJpeg, in), notJpeg);
}

// ---- The client against a fake server

class PhoneSimRun : public ::testing::Test {
protected:
    // ServerMedia keeps the format and length of each media block the phone reported receiving
    // from the server, in arrival order.
    struct TOutcome {
        TPhoneSimExit Exit = psxError;
        TPhoneSimStats Stats;
        std::vector<String> Lines;
        std::vector<std::pair<uint16_t, size_t>> ServerMedia;
    };

    static TPhoneSimOptions OptionsFor(const TFakeStreamServer& server)
    {
        TPhoneSimOptions o;
        o.Port = server.Port();
        o.Fps = 100;
        o.Width = 160;
        o.Height = 120;
        o.TimeoutMs = 5000;
        return o;
    }

    // The phone runs on its own thread so the test thread can act through during, for instance by
    // calling Stop; the callbacks write into out from that thread, and out is read only after
    // join.
    TOutcome Run(const TPhoneSimOptions& o, const std::function<void(TPhoneSimulator&)>& during = {})
    {
        TOutcome out;
        TPhoneSimulator phone(o);
        phone.OnLog = [&](const String& line) { out.Lines.push_back(line); };
        phone.OnServerMedia = [&](uint8_t, uint16_t format, const uint8_t*, size_t len) {
            out.ServerMedia.emplace_back(format, len);
            // The gate opens on every server media block, so a during callback can wait until one
            // has arrived.
            ServerMediaSeen.Open();
        };
        std::thread runner([&] { out.Exit = phone.Run(); });
        if (during) during(phone);
        runner.join();
        out.Stats = phone.Stats();
        return out;
    }

    TGate ServerMediaSeen;

    // True when any log line contains text as a substring.
    static bool Logged(const TOutcome& out, const String& text)
    {
        for (const auto& line : out.Lines)
            if (line.find(text) != String::npos) return true;
        return false;
    }

    static String AllLines(const TOutcome& out)
    {
        String s;
        for (const auto& line : out.Lines) s += line + "\n";
        return s;
    }
};

TEST_F(PhoneSimRun, AcceptedPhoneSendsDescriptionThenNumberedFramesAndClosesCleanly)
{
    TFakeStreamServer server({});
    TPhoneSimOptions o = OptionsFor(server);
    o.Frames = 4;
    o.Brand = "TestBrand";
    const TOutcome out = Run(o);
    // AllLines prints the whole log whenever the exit code is wrong.
    ASSERT_EQ(out.Exit, psxOK) << AllLines(out);
    EXPECT_EQ(out.Stats.ResultCode, 0);
    EXPECT_EQ(out.Stats.FramesSent, 4u);
    EXPECT_TRUE(Logged(out, "result 0: accepted"));

    // The client's close is awaited before the snapshot, so every message and frame the phone sent
    // is already recorded.
    ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.ClientClosed; }));
    const auto st = server.Snapshot();
    EXPECT_EQ(st.ResultsSent, std::vector<uint8_t>{0});
    ASSERT_EQ(st.Messages.size(), 1u);
    // The single text message is the device description, carrying the brand set above.
    EXPECT_EQ(nlohmann::json::parse(st.Messages[0])["brand"], "TestBrand");
    ASSERT_EQ(st.Video.size(), 4u);
    for (size_t i = 0; i < st.Video.size(); ++i) {
        EXPECT_EQ(st.Video[i].FrameType, 1);
        EXPECT_EQ(st.Video[i].DeviceName, "fc-phone-sim");
        // The decoded pictures must show counters 0 to 3 in the order the frames arrived.
        EXPECT_EQ(ReadCounter(Decode(st.Video[i].Data)), static_cast<int64_t>(i));
    }
    // The server's audio block came in before the close.
    EXPECT_EQ(out.ServerMedia, (std::vector<std::pair<uint16_t, size_t>>{{KRXAudioPCM8k, 320}}));
    EXPECT_EQ(out.Stats.ServerAudioBlocks, 1u);
    EXPECT_TRUE(Logged(out, "server audio: format 3 (PCM 16-bit 8000 Hz mono), 320 bytes"));
}

TEST_F(PhoneSimRun, RefusalsEndWithTheirExitCodeAndSendNothingMore)
{
    struct Case {
        const char* Name;
        String PhoneKey;
        int ServerResult;
        TPhoneSimExit Exit;
        int ResultCode;
        const char* Line;
    } cases[] = {
        {"wrong key", "not-the-key", KRXResultAccepted, psxAuthFailed, 2, "result 2: authentication failed"},
        {"no free slot", PhoneSimDefaultAppKey, KRXResultNoFreeSlot, psxNoFreeSlot, 3, "result 3: no free slot"},
        {"unknown result", PhoneSimDefaultAppKey, 7, psxError, 7, "result 7: unknown result"},
        {"closed without result", PhoneSimDefaultAppKey, -1, psxError, -1, "before the authentication result"},
    };
    // A ServerResult of -1 makes the server close without sending a result, and the phone then
    // keeps -1 as its result code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeStreamServer::TOptions so;
        so.ResultWhenAnswerMatches = c.ServerResult;
        TFakeStreamServer server(so);
        TPhoneSimOptions o = OptionsFor(server);
        o.AppKey = c.PhoneKey;
        const TOutcome out = Run(o);
        EXPECT_EQ(out.Exit, c.Exit) << AllLines(out);
        EXPECT_EQ(out.Stats.ResultCode, c.ResultCode);
        EXPECT_TRUE(Logged(out, c.Line)) << AllLines(out);
        EXPECT_EQ(out.Stats.FramesSent, 0u);
        const auto st = server.Snapshot();
        // Whatever the refusal, the phone sent exactly one answer and then neither a description
        // nor any frame.
        EXPECT_EQ(st.Answers.size(), 1u);
        EXPECT_TRUE(st.Messages.empty());
        EXPECT_TRUE(st.Video.empty());
    }
}

TEST_F(PhoneSimRun, ConnectionFailuresAreErrors)
{
    // A reserved port with nothing listening on it, so the connection is refused.
    const TReservedPort closedPort;
    TPhoneSimOptions refused;
    refused.Port = closedPort;
    const TOutcome r = Run(refused);
    EXPECT_EQ(r.Exit, psxError);
    EXPECT_TRUE(Logged(r, "cannot connect to 127.0.0.1:" + std::to_string(closedPort.Port()))) << AllLines(r);

    TFakeStreamServer::TOptions silent;
    // A server that never sends a challenge, with a 200 ms timeout so the wait for it ends
    // quickly.
    silent.SendChallenge = false;
    TFakeStreamServer server(silent);
    TPhoneSimOptions o = OptionsFor(server);
    o.TimeoutMs = 200;
    const TOutcome t = Run(o);
    EXPECT_EQ(t.Exit, psxError);
    EXPECT_TRUE(Logged(t, "timed out waiting for the challenge")) << AllLines(t);

    TPhoneSimOptions invalid = OptionsFor(server);
    // Zero frames per second ends the run as an error.
    invalid.Fps = 0;
    EXPECT_EQ(Run(invalid).Exit, psxError);
}

// A bench times a phone from an address the service has never seen, so the phone must leave from the one asked,
// and say why when it cannot.
TEST_F(PhoneSimRun, LeavesFromTheLocalAddressAsked)
{
    struct Case {
        const char* LocalAddress;
        const char* Seen;   // the server's peer; nullptr: no connection, the run fails with Line
        const char* Line;
    } cases[] = {
        {"", "127.0.0.1", "result 0: accepted"},
        {"127.0.0.3", "127.0.0.3", "result 0: accepted"},
        {"127.0.0.3.4", nullptr, "not an address: 127.0.0.3.4"},
        {"::1", nullptr, "no address of 127.0.0.1 to reach from ::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LocalAddress);
        TFakeStreamServer server({});
        TPhoneSimOptions o = OptionsFor(server);
        o.LocalAddress = c.LocalAddress;
        o.Frames = 1;
        const TOutcome out = Run(o);
        EXPECT_TRUE(Logged(out, c.Line)) << AllLines(out);
        if (!c.Seen) {
            EXPECT_EQ(out.Exit, psxError);
            // Nothing reached the server at all.
            EXPECT_EQ(server.Snapshot().Connections, 0);
            continue;
        }
        EXPECT_EQ(out.Exit, psxOK) << AllLines(out);
        const auto st = server.Snapshot();
        EXPECT_EQ(st.PeerAddresses, std::vector<String>{c.Seen});
    }
}

TEST_F(PhoneSimRun, StopEndsAnEndlessRunWithEverySentFrameDelivered)
{
    TFakeStreamServer server({});
    TPhoneSimOptions o = OptionsFor(server);
    o.Audio = true;
    const TOutcome out = Run(o, [&](TPhoneSimulator& phone) {
        // At least 3 video frames and 2 audio blocks must reach the server before Stop is called
        // from the test thread.
        EXPECT_TRUE(server.WaitFor([](const auto& st) { return st.Video.size() >= 3 && st.Audio.size() >= 2; }));
        phone.Stop();
    });
    ASSERT_EQ(out.Exit, psxOK) << AllLines(out);
    ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.ClientClosed; }));
    const auto st = server.Snapshot();
    // The server's counts equal the phone's stats, so every frame and block sent before the stop
    // was delivered.
    EXPECT_EQ(st.Video.size(), out.Stats.FramesSent);
    EXPECT_EQ(st.Audio.size(), out.Stats.AudioBlocksSent);
    for (const auto& a : st.Audio) {
        // Each audio block has frame type 801, the type the packet test expects for AAC, and
        // AudioBlockSize bytes.
        EXPECT_EQ(a.FrameType, 801);
        EXPECT_EQ(a.Data.size(), AudioBlockSize);
    }
    for (size_t i = 0; i < st.Video.size(); ++i)
        EXPECT_EQ(ReadCounter(Decode(st.Video[i].Data)), static_cast<int64_t>(i));
}

TEST_F(PhoneSimRun, ServerClosingAfterAcceptanceIsANormalEnd)
{
    TFakeStreamServer::TOptions so;
    // The server closes after two frames, and because this comes after acceptance the phone ends
    // with psxOK.
    so.CloseAfterFrames = 2;
    TFakeStreamServer server(so);
    const TOutcome out = Run(OptionsFor(server));
    EXPECT_EQ(out.Exit, psxOK) << AllLines(out);
    EXPECT_TRUE(Logged(out, "connection closed by server")) << AllLines(out);
}

TEST_F(PhoneSimRun, SecondsLimitEndsTheRun)
{
    TFakeStreamServer server({});
    TPhoneSimOptions o = OptionsFor(server);
    // A 0.2-second limit with no frame count ends the run by time, after at least one frame has
    // been sent.
    o.Seconds = 0.2;
    const TOutcome out = Run(o);
    EXPECT_EQ(out.Exit, psxOK) << AllLines(out);
    EXPECT_GT(out.Stats.FramesSent, 0u);
    EXPECT_TRUE(Logged(out, "time limit reached"));
}

TEST_F(PhoneSimRun, StampedFramesCarryTheirNumberAndSendTime)
{
    TFakeStreamServer server({});
    TPhoneSimOptions o = OptionsFor(server);
    o.Frames = 3;
    o.Stamp = true;
    // Steady-clock readings taken around the run bound each stamp's send time; inside the run the
    // times never decrease and the frame numbers count up from 0.
    const uint64_t before = SteadyMicros();
    ASSERT_EQ(Run(o).Exit, psxOK);
    const uint64_t after = SteadyMicros();
    const auto st = server.Snapshot();
    ASSERT_EQ(st.Video.size(), 3u);
    uint64_t last = before;
    for (uint32_t i = 0; i < 3; ++i) {
        TPhoneStamp stamp;
        ASSERT_TRUE(ReadStamp(st.Video[i].Data.data(), st.Video[i].Data.size(), stamp));
        EXPECT_EQ(stamp.FrameNumber, i);
        EXPECT_GE(stamp.SendMicros, last);
        EXPECT_LE(stamp.SendMicros, after);
        last = stamp.SendMicros;
        EXPECT_EQ(ReadCounter(Decode(st.Video[i].Data)), i);
    }
}

TEST_F(PhoneSimRun, TlsWithAndWithoutVerification)
{
    // Two separate self-signed certificates: the server uses cert, and other goes into a CA file
    // that does not match it.
    const TTestCertificate cert = MakeSelfSignedCertificate();
    const TTestCertificate other = MakeSelfSignedCertificate();
    const test::TTempDir scratch("phone-sim");
    const std::filesystem::path dir = scratch.Path;
    std::ofstream(dir / "ca.pem") << cert.CertPem;
    std::ofstream(dir / "other.pem") << other.CertPem;

    struct Case {
        const char* Name;
        String CAFile;
        TPhoneSimExit Exit;
    } cases[] = {
        {"any certificate", "", psxOK},
        {"verified", (dir / "ca.pem").string(), psxOK},
        {"untrusted", (dir / "other.pem").string(), psxError},
        {"missing CA file", (dir / "none.pem").string(), psxError},
    };
    // An empty CAFile accepts any server certificate, a matching CA passes, and a non-matching or
    // missing file ends in an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeStreamServer::TOptions so;
        so.Tls = &cert;
        TFakeStreamServer server(so);
        TPhoneSimOptions o = OptionsFor(server);
        o.Tls = true;
        o.CAFile = c.CAFile;
        o.Frames = 2;
        const TOutcome out = Run(o);
        EXPECT_EQ(out.Exit, c.Exit) << AllLines(out);
        if (c.Exit == psxOK) {
            ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.ClientClosed; }));
            EXPECT_EQ(server.Snapshot().Video.size(), 2u);
        } else {
            // A failed TLS setup ends the run before the phone sends any authentication answer.
            EXPECT_TRUE(server.Snapshot().Answers.empty());
        }
    }
}

// A closing TLS phone stops reading once it has sent its close, so this streams until the block is in.
TEST_F(PhoneSimRun, ServerAudioReachesTheTlsPhone)
{
    const TTestCertificate cert = MakeSelfSignedCertificate();
    TFakeStreamServer::TOptions so;
    so.Tls = &cert;
    TFakeStreamServer server(so);
    TPhoneSimOptions o = OptionsFor(server);
    o.Tls = true;
    const TOutcome out = Run(o, [&](TPhoneSimulator& phone) {
        // Stop is called only after the gate opens on the first media block from the server.
        EXPECT_TRUE(ServerMediaSeen.Wait());
        phone.Stop();
    });
    EXPECT_EQ(out.Exit, psxOK) << AllLines(out);
    EXPECT_EQ(out.ServerMedia, (std::vector<std::pair<uint16_t, size_t>>{{KRXAudioPCM8k, 320}}));
}
