/*
 * Writes the fields a field table describes into a TCommParams container, one parameter per field
 * named after it, and reads them back into the same memory. Walk goes through the given table and
 * then each base table, moving the object pointer with ToBase, and hands every field to SaveField
 * or LoadField, which pick the parameter kind by the field's kind. On load, numeric fields must be
 * present and in range or the walk stops; text, bytes, sets and chars fall back to an empty value,
 * and named values keep the field when the name is unknown. Nested records travel as Bytes
 * parameters through SerializeRecord and DeserializeRecord, and the geometry and point-array
 * helpers are built on these walkers.
 */
#include "USerializationLibrary.h"

#include "UWholeSave.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace fc {
namespace {

// The Boolean texts written on save; booleanNames in LoadField spells the same two names, so a
// saved Bool loads back only while both agree.
const String TrueText = "True";
const String FalseText = "False";

// Views the storage at the field's address in obj as a T; the caller picks T to match the field's
// kind, and nothing here checks that it does.
template <class T>
T& At(void* obj, const TFieldInfo& f)
{
    return *static_cast<T*>(f.Addr(obj));
}

template <class T>
const T& At(const void* obj, const TFieldInfo& f)
{
    return *static_cast<const T*>(f.Addr(const_cast<void*>(obj)));
}

// Reads an enumeration of 1, 2, 4 or 8 bytes as a sign-extended value, so a 1-byte 0xFF reads as
// -1; any other size is read as 4 bytes, and memcpy keeps the read free of alignment requirements.
int64_t ReadEnumStorage(const void* p, uint32_t size)
{
    switch (size) {
    case 1: { int8_t v; std::memcpy(&v, p, 1); return v; }
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 8: { int64_t v; std::memcpy(&v, p, 8); return v; }
    default: { int32_t v; std::memcpy(&v, p, 4); return v; }
    }
}

// Writes the low bytes of value at the same sizes ReadEnumStorage reads; a value too wide is
// truncated, so 300 into a 1-byte field stores 44.
void WriteEnumStorage(void* p, uint32_t size, int64_t value)
{
    switch (size) {
    case 1: { auto v = static_cast<int8_t>(value); std::memcpy(p, &v, 1); break; }
    case 2: { auto v = static_cast<int16_t>(value); std::memcpy(p, &v, 2); break; }
    case 8: std::memcpy(p, &value, 8); break;
    default: { auto v = static_cast<int32_t>(value); std::memcpy(p, &v, 4); break; }
    }
}

// The first character of a UTF-8 text as one UTF-16 code unit (0 when empty or outside the basic plane).
char16_t FirstWideChar(const String& s)
{
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return c;
    // Two-byte form: "é" is C3 A9, giving (0x03 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0 && s.size() >= 2) return char16_t(((c & 0x1F) << 6) | (s[1] & 0x3F));
    if ((c & 0xF0) == 0xE0 && s.size() >= 3) return char16_t(((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
    // Four-byte sequences and stray continuation bytes give 0.
    return 0;
}

// Encodes one UTF-16 code unit as 1 to 3 UTF-8 bytes, the inverse of FirstWideChar within the
// basic plane: 0x20AC gives E2 82 AC.
String WideCharToText(char16_t c)
{
    String s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
    else { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    return s;
}

// Adds one parameter named after the field, its kind chosen by the field's kind; a Custom field
// saves itself, and an Unsupported one goes to the hook when one is given and set, otherwise it is
// left out.
void SaveField(const TFieldInfo& f, const void* obj, TCommParams& params, const TUnsupportedFieldTypeProc* hook)
{
    const String name = f.Name;
    switch (f.Kind) {
    case TFieldKind::Int8: params.CreateIntegerParam(name, At<int8_t>(obj, f)); break;
    case TFieldKind::UInt8: params.CreateIntegerParam(name, At<uint8_t>(obj, f)); break;
    case TFieldKind::Int16: params.CreateIntegerParam(name, At<int16_t>(obj, f)); break;
    case TFieldKind::UInt16: params.CreateIntegerParam(name, At<uint16_t>(obj, f)); break;
    case TFieldKind::Int32: params.CreateIntegerParam(name, At<int32_t>(obj, f)); break;
    // A 32-bit unsigned value travels with its bits in an Integer.
    case TFieldKind::UInt32: params.CreateIntegerParam(name, static_cast<int32_t>(At<uint32_t>(obj, f))); break;
    case TFieldKind::Int64: params.CreateInt64Param(name, At<int64_t>(obj, f)); break;
    // The 64-bit unsigned value likewise keeps its bits in an Int64: the largest value travels as
    // -1.
    case TFieldKind::UInt64: params.CreateInt64Param(name, static_cast<int64_t>(At<uint64_t>(obj, f))); break;
    case TFieldKind::Single: params.CreateDoubleParam(name, At<float>(obj, f)); break;
    case TFieldKind::Double: params.CreateDoubleParam(name, At<double>(obj, f)); break;
    // Bools travel as text and are matched by name on load.
    case TFieldKind::Bool: params.CreateStringParam(name, At<bool>(obj, f) ? TrueText : FalseText); break;
    case TFieldKind::Enum:
        // The enumerator's name, not its ordinal, is written.
        params.CreateStringParam(name, String(f.Enum().NameOf(ReadEnumStorage(f.Addr(const_cast<void*>(obj)), f.Size))));
        break;
    case TFieldKind::Set: {
        const auto* p = static_cast<const uint8_t*>(f.Addr(const_cast<void*>(obj)));
        // A set travels as its raw storage, exactly f.Size bytes.
        TBytes bytes(f.Size);
        std::memcpy(bytes.data(), p, f.Size);
        params.CreateBytesParam(name, std::move(bytes));
        break;
    }
    case TFieldKind::AnsiChar: params.CreateAnsiStringParam(name, AnsiString(1, At<char>(obj, f))); break;
    case TFieldKind::WideChar: params.CreateStringParam(name, WideCharToText(At<char16_t>(obj, f))); break;
    case TFieldKind::AnsiText: params.CreateAnsiStringParam(name, At<AnsiString>(obj, f)); break;
    case TFieldKind::Text: params.CreateStringParam(name, At<String>(obj, f)); break;
    case TFieldKind::KEVA: params.CreateStringParam(name, At<TKEVA>(obj, f).ToString()); break;
    case TFieldKind::LatLng: params.CreateSingleParam(name, At<TLatLngValue>(obj, f).Value); break;
    case TFieldKind::Record:
        // A nested record becomes a Bytes parameter holding its own serialized container.
        params.CreateBytesParam(name, SerializeRecord(f.Nested(), f.Addr(const_cast<void*>(obj))));
        break;
    case TFieldKind::Bytes: params.CreateBytesParam(name, At<TBytes>(obj, f)); break;
    case TFieldKind::Custom: f.Save(obj, params, name); break;
    case TFieldKind::Unsupported:
        if (hook && *hook) (*hook)(name, params);
        break;
    }
}

// Reads the field's value of kind P, or passes none when it is missing or of another kind; false where a lookup
// raises (a container that holds a name twice), which stops the walk.
template <class P, class Read>
bool WithParam(TCommParams& params, const TFieldInfo& f, Read read)
{
    const P* p = nullptr;
    // An empty container, as an empty blob reads, is not searched.
    if (params.Count() > 0 && !params.LookupParam(f.Name, p)) return false;
    // The value is copied into the field or read as a form: inside a peer load, its block is checked first.
    if (p) TPeerLoad::Need(p->DataSize());
    // read decides both what the field receives and what the walk answers; a null p means the
    // parameter is missing or of another kind.
    return read(p);
}

template <class T>
const T kEmptyValue{};

// The value of a parameter a field may go without: missing or of another kind, the kind's empty value.
template <class P>
const auto& DataOrEmpty(const P* p)
{
    // kEmptyValue has static storage, so the reference returned for a missing parameter stays
    // valid after the call.
    return p ? p->Data() : kEmptyValue<std::remove_cvref_t<decltype(p->Data())>>;
}

// A value the field cannot go without: missing, of another kind or out of T's range stops the walk, the field
// unchanged.
template <class T, class P>
bool LoadRequired(TCommParams& params, const TFieldInfo& f, void* obj)
{
    return WithParam<P>(params, f, [&](const P* p) {
        if (!p) return false;
        // The range check applies only when T is narrower than the parameter's value: an Int8
        // given 200 exceeds 127 and fails, a UInt8 given -1 fails, while UInt32 and UInt64 match
        // the width and take the bits as they are; float and double are never checked.
        if constexpr (std::is_integral_v<T> && sizeof(T) < sizeof(p->Data())) {
            if (p->Data() < std::numeric_limits<T>::min() || p->Data() > std::numeric_limits<T>::max()) return false;
        }
        At<T>(obj, f) = static_cast<T>(p->Data());
        return true;
    });
}

// An enumeration, or a Boolean, by its name: an unknown name leaves the field as it was.
bool LoadNamed(TCommParams& params, const TFieldInfo& f, const TEnumInfo& names, void* field, uint32_t size)
{
    return WithParam<TCommParamString>(params, f, [&](const TCommParamString* p) {
        // A missing name reads as the empty text, which no enumerator has.
        int64_t v = 0;
        if (p && names.ValueOf(p->Data(), v)) WriteEnumStorage(field, size, v);
        // Always true: a missing or unknown name is not a failure for named values.
        return true;
    });
}

// False where the walk stops, at the first field that does not load; exceptions come only from custom codecs
// and hooks.
bool LoadField(const TFieldInfo& f, void* obj, TCommParams& params, const TUnsupportedFieldTypeProc* hook)
{
    // The same texts as TrueText and FalseText, so a Bool loads back through LoadNamed as ordinal
    // 0 or 1.
    static constexpr TEnumName booleanNames[] = {{0, "False"}, {1, "True"}};
    static constexpr TEnumInfo booleans{"Boolean", booleanNames, 2};
    switch (f.Kind) {
    case TFieldKind::Int8: return LoadRequired<int8_t, TCommParamInteger>(params, f, obj);
    case TFieldKind::UInt8: return LoadRequired<uint8_t, TCommParamInteger>(params, f, obj);
    case TFieldKind::Int16: return LoadRequired<int16_t, TCommParamInteger>(params, f, obj);
    case TFieldKind::UInt16: return LoadRequired<uint16_t, TCommParamInteger>(params, f, obj);
    case TFieldKind::Int32: return LoadRequired<int32_t, TCommParamInteger>(params, f, obj);
    // A 32-bit unsigned value travels with its bits in an Integer.
    case TFieldKind::UInt32: return LoadRequired<uint32_t, TCommParamInteger>(params, f, obj);
    case TFieldKind::Int64: return LoadRequired<int64_t, TCommParamInt64>(params, f, obj);
    case TFieldKind::UInt64: return LoadRequired<uint64_t, TCommParamInt64>(params, f, obj);
    case TFieldKind::Single: return LoadRequired<float, TCommParamDouble>(params, f, obj);
    case TFieldKind::Double: return LoadRequired<double, TCommParamDouble>(params, f, obj);
    case TFieldKind::LatLng: return LoadRequired<TLatLngValue, TCommParamSingle>(params, f, obj);
    // The Bool is written as a 1-byte enumeration.
    case TFieldKind::Bool: return LoadNamed(params, f, booleans, f.Addr(obj), sizeof(bool));
    case TFieldKind::Enum: return LoadNamed(params, f, f.Enum(), f.Addr(obj), f.Size);
    case TFieldKind::Set:
        return WithParam<TCommParamBytes>(params, f, [&](const TCommParamBytes* p) {
            const TBytes& bytes = DataOrEmpty(p);
            auto* field = static_cast<uint8_t*>(f.Addr(obj));
            // The whole set is cleared before the copy: a 4-byte set loaded from 2 bytes keeps its
            // last 2 bytes at zero, a missing parameter empties it, and bytes beyond f.Size are
            // dropped.
            std::memset(field, 0, f.Size);
            if (!bytes.empty()) std::memcpy(field, bytes.data(), std::min<size_t>(bytes.size(), f.Size));
            return true;
        });
    case TFieldKind::AnsiChar:
        return WithParam<TCommParamAnsiString>(params, f, [&](const TCommParamAnsiString* p) {
            const AnsiString& s = DataOrEmpty(p);
            // Only the first character is kept; a missing or empty text stores '\0'.
            At<char>(obj, f) = s.empty() ? '\0' : s[0];
            return true;
        });
    case TFieldKind::WideChar:
        return WithParam<TCommParamString>(params, f, [&](const TCommParamString* p) {
            At<char16_t>(obj, f) = FirstWideChar(DataOrEmpty(p));
            return true;
        });
    case TFieldKind::AnsiText:
        return WithParam<TCommParamAnsiString>(params, f, [&](const TCommParamAnsiString* p) {
            // Missing or mistyped, the field becomes empty instead of stopping the walk, unlike
            // the numeric kinds.
            At<AnsiString>(obj, f) = DataOrEmpty(p);
            return true;
        });
    case TFieldKind::Text:
        return WithParam<TCommParamString>(params, f, [&](const TCommParamString* p) {
            At<String>(obj, f) = DataOrEmpty(p);
            return true;
        });
    case TFieldKind::KEVA:
        return WithParam<TCommParamString>(params, f, [&](const TCommParamString* p) {
            // FromString receives the empty text when the parameter is missing.
            At<TKEVA>(obj, f).FromString(DataOrEmpty(p));
            return true;
        });
    case TFieldKind::Record:
        return WithParam<TCommParamBytes>(params, f, [&](const TCommParamBytes* p) {
            // The nested result is not reported: the outer load goes on whatever the nested one answered.
            DeserializeRecord(f.Nested(), f.Addr(obj), DataOrEmpty(p));
            return true;
        });
    case TFieldKind::Bytes:
        return WithParam<TCommParamBytes>(params, f, [&](const TCommParamBytes* p) {
            At<TBytes>(obj, f) = DataOrEmpty(p);
            return true;
        });
    // A Custom field loads itself; it has no answer to report, so the walk goes on unless it
    // raises, which Walk turns into false.
    case TFieldKind::Custom: f.Load(obj, params, f.Name); break;
    case TFieldKind::Unsupported:
        if (hook && *hook) (*hook)(f.Name, params);
        break;
    }
    return true;
}

// Visits every field of type, then of each base table in turn, converting the object pointer with
// ToBase before each base's fields; a false step stops at once with the fields already loaded left
// changed, and any exception becomes false.
template <class Obj, class Step>
bool Walk(const TFieldTable& type, Obj* obj, Step step)
{
    try {
        const TFieldTable* t = &type;
        // const is dropped once here so one walker serves both the save and the load steps.
        auto* o = const_cast<void*>(static_cast<const void*>(obj));
        while (t) {
            for (size_t i = 0; i < t->Count; ++i)
                if (!step(t->Fields[i], o)) return false;
            if (!t->Base) break;
            o = t->ToBase(o);
            t = &t->Base();
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool SaveRecordParams(const TFieldTable& type, const void* data, TCommParams& params, const TUnsupportedFieldTypeProc& hook)
{
    // The save step never stops the walk; only an exception ends it early.
    return Walk(type, data, [&](const TFieldInfo& f, void* o) {
        SaveField(f, o, params, &hook);
        return true;
    });
}

bool LoadRecordParams(const TFieldTable& type, void* data, TCommParams& params, const TUnsupportedFieldTypeProc& hook)
{
    return Walk(type, data, [&](const TFieldInfo& f, void* o) { return LoadField(f, o, params, &hook); });
}

// The walk's answer is not consulted: the bytes hold whatever parameters were added before any
// exception.
TBytes SerializeRecord(const TFieldTable& type, const void* data, const TUnsupportedFieldTypeProc& hook)
{
    TCommParams params;
    SaveRecordParams(type, data, params, hook);
    return params.Serialize();
}

bool DeserializeRecord(const TFieldTable& type, void* data, const TBytes& bytes, const TUnsupportedFieldTypeProc& hook)
{
    TCommParams params;
    params.Deserialize(bytes);
    return LoadRecordParams(type, data, params, hook);
}

bool TClassSerialization::SaveClassParams(const TFieldTable& type, const void* data, TCommParams& params,
                                          const TUnsupportedFieldTypeProc&)
{
    // Unsupported public fields are skipped on save.
    return Walk(type, data, [&](const TFieldInfo& f, void* o) {
        SaveField(f, o, params, nullptr);
        return true;
    });
}

bool TClassSerialization::LoadClassParams(const TFieldTable& type, void* data, TCommParams& params,
                                          const TUnsupportedFieldTypeProc& hook)
{
    return Walk(type, data, [&](const TFieldInfo& f, void* o) { return LoadField(f, o, params, &hook); });
}

// ---- TSerializableObject -------------------------------------------------------------------------------

bool TSerializableObject::SaveParams(TCommParams&) { return false; }
bool TSerializableObject::LoadParams(TCommParams&) { return false; }

// An exception from SaveParams or from the container is reported to the saves open on this thread
// and answered with no bytes.
TBytes TSerializableObject::Serialize()
{
    try {
        TCommParams params;
        SaveParams(params);
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("an object's form");
        return {};
    }
}

bool TSerializableObject::Deserialize(const TBytes& data)
{
    try {
        TCommParams params;
        // No bytes load as an empty container; bytes that are not one are refused without a load.
        if (!params.Deserialize(data) && !data.empty()) return false;
        // A false from LoadParams, as the base class gives, passes straight through.
        return LoadParams(params);
    } catch (...) {
        return false;
    }
}

// ---- Geometry ------------------------------------------------------------------------------------------

namespace {

// The pointer-to-member arguments pick which pair of TRect fields forms the corner, so one
// template serves both TopLeft and BottomRight.
template <int32_t TRect::*X, int32_t TRect::*Y>
void SaveCorner(const void* obj, TCommParams& params, const String& name)
{
    const auto& r = *static_cast<const TRect*>(obj);
    const TPoint corner{r.*X, r.*Y};
    params.CreateBytesParam(name, SerializeRecord(TPoint::FcFieldTable(), &corner));
}

template <int32_t TRect::*X, int32_t TRect::*Y>
void LoadCorner(void* obj, TCommParams& params, const String& name)
{
    auto& r = *static_cast<TRect*>(obj);
    // The point starts from the rect's current values and DeserializeRecord's answer is not
    // checked, so a coordinate that does not load keeps its value in the rect.
    TPoint p{r.*X, r.*Y};
    DeserializeRecord(TPoint::FcFieldTable(), &p, params.ReadBytesParam(name, true));
    r.*X = p.X;
    r.*Y = p.Y;
}

} // namespace

const TFieldTable& TRect::FcFieldTable()
{
    using FcSelf = TRect;
    static constexpr TFieldInfo fields[] = {
        FC_FIELD_LIST(Left, Top, Right, Bottom),
    };
    // The four plain fields come first and the two corners after them, so on load a corner present
    // in the container overwrites what its plain fields just set.
    static constexpr TFieldInfo all[] = {
        fields[0], fields[1], fields[2], fields[3],
        MakeCustomField("TopLeft", &SaveCorner<&TRect::Left, &TRect::Top>, &LoadCorner<&TRect::Left, &TRect::Top>),
        MakeCustomField("BottomRight", &SaveCorner<&TRect::Right, &TRect::Bottom>,
                        &LoadCorner<&TRect::Right, &TRect::Bottom>),
    };
    static constexpr TFieldTable table{"TRect", all, std::size(all)};
    return table;
}

const TFieldTable& TLatLngValues::FcFieldTable()
{
    using FcSelf = TLatLngValues;
    static constexpr TFieldInfo fields[] = {FC_FIELD_LIST(Lat, Lng)};
    static constexpr TFieldTable table{"TLatLngValues", fields, std::size(fields) - 1};
    return table;
}

void SerializePointArray(const TPointArray& points, TBytes& data)
{
    // Clearing first makes every failing path leave data empty; two points give CO = 2, PT1 and
    // PT2.
    data.clear();
    try {
        TCommParams params;
        params.CreateIntegerParam("CO", static_cast<int32_t>(points.size()));
        for (size_t k = 0; k < points.size(); ++k)
            params.CreateBytesParam("PT" + std::to_string(k + 1), TRecordSerialization<TPoint>::Serialize(points[k]));
        data = params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a point array");
        data.clear();
    }
}

bool DeserializePointArray(const TBytes& data, TPointArray& points)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        int32_t count = 0;
        try {
            // A blob with no readable CO, empty bytes included, answers true and leaves points
            // untouched.
            count = params.ReadIntegerParam("CO");
        } catch (...) {
            return true;
        }
        // PeerCountFits weighs the count against the parsed form's size and the cost of each
        // numbered point before the array is sized, so a count the blob could not carry is refused
        // before the allocation.
        if (!PeerCountFits(count, params.FormSize(), NumberedParam(2, 0, 1, sizeof(TPoint)))) return false;
        // The array is replaced here, so a point that fails below leaves it resized, with the
        // earlier points decoded and the rest zero.
        points.assign(static_cast<size_t>(count), TPoint{});
        for (int32_t k = 1; k <= count; ++k) {
            if (!TRecordSerialization<TPoint>::Deserialize(points[k - 1],
                                                           params.ReadBytesParam("PT" + std::to_string(k), true)))
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace fc
