// The stream port end to end over loopback: the server on its own service thread, phones on sockets of the
// test thread's loop (plain and TLS), the slots, the media distribution and the device events behind it.
#include "UStreamServer.h"

#include "AdminTestSupport.h"
#include "AdmissionFloodTestSupport.h"
#include "StreamTestSupport.h"
#include "TLSClientTestSupport.h"
#include "ThreadTestSupport.h"
#include "UFieldCasterDeviceEventNotification.h"
#include "UFuncoesCrypt.h"
#include "UMessageLoop.h"
#include "USharedTimer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using namespace fc;
using namespace fc::test;

namespace {

// Runs the test thread's own message loop, so the phones' sockets make progress, until the
// condition holds or the timeout passes; the result is whether the condition held.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = Deadline)
{
    return TMessageLoop::Current()->RunUntil(condition, timeout);
}

// Copies the characters as they are, with no terminating zero, so a packet's length counts only
// the text.
TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

// Byte i is seed + 7·i, cut to 8 bits: seed 1 gives 1, 8, 15, … and wraps past 255. Different
// seeds make payloads that differ from their first byte, so a frame that is swapped, repeated or
// cut short fails a byte comparison.
TBytes Pattern(size_t len, uint8_t seed)
{
    TBytes bytes(len);
    for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// ---- Packets a phone sends

TBytes PhonePacket(uint8_t type, const TBytes& payload, uint32_t length = 0, uint8_t version = KRXProtocolVersion)
{
    // A nonzero length overrides the computed one, so a packet can claim more or less than it
    // carries. With length 0 and a 2-byte payload, Length is the header size plus 2.
    TKRXProtocolHeader header;
    header.Length = length ? length : static_cast<uint32_t>(TKRXProtocolHeader::Size + payload.size());
    header.Version = version;
    header.PacketType = type;
    TBytes packet(TKRXProtocolHeader::Size);
    header.Write(packet.data());
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// The name field always holds the five bytes "phone", but nameLength can claim more: 33 makes a
// name longer than the 32-byte field. DataLength always matches the data, and PhonePacket computes
// the outer length.
TBytes PhoneMediaPacket(uint8_t kind, uint16_t format, const TBytes& data, uint8_t nameLength = 5)
{
    TKRXProtocolMediaHeader media;
    media.NameLength = nameLength;
    std::memcpy(media.Name.data(), "phone", 5);
    media.MediaKind = kind;
    media.Format = format;
    media.DataLength = static_cast<uint32_t>(data.size());
    TBytes payload(TKRXProtocolMediaHeader::Size);
    media.Write(payload.data());
    payload.insert(payload.end(), data.begin(), data.end());
    return PhonePacket(KRXPacketMedia, payload);
}

// The answer to a challenge: the bytes spelt by H(H(nonce) + H(key)).
std::array<uint8_t, 16> Digest(const String& nonce, const String& key)
{
    // Each pair of hex digits of the outer hash becomes one byte, so the answer is the first 32
    // hex digits read as 16 bytes; std::stoi throws on a digit it cannot read.
    const String hex = TCrypt::Hash(TCrypt::Hash(nonce) + TCrypt::Hash(key));
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// ---- A phone on a socket of the test thread's loop. It writes through TStreamProtocol's writers and its
// own packet builders, and reads what the server sends with TStreamProtocol (challenge, media) and the
// header (results, media formats). Its waits pump the test thread's loop.

class TTestPhone {
public:
    // One media packet from the server: Read fills Kind and Format from the media header before
    // the reader parses the packet, and the reader's OnMediaFrame then fills Data.
    struct TAudio {
        uint8_t Kind = 0;
        uint16_t Format = 0;
        TBytes Data;
    };

    // Every callback is set before Connect, and the constructor pumps the loop until the connect
    // callback fires, so a new phone is either connected or has a nonzero ConnectError. Reading
    // and writing use separate TStreamProtocol objects, so parse state never mixes with what is
    // being sent.
    explicit TTestPhone(int port, bool tls = false)
    {
        FSocket.Addr = "127.0.0.1";
        FSocket.Port = std::to_string(port);
        FSocket.SetSslEnable(tls);
        FSocket.OnSessionConnected = [this](TBaseSocket&, int error) {
            ConnectError = error;
            FConnectDone = true;
        };
        FSocket.OnSessionClosed = [this](TBaseSocket&, int) { FClosed = true; };
        FSocket.OnDataAvailable = [this](TBaseSocket&, int) { Read(); };
        // The server's challenge carries the nonce in the password field, so that is the value
        // kept.
        FReader.OnAuthentication = [this](const String&, const String& password) { Nonce = password; };
        // Writes into the last entry, which Read pushed just before handing this packet to the
        // reader.
        FReader.OnMediaFrame = [this](const String&, const TMediaFrame& frame) {
            Media.back().Data.assign(frame.Data, frame.Data + frame.Len);
        };
        FWriter.OnSendData = [this](const uint8_t* data, int len) { FSocket.Send(data, len); };
        FSocket.Connect();
        // A refused connection still fires the callback, with an error, so the constructor does
        // not wait out the whole deadline.
        Pump([this] { return FConnectDone; });
    }

    // ConnectError starts at -1, so a phone whose connect callback never fired does not count as
    // connected.
    bool Connected() const { return FConnectDone && ConnectError == 0; }
    // False when the server closed first or the deadline passed with no nonce.
    bool WaitChallenge() { return Pump([this] { return !Nonce.empty() || FClosed; }) && !Nonce.empty(); }
    // Needs a nonce from WaitChallenge first; with an empty nonce the digest would not match what
    // the server expects.
    void Answer(const String& key = DefaultApplicationKey)
    {
        TKRXProtocolAuthPacket answer;
        answer.DeviceNameLength = 5;
        std::memcpy(answer.DeviceName.data(), "phone", 5);
        answer.Password = Digest(Nonce, key);
        FWriter.SendAuth(answer);
    }
    // The next result code of an authentication; -1 when none came.
    int WaitResult()
    {
        // Results holds only authentication results, in arrival order, so each call takes one and
        // a second call sees a later one.
        Pump([this] { return !Results.empty() || FClosed; });
        if (Results.empty()) return -1;
        const int code = Results.front();
        Results.pop_front();
        return code;
    }
    // Succeeds only on the accepted code; a refusal, a close or a timeout all give false.
    bool Login(const String& key = DefaultApplicationKey)
    {
        if (!WaitChallenge()) return false;
        Answer(key);
        return WaitResult() == KRXResultAccepted;
    }

    // Raw bytes with no framing, so a test can send partial, joined or malformed packets.
    void Send(const TBytes& bytes) { FSocket.Send(bytes.data(), static_cast<int32_t>(bytes.size())); }
    void SendMedia(uint8_t kind, uint16_t format, const TBytes& data) { Send(PhoneMediaPacket(kind, format, data)); }
    void SendText(const std::string& text) { Send(PhonePacket(KRXPacketText, Text(text))); }
    // Closes once everything queued has left.
    void CloseAfterSent()
    {
        Pump([this] { return FSocket.SendBufferedBytes() == 0 || FClosed; });
        FSocket.Close();
    }
    void Close() { FSocket.Close(); }
    // True once the send buffer is empty or the socket closed; a later Send then starts a separate
    // write.
    bool WaitSent() { return Pump([this] { return FSocket.SendBufferedBytes() == 0 || FClosed; }); }
    bool WaitClosed() { return Pump([this] { return FClosed; }); }
    bool Closed() const { return FClosed; }
    // Captures by reference so each check sees the current size; a close before enough media
    // arrives gives false.
    bool WaitMedia(size_t count) { return Pump([&] { return Media.size() >= count || FClosed; }) && Media.size() >= count; }

    // Left public so tests can read what the server sent as it accumulates.
    int ConnectError = -1;
    String Nonce;
    std::deque<int> Results;
    std::vector<TAudio> Media;
    // Every packet the server sent, whole, in order.
    std::vector<TBytes> Packets;
    // Set on a header that cannot frame the stream, or when the reader does not consume a whole
    // packet.
    bool BadPacket = false;

private:
    // Drains the socket, then cuts whole packets out of FReceived by each header's Length. A
    // partial packet stays buffered until a later read completes it.
    void Read()
    {
        uint8_t block[65536];
        int32_t n;
        while ((n = FSocket.Receive(block, sizeof block)) > 0) FReceived.insert(FReceived.end(), block, block + n);
        while (FReceived.size() >= TKRXProtocolHeader::Size) {
            const TKRXProtocolHeader header = TKRXProtocolHeader::Read(FReceived.data());
            // Once the magic or the length is wrong, no later packet boundary can be trusted, so
            // everything buffered is dropped.
            if (header.Magic != KRXProtocolMagic || header.Length < TKRXProtocolHeader::Size) {
                BadPacket = true;
                FReceived.clear();
                return;
            }
            // Not enough bytes for the length the header claims; wait for the next read.
            if (FReceived.size() < header.Length) return;
            TBytes packet(FReceived.begin(), FReceived.begin() + header.Length);
            FReceived.erase(FReceived.begin(), FReceived.begin() + header.Length);
            Packets.push_back(packet);
            if (header.PacketType == KRXPacketResult) {
                // The payload starts at byte 10: byte 10 names the packet type being answered and
                // byte 11 holds the code. Only authentication results are queued, and result
                // packets never go to the reader.
                if (packet.size() >= 12 && packet[10] == KRXPacketAuth) Results.push_back(packet[11]);
                continue;
            }
            // 50 bytes cover the header and the media header together, the same head size the
            // audio test adds to the data length.
            if (header.PacketType == KRXPacketMedia && packet.size() >= 50) {
                const auto media = TKRXProtocolMediaHeader::Read(packet.data() + TKRXProtocolHeader::Size);
                // Pushed before InputData, because the reader's OnMediaFrame writes into
                // Media.back().
                Media.push_back({media.MediaKind, media.Format, {}});
            }
            // The reader must take the whole packet; fewer bytes means it did not parse the packet
            // as one unit.
            if (FReader.InputData(packet.data(), static_cast<int>(packet.size())) != static_cast<int>(packet.size()))
                BadPacket = true;
        }
    }

    // Plain or TLS, chosen in the constructor. It runs on the test thread's loop, which is why
    // every wait pumps that loop.
    TTCPSocket FSocket;
    TStreamProtocol FReader;
    TStreamProtocol FWriter;
    // Bytes received but not yet cut into whole packets.
    TBytes FReceived;
    bool FConnectDone = false;
    bool FClosed = false;
};

// ---- Lines written to the daily log and diagnostics, from the service thread

class TLines {
public:
    // Called on the service thread through the environment's Log and OnDiagnostic, and read on the
    // test thread, so every access takes the lock.
    void Add(int code, const String& text)
    {
        std::lock_guard g(FLock);
        FLines.emplace_back(code, text);
    }
    // Returns a copy, in the order the lines were added, that stays valid while the service thread
    // keeps adding. In these tests code 1 is the line for a slot taken, 2 for a first description,
    // 3 for a slot released, and 0 marks diagnostics.
    std::vector<String> Of(int code)
    {
        std::lock_guard g(FLock);
        std::vector<String> out;
        for (const auto& [c, t] : FLines)
            if (c == code) out.push_back(t);
        return out;
    }
    size_t Count()
    {
        std::lock_guard g(FLock);
        return FLines.size();
    }
    // Matches a substring in any line, whatever its code.
    bool Contains(const String& part)
    {
        std::lock_guard g(FLock);
        for (const auto& line : FLines)
            if (line.second.find(part) != String::npos) return true;
        return false;
    }

private:
    std::mutex FLock;
    std::vector<std::pair<int, String>> FLines;
};

// Run twice: the service thread receiving itself, and two receive threads sharing the phones.
class StreamServerTest : public ::testing::TestWithParam<int> {
protected:
    // The shared timer engine must exist before any server is built; the destructor frees it only
    // after the server is gone.
    StreamServerTest() { CreateSharedTimerEngine(); }
    // Streamers are deleted first, then the server is destroyed on its own service thread. Service
    // is the last member declared, so it is the first destroyed, and the service thread stops
    // before Slots, Input and Events, which it used, go away.
    ~StreamServerTest() override
    {
        for (TStreamInput* input : Inputs) Input.DeleteMediaStreamer(input);
        Run([&] { Server.reset(); });
        FreeSharedTimerEngine();
    }

    // Slots and environment are built on the test thread, the server on the service thread. The
    // tune callback runs last, so it can override any field set here, such as Ticks,
    // MaxUnauthenticated or SweepIntervalMs.
    void StartServer(int slotCount = 3, const std::function<void(TStreamServerEnvironment&)>& tune = {})
    {
        Slots = std::make_unique<TDeviceSessionSlots>(slotCount, &Events,
                                                      [this](int code, const String& text) { Log.Add(code, text); });
        Slots->CreateDeviceSlots({"127.0.0.1"}, 0);
        TStreamServerEnvironment environment;
        environment.Slots = Slots.get();
        environment.StreamerInput = &Input;
        environment.Log = [this](int code, const String& text) { Log.Add(code, text); };
        environment.OnDiagnostic = [this](const String& line) { Diagnostics.Add(0, line); };
        // 0 makes the service thread receive on its own, 2 starts two receive threads, matching
        // the two instantiations at the end.
        environment.ReceiveThreads = GetParam();
        if (tune) tune(environment);
        Run([&] {
            Server = std::make_unique<TStreamServer>(environment);
            // Port 0 lets the system choose a free port; BoundPort is read on the same thread
            // right after, so it is the port actually bound.
            Server->SetPort(0);
            Server->SetActive(true);
            Port = Server->BoundPort();
        });
        ASSERT_GT(Port, 0);
    }

    // Runs on the service thread and returns after it.
    void Run(const std::function<void()>& proc) { Service.Loop()->Send(proc); }
    // Reads on the service thread under the connections' lock, as other threads must.
    template <class F>
    auto Get(F proc)
    {
        // The result is default-constructed here and assigned under the manager's mutex on the
        // service thread, so F must return a type that is default-constructible and assignable.
        decltype(proc()) result{};
        Run([&] {
            std::lock_guard guard(Manager().Mutex());
            result = proc();
        });
        return result;
    }
    TStreamServerConnectionManager& Manager() { return Server->ConnectionManager(); }
    int ConnectionCount() { return Get([&] { return Manager().ConnectionCount(); }); }
    bool WaitConnections(int n)
    {
        // Each poll is a round trip to the service thread, while Pump keeps the phones' sockets
        // moving in between.
        return Pump([&] { return ConnectionCount() == n; });
    }
    bool WaitSessions(int n)
    {
        // Reads Slots directly from the test thread.
        return Pump([&] { return Slots->TotalDeviceSessions() == n; });
    }
    // Whether a connection holds that slot and has not been asked to close; read on the service thread.
    bool IsOpen(const String& slot)
    {
        // A connection that has been asked to close still counts as not open, even before its
        // socket is gone.
        return Get([&] {
            TStreamServerConnection* c = Manager().LocateConnection(slot);
            return c && !c->Closing();
        });
    }
    // Each streamer is kept in Inputs so the destructor deletes it. Tests register lower-case
    // names such as "device_1" and still get the frames of DEVICE_1.
    TStreamInput* Watch(const String& slot)
    {
        Inputs.push_back(Input.GetNewMediaStreamer(slot));
        return Inputs.back();
    }
    // The next frame of the input, pumping the phones' loop meanwhile.
    static bool NextFrame(TStreamInput* input, TMediaFrame& frame)
    {
        // False when the deadline passes with no frame.
        return Pump([&] { return input->GetMediaFrame(frame); });
    }
    static TBytes BytesOf(const TMediaFrame& frame) { return TBytes(frame.Data, frame.Data + frame.Len); }
    // A missing slot fails the test through EXPECT_TRUE, yet returns default data so the caller
    // can go on.
    TDeviceData Slot(const String& name)
    {
        TDeviceData data;
        EXPECT_TRUE(Slots->FindDevice(name, data));
        return data;
    }

    TFCDeviceEventManager Events;
    // Frames from the phones reach the streamers watched through this input.
    TStreamerInput Input;
    std::unique_ptr<TDeviceSessionSlots> Slots;
    std::vector<TStreamInput*> Inputs;
    TLines Log;
    TLines Diagnostics;
    int Port = 0;
    std::unique_ptr<TStreamServer> Server;
    // Declared last, so it is destroyed first; see the destructor.
    TMessageLoopThread Service{"Stream Service"};
};

// Data points into the caller's vector and is not copied, so the vector must outlive every use of
// the result. The defaults, 8000 Hz, 16 bits and mono, are the only format the audio tests expect
// delivered.
TPCMAudioData Pcm(const TBytes& data, int rate = 8000, int bits = 16, int channels = 1)
{
    TPCMAudioData pcm;
    pcm.Info.Channels = channels;
    pcm.Info.SamplesPerSecond = rate;
    pcm.Info.BitsPerSample = bits;
    pcm.Data = data.data();
    pcm.Len = static_cast<int32_t>(data.size());
    return pcm;
}

// A full description. It has a position, so its start event reports a location, and its user
// fields fill the line logged under code 2, where the model is shown as brand, a dash, then model.
const char* const KDescription =
    R"({"brand":"Acme","model":"X1","username":"Ana","useremail":"ana@example.com","userphone":"+55 11 1234",)"
    R"("usernotes":"night shift","lat":-23.550520,"long":-46.633308})";

} // namespace

// ---- Challenge and authentication

TEST_P(StreamServerTest, AConnectingPhoneIsChallengedAtOnceWithTheNonceAsPassword)
{
    // With three slots and no options, nothing but the challenge is sent before the answer.
    StartServer();
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    ASSERT_EQ(phone.Packets.size(), 1u);
    const TBytes& packet = phone.Packets[0];
    // The header takes bytes 0 to 9, with the type at byte 9. Then come the name length at byte
    // 10, the 32-byte name field at 11 to 42, and 16 bytes of password: 10 + 1 + 32 + 16 = 59.
    ASSERT_EQ(packet.size(), 59u);
    EXPECT_EQ(packet[9], KRXPacketAuth);
    EXPECT_EQ(packet[10], 0) << "no device name in the challenge";
    for (size_t i = 11; i < 43; ++i) EXPECT_EQ(packet[i], 0);
    // The reader reports the nonce as 32 upper-case hexadecimal digits.
    ASSERT_EQ(phone.Nonce.size(), 32u);
    EXPECT_EQ(phone.Nonce.find_first_not_of("0123456789ABCDEF"), String::npos);
    // The only connection so far is index 0, so this compares against the nonce the server keeps
    // for it.
    EXPECT_EQ(phone.Nonce, Get([&] { return Manager().Connection(0)->NOnce(); }));

    TTestPhone other(Port);
    ASSERT_TRUE(other.WaitChallenge());
    EXPECT_NE(other.Nonce, phone.Nonce) << "every connection gets a fresh nonce";
}

// With every slot free the answer takes DEVICE_1, and the slot-taken line goes to Log under code
// 1.
TEST_P(StreamServerTest, TheRightAnswerTakesTheFirstFreeSlotAndFramesReachItsInputByteForByte)
{
    StartServer();
    TStreamInput* input = Watch("device_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    EXPECT_EQ(Slots->TotalDeviceSessions(), 1);
    EXPECT_TRUE(Slot("DEVICE_1").InUse);
    EXPECT_EQ(Log.Of(1), std::vector<String>{"DeviceName: DEVICE_1"});
    EXPECT_EQ(Get([&] { return Manager().Connection(0)->DeviceName(); }), "DEVICE_1");

    // Each case pairs a phone media kind and format with the MediaKind and RawFrameType the input
    // reports. The 70000-byte JPEG exceeds a 64 KiB read, so it crosses socket reads; the last
    // case shows a frame with no data is still delivered.
    const struct {
        uint8_t Kind;
        uint16_t Format;
        TMediaKind MediaKind;
        int FrameType;
        size_t Len;
    } cases[] = {
        {KRXMediaVideo, KRXVideoJPEG, mkVideo, 1, 70000},   // more than one socket read
        {KRXMediaVideo, KRXVideoH264Key, mkVideo, 300, 1200},
        {KRXMediaVideo, KRXVideoH264, mkVideo, 301, 300},
        {KRXMediaAudio, KRXAudioAAC, mkAudio, 801, 400},
        {KRXMediaVideo, KRXVideoJPEG, mkVideo, 1, 0},
    };
    // The seed rises per case, so a frame left over from an earlier case would not match.
    uint8_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FrameType);
        const TBytes data = Pattern(c.Len, seed++);
        phone.SendMedia(c.Kind, c.Format, data);
        TMediaFrame frame;
        ASSERT_TRUE(NextFrame(input, frame));
        EXPECT_EQ(frame.MediaKind, c.MediaKind);
        EXPECT_EQ(frame.RawFrameType, c.FrameType);
        EXPECT_EQ(BytesOf(frame), data);
    }
    // Nothing in this stream was reason enough to close the phone.
    EXPECT_FALSE(phone.Closed());
}

// One login, then the same stream of four packets sent fourteen times, each time split at a
// different point.
TEST_P(StreamServerTest, PacketsCutAnywhereArriveWholeAndInOrder)
{
    StartServer();
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    const TBytes first = Pattern(70000, 1), second = Pattern(10, 2), third = Pattern(3000, 3);
    // A media packet's length may run past its data; the bytes between are skipped.
    TBytes padded = PhoneMediaPacket(KRXMediaVideo, KRXVideoJPEG, first);
    // 5000 bytes of padding follow the 70000 data bytes. Rewriting the header's Length over them
    // leaves DataLength at 70000, so the server must skip the padding.
    padded.insert(padded.end(), 5000, 0xEE);
    TKRXProtocolHeader header = TKRXProtocolHeader::Read(padded.data());
    header.Length = static_cast<uint32_t>(padded.size());
    header.Write(padded.data());
    TBytes stream = padded;
    // Frames after a key frame that never trip the backlog rule, however fast they arrive.
    for (const TBytes& packet : {PhoneMediaPacket(KRXMediaVideo, KRXVideoH264, second),
                                 PhonePacket(KRXPacketText, Text("{\"brand\":\"B\"}")),
                                 PhoneMediaPacket(KRXMediaVideo, KRXVideoH264, third)})
        stream.insert(stream.end(), packet.begin(), packet.end());

    // Cuts inside each header, at the data's edges, inside the padding and inside the packets after it.
    const size_t head = TMediaPacketHead::Size, end = head + first.size();
    // Each cut sends the stream in two pieces, waiting for the first to leave so the server sees
    // the boundary. head - 1, head and head + 1 straddle the end of the media head; end - 1 and
    // end straddle the end of the data; end + 4097 falls in the padding; padded.size() + 5 falls
    // in the next header; padded.size() + head + 5 falls inside the 10 data bytes of the second
    // packet.
    for (const size_t cut : {size_t{1}, size_t{9}, size_t{10}, size_t{11}, head - 1, head, head + 1, end - 1, end,
                             end + 4097, padded.size() - 1, padded.size() + 5, padded.size() + head + 5,
                             stream.size() - 1}) {
        SCOPED_TRACE(cut);
        phone.Send(TBytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)));
        ASSERT_TRUE(phone.WaitSent());
        phone.Send(TBytes(stream.begin() + static_cast<ptrdiff_t>(cut), stream.end()));
        // The text packet between them gives no frame, so exactly three frames arrive per pass, in
        // order.
        for (const TBytes* expected : {&first, &second, &third}) {
            TMediaFrame frame;
            ASSERT_TRUE(NextFrame(input, frame));
            EXPECT_EQ(BytesOf(frame), *expected);
        }
    }
    // The description in the stream set the brand; it was sent fourteen times with the same
    // content.
    EXPECT_EQ(Slot("DEVICE_1").DeviceInfo.Brand, "B");
    EXPECT_FALSE(phone.Closed());
}

