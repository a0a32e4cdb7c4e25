// The analytics session commands as sample rows: each command filled with values other than its defaults,
// and the layout its save writes.
#pragma once

#include "UAnalyticsLibrarySamples.h"
#include "UAnalyticsNetworkCommands.h"
#include "UTAnalyticsEngineVCA.h"

#include <memory>

namespace fc::test {

// Builds sample rows for the analytics session commands, the same way as
// AnalyticsConfigurationSamples. AnalyticsNetworkSamples returns one Sample per command, with its
// name, a fill lambda and its layout string. The Sample... functions here build the nested server
// configuration, server info, VCA engine data and event. The list commands reuse AddSized and the
// object, counter and zone builders from UAnalyticsLibrarySamples.h. Values include unsigned
// numbers with the top bit set, a count above 32 bits and doubles with exactly representable
// fractions.
inline TAnalyticsServerConfig SampleAnalyticsServerConfig()
{
    TAnalyticsServerConfig c;
    c.General = {"Site A", "admin-pass", true};
    c.TCP.Port = 9100;
    // Filled by position: enabled, port, the two text settings, then the version range from
    // sslVerTLS1_2 up to sslVerMax.
    c.TCP.SSL = {true, 9443, "HIGH", "X25519", sslVerTLS1_2, sslVerMax};
    return c;
}

inline TServerInfo SampleServerInfo()
{
    TServerInfo i;
    i.Version.Version = "3.2.1";
    // The top bit is set: as a signed 32-bit integer 0xFFFFFF00 reads -256.
    i.UpTime = 0xFFFFFF00u;
    i.LocalDateTime = 46000.5;
    i.UTCDateTime = 46000.625;
    i.ServerType = msSlave;
    i.MasterStatus = "connected";
    i.Usage.GlobalCPU = 40;
    // Above 4294967295, so it survives only in a 64-bit field.
    i.Usage.InputTraffic = 5000000000LL;
    // Assigned {} first, so InProgress and Camera are the only members set by hand on top of it.
    i.Archiving = {};
    i.Archiving.InProgress = true;
    i.Archiving.Camera = "Gate";
    i.DatabaseStatus = "ok";
    return i;
}

inline std::unique_ptr<TAnalyticsEngineConfigurationDataVCA> SampleVCAEngineData()
{
    auto d = std::make_unique<TAnalyticsEngineConfigurationDataVCA>();
    // SetDefaults runs first, so every member not changed below holds what it sets. The zone is
    // made the same way before it is copied in.
    d->FData.SetDefaults();
    d->FData.Tamper.Active = true;
    TAnalyticsVCAZone zone;
    zone.SetDefaults();
    zone.ID = 2;
    zone.Name = "Door";
    zone.Points = {{1, 2}, {30, 40}};
    // The zone is copied into a one-element vector, so changing the local zone after this line
    // would not reach the data.
    d->FData.Zones.Zones = {zone};
    d->FWidth = 640;
    d->FHeight = 480;
    d->FBitsPerPixel = 24;
    return d;
}

inline std::unique_ptr<TAnalyticsEvent> SampleAbandonedObjectEvent()
{
    // Only FStartTime is set, unlike the face detection sample that also sets FEndTime.
    auto e = std::make_unique<TAnalyticsEventAbandonedObject>();
    e->FID = 8;
    e->FStartTime = 46000.25;
    e->FZoneName = "Hall";
    e->FJPEGData = {0xFF, 0xD8, 0x01, 0xFF, 0xD9};
    e->FRect = {10, 20, 110, 220};
    return e;
}

inline TWireSamples AnalyticsNetworkSamples()
{
    using namespace UAnalyticsNetworkCommands;
    using namespace UAnalyticsTypes;
    return {
        Sample<TCommCommandAnalyticsLoginRequired>("TCommCommandAnalyticsLoginRequired", [](auto& c) {
            c.NOnce = "n-123";
            c.Version = "3.2";
        }, "NOnce:String Version:String"),
        Sample<TCommCommandAnalyticsLogin>("TCommCommandAnalyticsLogin", [](auto& c) {
            c.Admin = true;
            c.Username = "ana";
            c.CNOnce = "c-9";
            c.Auth = "digest";
            c.Version = "3.2";
        }, "Admin:String Username:String CNOnce:String Auth:String Version:String"),
        Sample<TCommCommandAnalyticsLoginResponse>("TCommCommandAnalyticsLoginResponse", [](auto& c) {
            // OK is set before Level, yet the layout lists Level first. The layout follows the
            // save's order, not the order of this lambda.
            c.OK = true;
            c.Level = aalControl;
        }, "Level:String OK:String"),
        Sample<TCommCommandAnalyticsPing>("TCommCommandAnalyticsPing", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsPong>("TCommCommandAnalyticsPong", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsGetServerHealth>("TCommCommandAnalyticsGetServerHealth", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsServerHealth>("TCommCommandAnalyticsServerHealth", [](auto& c) {
            c.ServerHealth = {55, 70, 42.5};
            c.ServerInfo = SampleServerInfo();
        }, "ServerHealth:Bytes ServerInfo:Bytes"),
        Sample<TCommCommandAnalyticsGetServerConfig>("TCommCommandAnalyticsGetServerConfig", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsServerConfig>("TCommCommandAnalyticsServerConfig", [](auto& c) {
            c.ServerConfig = SampleAnalyticsServerConfig();
            c.NetworkNames = "Site A,Site B";
        }, "ServerConfig:Bytes NetworkNames:String"),
        Sample<TCommCommandAnalyticsSetServerConfig>("TCommCommandAnalyticsSetServerConfig",
            [](auto& c) { c.ServerConfig = SampleAnalyticsServerConfig(); }, "ServerConfig:Bytes"),
        Sample<TCommCommandAnalyticsSetServerConfigResponse>("TCommCommandAnalyticsSetServerConfigResponse",
            [](auto& c) { c.OK = true; }, "OK:String"),
        Sample<TCommCommandAnalyticsResetAdminPassword>("TCommCommandAnalyticsResetAdminPassword", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsResetAdminPasswordResponse>("TCommCommandAnalyticsResetAdminPasswordResponse",
            [](auto& c) { c.OK = true; }, "OK:String"),
        Sample<TCommCommandAnalyticsCreateSession>("TCommCommandAnalyticsCreateSession", [](auto& c) {
            c.Name = "Door watch";
            // Only Name and Data are set, while the layout also lists EngineType between them.
            c.Data = SampleVCAEngineData();
        }, "Name:String EngineType:Integer Data:Bytes"),
        Sample<TCommCommandAnalyticsCreateSessionResponse>("TCommCommandAnalyticsCreateSessionResponse",
            [](auto& c) {
                c.Name = "Door watch";
                c.ResponseCode = crcErrorInitializingSession;
                c.SessionErrorCode = seLibraryError;
            }, "Name:String ResponseCode:String SessionErrorCode:String"),
        Sample<TCommCommandAnalyticsDeleteSession>("TCommCommandAnalyticsDeleteSession",
            [](auto& c) { c.Name = "Door watch"; }, "Name:String"),
        Sample<TCommCommandAnalyticsDeleteSessionResponse>("TCommCommandAnalyticsDeleteSessionResponse",
            [](auto& c) {
                c.Name = "Door watch";
                c.OK = true;
            }, "Name:String OK:String"),
        Sample<TCommCommandAnalyticsClearSessions>("TCommCommandAnalyticsClearSessions", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsClearSessionsResponse>("TCommCommandAnalyticsClearSessionsResponse",
            [](auto& c) { c.OK = true; }, "OK:String"),
        Sample<TCommCommandAnalyticsSessionReady>("TCommCommandAnalyticsSessionReady",
            [](auto& c) { c.Name = "Door watch"; }, "Name:String"),
        Sample<TCommCommandAnalyticsSessionInputData>("TCommCommandAnalyticsSessionInputData", [](auto& c) {
            c.Name = "Door watch";
            // 0.75 is an exact binary fraction, so the timestamp compares equal after a round trip
            // that keeps the whole double.
            c.Timestamp = 46000.75;
            c.FrameType = 100;
            c.FrameData = {0, 0, 0, 1, 0x67, 0x42};
        }, "Name:String Timestamp:Double FrameType:Integer FrameData:Bytes"),
        Sample<TCommCommandAnalyticsSessionInputDataResponse>("TCommCommandAnalyticsSessionInputDataResponse",
            [](auto& c) {
                c.Name = "Door watch";
                c.ResponseCode = sidErrorSessionError;
                c.SessionErrorCode = seErrorDecoding;
            }, "Name:String ResponseCode:String SessionErrorCode:String"),
        Sample<TCommCommandAnalyticsSessionSetCounter>("TCommCommandAnalyticsSessionSetCounter", [](auto& c) {
            c.Name = "Door watch";
            c.ID = 4;
            // As a signed 32-bit integer 0x80000001 reads -2147483647, the edge of the signed
            // range, under an Integer layout.
            c.Value = 0x80000001u;
        }, "Name:String ID:Integer Value:Integer"),
        Sample<TCommCommandAnalyticsObjectsList>("TCommCommandAnalyticsObjectsList", [](auto& c) {
            c.Name = "Door watch";
            // IDs 3 then 1, added in that order rather than ascending.
            AddSized(c.List, 640, 480, {SampleAnalyticsObject(3), SampleAnalyticsObject(1)});
        }, "Name:String List:Bytes"),
        Sample<TCommCommandAnalyticsCounterList>("TCommCommandAnalyticsCounterList", [](auto& c) {
            c.Name = "Door watch";
            AddSized(c.List, 320, 240, {SampleAnalyticsCounter(2)});
        }, "Name:String List:Bytes"),
        Sample<TCommCommandAnalyticsZoneList>("TCommCommandAnalyticsZoneList", [](auto& c) {
            c.Name = "Door watch";
            // 320 by 240 here against 640 by 480 in the configuration samples, so the two command
            // families use different frame sizes.
            AddSized(c.List, 320, 240, {SampleAnalyticsZone(5)});
        }, "Name:String List:Bytes"),
        Sample<TCommCommandAnalyticsEvent>("TCommCommandAnalyticsEvent", [](auto& c) {
            c.Name = "Door watch";
            c.Data = SampleAbandonedObjectEvent();
        }, "Name:String EventType:Integer Data:Bytes"),
    };
}

} // namespace fc::test
