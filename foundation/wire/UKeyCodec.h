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
#include "UWholeSave.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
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

// A peer's array count: missing or of another kind reads as 0; false for a count the container's form could not
// hold at the fewest bytes of one item (PeerCountFits), or a negative one.
bool ReadKeyArrayCount(TCommParams& params, std::string_view name, int& count, const TPeerItem& item);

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
bool ReadInteger(TCommParams& params, std::string_view name, TWire wire, int64_t& v);
bool ReadReal(TCommParams& params, std::string_view name, TWire wire, double& v);
const TCommParam* FindOfKind(TCommParams& params, std::string_view name, TCommParamType kind);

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
bool ReadKeyValue(TCommParams& params, std::string_view name, M& value, TWire wire = TWire::Auto)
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

// The table is kept without the record's type: a value field is its offset in the record and the handful of
// procedures of its C++ type, a nested record the table of its own type, and the one engine in UKeyCodec.cpp
// walks every table. The typed TKeyCodec<R> below only builds the entries, so a family's hundreds of fields
// cost no code of their own.
namespace keycodec {

// A field's C++ type: how a value of it is written, read and given its default (one instance per type).
struct TValueType {
    void (*Write)(TCommParams& params, const String& name, const void* value, TWire wire);
    bool (*Read)(TCommParams& params, std::string_view name, void* value, TWire wire);
    void (*Assign)(void* to, const void* from);
    size_t Size;
    TWire AutoWire; // the kind Auto stands for
};

template <class M>
const TValueType& ValueType()
{
    static constexpr TValueType type{
        [](TCommParams& params, const String& name, const void* value, TWire wire) {
            WriteKeyValue(params, name, *static_cast<const M*>(value), wire);
        },
        [](TCommParams& params, std::string_view name, void* value, TWire wire) {
            return ReadKeyValue(params, name, *static_cast<M*>(value), wire);
        },
        [](void* to, const void* from) { *static_cast<M*>(to) = *static_cast<const M*>(from); }, sizeof(M),
        AutoWire<M>()};
    return type;
}

// A vector of items: its size, resizing (new items value-initialised, those there kept), room for items to come
// and an item's place.
struct TVectorType {
    size_t ItemSize;
    size_t (*Size)(const void* vector);
    void (*Resize)(void* vector, size_t size);
    void (*Reserve)(void* vector, size_t size);
    void* (*At)(void* vector, size_t index);
    const void* (*ConstAt)(const void* vector, size_t index);
};

template <class S>
const TVectorType& VectorType()
{
    static_assert(!std::is_same_v<S, bool>, "a vector of bool has no item to point at");
    static constexpr TVectorType type{
        sizeof(S),
        [](const void* v) { return static_cast<const std::vector<S>*>(v)->size(); },
        [](void* v, size_t size) { static_cast<std::vector<S>*>(v)->resize(size); },
        [](void* v, size_t size) { static_cast<std::vector<S>*>(v)->reserve(size); },
        [](void* v, size_t index) -> void* { return &(*static_cast<std::vector<S>*>(v))[index]; },
        [](const void* v, size_t index) -> const void* { return &(*static_cast<const std::vector<S>*>(v))[index]; }};
    return type;
}

// A record with a codec of its own (Serialize, Deserialize, SetDefaults).
struct TBlobType {
    TBytes (*Serialize)(const void* record);
    bool (*Deserialize)(void* record, const TBytes& data);
    void (*SetDefaults)(void* record);
};

template <class S>
const TBlobType& BlobType()
{
    static constexpr TBlobType type{
        [](const void* r) { return static_cast<const S*>(r)->Serialize(); },
        [](void* r, const TBytes& data) { return static_cast<S*>(r)->Deserialize(data); },
        [](void* r) { static_cast<S*>(r)->SetDefaults(); }};
    return type;
}

// The byte offset of a data member in its class. The Itanium C++ ABI, which the compilers of this build
// follow, holds a pointer to data member as exactly that offset.
template <class R, class M>
ptrdiff_t MemberOffset(M R::*member)
{
    static_assert(sizeof(member) == sizeof(ptrdiff_t), "a pointer to data member is not a plain offset here");
    return std::bit_cast<ptrdiff_t>(member);
}

class TTable;

enum class TEntryKind : uint8_t { Field, Section, Blob, Array, ValueArray, FixedArray, BlobArray, Custom };

struct TEntry {
    TEntryKind Kind = TEntryKind::Custom;
    std::string_view Key;     // the key, or an array's count key
    std::string_view ItemKey; // ValueArray, BlobArray: the items' key
    TKeyOptions Options;
    ptrdiff_t Offset = 0;     // of the member in the record
    int Base = 0;             // arrays: the first item's index
    size_t Count = 0;         // FixedArray: its values
    const TValueType* Value = nullptr;   // Field, ValueArray, FixedArray
    const TVectorType* Vector = nullptr; // Array, ValueArray, BlobArray
    const TBlobType* Blob = nullptr;     // Blob, BlobArray
    const TTable* Table = nullptr;       // Section, Array
    // Field: the default value, or the procedure that makes it onto the field.
    std::shared_ptr<const void> Default;
    std::function<void(void* field)> MakeDefault;
    // Custom: the entry's own save, load and default over the whole record.
    std::function<void(const void*, TCommParams&, const TKeyContext&)> Save;
    std::function<bool(void*, TCommParams&, const TKeyContext&)> Load;
    std::function<void(void*)> SetDefault;
};

// The entries of one record type and the walks over them.
class TTable {
public:
    void Add(TEntry entry) { FEntries.push_back(std::move(entry)); }