TEST_P(StreamServerTest, TheAnswerMustUseTheConfiguredApplicationKey)
{
    // Three slots; the configured key replaces the default for every answer.
    StartServer(3, [](TStreamServerEnvironment& e) { e.ApplicationKey = "configured-key-0123456789abcdef"; });
    {
        // Scoped, so this phone's socket is closed and freed before the next phone connects.
        TTestPhone phone(Port);
        ASSERT_TRUE(phone.WaitChallenge());
        phone.Answer(DefaultApplicationKey);
        EXPECT_EQ(phone.WaitResult(), KRXResultAuthFailed);
        EXPECT_TRUE(phone.WaitClosed());
    }
    TTestPhone phone(Port);
    EXPECT_TRUE(phone.Login("configured-key-0123456789abcdef"));

    // The change made on the service thread applies to the next answer; the phone already logged
    // in keeps its slot.
    Run([&] { Server->SetApplicationKey("changed"); });
    TTestPhone next(Port);
    ASSERT_TRUE(next.WaitChallenge());
    next.Answer("configured-key-0123456789abcdef");
    EXPECT_EQ(next.WaitResult(), KRXResultAuthFailed);
    TTestPhone last(Port);
    EXPECT_TRUE(last.Login("changed"));
}

// The refused phone never holds a slot, so nothing is logged under code 1, and only a diagnostic
// records the failure.
TEST_P(StreamServerTest, AWrongAnswerGetsResultTwoAndIsClosedWithoutASlot)
{
    StartServer();
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    phone.Answer("not the key");
    EXPECT_EQ(phone.WaitResult(), KRXResultAuthFailed);
    EXPECT_TRUE(phone.WaitClosed());
    EXPECT_TRUE(WaitConnections(0));
    EXPECT_EQ(Slots->TotalDeviceSessions(), 0);
    EXPECT_TRUE(Log.Of(1).empty());
    EXPECT_TRUE(Diagnostics.Contains("authentication failed"));
}

