/*
 * Tests TConfig over two backends: a registry store kept in a file, and an INI file. ConfigTest
 * gives each test its own registry file, points the process-wide store at it for the free
 * ReadMachineOrUser functions, and opens a second store, Outside, on the same file to see what
 * actually reached it. A TConfig is opened on a key or file path, optionally narrowed to a
 * section, then read or written; reads that cannot be served give the caller's default, and a
 * refused change returns false. IniConfigTest needs no store, since the INI path is the Open
 * argument.
 */
#include "UTConfig.h"

#include "TestBytes.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace fc;

namespace {

using test::Bytes;
using test::ChildSkip;
using test::RunReadOnlyChild;
using test::TTempDir;

constexpr THive LM = THive::LocalMachine;
constexpr THive CU = THive::CurrentUser;
const String GlobalKey = "Software\\Tervalon\\Global";

// Each test has its own registry file; the process-wide store (used by the free functions) points
// at it too.
class ConfigTest : public ::testing::Test {
protected:
    // The free functions read through the process-wide store, so it is pointed at this test's file
    // and cleared again afterwards.
    ConfigTest() { TRegistryStore::Default().SetPath(File); }
    ~ConfigTest() override { TRegistryStore::Default().SetPath({}); }

    TTempDir Dir{"fcconfig"};
    String File = Dir.Path + "/reg.db";
    TRegistryStore Store{File};
    // Another view of the same file, as another process has it.
    TRegistryStore Outside{File};
};

} // namespace

TEST_F(ConfigTest, NothingOpenGivesDefaultsAndRefusesWrites)
{
    // Both backends must behave alike before Open: every read gives its default, the name lists
    // are emptied rather than left as they were, and every change returns false.
    for (auto type : {ctRegistry, ctIniFile}) {
        TConfig c(type, Store);
        EXPECT_FALSE(c.Opened());
        EXPECT_EQ(c.ReadString("S", "def"), "def");
        EXPECT_EQ(c.ReadInteger("I", -5), -5);
        EXPECT_TRUE(c.ReadBoolean("B", true));
        EXPECT_EQ(c.ReadFloat("F", 2.5), 2.5);
        EXPECT_EQ(c.ReadBytes("Y", Bytes({9})), Bytes({9}));
        TStringArray list{"stale"};
        c.ReadValueNames(list);
        EXPECT_TRUE(list.empty());
        list = {"stale"};
        c.ReadSectionNames(list);
        EXPECT_TRUE(list.empty());
        EXPECT_FALSE(c.WriteString("S", "x"));
        EXPECT_FALSE(c.WriteInteger("I", 1));
        EXPECT_FALSE(c.DeleteValue("S"));
        EXPECT_FALSE(c.OpenSection("Sec", true));
        EXPECT_FALSE(c.SectionExists("Sec"));
        EXPECT_FALSE(c.DeleteSection("Sec"));
    }
}

