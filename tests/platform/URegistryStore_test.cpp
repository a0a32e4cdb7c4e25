#include "URegistryStore.h"

#include "EnvironmentTestSupport.h"
#include "TestBytes.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fc;

namespace {

using test::Bytes;
using test::ChildSkip;
using test::DumpRegistry;
using test::RunReadOnlyChild;
using test::TTempDir;

constexpr THive LM = THive::LocalMachine;
constexpr THive CU = THive::CurrentUser;

class RegistryStoreTest : public ::testing::Test {
protected:
    TTempDir Dir{"fcregstore"};
    String File = Dir.Path + "/reg.db";
    TRegistryStore Store{File};
};

} // namespace

TEST_F(RegistryStoreTest, ValuesKeepTypeAndData)
{
    struct Case {
        const char* Name;
        uint32_t Type;
        TBytes Data;
    } cases[] = {
        {"Text", REG_SZ, Bytes({'a', 'b', 0xC3, 0xA9})},
        {"Empty", REG_SZ, {}},
        {"Path", REG_EXPAND_SZ, Bytes({'%', 'X', '%'})},
        {"Blob", REG_BINARY, Bytes({0, 0xFF, 0, 7})},
        {"NoBytes", REG_BINARY, {}},
        {"Count", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
        {"Big", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"", REG_SZ, Bytes({'d'})}, // the key's unnamed value
    };
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\Tervalon\\Global", true));
    for (const auto& c : cases) ASSERT_TRUE(Store.WriteValue(LM, "Software\\Tervalon\\Global", c.Name, c.Type, c.Data));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto v = Store.ReadValue(LM, "Software\\Tervalon\\Global", c.Name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->Name, c.Name);
        EXPECT_EQ(v->Type, c.Type);
        EXPECT_EQ(v->Data, c.Data);
    }
}

TEST_F(RegistryStoreTest, TypedReadsOnlyMatchTheirType)
{
    const String key = "Software\\T";
    ASSERT_TRUE(Store.OpenKey(LM, key, true));
    ASSERT_TRUE(Store.WriteString(LM, key, "S", "text"));
    ASSERT_TRUE(Store.WriteString(LM, key, "E", "%HOME%", REG_EXPAND_SZ));
    ASSERT_TRUE(Store.WriteDWord(LM, key, "D", 0xDEADBEEF));
    ASSERT_TRUE(Store.WriteQWord(LM, key, "Q", 0x0123456789ABCDEFull));
    ASSERT_TRUE(Store.WriteBinary(LM, key, "B", Bytes({1, 2})));
    ASSERT_TRUE(Store.WriteValue(LM, key, "ShortD", REG_DWORD, Bytes({1, 2})));

    EXPECT_EQ(Store.ReadString(LM, key, "S"), "text");
    EXPECT_EQ(Store.ReadString(LM, key, "E"), "%HOME%");
    EXPECT_EQ(Store.ReadDWord(LM, key, "D"), 0xDEADBEEFu);
    EXPECT_EQ(Store.ReadQWord(LM, key, "Q"), 0x0123456789ABCDEFull);
    EXPECT_EQ(Store.ReadBinary(LM, key, "B"), Bytes({1, 2}));
    // Numbers are stored little-endian, as the registry stores them.
    EXPECT_EQ(Store.ReadValue(LM, key, "D")->Data, Bytes({0xEF, 0xBE, 0xAD, 0xDE}));

    EXPECT_FALSE(Store.ReadString(LM, key, "D"));
    EXPECT_FALSE(Store.ReadDWord(LM, key, "S"));
    EXPECT_FALSE(Store.ReadDWord(LM, key, "Q"));
    EXPECT_FALSE(Store.ReadDWord(LM, key, "ShortD"));
    EXPECT_FALSE(Store.ReadQWord(LM, key, "D"));
    EXPECT_FALSE(Store.ReadBinary(LM, key, "S"));
    EXPECT_FALSE(Store.ReadString(LM, key, "Missing"));
    EXPECT_FALSE(Store.ReadString(LM, "Software\\Nowhere", "S"));
}

TEST_F(RegistryStoreTest, NamesMatchWithoutAsciiCaseAndKeepFirstCase)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\Tervalon\\Global", true));
    ASSERT_TRUE(Store.OpenKey(LM, "SOFTWARE\\TERVALON\\GLOBAL\\Handles", true));
    EXPECT_TRUE(Store.KeyExists(LM, "software\\tervalon\\global\\HANDLES"));

    std::vector<String> names;
    ASSERT_TRUE(Store.SubKeyNames(LM, "SOFTWARE", names));
    EXPECT_EQ(names, std::vector<String>{"Tervalon"});
    ASSERT_TRUE(Store.SubKeyNames(LM, "software\\tervalon\\global", names));
    EXPECT_EQ(names, std::vector<String>{"Handles"});

    const String key = "Software\\Tervalon\\Global\\Handles";
    ASSERT_TRUE(Store.WriteDWord(LM, key, "MaxMsgPerHandle", 10));
    ASSERT_TRUE(Store.WriteDWord(LM, "SOFTWARE\\tervalon\\GLOBAL\\handles", "MAXMSGPERHANDLE", 20));
    std::vector<TRegValue> values;
    ASSERT_TRUE(Store.ReadValues(LM, key, values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].Name, "MaxMsgPerHandle");
    EXPECT_EQ(Store.ReadDWord(LM, key, "maxmsgperhandle"), 20u);

    // Only ASCII letters fold: other letters are distinct names.
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\\xC3\x84", true));
    EXPECT_FALSE(Store.KeyExists(LM, "Software\\\xC3\xA4"));
}

