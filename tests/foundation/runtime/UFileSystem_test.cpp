/*
 * Tests the file system helpers: sub-folder listings into TZRSDirList, file listings by mask with
 * sizes and dates, TZRSFileHandle opening, writing and seeking, single-step file and folder
 * operations, and the reading of a mount table into drives with labels and display names. The
 * TempFolder fixture gives each test a fresh temporary folder whose Root ends in the delimiter, so
 * names are added to it directly. Entries prints a listing relative to that root. The mount table
 * tests feed text to ParseMounts and TDriveTable, and only the last test reads the running
 * system's drives.
 */
#include "UFileSystem.h"

#include "TestFiles.h"
#include "UFuncoes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace fc;

namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
protected:
    void MakeDirs(std::initializer_list<const char*> paths) const
    {
        // create_directories also makes every missing parent, so one path gives a whole chain.
        for (const char* p : paths) fs::create_directories(Root + p);
    }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line.
    void WriteFile(const String& name, const String& content) const { std::ofstream(Root + name) << content; }
    String ReadFile(const String& name) const
    {
        std::ifstream in(Root + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fc::test::TTempDir Dir{"fcfs"};
    String Root = Dir.Path + "/"; // ends in the delimiter
};

// "parent|name" per entry, parents shown below Root.
std::vector<String> Entries(const TZRSDirList& list, const String& root)
{
    std::vector<String> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        const TZRSDirInfo* e = list.GetItem(i);
        // An entry outside the root is kept but marked with "?", so a wrong parent shows up in the
        // comparison.
        String parent = e->Path.starts_with(root) ? e->Path.substr(root.size()) : "?" + e->Path;
        out.push_back(parent + "|" + e->Name);
    }
    return out;
}

// ---- Sub-folder listings

