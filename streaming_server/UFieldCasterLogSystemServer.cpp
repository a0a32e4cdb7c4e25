/*
 * Implements the daily log. Every setting, the repeat-folding state and the file writes share one
 * recursive lock, so TryLog can hold it while RecordLog and LogFileName take it again. TryLog
 * folds a run of one event into one line before RecordLog appends a timestamped line to the day's
 * file, and NoteWrite reports only the change between writing and failing. LoadLogTail reads a day
 * backwards in fixed pieces through TLogTail. DeleteOldLogs runs on a shared timer that is on only
 * while both ActiveLog and DeleteLog are set.
 */
#include "UFieldCasterLogSystemServer.h"

#include "UFileSystem.h"
#include "UFuncoes.h"
#include "ULogTail.h"
#include "USharedTimer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fc {
namespace {

constexpr char PathDelimiter = '/';

// Strips every byte at or below the space from both ends, so tabs, CR, LF and NUL go too, while
// bytes of 0x80 and above stay because of the unsigned cast; "  /var/log\t" gives "/var/log".
String TrimControls(const String& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// The folder as the log keeps it: trimmed, with a trailing delimiter unless empty.
String LogFolder(const String& value)
{
    String dir = TrimControls(value);
    // "/var/log" becomes "/var/log/". An empty value stays empty, and RecordLog and DeleteOldLogs
    // read that as no folder at all.
    if (!dir.empty() && dir.back() != PathDelimiter) dir += PathDelimiter;
    return dir;
}

// The bytes of the file read from its end backwards.
constexpr size_t TailPiece = 64 * 1024;

// One line per event: a line break inside the text would split it.
String OneLine(String text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

bool StartsWithTextAZ(const String& s, const String& prefix)
{
    // The length check comes first, so the substring never runs past the end of a shorter name.
    return s.size() >= prefix.size() && SameTextAZ(std::string_view(s).substr(0, prefix.size()), prefix);
}

} // namespace

String LogDirectoryFault(const String& directory)
{
    const String dir = LogFolder(directory);
    if (dir.empty()) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    // The trailing delimiter is cut so that exists and is_directory test the folder itself;
    // LogFolder guarantees that dir is not empty here.
    const fs::path path(dir.substr(0, dir.size() - 1));
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return "the log folder " + dir + " is a file";
    // The folders missing are made for the probe and removed after it, whatever it finds: the check leaves nothing
    // behind, and the log makes them again at its first line.
    std::vector<fs::path> missing;
    // Walks up from the folder, gathering each ancestor that does not exist, deepest first, and
    // stops at the root, whose parent is itself. For "/a/b/c" with only "/a" present this gathers
    // "/a/b/c", then "/a/b".
    for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::vector<fs::path> made;
    String why;
    // Makes the gathered folders shallowest first and stops at the first error. A false result
    // with no error means the folder was already there; it is not recorded, so it is not removed
    // afterwards.
    for (auto p = missing.rbegin(); p != missing.rend() && why.empty(); ++p) {
        if (fs::create_directory(*p, ec)) made.push_back(*p);
        else if (ec) why = "the log folder " + dir + " cannot be made: " + ec.message();
    }
    if (why.empty()) {
        // O_EXCL means a file already using this name is never opened or unlinked. The process id
        // keeps two processes' probes apart.
        const String probe = dir + ".LogFC_write_check_" + std::to_string(::getpid());
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = "the log folder " + dir + " cannot be written: " + std::strerror(errno);
        } else {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    // Removed deepest first, in reverse of making, because a folder is only removed once it is
    // empty.
    for (auto p = made.rbegin(); p != made.rend(); ++p) fs::remove(*p, ec);
    return why;
}

String LogCodeSuffix(int32_t code)
{
    switch (code) {
    case LogCodeSessionStarted: return " - Device session started";
    case LogCodeSessionUpdated: return " - Update the device session";
    case LogCodeSessionEnded: return " - Device session ended";
    default: return {};
    }
}

TFieldCasterLogSystemServer::TFieldCasterLogSystemServer(TLogClock clock) : FClock(std::move(clock))
{
    // A clock left without its functions falls back to the real date and time and the system tick.
    if (!FClock.Now) FClock.Now = [] { return Now(); };
    if (!FClock.Tick) FClock.Tick = [] { return TickCount(); };
    FCleanupTimer = CreateSharedTimer();
    FCleanupTimer->SetInterval(LogCleanupIntervalMs);
    // The handler captures this, which is why the destructor clears it whenever the timer cannot
    // be released.
    FCleanupTimer->SetOnTimer([this](TSharedTimer&) { DeleteOldLogs(); });
}

TFieldCasterLogSystemServer::~TFieldCasterLogSystemServer()
{
    try {
        ReleaseSharedTimer(FCleanupTimer);
    } catch (...) {
        // Released from another thread than its creator's: the engine keeps it, but its handler is cleared
        // before this object goes away.
        if (FCleanupTimer) {
            FCleanupTimer->Stop();
            FCleanupTimer->SetOnTimer(nullptr);
        }
    }
}

// ---- Settings ----------------------------------------------------------------------------------------------

void TFieldCasterLogSystemServer::UpdateCleanupTimer()
{
    if (!FCleanupTimer) return;
    // Recomputed from both flags on each change, so the order in which the two setters are called
    // does not matter.
    FCleanupTimer->SetEnabled(FActiveLog && FDeleteLog);
    UpdateSharedTimer(FCleanupTimer);
}

void TFieldCasterLogSystemServer::SetActiveLog(bool value)
{
    std::lock_guard lock(FLock);
    if (value == FActiveLog) return;
    FActiveLog = value;
    UpdateCleanupTimer();
}

void TFieldCasterLogSystemServer::SetDeleteLog(bool value)
{
    std::lock_guard lock(FLock);
    if (value == FDeleteLog) return;
    FDeleteLog = value;
    UpdateCleanupTimer();
}

void TFieldCasterLogSystemServer::SetTotalDays(int32_t value)
{
    std::lock_guard lock(FLock);
    FTotalDays = value;
}

void TFieldCasterLogSystemServer::SetDirectory(const String& value)
{
    std::lock_guard lock(FLock);
    if (value == FDirectory) return;
    // Kept in LogFolder form so LogFileName can append the file name directly.
    FDirectory = LogFolder(value);
}

bool TFieldCasterLogSystemServer::ActiveLog() const
{
    std::lock_guard lock(FLock);
    return FActiveLog;
}

bool TFieldCasterLogSystemServer::DeleteLog() const
{
    std::lock_guard lock(FLock);
    return FDeleteLog;
}

int32_t TFieldCasterLogSystemServer::TotalDays() const
{
    std::lock_guard lock(FLock);
    return FTotalDays;
}

String TFieldCasterLogSystemServer::Directory() const
{
    std::lock_guard lock(FLock);
    return FDirectory;
}

// ---- Files ---------------------------------------------------------------------------------------------------

String TFieldCasterLogSystemServer::LogFileName(TDateTime date) const
{
    const TDateTimeParts p = DecodeDateTime(date);
    char day[32];
    // Month and day are zero-padded to two digits; the year is printed as it is.
    std::snprintf(day, sizeof day, "_%d%02d%02d.txt", p.Year, p.Month, p.Day);
    return Directory() + FPrefix + day;
}

void TFieldCasterLogSystemServer::TryLog(int32_t code, const String& text) noexcept
{
    try {
        std::lock_guard lock(FLock);
        if (!FActiveLog) return;
        const uint32_t now = FClock.Tick();
        // A repeat only counts. Once more than LogRepeatWindowMs has passed since the run began,
        // the count is written as one line and a new run starts with count 0. Example: an event
        // written once, then repeated three times, the third after the window, gives its first
        // line and then one line ending " (3x)".
        if (code == FLastCode && TextEquals(text, FLastText)) {
            ++FRepeatCount;
            if (TickDiff(FLastTick, now) > LogRepeatWindowMs) {
                WritePendingRepeat();
                FLastCode = code;
                FLastText = text;
                FLastTick = now;
                FRepeatCount = 0;
            }
            return;
        }
        // A different event first writes the pending run; when only one repeat is pending, it goes
        // out as a plain second line.
        if (FRepeatCount > 0) WritePendingRepeat();
        FLastCode = code;
        FLastText = text;
        FLastTick = now;
        FRepeatCount = 0;
        RecordLog(code, text + LogCodeSuffix(code));
    } catch (...) {
        // The line is lost; logging never stops the caller.
    }
}

void TFieldCasterLogSystemServer::WritePendingRepeat()
{
    String line = FLastText + LogCodeSuffix(FLastCode);
    // The count is shown only from 2 on: a count of 1 writes the line unchanged, and a count of 3
    // appends " (3x)".
    if (FRepeatCount >= 2) line += " (" + std::to_string(FRepeatCount) + "x)";
    RecordLog(FLastCode, line);
}

void TFieldCasterLogSystemServer::RecordLog(int32_t cod, const String& texto) noexcept
{
    try {
        const TDateTime now = FClock.Now();
        std::lock_guard lock(FLock);
        // With no folder, nothing is written and no fault is noted.
        if (FDirectory.empty()) return;
        const String name = LogFileName(now);
        // The folder is made again for every line, so one removed while the service runs comes
        // back at the next write.
        if (!SafeForceDirectories(FDirectory)) {
            NoteWrite(name, "its folder cannot be made");
            return;
        }
        // Shape: "COD:1 <day> - <time>: <text>\r\n", with line breaks inside the text turned into
        // spaces.
        const String line = "COD:" + std::to_string(cod) + " " + DateToTextDMY(now) + " - " + TimeToTextHMS(now) +
                            ": " + OneLine(texto) + "\r\n";
        // Cleared so that a short write which sets no errno is not reported with a stale error.
        errno = 0;
        // Opened without append: each line seeks to the current end just before it writes.
        auto file = OpenFileHandle(name, O_RDWR | O_CREAT | O_CLOEXEC);
        const bool written = file && file->Seek(0, foEnd) >= 0 &&
                             file->Write(line.data(), static_cast<int32_t>(line.size()), false) ==
                                 static_cast<int32_t>(line.size());
        NoteWrite(name, written ? String() : String(errno ? std::strerror(errno) : "the write fell short"));
    } catch (...) {
        // The line is lost; logging never stops the caller.
    }
}

void TFieldCasterLogSystemServer::NoteWrite(const String& file, const String& why)
{
    const bool failing = !why.empty();
    // Only transitions are told: the first failure, then the first success after failures. This is
    // called under FLock, which is why OnWriteFault must not log.
    if (failing == FWriteFailing) return;
    FWriteFailing = failing;
    if (!OnWriteFault) return;
    OnWriteFault(failing ? "the log file " + file + " cannot be written: " + why + "; log lines are lost until it can be"
                         : "the log file " + file + " is written again");
}

TLogLines TFieldCasterLogSystemServer::LoadLogTail(TDateTime date, size_t Budget, size_t PerLine)
{
    const String name = LogFileName(date);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Error while opening the file " + name);
    TLogTail tail(Budget, PerLine);
    bool ok = true;
    // A failed lseek returns -1; the loop is then skipped and the check after it raises.
    off_t end = ::lseek(fd, 0, SEEK_END);
    std::vector<char> piece(TailPiece);
    while (ok && end > 0) {
        // A 150000-byte file is read as 84464..150000, then 18928..84464, then 0..18928, the last
        // piece being 18928 bytes.
        const size_t len = static_cast<size_t>(std::min<off_t>(end, static_cast<off_t>(TailPiece)));
        const off_t at = end - static_cast<off_t>(len);
        size_t got = 0;
        while (got < len) {
            const ssize_t n = ::pread(fd, piece.data() + got, len - got, at + static_cast<off_t>(got));
            // Interrupted reads are retried. A zero-byte result, as when the file shrinks, ends
            // the piece short and makes ok false.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == len;
        if (!ok) break;
        // Pieces arrive from the end backwards, so each is put before the text already held; the
        // loop keeps going to the file's start.
        tail.Prepend(piece.data(), len);
        end = at;
    }
    ::close(fd);
    if (!ok || end < 0) throw EFOpenError("Error while reading the file " + name);
    tail.Finish();
    return {tail.TakeLines(), tail.LeftOut()};
}

void TFieldCasterLogSystemServer::LoadLog(TDateTime date, TStringArray& list)
{
    // An unlimited budget at no cost per line keeps every line.
    list = LoadLogTail(date, SIZE_MAX, 0).Lines;
}

void TFieldCasterLogSystemServer::DeleteOldLogs() noexcept
{
    try {
        String dir;
        TDateTime limit = 0;
        {
            std::lock_guard lock(FLock);
            // Without a folder the search would run in the process's current folder.
            if (!FDeleteLog || FDirectory.empty()) return;
            dir = FDirectory;
            // TDateTime counts in days, so with TotalDays 7 any file last modified more than seven
            // days before now is old.
            limit = FClock.Now() - static_cast<double>(FTotalDays); // days
        }
        std::vector<TZRSFileInfo> files;
        if (!ListFiles(dir, "*.txt", files)) return;
        // Only ".txt" files whose names begin with the log's prefix are deleted, so other files in
        // the folder stay.
        for (const auto& f : files)
            if (StartsWithTextAZ(f.Name, FPrefix) && f.Modified < limit) DeleteFile(dir + f.Name);
    } catch (...) {
        // Files that cannot be deleted stay until the next pass.
    }
}

} // namespace fc