TEST_F(RegistryStoreTest, PathDelimitersAreForgiving)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\A\\", true));
    EXPECT_TRUE(Store.KeyExists(LM, "Software\\A"));
    EXPECT_TRUE(Store.KeyExists(LM, "\\Software\\\\A"));
    std::vector<String> names;
    ASSERT_TRUE(Store.SubKeyNames(LM, "", names));
    EXPECT_EQ(names, std::vector<String>{"Software"});
}

TEST_F(RegistryStoreTest, HivesAreSeparate)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\X", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "Software\\X", "V", 1));
    EXPECT_FALSE(Store.KeyExists(CU, "Software\\X"));
    ASSERT_TRUE(Store.OpenKey(CU, "Software\\X", true));
    EXPECT_FALSE(Store.ReadDWord(CU, "Software\\X", "V"));
    ASSERT_TRUE(Store.WriteDWord(CU, "Software\\X", "V", 2));
    EXPECT_EQ(Store.ReadDWord(LM, "Software\\X", "V"), 1u);
    ASSERT_TRUE(Store.DeleteKey(CU, "Software"));
    EXPECT_TRUE(Store.KeyExists(LM, "Software\\X"));
}

TEST_F(RegistryStoreTest, OpenWithoutCreateAndWritesToMissingKeysFail)
{
    EXPECT_FALSE(Store.OpenKey(LM, "Software\\Missing", false));
    EXPECT_FALSE(Store.KeyExists(LM, "Software"));
    EXPECT_FALSE(Store.WriteDWord(LM, "Software\\Missing", "V", 1));
    EXPECT_FALSE(Store.LastError().empty());
    EXPECT_FALSE(Store.KeyExists(LM, "Software\\Missing"));
    EXPECT_TRUE(Store.OpenKey(LM, "Software\\Missing", true));
    EXPECT_TRUE(Store.OpenKey(LM, "Software\\Missing", false));
}

TEST_F(RegistryStoreTest, SubKeysAreOrderedWithoutCase)
{
    for (const char* k : {"b", "A", "c", "B2"}) ASSERT_TRUE(Store.OpenKey(LM, String("Root\\") + k, true));
    std::vector<String> names{"stale"};
    ASSERT_TRUE(Store.SubKeyNames(LM, "root", names));
    EXPECT_EQ(names, (std::vector<String>{"A", "b", "B2", "c"}));
    EXPECT_FALSE(Store.SubKeyNames(LM, "Root\\Missing", names));
    EXPECT_TRUE(names.empty());
}

TEST_F(RegistryStoreTest, ValuesEnumerateInFirstWrittenOrder)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true));
    for (const char* n : {"Zeta", "Alpha", "Mid"}) ASSERT_TRUE(Store.WriteDWord(LM, "K", n, 1));
    ASSERT_TRUE(Store.WriteString(LM, "K", "ALPHA", "changed")); // a rewrite keeps the value's place
    std::vector<TRegValue> values;
    ASSERT_TRUE(Store.ReadValues(LM, "K", values));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].Name, "Zeta");
    EXPECT_EQ(values[1].Name, "Alpha");
    EXPECT_EQ(values[1].Type, REG_SZ);
    EXPECT_EQ(values[2].Name, "Mid");
}

TEST_F(RegistryStoreTest, DeleteValue)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "K", "Value", 1));
    ASSERT_TRUE(Store.WriteDWord(LM, "K", "Other", 2));
    EXPECT_TRUE(Store.DeleteValue(LM, "K", "VALUE"));
    EXPECT_FALSE(Store.ReadValue(LM, "K", "Value"));
    EXPECT_FALSE(Store.DeleteValue(LM, "K", "Value"));
    EXPECT_FALSE(Store.DeleteValue(LM, "Missing", "Value"));
    EXPECT_EQ(Store.ReadDWord(LM, "K", "Other"), 2u);
}