// Both answers arrive in one send. Neither carries a device name, so only the password differs.
TEST_P(StreamServerTest, AWrongAnswerFollowedByARightOneInTheSameReadTakesNoSlot)
{
    StartServer();
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    TKRXProtocolAuthPacket wrong, right;
    wrong.Password = Digest(phone.Nonce, "not the key");
    right.Password = Digest(phone.Nonce, DefaultApplicationKey);
    TBytes both = PhonePacket(KRXPacketAuth, [&] {
        TBytes p(TKRXProtocolAuthPacket::Size);
        wrong.Write(p.data());
        return p;
    }());
    TBytes second = PhonePacket(KRXPacketAuth, [&] {
        TBytes p(TKRXProtocolAuthPacket::Size);
        right.Write(p.data());
        return p;
    }());
    // Joined into one buffer, so the server may parse both in a single read, and must still ignore
    // the right answer after refusing the wrong one.
    both.insert(both.end(), second.begin(), second.end());
    phone.Send(both);
    EXPECT_EQ(phone.WaitResult(), KRXResultAuthFailed);
    EXPECT_TRUE(phone.WaitClosed());
    // One result came, for the wrong answer; the right one behind it got none.
    EXPECT_TRUE(phone.Results.empty());
    EXPECT_TRUE(WaitConnections(0));
    EXPECT_EQ(Slots->TotalDeviceSessions(), 0);
    EXPECT_TRUE(Log.Of(1).empty()) << "no slot was handed out after the refusal";
}

TEST_P(StreamServerTest, WithEverySlotTakenARightAnswerGetsResultThreeAndNoSlotChanges)
{
    // One slot, so the first phone fills it and the second finds none free.
    StartServer(1);
    TTestPhone first(Port);
    ASSERT_TRUE(first.Login());
    TTestPhone second(Port);
    ASSERT_TRUE(second.WaitChallenge());
    second.Answer();
    EXPECT_EQ(second.WaitResult(), KRXResultNoFreeSlot);
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(WaitConnections(1));
    EXPECT_EQ(Slots->TotalDeviceSessions(), 1);
    EXPECT_EQ(Get([&] { return Manager().Connection(0)->DeviceName(); }), "DEVICE_1");
    EXPECT_EQ(Log.Of(1).size(), 1u);
    // The refused phone had no slot, so nothing was released and nothing is logged under code 3.
    EXPECT_TRUE(Log.Of(3).empty());
    EXPECT_FALSE(first.Closed());
}

