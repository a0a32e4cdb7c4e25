// Feeds arbitrary datagrams to the announcement reader; whatever it accepts must build back into a datagram
// that reads again to the same services, and a refused datagram must add nothing.
#include "UTServicesAnnouncementTypes.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    fc::TAnnouncedServicesList list;
    uint8_t type = 0;
    const int32_t used = fc::ParseAnnouncementPacket(data, static_cast<int32_t>(size), type, list);
    if (used == 0) {
        if (list.Count() != 0) std::abort();
        return 0;
    }
    if (used < 9 || static_cast<size_t>(used) > size) std::abort();
    const fc::TBytes form = fc::BuildAnnouncementPacket(type, list);
    fc::TAnnouncedServicesList again;
    uint8_t againType = 0;
    if (fc::ParseAnnouncementPacket(form.data(), static_cast<int32_t>(form.size()), againType, again) !=
            static_cast<int32_t>(form.size()) ||
        againType != type || again.Count() != list.Count())
        std::abort();
    for (int i = 0; i < list.Count(); ++i) {
        const auto* a = list.Items(i);
        const auto* b = again.Items(i);
        if (a->Network != b->Network || a->Service != b->Service || a->Port != b->Port ||
            a->DataVersion != b->DataVersion || a->Data != b->Data)
            std::abort();
    }
    return 0;
}
