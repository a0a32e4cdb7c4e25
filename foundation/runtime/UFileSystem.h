// File-system tools of the services: a file handle with positioned writes (the daily log), sub-folder
// listings and file listings by mask (administration folder browsing, old-log pruning), file and folder
// primitives, and the drives of the machine: the mount points of /proc/self/mounts with their labels,
// remote names and sizes (the administration drive listing). Paths go straight to system calls.
#pragma once

#include "UBaseTypes.h"
#include "UListsLibrary.h"

#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fc {

// ---- Errors

// "Error while opening the file <path>".
class EFOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// "Stream write error".
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Sub-folder listings

struct TZRSDirInfo {
    String Path; // the parent folder, ending in the path delimiter (empty for the current folder)
    String Name;
};

class TZRSDirList {
public:
    void Clear() { FItems.Clear(); }
    int GetCount() const { return FItems.Count(); }
    // The entry, or none when Index is outside 0 to count - 1.
    const TZRSDirInfo* GetItem(int Index) const;
    void Add(const String& Path, const String& Name);

private:
    TSimpleDataList<TZRSDirInfo> FItems;
};

// Appends the sub-folders of Path (trimmed, a path delimiter added; empty is the current folder) to
// List, then walks each of them in turn. Depth 0 lists the direct sub-folders, n adds n levels below,
// -1 the whole tree. Each folder's entries come in name order, letter case aside. Links to folders are
// listed and followed, except into a folder already being walked. Nothing without a list; a missing or
// unreadable folder adds nothing.
void ListDirectories(const String& Path, TZRSDirList* List, int Depth);

// ---- File listings, sizes and dates

struct TZRSFileInfo {
    String Name;           // without folder
    int64_t Size = 0;
    TDateTime Modified = 0; // local time; 0 when the file's time cannot be expressed
};

// The files (not folders) of the folder Path that match Mask ("*" matches every name, otherwise the
// file-mask rules of MatchFileMask), in name order, hidden files included. False when the folder
// cannot be read.
bool ListFiles(const String& Path, const String& Mask, std::vector<TZRSFileInfo>& Files);
// Size in bytes, or -1 when the file cannot be read.
int64_t GetFileSize(const String& Path);
// Last-modified time as local time; false when the file is missing or its time cannot be expressed.
bool GetFileDate(const String& Path, TDateTime& Modified);

// ---- File handle with positioned reads and writes

enum TZRSFileHandleOrigin { foBegin = 0, foCurrent = 1, foEnd = 2 };

class TZRSFileHandle {
public:
    // Flags are open(2) flags (O_RDWR | O_CREAT ...); a created file gets mode 0666 less the umask.
    // EFOpenError when the file cannot be opened.
    TZRSFileHandle(const String& FileFullPath, int Flags);
    ~TZRSFileHandle();
    TZRSFileHandle(const TZRSFileHandle&) = delete;
    TZRSFileHandle& operator=(const TZRSFileHandle&) = delete;

    // The full path as given, trimmed.
    const String& GetFileName() const { return FFullPath; }
    // The file name without its folder.
    const String& Name() const { return FName; }
    int Handle() const { return FHandle; }

    // The new position, or -1.
    int64_t Seek(int64_t OffSet, TZRSFileHandleOrigin Origin);
    int64_t Pos();
    // The end position; the current position is kept.
    int64_t GetSize();
    // Writes at the current position: -1 for Count <= 0 or when nothing could be written, else the
    // bytes written. With FailWrite, a short write raises EWriteError.
    int32_t Write(const void* Buf, int32_t Count, bool FailWrite);

private:
    int FHandle = -1;
    String FName;
    String FFullPath;
};

// A new handle, or none when the file cannot be opened.
std::unique_ptr<TZRSFileHandle> OpenFileHandle(const String& FileFullPath, int Flags);

// ---- File and folder primitives (never raise)

bool CheckFileExists(const String& Path);      // a file (not a folder), links followed
bool CanCreateFile(const String& Path);        // creates or truncates the file and closes it
bool CreateSingleDir(const String& Path);      // one folder whose parent exists; false when present
bool SafeForceDirectories(const String& Path); // the whole folder path; true when it already exists
bool DeleteFile(const String& Path);

// ---- Drives: mount points

// Kinds, numbered as the system's drive types.
enum TDriveType { dtUnknown = 0, dtNoRootDir = 1, dtRemovable = 2, dtFixed = 3, dtRemote = 4, dtCDRom = 5, dtRamDisk = 6 };

struct TDriveInfo {
    String Drive;      // the mount path
    String Source;     // the device, or the remote name of a network drive
    String FileSystem; // the file-system type
    TDriveType DriveType = dtUnknown;
};

// Mount table text ("source path type options dump pass" lines, octal escapes) to drives. Network
// file systems (nfs, nfs4, cifs, smb3, smbfs) are remote drives; tmpfs and ramfs memory drives;
// iso9660, udf and squashfs images optical drives; file systems on a block device (/dev/...) and
// overlay, zfs, virtiofs and 9p fixed drives; the kernel's pseudo file systems are left out. A path
// mounted again is listed once, as its last mount.
std::vector<TDriveInfo> ParseMounts(const String& MountsText);

// A drive list with its label lookup; the drive helpers build one from the running system.
class TDriveTable {
public:
    // LabelDir holds links named after the labels, pointing to their devices (/dev/disk/by-label).
    TDriveTable(const String& MountsText, const String& LabelDir);
    // /proc/self/mounts and /dev/disk/by-label; mount points that are not folders are left out.
    static TDriveTable System();

    const std::vector<TDriveInfo>& Drives() const { return FDrives; }
    // The drive mounted at Drive (a trailing delimiter ignored), or none.
    const TDriveInfo* Find(const String& Drive) const;

    // The file-system label, else the device name, in square brackets; "[]" for an unknown drive.
    // Lower case when Drive begins with a lower-case letter, else upper case (mount paths begin
    // with the delimiter, so in practice upper case).
    String VolumeLabel(const String& Drive) const;
    // A network drive's remote name, cased as VolumeLabel; other drives: VolumeLabel.
    String DisplayName(const String& Drive) const;

private:
    std::vector<TDriveInfo> FDrives;
    String FLabelDir;
};

String GetDriveVolumeLabel(const String& Drive);
String GetDriveDisplayName(const String& Drive);
// The total size of the file system mounted at Drive in bytes, or -1.
int64_t GetDriveTotalSize(const String& Drive);

} // namespace fc
