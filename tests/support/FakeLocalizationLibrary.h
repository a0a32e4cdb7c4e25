// A stand-in for the language library: a fixed language list, version and translation resources,
// counting how often it is opened and released.
#pragma once

#include "ULocalization.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace fc::test {

struct FakeLocalizationData {
    int32_t Major = 5, Minor = 0, Build = 7;
    bool VersionResult = true;
    String DefaultID = "pt-BR";
    String SystemDefaultID = "pt-BR";
    std::vector<TLanguageListEntry> Languages;
    bool ListResult = true;
    std::map<String, TBytes> Flags;         // by language ID
    std::map<int32_t, TBytes> Resources;    // by resource number, already compressed
    std::atomic<int> Opened{0};
    std::atomic<int> Released{0};
    std::atomic<int> ResourceRequests{0};
};

class FakeLocalizationLibrary : public ILocalizationLibrary {
public:
    explicit FakeLocalizationLibrary(FakeLocalizationData& D) : Data(D) { ++Data.Opened; }
    ~FakeLocalizationLibrary() override { ++Data.Released; }

    bool GetLibraryVersion(int32_t& Major, int32_t& Minor, int32_t& Build) override
    {
        Major = Data.Major;
        Minor = Data.Minor;
        Build = Data.Build;
        return Data.VersionResult;
    }
    int32_t GetLanguageCount() override { return static_cast<int32_t>(Data.Languages.size()); }
    bool GetLanguageList(std::vector<TLanguageListEntry>& Entries) override
    {
        if (!Data.ListResult) return false;
        for (size_t i = 0; i < Entries.size() && i < Data.Languages.size(); ++i) Entries[i] = Data.Languages[i];
        return true;
    }
    String GetDefaultLanguageID() override { return Data.DefaultID; }
    String GetDefaultSystemLanguageID() override { return Data.SystemDefaultID; }
    int32_t GetLanguageCountryFlagSize(const String& ID) override
    {
        auto it = Data.Flags.find(ID);
        return it == Data.Flags.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    void GetLanguageCountryFlagData(const String& ID, uint8_t* Buffer) override
    {
        auto it = Data.Flags.find(ID);
        if (it != Data.Flags.end()) std::copy(it->second.begin(), it->second.end(), Buffer);
    }
    int32_t GetLocalizationResourceSize(int32_t Resource) override
    {
        ++Data.ResourceRequests;
        auto it = Data.Resources.find(Resource);
        return it == Data.Resources.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    bool GetLocalizationResourceData(int32_t Resource, uint8_t* Buffer) override
    {
        auto it = Data.Resources.find(Resource);
        if (it == Data.Resources.end()) return false;
        std::copy(it->second.begin(), it->second.end(), Buffer);
        return true;
    }

private:
    FakeLocalizationData& Data;
};

// Installs the fake as the language library for the life of the object.
class FakeLocalizationScope {
public:
    explicit FakeLocalizationScope(FakeLocalizationData& D)
    {
        SetLocalizationLibraryOpener([&D] { return std::make_unique<FakeLocalizationLibrary>(D); });
    }
    ~FakeLocalizationScope() { SetLocalizationLibraryOpener(nullptr); }
    FakeLocalizationScope(const FakeLocalizationScope&) = delete;
    FakeLocalizationScope& operator=(const FakeLocalizationScope&) = delete;
};

inline TBytes Compress(const TBytes& Plain)
{
    uLongf size = compressBound(static_cast<uLong>(Plain.size()));
    TBytes out(size);
    compress(out.data(), &size, Plain.data(), static_cast<uLong>(Plain.size()));
    out.resize(size);
    return out;
}

// UTF-16LE bytes of a text given as UTF-16.
inline TBytes Utf16LE(std::u16string_view Text)
{
    TBytes out;
    for (char16_t c : Text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// One line of two-column translation data.
inline std::u16string TranslationLine(std::u16string_view ID, std::u16string_view Portuguese,
                                      std::u16string_view English)
{
    std::u16string line(ID);
    line += u'\x0001';
    line += Portuguese;
    line += u'\x0001';
    line += English;
    line += u"\x0001\r\n";
    return line;
}

// Portuguese (column 1, the default) and English (column 2) over translation data of the given lines, each
// "IDS_n", U+0001, the Portuguese text, U+0001, the English text, U+0001, CR LF.
inline void UsePortugueseAndEnglish(FakeLocalizationData& D, std::u16string_view Lines)
{
    D.Languages = {{"pt-BR", "Português", 0, 1}, {"en-US", "English", 0, 2}};
    D.DefaultID = "pt-BR";
    D.SystemDefaultID = "pt-BR";
    D.Resources[1] = Compress(Utf16LE(Lines));
}

} // namespace fc::test
