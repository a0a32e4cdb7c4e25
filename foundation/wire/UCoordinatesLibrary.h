// Coordinates in degrees, held as 32-bit floats; their texts never depend on the locale.
#pragma once

#include "UBaseTypes.h"

namespace fc {

struct TFieldTable;

// One latitude or longitude; converts freely from and to float.
struct TLatLngValue {
    float Value = 0.0f;

    constexpr TLatLngValue() = default;
    constexpr TLatLngValue(float value) : Value(value) {}
    constexpr operator float() const { return Value; }

    constexpr float AsSingle() const { return Value; }

    // Six decimals in fixed notation with "." as decimal separator (1.5 gives "1.500000").
    String ToString() const;
    // Reads a decimal number with "." as separator (optional sign and exponent); any other text gives 0.
    void FromString(const String& text);
};

struct TLatLngValues {
    TLatLngValue Lat;
    TLatLngValue Lng;

    bool IsZeroed() const { return Lat.Value == 0.0f && Lng.Value == 0.0f; }
    void Clear()
    {
        Lat = 0.0f;
        Lng = 0.0f;
    }

    // Nested in a record's field table it travels as a blob of the Singles "Lat" and "Lng".
    using FcFieldTableOwner = TLatLngValues;
    static const TFieldTable& FcFieldTable();
};

} // namespace fc