TEST_F(ConfigTest, RegistryValuesRoundTripWithRegistryTypes)
{
    TConfig c(ctRegistry, Store);
    ASSERT_TRUE(c.Open(GlobalKey, true));
    EXPECT_TRUE(c.WriteString("Name", "Câmera 1"));
    EXPECT_TRUE(c.WriteInteger("Count", -7));
    EXPECT_TRUE(c.WriteBoolean("On", true));
    EXPECT_TRUE(c.WriteBoolean("Off", false));
    EXPECT_TRUE(c.WriteFloat("Ratio", 0.1));
    EXPECT_TRUE(c.WriteBytes("Blob", Bytes({0, 1, 0xFF})));
    EXPECT_TRUE(c.WriteBytes("Nothing", {}));

    // Value names are matched without regard to case.
    EXPECT_EQ(c.ReadString("name", ""), "Câmera 1");
    EXPECT_EQ(c.ReadInteger("COUNT", 0), -7);
    EXPECT_TRUE(c.ReadBoolean("On", false));
    EXPECT_FALSE(c.ReadBoolean("Off", true));
    EXPECT_EQ(c.ReadFloat("Ratio", 0), 0.1);
    EXPECT_EQ(c.ReadBytes("Blob", {}), Bytes({0, 1, 0xFF}));
    // An empty value is read back as empty bytes, not as the default.
    EXPECT_EQ(c.ReadBytes("Nothing", Bytes({5})), TBytes{});

    // What another program (or fcreg) finds in the file.
    EXPECT_EQ(Outside.ReadValue(LM, GlobalKey, "Name")->Type, REG_SZ);
    // -7 is stored as a 32-bit dword in two's complement: 2^32 - 7 = 0xFFFFFFF9.
    EXPECT_EQ(Outside.ReadDWord(LM, GlobalKey, "Count"), 0xFFFFFFF9u);
    EXPECT_EQ(Outside.ReadDWord(LM, GlobalKey, "On"), 1u);
    EXPECT_EQ(Outside.ReadDWord(LM, GlobalKey, "Off"), 0u);
    // A float is stored as an 8-byte binary value.
    EXPECT_EQ(Outside.ReadBinary(LM, GlobalKey, "Ratio")->size(), 8u);
    EXPECT_EQ(Outside.ReadValue(LM, GlobalKey, "Blob")->Type, REG_BINARY);
}

TEST_F(ConfigTest, RegistryReadsOfAnotherTypeGiveTheDefault)
{
    ASSERT_TRUE(Outside.OpenKey(LM, GlobalKey, true));
    ASSERT_TRUE(Outside.WriteString(LM, GlobalKey, "Text", "123"));
    ASSERT_TRUE(Outside.WriteString(LM, GlobalKey, "Expand", "%X%", REG_EXPAND_SZ));
    ASSERT_TRUE(Outside.WriteDWord(LM, GlobalKey, "Number", 5));
    ASSERT_TRUE(Outside.WriteQWord(LM, GlobalKey, "Wide", 5));
    ASSERT_TRUE(Outside.WriteBinary(LM, GlobalKey, "Four", Bytes({1, 2, 3, 4})));

    TConfig c(ctRegistry, Store);
    ASSERT_TRUE(c.Open(GlobalKey, false));
    // A text is not converted, even when it reads as a number.
    EXPECT_EQ(c.ReadInteger("Text", 42), 42);
    EXPECT_TRUE(c.ReadBoolean("Text", true));
    EXPECT_EQ(c.ReadBytes("Text", Bytes({7})), Bytes({7})); // not a zero-filled array
    EXPECT_EQ(c.ReadString("Number", "d"), "d");
    // A qword is not narrowed to an integer.
    EXPECT_EQ(c.ReadInteger("Wide", 42), 42);
    EXPECT_EQ(c.ReadFloat("Four", 1.5), 1.5); // a float is exactly eight bytes
    EXPECT_EQ(c.ReadFloat("Number", 1.5), 1.5);
    // An expandable string is read as text, with its %X% left unexpanded.
    EXPECT_EQ(c.ReadString("Expand", "d"), "%X%");
    EXPECT_EQ(c.ReadInteger("Missing", 42), 42);
}

