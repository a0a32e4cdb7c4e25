// Feeds arbitrary bytes to the plate recognition's loader as a container arriving in a frame: the details
// blob is read and the picture decoded as a peer's would be; a recognition that loads is saved again. The
// same bytes also go to the details reader directly.
#include "ULPRData.h"

#include "FuzzChecks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fc::TLPRCustomLicensePlateData details;
    fc::fuzz::InPeerLoad(size, [&] { return details.Deserialize(fc::TBytes(data, data + size)); });

    fc::TCommParams params;
    fc::TLPRLicensePlateData plate;
    if (!fc::fuzz::InPeerLoad(size, [&] { return params.Deserialize(data, size) && plate.LoadParams(params); }))
        return 0;
    if (plate.Picture.Empty()) std::abort(); // a load that succeeds has decoded a picture
    fc::TCommParams again;
    if (!plate.SaveParams(again) || again.ReadBytesParam("JPEGData", true).empty()) std::abort();
    return 0;
}
