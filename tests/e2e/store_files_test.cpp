// The real services against what happens to the store's files: another store put in the file's place while a
// change waits for another program's lock, a file-size limit that the store reaches (a fold into the file that
// fails), files beside it that the service cannot use, a store another program holds in rollback-journal mode at
// start; and a port that a start flag sets.
#include "StoredSettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fc::storefilestest {

using namespace fc::test;
using namespace fc::test::storedsettings;

class StoreFiles : public StoredSettings {
protected:
    String Network() const { return Kind().ConfigKey + "\\Network"; }
    // A whole copy of the live store through fcreg backup, each under a name of its own, so that only the copy
    // is read back.
    String Backup()
    {
        Copy = Sandbox.Dir.Path + "/copy" + std::to_string(++Copies) + ".db";
        TChildProcess fcreg(ProgramPath("fcreg"), {"--registry", Registry, "backup", Copy});
        EXPECT_EQ(fcreg.WaitExit(), 0) << fcreg.Err;
        EXPECT_FALSE(std::filesystem::exists(Copy + "-wal"));
        EXPECT_EQ(IntegrityOf(Copy), "ok");
        return DumpRegistry(Copy);
    }
    String Copy;
    int Copies = 0;
};

// Another store put in the file's place while a change waits for another program's lock: the change is refused
// with the reason once it has the lock, never acknowledged into the file it held, and the file at the path keeps
// what the other store holds.
TEST_P(StoreFiles, AStorePutInPlaceWhileAChangeWaitsForTheLockIsNeverAcknowledged)
{
    auto server = Start();
    const String other = Sandbox.Dir.Path + "/other.db";
    std::filesystem::copy_file(Registry, other);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Registry.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    TChildProcess admin(ProgramPath("fc-admin"), {"--port", std::to_string(server->AdminPort), "--password", Password,
                                                  "config", "set", "CryptoGroups=P-384"});
    // The change is on its way to the lock; whether it gets there before the rename or after, it is refused.
    std::filesystem::rename(other, Registry);
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_EQ(admin.WaitExit(), 1) << admin.Out;
    EXPECT_NE(admin.Err.find("the registry file " + Registry + " was moved, deleted or replaced"), String::npos)
        << admin.Err;
    EXPECT_EQ(Stored(Network(), "SSL_CryptoGroups"), "X25519\n");
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

// Under a file-size limit that the store reaches, every change is acknowledged whole or refused with the store as
// it was; a fold into the file that fails is told once, with what it means, and fcreg backup gives a whole
// store holding every acknowledged change all along.
TEST_P(StoreFiles, UnderAFileSizeLimitEveryAcknowledgedChangeIsInAWholeBackup)
{
    auto server = Start();
    String last = Backup();
    rlimit limit{};
    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = std::filesystem::file_size(Registry) + 16 * 1024;
    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    int acknowledged = 0, refused = 0;
    for (int i = 1; i <= 24 && refused < 3; ++i) {
        // Each change writes every configuration value; the cipher list grows so that the store does.
        const String ciphers = std::to_string(i) + String(static_cast<size_t>(i) * 1200, 'C');
        const TProgramResult set = Admin(server->AdminPort, {"config", "set", "CipherList=" + ciphers});
        SCOPED_TRACE("change " + std::to_string(i));
        const String now = Backup();
        if (set.Code == 0) {
            ++acknowledged;
            EXPECT_EQ(TRegistryStore(Copy).ReadString(LM, Network(), "SSL_CipherList"), ciphers);
        } else {
            ++refused;
            EXPECT_TRUE(now == last) << "refused, yet the store moved: " << set.Err;
        }
        last = now;
    }
    EXPECT_GT(acknowledged, 0);
    EXPECT_GT(refused, 0) << "the limit was never reached";
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    EXPECT_EQ(Occurrences(server->Err, "registry.db alone does not hold the last change; copy it with `fcreg backup`"),
              1u)
        << server->Err;
}

// A shared-memory file left at 0400 by a reader of a read-only store, beside the store made writable again: the
// service takes it back at start, and the next change is stored.
TEST_P(StoreFiles, ASideFileLeftReadOnlyIsTakenBackAtStart)
{
    for (const char* side : {"-shm", "-wal"}) {
        SCOPED_TRACE(side);
        const String file = Registry + side;
        std::ofstream(file).close();
        ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
        auto server = Sandbox.StartThrough(Kind().Service, Unprivileged());
        const TProgramResult set = Admin(server->AdminPort, {"config", "set", String("CryptoGroups=P") + side});
        EXPECT_EQ(set.Code, 0) << set.Err;
        EXPECT_EQ(Stored(Network(), "SSL_CryptoGroups"), String("P") + side + "\n");
        EXPECT_EQ(server->Stop(), 0) << server->Err;
        EXPECT_EQ(server->Err.find("side file"), String::npos) << server->Err;
    }
}

// A side file of another user, which the service may read but not write, is named at start and in each refused
// change; one it may not even read stops the start, named, not the store file.
TEST_P(StoreFiles, ASideFileOfAnotherUserIsNamed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    // As an ordinary user, who may not take another user's file either.
    const std::vector<String> user{"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-chown,-fowner"};
    const String shm = Registry + "-shm";
    std::ofstream(shm).close();
    ASSERT_EQ(::chown(shm.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(shm.c_str(), 0644), 0);
    {
        auto server = Sandbox.StartThrough(Kind().Service, user);
        const TProgramResult set = Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-384"});
        const String named = "the registry file's side file " + shm + " cannot be written: its mode 0644 (owner 65534)";
        EXPECT_EQ(set.Code, 1);
        EXPECT_NE(set.Err.find(named), String::npos) << set.Err << server->Err;
        EXPECT_EQ(server->Stop(), 0) << server->Err;
        EXPECT_EQ(Occurrences(server->Err, named), 2u) << "at start and at the refusal:\n" << server->Err;
    }
    // The service let go of it as the last program to hold the store: it made its own in its place.
    ASSERT_TRUE(std::filesystem::remove(shm));
    std::ofstream(shm).close();
    ASSERT_EQ(::chown(shm.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(shm.c_str(), 0600), 0);
    const TProgramResult start = RunThrough(user);
    EXPECT_EQ(start.Code, 1);
    EXPECT_NE(start.Err.find("start-up failed: the registry file's side file " + shm +
                             " cannot be read: its mode 0600 (owner 65534)"),
              String::npos)
        << start.Err;
    EXPECT_EQ(Stored(Network(), "SSL_CryptoGroups"), "X25519\n");
}

// A store in rollback-journal mode that another program reads at start: the service says what it waits for,
// listens past that bound in the mode it could take, and takes write-ahead mode at a change once the reader
// lets go.
TEST_P(StoreFiles, AStartHeldByAReaderSaysWhatItWaitsForAndGoesOn)
{
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(Registry.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "PRAGMA journal_mode=DELETE; BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    auto server = Start();
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    const TProgramResult set = Admin(server->AdminPort, {"config", "set", "CryptoGroups=P-384"});
    EXPECT_EQ(set.Code, 0) << set.Err;
    EXPECT_EQ(Stored(Network(), "SSL_CryptoGroups"), "P-384\n");
    EXPECT_TRUE(std::filesystem::exists(Registry + "-wal")) << "write-ahead mode taken";
    EXPECT_EQ(server->Stop(), 0) << server->Err;
    for (const char* told : {"is held by another program (one reading or writing it in rollback-journal mode): "
                             "waiting up to 3 s",
                             "is still held by another program after 3 s: going on in rollback-journal mode"})
        EXPECT_EQ(Occurrences(server->Err, told), 1u) << server->Err;
}

// A port that a start flag sets is the flag's: a change of it is refused with the reason and not stored; the
// start says which ports its flags set.
TEST_P(StoreFiles, APortSetByAStartFlagRefusesAChangeOfIt)
{
    auto server = Start();
    EXPECT_NE(server->Out.find("ports set at start: administration by --admin-port, HTTP by --http-port"), String::npos)
        << server->Out;
    const TProgramResult set = Admin(server->AdminPort, {"config", "set", "Network.HTTPPort=8123"});
    EXPECT_EQ(set.Code, 1);
    EXPECT_EQ(set.Err, "fc-admin: the service refused the change: the HTTP port is set by --http-port at start\n");
    EXPECT_EQ(Stored(Network(), "HTTPPort"), "");
    EXPECT_NE(Config(server->AdminPort).find("Network.SSL.CryptoGroups = X25519"), String::npos);
    EXPECT_EQ(server->Stop(), 0) << server->Err;
}

INSTANTIATE_TEST_SUITE_P(Services, StoreFiles, ::testing::Values(Streaming, Control),
                         [](const auto& info) { return String(info.param.Program); });

} // namespace fc::storefilestest