TEST_F(ConfigTest, OpenTrimsTheTrailingDelimiterAndRefusesEmptyPaths)
{
    TConfig c(ctRegistry, Store);
    // The trailing delimiter is dropped, so Path() and the stored key are GlobalKey itself.
    ASSERT_TRUE(c.Open(GlobalKey + "\\", true));
    EXPECT_EQ(c.Path(), GlobalKey);
    ASSERT_TRUE(c.WriteInteger("V", 3));
    EXPECT_EQ(Outside.ReadDWord(LM, GlobalKey, "V"), 3u);

    // A path that is empty, or becomes empty once its delimiter is trimmed, is refused and leaves
    // nothing open.
    EXPECT_FALSE(c.Open("", true));
    EXPECT_FALSE(c.Opened());
    EXPECT_FALSE(c.Open("\\", true));
    // Opening without creation fails on a missing key and does not create it; after these failures
    // Path() is empty.
    EXPECT_FALSE(c.Open("Software\\Missing", false));
    EXPECT_FALSE(Outside.KeyExists(LM, "Software\\Missing"));
    EXPECT_EQ(c.Path(), "");
    ASSERT_TRUE(c.Open(GlobalKey, false));
    // Close clears both the open key and its path, and later reads fall back to their defaults.
    c.Close();
    EXPECT_FALSE(c.Opened());
    EXPECT_EQ(c.Path(), "");
    EXPECT_EQ(c.ReadInteger("V", 0), 0);
}

TEST_F(ConfigTest, SectionsAreSubKeys)
{
    TConfig c(ctRegistry, Store);
    ASSERT_TRUE(c.Open("Software\\App", true));
    // Without creation a missing section is not opened, and no section is left marked as open.
    EXPECT_FALSE(c.OpenSection("Stream", false));
    EXPECT_FALSE(c.SectionOpened());
    ASSERT_TRUE(c.OpenSection("Stream", true));
    EXPECT_EQ(c.Section(), "Stream");
    ASSERT_TRUE(c.WriteInteger("Port", 8000));
    // The section is stored as a sub-key of the open key, Software\App\Stream.
    EXPECT_EQ(Outside.ReadDWord(LM, "Software\\App\\Stream", "Port"), 8000u);
    EXPECT_EQ(c.ReadInteger("Port", 0), 8000);

    // With a section open, the section calls refuse to act on the key's other sub-keys.
    EXPECT_FALSE(c.SectionExists("Stream"));
    EXPECT_FALSE(c.DeleteSection("Stream"));
    EXPECT_TRUE(Outside.KeyExists(LM, "Software\\App\\Stream"));

    // Reopening the key drops the open section, so the section calls act on its sub-keys again.
    ASSERT_TRUE(c.Open("Software\\App", false));
    EXPECT_FALSE(c.SectionOpened());
    EXPECT_TRUE(c.SectionExists("stream"));
    EXPECT_FALSE(c.SectionExists("Other"));
    // An empty section name is refused by both calls, so DeleteSection cannot delete the open key
    // itself.
    EXPECT_FALSE(c.SectionExists(""));
    EXPECT_FALSE(c.DeleteSection(""));
    EXPECT_TRUE(Outside.KeyExists(LM, "Software\\App"));
    TStringArray names;
    c.ReadSectionNames(names);
    EXPECT_EQ(names, TStringArray{"Stream"});
    EXPECT_TRUE(c.DeleteSection("Stream"));
    EXPECT_FALSE(Outside.KeyExists(LM, "Software\\App\\Stream"));
}

TEST_F(ConfigTest, OpenSectionRecreatesAKeyDeletedFromOutside)
{
    TConfig c(ctRegistry, Store);
    ASSERT_TRUE(c.Open("Software\\App", true));
    // Outside deletes the key while c still has it open.
    ASSERT_TRUE(Outside.DeleteKey(LM, "Software\\App"));
    // Writes to the vanished key are reported, not silently lost.
    EXPECT_FALSE(c.WriteInteger("V", 1));
    EXPECT_EQ(c.ReadInteger("V", 9), 9);
    // Opening a section with creation makes the missing key again along with its sub-key.
    ASSERT_TRUE(c.OpenSection("Section", true));
    EXPECT_TRUE(Outside.KeyExists(LM, "Software\\App\\Section"));
    EXPECT_TRUE(c.WriteInteger("V", 1));
}

