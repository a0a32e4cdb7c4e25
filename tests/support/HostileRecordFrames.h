// Frames of the record families as a hostile peer writes them: counts far past what the frame holds,
// negative counts, blobs that inflate to megabytes of nothing, blobs that are not containers. Both programs
// must go on answering with their memory bounded.
#pragma once

#include "UAdminClient.h"
#include "UCommCommandLibrary.h"
#include "UFuncoesCrypt.h"

#include "JPEGTestSupport.h"
#include "ProcessStatTestSupport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace fc::test {

struct THostileFrame {
    const char* Command;
    std::function<void(TCommParams&)> Fill;
};

inline TBytes HostileCount(const char* key, int32_t count)
{
    TCommParams p;
    p.CreateIntegerParam(key, count);
    p.CreateBytesParam("REC0", TBytes(8, 0xAB));
    return p.Serialize();
}

// Eight megabytes of zeros, compressed to a few kilobytes.
inline const TBytes& InflationBomb()
{
    static const TBytes bomb = ZCompressBytes(TBytes(8u * 1024 * 1024, 0));
    return bomb;
}

// A container's form of six-byte parameters (no name, an empty Bytes value) of about formBytes: the most
// parameters a form of its size holds, and so the most memory once parsed.
inline TBytes SixByteParamsForm(size_t formBytes)
{
    const size_t n = (formBytes - 5) / 6;
    TBytes form(5 + n * 6, 0);
    form[0] = 1;
    for (int k = 0; k < 4; ++k) form[1 + k] = static_cast<uint8_t>(n >> (8 * k));
    for (size_t i = 0; i < n; ++i) form[5 + i * 6 + 1] = ptBytes;
    return form;
}

// A timeline answer whose "Data" inflates to 64 MiB of six-byte parameters: a frame of about 98 KB that once
// cost either service a gigabyte and seconds.
inline void FillSixByteTimeline(TCommParams& p)
{
    static const TBytes packed = ZCompressBytes(SixByteParamsForm(ZMaxDecompressedSize));
    p.CreateIntegerParam("ErrorCode", 0);
    p.CreateIntegerParam("ResponseType", 0);
    p.CreateBytesParam("Data", packed);
    p.CreateIntegerParam("Progress", 0);
}

// A plate recognition as a peer may write it (TCommCommandLPRLicensePlateData), its picture a flat progressive
// file: the cheapest bytes that make the receiver's decoder hold the whole picture, 6 bytes a pixel of
// coefficients at full colour and 3 at half, beside its 3 of rows. At full colour, 4000 x 2500 takes 118 KB and
// once grew a service by 87 MiB.
inline void FillProgressivePlate(TCommParams& p, int width, int height, bool fullChroma = true)
{
    TCommParams recognition;
    recognition.CreateDateTimeParam("DateTime", 46000);
    recognition.CreateBytesParam("JPEGData", FlatJPEG(width, height, true, fullChroma));
    recognition.CreateStringParam("LicensePlate", "ABC1234");
    recognition.CreateBytesParam("Data", {});
    p.CreateStringParam("Name", "gate");
    p.CreateBytesParam("Data", recognition.Serialize());
}

// Eight copies of the six-byte timeline frame (about 98 KB, inflating to 64 MiB), each followed by a timeline
// frame with no data and a filler that brings the pair to 1 MiB. Where claims, every frame's length field counts
// all the bytes after its own head, to the stream's end, so each frame's bytes past its content are read as the
// frames after it.
inline TBytes TimelineStream(bool claims)
{
    TCommParams bomb, filler;
    FillSixByteTimeline(bomb);
    TBytes six, padded;
    EncodeCommandFrame("TCommCommandPlaybackTimelineData", &bomb, six);
    filler.CreateBytesParam("PAD", TBytes((size_t(1) << 20) - six.size() - 64, 0x20));
    EncodeCommandFrame("TCommCommandPlaybackTimelineData", &filler, padded);
    TBytes stream;
    std::vector<size_t> heads;
    for (int k = 0; k < 8; ++k)
        for (const TBytes* frame : {&six, &padded}) {
            heads.push_back(stream.size());
            stream.insert(stream.end(), frame->begin(), frame->end());
        }
    if (claims)
        for (const size_t at : heads) {
            const uint32_t claimed = static_cast<uint32_t>(stream.size() - at - 8);
            for (int i = 0; i < 4; ++i) stream[at + 4 + i] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
        }
    return stream;
}

