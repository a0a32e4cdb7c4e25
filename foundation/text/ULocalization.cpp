/*
 * Loads the language table from a native localization library, keeps the active language, notifies
 * listeners when it changes, and inflates per-module translation resources.
 * BindLocalizationLibrary opens the library through an installed opener or from the application
 * directory and accepts only version 5.0. LoadLanguageList gathers everything first, then swaps it
 * into a process-wide state under an exclusive lock; readers take shared locks and answer copies.
 * SetActiveLanguage stores a resolved index in an atomic and then runs the notifier, whose
 * listeners are called outside its lock. Each TLocalizationResources binds the library afresh.
 */
#include "ULocalization.h"

#include "UDllLoader.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UTConfig.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>

namespace fc {
namespace {

// A language library answering beyond these is not trusted with our memory.
constexpr int32_t kMaxLanguages = 1024;
constexpr int32_t kMaxFlagSize = 16 * 1024 * 1024;
constexpr int32_t kMaxResourceSize = 64 * 1024 * 1024;
// Passed to ZDecompressBytes in place of its 64 MiB default, so a resource may inflate up to 256
// MiB.
constexpr size_t kMaxInflatedSize = 256 * 1024 * 1024;

// ---- the native library ----

struct TNativeLanguageEntry {
    const char16_t* ID;
    const char16_t* Name;
    uint8_t Charset;
    int32_t Index;
};

using TGetLibraryVersion = bool (*)(int32_t*, int32_t*, int32_t*);
using TGetLanguageCount = int32_t (*)();
using TGetLanguageList = bool (*)(TNativeLanguageEntry*);
using TGetLanguageID = const char16_t* (*)();
using TGetFlagSize = int32_t (*)(const char16_t*);
using TGetFlagData = void (*)(const char16_t*, uint8_t*);
using TGetResourceSize = int32_t (*)(int32_t);
using TGetResourceData = bool (*)(int32_t, uint8_t*);

String FromUtf16(const char16_t* Text)
{
    return Text ? Utf16ToUtf8(std::u16string_view(Text)) : String();
}

class TNativeLocalizationLibrary : public ILocalizationLibrary {
public:
    static std::unique_ptr<ILocalizationLibrary> Open()
    {
        // A missing library answers null here; if any entry point is missing, Resolve fails and
        // destroying lib frees the handle through the destructor.
        TLibraryHandle handle = LoadDllFromAppDir("libTVN32Localization.so");
        if (!handle) return nullptr;
        std::unique_ptr<TNativeLocalizationLibrary> lib(new TNativeLocalizationLibrary(handle));
        if (!lib->Resolve()) return nullptr;
        return lib;
    }
    ~TNativeLocalizationLibrary() override { FreeDll(Handle); }

    bool GetLibraryVersion(int32_t& Major, int32_t& Minor, int32_t& Build) override
    {
        return FGetLibraryVersion(&Major, &Minor, &Build);
    }
    int32_t GetLanguageCount() override { return FGetLanguageCount(); }
    bool GetLanguageList(std::vector<TLanguageListEntry>& Entries) override
    {
        // The caller sizes Entries to the reported count; raw is pre-filled with null strings,
        // charset 1 and index 0, so a slot left unwritten converts to empty strings with charset
        // 1.
        std::vector<TNativeLanguageEntry> raw(Entries.size(), TNativeLanguageEntry{nullptr, nullptr, 1, 0});
        if (!FGetLanguageList(raw.data())) return false;
        for (size_t i = 0; i < raw.size(); ++i)
            Entries[i] = {FromUtf16(raw[i].ID), FromUtf16(raw[i].Name), raw[i].Charset, raw[i].Index};
        return true;
    }
    String GetDefaultLanguageID() override { return FromUtf16(FGetDefaultLanguageID()); }
    String GetDefaultSystemLanguageID() override { return FromUtf16(FGetDefaultSystemLanguageID()); }
    int32_t GetLanguageCountryFlagSize(const String& ID) override
    {
        return FGetFlagSize(Utf8ToUtf16(ID).c_str());
    }
    void GetLanguageCountryFlagData(const String& ID, uint8_t* Buffer) override
    {
        FGetFlagData(Utf8ToUtf16(ID).c_str(), Buffer);
    }
    int32_t GetLocalizationResourceSize(int32_t Resource) override { return FGetResourceSize(Resource); }
    bool GetLocalizationResourceData(int32_t Resource, uint8_t* Buffer) override
    {
        return FGetResourceData(Resource, Buffer);
    }

private:
    explicit TNativeLocalizationLibrary(TLibraryHandle H) : Handle(H) {}

