// Feeds arbitrary bytes to the analytics readers as a command's blobs would reach them: the objects, counter
// and zone lists (with their properties) and, picked by the first byte, an event of one of the 36 kinds.
// Whatever loads, even in part, is saved again and freed: entries a failed item leaves must stay safe.
#include "UAnalyticsTypes.h"

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fc::TBytes bytes(data, data + size);
    fc::TAnalyticsObjectsList objects;
    fc::fuzz::InPeerLoad(size, [&] { return objects.Deserialize(bytes); });
    objects.SetSorted(true);
    objects.Serialize();
    fc::TAnalyticsCounterList counters;
    fc::fuzz::InPeerLoad(size, [&] { return counters.Deserialize(bytes); });
    counters.Serialize();
    fc::TAnalyticsZoneList zones;
    fc::fuzz::InPeerLoad(size, [&] { return zones.Deserialize(bytes); });
    zones.Serialize();
    fc::TAnalyticsObjectPropertyList properties;
    fc::fuzz::InPeerLoad(size, [&] { return properties.Deserialize(bytes); });
    properties.Serialize();

    if (size == 0) return 0;
    if (auto event = fc::CreateAnalyticsEvent(data[0])) {
        fc::fuzz::InPeerLoad(size, [&] { return event->Deserialize(fc::TBytes(data + 1, data + size)); });
        event->CreateCopy()->Serialize();
    }
    return 0;
}
