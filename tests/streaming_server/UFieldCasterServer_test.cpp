#include "UFieldCasterServer.h"

#include "AdminTestSupport.h"
#include "FileEnvironmentTestSupport.h"
#include "HTTPTestClient.h"
#include "MainObjectTestSupport.h"
#include "RecordFamilyTables.h"
#include "TestFiles.h"
#include "ULibraryInit.h"
#include "UMessageLoop.h"
#include "URegistryStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fc {
namespace {

using test::Deadline;

// The units are set up once per process, as the program does.
const auto* const UnitsEnvironment = test::AddFileEnvironment(__FILE__, [] { InitFieldCasterServerUnits(); });

const String StreamKey = String(FieldCasterServerConfigKey) + "\\Stream";

// A throw-away registry file and log folder, and a service thread on which the main object is made and
// freed; free ports, and the announcement kept on loopback on a port of the test's own.
class StreamingServer : public test::TMainObjectTest<TFieldCasterServer, TFieldCasterServerOptions> {
protected:
    StreamingServer() : TMainObjectTest("Streaming Test Service")
    {
        TRegistryStore::Default().SetPath(Dir + "/reg.db");
        TRegistryStore& reg = TRegistryStore::Default();
        reg.OpenKey(THive::LocalMachine, StreamKey, true);
        reg.WriteDWord(THive::LocalMachine, StreamKey, "DeviceSlots", 3);
        TFieldCasterServerLogConfigData log;
        log.Directory = Dir;
        WriteFieldCasterLogConfig(log);

        Options.StreamPort = 0;
    }
    ~StreamingServer() override
    {
        Stop();
        Service.Stop();
        TRegistryStore::Default().SetPath({});
    }

    std::vector<String> LogLines()
    {
        std::vector<String> lines;
        for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
            if (entry.path().filename().string().rfind("LogFC_", 0) != 0) continue;
            std::ifstream in(entry.path());
            for (String line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    const test::TTempDir Scratch{"fcstreaming"};
    const String Dir = Scratch.Path;
};

// A device connection that has received its challenge.
class TStreamClient {
public:
    explicit TStreamClient(uint16_t port) : Connection(port) {}
    test::THTTPTestConnection Connection;
};

} // namespace

TEST_F(StreamingServer, StartsRunningWithItsSlotsAndEveryListener)
{
    Start();
    EXPECT_EQ(TFieldCasterServer::Instance(), Server.get());
    EXPECT_EQ(LibraryInitCount(), 1);
    EXPECT_TRUE(Get([&] { return Server->Running(); }));
    const uint16_t stream = Get([&] { return Server->StreamPort(); });
    EXPECT_NE(Get([&] { return Server->AdminPort(); }), 0);
    EXPECT_NE(Get([&] { return Server->HTTPPort(); }), 0);
    ASSERT_NE(stream, 0);
    // The slot count comes from the registry; the slots carry the port the stream server opened.
    Run([&] {
        EXPECT_EQ(Server->DeviceSlots().SlotCount(), 3);
        TDeviceData slot;
        ASSERT_TRUE(Server->DeviceSlots().FindDevice("DEVICE_3", slot));
        EXPECT_EQ(slot.StreamServer.Port, stream);
        EXPECT_FALSE(Server->DeviceSlots().FindDevice("DEVICE_4", slot));
    });
    // The announcement names this service on its administration port.
    Run([&] {
        const TAnnouncedServicesList& list = Server->AnnouncementServer()->Services();
        ASSERT_EQ(list.Count(), 1);
        const TAnnouncedService* service = list.LocateByName("Tervalon", "Tervalon Field Caster Service");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->Port, Server->AdminPort());
    });
    const std::vector<String> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("COD:0 ", 0), 0u) << lines.front();
    EXPECT_NE(lines.front().find("Service started"), String::npos) << lines.front();
}

TEST_F(StreamingServer, ASecondMainObjectIsRefusedAndTheFirstKeepsServing)
{
    Start();
    const uint16_t http = Get([&] { return Server->HTTPPort(); });
    try {
        Run([&] { TFieldCasterServer second(Options); });
        FAIL() << "a second main object was made";
    } catch (const EFieldCasterServerError& e) {
        EXPECT_STREQ(e.what(), "Another server is already created");
    }
    EXPECT_EQ(TFieldCasterServer::Instance(), Server.get());
    EXPECT_EQ(LibraryInitCount(), 1);
    EXPECT_EQ(test::HTTPGet(http, "/Interface/Network/GetStatus").Status, 200);
}

