/*
 * Turns settings fields into registry values and back, and reads and writes a record's keys
 * through the store. TRegistryFormReader reads each section's key once into a cache and stops
 * reading once the shared TStoreReading holds a failure. A value it cannot take is noted with its
 * shown form and reason. A save collects key and value pairs, and WriteRegistryForm applies them
 * in one batch, creating each key once and skipping the values UnreadKept keeps as stored. Keys
 * and names match without regard to ASCII case.
 */
#include "UStoredValues.h"

#include <algorithm>

namespace fc {
namespace {

bool SameAsciiText(const String& a, const String& b)
{
    // Sizes are compared first, so std::equal never reads past b; only A to Z fold, so bytes
    // outside ASCII must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

String TypeName(uint32_t type)
{
    switch (type) {
    case REG_SZ: return "sz";
    case REG_EXPAND_SZ: return "expand_sz";
    case REG_BINARY: return "binary";
    case REG_DWORD: return "dword";
    case REG_QWORD: return "qword";
    // Any other type shows its number: type 7 gives "type 7".
    default: return "type " + std::to_string(type);
    }
}

String HexOf(const TBytes& data, size_t most)
{
    static const char digits[] = "0123456789abcdef";
    String s;
    for (size_t i = 0; i < data.size() && i < most; ++i) {
        // Each byte becomes two lowercase digits, high nibble first: 0x3f gives "3f".
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    // With 40 bytes and most at 32, the text is 64 digits and then "...".
    if (data.size() > most) s += "...";
    return s;
}

// The stored value as fcreg shows it, cut short; a secret by its type alone.
String Shown(const TRegValue& v, bool secret)
{
    const String type = TypeName(v.Type);
    // A secret shows its type only, never its data.
    if (secret) return type;
    // Whichever accessor first yields a value decides the form, tried as text, dword, qword, then
    // hex; a text over 64 characters is cut to 64 plus "...".
    if (auto text = StringOf(v)) return type + " \"" + (text->size() > 64 ? text->substr(0, 64) + "..." : *text) + "\"";
    if (auto d = DWordOf(v)) return type + " " + std::to_string(*d);
    if (auto q = QWordOf(v)) return type + " " + std::to_string(*q);
    return type + " " + (v.Data.empty() ? String("(empty)") : HexOf(v.Data, 32));
}

// Why stored data is not of the kind a field takes, or empty when it is.
String KindMismatch(const TRegValue& v, const char* kind)
{
    // A dword field given a 3-byte sz reads "a sz of 3 bytes where a dword belongs".
    return "a " + TypeName(v.Type) + " of " + std::to_string(v.Data.size()) + " bytes where " + kind + " belongs";
}

String Joined(const String& root, const char* section)
{
    // A null or empty section names the root itself; root "A" with section "B" gives "A\B".
    return section && *section ? root + "\\" + section : root;
}

} // namespace

String StoreReadFailure(TRegistryStore& Store)
{
    const String path = Store.Path();
    String why = Store.LastError();
    // A file beside it that cannot be read is the one to name.
    if (why.rfind("the registry file's side file ", 0) == 0) return why;
    // The store's reasons may name the file already ("cannot open <path>: ...").
    if (const size_t at = why.find(path + ": "); at != String::npos) why = why.substr(at + path.size() + 2);
    return "the registry file " + path + " cannot be read: " + why;
}

String UnreadValueLine(const TUnreadValue& v)
{
    return "Registry value HKLM\\" + v.Key + "\\" + v.Name + " (" + v.Shown + ") not taken: " + v.Reason +
           (v.Secret ? "; administration logins are refused until it is stored again as a text"
                     : "; the default stands in its place, and the next change of these settings stores it there "
                       "(mend the stored value by hand before then to keep it)");
}

bool SameStoredValue(const TUnreadValue& v, const String& Key, const String& Name)
{
    // Both parts ignore ASCII case, matching how keys and names are found elsewhere here.
    return SameAsciiText(v.Name, Name) && SameAsciiText(v.Key, Key);
}

// ---- Value data

TRegValue StoredForm(const String& Name, const String& v)
{
    return {Name, REG_SZ, TBytes(v.begin(), v.end())};
}

TRegValue StoredForm(const String& Name, int32_t v)
{
    // A negative value is kept as its bit pattern: -1 is stored as 0xFFFFFFFF, and the int32_t
    // TakeStored casts it back to -1.
    return {Name, REG_DWORD, DWordData(static_cast<uint32_t>(v))};
}

TRegValue StoredForm(const String& Name, bool v)
{
    // Stored as 1 or 0, but a read takes any nonzero dword as true.
    return StoredForm(Name, static_cast<int32_t>(v ? 1 : 0));
}

TRegValue StoredForm(const String& Name, double v)
{
    TBytes data(sizeof v);
    // The double's raw bytes in host byte order; the double TakeStored requires exactly
    // sizeof(double) bytes back.
    std::memcpy(data.data(), &v, sizeof v);
    return {Name, REG_BINARY, std::move(data)};
}

TRegValue StoredForm(const String& Name, float v)
{
    // Widened so a float shares the double's stored form.
    return StoredForm(Name, static_cast<double>(v));
}

TRegValue StoredForm(const String& Name, const TBytes& v)
{
    return {Name, REG_BINARY, v};
}

String TakeStored(const TRegValue& Stored, String& Field)
{
    auto v = StringOf(Stored);
    if (!v) return KindMismatch(Stored, "a text");
    Field = std::move(*v);
    return {};
}

String TakeStored(const TRegValue& Stored, int32_t& Field)
{
    auto v = DWordOf(Stored);
    if (!v) return KindMismatch(Stored, "a dword");
    Field = static_cast<int32_t>(*v);
    return {};
}

String TakeStored(const TRegValue& Stored, bool& Field)
{
    auto v = DWordOf(Stored);
    if (!v) return KindMismatch(Stored, "a dword of 1 or 0");
    Field = *v != 0;
    return {};
}

String TakeStored(const TRegValue& Stored, double& Field)
{
    auto v = BinaryOf(Stored);
    if (!v || v->size() != sizeof(double)) return KindMismatch(Stored, "a binary of 8 bytes");
    std::memcpy(&Field, v->data(), sizeof Field);
    return {};
}

String TakeStored(const TRegValue& Stored, float& Field)
{
    double v = 0;
    String why = TakeStored(Stored, v);
    // Field changes only when the double was taken.
    if (why.empty()) Field = static_cast<float>(v);
    return why;
}

String TakeStored(const TRegValue& Stored, TBytes& Field)
{
    auto v = BinaryOf(Stored);
    if (!v) return KindMismatch(Stored, "a binary");
    Field = std::move(*v);
    return {};
}

// ---- TRegistryFormReader

TRegistryFormReader::TRegistryFormReader(TRegistryStore& Store, THive Hive, String Root, TStoreReading& Reading)
    : FStore(Store), FHive(Hive), FRoot(std::move(Root)), FReading(Reading)
{
}

String TRegistryFormReader::KeyOf(const char* Section) const
{
    return Joined(FRoot, Section);
}

const TRegistryFormReader::TSection& TRegistryFormReader::SectionOf(const char* Section)
{
    auto it = FSections.find(Section);
    if (it != FSections.end()) return it->second;
    TSection read;
    // After any failure, later sections are not read; their Read stays Missing.
    if (!FReading.Failed()) read.Read = FStore.TryReadValues(FHive, KeyOf(Section), read.Values);
    // Taken right after the failing call, so LastError still describes it.
    if (read.Read == TStoreRead::Failed) FReading.Failure = StoreReadFailure(FStore);
    // Each section is read from the store at most once, a failed or missing read included;
    // std::map keeps the returned reference valid across later inserts.
    return FSections.emplace(Section, std::move(read)).first->second;
}

TStoreRead TRegistryFormReader::Key(const char* Section)
{
    return FReading.Failed() ? TStoreRead::Failed : SectionOf(Section).Read;
}

const TRegValue* TRegistryFormReader::Stored(const char* Section, const char* Name)
{
    const TSection& section = SectionOf(Section);
    // Checked after SectionOf, which may just have set the failure; every value is then Missing.
    if (FReading.Failed()) return nullptr;
    for (const TRegValue& v : section.Values)
        if (SameAsciiText(v.Name, Name)) return &v;
    return nullptr;
}

void TRegistryFormReader::Unread(const char* Section, const TRegValue& Stored, const String& Why, bool Secret)
{
    // The key is joined with the root the same way the writer's KeyOf does, so SameStoredValue can
    // match it against a TFormValue's Key.
    FReading.Unread.push_back({KeyOf(Section), Stored.Name, Shown(Stored, Secret), Why, Secret});
}

// ---- Writing

String TRegistryFormWriter::KeyOf(const char* Section) const
{
    return Joined(FRoot, Section);
}

std::vector<TUnreadValue> UnreadKept(const std::vector<TUnreadValue>& Unread, const std::vector<String>& Forced)
{
    std::vector<TUnreadValue> kept;
    for (const TUnreadValue& u : Unread) {
        const bool forced =
            std::any_of(Forced.begin(), Forced.end(), [&](const String& name) { return SameAsciiText(name, u.Name); });
        // Only secrets stay as stored; an unread non-secret is overwritten by the next save.
        // Forced is matched by name alone, in any key.
        if (u.Secret && !forced) kept.push_back(u);
    }
    return kept;
}

TRegistryForm OnlyValues(const TRegistryForm& Form, const std::vector<String>& Names)
{
    TRegistryForm only;
    for (const TFormValue& v : Form)
        if (std::any_of(Names.begin(), Names.end(), [&](const String& name) { return SameAsciiText(name, v.Value.Name); }))
            only.push_back(v);
    return only;
}

bool WriteRegistryForm(TRegistryStore& Store, THive Hive, const TRegistryForm& Form,
                       const std::vector<TUnreadValue>& Kept)
{
    TRegistryBatch batch;
    std::vector<String> keys;
    for (const TFormValue& v : Form) {
        // Each distinct key, compared without regard to case, is created once, before its first
        // value.
        if (std::none_of(keys.begin(), keys.end(), [&](const String& k) { return SameAsciiText(k, v.Key); })) {
            keys.push_back(v.Key);
            batch.CreateKey(Hive, v.Key);
        }
        // A kept value is not written, though its key is still created.
        if (std::any_of(Kept.begin(), Kept.end(), [&](const TUnreadValue& u) { return SameStoredValue(u, v.Key, v.Value.Name); }))
            continue;
        batch.WriteValue(Hive, v.Key, v.Value.Name, v.Value.Type, v.Value.Data);
    }
    return Store.Apply(batch);
}

} // namespace fc
