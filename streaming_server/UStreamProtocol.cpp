/*
 * Turns the phone link's byte stream into events and builds the packets the server sends back.
 * Fixed-layout records read and write big-endian fields at set offsets. InputData runs ParsePacket
 * over its buffer, and ParsePacket checks each packet header and hands the payload to the media,
 * authentication or text parser, which raise the object's callbacks. ReadMediaHead and
 * MediaReceived split the media path: a receiver checks the headers first, places the data itself,
 * then raises the same events. Each writer sizes one buffer for header plus body, fills both and
 * passes it to OnSendData through Send.
 */
#include "UStreamProtocol.h"

#include "UFuncoes.h"

#include <climits>
#include <cstring>

namespace fc {

namespace {

// Puts the first byte in the high half: bytes 0x12, 0x34 give 0x1234.
uint16_t GetBE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t GetBE32(const uint8_t* p)
{
    // Each byte is widened to 32 bits before shifting, so p[0] << 24 is done in unsigned
    // arithmetic rather than in a promoted signed int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

void PutBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v)
{
    // Inverse of GetBE32, high byte first, so PutBE32 then GetBE32 returns the same value.
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

String WireText(const uint8_t* p, size_t len)
{
    // Takes exactly len bytes, so a wire name needs no terminating NUL, and converts them with
    // AnsiToString.
    return AnsiToString(AnsiString(reinterpret_cast<const char*>(p), len));
}

int32_t VideoFrameTypeOf(uint16_t format)
{
    // Maps the wire video format to the frame type stored in the frame; any format not listed
    // yields 0 rather than failing the packet.
    switch (format) {
    case KRXVideoJPEG: return 1;
    case KRXVideoH264Key: return 300;
    case KRXVideoH264: return 301;
    case KRXVideoH264Alt: return 302;
    default: return 0;
    }
}

int32_t AudioFrameTypeOf(uint16_t format)
{
    // Only AAC gets a frame type; every other audio format, PCM included, yields 0.
    return format == KRXAudioAAC ? 801 : 0;
}

String HexUpper(const uint8_t* p, size_t len)
{
    // Two uppercase digits per byte, high nibble first: 0x3A becomes "3A", so 16 password bytes
    // give 32 characters.
    static constexpr char Digits[] = "0123456789ABCDEF";
    String s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s += Digits[p[i] >> 4];
        s += Digits[p[i] & 0x0F];
    }
    return s;
}

} // namespace

// ---- Packet records

TKRXProtocolHeader TKRXProtocolHeader::Read(const uint8_t* p)
{
    TKRXProtocolHeader h;
    // Offsets 0, 4, 8 and 9 fill the 10-byte Size; the caller must have 10 readable bytes at p.
    h.Magic = GetBE32(p);
    h.Length = GetBE32(p + 4);
    h.Version = p[8];
    h.PacketType = p[9];
    return h;
}

void TKRXProtocolHeader::Write(uint8_t* p) const
{
    PutBE32(p, Magic);
    PutBE32(p + 4, Length);
    p[8] = Version;
    p[9] = PacketType;
}

TKRXProtocolResultPacket TKRXProtocolResultPacket::Read(const uint8_t* p)
{
    return TKRXProtocolResultPacket{p[0], p[1]};
}

void TKRXProtocolResultPacket::Write(uint8_t* p) const
{
    p[0] = Command;
    p[1] = ResultCode;
}

TKRXProtocolMediaHeader TKRXProtocolMediaHeader::Read(const uint8_t* p)
{
    TKRXProtocolMediaHeader h;
    // Length byte at 0, 32 name bytes at 1..32, kind at 33, format at 34..35 and data length at
    // 36..39 fill the 40-byte Size. All 32 name bytes are copied whatever NameLength says; callers
    // check the length.
    h.NameLength = p[0];
    std::memcpy(h.Name.data(), p + 1, h.Name.size());
    h.MediaKind = p[33];
    h.Format = GetBE16(p + 34);
    h.DataLength = GetBE32(p + 36);
    return h;
}

void TKRXProtocolMediaHeader::Write(uint8_t* p) const
{
    p[0] = NameLength;
    std::memcpy(p + 1, Name.data(), Name.size());
    p[33] = MediaKind;
    PutBE16(p + 34, Format);
    PutBE32(p + 36, DataLength);
}

TKRXProtocolAuthPacket TKRXProtocolAuthPacket::Read(const uint8_t* p)
{
    TKRXProtocolAuthPacket a;
    // Name at 1..32 and the 16-byte password at 33..48 make up the 49-byte Size.
    a.DeviceNameLength = p[0];
    std::memcpy(a.DeviceName.data(), p + 1, a.DeviceName.size());
    std::memcpy(a.Password.data(), p + 33, a.Password.size());
    return a;
}

void TKRXProtocolAuthPacket::Write(uint8_t* p) const
{
    p[0] = DeviceNameLength;
    std::memcpy(p + 1, DeviceName.data(), DeviceName.size());
    std::memcpy(p + 33, Password.data(), Password.size());
}

// ---- Input

int TStreamProtocol::InputData(const void* data, int len)
{
    // A null or empty input consumes nothing and raises nothing.
    if (data == nullptr || len <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t consumed = 0;
    // Packets are parsed back to back. An incomplete one stops the loop and stays with the caller
    // for the next call. A bad one fails the whole call, even after earlier packets in the same
    // buffer have already raised their events.
    while (consumed < len) {
        int64_t r = ParsePacket(bytes + consumed, len - consumed);
        if (r < 0) return -1;
        if (r == 0) break;
        consumed += r;
    }
    // consumed never exceeds len, so it fits an int.
    return static_cast<int>(consumed);
}

int64_t TStreamProtocol::ParsePacket(const uint8_t* p, int64_t n)
{
    // Fewer than 10 bytes: no header yet, so wait for more.
    if (n < static_cast<int64_t>(TKRXProtocolHeader::Size)) return 0;
    const TKRXProtocolHeader h = TKRXProtocolHeader::Read(p);
    if (h.Magic != KRXProtocolMagic || h.Version != KRXProtocolVersion) return -1;
    // A length that does not even cover the header would make the parser stall or read before its payload.
    if (h.Length < TKRXProtocolHeader::Size) return -1;
    // Example: a header saying 60 with 50 bytes at hand returns 0, leaving the packet for a later
    // call.
    if (n < static_cast<int64_t>(h.Length)) return 0;

    const uint8_t* payload = p + TKRXProtocolHeader::Size;
    // Length is at least 10 here, so the payload length is never negative.
    const int64_t payloadLen = static_cast<int64_t>(h.Length) - static_cast<int64_t>(TKRXProtocolHeader::Size);
    switch (h.PacketType) {
    case KRXPacketMedia:
        if (!ParseMedia(payload, payloadLen)) return -1;
        break;
    case KRXPacketAuth:
        if (!ParseAuth(payload, payloadLen)) return -1;
        break;
    case KRXPacketText:
        // A text packet never fails the stream.
        ParseText(payload, payloadLen);
        break;
    default:
        // Result packets come only from the server; other types are skipped.
        break;
    }
    // The whole packet, header included, is consumed, so extra payload bytes past what a parser
    // reads are skipped.
    return h.Length;
}

namespace {

// The media header at p of a packet whose payload (after the packet header) is len bytes long.
bool ReadMediaHeader(const uint8_t* p, int64_t len, TMediaPacketHead& head)
{
    // The 40-byte media header must fit in the payload, then the declared data must fit after it:
    // a 100-byte payload admits a DataLength of up to 60. Any bytes beyond are padding.
    if (len < static_cast<int64_t>(TKRXProtocolMediaHeader::Size)) return false;
    const TKRXProtocolMediaHeader mh = TKRXProtocolMediaHeader::Read(p);
    if (len < static_cast<int64_t>(TKRXProtocolMediaHeader::Size) + static_cast<int64_t>(mh.DataLength)) return false;
    // A NameLength above 32 is refused, so WireText never reads past the Name array.
    if (mh.NameLength > KRXMaxNameLength) return false;

    TMediaFrame& frame = head.Frame;
    // Reset so no field of an earlier frame carries over into this one.
    frame = TMediaFrame();
    switch (mh.MediaKind) {
    case KRXMediaVideo:
        frame.MediaKind = mkVideo;
        frame.VideoFrameType() = VideoFrameTypeOf(mh.Format);
        break;
    case KRXMediaAudio:
        frame.MediaKind = mkAudio;
        frame.AudioFrameType() = AudioFrameTypeOf(mh.Format);
        break;
    // An unknown media kind fails the packet, and with it the stream.
    default:
        return false;
    }
    // Fits: the data lies inside a packet whose length is checked against the caller's bound.
    frame.Len = static_cast<int32_t>(mh.DataLength);
    // Only the first NameLength bytes form the name.
    head.DeviceName = WireText(mh.Name.data(), mh.NameLength);
    return true;
}

} // namespace

bool TStreamProtocol::ReadMediaHead(const uint8_t* data, int64_t len, TMediaPacketHead& head)
{
    // Both headers, 50 bytes, must be in data; the media data itself need not have arrived.
    if (len < static_cast<int64_t>(TMediaPacketHead::Size)) return false;
    const TKRXProtocolHeader h = TKRXProtocolHeader::Read(data);
    // A Length above INT_MAX is refused, so the data length it bounds fits Frame.Len.
    if (h.Magic != KRXProtocolMagic || h.Version != KRXProtocolVersion || h.PacketType != KRXPacketMedia ||
        h.Length > INT_MAX)
        return false;
    // A Length below 10 turns into a negative payload length, which fails the size check in
    // ReadMediaHeader.
    if (!ReadMediaHeader(data + TKRXProtocolHeader::Size,
                         static_cast<int64_t>(h.Length) - static_cast<int64_t>(TKRXProtocolHeader::Size), head))
        return false;
    head.PacketLength = h.Length;
    // A media packet with no data is refused here, though InputData still accepts one.
    return head.Frame.Len > 0;
}

bool TStreamProtocol::ParseMedia(const uint8_t* p, int64_t len)
{
    TMediaPacketHead head;
    if (!ReadMediaHeader(p, len, head)) return false;
    // The data starts right after the 40-byte media header.
    MediaReceived(head, p + TKRXProtocolMediaHeader::Size);
    return true;
}

void TStreamProtocol::MediaReceived(const TMediaPacketHead& head, const uint8_t* data)
{
    // A local copy takes the data pointer and timestamp, leaving the head as passed.
    TMediaFrame frame = head.Frame;
    frame.Data = data;
    frame.Timestamp = Now();
    // A media packet from a peer that has not authenticated raises OnAuthentication once, with an
    // empty password, before its first frame.
    if (!AuthenticationReported) ReportAuthentication(head.DeviceName, String());
    if (OnMediaFrame) OnMediaFrame(head.DeviceName, frame);
}

bool TStreamProtocol::ParseAuth(const uint8_t* p, int64_t len)
{
    // The authentication payload must hold all 49 bytes; any extra is skipped by ParsePacket.
    if (len < static_cast<int64_t>(TKRXProtocolAuthPacket::Size)) return false;
    const TKRXProtocolAuthPacket a = TKRXProtocolAuthPacket::Read(p);
    if (a.DeviceNameLength > KRXMaxNameLength) return false;
    // The 16 password bytes are reported as 32 uppercase hex digits.
    ReportAuthentication(WireText(a.DeviceName.data(), a.DeviceNameLength),
                         HexUpper(a.Password.data(), a.Password.size()));
    return true;
}

void TStreamProtocol::ParseText(const uint8_t* p, int64_t len)
{
    // An empty text raises nothing.
    if (len <= 0) return;
    const String text = WireText(p, static_cast<size_t>(len));
    if (OnMessage) OnMessage(text);
}

void TStreamProtocol::ReportAuthentication(const String& deviceName, const String& password)
{
    // Set even when no handler is attached, so the implicit report in MediaReceived happens at
    // most once.
    AuthenticationReported = true;
    if (OnAuthentication) OnAuthentication(deviceName, password);
}

// ---- Output

void TStreamProtocol::Send(const TBytes& packet)
{
    // The packet is a local buffer of the caller that ends after this call; a handler that keeps
    // the bytes must copy them.
    if (OnSendData) OnSendData(packet.data(), static_cast<int>(packet.size()));
}

void TStreamProtocol::SendAuth(const TKRXProtocolAuthPacket& authPacket)
{
    // 10 + 49 = 59 bytes; the header's Length carries that total, and Magic and Version keep their
    // defaults.
    TBytes packet(TKRXProtocolHeader::Size + TKRXProtocolAuthPacket::Size);
    TKRXProtocolHeader h;
    h.Length = static_cast<uint32_t>(packet.size());
    h.PacketType = KRXPacketAuth;
    h.Write(packet.data());
    authPacket.Write(packet.data() + TKRXProtocolHeader::Size);
    Send(packet);
}

void TStreamProtocol::SendResultMsg(uint8_t command, uint8_t resultCode)
{
    // 10 + 2 = 12 bytes.
    TBytes packet(TKRXProtocolHeader::Size + TKRXProtocolResultPacket::Size);
    TKRXProtocolHeader h;
    h.Length = static_cast<uint32_t>(packet.size());
    h.PacketType = KRXPacketResult;
    h.Write(packet.data());
    TKRXProtocolResultPacket{command, resultCode}.Write(packet.data() + TKRXProtocolHeader::Size);
    Send(packet);
}

void TStreamProtocol::SendAudio(const void* data, int len, uint16_t format)
{
    constexpr size_t Head = TKRXProtocolHeader::Size + TKRXProtocolMediaHeader::Size;
    // The packet's size must fit the event's byte count.
    if (len < 0 || (len > 0 && data == nullptr) || static_cast<size_t>(len) > INT_MAX - Head) return;
    // Example: 320 bytes of samples make a 370-byte packet with DataLength 320 and Length 370.
    TBytes packet(Head + static_cast<size_t>(len));
    TKRXProtocolHeader h;
    h.Length = static_cast<uint32_t>(packet.size());
    h.PacketType = KRXPacketMedia;
    h.Write(packet.data());
    // NameLength stays 0 and Name stays zero-filled, so audio from the server carries no device
    // name.
    TKRXProtocolMediaHeader mh;
    mh.MediaKind = KRXMediaAudio;
    mh.Format = format;
    mh.DataLength = static_cast<uint32_t>(len);
    mh.Write(packet.data() + TKRXProtocolHeader::Size);
    // The copy is skipped for empty audio, so a null pointer with length 0 is accepted.
    if (len > 0) std::memcpy(packet.data() + Head, data, static_cast<size_t>(len));
    Send(packet);
}

} // namespace fc
