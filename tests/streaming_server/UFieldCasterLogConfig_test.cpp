/*
 * Tests the log configuration against a registry file and a log folder made for each test. The
 * fixture points the shared registry store at a temporary file and gives the log a fixed clock. It
 * counts OnChange calls, and Process passes a command to ProcessCommCommand while recording each
 * reply by its type: name, OK flag, config or log lines. Load and each successful save raise
 * OnChange; failed saves and refused commands do not.
 */
#include "UFieldCasterLogConfig.h"

#include "TestFiles.h"
#include "UDllLoader.h"
#include "UFileSystem.h"
#include "UFuncoes.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fc::fcslogconfigtest {

using test::TTempDir;

constexpr THive LM = THive::LocalMachine;
// The registry key that the configuration reads and writes: the server log key plus the General
// subkey.
const String LogKey = String(FieldCasterServerLogKey) + "\\General";

// The fixed time the log clock reports, so expected lines carry a known date and time.
const TDateTime Day = EncodeDateTime(2021, 3, 5, 14, 7, 9, 0);

// A throw-away registry and log folder; the log configuration counts its change events and keeps its replies.
class LogConfigTest : public ::testing::Test {
protected:
    LogConfigTest()
    {
        // TRegistryStore::Default is shared by the whole process, so each test points it at its
        // own file. The destructor resets the path so later tests do not touch this one.
        Store.SetPath(Dir.Path + "/reg.db");
        Log.SetActiveLog(true);
        Log.SetDirectory(Dir.Path + "/logs");
        Config.OnChange = [this] { ++Changes; };
    }
    ~LogConfigTest() override { Store.SetPath({}); }

    bool Process(TCommCommand& command)
    {
        // ProcessCommCommand hands each reply to this callback. The dynamic casts pick out the OK
        // flag, the sent config or the log lines by reply type.
        return Config.ProcessCommCommand(command, [this](TCommCommand& reply) {
            Replies.push_back(reply.CommandName());
            if (auto* ok = dynamic_cast<TCommCommandOK*>(&reply)) ReplyOK.push_back(ok->OK);
            if (auto* c = dynamic_cast<TCommCommandFCSLogConfig*>(&reply)) Sent = c->Config;
            if (auto* l = dynamic_cast<TCommCommandFCSGetLogDataResponse*>(&reply))
                for (const auto& line : l->EventList) SentLines.push_back(line.LogData);
        });
    }

    // Matches the raw values written in RegistryLayoutRoundTrips, so loading them must equal this.
    TFieldCasterServerLogConfigData Sample() const
    {
        TFieldCasterServerLogConfigData c;
        c.ActiveLog = false;
        c.DeleteLog = true;
        c.TotalDays = 7;
        c.Directory = Dir.Path + "/stored/";
        return c;
    }

    // Members are built in declaration order. Dir comes before the constructor uses its path, Log
    // reads NowValue through its clock, and Config is bound to Log, so reordering them would use
    // them before they exist.
    TTempDir Dir{"fcslogconfig"};
    TRegistryStore& Store = TRegistryStore::Default();
    TDateTime NowValue = Day;
    // The tick clock always returns 0.
    TFieldCasterLogSystemServer Log{TLogClock{[this] { return NowValue; }, [] { return 0u; }}};
    TFieldCasterLogConfig Config{Log};
    int Changes = 0;
    std::vector<String> Replies;
    std::vector<bool> ReplyOK;
    TFieldCasterServerLogConfigData Sent;
    std::vector<String> SentLines;
};

TEST_F(LogConfigTest, EmptyRegistryLoadsTheDefaults)
{
    Config.Load();
    const auto c = Config.GetData();
    EXPECT_TRUE(c.ActiveLog);
    EXPECT_FALSE(c.DeleteLog);
    EXPECT_EQ(c.TotalDays, 60);
    EXPECT_EQ(c.Directory, GetApplicationDir());
    // Load raises OnChange once even when it only fills in defaults.
    EXPECT_EQ(Changes, 1);
    EXPECT_FALSE(Store.KeyExists(LM, LogKey)) << "a load writes nothing";
}

TEST_F(LogConfigTest, RegistryLayoutRoundTrips)
{
    // Writes the raw registry layout that Load must read: three DWORDs and one string.
    ASSERT_TRUE(Store.OpenKey(LM, LogKey, true));
    ASSERT_TRUE(Store.WriteDWord(LM, LogKey, "ActiveLog", 0));
    ASSERT_TRUE(Store.WriteDWord(LM, LogKey, "DeleteLog", 1));
    ASSERT_TRUE(Store.WriteDWord(LM, LogKey, "TotalDays", 7));
    ASSERT_TRUE(Store.WriteString(LM, LogKey, "Directory", Dir.Path + "/stored/"));
    Config.Load();
    EXPECT_EQ(Config.GetData(), Sample());

    TFieldCasterServerLogConfigData next;
    next.ActiveLog = true;
    next.DeleteLog = false;
    next.TotalDays = 30;
    next.Directory = Dir.Path + "/next/";
    Config.SetConfig(next);
    struct TCase {
        const char* Name;
        uint32_t Type;
    } cases[] = {{"ActiveLog", REG_DWORD}, {"DeleteLog", REG_DWORD}, {"TotalDays", REG_DWORD}, {"Directory", REG_SZ}};
    for (const auto& c : cases) {
        auto v = Store.ReadValue(LM, LogKey, c.Name);
        ASSERT_TRUE(v.has_value()) << c.Name;
        EXPECT_EQ(v->Type, c.Type) << c.Name;
    }
    EXPECT_EQ(Store.ReadDWord(LM, LogKey, "ActiveLog"), 1u);
    EXPECT_EQ(Store.ReadDWord(LM, LogKey, "DeleteLog"), 0u);
    EXPECT_EQ(Store.ReadDWord(LM, LogKey, "TotalDays"), 30u);
    EXPECT_EQ(Store.ReadString(LM, LogKey, "Directory"), Dir.Path + "/next/");
    // One change from Load and one from SetConfig.
    EXPECT_EQ(Changes, 2);
}

