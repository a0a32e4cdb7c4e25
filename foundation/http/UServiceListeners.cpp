/*
 * Collects a named open-or-closed state, with its error, for each listener of a service's socket
 * and HTTP servers, then tests whether any opened and reports each closed one.
 */
#include "UServiceListeners.h"

#include "UBaseHTTPApiServer.h"
#include "USockets.h"

#include <algorithm>

namespace fc {

void TServiceListeners::AddSocketServer(const String& Kind, const TSocketServer& Server)
{
    for (const TListenerInfo& l : Server.Listeners())
        Add({Kind + (l.Ssl ? " TLS" : "") + " listener " + l.Addr + " port " + std::to_string(l.Port), l.Listening,
             l.Error});
}

void TServiceListeners::AddHTTPServer(const TBaseHTTPApiServer& Server)
{
    Add({"HTTP listener port " + std::to_string(Server.Port), Server.Active(), Server.LastStartError()});
}

bool TServiceListeners::AnyOpen() const
{
    return std::any_of(FStates.begin(), FStates.end(), [](const TListenerState& s) { return s.Open; });
}

void TServiceListeners::ReportClosed(const String& Program, std::ostream& Err) const
{
    for (const TListenerState& s : FStates)
        if (!s.Open) Err << Program << ": " << s.Name << " not open: " << s.Error << "\n";
    // Flushed so the lines are out before the program stops.
    Err.flush();
}

} // namespace fc
