/*
 * Tests the server log writer through TLogBench, which gives it a temporary folder and two clocks
 * the test sets. NowValue picks the day's file and the stamp, while TickValue drives the folding
 * of repeated lines. The tests cover the exact line format, code suffixes, one file per day,
 * folder normalization, silent write failures, repeat folding, concurrent writers, and reading
 * back a day or its tail. They also cover folder fault checks, write-fault notices, pruning by age
 * and the cleanup timer.
 */
#include "UFieldCasterLogSystemServer.h"

#include "TestFiles.h"
#include "ThreadTestSupport.h"
#include "UFileSystem.h"
#include "UFuncoes.h"
#include "UMessageLoop.h"
#include "USharedTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fc::fcslogtest {

using test::ReadAll;
using test::TTempDir;

namespace fs = std::filesystem;

void WriteAll(const String& path, const String& text)
{
    // Overwrites the file with the text as given, in binary mode, so line ends are written
    // exactly.
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's (or folder's) last-modified time to that many days before now.
void MakeOld(const String& path, double days)
{
    // A day is taken as 86,400 seconds. Fractional days are allowed, for example 0.5 gives 43,200
    // seconds.
    const time_t t = std::time(nullptr) - static_cast<time_t>(days * 86400);
    // Sets both the access and the modification time to t.
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

const TDateTime Day = EncodeDateTime(2021, 3, 5, 14, 7, 9, 0);
// The exact 24 characters between "COD:n" and the message: a blank, the date as day/month/year, "
// - ", the time and ": ".
const char* const Stamp = " 05/03/2021 - 14:07:09: ";

// A log writing into its own folder with a clock the test moves.
struct TLogBench {
    TTempDir Dir{"fcslog"};
    TDateTime NowValue = Day;
    uint32_t TickValue = 1000;
    // The date clock and the tick clock are separate, so a test can move one without the other.
    TFieldCasterLogSystemServer Log{TLogClock{[this] { return NowValue; }, [this] { return TickValue; }}};

    TLogBench()
    {
        Log.SetActiveLog(true);
        Log.SetDirectory(Dir.Path);
    }
    String DayFile() const { return Dir.Path + "/LogFC_20210305.txt"; }
    // The lines of the day as "code|text", the date and time checked and cut out.
    std::vector<String> Lines()
    {
        std::vector<String> out;
        if (!fs::exists(DayFile())) return out;
        TStringArray lines;
        Log.LoadLog(Day, lines);
        for (const auto& l : lines) {
            const size_t blank = l.find(' ');
            EXPECT_EQ(l.compare(0, 4, "COD:"), 0) << l;
            EXPECT_EQ(l.compare(blank, 24, Stamp), 0) << l;
            // Keeps only the code and the message, for example "3|DeviceName: D1 - Device session
            // ended".
            out.push_back(l.substr(4, blank - 4) + "|" + l.substr(blank + 24));
        }
        return out;
    }
};

class LogSystemTest : public ::testing::Test, public TLogBench {};

// ---- Lines and files -----------------------------------------------------------------------------------

TEST_F(LogSystemTest, LineFormatIsExact)
{
    Log.TryLog(3, "DeviceName: DEVICE_1");
    EXPECT_EQ(ReadAll(DayFile()), "COD:3 05/03/2021 - 14:07:09: DeviceName: DEVICE_1 - Device session ended\r\n");
    // The 999 milliseconds are dropped, not rounded, giving 09:01:02.
    NowValue = EncodeDateTime(2021, 3, 5, 9, 1, 2, 999);
    Log.RecordLog(12, "100% é");
    EXPECT_EQ(ReadAll(DayFile()), "COD:3 05/03/2021 - 14:07:09: DeviceName: DEVICE_1 - Device session ended\r\n"
                                  "COD:12 05/03/2021 - 09:01:02: 100% \xC3\xA9\r\n");
}

// Codes 1 to 3 add their suffix. Any other code, negative ones included, writes the text alone.
// The repeated text is not folded because each line has a new code.
TEST_F(LogSystemTest, EachCodeHasItsSuffix)
{
    struct TCase {
        int32_t Code;
        const char* Line;
    } cases[] = {
        {0, "0|Service started"},
        {1, "1|Service started - Device session started"},
        {2, "2|Service started - Update the device session"},
        {3, "3|Service started - Device session ended"},
        {4, "4|Service started"},
        {-1, "-1|Service started"},
    };
    std::vector<String> expected;
    for (const auto& c : cases) {
        Log.TryLog(c.Code, "Service started");
        expected.push_back(c.Line);
    }
    EXPECT_EQ(Lines(), expected);
}

TEST_F(LogSystemTest, LineBreaksInTheTextBecomeBlanks)
{
    Log.RecordLog(0, "a\r\nb\nc\rd");
    // Each of CR and LF becomes one blank, so the CR LF pair gives two blanks.
    EXPECT_EQ(ReadAll(DayFile()), String("COD:0") + Stamp + "a  b c d\r\n");
}

TEST_F(LogSystemTest, OneFilePerDay)
{
    Log.TryLog(0, "first");
    // One second after midnight, so the clock's date sends this line to the next day's file.
    NowValue = EncodeDateTime(2021, 3, 6, 0, 0, 1, 0);
    Log.TryLog(0, "second");
    EXPECT_EQ(ReadAll(DayFile()), String("COD:0") + Stamp + "first\r\n");
    EXPECT_EQ(ReadAll(Dir.Path + "/LogFC_20210306.txt"), "COD:0 06/03/2021 - 00:00:01: second\r\n");
    EXPECT_EQ(Log.LogFileName(EncodeDate(2021, 12, 31)), Dir.Path + "/LogFC_20211231.txt");
    EXPECT_EQ(Log.Prefix(), "LogFC");
}

TEST_F(LogSystemTest, DirectoryIsTrimmedAndEndsInADelimiter)
{
    struct TCase {
        const char* Set;
        const char* Kept;
    } cases[] = {{"  /x/y  ", "/x/y/"}, {"/x/y/", "/x/y/"}, {"", ""}, {"   ", ""}, {"rel", "rel/"}};
    for (const auto& c : cases) {
        Log.SetDirectory(c.Set);
        EXPECT_EQ(Log.Directory(), c.Kept) << c.Set;
    }
}

TEST_F(LogSystemTest, NothingIsWrittenWhileInactiveOrWithoutAFolder)
{
    Log.SetActiveLog(false);
    Log.TryLog(1, "A");
    EXPECT_FALSE(fs::exists(DayFile()));

    Log.SetActiveLog(true);
    Log.SetDirectory("");
    // Records whether the file already exists in the working folder, so that only a file created
    // here would fail the check.
    const auto before = fs::exists(fs::current_path() / "LogFC_20210305.txt");
    Log.TryLog(1, "B");
    Log.RecordLog(1, "C");
    EXPECT_EQ(fs::exists(fs::current_path() / "LogFC_20210305.txt"), before);
    EXPECT_FALSE(fs::exists(DayFile()));
}

TEST_F(LogSystemTest, MissingFolderLevelsAreCreated)
{
    Log.SetDirectory(Dir.Path + "/a/b/c");
    Log.TryLog(0, "deep");
    EXPECT_EQ(ReadAll(Dir.Path + "/a/b/c/LogFC_20210305.txt"), String("COD:0") + Stamp + "deep\r\n");
}

TEST_F(LogSystemTest, FailuresToWriteLoseTheLineWithoutRaising)
{
    WriteAll(Dir.Path + "/plain", "x");
    // A folder cannot be made below a plain file, so these writes fail and the lines are lost
    // without an exception.
    Log.SetDirectory(Dir.Path + "/plain/sub"); // a folder below a file cannot be made
    EXPECT_NO_THROW(Log.TryLog(1, "lost"));
    EXPECT_NO_THROW(Log.RecordLog(1, "lost"));

    Log.SetDirectory(Dir.Path);
    fs::create_directory(DayFile()); // the day's file cannot be opened
    EXPECT_NO_THROW(Log.TryLog(2, "lost too"));
    EXPECT_TRUE(fs::is_directory(DayFile()));

    fs::remove(DayFile());
    // After the blocking folder is removed, writing works again: a failure does not leave the log
    // disabled.
    Log.TryLog(0, "written again");
    EXPECT_EQ(Lines(), std::vector<String>{"0|written again"});
}

// ---- Repeats -------------------------------------------------------------------------------------------

TEST(LogSystemRepeats, RepeatsAreFolded)
{
    struct TStep {
        uint32_t Advance; // milliseconds before the call
        int32_t Code;
        const char* Text;
    };
    struct TCase {
        const char* Name;
        uint32_t StartTick;
        std::vector<TStep> Steps;
        std::vector<String> Lines;
    } cases[] = {
        {"ThreeAlikeThenAnother", 1000,
         {{0, 1, "DeviceName: D1"}, {10, 1, "DeviceName: D1"}, {10, 1, "DeviceName: D1"}, {10, 3, "DeviceName: D2"}},
         {"1|DeviceName: D1 - Device session started", "1|DeviceName: D1 - Device session started (2x)",
          "3|DeviceName: D2 - Device session ended"}},
        {"OneRepeatHasNoCount", 1000, {{0, 1, "A"}, {1, 1, "A"}, {1, 0, "B"}},
         {"1|A - Device session started", "1|A - Device session started", "0|B"}},
        {"RepeatIgnoresCase", 1000, {{0, 0, "Service started"}, {1, 0, "SERVICE STARTED"}, {1, 0, "X"}},
         {"0|Service started", "0|Service started", "0|X"}},
        {"SameTextOtherCodeIsNew", 1000, {{0, 1, "A"}, {1, 3, "A"}},
         {"1|A - Device session started", "3|A - Device session ended"}},
        {"RepeatsFollowedByNothingWait", 1000, {{0, 1, "A"}, {1, 1, "A"}, {1, 1, "A"}},
         {"1|A - Device session started"}},
        {"LateRepeatWritesThePendingLine", 1000, {{0, 1, "A"}, {1000, 1, "A"}, {300000, 1, "A"}, {10, 1, "A"}},
         {"1|A - Device session started", "1|A - Device session started (2x)"}},
        {"ExactlyFiveMinutesIsNotLate", 1000, {{0, 1, "A"}, {300000, 1, "A"}}, {"1|A - Device session started"}},
        {"PendingKeepsItsOwnSuffix", 1000,
         {{0, 3, "DeviceName: D1"}, {5, 3, "DeviceName: D1"}, {5, 1, "DeviceName: D1"}},
         {"3|DeviceName: D1 - Device session ended", "3|DeviceName: D1 - Device session ended",
          "1|DeviceName: D1 - Device session started"}},
        {"TickWrapIsNotLate", 0xFFFFFF00u, {{0, 2, "U"}, {0x200, 2, "U"}, {0, 0, "V"}},
         {"2|U - Update the device session", "2|U - Update the device session", "0|V"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogBench bench;
        bench.TickValue = c.StartTick;
        for (const auto& s : c.Steps) {
            bench.TickValue += s.Advance;
            bench.Log.TryLog(s.Code, s.Text);
        }
        EXPECT_EQ(bench.Lines(), c.Lines);
    }
}

// ---- Threads -------------------------------------------------------------------------------------------

TEST_F(LogSystemTest, ConcurrentWritersLoseNoLine)
{
    // 600 distinct texts, so nothing is folded and every line must appear once. Code 7 writes the
    // text alone.
    constexpr int Threads = 4, PerThread = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < PerThread; ++i) {
                const String text = "T" + std::to_string(t) + "-" + std::to_string(i);
                if (i % 2) Log.TryLog(0, text);
                else Log.RecordLog(7, text);
            }
        });
    for (auto& w : writers) w.join();

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * PerThread));
    std::set<String> seen;
    for (const auto& l : lines) seen.insert(l.substr(l.find('|') + 1));
    EXPECT_EQ(seen.size(), lines.size());
    EXPECT_TRUE(seen.count("T3-149"));
}

