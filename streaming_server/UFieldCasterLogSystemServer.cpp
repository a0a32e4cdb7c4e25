#include "UFieldCasterLogSystemServer.h"

#include "UFileSystem.h"
#include "UFuncoes.h"
#include "USharedTimer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace fc {
namespace {

constexpr char PathDelimiter = '/';

String TrimControls(const String& s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// One line per event: a line break inside the text would split it.
String OneLine(String text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

bool StartsWithTextAZ(const String& s, const String& prefix)
{
    return s.size() >= prefix.size() && SameTextAZ(std::string_view(s).substr(0, prefix.size()), prefix);
}

} // namespace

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
    if (!FClock.Now) FClock.Now = [] { return Now(); };
    if (!FClock.Tick) FClock.Tick = [] { return TickCount(); };
    FCleanupTimer = CreateSharedTimer();
    FCleanupTimer->SetInterval(LogCleanupIntervalMs);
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
    String dir = TrimControls(value);
    if (!dir.empty() && dir.back() != PathDelimiter) dir += PathDelimiter;
    FDirectory = dir;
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
    std::snprintf(day, sizeof day, "_%d%02d%02d.txt", p.Year, p.Month, p.Day);
    return Directory() + FPrefix + day;
}

void TFieldCasterLogSystemServer::TryLog(int32_t code, const String& text) noexcept
{
    try {
        std::lock_guard lock(FLock);
        if (!FActiveLog) return;
        const uint32_t now = FClock.Tick();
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
    if (FRepeatCount >= 2) line += " (" + std::to_string(FRepeatCount) + "x)";
    RecordLog(FLastCode, line);
}

void TFieldCasterLogSystemServer::RecordLog(int32_t cod, const String& texto) noexcept
{
    try {
        const TDateTime now = FClock.Now();
        std::lock_guard lock(FLock);
        if (FDirectory.empty() || !SafeForceDirectories(FDirectory)) return;
        const String line = "COD:" + std::to_string(cod) + " " + DateToTextDMY(now) + " - " + TimeToTextHMS(now) +
                            ": " + OneLine(texto) + "\r\n";
        auto file = OpenFileHandle(LogFileName(now), O_RDWR | O_CREAT | O_CLOEXEC);
        if (!file || file->Seek(0, foEnd) < 0) return;
        file->Write(line.data(), static_cast<int32_t>(line.size()), false);
    } catch (...) {
        // The line is lost; logging never stops the caller.
    }
}

void TFieldCasterLogSystemServer::LoadLog(TDateTime date, TStringArray& list)
{
    std::lock_guard lock(FLock);
    const String name = LogFileName(date);
    std::ifstream in(name, std::ios::binary);
    if (!in) throw EFOpenError("Error while opening the file " + name);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw EFOpenError("Error while opening the file " + name);
    String text = content.str();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    // Lines end in CR LF, LF or CR; a last line without an end still counts.
    list.clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == String::npos) {
            list.push_back(text.substr(start));
            break;
        }
        list.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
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
            limit = FClock.Now() - static_cast<double>(FTotalDays); // days
        }
        std::vector<TZRSFileInfo> files;
        if (!ListFiles(dir, "*.txt", files)) return;
        for (const auto& f : files)
            if (StartsWithTextAZ(f.Name, FPrefix) && f.Modified < limit) DeleteFile(dir + f.Name);
    } catch (...) {
        // Files that cannot be deleted stay until the next pass.
    }
}

} // namespace fc
