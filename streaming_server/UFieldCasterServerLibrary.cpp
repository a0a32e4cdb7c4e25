/*
 * Codecs for the server's configuration record, its log configuration and the commands that carry
 * their own parameter layouts, plus registration of every FCS command type. Each record writes
 * named parameters into a TCommParams and reads them back after resetting to defaults. A read ends
 * up false when the container cannot be parsed or a needed part fails; exceptions are turned into
 * false. Device connections in a status travel packed and are unpacked under a load charge.
 * InitUFieldCasterServerLibrary hands the registration function to the shared command
 * registration.
 */
#include "UFieldCasterServerLibrary.h"

#include "UDllLoader.h"
#include "UFuncoesCrypt.h"
#include "UServiceConfig.h"
#include "UWholeSave.h"

namespace fc {

namespace {

// The device connections of a status travel zlib-compressed; what they hold is paid for by the packed bytes.
bool LoadDeviceConnections(const TBytes& packed, TFieldCasterServerDeviceConnectionInfoList& connections)
{
    // load lives until the return, so its charge spans both the decompression and the parse.
    const TPeerLoad load(packed.size());
    return connections.Deserialize(ZDecompressBytes(packed));
}

} // namespace

// ---- TFieldCasterServerConfigData ------------------------------------------------------------------------

void TFieldCasterServerConfigData::SetDefaults()
{
    *this = TFieldCasterServerConfigData{};
}

bool TFieldCasterServerConfigData::Validate() const
{
    // Only the three plain ports are checked; every other value passes.
    return ValidPort(Network.AdminPort) && ValidPort(Network.HTTPPort) && ValidPort(Network.StreamPort);
}

TBytes TFieldCasterServerConfigData::Serialize() const
{
    TCommParams params;
    SaveRecordParam(params, "General", General);
    SaveRecordParam(params, "Network", Network);
    SaveRecordParam(params, "Streaming", Streaming);
    return params.Serialize();
}

bool TFieldCasterServerConfigData::Deserialize(const TBytes& data)
{
    // The && chain stops at the first section that fails, leaving the later sections at their
    // defaults; the result is then false.
    SetDefaults();
    try {
        TCommParams params;
        params.Deserialize(data);
        return LoadRecordParam(params, "General", General) && LoadRecordParam(params, "Network", Network) &&
               LoadRecordParam(params, "Streaming", Streaming);
    } catch (...) {
        // Any exception from parsing or from a section read becomes false.
        return false;
    }
}

// ---- TFieldCasterServerLogConfigData ---------------------------------------------------------------------

void TFieldCasterServerLogConfigData::SetDefaults()
{
    ActiveLog = true;
    DeleteLog = false;
    TotalDays = 60;
    // The log directory defaults to the application's own directory.
    Directory = GetApplicationDir();
}

TBytes TFieldCasterServerLogConfigData::Serialize() const
{
    TCommParams params;
    params.CreateBooleanParam("ActiveLog", ActiveLog);
    params.CreateBooleanParam("DeleteLog", DeleteLog);
    params.CreateIntegerParam("TotalDays", TotalDays);
    params.CreateStringParam("Directory", Directory);
    return params.Serialize();
}

bool TFieldCasterServerLogConfigData::Deserialize(const TBytes& data)
{
    SetDefaults();
    try {
        TCommParams params;
        // Each read below is given the value SetDefaults just set, so a stored log configuration
        // that lacks a value keeps that default.
        if (!params.Deserialize(data)) return false;
        ActiveLog = params.ReadBooleanParam("ActiveLog", true, ActiveLog);
        DeleteLog = params.ReadBooleanParam("DeleteLog", true, DeleteLog);
        TotalDays = params.ReadIntegerParam("TotalDays", true, TotalDays);
        Directory = params.ReadStringParam("Directory", true, Directory);
        return true;
    } catch (...) {
        // A container that names a value twice cannot be read.
        return false;
    }
}

// ---- Lists -----------------------------------------------------------------------------------------------

int32_t TFieldCasterServerDeviceConnectionInfoList::TotalTraffic() const
{
    // The sum is kept in 64 bits while adding and narrowed to 32 bits only at the end.
    int64_t total = 0;
    for (const auto& item : *this) total += item.Traffic;
    return static_cast<int32_t>(total);
}

// ---- Commands with their own codecs ----------------------------------------------------------------------

bool TCommCommandFCSStatus::SaveParams(TCommParams& params)
{
    params.CreateBytesParam("Status", TRecordSerialization<TFieldCasterServerStatus>::Serialize(Status));
    // The status record and the packed connections are written as two separate byte params.
    TBytes connections = PackedFormOrLoss(DeviceConnections.Serialize(), "DeviceConnections");
    params.CreateBytesParam("DeviceConnections", connections);
    // The save reports failure when the packed connections come back empty, even though both
    // params were already written.
    return !connections.empty();
}

bool TCommCommandFCSStatus::LoadParams(TCommParams& params)
{
    try {
        // The status must decode before the connections are tried; a missing param that throws
        // ends in false through the catch.
        if (!TRecordSerialization<TFieldCasterServerStatus>::Deserialize(Status, params.ReadBytesParam("Status")))
            return false;
        return LoadDeviceConnections(params.ReadBytesParam("DeviceConnections"), DeviceConnections);
    } catch (...) {
        return false;
    }
}

bool TCommCommandFCSGetLogData::LoadParams(TCommParams& params)
{
    // DateLoaded keeps the base command's result, so callers can check later whether the date
    // arrived.
    DateLoaded = TCommCommand::LoadParams(params);
    return DateLoaded;
}

bool TCommCommandFCSGetLogDataResponse::SaveParams(TCommParams& params)
{
    // The event list travels as one nested record under "ListLog", the same name LoadParams reads.
    return SaveNestedRecord(params, "ListLog", EventList);
}

bool TCommCommandFCSGetLogDataResponse::LoadParams(TCommParams& params)
{
    try {
        return EventList.Deserialize(params.ReadBytesParam("ListLog"));
    } catch (...) {
        return false;
    }
}

// ---- Registration ----------------------------------------------------------------------------------------

void RegisterFCSCommands()
{
    // Registers 26 command types: each FCS request together with its answer or reply type.
    RegisterCommCommand<TCommCommandFCSLoginRequired>();
    RegisterCommCommand<TCommCommandFCSLogin>();
    RegisterCommCommand<TCommCommandFCSLoginResponse>();
    RegisterCommCommand<TCommCommandFCSPing>();
    RegisterCommCommand<TCommCommandFCSPong>();
    RegisterCommCommand<TCommCommandFCSGetMobileDeviceList>();
    RegisterCommCommand<TCommCommandFCSMobileDeviceList>();
    RegisterCommCommand<TCommCommandFCSMobileDisconnect>();
    RegisterCommCommand<TCommCommandFCSVideoFrame>();
    RegisterCommCommand<TCommCommandFCSGetStatus>();
    RegisterCommCommand<TCommCommandFCSStatus>();
    RegisterCommCommand<TCommCommandFCSGetConfig>();
    RegisterCommCommand<TCommCommandFCSConfig>();
    RegisterCommCommand<TCommCommandFCSSetConfig>();
    RegisterCommCommand<TCommCommandFCSSetConfigResponse>();
    RegisterCommCommand<TCommCommandFCSResetAdminPassword>();
    RegisterCommCommand<TCommCommandFCSResetAdminPasswordResponse>();
    RegisterCommCommand<TCommCommandFCSGetLogConfig>();
    RegisterCommCommand<TCommCommandFCSLogConfig>();
    RegisterCommCommand<TCommCommandFCSSetLogConfig>();
    RegisterCommCommand<TCommCommandFCSLogResponse>();
    RegisterCommCommand<TCommCommandFCSGetDir>();
    RegisterCommCommand<TCommCommandFCSListDir>();
    RegisterCommCommand<TCommCommandFCSCreateDir>();
    RegisterCommCommand<TCommCommandFCSGetLogData>();
    RegisterCommCommand<TCommCommandFCSGetLogDataResponse>();
}

void InitUFieldCasterServerLibrary()
{
    // Hands RegisterFCSCommands to AddCommandRegistration by address; it is not called here.
    AddCommandRegistration(&RegisterFCSCommands);
}

} // namespace fc
