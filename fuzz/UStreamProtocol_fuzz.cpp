// Feeds the device stream parser the way a connection does: the input arrives in chunks, each appended to a
// receive buffer from which the consumed bytes are removed; -1 ends the connection.
#include "FuzzChecks.h"
#include "UStreamProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t ChunkSizes[] = {1, 3, 7, 10, 11, 40, 49, 50, 64, 500};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    ++data;
    --size;

    fc::TStreamProtocol protocol;
    size_t seen = 0;
    protocol.OnMediaFrame = [&seen](const fc::String& name, const fc::TMediaFrame& frame) {
        // Touch every byte the frame claims, so a frame pointing past the input shows up.
        for (int32_t i = 0; i < frame.Len; ++i) seen += frame.Data[i];
        seen += name.size();
    };
    protocol.OnAuthentication = [&seen](const fc::String& name, const fc::String& password) {
        seen += name.size() + password.size();
    };
    protocol.OnMessage = [&seen](const fc::String& text) { seen += text.size(); };

    std::vector<uint8_t> buffer;
    size_t pos = 0;
    for (size_t index = 0; pos < size; ++index) {
        size_t n = fc::fuzz::ChunkSize(ChunkSizes, seed, index);
        if (n > size - pos) n = size - pos;
        buffer.insert(buffer.end(), data + pos, data + pos + n);
        pos += n;
        // Exact-size heap copy, so reads past the buffer are caught.
        std::vector<uint8_t> view(buffer);
        // The head a receiver reads before a media packet's data: it must promise no more than the packet holds.
        fc::TMediaPacketHead head;
        if (fc::TStreamProtocol::ReadMediaHead(view.data(), static_cast<int64_t>(view.size()), head) &&
            (head.Frame.Len <= 0 ||
             head.PacketLength < fc::TMediaPacketHead::Size + static_cast<uint32_t>(head.Frame.Len)))
            std::abort();
        int r = protocol.InputData(view.data(), static_cast<int>(view.size()));
        if (r < 0) break;
        if (static_cast<size_t>(r) > buffer.size()) std::abort();
        buffer.erase(buffer.begin(), buffer.begin() + r);
    }
    (void)seen;
    return 0;
}
