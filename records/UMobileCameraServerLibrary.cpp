/*
 * Serializes the mobile camera server's records and commands and registers the commands. The
 * composite records write each part's serialized form as a Bytes param and read it back through
 * LoadNestedRecord after resetting to defaults. The commands map their record members onto named
 * params in the same way. A failed write becomes empty bytes after a loss report, and a failed
 * read becomes false. RegisterMobileCameraServerCommands is handed to AddCommandRegistration by
 * InitMobileCameraServerLibraryUnit.
 */
#include "UMobileCameraServerLibrary.h"

#include "UWholeSave.h"

namespace fc {

// ---- Composite records -----------------------------------------------------------------------------------

TBytes TMobileCameraServerConfigData::Serialize() const
{
    // A part that raises while being written discards the whole container: the catch reports the
    // loss and answers empty bytes.
    try {
        TCommParams params;
        params.CreateBytesParam("General", General.Serialize());
        params.CreateBytesParam("Network", Network.Serialize());
        params.CreateBytesParam("Streaming", Streaming.Serialize());
        params.CreateBytesParam("Advanced", Advanced.Serialize());
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

bool TMobileCameraServerConfigData::Deserialize(const TBytes& Data)
{
    try {
        // Reset first, so every part keeps its defaults even when Data is rejected just below.
        SetDefaults();
        TCommParams params;
        // Empty Data is not an error here and goes on to the part loads; non-empty bytes that do
        // not parse answer false.
        if (!params.Deserialize(Data) && !Data.empty()) return false;
        // Each part only when the one before it read.
        return LoadNestedRecord(params, "General", General) && LoadNestedRecord(params, "Network", Network) &&
               LoadNestedRecord(params, "Streaming", Streaming) && LoadNestedRecord(params, "Advanced", Advanced);
    } catch (...) {
        return false;
    }
}

// One part, written the same way as the configuration's parts.
TBytes TMobileDeviceData::Serialize() const
{
    try {
        TCommParams params;
        params.CreateBytesParam("General", General.Serialize());
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

bool TMobileDeviceData::Deserialize(const TBytes& Data)
{
    try {
        // Same order as the configuration: defaults, then the container check, then the single
        // part.
        SetDefaults();
        TCommParams params;
        if (!params.Deserialize(Data) && !Data.empty()) return false;
        return LoadNestedRecord(params, "General", General);
    } catch (...) {
        return false;
    }
}

// ---- Commands --------------------------------------------------------------------------------------------

bool TCommCommandMCSMobileDevice::SaveParams(TCommParams& params)
{
    try {
        // Data goes before the registration result; a raise during either write answers false.
        return SaveNestedRecord(params, "Data", Data) && SaveRegistrationResult(params);
    } catch (...) {
        return false;
    }
}

bool TCommCommandMCSMobileDevice::LoadParams(TCommParams& params)
{
    // Because && stops at the first false, Data is left untouched when the registration result
    // does not load.
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandMCSSetMobileDevice::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Data", Data);
}

bool TCommCommandMCSSetMobileDevice::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandMCSConfig::SaveParams(TCommParams& params)
{
    // Both configuration commands carry the whole record, in its four-part form, under "Config".
    return SaveNestedRecord(params, "Config", Config);
}

bool TCommCommandMCSConfig::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Config", Config);
}

bool TCommCommandMCSSetConfig::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Config", Config);
}

bool TCommCommandMCSSetConfig::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Config", Config);
}

bool TCommCommandMCSStatus::SaveParams(TCommParams& params)
{
    // The connection list is written compressed, and only once Status has been written.
    return SaveNestedRecord(params, "Status", Status) &&
           SaveListParam(params, "DeviceConnections", DeviceConnections, TListForm::Compressed);
}

bool TCommCommandMCSStatus::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Status", Status) &&
           LoadListParam(params, "DeviceConnections", DeviceConnections, TListForm::Compressed);
}

// ---- Unit lifecycle --------------------------------------------------------------------------------------

void RegisterMobileCameraServerCommands()
{
    // Each request is registered right before its reply, e.g. MCSGetMobileDevice then
    // MCSMobileDevice.
    RegisterCommCommand<TCommCommandMCSLoginRequired>();
    RegisterCommCommand<TCommCommandMCSLogin>();
    RegisterCommCommand<TCommCommandMCSLoginResponse>();
    RegisterCommCommand<TCommCommandMCSPing>();
    RegisterCommCommand<TCommCommandMCSPong>();
    RegisterCommCommand<TCommCommandMCSGetMobileDeviceList>();
    RegisterCommCommand<TCommCommandMCSMobileDeviceList>();
    RegisterCommCommand<TCommCommandMCSGetMobileDevice>();
    RegisterCommCommand<TCommCommandMCSMobileDevice>();
    RegisterCommCommand<TCommCommandMCSSetMobileDevice>();
    RegisterCommCommand<TCommCommandMCSDelMobileDevice>();
    RegisterCommCommand<TCommCommandMCSMobileDeviceResponse>();
    RegisterCommCommand<TCommCommandMCSSetMobileDeviceActive>();
    RegisterCommCommand<TCommCommandMCSGetConfig>();
    RegisterCommCommand<TCommCommandMCSConfig>();
    RegisterCommCommand<TCommCommandMCSSetConfig>();
    RegisterCommCommand<TCommCommandMCSSetConfigResponse>();
    RegisterCommCommand<TCommCommandMCSResetAdminPassword>();
    RegisterCommCommand<TCommCommandMCSResetAdminPasswordResponse>();
    RegisterCommCommand<TCommCommandMCSGetStatus>();
    RegisterCommCommand<TCommCommandMCSStatus>();
}

void InitMobileCameraServerLibraryUnit()
{
    AddCommandRegistration(RegisterMobileCameraServerCommands);
}

} // namespace fc
