// Server information: what a server of the installation reports about itself (identity and master/slave role,
// synchronised item kinds, features, clocks, version, load, archiving, database status), the slaves connected to
// it, disk usage per volume, its addresses, operator messages, manual backups and the map service key.
#pragma once

#include "UCommCommandLibrary.h"
#include "USerializableListsLibrary.h"
#include "UTypes.h"

#include <cstdint>
#include <mutex>

namespace fc {

// ---- Master and slave roles

FC_ENUM(TServerMasterSlaveType, msNone, msMaster, msSlave)
FC_ENUM(TServerMasterSlaveSyncItemType, msiNone, msiUsers, msiScreenStyles, msiAlertContacts, msiCameraGroups, msiLPR)
// One byte, bit n for the kind with ordinal n.
using TServerMasterSlaveSyncItemTypes = TSet<TServerMasterSlaveSyncItemType, 1>;

// ---- The server's own records; the parts travel by their field tables

struct TServerFeatures : TRecordForm<TServerFeatures> {
    bool Maps = false;
    bool GlobalEvents = false;
    bool Analytics = false;
    bool LicensePlateRecognition = false;
    bool WebPages = false;
    bool PTZPatrol = false;
    bool PTZLocking = false;
    bool CameraPrivacyMode = false;
    bool ReportAuthentication = false;
    bool Bookmark = false;
    bool Archiving = false;
    bool EdgeRecordingPlayback = false;
    bool OperationalMap = false;
    bool RecordingLock = false;
    FC_RECORD(TServerFeatures, Maps, GlobalEvents, Analytics, LicensePlateRecognition, WebPages, PTZPatrol,
              PTZLocking, CameraPrivacyMode, ReportAuthentication, Bookmark, Archiving, EdgeRecordingPlayback,
              OperationalMap, RecordingLock)
};

struct TServerInfoVersion : TRecordForm<TServerInfoVersion> {
    String Version;
    String ReleaseDate;
    String ReleaseType;
    String ReleasePlatform;
    FC_RECORD(TServerInfoVersion, Version, ReleaseDate, ReleaseType, ReleasePlatform)
};

struct TServerInfoUsage : TRecordForm<TServerInfoUsage> {
    int32_t GlobalCPU = 0;
    int32_t UsedSystemMemory = 0;
    int32_t UsedGlobalMemory = 0;
    int32_t PhysicalMemory = 0;
    int32_t TotalConnections = 0;
    int32_t TotalClients = 0;
    int64_t InputTraffic = 0;
    int64_t OutputTraffic = 0;
    FC_RECORD(TServerInfoUsage, GlobalCPU, UsedSystemMemory, UsedGlobalMemory, PhysicalMemory, TotalConnections,
              TotalClients, InputTraffic, OutputTraffic)
};

struct TServerInfoArchiving : TRecordForm<TServerInfoArchiving> {
    bool InProgress = false;
    String Camera;
    FC_RECORD(TServerInfoArchiving, InProgress, Camera)
};

// Its own codec: "Version" (Bytes), the required "UpTime" (Cardinal), "LocalDateTime", "UTCDateTime" (DateTime)
// and "ServerType" (Integer ordinal), "MasterStatus", "Usage" and "Archiving" (Bytes), "DatabaseStatus".
struct TServerInfo {
    TServerInfoVersion Version;
    uint32_t UpTime = 0;
    TDateTime LocalDateTime = 0;
    TDateTime UTCDateTime = 0;
    TServerMasterSlaveType ServerType = msNone;
    String MasterStatus;
    TServerInfoUsage Usage;
    TServerInfoArchiving Archiving;
    String DatabaseStatus;
    // Commands that nest it by their field tables carry it by this table, not by its own codec.
    FC_RECORD(TServerInfo, Version, UpTime, LocalDateTime, UTCDateTime, ServerType, MasterStatus, Usage, Archiving,
              DatabaseStatus)

