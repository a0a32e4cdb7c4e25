// Feeds arbitrary bytes to the streaming server's two configuration readers, as SetConfig and SetLogConfig
// carry them: whatever loads must save to bytes that load again to the same configuration.
#include "UFieldCasterServerLibrary.h"

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fc::TBytes input(data, data + size);
    fc::fuzz::CheckRoundTrip<fc::TFieldCasterServerConfigData>(input);
    fc::fuzz::CheckRoundTrip<fc::TFieldCasterServerLogConfigData>(input);
    return 0;
}
