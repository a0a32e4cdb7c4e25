// The two listeners every service has, administration and HTTP, as its main object drives them: moved to a
// configuration's ports with the program's replacement ports, the new ports opened ahead of a change, and
// asked for the ports they listen on.
#pragma once

#include "UBaseHTTPApiServer.h"
#include "UCustomTervalonProtocolServer.h"
#include "UPortReservation.h"

namespace fc {

// ---- A program's replacement of a configured plain port: -1 none, 0 a free one.
// The port to ask for: the replacement when one is set, else the configured one.
int32_t ChosenPort(int32_t Replacement, int32_t Configured);
// A free port, once picked, is asked for again at every move, so a configuration change keeps it.
void KeepPickedPort(int32_t& Replacement, int32_t Bound);
// A replaced port is the start flag's (Flag, "--http-port") while the program runs: a change of the configured one
// would be stored and acknowledged, yet move nothing. Why such a change is refused ("the HTTP port is set by
// --http-port at start"), or empty when nothing replaces the port or the change keeps it.
String PortSetAtStart(const String& Kind, const char* Flag, int32_t Replacement, int32_t Now, int32_t Next);

// ---- The ports a listener asks for: plain and TLS (0: no TLS listener).
struct TListenerPorts {
    int32_t Port = 0;
    int32_t SSLPort = 0;
    bool operator==(const TListenerPorts&) const = default;
};
// A configuration's ports with the program's replacement of the plain one; a TLS port outside 1 to 65535 asks for
// no TLS listener.
TListenerPorts ChosenPorts(int32_t Replacement, int32_t Configured, int32_t SSLPort);
// The ports it was last switched on or moved with.
TListenerPorts AskedPorts(const TCustomTervalonProtocolServer& Server);
TListenerPorts AskedPorts(const TBaseHTTPApiServer& Server);

// ---- A change of ports, in two steps. ReserveMovedPorts opens ahead in Reservation each port of Next that
// differs from Now (before the change is stored), and names the first that cannot be opened: "HTTP listener port
// 8080 not open: Address already in use" (Kind "HTTP"; its TLS port is "HTTP TLS"). MoveListener then switches
// a listener that is off on, moves one whose ports changed onto the sockets reserved (or binds them) and leaves
// one whose ports stay as it is; a free port it picks is kept in Replacement.
String ReserveMovedPorts(TPortReservation& Reservation, const String& Kind, TListenerPorts Now, TListenerPorts Next);
// A reload of settings changed by hand has opened nothing ahead, so each listener opens its own new ports ahead
// in Reservation before it moves: empty when it may move, else why it stays where it is ("HTTP listener port 8080
// not open: Address already in use; the HTTP listener stays where it is"), while the others move.
String ReserveForReload(TPortReservation& Reservation, const String& Kind, TListenerPorts Now, TListenerPorts Next);
void MoveListener(TCustomTervalonProtocolServer& Server, const TPortReservationPtr& Reserved, int32_t& Replacement,
                  int32_t Configured, int32_t SSLPort);
void MoveListener(TBaseHTTPApiServer& Server, const TPortReservationPtr& Reserved, int32_t& Replacement,
                  int32_t Configured, int32_t SSLPort);

// ---- The ports listening now: 0 without a server or while that listener is closed.
uint16_t BoundPort(TCustomTervalonProtocolServer* Server);
uint16_t BoundSSLPort(TCustomTervalonProtocolServer* Server);
uint16_t BoundPort(const TBaseHTTPApiServer* Server);
uint16_t BoundSSLPort(const TBaseHTTPApiServer* Server);

// The administration port a service announces: the one it listens on, else the one it asked for.
uint16_t AnnouncedAdminPort(TCustomTervalonProtocolServer& Server);

} // namespace fc
