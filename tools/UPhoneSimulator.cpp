/*
 * Simulates a phone client for a streaming server. It connects over TCP or TLS and answers the
 * server's challenge. It then sends a JSON device description, a timed stream of generated JPEG
 * test frames and, optionally, dummy audio blocks, and finally closes the connection in an orderly
 * way. Free functions build and parse the wire packets, draw the numbered test picture, and embed
 * or read a send-time stamp inside each JPEG. TPhoneSimulator::TImpl drives everything on one asio
 * io_context: resolving, connecting and the handshake, a read loop that feeds TPhoneStreamReader
 * (whose callbacks advance the authentication state), and a queue of packets with a single writer.
 * Run works once per object, and Stop only posts work to that io_context.
 */
#include "UPhoneSimulator.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UJPEGCodec.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <optional>

namespace fc {

namespace {

using Clock = std::chrono::steady_clock;

// Encodes each byte as two uppercase hex digits, high nibble first; for example {0x0A, 0xF3} gives
// "0AF3", and the result is always 2 * len characters long.
String HexUpper(const uint8_t* p, size_t len)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    String s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s += Digits[p[i] >> 4];
        s += Digits[p[i] & 0x0F];
    }
    return s;
}

// Maps one hex digit of either case to 0..15. Any other character yields 0 rather than an error,
// so non-hex text decodes as zero nibbles.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The device name as the wire carries it: ANSI bytes, at most 32 of them.
AnsiString WireName(const String& name)
{
    // Truncation happens after the ANSI conversion, so the limit counts bytes, not characters.
    // Callers store the resulting size in one-byte name length fields.
    AnsiString ansi = StringToAnsi(name);
    if (ansi.size() > KRXMaxNameLength) ansi.resize(KRXMaxNameLength);
    return ansi;
}

// Stores v most significant byte first, so 0x01020304 becomes 01 02 03 04; GetBE32 below is the
// exact inverse, and the stamp uses both.
void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t GetBE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// Dot font for the frame counter, indexed by digit value. Each digit has seven rows, and a row's
// low five bits are its dot columns, with the leftmost column in bit 0x10, as RenderTestPicture
// reads them.
constexpr std::array<std::array<uint8_t, 7>, 10> Glyphs{{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

// Start-of-image marker, then the stamp's comment marker, length and tag.
constexpr uint8_t StampHead[] = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x12, 'F', 'C', 'T', 'S'};

// Counter box in dots: the digits with one gap column between them, and one dot of border around.
constexpr int CounterDotsWide = CounterDigits * 6 - 1;
// Glyph height in dots, border excluded; the drawing code adds one scaled dot on each side.
constexpr int CounterDotsHigh = 7;

// Sets every byte of the half-open rectangle [x0,x1) by [y0,y1) in a 3-byte-per-pixel buffer to
// value. It clips to the picture first, so a box partly outside is drawn only where it overlaps
// and an inverted or fully outside box draws nothing.
void FillRect(uint8_t* pixels, size_t stride, int width, int height, int x0, int y0, int x1, int y1, uint8_t value)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    for (int y = y0; y < y1; ++y)
        if (x1 > x0) std::memset(pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 3, value,
                                 static_cast<size_t>(x1 - x0) * 3);
}

// Readable format name for the log. Format codes are matched per media kind, and any unmatched
// pair gives "unknown".
String MediaText(uint8_t kind, uint16_t format)
{
    if (kind == KRXMediaAudio) {
        if (format == KRXAudioAAC) return "AAC";
        if (format == KRXAudioPCM8k) return "PCM 16-bit 8000 Hz mono";
    } else if (kind == KRXMediaVideo) {
        if (format == KRXVideoJPEG) return "JPEG";
        if (format == KRXVideoH264Key) return "H.264 key frame";
        if (format == KRXVideoH264 || format == KRXVideoH264Alt) return "H.264 frame";
    }
    return "unknown";
}

// Errors meaning the other side ended the connection, as opposed to a local failure.
// stream_truncated is what an asio TLS stream reports when the peer drops TCP without a TLS
// close_notify.
bool ClosedByPeer(const asio::error_code& ec)
{
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::ssl::error::stream_truncated;
}

} // namespace

// ---- Authentication and device description

TAuthBytes ComputeAuthAnswer(const TAuthBytes& nonce, const String& appKey)
{
    // The hash is taken over text, so the nonce is first spelled out as uppercase hex rather than
    // hashed as raw bytes.
    const String nonceText = HexUpper(nonce.data(), nonce.size());
    const String digest = TCrypt::Hash(TCrypt::Hash(nonceText) + TCrypt::Hash(appKey));
    TAuthBytes answer{};
    // The digest is read as hex text, two characters per answer byte. If it is shorter than twice
    // the answer size, the remaining bytes keep the zeros from the value-initialisation above.
    for (size_t i = 0; i < answer.size() && i * 2 + 1 < digest.size(); ++i)
        answer[i] = static_cast<uint8_t>(HexValue(digest[i * 2]) << 4 | HexValue(digest[i * 2 + 1]));
    return answer;
}

String AuthResultText(uint8_t resultCode)
{
    // Any code not listed maps to "unknown result", so the log line always has a description.
    switch (resultCode) {
    case KRXResultAccepted: return "accepted";
    case KRXResultAuthFailed: return "authentication failed";
    case KRXResultNoFreeSlot: return "no free slot";
    default: return "unknown result";
    }
}