// What a stream of frames cost a running service: the CPU it took and the growth of its resident peak.
struct TStreamCost {
    double Seconds = 0;
    long PeakKilobytes = 0;
};

// Sends the stream on a logged-in administration connection, up to the answer to a request sent after it; false
// when the login or the answer fails. Raises EAdminClientError when the service closes the connection.
inline bool CostOfStream(int pid, uint16_t adminPort, const TBytes& stream, TStreamCost& cost)
{
    TAdminClient client(std::chrono::seconds(120));
    client.Connect("127.0.0.1", adminPort, false);
    if (!client.Login("")) return false;
    const double cpu = ProcessCpuSeconds(pid);
    const long peak = PeakResidentKilobytes(pid);
    client.SendRaw(stream);
    if (TAdminOperations(client).GetSettings("config").empty()) return false;
    cost = {ProcessCpuSeconds(pid) - cpu, PeakResidentKilobytes(pid) - peak};
    return true;
}

inline std::vector<THostileFrame> HostileRecordFrames()
{
    const TBytes id(16, 0x5A);
    return {
        {"TCommCommandGetSystemObjects", [](TCommParams& p) {
             p.CreateIntegerParam("DTA", 0);
             p.CreateIntegerParam("CO", 2000000000);
             p.CreateIntegerParam("QRT", 0);
             p.CreateIntegerParam("REC0", 1);
         }},
        {"TCommCommandSetSystemObjectUpdateMonitor", [](TCommParams& p) { p.CreateIntegerParam("CO", -7); }},
        {"TCommCommandSystemObjects", [id](TCommParams& p) {
             p.CreateBytesParam("RequestID", id);
             p.CreateBytesParam("Objects", InflationBomb());
         }},
        {"TCommCommandSetSystemObjects", [id](TCommParams& p) {
             p.CreateBytesParam("RequestID", id);
             p.CreateBytesParam("Objects", ZCompressBytes(HostileCount("CO", 2000000000)));
         }},
        {"TCommCommandGetSystemObject", [id](TCommParams& p) {
             p.CreateBytesParam("RequestID", id);
             p.CreateIntegerParam("QueryType", 0);
             p.CreateIntegerParam("ObjectType", 99);
             p.CreateBytesParam("Objects", HostileCount("CO", -1));
         }},
        {"TCommCommandSystemObjectGroups", [](TCommParams& p) {
             p.CreateIntegerParam("GroupType", 22);
             p.CreateBytesParam("Groups", TBytes{0x78, 0x9C, 0xFF, 0xFF});
         }},
        {"TCommCommandAuditSearchData", [](TCommParams& p) { p.CreateBytesParam("List", InflationBomb()); }},
        {"TCommCommandClientObjectStatusData",
         [](TCommParams& p) { p.CreateBytesParam("List", ZCompressBytes(HostileCount("CO", 2000000000))); }},
        {"TCommCommandSetBookmark", [](TCommParams& p) { p.CreateBytesParam("Data", TBytes(4096, 0xFF)); }},
        {"TCommCommandDelBookmark",
         [](TCommParams& p) { p.CreateBytesParam("Cameras", HostileCount("Count", 2000000000)); }},
        {"TCommCommandUserDataList", [](TCommParams& p) {
             p.CreateBytesParam("Users", ZCompressBytes(HostileCount("CO", 0)));
             TCommParams item;
             item.CreateStringParam("User", "x");
             item.CreateStringParam("SystemObjectsRights", CompressStringToBase64(EncodeLengthPrefixedList({"CO:2000000000"})));
             TCommParams list;
             list.CreateIntegerParam("CO", 1);
             list.CreateBytesParam("REC0", item.Serialize());
             p.CreateBytesParam("ExtendedInfo", list.Serialize());
         }},
        {"TCommCommandUserGroupDataList", [](TCommParams& p) {
             p.CreateBytesParam("Groups", InflationBomb());
             p.CreateBytesParam("ExtendedInfo", HostileCount("CO", 2000000000));
         }},
        {"TCommCommandSetUsers", [](TCommParams& p) { p.CreateBytesParam("Users", HostileCount("CO", -1)); }},
        {"TCommCommandUser", [](TCommParams& p) {
             p.CreateIntegerParam("RegistrationError", 1000);
             p.CreateBytesParam("Data", TBytes(65536, 0x07));
         }},
        {"TCommCommandDomainUserDataList", [](TCommParams& p) {
             p.CreateIntegerParam("Error", 99);
             p.CreateBytesParam("List", InflationBomb());
         }},
        {"TCommCommandAnalyticsConfigurationDataList", [](TCommParams& p) { p.CreateBytesParam("List", InflationBomb()); }},
        {"TCommCommandAnalyticsConfigurationStatus",
         [](TCommParams& p) { p.CreateBytesParam("StatusList", ZCompressBytes(HostileCount("CO", 2000000000))); }},
        {"TCommCommandAnalyticsConfigurationCameraList",
         [](TCommParams& p) { p.CreateBytesParam("Cameras", TBytes{0x78, 0x9C, 0xFF, 0xFF}); }},
        {"TCommCommandAnalyticsNetworkNames", [](TCommParams& p) { p.CreateBytesParam("Networks", HostileCount("CO", -1)); }},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList", [](TCommParams& p) {
             TCommParams list;
             list.CreateIntegerParam("Width", 640);
             list.CreateIntegerParam("Height", 480);
             list.CreateIntegerParam("CO", 2000000000);
             p.CreateBytesParam("ObjectsList", list.Serialize());
         }},
        {"TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent", [](TCommParams& p) {
             p.CreateIntegerParam("EventType", 37);
             p.CreateBytesParam("Event", TBytes(4096, 0xFF));
         }},
        {"TCommCommandAnalyticsConfiguration", [](TCommParams& p) {
             p.CreateIntegerParam("RegistrationError", 1000);
             p.CreateBytesParam("Data", TBytes(65536, 0x07));
         }},
        {"TCommCommandEventList",
         [](TCommParams& p) { p.CreateBytesParam("Events", ZCompressBytes(HostileCount("CO", 2000000000))); }},
        {"TCommCommandAudioOutputDeviceGroupDataList", [](TCommParams& p) { p.CreateBytesParam("List", InflationBomb()); }},
        {"TCommCommandSetCameras",
         [](TCommParams& p) { p.CreateBytesParam("Cameras", ZCompressBytes(HostileCount("CO", 2000000000))); }},
        {"TCommCommandCamerasStatus", [](TCommParams& p) { p.CreateBytesParam("Cameras", InflationBomb()); }},
        {"TCommCommandPlaybackTimelineData",
         [](TCommParams& p) { p.CreateBytesParam("Data", ZCompressBytes(HostileCount("CO", 2000000000))); }},
        {"TCommCommandPlaybackArchivedRecords", [](TCommParams& p) { p.CreateBytesParam("Archive", HostileCount("CO", -1)); }},
        {"TCommCommandMCSMobileDeviceList", [](TCommParams& p) { p.CreateBytesParam("List", InflationBomb()); }},
        {"TCommCommandMCSStatus", [](TCommParams& p) {
             p.CreateBytesParam("Status", TBytes(4096, 0xFF));
             p.CreateBytesParam("DeviceConnections", ZCompressBytes(HostileCount("CO", 2000000000)));
         }},
        {"TCommCommandServerDiskUsage", [](TCommParams& p) { p.CreateBytesParam("Usage", HostileCount("CO", 2000000000)); }},
        {"TCommCommandServerInfo", [](TCommParams& p) { p.CreateBytesParam("SlaveConnections", InflationBomb()); }},
        {"TCommCommandLPRConfigurationStatus", [](TCommParams& p) { p.CreateBytesParam("StatusList", InflationBomb()); }},
        {"TCommCommandLPRConfigurationCameraList", [](TCommParams& p) {
             p.CreateBytesParam("Cameras", ZCompressBytes(HostileCount("CO", 2000000000)));
             p.CreateBytesParam("Groups", InflationBomb());
         }},
        {"TCommCommandLPRConfigurationRealTimeMonitorData",
         [](TCommParams& p) { p.CreateBytesParam("Data", HostileCount("PlateListsCount", 2000000000)); }},
        {"TCommCommandLPRNetworkNames", [](TCommParams& p) { p.CreateBytesParam("Networks", HostileCount("CO", -1)); }},
        {"TCommCommandLPRListAddLicensePlate", [](TCommParams& p) {
             p.CreateIntegerParam("ClientID", 1);
             p.CreateBytesParam("Lists", HostileCount("Count", 2000000000));
         }},
        {"TCommCommandLPRListLicensePlates",
         [](TCommParams& p) { p.CreateBytesParam("LicensePlates", TBytes(4096, 0xFF)); }},
        {"TCommCommandAnalyticsObjectsList", [](TCommParams& p) {
             p.CreateStringParam("Name", "x");
             p.CreateBytesParam("List", InflationBomb());
         }},
        {"TCommCommandAnalyticsCounterList", [](TCommParams& p) {
             TCommParams list;
             list.CreateIntegerParam("Width", 1);
             list.CreateIntegerParam("Height", 1);
             list.CreateIntegerParam("CO", 2000000000);
             p.CreateBytesParam("List", ZCompressBytes(list.Serialize()));
         }},
        {"TCommCommandAnalyticsZoneList", [](TCommParams& p) {
             TCommParams list;
             list.CreateIntegerParam("Width", 1);
             list.CreateIntegerParam("Height", 1);
             list.CreateIntegerParam("CO", -3);
             p.CreateBytesParam("List", ZCompressBytes(list.Serialize()));
         }},
        {"TCommCommandAnalyticsCreateSession", [](TCommParams& p) {
             TCommParams zones;
             zones.CreateIntegerParam("CO", 2000000000);
             TCommParams settings;
             settings.CreateBytesParam("ZNS", zones.Serialize());
             TCommParams engine;
             engine.CreateBytesParam("Data", settings.Serialize());
             engine.CreateIntegerParam("WID", 2000000000);
             engine.CreateIntegerParam("HEI", 2000000000);
             engine.CreateIntegerParam("BPP", 2000000000);
             p.CreateStringParam("Name", "x");
             p.CreateIntegerParam("EngineType", 258);
             p.CreateBytesParam("Data", engine.Serialize());
         }},
        {"TCommCommandAnalyticsEvent", [](TCommParams& p) {
             p.CreateStringParam("Name", "x");
             p.CreateIntegerParam("EventType", 13);
             p.CreateBytesParam("Data", TBytes(4096, 0xFF));
         }},
        {"TCommCommandLPRConfigurationDataList", [](TCommParams& p) { p.CreateBytesParam("List", InflationBomb()); }},
        {"TCommCommandSetLPREvent", [](TCommParams& p) { p.CreateBytesParam("Data", InflationBomb()); }},
        {"TCommCommandLPRPlatesDataList",
         [](TCommParams& p) { p.CreateBytesParam("Data", HostileCount("CO", 2000000000)); }},
        {"TCommCommandLPRQueryLicensePlateDataResponse", [](TCommParams& p) {
             p.CreateStringParam("ServerID", "x");
             p.CreateBytesParam("Data", TBytes(4096, 0xFF));
         }},
        {"TCommCommandLPRPlateCategoryGroup", [](TCommParams& p) {
             p.CreateIntegerParam("RegistrationError", 0);
             p.CreateBytesParam("Data", HostileCount("CategoryCount", 2000000000));
         }},
        {"TCommCommandLPRCreateSession", [](TCommParams& p) {
             p.CreateStringParam("Name", "x");
             p.CreateIntegerParam("EngineType", 3);
             TCommParams config;
             config.CreateBytesParam("CountryList", HostileCount("Count", 2000000000));
             p.CreateBytesParam("Data", config.Serialize());
         }},
        {"TCommCommandLPRCreateSession", [](TCommParams& p) {
             p.CreateStringParam("Name", "x");
             p.CreateIntegerParam("EngineType", 3);
             TCommParams config;
             config.CreateBytesParam("CountryList", HostileCount("Count", -5));
             config.CreateBytesParam("IMG", TBytes(64, 0xFF));
             p.CreateBytesParam("Data", config.Serialize());
         }},
        {"TCommCommandLPRProcessSingleFrameResponse", [](TCommParams& p) {
             p.CreateStringParam("Name", "x");
             p.CreateIntegerParam("ErrorCode", 0);
             p.CreateStringParam("RequestID", "not an identifier");
             p.CreateBytesParam("Data", TBytes(4096, 0xFF));
         }},
        {"TCommCommandLPRLicensePlateData", [](TCommParams& p) {
             p.CreateStringParam("Name", "x");
             p.CreateBytesParam("Data", InflationBomb());
         }},
        {"TCommCommandIODevicesStatus",
         [](TCommParams& p) { p.CreateBytesParam("Status", HostileCount("CO", 2000000000)); }},
        {"TCommCommandIODevicesList", [](TCommParams& p) { p.CreateBytesParam("List", HostileCount("CO", -1)); }},
        {"TCommCommandIODeviceData", [](TCommParams& p) { p.CreateBytesParam("Data", TBytes(4096, 0xFF)); }},
        // Failure actions only in the older packed text, which inflates to megabytes.
        {"TCommCommandSetIODeviceData", [](TCommParams& p) {
             TCommParams device;
             for (const char* key : {"GNE", "GNS", "GPT", "IOP", "IOT", "EFFT"}) device.CreateIntegerParam(key, 1);
             device.CreateSingleParam("GLA", 0);
             device.CreateSingleParam("GLO", 0);
             device.CreateStringParam("EFA", BytesToBase64(InflationBomb()));
             p.CreateBytesParam("Data", device.Serialize());
         }},
        {"TCommCommandFailoverServerMonitorsStatus",
         [](TCommParams& p) { p.CreateBytesParam("List", HostileCount("CO", 2000000000)); }},
        {"TCommCommandFailoverServerMonitor", [](TCommParams& p) {
             p.CreateIntegerParam("RegistrationError", 1000);
             p.CreateBytesParam("Data", TBytes(65536, 0x07));
         }},
        {"TCommCommandGlobalEventList", [](TCommParams& p) { p.CreateBytesParam("List", InflationBomb()); }},
        {"TCommCommandSetGlobalEvent", [](TCommParams& p) {
             TCommParams event;
             event.CreateSingleParam("GLA", 0);
             event.CreateSingleParam("GLO", 0);
             event.CreateBytesParam("GEA", HostileCount("Count", -1));
             p.CreateBytesParam("Data", event.Serialize());
         }},
        {"TCommCommandSetServerHealthMonitor", [](TCommParams& p) { p.CreateBytesParam("Data", TBytes(4096, 0xFF)); }},
    };
}

// How long a client that sent them waits for the service's next answer: three rounds take it 8 to 10 s of
// refusals on a loaded two-core machine. A wait, not a bound: the frames' cost is bounded by memory.
constexpr std::chrono::seconds HostileFramesAnswerWait{60};

// Every hostile frame, rounds times over, but for those longer than maxFrameSize (a connection that has not
// logged in is closed by them).
inline void SendHostileRecordFrames(TAdminClient& client, int rounds, size_t maxFrameSize = SIZE_MAX)
{
    const std::vector<THostileFrame> frames = HostileRecordFrames();
    for (int r = 0; r < rounds; ++r)
        for (const THostileFrame& f : frames) {
            TCommParams params;
            f.Fill(params);
            TBytes frame;
            EncodeCommandFrame(f.Command, &params, frame);
            if (frame.size() <= maxFrameSize) client.SendRaw(frame);
        }
}

} // namespace fc::test
