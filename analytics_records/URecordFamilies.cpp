/*
 * Calls each record family's unit initialiser once, in a fixed order, so that both programs queue
 * the same command registrations and the same start and stop procedures.
 */
#include "URecordFamilies.h"

#include "UAnalyticsEdgeServersData.h"
#include "UAnalyticsLibrary.h"
#include "UAnalyticsNetworkCommands.h"
#include "UAudioLibrary.h"
#include "UAuditLibrary.h"
#include "UBookmarkLibrary.h"
#include "UClientObjectStatusLibrary.h"
#include "UCamerasLibrary.h"
#include "UEventsLibrary.h"
#include "UIODevicesData.h"
#include "UFailoverLibrary.h"
#include "UGlobalEventsLibrary.h"
#include "UIODevicesLibrary.h"
#include "ULPREdgeServersData.h"
#include "ULPRLibraryCommands.h"
#include "ULPRNetworkCommands.h"
#include "UMediaDevicesData.h"
#include "UMobileCameraServerLibrary.h"
#include "UPlaybackLibrary.h"
#include "UMediaDriverMessages.h"
#include "UMediaProfilesLibrary.h"
#include "URelayLibrary.h"
#include "UServerHealthMonitorLibrary.h"
#include "UServerInfoLibrary.h"
#include "UTAnalyticsEngineVCA.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

namespace fc {

void InitRecordFamilies()
{
    // Installation records.
    InitAudioLibraryUnit();
    InitRelayLibraryUnit();
    InitSystemObjectsLibraryUnit();
    InitAuditLibraryUnit();
    InitClientObjectStatusLibraryUnit();
    InitBookmarkLibraryUnit();
    InitUsersLibraryUnit();
    InitPlaybackLibraryUnit();
    InitMobileCameraServerLibraryUnit();
    InitServerInfoLibraryUnit();
    InitEventsLibraryUnit();
    InitMediaProfilesLibraryUnit();
    InitMediaDriverMessagesUnit();
    InitCamerasLibraryUnit();
    // Analytics and plate recognition.
    InitLPREdgeServersDataUnit();
    InitLPRLibraryCommandsUnit();
    // InitLPRNetworkCommandsUnit and InitServerHealthMonitorLibraryUnit only hand their register
    // functions to AddCommandRegistration; no class is registered during this call.
    InitLPRNetworkCommandsUnit();
    InitIODevicesDataUnit();
    InitIODevicesLibraryUnit();
    InitFailoverLibraryUnit();
    InitGlobalEventsLibraryUnit();
    InitServerHealthMonitorLibraryUnit();
    // InitMediaDevicesDataUnit and InitTAnalyticsEngineVCAUnit register start and stop procedures
    // instead of creating their globals, so MediaDeviceModels() and AnalyticsEngineVCAIDs() return
    // null until the start procedures run, and again after the stop procedures.
    InitMediaDevicesDataUnit();
    InitAnalyticsLibraryUnit();
    InitTAnalyticsEngineVCAUnit();
    InitAnalyticsNetworkCommandsUnit();
    InitAnalyticsEdgeServersDataUnit();
}

} // namespace fc
