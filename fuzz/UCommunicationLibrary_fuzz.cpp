// Feeds arbitrary bytes to the parameter container's reader; whatever it accepts must serialize back to a
// form that reads again to the same parameters.
#include "UCommunicationLibrary.h"

#include "FuzzChecks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fc::TCommParams params;
    if (!fc::fuzz::InPeerLoad(size, [&] { return params.Deserialize(data, size); })) {
        if (params.Count() != 0) std::abort();
        return 0;
    }
    const fc::TBytes form = params.Serialize();
    fc::TCommParams again;
    if (!again.Deserialize(form) || again.Count() != params.Count() || again.Serialize() != form) std::abort();
    try {
        for (int i = 0; i < params.Count(); ++i) params.ParamExists(params.Param(i).Name());
    } catch (const fc::EDuplicateParamName&) {
    }
    return 0;
}
