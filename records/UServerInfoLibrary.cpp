/*
 * Saves and loads the server-information record and the server commands built on nested records
 * and lists, and queues their registration. TServerInfo nests its Version, Usage and Archiving
 * parts as Bytes next to its scalar values. The commands wrap such records or lists under one key
 * each.
 */
#include "UServerInfoLibrary.h"

#include "UKeyCodec.h"
#include "UWholeSave.h"

namespace fc {

// ---- TServerInfo -----------------------------------------------------------------------------------------

TBytes TServerInfo::Serialize() const
{
    // Any throw reports the loss and returns empty bytes.
    try {
        TCommParams params;
        params.CreateBytesParam("Version", Version.Serialize());
        WriteKeyValue(params, "UpTime", UpTime, TWire::Cardinal);
        WriteKeyValue(params, "LocalDateTime", LocalDateTime, TWire::DateTime);
        WriteKeyValue(params, "UTCDateTime", UTCDateTime, TWire::DateTime);
        WriteKeyValue(params, "ServerType", ServerType, TWire::Integer);
        params.CreateStringParam("MasterStatus", MasterStatus);
        params.CreateBytesParam("Usage", Usage.Serialize());
        params.CreateBytesParam("Archiving", Archiving.Serialize());
        params.CreateStringParam("DatabaseStatus", DatabaseStatus);
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

bool TServerInfo::Deserialize(const TBytes& Data)
{
    try {
        TCommParams params;
        // Empty bytes pass this check but then fail at "UpTime", the first required value.
        if (!params.Deserialize(Data) && !Data.empty()) return false;
        // The required values, in this order; those read before a missing one stay replaced.
        if (!ReadKeyValue(params, "UpTime", UpTime, TWire::Cardinal) ||
            !ReadKeyValue(params, "LocalDateTime", LocalDateTime, TWire::DateTime) ||
            !ReadKeyValue(params, "UTCDateTime", UTCDateTime, TWire::DateTime) ||
            !ReadKeyValue(params, "ServerType", ServerType, TWire::Integer))
            return false;
        MasterStatus = params.ReadStringParam("MasterStatus", true);
        // Each part only when the one before it read.
        const bool parts = LoadNestedRecord(params, "Version", Version) && LoadNestedRecord(params, "Usage", Usage) &&
                           LoadNestedRecord(params, "Archiving", Archiving);
        // "DatabaseStatus" is read even when a nested part failed, so it is replaced either way.
        DatabaseStatus = params.ReadStringParam("DatabaseStatus", true);
        return parts;
    } catch (...) {
        return false;
    }
}

// ---- Commands --------------------------------------------------------------------------------------------

bool TCommCommandServerFeatures::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Features", Features);
}

bool TCommCommandServerFeatures::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Features", Features);
}

bool TCommCommandServerInfo::SaveParams(TCommParams& params)
{
    // The slave list is written, compressed, only when "Info" saved.
    return SaveNestedRecord(params, "Info", Info) &&
           SaveListParam(params, "SlaveConnections", SlaveConnections, TListForm::Compressed);
}

bool TCommCommandServerInfo::LoadParams(TCommParams& params)
{
    // The list is loaded only when "Info" loaded, matching the order in SaveParams.
    return LoadNestedRecord(params, "Info", Info) &&
           LoadListParam(params, "SlaveConnections", SlaveConnections, TListForm::Compressed);
}

bool TCommCommandServerDiskUsage::SaveParams(TCommParams& params)
{
    // Disk usage uses the plain list form, unlike the compressed slave list.
    return SaveListParam(params, "Usage", Usage, TListForm::Plain);
}

bool TCommCommandServerDiskUsage::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Usage", Usage, TListForm::Plain);
}

bool TCommCommandServerIPList::SaveParams(TCommParams& params)
{
    // The IP list also uses the plain list form.
    return SaveListParam(params, "IPs", IPs, TListForm::Plain);
}

bool TCommCommandServerIPList::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "IPs", IPs, TListForm::Plain);
}

// ---- Unit lifecycle --------------------------------------------------------------------------------------

void RegisterServerInfoCommands()
{
    // Classes are registered in this order.
    RegisterCommCommand<TCommCommandGetServerID>();
    RegisterCommCommand<TCommCommandServerID>();
    RegisterCommCommand<TCommCommandGetServerType>();
    RegisterCommCommand<TCommCommandServerType>();
    RegisterCommCommand<TCommCommandGetSlaveServerSyncItems>();
    RegisterCommCommand<TCommCommandSlaveServerSyncItems>();
    RegisterCommCommand<TCommCommandGetServerFeatures>();
    RegisterCommCommand<TCommCommandServerFeatures>();
    RegisterCommCommand<TCommCommandGetServerTime>();
    RegisterCommCommand<TCommCommandServerTime>();
    RegisterCommCommand<TCommCommandGetServerInfo>();
    RegisterCommCommand<TCommCommandServerInfo>();
    RegisterCommCommand<TCommCommandGetServerDiskUsage>();
    RegisterCommCommand<TCommCommandServerDiskUsage>();
    RegisterCommCommand<TCommCommandServerMessage>();
    RegisterCommCommand<TCommCommandStartManualSystemBackup>();
    RegisterCommCommand<TCommCommandManualSystemBackupComplete>();
    RegisterCommCommand<TCommCommandGetServerIPList>();
    RegisterCommCommand<TCommCommandServerIPList>();
    RegisterCommCommand<TCommCommandServerGMapsConfig>();
}

void InitServerInfoLibraryUnit()
{
    // Only the registration function is queued here.
    AddCommandRegistration(RegisterServerInfoCommands);
}

} // namespace fc
