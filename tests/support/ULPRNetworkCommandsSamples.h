// The plate-recognition server's session commands as table rows: each command filled with values other than
// its defaults and the layout its save writes.
#pragma once

#include "RecordFamilySamples.h"
#include "ULPRLibraryNeuralLabs.h"
#include "ULPRNetworkCommands.h"

#include <memory>

namespace fc::test {

// A recognition whose picture has been through the JPEG codec once, so it saves the same bytes however often
// it is carried.
inline std::unique_ptr<TLPRLicensePlateData> SamplePlate()
{
    // Every field set here differs from a fresh record, so a field that the save and load below
    // drops shows up as a difference in the saved bytes.
    TLPRLicensePlateData plate;
    plate.DateTime = 46000.25;
    plate.LicensePlate = "ABC1D23";
    plate.Data.SetDefaults();
    plate.Data.LicensePlate = "ABC1D23";
    plate.Data.Country = "BR";
    plate.Data.Speed = 42;
    plate.Picture.SetSize(16, 16);
    plate.Picture.Fill(RGBColor(128, 128, 128));
    // The plate is saved and loaded into a fresh record made by CreateLPRLicensePlateData, and
    // that loaded copy is returned, not the local one; a failed load is flagged by EXPECT_TRUE,
    // but the copy is still returned.
    auto settled = CreateLPRLicensePlateData();
    EXPECT_TRUE(settled->Deserialize(plate.Serialize()));
    return settled;
}

// Server settings with non-default values in each group, shared by the get-config and set-config
// rows so both save the same nested block.
inline TLPRServerConfig SampleLPRServerConfig()
{
    TLPRServerConfig c;
    c.General = {"Plant", "typed", true};
    // The inner braces fill a nested group of the TCP settings in member order, so reordering that
    // struct's members changes which field each of these values lands in.
    c.TCP = {7300, {true, 7301, "HIGH", "X25519", sslVerTLS1_2, sslVerTLS1_3}};
    c.Sensors = {4, 2};
    return c;
}

// A NeuralLabs engine configuration, handed back through the base configuration pointer that the
// create-session command carries; defaults are applied first, so only the few fields set after
// them differ.
inline std::unique_ptr<TCustomLPRConfigurationData> SampleNeuralLabsConfiguration()
{
    auto e = std::make_unique<TLPRConfigurationDataNeuralLabs>();
    e->SetDefaults();
    e->Image.Resize = {true, 800, 600};
    e->Options.RLP.RTT = 90;
    // Two country entries, each a number paired with a code, so the saved list holds more than one
    // element.
    e->CountryList = {{55, "BR"}, {1, "US"}};
    return e;
}

inline TWireSamples LPRNetworkCommandsSamples()
{
    using namespace ULPRTypes;
    using namespace ULPRNetworkCommands;
    // Each row gives the command's wire name, fills a fresh command through the lambda, and states
    // the expected layout as space-separated Name:Type pairs in save order; commands with no
    // fields have an empty layout.
    return {
        Sample<TCommCommandLPRLoginRequired>("TCommCommandLPRLoginRequired", [](auto& c) {
            c.NOnce = "n1";
            c.Version = "5.1";
        }, "NOnce:String Version:String"),
        Sample<TCommCommandLPRLogin>("TCommCommandLPRLogin", [](auto& c) {
            c.Admin = true;
            c.Username = "ana";
            c.CNOnce = "c1";
            c.Auth = "digest";
            c.Version = "5.1";
        }, "Admin:String Username:String CNOnce:String Auth:String Version:String"),
        Sample<TCommCommandLPRLoginResponse>("TCommCommandLPRLoginResponse", [](auto& c) {
            // Enum fields take members other than their defaults, and the layout shows the type
            // each one is saved as: Level goes as String, while EngineType in the create-session
            // row goes as Integer.
            c.Level = lalAdmin;
            c.OK = true;
        }, "Level:String OK:String"),
        Sample<TCommCommandLPRPing>("TCommCommandLPRPing", [](auto&) {}, ""),
        Sample<TCommCommandLPRPong>("TCommCommandLPRPong", [](auto&) {}, ""),
        Sample<TCommCommandLPRGetServerHealth>("TCommCommandLPRGetServerHealth", [](auto&) {}, ""),
        Sample<TCommCommandLPRServerHealth>("TCommCommandLPRServerHealth", [](auto& c) {
            // Nested records such as ServerHealth and ServerInfo are each saved as a single Bytes
            // field, so only their top-level names appear in the layout.
            c.ServerHealth = {37, 60, 21.5};
            c.ServerInfo.Version.Version = "5.1";
            c.ServerInfo.UpTime = 3600;
            c.ServerInfo.MasterStatus = "alone";
        }, "ServerHealth:Bytes ServerInfo:Bytes"),
        Sample<TCommCommandLPRGetServerConfig>("TCommCommandLPRGetServerConfig", [](auto&) {}, ""),
        Sample<TCommCommandLPRServerConfig>("TCommCommandLPRServerConfig", [](auto& c) {
            c.ServerConfig = SampleLPRServerConfig();
            c.NetworkNames = "Plant,Yard";
        }, "ServerConfig:Bytes NetworkNames:String"),
        Sample<TCommCommandLPRSetServerConfig>("TCommCommandLPRSetServerConfig",
                                               [](auto& c) { c.ServerConfig = SampleLPRServerConfig(); },
                                               "ServerConfig:Bytes"),
        Sample<TCommCommandLPRSetServerConfigResponse>("TCommCommandLPRSetServerConfigResponse",
                                                       [](auto& c) { c.OK = true; }, "OK:String"),
        Sample<TCommCommandLPRResetAdminPassword>("TCommCommandLPRResetAdminPassword", [](auto&) {}, ""),
        Sample<TCommCommandLPRResetAdminPasswordResponse>("TCommCommandLPRResetAdminPasswordResponse",
                                                          [](auto& c) { c.OK = true; }, "OK:String"),
        Sample<TCommCommandLPRCreateSession>("TCommCommandLPRCreateSession", [](auto& c) {
            c.Name = "gate";
            c.EngineType = lprNeuralLabs;
            c.Data = SampleNeuralLabsConfiguration();
        }, "Name:String EngineType:Integer Data:Bytes"),
        Sample<TCommCommandLPRCreateSessionResponse>("TCommCommandLPRCreateSessionResponse", [](auto& c) {
            c.Name = "gate";
            // ResponseCode and SessionErrorCode are both saved as String here, while ErrorCode in
            // the single-frame response is saved as Integer.
            c.ResponseCode = crcErrorInitializingSession;
            c.SessionErrorCode = lsLibraryError;
        }, "Name:String ResponseCode:String SessionErrorCode:String"),
        Sample<TCommCommandLPRDeleteSession>("TCommCommandLPRDeleteSession", [](auto& c) { c.Name = "gate"; },
                                             "Name:String"),
        Sample<TCommCommandLPRDeleteSessionResponse>("TCommCommandLPRDeleteSessionResponse", [](auto& c) {
            c.Name = "gate";
            c.OK = true;
        }, "Name:String OK:String"),
        Sample<TCommCommandLPRClearSessions>("TCommCommandLPRClearSessions", [](auto&) {}, ""),
        Sample<TCommCommandLPRClearSessionsResponse>("TCommCommandLPRClearSessionsResponse",
                                                     [](auto& c) { c.OK = true; }, "OK:String"),
        Sample<TCommCommandLPRSessionReady>("TCommCommandLPRSessionReady", [](auto& c) { c.Name = "gate"; },
                                            "Name:String"),
        Sample<TCommCommandLPRSessionInputData>("TCommCommandLPRSessionInputData", [](auto& c) {
            c.Name = "gate";
            c.Timestamp = 46000.125;
            c.FrameType = 102;
            // FrameData is an arbitrary five-byte payload; the layout only checks that it is
            // carried as Bytes after the Integer frame type.
            c.FrameData = {0, 0, 0, 1, 0x65};
        }, "Name:String Timestamp:Double FrameType:Integer FrameData:Bytes"),
        Sample<TCommCommandLPRSessionInputDataResponse>("TCommCommandLPRSessionInputDataResponse", [](auto& c) {
            c.Name = "gate";
            c.ResponseCode = sidErrorSessionNotFound;
            c.SessionErrorCode = lsNotInitialized;
        }, "Name:String ResponseCode:String SessionErrorCode:String"),
        Sample<TCommCommandLPRSessionRecognizeLicensePlate>("TCommCommandLPRSessionRecognizeLicensePlate",
                                                            [](auto& c) { c.Name = "gate"; }, "Name:String"),
        Sample<TCommCommandLPRSessionExternalSensorControl>("TCommCommandLPRSessionExternalSensorControl",
                                                            [](auto& c) {
                                                                c.Name = "gate";
                                                                c.Action = lpesStop;
                                                            },
                                                            "Name:String Action:String"),
        Sample<TCommCommandLPRSessionProcessSingleFrame>("TCommCommandLPRSessionProcessSingleFrame", [](auto& c) {
            c.Name = "gate";
            // Request IDs come from SampleKEVA with different arguments here and in the response
            // row, so the two rows never share a value.
            c.RequestID = SampleKEVA(40);
            c.Timestamp = 46000.5;
            c.FrameType = 100;
            c.FrameData = {0xFF, 0xD8, 0xFF};
        }, "Name:String RequestID:String Timestamp:Double FrameType:Integer FrameData:Bytes"),
        Sample<TCommCommandLPRLicensePlateData>("TCommCommandLPRLicensePlateData", [](auto& c) {
            c.Name = "gate";
            // The plate is the copy from SamplePlate that has already been through the codec, so
            // this Data field saves the same bytes each time it is built.
            c.Data = SamplePlate();
        }, "Name:String Data:Bytes"),
        Sample<TCommCommandLPRProcessSingleFrameResponse>("TCommCommandLPRProcessSingleFrameResponse", [](auto& c) {
            c.Name = "gate";
            c.RequestID = SampleKEVA(41);
            c.ErrorCode = lsErrorDecoding;
            // Data again comes from SamplePlate, next to a non-default error code that is saved as
            // Integer.
            c.Data = SamplePlate();
        }, "Name:String RequestID:String ErrorCode:Integer Data:Bytes"),
    };
}

} // namespace fc::test