    template <class F>
    bool Find(F& Target, const char* Name)
    {
        Target = reinterpret_cast<F>(GetDllEntryPoint(Handle, Name));
        return Target != nullptr;
    }
    bool Resolve()
    {
        // All nine entry points must resolve; && stops at the first missing name and Open then
        // discards the library.
        return Find(FGetLibraryVersion, "GetLibraryVersion") && Find(FGetLanguageCount, "GetLanguageCount") &&
               Find(FGetLanguageList, "GetLanguageList") && Find(FGetDefaultLanguageID, "GetDefaultLanguageID") &&
               Find(FGetDefaultSystemLanguageID, "GetDefaultSystemLanguageID") &&
               Find(FGetFlagSize, "GetLanguageCountryFlagSize") && Find(FGetFlagData, "GetLanguageCountryFlagData") &&
               Find(FGetResourceSize, "GetLocalizationResourceSize") &&
               Find(FGetResourceData, "GetLocalizationResourceData");
    }

    TLibraryHandle Handle;
    TGetLibraryVersion FGetLibraryVersion = nullptr;
    TGetLanguageCount FGetLanguageCount = nullptr;
    TGetLanguageList FGetLanguageList = nullptr;
    TGetLanguageID FGetDefaultLanguageID = nullptr;
    TGetLanguageID FGetDefaultSystemLanguageID = nullptr;
    TGetFlagSize FGetFlagSize = nullptr;
    TGetFlagData FGetFlagData = nullptr;
    TGetResourceSize FGetResourceSize = nullptr;
    TGetResourceData FGetResourceData = nullptr;
};

struct TOpenerSlot {
    std::mutex Lock;
    TLocalizationLibraryOpener Opener;
};

TOpenerSlot& OpenerSlot()
{
    static TOpenerSlot slot;
    return slot;
}

// ---- the language state ----

struct TLanguageState {
    std::shared_mutex Lock;
    std::vector<TLanguageIDData> Table;
    String DefaultID;
    String SystemDefaultID;
    // Atomic so GetActiveLanguageIndex can read it without the lock; it stays 0 until
    // SetActiveLanguage runs, which the notifier reads as no active language yet.
    std::atomic<int32_t> ActiveIndex{0};
};

TLanguageState& State()
{
    static TLanguageState state;
    return state;
}

int32_t FindIndexLocked(const TLanguageState& S, const String& ID)
{
    // Linear search by TextEquals; answers the entry's own Index from the library, not its
    // position in Table, or -1.
    for (const auto& lang : S.Table)
        if (TextEquals(lang.ID, ID)) return lang.Index;
    return -1;
}

int32_t DefaultIndexLocked(const TLanguageState& S)
{
    const int32_t i = FindIndexLocked(S, S.DefaultID);
    // A missing or non-positive index falls back to 1, so this answers at least 1 even with an
    // empty table.
    return i > 0 ? i : 1;
}

int32_t SystemDefaultIndexLocked(const TLanguageState& S)
{
    const int32_t i = FindIndexLocked(S, S.SystemDefaultID);
    // Falls back to the default index, so this too answers at least 1.
    return i >= 1 ? i : DefaultIndexLocked(S);
}

TLanguageIDData LanguageDataLocked(const TLanguageState& S, int32_t Index)
{
    for (const auto& lang : S.Table)
        if (lang.Index == Index) return lang;
    // An unknown index answers the default ID and index, with name, charset and flag left at their
    // defaults.
    TLanguageIDData data;
    data.ID = S.DefaultID;
    data.Index = DefaultIndexLocked(S);
    return data;
}

} // namespace

// ---- the library binding ----

void SetLocalizationLibraryOpener(TLocalizationLibraryOpener Opener)
{
    auto& slot = OpenerSlot();
    std::lock_guard g(slot.Lock);
    slot.Opener = std::move(Opener);
}

std::unique_ptr<ILocalizationLibrary> BindLocalizationLibrary()
{
    TLocalizationLibraryOpener opener;
    {
        auto& slot = OpenerSlot();
        std::lock_guard g(slot.Lock);
        // The opener is copied under the lock and called outside it, so an opener may itself call
        // SetLocalizationLibraryOpener without deadlock.
        opener = slot.Opener;
    }
    auto lib = opener ? opener() : TNativeLocalizationLibrary::Open();
    if (!lib) return nullptr;
    int32_t major = 0, minor = 0, build = 0;
    // Only major 5, minor 0 is accepted; the build number is not checked. A rejected library is
    // destroyed on return.
    if (!lib->GetLibraryVersion(major, minor, build) || major != 5 || minor != 0) return nullptr;
    return lib;
}

// ---- the language table ----

void InitULocalization()
{
    LoadLanguageList();
}

void LoadLanguageList()
{
    std::vector<TLanguageIDData> table;
    String defaultID, systemID;
    // Every early return leaves table empty, and the state below is still replaced, so a failed
    // load clears the previous table while keeping whatever IDs were read so far.
    [&] {
        auto lib = BindLocalizationLibrary();
        if (!lib) return;
        defaultID = lib->GetDefaultLanguageID();
        systemID = lib->GetDefaultSystemLanguageID();
        if (defaultID.empty() || systemID.empty()) return;
        const int32_t count = lib->GetLanguageCount();
        // The count sizes the vector allocated next; zero, negative or more than 1024 stop the
        // load.
        if (count <= 0 || count > kMaxLanguages) return;
        std::vector<TLanguageListEntry> entries(static_cast<size_t>(count));
        if (!lib->GetLanguageList(entries)) return;
        for (auto& e : entries) {
            TLanguageIDData lang{e.ID, e.Name, e.Charset, e.Index, {}};
            const int32_t flagSize = lib->GetLanguageCountryFlagSize(lang.ID);
            // A flag size outside 1 to 16 MiB leaves that language without a bitmap instead of
            // stopping the load.
            if (flagSize > 0 && flagSize <= kMaxFlagSize) {
                lang.FlagBitmap.resize(static_cast<size_t>(flagSize));
                lib->GetLanguageCountryFlagData(lang.ID, lang.FlagBitmap.data());
            }
            table.push_back(std::move(lang));
        }
    }();
    auto& s = State();
    // The lock is held only for the swap, so readers never see a half-built table.
    std::unique_lock g(s.Lock);
    s.Table = std::move(table);
    s.DefaultID = std::move(defaultID);
    s.SystemDefaultID = std::move(systemID);
}

std::vector<TLanguageIDData> GetLanguageTable()
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return s.Table;
}

