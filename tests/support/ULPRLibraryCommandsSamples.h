// The plate-recognition commands as sample rows: each command filled with values other than its defaults,
// and the layout its save writes.
#pragma once

#include "RecordFamilySamples.h"
#include "ULPRLibraryCommands.h"
#include "ULPRLibraryPlateCommands.h"

namespace fc::test {

// Builds one status entry in which every field differs from its default. The name comes from the
// caller, so the Gate and Dock entries differ.
inline TLPRConfigurationStatus SampleLPRStatus(const String& Name)
{
    TLPRConfigurationStatus s;
    s.Name = Name;
    s.Description = "north gate";
    s.Camera = "Gate";
    s.MediaProfile = "High";
    s.FPS = 12;
    // 1LL << 36 is 68719476736, well past 32 bits. ActiveTime therefore has to hold 64 bits to
    // keep this value. InactiveTime stays small, at 77.
    s.ActiveTime = 1LL << 36;
    s.InactiveTime = 77;
    s.Working = true;
    s.Status = "running";
    s.Address = "10.0.0.7";
    s.ProcessingNetwork = "eu";
    s.LostFrames = 3;
    // The server group is filled in order: one text member, then four numbers, 1 to 4.
    s.CurrentServer = {"10.0.0.8:9000", 1, 2, 3, 4};
    return s;
}

// Builds one camera entry. The number n feeds the model, the firmware and the group key. For
// example, n = 1 gives "M1", "1.0.1" and SampleKEVA(1).
inline TLPRConfigurationCamera SampleLPRCamera(const String& Camera, int n)
{
    TLPRConfigurationCamera c;
    c.Camera = Camera;
    c.Model = "M" + std::to_string(n);
    c.Firmware = "1.0." + std::to_string(n);
    // This group key matches the one the camera list command passes to
    // TSystemObjectGroupData::Create, so the camera points at the group listed beside it.
    c.Group = SampleKEVA(n);
    c.MediaProfiles = "High,Low";
    return c;
}

// Builds the options record with every field set. The same record is used for both the set command
// and the reply.
inline TLPRConfigurationOptions SampleLPROptions()
{
    TLPRConfigurationOptions o;
    o.SaveMode = lsmDisk;
    o.SaveLocation = "/srv/plates";
    o.SaveSurroundingCameraImages = true;
    o.ActivateRecordCleaner = true;
    o.RecordCleanerDays = 30;
    o.ResizeImages = true;
    o.ResizeImagesWidth = 640;
    o.ResizeImagesHeight = 480;
    o.ImageBuffer = 8;
    // The middleware group is filled in order: a host text, the port 8080 and a bool.
    o.MiddlewareConfig = {"mw.local", 8080, true};
    // The same enum value is used again by the speed metric command, which writes it as String.
    o.SpeedMetric = smMPh;
    return o;
}

// Builds one realtime monitor record with every field filled. Several of its values come back in
// the category command at the end.
inline TLPRRealtimeMonitorData SampleLPRRealtimeMonitor()
{
    TLPRRealtimeMonitorData d;
    // The fractional part 0.25 means a save that kept only whole numbers would change the value.
    d.DateTime = 46000.25;
    d.LicensePlateID = "id-9";
    d.LicensePlate = "ABC1D23";
    // Reliability is held here as text. The event sample sets MinimumReliability through the
    // ULPRTypes enum instead.
    d.Reliability = "ccHigh";
    d.CameraName = "Gate";
    // Four distinct coordinates, so any reordering of the location members would show.
    d.PlateLocation = {10, 20, 110, 60};
    d.PlateOwner = "Ana";
    d.PlateRemarks = "visitor";
    // Four bytes, so the image is written as a non-empty block.
    d.JPEGImage = {0xFF, 0xD8, 0xFF, 0xD9};
    d.Country = "BR";
    // 0x00FFFFFF is 16777215, and the background value below differs from it, so the two colors
    // cannot be swapped unnoticed.
    d.PlateColor = 0x00FFFFFF;
    d.BackgroundColor = 0x00102030;
    d.CategoryGroupName = "Fleet";
    d.Category = "Truck";
    // Together with LicensePlateID "id-9", the values 991 and "id-9" appear again in the category
    // command's Data.
    d.RecordCode = 991;
    d.Speed = 42.5f;
    d.MiddlewareData = "ticket=7";
    // Two list entries. 65280 is 0xFF00, so the second value needs more than one byte.
    d.PlateLists = {{"Wanted", 255}, {"Staff", 65280}};
    d.VehicleType = "car";
    d.Manufacturer = "Make";
    d.VehicleModel = "Model";
    d.VehicleYear = "2020";
    d.VehicleColor = 3;
    // Both -23.5 and -46.625 have an exact binary floating-point form.
    d.Coordinates = {-23.5f, -46.625f};
    return d;
}

// Builds a configuration record with the caller's name, so the Gate and Dock entries in the data
// list differ.
inline TLPRConfigurationData SampleLPRConfiguration(const String& Name)
{
    TLPRConfigurationData d;
    d.Active = true;
    d.Name = Name;
    d.Description = "north gate";
    d.Camera = "Gate";
    // The type is lpEdge, yet ServerData is filled too, so every block carries non-default values.
    d.ProcessingType = ULPRTypes::lpEdge;
    // ServerData is filled in order: a profile text, a network text matching the status sample's
    // ProcessingNetwork, a bool, and the engine enum.
    d.ServerData = {"High", "eu", true, ULPRTypes::lprOpenALPR};
    d.EdgeServerData.Address = "10.0.0.20";
    d.EdgeServerData.Port = 8443;
    d.EngineData = {1, 2, 3};
    d.OperationSchedule = {4, 5};
    d.UserGroupRights = "ops";
    d.MiddlewareAction = {"notify", true};
    // Only the communication Failure part is set. The event command reuses this Events block with
    // Failure active and a time of 30.
    d.Events.Communication.Failure.Activate = true;
    d.Events.Communication.Failure.FailureTime = 30;
    return d;
}

// Builds a list record. It starts from SetDefaults and then overrides the name, description,
// color, plates and masks.
inline TLPRListData SampleLPRList(const String& Name)
{
    TLPRListData l;
    // SetDefaults comes first, so any field not set below keeps its default value and does not
    // depend on plain construction.
    l.SetDefaults();
    l.Name = Name;
    l.Description = "watch list";
    l.Color = 255;
    // Two plates and one mask. The query response clears both collections from a copy of this
    // record.
    l.LicensePlates.Items = {"ABC1D23", "XYZ9876"};
    l.Masks.Items = {"ABC*"};
    return l;
}

// Builds a plate record with expiration turned on and both dates set.
inline TLPRPlateData SampleLPRPlate(const String& Plate)
{
    TLPRPlateData p;
    p.LicensePlate = Plate;
    p.Owner = "Ana";
    p.Remarks = "staff";
    p.ActivateExpiration = true;
    p.ExpirationStartDate = 46000;
    // The end date 46365.5 is 365.5 after the whole-number start date. Its fractional part would
    // be lost if the save truncated it.
    p.ExpirationEndDate = 46365.5;
    return p;
}

// Builds an event record from SetDefaults, then overrides names, links, logic, speed trigger,
// reliability and schedule.
inline TLPREventData SampleLPREvent()
{
    TLPREventData e;
    e.SetDefaults();
    e.Name = "Alarm";
    e.Description = "wanted plate";
    // These single items reuse the names "Gate" and "Wanted" from the configuration and list
    // samples.
    e.LPRConfigurations.Items = {"Gate"};
    e.LPRLists.Items = {"Wanted"};
    e.EventLogic = lelTriggerWhenNotFound;
    e.TriggerOverSpeed = true;
    e.TriggerOverSpeedValue = 80;
    e.MinimumReliability = ULPRTypes::ccMedium;
    e.Schedule = {7, 7};
    return e;
}

// Builds a category group that holds exactly one category.
inline TLPRPlateCategoryGroupData SampleLPRCategoryGroup()
{
    TLPRPlateCategoryGroupData g;
    g.Name = "Fleet";
    g.Description = "company cars";
    TLPRPlateCategoryData c;
    // The ID "TRK" matches the text used by the lookup, duplicate and category-to-plate commands
    // further down.
    c.ID = "TRK";
    c.Value = "Truck";
    // Advanced is cleared first, so ActivatePlateCodeExtraction is the only flag set, whatever its
    // defaults were.
    c.Advanced.Clear();
    c.Advanced.ActivatePlateCodeExtraction = true;
    g.Categories = {c};
    return g;
}

// Builds one stored recognition row. Its code, 5, matches the Code used in the query and plate
// change commands.
inline TLPRDBData SampleLPRDBData()
{
    TLPRDBData d;
    d.Code = 5;
    // The fractional day 0.5 survives only if the full value is written.
    d.DateTime = 46000.5;
    d.LicensePlate = "ABC1D23";
    d.Camera = "Gate";
    d.JPEGImage = {0xFF, 0xD8, 0xFF, 0xD9};
    // The presence flag is set alongside the four image bytes.
    d.JPEGImagePresent = true;
    d.Latitude = -23.5f;
    d.Speed = 61;
    d.VehicleColor = 2;
    return d;
}

// Builds a description entry: the key from SampleKEVA(n), the name, "about " followed by the name,
// and an empty last member. Each list command passes its own n, from 1 to 4.
inline TSerializableObjectDescriptionListRecord SampleLPRDescription(const String& Name, int n)
{
    return {SampleKEVA(n), Name, "about " + Name, {}};
}

// Rows for the configuration, status, camera, realtime, options and query commands. Each row has a
// wire name, a filler with non-default values and the layout its save writes.
inline TWireSamples LPRConfigurationCommandsSamples()
{
    // In each layout, Name:Type pairs are listed in write order. Bools and enums are written as
    // String, numbers as Integer, and records and lists as Bytes.
    return {
        Sample<TCommCommandGetLPRConfigurationList>("TCommCommandGetLPRConfigurationList",
                                                    [](auto& c) { c.AllRecords = true; }, "AllRecords:String"),
        Sample<TCommCommandLPRConfigurationList>("TCommCommandLPRConfigurationList", [](auto& c) {
            // Uses n = 1, the same key that the camera sample uses for its group.
            c.List.Add(SampleLPRDescription("Gate", 1));
        }, "List:Bytes"),
        Sample<TCommCommandGetLPRConfigurationDataList>("TCommCommandGetLPRConfigurationDataList",
                                                        [](auto& c) { c.AllRecords = true; }, "AllRecords:String"),
        Sample<TCommCommandLPRConfigurationDataList>("TCommCommandLPRConfigurationDataList", [](auto& c) {
            // Two configurations with different names, so both count and order matter in List.
            c.List.Add(SampleLPRConfiguration("Gate"));
            c.List.Add(SampleLPRConfiguration("Dock"));
        }, "List:Bytes"),
        Sample<TCommCommandGetLPRConfiguration>("TCommCommandGetLPRConfiguration", [](auto& c) {
            c.Name = "Gate";
            c.Admin = true;
        }, "Name:String Admin:String"),
        // Own codec: the error by its ordinal, after "Data".
        Sample<TCommCommandLPRConfiguration>("TCommCommandLPRConfiguration", [](auto& c) {
            c.Data = SampleLPRConfiguration("Gate");
            c.RegistrationError = reNoRights;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetLPRConfiguration>("TCommCommandSetLPRConfiguration",
                                                [](auto& c) { c.Data = SampleLPRConfiguration("Gate"); }, "Data:Bytes"),
        Sample<TCommCommandDelLPRConfigurations>("TCommCommandDelLPRConfigurations",
                                                 [](auto& c) { c.Configurations = "Gate,Dock"; }, "Configurations:String"),
        // The base codec: the error by its name.
        Sample<TCommCommandLPRConfigurationOK>("TCommCommandLPRConfigurationOK",
                                               [](auto& c) { c.RegistrationError = reObjectNotFound; },
                                               "RegistrationError:String"),
        Sample<TCommCommandSetLPRConfigurationActive>("TCommCommandSetLPRConfigurationActive", [](auto& c) {
            c.Active = true;
            c.Configurations = "Gate";
        }, "Active:String Configurations:String"),
        Sample<TCommCommandSetLPRConfigurationOperationScheduling>(
            "TCommCommandSetLPRConfigurationOperationScheduling", [](auto& c) {
                c.Configurations = "Gate";
                // The schedule includes a 0 between two 1s, so zero entries must be written as
                // well.
                c.Schedule = {1, 0, 1};
            }, "Configurations:String Schedule:Bytes"),
        Sample<TCommCommandSetLPRConfigurationObjectsRights>("TCommCommandSetLPRConfigurationObjectsRights", [](auto& c) {
            c.LPRConfigurations = "Gate";
            // The enums are written by name, as String. Selected repeats the group text from the
            // configuration's UserGroupRights.
            c.RegistrationAction = tdNegar;
            c.ObjectType = soUserGroup;
            c.Selected = "ops";
        }, "LPRConfigurations:String RegistrationAction:String ObjectType:String Selected:String"),
        Sample<TCommCommandSetLPRConfigurationsEvents>("TCommCommandSetLPRConfigurationsEvents", [](auto& c) {
            c.LPRConfigurations = "Gate,Dock";
            // Takes the Events block from the sample configuration, with Failure active and a time
            // of 30. The names list has two entries.
            c.Data = SampleLPRConfiguration("Gate").Events;
        }, "LPRConfigurations:String Data:Bytes"),
        Sample<TCommCommandGetLPRConfigurationStatus>("TCommCommandGetLPRConfigurationStatus", [](auto&) {}, ""),
        Sample<TCommCommandLPRConfigurationStatus>("TCommCommandLPRConfigurationStatus", [](auto& c) {
            c.StatusList.Add(SampleLPRStatus("Gate"));
            c.StatusList.Add(SampleLPRStatus("Dock"));
        }, "StatusList:Bytes"),
        Sample<TCommCommandGetLPRConfigurationCameraList>("TCommCommandGetLPRConfigurationCameraList", [](auto&) {}, ""),
        Sample<TCommCommandLPRConfigurationCameraList>("TCommCommandLPRConfigurationCameraList", [](auto& c) {
            c.Cameras.Add(SampleLPRCamera("Gate", 1));
            // The group key SampleKEVA(1) matches the camera's Group. The third argument is a
            // default-built TKEVA.
            c.Groups.Add(TSystemObjectGroupData::Create(SampleKEVA(1), "North", TKEVA{}));
        }, "Cameras:Bytes Groups:Bytes"),
        Sample<TCommCommandGetLPRConfigurationCameraConnectionData>(
            "TCommCommandGetLPRConfigurationCameraConnectionData", [](auto& c) {
                c.CameraName = "Gate";
                c.MediaProfile = "High";
            }, "CameraName:String MediaProfile:String"),
        Sample<TCommCommandLPRConfigurationCameraConnectionData>("TCommCommandLPRConfigurationCameraConnectionData",
                                                                 [](auto& c) {
            c.Data.Name = "Gate";
            c.Data.Address = "10.0.0.9";
            c.Data.Port = 554;
            c.Data.LPRCameraID = "cam-1";
            // The connection data fills its name, address, port, camera ID and process type.
            // Members not set here keep their defaults.
            c.Data.LPRProcessType = 2;
        }, "Data:Bytes"),
        Sample<TCommCommandSetLPRConfigurationRealTimeMonitor>("TCommCommandSetLPRConfigurationRealTimeMonitor",
                                                               [](auto& c) { c.Name = "Gate"; }, "Name:String"),
        Sample<TCommCommandSetLPRConfigurationRealTimeMonitorResponse>(
            "TCommCommandSetLPRConfigurationRealTimeMonitorResponse", [](auto& c) { c.ResponseCode = lmrNoRights; },
            "ResponseCode:String"),
        Sample<TCommCommandLPRConfigurationRealTimeMonitorData>("TCommCommandLPRConfigurationRealTimeMonitorData",
                                                                [](auto& c) { c.Data = SampleLPRRealtimeMonitor(); },
                                                                "Data:Bytes"),
        Sample<TCommCommandGetLPRNetworkNames>("TCommCommandGetLPRNetworkNames", [](auto&) {}, ""),
        Sample<TCommCommandLPRNetworkNames>("TCommCommandLPRNetworkNames", [](auto& c) {
            // Two network names. "eu" matches the network used in the status and configuration
            // samples.
            c.Networks.Add("eu");
            c.Networks.Add("br");
        }, "Networks:Bytes"),
        Sample<TCommCommandGetLPRConfigurationOptions>("TCommCommandGetLPRConfigurationOptions", [](auto&) {}, ""),
        Sample<TCommCommandSetLPRConfigurationOptions>("TCommCommandSetLPRConfigurationOptions",
                                                       [](auto& c) { c.Data = SampleLPROptions(); }, "Data:Bytes"),
        Sample<TCommCommandLPRConfigurationOptions>("TCommCommandLPRConfigurationOptions",
                                                    [](auto& c) { c.Data = SampleLPROptions(); }, "Data:Bytes"),
        Sample<TCommCommandLPRConfigurationOptionsOK>("TCommCommandLPRConfigurationOptionsOK", [](auto&) {}, ""),
        Sample<TCommCommandServerLPRSpeedMetricConfig>("TCommCommandServerLPRSpeedMetricConfig",
                                                       [](auto& c) { c.LPRSpeedMetric = smMPh; }, "LPRSpeedMetric:String"),
        Sample<TCommCommandLPRQuerySearchComplete>("TCommCommandLPRQuerySearchComplete", [](auto&) {}, ""),
        Sample<TCommCommandLPRQueryLicensePlateData>("TCommCommandLPRQueryLicensePlateData", [](auto& c) {
            // Code 5 refers to the same row that SampleLPRDBData describes.
            c.Code = 5;
            c.SurroundingCameraImages = true;
            // The resize type is an enum written as String, followed by three Integer fields:
            // width, height and quality.
            c.SurroundingCameraResizeType = rsSizeTo;
            c.SurroundingCameraWidth = 320;
            c.SurroundingCameraHeight = 240;
            c.SurroundingCameraQuality = 80;
        }, "Code:Integer SurroundingCameraImages:String SurroundingCameraResizeType:String "
           "SurroundingCameraWidth:Integer SurroundingCameraHeight:Integer SurroundingCameraQuality:Integer"),
        Sample<TCommCommandLPRQueryLicensePlateDataResponse>("TCommCommandLPRQueryLicensePlateDataResponse", [](auto& c) {
            c.ServerID = "srv-2";
            // The response combines the stored row, the plate record and one list under a server
            // ID.
            c.Data = SampleLPRDBData();
            c.PlateData = SampleLPRPlate("ABC1D23");
            TLPRListData list = SampleLPRList("Wanted");
            // The list copy keeps the name, description and color from SampleLPRList, but its
            // plates and masks are cleared before it is added.
            list.LicensePlates.Clear();
            list.Masks.Clear();
            c.Lists.Add(list);
            // One surrounding camera entry: a name, three bytes and a result enum.
            c.SurroundingCameras.Add({"Dock", {1, 2, 3}, srrImageNotFound});
        }, "ServerID:String Data:Bytes PlateData:Bytes Lists:Bytes SurroundingCameras:Bytes"),
        Sample<TCommCommandLPRQueryLicensePlateDataError>("TCommCommandLPRQueryLicensePlateDataError",
                                                          [](auto& c) { c.ServerID = "srv-2"; }, "ServerID:String"),
        Sample<TCommCommandModifyRecognizedLPRPlate>("TCommCommandModifyRecognizedLPRPlate", [](auto& c) {
            c.Code = 5;
            c.OldPlate = "ABC1234";
            // OldPlate and NewPlate differ in only one character, so both texts must be written in
            // full.
            c.NewPlate = "ABC1D34";
        }, "Code:Integer OldPlate:String NewPlate:String"),
        Sample<TCommCommandModifyRecognizedLPRPlateOK>("TCommCommandModifyRecognizedLPRPlateOK", [](auto& c) {
            c.Code = 5;
            c.OldPlate = "ABC1234";
            c.NewPlate = "ABC1D34";
            // The OK reply repeats the request's three fields and adds Result, an enum written as
            // String.
            c.Result = reErrorSavingObject;
        }, "Code:Integer OldPlate:String NewPlate:String Result:String"),
    };
}

// Rows for the list, event, plate and category group commands, built the same way as the
// configuration rows.
inline TWireSamples LPRPlateCommandsSamples()
{
    return {
        Sample<TCommCommandDelLPRLists>("TCommCommandDelLPRLists", [](auto& c) { c.Lists = "Wanted,Staff"; },
                                        "Lists:String"),
        Sample<TCommCommandSetLPRList>("TCommCommandSetLPRList", [](auto& c) { c.Data = SampleLPRList("Wanted"); },
                                       "Data:Bytes"),
        Sample<TCommCommandGetLPRListList>("TCommCommandGetLPRListList", [](auto&) {}, ""),
        Sample<TCommCommandLPRListList>("TCommCommandLPRListList",
                                        [](auto& c) { c.List.Add(SampleLPRDescription("Wanted", 2)); }, "List:Bytes"),
        Sample<TCommCommandGetLPRList>("TCommCommandGetLPRList", [](auto& c) { c.Name = "Wanted"; }, "Name:String"),
        Sample<TCommCommandLPRList>("TCommCommandLPRList", [](auto& c) {
            // This reply writes RegistrationError as Integer after Data, unlike the OK replies,
            // which write it as String.
            c.Data = SampleLPRList("Wanted");
            c.RegistrationError = reObjectNotFound;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandLPRListOK>("TCommCommandLPRListOK", [](auto& c) {
            // ClientID 12 is shared with the add-plate command below, pairing a request with its
            // reply.
            c.ClientID = 12;
            c.RegistrationError = reObjectAlreadyExists;
        }, "ClientID:Integer RegistrationError:String"),
        Sample<TCommCommandLPRListAddLicensePlate>("TCommCommandLPRListAddLicensePlate", [](auto& c) {
            c.ClientID = 12;
            c.LicensePlate = "ABC1D23";
            // Two list names here, while the remove command below uses one, so both sizes appear.
            c.Lists.Items = {"Wanted", "Staff"};
        }, "ClientID:Integer LicensePlate:String Lists:Bytes"),
        Sample<TCommCommandLPRListRemoveLicensePlate>("TCommCommandLPRListRemoveLicensePlate", [](auto& c) {
            c.LicensePlate = "ABC1D23";
            c.Lists.Items = {"Staff"};
        }, "LicensePlate:String Lists:Bytes"),
        Sample<TCommCommandGetLPRListLicensePlates>("TCommCommandGetLPRListLicensePlates",
                                                    [](auto& c) { c.List = "Wanted"; }, "List:String"),
        // No "RegistrationError" travels.
        Sample<TCommCommandLPRListLicensePlates>("TCommCommandLPRListLicensePlates", [](auto& c) {
            c.LicensePlates.Add("ABC1D23");
            c.LicensePlates.Add("XYZ9876");
        }, "LicensePlates:Bytes"),
        Sample<TCommCommandGetLPREvents>("TCommCommandGetLPREvents", [](auto&) {}, ""),
        Sample<TCommCommandLPREvents>("TCommCommandLPREvents",
                                      [](auto& c) { c.List.Add(SampleLPRDescription("Alarm", 3)); }, "List:Bytes"),
        Sample<TCommCommandGetLPREvent>("TCommCommandGetLPREvent", [](auto& c) { c.Name = "Alarm"; }, "Name:String"),
        Sample<TCommCommandSetLPREvent>("TCommCommandSetLPREvent", [](auto& c) { c.Data = SampleLPREvent(); },
                                        "Data:Bytes"),
        // No "RegistrationError" travels.
        Sample<TCommCommandLPREvent>("TCommCommandLPREvent", [](auto& c) { c.Data = SampleLPREvent(); }, "Data:Bytes"),
        Sample<TCommCommandDelLPREvents>("TCommCommandDelLPREvents", [](auto& c) { c.Events = "Alarm"; },
                                         "Events:String"),
        Sample<TCommCommandLPREventOK>("TCommCommandLPREventOK", [](auto& c) { c.RegistrationError = reNoRights; },
                                       "RegistrationError:String"),
        Sample<TCommCommandGetLPRPlateNames>("TCommCommandGetLPRPlateNames", [](auto&) {}, ""),
        Sample<TCommCommandLPRPlateNames>("TCommCommandLPRPlateNames", [](auto& c) { c.Plates = "ABC1D23,XYZ9876"; },
                                          "Plates:String"),
        Sample<TCommCommandGetLPRPlatesDataList>("TCommCommandGetLPRPlatesDataList", [](auto&) {}, ""),
        Sample<TCommCommandGetLPRPlate>("TCommCommandGetLPRPlate", [](auto& c) { c.LicensePlate = "ABC1D23"; },
                                        "LicensePlate:String"),
        Sample<TCommCommandLPRPlate>("TCommCommandLPRPlate", [](auto& c) {
            c.Data = SampleLPRPlate("ABC1D23");
            // The plate reply writes the lists between Data and the Integer error.
            c.LPRLists.Items = {"Staff"};
            c.RegistrationError = reErrorReadingObjectData;
        }, "Data:Bytes LPRLists:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetLPRPlate>("TCommCommandSetLPRPlate", [](auto& c) {
            // ClientID 4 is shared with the plate OK reply below.
            c.ClientID = 4;
            c.Data = SampleLPRPlate("ABC1D23");
        }, "ClientID:Integer Data:Bytes"),
        Sample<TCommCommandLPRPlateImportFromFile>("TCommCommandLPRPlateImportFromFile", [](auto& c) {
            // An import item pairs a plate record with the lists it joins. A single item is added.
            TLPRPlateImportFromFileData item;
            item.PlateData = SampleLPRPlate("ABC1D23");
            item.Lists.Items = {"Staff", "Wanted"};
            c.Data.Add(item);
        }, "Data:Bytes"),
        Sample<TCommCommandLPRPlatesDataList>("TCommCommandLPRPlatesDataList", [](auto& c) {
            // Two plates with different text, so count and order are both part of Data.
            c.Data.Add(SampleLPRPlate("ABC1D23"));
            c.Data.Add(SampleLPRPlate("XYZ9876"));
        }, "Data:Bytes"),
        Sample<TCommCommandDelLPRPlates>("TCommCommandDelLPRPlates", [](auto& c) { c.LicensePlates = "ABC1D23"; },
                                         "LicensePlates:String"),
        Sample<TCommCommandLPRPlateOK>("TCommCommandLPRPlateOK", [](auto& c) {
            c.ClientID = 4;
            c.RegistrationError = reErrorDeletingObject;
        }, "ClientID:Integer RegistrationError:String"),
        Sample<TCommCommandGetLPRPlateCategoryGroupByCategoryText>(
            "TCommCommandGetLPRPlateCategoryGroupByCategoryText", [](auto& c) { c.CategoryText = "TRK"; },
            "CategoryText:String"),
        Sample<TCommCommandLPRPlateCategoryGroupByCategoryText>("TCommCommandLPRPlateCategoryGroupByCategoryText",
                                                                [](auto& c) {
            // The group name and description are the same as in SampleLPRCategoryGroup.
            c.GroupName = "Fleet";
            c.GroupDescription = "company cars";
        }, "GroupName:String GroupDescription:String"),
        Sample<TCommCommandGetLPRPlateCategoryGroups>("TCommCommandGetLPRPlateCategoryGroups", [](auto&) {}, ""),
        Sample<TCommCommandLPRPlateCategoryGroups>("TCommCommandLPRPlateCategoryGroups",
                                                   [](auto& c) { c.List.Add(SampleLPRDescription("Fleet", 4)); },
                                                   "List:Bytes"),
        Sample<TCommCommandGetLPRPlateCategoryGroup>("TCommCommandGetLPRPlateCategoryGroup",
                                                     [](auto& c) { c.Name = "Fleet"; }, "Name:String"),
        Sample<TCommCommandLPRPlateCategoryGroup>("TCommCommandLPRPlateCategoryGroup", [](auto& c) {
            c.Data = SampleLPRCategoryGroup();
            // This reply writes the Integer error after Data, like the other data-carrying
            // replies.
            c.RegistrationError = reErrorModifyingObject;
        }, "Data:Bytes RegistrationError:Integer"),
        Sample<TCommCommandSetLPRPlateCategoryGroup>("TCommCommandSetLPRPlateCategoryGroup",
                                                     [](auto& c) { c.Data = SampleLPRCategoryGroup(); }, "Data:Bytes"),
        Sample<TCommCommandDelLPRPlateCategoryGroups>("TCommCommandDelLPRPlateCategoryGroups",
                                                      [](auto& c) { c.Names = "Fleet"; }, "Names:String"),
        Sample<TCommCommandLPRPlateCategoryGroupOK>("TCommCommandLPRPlateCategoryGroupOK", [](auto& c) {
            c.ClientID = 9;
            // A duplicate status whose ID and category text match the "TRK" category of the sample
            // group.
            c.RegistrationStatus = crDuplicatedID;
            c.DuplicatedID = "TRK";
            c.DuplicatedIDCategory = "Truck";
        }, "ClientID:Integer RegistrationStatus:String DuplicatedID:String DuplicatedIDCategory:String"),
        Sample<TCommCommandSetLPRCategoryToPlate>("TCommCommandSetLPRCategoryToPlate", [](auto& c) {
            // ClientID 9 matches the category group OK reply above.
            c.ClientID = 9;
            // The first member is left empty. The rest repeat the monitor sample's record code and
            // plate ID, then the category ID, group name and group description.
            c.Data = {{}, 991, "id-9", "TRK", "Fleet", "company cars"};
        }, "ClientID:Integer Data:Bytes"),
    };
}

// Every plate-recognition command.
inline TWireSamples LPRLibraryCommandsSamples()
{
    // Configuration rows come first, then plate rows, in the order each function lists them.
    TWireSamples all = LPRConfigurationCommandsSamples();
    // The loop walks the temporary vector returned by LPRPlateCommandsSamples, which stays alive
    // for the whole loop. Each row is moved out of it, so no row is copied.
    for (TWireSample& s : LPRPlateCommandsSamples()) all.push_back(std::move(s));
    return all;
}

} // namespace fc::test