TEST_F(RegistryStoreTest, DeleteKeyRemovesTheWholeTree)
{
    for (const char* k : {"A\\B\\C", "A\\B2", "A2", "AB"}) {
        ASSERT_TRUE(Store.OpenKey(LM, k, true));
        ASSERT_TRUE(Store.WriteString(LM, k, "V", k));
    }
    ASSERT_TRUE(Store.WriteString(LM, "A", "V", "A"));
    ASSERT_TRUE(Store.WriteString(LM, "A\\B", "V", "A\\B"));

    EXPECT_TRUE(Store.DeleteKey(LM, "a"));
    for (const char* gone : {"A", "A\\B", "A\\B\\C", "A\\B2"}) EXPECT_FALSE(Store.KeyExists(LM, gone)) << gone;
    for (const char* kept : {"A2", "AB"}) EXPECT_EQ(Store.ReadString(LM, kept, "V"), kept);

    // Values of a deleted key do not come back with a new key of the same name.
    ASSERT_TRUE(Store.OpenKey(LM, "A\\B\\C", true));
    std::vector<TRegValue> values;
    ASSERT_TRUE(Store.ReadValues(LM, "A\\B\\C", values));
    EXPECT_TRUE(values.empty());

    EXPECT_FALSE(Store.DeleteKey(LM, "Missing"));
    EXPECT_FALSE(Store.DeleteKey(LM, ""));
    EXPECT_FALSE(Store.DeleteKey(LM, "\\"));
    EXPECT_TRUE(Store.KeyExists(LM, "A2"));
}

TEST_F(RegistryStoreTest, FileIsPrivateAndFoldersAreCreated)
{
    String nested = Dir.Path + "/state/fieldcaster/registry.db";
    TRegistryStore store(nested);
    EXPECT_FALSE(std::filesystem::exists(nested));
    ASSERT_TRUE(store.OpenKey(LM, "K", true));
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store.Path(), nested);
}

TEST_F(RegistryStoreTest, UnusableFileReadsNothingAndRefusesWrites)
{
    // A folder cannot be made below a plain file.
    String blocker = Dir.Path + "/file";
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    TRegistryStore store(blocker + "/reg.db");
    EXPECT_FALSE(store.OpenKey(LM, "K", true));
    EXPECT_FALSE(store.KeyExists(LM, ""));
    EXPECT_FALSE(store.ReadValue(LM, "K", "V"));
    EXPECT_FALSE(store.WriteDWord(LM, "", "V", 1));
    EXPECT_FALSE(store.LastError().empty());
}

// A checked read tells a store that holds nothing yet (no file, an empty one: a new installation) from one that
// exists and cannot be read, which names its reason; a missing key from a failure.
TEST_F(RegistryStoreTest, CheckedReadsTellAStoreThatCannotBeReadFromAnEmptyOne)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\K", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "Software\\K", "V", 7));
    Store.SetPath(Dir.Path + "/released.db");
    const String good = test::ReadAll(File);
    const struct Case {
        const char* Name;
        std::function<void(const String& file)> Make;
        TStoreRead Key, Missing; // reading "Software\K", and a key not there
        const char* Reason;
    } cases[] = {
        {"the file as written", [&](const String& f) { std::ofstream(f, std::ios::binary) << good; },
         TStoreRead::Found, TStoreRead::Missing, ""},
        {"no file", [](const String&) {}, TStoreRead::Missing, TStoreRead::Missing, ""},
        {"an empty file", [](const String& f) { std::ofstream{f}; }, TStoreRead::Missing, TStoreRead::Missing, ""},
        {"its head overwritten",
         [&](const String& f) { std::ofstream(f, std::ios::binary) << String(100, 'x') + good.substr(100); },
         TStoreRead::Failed, TStoreRead::Failed, "file is not a database"},
        {"cut to its first page",
         [&](const String& f) { std::ofstream(f, std::ios::binary) << good.substr(0, 4096); },
         TStoreRead::Failed, TStoreRead::Failed, "malformed"},
        {"a folder in its place", [](const String& f) { std::filesystem::create_directory(f); }, TStoreRead::Failed,
         TStoreRead::Failed, "unable to open"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const String file = Dir.Path + "/case" + std::to_string(++n) + ".db";
        c.Make(file);
        const String before = std::filesystem::is_directory(file) ? "<folder>" : test::ReadAll(file);
        TRegistryStore store(file);
        std::vector<TRegValue> values;
        std::vector<String> names;
        EXPECT_EQ(store.TryReadValues(LM, "Software\\K", values), c.Key);
        EXPECT_EQ(values.size(), c.Key == TStoreRead::Found ? 1u : 0u);
        EXPECT_EQ(store.TryReadValues(LM, "Software\\None", values), c.Missing);
        EXPECT_EQ(store.TrySubKeyNames(LM, "Software", names), c.Key);
        if (c.Key == TStoreRead::Failed) {
            EXPECT_NE(store.LastError().find(c.Reason), String::npos) << store.LastError();
            EXPECT_FALSE(store.WriteDWord(LM, "Software\\K", "V", 8));
            EXPECT_TRUE((std::filesystem::is_directory(file) ? "<folder>" : test::ReadAll(file)) == before) << "changed";
        }
    }
}

