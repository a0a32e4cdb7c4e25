// Feeds arbitrary bytes to the control server's configuration reader, as SetServerConfig carries them:
// whatever loads must save to bytes that load again to the same configuration.
#include "UFieldCasterControlLibraryServer.h"

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fc::fuzz::CheckRoundTrip<fc::TFieldCasterControlServerConfigData>(fc::TBytes(data, data + size));
    return 0;
}
