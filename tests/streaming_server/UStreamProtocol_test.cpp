/*
 * Tests TStreamProtocol's packet reader and writers against packets built here by separate
 * helpers. The helpers assemble a ten-byte big-endian header (magic, total length, version, type)
 * followed by auth, media or text payloads. The fixture records each raised event as a line of
 * text and each sent buffer as bytes. InputData returns the bytes it consumed, 0 when it needs
 * more input, and -1 when it refuses a packet. FeedChunks mimics a connection's buffer, and the
 * split tests feed one stream cut at many positions and expect the same events as one whole feed.
 */
#include "UFuncoes.h"
#include "UStreamProtocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace fc;

namespace {

// ---- Packet builders (written independently of the protocol's own writers)

void PutBE32(TBytes& b, uint32_t v)
{
    // Most significant byte first: 12 is written as 00 00 00 0C.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Four bytes of magic, four of length, then version and type: ten bytes with no payload.
TBytes Header(uint32_t length, uint8_t type, uint32_t magic = 0xD15130CA, uint8_t version = 1)
{
    TBytes b;
    PutBE32(b, magic);
    PutBE32(b, length);
    b.push_back(version);
    b.push_back(type);
    return b;
}

TBytes Packet(uint8_t type, const TBytes& payload)
{
    // The length counts the header too, so TextPacket("one") is 10 + 3 = 13 bytes.
    TBytes b = Header(static_cast<uint32_t>(10 + payload.size()), type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// One length byte, then exactly 32 name bytes, zero-padded or cut; nameLength may disagree with
// the name so tests can probe the limits.
TBytes NameField(const std::string& name, int nameLength)
{
    TBytes b;
    b.push_back(static_cast<uint8_t>(nameLength));
    for (size_t i = 0; i < 32; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    return b;
}

// 33 name bytes and 16 password bytes, 49 in all; resize pads a short password with zeros and cuts
// a long one, giving 59-byte auth packets.
TBytes AuthPayload(const std::string& name, const TBytes& password, int nameLength = -1)
{
    TBytes b = NameField(name, nameLength < 0 ? static_cast<int>(name.size()) : nameLength);
    b.insert(b.end(), password.begin(), password.end());
    b.resize(33 + 16, 0);
    return b;
}

// The defaults, kind 1 and format 2, come out as "kind=0 type=300" in the recorded events.
struct TMediaFields {
    std::string Name = "cam";
    uint8_t Kind = 1;
    uint16_t Format = 2;
    TBytes Data = {0xAA, 0xBB, 0xCC};
    int NameLength = -1;           // -1: the name's size
    int64_t DataLengthField = -1;  // -1: the data's size
    size_t Extra = 0;              // payload bytes after the data
};

// 33 name bytes, kind, 2-byte format, 4-byte data length: a 40-byte media header, so data starts
// 50 bytes into the packet, followed by Extra bytes of 0xEE.
TBytes MediaPayload(const TMediaFields& m)
{
    TBytes b = NameField(m.Name, m.NameLength < 0 ? static_cast<int>(m.Name.size()) : m.NameLength);
    b.push_back(m.Kind);
    b.push_back(static_cast<uint8_t>(m.Format >> 8));
    b.push_back(static_cast<uint8_t>(m.Format));
    PutBE32(b, static_cast<uint32_t>(m.DataLengthField < 0 ? m.Data.size() : m.DataLengthField));
    b.insert(b.end(), m.Data.begin(), m.Data.end());
    b.insert(b.end(), m.Extra, 0xEE);
    return b;
}

TBytes MediaPacket(const TMediaFields& m = {}) { return Packet(1, MediaPayload(m)); }
TBytes TextPacket(const std::string& text) { return Packet(3, TBytes(text.begin(), text.end())); }

TBytes Concat(std::initializer_list<TBytes> parts)
{
    TBytes all;
    for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Upper-case, two digits per byte; buf holds the two digits and the terminating zero.
std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02X", p[i]);
        s += buf;
    }
    return s;
}

const TBytes Password{0x0A, 0xFF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};

// ---- A protocol whose events are recorded as lines of text

class StreamProtocolTest : public ::testing::Test {
protected:
    // Each handler appends one line, so the order of Events is the order the protocol raised them;
    // LastFrame keeps the frame for pointer and time checks.
    void SetUp() override
    {
        P.OnAuthentication = [this](const String& name, const String& pw) { Events.push_back("auth " + name + " " + pw); };
        P.OnMediaFrame = [this](const String& name, const TMediaFrame& f) {
            Events.push_back("media " + name + " kind=" + std::to_string(f.MediaKind) +
                             " type=" + std::to_string(f.RawFrameType) + " data=" + Hex(f.Data, f.Len));
            LastFrame = f;
        };
        P.OnMessage = [this](const String& text) { Events.push_back("text " + text); };
        P.OnSendData = [this](const uint8_t* data, int len) { Sent.emplace_back(data, data + len); };
    }

    int Input(const TBytes& b) { return P.InputData(b.data(), static_cast<int>(b.size())); }

    // Feeds the chunks the way a connection does: append, consume what was parsed, keep the rest.
    void FeedChunks(const TBytes& stream, const std::vector<size_t>& cuts)
    {
        // cuts are positions in stream, in rising order; each step appends up to the next cut,
        // parses the whole buffer and erases what was consumed, as a connection keeps the unparsed
        // rest. With cuts {5}, the first call sees 5 bytes, returns 0 and keeps them.
        TBytes buffer;
        size_t from = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(stream.size());
        for (size_t to : ends) {
            buffer.insert(buffer.end(), stream.begin() + from, stream.begin() + to);
            from = to;
            int r = P.InputData(buffer.data(), static_cast<int>(buffer.size()));
            // A refusal returns -1, which must not reach the erase below.
            ASSERT_GE(r, 0);
            buffer.erase(buffer.begin(), buffer.begin() + r);
        }
        EXPECT_TRUE(buffer.empty());
    }

    TStreamProtocol P;
    std::vector<std::string> Events;
    std::vector<TBytes> Sent;
    TMediaFrame LastFrame;
};

std::string ExpectedPasswordHex()
{
    return "0AFF0123456789ABCDEF1032547698BA";
}

} // namespace

// ---- Writers

TEST_F(StreamProtocolTest, SendResultMsgBytes)
{
    P.SendResultMsg(2, 3);
    ASSERT_EQ(Sent.size(), 1u);
    // Length 12, version 1, type 0, then the two values as single bytes.
    EXPECT_EQ(Sent[0], (TBytes{0xD1, 0x51, 0x30, 0xCA, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x00, 0x02, 0x03}));
}

TEST_F(StreamProtocolTest, SendAudioBytes)
{
    TBytes data(320);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    P.SendAudio(data.data(), 320, 3);
    ASSERT_EQ(Sent.size(), 1u);
    const TBytes& out = Sent[0];
    // 10 header bytes + 40 media header bytes + 320 data bytes; 370 is 0x172 in the length field.
    ASSERT_EQ(out.size(), 370u);
    TBytes expected{0xD1, 0x51, 0x30, 0xCA, 0x00, 0x00, 0x01, 0x72, 0x01, 0x01, 0x00};
    expected.insert(expected.end(), 32, 0x00);
    // Kind 2, format 3 from the last argument, data length 0x140 = 320.
    expected.insert(expected.end(), {0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x40});
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(out, expected);
}

TEST_F(StreamProtocolTest, SendAudioWithoutDataAndRefusedLengths)
{
    P.SendAudio(nullptr, 0, 2);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].size(), 50u);
    // Byte 7 is the low byte of the length: an empty audio packet is 50 bytes.
    EXPECT_EQ(Sent[0][7], 50);

    P.SendAudio(nullptr, -1, 2);
    P.SendAudio(nullptr, 10, 2);
    // A negative length, or a length with no data, sends nothing.
    EXPECT_EQ(Sent.size(), 1u);
}

TEST_F(StreamProtocolTest, SendAuthBytesParseBack)
{
    TKRXProtocolAuthPacket a;
    a.DeviceNameLength = 0;
    for (size_t i = 0; i < 16; ++i) a.Password[i] = Password[i];
    P.SendAuth(a);
    ASSERT_EQ(Sent.size(), 1u);
    // Name length 0 gives an all-zero name field, and parsing the bytes back reports an empty name
    // before the password.
    EXPECT_EQ(Sent[0], Packet(2, AuthPayload("", Password)));
    EXPECT_EQ(Sent[0].size(), 59u);

    EXPECT_EQ(Input(Sent[0]), 59);
    EXPECT_EQ(Events, std::vector<std::string>{"auth  " + ExpectedPasswordHex()});
}

TEST_F(StreamProtocolTest, WritersWithoutSendEventDoNothing)
{
    // No OnSendData is set; the writers must simply return.
    TStreamProtocol bare;
    bare.SendResultMsg(2, 0);
    bare.SendAudio("x", 1, 2);
    bare.SendAuth({});
    SUCCEED();
}

// ---- Authentication packets

TEST_F(StreamProtocolTest, AuthPacketReportsNameAndUpperCaseHexPassword)
{
    // 10 + 49 = 59, and the password is reported as upper-case hex.
    TBytes pkt = Packet(2, AuthPayload("Phone 7", Password));
    EXPECT_EQ(Input(pkt), 59);
    EXPECT_EQ(Events, std::vector<std::string>{"auth Phone 7 " + ExpectedPasswordHex()});
    EXPECT_TRUE(P.AuthenticationReported);
}

TEST_F(StreamProtocolTest, AuthPacketNameAndPayloadLimits)
{
    // The name is cut at its length; bytes beyond the 49 are ignored.
    TBytes longer = AuthPayload("abcdef", Password, 3);
    longer.push_back(0x77);
    // The name is cut to "abc", and the extra byte is consumed with the packet: 60.
    EXPECT_EQ(Input(Packet(2, longer)), 60);
    // A full 32-byte name.
    const std::string name32(32, 'n');
    EXPECT_EQ(Input(Packet(2, AuthPayload(name32, Password))), 59);
    EXPECT_EQ(Events, (std::vector<std::string>{"auth abc " + ExpectedPasswordHex(),
                                                "auth " + name32 + " " + ExpectedPasswordHex()}));

    Events.clear();
    TBytes short48 = AuthPayload("abc", Password);
    short48.pop_back();
    // One byte short of 49, a name length over 32, and an empty payload are each refused with no
    // event.
    EXPECT_EQ(Input(Packet(2, short48)), -1);
    EXPECT_EQ(Input(Packet(2, AuthPayload("abc", Password, 33))), -1);
    EXPECT_EQ(Input(Packet(2, {})), -1);
    EXPECT_TRUE(Events.empty());
}

TEST_F(StreamProtocolTest, WireTextsAreAnsi)
{
    // Wire bytes are read as ANSI and reported as UTF-8: 0xE9 becomes C3 A9, and 0x80 becomes E2
    // 82 AC.
    EXPECT_EQ(Input(Packet(2, AuthPayload("Jos\xE9", Password))), 59);
    const std::string ansi = "{\"City\":\"S\xE3o Paulo\",\"Price\":\"\x80\"}";
    EXPECT_EQ(Input(TextPacket(ansi)), static_cast<int>(10 + ansi.size()));
    EXPECT_EQ(Events, (std::vector<std::string>{"auth Jos\xC3\xA9 " + ExpectedPasswordHex(),
                                                "text {\"City\":\"S\xC3\xA3o Paulo\",\"Price\":\"\xE2\x82\xAC\"}"}));
}

// ---- Media packets

TEST_F(StreamProtocolTest, MediaFormatsBecomeFrameTypes)
{
    const struct {
        uint8_t Kind;
        uint16_t Format;
        TMediaKind MediaKind;
        int FrameType;
    } cases[] = {
        {1, 1, mkVideo, 1},   {1, 2, mkVideo, 300}, {1, 3, mkVideo, 301}, {1, 4, mkVideo, 302},
        {1, 0, mkVideo, 0},   {1, 5, mkVideo, 0},   {1, 0x0102, mkVideo, 0}, {2, 2, mkAudio, 801},
        {2, 3, mkAudio, 0},   {2, 1, mkAudio, 0},   {2, 0x0200, mkAudio, 0},
    };
    // Set so that no implied auth event is raised before each frame.
    P.AuthenticationReported = true;
    for (const auto& c : cases) {
        TMediaFields m;
        m.Kind = c.Kind;
        m.Format = c.Format;
        TBytes pkt = MediaPacket(m);
        LastFrame = TMediaFrame();
        // Reset to -1 so that a case raising no frame cannot pass on an earlier case's values.
        LastFrame.RawFrameType = -1;
        ASSERT_EQ(Input(pkt), static_cast<int>(pkt.size()));
        EXPECT_EQ(LastFrame.MediaKind, c.MediaKind) << int(c.Kind) << "/" << c.Format;
        EXPECT_EQ(LastFrame.RawFrameType, c.FrameType) << int(c.Kind) << "/" << c.Format;
    }
}

TEST_F(StreamProtocolTest, MediaFramePointsIntoTheInputAndCarriesLocalTime)
{
    TMediaFields m;
    m.Data = TBytes(1000, 0x42);
    m.Extra = 5;
    TBytes pkt = MediaPacket(m);
    const TDateTime before = Now();
    ASSERT_EQ(Input(pkt), static_cast<int>(pkt.size()));
    const TDateTime after = Now();
    // The frame is not copied: Data points into the input at 10 + 40 = 50, and the 5 extra bytes
    // are consumed without being reported.
    EXPECT_EQ(LastFrame.Data, pkt.data() + 50);
    EXPECT_EQ(LastFrame.Len, 1000);
    EXPECT_GE(LastFrame.Timestamp, before);
    EXPECT_LE(LastFrame.Timestamp, after);
}

TEST_F(StreamProtocolTest, MediaBeforeAuthenticationReportsAnEmptyPasswordOnce)
{
    TMediaFields m;
    m.Name = "unit";
    m.Data = {0x01};
    TBytes pkt = MediaPacket(m);
    // 10 + 40 + 1 = 51; the first media packet before any auth raises one auth event with an empty
    // password, and later ones do not.
    EXPECT_EQ(Input(pkt), 51);
    EXPECT_TRUE(P.AuthenticationReported);
    EXPECT_EQ(Input(pkt), 51);
    EXPECT_EQ(Events, (std::vector<std::string>{"auth unit ", "media unit kind=0 type=300 data=01",
                                                "media unit kind=0 type=300 data=01"}));
}

TEST_F(StreamProtocolTest, MediaAfterAuthenticationRaisesOnlyTheFrame)
{
    TMediaFields m;
    m.Kind = 2;
    m.Data = {};
    // An auth packet then an audio packet with no data: 59 + 50 bytes.
    EXPECT_EQ(Input(Concat({Packet(2, AuthPayload("cam", Password)), MediaPacket(m)})), 59 + 50);
    EXPECT_EQ(Events, (std::vector<std::string>{"auth cam " + ExpectedPasswordHex(),
                                                "media cam kind=1 type=801 data="}));
}

TEST_F(StreamProtocolTest, MediaPacketsThatAreRefused)
{
    struct Case {
        const char* Name;
        TBytes Packet;
    };
    auto media = [](auto change) {
        TMediaFields m;
        change(m);
        return MediaPacket(m);
    };
    const Case cases[] = {
        {"name length 33", media([](TMediaFields& m) { m.NameLength = 33; })},
        {"name length 255", media([](TMediaFields& m) { m.NameLength = 255; })},
        {"media kind 3", media([](TMediaFields& m) { m.Kind = 3; })},
        {"media kind 0", media([](TMediaFields& m) { m.Kind = 0; })},
        {"data length beyond the payload", media([](TMediaFields& m) { m.DataLengthField = 4; })},
        {"data length that wraps 32 bits", media([](TMediaFields& m) { m.DataLengthField = 0xFFFFFFFF; })},
        {"data length that wraps with 40", media([](TMediaFields& m) { m.DataLengthField = 0xFFFFFFE0; })},
        {"payload shorter than the media header", Packet(1, TBytes(39, 0))},
        {"no payload", Packet(1, {})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Input(c.Packet), -1) << c.Name;
        EXPECT_TRUE(Events.empty()) << c.Name;
        // A refused media packet must not raise the implied auth either.
        EXPECT_FALSE(P.AuthenticationReported) << c.Name;
    }
}

TEST_F(StreamProtocolTest, MediaPayloadLongerThanItsDataIsAccepted)
{
    TMediaFields m;
    m.Name = std::string(32, 'x');
    m.Data = {0x10, 0x20};
    m.Extra = 7;
    P.AuthenticationReported = true;
    // 10 header + 40 media header + 2 data + 7 extra = 59.
    EXPECT_EQ(Input(MediaPacket(m)), 10 + 40 + 2 + 7);
    EXPECT_EQ(Events, std::vector<std::string>{"media " + m.Name + " kind=0 type=300 data=1020"});

    // Name bytes past the name length are ignored.
    Events.clear();
    m.Name = "abcdefgh";
    m.NameLength = 2;
    m.Extra = 0;
    // 10 + 40 + 2 = 52; only the first two name bytes are reported.
    EXPECT_EQ(Input(MediaPacket(m)), 52);
    EXPECT_EQ(Events, std::vector<std::string>{"media ab kind=0 type=300 data=1020"});
}

// ---- Text and other packet types

TEST_F(StreamProtocolTest, TextPackets)
{
    EXPECT_EQ(Input(TextPacket("{\"Model\":\"X\"}")), 23);
    // 23 = 10 + 13; an empty text packet is consumed but raises no event.
    EXPECT_EQ(Input(TextPacket("")), 10);
    EXPECT_EQ(Events, std::vector<std::string>{"text {\"Model\":\"X\"}"});
}

TEST_F(StreamProtocolTest, ResultAndUnknownPacketTypesAreSkipped)
{
    for (uint8_t type : {0, 4, 9, 255}) {
        // Result and unknown types are skipped by their length, 12 with two payload bytes and 10
        // without.
        EXPECT_EQ(Input(Packet(type, {0x02, 0x00})), 12) << int(type);
        EXPECT_EQ(Input(Packet(type, {})), 10) << int(type);
    }
    EXPECT_TRUE(Events.empty());
    EXPECT_FALSE(P.AuthenticationReported);
}

// ---- Headers

TEST_F(StreamProtocolTest, BadHeadersAreRefused)
{
    const struct {
        const char* Name;
        TBytes Bytes;
    } cases[] = {
        {"little-endian magic", Header(12, 3, 0xCA3051D1)},
        {"version 0", Header(12, 3, 0xD15130CA, 0)},
        {"version 2", Header(12, 3, 0xD15130CA, 2)},
        // A length below the header's own size would stall the parser or point before the payload.
        {"length 0", Header(0, 3)},
        {"length 9", Header(9, 3)},
        {"length 9 media", Header(9, 1)},
    };
    for (const auto& c : cases) {
        TBytes b = c.Bytes;
        // Padded to 12 bytes, so a refusal cannot be mistaken for waiting on a short header.
        b.resize(12, 0x41);
        EXPECT_EQ(Input(b), -1) << c.Name;
    }
    EXPECT_TRUE(Events.empty());
}

TEST_F(StreamProtocolTest, IncompleteInputWaits)
{
    TBytes pkt = TextPacket("hello");
    // Nine header bytes, then every shorter prefix of the packet, wait for more.
    for (size_t n = 1; n < pkt.size(); ++n) EXPECT_EQ(P.InputData(pkt.data(), static_cast<int>(n)), 0) << n;
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(Input(pkt), 15);
    EXPECT_EQ(Events, std::vector<std::string>{"text hello"});

    // A length far beyond the buffer waits too; the connection's limits end it.
    TBytes huge = Header(0xFFFFFFFF, 1);
    huge.resize(100, 0);
    // A length far past the 100 bytes given means waiting, not refusal.
    EXPECT_EQ(Input(huge), 0);
    // A bad header is refused as soon as its ten bytes are in.
    EXPECT_EQ(Input(Header(5, 3)), -1);
}

TEST_F(StreamProtocolTest, EmptyOrNegativeInput)
{
    TBytes pkt = TextPacket("x");
    // A zero or negative length, or a null pointer, reads nothing and raises nothing.
    EXPECT_EQ(P.InputData(pkt.data(), 0), 0);
    EXPECT_EQ(P.InputData(pkt.data(), -5), 0);
    EXPECT_EQ(P.InputData(nullptr, 0), 0);
    EXPECT_EQ(P.InputData(nullptr, 11), 0);
    EXPECT_TRUE(Events.empty());
}

// ---- Runs of packets

TEST_F(StreamProtocolTest, TwoPacketsAndHalfAThird)
{
    TBytes third = TextPacket("third packet");
    TBytes run = Concat({TextPacket("one"), TextPacket("two"), third});
    // 26 bytes for the first two packets plus 11 of the third's 22.
    const size_t half = 13 + 13 + third.size() / 2;
    EXPECT_EQ(P.InputData(run.data(), static_cast<int>(half)), 26);
    EXPECT_EQ(Events, (std::vector<std::string>{"text one", "text two"}));
    EXPECT_EQ(P.InputData(run.data() + 26, static_cast<int>(run.size() - 26)), static_cast<int>(third.size()));
    EXPECT_EQ(Events, (std::vector<std::string>{"text one", "text two", "text third packet"}));
}

TEST_F(StreamProtocolTest, BadPacketAfterGoodOnesStopsTheRun)
{
    TMediaFields bad;
    bad.Kind = 7;
    TBytes run = Concat({TextPacket("before"), MediaPacket(bad), TextPacket("after")});
    // The whole call returns -1, yet the packet before the bad one has already raised its event
    // and the one after never does.
    EXPECT_EQ(Input(run), -1);
    EXPECT_EQ(Events, std::vector<std::string>{"text before"});
}

TEST_F(StreamProtocolTest, EventsWithoutHandlersAreSkipped)
{
    TStreamProtocol bare;
    TBytes run = Concat({Packet(2, AuthPayload("a", Password)), MediaPacket(), TextPacket("t")});
    EXPECT_EQ(bare.InputData(run.data(), static_cast<int>(run.size())), static_cast<int>(run.size()));
    // Without handlers every packet is still parsed and consumed, and the auth state still
    // updates.
    EXPECT_TRUE(bare.AuthenticationReported);
}

class StreamProtocolSplitTest : public StreamProtocolTest {
protected:
    void SetUp() override
    {
        StreamProtocolTest::SetUp();
        TMediaFields video;
        video.Name = "split";
        video.Data = TBytes(25, 0x5A);
        TMediaFields audio = video;
        audio.Kind = 2;
        audio.Data = {0x01, 0x02};
        audio.Extra = 3;
        // Raises five events: the implied auth and frame from the first media packet, the explicit
        // auth, the JSON text, and the audio frame; type 0 and the empty text raise none.
        Stream = Concat({MediaPacket(video), Packet(2, AuthPayload("split", Password)), TextPacket("{\"a\":1}"),
                         Packet(0, {0x02, 0x00}), TextPacket(""), MediaPacket(audio)});
        FeedChunks(Stream, {});
        Reference = Events;
        Events.clear();
        ASSERT_EQ(Reference.size(), 5u);
    }

