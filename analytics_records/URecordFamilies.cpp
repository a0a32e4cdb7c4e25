#include "URecordFamilies.h"

#include "UAudioLibrary.h"
#include "UIODevicesData.h"
#include "ULPREdgeServersData.h"
#include "UMediaDevicesData.h"
#include "UMobileCameraServerLibrary.h"
#include "UPlaybackLibrary.h"
#include "URelayLibrary.h"
#include "UServerInfoLibrary.h"

namespace fc {

void InitRecordFamilies()
{
    // Installation records.
    InitAudioLibraryUnit();
    InitRelayLibraryUnit();
    InitPlaybackLibraryUnit();
    InitMobileCameraServerLibraryUnit();
    InitServerInfoLibraryUnit();
    // Analytics and plate recognition.
    InitLPREdgeServersDataUnit();
    InitIODevicesDataUnit();
    InitMediaDevicesDataUnit();
}

} // namespace fc
