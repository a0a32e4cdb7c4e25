// fcreg: reads and writes the services' registry file from the command line.
//   fcreg [--registry FILE] set KEY NAME TYPE DATA     TYPE: sz, expand_sz, dword, qword, binary (DATA in hex)
//   fcreg [--registry FILE] get KEY NAME
//   fcreg [--registry FILE] list KEY                   sub-keys, then values as NAME TYPE DATA
//   fcreg [--registry FILE] delete KEY [NAME]
//   fcreg [--registry FILE] backup COPY               a whole copy of the live store, whatever writes it meanwhile
// KEY starts with HKLM\ or HKCU\ (or HKEY_LOCAL_MACHINE\, HKEY_CURRENT_USER\).
// Exit status: 0 done, 1 key or value missing (or the file refused the change or the copy), 2 usage error.
#include "URegistryStore.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

using namespace fc;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitMissing = 1;
constexpr int ExitUsage = 2;

const char* const UsageText =
    "usage: fcreg [--registry FILE] set KEY NAME TYPE DATA\n"
    "       fcreg [--registry FILE] get KEY NAME\n"
    "       fcreg [--registry FILE] list KEY\n"
    "       fcreg [--registry FILE] delete KEY [NAME]\n"
    "       fcreg [--registry FILE] backup COPY\n"
    "KEY: HKLM\\... or HKCU\\... (or HKEY_LOCAL_MACHINE\\..., HKEY_CURRENT_USER\\...)\n"
    "TYPE: sz, expand_sz, dword, qword, binary (DATA in hexadecimal)\n";

int Usage(const String& why)
{
    std::cerr << "fcreg: " << why << "\n" << UsageText;
    return ExitUsage;
}

struct TTypeName {
    const char* Name;
    uint32_t Type;
};
constexpr TTypeName TypeNames[] = {
    {"sz", REG_SZ}, {"expand_sz", REG_EXPAND_SZ}, {"dword", REG_DWORD}, {"qword", REG_QWORD}, {"binary", REG_BINARY},
};

String TypeText(uint32_t type)
{
    for (const auto& t : TypeNames)
        if (t.Type == type) return t.Name;
    return std::to_string(type);
}

String Hex(const TBytes& data)
{
    static const char digits[] = "0123456789abcdef";
    String s;
    for (uint8_t b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool ParseHex(const String& text, TBytes& data)
{
    if (text.size() % 2) return false;
    data.assign(text.size() / 2, 0);
    for (size_t i = 0; i < data.size(); ++i) {
        const char* p = text.data() + 2 * i;
        auto [end, ec] = std::from_chars(p, p + 2, data[i], 16);
        if (ec != std::errc() || end != p + 2) return false;
    }
    return true;
}

uint64_t LittleEndian(const TBytes& data)
{
    uint64_t v = 0;
    for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
    return v;
}

// Decimal (a negative number is stored as its two's complement) or hexadecimal with 0x.
bool ParseNumber(const String& text, unsigned bits, uint64_t& value)
{
    const uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << bits) - 1;
    bool negative = !text.empty() && text[0] == '-';
    String digits = negative ? text.substr(1) : text;
    int base = 10;
    if (!negative && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty()) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (negative) {
        if (v > (uint64_t(1) << (bits - 1))) return false;
        value = (0 - v) & max;
        return true;
    }
    if (v > max) return false;
    value = v;
    return true;
}

bool EncodeData(uint32_t type, const String& text, TBytes& data)
{
    uint64_t v = 0;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        data.assign(text.begin(), text.end());
        return true;
    case REG_DWORD:
    case REG_QWORD: {
        unsigned bits = type == REG_DWORD ? 32 : 64;
        if (!ParseNumber(text, bits, v)) return false;
        data.assign(bits / 8, 0);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    }
    case REG_BINARY:
        return ParseHex(text, data);
    }
    return false;
}

String DataText(const TRegValue& v)
{
    switch (v.Type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        String s(v.Data.begin(), v.Data.end());
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    case REG_DWORD:
        if (v.Data.size() == 4) return std::to_string(LittleEndian(v.Data));
        break;
    case REG_QWORD:
        if (v.Data.size() == 8) return std::to_string(LittleEndian(v.Data));
        break;
    }
    return Hex(v.Data);
}

