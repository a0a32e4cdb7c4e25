/*
 * Works out the ports that a service's administration and HTTP listeners ask for, from the
 * configured ports and a program's replacement port. It reserves changed ports ahead of a move,
 * and moves a listener only when it is off or its ports changed. The reservation is handed to a
 * server only for the length of one switch.
 */
#include "UServicePorts.h"

namespace fc {
namespace {

// The protocol server moves its listeners in place, keeping those whose port stays and every connection.
void Switch(TCustomTervalonProtocolServer& Server, const TPortReservationPtr& Reserved, TListenerPorts Next)
{
    // Reset right after Relisten, so the server refers to the reservation only during this move.
    Server.SocketServer().Reserved = Reserved;
    Server.Port = Next.Port;
    Server.SSLPort = Next.SSLPort;
    Server.Relisten();
    Server.SocketServer().Reserved.reset();
}

// The HTTP server starts again on both of its ports.
void Switch(TBaseHTTPApiServer& Server, const TPortReservationPtr& Reserved, TListenerPorts Next)
{
    Server.Tuning.Reserved = Reserved;
    // Stopped and started again so it listens on the new ports; Reserved is set first so the start
    // can use it.
    Server.SetActive(false);
    Server.Port = Next.Port;
    Server.SSLPort = Next.SSLPort;
    Server.SetActive(true);
    Server.Tuning.Reserved.reset();
}

template <class TServer>
void Move(TServer& Server, const TPortReservationPtr& Reserved, int32_t& Replacement, int32_t Configured,
          int32_t SSLPort)
{
    const TListenerPorts next = ChosenPorts(Replacement, Configured, SSLPort);
    // An active listener whose asked ports match is left alone, with its connections.
    if (!Server.Active() || AskedPorts(Server) != next) Switch(Server, Reserved, next);
    // Example: Replacement 0 asks for port 0; the system binds, say, 40123, which becomes
    // Replacement and then Server.Port.
    KeepPickedPort(Replacement, BoundPort(&Server));
    // Asked as the port it picked, so that the next change finds it unchanged.
    if (Replacement > 0) Server.Port = Replacement;
}

} // namespace

int32_t ChosenPort(int32_t Replacement, int32_t Configured)
{
    return Replacement >= 0 ? Replacement : Configured;
}

void KeepPickedPort(int32_t& Replacement, int32_t Bound)
{
    // A fixed replacement, or -1, is never overwritten.
    if (Replacement == 0 && Bound > 0) Replacement = Bound;
}

String PortSetAtStart(const String& Kind, const char* Flag, int32_t Replacement, int32_t Now, int32_t Next)
{
    // Empty lets the change through.
    if (Replacement < 0 || Now == Next) return {};
    return "the " + Kind + " port is set by " + Flag + " at start";
}

TListenerPorts ChosenPorts(int32_t Replacement, int32_t Configured, int32_t SSLPort)
{
    // Example: Replacement -1, configured 8653 and SSLPort 70000 give {8653, 0}.
    return {ChosenPort(Replacement, Configured), SSLPort >= 1 && SSLPort <= 65535 ? SSLPort : 0};
}

TListenerPorts AskedPorts(const TCustomTervalonProtocolServer& Server)
{
    return {Server.Port, Server.SSLPort};
}

TListenerPorts AskedPorts(const TBaseHTTPApiServer& Server)
{
    return {Server.Port, Server.SSLPort};
}

String ReserveMovedPorts(TPortReservation& Reservation, const String& Kind, TListenerPorts Now, TListenerPorts Next)
{
    const auto reserve = [&](const String& kind, int32_t now, int32_t next) -> String {
        // Port 0 needs nothing reserved: it means no TLS listener, or a free port picked at the
        // move.
        if (next == now || next == 0) return {};
        const String why = Reservation.Reserve(next);
        return why.empty() ? String() : kind + " listener port " + std::to_string(next) + " not open: " + why;
    };
    const String plain = reserve(Kind, Now.Port, Next.Port);
    // The TLS port is tried only once the plain one is reserved, so the first failure is the one
    // named.
    return plain.empty() ? reserve(Kind + " TLS", Now.SSLPort, Next.SSLPort) : plain;
}

String ReserveForReload(TPortReservation& Reservation, const String& Kind, TListenerPorts Now, TListenerPorts Next)
{
    const String why = ReserveMovedPorts(Reservation, Kind, Now, Next);
    return why.empty() ? why : why + "; the " + Kind + " listener stays where it is";
}

void MoveListener(TCustomTervalonProtocolServer& Server, const TPortReservationPtr& Reserved, int32_t& Replacement,
                  int32_t Configured, int32_t SSLPort)
{
    Move(Server, Reserved, Replacement, Configured, SSLPort);
}

void MoveListener(TBaseHTTPApiServer& Server, const TPortReservationPtr& Reserved, int32_t& Replacement,
                  int32_t Configured, int32_t SSLPort)
{
    Move(Server, Reserved, Replacement, Configured, SSLPort);
}

uint16_t BoundPort(TCustomTervalonProtocolServer* Server)
{
    return Server ? static_cast<uint16_t>(Server->SocketServer().BoundPort()) : 0;
}

uint16_t BoundSSLPort(TCustomTervalonProtocolServer* Server)
{
    return Server ? static_cast<uint16_t>(Server->SocketServer().BoundSSLPort()) : 0;
}

uint16_t BoundPort(const TBaseHTTPApiServer* Server)
{
    return Server ? Server->BoundPort() : 0;
}

uint16_t BoundSSLPort(const TBaseHTTPApiServer* Server)
{
    return Server ? Server->BoundSSLPort() : 0;
}

uint16_t AnnouncedAdminPort(TCustomTervalonProtocolServer& Server)
{
    const uint16_t bound = BoundPort(&Server);
    // 0 means the listener is not bound now, so the port it asked for is announced instead.
    return bound ? bound : static_cast<uint16_t>(Server.Port);
}

} // namespace fc
