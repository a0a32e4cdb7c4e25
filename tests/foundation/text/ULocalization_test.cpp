/*
 * Tests for ULocalization: the language table loaded from the localization library, the choice of
 * active language and its registry value, the update notifier, and the compressed resources.
 * LanguagesTest fills a FakeLocalizationData with three languages. Load recreates the
 * FakeLocalizationScope that installs the opener, then reloads the table. TearDown sets a null
 * opener and reloads, so later tests see no table. gTrace records listener calls in order, and
 * ActiveLanguageTest also points the default registry store at a file in a temporary directory.
 */
#include "ULocalization.h"

#include "FakeLocalizationLibrary.h"
#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

using namespace fc;
using namespace fc::test;

namespace {

std::vector<TLanguageListEntry> ThreeLanguages()
{
    // Each entry is an ID, a name, a charset and a 1-based index. Only ru-RU has a non-zero
    // charset, which lets the tests tell charset lookups apart.
    return {{"pt-BR", "Português", 0, 1}, {"en-US", "English", 0, 2}, {"ru-RU", "Русский", 204, 3}};
}

// Installs a fake language library with three languages and reloads the table; puts the "no library"
// state back afterwards.
class LanguagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Data.Languages = ThreeLanguages();
        Data.DefaultID = "pt-BR";
        Data.SystemDefaultID = "en-US";
        // Only ru-RU gets a flag bitmap, so the table test can check that the others stay empty.
        Data.Flags["ru-RU"] = {1, 2, 3, 4};
    }
    void TearDown() override
    {
        SetLocalizationLibraryOpener(nullptr);
        LoadLanguageList();
    }
    void Load()
    {
        Scope.reset(); // its end restores the native opener, so it must go before the next one is made
        Scope = std::make_unique<FakeLocalizationScope>(Data);
        LoadLanguageList();
    }
    FakeLocalizationData Data;
    std::unique_ptr<FakeLocalizationScope> Scope;
};

// Shared by every test in this file, so each check clears it before the calls it records.
std::vector<std::string> gTrace;
void ProcA() { gTrace.push_back("A"); }
void ProcB() { gTrace.push_back("B"); }
void ProcThrows()
{
    gTrace.push_back("throw");
    throw std::runtime_error("listener failed");
}

// Its member functions count as separate listeners on the same object: Changed and Other are both
// kept.
struct Listener {
    std::string Name;
    void Changed() { gTrace.push_back(Name); }
    void Other() { gTrace.push_back(Name + "-other"); }
    void Throws()
    {
        gTrace.push_back(Name + "-throw");
        throw 42;
    }
};

} // namespace

// The active index only ever leaves 0 once in a process, and other tests of this program set a language: the
// check runs in a fresh process of its own (a re-run of this program, not a copy of this one).
TEST(ULocalizationStartUp, CallNowWithoutActiveLanguageDoesNotCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body prints its findings to stderr and exits 0. The exit code and the printed text are
    // matched by the third argument.
    EXPECT_EXIT(
        {
            const int32_t index = GetActiveLanguageIndex();
            gTrace.clear();
            LanguageUpdateNotifier().Subscribe(ProcA, true);
            const size_t calls = gTrace.size();
            const int charset = GetActiveLanguageCharset();
            LanguageUpdateNotifier().Unsubscribe(ProcA);
            std::fprintf(stderr, "index %d, calls %zu, charset %d\n", index, calls, charset);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "index 0, calls 0, charset 1");
}

TEST(ULocalization, WithoutTheLibraryTheBuiltInLanguageIsUsed)
{
    // Null selects the native opener. With no library bound, every lookup falls back to index 1,
    // charset 1 and an empty ID, and GetLanguageData(3) returns index 1.
    SetLocalizationLibraryOpener(nullptr); // the native library, which is not installed here
    EXPECT_EQ(BindLocalizationLibrary(), nullptr);
    LoadLanguageList();
    EXPECT_TRUE(GetLanguageTable().empty());
    EXPECT_EQ(GetDefaultLanguageID(), "");
    EXPECT_EQ(GetDefaultLanguageIndex(), 1);
    EXPECT_EQ(GetDefaultSystemLanguageIndex(), 1);
    SetActiveLanguage("en-US");
    EXPECT_EQ(GetActiveLanguageIndex(), 1);
    EXPECT_EQ(GetActiveLanguageCharset(), 1);
    const TLanguageIDData data = GetLanguageData(3);
    EXPECT_EQ(data.Index, 1);
    EXPECT_EQ(data.Charset, 1);
    EXPECT_EQ(data.ID, "");
    EXPECT_FALSE(TLocalizationResources(lmLibrary).Loaded());
}

TEST_F(LanguagesTest, LibraryFillsTheTableAndIsReleasedAfterUse)
{
    Load();
    const auto table = GetLanguageTable();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[2].ID, "ru-RU");
    EXPECT_EQ(table[2].Name, "Русский");
    EXPECT_EQ(table[2].Charset, 204);
    EXPECT_EQ(table[2].Index, 3);
    EXPECT_EQ(table[2].FlagBitmap, (TBytes{1, 2, 3, 4}));
    EXPECT_TRUE(table[0].FlagBitmap.empty());
    EXPECT_EQ(GetDefaultLanguageID(), "pt-BR");
    EXPECT_EQ(GetDefaultSystemLanguageID(), "en-US");
    // The library is opened once for the load and released once afterwards.
    EXPECT_EQ(Data.Opened, 1);
    EXPECT_EQ(Data.Released, 1);

    // IDs are found without regard to case, and an absent ID gives -1.
    EXPECT_EQ(FindLanguageIndex("EN-us"), 2);
    EXPECT_EQ(FindLanguageIndex("de-DE"), -1);
    EXPECT_EQ(GetDefaultLanguageIndex(), 1);
    EXPECT_EQ(GetDefaultSystemLanguageIndex(), 2);
    EXPECT_EQ(GetLanguageData(3).Name, "Русский");
    EXPECT_EQ(GetLanguageData(9).ID, "pt-BR"); // unknown index: the default language's data
    EXPECT_EQ(GetLanguageData(9).Index, 1);
}