String BuildDeviceDescription(const TPhoneSimOptions& options)
{
    // ordered_json keeps insertion order, so the keys go out in exactly this sequence, and
    // dump(-1) writes them on one line without indentation.
    nlohmann::ordered_json j;
    j["brand"] = options.Brand;
    j["model"] = options.Model;
    j["username"] = options.UserName;
    j["useremail"] = options.UserEmail;
    j["userphone"] = options.UserPhone;
    j["usernotes"] = options.UserNotes;
    j["lat"] = options.Lat;
    j["long"] = options.Lng;
    // Texts from the command line need not be valid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Packets the phone sends

TBytes BuildAuthAnswerPacket(const String& deviceName, const TAuthBytes& answer)
{
    // The packet bytes come from TStreamProtocol::SendAuth through an OnSendData sink, so the
    // framing is the protocol's own. Each call to the sink replaces packet, so the result is
    // whatever the last call delivered, and it is empty if SendAuth sends nothing.
    TKRXProtocolAuthPacket a;
    const AnsiString name = WireName(deviceName);
    a.DeviceNameLength = static_cast<uint8_t>(name.size());
    std::memcpy(a.DeviceName.data(), name.data(), name.size());
    a.Password = answer;
    TBytes packet;
    TStreamProtocol protocol;
    protocol.OnSendData = [&](const uint8_t* data, int len) { packet.assign(data, data + len); };
    protocol.SendAuth(a);
    return packet;
}

TBytes BuildMediaPacket(const String& deviceName, uint8_t mediaKind, uint16_t format, const uint8_t* data, size_t len)
{
    // Oversized payloads give an empty packet, which Enqueue drops. The bound is written as len >
    // Max - Head so the check itself cannot overflow the way len + Head could.
    constexpr size_t Head = TKRXProtocolHeader::Size + TKRXProtocolMediaHeader::Size;
    if (len > TPhoneStreamReader::MaxPacketLength - Head) return {};
    TBytes packet(Head + len);
    TKRXProtocolHeader h;
    // The header length counts the whole packet, header included, which is the same rule InputData
    // enforces when reading.
    h.Length = static_cast<uint32_t>(packet.size());
    h.PacketType = KRXPacketMedia;
    h.Write(packet.data());
    TKRXProtocolMediaHeader mh;
    const AnsiString name = WireName(deviceName);
    mh.NameLength = static_cast<uint8_t>(name.size());
    std::memcpy(mh.Name.data(), name.data(), name.size());
    mh.MediaKind = mediaKind;
    mh.Format = format;
    mh.DataLength = static_cast<uint32_t>(len);
    mh.Write(packet.data() + TKRXProtocolHeader::Size);
    // The copy is skipped for an empty payload, where data need not point anywhere.
    if (len > 0) std::memcpy(packet.data() + Head, data, len);
    return packet;
}

TBytes BuildTextPacket(const String& text)
{
    // A text packet is the header followed by raw ANSI bytes, with no terminator and no length of
    // its own; the receiver takes the payload size from the header.
    const AnsiString ansi = StringToAnsi(text);
    if (ansi.size() > TPhoneStreamReader::MaxPacketLength - TKRXProtocolHeader::Size) return {};
    TBytes packet(TKRXProtocolHeader::Size + ansi.size());
    TKRXProtocolHeader h;
    h.Length = static_cast<uint32_t>(packet.size());
    h.PacketType = KRXPacketText;
    h.Write(packet.data());
    std::memcpy(packet.data() + TKRXProtocolHeader::Size, ansi.data(), ansi.size());
    return packet;
}

// ---- Reader

int64_t TPhoneStreamReader::InputData(const uint8_t* data, size_t len)
{
    // Parses as many whole packets as the buffer holds, dispatches each to its callback, and
    // returns the bytes consumed. A trailing partial packet is left for the caller to keep and
    // pass again with more bytes appended. A return of -1 marks the stream as corrupt: wrong magic
    // or version, a length outside header size..MaxPacketLength, or a payload too short for its
    // type. Unknown types are skipped by their length, and null data consumes nothing.
    if (data == nullptr) return 0;
    size_t consumed = 0;
    while (len - consumed >= TKRXProtocolHeader::Size) {
        const uint8_t* p = data + consumed;
        const TKRXProtocolHeader h = TKRXProtocolHeader::Read(p);
        if (h.Magic != KRXProtocolMagic || h.Version != KRXProtocolVersion) return -1;
        if (h.Length < TKRXProtocolHeader::Size || h.Length > MaxPacketLength) return -1;
        // The header is validated before this wait, so a bad length is rejected as soon as the
        // header arrives, without waiting for its payload.
        if (len - consumed < h.Length) break;
        const uint8_t* payload = p + TKRXProtocolHeader::Size;
        const size_t payloadLen = h.Length - TKRXProtocolHeader::Size;
        switch (h.PacketType) {
        case KRXPacketResult: {
            if (payloadLen < TKRXProtocolResultPacket::Size) return -1;
            const auto r = TKRXProtocolResultPacket::Read(payload);
            if (OnResult) OnResult(r.Command, r.ResultCode);
            break;
        }
        case KRXPacketMedia: {
            if (payloadLen < TKRXProtocolMediaHeader::Size) return -1;
            const auto mh = TKRXProtocolMediaHeader::Read(payload);
            // DataLength must fit inside this packet's payload, so a claim larger than the bytes
            // present is rejected rather than read past. The name is checked but not passed on.
            if (mh.NameLength > KRXMaxNameLength || payloadLen - TKRXProtocolMediaHeader::Size < mh.DataLength)
                return -1;
            if (OnMedia) OnMedia(mh.MediaKind, mh.Format, payload + TKRXProtocolMediaHeader::Size, mh.DataLength);
            break;
        }
        case KRXPacketAuth: {
            if (payloadLen < TKRXProtocolAuthPacket::Size) return -1;
            const auto a = TKRXProtocolAuthPacket::Read(payload);
            // The server's auth packet carries the nonce in its Password field.
            if (OnChallenge) OnChallenge(a.Password);
            break;
        }
        case KRXPacketText:
            // Empty text packets are dropped without calling OnText.
            if (payloadLen > 0 && OnText)
                OnText(AnsiToString(AnsiString(reinterpret_cast<const char*>(payload), payloadLen)));
            break;
        default:
            break;
        }
        // Callbacks have already run for this packet and may have ended the session; StartRead
        // checks Finished after this call for that reason.
        consumed += h.Length;
    }
    return static_cast<int64_t>(consumed);
}

// ---- Test picture

TCounterBox CounterBoxFor(int width, int height)
{
    TCounterBox box;
    // Scale is the largest whole dot size at which the bordered box uses at most half the width
    // and a quarter of the height, and never less than 1. For example, a height of 480 gives 480 /
    // 4 / 9 = 13, and the width term can lower that.
    box.Scale = std::max(1, std::min(width / 2 / (CounterDotsWide + 2), height / 4 / (CounterDotsHigh + 2)));
    // The box starts two dots in from the corner, which leaves room for the one-dot border drawn
    // at X - Scale.
    box.X = box.Scale * 2;
    box.Y = box.Scale * 2;
    return box;
}

const std::array<uint8_t, 7>& CounterGlyph(int digit)
{
    // Out-of-range digits are clamped, so 12 draws the 9 glyph instead of indexing past the table.
    return Glyphs[static_cast<size_t>(std::clamp(digit, 0, 9))];
}

// Draws a BGR picture, byte order b, g, r as the encoder's BGR24 layout expects, with rows padded
// to a multiple of 4 bytes. For example, width 101 needs 303 bytes per row, padded to 304, and the
// padding bytes stay zero. Non-positive sizes return an empty buffer.
TBytes RenderTestPicture(uint32_t frameNumber, int width, int height)
{
    if (width <= 0 || height <= 0) return {};
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    TBytes pixels(stride * static_cast<size_t>(height));
    const uint32_t f = frameNumber;
    // Diagonal stripes drifting right over a colour gradient, and a light bar sweeping across.
    const int barWidth = std::max(2, width / 12);
    // The bar moves 4 pixels per frame, starts at -barWidth so it enters from beyond the left
    // edge, and wraps over width + barWidth. For width 640, barWidth is 53; frame 0 puts it at
    // -53, and frame 100 at 400 % 693 - 53 = 347.
    const int barX = static_cast<int>((static_cast<uint64_t>(f) * 4) % static_cast<uint64_t>(width + barWidth)) -
                     barWidth;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Bands 16 pixels wide run along x + y and shift 2 pixels per frame. Halving the
            // colour inside a band makes the stripes darker.
            const bool stripe = ((static_cast<uint32_t>(x + y) + 0x100000u - f * 2) / 16) % 2 == 0;
            // The blue level cycles through 96..223 in steps of 3 per frame, so consecutive frames
            // differ even where nothing else moves.
            uint8_t b = static_cast<uint8_t>(96 + (f * 3) % 128);
            uint8_t g = static_cast<uint8_t>(y * 255 / height);
            uint8_t r = static_cast<uint8_t>(x * 255 / width);
            if (stripe) {
                b = static_cast<uint8_t>(b / 2);
                g = static_cast<uint8_t>(g / 2);
                r = static_cast<uint8_t>(r / 2);
            }
            // The bar overrides both stripes and gradient with a flat light grey.
            if (x >= barX && x < barX + barWidth) b = g = r = 230;
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
        }
    }

    const TCounterBox box = CounterBoxFor(width, height);
    const int s = box.Scale;
    // A black box one dot larger than the glyph area on every side keeps the digits readable over
    // any background.
    FillRect(pixels.data(), stride, width, height, box.X - s, box.Y - s, box.X + (CounterDotsWide + 1) * s,
             box.Y + (CounterDotsHigh + 1) * s, 0);
    // Only the low six decimal digits are shown. Digits are written from the rightmost cell
    // leftwards, and unused leading cells show 0; frame 1234567 shows as 234567 when there are six
    // digit cells.
    uint32_t rest = f % 1000000u;
    for (int i = CounterDigits - 1; i >= 0; --i, rest /= 10) {
        const auto& glyph = Glyphs[rest % 10];
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph[static_cast<size_t>(row)] & (0x10 >> col)) {
                    // Each digit cell is 6 dots wide: five glyph columns plus one gap column.
                    const int x = box.X + (i * 6 + col) * s;
                    const int y = box.Y + row * s;
                    FillRect(pixels.data(), stride, width, height, x, y, x + s, y + s, 255);
                }
    }
    return pixels;
}