    void ExpectSameEvents(const std::vector<size_t>& cuts)
    {
        // A fresh protocol for each run, so the auth state starts unset; move-assigning it into P
        // keeps the handlers, which capture this fixture, in use.
        TStreamProtocol fresh;
        fresh.OnAuthentication = P.OnAuthentication;
        fresh.OnMediaFrame = P.OnMediaFrame;
        fresh.OnMessage = P.OnMessage;
        P = std::move(fresh);
        Events.clear();
        FeedChunks(Stream, cuts);
        EXPECT_EQ(Events, Reference);
    }

    TBytes Stream;
    std::vector<std::string> Reference;
};

TEST_F(StreamProtocolSplitTest, EverySingleSplitGivesTheSameEvents)
{
    // Cuts at 0 and at the end give an empty chunk, which must also be harmless.
    for (size_t k = 0; k <= Stream.size(); ++k) {
        SCOPED_TRACE("split at " + std::to_string(k));
        ExpectSameEvents({k});
    }
}

TEST_F(StreamProtocolSplitTest, EveryPairOfSplitsGivesTheSameEvents)
{
    // a steps by 3 to keep the pairs few; the first failure ends the test rather than flooding the
    // output.
    for (size_t a = 0; a <= Stream.size(); a += 3)
        for (size_t b = a; b <= Stream.size(); ++b) {
            SCOPED_TRACE("splits at " + std::to_string(a) + ", " + std::to_string(b));
            ExpectSameEvents({a, b});
            if (HasFailure()) return;
        }
}

TEST_F(StreamProtocolSplitTest, ByteByByteAndRandomChunks)
{
    std::vector<size_t> each;
    for (size_t k = 1; k < Stream.size(); ++k) each.push_back(k);
    ExpectSameEvents(each);

    // A fixed seed gives the same cuts on every run; steps of 0 repeat a cut and so feed an empty
    // chunk.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        std::vector<size_t> cuts;
        for (size_t at = rng() % 20; at < Stream.size(); at += rng() % 40) cuts.push_back(at);
        ExpectSameEvents(cuts);
    }
}