// A read-only file without the tables is an empty store, not a failure: nothing was ever stored in it.
TEST_F(RegistryStoreTest, AnEmptyReadOnlyFileReadsAsEmpty)
{
    { std::ofstream{File}; }
    ASSERT_EQ(::chmod(File.c_str(), 0400), 0);
    const int result = RunReadOnlyChild(File, [&] {
        TRegistryStore store(File);
        std::vector<TRegValue> values;
        if (store.TryReadValues(LM, "Software\\K", values) != TStoreRead::Missing) return 1;
        if (store.WriteDWord(LM, "", "V", 1)) return 2;
        return 0;
    });
    if (result == ChildSkip) GTEST_SKIP() << "cannot make a read-only file for this process";
    EXPECT_EQ(result, 0) << "failed check " << result;
}

TEST_F(RegistryStoreTest, SetPathSwitchesFiles)
{
    ASSERT_TRUE(Store.OpenKey(LM, "First", true));
    Store.SetPath(Dir.Path + "/other.db");
    EXPECT_FALSE(Store.KeyExists(LM, "First"));
    ASSERT_TRUE(Store.OpenKey(LM, "Second", true));
    Store.SetPath(File);
    EXPECT_TRUE(Store.KeyExists(LM, "First"));
    EXPECT_FALSE(Store.KeyExists(LM, "Second"));
}

// Two store objects on one file stand for two processes: each write is seen by the other's next read.
TEST_F(RegistryStoreTest, TwoStoresOnOneFileSeeEachOthersWrites)
{
    TRegistryStore other(File);
    ASSERT_TRUE(Store.OpenKey(LM, "Shared", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "Shared", "V", 1));
    EXPECT_EQ(other.ReadDWord(LM, "Shared", "V"), 1u);
    ASSERT_TRUE(other.WriteDWord(LM, "Shared", "V", 2));
    EXPECT_EQ(Store.ReadDWord(LM, "Shared", "V"), 2u);
    ASSERT_TRUE(other.DeleteKey(LM, "Shared"));
    EXPECT_FALSE(Store.KeyExists(LM, "Shared"));
    EXPECT_FALSE(Store.WriteDWord(LM, "Shared", "V", 3));
}

TEST_F(RegistryStoreTest, WriteRefusedWhileAnotherWriterHoldsTheFile)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "K", "V", 1));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Store.SetBusyTimeout(20);
    EXPECT_FALSE(Store.WriteDWord(LM, "K", "V", 2));
    EXPECT_FALSE(Store.LastError().empty());
    EXPECT_FALSE(Store.OpenKey(LM, "New", true));
    EXPECT_EQ(Store.ReadDWord(LM, "K", "V"), 1u); // readers are not blocked by a writer

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(Store.WriteDWord(LM, "K", "V", 2));
    EXPECT_EQ(Store.ReadDWord(LM, "K", "V"), 2u);
}

TEST_F(RegistryStoreTest, ReadOnlyFileIsReadButRefusesWrites)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Software\\K", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "Software\\K", "V", 7));
    Store.SetPath(Dir.Path + "/released.db"); // let go of the file before its mode changes
    ASSERT_EQ(::chmod(File.c_str(), 0400), 0);

    int result = RunReadOnlyChild(File, [&] {
        TRegistryStore store(File);
        if (store.ReadDWord(LM, "Software\\K", "V") != 7u) return 1;
        if (store.WriteDWord(LM, "Software\\K", "V", 8)) return 2;
        if (store.LastError().empty()) return 3;
        if (!store.OpenKey(LM, "Software\\K", true)) return 4; // an existing key opens without a write
        if (store.OpenKey(LM, "Software\\New", true)) return 5;
        if (store.DeleteKey(LM, "Software\\K")) return 6;
        if (store.DeleteValue(LM, "Software\\K", "V")) return 7;
        if (store.ReadDWord(LM, "Software\\K", "V") != 7u) return 8;
        // Told as such, and the files beside it stay writable by the store's owner.
        const String why = store.ReadOnlyReason();
        if (why.find("can only be read: its mode 0400") == String::npos) return 9;
        if (store.WriteDWord(LM, "Software\\K", "V", 8) || store.LastError() != why) return 10;
        for (const char* side : {"-shm", "-wal"}) {
            struct stat st {};
            if (::stat((File + side).c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) return 11;
        }
        // Once the file may be written again, the next write is taken, without a new store.
        if (::chmod(File.c_str(), 0600) != 0) return 12;
        if (!store.WriteDWord(LM, "Software\\K", "V", 9) || !store.ReadOnlyReason().empty()) return 13;
        if (TRegistryStore(File).ReadDWord(LM, "Software\\K", "V") != 9u) return 14;
        return 0;
    });
    if (result == ChildSkip) GTEST_SKIP() << "cannot make a read-only file for this process";
    EXPECT_EQ(result, 0) << "failed check " << result;
}

