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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fc;

namespace {

using test::Bytes;
using test::ChildSkip;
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
        return 0;
    });
    if (result == ChildSkip) GTEST_SKIP() << "cannot make a read-only file for this process";
    EXPECT_EQ(result, 0) << "failed check " << result;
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

// A writer killed at an arbitrary point loses none of the writes it had been told were done.
TEST_F(RegistryStoreTest, KilledWriterLosesNoConfirmedWrite)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        TRegistryStore store(File);
        if (!store.OpenKey(LM, "Kill", true)) _exit(1);
        for (uint32_t i = 0;; ++i) {
            if (!store.WriteDWord(LM, "Kill", "V" + std::to_string(i), i)) _exit(2);
            if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(3);
        }
    }
    close(pipeFds[1]);
    uint32_t last = 0;
    int confirmed = 0;
    while (confirmed < 100 && read(pipeFds[0], &last, sizeof last) == sizeof last) ++confirmed;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (read(pipeFds[0], &last, sizeof last) == sizeof last) ++confirmed;
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended early with " << WEXITSTATUS(status);
    ASSERT_GE(confirmed, 100);
    for (uint32_t i = 0; i <= last; ++i) ASSERT_EQ(Store.ReadDWord(LM, "Kill", "V" + std::to_string(i)), i);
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
