/*
 * Saves and loads records through field tables into a TCommParams container, each table entry
 * naming a member by its offset and kind. SaveEntry and LoadEntry turn an entry into parameters
 * whose names join the context's prefix, the key, an item index and the context's suffix. Save
 * writes only the entries whose modes match the context's mode. Load copies the context and runs
 * LoadIn, which reads in two passes and turns any exception into false. WriteByKind, ReadInteger
 * and ReadReal map a value onto the chosen wire kind, and array counts pass PeerCountFits before
 * any vector is sized.
 */
#include "UKeyCodec.h"

#include "UFuncoesCrypt.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace fc {

namespace keycodec {

// Narrowing casts apply for Cardinal and Integer, String writes the decimal text (-7 gives "-7"),
// and any wire kind not listed, Auto included, falls to a 32-bit Integer parameter.
void WriteByKind(TCommParams& params, const String& name, TWire wire, int64_t v)
{
    switch (wire) {
    case TWire::Cardinal: params.CreateCardinalParam(name, static_cast<uint32_t>(v)); break;
    case TWire::Int64: params.CreateInt64Param(name, v); break;
    case TWire::Single: params.CreateSingleParam(name, static_cast<float>(v)); break;
    case TWire::Double: params.CreateDoubleParam(name, static_cast<double>(v)); break;
    case TWire::DateTime: params.CreateDateTimeParam(name, static_cast<double>(v)); break;
    case TWire::String: params.CreateStringParam(name, std::to_string(v)); break;
    default: params.CreateIntegerParam(name, static_cast<int32_t>(v)); break;
    }
}

// Only Single and DateTime are chosen here; every other wire kind writes a Double.
void WriteByKind(TCommParams& params, const String& name, TWire wire, double v)
{
    switch (wire) {
    case TWire::Single: params.CreateSingleParam(name, static_cast<float>(v)); break;
    case TWire::DateTime: params.CreateDateTimeParam(name, v); break;
    default: params.CreateDoubleParam(name, v); break;
    }
}

// A missing parameter and one of another kind both answer nullptr, so callers cannot tell them
// apart. FindParam can still raise EDuplicateParamName, which Load turns into false.
const TCommParam* FindOfKind(TCommParams& params, std::string_view name, TCommParamType kind)
{
    const TCommParam* p = params.FindParam(name);
    if (!p || p->GetParamType() != kind) return nullptr;
    // The value is copied into the record or read as a form: inside a peer load, its block is checked first.
    TPeerLoad::Need(p->DataSize());
    return p;
}

// The String wire takes only whole decimal text within int32 through TryDecimalText: "-12" gives
// -12, while "12a" or "" gives false and leaves v as it was.
bool ReadInteger(TCommParams& params, std::string_view name, TWire wire, int64_t& v)
{
    switch (wire) {
    case TWire::Cardinal:
        if (auto* p = FindOfKind(params, name, ptCardinal)) { v = static_cast<const TCommParamCardinal*>(p)->Data(); return true; }
        return false;
    case TWire::Int64:
        if (auto* p = FindOfKind(params, name, ptInt64)) { v = static_cast<const TCommParamInt64*>(p)->Data(); return true; }
        return false;
    case TWire::String:
        if (auto* p = FindOfKind(params, name, ptString)) {
            int32_t i = 0;
            if (!TryDecimalText(static_cast<const TCommParamString*>(p)->Data(), i)) return false;
            v = i;
            return true;
        }
        return false;
    default:
        if (auto* p = FindOfKind(params, name, ptInteger)) { v = static_cast<const TCommParamInteger*>(p)->Data(); return true; }
        return false;
    }
}

// A Single is widened to double; any kind not listed reads a Double parameter.
bool ReadReal(TCommParams& params, std::string_view name, TWire wire, double& v)
{
    switch (wire) {
    case TWire::Single:
        if (auto* p = FindOfKind(params, name, ptSingle)) { v = static_cast<const TCommParamSingle*>(p)->Data(); return true; }
        return false;
    case TWire::DateTime:
        if (auto* p = FindOfKind(params, name, ptDateTime)) { v = static_cast<const TCommParamDateTime*>(p)->Data(); return true; }
        return false;
    default:
        if (auto* p = FindOfKind(params, name, ptDouble)) { v = static_cast<const TCommParamDouble*>(p)->Data(); return true; }
        return false;
    }
}


// ---- The engine over every table

namespace {

void* MemberAt(void* record, ptrdiff_t offset) { return static_cast<char*>(record) + offset; }
const void* MemberAt(const void* record, ptrdiff_t offset) { return static_cast<const char*>(record) + offset; }

// An entry's parameter name: the context's prefix, the key, an item's index and the context's suffix. Built on
// the stack while it fits, so a load looks an entry up without an allocation.
class TEntryName {
public:
    // The parameter name of an entry that has no item index.
    TEntryName(const TKeyContext& c, std::string_view key) { Build(c, key, {}); }
    // 24 characters hold any int64 in decimal, at most 20 of them.
    TEntryName(const TKeyContext& c, std::string_view key, int64_t index)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
        Build(c, key, std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    TEntryName(const TEntryName&) = delete;
    TEntryName& operator=(const TEntryName&) = delete;

    // The view points into this object, so it must not outlive the TEntryName that made it.
    operator std::string_view() const { return FLong.empty() ? std::string_view(FShort, FSize) : FLong; }
    String Text() const { return String(static_cast<std::string_view>(*this)); }

private:
    // Example: prefix "Pos", key "Item", index "3" and an empty suffix give "PosItem3" in FShort.
    // A name longer than 240 bytes is built in FLong instead, with one allocation. Empty parts
    // skip memcpy, whose source may then be null.
    void Build(const TKeyContext& c, std::string_view key, std::string_view index)
    {
        const std::string_view parts[] = {c.Prefix, key, index, c.Suffix};
        size_t size = 0;
        for (std::string_view part : parts) size += part.size();
        if (size > sizeof FShort) {
            FLong.reserve(size);
            for (std::string_view part : parts) FLong += part;
            return;
        }
        for (std::string_view part : parts) {
            if (!part.empty()) std::memcpy(FShort + FSize, part.data(), part.size());
            FSize += part.size();
        }
    }

    char FShort[240];
    size_t FSize = 0;
    String FLong;
};

// An array entry's item: its key and its index from the entry's base.
TEntryName ItemName(const TEntry& e, const TKeyContext& c, size_t index)
{
    // The index is shifted by the entry's Base: with Base 1, item 0 of key "Z" is named "Z1".
    return TEntryName(c, e.ItemKey, static_cast<int>(index) + e.Base);
}

// A blob entry's bytes where they are, read without a copy; none when missing or of another kind.
const TCommParamBytes* FindBlob(TCommParams& p, std::string_view name)
{
    return static_cast<const TCommParamBytes*>(FindOfKind(p, name, ptBytes));
}

// The fewest bytes of a value of the entry's wire kind in a container's form.
size_t WireValueBytes(const TEntry& e)
{
    // Auto takes the value type's own AutoWire. Text and other kinds count 0 bytes, since their
    // value can be empty.
    switch (e.Options.Wire == TWire::Auto ? e.Value->AutoWire : e.Options.Wire) {
    case TWire::Integer:
    case TWire::Cardinal:
    case TWire::Single: return 4;
    case TWire::Int64:
    case TWire::Double:
    case TWire::DateTime: return 8;
    case TWire::Boolean: return 1;
    default: return 0;
    }
}

// The fewest bytes one item of an array entry takes: a value or blob of its own, or for a record at least one
// parameter of a one-letter key.
TPeerItem ArrayItem(const TEntry& e, const TKeyContext& c)
{
    // Every item's name carries the prefix and suffix around its key. A record item counts one
    // letter of key, its shortest possible parameter.
    const size_t around = c.Prefix.size() + c.Suffix.size();
    const size_t memory = e.Vector->ItemSize;
    switch (e.Kind) {
    case TEntryKind::ValueArray:
        return NumberedParam(around + e.ItemKey.size(), WireValueBytes(e), e.Base, memory);
    case TEntryKind::BlobArray: return NumberedParam(around + e.ItemKey.size(), 0, e.Base, memory);
    default: return NumberedParam(around + 1, 0, e.Base, memory);
    }
}

void SetFieldDefault(const TEntry& e, void* field)
{
    // A MakeDefault function takes precedence over copying the stored Default value.
    if (e.MakeDefault) e.MakeDefault(field);
    else e.Value->Assign(field, e.Default.get());
}

void SaveEntry(const TEntry& e, const void* record, TCommParams& p, const TKeyContext& c)
{
    const void* member = MemberAt(record, e.Offset);
    switch (e.Kind) {
    case TEntryKind::Field: e.Value->Write(p, TEntryName(c, e.Key).Text(), member, e.Options.Wire); break;
    case TEntryKind::Section: e.Table->Save(member, p, TTable::Nested(c, e.Key)); break;
    case TEntryKind::Blob: p.CreateBytesParam(TEntryName(c, e.Key).Text(), e.Blob->Serialize(member)); break;
    case TEntryKind::Array:
    case TEntryKind::ValueArray:
    case TEntryKind::BlobArray: {
        const size_t count = e.Vector->Size(member);
        // The count goes first, under the entry's own name; LoadEntry reads it back through
        // ReadKeyArrayCount before any item.
        p.CreateIntegerParam(TEntryName(c, e.Key).Text(), static_cast<int32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            const void* item = e.Vector->ConstAt(member, i);
            // A record item gets its index put ahead of the suffix through TTable::Item, the order
            // LoadEntry rebuilds with Suffix.insert(0, ...).
            if (e.Kind == TEntryKind::Array)
                e.Table->Save(item, p, TTable::Item(c, static_cast<int>(i) + e.Base));
            else if (e.Kind == TEntryKind::ValueArray)
                e.Value->Write(p, ItemName(e, c, i).Text(), item, e.Options.Wire);
            else
                p.CreateBytesParam(ItemName(e, c, i).Text(), e.Blob->Serialize(item));
        }
        break;
    }
    case TEntryKind::FixedArray:
        // Fixed arrays number their elements from 0, ignoring Base, and each element sits i * Size
        // bytes into the member.
        for (size_t i = 0; i < e.Count; ++i)
            e.Value->Write(p, TEntryName(c, e.Key, static_cast<int64_t>(i)).Text(),
                           MemberAt(member, static_cast<ptrdiff_t>(i * e.Value->Size)), e.Options.Wire);
        break;
    case TEntryKind::Custom: e.Save(record, p, c); break;
    }
}

// False: the load stops there. An empty container, as an empty blob reads, holds no value: the names of
// the values are not built to look them up.
bool LoadEntry(const TEntry& e, void* record, TCommParams& p, TKeyContext& c)
{
    void* member = MemberAt(record, e.Offset);
    // A missing optional value is reset to its default only under Fixed defaults; otherwise the
    // record keeps what it held.
    const bool fixedDefaults = c.Defaults == TKeyDefaults::Fixed;
    switch (e.Kind) {
    case TEntryKind::Field:
        if (p.Count() > 0 && e.Value->Read(p, TEntryName(c, e.Key), member, e.Options.Wire)) return true;
        // A missing Required value stops the whole load.
        if (e.Options.Required) return false;
        if (fixedDefaults) SetFieldDefault(e, member);
        return true;
    case TEntryKind::Section: {
        // The prefix is cut back to its old length after the section, successful or not, so the
        // entries that follow see the outer prefix.
        const size_t prefix = c.Prefix.size();
        c.Prefix += e.Key;
        TCommParams::DottedParamPrefix(c.Prefix);
        const bool ok = e.Table->LoadIn(member, p, c);
        c.Prefix.resize(prefix);
        return ok;
    }
    case TEntryKind::Blob: {
        // A blob found but not decodable fails the load; it does not fall back to defaults.
        if (const TCommParamBytes* blob = p.Count() > 0 ? FindBlob(p, TEntryName(c, e.Key)) : nullptr)
            return e.Blob->Deserialize(member, blob->Data());
        if (e.Options.Required) return false;
        if (fixedDefaults) e.Blob->SetDefaults(member);
        return true;
    }
    case TEntryKind::Array:
    case TEntryKind::ValueArray:
    case TEntryKind::BlobArray: {
        int count = 0;
        // A missing count, or one of another kind, reads as 0 and so gives an empty array.
        if (!ReadKeyArrayCount(p, TEntryName(c, e.Key), count, ArrayItem(e, c))) return false;
        // A blob item can be large in memory and a few bytes on the wire (a zone takes over a kilobyte, its
        // parameter 14 bytes), so blob items past those held are made as they are read, never ahead. Their room
        // is taken at once (the count paid for it): grown as they come, the vector would hold twice what they
        // take while it moves, more than the items ever make.
        const size_t ahead = e.Kind == TEntryKind::BlobArray ? std::min(e.Vector->Size(member), size_t(count))
                                                             : static_cast<size_t>(count);
        // Example: a BlobArray holding 2 items and a count of 5 keeps 2, reserves 5, and grows to
        // 3, 4, 5 as items 2 to 4 are reached. Other kinds resize to the full count at once.
        e.Vector->Resize(member, ahead);
        e.Vector->Reserve(member, static_cast<size_t>(count));
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            if (i >= ahead) e.Vector->Resize(member, i + 1);
            void* item = e.Vector->At(member, i);
            if (e.Kind == TEntryKind::Array) {
                // Each record item starts from its defaults, so values missing from the form do
                // not come from an item that was there before.
                e.Table->SetDefaults(item);
                char digits[16];
                const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(i) + e.Base).ptr;
                c.Suffix.insert(0, digits, static_cast<size_t>(end - digits));
                const bool ok = e.Table->LoadIn(item, p, c);
                // The suffix is restored before the result is checked, so a failed item leaves the
                // context as it found it.
                c.Suffix.erase(0, static_cast<size_t>(end - digits));
                if (!ok) return false;
            } else if (e.Kind == TEntryKind::ValueArray) {
                if (!e.Value->Read(p, ItemName(e, c, i), item, e.Options.Wire)) return false;
            } else {
                const TCommParamBytes* blob = FindBlob(p, ItemName(e, c, i));
                if (!blob || !e.Blob->Deserialize(item, blob->Data())) return false;
            }
        }
        return true;
    }
    case TEntryKind::FixedArray:
        for (size_t i = 0; i < e.Count; ++i) {
            void* item = MemberAt(member, static_cast<ptrdiff_t>(i * e.Value->Size));
            if (p.Count() > 0 && e.Value->Read(p, TEntryName(c, e.Key, static_cast<int64_t>(i)), item, e.Options.Wire))
                continue;
            if (e.Options.Required) return false;
            // Fixed-array elements follow the same rule as single fields: required ones stop the
            // load, others reset only under Fixed defaults.
            if (fixedDefaults) e.Value->Assign(item, e.Default.get());
        }
        return true;
    case TEntryKind::Custom: return e.Load(record, p, c);
    }
    // Reached only by a kind the switch does not list.
    return false;
}

void SetEntryDefault(const TEntry& e, void* record)
{
    void* member = MemberAt(record, e.Offset);
    switch (e.Kind) {
    case TEntryKind::Field: SetFieldDefault(e, member); break;
    case TEntryKind::Section: e.Table->SetDefaults(member); break;
    case TEntryKind::Blob: e.Blob->SetDefaults(member); break;
    case TEntryKind::Array:
    case TEntryKind::ValueArray:
    // Every array kind is emptied, not resized to any count.
    case TEntryKind::BlobArray: e.Vector->Resize(member, 0); break;
    case TEntryKind::FixedArray:
        for (size_t i = 0; i < e.Count; ++i)
            e.Value->Assign(MemberAt(member, static_cast<ptrdiff_t>(i * e.Value->Size)), e.Default.get());
        break;
    case TEntryKind::Custom: e.SetDefault(record); break;
    }
}

} // namespace