// ---- Changes: a read and the write it leads to in one transaction

// Two stores on one file (two connections, as two services have) each add one to a counter many times, each
// addition reading the counter and writing it in one change: no addition is lost to the other's.
TEST_F(RegistryStoreTest, AChangeReadsAndWritesInOneTransaction)
{
    constexpr int Rounds = 200;
    ASSERT_TRUE(Store.OpenKey(LM, "Count", true));
    ASSERT_TRUE(Store.WriteDWord(LM, "Count", "N", 0));
    TRegistryStore other(File);
    std::atomic<int> refused{0};
    const auto add = [&](TRegistryStore& store) {
        for (int i = 0; i < Rounds; ++i) {
            const bool done = store.Change([&] {
                const auto n = store.ReadDWord(LM, "Count", "N");
                return n && store.WriteDWord(LM, "Count", "N", *n + 1);
            });
            if (!done) ++refused;
        }
    };
    std::thread a(add, std::ref(Store)), b(add, std::ref(other));
    a.join();
    b.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(Store.ReadDWord(LM, "Count", "N"), 2u * Rounds);
}

// A change whose body refuses or raises stores nothing of it; a write inside it that fails is undone alone; the
// store is usable after each.
TEST_F(RegistryStoreTest, AChangeIsWholeOrAbsent)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true));
    const struct {
        const char* Name;
        std::function<bool()> Body;
        bool Done;
        std::optional<uint32_t> A; // what "A" holds after it, from 0
    } cases[] = {
        {"refused", [&] { return Store.WriteDWord(LM, "K", "A", 1) && false; }, false, 0u},
        {"raising", [&]() -> bool {
             Store.WriteDWord(LM, "K", "A", 2);
             throw std::runtime_error("x");
         }, false, 0u},
        {"a failed write kept out", [&] { return Store.WriteDWord(LM, "K", "A", 3) && !Store.WriteDWord(LM, "Gone", "B", 1); },
         true, 3u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Store.WriteDWord(LM, "K", "A", 0));
        bool done = false;
        try {
            done = Store.Change(c.Body);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(done, c.Done);
        EXPECT_EQ(Store.ReadDWord(LM, "K", "A"), c.A);
        EXPECT_EQ(TRegistryStore(File).ReadDWord(LM, "K", "A"), c.A);
        EXPECT_FALSE(Store.KeyExists(LM, "Gone"));
    }
}

// A change another program holds the file through is refused after the busy wait, saying so, and stores nothing.
TEST_F(RegistryStoreTest, AChangeWhileAnotherProgramHoldsTheFileIsRefusedAsBusy)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Store.SetBusyTimeout(50);
    bool ran = false;
    EXPECT_FALSE(Store.Change([&] { return ran = Store.WriteDWord(LM, "K", "V", 1); }));
    EXPECT_FALSE(ran);
    EXPECT_NE(Store.LastError().find("the registry file " + File + " is busy: another program has held it for more "
                                     "than the 0.05 s a change waits; nothing was changed"),
              String::npos)
        << Store.LastError();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(Store.ReadDWord(LM, "K", "V"));
    EXPECT_TRUE(Store.WriteDWord(LM, "K", "V", 2));
}

// What a write committed is in the file itself once the write returns: a copy of the file alone, without the
// files beside it, holds it, while the store is still open.
TEST_F(RegistryStoreTest, ACopyOfTheFileAloneHoldsEveryCommittedWrite)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true));
    TRegistryBatch batch;
    batch.CreateKey(LM, "Other");
    for (uint32_t i = 0; i < 50; ++i) batch.WriteValue(LM, "Other", "V" + std::to_string(i), REG_DWORD, DWordData(i));
    ASSERT_TRUE(Store.Apply(batch));
    ASSERT_TRUE(Store.Change([&] { return Store.WriteString(LM, "K", "Text", "kept"); }));
    ASSERT_TRUE(Store.WriteDWord(LM, "K", "Last", 7));
    const String copy = Dir.Path + "/copy.db";
    std::filesystem::copy_file(File, copy);
    TRegistryStore copied(copy);
    EXPECT_EQ(copied.ReadString(LM, "K", "Text"), String("kept"));
    EXPECT_EQ(copied.ReadDWord(LM, "K", "Last"), 7u);
    EXPECT_EQ(copied.ReadDWord(LM, "Other", "V49"), 49u);
}

