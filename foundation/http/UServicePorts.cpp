#include "UServicePorts.h"

namespace fc {
namespace {

// Both kinds of listener take their ports when switched on.
template <class TServer>
void Reopen(TServer& Server, int32_t& Replacement, int32_t Configured, int32_t SSLPort)
{
    Server.SetActive(false);
    Server.Port = ChosenPort(Replacement, Configured);
    Server.SSLPort = SSLPort;
    Server.SetActive(true);
    KeepPickedPort(Replacement, BoundPort(&Server));
}

} // namespace

int32_t ChosenPort(int32_t Replacement, int32_t Configured)
{
    return Replacement >= 0 ? Replacement : Configured;
}

void KeepPickedPort(int32_t& Replacement, int32_t Bound)
{
    if (Replacement == 0 && Bound > 0) Replacement = Bound;
}

void ReopenListener(TCustomTervalonProtocolServer& Server, int32_t& Replacement, int32_t Configured,
                    int32_t SSLPort)
{
    Reopen(Server, Replacement, Configured, SSLPort);
}

void ReopenListener(TBaseHTTPApiServer& Server, int32_t& Replacement, int32_t Configured, int32_t SSLPort)
{
    Reopen(Server, Replacement, Configured, SSLPort);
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
    return bound ? bound : static_cast<uint16_t>(Server.Port);
}

} // namespace fc
