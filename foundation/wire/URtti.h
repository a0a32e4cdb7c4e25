// Field tables: the ordered list of a record's or class's fields (name, wire kind, storage), declared once next
// to the type with FC_RECORD / FC_CLASS, and enumerations with their name tables (FC_ENUM). The serializers of
// USerializationLibrary walk these tables; TRtti holds the process-wide walk lock.
#pragma once

#include "UBaseTypes.h"
#include "UCoordinatesLibrary.h"
#include "UFieldTableMacros.h"
#include "UKEVALibrary.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <type_traits>

namespace fc {

class TCommParams;

// ---- Enumerations ---------------------------------------------------------------------------------------

struct TEnumName {
    int64_t Value;
    std::string_view Name;
};

struct TEnumInfo {
    std::string_view TypeName;
    const TEnumName* Names;
    size_t Count;
    // The declared name of a value, or empty when the value has none.
    std::string_view NameOf(int64_t value) const;
    // The value of a name compared without regard to ASCII case; false when no enumerator has that name.
    bool ValueOf(std::string_view name, int64_t& value) const;
};

// An enumerator written "name = value" in FC_ENUM: the cast keeps the enumerator and the "= value" is ignored.
struct TEnumIgnoreAssign {
    int64_t Value;
    explicit constexpr TEnumIgnoreAssign(int64_t v) : Value(v) {}
    constexpr const TEnumIgnoreAssign& operator=(int64_t) const { return *this; }
    constexpr operator int64_t() const { return Value; }
};

constexpr std::string_view EnumEntryName(std::string_view text)
{
    const auto end = text.find_first_of(" =\t");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

template <class E>
concept HasEnumInfo = std::is_enum_v<E> && requires(E e) {
    { FcEnumInfo(e) } -> std::same_as<const TEnumInfo&>;
};

// The declared name of a value; the empty text for a value the enumeration does not name.
template <HasEnumInfo E>
String EnumToString(E value)
{
    return String(FcEnumInfo(E{}).NameOf(static_cast<int64_t>(value)));
}

// An integer a peer sent, held as E whether E names it or not: converted to E's underlying type, so an
// enumeration stored in 8 bits keeps the low 8 bits. A save writes the held value back unchanged.
template <class E>
    requires std::is_enum_v<E>
constexpr E EnumFromInteger(int64_t value)
{
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(value));
}

// False (value unchanged) when the name is not an enumerator of E.
template <HasEnumInfo E>
bool StringToEnum(std::string_view name, E& value)
{
    int64_t v = 0;
    if (!FcEnumInfo(E{}).ValueOf(name, v)) return false;
    value = static_cast<E>(v);
    return true;
}

// ---- Sets: one bit per member, bit n mod 8 of byte n div 8 ------------------------------------------------

struct TSetBase {};

template <class E, size_t NBytes>
struct TSet : TSetBase {
    std::array<uint8_t, NBytes> Bits{};
    static constexpr size_t ByteCount = NBytes;
    // A value the set has no bit for (one a peer sent that the enumeration does not name) is never a member.
    bool Contains(E e) const { return Fits(e) && (Bits[size_t(e) / 8] & (1u << (size_t(e) % 8))); }
    void Include(E e)
    {
        if (Fits(e)) Bits[size_t(e) / 8] |= uint8_t(1u << (size_t(e) % 8));
    }
    void Exclude(E e)
    {
        if (Fits(e)) Bits[size_t(e) / 8] &= uint8_t(~(1u << (size_t(e) % 8)));
    }
    bool operator==(const TSet& other) const { return Bits == other.Bits; }

private:
    static bool Fits(E e) { return static_cast<int64_t>(e) >= 0 && static_cast<int64_t>(e) < int64_t(NBytes * 8); }
};

// ---- Field tables ---------------------------------------------------------------------------------------

enum class TFieldKind : uint8_t {
    Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
    Single, Double,
    Bool, Enum, Set,
    AnsiChar, WideChar, AnsiText, Text,
    KEVA, LatLng, Record, Bytes,
    Custom,
    Unsupported,
};

struct TFieldTable;

// Hand-written codec of one table entry (fields that share storage, computed fields).
using TFieldSaveProc = void (*)(const void* obj, TCommParams& params, const String& name);
using TFieldLoadProc = void (*)(void* obj, TCommParams& params, const String& name);

struct TFieldInfo {
    const char* Name = nullptr;
    TFieldKind Kind = TFieldKind::Unsupported;
    void* (*Addr)(void* obj) = nullptr;
    const TFieldTable& (*Nested)() = nullptr; // Record
    const TEnumInfo& (*Enum)() = nullptr;     // Enum
    uint32_t Size = 0;                        // Enum: bytes of the value; Set: bytes of the storage
    TFieldSaveProc Save = nullptr;            // Custom
    TFieldLoadProc Load = nullptr;            // Custom
};

struct TFieldTable {
    const char* TypeName;
    const TFieldInfo* Fields;
    size_t Count;
    // Classes: the parent's table, walked after the own fields; the cast moves the object pointer to the parent.
    const TFieldTable& (*Base)() = nullptr;
    void* (*ToBase)(void*) = nullptr;
};

template <class T>
concept HasFieldTable = requires {
    { T::FcFieldTable() } -> std::same_as<const TFieldTable&>;
};

// A type declares its own table when the declaring macro named the type itself (a derived class that declares
// none would silently reuse its parent's).
template <class T>
concept DeclaresOwnFieldTable = HasFieldTable<T> && std::is_same_v<typename T::FcFieldTableOwner, T>;

namespace detail {

template <class M>
consteval TFieldKind KindOf()
{
    if constexpr (std::is_same_v<M, bool>) return TFieldKind::Bool;
    else if constexpr (std::is_enum_v<M>) {
        static_assert(HasEnumInfo<M>, "enumeration fields need an FC_ENUM declaration");
        return TFieldKind::Enum;
    }
    else if constexpr (std::is_same_v<M, char>) return TFieldKind::AnsiChar;
    else if constexpr (std::is_same_v<M, char16_t>) return TFieldKind::WideChar;
    else if constexpr (std::is_integral_v<M> && sizeof(M) == 1) return std::is_signed_v<M> ? TFieldKind::Int8 : TFieldKind::UInt8;
    else if constexpr (std::is_integral_v<M> && sizeof(M) == 2) return std::is_signed_v<M> ? TFieldKind::Int16 : TFieldKind::UInt16;
    else if constexpr (std::is_integral_v<M> && sizeof(M) == 4) return std::is_signed_v<M> ? TFieldKind::Int32 : TFieldKind::UInt32;
    else if constexpr (std::is_integral_v<M> && sizeof(M) == 8) return std::is_signed_v<M> ? TFieldKind::Int64 : TFieldKind::UInt64;
    else if constexpr (std::is_same_v<M, float>) return TFieldKind::Single;
    else if constexpr (std::is_floating_point_v<M>) return TFieldKind::Double;
    else if constexpr (std::is_same_v<M, AnsiString>) return TFieldKind::AnsiText;
    else if constexpr (std::is_same_v<M, String>) return TFieldKind::Text;
    else if constexpr (std::is_same_v<M, TBytes>) return TFieldKind::Bytes;
    else if constexpr (std::is_same_v<M, TKEVA>) return TFieldKind::KEVA;
    else if constexpr (std::is_same_v<M, TLatLngValue>) return TFieldKind::LatLng;
    else if constexpr (std::is_base_of_v<TSetBase, M>) return TFieldKind::Set;
    else if constexpr (HasFieldTable<M>) return TFieldKind::Record;
    else return TFieldKind::Unsupported;
}

template <class>
struct MemberPointerTraits;
template <class C, class M>
struct MemberPointerTraits<M C::*> {
    using Class = C;
    using Member = M;
};

template <auto MP>
void* FieldAddr(void* obj)
{
    using C = typename MemberPointerTraits<decltype(MP)>::Class;
    return &(static_cast<C*>(obj)->*MP);
}

template <auto MP>
void* SetBitsAddr(void* obj)
{
    using C = typename MemberPointerTraits<decltype(MP)>::Class;
    return (static_cast<C*>(obj)->*MP).Bits.data();
}

template <class E>
const TEnumInfo& EnumInfoOf()
{
    return FcEnumInfo(E{});
}

template <class R>
const TFieldTable& TableOf()
{
    return R::FcFieldTable();
}

template <class From, class To>
void* Upcast(void* obj)
{
    return static_cast<To*>(static_cast<From*>(obj));
}

// A new object of T made without arguments, as its root type; none where T cannot be made so.
template <class Root, class T>
Root* NewOfClass()
{
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        return new T();
    else
        return nullptr;
}

} // namespace detail

// One entry of a table from a member pointer; the wire kind follows from the member's C++ type.
template <auto MP>
consteval TFieldInfo MakeField(const char* name)
{
    using M = typename detail::MemberPointerTraits<decltype(MP)>::Member;
    TFieldInfo f;
    f.Name = name;
    f.Kind = detail::KindOf<M>();
    f.Addr = &detail::FieldAddr<MP>;
    if constexpr (std::is_enum_v<M>) {
        f.Enum = &detail::EnumInfoOf<M>;
        f.Size = sizeof(M);
    } else if constexpr (std::is_base_of_v<TSetBase, M>) {
        f.Size = static_cast<uint32_t>(M::ByteCount);
        f.Addr = &detail::SetBitsAddr<MP>;
    } else if constexpr (detail::KindOf<M>() == TFieldKind::Record) {
        f.Nested = &detail::TableOf<M>;
    }
    return f;
}

// A hand-written entry: the procedures write and read the parameter(s) of this name themselves.
consteval TFieldInfo MakeCustomField(const char* name, TFieldSaveProc save, TFieldLoadProc load)
{
    TFieldInfo f;
    f.Name = name;
    f.Kind = TFieldKind::Custom;
    f.Save = save;
    f.Load = load;
    return f;
}

// The process-wide walk lock, re-entrant so a walk may nest another on the same thread.
class TRtti {
public:
    TRtti() { Lock().lock(); }
    ~TRtti() { Lock().unlock(); }
    TRtti(const TRtti&) = delete;
    TRtti& operator=(const TRtti&) = delete;

private:
    static std::recursive_mutex& Lock();
};

} // namespace fc

