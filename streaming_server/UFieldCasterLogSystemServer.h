// The streaming server's daily text log: one file per day (Directory + "LogFC_yyyymmdd.txt"), one UTF-8 line
// per event, repeats of one event folded into a single line, and files older than a number of days deleted
// by a cleanup timer. Writing never raises and never stops the service: a line that cannot be written is lost, and
// told once (OnWriteFault) until a line is written again.
#pragma once

#include "UBaseTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace fc {

class TSharedTimer;

// Where the log takes the local date and time and the millisecond tick from; tests supply their own.
struct TLogClock {
    std::function<TDateTime()> Now;
    std::function<uint32_t()> Tick;
};

// Log codes written by the service.
constexpr int32_t LogCodeService = 0;       // "Service started", "Service finalized"
constexpr int32_t LogCodeSessionStarted = 1;
constexpr int32_t LogCodeSessionUpdated = 2;
constexpr int32_t LogCodeSessionEnded = 3;

// Why log files cannot be written in that folder (made when missing, as the log does), or empty: a file in its
// place, a folder that cannot be made, no permission to write in it. Writes a file of its own to know, in the
// folders it makes for it, and removes them all again.
String LogDirectoryFault(const String& directory);

// A day's latest lines that fit in a budget, and how many earlier ones were left out.
struct TLogLines {
    std::vector<String> Lines;
    size_t LeftOut = 0;
};

// A repeat of the last event within this time is counted, not written.
constexpr uint32_t LogRepeatWindowMs = 300000;
constexpr int32_t LogCleanupIntervalMs = 60000;

class TFieldCasterLogSystemServer {
public:
    // Writes nothing until ActiveLog is set and Directory names a folder. The cleanup timer belongs to the
    // creating thread, whose message loop runs it.
    explicit TFieldCasterLogSystemServer(TLogClock clock = {});
    ~TFieldCasterLogSystemServer();
    TFieldCasterLogSystemServer(const TFieldCasterLogSystemServer&) = delete;
    TFieldCasterLogSystemServer& operator=(const TFieldCasterLogSystemServer&) = delete;

    // Settings; the cleanup timer runs exactly while ActiveLog and DeleteLog are both on.
    void SetActiveLog(bool value);
    void SetDeleteLog(bool value);
    void SetTotalDays(int32_t value);
    // Stored trimmed, with a trailing path delimiter unless empty.
    void SetDirectory(const String& value);
    bool ActiveLog() const;
    bool DeleteLog() const;
    int32_t TotalDays() const;
    String Directory() const;
    const String& Prefix() const { return FPrefix; }

    // Directory + "LogFC_" + year, month and day (two digits each) + ".txt".
    String LogFileName(TDateTime date) const;

    // Writing, from any thread. TryLog folds repeats of the last event (same code, same text ignoring case)
    // and adds the code's suffix; RecordLog writes one line as given.
    void TryLog(int32_t code, const String& text) noexcept;
    void RecordLog(int32_t cod, const String& texto) noexcept;

    // Replaces the list by the lines of that day's file; raises when the file cannot be read.
    void LoadLog(TDateTime date, TStringArray& list);
    // That day's latest lines costing at most Budget with PerLine more each, read from the file's end in pieces;
    // raises when the file cannot be read.
    TLogLines LoadLogTail(TDateTime date, size_t Budget, size_t PerLine);
    // Deletes the "LogFC*.txt" files of Directory last modified more than TotalDays ago (when DeleteLog is on).
    void DeleteOldLogs() noexcept;

    // Told once when a line cannot be written ("the log file ... cannot be written: <why>; ..."), and once when
    // one is written again; under the log's lock, so it must not write to this log. Set before lines are written.
    std::function<void(const String& line)> OnWriteFault;

    // The cleanup timer (LogCleanupIntervalMs), exposed so its state can be observed.
    TSharedTimer* CleanupTimer() const { return FCleanupTimer; }

private:
    void UpdateCleanupTimer();
    void WritePendingRepeat();
    // Tells a change between lines written and lines lost (Why empty: written).
    void NoteWrite(const String& file, const String& why);

    const String FPrefix = "LogFC";
    TLogClock FClock;
    mutable std::recursive_mutex FLock; // the settings, the repeat folding state and the file
    bool FActiveLog = false;
    bool FDeleteLog = false;
    int32_t FTotalDays = 0;
    String FDirectory;
    TSharedTimer* FCleanupTimer = nullptr;
    // Repeat folding.
    int32_t FLastCode = 0;
    String FLastText;
    uint32_t FLastTick = 0;
    int32_t FRepeatCount = 0;
    bool FWriteFailing = false;
};

// The suffix written after the text of a code (" - Device session started", ...); empty for other codes.
String LogCodeSuffix(int32_t code);

} // namespace fc
