// Drives the real fc-phone-sim program against a fake stream server on a free loopback port.
#include "ChildProcessTestSupport.h"
#include "FreePortTestSupport.h"
#include "PhoneSimTestSupport.h"
#include "TestFiles.h"
#include "UJPEGImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace fc;
using namespace fc::test;

namespace {

// One started program; Wait bounds how long it may run, then kills it.
class TRunningTool {
public:
    // Starts the tool at once with stdout and stderr sent to "out" and "err" in dir. Each start
    // truncates both files, so two tools running at once in the same dir would overwrite each
    // other's output.
    TRunningTool(const String& tool, std::vector<String> args, const String& dir)
        : FOut(dir + "/out"), FErr(dir + "/err")
    {
        // The tool path doubles as argv[0].
        args.insert(args.begin(), tool);
        std::vector<char*> argv;
        // The argv pointers point into the strings of args. That is a by-value parameter, so it
        // lives until posix_spawn has copied them.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The path is used as given, with no PATH search. On failure FPid stays -1 and no future
        // is made, so Wait returns a default TProgramResult and the destructor does nothing.
        if (posix_spawn(&FPid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (FPid > 0)
            FExit = std::async(std::launch::async, [pid = FPid] {
                int status = 0;
                waitpid(pid, &status, 0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            });
    }

    // The future is still valid only if Wait was never called, because get() in Wait invalidates
    // it. So a tool that was never waited for is killed here and reaped before the object goes
    // away.
    ~TRunningTool()
    {
        if (FPid > 0 && FExit.valid()) {
            kill(FPid, SIGKILL);
            FExit.wait();
        }
    }

    // Sends the signal and returns without waiting; the caller still has to call Wait.
    void Signal(int sig)
    {
        if (FPid > 0) kill(FPid, sig);
    }

    // Call at most once, since it consumes the future. On timeout the tool is killed and a failure
    // is recorded, but the call still returns, with Code 137 from the SIGKILL.
    TProgramResult Wait(std::chrono::milliseconds timeout = Deadline)
    {
        TProgramResult r;
        if (FPid <= 0) return r;
        if (FExit.wait_for(timeout) != std::future_status::ready) {
            kill(FPid, SIGKILL);
            ADD_FAILURE() << "fc-phone-sim did not end in time";
        }
        r.Code = FExit.get();
        // The files are read only after the child has exited, so they hold all it wrote.
        r.Out = ReadAll(FOut);
        r.Err = ReadAll(FErr);
        return r;
    }

private:
    String FOut, FErr;
    pid_t FPid = -1;
    std::future<int> FExit;
};

class FcPhoneSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test in the fixture is skipped when the tool binary is missing or not executable.
        if (::access(Tool.c_str(), X_OK) != 0) GTEST_SKIP() << Tool << " is not built (build the fc-phone-sim target)";
    }

    // --port is prepended so the tool connects to this fake server; the caller's arguments follow
    // it.
    std::unique_ptr<TRunningTool> Start(const TFakeStreamServer& server, std::vector<String> args)
    {
        args.insert(args.begin(), {"--port", std::to_string(server.Port())});
        return std::make_unique<TRunningTool>(Tool, std::move(args), Dir.Path);
    }

    TProgramResult Run(const TFakeStreamServer& server, std::vector<String> args)
    {
        // The temporary object's destructor runs after Wait has consumed the future, so it sends
        // no kill.
        return Start(server, std::move(args))->Wait();
    }

    // Checks that each received video frame has type 1 and is a JPEG whose painted counter equals
    // its index, so frames arrived in order from 0 with none lost. An ASSERT failure leaves only
    // this helper, not the test.
    static void ExpectFramesCountFromZero(const TFakeStreamServer::TState& st)
    {
        for (size_t i = 0; i < st.Video.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(st.Video[i].FrameType, 1);
            TFastDIB picture;
            ASSERT_TRUE(TJPEGImage().Decompress(st.Video[i].Data, picture));
            EXPECT_EQ(ReadCounter(picture), static_cast<int64_t>(i));
        }
    }

    String Tool = ProgramBesideTest("fc-phone-sim");
    TTempDir Dir{"fc-phone-sim-e2e"};
};

} // namespace

TEST_F(FcPhoneSimTest, AcceptedRunSendsDescriptionAndLiveFramesAndReportsServerAudio)
{
    TFakeStreamServer server({});
    const TProgramResult r =
        Run(server, {"--frames", "5", "--fps", "100", "--width", "320", "--height", "240", "--quality", "80",
                     "--brand", "TestBrand", "--model", "TX-1", "--user", "Test User", "--email", "user@example.com",
                     "--phone", "5555-0000", "--notes", "desk", "--lat", "-22.9", "--lng", "-43.2"});
    ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("result 0: accepted\n"), String::npos) << r.Out;
    EXPECT_NE(r.Out.find("server audio: format 3 (PCM 16-bit 8000 Hz mono), 320 bytes\n"), String::npos) << r.Out;
    EXPECT_NE(r.Out.find("sent 5 frames"), String::npos) << r.Out;