String GetDefaultLanguageID()
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return s.DefaultID;
}

String GetDefaultSystemLanguageID()
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return s.SystemDefaultID;
}

int32_t FindLanguageIndex(const String& ID)
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return FindIndexLocked(s, ID);
}

int32_t GetDefaultLanguageIndex()
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return DefaultIndexLocked(s);
}

int32_t GetDefaultSystemLanguageIndex()
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return SystemDefaultIndexLocked(s);
}

TLanguageIDData GetLanguageData(int32_t Index)
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    return LanguageDataLocked(s, Index);
}

// ---- the active language ----

void SetActiveLanguage(const String& ID)
{
    auto& s = State();
    {
        std::shared_lock g(s.Lock);
        const int32_t index = FindIndexLocked(s, ID);
        // A shared lock suffices: only the atomic ActiveIndex is written. An unknown ID, or one
        // mapped to index 0 or below, resolves to the system default and then the default, so the
        // index is at least 1 afterwards.
        s.ActiveIndex = index > 0 ? index : SystemDefaultIndexLocked(s);
    }
    // Called after the lock is released, so listeners may call back into any reader here.
    LanguageUpdateNotifier().Notify();
}

void LoadActiveLanguage(THive RootKey)
{
    String id = GetDefaultSystemLanguageID();
    TConfig config(ctRegistry);
    config.SetRootKey(RootKey);
    // The system default ID stays when the key or section cannot be opened or holds no
    // ActiveLanguageID; SetActiveLanguage then resolves whatever ID results.
    if (config.Open("Software\\Tervalon\\Global", true) && config.OpenSection("Language", true))
        id = config.ReadString("ActiveLanguageID", id);
    SetActiveLanguage(id);
}

int32_t GetActiveLanguageIndex()
{
    return State().ActiveIndex;
}