// ---- Reading a day -------------------------------------------------------------------------------------

TEST_F(LogSystemTest, LoadLogReadsTheDaysLines)
{
    // A leading byte order mark is skipped. CR LF, LF and a lone CR each end a line, so the double
    // CR gives an empty line, and a last line without an end is kept.
    WriteAll(DayFile(), "\xEF\xBB\xBF" "first\r\nsecond\nthird\r\rfifth");
    // The "stale" entry shows that LoadLog replaces the array's contents rather than appending.
    TStringArray lines{"stale"};
    Log.LoadLog(Day, lines);
    EXPECT_EQ(lines, (TStringArray{"first", "second", "third", "", "fifth"}));

    WriteAll(DayFile(), "");
    Log.LoadLog(Day, lines);
    EXPECT_TRUE(lines.empty());

    EXPECT_THROW(Log.LoadLog(EncodeDate(2020, 1, 1), lines), EFOpenError);
}

TEST_F(LogSystemTest, ADaysTailIsReadFromItsEnd)
{
    String text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
    WriteAll(DayFile(), text);
    // Each line costs its bytes and 10: "line 19999" and 10 make 20, so 1,000 fit in 20,000.
    const TLogLines tail = Log.LoadLogTail(Day, 20000, 10);
    ASSERT_EQ(tail.Lines.size(), 1000u);
    EXPECT_EQ(tail.Lines.front(), "line 19000");
    EXPECT_EQ(tail.Lines.back(), "line 19999");
    // The 19,000 lines before the tail are counted as left out: 20,000 - 1,000.
    EXPECT_EQ(tail.LeftOut, 19000u);
    EXPECT_THROW(Log.LoadLogTail(EncodeDate(2020, 1, 1), 100, 0), EFOpenError);
}