    // The tool may exit before the server has handled everything, so the snapshot is taken only
    // after the server sees the close.
    ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.ClientClosed; }));
    const auto st = server.Snapshot();
    // Exactly one message is expected: the JSON description. Its keys differ from the option
    // names, e.g. --user maps to "username" and --lng to "long".
    ASSERT_EQ(st.Messages.size(), 1u);
    const auto j = nlohmann::json::parse(st.Messages[0]);
    EXPECT_EQ(j["brand"], "TestBrand");
    EXPECT_EQ(j["model"], "TX-1");
    EXPECT_EQ(j["username"], "Test User");
    EXPECT_EQ(j["useremail"], "user@example.com");
    EXPECT_EQ(j["userphone"], "5555-0000");
    EXPECT_EQ(j["usernotes"], "desk");
    EXPECT_DOUBLE_EQ(j["lat"].get<double>(), -22.9);
    EXPECT_DOUBLE_EQ(j["long"].get<double>(), -43.2);
    ASSERT_EQ(st.Video.size(), 5u);
    ExpectFramesCountFromZero(st);
}

TEST_F(FcPhoneSimTest, ExitCodesForRefusalsAndErrors)
{
    // ServerResult is what the fake server answers when the key matches, and -1 is the case the
    // server closes before any result. Code is the expected exit code, and Printed is a fragment
    // expected in stdout.
    struct Case {
        const char* Name;
        int ServerResult;
        std::vector<String> Args;
        int Code;
        const char* Printed;
    } cases[] = {
        {"wrong key", KRXResultAccepted, {"--app-key", "wrong"}, 2, "result 2: authentication failed"},
        {"no free slot", KRXResultNoFreeSlot, {}, 3, "result 3: no free slot"},
        {"closed before result", -1, {}, 1, "before the authentication result"},
        {"bad option value", KRXResultAccepted, {"--fps", "0"}, 1, ""},
        {"unknown option", KRXResultAccepted, {"--colour", "red"}, 1, ""},
        {"missing value", KRXResultAccepted, {"--width"}, 1, ""},
        {"ca without tls", KRXResultAccepted, {"--ca", "/nonexistent"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeStreamServer::TOptions so;
        so.ResultWhenAnswerMatches = c.ServerResult;
        TFakeStreamServer server(so);
        const TProgramResult r = Run(server, c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Out << r.Err;
        // find("") always succeeds, so cases with an empty Printed check only the exit code.
        EXPECT_NE(r.Out.find(c.Printed), String::npos) << r.Out;
        // No refused or failed run may have sent any video.
        EXPECT_TRUE(server.Snapshot().Video.empty());
    }
}

TEST_F(FcPhoneSimTest, NothingListeningIsAnError)
{
    // A reserved port that nothing listens on, so the connect is refused. No fake server exists,
    // so TRunningTool is built directly instead of through Start.
    const TReservedPort closed;
    TRunningTool tool(Tool, {"--port", std::to_string(closed.Port()), "--frames", "1"}, Dir.Path);
    const TProgramResult r = tool.Wait();
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Out.find("cannot connect"), String::npos) << r.Out;
}

TEST_F(FcPhoneSimTest, SigtermEndsAnEndlessRunNormallyWithAudio)
{
    TFakeStreamServer server({});
    // Without --frames the run does not end by itself; only the SIGTERM below stops it.
    auto tool = Start(server, {"--audio", "--fps", "50", "--width", "160", "--height", "120"});
    ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.Video.size() >= 3 && st.Audio.size() >= 2; }));
    tool->Signal(SIGTERM);
    const TProgramResult r = tool->Wait();
    EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("signal 15 received"), String::npos) << r.Out;
    ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.ClientClosed; }));
    const auto st = server.Snapshot();
    // After the close, the server's frame count must match the count the tool printed.
    EXPECT_NE(r.Out.find("sent " + std::to_string(st.Video.size()) + " frames"), String::npos) << r.Out;
    for (const auto& a : st.Audio) {
        // Every audio block must have frame type 801 and be exactly AudioBlockSize bytes.
        EXPECT_EQ(a.FrameType, 801);
        EXPECT_EQ(a.Data.size(), AudioBlockSize);
    }
    ExpectFramesCountFromZero(st);
}