// ---- Declaring macros -----------------------------------------------------------------------------------

#define FC_FIELD_ENTRY(member) ::fc::MakeField<&FcSelf::member>(#member),
#define FC_FIELD_LIST(...) FC_FOR_EACH(FC_FIELD_ENTRY, __VA_ARGS__) ::fc::TFieldInfo {}

// Inside a record: FC_RECORD(TPoint, X, Y) lists the fields to serialize, in wire order.
#define FC_RECORD(Type, ...)                                                                                   \
    using FcFieldTableOwner [[maybe_unused]] = Type;                                                                          \
    static const ::fc::TFieldTable& FcFieldTable()                                                             \
    {                                                                                                          \
        using FcSelf [[maybe_unused]] = Type;                                                                                 \
        static constexpr ::fc::TFieldInfo fields[] = {FC_FIELD_LIST(__VA_ARGS__)};                             \
        static constexpr ::fc::TFieldTable table{#Type, fields, std::size(fields) - 1};                        \
        return table;                                                                                          \
    }

// The root of a class hierarchy that serializes by field table (TCommCommand, TSerializableObject).
#define FC_CLASS_ROOT(Type)                                                                                    \
public:                                                                                                        \
    using FcFieldTableOwner [[maybe_unused]] = Type;                                                                          \
    static const ::fc::TFieldTable& FcFieldTable()                                                             \
    {                                                                                                          \
        static constexpr ::fc::TFieldInfo fields[] = {::fc::TFieldInfo{}};                                     \
        static constexpr ::fc::TFieldTable table{#Type, fields, 0};                                            \
        return table;                                                                                          \
    }                                                                                                          \
    static constexpr const char* ClassName() { return #Type; }                                                 \
    virtual const ::fc::TFieldTable& GetFieldTable() const { return FcFieldTable(); }                          \
    virtual const char* GetClassName() const { return ClassName(); }                                           \
    using FcClassRoot = Type;                                                                                  \
    /* A new object of the object's own class, at its defaults; none where the class cannot be made so. */      \
    virtual Type* NewOfClass() const { return ::fc::detail::NewOfClass<Type, Type>(); }

// Inside a class: FC_CLASS(TCommCommandOK, TCommCommand, OK) lists the class's own public fields; the parent's
// follow them on the wire. Every class of a hierarchy declares one, even with no fields of its own.
#define FC_CLASS(Type, BaseType, ...)                                                                          \
public:                                                                                                        \
    using FcFieldTableOwner [[maybe_unused]] = Type;                                                                          \
    static const ::fc::TFieldTable& FcFieldTable()                                                             \
    {                                                                                                          \
        using FcSelf [[maybe_unused]] = Type;                                                                                 \
        static constexpr ::fc::TFieldInfo fields[] = {FC_FIELD_LIST(__VA_ARGS__)};                             \
        static constexpr ::fc::TFieldTable table{#Type, fields, std::size(fields) - 1, &BaseType::FcFieldTable, \
                                                 &::fc::detail::Upcast<Type, BaseType>};                       \
        return table;                                                                                          \
    }                                                                                                          \
    static constexpr const char* ClassName() { return #Type; }                                                 \
    const ::fc::TFieldTable& GetFieldTable() const override { return FcFieldTable(); }                         \
    const char* GetClassName() const override { return ClassName(); }                                          \
    FcClassRoot* NewOfClass() const override { return ::fc::detail::NewOfClass<FcClassRoot, Type>(); }

// At namespace scope: FC_ENUM(TRegistrationError, reNone, reObjectAlreadyExists, ...) gives the enumeration and its
// name table; an enumerator may carry a value ("evBig = 10"), so holes are allowed. The enumeration holds any
// Integer; FC_ENUM_OF names the storage of one held in fewer bits (FC_ENUM_OF(TSystemObjectType, uint8_t, ...)).
#define FC_ENUM_ENTRY(e) ::fc::TEnumName{static_cast<int64_t>((::fc::TEnumIgnoreAssign)e), ::fc::EnumEntryName(#e)},
#define FC_ENUM(Name, ...) FC_ENUM_OF(Name, int, __VA_ARGS__)
#define FC_ENUM_OF(Name, Storage, ...)                                                                         \
    enum Name : Storage { __VA_ARGS__ };                                                                       \
    inline const ::fc::TEnumInfo& FcEnumInfo(Name)                                                             \
    {                                                                                                          \
        static constexpr ::fc::TEnumName names[] = {FC_FOR_EACH(FC_ENUM_ENTRY, __VA_ARGS__)};                  \
        static constexpr ::fc::TEnumInfo info{#Name, names, std::size(names)};                                 \
        return info;                                                                                           \
    }