void TTable::Save(const void* record, TCommParams& params, const TKeyContext& c) const
{
    // Modes is tested as a bit mask against the context's Mode, so an entry can belong to several
    // modes.
    for (const TEntry& e : FEntries)
        if (e.Options.Modes & c.Mode) SaveEntry(e, record, params, c);
}

bool TTable::Load(void* record, TCommParams& params, const TKeyContext& c) const
{
    try {
        // LoadIn edits the prefix and suffix as it descends; working on a copy keeps the caller's
        // context unchanged, even when an exception cuts a restore short.
        TKeyContext scoped = c;
        return LoadIn(record, params, scoped);
    } catch (...) {
        return false;
    }
}

bool TTable::LoadIn(void* record, TCommParams& params, TKeyContext& c) const
{
    // Entries marked ReadLast are read only after every other entry, each pass keeping table
    // order.
    for (const bool late : {false, true})
        for (const TEntry& e : FEntries)
            if (e.Options.ReadLast == late && !LoadEntry(e, record, params, c)) return false;
    return true;
}

void TTable::SetDefaults(void* record) const
{
    for (const TEntry& e : FEntries) SetEntryDefault(e, record);
}

TKeyContext TTable::Nested(const TKeyContext& c, std::string_view key)
{
    // Used by Save; LoadEntry changes the prefix in place instead of copying the context.
    TKeyContext n = c;
    n.Prefix += key;
    TCommParams::DottedParamPrefix(n.Prefix);
    return n;
}

