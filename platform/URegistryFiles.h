// The registry file and the files SQLite keeps beside it (-wal, -shm) as the system sees them: which one this
// user may not read or write and why, and the one the store holds told from one put in its place.
#pragma once

#include "UPlatformTypes.h"

#include <sys/types.h>

namespace fc {

// The files beside the store while a program has it open in write-ahead mode.
constexpr const char* RegistrySideSuffixes[] = {"-wal", "-shm"};

// "its mode 0400 (owner 1000) does not let user 1000 <verb> it"
String ModeRefusal(const String& file, const char* verb);
// Whether this user may write the registry file and make files beside it.
bool MayWrite(const String& path);
// Why this user may only read the registry file, as far as the system tells.
String ReadOnlyCause(const String& path);

// Gives owner read and write to each side file this user owns: a reader that may not write the store still
// makes its shared-memory file, with the store's own mode, and a side file of mode 0400 keeps every writer out
// once the store itself can be written again.
void OwnerMayUseSideFiles(const String& path);
// The first side file this user may not open for reading and writing: a start or a change refused for it names
// it ("the registry file's side file /x/registry.db-shm cannot be written: its mode ..."). Empty when none;
// with unreadableOnly, only one that cannot even be read.
String SideFileRefusal(const String& path, bool unreadableOnly = false);

// The file at a path, to tell the one a program opened from one put in its place.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// False when nothing is at the path.
bool FileIdentityAt(const String& path, TFileIdentity& identity);

} // namespace fc
