// A simulated phone for the device stream port: it answers the server's challenge, sends its device
// description, then generated JPEG frames (and, if asked, AAC-typed audio blocks) at a set rate, and reports
// what the server sends back. The fc-phone-sim tool and the tests drive it; the pieces below it (answer,
// packets, reader, test picture, send-time stamp) are usable on their own.
#pragma once

#include "UFieldCasterServerLibrary.h"
#include "UBaseTypes.h"
#include "UStreamProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace fc {

// ---- Settings of one run

inline constexpr const char* PhoneSimDefaultAppKey = DefaultApplicationKey;

struct TPhoneSimOptions {
    String Host = "127.0.0.1";
    uint16_t Port = 8655;
    // The address the connection leaves from (the host's address of the same family is taken); empty: the
    // system's choice.
    String LocalAddress;
    bool Tls = false;
    String CAFile;                         // with TLS: verify the server against it; empty accepts any server
    String AppKey = PhoneSimDefaultAppKey;
    String DeviceName = "fc-phone-sim";    // in the answer and the media headers; the server does not use it
    // Device description.
    String Brand = "FieldCaster";
    String Model = "Phone Simulator";
    String UserName = "Simulated User";
    String UserEmail = "phone-sim@example.com";
    String UserPhone = "+55 11 90000-0000";
    String UserNotes = "simulated phone";
    double Lat = -23.550520;
    double Lng = -46.633308;
    // Video: Frames and Seconds of 0 mean no limit (run until stopped).
    double Fps = 10;
    int Width = 320;
    int Height = 240;
    int Quality = 70;
    uint64_t Frames = 0;
    double Seconds = 0;
    bool Audio = false;                    // AAC-typed dummy blocks at AudioBlocksPerSecond
    bool Stamp = false;                    // send-time stamp in every frame (see InsertStamp)
    bool Verbose = false;                  // a line per frame sent
    int TimeoutMs = 10000;                 // for the connection, the challenge and the result, each
    bool StopOnSignals = false;            // SIGINT and SIGTERM end the run as Stop does
};

// Bounds the tool checks before a run.
inline constexpr int PhoneSimMinSide = 16;
inline constexpr int PhoneSimMaxSide = 4096;
inline constexpr double PhoneSimMaxFps = 240;
inline constexpr int AudioBlocksPerSecond = 20;
inline constexpr size_t AudioBlockSize = 400;   // 64 kbit/s

// The run's outcome, used as the tool's exit status.
enum TPhoneSimExit : int { psxOK = 0, psxError = 1, psxAuthFailed = 2, psxNoFreeSlot = 3 };

// ---- Authentication and device description

using TAuthBytes = std::array<uint8_t, 16>;

// The answer to a challenge: the bytes spelt by H(H(nonce) + H(key)), where H is the upper-case
// hexadecimal MD5 of a text and the nonce is read as 32 upper-case hexadecimal digits.
TAuthBytes ComputeAuthAnswer(const TAuthBytes& nonce, const String& appKey);
// "accepted", "authentication failed", "no free slot", else "unknown result".
String AuthResultText(uint8_t resultCode);
// JSON object with the keys "brand", "model", "username", "useremail", "userphone", "usernotes" (strings)
// and "lat", "long" (numbers), in that order.
String BuildDeviceDescription(const TPhoneSimOptions& options);

// ---- Packets the phone sends (names and texts go out as ANSI bytes)

TBytes BuildAuthAnswerPacket(const String& deviceName, const TAuthBytes& answer);
TBytes BuildMediaPacket(const String& deviceName, uint8_t mediaKind, uint16_t format, const uint8_t* data, size_t len);
TBytes BuildTextPacket(const String& text);

// ---- Reader of what the server sends: bytes in, events out; keeps no bytes between calls

class TPhoneStreamReader {
public:
    // A packet announcing more than this is refused before its body is awaited.
    static constexpr uint32_t MaxPacketLength = 16u * 1024 * 1024;

    std::function<void(const TAuthBytes& nonce)> OnChallenge;
    std::function<void(uint8_t command, uint8_t resultCode)> OnResult;
    // Data points into the caller's bytes and is valid only during the call.
    std::function<void(uint8_t mediaKind, uint16_t format, const uint8_t* data, size_t len)> OnMedia;
    std::function<void(const String& text)> OnText;

