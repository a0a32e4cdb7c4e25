/*
 * Provides POSIX file-system helpers: recursive sub-folder listings, file listings of one folder,
 * sizes and modification dates, a file handle over open, lseek and write, basic file and folder
 * operations, and a drive table. Listings read folders through TDirReader, sort names with
 * NameLess and convert modification times to local TDateTime values. TDriveTable parses
 * mount-table text into TDriveInfo entries classified by file-system type. It finds labels by
 * matching a resolved device path against the resolved link names in a label folder. The Get*
 * drive functions rebuild the table from /proc/self/mounts on each call.
 */
#include "UFileSystem.h"

#include "UFuncoes.h"
#include "UFuncoesSubstrings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace fc {
namespace {

// Strips every byte up to ' ' (blanks and control characters) from both ends; an all-blank string
// becomes empty.
String TrimBlanks(const String& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Only ASCII letters change, so bytes of multi-byte characters pass through untouched, whatever
// the locale.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Name order as the admin client expects it: letter case aside, then byte order to keep it total.
bool NameLess(const String& a, const String& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
        if (x != y) return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
    }
    // A shorter name that matches as a prefix comes first: "ab" sorts before "ABC". For "Abc"
    // against "abc", byte order decides and puts "Abc" first.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

bool IsDotEntry(const char* name)
{
    // Skips only the exact names "." and ".."; hidden names such as ".cfg" are kept.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Closes the directory stream on every path out.
class TDirReader {
public:
    // An empty folder means the current directory.
    explicit TDirReader(const String& folder) : FDir(::opendir(folder.empty() ? "." : folder.c_str())) {}
    ~TDirReader()
    {
        if (FDir) ::closedir(FDir);
    }
    TDirReader(const TDirReader&) = delete;
    TDirReader& operator=(const TDirReader&) = delete;

    bool Opened() const { return FDir != nullptr; }
    // The next entry other than "." and "..", or none at the end.
    const dirent* Next()
    {
        // readdir returns null both at the end and on error, and either one ends the listing.
        while (const dirent* e = ::readdir(FDir))
            if (!IsDotEntry(e->d_name)) return e;
        return nullptr;
    }
    // Status of an entry, links followed.
    bool Stat(const dirent* e, struct stat& st) const { return ::fstatat(::dirfd(FDir), e->d_name, &st, 0) == 0; }

private:
    DIR* FDir;
};

bool IsFolderEntry(const TDirReader& dir, const dirent* e)
{
    // d_type is trusted when the file system fills it in. Links and unknown types need a stat,
    // which follows links, so a link to a folder counts as a folder.
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    struct stat st{};
    return dir.Stat(e, st) && S_ISDIR(st.st_mode);
}

using TFolderId = std::pair<dev_t, ino_t>;

// Walks Folder (already ending in the delimiter, or empty); Walking holds the folders on the way
// down, so a link back to one of them is listed but not entered.
void WalkFolder(const String& folder, TZRSDirList& list, int depth, std::vector<TFolderId>& walking)
{
    std::vector<String> names;
    {
        TDirReader dir(folder);
        if (!dir.Opened()) return;
        while (const dirent* e = dir.Next())
            if (IsFolderEntry(dir, e)) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end(), NameLess);
    // A folder's children are listed together, in sorted order, before the walk descends into any
    // of them.
    for (const auto& name : names) list.Add(folder, name);

    // Depth -1 means unlimited. Depth 0 lists only the direct sub-folders, and depth 1 lists one
    // level more.
    const int next = depth == -1 ? -1 : depth - 1;
    if (depth != -1 && next < 0) return;
    for (const auto& name : names) {
        const String child = folder + name + "/";
        struct stat st{};
        // stat follows links, so the id belongs to the real folder; a child that cannot be read is
        // skipped.
        if (::stat(child.c_str(), &st) != 0) continue;
        const TFolderId id{st.st_dev, st.st_ino};
        if (std::find(walking.begin(), walking.end(), id) != walking.end()) continue;
        walking.push_back(id);
        WalkFolder(child, list, next, walking);
        walking.pop_back();
    }
}

bool ToLocalDateTime(const timespec& ts, TDateTime& value)
{
    tm lt{};
    // localtime_r fails for times it cannot represent; the caller then gets false.
    if (!::localtime_r(&ts.tv_sec, &lt)) return false;
    TDateTimeParts p;
    p.Year = lt.tm_year + 1900;
    p.Month = lt.tm_mon + 1;
    p.Day = lt.tm_mday;
    p.Hour = lt.tm_hour;
    p.Minute = lt.tm_min;
    // A leap second (60) is held at 59 so the seconds stay within 0..59.
    p.Second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
    // Nanoseconds are truncated to whole milliseconds.
    p.MilliSecond = static_cast<int>(ts.tv_nsec / 1000000);
    return TryEncodeDateTime(p, value);
}

// ---- Mount table

// The mount table writes blanks, tabs, line breaks and backslashes as three octal digits.
String UnescapeMountField(const String& s)
{
    String out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            const auto oct = [](char d) { return d >= '0' && d <= '7'; };
            if (oct(a) && oct(b) && oct(c)) {
                // For example, "a\040b" becomes "a b". A backslash not followed by three octal
                // digits is kept as it is.
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool OneOf(const String& s, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// dtUnknown: a pseudo file system, left out of the drives.
TDriveType ClassifyMount(const String& source, const String& type)
{
    // Type checks come before the source check, so an iso9660 mount from a /dev/ device is
    // dtCDRom, not dtFixed.
    if (OneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs"})) return dtRemote;
    if (OneOf(type, {"tmpfs", "ramfs"})) return dtRamDisk;
    if (OneOf(type, {"iso9660", "udf", "squashfs"})) return dtCDRom;
    if (source.starts_with("/dev/") || OneOf(type, {"overlay", "zfs", "virtiofs", "9p"})) return dtFixed;
    return dtUnknown;
}

String NormalizeDrive(const String& drive)
{
    String d = drive;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// Labels in the link names are written with \xHH for the characters a file name cannot carry.
String DecodeLabelName(const String& s)
{
    String out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<uint8_t>(s[i + 2])) &&
            std::isxdigit(static_cast<uint8_t>(s[i + 3]))) {
            // For example, "My\x20Disk" becomes "My Disk".
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

String RealPath(const String& path)
{
    char buf[PATH_MAX];
    // Returns an empty string when the path cannot be resolved.
    return ::realpath(path.c_str(), buf) ? String(buf) : String();
}

String CaseLike(const String& drive, String text)
{
    // A drive starting with a lower-case letter gives a lower-case label; "/mnt" starts with '/',
    // so the label is upper-cased.
    const bool lower = !drive.empty() && drive[0] >= 'a' && drive[0] <= 'z';
    for (char& c : text) c = lower ? AsciiLower(c) : AsciiUpper(c);
    return text;
}

} // namespace

// ---- Sub-folder listings

const TZRSDirInfo* TZRSDirList::GetItem(int Index) const
{
    // An out-of-range index yields null instead of failing.
    if (Index < 0 || Index >= FItems.Count()) return nullptr;
    return &FItems.GetItem(Index);
}

void TZRSDirList::Add(const String& Path, const String& Name)
{
    FItems.Add(TZRSDirInfo{Path, Name});
}

void ListDirectories(const String& Path, TZRSDirList* List, int Depth)
{
    if (!List) return;
    const String trimmed = TrimBlanks(Path);
    // A non-empty path gets the delimiter so child paths can be built as folder + name.
    const String start = trimmed.empty() ? trimmed : PathWithDelimiter(trimmed);
    std::vector<TFolderId> walking;
    struct stat st{};
    // Seeding the walk with the start folder means a link back to it is listed but not entered.
    if (::stat(start.empty() ? "." : start.c_str(), &st) == 0) walking.emplace_back(st.st_dev, st.st_ino);
    WalkFolder(start, *List, Depth, walking);
}

// ---- File listings, sizes and dates

bool ListFiles(const String& Path, const String& Mask, std::vector<TZRSFileInfo>& Files)
{
    Files.clear();
    const String trimmed = TrimBlanks(Path);
    const String folder = trimmed.empty() ? trimmed : PathWithDelimiter(trimmed);
    TDirReader dir(folder);
    if (!dir.Opened()) return false;
    while (const dirent* e = dir.Next()) {
        const String name = e->d_name;
        // "*" skips the mask match; any other mask goes through MatchFileMask.
        if (Mask != "*" && !MatchFileMask(name, Mask)) continue;
        struct stat st{};
        // Stat follows links, so a link to a regular file is listed with its target's size;
        // folders and special files are skipped.
        if (!dir.Stat(e, st) || !S_ISREG(st.st_mode)) continue;
        TZRSFileInfo info;
        info.Name = name;
        info.Size = st.st_size;
        // A time that cannot be converted leaves Modified at 0, and the file is still listed.
        if (!ToLocalDateTime(st.st_mtim, info.Modified)) info.Modified = 0;
        Files.push_back(std::move(info));
    }
    std::sort(Files.begin(), Files.end(), [](const TZRSFileInfo& a, const TZRSFileInfo& b) { return NameLess(a.Name, b.Name); });
    return true;
}

int64_t GetFileSize(const String& Path)
{
    struct stat st{};
    // Returns -1 for a missing path or a folder; other non-regular entries report their st_size.
    if (::stat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

bool GetFileDate(const String& Path, TDateTime& Modified)
{
    struct stat st{};
    if (::stat(Path.c_str(), &st) != 0) return false;
    return ToLocalDateTime(st.st_mtim, Modified);
}

// ---- File handle

TZRSFileHandle::TZRSFileHandle(const String& FileFullPath, int Flags) : FFullPath(TrimBlanks(FileFullPath))
{
    const size_t slash = FFullPath.rfind('/');
    // The name is the part after the last '/', or the whole path when there is none.
    FName = slash == String::npos ? FFullPath : FFullPath.substr(slash + 1);
    do {
        // The open is retried when a signal interrupts it. O_CLOEXEC keeps the descriptor out of
        // child processes, and mode 0666 applies only when Flags create the file.
        FHandle = ::open(FFullPath.c_str(), Flags | O_CLOEXEC, 0666);
    } while (FHandle < 0 && errno == EINTR);
    // The constructor throws; OpenFileHandle turns the failure into null.
    if (FHandle < 0) throw EFOpenError("Error while opening the file " + FFullPath);
}

TZRSFileHandle::~TZRSFileHandle()
{
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TZRSFileHandle::Seek(int64_t OffSet, TZRSFileHandleOrigin Origin)
{
    int whence = SEEK_SET;
    if (Origin == foCurrent) whence = SEEK_CUR;
    else if (Origin == foEnd) whence = SEEK_END;
    else if (Origin != foBegin) return -1;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(OffSet), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TZRSFileHandle::Pos()
{
    return Seek(0, foCurrent);
}

int64_t TZRSFileHandle::GetSize()
{
    const int64_t current = Pos();
    const int64_t end = Seek(0, foEnd);
    // Moves back to the old position after measuring; if the first query failed, the position
    // stays at the end.
    if (current >= 0) Seek(current, foBegin);
    return end;
}

int32_t TZRSFileHandle::Write(const void* Buf, int32_t Count, bool FailWrite)
{
    // A count of zero returns -1, not 0.
    if (Count <= 0) return -1;
    const auto* p = static_cast<const uint8_t*>(Buf);
    int32_t written = 0;
    while (written < Count) {
        const ssize_t n = ::write(FHandle, p + written, static_cast<size_t>(Count - written));
        // Partial writes continue from where they stopped; an error or a zero-byte write ends the
        // loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<int32_t>(n);
    }
    const int32_t result = written > 0 ? written : -1;
    // A short write returns the count written. For example, with Count 100 and 60 bytes written,
    // it returns 60, or throws when FailWrite is set.
    if (FailWrite && written < Count) throw EWriteError("Stream write error");
    return result;
}

std::unique_ptr<TZRSFileHandle> OpenFileHandle(const String& FileFullPath, int Flags)
{
    try {
        return std::make_unique<TZRSFileHandle>(FileFullPath, Flags);
    } catch (const EFOpenError&) {
        return nullptr;
    }
}

// ---- File and folder primitives

bool CheckFileExists(const String& Path)
{
    struct stat st{};
    return ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CanCreateFile(const String& Path)
{
    int fd;
    do {
        // O_TRUNC empties an existing file, and a new file is left in place after the check.
        fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool CreateSingleDir(const String& Path)
{
    // Creates only the last component and fails when the parent is missing or the path already
    // exists.
    return ::mkdir(Path.c_str(), 0777) == 0;
}

bool SafeForceDirectories(const String& Path)
{
    if (TrimBlanks(Path).empty()) return false;
    try {
        std::error_code ec;
        // The error_code overload reports file-system errors through ec. Success is judged by
        // is_directory, so an already existing folder counts.
        std::filesystem::create_directories(Path, ec);
        return std::filesystem::is_directory(Path, ec);
    } catch (...) {
        return false;
    }
}

bool DeleteFile(const String& Path)
{
    // unlink removes files and links, not folders.
    return ::unlink(Path.c_str()) == 0;
}

// ---- Drives

std::vector<TDriveInfo> ParseMounts(const String& MountsText)
{
    std::vector<TDriveInfo> drives;
    std::istringstream lines(MountsText);
    String line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        String source, path, type;
        // Fields are split on whitespace before unescaping; lines with fewer than three fields are
        // skipped.
        if (!(fields >> source >> path >> type)) continue;
        TDriveInfo d;
        d.Source = UnescapeMountField(source);
        d.Drive = NormalizeDrive(UnescapeMountField(path));
        d.FileSystem = UnescapeMountField(type);
        d.DriveType = ClassifyMount(d.Source, d.FileSystem);
        if (d.DriveType == dtUnknown) continue;
        // A later mount on the same path hides the earlier one.
        std::erase_if(drives, [&](const TDriveInfo& x) { return x.Drive == d.Drive; });
        drives.push_back(std::move(d));
    }
    return drives;
}

TDriveTable::TDriveTable(const String& MountsText, const String& LabelDir)
    : FDrives(ParseMounts(MountsText)), FLabelDir(LabelDir)
{
}

TDriveTable TDriveTable::System()
{
    // An unreadable file gives empty text and so an empty table.
    std::ifstream in("/proc/self/mounts");
    std::ostringstream text;
    text << in.rdbuf();
    TDriveTable table(text.str(), "/dev/disk/by-label");
    // Files bind-mounted into place (as containers do with /etc/hosts) are no drives. Network mounts
    // are not probed: a dead server would hold the caller.
    std::erase_if(table.FDrives, [](const TDriveInfo& d) {
        if (d.DriveType == dtRemote) return false;
        struct stat st{};
        return ::stat(d.Drive.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    });
    return table;
}

const TDriveInfo* TDriveTable::Find(const String& Drive) const
{
    const String d = NormalizeDrive(Drive);
    for (const auto& x : FDrives)
        if (x.Drive == d) return &x;
    return nullptr;
}

String TDriveTable::VolumeLabel(const String& Drive) const
{
    const TDriveInfo* d = Find(Drive);
    // An unknown drive gets "[]".
    if (!d) return "[]";
    // Only a local device path can carry a file-system label; a remote name is never resolved here.
    const bool devicePath = d->DriveType != dtRemote && d->Source.starts_with("/");
    String label;
    const String device = devicePath ? RealPath(d->Source) : String();
    if (!device.empty() && !FLabelDir.empty()) {
        std::vector<String> names;
        {
            TDirReader dir(FLabelDir);
            if (dir.Opened())
                while (const dirent* e = dir.Next()) names.emplace_back(e->d_name);
        }
        // Sorting makes the result stable: when several labels resolve to the same device, the
        // first in byte order wins.
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
            if (RealPath(PathWithDelimiter(FLabelDir) + name) == device) {
                label = DecodeLabelName(name);
                break;
            }
    }
    if (label.empty()) {
        const size_t slash = d->Source.rfind('/');
        // Without a label, "/dev/sda1" mounted on "/" gives "[SDA1]"; a non-device source is used
        // whole.
        label = devicePath ? d->Source.substr(slash + 1) : d->Source;
    }
    return "[" + CaseLike(Drive, label) + "]";
}

String TDriveTable::DisplayName(const String& Drive) const
{
    const TDriveInfo* d = Find(Drive);
    // A remote drive is shown by its source, cased like the drive.
    if (d && d->DriveType == dtRemote && !d->Source.empty()) return CaseLike(Drive, d->Source);
    return VolumeLabel(Drive);
}

String GetDriveVolumeLabel(const String& Drive)
{
    return TDriveTable::System().VolumeLabel(Drive);
}

String GetDriveDisplayName(const String& Drive)
{
    return TDriveTable::System().DisplayName(Drive);
}

int64_t GetDriveTotalSize(const String& Drive)
{
    struct statvfs vfs{};
    if (Drive.empty() || ::statvfs(Drive.c_str(), &vfs) != 0) return -1;
    // f_frsize is the unit of f_blocks, with f_bsize as the fallback when it is 0; 1000 blocks of
    // 4096 bytes give 4096000.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return static_cast<int64_t>(static_cast<uint64_t>(vfs.f_blocks) * unit);
}

} // namespace fc