// ---- A folder the log cannot write in ------------------------------------------------------------------

// The check leaves nothing behind, whatever it finds: no folder it made for the probe, no probe.
TEST(LogDirectory, AFolderTheLogCannotWriteInIsNamedWithTheReasonAndNothingIsLeftBehind)
{
    const TTempDir dir("fcslogdir");
    WriteAll(dir.Path + "/file", "x");
    const String locked = dir.Path + "/locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes where the permissions say no.
    const bool overrides = ::geteuid() == 0;
    const struct {
        String Folder, Fault;
    } cases[] = {
        {"", ""},
        {dir.Path + "/new/deeper", ""},
        {"  " + dir.Path + "/spaced folder/  ", ""},
        {dir.Path + "/file", "the log folder " + dir.Path + "/file/ is a file"},
        {dir.Path + "/file/under", "the log folder " + dir.Path + "/file/under/ cannot be made: Not a directory"},
        {locked, overrides ? "" : "the log folder " + locked + "/ cannot be written: Permission denied"},
        {locked + "/a/b", overrides ? "" : "the log folder " + locked + "/a/b/ cannot be made: Permission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogDirectoryFault(c.Folder), c.Fault) << c.Folder;
    std::vector<String> left;
    // After the checks, only the two entries the test made remain: every folder and probe file
    // made while checking was removed.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path)) left.push_back(entry.path().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<String>{dir.Path + "/file", locked}));
    // Gives back write permission so the temporary folder can be removed.
    fs::permissions(locked, fs::perms::owner_all);
}

// A line that cannot be written is told once, and again only after lines were written in between.
TEST_F(LogSystemTest, ALogThatCannotBeWrittenIsToldOnceUntilItRecovers)
{
    std::vector<String> told;
    Log.OnWriteFault = [&](const String& line) { told.push_back(line); };
    Log.RecordLog(0, "written");
    fs::remove_all(Dir.Path);
    // A file put in the folder's place makes every write fail.
    WriteAll(Dir.Path, "a file in the folder's place");
    for (int i = 0; i < 5; ++i) Log.RecordLog(0, "lost");
    // Five failed lines give a single notice.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("the log file " + Dir.Path + "/LogFC_20210305.txt cannot be written: "), String::npos) << told[0];
    fs::remove(Dir.Path);
    Log.RecordLog(0, "written again");
    Log.RecordLog(0, "and again");
    ASSERT_EQ(told.size(), 2u);
    // The first successful write after failures gives one recovery notice, and the second write
    // gives none.
    EXPECT_NE(told[1].find("is written again"), String::npos) << told[1];
    fs::remove_all(Dir.Path);
    WriteAll(Dir.Path, "x");
    Log.RecordLog(0, "lost");
    Log.RecordLog(0, "lost");
    // Because writes succeeded in between, a new failure is told again, once.
    EXPECT_EQ(told.size(), 3u);
    fs::remove(Dir.Path);
    // Restores the folder so the temporary folder's own cleanup finds it.
    fs::create_directories(Dir.Path);
}

// ---- Pruning -------------------------------------------------------------------------------------------

TEST_F(LogSystemTest, OldLogFilesArePrunedOnlyWhenAsked)
{
    // The ages set by MakeOld are measured from the real time, so the log clock is set to the real
    // time too.
    NowValue = Now();
    struct TCase {
        const char* Name;
        double AgeDays;
        bool Deleted;
    } cases[] = {
        {"LogFC_20200101.txt", 61, true},   {"logfc_lower.txt", 61, true},  {"LogFC_20200102.txt", 59, false},
        {"other.txt", 61, false},           {"LogFC_old.log", 61, false},   {"LogFCx.TXT", 61, true},
    };
    for (const auto& c : cases) {
        WriteAll(Dir.Path + "/" + c.Name, "x");
        MakeOld(Dir.Path + "/" + c.Name, c.AgeDays);
    }
    fs::create_directory(Dir.Path + "/LogFC_folder.txt");
    MakeOld(Dir.Path + "/LogFC_folder.txt", 61);

    Log.SetTotalDays(60);
    Log.DeleteOldLogs(); // DeleteLog is off
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(Dir.Path + "/" + c.Name)) << c.Name;

    Log.SetDeleteLog(true);
    Log.DeleteOldLogs();
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(Dir.Path + "/" + c.Name), c.Deleted) << c.Name;
    EXPECT_TRUE(fs::is_directory(Dir.Path + "/LogFC_folder.txt"));
}