TEST_F(LanguagesTest, OnlyVersionFiveZeroIsAccepted)
{
    // Only version 5.0 fills the table, and a failed version call rejects even 5.0. In every case
    // the opens and releases stay equal, and the default index is still 1 with an empty table.
    struct Case {
        int32_t Major, Minor;
        bool Result, Accepted;
    } cases[] = {{5, 0, true, true}, {5, 1, true, false}, {4, 0, true, false}, {6, 0, true, false},
                 {5, 0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Major << '.' << c.Minor << (c.Result ? "" : " (call failed)"));
        Data.Major = c.Major;
        Data.Minor = c.Minor;
        Data.VersionResult = c.Result;
        Load();
        EXPECT_EQ(GetLanguageTable().size(), c.Accepted ? 3u : 0u);
        EXPECT_EQ(GetDefaultLanguageIndex(), 1);
        EXPECT_EQ(Data.Opened, Data.Released);
    }
}

TEST_F(LanguagesTest, IncompleteLanguageListGivesNoTable)
{
    struct Case {
        const char* Name;
        void (*Spoil)(FakeLocalizationData&);
    } cases[] = {
        {"no default ID", [](FakeLocalizationData& d) { d.DefaultID = ""; }},
        {"no system default ID", [](FakeLocalizationData& d) { d.SystemDefaultID = ""; }},
        {"no languages", [](FakeLocalizationData& d) { d.Languages.clear(); }},
        {"list refused", [](FakeLocalizationData& d) { d.ListResult = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Data persists across iterations, so it is reset to a full list before each case spoils
        // exactly one part.
        Data.Languages = ThreeLanguages();
        Data.DefaultID = "pt-BR";
        Data.SystemDefaultID = "en-US";
        Data.ListResult = true;
        c.Spoil(Data);
        Load();
        EXPECT_TRUE(GetLanguageTable().empty());
    }
}

TEST_F(LanguagesTest, SetActiveLanguageFallsBackToTheSystemThenTheDefaultLanguage)
{
    Load();
    // Matching ignores case. An unknown ID falls back to the system default language, index 2.
    SetActiveLanguage("ru-ru");
    EXPECT_EQ(GetActiveLanguageIndex(), 3);
    EXPECT_EQ(GetActiveLanguageCharset(), 204);
    SetActiveLanguage("xx-XX");
    EXPECT_EQ(GetActiveLanguageIndex(), 2); // the system default language

    Data.SystemDefaultID = "de-DE"; // not installed: the default language
    Data.DefaultID = "ru-RU";
    Load();
    // An empty ID counts as unknown. With the system default not installed, the default ID ru-RU
    // is used, index 3.
    SetActiveLanguage("");
    EXPECT_EQ(GetActiveLanguageIndex(), 3);
}

TEST_F(LanguagesTest, CharsetIsOneWhenTheActiveIndexIsBeyondTheTable)
{
    // The second language reports index 7 while the table has only 2 entries. Its charset then
    // comes out as 1, while pt-BR's stored 0 is returned as is.
    Data.Languages = {{"pt-BR", "Português", 0, 1}, {"ru-RU", "Русский", 204, 7}};
    Load();
    SetActiveLanguage("ru-RU");
    EXPECT_EQ(GetActiveLanguageIndex(), 7);
    EXPECT_EQ(GetActiveLanguageCharset(), 1);
    SetActiveLanguage("pt-BR");
    EXPECT_EQ(GetActiveLanguageCharset(), 0);
}

TEST(ULocalizationNotifier, ListenersAreCalledOnceEachInOrderProceduresFirst)
{
    // Notify runs procedures first in subscription order, then methods in subscription order.
    // Re-subscribing the same procedure, or the same object and method, is ignored, so the count
    // is 5.
    TLanguageUpdateNotifier n;
    Listener x{"x"}, y{"y"};
    n.Subscribe(&x, &Listener::Changed, false);
    n.Subscribe(ProcB, false);
    n.Subscribe(&y, &Listener::Changed, false);
    n.Subscribe(ProcA, false);
    n.Subscribe(ProcB, false);                  // already there
    n.Subscribe(&x, &Listener::Changed, false); // already there
    n.Subscribe(&x, &Listener::Other, false);   // another method of the same object
    EXPECT_EQ(n.Count(), 5u);
    gTrace.clear();
    n.Notify();
    EXPECT_EQ(gTrace, (std::vector<std::string>{"B", "A", "x", "y", "x-other"}));

    n.Unsubscribe(ProcB);
    n.Unsubscribe(&x, &Listener::Changed);
    // Unsubscribing something never subscribed has no effect on the others.
    n.Unsubscribe(&y, &Listener::Other); // never subscribed: nothing happens
    gTrace.clear();
    n.Notify();
    EXPECT_EQ(gTrace, (std::vector<std::string>{"A", "y", "x-other"}));
}

TEST(ULocalizationNotifier, AListenerThatRaisesDoesNotStopTheOthers)
{
    // Exceptions of any type, a runtime_error here and an int in Throws, are swallowed, and every
    // remaining listener still runs.
    TLanguageUpdateNotifier n;
    Listener x{"x"}, y{"y"};
    n.Subscribe(ProcThrows, false);
    n.Subscribe(ProcA, false);
    n.Subscribe(&x, &Listener::Throws, false);
    n.Subscribe(&y, &Listener::Changed, false);
    gTrace.clear();
    EXPECT_NO_THROW(n.Notify());
    EXPECT_EQ(gTrace, (std::vector<std::string>{"throw", "A", "x-throw", "y"}));
}

TEST(ULocalizationNotifier, AListenerUnsubscribedDuringTheRoundIsSkipped)
{
    // These are static so the captureless lambda and Remover can reach them. Trace: "first"
    // removes ProcB before its turn and ProcA runs. Remover then removes ProcA, which already ran,
    // and y, which is skipped.
    static TLanguageUpdateNotifier n;
    static Listener y{"y"};
    struct Remover {
        void Changed()
        {
            gTrace.push_back("remover");
            n.Unsubscribe(ProcA);
            n.Unsubscribe(&y, &Listener::Changed);
        }
    } remover;
    n.Subscribe(+[] {
        gTrace.push_back("first");
        n.Unsubscribe(ProcB);
    }, false);
    n.Subscribe(ProcB, false);
    n.Subscribe(ProcA, false);
    n.Subscribe(&remover, &Remover::Changed, false);
    n.Subscribe(&y, &Listener::Changed, false);
    gTrace.clear();
    n.Notify();
    EXPECT_EQ(gTrace, (std::vector<std::string>{"first", "A", "remover"}));
}

TEST_F(LanguagesTest, SettingTheLanguageTellsTheListenersAndCallNowCallsAtOnce)
{
    Load();
    SetActiveLanguage("pt-BR");
    gTrace.clear();
    Listener x{"x"};
    LanguageUpdateNotifier().Subscribe(ProcThrows, false);
    // A method subscribed with true is called at once because a language is active. ProcThrows,
    // subscribed with false, is not.
    LanguageUpdateNotifier().Subscribe(&x, &Listener::Changed, true); // a language is active: called now
    EXPECT_EQ(gTrace, (std::vector<std::string>{"x"}));
    gTrace.clear();
    // The change notifies every listener, procedures first, even though one throws.
    SetActiveLanguage("en-US");
    EXPECT_EQ(gTrace, (std::vector<std::string>{"throw", "x"}));
    LanguageUpdateNotifier().Unsubscribe(ProcThrows);
    LanguageUpdateNotifier().Unsubscribe(&x, &Listener::Changed);
    gTrace.clear();
    SetActiveLanguage("pt-BR");
    EXPECT_TRUE(gTrace.empty());
}

// A throw-away registry file for the active language.
class ActiveLanguageTest : public LanguagesTest {
protected:
    void SetUp() override
    {
        LanguagesTest::SetUp();
        // The store path must be set before Load, and TearDown clears it before the base
        // tear-down.
        TRegistryStore::Default().SetPath(Dir.Path + "/reg.db");
        Load();
    }
    void TearDown() override
    {
        TRegistryStore::Default().SetPath("");
        LanguagesTest::TearDown();
    }
    TTempDir Dir{"fclang"};
    const String Key = "Software\\Tervalon\\Global\\Language";
};

TEST_F(ActiveLanguageTest, ReadFromTheMachineHiveOnly)
{
    auto& reg = TRegistryStore::Default();
    // Nothing stored: the system default language, and the key is created.
    SetActiveLanguage("ru-RU");
    LoadActiveLanguage(THive::LocalMachine);
    EXPECT_EQ(GetActiveLanguageIndex(), 2);
    EXPECT_TRUE(reg.KeyExists(THive::LocalMachine, Key));

    // The user hive is not a fall-back.
    ASSERT_TRUE(reg.OpenKey(THive::CurrentUser, Key, true));
    ASSERT_TRUE(reg.WriteString(THive::CurrentUser, Key, "ActiveLanguageID", "ru-RU"));
    LoadActiveLanguage(THive::LocalMachine);
    EXPECT_EQ(GetActiveLanguageIndex(), 2);

    // Both the value name and the stored ID are matched without regard to case.
    ASSERT_TRUE(reg.WriteString(THive::LocalMachine, Key, "activelanguageid", "RU-ru"));
    LoadActiveLanguage(THive::LocalMachine);
    EXPECT_EQ(GetActiveLanguageIndex(), 3);

    ASSERT_TRUE(reg.WriteString(THive::LocalMachine, Key, "ActiveLanguageID", "xx-XX"));
    LoadActiveLanguage(THive::LocalMachine);
    EXPECT_EQ(GetActiveLanguageIndex(), 2);

    ASSERT_TRUE(reg.WriteDWord(THive::LocalMachine, Key, "ActiveLanguageID", 3)); // wrong type: the default
    SetActiveLanguage("ru-RU");
    LoadActiveLanguage(THive::LocalMachine);
    EXPECT_EQ(GetActiveLanguageIndex(), 2);
}

TEST_F(LanguagesTest, ResourcesAreInflatedFromTheLibrary)
{
    // The resources map is keyed by resource number. Module 0, which lmLibrary reports, reads
    // resource 1, and module 12 reads resource 13, so a module reads resource module + 1. The
    // stream comes back decompressed.
    const TBytes plain = Utf16LE(u"IDS_1\x0001Sim\x0001Yes\x0001\r\n");
    Data.Resources[1] = Compress(plain);
    Data.Resources[13] = Compress({9, 9});
    Load();
    TLocalizationResources res(lmLibrary);
    EXPECT_TRUE(res.Loaded());
    EXPECT_EQ(res.Module(), 0);
    EXPECT_EQ(res.Stream(), plain);

    TLocalizationResources twelve(12); // resource 13
    EXPECT_TRUE(twelve.Loaded());
    EXPECT_EQ(twelve.Stream(), (TBytes{9, 9}));

    const int asked = Data.ResourceRequests;
    // Modules -1 and 13 are refused before the library is asked, which the unchanged request count
    // below confirms.
    for (int32_t module : {-1, 13}) {
        TLocalizationResources none(module);
        EXPECT_FALSE(none.Loaded());
    }
    EXPECT_EQ(Data.ResourceRequests, asked); // out-of-range modules never reach the library

    EXPECT_FALSE(TLocalizationResources(1).Loaded()); // resource 2: none
}

TEST_F(LanguagesTest, DamagedResourcesDoNotLoad)
{
    TBytes packed = Compress(Utf16LE(u"IDS_1\x0001Sim\x0001\r\nIDS_2\x0001Não\x0001\r\n"));
    // Raw uncompressed bytes, a stream cut by 6 bytes and a single byte must each leave the
    // resources unloaded with an empty stream.
    const std::pair<const char*, TBytes> cases[] = {
        {"not compressed", Utf16LE(u"IDS_1\x0001Sim\x0001")},
        {"cut short", TBytes(packed.begin(), packed.end() - 6)},
        {"one byte", TBytes{0x78}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Data.Resources[1] = bytes;
        Load();
        TLocalizationResources res(lmLibrary);
        EXPECT_FALSE(res.Loaded());
        EXPECT_TRUE(res.Stream().empty());
    }
}
