// Drives the real fcreg program against a throw-away registry file.
#include "ChildProcessTestSupport.h"
#include "TestFiles.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Read to copy this process's environment into the child's.
extern char** environ;

using namespace fc;
using namespace fc::test;

namespace {

class FcregTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(Tool.c_str(), X_OK) != 0) GTEST_SKIP() << Tool << " is not built (build the fcreg target)";
        // The state folder does not exist beforehand, so the first write must create it.
        File = Dir.Path + "/state/registry.db";
    }

    // Runs fcreg with the given arguments; with useFile, "--registry FILE" comes first.
    TProgramResult Run(std::vector<String> args, bool useFile = true, std::vector<String> env = {})
    {
        // --registry FILE comes before the command; with useFile false a test gives its own option
        // or none.
        if (useFile) args.insert(args.begin(), {"--registry", File});
        args.insert(args.begin(), Tool);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<String> envStrings;
        // An inherited FIELDCASTER_REGISTRY is dropped (rfind at 0 is a prefix test), so only the
        // env argument can name a file through the environment.
        for (char** e = environ; *e; ++e)
            if (String(*e).rfind("FIELDCASTER_REGISTRY=", 0) != 0) envStrings.push_back(*e);
        for (auto& e : env) envStrings.push_back(e);
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        // The same two files are reused and truncated on every run.
        String out = Dir.Path + "/out", err = Dir.Path + "/err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        TProgramResult r;
        int rc = posix_spawn(&pid, Tool.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn returns a default TProgramResult.
        if (rc != 0) return r;
        int status = 0;
        // Waits with no timeout, unlike TRunningTool.
        waitpid(pid, &status, 0);
        // A child killed by a signal reports -1 here.
        r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Out = ReadAll(out);
        r.Err = ReadAll(err);
        return r;
    }

    String Tool = ProgramBesideTest("fcreg");
    TTempDir Dir{"fcreg-e2e"};
    String File;
};

} // namespace

