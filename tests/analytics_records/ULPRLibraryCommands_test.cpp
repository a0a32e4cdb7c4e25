/*
 * Checks the parameter forms of the LPR library commands: how each command's saved form is laid
 * out, which nested Bytes parameters are zlib-compressed, which enum and boolean values are
 * written as their names, and which damaged or forged input makes LoadParams fail. Samples come
 * from LPRLibraryCommandsSamples and are picked by name with Row. Follow walks a path of Bytes
 * parameters through a saved form, inflating only the first hop. Its result is compared either to
 * a name:type layout string or to a record's own Serialize output. The load tests also fix the
 * order in which a command reads its parameters, by checking which fields a failed load leaves as
 * they were.
 */
#include "ULPRLibraryCommands.h"

#include "CommParamsTestSupport.h"
#include "ULPRLibraryCommandsSamples.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// Put where a command expects a compressed blob; every case that does so expects the load to fail.
const TBytes kDamagedZlib{0x78, 0x9C, 1, 2, 3};

// The bytes at the end of a path of Bytes parameters inside a command's saved form; the first hop is
// inflated when the command compresses it, and must not read as a container without that.
TBytes Follow(const TBytes& form, const std::vector<const char*>& path, bool zlib)
{
    TBytes bytes = form;
    // Each hop reads the named Bytes parameter out of the blob reached so far. For example,
    // {"StatusList", "REC0", "CurrentServer"} goes to the status list, then to its first record,
    // then to that record's server blob.
    for (size_t i = 0; i < path.size(); ++i) {
        bytes = InnerBytes(bytes, path[i]);
        if (i == 0) {
            TCommParams raw;
            // Only the first blob's compression is checked. A plain one must parse as a container
            // and a compressed one must not, so a command that starts or stops compressing is
            // caught here even if the inflated layout still matches.
            EXPECT_EQ(raw.Deserialize(bytes), !zlib) << path[0] << (zlib ? " is not compressed" : " is compressed");
            // Later hops are read from the inflated bytes, which is why a path carries a single
            // flag for its first hop only.
            if (zlib) bytes = ZDecompressBytes(bytes);
        }
    }
    return bytes;
}

const TWireSample& Row(const TWireSamples& samples, const String& name)
{
    // Linear search on the sample's Name; the first match wins.
    for (const TWireSample& s : samples)
        if (name == s.Name) return s;
    // A missing name is recorded as a non-fatal failure, and the first sample is returned so the
    // calling test can go on to its end.
    ADD_FAILURE() << name << " has no sample";
    return samples.front();
}

} // namespace

TEST(LPRCommandsLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    // Registers the library's commands before any sample goes through a frame.
    RegisterOnce<RegisterLPRLibraryCommands>();
    const TWireSamples samples = LPRLibraryCommandsSamples();
    // The sample count is pinned, so adding or removing a command's sample means changing 73 here
    // as well.
    EXPECT_EQ(samples.size(), 73u);
    ExpectLayoutsAndRoundTrips(samples);
}

