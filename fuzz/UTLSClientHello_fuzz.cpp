// Feeds the ClientHello reader the way a connection does, in chunks no longer than it says it lacks or in any
// chunks at all: it never says more than it was given, keeps every byte until it refuses, never changes its mind,
// and is whole only once a ClientHello's last byte has come.
#include "FuzzChecks.h"
#include "UTLSClientHello.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The first input byte picks the chunk sizes, and whether chunks keep to what the message lacks.
constexpr size_t ChunkSizes[] = {1, 2, 3, 4, 5, 6, 7, 64, 512, 20000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using fc::TTLSClientHello;
    using fc::fuzz::Check;
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    const bool keepToMissing = seed & 0x80;
    ++data;
    --size;

    TTLSClientHello hello;
    std::vector<uint8_t> given;
    for (size_t pos = 0, index = 0; pos < size; ++index) {
        size_t n = fc::fuzz::ChunkSize(ChunkSizes, seed, index);
        if (keepToMissing && hello.State() == TTLSClientHello::chMore) n = std::min(n, hello.Missing());
        n = std::min(n, size - pos);
        // An exact-size heap copy, so a read past the chunk shows.
        const std::vector<uint8_t> chunk(data + pos, data + pos + n);
        const TTLSClientHello::TState before = hello.State();
        const TTLSClientHello::TState after = hello.Add(chunk.data(), chunk.size());
        pos += n;
        given.insert(given.end(), chunk.begin(), chunk.end());
        Check(after == hello.State());
        Check(before == TTLSClientHello::chMore || after == before);
        switch (after) {
        case TTLSClientHello::chMore:
            Check(hello.Why().empty() && hello.Bytes() == given && hello.Missing() > 0 && hello.Records() > 0);
            Check(hello.MessageSize() == 0 || hello.MessageSize() > TTLSClientHello::MessageHeadSize);
            break;
        case TTLSClientHello::chWhole:
            Check(hello.Why().empty() && hello.Bytes() == given && hello.Missing() == 0);
            Check(hello.MessageSize() > TTLSClientHello::MessageHeadSize &&
                  hello.MessageSize() <= TTLSClientHello::MessageHeadSize + TTLSClientHello::MaxMessageBody);
            // Every record carried at least a byte of the message behind its head.
            Check(given.size() >= hello.MessageSize() + TTLSClientHello::RecordHeadSize * hello.Records());
            Check(given[0] == 22 && given[1] == 3 && given[5] == 1);
            break;
        case TTLSClientHello::chRefused:
            Check(!hello.Why().empty() && hello.Bytes().empty() && hello.Missing() == 0);
            break;
        }
        // What a caller's read may take never passes the message's end: whole at the chunk's last byte.
        if (keepToMissing && before == TTLSClientHello::chMore && after == TTLSClientHello::chWhole)
            Check(given.size() == hello.MessageSize() + TTLSClientHello::RecordHeadSize * hello.Records());
    }
    return 0;
}