TEST_F(StreamingServer, OnlyAMovedListenerSettingReopensTheListeners)
{
    // Held ports: one left free while its listener reopens could be taken meanwhile.
    const test::TReservedPort adminPort, httpPort, streamPort;
    Options.AdminPort = adminPort;
    Options.HTTPPort = httpPort;
    Options.StreamPort = streamPort;
    Start();
    const uint16_t admin = Get([&] { return Server->AdminPort(); });
    const uint16_t stream = Get([&] { return Server->StreamPort(); });
    EXPECT_EQ(Get([&] { return Server->ListenerRestarts(); }), 1);
    TStreamClient phone(stream);
    ASSERT_TRUE(phone.Connection.Ok);
    ASSERT_TRUE(WaitOnService([&] { return Server->StreamServer().ConnectionManager().ConnectionCount() == 1; }));

    // A reload of the same configuration and a change that moves no listener keep the phone.
    Run([&] { Server->Config().Load(); });
    Run([&] {
        TFieldCasterServerConfigData data = Server->Config().GetData();
        data.Streaming.WaitingInputMessage = !data.Streaming.WaitingInputMessage;
        Server->Config().SetConfig(data);
    });
    EXPECT_EQ(Get([&] { return Server->ListenerRestarts(); }), 1);
    EXPECT_EQ(Get([&] { return Server->StreamServer().ConnectionManager().ConnectionCount(); }), 1);

    // TLS switched on: the TLS listeners open beside the plain ones, which stay as they are (the phone with
    // them), the program's ports are kept, and the announcement carries the secure twin on the TLS
    // administration port.
    const test::TReservedPort sslAdmin, sslHTTP, sslStream;
    Run([&] {
        TFieldCasterServerConfigData data = Server->Config().GetData();
        data.Network.SSL.UseSSL = true;
        data.Network.SSL.AdminPort = sslAdmin;
        data.Network.SSL.HTTPPort = sslHTTP;
        data.Network.SSL.StreamPort = sslStream;
        Server->Config().SetConfig(data);
    });
    EXPECT_EQ(Get([&] { return Server->ListenerRestarts(); }), 2);
    EXPECT_EQ(Get([&] { return Server->StreamServer().ConnectionManager().ConnectionCount(); }), 1);
    EXPECT_EQ(Get([&] { return Server->AdminPort(); }), admin);
    EXPECT_EQ(Get([&] { return Server->StreamPort(); }), stream);
    Run([&] {
        const TAnnouncedServicesList& list = Server->AnnouncementServer()->Services();
        ASSERT_EQ(list.Count(), 2);
        const TAnnouncedService* secure = list.LocateByName("Tervalon", "Tervalon Field Caster Service @SECURE");
        ASSERT_NE(secure, nullptr);
        EXPECT_EQ(secure->Port, sslAdmin.Port());
    });
}

TEST_F(StreamingServer, AListenerThatCannotOpenIsReportedInactiveAndTheRestServes)
{
    // Another program holds the stream port, on both families.
    const test::TListeningHolder holder(true);
    ASSERT_NE(holder.Port(), 0);
    Options.StreamPort = holder;

    Start();
    EXPECT_TRUE(Get([&] { return Server->Running(); }));
    const test::THTTPTestResponse status =
        test::HTTPGet(Get([&] { return Server->HTTPPort(); }), "/Interface/Network/GetStatus");
    EXPECT_EQ(status.Status, 200);
    EXPECT_NE(status.Body.find("STREAM_SERVER_ACTIVE=FALSE"), String::npos) << status.Body;
    EXPECT_NE(status.Body.find("STREAM_SERVER_PORT=" + std::to_string(Options.StreamPort)), String::npos)
        << status.Body;
    EXPECT_NE(status.Body.find("ADMIN_SERVER_ACTIVE=TRUE"), String::npos) << status.Body;
    EXPECT_NE(status.Body.find("HTTP_SERVER_ACTIVE=TRUE"), String::npos) << status.Body;
}

TEST_F(StreamingServer, ShutdownFreesEverythingAndLogsTheEnd)
{
    Start();
    const uint16_t http = Get([&] { return Server->HTTPPort(); });
    const uint16_t stream = Get([&] { return Server->StreamPort(); });
    TStreamClient phone(stream);
    ASSERT_TRUE(WaitOnService([&] { return Server->StreamServer().ConnectionManager().ConnectionCount() == 1; }));
    Stop();
    EXPECT_EQ(TFieldCasterServer::Instance(), nullptr);
    EXPECT_EQ(LibraryInitCount(), 0);
    EXPECT_FALSE(test::THTTPTestConnection(http).Ok);
    const std::vector<String> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Service finalized"), String::npos) << lines.back();

    // A new main object can be made once the first is gone.
    Start();
    EXPECT_EQ(TFieldCasterServer::Instance(), Server.get());
}

// ---- The command registry the program builds

TEST(StreamingServerRegistry, HoldsItsOwnAndEveryRecordFamilyCommandAndCarriesThemThroughAFrame)
{
    const test::TSavedLibraryTables tables(test::TSavedLibraryTables::AsFound);
    LibraryInitialize();
    // The program's own administration and phone commands, then every record family.
    test::ExpectRegistryHoldsExactly({
        "TCommCommandFCSConfig", "TCommCommandFCSCreateDir", "TCommCommandFCSGetConfig", "TCommCommandFCSGetDir",
        "TCommCommandFCSGetLogConfig", "TCommCommandFCSGetLogData", "TCommCommandFCSGetLogDataResponse",
        "TCommCommandFCSGetMobileDeviceList", "TCommCommandFCSGetStatus", "TCommCommandFCSListDir",
        "TCommCommandFCSLogConfig", "TCommCommandFCSLogResponse", "TCommCommandFCSLogin",
        "TCommCommandFCSLoginRequired", "TCommCommandFCSLoginResponse", "TCommCommandFCSMobileDeviceList",
        "TCommCommandFCSMobileDisconnect", "TCommCommandFCSPing", "TCommCommandFCSPong",
        "TCommCommandFCSResetAdminPassword", "TCommCommandFCSResetAdminPasswordResponse", "TCommCommandFCSSetConfig",
        "TCommCommandFCSSetConfigResponse", "TCommCommandFCSSetLogConfig", "TCommCommandFCSStatus",
        "TCommCommandFCSVideoFrame"
    });
    // The program's own classes as well: a name sent twice is refused by every load, and every save answers
    // false where the other side would refuse its frame.
    test::ExpectEveryLoadRefusesANameSentTwice();
    test::ExpectEverySaveReadsItsFrameBack();
    LibraryFinalize(false);
}

} // namespace fc
