// Drives the real fc-admin program against an administration server running inside this test.
#include "AdminTestSupport.h"
#include "ChildProcessTestSupport.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that RunTool can copy this process's environment into the child's.
extern char** environ;

using namespace fc;
using namespace fc::test;

namespace {

// Runs the program with args and extra environment entries (FC_ADMIN_PASSWORD is removed first); reads
// its output until it exits or the deadline passes (then it is killed).
TProgramResult RunTool(const String& tool, std::vector<String> args, const std::vector<String>& env = {})
{
    // The tool's path becomes argv[0] as well as the path handed to posix_spawn, so the program
    // sees its own name there.
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    // The pointers point into the strings of args, which live until RunTool returns and so outlast
    // the spawn; the null entry ends the array.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<String> envStrings;
    // Every entry except FC_ADMIN_PASSWORD is kept, so a password set where the tests run never
    // reaches the tool; the caller's env entries are appended after and can set it again.
    for (char** e = environ; *e; ++e)
        if (String(*e).rfind("FC_ADMIN_PASSWORD=", 0) != 0) envStrings.push_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output and standard error become the write ends, and the read ends
    // are closed there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    // After the spawn the parent closes its own write ends; while this process held them open, the
    // reads below would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    TProgramResult result;
    // When the spawn fails, the pipes are closed and the default-built result is returned without
    // waiting for any child.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    // One deadline covers the whole run, not each read.
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    String* texts[2] = {&result.Out, &result.Err};
    // Counts the pipes not yet at end of file; the loop ends once both are closed.
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // When no time is left, or poll times out or fails, the child is killed and the loop left;
        // waitpid below then reaps it, and Code becomes -1.
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is taken too, so that a pipe closed by the child is read once more, returns
            // 0 and is counted off; slots already set to -1 are skipped.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char block[4096];
            // Reads at most 4096 bytes per ready pipe per pass; a read of 0 or an error closes
            // that pipe.
            const ssize_t n = ::read(fds[i].fd, block, sizeof block);
            if (n > 0) {
                texts[i]->append(block, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status when the child exited, else -1 (for instance after the SIGKILL at the
    // deadline).
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class FcAdminTest : public ::testing::Test {
protected:
    // Each test runs with a login answer delay of 100, set before the hosted server is built.
    FcAdminTest() { TAdminServerConnection::SetLoginAnswerDelay(100); }
    ~FcAdminTest() override
    {
        // The server is destroyed first, so the delay is put back to AdminLoginAnswerDelayMs only
        // after no server can still use it.
        Hosted.reset();
        TAdminServerConnection::SetLoginAnswerDelay(AdminLoginAnswerDelayMs);
    }
    void SetUp() override
    {
        if (::access(Tool.c_str(), X_OK) != 0) GTEST_SKIP() << Tool << " is not built (build the fc-admin target)";
    }

    TProgramResult Run(std::vector<String> args, const std::vector<String>& env = {})
    {
        // Run always aims the tool at the hosted server; tests that need another port, or none,
        // call RunTool directly.
        args.insert(args.begin(), {"--port", std::to_string(Hosted->Port)});
        return RunTool(Tool, args, env);
    }

    // Members are built in this order, so Environment exists before the hosted server and is
    // destroyed after it.
    const String Tool = ProgramBesideTest("fc-admin");
    TAdminTestEnvironment Environment;
    std::unique_ptr<THostedServer<TTestAdminServer>> Hosted = std::make_unique<THostedServer<TTestAdminServer>>();
};

} // namespace

TEST_F(FcAdminTest, LogsInSendsTheCommandAndPrintsTheReplyExpanded)
{
    // Parameters are given as Name:type=value; the checks below expect both back in the reply,
    // which shows they were sent.
    const TProgramResult r = Run({"--password", "secret", "GetStatus", "Text:string=hi there", "Count:int=3"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind("TCommCommandTSTStatus\n", 0), 0u) << r.Out;
    // Each line is searched with its leading newline and indentation, so the depth of nesting
    // inside the reply is checked as well.
    for (const char* line : {"\n  Text (String) = \"hi there\"\n", "\n  Count (Integer) = 3\n",
                             "\n  LoggedIn (String) = \"True\"\n", "\n    Inner (String) = \"deep\"\n",
                             "\n      Level (Integer) = 2\n", "zlib container of 2):\n",
                             "\n    REC0 (String) = \"zipped\"\n", "\n  Raw (Bytes, 3 bytes) = 01 02 FE\n"})
        EXPECT_NE(r.Out.find(line), String::npos) << "missing " << line << " in\n" << r.Out;
}

TEST_F(FcAdminTest, ThePasswordComesFromTheOptionElseTheEnvironment)
{
    const struct {
        std::vector<String> Args;
        std::vector<String> Env;
        int Code;
    } cases[] = {
        {{"--password", "secret"}, {}, 0},
        {{}, {"FC_ADMIN_PASSWORD=secret"}, 0},
        {{"--password", "secret"}, {"FC_ADMIN_PASSWORD=wrong"}, 0},
        {{"--password", "wrong"}, {"FC_ADMIN_PASSWORD=secret"}, 1},
        {{}, {}, 1}, // an empty password
    };
    for (const auto& c : cases) {
        std::vector<String> args = c.Args;
        args.push_back("GetStatus");
        const TProgramResult r = Run(args, c.Env);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        // A refused login prints just that one line on standard error and nothing on standard
        // output.
        if (c.Code == 1) {
            EXPECT_EQ(r.Err, "fc-admin: login refused\n");
            EXPECT_EQ(r.Out, "");
        }
    }
}

TEST_F(FcAdminTest, WithoutACommandItPrintsTheLoginRequest)
{
    const TProgramResult r = Run({"--password", "secret"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    // Without a command the tool prints the first frame the server sends, the login request with
    // its NOnce and the product version.
    EXPECT_EQ(r.Out.rfind("TCommCommandTSTLoginRequired\n  NOnce (String) = \"", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\n  Version (String) = \"" + GetProductVersionString() + "\"\n"), String::npos) << r.Out;
}

TEST_F(FcAdminTest, NoLoginAndRawNames)
{
    // With --no-login the command goes out unauthenticated, and the status reports LoggedIn as
    // "False".
    TProgramResult r = Run({"--no-login", "TCommCommandTSTGetStatus"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("\n  LoggedIn (String) = \"False\"\n"), String::npos) << r.Out;

    // An unknown name goes out as given and is left unanswered.
    r = Run({"--password", "secret", "--raw-name", "--no-reply", "SomethingElse", "A:int=1"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    // Without --no-reply the tool waits for an answer; after the 1 s timeout it exits with 1 and
    // names the command.
    r = Run({"--password", "secret", "--raw-name", "--timeout", "1", "SomethingElse"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, "fc-admin: no reply to SomethingElse within 1 s\n");
}

TEST_F(FcAdminTest, UsageErrorsExitWithTwo)
{
    // The last two sets carry a valid --port and command, so their exit 2 comes from the malformed
    // parameter.
    for (const std::vector<String>& args : std::vector<std::vector<String>>{
             {"--port"}, {"--port", "0"}, {"--port", "70000"}, {"--bogus"}, {"--timeout", "0"},
             {"--port", "1", "GetStatus", "NoType"}, {"--port", "1", "GetStatus", "A:int=x"}}) {
        const TProgramResult r = RunTool(Tool, args);
        EXPECT_EQ(r.Code, 2) << args.front();
        EXPECT_EQ(r.Err.rfind("fc-admin: ", 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find("usage: fc-admin"), String::npos);
    }
}

TEST_F(FcAdminTest, AClosedPortFailsWithOne)
{
    // The test expects connecting to this port to fail, so fc-admin exits with 1.
    const TReservedPort closed;
    const TProgramResult r = RunTool(Tool, {"--port", std::to_string(closed.Port()), "GetStatus"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err.rfind("fc-admin: cannot connect to 127.0.0.1:", 0), 0u) << r.Err;
}

TEST_F(FcAdminTest, SpeaksTls)
{
    TCertFolder certs;
    if (!certs.Ok) GTEST_SKIP() << "the openssl tool could not make a certificate";
    // Points certificate lookup at the new folder, and drops the certificate files resolved so far
    // so that the new folder is read; both are undone at the end of the test.
    TSSLSettings::KeysRoot = certs.Path + "/";
    TSSLSettings::ResetResolvedCertFiles();
    const TReservedPort tlsPort;
    // The server is switched off before SSLPort changes and on again after, so that it listens on
    // the TLS port.
    Hosted->Run([&] {
        auto& s = Hosted->Server();
        s.SetActive(false);
        s.SSLPort = tlsPort;
        s.SetActive(true);
    });
    const TProgramResult r =
        RunTool(Tool, {"--tls", "--port", std::to_string(tlsPort.Port()), "--password", "secret", "GetStatus"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("\n  LoggedIn (String) = \"True\"\n"), String::npos) << r.Out;
    // Plain TCP on the TLS port is not the protocol.
    const TProgramResult plain = RunTool(Tool, {"--timeout", "2", "--port", std::to_string(tlsPort.Port()), "GetStatus"});
    EXPECT_EQ(plain.Code, 1);
    TSSLSettings::KeysRoot.clear();
    TSSLSettings::ResetResolvedCertFiles();
}