TEST_P(StreamServerTest, ASecondAuthenticationAfterSuccessChangesNothing)
{
    // FakeTicks, moved by Advance, stand in for the server's clock, so activity times can be
    // compared exactly.
    StartServer(3, [](TStreamServerEnvironment& e) { e.Ticks = FakeTicks; });
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    // Moves the fake clock 1000 ms past the login, so an activity time set by the repeated answer
    // differs from one set at login.
    Advance(1000);
    phone.Answer("anything at all");
    // A description behind it shows the repeat was handled; it is no activity itself.
    phone.SendText(KDescription);
    ASSERT_TRUE(Pump([&] { return Slot("DEVICE_1").HasDeviceInfo; }));
    EXPECT_EQ(Get([&] { return Manager().Connection(0)->DeviceName(); }), "DEVICE_1");
    // The description counts for nothing as activity, so it is the repeated answer that set the
    // connection's activity to the advanced time.
    EXPECT_EQ(Get([&] { return Manager().Connection(0)->LastActivityTick(); }), FakeNow.load());
    phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, Pattern(10, 3));
    TMediaFrame frame;
    ASSERT_TRUE(NextFrame(input, frame));
    EXPECT_EQ(Slots->TotalDeviceSessions(), 1);
    EXPECT_EQ(Log.Of(1).size(), 1u);
    // Nothing answered the repeat: the next packet is the audio sent after it.
    const TBytes audio = Pattern(32, 9);
    // Called from the test thread; the server sends it out on its own.
    Server->SendAudioToDevice("DEVICE_1", Pcm(audio));
    ASSERT_TRUE(phone.WaitMedia(1));
    EXPECT_TRUE(phone.Results.empty());
    // Only the challenge, the first accepted result and the audio: the repeated answer got no
    // result packet.
    EXPECT_EQ(phone.Packets.size(), 3u) << "challenge, result, audio";
}

// A media packet before any answer is refused like a wrong answer.
TEST_P(StreamServerTest, MediaBeforeAuthenticationGetsResultTwoAndIsClosed)
{
    StartServer();
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, Pattern(100, 1));
    EXPECT_EQ(phone.WaitResult(), KRXResultAuthFailed);
    EXPECT_TRUE(phone.WaitClosed());
    EXPECT_TRUE(WaitConnections(0));
    TMediaFrame frame;
    // Read without pumping: the frame would have to be there already, and the phone has already
    // been closed.
    EXPECT_FALSE(input->GetMediaFrame(frame));
    EXPECT_EQ(Slots->TotalDeviceSessions(), 0);
}

TEST_P(StreamServerTest, TheFirstDescriptionStartsStreamingAndLaterOnesOnlyUpdateTheSlot)
{
    StartServer();
    // Subscribes under a lower-case name and still receives the events of DEVICE_1.
    TFCDeviceEventNotificator* subscriber = Events.CreateNotificator("device_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    phone.SendText(KDescription);
    TFCSharedDeviceEvent event;
    // The first description raises StartStreaming, carrying what the phone described.
    ASSERT_TRUE(Pump([&] { return (event = subscriber->GetBufferedEvent()) != nullptr; }));
    const auto* start = dynamic_cast<const TFCDeviceEventStartStreaming*>(event.get());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->DeviceName, "DEVICE_1");
    EXPECT_EQ(start->DeviceInfo.Brand, "Acme");
    // The description gave lat and long, so the event reports a location.
    EXPECT_FALSE(start->DeviceInfo.NoLocation);
    TDeviceData slot = Slot("DEVICE_1");
    EXPECT_TRUE(slot.HasDeviceInfo);
    EXPECT_EQ(slot.DeviceInfo.UserEmail, "ana@example.com");
    EXPECT_FLOAT_EQ(slot.DeviceInfo.Coordinates.Lat, -23.550520f);
    // The line is written once the description is stored, after the event.
    ASSERT_TRUE(Pump([&] { return !Log.Of(2).empty(); }));
    EXPECT_EQ(Log.Of(2), std::vector<String>{"DeviceName: DEVICE_1 / DeviceModel: Acme-X1 / User Name: Ana / User "
                                             "E-Mail: ana@example.com / User Phone: +55 11 1234 / User UserNotes: "
                                             "night shift"});

    // A later description moves the position, silently.
    phone.SendText(R"({"brand":"Acme","model":"X2","lat":1.25,"long":2.5})");
    ASSERT_TRUE(Pump([&] { return Slot("DEVICE_1").DeviceInfo.Model == "X2"; }));
    slot = Slot("DEVICE_1");
    EXPECT_FLOAT_EQ(slot.DeviceInfo.Coordinates.Lat, 1.25f);
    EXPECT_FLOAT_EQ(slot.DeviceInfo.Coordinates.Lng, 2.5f);
    // UserName was missing from the later text and is now empty, not left from the first
    // description.
    EXPECT_EQ(slot.DeviceInfo.UserName, "") << "a description replaces the whole record";
    EXPECT_EQ(subscriber->QueuedCount(), 0);
    EXPECT_EQ(Log.Of(2).size(), 1u);

    // After a reconnection the slot starts without a description again.
    phone.Close();
    ASSERT_TRUE(WaitSessions(0));
    event = subscriber->GetBufferedEvent();
    ASSERT_NE(dynamic_cast<const TFCDeviceEventEndStreaming*>(event.get()), nullptr);
    EXPECT_FALSE(Slot("DEVICE_1").HasDeviceInfo);
    TTestPhone again(Port);
    ASSERT_TRUE(again.Login());
    // No lat or long in this text, so NoLocation is set.
    again.SendText(R"({"brand":"Again"})");
    ASSERT_TRUE(Pump([&] { return subscriber->QueuedCount() == 1; }));
    event = subscriber->GetBufferedEvent();
    start = dynamic_cast<const TFCDeviceEventStartStreaming*>(event.get());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->DeviceInfo.Brand, "Again");
    EXPECT_TRUE(start->DeviceInfo.NoLocation);
    ASSERT_TRUE(Pump([&] { return Log.Of(2).size() >= 2; }));
    EXPECT_EQ(Log.Of(2).size(), 2u) << "each connection logs its first description";
    // Releases the subscriber created at the start of this test.
    Events.ReleaseNotificator(subscriber);
}

// The phone chooses how long its texts are: the log shows each one's first 256 bytes, cut before a whole
// character, while the slot keeps them whole.
TEST_P(StreamServerTest, LongDescriptionTextsAreCutInTheLogAndKeptWholeInTheSlot)
{
    // Three slots; the phone takes DEVICE_1.
    StartServer();
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    String accented = "a";
    std::string escaped = "a";
    for (int i = 0; i < 200; ++i) {
        accented += "\xC3\xA9";
        escaped += "\\u00e9";
    }
    const String notes(300, 'n');
    phone.SendText(R"({"brand":"Acme","username":")" + escaped + R"(","usernotes":")" + notes + R"("})");
    ASSERT_TRUE(Pump([&] { return !Log.Of(2).empty(); }));
    // Byte 0 is "a" and each character starts at an odd byte, so byte 255 begins a character. A
    // 256-byte cut would split it, so the name is cut at 255 bytes.
    const String shownName = accented.substr(0, 255) + "..."; // byte 256 is inside a character
    // The notes are plain ASCII, so they are cut at exactly 256 bytes.
    const String shownNotes = notes.substr(0, 256) + "...";
    // The model was not sent, so the model part is just the brand and a dash; the missing e-mail
    // and phone show as empty.
    EXPECT_EQ(Log.Of(2), std::vector<String>{"DeviceName: DEVICE_1 / DeviceModel: Acme- / User Name: " + shownName +
                                             " / User E-Mail:  / User Phone:  / User UserNotes: " + shownNotes});
    const TDeviceData slot = Slot("DEVICE_1");
    EXPECT_EQ(slot.DeviceInfo.UserName, accented);
    EXPECT_EQ(slot.DeviceInfo.UserNotes, notes);
}

