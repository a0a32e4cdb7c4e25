// Feeds the first-record reader the way a connection does, in chunks no longer than it says it lacks or in any
// chunks at all: it never says more than it was given, keeps every byte until it refuses, and never changes its
// mind.
#include "FuzzChecks.h"
#include "UTLSFirstRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The first input byte picks the chunk sizes, and whether chunks keep to what the record lacks.
constexpr size_t ChunkSizes[] = {1, 2, 3, 4, 5, 6, 7, 64, 512, 20000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using fc::TTLSFirstRecord;
    using fc::fuzz::Check;
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    const bool keepToMissing = seed & 0x80;
    ++data;
    --size;

    TTLSFirstRecord record;
    std::vector<uint8_t> given;
    for (size_t pos = 0, index = 0; pos < size; ++index) {
        size_t n = fc::fuzz::ChunkSize(ChunkSizes, seed, index);
        if (keepToMissing && record.State() == TTLSFirstRecord::frMore) n = std::min(n, record.Missing());
        n = std::min(n, size - pos);
        // An exact-size heap copy, so a read past the chunk shows.
        const std::vector<uint8_t> chunk(data + pos, data + pos + n);
        const TTLSFirstRecord::TState before = record.State();
        const TTLSFirstRecord::TState after = record.Add(chunk.data(), chunk.size());
        pos += n;
        given.insert(given.end(), chunk.begin(), chunk.end());
        Check(after == record.State());
        Check(before == TTLSFirstRecord::frMore || after == before);
        switch (after) {
        case TTLSFirstRecord::frMore:
            Check(record.Why().empty() && record.Bytes() == given && record.Missing() > 0);
            Check(record.RecordSize() == 0 ? given.size() < TTLSFirstRecord::HeadSize
                                           : given.size() < record.RecordSize() &&
                                                 record.Missing() == record.RecordSize() - given.size());
            break;
        case TTLSFirstRecord::frWhole:
            Check(record.Why().empty() && record.Bytes() == given && record.Missing() == 0);
            Check(record.RecordSize() > TTLSFirstRecord::HeadSize && given.size() >= record.RecordSize());
            Check(record.RecordSize() <= TTLSFirstRecord::HeadSize + TTLSFirstRecord::MaxFragment);
            Check(given[0] == 22 && given[1] == 3);
            break;
        case TTLSFirstRecord::frRefused:
            Check(!record.Why().empty() && record.Bytes().empty() && record.Missing() == 0);
            break;
        }
        // What a caller's read may take never passes the record's end.
        if (keepToMissing && before == TTLSFirstRecord::frMore && record.RecordSize() > 0 && after != TTLSFirstRecord::frRefused)
            Check(given.size() <= record.RecordSize());
    }
    return 0;
}
