// The listeners of a service as its program reports them once started. A service none of whose listeners
// opened is unreachable: its program stops with the reasons, so the service manager sees the failure.
#pragma once

#include "UBaseTypes.h"

#include <ostream>
#include <vector>

namespace fc {

class TSocketServer;
class TBaseHTTPApiServer;

struct TListenerState {
    String Name;  // "administration listener 0.0.0.0 port 8653"
    bool Open = false;
    String Error;  // why it is not open
};

class TServiceListeners {
public:
    // Every listener of a socket server (each address, plain and TLS), named "Kind listener ADDR port N".
    void AddSocketServer(const String& Kind, const TSocketServer& Server);
    // An HTTP server's plain listener, named "HTTP listener port N".
    void AddHTTPServer(const TBaseHTTPApiServer& Server);
    void Add(TListenerState State) { FStates.push_back(std::move(State)); }

    bool AnyOpen() const;
    // One line per listener not open: "Program: Name not open: Error".
    void ReportClosed(const String& Program, std::ostream& Err) const;
    const std::vector<TListenerState>& States() const { return FStates; }

private:
    std::vector<TListenerState> FStates;
};

} // namespace fc