// Three slots and a subscriber on DEVICE_1 for the start event.
TEST_P(StreamServerTest, UnreadableDescriptionsAndEarlyOnesAreIgnoredAndTheConnectionStays)
{
    StartServer();
    TFCDeviceEventNotificator* subscriber = Events.CreateNotificator("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    // Before authentication a description has no slot to go to.
    phone.SendText(KDescription);
    // The text before the answer did not disturb the authentication that follows.
    phone.Answer();
    ASSERT_EQ(phone.WaitResult(), KRXResultAccepted);
    EXPECT_FALSE(Slot("DEVICE_1").HasDeviceInfo);

    // Counting diagnostics makes each unreadable text produce its own line, not pass on a line
    // left by the one before.
    size_t seen = Diagnostics.Count();
    // Not JSON, an array, an object cut short, and a bare string: none is an object the server can
    // read.
    for (const char* text : {"not json", "[1]", "{\"brand\":", "\"Acme\""}) {
        SCOPED_TRACE(text);
        phone.SendText(text);
        ASSERT_TRUE(Pump([&] { return Diagnostics.Count() > seen; }));
        seen = Diagnostics.Count();
        EXPECT_TRUE(Diagnostics.Contains("device description ignored"));
    }
    EXPECT_FALSE(Slot("DEVICE_1").HasDeviceInfo);
    EXPECT_EQ(subscriber->QueuedCount(), 0);
    EXPECT_TRUE(Log.Of(2).empty());

    // A valid description after ignored ones still counts as the first and starts streaming.
    phone.SendText(R"({"model":"late"})");
    ASSERT_TRUE(Pump([&] { return subscriber->QueuedCount() == 1; }));
    EXPECT_FALSE(phone.Closed());
    Events.ReleaseNotificator(subscriber);
}

// ---- Audio to the phone

TEST_P(StreamServerTest, AudioHandedFromAnotherThreadArrivesAsAnAudioPacket)
{
    // Three slots, one phone on DEVICE_1.
    StartServer();
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    const TBytes good = Pattern(320, 5);
    const TBytes other = Pattern(320, 6);
    // SendAudioToDevice is called from a thread that is neither the service thread nor the test
    // thread.
    std::thread http([&] {
        // Formats other than 8000 Hz 16-bit mono, and slots without a connection, go nowhere.
        Server->SendAudioToDevice("device_1", Pcm(other, 16000));
        Server->SendAudioToDevice("device_1", Pcm(other, 8000, 8));
        Server->SendAudioToDevice("device_1", Pcm(other, 8000, 16, 2));
        Server->SendAudioToDevice("DEVICE_2", Pcm(other));
        // Only this call matches both a held slot and the accepted format; the lower-case name
        // reaches DEVICE_1.
        Server->SendAudioToDevice("device_1", Pcm(good));
    });
    http.join();
    ASSERT_TRUE(phone.WaitMedia(1));
    EXPECT_EQ(phone.Media[0].Kind, KRXMediaAudio);
    EXPECT_EQ(phone.Media[0].Format, KRXAudioPCM8k);
    EXPECT_EQ(phone.Media[0].Data, good);
    // The packet is a 50-byte head plus the PCM data as given.
    EXPECT_EQ(phone.Packets.back().size(), 50u + good.size());
    EXPECT_FALSE(phone.BadPacket);
}

// A phone that is only challenged holds no slot, so it has no name for audio to find.
TEST_P(StreamServerTest, AudioForAnEmptySlotNameReachesNoPhoneThatHoldsNoSlot)
{
    StartServer();
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    // Audio for an empty name while this phone is still unauthenticated.
    Server->SendAudioToDevice("", Pcm(Pattern(64, 1)));
    phone.Answer();
    ASSERT_EQ(phone.WaitResult(), KRXResultAccepted);
    const TBytes audio = Pattern(64, 2);
    Server->SendAudioToDevice("DEVICE_1", Pcm(audio));
    ASSERT_TRUE(phone.WaitMedia(1));
    // The first media the phone receives is the audio sent after it took its slot.
    EXPECT_EQ(phone.Media[0].Data, audio) << "nothing went out before the phone held its slot";
}

TEST_P(StreamServerTest, AudioFromManyThreadsArrivesWholeAndInEachThreadsOrderWhileFramesFlow)
{
    // Three slots; frames and audio use the same connection.
    StartServer();
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    constexpr int Threads = 4;
    constexpr int Blocks = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < Threads; ++t) {
        senders.emplace_back([&, t] {
            for (int b = 0; b < Blocks; ++b) {
                // Each thread has its own block size: thread t sends 160 + 40·t bytes, so thread 3
                // sends 280. Bytes 0 and 1 mark the thread and the block number.
                TBytes block = Pattern(160 + static_cast<size_t>(t) * 40, static_cast<uint8_t>(b));
                block[0] = static_cast<uint8_t>(t);
                block[1] = static_cast<uint8_t>(b);
                Server->SendAudioToDevice("DEVICE_1", Pcm(block));
            }
        });
    }
    // The service thread is busy with frames meanwhile.
    int frames = 0;
    // Each frame is awaited before the next is sent, so all 20 JPEG frames pass through while the
    // audio threads run.
    for (int i = 0; i < 20; ++i) {
        phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, Pattern(5000, static_cast<uint8_t>(i)));
        TMediaFrame frame;
        if (NextFrame(input, frame)) ++frames;
    }
    for (auto& s : senders) s.join();
    // 4 threads of 50 blocks: 200 audio packets.
    ASSERT_TRUE(phone.WaitMedia(Threads * Blocks));
    EXPECT_EQ(frames, 20);
    EXPECT_FALSE(phone.BadPacket);
    std::vector<int> next(Threads, 0);
    // Blocks of different threads may interleave, but each thread's block numbers must arrive as
    // 0, 1, 2, … with the thread's own size.
    for (const auto& media : phone.Media) {
        ASSERT_GE(media.Data.size(), 2u);
        const int t = media.Data[0];
        ASSERT_LT(t, Threads);
        EXPECT_EQ(media.Data.size(), 160 + static_cast<size_t>(t) * 40);
        EXPECT_EQ(media.Data[1], next[t]++);
    }
}

// ---- End of a connection

TEST_P(StreamServerTest, ADisconnectFreesTheSlotAndRaisesEndOfStreaming)
{
    // No description is sent, so the only event queued is EndStreaming.
    StartServer();
    TFCDeviceEventNotificator* subscriber = Events.CreateNotificator("device_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    // The idle sweep runs while a connection exists.
    EXPECT_TRUE(Get([&] { return Manager().SweepEnabled(); }));
    phone.Close();
    ASSERT_TRUE(WaitSessions(0));
    EXPECT_TRUE(WaitConnections(0));
    auto event = subscriber->GetBufferedEvent();
    ASSERT_NE(dynamic_cast<const TFCDeviceEventEndStreaming*>(event.get()), nullptr);
    EXPECT_EQ(event->DeviceName, "DEVICE_1");
    EXPECT_EQ(subscriber->QueuedCount(), 0);
    // Releasing the slot logs under code 3.
    EXPECT_EQ(Log.Of(3), std::vector<String>{"DeviceName: DEVICE_1"});
    EXPECT_FALSE(Get([&] { return Manager().SweepEnabled(); })) << "the sweep stops with the last connection";

    TTestPhone next(Port);
    // DEVICE_1 is free again, and as the first free slot it goes to the next phone.
    EXPECT_TRUE(next.Login());
    EXPECT_TRUE(Slot("DEVICE_1").InUse) << "the freed slot is handed out again";
    Events.ReleaseNotificator(subscriber);
}

TEST_P(StreamServerTest, BadInputClosesOnlyItsOwnConnection)
{
    // An authentication payload one byte short of its size.
    TBytes shortAuth(TKRXProtocolAuthPacket::Size - 1);
    TBytes longName = PhoneMediaPacket(KRXMediaVideo, KRXVideoJPEG, Pattern(10, 1), 33);
    TBytes badKind = PhoneMediaPacket(3, KRXVideoJPEG, Pattern(10, 1));
    TBytes swappedMagic = PhonePacket(KRXPacketText, Text("{}"));
    // Reversing the header's first four bytes turns the magic around.
    std::reverse(swappedMagic.begin(), swappedMagic.begin() + 4);
    // LoginFirst says whether the offender authenticates, taking DEVICE_2, before sending its
    // bytes. The rest stays challenged and sends its bytes before any answer.
    const struct {
        const char* Name;
        bool LoginFirst;
        TBytes Bytes;
    } cases[] = {
        {"garbage before the answer", false, Text("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
        {"garbage after the answer", true, Text("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
        {"magic in the wrong order", true, swappedMagic},
        {"version 2", true, PhonePacket(KRXPacketText, Text("{}"), 0, 2)},
        {"length below the header", true, PhonePacket(KRXPacketText, {}, 4)},
        {"short authentication", false, PhonePacket(KRXPacketAuth, shortAuth)},
        {"name longer than 32", true, longName},
        {"unknown media kind", true, badKind},
    };
    // Three slots: the bystander, the offender and a fresh phone each need one.
    StartServer(3);
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone bystander(Port);
    ASSERT_TRUE(bystander.Login());
    uint8_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // Scoped, so the offender's socket goes at the end of each case.
            TTestPhone offender(Port);
            if (c.LoginFirst)
                ASSERT_TRUE(offender.Login());
            else
                ASSERT_TRUE(offender.WaitChallenge());
            offender.Send(c.Bytes);
            EXPECT_TRUE(offender.WaitClosed());
        }
        EXPECT_TRUE(WaitConnections(1));
        // A logged-in offender held DEVICE_2; only the bystander's session is left once it is
        // closed.
        EXPECT_TRUE(WaitSessions(1)) << "the offender's slot is free again";
        // The bystander still streams, and a fresh phone is served.
        const TBytes data = Pattern(50, seed++);
        bystander.SendMedia(KRXMediaVideo, KRXVideoJPEG, data);
        TMediaFrame frame;
        ASSERT_TRUE(NextFrame(input, frame));
        EXPECT_EQ(BytesOf(frame), data);
        {
            TTestPhone fresh(Port);
            EXPECT_TRUE(fresh.Login());
            // DEVICE_2, the first free slot, is handed out again.
            EXPECT_TRUE(Slot("DEVICE_2").InUse);
        }
        // The fresh phone closed at the end of its scope; its slot must be free before the next
        // case.
        ASSERT_TRUE(WaitSessions(1));
    }
    EXPECT_TRUE(Diagnostics.Contains("not a stream packet"));
    EXPECT_FALSE(bystander.Closed());
}

TEST_P(StreamServerTest, ATruncatedPacketFollowedByACloseReleasesTheConnection)
{
    // One slot, so the fresh login at the end needs the first phone's slot released.
    StartServer(1);
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    TBytes packet = PhoneMediaPacket(KRXMediaVideo, KRXVideoJPEG, Pattern(1000, 1));
    // Half a media packet: the header promises more bytes than ever arrive.
    packet.resize(packet.size() / 2);
    phone.Send(packet);
    // The server sees every byte of the half packet before the close, so it must drop a partly
    // read packet and still release the slot.
    phone.CloseAfterSent();
    ASSERT_TRUE(WaitSessions(0));
    EXPECT_TRUE(WaitConnections(0));
    TTestPhone fresh(Port);
    EXPECT_TRUE(fresh.Login());
}

TEST_P(StreamServerTest, MoreThanTheBufferLimitClosesTheConnectionAndAPacketAtTheLimitPasses)
{
    // Three slots for the phone, the offender and the fresh phone.
    StartServer(3);
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    // The largest packet the limit lets through.
    const TBytes big = Pattern(StreamMaxBufferedBytes - 50, 1);
    phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, big);
    TMediaFrame frame;
    ASSERT_TRUE(NextFrame(input, frame));
    EXPECT_TRUE(BytesOf(frame) == big);
    EXPECT_FALSE(phone.Closed());

    TTestPhone offender(Port);
    ASSERT_TRUE(offender.Login());
    // A media header alone claiming 0xFFFFFFF0 bytes, which the diagnostic prints as 4294967280.
    TBytes header = PhonePacket(KRXPacketMedia, {}, 0xFFFFFFF0u);
    offender.Send(header);
    const TBytes filler(1 << 20, 0x55);
    // 1 MiB pieces, at most 11 of them, 11534336 bytes, which passes the 10485760-byte bound in
    // the diagnostic; the loop stops once the offender is closed.
    for (int i = 0; i < 11 && !offender.Closed(); ++i) offender.Send(filler);
    EXPECT_TRUE(offender.WaitClosed());
    // The offender's slot is released; only the first phone's session remains.
    EXPECT_TRUE(WaitSessions(1));
    EXPECT_TRUE(Diagnostics.Contains("packet of 4294967280 bytes, over the bound of 10485760"));
    EXPECT_FALSE(phone.Closed());
    TTestPhone fresh(Port);
    EXPECT_TRUE(fresh.Login());
}

// ---- Before authentication: packets of at most 64 KiB, a bounded number of phones waiting

// A header claiming more than 64 KiB closes a phone that has not authenticated at once, whatever the packet's
// type; a packet at the bound is taken and the phone still authenticates after it; once authenticated, the
// same length passes.
TEST_P(StreamServerTest, BeforeAuthenticationAPacketOver64KiBClosesAtOnceAndAfterItIsTaken)
{
    // Three slots; the close of each unauthenticated phone is checked one type at a time.
    StartServer(3);
    TStreamInput* input = Watch("DEVICE_1");
    // One byte past the bound, 65537 as the diagnostic prints it.
    const uint32_t over = StreamMaxPacketBeforeAuthentication + 1;
    // Text, media, authentication and the unknown type 77 are all closed the same way.
    for (const uint8_t type : {KRXPacketText, KRXPacketMedia, KRXPacketAuth, uint8_t{77}}) {
        SCOPED_TRACE(int{type});
        TTestPhone phone(Port);
        ASSERT_TRUE(phone.WaitChallenge());
        // The header alone: the close does not wait for the rest.
        phone.Send(PhonePacket(type, {}, over));
        EXPECT_TRUE(phone.WaitClosed());
        EXPECT_TRUE(Pump([&] {
            return Diagnostics.Contains("Stream connection from 127.0.0.1 closed: packet of 65537 bytes, over the "
                                        "bound of 65536 before authentication");
        }));
    }
    // None of the four phones is left on the server.
    EXPECT_TRUE(WaitConnections(0));

    TTestPhone phone(Port);
    ASSERT_TRUE(phone.WaitChallenge());
    // A text packet of exactly the bound is taken before authentication, and the answer after it
    // is still accepted.
    phone.Send(PhonePacket(KRXPacketText, TBytes(StreamMaxPacketBeforeAuthentication - TKRXProtocolHeader::Size, ' ')));
    ASSERT_TRUE(phone.WaitSent());
    phone.Answer();
    EXPECT_EQ(phone.WaitResult(), KRXResultAccepted);
    // Data sized so the whole media packet is one byte past the bound; once authenticated it is
    // taken.
    const TBytes data = Pattern(over - TMediaPacketHead::Size, 4);
    phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, data);
    TMediaFrame frame;
    ASSERT_TRUE(NextFrame(input, frame));
    EXPECT_EQ(BytesOf(frame), data);
    EXPECT_FALSE(phone.Closed());
}

// Connections from 127.0.0.1 that each sent Bytes and then nothing, once the server has read all they sent.
class TStalledPeers {
public:
    // Plain sockets, not on the test thread's loop: each one connects, sends the bytes once, and
    // then stays silent. A failed connect stops the loop, so Sent and FFds may come out smaller
    // than count. Taken is false if the service never got to all the bytes before SpinUntil gave
    // up.
    TStalledPeers(int port, int count, const TBytes& bytes)
    {
        const auto to = static_cast<uint16_t>(port);
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectLoopback(to);
            if (fd < 0) break;
            FFds.push_back(fd);
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) ++Sent;
        }
        Taken = SpinUntil([this] { return AllReadByTheService(FFds); });
    }
    // The peers hang up only when this object goes.
    ~TStalledPeers()
    {
        for (const int fd : FFds) ::close(fd);
    }
    // Copies are deleted because each object owns its descriptors and closes them.
    TStalledPeers(const TStalledPeers&) = delete;
    TStalledPeers& operator=(const TStalledPeers&) = delete;

    int Sent = 0;
    bool Taken = false;