TEST_F(ConfigTest, ValueNamesAndDeleteValue)
{
    TConfig c(ctRegistry, Store);
    ASSERT_TRUE(c.Open("Software\\App", true));
    ASSERT_TRUE(c.WriteString("B", "x"));
    ASSERT_TRUE(c.WriteInteger("A", 1));
    TStringArray names;
    c.ReadValueNames(names);
    // Names come in the order they were written, not sorted.
    EXPECT_EQ(names, (TStringArray{"B", "A"}));
    EXPECT_TRUE(c.DeleteValue("b"));
    // Once the value is deleted, a second delete of it reports false.
    EXPECT_FALSE(c.DeleteValue("b"));
    c.ReadValueNames(names);
    EXPECT_EQ(names, TStringArray{"A"});
}

// A batch's writes, keys and deletes reach the file together at Commit, or not at all.
TEST_F(ConfigTest, ABatchIsStoredWholeAtCommitOrNotAtAll)
{
    {
        TConfig c(ctRegistry, Store);
        // Software\Old is created with a value so that each batch below has a section to delete.
        ASSERT_TRUE(c.Open("Software\\Old", true) && c.WriteString("Gone", "x"));
    }
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "committed");
        TConfig c(ctRegistry, Store);
        // The batch starts before Open, so even the key and the section created below wait for
        // Commit.
        c.BeginBatch();
        ASSERT_TRUE(c.Open(GlobalKey, true));
        ASSERT_TRUE(c.OpenSection("Section", true));
        EXPECT_TRUE(c.WriteString("S", "text"));
        EXPECT_TRUE(c.WriteInteger("I", -3));
        EXPECT_TRUE(c.WriteFloat("F", 1.5));
        EXPECT_TRUE(c.WriteBytes("Y", Bytes({1, 2})));
        ASSERT_TRUE(c.Open("Software", false));
        EXPECT_TRUE(c.DeleteSection("Old"));
        // Nothing reaches the file before Commit; reads see the file.
        EXPECT_FALSE(Outside.KeyExists(LM, GlobalKey));
        // The queued DeleteSection has not happened yet, so the file still has Old.
        EXPECT_TRUE(c.SectionExists("Old"));
        if (refused) {
            // The last change asks for a key that is not there: the whole batch goes.
            ASSERT_TRUE(c.Open("Software\\Old", false));
            ASSERT_TRUE(Outside.DeleteKey(LM, "Software\\Old"));
            // The write is only queued, so it reports true even though its key is gone.
            EXPECT_TRUE(c.WriteString("Late", "x"));
            // Commit finds the key missing and drops every change, including those made earlier in
            // the batch.
            EXPECT_FALSE(c.Commit());
            EXPECT_FALSE(Outside.KeyExists(LM, GlobalKey));
            // Old is recreated so the committed round has it to delete.
            ASSERT_TRUE(Outside.OpenKey(LM, "Software\\Old", true));
            ASSERT_TRUE(Outside.WriteString(LM, "Software\\Old", "Gone", "x"));
            continue;
        }
        ASSERT_TRUE(c.Commit());
        const String section = GlobalKey + "\\Section";
        EXPECT_EQ(Outside.ReadString(LM, section, "S"), "text");
        // -3 is read back as its 32-bit two's complement pattern.
        EXPECT_EQ(Outside.ReadDWord(LM, section, "I"), static_cast<uint32_t>(-3));
        EXPECT_EQ(Outside.ReadBinary(LM, section, "Y"), Bytes({1, 2}));
        EXPECT_FALSE(Outside.KeyExists(LM, "Software\\Old"));
        // Committed, the object writes straight to the file again.
        ASSERT_TRUE(c.Open(GlobalKey, true));
        EXPECT_TRUE(c.WriteString("Direct", "d"));
        EXPECT_EQ(Outside.ReadString(LM, GlobalKey, "Direct"), "d");
        // With no batch open, Commit returns false.
        EXPECT_FALSE(c.Commit());
    }
}

