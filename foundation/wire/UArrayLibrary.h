// A list of texts that travels as the binary form of a parameter container ("Count", "Item0", "Item1", ...).
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <cstdint>

namespace fc {

struct TSerializableStringArray {
    TStringArray Items;

    void Clear() { Items.clear(); }
    int GetCount() const { return static_cast<int>(Items.size()); }

    TBytes Serialize() const;
    // False, with the array left as it was, when the bytes are not a container or hold an impossible count.
    // Missing or mistyped items read as empty texts.
    bool Deserialize(const TBytes& data);
    bool Deserialize(const uint8_t* data, size_t len);
};

} // namespace fc