uint8_t GetActiveLanguageCharset()
{
    auto& s = State();
    std::shared_lock g(s.Lock);
    const int32_t active = s.ActiveIndex;
    // An index of 0 before any language is set, or one past the table size, answers charset 1
    // without searching.
    if (active <= 0 || active > static_cast<int32_t>(s.Table.size())) return 1;
    return LanguageDataLocked(s, active).Charset;
}

// ---- the notifier ----

void TLanguageUpdateNotifier::Subscribe(TProcedure Proc, bool CallNow)
{
    if (!Proc) return;
    {
        std::lock_guard g(Lock);
        // A procedure already present is not added twice; CallNow runs it once, outside the lock,
        // only after an active language has been set.
        if (std::find(Procs.begin(), Procs.end(), Proc) == Procs.end()) Procs.push_back(Proc);
    }
    if (CallNow && GetActiveLanguageIndex() >= 1) Proc();
}

void TLanguageUpdateNotifier::Unsubscribe(TProcedure Proc)
{
    std::lock_guard g(Lock);
    std::erase(Procs, Proc);
}

void TLanguageUpdateNotifier::SubscribeMethod(const TMethodKey& Key, std::function<void()> Call, bool CallNow)
{
    {
        std::lock_guard g(Lock);
        bool present = false;
        // Methods are identified by Key alone; subscribing an existing key keeps the first Call.
        for (const auto& m : Methods) present = present || m.first == Key;
        if (!present) Methods.emplace_back(Key, Call);
    }
    if (CallNow && GetActiveLanguageIndex() >= 1) Call();
}

void TLanguageUpdateNotifier::UnsubscribeMethod(const TMethodKey& Key)
{
    std::lock_guard g(Lock);
    std::erase_if(Methods, [&](const auto& m) { return m.first == Key; });
}

void TLanguageUpdateNotifier::Notify()
{
    // Both lists are copied under the lock and called without it, so listeners may subscribe or
    // unsubscribe during the round; ones added meanwhile wait for the next Notify. Procedures run
    // before methods.
    std::vector<TProcedure> procs;
    std::vector<std::pair<TMethodKey, std::function<void()>>> methods;
    {
        std::lock_guard g(Lock);
        procs = Procs;
        methods = Methods;
    }
    // A listener may unsubscribe another during the round; that one is then skipped. A listener that
    // raises does not keep the language from reaching the others.
    for (TProcedure p : procs) {
        {
            std::lock_guard g(Lock);
            // Checked against the live list just before each call.
            if (std::find(Procs.begin(), Procs.end(), p) == Procs.end()) continue;
        }
        try {
            p();
        } catch (...) {
        }
    }
    for (const auto& [key, call] : methods) {
        {
            std::lock_guard g(Lock);
            bool present = false;
            for (const auto& m : Methods) present = present || m.first == key;
            if (!present) continue;
        }
        try {
            call();
        } catch (...) {
        }
    }
}

size_t TLanguageUpdateNotifier::Count()
{
    std::lock_guard g(Lock);
    return Procs.size() + Methods.size();
}

TLanguageUpdateNotifier& LanguageUpdateNotifier()
{
    // Never destroyed: listeners that outlive static destruction (a text module freed late) may still unsubscribe.
    static TLanguageUpdateNotifier* notifier = new TLanguageUpdateNotifier;
    return *notifier;
}

// ---- translation resources ----

TLocalizationResources::TLocalizationResources(int32_t Module) : FModule(Module)
{
    if (Module < 0 || Module > 12) return;
    // Modules 0 to 12 map to resources 1 to 13, so module 3 reads resource 4; any other module
    // leaves the object unloaded.
    const int32_t resource = Module + 1;
    auto lib = BindLocalizationLibrary();
    if (!lib) return;
    const int32_t size = lib->GetLocalizationResourceSize(resource);
    // Sizes of 0, negative, or above 64 MiB are rejected before the buffer is allocated.
    if (size <= 0 || size > kMaxResourceSize) return;
    TBytes packed(static_cast<size_t>(size));
    if (!lib->GetLocalizationResourceData(resource, packed.data())) return;
    FStream = ZDecompressBytes(packed, kMaxInflatedSize);
    // ZDecompressBytes answers empty on failure or past the cap, so FLoaded is false then, as it
    // is for a resource that inflates to nothing.
    FLoaded = !FStream.empty();
}

} // namespace fc