private:
    std::vector<int> FFds;
};

// What the process's allocator has handed out and not been given back.
int64_t AllocatedBytes()
{
    // glibc's mallinfo2: uordblks counts heap bytes in use and hblkhd the bytes in mmapped blocks,
    // so their sum covers large allocations too.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// A media head before the answer reserves what arrived, as any packet before the answer does, not the frame it
// announces: against as many connections that began their answer and stalled, as many that sent a head announcing
// 64 KiB and a few bytes of its data cost far less than the frames announced. Reserved and never touched, those
// frames would cost no resident memory, so the allocator's count shows them, not the process's pages.
TEST_P(StreamServerTest, BeforeAuthenticationAMediaHeadReservesWhatArrivedNotTheFrameItAnnounces)
{
    // 150 connections of each kind.
    constexpr int Count = 150;
    // The bound is raised above the 300 connections, so none is closed for waiting and all of them
    // stay counted.
    StartServer(3, [](TStreamServerEnvironment& e) { e.MaxUnauthenticated = 2 * Count + 8; });
    TBytes answerBegun = PhonePacket(KRXPacketAuth, TBytes(TKRXProtocolAuthPacket::Size));
    // The first 20 bytes of an answer: the 10-byte header and 10 bytes of payload.
    answerBegun.resize(20);
    // A media head that announces data reaching exactly the 64 KiB bound, cut to the head and 16
    // data bytes.
    TBytes mediaBegun = PhoneMediaPacket(KRXMediaVideo, KRXVideoJPEG,
                                         TBytes(StreamMaxPacketBeforeAuthentication - TMediaPacketHead::Size));
    mediaBegun.resize(TMediaPacketHead::Size + 16);

    const int64_t start = AllocatedBytes();
    const TStalledPeers answers(Port, Count, answerBegun);
    ASSERT_EQ(answers.Sent, Count);
    ASSERT_TRUE(answers.Taken);
    const int64_t afterAnswers = AllocatedBytes();
    const TStalledPeers media(Port, Count, mediaBegun);
    ASSERT_EQ(media.Sent, Count);
    ASSERT_TRUE(media.Taken);
    const int64_t afterMedia = AllocatedBytes();

    const int64_t answersCost = afterAnswers - start;
    const int64_t mediaCost = afterMedia - afterAnswers;
    // Recorded in the test report so the costs can be followed from run to run.
    RecordProperty("answers_kib", static_cast<int>(answersCost / 1024));
    RecordProperty("media_heads_kib", static_cast<int>(mediaCost / 1024));
    // The whole frame at once would take some 64 KiB a connection more than a stalled answer.
    EXPECT_LT(mediaCost - answersCost, Count * 16 * 1024)
        << Count << " connections of each kind: the answers took " << answersCost / 1024 << " KiB, the media heads "
        << mediaCost / 1024 << " KiB";
    // All 300 stalled connections are still open.
    EXPECT_EQ(ConnectionCount(), 2 * Count);
}

// Past the bound the oldest connection still waiting to authenticate goes, so a newcomer always gets in;
// authenticated phones do not count. The bound is the slots plus a headroom unless the owner sets one.
TEST_P(StreamServerTest, PastTheBoundOfPhonesWaitingToAuthenticateTheOldestIsClosed)
{
    // Three slots; the bound on waiting phones is 3, and the fake clock orders the connections in
    // time.
    StartServer(3, [](TStreamServerEnvironment& e) {
        e.Ticks = FakeTicks;
        e.MaxUnauthenticated = 3;
    });
    EXPECT_EQ(Manager().MaxUnauthenticated(), 3);
    std::vector<std::unique_ptr<TTestPhone>> phones;
    for (int i = 0; i < 4; ++i) {
        // Each phone connects one tick after the last, so their ages differ and one is plainly the
        // oldest.
        Advance(1);
        phones.push_back(std::make_unique<TTestPhone>(Port));
        // Phone 1 authenticates and no longer counts toward the bound.
        if (i == 1)
            ASSERT_TRUE(phones.back()->Login());
        else
            ASSERT_TRUE(phones.back()->WaitChallenge());
    }
    // Waiting: 0, 2 and 3; 1 holds a slot. A fifth closes 0.
    Advance(1);
    // A fourth waiting phone passes the bound of 3, so the oldest waiting one, phone 0, is closed
    // and the newcomer stays.
    phones.push_back(std::make_unique<TTestPhone>(Port));
    EXPECT_TRUE(phones[0]->WaitClosed());
    EXPECT_TRUE(Diagnostics.Contains("Stream connection from 127.0.0.1 closed: 3 connections wait to authenticate, "
                                     "3 of them from its address, this its oldest"));
    // Phones 1, 2 and 4 take the three slots; phone 3 stays waiting and is still open.
    EXPECT_TRUE(phones[2]->Login());
    EXPECT_TRUE(phones[4]->Login());
    EXPECT_TRUE(WaitConnections(4));
    for (size_t i = 1; i < phones.size(); ++i) EXPECT_FALSE(phones[i]->Closed()) << i;
    EXPECT_EQ(Slots->TotalDeviceSessions(), 3);

    // The server is destroyed on its thread before StartServer replaces Slots, since the old
    // server uses them.
    Run([&] { Server.reset(); });
    StartServer(5);
    // With no bound set, it is five slots plus the headroom.
    EXPECT_EQ(Manager().MaxUnauthenticated(), 5 + StreamAuthenticationHeadroom);
}

// The closes a second held back are told once the second is over, though no other close comes, and though the
// connections have all gone.
TEST_P(StreamServerTest, ClosesHeldBackAreToldWithoutALaterClose)
{
    // With a bound of 1, each new phone pushes out the one before, so four phones give three
    // closes.
    StartServer(3, [](TStreamServerEnvironment& e) { e.MaxUnauthenticated = 1; });
    const String told = "Stream connection from 127.0.0.1 closed: 1 connections wait to authenticate, 1 of them "
                        "from its address, this its oldest";
    // ToldLines counts the lines that report such closes as Lines, and the closes they cover as
    // Count.
    const auto toldLines = [&] { return ToldLines(Diagnostics.Of(0), "connections wait to authenticate", "closed"); };
    std::vector<std::unique_ptr<TTestPhone>> phones;
    for (int i = 0; i < 4; ++i) {
        phones.push_back(std::make_unique<TTestPhone>(Port));
        ASSERT_TRUE(phones.back()->WaitChallenge()) << i;
        if (i > 0) {
            ASSERT_TRUE(phones[i - 1]->WaitClosed()) << i;
        }
    }
    // Closing the last phone ends a connection without any eviction, so no further close follows.
    phones.clear();
    ASSERT_TRUE(WaitConnections(0));
    // The third close is told only once the second has passed, with no other close to bring it.
    ASSERT_TRUE(Pump([&] { return toldLines().Count == 3; }));
    // Two lines, unless a loaded machine spread the closes over two seconds.
    EXPECT_LE(toldLines().Lines, 3);
    EXPECT_TRUE(Diagnostics.Contains(told));
    if (toldLines().Lines == 2) {
        // When the first line told one close at once, the other two came together in the held-back
        // line.
        EXPECT_TRUE(Diagnostics.Contains(told + ", 2 closed so since the last line"));
    }
}

// Several threads flood the port from two addresses past the bound while others connect from a third, send bad
// packets and hang up, so victims are chosen among connections dropping for their own packets (on other
// receive threads), and another thread lists the connections throughout. The victims are closed, the closes
// are told in a line a second with their count, a waiting phone of a fourth address keeps its place, and an
// authenticated one still streams.
TEST_P(StreamServerTest, AFloodPastTheBoundWhileOthersSendBadPacketsClosesTheFloodsOwnAndTellsItOnceASecond)
{
    // Bound 8 on waiting phones, and at most 500 listings by the extra thread.
    constexpr int32_t Bound = 8;
    constexpr int MostListings = 500;
    StartServer(3, [](TStreamServerEnvironment& e) { e.MaxUnauthenticated = Bound; });
    TStreamInput* input = Watch("DEVICE_1");
    // The keeper authenticates first, so it never counts toward the bound.
    TTestPhone keeper(Port);
    ASSERT_TRUE(keeper.Login());
    TRawFrameClient bystander(static_cast<uint16_t>(Port), "127.0.0.4");
    ASSERT_TRUE(WaitConnections(2));

    const TBytes garbage = Text("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const TBytes whole = PhonePacket(KRXPacketText, Text("{}"));
    TAdmissionFloodSetup setup;
    setup.Port = static_cast<uint16_t>(Port);
    setup.FloodFrom = {"127.0.0.2", "127.0.0.3"};
    // Closers send something that gets the connection closed: garbage, or a header over the bound
    // before authentication.
    setup.Closers = {garbage, PhonePacket(KRXPacketText, {}, StreamMaxPacketBeforeAuthentication + 1)};
    // Hang-ups send an incomplete packet, or garbage, and hang up themselves.
    setup.HangUps = {TBytes(whole.begin(), whole.end() - 1), garbage};
    TAdmissionFlood flood(setup);
    const auto start = std::chrono::steady_clock::now();
    // The callback runs on its own thread and lists the connections until the flood signals done
    // or 500 listings are made.
    flood.Run([&](const std::atomic<bool>& done) {
        TFieldCasterServerDeviceConnectionInfoList list;
        for (int i = 0; i < MostListings && !done; ++i) Server->GetConnectionInfo(list);
    });
    EXPECT_EQ(flood.Unserved(), 0);

    // Once the bad connections and the victims are gone, at most Bound wait, the bystander among them. The close of
    // the last victim, chosen on a receive thread, may still be on its way to this one: it is waited for too, and a
    // bound that does not hold fails the wait.
    ASSERT_TRUE(Pump([&] {
        return Get([&] {
            int awaiting = 0;
            for (int i = 0; i < Manager().ConnectionCount(); ++i) {
                const TStreamServerConnection* c = Manager().Connection(i);
                if (c->Closing() || (!c->Authenticated() && c->PeerAddress() == "127.0.0.1")) return false;
                awaiting += !c->Authenticated();
            }
            return awaiting <= Bound;
        });
    })) << "more than " << Bound << " connections kept waiting";
    const auto [waiting, floodKept, bystanderKept] = Get([&] {
        int awaiting = 0, kept = 0;
        bool bystanding = false;
        for (int i = 0; i < Manager().ConnectionCount(); ++i) {
            const TStreamServerConnection* c = Manager().Connection(i);
            awaiting += !c->Authenticated();
            kept += c->PeerAddress() == "127.0.0.2" || c->PeerAddress() == "127.0.0.3";
            bystanding = bystanding || c->PeerAddress() == "127.0.0.4";
        }
        return std::tuple(awaiting, kept, bystanding);
    });
    EXPECT_LE(waiting, Bound);
    // The bound is always kept by closing flood connections, never all of them.
    EXPECT_GE(floodKept, 1);
    EXPECT_TRUE(bystanderKept);
    // Every flood connection the server let go is closed at the client, the others are not.
    int floodClosed = 0;
    // WaitFloodKept reports how many flood sockets were closed at the client and checks that those
    // still open number floodKept.
    EXPECT_TRUE(flood.WaitFloodKept(floodKept, floodClosed)) << floodClosed << " closed, " << floodKept << " kept";

    // The keeper still streams after the flood.
    const TBytes data = Pattern(50, 9);
    keeper.SendMedia(KRXMediaVideo, KRXVideoJPEG, data);
    TMediaFrame frame;
    ASSERT_TRUE(NextFrame(input, frame));
    EXPECT_EQ(BytesOf(frame), data);
    EXPECT_FALSE(keeper.Closed());

    // Read before the time is taken: the line of the closes held back may come at any moment now.
    const std::vector<String> lines = Diagnostics.Of(0);
    // Elapsed whole seconds limit the count of lines: one at the start plus at most one a second.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The waiting bystander was never chosen.
    for (const String& line : lines) EXPECT_EQ(line.find("127.0.0.4"), String::npos) << line;
    const TToldLines told = ToldLines(lines, "connections wait to authenticate", "closed");
    EXPECT_GE(told.Lines, 1);
    EXPECT_LE(told.Lines, 1 + static_cast<int>(seconds));
    // The closes not yet told wait for the next line.
    EXPECT_LE(told.Count, static_cast<uint32_t>(floodClosed + flood.BadCount()));
}

// ---- Idle sweep

TEST_P(StreamServerTest, OnlyAuthenticationAndMediaKeepAConnectionFromTheIdleSweep)
{
    // Three slots; the fake clock decides idleness and the test calls the sweep itself.
    StartServer(3, [](TStreamServerEnvironment& e) {
        e.Ticks = FakeTicks;
        e.SweepIntervalMs = 3600000; // the test sweeps itself
    });
    // Watching DEVICE_2, the talker's slot, which shows its media frame went through.
    TStreamInput* input = Watch("DEVICE_2");
    TTestPhone quiet(Port);
    ASSERT_TRUE(quiet.Login());
    TTestPhone talker(Port);
    ASSERT_TRUE(talker.Login());

    // 30000 ms after login, the talker sends a description and a frame; only the frame refreshes
    // its activity.
    Advance(30000);
    talker.SendText(KDescription);
    talker.SendMedia(KRXMediaVideo, KRXVideoJPEG, Pattern(10, 1));
    TMediaFrame frame;
    ASSERT_TRUE(NextFrame(input, frame));
    // Now 60000 ms after login: quiet's last activity, its answer, is that far back, and the
    // talker's frame 30000 ms.
    Advance(30000);
    talker.SendText(KDescription);
    ASSERT_TRUE(Pump([&] { return Slot("DEVICE_2").HasDeviceInfo; }));
    // Exactly the time-out is not yet idle.
    Run([&] { Manager().CloseIdleConnections(); });
    EXPECT_TRUE(IsOpen("DEVICE_1"));
    // One more millisecond makes quiet idle; the talker's frame is 30001 ms back.
    Advance(1);
    Run([&] { Manager().CloseIdleConnections(); });
    EXPECT_TRUE(quiet.WaitClosed());
    EXPECT_TRUE(IsOpen("DEVICE_2")) << "its media packet counted, its text packets do not";
    // Quiet's slot is released; only the talker's remains.
    ASSERT_TRUE(WaitSessions(1));

    // A description refreshes nothing, so after 30000 ms more the talker's frame is 60001 ms back
    // and it is swept too.
    talker.SendText(KDescription);
    Advance(30000);
    Run([&] { Manager().CloseIdleConnections(); });
    EXPECT_TRUE(talker.WaitClosed());
    EXPECT_TRUE(WaitSessions(0));
}

TEST_P(StreamServerTest, TheSweepTimerRunsWhileThereAreConnections)
{
    // A 10 ms sweep interval, so the timer itself sweeps soon after the fake clock is moved.
    StartServer(3, [](TStreamServerEnvironment& e) {
        e.Ticks = FakeTicks;
        e.SweepIntervalMs = 10;
    });
    EXPECT_FALSE(Get([&] { return Manager().SweepEnabled(); })) << "made stopped";
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    EXPECT_TRUE(Get([&] { return Manager().SweepEnabled(); }));
    // One millisecond past the time-out since the login; no manual call is needed.
    Advance(StreamIdleTimeoutMs + 1);
    EXPECT_TRUE(phone.WaitClosed());
    EXPECT_TRUE(WaitConnections(0));
    EXPECT_FALSE(Get([&] { return Manager().SweepEnabled(); }));
}

// ---- Stopping connections, the status list

TEST_P(StreamServerTest, StopConnectionsClosesTheSlotsConnectionOrEveryConnection)
{
    // Two authenticated phones and one still waiting.
    StartServer();
    TTestPhone first(Port);
    ASSERT_TRUE(first.Login());
    TTestPhone second(Port);
    ASSERT_TRUE(second.Login());
    TTestPhone waiting(Port);
    ASSERT_TRUE(waiting.WaitChallenge());

    // The lower-case name closes DEVICE_2's connection only.
    Run([&] { Server->StopConnections("device_2"); });
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(WaitConnections(2));
    EXPECT_TRUE(IsOpen("DEVICE_1"));
    // A name no connection holds closes nothing.
    Run([&] { Server->StopConnections("DEVICE_9"); });
    EXPECT_EQ(ConnectionCount(), 2);

    // An empty name closes every connection, waiting ones too.
    Server->StopConnections(""); // from another thread than the service thread
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(waiting.WaitClosed());
    EXPECT_TRUE(WaitConnections(0));
    EXPECT_EQ(Slots->TotalDeviceSessions(), 0);
}

TEST_P(StreamServerTest, ConnectionInfoListsEveryConnectionWithItsSlotAddressRateAndAge)
{
    // Fake ticks make the rate and the age exact.
    StartServer(3, [](TStreamServerEnvironment& e) { e.Ticks = FakeTicks; });
    TStreamInput* input = Watch("DEVICE_1");
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    // 59 bytes of answer and 941 of media: 1000 bytes.
    phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, Pattern(941 - 50, 1));
    TMediaFrame frame;
    ASSERT_TRUE(NextFrame(input, frame));
    TTestPhone waiting(Port);
    ASSERT_TRUE(waiting.WaitChallenge());
    // 1000 bytes over 2500 ms is 400 per second; the age is given in whole seconds, so 2.
    Advance(2500);

    TFieldCasterServerDeviceConnectionInfoList list;
    // The list starts with an entry, which GetConnectionInfo replaces with exactly the current
    // connections.
    list.Add({});
    Server->GetConnectionInfo(list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].ID, 0);
    EXPECT_EQ(list[1].ID, 1);
    // The order of the two connections is not fixed, so each is found by its slot.
    const bool firstIsPhone = list[0].Device == "DEVICE_1";
    const auto& p = list[firstIsPhone ? 0 : 1];
    const auto& w = list[firstIsPhone ? 1 : 0];
    EXPECT_EQ(p.Device, "DEVICE_1");
    EXPECT_EQ(p.Address, "127.0.0.1");
    EXPECT_EQ(p.Traffic, 400);
    EXPECT_EQ(p.ConnectionTime, 2u);
    EXPECT_EQ(w.Device, "") << "a connection without a slot is listed too";
    EXPECT_EQ(w.Traffic, 0);
    EXPECT_EQ(list.TotalTraffic(), 400);
}