    // Parses every complete packet at the front of data: the bytes consumed (0 when the first is
    // incomplete), or -1 for a bad packet.
    int64_t InputData(const uint8_t* data, size_t len);
};

// ---- Test picture: a moving pattern with the frame number drawn in

// The counter: CounterDigits decimal digits (zero-padded, the number modulo 10^6) of a 5x7 dot font, white
// dots of Scale x Scale pixels on a black box. Digit i's dot (col, row) covers the square at
// X + (i * 6 + col) * Scale, Y + row * Scale. The box reaches one dot beyond the digits on each side.
inline constexpr int CounterDigits = 6;
struct TCounterBox {
    int X = 0;
    int Y = 0;
    int Scale = 1;
};
TCounterBox CounterBoxFor(int width, int height);
// Seven rows of five dots; bit 4 is the leftmost dot.
const std::array<uint8_t, 7>& CounterGlyph(int digit);

// Top row first, blue-green-red, rows padded to a multiple of 4 bytes.
TBytes RenderTestPicture(uint32_t frameNumber, int width, int height);

// Renders and encodes frames of one size; owns a JPEG encoder handle.
class TTestFrameEncoder {
public:
    TTestFrameEncoder(int width, int height, int quality);
    ~TTestFrameEncoder();
    TTestFrameEncoder(const TTestFrameEncoder&) = delete;
    TTestFrameEncoder& operator=(const TTestFrameEncoder&) = delete;
    // An empty result when encoding fails.
    TBytes Encode(uint32_t frameNumber);

private:
    uint32_t FHandle;
    int FWidth, FHeight, FQuality;
    TBytes FOutput;
};

// ---- Send-time stamp, for latency measurements on the same host
//
// A comment segment right after the start-of-image marker, 20 bytes:
//   FF FE          comment marker
//   00 12          segment length 18 (itself included)
//   46 43 54 53    "FCTS"
//   8 bytes        send time: steady-clock microseconds (CLOCK_MONOTONIC), big-endian
//   4 bytes        frame number, big-endian
// The time is taken just before the frame is queued for the socket.

struct TPhoneStamp {
    uint64_t SendMicros = 0;
    uint32_t FrameNumber = 0;
};
inline constexpr size_t StampSegmentSize = 20;
uint64_t SteadyMicros();
// The JPEG with the stamp inserted; a text that does not begin with the start-of-image marker is
// returned unchanged.
TBytes InsertStamp(const TBytes& jpeg, const TPhoneStamp& stamp);
// True when the JPEG carries a stamp right after its start-of-image marker.
bool ReadStamp(const uint8_t* jpeg, size_t len, TPhoneStamp& stamp);

// ---- The client

struct TPhoneSimStats {
    int ResultCode = -1;             // the server's answer to the authentication, -1 before one
    uint64_t FramesSent = 0;         // written to the socket
    uint64_t FramesSkipped = 0;      // ticks without a frame because the socket was still busy
    uint64_t AudioBlocksSent = 0;
    uint64_t BytesSent = 0;
    uint64_t ServerAudioBlocks = 0;
};

class TPhoneSimulator {
public:
    explicit TPhoneSimulator(TPhoneSimOptions options);
    ~TPhoneSimulator();
    TPhoneSimulator(const TPhoneSimulator&) = delete;
    TPhoneSimulator& operator=(const TPhoneSimulator&) = delete;

    // Raised on the thread that runs Run. OnLog gets one line of progress at a time, without newline.
    std::function<void(const String& line)> OnLog;
    std::function<void(uint8_t mediaKind, uint16_t format, const uint8_t* data, size_t len)> OnServerMedia;

    // Connects and streams until the limits are reached, the server closes, or Stop; answers the outcome.
    // Runs once per object.
    TPhoneSimExit Run();
    // From any thread: ends streaming as a normal end (psxOK once accepted, psxError before).
    void Stop();
    // Valid once Run has returned.
    TPhoneSimStats Stats() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace fc
