/*
 * Judges, for the effective user, whether a registry file and its side files can be read or
 * written, and words each refusal as text. It can also give the owner read and write on side files
 * it owns, and identifies a file by device and inode.
 */
#include "URegistryFiles.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fc {

String ModeRefusal(const String& file, const char* verb)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "it cannot be looked at";
    char mode[8];
    // Masks away the file type, so a regular file with mode 0100644 prints as "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return String("its mode ") + mode + " (owner " + std::to_string(st.st_uid) + ") does not let user " +
           std::to_string(::geteuid()) + " " + verb + " it";
}

bool MayWrite(const String& path)
{
    const String folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, which stands for the current folder.
    return ::access(path.c_str(), W_OK) == 0 && ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

String ReadOnlyCause(const String& path)
{
    // The causes are tried in order: an existing file that cannot be written, then an unwritable
    // folder, then the fallback.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return ModeRefusal(path, "write");
    const String folder = std::filesystem::path(path).parent_path().string();
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) return "its folder cannot be written";
    return "it was opened read-only";
}

void OwnerMayUseSideFiles(const String& path)
{
    for (const char* suffix : RegistrySideSuffixes) {
        const String side = path + suffix;
        struct stat st {};
        // Side files that are missing or owned by another user are left as they are.
        if (::stat(side.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
            ::chmod(side.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR);
    }
}

String SideFileRefusal(const String& path, bool unreadableOnly)
{
    for (const char* suffix : RegistrySideSuffixes) {
        const String side = path + suffix;
        if (::access(side.c_str(), F_OK) != 0) continue;
        if (::access(side.c_str(), R_OK) != 0)
            return "the registry file's side file " + side + " cannot be read: " + ModeRefusal(side, "read");
        if (!unreadableOnly && ::access(side.c_str(), W_OK) != 0)
            return "the registry file's side file " + side + " cannot be written: " + ModeRefusal(side, "write");
    }
    // An empty text means that no side file was refused; missing side files are skipped.
    return {};
}

bool FileIdentityAt(const String& path, TFileIdentity& identity)
{
    struct stat st {};
    // On failure, identity is left unchanged.
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = {st.st_dev, st.st_ino};
    return true;
}

} // namespace fc