// A file moved, deleted or replaced under an open store is no longer the one at its path: a write would go to a
// file nobody reads, so every write is refused, saying so; reads go on from the file it holds.
TEST_F(RegistryStoreTest, AFileMovedOrReplacedUnderTheStoreRefusesWrites)
{
    const struct {
        const char* Name;
        std::function<void(const String& file, const String& aside)> Do;
    } cases[] = {
        {"moved", [](const String& f, const String& aside) { std::filesystem::rename(f, aside); }},
        {"deleted", [](const String& f, const String&) { std::filesystem::remove(f); }},
        {"replaced", [](const String& f, const String& aside) {
             std::filesystem::copy_file(f, aside);
             std::filesystem::rename(aside, f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const String file = Dir.Path + "/" + c.Name + ".db", aside = file + ".aside";
        TRegistryStore store(file);
        ASSERT_TRUE(store.OpenKey(LM, "K", true) && store.WriteDWord(LM, "K", "V", 1));
        c.Do(file, aside);
        EXPECT_FALSE(store.WriteDWord(LM, "K", "V", 2));
        EXPECT_NE(store.LastError().find("the registry file " + file + " was moved, deleted or replaced"), String::npos)
            << store.LastError();
        EXPECT_FALSE(store.Change([] { return true; }));
        EXPECT_EQ(store.ReadDWord(LM, "K", "V"), 1u);
    }
}

TEST_F(RegistryStoreTest, ThreadsShareOneStore)
{
    constexpr int Threads = 4, Writes = 50;
    TRegistryStore other(File);
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            TRegistryStore& store = t % 2 ? other : Store; // two threads per store, two stores per file
            String key = "Threads\\T" + std::to_string(t);
            if (!store.OpenKey(LM, key, true)) ++failures;
            for (int i = 0; i < Writes; ++i) {
                if (!store.WriteDWord(LM, key, "V" + std::to_string(i), static_cast<uint32_t>(i))) ++failures;
                if (store.ReadDWord(LM, key, "V" + std::to_string(i)) != static_cast<uint32_t>(i)) ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<String> keys;
    ASSERT_TRUE(Store.SubKeyNames(LM, "Threads", keys));
    EXPECT_EQ(keys.size(), static_cast<size_t>(Threads));
    for (int t = 0; t < Threads; ++t) {
        std::vector<TRegValue> values;
        ASSERT_TRUE(Store.ReadValues(LM, "Threads\\T" + std::to_string(t), values));
        EXPECT_EQ(values.size(), static_cast<size_t>(Writes));
    }
}

namespace {

// A writer on its own store, in a child, told each write it makes (write answers whether it was done) and
// killed after `wanted` of them were confirmed: the child's end and the last write confirmed.
struct TKilledWriter {
    bool Killed = false;
    int Status = 0;
    int Confirmed = 0;
    uint32_t Last = 0;
};

TKilledWriter KillWriterAfter(const String& file, int wanted,
                             const std::function<bool(TRegistryStore&, uint32_t)>& write)
{
    TKilledWriter result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        TRegistryStore store(file);
        for (uint32_t i = 0;; ++i) {
            if (!write(store, i)) _exit(2);
            if (::write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(3);
        }
    }
    close(pipeFds[1]);
    while (result.Confirmed < wanted && read(pipeFds[0], &result.Last, sizeof result.Last) == sizeof result.Last)
        ++result.Confirmed;
    kill(pid, SIGKILL);
    waitpid(pid, &result.Status, 0);
    while (read(pipeFds[0], &result.Last, sizeof result.Last) == sizeof result.Last) ++result.Confirmed;
    close(pipeFds[0]);
    result.Killed = WIFSIGNALED(result.Status);
    return result;
}

} // namespace

// A writer killed at an arbitrary point loses none of the writes it had been told were done.
TEST_F(RegistryStoreTest, KilledWriterLosesNoConfirmedWrite)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Kill", true));
    const TKilledWriter w = KillWriterAfter(File, 100, [](TRegistryStore& store, uint32_t i) {
        return store.WriteDWord(LM, "Kill", "V" + std::to_string(i), i);
    });
    ASSERT_TRUE(w.Killed) << "writer ended early with " << WEXITSTATUS(w.Status);
    ASSERT_GE(w.Confirmed, 100);
    for (uint32_t i = 0; i <= w.Last; ++i) ASSERT_EQ(Store.ReadDWord(LM, "Kill", "V" + std::to_string(i)), i);
}

// ---- Batches ------------------------------------------------------------------------------------------

namespace {

// A batch of one location-like record: a key and values under it, one of them large enough to span pages.
TRegistryBatch Record(const String& key, uint32_t round, size_t bigSize = 100)
{
    TRegistryBatch batch;
    batch.CreateKey(LM, key);
    for (int i = 0; i < 10; ++i)
        batch.WriteValue(LM, key, "V" + std::to_string(i), REG_DWORD, DWordData(round));
    batch.WriteValue(LM, key, "Big", REG_BINARY, TBytes(bigSize, static_cast<uint8_t>(round)));
    return batch;
}

// The record of Record whole at that round, or none of it.
bool WholeOrAbsent(TRegistryStore& store, const String& key, uint32_t& round)
{
    std::vector<TRegValue> values;
    if (!store.ReadValues(LM, key, values)) return true;
    if (values.size() != 11) return false;
    round = DWordOf(values[0]).value_or(~0u);
    for (int i = 0; i < 10; ++i)
        if (values[i].Name != "V" + std::to_string(i) || DWordOf(values[i]) != round) return false;
    return values[10].Name == "Big" && !values[10].Data.empty() &&
           values[10].Data == TBytes(values[10].Data.size(), static_cast<uint8_t>(round));
}

} // namespace

TEST_F(RegistryStoreTest, BatchAppliesEveryChangeInOrder)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Old\\Child", true));
    ASSERT_TRUE(Store.OpenKey(LM, "Keep", true));
    ASSERT_TRUE(Store.WriteString(LM, "Keep", "Gone", "x"));
    ASSERT_TRUE(Store.WriteString(LM, "Keep", "Stays", "y"));

    TRegistryBatch batch;
    batch.CreateKey(LM, "New\\Deep");
    batch.WriteValue(LM, "New\\Deep", "S", REG_SZ, Bytes({'a'}));
    batch.WriteValue(LM, "new\\deep", "S", REG_SZ, Bytes({'b'})); // later changes see earlier ones
    batch.WriteValue(LM, "Keep", "D", REG_DWORD, DWordData(7));
    batch.DeleteValue(LM, "Keep", "Gone");
    batch.DeleteKey(LM, "Old");
    // Already missing: what the change asks is so.
    batch.DeleteValue(LM, "Keep", "NeverWritten");
    batch.DeleteKey(LM, "Never\\There");
    EXPECT_EQ(batch.Size(), 8u);
    ASSERT_TRUE(Store.Apply(batch)) << Store.LastError();

    TRegistryStore other(File);
    EXPECT_EQ(other.ReadString(LM, "New\\Deep", "S"), "b");
    EXPECT_EQ(other.ReadDWord(LM, "Keep", "D"), 7u);
    EXPECT_FALSE(other.ReadValue(LM, "Keep", "Gone"));
    EXPECT_EQ(other.ReadString(LM, "Keep", "Stays"), "y");
    EXPECT_FALSE(other.KeyExists(LM, "Old"));
    EXPECT_FALSE(other.KeyExists(LM, "Old\\Child"));
    EXPECT_TRUE(Store.Apply(TRegistryBatch{}));
}

// A batch that fails anywhere leaves the file exactly as it was, and the store goes on working.
TEST_F(RegistryStoreTest, ABatchThatFailsStoresNothing)
{
    ASSERT_TRUE(Store.Apply(Record("Rec", 1)));
    struct Case {
        const char* Name;
        std::function<void(TRegistryBatch&)> Tail; // appended after a whole record of round 2
        bool HoldFile = false;
    } cases[] = {
        {"a write to a key never created", [](TRegistryBatch& b) { b.WriteValue(LM, "Nowhere", "V", REG_SZ, {}); }},
        {"a hive deleted", [](TRegistryBatch& b) { b.DeleteKey(LM, "\\"); }},
        {"another writer holds the file", [](TRegistryBatch&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const String before = DumpRegistry(Store);
        TRegistryBatch batch = Record("Rec", 2);
        batch.CreateKey(LM, "Extra\\Key");
        c.Tail(batch);
        sqlite3* other = nullptr;
        if (c.HoldFile) {
            ASSERT_EQ(sqlite3_open(File.c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            Store.SetBusyTimeout(20);
        }
        EXPECT_FALSE(Store.Apply(batch));
        EXPECT_FALSE(Store.LastError().empty());
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        TRegistryStore fresh(File);
        EXPECT_EQ(DumpRegistry(fresh), before);
        EXPECT_EQ(DumpRegistry(Store), before);
    }
    ASSERT_TRUE(Store.Apply(Record("Rec", 3)));
    uint32_t round = 0;
    EXPECT_TRUE(WholeOrAbsent(Store, "Rec", round));
    EXPECT_EQ(round, 3u);
}

// A file-size limit refuses writes as a full disk does (EFBIG in place of ENOSPC), and needs no privilege.
// In a child, batches go in until one is refused: each acknowledged one is whole, the refused one absent, and
// the file stays sound for the next writer.
TEST_F(RegistryStoreTest, OnAFullDiskABatchIsWholeOrAbsent)
{
    ASSERT_TRUE(Store.OpenKey(LM, "Base", true));
    ASSERT_TRUE(Store.WriteString(LM, "Base", "V", "before"));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        TRegistryStore store(File);
        if (!store.KeyExists(LM, "Base")) _exit(1); // the file is open and its index mapped before the limit
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        for (uint32_t round = 1; round < 200; ++round) {
            // Records grow, so that one soon spans more pages than the file has room for.
            if (!store.Apply(Record("Rec" + std::to_string(round), round, round * 1500))) {
                const String error = store.LastError();
                if (write(pipeFds[1], &round, sizeof round) != sizeof round) _exit(3);
                _exit(error.empty() ? 4 : 0);
            }
        }
        _exit(5); // never full
    }
    close(pipeFds[1]);
    uint32_t refused = 0;
    const bool told = read(pipeFds[0], &refused, sizeof refused) == sizeof refused;
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_TRUE(told);
    ASSERT_GT(refused, 1u) << "no batch went in before the disk was full";
    for (uint32_t round = 1; round <= refused; ++round) {
        const String key = "Rec" + std::to_string(round);
        uint32_t stored = 0;
        ASSERT_TRUE(WholeOrAbsent(Store, key, stored)) << key;
        EXPECT_EQ(Store.KeyExists(LM, key), round < refused) << key;
    }
    EXPECT_EQ(Store.ReadString(LM, "Base", "V"), "before");
    ASSERT_TRUE(Store.Apply(Record("After", 9)));
    EXPECT_EQ(test::IntegrityOf(File), "ok");
}

// A writer of batches killed at an arbitrary point leaves every record whole or absent, and every record it
// had been told was stored, stored.
TEST_F(RegistryStoreTest, KilledBatchWriterLeavesNoRecordInPart)
{
    const TKilledWriter w = KillWriterAfter(File, 60, [](TRegistryStore& store, uint32_t round) {
        return store.Apply(Record("Rec" + std::to_string(round % 16), round, 5000));
    });
    ASSERT_TRUE(w.Killed) << "writer ended early with " << WEXITSTATUS(w.Status);
    ASSERT_GE(w.Confirmed, 60);
    for (uint32_t slot = 0; slot < 16 && slot <= w.Last; ++slot) {
        const String key = "Rec" + std::to_string(slot);
        uint32_t round = 0;
        ASSERT_TRUE(WholeOrAbsent(Store, key, round)) << key;
        // The slot's last confirmed round, or the one after it that was being written.
        const uint32_t confirmedRound = w.Last - ((w.Last - slot) % 16);
        EXPECT_TRUE(round == confirmedRound || round == confirmedRound + 16) << key << " " << round;
    }
}

TEST(RegistryStorePath, DefaultPathFollowsEnvironment)
{
    const test::TSavedEnvironment saved{"FIELDCASTER_REGISTRY", "XDG_STATE_HOME", "HOME"};
    setenv("FIELDCASTER_REGISTRY", "/tmp/x/reg.db", 1);
    EXPECT_EQ(TRegistryStore::DefaultPath(), "/tmp/x/reg.db");
    unsetenv("FIELDCASTER_REGISTRY");
    setenv("XDG_STATE_HOME", "/state", 1);
    if (geteuid() == 0) {
        EXPECT_EQ(TRegistryStore::DefaultPath(), "/var/lib/fieldcaster/registry.db");
    } else {
        EXPECT_EQ(TRegistryStore::DefaultPath(), "/state/fieldcaster/registry.db");
        setenv("XDG_STATE_HOME", "relative", 1);
        setenv("HOME", "/home/someone", 1);
        EXPECT_EQ(TRegistryStore::DefaultPath(), "/home/someone/.local/state/fieldcaster/registry.db");
    }
}

TEST(RegistryStorePath, ParseRegistryKey)
{
    struct Case {
        const char* Text;
        bool Ok;
        THive Hive;
        const char* Key;
    } cases[] = {
        {"HKLM\\Software\\Tervalon", true, LM, "Software\\Tervalon"},
        {"hkcu\\Software", true, CU, "Software"},
        {"HKEY_LOCAL_MACHINE\\A\\B", true, LM, "A\\B"},
        {"HKEY_CURRENT_USER\\A", true, CU, "A"},
        {"HKLM", true, LM, ""},
        {"HKLM\\", true, LM, ""},
        {"HKCR\\A", false, LM, ""},
        {"HKLMX\\A", false, LM, ""},
        {"Software\\A", false, LM, ""},
        {"", false, LM, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        THive hive = THive::CurrentUser == c.Hive ? LM : CU;
        String key = "unchanged";
        ASSERT_EQ(ParseRegistryKey(c.Text, hive, key), c.Ok);
        if (!c.Ok) continue;
        EXPECT_EQ(hive, c.Hive);
        EXPECT_EQ(key, c.Key);
    }
}

// Another store put in the file's place while a change runs: the change is committed into the file it held, which
// nobody reads, so it is refused, not acknowledged; the file at the path keeps what the other store holds.
TEST_F(RegistryStoreTest, AFileReplacedWhileAChangeRunsRefusesIt)
{
    ASSERT_TRUE(Store.OpenKey(LM, "K", true) && Store.WriteDWord(LM, "K", "V", 1));
    const String other = Dir.Path + "/other.db";
    std::filesystem::copy_file(File, other);
    EXPECT_FALSE(Store.Change([&] {
        std::filesystem::rename(other, File);
        return Store.WriteDWord(LM, "K", "V", 2);
    }));
    EXPECT_NE(Store.LastError().find("was moved, deleted or replaced"), String::npos) << Store.LastError();
    EXPECT_EQ(TRegistryStore(File).ReadDWord(LM, "K", "V"), 1u);
}