// ---- The switch and the TLS port

TEST_P(StreamServerTest, SwitchingOffDisconnectsEveryPhoneAndStopsListening)
{
    // First started on a system-chosen port.
    StartServer();
    // A port the test holds, so that while the server is off no other test's listener takes it.
    const TReservedPort held;
    // The port is changed only while the server is off, and it must bind to the held one.
    Run([&] {
        Server->SetActive(false);
        Server->SetPort(held);
        Server->SetActive(true);
        Port = Server->BoundPort();
    });
    ASSERT_EQ(Port, held.Port());
    TTestPhone phone(Port);
    ASSERT_TRUE(phone.Login());
    // Switching off closes the phone, releases its slot and stops listening.
    Run([&] { Server->SetActive(false); });
    EXPECT_FALSE(Server->Active());
    EXPECT_TRUE(phone.WaitClosed());
    EXPECT_TRUE(WaitSessions(0));
    {
        TTestPhone refused(Port);
        EXPECT_FALSE(refused.Connected());
    }
    // Switching on again binds the same port; BoundPort is read on the service thread.
    Run([&] {
        Server->SetActive(true);
        Port = Server->BoundPort();
    });
    EXPECT_TRUE(Server->Active());
    TTestPhone again(Port);
    EXPECT_TRUE(again.Login());
}

