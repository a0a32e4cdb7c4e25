/*
 * Routes each read and write of TConfig either to a registry store (keys under a chosen hive) or
 * to an INI file held in memory by the nested TIniFile. Reads and writes do nothing until Open
 * succeeds: reads give the caller's default and writes give false. Open sets FPath and FOpened,
 * and for INI files it loads the file. OpenSection then narrows reads and writes to a sub-key or
 * INI section, and CurrentKey joins the two for registry calls. Registry writes go straight to the
 * store unless BeginBatch has set Batch, in which case they are queued until Commit applies them.
 */
#include "UTConfig.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fc {
namespace {

// ASCII-only case-insensitive compare: only A to Z are folded, so "Key" equals "KEY" but other
// bytes must match exactly. Strings of different length are never equal.
bool SameText(const String& a, const String& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Strips spaces, tabs and carriage returns from both ends; the carriage return covers CRLF lines,
// which getline leaves in binary mode. An all-blank string gives an empty one.
String Trim(const String& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == String::npos) return String();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Removes every trailing delimiter, so "dir/app.ini//" becomes "dir/app.ini". A string made only
// of delimiters becomes empty, which callers refuse as a name.
String StripTrailing(String s, char delimiter)
{
    while (!s.empty() && s.back() == delimiter) s.pop_back();
    return s;
}

// Joins registry key paths with a backslash, e.g. "Software\App" and "Window" give
// "Software\App\Window".
String JoinKey(const String& a, const String& b)
{
    return a + "\\" + b;
}

// Decimal, or hexadecimal with "0x" or "$", as the INI text of an integer.
bool ParseInteger(const String& text, int32_t& result)
{
    // The sign is read before the hex prefix, so "-0x10" parses as -16 while "0x-1" fails, because
    // from_chars into an unsigned value rejects '-'.
    String s = Trim(text);
    bool negative = !s.empty() && s[0] == '-';
    size_t start = (negative || (!s.empty() && s[0] == '+')) ? 1 : 0;
    int base = 10;
    if (s.compare(start, 2, "0x") == 0 || s.compare(start, 2, "0X") == 0) {
        base = 16;
        start += 2;
    } else if (s.compare(start, 1, "$") == 0) {
        base = 16;
        start += 1;
    }
    // Nothing left after the sign and prefix (as in "", "-" or "0x") is not a number.
    if (start >= s.size()) return false;
    // Parsed into 64 bits so that the range checks below see the full value before narrowing;
    // anything beyond 64 bits is reported as an error by from_chars.
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    // Unsigned hex may use all 32 bits and wraps into the signed result, so "0xFFFFFFFF" gives -1
    // and "$80000000" gives -2147483648.
    if (base == 16 && !negative) {
        if (v > 0xFFFFFFFFull) return false;
        result = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    // Decimal, and negative hex, must fit int32_t: a negative magnitude may reach 2147483648, a
    // positive one only 2147483647.
    if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return false;
    // Negated in 64 bits so that 2147483648 does not overflow before the narrowing cast.
    result = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

bool ParseFloat(const String& text, double& result)
{
    String s = Trim(text);
    // from_chars rejects a leading '+', so one is dropped here: "+1.5" reads as 1.5 while "++1"
    // still fails.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), result);
    // The whole trimmed text must be consumed, so "1.5x" is refused rather than read as 1.5.
    return ec == std::errc() && end == s.data() + s.size();
}

String FloatText(double v)
{
    char buf[64];
    // to_chars with no format gives the shortest text that parses back to the same double, so
    // ParseFloat restores the exact value. On failure the text is empty.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? String(buf, end) : String();
}

String HexText(const TBytes& bytes)
{
    // Each byte becomes two upper-case hex digits, high nibble first, so bytes 0x0A, 0xFF give
    // "0AFF"; an empty array gives an empty string.
    static const char digits[] = "0123456789ABCDEF";
    String s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool ParseHex(const String& text, TBytes& result)
{
    String s = Trim(text);
    // An odd digit count cannot form whole bytes. Empty text is accepted and yields an empty
    // array.
    if (s.size() % 2) return false;
    TBytes bytes(s.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t v = 0;
        // Each pair is parsed on its own and must use both characters, in either letter case. A
        // bad pair leaves result untouched, because bytes is only moved in at the end.
        auto [end, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, v, 16);
        if (ec != std::errc() || end != s.data() + 2 * i + 2) return false;
        bytes[i] = v;
    }
    result = std::move(bytes);
    return true;
}


template <class F>
auto ReadMachineOrUser(const String& path, F&& read)
{
    // Opens the path under the default LocalMachine root with canCreate set. Only when that fails
    // does it switch to the CurrentUser hive and open again. The second result is not checked: if
    // it also fails, the config stays closed and read returns the caller's default.
    TConfig config(ctRegistry);
    if (!config.Open(path, true)) {
        config.SetRootKey(THive::CurrentUser);
        config.Open(path, true);
    }
    return read(config);
}

} // namespace

// An INI file held in memory and written back after every change, so a write that reports success
// is on disk. A file that exists but cannot be read is never written over.
class TConfig::TIniFile {
public:
    struct TEntry {
        String Name;
        String Value;
    };
    struct TSection {
        String Name;
        std::vector<TEntry> Entries;
    };

    // Parses the file once, at construction. A file that cannot be opened leaves Readable false,
    // so every later change fails instead of writing an empty copy over it.
    explicit TIniFile(String fileName) : FileName(std::move(fileName))
    {
        std::ifstream in(FileName, std::ios::binary);
        if (!in) return;
        Readable = true;
        // Lines before the first header belong to the section with the empty name.
        TSection* current = nullptr;
        String line;
        while (std::getline(in, line)) {
            String t = Trim(line);
            // Blank and comment lines are dropped here, so Save does not write them back.
            if (t.empty() || t[0] == ';' || t[0] == '#') continue;
            // The name is trimmed inside the brackets, so "[ Main ]" is section "Main". A repeated
            // header, in any letter case, reopens the earlier section and merges the entries.
            if (t.front() == '[' && t.back() == ']') {
                current = &SectionFor(Trim(t.substr(1, t.size() - 2)));
                continue;
            }
            size_t eq = t.find('=');
            // Lines without '=' are skipped. Only the first '=' splits, so "a=b=c" gives name "a"
            // and value "b=c".
            if (eq == String::npos) continue;
            if (!current) current = &SectionFor(String());
            String name = Trim(t.substr(0, eq));
            // A name repeated within a section keeps its first position and its last value.
            if (TEntry* e = Find(*current, name)) e->Value = Trim(t.substr(eq + 1));
            else current->Entries.push_back({name, Trim(t.substr(eq + 1))});
        }
        // A read error part way through (bad, as opposed to the end of file that ends the loop)
        // marks the file unreadable, so partial content is never saved over it.
        if (in.bad()) Readable = false;
    }

    // Points into the entry and stays valid only until the next change, because Change may replace
    // all sections; null when the section or the name is absent.
    const String* Value(const String& section, const String& name)
    {
        TSection* s = FindSection(section);
        TEntry* e = s ? Find(*s, name) : nullptr;
        return e ? &e->Value : nullptr;
    }

    // Creates the section and the entry if absent and always counts as a change, so the file is
    // rewritten even when the value is unchanged.
    bool Write(const String& section, const String& name, const String& value)
    {
        return Change([&] {
            TSection& s = SectionFor(section);
            if (TEntry* e = Find(s, name)) e->Value = value;
            else s.Entries.push_back({name, value});
            return true;
        });
    }

    // Removes every entry of that name; when nothing is removed it returns false without saving.
    bool DeleteKey(const String& section, const String& name)
    {
        return Change([&] {
            TSection* s = FindSection(section);
            return s && std::erase_if(s->Entries, [&](const TEntry& e) { return SameText(e.Name, name); }) > 0;
        });
    }

    // Removes every section of that name; an empty name removes the headerless section.
    bool EraseSection(const String& section)
    {
        return Change([&] { return std::erase_if(Sections, [&](const TSection& s) { return SameText(s.Name, section); }) > 0; });
    }

    TSection* FindSection(const String& name)
    {
        for (auto& s : Sections)
            if (SameText(s.Name, name)) return &s;
        return nullptr;
    }

    std::list<TSection> Sections; // a list, so a section's address survives adding others

private:
    // Applies a change and saves it; a change that cannot be saved is undone, so reads match the file.
    template <class F>
    bool Change(F&& change)
    {
        if (!Readable) return false;
        // A full copy taken before the change, so a failed Save can restore exactly what the file
        // still holds; each change therefore copies the whole file.
        auto before = Sections;
        // A change with nothing to do, such as deleting a missing key, returns false and skips the
        // save.
        if (!change()) return false;
        if (Save()) return true;
        Sections = std::move(before);
        return false;
    }

    static TEntry* Find(TSection& s, const String& name)
    {
        for (auto& e : s.Entries)
            if (SameText(e.Name, name)) return &e;
        return nullptr;
    }

    // Returns the section matching the name in any case, or adds a new one. The reference stays
    // valid as later sections are added because Sections is a list.
    TSection& SectionFor(const String& name)
    {
        if (TSection* s = FindSection(name)) return *s;
        // The headerless section stays first so it is written before any header.
        if (name.empty()) return Sections.emplace_front(TSection{name, {}});
        Sections.push_back({name, {}});
        return Sections.back();
    }

    // Written beside the file and renamed over it, so a failed write leaves the old file whole.
    bool Save()
    {
        // Each section is written as its header (none for the empty name), then its name=value
        // lines, then a blank line; the file's original spacing is not kept.
        std::ostringstream out;
        for (const auto& s : Sections) {
            if (!s.Name.empty()) out << '[' << s.Name << "]\n";
            for (const auto& e : s.Entries) out << e.Name << '=' << e.Value << '\n';
            out << '\n';
        }
        String text = out.str();
        String tmp = FileName + ".tmp";
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = (std::fflush(f) == 0) && ok;
        // fflush hands the data to the system and fsync pushes it to disk before the rename makes
        // it visible. Each failure is kept in ok while the later steps still run, so the file is
        // always closed.
        ok = (::fsync(::fileno(f)) == 0) && ok;
        ok = (std::fclose(f) == 0) && ok;
        // On POSIX the rename replaces the target in one step, so readers see either the old file
        // or the new one.
        if (ok && std::rename(tmp.c_str(), FileName.c_str()) == 0) return true;
        // On failure the temporary file is removed, and Change restores the in-memory copy.
        std::remove(tmp.c_str());
        return false;
    }

    String FileName;
    bool Readable = false;
};

TConfig::TConfig(TConfigType configType) : TConfig(configType, TRegistryStore::Default()) {}

TConfig::TConfig(TConfigType configType, TRegistryStore& store) : FConfigType(configType), Store(store) {}

TConfig::~TConfig()
{
    // Close leaves Batch alone; an uncommitted batch is freed with its unique_ptr member and never
    // applied.
    Close();
}

void TConfig::SetRootKey(THive hive)
{
    // INI configurations ignore the root and keep any open file.
    if (FConfigType != ctRegistry) return;
    // As with a registry accessor, changing the root leaves no key open.
    Close();
    RootKey = hive;
}

String TConfig::CurrentKey() const
{
    // Used on the registry side only: the opened path, or the path plus the open section, e.g.
    // "Software\App" with "Window" gives "Software\App\Window".
    return FSectionOpened ? JoinKey(FPath, FSection) : FPath;
}

bool TConfig::Open(const String& path, bool canCreate)
{
    // Closed first, so a failed Open leaves the object closed rather than still on the old path.
    Close();
    // Drops trailing backslashes from registry paths and trailing slashes from file names. A path
    // made only of separators becomes empty and fails.
    String p = StripTrailing(path, FConfigType == ctRegistry ? '\\' : '/');
    if (p.empty()) return false;
    if (FConfigType == ctRegistry) {
        if (!OpenKey(p, canCreate)) return false;
    } else {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            if (!canCreate) return false;
            // A missing file is created empty, and only when canCreate is set. With O_EXCL, a file
            // made by another process in the meantime shows as EEXIST, which counts as success.
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) return false;
            if (fd >= 0) ::close(fd);
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        }
        // The file is read here in full. If it cannot be read, Open still succeeds, but every INI
        // write then reports false.
        IniFile = std::make_unique<TIniFile>(p);
    }
    FPath = p;
    FOpened = true;
    return true;
}

void TConfig::Close()
{
    // Drops the in-memory copy without saving, since each successful change was already saved.
    // Batch and RootKey survive Close.
    IniFile.reset();
    FPath.clear();
    FOpened = false;
    FSection.clear();
    FSectionOpened = false;
}

bool TConfig::OpenKey(const String& key, bool canCreate)
{
    // Outside a batch the store opens the key now, or creates it when canCreate is set.
    if (!Batch) return Store.OpenKey(RootKey, key, canCreate);
    // Inside a batch, opening without create only checks that the key exists now; creation is
    // queued and reported as true at once.
    if (!canCreate) return Store.KeyExists(RootKey, key);
    // Made again when the batch runs, should another process delete it before then.
    Batch->CreateKey(RootKey, key);
    return true;
}

void TConfig::BeginBatch()
{
    // INI files have no batch, so their writes stay immediate. A second BeginBatch replaces an
    // uncommitted batch and drops it.
    if (FConfigType == ctRegistry) Batch = std::make_unique<TRegistryBatch>();
}

bool TConfig::Commit()
{
    if (!Batch) return false;
    // Moved out before Apply, so the object leaves batch mode whether Apply succeeds or not; a
    // failed batch is not kept.
    std::unique_ptr<TRegistryBatch> batch = std::move(Batch);
    return Store.Apply(*batch);
}

bool TConfig::WriteValue(const String& ident, uint32_t type, const TBytes& data)
{
    // Goes to the open section's key when a section is open, else to the opened key.
    if (!Batch) return Store.WriteValue(RootKey, CurrentKey(), ident, type, data);
    Batch->WriteValue(RootKey, CurrentKey(), ident, type, data);
    return true;
}

bool TConfig::OpenSection(const String& section, bool canCreate)
{
    if (!FOpened) return false;
    // No check is needed for INI files: any name, the empty one included, is accepted, and the
    // section appears in the file only with its first write.
    if (FConfigType == ctIniFile) {
        FSection = section;
        FSectionOpened = true;
        return true;
    }
    // Cleared first, so that after any failure below, reads and writes fall back to the opened key
    // itself.
    FSection.clear();
    FSectionOpened = false;
    // The opened key may have been deleted by another process since Open.
    if (!OpenKey(FPath, true)) return false;
    // An empty section name is refused on the registry side.
    if (section.empty() || !OpenKey(JoinKey(FPath, section), canCreate)) return false;
    FSection = section;
    FSectionOpened = true;
    return true;
}

String TConfig::ReadString(const String& ident, const String& defaultValue)
{
    if (!FOpened) return defaultValue;
    if (FConfigType == ctIniFile) {
        // An empty section name selects the lines before any header.
        const String* v = IniFile->Value(FSection, ident);
        return v ? *v : defaultValue;
    }
    return Store.ReadString(RootKey, CurrentKey(), ident).value_or(defaultValue);
}

int32_t TConfig::ReadInteger(const String& ident, int32_t defaultValue)
{
    if (!FOpened) return defaultValue;
    if (FConfigType == ctIniFile) {
        const String* v = IniFile->Value(FSection, ident);
        int32_t r = defaultValue;
        // A value that is not a whole integer, such as "12abc", gives the default, never a partial
        // parse.
        return v && ParseInteger(*v, r) ? r : defaultValue;
    }
    auto v = Store.ReadDWord(RootKey, CurrentKey(), ident);
    // The stored 32 bits are read as signed, so 0xFFFFFFFF gives -1.
    return v ? static_cast<int32_t>(*v) : defaultValue;
}

bool TConfig::ReadBoolean(const String& ident, bool defaultValue)
{
    // Any nonzero integer is true. The INI text "TRUE" is not an integer, so it gives the default.
    return ReadInteger(ident, defaultValue ? 1 : 0) != 0;
}

double TConfig::ReadFloat(const String& ident, double defaultValue)
{
    if (!FOpened) return defaultValue;
    if (FConfigType == ctIniFile) {
        const String* v = IniFile->Value(FSection, ident);
        double r = defaultValue;
        return v && ParseFloat(*v, r) ? r : defaultValue;
    }
    // Registry floats are the raw 8 bytes of a double, in the machine's byte order, stored as a
    // binary value; any other size gives the default.
    auto v = Store.ReadBinary(RootKey, CurrentKey(), ident);
    if (!v || v->size() != sizeof(double)) return defaultValue;
    double r;
    std::memcpy(&r, v->data(), sizeof r);
    return r;
}

TBytes TConfig::ReadBytes(const String& ident, const TBytes& defaultValue)
{
    if (!FOpened) return defaultValue;
    if (FConfigType == ctIniFile) {
        const String* v = IniFile->Value(FSection, ident);
        TBytes r;
        // The INI text must be an even count of hex digits; anything else gives the default.
        return v && ParseHex(*v, r) ? r : defaultValue;
    }
    return Store.ReadBinary(RootKey, CurrentKey(), ident).value_or(defaultValue);
}

void TConfig::ReadValueNames(TStringArray& list)
{
    list.clear();
    if (!FOpened) return;
    if (FConfigType == ctIniFile) {
        if (auto* s = IniFile->FindSection(FSection))
            for (const auto& e : s->Entries) list.push_back(e.Name + "=" + e.Value);
        return;
    }
    std::vector<TRegValue> values;
    Store.ReadValues(RootKey, CurrentKey(), values);
    for (auto& v : values) list.push_back(std::move(v.Name));
}

void TConfig::ReadSectionNames(TStringArray& list)
{
    list.clear();
    if (!FOpened) return;
    if (FConfigType == ctIniFile) {
        for (const auto& s : IniFile->Sections)
            if (!s.Name.empty()) list.push_back(s.Name);
        return;
    }
    Store.SubKeyNames(RootKey, CurrentKey(), list);
}

bool TConfig::WriteString(const String& ident, const String& value)
{
    if (!FOpened) return false;
    if (FConfigType == ctIniFile) return IniFile->Write(FSection, ident, value);
    // The string's bytes are stored as REG_SZ data exactly as they are; no terminating zero is
    // added here.
    return WriteValue(ident, REG_SZ, TBytes(value.begin(), value.end()));
}

bool TConfig::WriteInteger(const String& ident, int32_t value)
{
    if (!FOpened) return false;
    if (FConfigType == ctIniFile) return IniFile->Write(FSection, ident, std::to_string(value));
    // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
    return WriteValue(ident, REG_DWORD, DWordData(static_cast<uint32_t>(value)));
}

bool TConfig::WriteBoolean(const String& ident, bool value)
{
    return WriteInteger(ident, value ? 1 : 0);
}

bool TConfig::WriteFloat(const String& ident, double value)
{
    if (!FOpened) return false;
    if (FConfigType == ctIniFile) return IniFile->Write(FSection, ident, FloatText(value));
    // The same raw 8-byte layout that ReadFloat expects.
    TBytes data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return WriteValue(ident, REG_BINARY, data);
}

bool TConfig::WriteBytes(const String& ident, const TBytes& value)
{
    if (!FOpened) return false;
    // Upper-case hex with two digits per byte, which ParseHex reads back.
    if (FConfigType == ctIniFile) return IniFile->Write(FSection, ident, HexText(value));
    return WriteValue(ident, REG_BINARY, value);
}

bool TConfig::DeleteValue(const String& ident)
{
    if (!FOpened) return false;
    if (FConfigType == ctIniFile) return IniFile->DeleteKey(FSection, ident);
    if (!Batch) return Store.DeleteValue(RootKey, CurrentKey(), ident);
    Batch->DeleteValue(RootKey, CurrentKey(), ident);
    return true;
}

bool TConfig::DeleteSection(const String& section)
{
    if (!FOpened) return false;
    // For INI files the name is a section of the file, regardless of the open section.
    if (FConfigType == ctIniFile) return IniFile->EraseSection(section);
    // An empty name would name the opened key itself.
    if (FSectionOpened || StripTrailing(section, '\\').empty()) return false;
    if (!Batch) return Store.DeleteKey(RootKey, JoinKey(FPath, section));
    Batch->DeleteKey(RootKey, JoinKey(FPath, section));
    return true;
}

bool TConfig::SectionExists(const String& section)
{
    if (!FOpened) return false;
    if (FConfigType == ctIniFile) return IniFile->FindSection(section) != nullptr;
    // The same limits as DeleteSection: refused while a section is open or for an empty name.
    if (FSectionOpened || StripTrailing(section, '\\').empty()) return false;
    return Store.KeyExists(RootKey, JoinKey(FPath, section));
}

bool ReadMachineOrUserBoolean(const String& path, const String& ident, bool defaultValue)
{
    // Each call builds a fresh registry TConfig, so nothing stays open between calls.
    return ReadMachineOrUser(path, [&](TConfig& c) { return c.ReadBoolean(ident, defaultValue); });
}

int32_t ReadMachineOrUserInteger(const String& path, const String& ident, int32_t defaultValue)
{
    return ReadMachineOrUser(path, [&](TConfig& c) { return c.ReadInteger(ident, defaultValue); });
}

} // namespace fc