TTestFrameEncoder::TTestFrameEncoder(int width, int height, int quality)
    : FHandle(JPEGCreateEncoder()), FWidth(width), FHeight(height), FQuality(quality)
{
}

TTestFrameEncoder::~TTestFrameEncoder()
{
    if (FHandle != 0) JPEGFreeEncoder(FHandle);
}

TBytes TTestFrameEncoder::Encode(uint32_t frameNumber)
{
    if (FHandle == 0 || FWidth <= 0 || FHeight <= 0) return {};
    const TBytes pixels = RenderTestPicture(frameNumber, FWidth, FHeight);
    // FOutput is reused across frames. Its first size guess is the pixel count plus 64 KiB, which
    // is enough for typical JPEG output at this size.
    if (FOutput.empty()) FOutput.resize(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) + 65536);
    // A frame that does not fit gets one more try with room for the raw picture.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // size goes in as the buffer capacity and, on success, is used as the encoded length.
        int32_t size = static_cast<int32_t>(std::min<size_t>(FOutput.size(), INT32_MAX));
        if (JPEGEncode(FHandle, pixels.data(), FWidth, FHeight, kJPEGLayoutBGR24, FQuality, FOutput.data(), &size))
            return TBytes(FOutput.begin(), FOutput.begin() + size);
        // After a failure the buffer grows to twice the raw picture plus 64 KiB for one retry, and
        // it keeps that size for later frames. A second failure returns empty, which FrameTick
        // treats as fatal.
        FOutput.resize(pixels.size() * 2 + 65536);
    }
    return {};
}

