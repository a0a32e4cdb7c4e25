/*
 * Tests TServiceListeners, which records for each socket or HTTP server added to it whether it
 * listens, a name with its port, and the failure reason. AnyOpen is true once one recorded
 * listener is open, and ReportClosed writes one line per closed listener, prefixed by the program
 * name.
 */
#include "UServiceListeners.h"

#include "UBaseHTTPApiServer.h"
#include "USockets.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fc {
namespace {

// A port held by one server: a second server asked for it opens nothing, and says why.
TEST(ServiceListeners, APortHeldElsewhereLeavesEveryListenerClosedWithItsReason)
{
    TSocketServer holder;
    holder.StartListen();
    ASSERT_TRUE(holder.IsListening());
    const int32_t port = holder.BoundPort();

    TSocketServer busy;
    busy.OnError = [](TSocketServer&, int, const String&) {};  // reported, not raised
    busy.Port = port;
    busy.StartListen();
    TBaseHTTPApiServer http;
    http.Port = port;
    http.SetActive(true);

    TServiceListeners listeners;
    listeners.AddSocketServer("administration", busy);
    listeners.AddHTTPServer(http);
    // At least two states, since the HTTP server may add more than one.
    ASSERT_GE(listeners.States().size(), 2u);
    EXPECT_FALSE(listeners.AnyOpen());
    for (const TListenerState& s : listeners.States()) {
        EXPECT_FALSE(s.Open) << s.Name;
        EXPECT_NE(s.Error, "") << s.Name;
        EXPECT_NE(s.Name.find("port " + std::to_string(port)), String::npos) << s.Name;
    }
    EXPECT_EQ(listeners.States().front().Name, "administration listener 0.0.0.0 port " + std::to_string(port));
    EXPECT_EQ(listeners.States().back().Name, "HTTP listener port " + std::to_string(port));

    std::ostringstream err;
    listeners.ReportClosed("Program", err);
    const String text = err.str();
    // One report line for each closed listener, and every listener here is closed.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), listeners.States().size());
    EXPECT_EQ(text.rfind("Program: administration listener 0.0.0.0 port " + std::to_string(port) + " not open: ", 0), 0u)
        << text;

    // One listener open is enough to serve; only the closed ones are reported.
    listeners.AddSocketServer("stream", holder);
    EXPECT_TRUE(listeners.AnyOpen());
    std::ostringstream again;
    listeners.ReportClosed("Program", again);
    // The open listener adds nothing to the report.
    EXPECT_EQ(again.str(), text);
}

TEST(ServiceListeners, NoListenerIsNotOneOpen)
{
    EXPECT_FALSE(TServiceListeners().AnyOpen());
}

} // namespace
} // namespace fc
