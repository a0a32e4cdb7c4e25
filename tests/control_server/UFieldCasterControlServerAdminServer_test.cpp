// The control server's administration server: its keep-alive round (pings from the timer, silent
// connections closed, answering ones kept), a server without its configuration and directory, and
// clients closed when the server goes.
#include "UFieldCasterControlServerAdminServer.h"

#include "ControlAdminTestSupport.h"
#include "UFuncoes.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// Each test gets a hosted control admin server with its own environment and registry. The login
// answer delay is process-wide, so it is set to 100 ms here and put back to
// AdminLoginAnswerDelayMs in the destructor.
class ControlAdminServer : public ::testing::Test {
protected:
    ControlAdminServer() { TAdminServerConnection::SetLoginAnswerDelay(100); }
    ~ControlAdminServer() override
    {
        // The server is freed before the delay is restored. After a test that already reset it,
        // this reset does nothing.
        Server.reset();
        TAdminServerConnection::SetLoginAnswerDelay(AdminLoginAnswerDelayMs);
    }

    TFieldCasterControlAdminServerConnection& Connection(int index)
    {
        // The dynamic_cast to a reference throws std::bad_cast if the hosted server's connection
        // at that index is not a control admin connection.
        return dynamic_cast<TFieldCasterControlAdminServerConnection&>(*Server->Hosted->Server().GetConnection(index));
    }
    bool WaitConnections(int n)
    {
        // True once the server's count is exactly n. A count that passes n does not satisfy it.
        return Server->Hosted->WaitFor([n](auto& s) { return s.GetConnectionCount() == n; });
    }

    TControlAdminEnvironment Environment;
    TTempRegistry Registry;
    std::unique_ptr<THostedControlAdmin> Server = std::make_unique<THostedControlAdmin>();
};

TEST_F(ControlAdminServer, KeepAliveTimerRunsEveryFiveSeconds)
{
    Server->Run([&] {
        auto& s = Server->Hosted->Server();
        EXPECT_EQ(s.KeepAliveTimer->Interval(), 5000);
        EXPECT_TRUE(s.KeepAliveTimer->Enabled());
    });
    // Shortened, it pings a connected client over and over.
    TRawFrameClient client(Server->Port);
    String name;
    ASSERT_TRUE(client.ReadFrame(name));
    EXPECT_EQ(name, "TCommCommandFCCSLoginRequired");
    // Runs on the server's side. Dropping the interval from 5000 to 20 ms makes the next two
    // frames after the login prompt both pings.
    Server->Run([&] { Server->Hosted->Server().KeepAliveTimer->SetInterval(20); });
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.ReadFrame(name));
        EXPECT_EQ(name, "TCommCommandFCCSPing");
    }
}

TEST_F(ControlAdminServer, SilentConnectionsAreClosedAndAnsweringOnesKept)
{
    TRawFrameClient silent(Server->Port);
    ASSERT_TRUE(WaitConnections(1));
    TRawFrameClient answering(Server->Port);
    ASSERT_TRUE(WaitConnections(2));
    String name;
    ASSERT_TRUE(silent.ReadFrame(name));
    ASSERT_TRUE(answering.ReadFrame(name));

    // Both were last heard of 31 seconds ago; then one answers a ping.
    Server->Run([&] {
        // Backdating by 31000 ms puts both connections past a 30000 ms idle limit. Connection 1 is
        // the answering client, because the first wait made sure the silent one connected first.
        for (int i = 0; i < 2; ++i) Connection(i).LastActivity = TickCount() - 31000;
    });
    answering.SendFrame("TCommCommandFCCSPong");
    // KeepAlive must not run until the pong has refreshed connection 1's activity; otherwise both
    // connections would look silent and both would be closed.
    ASSERT_TRUE(Server->Hosted->WaitFor([&](auto&) { return Connection(1).GetIdleTime() < 30000; }));

    // Calls the round directly rather than waiting for the timer. The silent connection is closed,
    // and the answering one is pinged again.
    Server->Run([&] { Server->Hosted->Server().KeepAlive(); });
    EXPECT_TRUE(silent.WaitClosed());
    ASSERT_TRUE(answering.ReadFrame(name));
    EXPECT_EQ(name, "TCommCommandFCCSPing");
    EXPECT_TRUE(WaitConnections(1));
    EXPECT_FALSE(answering.Closed());
}

TEST_F(ControlAdminServer, WithoutConfigurationLoginsAreRefusedAndWithoutDirectoryLocationsUnanswered)
{
    // With no configuration, a login fails for any password.
    Server->Run([&] { Server->Hosted->Server().SetConfig(nullptr); });
    auto client = Server->Client();
    // Not even the empty password, which the configuration would otherwise default to.
    EXPECT_FALSE(client->Login(""));

    Server->Run([&] {
        Server->Hosted->Server().SetConfig(Server->Config.get());
        Server->Hosted->Server().SetLocations(nullptr);
    });
    ASSERT_TRUE(client->Login(""));
    TCommCommandFCCSGetLocationList list;
    SendCommand(*client, list);
    TCommCommandFCCSGetServerConfig get;
    EXPECT_NE(Ask<TCommCommandFCCSServerConfig>(*client, get), nullptr);
}

TEST_F(ControlAdminServer, FreeingTheServerClosesItsClients)
{
    TRawFrameClient first(Server->Port);
    TRawFrameClient second(Server->Port);
    ASSERT_TRUE(WaitConnections(2));
    // Freeing the server while two raw clients are connected must close both sockets from the
    // server side.
    Server.reset();
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
}

TEST_F(ControlAdminServer, SwitchedOffKeepsItsClients)
{
    auto client = Server->LoggedIn("");
    // A server switched off refuses new clients, as the throw from Client shows. The logged-in
    // client is still answered.
    Server->Run([&] { Server->Hosted->Server().SetActive(false); });
    EXPECT_THROW(Server->Client(), EAdminClientError);
    TCommCommandFCCSGetServerConfig get;
    EXPECT_NE(Ask<TCommCommandFCCSServerConfig>(*client, get), nullptr);
}

} // namespace
