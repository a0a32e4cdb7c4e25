#include "UServicePorts.h"

#include "AdminTestSupport.h"

#include <gtest/gtest.h>

namespace fc::serviceportstest {

TEST(ServicePorts, TheReplacementWinsAndAPickedFreePortIsKept)
{
    const struct {
        int32_t Replacement, Configured, Chosen;
    } chosen[] = {{-1, 8653, 8653}, {0, 8653, 0}, {7000, 8653, 7000}, {-1, 0, 0}};
    for (const auto& c : chosen) EXPECT_EQ(ChosenPort(c.Replacement, c.Configured), c.Chosen) << c.Replacement;

    const struct {
        int32_t Replacement, Bound, Kept;
    } kept[] = {{0, 5000, 5000}, {0, 0, 0}, {-1, 5000, -1}, {7000, 5000, 7000}};
    for (const auto& c : kept) {
        int32_t replacement = c.Replacement;
        KeepPickedPort(replacement, c.Bound);
        EXPECT_EQ(replacement, c.Kept) << c.Replacement << " " << c.Bound;
    }
}

TEST(ServicePorts, NoServerListensOnNoPort)
{
    EXPECT_EQ(BoundPort(static_cast<TCustomTervalonProtocolServer*>(nullptr)), 0);
    EXPECT_EQ(BoundSSLPort(static_cast<TCustomTervalonProtocolServer*>(nullptr)), 0);
    EXPECT_EQ(BoundPort(static_cast<const TBaseHTTPApiServer*>(nullptr)), 0);
    EXPECT_EQ(BoundSSLPort(static_cast<const TBaseHTTPApiServer*>(nullptr)), 0);
}

// A configuration change reopens the listener: a free port picked at the first opening is asked for again,
// so clients that found the service there still find it.
TEST(ServicePorts, AnHTTPListenerReopensOnThePortItPicked)
{
    TBaseHTTPApiServer http;
    int32_t replacement = 0;
    ReopenListener(http, replacement, 1, 0);
    const uint16_t picked = BoundPort(&http);
    ASSERT_NE(picked, 0);
    EXPECT_EQ(replacement, picked);
    EXPECT_EQ(BoundSSLPort(&http), 0);

    ReopenListener(http, replacement, 1, 0);
    EXPECT_EQ(BoundPort(&http), picked);
    http.SetActive(false);
    EXPECT_EQ(BoundPort(&http), 0);
}

TEST(ServicePorts, AnAdministrationListenerReopensAndAnnouncesWhereItListens)
{
    test::TAdminTestEnvironment environment;
    test::THostedServer<TCustomTervalonProtocolServer> hosted;
    hosted.Run([&] {
        auto& server = hosted.Server();
        int32_t none = -1;
        ReopenListener(server, none, 0, 0); // the configured port: 0, a free one, not kept
        EXPECT_EQ(none, -1);
        int32_t replacement = 0;
        ReopenListener(server, replacement, 1, 0);
        const uint16_t picked = BoundPort(&server);
        ASSERT_NE(picked, 0);
        EXPECT_EQ(replacement, picked);
        EXPECT_EQ(AnnouncedAdminPort(server), picked);
        ReopenListener(server, replacement, 1, 0);
        EXPECT_EQ(server.Port, picked);
        EXPECT_EQ(BoundPort(&server), picked);

        // Closed, the service still announces the port it asked for.
        server.SetActive(false);
        EXPECT_EQ(BoundPort(&server), 0);
        EXPECT_EQ(AnnouncedAdminPort(server), picked);
    });
}

} // namespace fc::serviceportstest
