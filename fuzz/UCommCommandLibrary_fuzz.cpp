// Feeds arbitrary bytes, in chunks as a connection receives them, to the administration frame decoder.
#include "UCommCommandLibrary.h"

#include "FuzzChecks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fc::TBytes buffer;
    fc::TCommParams params;
    size_t pos = 0;
    size_t chunk = size ? (data[0] % 17) + 1 : 1;
    while (pos < size) {
        const size_t n = std::min(chunk, size - pos);
        buffer.insert(buffer.end(), data + pos, data + pos + n);
        pos += n;
        for (;;) {
            fc::String command;
            // Paid for by the frame's bytes, as a connection decodes it; a refusal reads as a bad frame.
            const int64_t used = fc::fuzz::InPeerLoad(
                fc::CommandFrameContent(buffer.data(), buffer.size()),
                [&] { return fc::DecodeCommandFrame(buffer.data(), buffer.size(), command, &params); }, int64_t{-1});
            if (used < 0) return 0; // the connection would be closed
            if (used == 0) break;
            if (static_cast<uint64_t>(used) > buffer.size()) std::abort();
            buffer.erase(buffer.begin(), buffer.begin() + used);
        }
    }
    return 0;
}