    // Writes the entries whose modes include the context's mode, in table order.
    void Save(const void* record, TCommParams& params, const TKeyContext& c) const;
    // Reads every entry, in table order but the ReadLast entries after the others; stops at the first that
    // fails. Never raises.
    bool Load(void* record, TCommParams& params, const TKeyContext& c) const;
    // Load on a context that the walk extends as it enters a section or an array item and restores as it
    // leaves, so nesting copies no names; raises where Load answers false, leaving the context extended.
    bool LoadIn(void* record, TCommParams& params, TKeyContext& c) const;
    void SetDefaults(void* record) const;

    static TKeyContext Nested(const TKeyContext& c, std::string_view key);
    static TKeyContext Item(const TKeyContext& c, int index);

private:
    std::vector<TEntry> FEntries;
};

} // namespace keycodec

template <class R>
class TKeyCodec {
public:
    using TSave = std::function<void(const R&, TCommParams&, const TKeyContext&)>;
    using TLoad = std::function<bool(R&, TCommParams&, const TKeyContext&)>; // false: the load stops
    using TDefault = std::function<void(R&)>;

    // A field with a fixed default.
    template <class M>
    TKeyCodec& Field(const char* key, M R::*member, M def = M{}, TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::Field, key, member, o);
        e.Value = &keycodec::ValueType<M>();
        e.Default = std::make_shared<const M>(std::move(def));
        return Add(std::move(e));
    }
    // A field whose default is computed when it is needed (a translated text, say).
    template <class M, class F>
    TKeyCodec& FieldWith(const char* key, M R::*member, F def, TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::Field, key, member, o);
        e.Value = &keycodec::ValueType<M>();
        e.MakeDefault = [def](void* field) { *static_cast<M*>(field) = def(); };
        return Add(std::move(e));
    }

    // A nested record under the prefix extended by key, through its own table.
    template <class S>
    TKeyCodec& Section(const char* key, S R::*member, const TKeyCodec<S>& codec, TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::Section, key, member, o);
        e.Table = &codec.FTable;
        return Add(std::move(e));
    }

    // A nested record with a codec of its own (Serialize, Deserialize, SetDefaults) as one Bytes blob. A
    // missing or mistyped blob takes the record's defaults (or keeps it, or fails when required); a blob
    // present is the record's to accept or refuse.
    template <class S>
    TKeyCodec& Blob(const char* key, S R::*member, TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::Blob, key, member, o);
        e.Blob = &keycodec::BlobType<S>();
        return Add(std::move(e));
    }

    // The array loads below size the array to the peer's count (new items zero, items already there kept),
    // then fill it in index order; the first item that is missing or does not load ends the load with false,
    // leaving the later items as the sizing left them. A blob array is cut to the count but never sized ahead:
    // its items past those held are added as they are read, so a failed load ends after the failed item.

    // An array of records: the Integer count under countKey, then each item's entries with its index
    // (from base) appended to every key ("PTX0", "PTY0", ...).
    template <class S>
    TKeyCodec& Array(const char* countKey, std::vector<S> R::*member, const TKeyCodec<S>& codec, int base = 0,
                     TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::Array, countKey, member, o);
        e.Base = base;
        e.Vector = &keycodec::VectorType<S>();
        e.Table = &codec.FTable;
        return Add(std::move(e));
    }

    // An array of values: the Integer count under countKey, then one value per item named itemKey and its
    // index from base ("CO", "ID0", "ID1", ...).
    template <class M>
    TKeyCodec& ValueArray(const char* countKey, const char* itemKey, std::vector<M> R::*member, int base = 0,
                          TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::ValueArray, countKey, member, o);
        e.ItemKey = itemKey;
        e.Base = base;
        e.Value = &keycodec::ValueType<M>();
        e.Vector = &keycodec::VectorType<M>();
        return Add(std::move(e));
    }

    // A fixed number of values without a count: one per index from 0 appended to key ("IOP0", "IOP1", ...).
    // Each is read like a Field: required, or taking the default value (or kept) when missing or mistyped.
    template <class M, size_t N>
    TKeyCodec& FixedArray(const char* key, std::array<M, N> R::*member, TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::FixedArray, key, member, o);
        e.Count = N;
        e.Value = &keycodec::ValueType<M>();
        e.Default = std::make_shared<const M>();
        return Add(std::move(e));
    }

    // An array of records with codecs of their own (Serialize, Deserialize, SetDefaults): the Integer count
    // under countKey, then one Bytes blob per item named itemKey and its index from base ("CO", "ZN0", ...).
    template <class S>
    TKeyCodec& BlobArray(const char* countKey, const char* itemKey, std::vector<S> R::*member, int base = 0,
                         TKeyOptions o = {})
    {
        keycodec::TEntry e = Entry(keycodec::TEntryKind::BlobArray, countKey, member, o);
        e.ItemKey = itemKey;
        e.Base = base;
        e.Vector = &keycodec::VectorType<S>();
        e.Blob = &keycodec::BlobType<S>();
        return Add(std::move(e));
    }

    // Anything the kinds above do not cover: the entry's own save, load and default.
    TKeyCodec& Custom(const char* key, TSave save, TLoad load, TDefault def, TKeyOptions o = {})
    {
        keycodec::TEntry e;
        e.Key = key;
        e.Options = o;
        e.Save = [save = std::move(save)](const void* r, TCommParams& p, const TKeyContext& c) {
            save(*static_cast<const R*>(r), p, c);
        };
        e.Load = [load = std::move(load)](void* r, TCommParams& p, const TKeyContext& c) {
            return load(*static_cast<R*>(r), p, c);
        };
        e.SetDefault = [def = std::move(def)](void* r) { def(*static_cast<R*>(r)); };
        return Add(std::move(e));
    }

    // ---- Using the table

    // Writes the entries whose modes include mode, in table order.
    void SaveParams(const R& r, TCommParams& params, const TKeyContext& c) const { FTable.Save(&r, params, c); }
    void SaveParams(const R& r, TCommParams& params, const String& prefix = {}, unsigned mode = kAllModes) const
    {
        SaveParams(r, params, TKeyContext{prefix, {}, mode, TKeyDefaults::Fixed});
    }

    // Reads every entry, whichever mode wrote the data, in table order but the ReadLast entries after the
    // others; stops at the first that fails. Never raises.
    bool LoadParams(R& r, TCommParams& params, const TKeyContext& c) const { return FTable.Load(&r, params, c); }
    bool LoadParams(R& r, TCommParams& params, const String& prefix = {},
                    TKeyDefaults defaults = TKeyDefaults::Fixed) const
    {
        return LoadParams(r, params, TKeyContext{prefix, {}, kAllModes, defaults});
    }

    void SetDefaults(R& r) const { FTable.SetDefaults(&r); }

    // The record as the byte form of one container; empty bytes when the save fails, which is reported to the
    // save under way.
    TBytes Serialize(const R& r, unsigned mode = kAllModes) const
    {
        try {
            TCommParams params;
            SaveParams(r, params, {}, mode);
            return params.Serialize();
        } catch (...) {
            TWholeSave::ReportLoss("a record's form");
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

    static TKeyContext Nested(const TKeyContext& c, const char* key) { return keycodec::TTable::Nested(c, key); }
    static TKeyContext Item(const TKeyContext& c, int index) { return keycodec::TTable::Item(c, index); }

private:
    template <class>
    friend class TKeyCodec;

    template <class M>
    static keycodec::TEntry Entry(keycodec::TEntryKind kind, const char* key, M R::*member, TKeyOptions o)
    {
        keycodec::TEntry e;
        e.Kind = kind;
        e.Key = key;
        e.Options = o;
        e.Offset = keycodec::MemberOffset(member);
        return e;
    }
    TKeyCodec& Add(keycodec::TEntry e)
    {
        FTable.Add(std::move(e));
        return *this;
    }

    keycodec::TTable FTable;
};


// ---- Texts of the packed formats --------------------------------------------------------------------------

// A whole decimal integer (optional sign, digits only, fits in 32 bits); false otherwise.
bool TryDecimalText(const String& text, int32_t& value);
// The value, or def when the text is not a decimal integer.
int32_t DecimalTextOr(const String& text, int32_t def);
// The value; raises EConvertError when the text is not a decimal integer.
int32_t DecimalTextStrict(const String& text);
// The packed form of a text (CompressStringToBase64); raises EConvertError when it cannot be packed, a text too
// large to be inflated back. The save under way is told as well, so a caller that swallows the raise cannot make
// it whole. What its reading back costs the other side is the frame's (FrameReadBackFault).
String PackedTextOrRaise(const String& text);

} // namespace fc
