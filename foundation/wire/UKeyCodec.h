// Short-key codecs: a record's hand-written parameter layout declared as a table of entries (key, member, wire
// kind, default, required or lenient, serialization modes), in the order they are written. One table serves the
// save, the load and the defaults, so the three never drift apart. Sections nest under a name prefix (the keys
// are joined with no separator); arrays write a count and number their items from 0 or from 1.
#pragma once

#include "UCommunicationLibrary.h"
#include "UCoordinatesLibrary.h"
#include "UFuncoes.h"
#include "UKEVALibrary.h"
#include "URtti.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <type_traits>

namespace fc {

// How a value travels when its C++ type alone does not say (Auto picks the kind from the type: integers of
// 32 bits or less as Integer, uint32_t as Cardinal, int64_t as Int64, float as Single, double as Double, bool as
// Boolean, enumerations as their Integer ordinal, TKEVA as its 16 bytes, TLatLngValue as Single).
enum class TWire : uint8_t {
    Auto,
    Integer,    // also a TColor or other uint32_t that travels as a signed Integer
    Cardinal,
    Int64,
    Single,
    Double,
    DateTime,   // a TDateTime in the DateTime kind (Auto writes it as Double)
    Boolean,
    String,
    AnsiString,
    Bytes,
    Name,       // an enumeration or Boolean as the String of its name ("reNone", "True")
    Text,       // an identifier as its 36-character text
};

// What a load does with a value that is missing or of another kind (and not required).
enum class TKeyDefaults : uint8_t {
    Fixed, // store the entry's default
    Keep,  // leave the field as it is
};

// The modes a serialization can run in are a codec's own (the camera record has three); an entry lists the
// modes that write it as a bit mask. A save with kAllModes writes every entry.
constexpr unsigned kAllModes = ~0u;
constexpr unsigned ModeBit(int mode) { return 1u << mode; }

struct TKeyOptions {
    TWire Wire = TWire::Auto;
    bool Required = false;  // missing or mistyped: the load stops there and answers false
    unsigned Modes = kAllModes;
    // Read after every other entry though written in its place (a nested blob whose failure ends a load that
    // has already taken the plain values).
    bool ReadLast = false;
};

// A peer's array count: missing or of another kind reads as 0; false for a count the container's form cannot
// be sized to (negative, or past the ceiling of PeerCountFits).
bool ReadKeyArrayCount(TCommParams& params, const String& name, int& count);

// ---- One value through the container, by wire kind ---------------------------------------------------------

namespace keycodec {

template <class M>
constexpr TWire AutoWire()
{
    if constexpr (std::is_same_v<M, bool>) return TWire::Boolean;
    else if constexpr (std::is_enum_v<M>) return TWire::Integer;
    else if constexpr (std::is_same_v<M, uint32_t>) return TWire::Cardinal;
    else if constexpr (std::is_same_v<M, int64_t>) return TWire::Int64;
    else if constexpr (std::is_integral_v<M>) return TWire::Integer;
    else if constexpr (std::is_same_v<M, float> || std::is_same_v<M, TLatLngValue>) return TWire::Single;
    else if constexpr (std::is_same_v<M, double>) return TWire::Double;
    else if constexpr (std::is_same_v<M, String>) return TWire::String;
    else if constexpr (std::is_same_v<M, AnsiString>) return TWire::AnsiString;
    else if constexpr (std::is_same_v<M, TBytes> || std::is_same_v<M, TKEVA>) return TWire::Bytes;
    else static_assert(sizeof(M) == 0, "no wire kind for this field type: give one, or use a Custom entry");
}

void WriteByKind(TCommParams& params, const String& name, TWire wire, int64_t v);
void WriteByKind(TCommParams& params, const String& name, TWire wire, double v);
// The integer held by a parameter of that wire kind; false when missing or of another kind.
bool ReadInteger(TCommParams& params, const String& name, TWire wire, int64_t& v);
bool ReadReal(TCommParams& params, const String& name, TWire wire, double& v);
const TCommParam* FindOfKind(TCommParams& params, const String& name, TCommParamType kind);

} // namespace keycodec

// Writes a value as the wire kind says.
template <class M>
void WriteKeyValue(TCommParams& params, const String& name, const M& value, TWire wire = TWire::Auto)
{
    if (wire == TWire::Auto) wire = keycodec::AutoWire<M>();
    if constexpr (std::is_same_v<M, bool>) {
        if (wire == TWire::Name) params.CreateStringParam(name, value ? "True" : "False");
        else params.CreateBooleanParam(name, value);
    } else if constexpr (std::is_enum_v<M>) {
        if constexpr (HasEnumInfo<M>) {
            // A value without a name travels as the empty text.
            if (wire == TWire::Name) return params.CreateStringParam(name, EnumToString(value));
        }
        keycodec::WriteByKind(params, name, wire, static_cast<int64_t>(value));
    } else if constexpr (std::is_integral_v<M>) {
        keycodec::WriteByKind(params, name, wire, static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<M>) {
        keycodec::WriteByKind(params, name, wire, static_cast<double>(value));
    } else if constexpr (std::is_same_v<M, TLatLngValue>) {
        keycodec::WriteByKind(params, name, wire, static_cast<double>(value.Value));
    } else if constexpr (std::is_same_v<M, String>) {
        params.CreateStringParam(name, value);
    } else if constexpr (std::is_same_v<M, AnsiString>) {
        params.CreateAnsiStringParam(name, value);
    } else if constexpr (std::is_same_v<M, TBytes>) {
        params.CreateBytesParam(name, value);
    } else if constexpr (std::is_same_v<M, TKEVA>) {
        if (wire == TWire::Text) params.CreateStringParam(name, value.ToString());
        else params.CreateBytesParam(name, value.ToBytes());
    } else {
        static_assert(sizeof(M) == 0, "no wire kind for this field type");
    }
}

// Reads a value of the wire kind. False, with the value untouched, when the parameter is missing or of another
// kind, or when a Name is no enumerator's. An integer is held as the peer sent it, whether or not the
// enumeration names it; a field narrower than the wire keeps the low bits (an 8-bit enumeration its low 8).
// An identifier in Bytes of any length but 16 reads as the empty identifier and answers true.
template <class M>
bool ReadKeyValue(TCommParams& params, const String& name, M& value, TWire wire = TWire::Auto)
{
    if (wire == TWire::Auto) wire = keycodec::AutoWire<M>();
    if constexpr (std::is_same_v<M, bool> || std::is_enum_v<M>) {
        if (wire == TWire::Name) {
            const TCommParam* p = keycodec::FindOfKind(params, name, ptString);
            if (!p) return false;
            const String& text = static_cast<const TCommParamString*>(p)->Data();
            if constexpr (std::is_same_v<M, bool>) {
                if (SameTextAZ(text, "True")) value = true;
                else if (SameTextAZ(text, "False")) value = false;
                else return false;
                return true;
            } else if constexpr (HasEnumInfo<M>) {
                return StringToEnum(text, value);
            } else {
                return false;
            }
        }
        if constexpr (std::is_same_v<M, bool>) {
            const TCommParam* p = keycodec::FindOfKind(params, name, ptBoolean);
            if (!p) return false;
            value = static_cast<const TCommParamBoolean*>(p)->Data();
            return true;
        } else {
            int64_t v = 0;
            if (!keycodec::ReadInteger(params, name, wire, v)) return false;
            value = EnumFromInteger<M>(v);
            return true;
        }
    } else if constexpr (std::is_integral_v<M>) {
        static_assert(sizeof(M) < 8 || std::is_signed_v<M>, "no 64-bit unsigned fields on the wire");
        int64_t v = 0;
        if (!keycodec::ReadInteger(params, name, wire, v)) return false;
        value = static_cast<M>(v);
        return true;
    } else if constexpr (std::is_floating_point_v<M> || std::is_same_v<M, TLatLngValue>) {
        double v = 0;
        if (!keycodec::ReadReal(params, name, wire, v)) return false;
        if constexpr (std::is_same_v<M, TLatLngValue>) value.Value = static_cast<float>(v);
        else value = static_cast<M>(v);
        return true;
    } else if constexpr (std::is_same_v<M, String>) {
        const TCommParam* p = keycodec::FindOfKind(params, name, ptString);
        if (!p) return false;
        value = static_cast<const TCommParamString*>(p)->Data();
        return true;
    } else if constexpr (std::is_same_v<M, AnsiString>) {
        const TCommParam* p = keycodec::FindOfKind(params, name, ptAnsiString);
        if (!p) return false;
        value = static_cast<const TCommParamAnsiString*>(p)->Data();
        return true;
    } else if constexpr (std::is_same_v<M, TBytes>) {
        const TCommParam* p = keycodec::FindOfKind(params, name, ptBytes);
        if (!p) return false;
        value = static_cast<const TCommParamBytes*>(p)->Data();
        return true;
    } else if constexpr (std::is_same_v<M, TKEVA>) {
        if (wire == TWire::Text) {
            const TCommParam* p = keycodec::FindOfKind(params, name, ptString);
            if (!p) return false;
            TKEVA k;
            if (!k.FromString(static_cast<const TCommParamString*>(p)->Data())) k.Clear();
            value = k;
            return true;
        }
        const TCommParam* p = keycodec::FindOfKind(params, name, ptBytes);
        if (!p) return false;
        value.FromBytes(static_cast<const TCommParamBytes*>(p)->Data());
        return true;
    } else {
        static_assert(sizeof(M) == 0, "no wire kind for this field type");
    }
}

// ---- The table ---------------------------------------------------------------------------------------------

// Every save and load gets the name prefix (section keys joined so far), the suffix (an array item's index,
// empty outside arrays) and the mode of the save.
struct TKeyContext {
    String Prefix;
    String Suffix;
    unsigned Mode = kAllModes; // bit of the running save's mode
    TKeyDefaults Defaults = TKeyDefaults::Fixed;

    String Name(const char* key) const { return Prefix + key + Suffix; }
};

template <class R>
class TKeyCodec {
public:
    using TSave = std::function<void(const R&, TCommParams&, const TKeyContext&)>;
    using TLoad = std::function<bool(R&, TCommParams&, const TKeyContext&)>;
    using TDefault = std::function<void(R&)>;

    struct TEntry {
        const char* Key;
        TKeyOptions Options;
        TSave Save;
        TLoad Load;       // false: the load stops and answers false
        TDefault Default;
    };

    // A field with a fixed default.
    template <class M>
    TKeyCodec& Field(const char* key, M R::*member, M def = M{}, TKeyOptions o = {})
    {
        return FieldWith(key, member, [def] { return def; }, o);
    }
    // A field whose default is computed when it is needed (a translated text, say).
    template <class M, class F>
    TKeyCodec& FieldWith(const char* key, M R::*member, F def, TKeyOptions o = {})
    {
        FEntries.push_back({key, o,
            [key, member, o](const R& r, TCommParams& p, const TKeyContext& c) {
                WriteKeyValue(p, c.Name(key), r.*member, o.Wire);
            },
            [key, member, o, def](R& r, TCommParams& p, const TKeyContext& c) {
                if (ReadKeyValue(p, c.Name(key), r.*member, o.Wire)) return true;
                if (o.Required) return false;
                if (c.Defaults == TKeyDefaults::Fixed) r.*member = def();
                return true;
            },
            [member, def](R& r) { r.*member = def(); }});
        return *this;
    }

    // A nested record under the prefix extended by key, through its own table.
    template <class S>
    TKeyCodec& Section(const char* key, S R::*member, const TKeyCodec<S>& codec, TKeyOptions o = {})
    {
        const TKeyCodec<S>* sub = &codec;
        FEntries.push_back({key, o,
            [key, member, sub](const R& r, TCommParams& p, const TKeyContext& c) {
                sub->SaveParams(r.*member, p, Nested(c, key));
            },
            [key, member, sub](R& r, TCommParams& p, const TKeyContext& c) {
                return sub->LoadParams(r.*member, p, Nested(c, key));
            },
            [member, sub](R& r) { sub->SetDefaults(r.*member); }});
        return *this;
    }

    // A nested record with a codec of its own (Serialize, Deserialize, SetDefaults) as one Bytes blob. A
    // missing or mistyped blob takes the record's defaults (or keeps it, or fails when required); a blob
    // present is the record's to accept or refuse.
    template <class S>
    TKeyCodec& Blob(const char* key, S R::*member, TKeyOptions o = {})
    {
        return Custom(key,
            [key, member](const R& r, TCommParams& p, const TKeyContext& c) {
                p.CreateBytesParam(c.Name(key), (r.*member).Serialize());
            },
            [key, member, o](R& r, TCommParams& p, const TKeyContext& c) {
                TBytes blob;
                if (ReadKeyValue(p, c.Name(key), blob)) return (r.*member).Deserialize(blob);
                if (o.Required) return false;
                if (c.Defaults == TKeyDefaults::Fixed) (r.*member).SetDefaults();
                return true;
            },
            [member](R& r) { (r.*member).SetDefaults(); }, o);
    }

    // The array loads below size the array to the peer's count (new items zero, items already there kept),
    // then fill it in index order; the first item that is missing or does not load ends the load with false,
    // leaving the later items as the sizing left them.

    // An array of records: the Integer count under countKey, then each item's entries with its index
    // (from base) appended to every key ("PTX0", "PTY0", ...).
    template <class S>
    TKeyCodec& Array(const char* countKey, std::vector<S> R::*member, const TKeyCodec<S>& codec, int base = 0,
                     TKeyOptions o = {})
    {
        const TKeyCodec<S>* sub = &codec;
        return Custom(countKey,
            [countKey, member, sub, base](const R& r, TCommParams& p, const TKeyContext& c) {
                const auto& items = r.*member;
                p.CreateIntegerParam(c.Name(countKey), static_cast<int32_t>(items.size()));
                for (size_t i = 0; i < items.size(); ++i)
                    sub->SaveParams(items[i], p, Item(c, static_cast<int>(i) + base));
            },
            [countKey, member, sub, base](R& r, TCommParams& p, const TKeyContext& c) {
                int count = 0;
                if (!ReadKeyArrayCount(p, c.Name(countKey), count)) return false;
                auto& items = r.*member;
                items.resize(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) {
                    sub->SetDefaults(items[i]);
                    if (!sub->LoadParams(items[i], p, Item(c, i + base))) return false;
                }
                return true;
            },
            [member](R& r) { (r.*member).clear(); }, o);
    }

    // An array of values: the Integer count under countKey, then one value per item named itemKey and its
    // index from base ("CO", "ID0", "ID1", ...).
    template <class M>
    TKeyCodec& ValueArray(const char* countKey, const char* itemKey, std::vector<M> R::*member, int base = 0,
                          TKeyOptions o = {})
    {
        return Custom(countKey,
            [countKey, itemKey, member, base, o](const R& r, TCommParams& p, const TKeyContext& c) {
                const auto& items = r.*member;
                p.CreateIntegerParam(c.Name(countKey), static_cast<int32_t>(items.size()));
                for (size_t i = 0; i < items.size(); ++i)
                    WriteKeyValue(p, c.Prefix + itemKey + std::to_string(i + base) + c.Suffix, items[i], o.Wire);
            },
            [countKey, itemKey, member, base, o](R& r, TCommParams& p, const TKeyContext& c) {
                int count = 0;
                if (!ReadKeyArrayCount(p, c.Name(countKey), count)) return false;
                auto& items = r.*member;
                items.resize(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) {
                    M v = items[i];
                    const bool ok = ReadKeyValue(p, c.Prefix + itemKey + std::to_string(i + base) + c.Suffix, v,
                                                 o.Wire);
                    items[i] = v;
                    if (!ok) return false;
                }
                return true;
            },
            [member](R& r) { (r.*member).clear(); }, o);
    }

    // A fixed number of values without a count: one per index from 0 appended to key ("IOP0", "IOP1", ...).
    // Each is read like a Field: required, or taking the default value (or kept) when missing or mistyped.
    template <class M, size_t N>
    TKeyCodec& FixedArray(const char* key, std::array<M, N> R::*member, TKeyOptions o = {})
    {
        return Custom(key,
            [key, member, o](const R& r, TCommParams& p, const TKeyContext& c) {
                for (size_t i = 0; i < N; ++i)
                    WriteKeyValue(p, c.Prefix + key + std::to_string(i) + c.Suffix, (r.*member)[i], o.Wire);
            },
            [key, member, o](R& r, TCommParams& p, const TKeyContext& c) {
                for (size_t i = 0; i < N; ++i) {
                    M& item = (r.*member)[i];
                    if (ReadKeyValue(p, c.Prefix + key + std::to_string(i) + c.Suffix, item, o.Wire)) continue;
                    if (o.Required) return false;
                    if (c.Defaults == TKeyDefaults::Fixed) item = M{};
                }
                return true;
            },
            [member](R& r) { r.*member = {}; }, o);
    }

    // An array of records with codecs of their own (Serialize, Deserialize, SetDefaults): the Integer count
    // under countKey, then one Bytes blob per item named itemKey and its index from base ("CO", "ZN0", ...).
    template <class S>
    TKeyCodec& BlobArray(const char* countKey, const char* itemKey, std::vector<S> R::*member, int base = 0,
                         TKeyOptions o = {})
    {
        return Custom(countKey,
            [countKey, itemKey, member, base](const R& r, TCommParams& p, const TKeyContext& c) {
                const auto& items = r.*member;
                p.CreateIntegerParam(c.Name(countKey), static_cast<int32_t>(items.size()));
                for (size_t i = 0; i < items.size(); ++i) {
                    const String name = c.Prefix + itemKey + std::to_string(i + base) + c.Suffix;
                    p.CreateBytesParam(name, items[i].Serialize());
                }
            },
            [countKey, itemKey, member, base](R& r, TCommParams& p, const TKeyContext& c) {
                int count = 0;
                if (!ReadKeyArrayCount(p, c.Name(countKey), count)) return false;
                auto& items = r.*member;
                items.resize(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) {
                    TBytes blob;
                    if (!ReadKeyValue(p, c.Prefix + itemKey + std::to_string(i + base) + c.Suffix, blob) ||
                        !items[i].Deserialize(blob))
                        return false;
                }
                return true;
            },
            [member](R& r) { (r.*member).clear(); }, o);
    }

    // Anything the kinds above do not cover: the entry's own save, load and default.
    TKeyCodec& Custom(const char* key, TSave save, TLoad load, TDefault def, TKeyOptions o = {})
    {
        FEntries.push_back({key, o, std::move(save), std::move(load), std::move(def)});
        return *this;
    }

    // ---- Using the table

    // Writes the entries whose modes include mode, in table order.
    void SaveParams(const R& r, TCommParams& params, const TKeyContext& c) const
    {
        for (const TEntry& e : FEntries)
            if (e.Options.Modes & c.Mode) e.Save(r, params, c);
    }
    void SaveParams(const R& r, TCommParams& params, const String& prefix = {}, unsigned mode = kAllModes) const
    {
        SaveParams(r, params, TKeyContext{prefix, {}, mode, TKeyDefaults::Fixed});
    }

    // Reads every entry, whichever mode wrote the data, in table order but the ReadLast entries after the
    // others; stops at the first that fails. Never raises.
    bool LoadParams(R& r, TCommParams& params, const TKeyContext& c) const
    {
        try {
            for (const bool late : {false, true})
                for (const TEntry& e : FEntries)
                    if (e.Options.ReadLast == late && !e.Load(r, params, c)) return false;
            return true;
        } catch (...) {
            return false;
        }
    }
    bool LoadParams(R& r, TCommParams& params, const String& prefix = {},
                    TKeyDefaults defaults = TKeyDefaults::Fixed) const
    {
        return LoadParams(r, params, TKeyContext{prefix, {}, kAllModes, defaults});
    }

    void SetDefaults(R& r) const
    {
        for (const TEntry& e : FEntries) e.Default(r);
    }

    // The record as the byte form of one container; empty bytes when the save fails.
    TBytes Serialize(const R& r, unsigned mode = kAllModes) const
    {
        try {
            TCommParams params;
            SaveParams(r, params, {}, mode);
            return params.Serialize();
        } catch (...) {
            return {};
        }
    }
    // Non-empty bytes that are not a container answer false and change nothing.
    bool Deserialize(R& r, const TBytes& data, TKeyDefaults defaults = TKeyDefaults::Fixed) const
    {
        try {
            TCommParams params;
            if (!params.Deserialize(data) && !data.empty()) return false;
            return LoadParams(r, params, {}, defaults);
        } catch (...) {
            return false;
        }
    }

    const std::vector<TEntry>& Entries() const { return FEntries; }

    static TKeyContext Nested(const TKeyContext& c, const char* key)
    {
        TKeyContext n = c;
        n.Prefix += key;
        TCommParams::DottedParamPrefix(n.Prefix);
        return n;
    }
    static TKeyContext Item(const TKeyContext& c, int index)
    {
        TKeyContext n = c;
        n.Suffix = std::to_string(index) + c.Suffix;
        return n;
    }

private:
    std::vector<TEntry> FEntries;
};


// ---- Decimal texts of the packed formats -------------------------------------------------------------------

// A whole decimal integer (optional sign, digits only, fits in 32 bits); false otherwise.
bool TryDecimalText(const String& text, int32_t& value);
// The value, or def when the text is not a decimal integer.
int32_t DecimalTextOr(const String& text, int32_t def);
// The value; raises EConvertError when the text is not a decimal integer.
int32_t DecimalTextStrict(const String& text);

} // namespace fc
