// Files in tests: throw-away folders and registry files, reading files and finding programs, and a child
// process that cannot write read-only files.
#pragma once

#include "UPlatformTypes.h"
#include "URegistryStore.h"

#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fc::test {

// A new empty folder (prefix.XXXXXX under parent), removed with everything in it when the object goes.
class TTempDir {
public:
    explicit TTempDir(const String& prefix = "fctest",
                      const std::filesystem::path& parent = std::filesystem::temp_directory_path())
    {
        String tmpl = (parent / (prefix + ".XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder like " + tmpl);
        Path = tmpl;
    }
    ~TTempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    String Path;
};

// A registry file of its own, which the process-wide store points at while this object lives; then back at
// the default (the test run's scratch file).
class TTempRegistry {
public:
    TTempRegistry() { TRegistryStore::Default().SetPath(File); }
    ~TTempRegistry() { TRegistryStore::Default().SetPath({}); }
    TTempRegistry(const TTempRegistry&) = delete;
    TTempRegistry& operator=(const TTempRegistry&) = delete;

    const TTempDir Folder{"fcregistry"};
    const String Dir = Folder.Path;
    const String File = Dir + "/reg.db";
};

// Writes into a registry file the setting that keeps the services off the network (they announce nothing),
// as every test and bench that starts one wants; false with the store's reason in why.
inline bool WriteNoAnnouncement(const String& file, String* why = nullptr)
{
    TRegistryStore store(file);
    const String key = "Software\\Tervalon\\Global\\ServicesAnnouncement";
    if (store.OpenKey(THive::LocalMachine, key, true) && store.WriteDWord(THive::LocalMachine, key, "Activate", 0))
        return true;
    if (why) *why = store.LastError();
    return false;
}

// Every key of the hive under key and every value, one line each, in the store's order.
inline String DumpRegistry(TRegistryStore& store, const String& key = "")
{
    String text;
    std::vector<TRegValue> values;
    store.ReadValues(THive::LocalMachine, key, values);
    for (const auto& v : values) {
        text += key + " | " + v.Name + " | " + std::to_string(v.Type) + " | ";
        text.append(v.Data.begin(), v.Data.end());
        text += "\n";
    }
    std::vector<String> names;
    store.SubKeyNames(THive::LocalMachine, key, names);
    for (const auto& name : names) text += DumpRegistry(store, key.empty() ? name : key + "\\" + name);
    return text;
}

inline String DumpRegistry(const String& file)
{
    TRegistryStore store(file);
    return DumpRegistry(store);
}

// What SQLite's integrity check says of the file: "ok" for a whole store.
inline String IntegrityOf(const String& file)
{
    sqlite3* db = nullptr;
    String check;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<String*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &check, nullptr);
    sqlite3_close(db);
    return check;
}

// The whole content of file; empty when it cannot be read.
inline String ReadAll(const String& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program built into the same folder as this test program; just name when that folder is unknown.
inline String ProgramBesideTest(const String& name)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return name;
    return std::filesystem::path(String(buf, static_cast<size_t>(n))).parent_path() / name;
}

// Makes this process unable to write files it may only read, even as root: as a plain user the mode bits
// already do that, as root the capabilities that override them are dropped. Only for a forked child.
inline bool DropFileAccessOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// RunReadOnlyChild's result when read-only files cannot be made here.
constexpr int ChildSkip = 77;

// Runs body in a forked child that cannot write file; the child's exit code is body's result (0 = passed,
// ChildSkip = file stays writable here, else the number of the failed check).
inline int RunReadOnlyChild(const String& file, const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!DropFileAccessOverride() || ::access(file.c_str(), W_OK) == 0) _exit(ChildSkip);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace fc::test
