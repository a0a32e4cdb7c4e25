// The two listeners every service has, administration and HTTP, as its main object drives them: reopened on
// a configuration's ports with the program's replacement ports, and asked for the ports they listen on.
#pragma once

#include "UBaseHTTPApiServer.h"
#include "UCustomTervalonProtocolServer.h"

namespace fc {

// ---- A program's replacement of a configured plain port: -1 none, 0 a free one.
// The port to ask for: the replacement when one is set, else the configured one.
int32_t ChosenPort(int32_t Replacement, int32_t Configured);
// A free port, once picked, is asked for again at every reopening, so a configuration change keeps it.
void KeepPickedPort(int32_t& Replacement, int32_t Bound);

// ---- Switched off, given the chosen plain port and SSLPort (0: no TLS listener) and switched on; a free
// port it picks is kept in Replacement.
void ReopenListener(TCustomTervalonProtocolServer& Server, int32_t& Replacement, int32_t Configured,
                    int32_t SSLPort);
void ReopenListener(TBaseHTTPApiServer& Server, int32_t& Replacement, int32_t Configured, int32_t SSLPort);

// ---- The ports listening now: 0 without a server or while that listener is closed.
uint16_t BoundPort(TCustomTervalonProtocolServer* Server);
uint16_t BoundSSLPort(TCustomTervalonProtocolServer* Server);
uint16_t BoundPort(const TBaseHTTPApiServer* Server);
uint16_t BoundSSLPort(const TBaseHTTPApiServer* Server);

// The administration port a service announces: the one it listens on, else the one it asked for.
uint16_t AnnouncedAdminPort(TCustomTervalonProtocolServer& Server);

} // namespace fc