TEST(TZRSDirList, ItemsOutsideTheListAreNone)
{
    TZRSDirList list;
    EXPECT_EQ(list.GetItem(0), nullptr);
    list.Add("/a/", "b");
    list.Add("/a/", "c");
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetItem(1)->Name, "c");
    // Any index outside 0 to Count-1 gives null rather than failing.
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetItem(2), nullptr);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TempFolder, ListDirectoriesFollowsDepth)
{
    MakeDirs({"A/A1/A2", "B"});
    WriteFile("file.txt", "x");
    WriteFile("A/inner.txt", "x");
    // Depth 0 lists only direct sub-folders, each step down adds one level, -1 has no limit, and
    // -2 lists as 0 does; files are never listed.
    const struct {
        int Depth;
        std::vector<String> Expected;
    } cases[] = {
        {0, {"|A", "|B"}},
        {1, {"|A", "|B", "A/|A1"}},
        {2, {"|A", "|B", "A/|A1", "A/A1/|A2"}},
        {-1, {"|A", "|B", "A/|A1", "A/A1/|A2"}},
        {-2, {"|A", "|B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Depth);
        TZRSDirList list;
        ListDirectories(Root, &list, c.Depth);
        EXPECT_EQ(Entries(list, Root), c.Expected);
    }
}

TEST_F(TempFolder, ListDirectoriesGroupsEachFolderBeforeItsChildren)
{
    MakeDirs({"A/A1", "A/A2", "B/B1"});
    TZRSDirList list;
    ListDirectories(Root, &list, -1);
    // Every direct child comes before any grandchild, level by level.
    EXPECT_EQ(Entries(list, Root), (std::vector<String>{"|A", "|B", "A/|A1", "A/|A2", "B/|B1"}));
}

TEST_F(TempFolder, ListDirectoriesPathFormsGiveTheSameEntries)
{
    MakeDirs({"A", "B"});
    const String bare = Root.substr(0, Root.size() - 1);
    // A bare path, a path with a trailing delimiter, one with surrounding blanks and tab, and one
    // with a doubled delimiter all give the same listing.
    for (const String& path : {bare, Root, "  " + bare + " \t", Root + "/"}) {
        SCOPED_TRACE(path);
        TZRSDirList list;
        ListDirectories(path, &list, 0);
        ASSERT_EQ(list.GetCount(), 2);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(list.GetItem(i)->Path.back(), '/');
        EXPECT_EQ(list.GetItem(0)->Name, "A");
    }
}

TEST_F(TempFolder, ListDirectoriesOrdersNamesLetterCaseAside)
{
    MakeDirs({"b", "C", "a", "B"});
    TZRSDirList list;
    ListDirectories(Root, &list, 0);
    // The order ignores letter case, and of two names that differ only in case the upper case one
    // comes first.
    EXPECT_EQ(Entries(list, Root), (std::vector<String>{"|a", "|B", "|b", "|C"}));
}

TEST_F(TempFolder, ListDirectoriesAppendsAndRefusesWhatIsNoFolder)
{
    MakeDirs({"A"});
    WriteFile("plain", "x");
    TZRSDirList list;
    list.Add("/kept/", "entry");
    // A missing path, a plain file and a null list all add nothing; later listings append after
    // the entries already in the list.
    ListDirectories(Root + "missing", &list, -1);
    ListDirectories(Root + "plain", &list, -1);
    ListDirectories(Root, nullptr, -1);
    ASSERT_EQ(list.GetCount(), 1);
    ListDirectories(Root, &list, 0);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetItem(0)->Name, "entry");
    EXPECT_EQ(list.GetItem(1)->Name, "A");
}

TEST_F(TempFolder, ListDirectoriesFollowsFolderLinksButNotIntoACycle)
{
    MakeDirs({"A/A1", "B"});
    fs::create_directory_symlink(Root + "A", Root + "B/ToA");
    fs::create_directory_symlink(Root, Root + "A/A1/Up");   // back to the start
    fs::create_symlink(Root + "nowhere", Root + "Dangling"); // not a folder
    TZRSDirList list;
    // Links to folders are followed, but a link that leads back to the start is listed without
    // being entered, and the dangling link is not listed at all.
    ListDirectories(Root, &list, -1);
    EXPECT_EQ(Entries(list, Root), (std::vector<String>{"|A", "|B", "A/|A1", "A/A1/|Up", "B/|ToA", "B/ToA/|A1",
                                                        "B/ToA/A1/|Up"}));
}

// ---- File listings, sizes and dates

time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether summer time applies on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

void SetModified(const String& path, time_t when)
{
    // Sets both access and modification time; the 0 flag follows symbolic links.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(TempFolder, ListFilesByMaskWithSizesAndDates)
{
    MakeDirs({"dir.txt"});
    WriteFile("LogFC_20200101.txt", "12345");
    WriteFile("b.TXT", "");
    WriteFile("c.log", "abc");
    WriteFile(".hidden", "abcd");
    SetModified(Root + "LogFC_20200101.txt", LocalTime(2020, 1, 1, 10, 20, 30));

    std::vector<TZRSFileInfo> files;
    // The mask ignores case ("b.TXT" matches), the folder named dir.txt is skipped, and results
    // are ordered by name regardless of case.
    ASSERT_TRUE(ListFiles(Root, "*.txt", files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Name, "b.TXT");
    EXPECT_EQ(files[0].Size, 0);
    EXPECT_EQ(files[1].Name, "LogFC_20200101.txt");
    EXPECT_EQ(files[1].Size, 5);
    // The file date comes back as a local TDateTime, the same one mktime used to set it.
    EXPECT_EQ(files[1].Modified, EncodeDateTime(2020, 1, 1, 10, 20, 30, 0));

    // "*" also matches the dot file, and the path works without its trailing delimiter.
    ASSERT_TRUE(ListFiles(Root.substr(0, Root.size() - 1), "*", files));
    std::vector<String> names;
    for (const auto& f : files) names.push_back(f.Name);
    EXPECT_EQ(names, (std::vector<String>{".hidden", "b.TXT", "c.log", "LogFC_20200101.txt"}));

    // A missing folder returns false and leaves the vector empty.
    EXPECT_FALSE(ListFiles(Root + "missing", "*", files));
    EXPECT_TRUE(files.empty());
}

TEST_F(TempFolder, FileSizeAndDateOfMissingFilesAndFolders)
{
    WriteFile("f", "123");
    SetModified(Root + "f", LocalTime(2021, 3, 5, 23, 59, 58));
    TDateTime when = 0;
    EXPECT_EQ(GetFileSize(Root + "f"), 3);
    ASSERT_TRUE(GetFileDate(Root + "f", when));
    EXPECT_EQ(when, EncodeDateTime(2021, 3, 5, 23, 59, 58, 0));

    EXPECT_EQ(GetFileSize(Root + "missing"), -1);
    // A folder has no file size, so it gives -1 like a missing file.
    EXPECT_EQ(GetFileSize(Root), -1);
    EXPECT_FALSE(GetFileDate(Root + "missing", when));
}

// ---- File handle

TEST_F(TempFolder, FileHandleOpensTrimmedPathsAndReportsFailures)
{
    {
        // Blanks and tab around the path are trimmed; Name is the last path component.
        TZRSFileHandle h("  " + Root + "day.txt \t", O_RDWR | O_CREAT);
        EXPECT_EQ(h.GetFileName(), Root + "day.txt");
        EXPECT_EQ(h.Name(), "day.txt");
        EXPECT_GE(h.Handle(), 0);
    }
    EXPECT_TRUE(CheckFileExists(Root + "day.txt"));

    const struct {
        String Path;
        int Flags;
    } failing[] = {
        {Root + "missing.txt", O_RDWR},
        {Root + "no/such/folder.txt", O_RDWR | O_CREAT},
        {Root, O_RDWR},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.Path);
        try {
            TZRSFileHandle h(f.Path, f.Flags);
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(String(e.what()), "Error while opening the file " + f.Path);
        }
        // Every case that makes the constructor throw makes OpenFileHandle return null instead.
        EXPECT_EQ(OpenFileHandle(f.Path, f.Flags), nullptr);
    }
    EXPECT_NE(OpenFileHandle(Root + "day.txt", O_RDONLY), nullptr);
}

TEST_F(TempFolder, FileHandleWritesAtItsPosition)
{
    auto h = OpenFileHandle(Root + "log.txt", O_RDWR | O_CREAT);
    ASSERT_NE(h, nullptr);
    // Write returns the bytes written, and the third argument decides whether a failure throws.
    EXPECT_EQ(h->Write("hello", 5, true), 5);
    EXPECT_EQ(h->Pos(), 5);
    EXPECT_EQ(h->Seek(1, foBegin), 1);
    EXPECT_EQ(h->GetSize(), 5);
    EXPECT_EQ(h->Pos(), 1); // the size query keeps the position
    EXPECT_EQ(h->Write("EL", 2, true), 2);
    EXPECT_EQ(h->Seek(0, foEnd), 5);
    EXPECT_EQ(h->Write("!\n", 2, false), 2);
    // Seek returns the new position, here 7 - 2 = 5.
    EXPECT_EQ(h->Seek(-2, foCurrent), 5);
    // Seeking before the start fails with -1 and leaves the position at 5.
    EXPECT_EQ(h->Seek(-1, foBegin), -1);
    EXPECT_EQ(h->Pos(), 5);
    h.reset();
    // "hello" became "hELlo" after the write at 1, then "!\n" was added at the end.
    EXPECT_EQ(ReadFile("log.txt"), "hELlo!\n");
}

TEST_F(TempFolder, FileHandleRefusesEmptyWritesAndReportsFailedOnes)
{
    WriteFile("ro.txt", "data");
    TZRSFileHandle h(Root + "ro.txt", O_RDONLY);
    for (int32_t count : {0, -3}) {
        SCOPED_TRACE(count);
        // Zero and negative counts return -1 even when throwing is allowed.
        EXPECT_EQ(h.Write("x", count, true), -1);
    }
    EXPECT_EQ(h.Write("xy", 2, false), -1);
    try {
        // A write to a read-only handle throws only when the third argument is true; with false it
        // returned -1 above.
        h.Write("xy", 2, true);
        ADD_FAILURE() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(ReadFile("ro.txt"), "data");
}

// ---- File and folder primitives

TEST_F(TempFolder, FileExistsFollowsLinksAndSkipsFolders)
{
    WriteFile("f", "x");
    MakeDirs({"d"});
    fs::create_symlink(Root + "f", Root + "lf");
    fs::create_symlink(Root + "gone", Root + "dangling");
    const struct {
        const char* Name;
        bool Exists;
    } cases[] = {{"f", true}, {"lf", true}, {"d", false}, {"dangling", false}, {"missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CheckFileExists(Root + c.Name), c.Exists);
    }
}

TEST_F(TempFolder, CanCreateFileTruncates)
{
    WriteFile("f", "old content");
    // An existing file is emptied, not kept.
    EXPECT_TRUE(CanCreateFile(Root + "f"));
    EXPECT_EQ(ReadFile("f"), "");
    EXPECT_TRUE(CanCreateFile(Root + "new"));
    EXPECT_TRUE(CheckFileExists(Root + "new"));
    // Fails when the parent folder is missing or the path is empty.
    EXPECT_FALSE(CanCreateFile(Root + "no/parent"));
    EXPECT_FALSE(CanCreateFile(""));
    EXPECT_TRUE(DeleteFile(Root + "new"));
    // A second delete of the same file fails because nothing is left.
    EXPECT_FALSE(DeleteFile(Root + "new"));
}

TEST_F(TempFolder, CreateSingleDirMakesOneLevel)
{
    EXPECT_TRUE(CreateSingleDir(Root + "one"));
    EXPECT_TRUE(fs::is_directory(Root + "one"));
    // An existing folder returns false, and a missing parent is neither created nor made as a side
    // effect.
    EXPECT_FALSE(CreateSingleDir(Root + "one"));
    EXPECT_FALSE(CreateSingleDir(Root + "missing/two"));
    EXPECT_FALSE(fs::exists(Root + "missing"));
    EXPECT_FALSE(CreateSingleDir(""));
}

TEST_F(TempFolder, SafeForceDirectoriesMakesTheWholePath)
{
    WriteFile("file", "x");
    const struct {
        String Path;
        bool Ok;
    } cases[] = {
        {Root + "a/b/c", true}, {Root + "a/b/c", true}, {Root + "x/y/", true},
        {Root + "file/sub", false}, {Root + "file", false}, {"", false}, {"  ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(SafeForceDirectories(c.Path), c.Ok);
    }
    EXPECT_TRUE(fs::is_directory(Root + "a/b/c"));
    EXPECT_TRUE(fs::is_directory(Root + "x/y"));
}

// ---- Drives

const char* const FakeMounts = R"(proc /proc proc rw,relatime 0 0
sysfs /sys sysfs rw 0 0
cgroup2 /sys/fs/cgroup cgroup2 rw 0 0
devpts /dev/pts devpts rw 0 0
udev /dev devtmpfs rw 0 0
/dev/vda / ext4 rw 0 0
tmpfs /run tmpfs rw 0 0
/dev/sr0 /media/cdrom iso9660 ro 0 0
/dev/loop3 /snap/core/1 squashfs ro 0 0
server:/export /mnt/nfs nfs4 rw 0 0
//Srv/Share /mnt/share cifs rw 0 0
/dev/sdb1 /mnt/my\040disk ext4 rw 0 0
short line
overlay / overlay rw 0 0

)";

TEST(ParseMounts, ClassifiesDrivesAndDropsPseudoFileSystems)
{
    // Pseudo file systems such as proc, sysfs, cgroup2, devpts and devtmpfs are dropped, as is the
    // short line. The first root is missing and the overlay root appears last, so a later mount on
    // the same point takes its place.
    const auto drives = ParseMounts(FakeMounts);
    const struct {
        const char* Drive;
        const char* Source;
        const char* FileSystem;
        TDriveType Type;
    } expected[] = {
        {"/run", "tmpfs", "tmpfs", dtRamDisk},
        {"/media/cdrom", "/dev/sr0", "iso9660", dtCDRom},
        {"/snap/core/1", "/dev/loop3", "squashfs", dtCDRom},
        {"/mnt/nfs", "server:/export", "nfs4", dtRemote},
        {"/mnt/share", "//Srv/Share", "cifs", dtRemote},
        {"/mnt/my disk", "/dev/sdb1", "ext4", dtFixed},
        {"/", "overlay", "overlay", dtFixed}, // mounted over the first root
    };
    ASSERT_EQ(drives.size(), std::size(expected));
    for (size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(expected[i].Drive);
        EXPECT_EQ(drives[i].Drive, expected[i].Drive);
        EXPECT_EQ(drives[i].Source, expected[i].Source);
        EXPECT_EQ(drives[i].FileSystem, expected[i].FileSystem);
        EXPECT_EQ(drives[i].DriveType, expected[i].Type);
    }
    EXPECT_TRUE(ParseMounts("").empty());
}

TEST(ParseMounts, UnescapesOnlyWholeOctalTriples)
{
    // \011, \134, \012 and \040 become tab, backslash, newline and space; "\12" with two digits
    // and "\9" stay as written.
    const auto drives = ParseMounts("/dev/a /m/t\\011ab\\134x\\012y\\040z\\12\\9zz ext4 rw 0 0\n");
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].Drive, "/m/t\tab\\x\ny z\\12\\9zz");
}

class DriveLabels : public TempFolder {
protected:
    DriveLabels()
    {
        MakeDirs({"by-label"});
        // Link names are labels and targets are devices; the "\x20" in the second name is read as
        // a space.
        fs::create_symlink("/dev/null", Root + "by-label/System");
        fs::create_symlink("/dev/zero", Root + "by-label/Data\\x20Disk");
    }
    TDriveTable Table(const String& labelDir) const
    {
        // Only /dev/null and /dev/zero have labels; /dev/full, the overlay and the network sources
        // fall back to their device or source names.
        return TDriveTable("/dev/null / ext4 rw 0 0\n"
                           "/dev/zero /data ext4 rw 0 0\n"
                           "/dev/full /plain ext4 rw 0 0\n"
                           "/dev/null c ext4 rw 0 0\n"
                           "overlay /ovl overlay rw 0 0\n"
                           "//Srv/Share /mnt/share cifs rw 0 0\n"
                           "server:/export /mnt/nfs nfs rw 0 0\n",
                           labelDir);
    }
};

TEST_F(DriveLabels, VolumeLabelIsTheLabelOrTheDeviceNameInBrackets)
{
    const TDriveTable table = Table(Root + "by-label");
    const struct {
        const char* Drive;
        const char* Label;
    } cases[] = {
        {"/", "[SYSTEM]"},     {"/data", "[DATA DISK]"}, {"/data/", "[DATA DISK]"},
        {"/plain", "[FULL]"},  {"c", "[system]"},        {"/ovl", "[OVERLAY]"},
        {"/missing", "[]"},    {"", "[]"},
    };
    // Labels and device names come back upper case in brackets, and a trailing delimiter still
    // finds the drive. The drive "c" gives "[system]" in lower case, and an unknown or empty drive
    // gives "[]".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Drive);
        EXPECT_EQ(table.VolumeLabel(c.Drive), c.Label);
    }
    // Without the label folder every drive shows its device name.
    EXPECT_EQ(Table(Root + "none").VolumeLabel("/"), "[NULL]");
    // An empty label folder also falls back to the device name.
    EXPECT_EQ(Table("").VolumeLabel("/data"), "[ZERO]");
}

TEST_F(DriveLabels, DisplayNameOfANetworkDriveIsItsRemoteName)
{
    const TDriveTable table = Table(Root + "by-label");
    const struct {
        const char* Drive;
        const char* Name;
    } cases[] = {
        {"/mnt/share", "//SRV/SHARE"},
        {"/mnt/nfs/", "SERVER:/EXPORT"},
        {"/", "[SYSTEM]"},
        {"c", "[system]"},
        {"/missing", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Drive);
        // Network drives show their source in upper case, and other drives show the same text as
        // VolumeLabel.
        EXPECT_EQ(table.DisplayName(c.Drive), c.Name);
    }
    ASSERT_NE(table.Find("/mnt/nfs/"), nullptr);
    EXPECT_EQ(table.Find("/mnt/nfs/")->DriveType, dtRemote);
}

TEST(SystemDrives, RootIsAFixedDriveWithASize)
{
    // Reads the real mount table of the machine running the test.
    const TDriveTable table = TDriveTable::System();
    const TDriveInfo* root = table.Find("/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->DriveType, dtFixed);
    for (const auto& d : table.Drives()) {
        SCOPED_TRACE(d.Drive);
        EXPECT_NE(d.FileSystem, "proc");
        EXPECT_NE(d.FileSystem, "sysfs");
        if (d.DriveType != dtRemote) {
            // Every local drive that is kept must be a folder that exists.
            EXPECT_TRUE(fs::is_directory(d.Drive));
        }
    }
    EXPECT_GT(GetDriveTotalSize("/"), 0);
    // An unknown mount point and an empty path both give -1.
    EXPECT_EQ(GetDriveTotalSize("/no/such/mount/point"), -1);
    EXPECT_EQ(GetDriveTotalSize(""), -1);
    const String label = GetDriveVolumeLabel("/");
    EXPECT_TRUE(label.size() >= 2 && label.front() == '[' && label.back() == ']') << label;
    EXPECT_EQ(GetDriveVolumeLabel("/no/such/mount/point"), "[]");
    EXPECT_EQ(GetDriveDisplayName("/"), label);
}

} // namespace