int Refused(TRegistryStore& store, const String& what)
{
    std::cerr << "fcreg: " << what << ": " << store.LastError() << "\n";
    return ExitMissing;
}

int Missing(TRegistryStore& store, const String& what)
{
    // A file that could not be opened reads as empty; say so rather than only "not found".
    String error = store.LastError();
    std::cerr << "fcreg: " << what << (error.empty() ? "" : " (" + error + ")") << "\n";
    return ExitMissing;
}

int Set(TRegistryStore& store, THive hive, const String& key, const std::vector<String>& args)
{
    const String& name = args[2];
    uint32_t type = REG_NONE;
    for (const auto& t : TypeNames)
        if (args[3] == t.Name) type = t.Type;
    if (type == REG_NONE) return Usage("unknown type " + args[3]);
    TBytes data;
    if (!EncodeData(type, args[4], data)) return Usage("data does not fit type " + args[3] + ": " + args[4]);
    if (!store.OpenKey(hive, key, true)) return Refused(store, "cannot create key " + args[1]);
    if (!store.WriteValue(hive, key, name, type, data)) return Refused(store, "cannot write " + name);
    return ExitOk;
}

int Get(TRegistryStore& store, THive hive, const String& key, const String& name)
{
    auto v = store.ReadValue(hive, key, name);
    if (!v) return Missing(store, "value not found: " + name);
    std::cout << DataText(*v) << "\n";
    return ExitOk;
}

int List(TRegistryStore& store, THive hive, const String& key, const String& keyText)
{
    std::vector<String> subKeys;
    std::vector<TRegValue> values;
    if (!store.SubKeyNames(hive, key, subKeys) || !store.ReadValues(hive, key, values))
        return Missing(store, "key not found: " + keyText);
    for (const auto& k : subKeys) std::cout << k << "\n";
    for (const auto& v : values)
        std::cout << (v.Name.empty() ? "(Default)" : v.Name) << " " << TypeText(v.Type) << " " << DataText(v) << "\n";
    return ExitOk;
}

int Delete(TRegistryStore& store, THive hive, const String& key, const std::vector<String>& args)
{
    if (args.size() == 3) {
        if (store.DeleteValue(hive, key, args[2])) return ExitOk;
        if (!store.KeyExists(hive, key)) return Missing(store, "key not found: " + args[1]);
        if (!store.ReadValue(hive, key, args[2])) return Missing(store, "value not found: " + args[2]);
        return Refused(store, "cannot delete " + args[2]);
    }
    if (key.find_first_not_of('\\') == String::npos) return Usage("a hive cannot be deleted");
    if (store.DeleteKey(hive, key)) return ExitOk;
    if (!store.KeyExists(hive, key)) return Missing(store, "key not found: " + args[1]);
    return Refused(store, "cannot delete " + args[1]);
}

int Run(std::vector<String> args)
{
    String file;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << UsageText;
        return ExitOk;
    }
    if (!args.empty() && args[0] == "--registry") {
        if (args.size() < 2 || args[1].empty()) return Usage("--registry needs a file");
        file = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage("no command");
    const String& command = args[0];
    if (command == "backup") {
        if (args.size() != 2 || args[1].empty()) return Usage("wrong number of arguments for backup");
        TRegistryStore store(file);
        return store.Backup(args[1]) ? ExitOk : Refused(store, "cannot copy the store");
    }
    size_t want = command == "set" ? 5 : command == "get" ? 3 : command == "list" ? 2 : command == "delete" ? 2 : 0;
    if (want == 0) return Usage("unknown command " + command);
    bool countOk = command == "delete" ? (args.size() == 2 || args.size() == 3) : args.size() == want;
    if (!countOk) return Usage("wrong number of arguments for " + command);
    THive hive;
    String key;
    if (!ParseRegistryKey(args[1], hive, key)) return Usage("KEY must start with HKLM\\ or HKCU\\: " + args[1]);

    TRegistryStore store(file);
    if (command == "set") return Set(store, hive, key, args);
    if (command == "get") return Get(store, hive, key, args[2]);
    if (command == "list") return List(store, hive, key, args[1]);
    return Delete(store, hive, key, args);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<String>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "fcreg: " << e.what() << "\n";
        return ExitMissing;
    }
}
