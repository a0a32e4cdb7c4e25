/*
 * Tests the shared-library loader on Linux. It covers the application folder taken from
 * /proc/self/exe, and loading a copy of the linked zlib from a given folder or from below the
 * program folder. Names may use backslashes or slashes, the current directory must not matter and
 * must stay unchanged, and plain names fall back to the system search. Missing names and null
 * handles give null or false. On x86, the test also masks the FPU control word and then restores
 * it.
 */
#include "UDllLoader.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <filesystem>
#include <unistd.h>

using namespace fc;
using fc::test::TTempDir;
namespace fs = std::filesystem;

namespace {

// A real shared library to copy around: the zlib this program is linked with.
fs::path ZlibFile()
{
    Dl_info info{};
    // dladdr finds the file that holds the loaded zlibVersion; an empty path means it was not
    // found, and the tests assert on that.
    if (!dladdr(reinterpret_cast<void*>(&zlibVersion), &info) || !info.dli_fname) return {};
    return fs::canonical(info.dli_fname);
}

// Runs a test body from another current directory and puts the old one back.
class CurrentDirScope {
public:
    // The destructor puts the old directory back even when an ASSERT leaves the test early.
    explicit CurrentDirScope(const fs::path& Dir) : Old(fs::current_path()) { fs::current_path(Dir); }
    ~CurrentDirScope() { fs::current_path(Old); }
    fs::path Old;
};

} // namespace

TEST(UDllLoader, ApplicationDirIsTheProgramFolderWithTrailingDelimiter)
{
    const String dir = GetApplicationDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // The directory ends in '/', so for "/a/b/" parent_path gives "/a/b", which is the
    // executable's folder.
    EXPECT_EQ(fs::path(dir).parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(UDllLoader, LoadsFromASubFolderWhateverTheCurrentDirectoryAndLeavesItUnchanged)
{
    const fs::path zlib = ZlibFile();
    ASSERT_FALSE(zlib.empty());
    TTempDir base{"fcdll"};
    fs::create_directories(fs::path(base.Path) / "Fisheye" / "32bit");
    fs::copy_file(zlib, fs::path(base.Path) / "Fisheye" / "32bit" / "libFcDllCopy.so");

    TTempDir elsewhere{"fcdll"};
    CurrentDirScope cwd(elsewhere.Path);
    // The backslash name and the slash name must both reach the same file.
    for (const char* name : {"Fisheye\\32bit\\libFcDllCopy.so", "Fisheye/32bit/libFcDllCopy.so"}) {
        SCOPED_TRACE(name);
        TLibraryHandle h = LoadDllFromDir(base.Path, name);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(GetDllEntryPoint(h, "zlibVersion"), nullptr);
        EXPECT_EQ(GetDllEntryPoint(h, "NoSuchEntryPoint"), nullptr);
        EXPECT_EQ(fs::current_path(), fs::path(elsewhere.Path));
        EXPECT_TRUE(FreeDll(h));
        // FreeDll clears the caller's handle, as checked here.
        EXPECT_EQ(h, nullptr);
    }
}

TEST(UDllLoader, LoadsFromBelowTheProgramFolder)
{
    const fs::path zlib = ZlibFile();
    ASSERT_FALSE(zlib.empty());
    // The temporary folder is created inside the application folder, so the relative name below
    // resolves from there.
    TTempDir sub{"fcdll", GetApplicationDir()};
    fs::copy_file(zlib, fs::path(sub.Path) / "libFcDllCopy.so");

    TTempDir elsewhere{"fcdll"};
    CurrentDirScope cwd(elsewhere.Path);
    TLibraryHandle h = LoadDllFromAppDir(fs::path(sub.Path).filename().string() + "\\libFcDllCopy.so");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fs::current_path(), fs::path(elsewhere.Path));
    EXPECT_TRUE(FreeDll(h));
}

TEST(UDllLoader, FallsBackToTheSystemSearchByName)
{
    TTempDir empty{"fcdll"};
    // The empty folder holds no libz.so.1, so the handle can only come from the system search by
    // name.
    TLibraryHandle h = LoadDllFromDir(empty.Path, "libz.so.1");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(GetDllEntryPoint(h, "zlibVersion"), nullptr);
    EXPECT_TRUE(FreeDll(h));
}

TEST(UDllLoader, MissingLibraryGivesNoHandle)
{
    EXPECT_EQ(LoadDllFromAppDir("libTVN32NoSuchLibrary.so"), nullptr);
    EXPECT_EQ(LoadDllFromAppDir("Fisheye\\32bit\\libTVN32NoSuchLibrary.so"), nullptr);
    // A folder name alone and an empty name also give no handle.
    EXPECT_EQ(LoadDllFromAppDir("Fisheye\\"), nullptr);
    EXPECT_EQ(LoadDllFromAppDir(""), nullptr);
    TLibraryHandle none = nullptr;
    // Freeing a null handle reports false.
    EXPECT_FALSE(FreeDll(none));
    EXPECT_EQ(GetDllEntryPoint(nullptr, "zlibVersion"), nullptr);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(UDllLoader, MaskAndRestoreTheFPUControlWord)
{
    const uint16_t before = GetFPUControlWord();
    MaskFPUExceptions();
    // The mask is compared with bit 6 cleared from the read value, since that bit is reserved and
    // reads as set.
    EXPECT_EQ(GetFPUControlWord() & ~0x40, 0x133F); // bit 6 is reserved and reads as set
    RestoreFPUControlWord();
    EXPECT_EQ(GetFPUControlWord(), before);
}
#endif
