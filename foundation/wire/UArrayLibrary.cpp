/*
 * Converts a text list to and from a serialized parameter container holding a "Count" integer and
 * one string parameter per item, named "Item" plus its zero-based index.
 */
#include "UArrayLibrary.h"

#include "UCommunicationLibrary.h"

#include <exception>
#include <string>

namespace fc {

TBytes TSerializableStringArray::Serialize() const
{
    TCommParams params;
    params.CreateIntegerParam("Count", GetCount());
    for (size_t i = 0; i < Items.size(); ++i)
        params.CreateStringParam("Item" + std::to_string(i), Items[i]);
    return params.Serialize();
}

bool TSerializableStringArray::Deserialize(const TBytes& data)
{
    return Deserialize(data.data(), data.size());
}

bool TSerializableStringArray::Deserialize(const uint8_t* data, size_t len)
{
    try {
        TCommParams params;
        if (!params.Deserialize(data, len)) return false;
        const int32_t count = params.ReadIntegerParam("Count", true, 0);
        // A count that PeerCountFits rejects for this container's size returns false before any
        // vector is sized from it.
        if (!PeerCountFits(count, params.FormSize(), NumberedParam(4, 0, 0, sizeof(String)))) return false;
        TStringArray items(static_cast<size_t>(count));
        for (size_t i = 0; i < items.size(); ++i)
            items[i] = params.ReadStringParam("Item" + std::to_string(i), true, String());
        // Items is replaced only after every item was read, so a failure or exception leaves the
        // old list.
        Items = std::move(items);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace fc
