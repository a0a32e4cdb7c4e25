// Every command class of the installation's record families, by wire name, written out in full so that a class
// missing from a program's registry (or one registered that nobody asked for) shows up by name.
#pragma once

#include <vector>

namespace fc::test {

// One family's label together with the wire names of its command classes.
// ExpectRegistryHoldsExactly reads only Names.
struct TWireNameFamily {
    // Free text, never matched against the labels of RecordFamilyTables. The two groupings differ:
    // "event lists" and "cameras" have no row of that name there, while "audit, object status,
    // bookmarks" here covers what are three rows there.
    const char* Family;
    // Wire names as the registry reports them, compared ignoring letter case, so two entries that
    // differ only in case count as one name listed twice. A name here with no sample row in any
    // table is round-tripped as the registry's default instance. A class added to the registry
    // must be added here too, or to the program's own list, or the registry check names it as
    // registered but not listed.
    std::vector<const char*> Names;
};

// Returns a function-local static built once on first call, which C++ initializes thread-safely.
// The reference stays valid for the whole run, and every caller sees the same lists.
inline const std::vector<TWireNameFamily>& RecordFamilyWireNames()
{
    // Each name must appear once across all families and the program's own classes. The registry
    // comparison goes through sets, so order does not matter there, but the default round trips
    // run in this order, family by family.
    static const std::vector<TWireNameFamily> families = {
        {"event lists", {
            "TCommCommandGetEventList", "TCommCommandEventList"
        }},
        {"users", {
            "TCommCommandGetUserDataList", "TCommCommandUserDataList", "TCommCommandGetUserNames",
            "TCommCommandUserNames", "TCommCommandGetUser", "TCommCommandUser", "TCommCommandUserErrorWeakPassword",
            "TCommCommandUserRequestChangePassword", "TCommCommandUserWeakPasswordNotification",
            "TCommCommandSetUsers", "TCommCommandBlockUser", "TCommCommandUserPolicies", "TCommCommandUserWatermark",
            "TCommCommandGetUserGroupDataList", "TCommCommandUserGroupDataList", "TCommCommandGetUserGroupNames",
            "TCommCommandUserGroupNames", "TCommCommandGetUserGroup", "TCommCommandUserGroup",
            "TCommCommandSetUserGroups", "TCommCommandUserGroupsOK", "TCommCommandGetDomainUserDataList",
            "TCommCommandDomainUserDataList", "TCommCommandGetUsersOptions", "TCommCommandSetUsersOptions",
            "TCommCommandSetUsersOptionsOK", "TCommCommandUsersOptions"
        }},
        {"system objects", {
            "TCommCommandGetSystemObjects", "TCommCommandSystemObjects", "TCommCommandGetSystemObject",
            "TCommCommandSystemObject", "TCommCommandSetSystemObjects", "TCommCommandDelSystemObjects",
            "TCommCommandSystemObjectRegistrationResult", "TCommCommandGetSystemObjectGroups",
            "TCommCommandSystemObjectGroups", "TCommCommandGetSystemObjectGroup", "TCommCommandSystemObjectGroup",
            "TCommCommandSetSystemObjectGroups", "TCommCommandDelSystemObjectGroup",
            "TCommCommandSystemObjectGroupOK", "TCommCommandSetSystemObjectUpdateMonitor",
            "TCommCommandSystemObjectUpdateNotification"
        }},
        {"audit, object status, bookmarks", {
            "TCommCommandAuditInsert", "TCommCommandAuditStartSearch", "TCommCommandAuditQueryStartSearch",
            "TCommCommandAuditQueryGetAvailableFilters", "TCommCommandAuditQueryAvailableFilters",
            "TCommCommandAuditSearchComplete", "TCommCommandAuditSearchData", "TCommCommandAuditSearchStop",
            "TCommCommandAuditSearchFetchNext", "TCommCommandAuditSearchError",
            "TCommCommandSetClientObjectStatusMonitor", "TCommCommandClientObjectStatusData",
            "TCommCommandSetBookmark", "TCommCommandSetBookmarkOK", "TCommCommandDelBookmark",
            "TCommCommandDelBookmarkOK"
        }},
        {"audio and relay", {
            "TCommCommandGetAudioOutputDeviceGroup", "TCommCommandAudioOutputDeviceGroup",
            "TCommCommandSetAudioOutputDeviceGroup", "TCommCommandDelAudioOutputDeviceGroup",
            "TCommCommandGetAudioOutputDeviceGroupDataList", "TCommCommandAudioOutputDeviceGroupDataList",
            "TCommCommandRelayOK", "TCommCommandRelayError", "TCommCommandRelaySendAudio"
        }},
        {"cameras", {
            "TCommCommandGetCameraData", "TCommCommandCameraData", "TCommCommandSetCameras",
            "TCommCommandGetCamerasStatus", "TCommCommandCamerasStatus", "TCommCommandGetCameraSnapshot",
            "TCommCommandCameraSnapshot", "TCommCommandGetCameraPrivacyModeState",
            "TCommCommandCameraPrivacyModeState", "TCommCommandSetCameraPrivacyModeState",
            "TCommCommandSetCameraPreset", "TCommCommandSetCameraPresetResponse", "TCommCommandNotifyCameraPTZUsage",
            "TCommCommandGetCameraPTZUsage", "TCommCommandCameraPTZUsage", "TCommCommandCameraPTZOutOfSchedule"
        }},
        {"playback", {
            "TCommCommandPlaybackOpenSession", "TCommCommandPlaybackSessionOpened",
            "TCommCommandPlaybackCloseSession", "TCommCommandPlaybackGetFrame", "TCommCommandPlaybackFrame",
            "TCommCommandPlaybackExtendSession", "TCommCommandPlaybackSessionUpdated",
            "TCommCommandPlaybackSessionMessage", "TCommCommandPlaybackGetTimelineData",
            "TCommCommandPlaybackTimelineData", "TCommCommandPlaybackGetSnapshot", "TCommCommandPlaybackSnapshot",
            "TCommCommandPlaybackClearPendingSnapshots", "TCommCommandPlaybackExportStart",
            "TCommCommandPlaybackExportEnd", "TCommCommandPlaybackGetArchivedRecords",
            "TCommCommandPlaybackArchivedRecords"
        }},
        {"mobile camera server", {
            "TCommCommandMCSLoginRequired", "TCommCommandMCSLogin", "TCommCommandMCSLoginResponse",
            "TCommCommandMCSPing", "TCommCommandMCSPong", "TCommCommandMCSGetMobileDeviceList",
            "TCommCommandMCSMobileDeviceList", "TCommCommandMCSGetMobileDevice", "TCommCommandMCSMobileDevice",
            "TCommCommandMCSSetMobileDevice", "TCommCommandMCSDelMobileDevice",
            "TCommCommandMCSMobileDeviceResponse", "TCommCommandMCSSetMobileDeviceActive",
            "TCommCommandMCSGetConfig", "TCommCommandMCSConfig", "TCommCommandMCSSetConfig",
            "TCommCommandMCSSetConfigResponse", "TCommCommandMCSResetAdminPassword",
            "TCommCommandMCSResetAdminPasswordResponse", "TCommCommandMCSGetStatus", "TCommCommandMCSStatus"
        }},
        {"server information", {
            "TCommCommandGetServerID", "TCommCommandServerID", "TCommCommandGetServerType", "TCommCommandServerType",
            "TCommCommandGetSlaveServerSyncItems", "TCommCommandSlaveServerSyncItems",
            "TCommCommandGetServerFeatures", "TCommCommandServerFeatures", "TCommCommandGetServerTime",
            "TCommCommandServerTime", "TCommCommandGetServerInfo", "TCommCommandServerInfo",
            "TCommCommandGetServerDiskUsage", "TCommCommandServerDiskUsage", "TCommCommandServerMessage",
            "TCommCommandStartManualSystemBackup", "TCommCommandManualSystemBackupComplete",
            "TCommCommandGetServerIPList", "TCommCommandServerIPList", "TCommCommandServerGMapsConfig"
        }},
        {"plate-recognition lists", {
            "TCommCommandGetLPRConfigurationList", "TCommCommandLPRConfigurationList",
            "TCommCommandGetLPRConfigurationDataList", "TCommCommandLPRConfigurationDataList",
            "TCommCommandGetLPRConfiguration", "TCommCommandLPRConfiguration", "TCommCommandSetLPRConfiguration",
            "TCommCommandDelLPRConfigurations", "TCommCommandLPRConfigurationOK",
            "TCommCommandSetLPRConfigurationActive", "TCommCommandSetLPRConfigurationOperationScheduling",
            "TCommCommandSetLPRConfigurationObjectsRights", "TCommCommandSetLPRConfigurationsEvents",
            "TCommCommandGetLPRConfigurationStatus", "TCommCommandLPRConfigurationStatus",
            "TCommCommandGetLPRConfigurationCameraList", "TCommCommandLPRConfigurationCameraList",
            "TCommCommandGetLPRConfigurationCameraConnectionData",
            "TCommCommandLPRConfigurationCameraConnectionData", "TCommCommandSetLPRConfigurationRealTimeMonitor",
            "TCommCommandSetLPRConfigurationRealTimeMonitorResponse",
            "TCommCommandLPRConfigurationRealTimeMonitorData", "TCommCommandGetLPRNetworkNames",
            "TCommCommandLPRNetworkNames", "TCommCommandGetLPRConfigurationOptions",
            "TCommCommandSetLPRConfigurationOptions", "TCommCommandLPRConfigurationOptions",
            "TCommCommandLPRConfigurationOptionsOK", "TCommCommandServerLPRSpeedMetricConfig",
            "TCommCommandLPRQuerySearchComplete", "TCommCommandLPRQueryLicensePlateData",
            "TCommCommandLPRQueryLicensePlateDataResponse", "TCommCommandLPRQueryLicensePlateDataError",
            "TCommCommandModifyRecognizedLPRPlate", "TCommCommandModifyRecognizedLPRPlateOK",
            "TCommCommandDelLPRLists", "TCommCommandSetLPRList", "TCommCommandGetLPRListList",
            "TCommCommandLPRListList", "TCommCommandGetLPRList", "TCommCommandLPRList", "TCommCommandLPRListOK",
            "TCommCommandLPRListAddLicensePlate", "TCommCommandLPRListRemoveLicensePlate",
            "TCommCommandGetLPRListLicensePlates", "TCommCommandLPRListLicensePlates", "TCommCommandGetLPREvents",
            "TCommCommandLPREvents", "TCommCommandGetLPREvent", "TCommCommandSetLPREvent", "TCommCommandLPREvent",
            "TCommCommandDelLPREvents", "TCommCommandLPREventOK", "TCommCommandGetLPRPlateNames",
            "TCommCommandLPRPlateNames", "TCommCommandGetLPRPlatesDataList", "TCommCommandGetLPRPlate",
            "TCommCommandLPRPlate", "TCommCommandSetLPRPlate", "TCommCommandLPRPlateImportFromFile",
            "TCommCommandLPRPlatesDataList", "TCommCommandDelLPRPlates", "TCommCommandLPRPlateOK",
            "TCommCommandGetLPRPlateCategoryGroupByCategoryText", "TCommCommandLPRPlateCategoryGroupByCategoryText",
            "TCommCommandGetLPRPlateCategoryGroups", "TCommCommandLPRPlateCategoryGroups",
            "TCommCommandGetLPRPlateCategoryGroup", "TCommCommandLPRPlateCategoryGroup",
            "TCommCommandSetLPRPlateCategoryGroup", "TCommCommandDelLPRPlateCategoryGroups",
            "TCommCommandLPRPlateCategoryGroupOK", "TCommCommandSetLPRCategoryToPlate"
        }},
        {"IO devices, failover, global events, health", {
            "TCommCommandGetIODevicesList", "TCommCommandIODevicesList", "TCommCommandGetIODeviceData",
            "TCommCommandIODeviceData", "TCommCommandSetIODeviceData", "TCommCommandDelIODevices",
            "TCommCommandIODeviceOK", "TCommCommandSetIODevicesActive", "TCommCommandSetIODevicesEventScheduling",
            "TCommCommandSetIODevicesCommunicationEvent", "TCommCommandGetIODevicesStatus",
            "TCommCommandIODevicesStatus", "TCommCommandGetFailoverServerMonitorList",
            "TCommCommandFailoverServerMonitorList", "TCommCommandGetFailoverServerMonitor",
            "TCommCommandFailoverServerMonitor", "TCommCommandSetFailoverServerMonitor",
            "TCommCommandDelFailoverServerMonitors", "TCommCommandSetFailoverServerMonitorsActive",
            "TCommCommandFailoverServerMonitorResult", "TCommCommandGetFailoverServerMonitorsStatus",
            "TCommCommandFailoverServerMonitorsStatus", "TCommCommandGetGlobalEventList",
            "TCommCommandGlobalEventList", "TCommCommandGetGlobalEvent", "TCommCommandGlobalEvent",
            "TCommCommandSetGlobalEvent", "TCommCommandDelGlobalEvents", "TCommCommandGlobalEventOK",
            "TCommCommandSetGlobalEventActive", "TCommCommandSetGlobalEventObjectsRights",
            "TCommCommandTriggerGlobalEvent", "TCommCommandGetServerHealthMonitor",
            "TCommCommandGetServerHealthMonitorResponse", "TCommCommandSetServerHealthMonitor",
            "TCommCommandSetServerHealthMonitorResponse"
        }},
        {"analytics configuration", {
            "TCommCommandGetAnalyticsConfigurationList", "TCommCommandAnalyticsConfigurationList",
            "TCommCommandGetAnalyticsConfigurationDataList", "TCommCommandAnalyticsConfigurationDataList",
            "TCommCommandGetAnalyticsConfiguration", "TCommCommandAnalyticsConfiguration",
            "TCommCommandSetAnalyticsConfiguration", "TCommCommandDelAnalyticsConfigurations",
            "TCommCommandAnalyticsConfigurationOK", "TCommCommandSetAnalyticsConfigurationActive",
            "TCommCommandSetAnalyticsConfigurationOperationScheduling",
            "TCommCommandSetAnalyticsConfigurationsOptions", "TCommCommandSetAnalyticsConfigurationsEvents",
            "TCommCommandSetAnalyticsConfigurationObjectsRights", "TCommCommandGetAnalyticsConfigurationStatus",
            "TCommCommandAnalyticsConfigurationStatus", "TCommCommandGetAnalyticsConfigurationCameraList",
            "TCommCommandAnalyticsConfigurationCameraList",
            "TCommCommandGetAnalyticsConfigurationCameraConnectionData",
            "TCommCommandAnalyticsConfigurationCameraConnectionData",
            "TCommCommandSetAnalyticsConfigurationRealTimeMonitor",
            "TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse",
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList",
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList",
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList",
            "TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent",
            "TCommCommandAnalyticsConfigurationSetCounter", "TCommCommandGetAnalyticsNetworkNames",
            "TCommCommandAnalyticsNetworkNames", "TCommCommandGetAnalyticsConfigurationOptions",
            "TCommCommandSetAnalyticsConfigurationOptions", "TCommCommandAnalyticsConfigurationOptions",
            "TCommCommandAnalyticsConfigurationOptionsOK"
        }},
        {"analytics sessions", {
            "TCommCommandAnalyticsLoginRequired", "TCommCommandAnalyticsLogin", "TCommCommandAnalyticsLoginResponse",
            "TCommCommandAnalyticsPing", "TCommCommandAnalyticsPong", "TCommCommandAnalyticsGetServerHealth",
            "TCommCommandAnalyticsServerHealth", "TCommCommandAnalyticsGetServerConfig",
            "TCommCommandAnalyticsServerConfig", "TCommCommandAnalyticsSetServerConfig",
            "TCommCommandAnalyticsSetServerConfigResponse", "TCommCommandAnalyticsResetAdminPassword",
            "TCommCommandAnalyticsResetAdminPasswordResponse", "TCommCommandAnalyticsCreateSession",
            "TCommCommandAnalyticsCreateSessionResponse", "TCommCommandAnalyticsDeleteSession",
            "TCommCommandAnalyticsDeleteSessionResponse", "TCommCommandAnalyticsClearSessions",
            "TCommCommandAnalyticsClearSessionsResponse", "TCommCommandAnalyticsSessionReady",
            "TCommCommandAnalyticsSessionInputData", "TCommCommandAnalyticsSessionInputDataResponse",
            "TCommCommandAnalyticsSessionSetCounter", "TCommCommandAnalyticsObjectsList",
            "TCommCommandAnalyticsCounterList", "TCommCommandAnalyticsZoneList", "TCommCommandAnalyticsEvent"
        }},
        {"plate-recognition sessions", {
            "TCommCommandLPRLoginRequired", "TCommCommandLPRLogin", "TCommCommandLPRLoginResponse",
            "TCommCommandLPRPing", "TCommCommandLPRPong", "TCommCommandLPRGetServerHealth",
            "TCommCommandLPRServerHealth", "TCommCommandLPRGetServerConfig", "TCommCommandLPRServerConfig",
            "TCommCommandLPRSetServerConfig", "TCommCommandLPRSetServerConfigResponse",
            "TCommCommandLPRResetAdminPassword", "TCommCommandLPRResetAdminPasswordResponse",
            "TCommCommandLPRCreateSession", "TCommCommandLPRCreateSessionResponse", "TCommCommandLPRDeleteSession",
            "TCommCommandLPRDeleteSessionResponse", "TCommCommandLPRClearSessions",
            "TCommCommandLPRClearSessionsResponse", "TCommCommandLPRSessionReady", "TCommCommandLPRSessionInputData",
            "TCommCommandLPRSessionInputDataResponse", "TCommCommandLPRSessionRecognizeLicensePlate",
            "TCommCommandLPRSessionExternalSensorControl", "TCommCommandLPRSessionProcessSingleFrame",
            "TCommCommandLPRLicensePlateData", "TCommCommandLPRProcessSingleFrameResponse"
        }},
    };
    // The same object on every call; nothing rebuilds or changes it after the first.
    return families;
}

} // namespace fc::test
