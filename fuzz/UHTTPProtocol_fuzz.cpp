// Feeds the HTTP head parser the way a connection does: the input arrives in chunks appended to a read
// buffer; the header end is searched incrementally and the block parsed once it is complete. The
// resumed search must agree with a whole search, and the parser with both.
#include "FuzzChecks.h"
#include "UHTTPProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t ChunkSizes[] = {1, 2, 3, 5, 8, 13, 40, 64, 500, 4096};

using fc::fuzz::Check;

void Exercise(const fc::THTTPMessage& m)
{
    // The parsed texts feed the other helpers of the unit, as a server or client would.
    fc::TURLData url;
    url.Parse(m.URI);
    (void)fc::URLEncode(m.URI);
    (void)fc::URLDecodeForm(m.RawURI);
    (void)fc::HostFromURL(m.ReasonPhrase);
    if (m.AuthScheme == 2) {
        fc::THTTPDigestAuthentication digest;
        digest.UserName = "u";
        digest.Password = "p";
        if (digest.SetChallenge(m.AuthChallenge)) (void)digest.MakeAuthentication(m.Method, m.URI);
    }
    for (const auto& h : m.EntityHeaders) Check(h.Field != fc::efUnknown);
    for (const auto& h : m.GeneralHeaders) Check(h.Field != fc::gfUnknown);
    Check(m.Kind <= 2 && m.Version <= 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    ++data;
    --size;

    std::vector<uint8_t> buffer;
    int64_t scan = 0;
    size_t pos = 0;
    for (size_t index = 0; pos < size; ++index) {
        size_t n = fc::fuzz::ChunkSize(ChunkSizes, seed, index);
        if (n > size - pos) n = size - pos;
        buffer.insert(buffer.end(), data + pos, data + pos + n);
        pos += n;
        // Exact-size heap copy, so reads past the buffer are caught.
        std::vector<uint8_t> view(buffer);
        const auto len = static_cast<int64_t>(view.size());
        const int64_t resumed = fc::FindHTTPHeaderEnd(view.data(), len, &scan);
        const int64_t whole = fc::FindHTTPHeaderEnd(view.data(), len);
        Check(resumed == whole);
        Check(whole == -1 || (whole > 0 && whole <= len));
        Check(scan >= 0 && scan <= len);
        fc::THTTPMessage message;
        const int64_t used = fc::ParseHTTPMessage(view.data(), len, &message);
        Check(used == whole);
        if (used < 0) continue;
        Exercise(message);
        // The next request starts after the block, as in a kept-alive connection.
        buffer.erase(buffer.begin(), buffer.begin() + used);
        scan = 0;
    }
    return 0;
}