    // Empty when the writing fails.
    TBytes Serialize() const;
    // False when a required value is missing (those read before it are replaced) or when the Version, Usage,
    // Archiving chain stops at a part that does not read (the later parts keep their values); DatabaseStatus is
    // read either way. Non-empty bytes that are not a container answer false and change nothing.
    bool Deserialize(const TBytes& Data);
};

// ---- Lists ("CO" and "REC<i>" from 0, each item its field-table form)

struct TSlaveServerConnectionInfo {
    String Address;
    String ID;
    FC_RECORD(TSlaveServerConnectionInfo, Address, ID)
};

using TSlaveServerConnectionInfoList = TSerializableSimpleDataList<TSlaveServerConnectionInfo>;

struct TServerDiskUsageRecordingsData {
    double Minimum = 0;
    double Maximum = 0;
    double Average = 0;
    FC_RECORD(TServerDiskUsageRecordingsData, Minimum, Maximum, Average)
};

struct TServerDiskUsageRecordings {
    int64_t UsedDiskSpace = 0;
    TServerDiskUsageRecordingsData RecordingDays;
    TServerDiskUsageRecordingsData EstRecordingDays;
    FC_RECORD(TServerDiskUsageRecordings, UsedDiskSpace, RecordingDays, EstRecordingDays)
};

struct TServerDiskUsage {
    String VolumeID;
    int64_t VolumeSize = 0;
    int64_t FreeDiskSpace = 0;
    int64_t AllocatedDiskSpace = 0;
    TServerDiskUsageRecordings Recordings;
    FC_RECORD(TServerDiskUsage, VolumeID, VolumeSize, FreeDiskSpace, AllocatedDiskSpace, Recordings)
};

// For callers that share one list between threads; no operation of the list takes the lock itself.
class TServerDiskUsageList : public TSerializableSimpleDataList<TServerDiskUsage> {
public:
    // Re-entrant: a thread holding it may take it again.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

private:
    std::recursive_mutex FLock;
};

// ---- Commands

class TCommCommandGetServerID : public TCommCommand {
    FC_CLASS(TCommCommandGetServerID, TCommCommand)
};

class TCommCommandServerID : public TCommCommand {
public:
    String ID;
    FC_CLASS(TCommCommandServerID, TCommCommand, ID)
};

class TCommCommandGetServerType : public TCommCommand {
    FC_CLASS(TCommCommandGetServerType, TCommCommand)
};

// By the field tables: "ServerType" by name here, unlike the Integer of TServerInfo.
class TCommCommandServerType : public TCommCommand {
public:
    TServerMasterSlaveType ServerType = msNone;
    bool IsFailover = false;
    FC_CLASS(TCommCommandServerType, TCommCommand, ServerType, IsFailover)
};

class TCommCommandGetSlaveServerSyncItems : public TCommCommand {
    FC_CLASS(TCommCommandGetSlaveServerSyncItems, TCommCommand)
};

// "SyncItems" is Bytes holding the set's one byte.
class TCommCommandSlaveServerSyncItems : public TCommCommand {
public:
    TServerMasterSlaveSyncItemTypes SyncItems;
    FC_CLASS(TCommCommandSlaveServerSyncItems, TCommCommand, SyncItems)
};

class TCommCommandGetServerFeatures : public TCommCommand {
    FC_CLASS(TCommCommandGetServerFeatures, TCommCommand)
};

// "Features": the record's field-table form.
class TCommCommandServerFeatures : public TCommCommand {
public:
    TServerFeatures Features;
    FC_CLASS(TCommCommandServerFeatures, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetServerTime : public TCommCommand {
    FC_CLASS(TCommCommandGetServerTime, TCommCommand)
};

// Both clocks as Double.
class TCommCommandServerTime : public TCommCommand {
public:
    TDateTime LocalTime = 0;
    TDateTime UTCTime = 0;
    FC_CLASS(TCommCommandServerTime, TCommCommand, LocalTime, UTCTime)
};

class TCommCommandGetServerInfo : public TCommCommand {
    FC_CLASS(TCommCommandGetServerInfo, TCommCommand)
};

// "Info" (the record's own form), then "SlaveConnections" (the list's form, zlib-compressed). The list is left
// alone when "Info" does not read.
class TCommCommandServerInfo : public TCommCommand {
public:
    TServerInfo Info;
    TSlaveServerConnectionInfoList SlaveConnections;
    FC_CLASS(TCommCommandServerInfo, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandGetServerDiskUsage : public TCommCommand {
    FC_CLASS(TCommCommandGetServerDiskUsage, TCommCommand)
};

// "Usage": the list's form, not compressed.
class TCommCommandServerDiskUsage : public TCommCommand {
public:
    TServerDiskUsageList Usage;
    FC_CLASS(TCommCommandServerDiskUsage, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandServerMessage : public TCommCommand {
public:
    String Title;
    String MessageText;
    TTipoMensagemServidor MessageType = tmInformacao;
    FC_CLASS(TCommCommandServerMessage, TCommCommand, Title, MessageText, MessageType)
};

class TCommCommandStartManualSystemBackup : public TCommCommand {
    FC_CLASS(TCommCommandStartManualSystemBackup, TCommCommand)
};

class TCommCommandManualSystemBackupComplete : public TCommCommand {
    FC_CLASS(TCommCommandManualSystemBackupComplete, TCommCommand)
};

class TCommCommandGetServerIPList : public TCommCommand {
    FC_CLASS(TCommCommandGetServerIPList, TCommCommand)
};

// "IPs": the string list's form, not compressed.
class TCommCommandServerIPList : public TCommCommand {
public:
    TSerializableStringList IPs;
    FC_CLASS(TCommCommandServerIPList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandServerGMapsConfig : public TCommCommand {
public:
    String APIKey; // the map service key the clients use
    FC_CLASS(TCommCommandServerGMapsConfig, TCommCommand, APIKey)
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterServerInfoCommands();
// Queues the command registration.
void InitServerInfoLibraryUnit();

} // namespace fc