// ---- Send-time stamp

uint64_t SteadyMicros()
{
    // Microseconds on the steady clock, whose epoch is unspecified. Only differences between
    // stamps taken on the same machine are meaningful.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

TBytes InsertStamp(const TBytes& jpeg, const TPhoneStamp& stamp)
{
    // Anything that does not begin with a JPEG start-of-image marker is returned unchanged,
    // without a stamp.
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
    // The layout is the stamp head, an 8-byte big-endian send time, a 4-byte big-endian frame
    // number, then the input minus its own start marker. StampSegmentSize has to equal the bytes
    // this adds, or the buffer would end short or padded.
    TBytes out(jpeg.size() + StampSegmentSize);
    uint8_t* p = out.data();
    std::memcpy(p, StampHead, sizeof StampHead);
    p += sizeof StampHead;
    for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(stamp.SendMicros >> shift);
    PutBE32(p, stamp.FrameNumber);
    std::memcpy(p + 4, jpeg.data() + 2, jpeg.size() - 2);
    return out;
}

bool ReadStamp(const uint8_t* jpeg, size_t len, TPhoneStamp& stamp)
{
    // A stamp is recognised only when the JPEG begins with exactly the head bytes. A JPEG whose
    // first segment is anything else reports false and leaves stamp untouched.
    if (jpeg == nullptr || len < 2 + StampSegmentSize || std::memcmp(jpeg, StampHead, sizeof StampHead) != 0)
        return false;
    uint64_t micros = 0;
    // Fields are read back in the order InsertStamp wrote them: eight send-time bytes, most
    // significant first, then the frame number.
    for (size_t i = 0; i < 8; ++i) micros = micros << 8 | jpeg[sizeof StampHead + i];
    stamp.SendMicros = micros;
    stamp.FrameNumber = GetBE32(jpeg + sizeof StampHead + 8);
    return true;
}

// ---- The client

namespace {

// How long a normal end waits for the server to see our close before the socket is dropped.
constexpr int CloseLingerMs = 2000;

// One queued send. Kind decides which counters the write completion updates and whether the packet
// counts toward QueuedVideo; FrameNumber is used only for logging.
struct TOutPacket {
    TBytes Data;
    uint8_t Kind = 0;          // 0 for packets that are not media
    uint32_t FrameNumber = 0;
};

} // namespace

// All state of one run. Every handler runs inside Io.run on the thread that called Run, so the
// fields have no locking. Handlers queued before Finish can still run afterwards, so each one
// checks Finished first.
struct TPhoneSimulator::TImpl {
    TImpl(TPhoneSimulator& owner, TPhoneSimOptions options) : Owner(owner), Opt(std::move(options)) {}

    TPhoneSimulator& Owner;
    TPhoneSimOptions Opt;
    asio::io_context Io;
    asio::ssl::context Ssl{asio::ssl::context::tls_client};
    // Optional because construction needs the TLS context configured first. It is created in plain
    // TCP mode too, where only next_layer is used.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> Stream;
    asio::ip::tcp::resolver Resolver{Io};
    asio::steady_timer Deadline{Io};
    asio::steady_timer FrameTimer{Io};
    asio::steady_timer AudioTimer{Io};
    asio::steady_timer LimitTimer{Io};
    // Present only when StopOnSignals is set.
    std::optional<asio::signal_set> Signals;
    // Identifies the current deadline, so expiry handlers of replaced or disarmed deadlines can
    // tell they are stale.
    uint64_t DeadlineGeneration = 0;

    TPhoneStreamReader Reader;
    // Landing area for a single read. Received accumulates bytes across reads until InputData
    // consumes whole packets.
    std::array<uint8_t, 65536> ReadBlock{};
    TBytes Received;
    // True while a read is pending; BeginClose relies on it to decide how to start the TLS close.
    bool Reading = false;

    std::deque<TOutPacket> Queue;
    bool Writing = false;
    // Video packets queued but not yet fully written, including the one in flight; this is the
    // count FrameTick throttles on.
    int QueuedVideo = 0;

    std::unique_ptr<TTestFrameEncoder> Encoder;
    uint32_t NextFrame = 0;
    uint32_t NextAudioBlock = 0;
    // Absolute schedule for the next frame. Periods are added to it rather than to the current
    // time, so timer lateness does not accumulate.
    Clock::time_point NextFrameDue;

    bool Started = false;
    bool Challenged = false;
    bool Accepted = false;
    bool Ending = false;   // no more media; the queue drains, then the close begins
    bool Closing = false;
    bool TlsShutdownStarted = false;
    bool Finished = false;
    // Starts as an error, so a run that runs out of work without reaching Finish reports psxError.
    TPhoneSimExit Exit = psxError;
    TPhoneSimStats Stats;

    void Log(const String& line)
    {
        if (Owner.OnLog) Owner.OnLog(line);
    }

    String Peer() const { return Opt.Host + ":" + std::to_string(Opt.Port); }

    // One deadline at a time; arming a new one retires the old.
    void ArmDeadline(int ms, std::function<void()> onExpiry)
    {
        // Bumping the generation matters because cancel cannot recall a wait that has already
        // expired: its handler may already be queued with success. The generation check turns it
        // into a no-op.
        const uint64_t generation = ++DeadlineGeneration;
        Deadline.expires_after(std::chrono::milliseconds(ms));
        Deadline.async_wait([this, generation, onExpiry = std::move(onExpiry)](const asio::error_code& ec) {
            if (ec || Finished || generation != DeadlineGeneration) return;
            onExpiry();
        });
    }

    void DisarmDeadline()
    {
        ++DeadlineGeneration;
        Deadline.cancel();
    }

    void Finish(TPhoneSimExit code, const String& message)
    {
        // The first call sets the exit code and later calls do nothing. Closing the socket makes
        // pending reads and writes complete with errors, and their handlers return early; with
        // every timer cancelled too, Io.run runs out of work and Run returns.
        if (Finished) return;
        Finished = true;
        Exit = code;
        if (!message.empty()) Log(message);
        // The statistics summary is logged only once streaming was accepted.
        if (Accepted)
            Log("sent " + std::to_string(Stats.FramesSent) + " frames (" + std::to_string(Stats.FramesSkipped) +
                " skipped), " + std::to_string(Stats.AudioBlocksSent) + " audio blocks, " +
                std::to_string(Stats.BytesSent) + " bytes; received " + std::to_string(Stats.ServerAudioBlocks) +
                " audio blocks");
        DisarmDeadline();
        FrameTimer.cancel();
        AudioTimer.cancel();
        LimitTimer.cancel();
        Resolver.cancel();
        if (Signals) {
            asio::error_code ignored;
            Signals->cancel(ignored);
        }
        if (Stream) {
            asio::error_code ignored;
            Stream->lowest_layer().close(ignored);
        }
    }

    void Fail(const String& message) { Finish(psxError, message); }

    // ---- Connecting

    bool PrepareTls()
    {
        // Connections below TLS 1.2 are refused.
        SSL_CTX_set_min_proto_version(Ssl.native_handle(), TLS1_2_VERSION);
        // Without a CA file the server certificate is not verified at all.
        if (Opt.CAFile.empty()) {
            Ssl.set_verify_mode(asio::ssl::verify_none);
            return true;
        }
        asio::error_code ec;
        Ssl.load_verify_file(Opt.CAFile, ec);
        if (ec) {
            Fail("cannot read CA file " + Opt.CAFile + ": " + ec.message());
            return false;
        }
        Ssl.set_verify_mode(asio::ssl::verify_peer);
        // With a CA file the certificate must also match the host name given in the options.
        Ssl.set_verify_callback(asio::ssl::host_name_verification(Opt.Host));
        return true;
    }

    bool ValidOptions() const
    {
        // Seconds of 0 means no time limit. Frames is not checked here because 0 means unlimited.
        return Opt.Fps > 0 && Opt.Fps <= PhoneSimMaxFps && Opt.Width >= PhoneSimMinSide &&
               Opt.Width <= PhoneSimMaxSide && Opt.Height >= PhoneSimMinSide && Opt.Height <= PhoneSimMaxSide &&
               Opt.Quality >= 1 && Opt.Quality <= 100 && Opt.Seconds >= 0 && Opt.TimeoutMs > 0;
    }

    void Start()
    {
        // Failing here leaves Io with no work, so Io.run returns at once with psxError.
        if (!ValidOptions()) return Fail("invalid options");
        if (Opt.StopOnSignals) {
            Signals.emplace(Io, SIGINT, SIGTERM);
            WaitForSignal();
        }
        if (Opt.Tls && !PrepareTls()) return;
        Stream.emplace(Io, Ssl);
        if (Opt.Tls) {
            asio::error_code ec;
            asio::ip::make_address(Opt.Host, ec);
            // SNI is sent only for host names; a string that parses as an IP address is a literal
            // and is left out.
            if (ec) SSL_set_tlsext_host_name(Stream->native_handle(), Opt.Host.c_str());
        }
        // One deadline covers resolving, connecting and the TLS handshake together, and Connected
        // replaces it.
        ArmDeadline(Opt.TimeoutMs, [this] { Fail("timed out connecting to " + Peer()); });
        Resolver.async_resolve(Opt.Host, std::to_string(Opt.Port),
                               [this](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                                   if (Finished) return;
                                   if (ec) return Fail("cannot resolve " + Opt.Host + ": " + ec.message());
                                   Connect(results);
                               });
    }

    void Connect(const asio::ip::tcp::resolver::results_type& results)
    {
        auto connected = [this](const asio::error_code& ec) {
            if (Finished) return;
            if (ec) return Fail("cannot connect to " + Peer() + ": " + ec.message());
            asio::error_code ignored;
            // Nagle is turned off so small packets such as the auth answer are not delayed;
            // failure to set it is ignored.
            Stream->next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
            if (!Opt.Tls) return Connected();
            Stream->async_handshake(asio::ssl::stream_base::client, [this](const asio::error_code& hec) {
                if (Finished) return;
                if (hec) return Fail("TLS handshake with " + Peer() + " failed: " + hec.message());
                Connected();
            });
        };
        if (Opt.LocalAddress.empty()) {
            // Without a local address, asio tries each resolved endpoint in turn until one
            // connects.
            asio::async_connect(Stream->next_layer(), results,
                                [connected](const asio::error_code& ec, const asio::ip::tcp::endpoint&) { connected(ec); });
            return;
        }
        // Bound first, so one endpoint of the local address's family: trying others would reopen the socket.
        asio::error_code ec;
        const auto local = asio::ip::make_address(Opt.LocalAddress, ec);
        if (ec) return Fail("not an address: " + Opt.LocalAddress);
        const auto match = std::find_if(results.begin(), results.end(), [&](const auto& entry) {
            return entry.endpoint().address().is_v4() == local.is_v4();
        });
        if (match == results.end()) return Fail("no address of " + Opt.Host + " to reach from " + Opt.LocalAddress);
        const asio::ip::tcp::endpoint target = match->endpoint();
        auto& socket = Stream->next_layer();
        socket.open(target.protocol(), ec);
        // Port 0 lets the system choose the local port.
        if (!ec) socket.bind(asio::ip::tcp::endpoint(local, 0), ec);
        if (ec) return Fail("cannot leave from " + Opt.LocalAddress + ": " + ec.message());
        socket.async_connect(target, connected);
    }

    void Connected()
    {
        // SSL_get_version names the negotiated protocol, so the log shows which TLS version was
        // agreed.
        String how = Opt.Tls ? String(" (") + SSL_get_version(Stream->native_handle()) + ")" : String();
        Log("connected to " + Peer() + how);
        // After connecting, the server is expected to speak first with its challenge, hence the
        // new deadline and the read.
        ArmDeadline(Opt.TimeoutMs, [this] { Fail("timed out waiting for the challenge"); });
        StartRead();
    }

    // ---- Reading

    template <class Handler> void AsyncRead(Handler&& handler)
    {
        // The same ReadBlock serves both modes; only one read is ever pending, so it is never
        // shared.
        if (Opt.Tls)
            Stream->async_read_some(asio::buffer(ReadBlock), std::forward<Handler>(handler));
        else
            Stream->next_layer().async_read_some(asio::buffer(ReadBlock), std::forward<Handler>(handler));
    }

    void StartRead()
    {
        Reading = true;
        AsyncRead([this](const asio::error_code& ec, size_t n) {
            Reading = false;
            if (Finished) return;
            if (!ec && n > 0) {
                Received.insert(Received.end(), ReadBlock.data(), ReadBlock.data() + n);
                const int64_t r = Reader.InputData(Received.data(), Received.size());
                if (Finished) return;
                if (r < 0) return Fail("bad packet from the server");
                // Only whole packets are erased; an incomplete tail stays in Received for the next
                // read.
                Received.erase(Received.begin(), Received.begin() + r);
            }
            if (Closing) {
                // In TLS mode, a read that completes or is cancelled by BeginClose hands over to
                // the TLS shutdown and does not read again. Other errors while closing end the run
                // as a normal close.
                if (Opt.Tls && (!ec || ec == asio::error::operation_aborted)) return StartTlsShutdown();
                if (ec) return Finish(psxOK, "connection closed");
            } else if (ec) {
                // Before acceptance, even an orderly close by the server is an error, since no
                // result was received.
                if (!ClosedByPeer(ec)) return Fail("connection error: " + ec.message());
                if (Accepted) return Finish(psxOK, "connection closed by server");
                return Fail("connection closed by server before the authentication result");
            }
            StartRead();
        });
    }

    void OnChallenge(const TAuthBytes& nonce)
    {
        if (Finished) return;
        // Only the first challenge is answered. Nothing else is queued before acceptance, so the
        // answer is the first packet sent.
        if (Challenged) return Log("repeated challenge ignored");
        Challenged = true;
        Log("challenge received");
        Enqueue({BuildAuthAnswerPacket(Opt.DeviceName, ComputeAuthAnswer(nonce, Opt.AppKey))});
        ArmDeadline(Opt.TimeoutMs, [this] { Fail("timed out waiting for the authentication result"); });
    }

    void OnResult(uint8_t command, uint8_t code)
    {
        if (Finished) return;
        // A result counts only if it answers the auth command, arrives after the challenge, and
        // comes before any acceptance; anything else is logged and dropped.
        if (command != KRXPacketAuth || !Challenged || Accepted)
            return Log("unexpected result " + std::to_string(code) + " for command " + std::to_string(command) +
                       " ignored");
        Stats.ResultCode = code;
        const String line = "result " + std::to_string(code) + ": " + AuthResultText(code);
        switch (code) {
        case KRXResultAccepted:
            Log(line);
            Accepted = true;
            // The authentication deadline is cleared; from here on, the end is decided by the
            // stream limits, the server or a stop.
            DisarmDeadline();
            return StartStreaming();
        case KRXResultAuthFailed: return Finish(psxAuthFailed, line);
        case KRXResultNoFreeSlot: return Finish(psxNoFreeSlot, line);
        default: return Finish(psxError, line);
        }
    }

    void OnMedia(uint8_t kind, uint16_t format, const uint8_t* data, size_t len)
    {
        if (Finished) return;
        if (kind == KRXMediaAudio) ++Stats.ServerAudioBlocks;
        Log(String("server ") + (kind == KRXMediaAudio ? "audio" : kind == KRXMediaVideo ? "video" : "media") +
            ": format " + std::to_string(format) + " (" + MediaText(kind, format) + "), " + std::to_string(len) +
            " bytes");
        // data points into Received and is only valid during this call.
        if (Owner.OnServerMedia) Owner.OnServerMedia(kind, format, data, len);
    }

    // ---- Writing

    template <class Handler> void AsyncWrite(const TBytes& data, Handler&& handler)
    {
        // async_write sends the whole buffer or fails. The buffer is Queue.front(), which stays in
        // place while new packets are pushed at the back, since a deque's push_back does not move
        // existing elements.
        if (Opt.Tls)
            asio::async_write(*Stream, asio::buffer(data), std::forward<Handler>(handler));
        else
            asio::async_write(Stream->next_layer(), asio::buffer(data), std::forward<Handler>(handler));
    }

    void Enqueue(TOutPacket packet)
    {
        // Empty packets, which the builders return for oversized payloads, are dropped without
        // being counted.
        if (packet.Data.empty()) return;
        if (packet.Kind == KRXMediaVideo) ++QueuedVideo;
        Queue.push_back(std::move(packet));
        // Only one write is in flight at a time; later packets wait and are sent in order from the
        // write completion.
        if (!Writing) WriteNext();
    }

    void WriteNext()
    {
        Writing = true;
        AsyncWrite(Queue.front().Data, [this](const asio::error_code& ec, size_t n) {
            if (Finished) return;
            if (ec) {
                if (ClosedByPeer(ec) && Accepted) return Finish(psxOK, "connection closed by server");
                return Fail("send failed: " + ec.message());
            }
            const TOutPacket& sent = Queue.front();
            Stats.BytesSent += n;
            if (sent.Kind == KRXMediaVideo) {
                ++Stats.FramesSent;
                --QueuedVideo;
                if (Opt.Verbose)
                    Log("frame " + std::to_string(sent.FrameNumber) + " sent (" + std::to_string(n) + " bytes)");
            } else if (sent.Kind == KRXMediaAudio) {
                ++Stats.AudioBlocksSent;
            }
            // Popped only after its counters are updated, because sent refers to this element.
            Queue.pop_front();
            if (!Queue.empty()) return WriteNext();
            Writing = false;
            // With the queue drained during Ending, the close can begin without losing queued
            // media.
            if (Ending) BeginClose();
        });
    }

    // ---- Streaming

    void StartStreaming()
    {
        const String description = BuildDeviceDescription(Opt);
        // The description is queued before the first frame, so the server receives it first.
        Enqueue({BuildTextPacket(description)});
        Log("description sent: " + description);
        Encoder = std::make_unique<TTestFrameEncoder>(Opt.Width, Opt.Height, Opt.Quality);
        NextFrameDue = Clock::now();
        // The first frame goes out at once. If that frame ended the run (a Frames limit of 1, or
        // an encoding failure), audio and the time limit are never started.
        FrameTick();
        if (Finished || Ending) return;
        if (Opt.Audio) AudioTick();
        if (Opt.Seconds > 0) {
            // Seconds is converted through double, so a value such as 2.5 gives a 2.5 s limit.
            LimitTimer.expires_after(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(Opt.Seconds)));
            LimitTimer.async_wait([this](const asio::error_code& ec) {
                if (!ec && !Finished) EndStreaming("time limit reached");
            });
        }
    }

    void FrameTick()
    {
        if (Finished || Ending) return;
        // A socket that has not taken the last frames yet gets no new one: a phone drops frames, not time.
        if (QueuedVideo >= 2) {
            ++Stats.FramesSkipped;
        } else {
            TBytes jpeg = Encoder->Encode(NextFrame);
            if (jpeg.empty()) return Fail("JPEG encoding failed");
            if (Opt.Stamp) jpeg = InsertStamp(jpeg, {SteadyMicros(), NextFrame});
            Enqueue({BuildMediaPacket(Opt.DeviceName, KRXMediaVideo, KRXVideoJPEG, jpeg.data(), jpeg.size()),
                     KRXMediaVideo, NextFrame});
            ++NextFrame;
            // Frames of 0 means no frame limit; otherwise streaming ends as soon as that many
            // frames are queued.
            if (Opt.Frames > 0 && NextFrame >= Opt.Frames)
                return EndStreaming("all " + std::to_string(NextFrame) + " frames queued");
        }
        // For example, 30 fps gives a period of about 33.3 ms. If processing falls behind, the
        // schedule is reset to now instead of firing the missed ticks back to back.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Opt.Fps));
        NextFrameDue += period;
        const auto now = Clock::now();
        if (NextFrameDue < now) NextFrameDue = now;  // late: carry on from now rather than burst
        FrameTimer.expires_at(NextFrameDue);
        FrameTimer.async_wait([this](const asio::error_code& ec) {
            if (!ec) FrameTick();
        });
    }

    void AudioTick()
    {
        if (Finished || Ending) return;
        // Audio is timed relative to the current time rather than on a fixed schedule, so its rate
        // drifts with timer lateness.
        TBytes block(AudioBlockSize);
        // Dummy payload behind an ADTS-like sync word, so a capture looks like AAC at a glance.
        block[0] = 0xFF;
        block[1] = 0xF1;
        // After the two sync bytes, the content depends on the block number, so successive blocks
        // differ.
        for (size_t i = 2; i < block.size(); ++i) block[i] = static_cast<uint8_t>(NextAudioBlock + i);
        Enqueue({BuildMediaPacket(Opt.DeviceName, KRXMediaAudio, KRXAudioAAC, block.data(), block.size()),
                 KRXMediaAudio, NextAudioBlock});
        ++NextAudioBlock;
        // Whole milliseconds, from integer division.
        AudioTimer.expires_after(std::chrono::milliseconds(1000 / AudioBlocksPerSecond));
        AudioTimer.async_wait([this](const asio::error_code& ec) {
            if (!ec) AudioTick();
        });
    }

    // ---- Ending

    void EndStreaming(const String& reason)
    {
        // Packets already queued are still written. If a write is pending, WriteNext's completion
        // starts the close once the queue is empty.
        if (Finished || Ending) return;
        Ending = true;
        Log(reason + ", closing");
        FrameTimer.cancel();
        AudioTimer.cancel();
        LimitTimer.cancel();
        if (!Writing) BeginClose();
    }

    // Half-closes and waits for the server to close too, so the last frames are not lost to a reset.
    void BeginClose()
    {
        if (Closing || Finished) return;
        Closing = true;
        // The linger deadline bounds both close paths: if the server never answers the close, the
        // run still ends as OK.
        ArmDeadline(CloseLingerMs, [this] { Finish(psxOK, "connection closed"); });
        if (!Opt.Tls) {
            asio::error_code ignored;
            // In plain mode the send side is shut down and the read loop keeps running until the
            // server closes, which Finish reports as a normal close.
            Stream->next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            return;
        }
        // The TLS close needs the stream to itself: stop the pending read first.
        if (Reading) {
            asio::error_code ignored;
            // Cancelling makes the pending read complete with operation_aborted, and its handler,
            // seeing Closing, starts the TLS shutdown.
            Stream->next_layer().cancel(ignored);
        } else {
            StartTlsShutdown();
        }
    }

    void StartTlsShutdown()
    {
        if (TlsShutdownStarted) return;
        TlsShutdownStarted = true;
        // Any outcome of the TLS shutdown, error or not, ends the run as a normal close.
        Stream->async_shutdown([this](const asio::error_code&) { Finish(psxOK, "connection closed"); });
    }

    void Stop()
    {
        if (Finished) return;
        // After acceptance a stop drains the queue and closes normally; before it, the run ends as
        // a failure.
        if (Accepted) return EndStreaming("stopped");
        Fail("stopped before the authentication result");
    }

    void WaitForSignal()
    {
        Signals->async_wait([this](const asio::error_code& ec, int signal) {
            if (ec || Finished) return;
            Log("signal " + std::to_string(signal) + " received");
            // A second signal during the close finishes at once without waiting for the queue or
            // the server.
            if (Ending) return Finish(Accepted ? psxOK : psxError, "");  // a second signal does not wait
            Stop();
            // The wait is rearmed after each signal so that a second signal is also caught.
            WaitForSignal();
        });
    }
};

