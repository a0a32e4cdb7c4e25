#include "URecordFamilies.h"

#include "UAudioLibrary.h"
#include "URelayLibrary.h"

namespace fc {

void InitRecordFamilies()
{
    // Installation records.
    InitAudioLibraryUnit();
    InitRelayLibraryUnit();
    // Analytics and plate recognition.
}

} // namespace fc