TEST_F(FcPhoneSimTest, StampsCarrySendTimeOnTheSharedSteadyClock)
{
    TFakeStreamServer server({});
    // before is taken before the spawn and after once the tool has exited. Every send time must
    // fall between them, which holds only because both processes read the same steady clock.
    const uint64_t before = SteadyMicros();
    const TProgramResult r = Run(server, {"--frames", "3", "--fps", "100", "--stamp"});
    const uint64_t after = SteadyMicros();
    ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
    const auto st = server.Snapshot();
    ASSERT_EQ(st.Video.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        TPhoneStamp stamp;
        ASSERT_TRUE(ReadStamp(st.Video[i].Data.data(), st.Video[i].Data.size(), stamp));
        EXPECT_EQ(stamp.FrameNumber, i);
        EXPECT_GE(stamp.SendMicros, before);
        EXPECT_LE(stamp.SendMicros, after);
    }
    ExpectFramesCountFromZero(st);
}

TEST_F(FcPhoneSimTest, TlsAcceptsAnyCertificateOrVerifiesAgainstCa)
{
    const TTestCertificate cert = MakeSelfSignedCertificate();
    // A second, unrelated self-signed certificate. Trusting it instead of the server's makes
    // verification fail, so the run exits with 1.
    const TTestCertificate other = MakeSelfSignedCertificate();
    std::ofstream(Dir.Path + "/ca.pem") << cert.CertPem;
    std::ofstream(Dir.Path + "/other.pem") << other.CertPem;
    struct Case {
        const char* Name;
        std::vector<String> Args;
        int Code;
    } cases[] = {
        {"any certificate", {"--tls"}, 0},
        {"verified", {"--tls", "--ca", Dir.Path + "/ca.pem"}, 0},
        {"untrusted", {"--tls", "--ca", Dir.Path + "/other.pem"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeStreamServer::TOptions so;
        // The server keeps a pointer to cert, which lives in the enclosing scope for the whole
        // loop.
        so.Tls = &cert;
        TFakeStreamServer server(so);
        std::vector<String> args = c.Args;
        args.insert(args.end(), {"--frames", "2", "--fps", "100"});
        const TProgramResult r = Run(server, args);
        EXPECT_EQ(r.Code, c.Code) << r.Out << r.Err;
        if (c.Code == 0) {
            // The prefix matches any negotiated TLSv1.x version named in the tool's output.
            EXPECT_NE(r.Out.find("(TLSv1."), String::npos) << r.Out;
            ASSERT_TRUE(server.WaitFor([](const auto& st) { return st.Video.size() == 2; }));
        }
    }
}
