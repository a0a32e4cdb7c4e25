/*
 * Gives wire codecs to the plate-recognition commands whose keys are not plain fields, and
 * registers every command class. Each SaveParams and LoadParams chains its steps with &&, so the
 * first step that fails ends the call and the later keys are neither written nor read. Each list
 * key is either zlib-compressed or plain. Save and load for a key must use the same form.
 * RegisterLPRLibraryCommands registers the configuration and query commands, then the plate
 * commands. InitLPRLibraryCommandsUnit only queues that function.
 */
#include "ULPRLibraryCommands.h"

#include "ULPRLibraryPlateCommands.h"

namespace fc {

// ---- Configurations ------------------------------------------------------------------------------------

bool TCommCommandLPRConfigurationDataList::SaveParams(TCommParams& params)
{
    // Compressed here and in LoadParams; changing the form on one side alone would leave the two
    // peers unable to read each other's list.
    return SaveListParam(params, "List", List, TListForm::Compressed);
}

bool TCommCommandLPRConfigurationDataList::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "List", List, TListForm::Compressed);
}

bool TCommCommandLPRConfiguration::SaveParams(TCommParams& params)
{
    // Save writes "Data" first. The load below checks the registration result first, so a failed
    // result leaves Data as it was.
    return SaveNestedRecord(params, "Data", Data) && SaveRegistrationResult(params);
}

bool TCommCommandLPRConfiguration::LoadParams(TCommParams& params)
{
    // Reverse of the save order: "RegistrationError" must decode before "Data" is read at all.
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandSetLPRConfiguration::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Data", Data);
}

bool TCommCommandSetLPRConfiguration::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandLPRConfigurationStatus::SaveParams(TCommParams& params)
{
    return SaveListParam(params, "StatusList", StatusList, TListForm::Compressed);
}

bool TCommCommandLPRConfigurationStatus::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "StatusList", StatusList, TListForm::Compressed);
}

bool TCommCommandLPRConfigurationCameraList::SaveParams(TCommParams& params)
{
    // "Groups" is written only when "Cameras" was; a failed camera list means the command carries
    // no groups key.
    return SaveListParam(params, "Cameras", Cameras, TListForm::Compressed) &&
           SaveListParam(params, "Groups", Groups, TListForm::Compressed);
}

bool TCommCommandLPRConfigurationCameraList::LoadParams(TCommParams& params)
{
    // Same order as the save: when the cameras fail to decode, Groups keeps its previous contents.
    return LoadListParam(params, "Cameras", Cameras, TListForm::Compressed) &&
           LoadListParam(params, "Groups", Groups, TListForm::Compressed);
}

bool TCommCommandLPRConfigurationCameraConnectionData::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Data", Data);
}

bool TCommCommandLPRConfigurationCameraConnectionData::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandLPRConfigurationRealTimeMonitorData::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Data", Data);
}

bool TCommCommandLPRConfigurationRealTimeMonitorData::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandLPRNetworkNames::SaveParams(TCommParams& params)
{
    // Plain, unlike the compressed lists above; LoadParams must stay plain too.
    return SaveListParam(params, "Networks", Networks, TListForm::Plain);
}

bool TCommCommandLPRNetworkNames::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Networks", Networks, TListForm::Plain);
}

// ---- Recognised-plate queries ---------------------------------------------------------------------------

bool TCommCommandLPRQueryLicensePlateDataResponse::SaveParams(TCommParams& params)
{
    // The lambda always answers true. A record whose writer fails gives an empty blob under its
    // key instead of failing the save.
    return GuardedCodec([&] {
        params.CreateStringParam("ServerID", ServerID);
        params.CreateBytesParam("Data", Data.Serialize());
        params.CreateBytesParam("PlateData", PlateData.Serialize());
        // false leaves out each list's plates and masks ("LP", "MA"), so a peer gets only names,
        // descriptions and colours.
        params.CreateBytesParam("Lists", Lists.Serialize(false));
        params.CreateBytesParam("SurroundingCameras", SurroundingCameras.Serialize());
        return true;
    });
}