TKeyContext TTable::Item(const TKeyContext& c, int index)
{
    TKeyContext n = c;
    // The index goes before the existing suffix: with suffix "1" and index 2 the suffix becomes
    // "21".
    n.Suffix = std::to_string(index) + c.Suffix;
    return n;
}

} // namespace keycodec

bool ReadKeyArrayCount(TCommParams& params, std::string_view name, int& count, const TPeerItem& item)
{
    int64_t v = 0;
    if (!keycodec::ReadInteger(params, name, TWire::Integer, v)) v = 0;
    // The count is judged against the size of the whole container's form, not just the array's
    // share of it.
    if (!PeerCountFits(v, params.FormSize(), item)) return false;
    count = static_cast<int>(v);
    return true;
}

bool TryDecimalText(const String& text, int32_t& value)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The default is answered for any text TryDecimalText refuses, leaving no way to tell a refusal
// from the default itself.
int32_t DecimalTextOr(const String& text, int32_t def)
{
    int32_t v = 0;
    return TryDecimalText(text, v) ? v : def;
}

// An empty result for a non-empty text is taken as a failure to pack: the loss is reported, then
// EConvertError is raised.
String PackedTextOrRaise(const String& text)
{
    String packed = CompressStringToBase64(text);
    if (packed.empty() && !text.empty()) {
        TWholeSave::ReportLoss("a packed text");
        throw EConvertError("The text is too large to be packed");
    }
    return packed;
}

// Same parsing as TryDecimalText, but a refused text raises EConvertError quoting it.
int32_t DecimalTextStrict(const String& text)
{
    int32_t v = 0;
    if (!TryDecimalText(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

} // namespace fc