// The get reads the registry again, so that a change made from its answer keeps what was set there since.
TEST_F(LogConfigTest, GetLogConfigAnswersWhatTheRegistryHolds)
{
    Config.Load();
    ASSERT_TRUE(Store.OpenKey(LM, LogKey, true));
    ASSERT_TRUE(Store.WriteDWord(LM, LogKey, "TotalDays", 5));
    TCommCommandFCSGetLogConfig get;
    EXPECT_TRUE(Process(get));
    EXPECT_EQ(Replies, std::vector<String>{"TCommCommandFCSLogConfig"});
    EXPECT_EQ(Sent.TotalDays, 5);
    // Load counts one change and the get's fresh read counts another.
    EXPECT_EQ(Changes, 2);
}

TEST_F(LogConfigTest, SetLogConfigAnswersItsOutcome)
{
    Config.Load();
    TCommCommandFCSSetLogConfig set;
    set.Config = Sample();
    EXPECT_TRUE(Process(set));

    TCommParams broken;
    // A ConfigLog parameter of one zero byte cannot be decoded into a config. The command is still
    // taken and answered, but with OK false.
    broken.CreateBytesParam("ConfigLog", TBytes{0});
    TCommCommandFCSSetLogConfig undecoded;
    undecoded.LoadParams(broken);
    EXPECT_TRUE(Process(undecoded));

    EXPECT_EQ(Replies, std::vector<String>(2, "TCommCommandFCSLogResponse"));
    EXPECT_EQ(ReplyOK, (std::vector<bool>{true, false}));
    // The undecoded set changed nothing: the data and the registry keep the sample from the first
    // set, and only that set added a change.
    EXPECT_EQ(Config.GetData(), Sample());
    EXPECT_EQ(Store.ReadDWord(LM, LogKey, "TotalDays"), 7u);
    EXPECT_EQ(Changes, 2);
}

TEST_F(LogConfigTest, FailedSaveIsAnsweredAsFailure)
{
    Config.Load();
    const auto before = Config.GetData();
    // A folder under /proc cannot be created, so every registry write fails from here on.
    Store.SetPath("/proc/fc-no-such-folder/registry.db");
    // SetConfig throws on a failed write, Save reports false, and a set command turns the failure
    // into an OK-false reply.
    EXPECT_THROW(Config.SetConfig(Sample()), EFieldCasterConfigError);
    EXPECT_FALSE(Config.Save());
    TCommCommandFCSSetLogConfig set;
    set.Config = Sample();
    EXPECT_TRUE(Process(set));
    EXPECT_EQ(ReplyOK, std::vector<bool>{false});
    // The failed set left the loaded data as it was and raised no change beyond Load's.
    EXPECT_EQ(Config.GetData(), before);
    EXPECT_EQ(Changes, 1);
}

TEST_F(LogConfigTest, GetLogDataAnswersTheDaysLinesInOrder)
{
    Log.RecordLog(0, "Service started");
    Log.TryLog(1, "DeviceName: DEVICE_1");
    // Moves the clock to the next day, so this line goes to the next day's file and is not part of
    // the answer.
    NowValue = EncodeDateTime(2021, 3, 6, 1, 0, 0, 0);
    Log.RecordLog(0, "next day");

    TCommCommandFCSGetLogData get;
    get.Date = EncodeDate(2021, 3, 5);
    EXPECT_TRUE(Process(get));
    EXPECT_EQ(Replies, std::vector<String>{"TCommCommandFCSGetLogDataResponse"});
    // Code 1 gets its " - Device session started" suffix in the stored line.
    EXPECT_EQ(SentLines, (std::vector<String>{"COD:0 05/03/2021 - 14:07:09: Service started",
                                              "COD:1 05/03/2021 - 14:07:09: DeviceName: DEVICE_1 - Device session started"}));
}

TEST_F(LogConfigTest, DayWithoutAFileIsNotAnswered)
{
    TCommCommandFCSGetLogData get;
    get.Date = EncodeDate(2020, 1, 1);
    // With no file for that day, the open error propagates out of ProcessCommCommand and no reply
    // is sent.
    EXPECT_THROW(Process(get), EFOpenError);
    EXPECT_TRUE(Replies.empty());
}

TEST_F(LogConfigTest, OtherCommandsAreNotTaken)
{
    TCommCommandFCSGetConfig getConfig;
    TCommCommandFCSPong pong;
    // Commands that are not log commands return false and get no reply.
    EXPECT_FALSE(Process(getConfig));
    EXPECT_FALSE(Process(pong));
    EXPECT_TRUE(Replies.empty());
}

} // namespace fc::fcslogconfigtest
