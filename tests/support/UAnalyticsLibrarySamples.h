// The analytics configuration commands as sample rows: each command filled with values other than its
// defaults, and the layout its save writes.
#pragma once

#include "RecordFamilySamples.h"
#include "UAnalyticsLibrary.h"

#include <memory>

namespace fc::test {

// Builds sample rows for the analytics configuration commands. AnalyticsConfigurationSamples
// returns one Sample per command, giving the command's type, its name as text, a lambda that fills
// its fields, and a layout string of space-separated Name:Type pairs. The Sample... functions
// above it build the nested values those lambdas assign, so several commands share one
// configuration, event set and monitor item. Many values sit at the edges of their types: a
// negative offset, numbers past the 32-bit range and doubles whose fractions are exact in binary.
// AddSized fills the three real-time monitor lists alike, setting their frame size before adding
// items.
inline TEventActions SampleEventActions(const String& Who)
{
    TEventActions a;
    a.Actions = {1, 2, 3};
    a.Receivers.UserGroups = "Operators";
    // Who is the only field that differs between the Failure and Restored actions below ("ana"
    // versus "rui"), so the two can be told apart after a round trip.
    a.Receivers.Users = Who;
    return a;
}

inline TAnalyticsConfigurationDataEvents SampleAnalyticsConfigurationEvents()
{
    TAnalyticsConfigurationDataEvents e;
    // Failure takes four members and Restored three, assigned in declaration order, so a change to
    // either struct's member count or order breaks these initializers or shifts values into other
    // fields.
    e.Communication.Failure = {true, 30, true, SampleEventActions("ana")};
    e.Communication.Restored = {true, true, SampleEventActions("rui")};
    return e;
}

inline TAnalyticsConfigurationData SampleAnalyticsConfiguration(const String& Name)
{
    TAnalyticsConfigurationData d;
    d.Active = true;
    d.Name = Name;
    d.Description = "front " + Name;
    d.Camera = "Gate";
    d.ProcessingType = UAnalyticsTypes::apEdgeServer;
    // The nested {aaConditionalByPreset, {4}} fills ServerData's last member by position, like the
    // rest of this aggregate.
    d.ServerData = {"Main", "Site A", true, UAnalyticsTypes::atVCA,
                    {UAnalyticsTypes::aaConditionalByPreset, {4}}};
    // "cam-7" here matches AnalyticsCameraID in SampleAnalyticsCameraConnection, so both rows
    // carry the same camera identifier.
    d.EdgeServerData = {"box", "2.1", "10.0.0.9", 8443, true, "admin", "secret", "cam-7"};
    d.ConfigData = {9, 8, 7};
    d.OperationSchedule = {1, 0, 1};
    d.UserRights = "ana=1";
    d.UserGroupRights = "Operators=1";
    // Negative, so a field that kept only unsigned values would change it: -250 must come back as
    // -250.
    d.Options.MetadataOffset = -250;
    d.Events = SampleAnalyticsConfigurationEvents();
    return d;
}

inline TAnalyticsConfigurationStatus SampleAnalyticsStatus(const String& Name)
{
    // 5000000000 is above both 2147483647 and 4294967295, so it keeps its value only in a 64-bit
    // member; which member gets it depends on the struct's declaration order.
    return {Name, "Gate", "front", "Main", 15, 5000000000LL, 42, true, "Running", "10.0.0.9", "Site A", 3,
            {"10.0.0.20", 1, 2, 3, 4}};
}

inline TCameraConnectionData SampleAnalyticsCameraConnection()
{
    TCameraConnectionData d;
    d.Name = "Gate";
    d.Model = "M1";
    d.Address = "10.0.0.7";
    d.Port = 554;
    d.UseSSL = true;
    d.User = "viewer";
    d.Timeout = 9000;
    d.AnalyticsCameraID = "cam-7";
    d.AnalyticsProcessType = 2;
    return d;
}

// Sets the list's FWidth and FHeight, then adds each item in the order given. TItem is deduced
// from the initializer list, so every item must be the same pointer type:
// {SampleAnalyticsObject(1), SampleAnalyticsObject(2)} deduces TAnalyticsObject. No item is
// deleted here.
template <class TList, class TItem>
void AddSized(TList& List, int32_t Width, int32_t Height, std::initializer_list<TItem*> Items)
{
    List.FWidth = Width;
    List.FHeight = Height;
    for (TItem* item : Items) List.Add(item);
}

inline TAnalyticsObject* SampleAnalyticsObject(int32_t ID)
{
    auto* o = new TAnalyticsObject();
    o->FID = ID;
    o->FPosition = {1, 2, 30, 40};
    o->FAlarmed = true;
    // A two-point trail and one classification property, so the object's nested collections are
    // not empty.
    o->FTrail = {{1, 1}, {2, 3}};
    o->FProperties.Add(new TAnalyticsObjectPropertyClassification(7, "Person"));
    return o;
}

inline TAnalyticsCounter* SampleAnalyticsCounter(int32_t ID)
{
    auto* c = new TAnalyticsCounter();
    c->FID = ID;
    c->FName = "In";
    c->FValue = 12;
    c->FPosition = {5, 6, 7, 8};
    // 0xFF0000 and the zone's 0x00FF00 have bits set in different bytes, so a byte-order swap
    // while saving would change the value.
    c->FColor = 0xFF0000;
    return c;
}

inline TAnalyticsZone* SampleAnalyticsZone(int32_t ID)
{
    auto* z = new TAnalyticsZone();
    z->FID = ID;
    z->FName = "Door";
    z->FColor = 0x00FF00;
    z->FZoneStyle = UAnalyticsTypes::azsPolygon;
    // Three points, so the polygon has more than the two points of a line.
    z->FPoints = {{0, 0}, {10, 0}, {10, 10}};
    return z;
}

inline std::unique_ptr<TAnalyticsEvent> SampleFaceDetectionEvent()
{
    // Built as the face detection type but returned as the base TAnalyticsEvent. The row that uses
    // it lists EventType in its layout, a field its lambda does not set.
    auto e = std::make_unique<TAnalyticsEventFaceDetection>();
    e->FID = 21;
    // 0.25 and 0.5 are exact binary fractions, so these doubles compare equal after any round trip
    // that keeps all 64 bits.
    e->FStartTime = 46000.25;
    e->FEndTime = 46000.5;
    e->FZoneName = "Door";
    e->FObjectClass = "Person";
    e->FStatus = 2;
    e->FJPEGData = {0xFF, 0xD8, 0xFF, 0xD9};
    e->FRect = {3, 4, 50, 60};
    return e;
}

inline TWireSamples AnalyticsConfigurationSamples()
{
    return {
        Sample<TCommCommandGetAnalyticsConfigurationList>("TCommCommandGetAnalyticsConfigurationList",
            [](auto& c) { c.AllRecords = true; }, "AllRecords:String"),
        Sample<TCommCommandAnalyticsConfigurationList>("TCommCommandAnalyticsConfigurationList", [](auto& c) {
            c.List.Add({SampleKEVA(40), "Door watch", "front", {}});
        }, "List:Bytes"),
        Sample<TCommCommandGetAnalyticsConfigurationDataList>("TCommCommandGetAnalyticsConfigurationDataList",
            [](auto& c) { c.AllRecords = true; }, "AllRecords:String"),
        Sample<TCommCommandAnalyticsConfigurationDataList>("TCommCommandAnalyticsConfigurationDataList", [](auto& c) {
            // Two configurations with different names, so the saved list holds more than one
            // entry.
            c.List.Add(SampleAnalyticsConfiguration("Door watch"));
            c.List.Add(SampleAnalyticsConfiguration("Yard watch"));
        }, "List:Bytes"),
        Sample<TCommCommandGetAnalyticsConfiguration>("TCommCommandGetAnalyticsConfiguration", [](auto& c) {
            c.Name = "Door watch";
            c.Admin = true;
        }, "Name:String Admin:String"),
        Sample<TCommCommandAnalyticsConfiguration>("TCommCommandAnalyticsConfiguration", [](auto& c) {
            c.Data = SampleAnalyticsConfiguration("Door watch");
            // RegistrationError is laid out as Integer here but as String in the OK command below.
            // Each layout string describes its own command's save.
            c.RegistrationError = reNoRights;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetAnalyticsConfiguration>("TCommCommandSetAnalyticsConfiguration",
            [](auto& c) { c.Data = SampleAnalyticsConfiguration("Door watch"); }, "Data:Bytes"),
        Sample<TCommCommandDelAnalyticsConfigurations>("TCommCommandDelAnalyticsConfigurations",
            [](auto& c) { c.Configurations = "Door watch,Yard watch"; }, "Configurations:String"),
        Sample<TCommCommandAnalyticsConfigurationOK>("TCommCommandAnalyticsConfigurationOK",
            [](auto& c) { c.RegistrationError = reObjectNotFound; }, "RegistrationError:String"),
        Sample<TCommCommandSetAnalyticsConfigurationActive>("TCommCommandSetAnalyticsConfigurationActive",
            [](auto& c) {
                c.Active = true;
                c.Configurations = "Door watch";
            }, "Active:String Configurations:String"),
        Sample<TCommCommandSetAnalyticsConfigurationOperationScheduling>(
            "TCommCommandSetAnalyticsConfigurationOperationScheduling", [](auto& c) {
                c.Configurations = "Door watch";
                // {1, 1, 0} differs from the configuration's own OperationSchedule {1, 0, 1}, so
                // the two cannot be confused.
                c.Schedule = {1, 1, 0};
            }, "Configurations:String Schedule:Bytes"),
        Sample<TCommCommandSetAnalyticsConfigurationsOptions>("TCommCommandSetAnalyticsConfigurationsOptions",
            [](auto& c) {
                c.AnalyticsConfigurations = "Door watch";
                // 120 differs from the -250 in SampleAnalyticsConfiguration, keeping this options
                // value apart from the one inside the full configuration.
                c.Data.MetadataOffset = 120;
            }, "AnalyticsConfigurations:String Data:Bytes"),
        Sample<TCommCommandSetAnalyticsConfigurationsEvents>("TCommCommandSetAnalyticsConfigurationsEvents",
            [](auto& c) {
                c.AnalyticsConfigurations = "Door watch";
                c.Data = SampleAnalyticsConfigurationEvents();
            }, "AnalyticsConfigurations:String Data:Bytes"),
        Sample<TCommCommandSetAnalyticsConfigurationObjectsRights>(
            "TCommCommandSetAnalyticsConfigurationObjectsRights", [](auto& c) {
                c.AnalyticsConfigurations = "Door watch";
                c.RegistrationAction = tdNegar;
                c.ObjectType = soUserGroup;
                c.Selected = "Operators";
            }, "AnalyticsConfigurations:String RegistrationAction:String ObjectType:String Selected:String"),
        Sample<TCommCommandGetAnalyticsConfigurationStatus>("TCommCommandGetAnalyticsConfigurationStatus",
            [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsConfigurationStatus>("TCommCommandAnalyticsConfigurationStatus", [](auto& c) {
            c.StatusList.Add(SampleAnalyticsStatus("Door watch"));
        }, "StatusList:Bytes"),
        Sample<TCommCommandGetAnalyticsConfigurationCameraList>("TCommCommandGetAnalyticsConfigurationCameraList",
            [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsConfigurationCameraList>("TCommCommandAnalyticsConfigurationCameraList",
            [](auto& c) { c.Cameras.Add({"Gate", "M1", "1.2", "Main,Low", "1,2"}); }, "Cameras:Bytes"),
        Sample<TCommCommandGetAnalyticsConfigurationCameraConnectionData>(
            "TCommCommandGetAnalyticsConfigurationCameraConnectionData", [](auto& c) {
                c.CameraName = "Gate";
                c.MediaProfile = "Main";
            }, "CameraName:String MediaProfile:String"),
        Sample<TCommCommandAnalyticsConfigurationCameraConnectionData>(
            "TCommCommandAnalyticsConfigurationCameraConnectionData",
            [](auto& c) { c.Data = SampleAnalyticsCameraConnection(); }, "Data:Bytes"),
        Sample<TCommCommandSetAnalyticsConfigurationRealTimeMonitor>(
            "TCommCommandSetAnalyticsConfigurationRealTimeMonitor", [](auto& c) { c.Name = "Door watch"; },
            "Name:String"),
        Sample<TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse>(
            "TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse",
            [](auto& c) { c.ResponseCode = UAnalyticsLibrary::amrNoRights; }, "ResponseCode:String"),
        Sample<TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList>(
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList",
            [](auto& c) { AddSized(c.ObjectsList, 640, 480, {SampleAnalyticsObject(1), SampleAnalyticsObject(2)}); },
            "ObjectsList:Bytes"),
        Sample<TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList>(
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList",
            [](auto& c) { AddSized(c.CounterList, 640, 480, {SampleAnalyticsCounter(1)}); }, "CounterList:Bytes"),
        Sample<TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList>(
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList",
            [](auto& c) { AddSized(c.ZoneList, 640, 480, {SampleAnalyticsZone(1)}); }, "ZoneList:Bytes"),
        Sample<TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent>(
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent",
            [](auto& c) { c.Event = SampleFaceDetectionEvent(); }, "EventType:Integer Event:Bytes"),
        Sample<TCommCommandAnalyticsConfigurationSetCounter>("TCommCommandAnalyticsConfigurationSetCounter",
            [](auto& c) {
                c.Name = "Door watch";
                c.ID = 3;
                // The top bit is set: read as a signed 32-bit integer this is -16, as unsigned
                // 4294967280, under a layout that says Integer.
                c.Value = 0xFFFFFFF0u;
            }, "Name:String ID:Integer Value:Integer"),
        Sample<TCommCommandGetAnalyticsNetworkNames>("TCommCommandGetAnalyticsNetworkNames", [](auto&) {}, ""),
        Sample<TCommCommandAnalyticsNetworkNames>("TCommCommandAnalyticsNetworkNames", [](auto& c) {
            c.Networks.Add("Site A");
            // Two network names, so the list is not a single entry.
            c.Networks.Add("Site B");
        }, "Networks:Bytes"),
        Sample<TCommCommandGetAnalyticsConfigurationOptions>("TCommCommandGetAnalyticsConfigurationOptions",
            [](auto&) {}, ""),
        Sample<TCommCommandSetAnalyticsConfigurationOptions>("TCommCommandSetAnalyticsConfigurationOptions",
            [](auto& c) { c.Data.Database = {true, 30}; }, "Data:Bytes"),
        Sample<TCommCommandAnalyticsConfigurationOptions>("TCommCommandAnalyticsConfigurationOptions",
            [](auto& c) { c.Data.Database = {true, 45}; }, "Data:Bytes"),
        Sample<TCommCommandAnalyticsConfigurationOptionsOK>("TCommCommandAnalyticsConfigurationOptionsOK",
            [](auto&) {}, ""),
    };
}

} // namespace fc::test