TEST(LPRCommandsLayout, BlobsInsideTheParametersWithTheirCompression)
{
    const TWireSamples samples = LPRLibraryCommandsSamples();
    // Expected layouts are space-separated name:type pairs in the order the parameters are
    // written. The layouts that several cases share are named here once.
    const char* const status =
        "Name:String Description:String Camera:String MediaProfile:String FPS:Integer ActiveTime:Int64 "
        "InactiveTime:Int64 Working:String Status:String Address:String ProcessingNetwork:String LostFrames:Integer "
        "CurrentServer:Bytes";
    const char* const monitor =
        "DateTime:Double LicensePlateID:String LicensePlate:String Reliability:String CameraName:String "
        "PlateLocation:Bytes PlateOwner:String PlateRemarks:String JPEGImage:Bytes Country:String PlateColor:Integer "
        "BackgroundColor:Integer CategoryGroupName:String Category:String RecordCode:Integer Speed:Double "
        "MiddlewareData:String PlateListsCount:Integer PlateList0:Bytes PlateList1:Bytes VehicleType:String "
        "Manufacturer:String VehicleModel:String VehicleYear:String VehicleColor:Integer Coordinates:Bytes";
    const char* const configuration =
        "Active:String Name:String Description:String Camera:String ProcessingType:String ServerData:Bytes "
        "EdgeServerData:Bytes EngineData:Bytes OperationSchedule:Bytes SurroundingCameras:String UserRights:String "
        "UserGroupRights:String MiddlewareAction:Bytes Events:Bytes";
    const char* const plate = "LicensePlate:String Owner:String Remarks:String ActivateExpiration:String "
                              "ExpirationStartDate:Double ExpirationEndDate:Double";
    const char* const options =
        "SaveMode:String SaveLocation:String SaveSurroundingCameraImages:String ActivateRecordCleaner:String "
        "RecordCleanerDays:Integer ResizeImages:String ResizeImagesWidth:Integer ResizeImagesHeight:Integer "
        "ImageBuffer:Integer MiddlewareConfig:Bytes SpeedMetric:String";
    // Each case gives a command, a path of Bytes parameters from its saved form, whether the first
    // hop is zlib-compressed, and the layout expected at the end of the path.
    const struct {
        const char* Command;
        std::vector<const char*> Path;
        bool Zlib;
        const char* Layout;
    } cases[] = {
        {"TCommCommandLPRConfigurationList", {"List"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRConfigurationList", {"List", "REC0"}, false,
         "KEVA:String Name:String Description:String ExtendedColumns:Bytes"},
        {"TCommCommandLPRConfigurationDataList", {"List"}, true, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandLPRConfigurationDataList", {"List", "REC1"}, true, configuration},
        {"TCommCommandLPRConfiguration", {"Data"}, false, configuration},
        {"TCommCommandSetLPRConfiguration", {"Data"}, false, configuration},
        {"TCommCommandSetLPRConfigurationsEvents", {"Data"}, false, "Communication:Bytes"},
        {"TCommCommandLPRQueryLicensePlateDataResponse", {"PlateData"}, false, plate},
        // The lists of a recognised plate go without their plates and masks.
        {"TCommCommandLPRQueryLicensePlateDataResponse", {"Lists"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRQueryLicensePlateDataResponse", {"Lists", "REC0"}, false, "NA:String DE:String CR:Integer"},
        {"TCommCommandLPRQueryLicensePlateDataResponse", {"SurroundingCameras"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRQueryLicensePlateDataResponse", {"SurroundingCameras", "REC0"}, false,
         "Camera:String Snapshot:Bytes Result:String"},
        {"TCommCommandSetLPRList", {"Data"}, false, "NA:String DE:String CR:Integer LP:Bytes MA:Bytes"},
        {"TCommCommandLPRList", {"Data"}, false, "NA:String DE:String CR:Integer LP:Bytes MA:Bytes"},
        {"TCommCommandLPRPlate", {"Data"}, false, plate},
        {"TCommCommandLPRPlate", {"LPRLists"}, false, "Count:Integer Item0:String"},
        {"TCommCommandSetLPRPlate", {"Data"}, false, plate},
        {"TCommCommandLPRPlateImportFromFile", {"Data"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRPlateImportFromFile", {"Data", "REC0"}, false, "PlateData:Bytes Lists:Bytes"},
        {"TCommCommandLPRPlatesDataList", {"Data"}, false, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandLPRPlatesDataList", {"Data", "REC1"}, false, plate},
        {"TCommCommandLPRPlateCategoryGroup", {"Data"}, false,
         "Name:String Description:String CategoryCount:Integer Category0:Bytes"},
        {"TCommCommandSetLPRPlateCategoryGroup", {"Data"}, false,
         "Name:String Description:String CategoryCount:Integer Category0:Bytes"},
        {"TCommCommandLPRConfigurationStatus", {"StatusList"}, true, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandLPRConfigurationStatus", {"StatusList", "REC1"}, true, status},
        {"TCommCommandLPRConfigurationStatus", {"StatusList", "REC0", "CurrentServer"}, true,
         "Address:String LostFrames:Integer IgnoredFrames:Integer ProcessedFrames:Integer ErrorFrames:Integer"},
        {"TCommCommandLPRConfigurationCameraList", {"Cameras"}, true, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRConfigurationCameraList", {"Cameras", "REC0"}, true,
         "Camera:String Model:String Firmware:String Group:String MediaProfiles:String"},
        {"TCommCommandLPRConfigurationCameraList", {"Groups"}, true, "CO:Integer REC0:Bytes"},
        // The plate lists stand in the field's place, between "MiddlewareData" and "VehicleType".
        {"TCommCommandLPRConfigurationRealTimeMonitorData", {"Data"}, false, monitor},
        {"TCommCommandLPRConfigurationRealTimeMonitorData", {"Data", "PlateList1"}, false, "Key:String Value:Integer"},
        {"TCommCommandLPRConfigurationRealTimeMonitorData", {"Data", "PlateLocation"}, false,
         "Left:Integer Top:Integer Right:Integer Bottom:Integer TopLeft:Bytes BottomRight:Bytes"},
        {"TCommCommandLPRConfigurationRealTimeMonitorData", {"Data", "Coordinates"}, false, "Lat:Single Lng:Single"},
        {"TCommCommandLPRNetworkNames", {"Networks"}, false, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandLPRNetworkNames", {"Networks", "REC0"}, false, "Data:String"},
        {"TCommCommandSetLPRConfigurationOptions", {"Data"}, false, options},
        {"TCommCommandLPRConfigurationOptions", {"Data"}, false, options},
        {"TCommCommandLPRConfigurationOptions", {"Data", "MiddlewareConfig"}, false,
         "Host:String Port:Integer Active:String"},
        {"TCommCommandLPRListList", {"List"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRListAddLicensePlate", {"Lists"}, false, "Count:Integer Item0:String Item1:String"},
        {"TCommCommandLPRListRemoveLicensePlate", {"Lists"}, false, "Count:Integer Item0:String"},
        {"TCommCommandLPRListLicensePlates", {"LicensePlates"}, false, "CO:Integer REC0:Bytes REC1:Bytes"},
        {"TCommCommandLPREvents", {"List"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandLPRPlateCategoryGroups", {"List"}, false, "CO:Integer REC0:Bytes"},
        {"TCommCommandSetLPRCategoryToPlate", {"Data"}, false,
         "RecordCode:Integer LicensePlateID:String CategoryText:String GroupName:String GroupDescription:String"},
    };
    for (const auto& c : cases) {
        // The trace shows the command and the last hop, because one command appears in several
        // cases.
        SCOPED_TRACE(String(c.Command) + " " + c.Path.back());
        TCommCommandPtr command = Row(samples, c.Command).Make();
        // For the status case with path StatusList, REC0, CurrentServer, the list is inflated,
        // then its first record's CurrentServer blob is read without inflating and must hold the
        // five listed fields.
        EXPECT_EQ(Layout(Follow(SavedForm(*command), c.Path, c.Zlib)), c.Layout);
    }
    // Records with codecs of their own: the database record plain, the event rule zlib-compressed.
    const struct {
        const char* Command;
        const char* Param;
        bool Zlib;
        // Produces the record's own serialization from the built command, to be compared byte for
        // byte with what the command put in its parameter.
        std::function<TBytes(TCommCommand&)> Form;
    } records[] = {
        {"TCommCommandLPRQueryLicensePlateDataResponse", "Data", false,
         [](TCommCommand& c) { return dynamic_cast<TCommCommandLPRQueryLicensePlateDataResponse&>(c).Data.Serialize(); }},
        {"TCommCommandSetLPREvent", "Data", true,
         [](TCommCommand& c) { return dynamic_cast<TCommCommandSetLPREvent&>(c).Data.Serialize(); }},
        {"TCommCommandLPREvent", "Data", true,
         [](TCommCommand& c) { return dynamic_cast<TCommCommandLPREvent&>(c).Data.Serialize(); }},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.Command);
        TCommCommandPtr command = Row(samples, r.Command).Make();
        // Equality means the parameter holds exactly the record's own form (inflated first where
        // the flag is set), with no extra container around it.
        EXPECT_EQ(Follow(SavedForm(*command), {r.Param}, r.Zlib), r.Form(*command));
    }
    // The connection settings travel plain in their own short-key form.
    TCommCommandPtr connection = Row(samples, "TCommCommandLPRConfigurationCameraConnectionData").Make();
    auto* typed = dynamic_cast<TCommCommandLPRConfigurationCameraConnectionData*>(connection.get());
    // ASSERT ends the test if the sample is of another class, so the member access below only runs
    // on the expected type.
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(Follow(SavedForm(*connection), {"Data"}, false), typed->Data.Serialize());
}

TEST(LPRCommandsLayout, ValuesThatTravelByName)
{
    // Built directly rather than from a sample, to check a bool on its own: true must be saved as
    // the String "True".
    TCommCommandSetLPRConfigurationActive active;
    active.Active = true;
    TCommParams p;
    ASSERT_TRUE(active.SaveParams(p));
    EXPECT_EQ(p.ReadStringParam("Active"), "True");

    // Each case checks one enum field of a sample, which must be saved as the String of its
    // enumerator's name rather than as a number.
    const TWireSamples samples = LPRLibraryCommandsSamples();
    const struct {
        const char* Command;
        const char* Param;
        const char* Text;
    } cases[] = {
        {"TCommCommandLPRConfigurationOK", "RegistrationError", "reObjectNotFound"},
        {"TCommCommandLPRListOK", "RegistrationError", "reObjectAlreadyExists"},
        {"TCommCommandSetLPRConfigurationObjectsRights", "RegistrationAction", "tdNegar"},
        {"TCommCommandSetLPRConfigurationObjectsRights", "ObjectType", "soUserGroup"},
        {"TCommCommandSetLPRConfigurationRealTimeMonitorResponse", "ResponseCode", "lmrNoRights"},
        {"TCommCommandServerLPRSpeedMetricConfig", "LPRSpeedMetric", "smMPh"},
        {"TCommCommandLPRQueryLicensePlateData", "SurroundingCameraResizeType", "rsSizeTo"},
        {"TCommCommandModifyRecognizedLPRPlateOK", "Result", "reErrorSavingObject"},
        {"TCommCommandLPRPlateCategoryGroupOK", "RegistrationStatus", "crDuplicatedID"},
    };
    for (const auto& c : cases) {
        TCommCommandPtr command = Row(samples, c.Command).Make();
        TCommParams saved;
        // A failed save ends the test here, before the read that follows.
        ASSERT_TRUE(command->SaveParams(saved));
        EXPECT_EQ(saved.ReadStringParam(c.Param), c.Text) << c.Command;
    }
    // Enums inside the options blob follow the same rule: the inner container carries SaveMode and
    // SpeedMetric as names too.
    TCommCommandPtr options = Row(samples, "TCommCommandLPRConfigurationOptions").Make();
    TCommParams blob;
    ASSERT_TRUE(blob.Deserialize(InnerBytes(SavedForm(*options), "Data")));
    EXPECT_EQ(blob.ReadStringParam("SaveMode"), "lsmDisk");
    EXPECT_EQ(blob.ReadStringParam("SpeedMetric"), "smMPh");
}

TEST(LPRCommandsLoad, WhatAPeerCanMakeFail)
{
    RegisterOnce<RegisterLPRLibraryCommands>();
    // A monitor blob with a negative plate-list count, used to show that the monitor command fails
    // when its inner record fails.
    TCommParams negativePairs;
    negativePairs.CreateIntegerParam("PlateListsCount", -1);
    // A status list serialized without compression, placed later where the command expects a zlib
    // blob, so it must be refused.
    TLPRConfigurationStatusList statuses;
    statuses.Add(SampleLPRStatus("Gate"));
    // Counts their forms could not hold.
    TCommParams forgedCount;
    // CO claims 5000 records but only an empty REC0 is present. Each list command given this must
    // fail rather than return a partial list.
    forgedCount.CreateIntegerParam("CO", 5000);
    forgedCount.CreateBytesParam("REC0", {});
    TCommParams forgedArray;
    // The same for a string array: Count 5000 with no ItemN entries at all.
    forgedArray.CreateIntegerParam("Count", 5000);
    TCommParams forgedCategories;
    forgedCategories.CreateStringParam("Name", "n");
    forgedCategories.CreateStringParam("Description", "d");
    // A category group whose CategoryCount of 5000 has no CategoryN blobs behind it.
    forgedCategories.CreateIntegerParam("CategoryCount", 5000);
    // Each TLoadCase is a command name, an edit to that command's saved parameters, and whether
    // LoadParams must still succeed. For example, dropping StatusList is accepted, while a damaged
    // StatusList is not.
    const std::vector<TLoadCase> cases = {
        // A damaged compressed list fails rather than reading as an empty list.
        {"TCommCommandLPRConfigurationStatus", SetParam("StatusList", BytesValue(kDamagedZlib)), false},
        {"TCommCommandLPRConfigurationStatus", SetParam("StatusList", BytesValue(ZCompressBytes({9, 9, 9}))), false},
        {"TCommCommandLPRConfigurationStatus", SetParam("StatusList", BytesValue(statuses.Serialize())), false},
        {"TCommCommandLPRConfigurationStatus", DropParam("StatusList"), true},
        {"TCommCommandLPRConfigurationDataList", SetParam("List", BytesValue(kDamagedZlib)), false},
        // Registration results with codecs of their own need the error, as an Integer, before their data.
        {"TCommCommandLPRConfiguration", DropParam("RegistrationError"), false},
        {"TCommCommandLPRConfiguration",
         SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateStringParam(n, "reNone"); }), false},
        {"TCommCommandLPRList", DropParam("RegistrationError"), false},
        {"TCommCommandLPRList", SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateIntegerParam(n, 11); }), true},
        {"TCommCommandLPRPlate", DropParam("RegistrationError"), false},
        {"TCommCommandLPRPlate", DropParam("LPRLists"), false},
        {"TCommCommandLPRPlateCategoryGroup", DropParam("RegistrationError"), false},
        {"TCommCommandSetLPRConfiguration", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandSetLPRList", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandSetLPREvent", SetParam("Data", BytesValue(kDamagedZlib)), false},
        {"TCommCommandLPREvent", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRQueryLicensePlateDataResponse", DropParam("ServerID"), false},
        {"TCommCommandLPRQueryLicensePlateDataResponse", SetParam("Lists", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRQueryLicensePlateDataResponse", DropParam("SurroundingCameras"), true},
        {"TCommCommandSetLPRPlate", [](TCommParams& p) { p.ClearParams(); }, true},
        // A list that does not load whole is a failed read, never an empty list answered as read.
        {"TCommCommandLPRPlateImportFromFile", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRPlateImportFromFile", SetParam("Data", BytesValue(forgedCount.Serialize())), false},
        {"TCommCommandLPRPlateImportFromFile", DropParam("Data"), true},
        {"TCommCommandLPRPlatesDataList", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRPlatesDataList", SetParam("Data", BytesValue(forgedCount.Serialize())), false},
        {"TCommCommandLPRPlatesDataList", DropParam("Data"), true},
        {"TCommCommandSetLPRPlateCategoryGroup", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandSetLPRPlateCategoryGroup", SetParam("Data", BytesValue(forgedCategories.Serialize())), false},
        {"TCommCommandSetLPRPlateCategoryGroup", DropParam("Data"), true},
        {"TCommCommandLPRConfigurationCameraList", SetParam("Cameras", BytesValue(kDamagedZlib)), false},
        {"TCommCommandLPRConfigurationCameraList", SetParam("Groups", BytesValue(kDamagedZlib)), false},
        {"TCommCommandLPRConfigurationCameraConnectionData", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRConfigurationRealTimeMonitorData", SetParam("Data", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRConfigurationRealTimeMonitorData", SetParam("Data", BytesValue(negativePairs.Serialize())),
         false},
        {"TCommCommandLPRNetworkNames", SetParam("Networks", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRNetworkNames", DropParam("Networks"), true},
        {"TCommCommandLPRQueryLicensePlateData", DropParam("Code"), false},
        {"TCommCommandLPRListOK", DropParam("ClientID"), false},
        // These readers take every key with its default.
        {"TCommCommandLPRListAddLicensePlate", [](TCommParams& p) { p.ClearParams(); }, true},
        {"TCommCommandLPRListRemoveLicensePlate", SetParam("Lists", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRListRemoveLicensePlate", DropParam("Lists"), true},
        {"TCommCommandLPRListAddLicensePlate", SetParam("Lists", BytesValue(forgedArray.Serialize())), false},
        {"TCommCommandLPRListLicensePlates", SetParam("LicensePlates", BytesValue({1, 2, 3})), false},
        {"TCommCommandLPRListLicensePlates", SetParam("LicensePlates", BytesValue(forgedCount.Serialize())), false},
        {"TCommCommandLPRListLicensePlates", DropParam("LicensePlates"), true},
    };
    ExpectLoads(LPRLibraryCommandsSamples(), cases);
}

TEST(LPRCommandsLoad, CameraGroupsAreReadOnlyAfterTheCameras)
{
    // The sample holds one camera and one group named "North", as the checks below expect.
    TCommCommandPtr sent = Row(LPRLibraryCommandsSamples(), "TCommCommandLPRConfigurationCameraList").Make();
    TCommParams damaged;
    // The saved parameters with Cameras replaced by bytes that do not inflate.
    SavedWith(*sent, "Cameras", PutBytes("Cameras", kDamagedZlib), damaged);
    TCommCommandLPRConfigurationCameraList got;
    // A group is seeded before loading, so the test can tell whether the failed load reached
    // Groups.
    got.Groups.Add(TSystemObjectGroupData::Create(SampleKEVA(7), "Kept", TKEVA{}));
    EXPECT_FALSE(got.LoadParams(damaged));
    ASSERT_EQ(got.Groups.Count(), 1);
    // "Kept" survives the failed load, so Groups is read only after Cameras has loaded.
    EXPECT_EQ(got.Groups.GetItem(0).Name, "Kept");

    TCommParams good;
    // A good frame then does replace the seeded group, which shows that the earlier survival came
    // from the read order and not from Groups being skipped.
    ASSERT_TRUE(sent->SaveParams(good));
    EXPECT_TRUE(got.LoadParams(good));
    ASSERT_EQ(got.Groups.Count(), 1);
    EXPECT_EQ(got.Groups.GetItem(0).Name, "North");
    ASSERT_EQ(got.Cameras.Count(), 1);
    // The camera's Group key, SampleKEVA(1), comes through the compressed camera list.
    EXPECT_EQ(got.Cameras.GetItem(0).Group, SampleKEVA(1));
}

TEST(LPRCommandsLoad, ListLicensePlatesCarriesNoRegistrationResult)
{
    TCommParams p;
    // A RegistrationError that this command does not carry; it must neither be read nor make the
    // load fail.
    p.CreateIntegerParam("RegistrationError", static_cast<int32_t>(reNoRights));
    TCommCommandLPRListLicensePlates got;
    EXPECT_TRUE(got.LoadParams(p));
    // The field stays at reNone, and the absent LicensePlates reads as an empty list.
    EXPECT_EQ(got.RegistrationError, reNone);
    EXPECT_EQ(got.LicensePlates.Count(), 0);
}

TEST(LPRCommandsLoad, AddLicensePlateReadsDefaultsForWhatIsMissing)
{
    TCommCommandLPRListAddLicensePlate got;
    // Stale values are set before loading; each key absent from the parameters must reset its
    // field instead of keeping them.
    got.ClientID = 5;
    got.LicensePlate = "OLD";
    got.Lists.Items = {"stale"};
    TCommParams p;
    p.CreateStringParam("LicensePlate", "NEW1234");
    EXPECT_TRUE(got.LoadParams(p));
    // ClientID was not sent, so it returns to 0 rather than keeping 5.
    EXPECT_EQ(got.ClientID, 0);
    EXPECT_EQ(got.LicensePlate, "NEW1234");
    EXPECT_TRUE(got.Lists.Items.empty());
}

TEST(LPRCommandsLoad, AConfigurationWithoutItsErrorLeavesTheDataUntouched)
{
    TCommCommandLPRConfiguration sent;
    sent.Data = SampleLPRConfiguration("Dock");
    TCommParams noError;
    SavedWith(sent, "RegistrationError", {}, noError);
    TCommCommandLPRConfiguration got;
    got.Data.Name = "kept";
    // The load fails on the missing error before the Data blob is read, so Name keeps "kept"
    // instead of becoming "Dock".
    EXPECT_FALSE(got.LoadParams(noError));
    EXPECT_EQ(got.Data.Name, "kept");
}

TEST(LPRCommandsLoad, AnEventTravelsWithoutItsRegistrationResult)
{
    TCommCommandLPREvent sent;
    sent.Data = SampleLPREvent();
    sent.RegistrationError = reNoRights;
    // RegistrationError is set to reNoRights, but the saved form holds only Data, so the value
    // never leaves the sender.
    EXPECT_EQ(Layout(SavedForm(sent)), "Data:Bytes");
    RegisterOnce<RegisterLPRLibraryCommands>();
    TReceived got = Receive(sent);
    ASSERT_TRUE(got.Loaded);
    auto& event = dynamic_cast<TCommCommandLPREvent&>(*got.Command);
    // The receiver sees reNone, not reNoRights. Name and EventLogic show that the compressed Data
    // came through.
    EXPECT_EQ(event.RegistrationError, reNone);
    EXPECT_EQ(event.Data.Name, "Alarm");
    EXPECT_EQ(event.Data.EventLogic, lelTriggerWhenNotFound);
}

TEST(LPRCommandsLoad, ARecognisedPlateCarriesItsListsWithoutPlatesOrMasks)
{
    TCommCommandLPRQueryLicensePlateDataResponse sent;
    sent.ServerID = "srv";
    sent.Data = SampleLPRDBData();
    sent.PlateData = SampleLPRPlate("ABC1D23");
    // The list travels in Lists, whose items carry only NA, DE and CR.
    sent.Lists.Add(SampleLPRList("Wanted"));
    RegisterOnce<RegisterLPRLibraryCommands>();
    TReceived got = Receive(sent);
    ASSERT_TRUE(got.Loaded);
    auto& back = dynamic_cast<TCommCommandLPRQueryLicensePlateDataResponse&>(*got.Command);
    ASSERT_EQ(back.Lists.Count(), 1);
    EXPECT_EQ(back.Lists.GetItem(0).Name, "Wanted");
    EXPECT_EQ(back.Lists.GetItem(0).Color, 255u);
    // Plates and masks come back empty because the item form carries neither.
    EXPECT_TRUE(back.Lists.GetItem(0).LicensePlates.Items.empty());
    EXPECT_TRUE(back.Lists.GetItem(0).Masks.Items.empty());
    EXPECT_EQ(back.PlateData.Owner, "Ana");
}

TEST(LPRCommandsLoad, ARecognisedPlateStopsReadingAtTheFirstBlobThatDoesNotDecode)
{
    TCommCommandLPRQueryLicensePlateDataResponse sent;
    sent.ServerID = "srv";
    sent.Data = SampleLPRDBData();
    sent.PlateData = SampleLPRPlate("ABC1D23");
    TCommParams badRecord;
    // The record blob is replaced by bytes that are not a container, and ServerID and PlateData
    // are left as saved.
    SavedWith(sent, "Data", PutBytes("Data", {1, 2, 3}), badRecord);
    TCommCommandLPRQueryLicensePlateDataResponse got;
    got.PlateData.Owner = "kept";
    EXPECT_FALSE(got.LoadParams(badRecord));
    // ServerID is read before Data and keeps the sent value. PlateData comes after Data, so the
    // failed Data stops the load before Owner changes from "kept".
    EXPECT_EQ(got.ServerID, "srv");
    EXPECT_EQ(got.PlateData.Owner, "kept");
}