TEST_F(ConfigTest, RootKeySelectsTheHive)
{
    TConfig c(ctRegistry, Store);
    // The current-user hive is chosen before Open, and the key and value go there, not to the
    // machine hive.
    c.SetRootKey(CU);
    ASSERT_TRUE(c.Open("Software\\App", true));
    ASSERT_TRUE(c.WriteInteger("V", 5));
    EXPECT_EQ(Outside.ReadDWord(CU, "Software\\App", "V"), 5u);
    EXPECT_FALSE(Outside.KeyExists(LM, "Software\\App"));
    // Changing the root closes the key.
    c.SetRootKey(LM);
    EXPECT_FALSE(c.Opened());
}

TEST_F(ConfigTest, MachineOrUserReadsTheMachineHiveFirst)
{
    ASSERT_TRUE(Outside.OpenKey(LM, "Software\\Tervalon\\Global\\Handles", true));
    ASSERT_TRUE(Outside.OpenKey(CU, "Software\\Tervalon\\Global\\Handles", true));
    ASSERT_TRUE(Outside.WriteDWord(CU, "Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", 50));
    // The machine key opens, so its missing value gives the default without looking at the user hive.
    EXPECT_EQ(ReadMachineOrUserInteger("Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", 1000), 1000);
    // With the value present in the machine hive, its 20 wins over the user hive's 50.
    ASSERT_TRUE(Outside.WriteDWord(LM, "Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", 20));
    EXPECT_EQ(ReadMachineOrUserInteger("Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", 1000), 20);

    // Neither hive has the Drivers key, so the default of true comes back.
    EXPECT_TRUE(ReadMachineOrUserBoolean("Software\\Tervalon\\Drivers", "MaintenanceMode", true));
    // Reading creates the machine key, as opening with creation does.
    EXPECT_TRUE(Outside.KeyExists(LM, "Software\\Tervalon\\Drivers"));
    ASSERT_TRUE(Outside.WriteDWord(LM, "Software\\Tervalon\\Drivers", "MaintenanceMode", 0));
    EXPECT_FALSE(ReadMachineOrUserBoolean("Software\\Tervalon\\Drivers", "MaintenanceMode", true));
}

TEST_F(ConfigTest, MachineOrUserFallsBackWhenTheMachineKeyCannotBeOpened)
{
    ASSERT_TRUE(Outside.OpenKey(CU, "Software\\Tervalon\\Global\\ServicesAnnouncement", true));
    ASSERT_TRUE(Outside.WriteDWord(CU, "Software\\Tervalon\\Global\\ServicesAnnouncement", "Activate", 0));
    // Every store in this process is moved off File before File is made readable only by its owner
    // (mode 0400).
    Outside.SetPath(Dir.Path + "/released.db");
    Store.SetPath(Dir.Path + "/released.db");
    TRegistryStore::Default().SetPath(Dir.Path + "/released.db");
    ASSERT_EQ(::chmod(File.c_str(), 0400), 0);

    // The machine key is missing and a read-only file cannot create it; the user key exists.
    int result = RunReadOnlyChild(File, [&] {
        // Inside the child, which is given File, the process-wide store is pointed back at File;
        // each failing check returns its own number for the assertion below.
        TRegistryStore::Default().SetPath(File);
        // The machine key is missing and cannot be created, so the user hive's Activate of 0 gives
        // false.
        if (ReadMachineOrUserBoolean("Software\\Tervalon\\Global\\ServicesAnnouncement", "Activate", true)) return 1;
        // A key found in neither hive gives the default.
        if (ReadMachineOrUserInteger("Software\\Nowhere", "X", 77) != 77) return 2;
        TConfig c(ctRegistry);
        c.SetRootKey(CU);
        // An existing key opens without creation even though the file is read-only.
        if (!c.Open("Software\\Tervalon", false)) return 3;
        if (c.WriteInteger("V", 1)) return 4; // a refused write is reported
        return 0;
    });
    if (result == ChildSkip) GTEST_SKIP() << "cannot make a read-only file for this process";
    EXPECT_EQ(result, 0) << "failed check " << result;
}

