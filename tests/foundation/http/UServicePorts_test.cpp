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

// A TLS port a listener cannot open asks for no TLS listener, rather than one on another port.
TEST(ServicePorts, ATLSPortOutsideTheRangeAsksForNoTLSListener)
{
    const struct {
        int32_t Stored, Asked;
    } cases[] = {{0, 0}, {-1, 0}, {65536, 0}, {70000, 0}, {1, 1}, {8453, 8453}, {65535, 65535}};
    for (const auto& c : cases) EXPECT_EQ(ChosenPorts(-1, 8653, c.Stored), (TListenerPorts{8653, c.Asked})) << c.Stored;
}

TEST(ServicePorts, NoServerListensOnNoPort)
{
    EXPECT_EQ(BoundPort(static_cast<TCustomTervalonProtocolServer*>(nullptr)), 0);
    EXPECT_EQ(BoundSSLPort(static_cast<TCustomTervalonProtocolServer*>(nullptr)), 0);
    EXPECT_EQ(BoundPort(static_cast<const TBaseHTTPApiServer*>(nullptr)), 0);
    EXPECT_EQ(BoundSSLPort(static_cast<const TBaseHTTPApiServer*>(nullptr)), 0);
}

// A configuration change moves the listener: a free port picked at the first opening is asked for again,
// so clients that found the service there still find it.
TEST(ServicePorts, AnHTTPListenerMovesOnThePortItPicked)
{
    TBaseHTTPApiServer http;
    int32_t replacement = 0;
    MoveListener(http, nullptr, replacement, 1, 0);
    const uint16_t picked = BoundPort(&http);
    ASSERT_NE(picked, 0);
    EXPECT_EQ(replacement, picked);
    EXPECT_EQ(BoundSSLPort(&http), 0);

    MoveListener(http, nullptr, replacement, 1, 0);
    EXPECT_EQ(BoundPort(&http), picked);
    http.SetActive(false);
    EXPECT_EQ(BoundPort(&http), 0);
}

TEST(ServicePorts, AnAdministrationListenerMovesAndAnnouncesWhereItListens)
{
    test::TAdminTestEnvironment environment;
    test::THostedServer<TCustomTervalonProtocolServer> hosted;
    hosted.Run([&] {
        auto& server = hosted.Server();
        int32_t none = -1;
        MoveListener(server, nullptr, none, 0, 0); // the configured port: 0, a free one, not kept
        EXPECT_EQ(none, -1);
        int32_t replacement = 0;
        MoveListener(server, nullptr, replacement, 1, 0);
        const uint16_t picked = BoundPort(&server);
        ASSERT_NE(picked, 0);
        EXPECT_EQ(replacement, picked);
        EXPECT_EQ(AnnouncedAdminPort(server), picked);
        MoveListener(server, nullptr, replacement, 1, 0);
        EXPECT_EQ(server.Port, picked);
        EXPECT_EQ(BoundPort(&server), picked);

        // Closed, the service still announces the port it asked for.
        server.SetActive(false);
        EXPECT_EQ(BoundPort(&server), 0);
        EXPECT_EQ(AnnouncedAdminPort(server), picked);
    });
}

// A change's new ports are opened before it is stored: one held elsewhere is named with the system's reason and
// nothing of the change is held; an unchanged port is not opened again.
TEST(ServicePorts, NewPortsAreOpenedAheadOrNamed)
{
    test::TAdminTestEnvironment environment;
    TBaseHTTPApiServer holder;
    int32_t picked = 0;
    MoveListener(holder, nullptr, picked, 1, 0);
    const int32_t held = BoundPort(&holder);
    ASSERT_NE(held, 0);
    const struct {
        TListenerPorts Now, Next;
        String Refusal;
    } cases[] = {
        {{held, 0}, {held, 0}, ""},
        {{8000, 0}, {held, 0}, "HTTP listener port " + std::to_string(held) + " not open: Address already in use"},
        {{8000, 0}, {8000, held}, "HTTP TLS listener port " + std::to_string(held) + " not open: Address already in use"},
        {{8000, 0}, {70000, 0}, "HTTP listener port 70000 not open: not a port from 1 to 65535"},
        {{8000, 8001}, {8000, 0}, ""},
    };
    for (const auto& c : cases) {
        TPortReservation reservation;
        EXPECT_EQ(ReserveMovedPorts(reservation, "HTTP", c.Now, c.Next), c.Refusal) << c.Next.Port << "/" << c.Next.SSLPort;
        EXPECT_EQ(reservation.Take(false, c.Next.Port), -1) << "a port of a refused or unchanged listener is held";
    }
}

// The listener takes over the sockets opened ahead: the port is never free in between, so no other program can
// take it, and what was taken is no longer the reservation's to close.
TEST(ServicePorts, AMovedListenerTakesOverItsReservedPort)
{
    test::TAdminTestEnvironment environment;
    TBaseHTTPApiServer http;
    int32_t replacement = -1;
    MoveListener(http, nullptr, replacement, 0, 0);
    const int32_t before = BoundPort(&http);
    ASSERT_NE(before, 0);

    auto reservation = std::make_shared<TPortReservation>();
    TBaseHTTPApiServer other; // picks a free port, then gives it up for the reservation to take
    int32_t otherPort = 0;
    MoveListener(other, nullptr, otherPort, 1, 0);
    other.SetActive(false);
    ASSERT_EQ(ReserveMovedPorts(*reservation, "HTTP", AskedPorts(http), {otherPort, 0}), "");
    MoveListener(http, reservation, replacement, otherPort, 0);
    EXPECT_EQ(BoundPort(&http), otherPort);
    EXPECT_EQ(reservation->Take(false, otherPort), -1);

    // Asked for the same ports again, it stays as it is.
    MoveListener(http, nullptr, replacement, otherPort, 0);
    EXPECT_EQ(BoundPort(&http), otherPort);
}

} // namespace fc::serviceportstest