bool TCommCommandLPRQueryLicensePlateDataResponse::LoadParams(TCommParams& params)
{
    return GuardedCodec([&] {
        // ServerID is assigned before any blob is decoded, so it keeps the new value even when a
        // later decode fails.
        ServerID = params.ReadStringParam("ServerID");
        // Each blob is decoded only when the one before it succeeded. For example, a bad
        // "PlateData" leaves Lists and SurroundingCameras untouched, and the answer is false.
        return LoadNestedRecord(params, "Data", Data) && LoadNestedRecord(params, "PlateData", PlateData) &&
               LoadListParam(params, "Lists", Lists, TListForm::Plain) &&
               LoadListParam(params, "SurroundingCameras", SurroundingCameras, TListForm::Plain);
    });
}

// ---- Registration --------------------------------------------------------------------------------------

void RegisterLPRConfigurationCommands()
{
    // Registers every configuration and query class declared in this file's header, the
    // configuration classes first.
    RegisterCommCommand<TCommCommandGetLPRConfigurationList>();
    RegisterCommCommand<TCommCommandLPRConfigurationList>();
    RegisterCommCommand<TCommCommandGetLPRConfigurationDataList>();
    RegisterCommCommand<TCommCommandLPRConfigurationDataList>();
    RegisterCommCommand<TCommCommandGetLPRConfiguration>();
    RegisterCommCommand<TCommCommandLPRConfiguration>();
    RegisterCommCommand<TCommCommandSetLPRConfiguration>();
    RegisterCommCommand<TCommCommandDelLPRConfigurations>();
    RegisterCommCommand<TCommCommandLPRConfigurationOK>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationActive>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationOperationScheduling>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationObjectsRights>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationsEvents>();
    RegisterCommCommand<TCommCommandGetLPRConfigurationStatus>();
    RegisterCommCommand<TCommCommandLPRConfigurationStatus>();
    RegisterCommCommand<TCommCommandGetLPRConfigurationCameraList>();
    RegisterCommCommand<TCommCommandLPRConfigurationCameraList>();
    RegisterCommCommand<TCommCommandGetLPRConfigurationCameraConnectionData>();
    RegisterCommCommand<TCommCommandLPRConfigurationCameraConnectionData>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationRealTimeMonitor>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationRealTimeMonitorResponse>();
    RegisterCommCommand<TCommCommandLPRConfigurationRealTimeMonitorData>();
    RegisterCommCommand<TCommCommandGetLPRNetworkNames>();
    RegisterCommCommand<TCommCommandLPRNetworkNames>();
    RegisterCommCommand<TCommCommandGetLPRConfigurationOptions>();
    RegisterCommCommand<TCommCommandSetLPRConfigurationOptions>();
    RegisterCommCommand<TCommCommandLPRConfigurationOptions>();
    RegisterCommCommand<TCommCommandLPRConfigurationOptionsOK>();
    RegisterCommCommand<TCommCommandServerLPRSpeedMetricConfig>();
    RegisterCommCommand<TCommCommandLPRQuerySearchComplete>();
    RegisterCommCommand<TCommCommandLPRQueryLicensePlateData>();
    RegisterCommCommand<TCommCommandLPRQueryLicensePlateDataResponse>();
    RegisterCommCommand<TCommCommandLPRQueryLicensePlateDataError>();
    RegisterCommCommand<TCommCommandModifyRecognizedLPRPlate>();
    RegisterCommCommand<TCommCommandModifyRecognizedLPRPlateOK>();
}

void RegisterLPRLibraryCommands()
{
    // Configuration and query commands first, then the plate commands.
    RegisterLPRConfigurationCommands();
    RegisterLPRPlateCommands();
}

void InitLPRLibraryCommandsUnit()
{
    // The function is passed, not called, so nothing is registered until the queued registrations
    // run.
    AddCommandRegistration(RegisterLPRLibraryCommands);
}

} // namespace fc