TEST_F(ConfigTest, MachineOrUserGivesTheDefaultWhenNoHiveOpens)
{
    // A regular file stands where the store's folder would be, so no path under it can be opened.
    String blocker = Dir.Path + "/file";
    std::ofstream(blocker) << "x";
    TRegistryStore::Default().SetPath(blocker + "/reg.db");
    EXPECT_EQ(ReadMachineOrUserInteger("Software\\Tervalon\\Global\\Handles", "MaxMsgPerHandle", 1234), 1234);
    // Asking with both true and false shows that the value comes from the default, not from
    // anything stored.
    EXPECT_TRUE(ReadMachineOrUserBoolean("Software\\Tervalon\\Global\\ServicesAnnouncement", "Activate", true));
    EXPECT_FALSE(ReadMachineOrUserBoolean("Software\\Tervalon\\Global\\ServicesAnnouncement", "Activate", false));
}

class IniConfigTest : public ::testing::Test {
protected:
    TTempDir Dir{"fcconfig"};
    String File = Dir.Path + "/settings.ini";
};

TEST_F(IniConfigTest, OpenNeedsTheFileOrCreatesIt)
{
    TConfig c(ctIniFile);
    // Without creation a missing file fails and is not created.
    EXPECT_FALSE(c.Open(File, false));
    EXPECT_FALSE(std::filesystem::exists(File));
    ASSERT_TRUE(c.Open(File, true));
    EXPECT_TRUE(std::filesystem::exists(File));
    EXPECT_EQ(c.Path(), File);
    EXPECT_FALSE(c.Open(Dir.Path, true)); // a folder is not an INI file
    EXPECT_FALSE(c.Open("", true));
}

TEST_F(IniConfigTest, ValuesRoundTripThroughTheFile)
{
    {
        TConfig c(ctIniFile);
        ASSERT_TRUE(c.Open(File, true));
        ASSERT_TRUE(c.OpenSection("Main", true));
        EXPECT_TRUE(c.WriteString("Name", "Câmera"));
        EXPECT_TRUE(c.WriteInteger("Count", -7));
        EXPECT_TRUE(c.WriteBoolean("On", true));
        EXPECT_TRUE(c.WriteFloat("Ratio", 0.1));
        EXPECT_TRUE(c.WriteBytes("Blob", Bytes({0, 0xAB, 0xFF})));
        ASSERT_TRUE(c.OpenSection("Other", true));
        EXPECT_TRUE(c.WriteInteger("Count", 3));
    }
    // The first object has gone out of scope, so this one reads what was saved to the file.
    TConfig c(ctIniFile);
    ASSERT_TRUE(c.Open(File, false));
    // Section and value names are matched without regard to case.
    ASSERT_TRUE(c.OpenSection("MAIN", false));
    EXPECT_EQ(c.ReadString("name", ""), "Câmera");
    EXPECT_EQ(c.ReadInteger("Count", 0), -7);
    EXPECT_TRUE(c.ReadBoolean("On", false));
    EXPECT_EQ(c.ReadFloat("Ratio", 0), 0.1);
    EXPECT_EQ(c.ReadBytes("Blob", {}), Bytes({0, 0xAB, 0xFF}));
    ASSERT_TRUE(c.OpenSection("Other", false));
    EXPECT_EQ(c.ReadInteger("Count", 0), 3);
    TStringArray names;
    c.ReadSectionNames(names);
    // Section names come in the order they appear in the file.
    EXPECT_EQ(names, (TStringArray{"Main", "Other"}));
    c.ReadValueNames(names);
    // For an INI file the list holds each entry's whole line, name=value, not just the name.
    EXPECT_EQ(names, TStringArray{"Count=3"});
}