// The reader's callbacks forward into TImpl. They capture this, so the simulator must outlive any
// run that uses them.
TPhoneSimulator::TPhoneSimulator(TPhoneSimOptions options) : FImpl(std::make_unique<TImpl>(*this, std::move(options)))
{
    FImpl->Reader.OnChallenge = [this](const TAuthBytes& nonce) { FImpl->OnChallenge(nonce); };
    FImpl->Reader.OnResult = [this](uint8_t command, uint8_t code) { FImpl->OnResult(command, code); };
    FImpl->Reader.OnMedia = [this](uint8_t kind, uint16_t format, const uint8_t* data, size_t len) {
        FImpl->OnMedia(kind, format, data, len);
    };
    FImpl->Reader.OnText = [this](const String& text) {
        if (!FImpl->Finished) FImpl->Log("server text: " + text);
    };
}

TPhoneSimulator::~TPhoneSimulator() = default;

TPhoneSimExit TPhoneSimulator::Run()
{
    TImpl& impl = *FImpl;
    // A second Run returns psxError without running again.
    if (impl.Started) return psxError;
    impl.Started = true;
    try {
        impl.Start();
        impl.Io.run();
    } catch (const std::exception& e) {
        // An exception escaping a handler stops Io.run. Fail records the error, and the io_context
        // is not restarted.
        impl.Fail(String("error: ") + e.what());
    }
    return impl.Exit;
}

void TPhoneSimulator::Stop()
{
    // The stop is posted to the io_context, so the state change happens inside Io.run. If Run has
    // not started yet, it takes effect right after Start, as a stop before the authentication
    // result.
    asio::post(FImpl->Io, [impl = FImpl.get()] { impl->Stop(); });
}

TPhoneSimStats TPhoneSimulator::Stats() const
{
    // Returns a copy of the counters as they stand at the time of the call.
    return FImpl->Stats;
}

} // namespace fc
