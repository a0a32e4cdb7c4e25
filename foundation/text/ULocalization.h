// Languages: the optional language library, the table of installed languages, the active language and
// the listeners told when it changes. Without the library the built-in Portuguese texts are used.
#pragma once

#include "UBaseTypes.h"
#include "URegistryStore.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace fc {

// One installed language.
struct TLanguageIDData {
    String ID;
    String Name;
    uint8_t Charset = 1; // font character set
    int32_t Index = 0;   // the language's column in the translation data, 1 and above
    TBytes FlagBitmap;   // the country flag image as the library supplies it
};

// The language library (libTVN32Localization.so), behind an interface so that another provider can stand in.
struct TLanguageListEntry {
    String ID;
    String Name;
    uint8_t Charset = 1;
    int32_t Index = 0;
};
class ILocalizationLibrary {
public:
    virtual ~ILocalizationLibrary() = default;
    virtual bool GetLibraryVersion(int32_t& Major, int32_t& Minor, int32_t& Build) = 0;
    virtual int32_t GetLanguageCount() = 0;
    // Entries holds GetLanguageCount items for the library to fill.
    virtual bool GetLanguageList(std::vector<TLanguageListEntry>& Entries) = 0;
    virtual String GetDefaultLanguageID() = 0;
    virtual String GetDefaultSystemLanguageID() = 0;
    virtual int32_t GetLanguageCountryFlagSize(const String& ID) = 0;
    virtual void GetLanguageCountryFlagData(const String& ID, uint8_t* Buffer) = 0;
    virtual int32_t GetLocalizationResourceSize(int32_t Resource) = 0;
    // Fills Buffer (GetLocalizationResourceSize bytes) with zlib-compressed data.
    virtual bool GetLocalizationResourceData(int32_t Resource, uint8_t* Buffer) = 0;
};

// Opens the library for one use; nullptr when it is missing or lacks an export.
using TLocalizationLibraryOpener = std::function<std::unique_ptr<ILocalizationLibrary>()>;
// Replaces the opener (tests); an empty opener restores the native library.
void SetLocalizationLibraryOpener(TLocalizationLibraryOpener Opener);
// Opens the library and accepts it only at version 5.0; released when the pointer goes.
std::unique_ptr<ILocalizationLibrary> BindLocalizationLibrary();

// The language table, filled once at unit start-up.
void InitULocalization();
void LoadLanguageList();
std::vector<TLanguageIDData> GetLanguageTable();
String GetDefaultLanguageID();
String GetDefaultSystemLanguageID();
int32_t FindLanguageIndex(const String& ID);          // case-blind; -1 when absent
int32_t GetDefaultLanguageIndex();                    // 1 without a table
int32_t GetDefaultSystemLanguageIndex();
TLanguageIDData GetLanguageData(int32_t Index);       // the default language's data when Index is unknown

// The active language: 0 until set. Setting it tells every listener.
void SetActiveLanguage(const String& ID);
// Reads "ActiveLanguageID" under "Software\Tervalon\Global\Language" of RootKey (created when missing).
void LoadActiveLanguage(THive RootKey);
int32_t GetActiveLanguageIndex();
uint8_t GetActiveLanguageCharset();

// The listeners of a language change: plain procedures and object methods, each kept once, called in order
// of subscription (procedures first). Any thread may subscribe; one that raises does not stop the others.
class TLanguageUpdateNotifier {
public:
    // With CallNow, the listener is also called at once when a language is active.
    void Subscribe(TProcedure Proc, bool CallNow);
    void Unsubscribe(TProcedure Proc);
    template <class T>
    void Subscribe(T* Object, void (T::*Method)(), bool CallNow)
    {
        SubscribeMethod(MethodKey(Object, Method), [Object, Method] { (Object->*Method)(); }, CallNow);
    }
    template <class T>
    void Unsubscribe(T* Object, void (T::*Method)())
    {
        UnsubscribeMethod(MethodKey(Object, Method));
    }
    void Notify();
    size_t Count();

private:
    struct TMethodKey {
        const void* Object = nullptr;
        std::type_index Type = typeid(void);
        std::array<unsigned char, 2 * sizeof(void*)> Method{};
        bool operator==(const TMethodKey&) const = default;
    };
    template <class T>
    static TMethodKey MethodKey(T* Object, void (T::*Method)())
    {
        static_assert(sizeof(Method) <= sizeof(TMethodKey::Method));
        TMethodKey key;
        key.Object = Object;
        key.Type = typeid(Method);
        std::memcpy(key.Method.data(), &Method, sizeof(Method));
        return key;
    }
    void SubscribeMethod(const TMethodKey& Key, std::function<void()> Call, bool CallNow);
    void UnsubscribeMethod(const TMethodKey& Key);

    std::mutex Lock;
    std::vector<TProcedure> Procs;
    std::vector<std::pair<TMethodKey, std::function<void()>>> Methods;
};
TLanguageUpdateNotifier& LanguageUpdateNotifier();

// A translation resource of the language library: UTF-16 translation data, inflated.
enum TLocalizationModule : int32_t { lmLibrary = 0 };
class TLocalizationResources {
public:
    // Modules 0 to 12 (resource number Module + 1); any other loads nothing.
    explicit TLocalizationResources(int32_t Module);
    int32_t Module() const { return FModule; }
    const TBytes& Stream() const { return FStream; }
    bool Loaded() const { return FLoaded; }

private:
    int32_t FModule;
    TBytes FStream;
    bool FLoaded = false;
};

} // namespace fc