TEST_F(IniConfigTest, ReadsOfTextsThatDoNotParseGiveTheDefault)
{
    // Top comes before any section, Word and Space have spaces around the equals sign, and the
    // other values test what each kind of read accepts.
    std::ofstream(File) << "; comment\nTop=1\n[S]\nWord = abc\nHex=0x1F\nDollar=$10\nOdd=ABC\nNum=12\nBig=99999999999\n"
                           "Space = 5 \nFloat=1e3\n";
    TConfig c(ctIniFile);
    ASSERT_TRUE(c.Open(File, false));
    EXPECT_EQ(c.ReadInteger("Top", 0), 1); // before any section: the unnamed one
    ASSERT_TRUE(c.OpenSection("S", false));
    EXPECT_EQ(c.ReadString("Word", ""), "abc");
    // abc is not a number, so the integer, boolean, float and bytes reads all give their defaults.
    EXPECT_EQ(c.ReadInteger("Word", 4), 4);
    EXPECT_TRUE(c.ReadBoolean("Word", true));
    EXPECT_EQ(c.ReadFloat("Word", 2.5), 2.5);
    EXPECT_EQ(c.ReadBytes("Word", Bytes({1})), Bytes({1}));
    // ABC has an odd count of hex digits and cannot make whole bytes, so the default comes back.
    EXPECT_EQ(c.ReadBytes("Odd", Bytes({1})), Bytes({1}));
    // 99999999999 is past the 32-bit range, so the default comes back.
    EXPECT_EQ(c.ReadInteger("Big", 4), 4);
    // Both 0x1F and $10 are read as hex: 31 and 16.
    EXPECT_EQ(c.ReadInteger("Hex", 0), 31);
    EXPECT_EQ(c.ReadInteger("Dollar", 0), 16);
    // The spaces around 5 are trimmed before parsing.
    EXPECT_EQ(c.ReadInteger("Space", 0), 5);
    // A bytes read takes the text as hex pairs: 12 becomes the single byte 0x12.
    EXPECT_EQ(c.ReadBytes("Num", {}), Bytes({0x12}));
    // Exponent notation is accepted: 1e3 is 1000.
    EXPECT_EQ(c.ReadFloat("Float", 0), 1000.0);
    EXPECT_EQ(c.ReadString("Missing", "d"), "d");
}

TEST_F(IniConfigTest, DeleteValueAndSections)
{
    TConfig c(ctIniFile);
    ASSERT_TRUE(c.Open(File, true));
    ASSERT_TRUE(c.OpenSection("A", true));
    ASSERT_TRUE(c.WriteString("X", "1"));
    ASSERT_TRUE(c.WriteString("Y", "2"));
    // Value names match without regard to case, and a second delete of the same value reports
    // false.
    EXPECT_TRUE(c.DeleteValue("x"));
    EXPECT_FALSE(c.DeleteValue("x"));
    ASSERT_TRUE(c.OpenSection("B", true));
    ASSERT_TRUE(c.WriteString("Z", "3"));
    EXPECT_TRUE(c.SectionExists("a"));
    // Section A is deleted while B is the open section.
    EXPECT_TRUE(c.DeleteSection("A"));
    EXPECT_FALSE(c.SectionExists("A"));

    // A second object over the same file shows that the deletion was saved.
    TConfig again(ctIniFile);
    ASSERT_TRUE(again.Open(File, false));
    TStringArray names;
    again.ReadSectionNames(names);
    EXPECT_EQ(names, TStringArray{"B"});
}

TEST_F(IniConfigTest, AFailedSaveIsReported)
{
    TConfig c(ctIniFile);
    ASSERT_TRUE(c.Open(File, true));
    ASSERT_TRUE(c.WriteString("X", "1"));
    // Removing the folder makes the next save of the file fail, and the write reports it.
    std::filesystem::remove_all(Dir.Path);
    EXPECT_FALSE(c.WriteString("X", "2"));
    EXPECT_EQ(c.ReadString("X", ""), "1"); // reads match what is on disk
}