TEST_F(FcregTest, SetThenGetEachType)
{
    struct Case {
        const char* Type;
        const char* Data;
        const char* Printed;
    } cases[] = {
        {"sz", "Tervalon Field Caster", "Tervalon Field Caster"},
        {"sz", "", ""},
        {"expand_sz", "%HOME%\\x", "%HOME%\\x"},
        {"dword", "5000", "5000"},
        {"dword", "0x10", "16"},
        {"dword", "4294967295", "4294967295"},
        {"dword", "-1", "4294967295"},
        {"qword", "18446744073709551615", "18446744073709551615"},
        {"qword", "0x100000000", "4294967296"},
        {"binary", "00FFa0", "00ffa0"},
        {"binary", "", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(String(c.Type) + " " + c.Data);
        // Each case gets a fresh name (V0, V1, …) so no case overwrites another. Examples: dword
        // "-1" reads back as 4294967295, "0x10" as 16, and binary hex comes back in lowercase.
        String name = "V" + std::to_string(i++);
        auto set = Run({"set", "HKLM\\Software\\Tervalon\\Global", name, c.Type, c.Data});
        ASSERT_EQ(set.Code, 0) << set.Err;
        auto get = Run({"get", "HKLM\\Software\\Tervalon\\Global", name});
        EXPECT_EQ(get.Code, 0) << get.Err;
        // The output must be exactly the data plus a newline, so an empty string prints just "\n".
        EXPECT_EQ(get.Out, String(c.Printed) + "\n");
    }
}

TEST_F(FcregTest, ListShowsSubKeysThenValues)
{
    ASSERT_EQ(Run({"set", "HKLM\\Software\\App\\Stream", "Port", "dword", "8000"}).Code, 0);
    ASSERT_EQ(Run({"set", "HKLM\\Software\\App\\Admin", "Port", "dword", "8001"}).Code, 0);
    ASSERT_EQ(Run({"set", "HKLM\\Software\\App", "Name", "sz", "two words"}).Code, 0);
    ASSERT_EQ(Run({"set", "HKLM\\Software\\App", "Key", "binary", "0a0b"}).Code, 0);
    ASSERT_EQ(Run({"set", "HKLM\\Software\\App", "Big", "qword", "7"}).Code, 0);
    // The long hive name and any letter case both reach the same key. Subkeys print first, Admin
    // before Stream even though Stream was made first. Values then follow in the order they were
    // set, as "name type data".
    auto list = Run({"list", "HKEY_LOCAL_MACHINE\\software\\APP"});
    EXPECT_EQ(list.Code, 0) << list.Err;
    EXPECT_EQ(list.Out, "Admin\nStream\nName sz two words\nKey binary 0a0b\nBig qword 7\n");

    // A hive root with nothing in it lists as empty output with exit code 0.
    auto empty = Run({"list", "HKCU\\"});
    EXPECT_EQ(empty.Code, 0);
    EXPECT_EQ(empty.Out, "");
}

TEST_F(FcregTest, NamesMatchWithoutCaseAndHivesAreSeparate)
{
    ASSERT_EQ(Run({"set", "HKCU\\Software\\Tervalon", "Activate", "dword", "1"}).Code, 0);
    // The differently cased key and name overwrite the same value. The listing below still shows
    // the spelling "Activate" used the first time.
    ASSERT_EQ(Run({"set", "hkey_current_user\\SOFTWARE\\tervalon", "ACTIVATE", "dword", "0"}).Code, 0);
    auto get = Run({"get", "HKEY_CURRENT_USER\\software\\Tervalon", "activate"});
    EXPECT_EQ(get.Out, "0\n");
    EXPECT_EQ(Run({"list", "HKCU\\Software\\Tervalon"}).Out, "Activate dword 0\n");
    // Under HKLM the HKCU value does not exist, so the get exits with 1.
    EXPECT_EQ(Run({"get", "HKLM\\Software\\Tervalon", "Activate"}).Code, 1);
}

TEST_F(FcregTest, DeleteValueAndWholeKeys)
{
    ASSERT_EQ(Run({"set", "HKLM\\A\\B\\C", "V", "sz", "x"}).Code, 0);
    ASSERT_EQ(Run({"set", "HKLM\\A", "V", "sz", "y"}).Code, 0);
    ASSERT_EQ(Run({"set", "HKLM\\A2", "V", "sz", "z"}).Code, 0);
    // The value name matches without case. Deleting the key then removes its subkeys too, but
    // leaves A2, whose name merely starts with "A".
    EXPECT_EQ(Run({"delete", "HKLM\\A", "v"}).Code, 0);
    EXPECT_EQ(Run({"get", "HKLM\\A", "V"}).Code, 1);
    EXPECT_EQ(Run({"delete", "HKLM\\A"}).Code, 0);
    EXPECT_EQ(Run({"list", "HKLM\\A\\B\\C"}).Code, 1);
    EXPECT_EQ(Run({"list", "HKLM"}).Out, "A2\n");
}

TEST_F(FcregTest, ExitCodes)
{
    ASSERT_EQ(Run({"set", "HKLM\\K", "V", "dword", "1"}).Code, 0);
    struct Case {
        // Exit code 1 is for something that does not exist and 2 for a refused command line. Every
        // failure must also print something to stderr.
        std::vector<String> Args;
        int Code;
    } cases[] = {
        {{"get", "HKLM\\K", "Missing"}, 1},
        {{"get", "HKLM\\Missing", "V"}, 1},
        {{"list", "HKLM\\Missing"}, 1},
        {{"delete", "HKLM\\Missing"}, 1},
        {{"delete", "HKLM\\K", "Missing"}, 1},
        {{"delete", "HKLM\\Missing", "V"}, 1},
        {{}, 2},
        {{"frobnicate", "HKLM\\K"}, 2},
        {{"get", "HKLM\\K"}, 2},
        {{"get", "HKLM\\K", "V", "extra"}, 2},
        {{"list"}, 2},
        {{"delete", "HKLM\\K", "V", "extra"}, 2},
        {{"get", "HKCR\\K", "V"}, 2},
        {{"get", "Software\\K", "V"}, 2},
        {{"set", "HKLM\\K", "V", "multi_sz", "x"}, 2},
        {{"set", "HKLM\\K", "V", "dword", "abc"}, 2},
        {{"set", "HKLM\\K", "V", "dword", "4294967296"}, 2},
        {{"set", "HKLM\\K", "V", "dword", "-2147483649"}, 2},
        {{"set", "HKLM\\K", "V", "qword", "18446744073709551616"}, 2},
        {{"set", "HKLM\\K", "V", "binary", "abc"}, 2},
        {{"set", "HKLM\\K", "V", "binary", "zz"}, 2},
        {{"delete", "HKLM"}, 2},
        {{"delete", "HKCU\\"}, 2},
    };
    for (const auto& c : cases) {
        String shown;
        for (const auto& a : c.Args) shown += a + " ";
        SCOPED_TRACE(shown);
        auto r = Run(c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        if (c.Code != 0) {
            EXPECT_FALSE(r.Err.empty());
        }
    }
    // --registry with no path is refused with 2; useFile is false so the fixture adds no file
    // option of its own.
    EXPECT_EQ(Run({"--registry"}, false).Code, 2);
    // Refused arguments change nothing.
    EXPECT_EQ(Run({"get", "HKLM\\K", "V"}).Out, "1\n");
}

TEST_F(FcregTest, CreatesAPrivateFileInMissingFolders)
{
    ASSERT_EQ(Run({"set", "HKLM\\K", "V", "sz", "x"}).Code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(File.c_str(), &st), 0);
    // Only the permission bits are compared: the new file must be 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FcregTest, TheEnvironmentNamesTheFileWithoutTheOption)
{
    String other = Dir.Path + "/env.db";
    // useFile is false, so only FIELDCASTER_REGISTRY names the file. The write is then read back
    // in-process from that file.
    ASSERT_EQ(Run({"set", "HKLM\\K", "V", "sz", "from env"}, false, {"FIELDCASTER_REGISTRY=" + other}).Code, 0);
    TRegistryStore store(other);
    EXPECT_EQ(store.ReadString(THive::LocalMachine, "K", "V"), "from env");
}

// A running program and the tool share the file: each sees the other's latest write.
TEST_F(FcregTest, SharesTheFileWithARunningProgram)
{
    // This store stays open in the test process while fcreg runs three times against the same
    // file, once reading, once writing and once deleting.
    TRegistryStore store(File);
    ASSERT_TRUE(store.OpenKey(THive::LocalMachine, "Software\\Tervalon\\Global\\Handles", true));
    ASSERT_TRUE(store.WriteDWord(THive::LocalMachine, "Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", 100));
    EXPECT_EQ(Run({"get", "HKLM\\Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle"}).Out, "100\n");
    ASSERT_EQ(Run({"set", "HKLM\\Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", "dword", "200"}).Code, 0);
    EXPECT_EQ(store.ReadDWord(THive::LocalMachine, "Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle"), 200u);
    ASSERT_EQ(Run({"delete", "HKLM\\Software\\Tervalon"}).Code, 0);
    EXPECT_FALSE(store.KeyExists(THive::LocalMachine, "Software\\Tervalon"));
}

// A backup is a whole store standing alone (no file beside it), taken while another program holds a write open;
// one of nothing, or to a folder that is not there, is refused and leaves nothing behind.
TEST_F(FcregTest, BackupCopiesTheLiveStoreWhole)
{
    ASSERT_EQ(Run({"set", "HKLM\\Software\\Test", "Kept", "sz", "before"}).Code, 0);
    TRegistryStore writer(File);
    const String copy = Dir.Path + "/copy.db";
    bool ran = false;
    // The backup runs while this change is open and holds an unwritten "uncommitted" value. The
    // copy must read "before", so only committed data is copied.
    ASSERT_TRUE(writer.Change([&] {
        ran = true;
        EXPECT_TRUE(writer.WriteString(THive::LocalMachine, "Software\\Test", "Kept", "uncommitted"));
        const TProgramResult backup = Run({"backup", copy});
        EXPECT_EQ(backup.Code, 0) << backup.Err;
        return true;
    }));
    ASSERT_TRUE(ran);
    // The copy must have no "-wal" file beside it; it stands alone.
    EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));
    EXPECT_EQ(TRegistryStore(copy).ReadString(THive::LocalMachine, "Software\\Test", "Kept"), String("before"));

    const struct {
        std::vector<String> Args;
        bool UseFile;
        int Code;
        // Said is a fragment that stderr must contain.
        const char* Said;
    } refused[] = {
        {{"backup"}, true, 2, "wrong number of arguments for backup"},
        {{"--registry", Dir.Path + "/none.db", "backup", Dir.Path + "/c2.db"}, false, 1, "holds nothing to copy"},
        {{"backup", Dir.Path + "/missing/c3.db"}, true, 1, "No such file or directory"},
    };
    for (const auto& r : refused) {
        const TProgramResult result = Run(r.Args, r.UseFile);
        EXPECT_EQ(result.Code, r.Code) << r.Said;
        EXPECT_NE(result.Err.find(r.Said), String::npos) << result.Err;
    }
    // Neither failed backup may leave behind the source file it found empty or the copy it would
    // have written.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path + "/none.db"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path + "/c2.db"));
}