TEST_F(LogSystemTest, PruningAMissingOrEmptyFolderDoesNothing)
{
    Log.SetDeleteLog(true);
    Log.SetDirectory(Dir.Path + "/missing");
    EXPECT_NO_THROW(Log.DeleteOldLogs());
    Log.SetDirectory("");
    EXPECT_NO_THROW(Log.DeleteOldLogs());
}

TEST_F(LogSystemTest, CleanupTimerRunsWhileBothSwitchesAreOn)
{
    TSharedTimer* timer = Log.CleanupTimer();
    ASSERT_NE(timer, nullptr);
    // The timer is set to fire every 60,000 ms.
    EXPECT_EQ(timer->Interval(), 60000);
    struct TStep {
        // A pointer to the setter, so each step can call SetDeleteLog or SetActiveLog.
        void (TFieldCasterLogSystemServer::*Set)(bool);
        bool Value;
        bool Enabled;
    } steps[] = {
        {&TFieldCasterLogSystemServer::SetDeleteLog, false, false},
        {&TFieldCasterLogSystemServer::SetActiveLog, false, false},
        {&TFieldCasterLogSystemServer::SetDeleteLog, true, false},
        {&TFieldCasterLogSystemServer::SetActiveLog, true, true},
        {&TFieldCasterLogSystemServer::SetActiveLog, true, true},
        {&TFieldCasterLogSystemServer::SetDeleteLog, false, false},
        {&TFieldCasterLogSystemServer::SetDeleteLog, true, true},
    };
    int i = 0;
    for (const auto& s : steps) {
        (Log.*s.Set)(s.Value);
        // Enabled only while both DeleteLog and ActiveLog are on. Setting an unchanged value keeps
        // its state.
        EXPECT_EQ(timer->Enabled(), s.Enabled) << "step " << i++;
    }
}

TEST(LogSystemTimer, CleanupTimerPrunesOnItsOwn)
{
    // The cleanup timer needs the shared timer engine and the current message loop to fire.
    CreateSharedTimerEngine();
    auto loop = TMessageLoop::Current();
    {
        TTempDir dir{"fcslog"};
        TFieldCasterLogSystemServer log;
        const String old = dir.Path + "/LogFC_20200101.txt";
        WriteAll(old, "x");
        MakeOld(old, 3);
        // A 10 ms interval so the prune happens within the test deadline. The file is 3 days old
        // against a limit of 2 days.
        log.CleanupTimer()->SetInterval(10);
        log.SetDirectory(dir.Path);
        log.SetTotalDays(2);
        log.SetActiveLog(true);
        log.SetDeleteLog(true);
        // RunUntil processes messages until the old file is gone or the deadline passes.
        EXPECT_TRUE(loop->RunUntil([&] { return !fs::exists(old); }, test::Deadline));
    }
    // The log is destroyed at the end of the block above, before the engine is freed. The loop
    // then processes any messages still pending.
    FreeSharedTimerEngine();
    loop->ProcessMessages();
}

} // namespace fc::fcslogtest