TEST_P(StreamServerTest, APortThatCannotBeOpenedLeavesTheServerOff)
{
    // The server is restarted below on a port that is already in use.
    StartServer();
    // Another listener on a port held for the test, which stays held once that listener goes.
    const TReservedPort taken;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(taken);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // And on IPv6, where the server would listen alone otherwise.
    const int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Skipped on machines without IPv6.
    if (fd6 >= 0) {
        ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 addr6{};
        addr6.sin6_family = AF_INET6;
        addr6.sin6_addr = in6addr_any;
        addr6.sin6_port = htons(taken);
        if (::bind(fd6, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0) ::listen(fd6, 1);
    }
    Run([&] {
        Server->SetActive(false);
        Server->SetPort(taken);
        // The failed bind must not throw.
        EXPECT_NO_THROW(Server->SetActive(true));
    });
    EXPECT_FALSE(Server->Active());
    // The requested port is kept after the failure, so a later switch retries it.
    EXPECT_EQ(Server->Port(), taken.Port());
    ::close(fd);
    if (fd6 >= 0) ::close(fd6);
    Run([&] { Server->SetActive(true); });
    EXPECT_TRUE(Server->Active()) << "a later switch tries again";
}

TEST_P(StreamServerTest, TheTlsPortServesTheSameProtocol)
{
    // The certificate folder is made with the openssl tool; without it the test is skipped.
    TCertFolder certs;
    if (!certs.Ok) GTEST_SKIP() << "the openssl tool could not make a certificate";
    TSSLSettings::KeysRoot = certs.Path + "/";
    // The certificate files are looked up again under the new root.
    TSSLSettings::ResetResolvedCertFiles();
    StartServer();
    const TReservedPort tlsPort;
    Run([&] {
        Server->SetActive(false);
        // The TLS port is set while the server is off; the plain port stays as it was.
        Server->SetSSLPort(tlsPort);
        Server->SetActive(true);
        Port = Server->BoundPort();
    });
    ASSERT_TRUE(Server->Active());
    EXPECT_EQ(Get([&] { return Server->BoundSSLPort(); }), tlsPort.Port());
    TStreamInput* input = Watch("DEVICE_1");
    {
        // The same phone over TLS: challenge, answer, frames and audio all work the same.
        TTestPhone phone(tlsPort, true);
        ASSERT_TRUE(phone.Login());
        const TBytes data = Pattern(3000, 4);
        phone.SendMedia(KRXMediaVideo, KRXVideoJPEG, data);
        TMediaFrame frame;
        ASSERT_TRUE(NextFrame(input, frame));
        EXPECT_EQ(BytesOf(frame), data);
        const TBytes audio = Pattern(320, 8);
        Server->SendAudioToDevice("DEVICE_1", Pcm(audio));
        ASSERT_TRUE(phone.WaitMedia(1));
        EXPECT_EQ(phone.Media[0].Data, audio);
    }
    // The plain port is still served next to the TLS one.
    TTestPhone plain(Port);
    EXPECT_TRUE(plain.Login());
    // Clears the key root and resolves again, so later tests do not use these certificates.
    TSSLSettings::KeysRoot.clear();
    TSSLSettings::ResetResolvedCertFiles();
}

// ---- Construction

TEST_P(StreamServerTest, AConnectionNeedsASocket)
{
    // A manager built from a default environment.
    TStreamServerConnectionManager manager{TStreamServerEnvironment{}};
    try {
        // A connection built with no socket throws at once.
        TStreamServerConnection connection(nullptr, manager);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Socket not provided");
    }
}

// Names the two runs after the parameter: 0 as OnTheServiceThread, 2 as 2ReceiveThreads.
INSTANTIATE_TEST_SUITE_P(Receiving, StreamServerTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("OnTheServiceThread")
                                                    : std::to_string(info.param) + "ReceiveThreads";
                         });
