// The binary protocol between a phone and the stream port: received bytes in, events out; outgoing packets
// are built whole and handed to OnSendData. Touches no socket, so one object serves one connection and can
// be fed plain byte strings. Multi-byte integers on the wire are big-endian; texts are ANSI bytes.
#pragma once

#include "UBaseTypes.h"
#include "UTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace fc {

// ---- Wire constants

constexpr uint32_t KRXProtocolMagic = 0xD15130CA;
constexpr uint8_t KRXProtocolVersion = 1;

// Packet types.
constexpr uint8_t KRXPacketResult = 0;
constexpr uint8_t KRXPacketMedia = 1;
constexpr uint8_t KRXPacketAuth = 2;
constexpr uint8_t KRXPacketText = 3;

// Result codes answering an authentication packet.
constexpr uint8_t KRXResultAccepted = 0;
constexpr uint8_t KRXResultAuthFailed = 2;
constexpr uint8_t KRXResultNoFreeSlot = 3;

// Media kinds and formats of the media header.
constexpr uint8_t KRXMediaVideo = 1;
constexpr uint8_t KRXMediaAudio = 2;
constexpr uint16_t KRXVideoJPEG = 1;
constexpr uint16_t KRXVideoH264Key = 2;
constexpr uint16_t KRXVideoH264 = 3;
constexpr uint16_t KRXVideoH264Alt = 4;
constexpr uint16_t KRXAudioAAC = 2;
constexpr uint16_t KRXAudioPCM8k = 3; // 16-bit mono samples at 8000 Hz; sent by the server only

constexpr size_t KRXMaxNameLength = 32;

// ---- Packet records: host-order values, read from and written to their wire layout

// Starts every packet; Length counts the whole packet, this header included.
struct TKRXProtocolHeader {
    static constexpr size_t Size = 10;
    uint32_t Magic = KRXProtocolMagic;
    uint32_t Length = 0;
    uint8_t Version = KRXProtocolVersion;
    uint8_t PacketType = 0;

    static TKRXProtocolHeader Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

struct TKRXProtocolResultPacket {
    static constexpr size_t Size = 2;
    uint8_t Command = 0;
    uint8_t ResultCode = 0;

    static TKRXProtocolResultPacket Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

// Precedes the data of a media packet.
struct TKRXProtocolMediaHeader {
    static constexpr size_t Size = 40;
    uint8_t NameLength = 0;
    std::array<uint8_t, KRXMaxNameLength> Name{};
    uint8_t MediaKind = 0;
    uint16_t Format = 0;
    uint32_t DataLength = 0;

    static TKRXProtocolMediaHeader Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

// The server's challenge (Password = nonce) and the phone's answer (Password = digest).
struct TKRXProtocolAuthPacket {
    static constexpr size_t Size = 49;
    uint8_t DeviceNameLength = 0;
    std::array<uint8_t, KRXMaxNameLength> DeviceName{};
    std::array<uint8_t, 16> Password{};

    static TKRXProtocolAuthPacket Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

// A media packet's two headers read and checked, before its data: what the frame will be, and the packet
// bytes that follow the headers (the data, then any padding up to the packet's length).
struct TMediaPacketHead {
    static constexpr size_t Size = TKRXProtocolHeader::Size + TKRXProtocolMediaHeader::Size;
    String DeviceName;
    TMediaFrame Frame; // no Data yet; Len is the data length
    uint32_t PacketLength = 0;
    uint32_t Padding() const { return PacketLength - static_cast<uint32_t>(Size) - static_cast<uint32_t>(Frame.Len); }
};

// ---- The protocol

class TStreamProtocol {
public:
    // Events; an unset one is skipped. A frame's Data points into the caller's buffer and is valid only
    // while OnMediaFrame runs.
    std::function<void(const String& deviceName, const TMediaFrame& frame)> OnMediaFrame;
    std::function<void(const String& deviceName, const String& password)> OnAuthentication;
    std::function<void(const String& text)> OnMessage;
    std::function<void(const uint8_t* data, int len)> OnSendData;

    // Set whenever OnAuthentication is raised (a media packet before any authentication raises it once).
    bool AuthenticationReported = false;

    // Parses every complete packet at the front of data. Answers the bytes consumed (0 when the first packet
    // is incomplete) or -1 on a bad packet, after which the connection must be dropped.
    int InputData(const void* data, int len);

    // For a receiver that puts a frame's data straight where it is kept: true when data begins with the whole,
    // valid headers of a media packet with data (the rest need not have arrived); the head tells what to
    // receive. Once the data is in place, MediaReceived raises the events InputData would have raised.
    static bool ReadMediaHead(const uint8_t* data, int64_t len, TMediaPacketHead& head);
    void MediaReceived(const TMediaPacketHead& head, const uint8_t* data);

    // Writers: each builds one whole packet and raises OnSendData once with it.
    void SendAuth(const TKRXProtocolAuthPacket& authPacket);
    void SendResultMsg(uint8_t command, uint8_t resultCode);
    void SendAudio(const void* data, int len, uint16_t format);

private:
    // One packet from the front of n bytes: its length, 0 when incomplete, -1 when bad.
    int64_t ParsePacket(const uint8_t* p, int64_t n);
    bool ParseMedia(const uint8_t* p, int64_t len);
    bool ParseAuth(const uint8_t* p, int64_t len);
    void ParseText(const uint8_t* p, int64_t len);
    void ReportAuthentication(const String& deviceName, const String& password);
    void Send(const TBytes& packet);
};

} // namespace fc
