// The 16-byte object identifier: every object of the system is named by one. Its text form is that of a GUID
// without braces (3D2C1B0A-5F4E-7B6A-8C9D-AEBFC0D1E2F3).
#pragma once

#include "UBaseTypes.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>

namespace fc {

struct TKEVA {
    // Bytes 0-3 are a little-endian 32-bit number, 4-5 and 6-7 little-endian 16-bit numbers, 8-15 single bytes.
    std::array<uint8_t, 16> Data{};

    // ---- Construction
    // The identifier FromString makes of the text (empty, or partly decoded, when the text is not one).
    static TKEVA CreateNew(const String& text);
    static TKEVA Empty() { return TKEVA{}; }

    // ---- State
    void Clear() { Data.fill(0); }
    bool IsEmpty() const;

    // ---- Text form: 8-4-4-4-12 upper-case hexadecimal digits
    String ToString() const;
    // False at the first wrong character; bytes decoded before it keep their values, the rest stay zero.
    bool FromString(const String& text);

    // ---- Byte form: the 16 bytes as held
    TBytes ToBytes() const;
    // True only for exactly 16 bytes; any other length leaves the identifier empty.
    bool FromBytes(const TBytes& bytes);
    bool FromBytes(const uint8_t* bytes, size_t len);

    friend bool operator==(const TKEVA&, const TKEVA&) = default;
    friend auto operator<=>(const TKEVA&, const TKEVA&) = default;
};

// Hash functor for unordered containers keyed by identifier.
struct TKEVAHash {
    size_t operator()(const TKEVA& k) const noexcept;
};

} // namespace fc
