// FieldCasterServer: the streaming server in the foreground (the shell's usage and exit status apply).
//   FieldCasterServer [--registry FILE] [--admin-port N] [--http-port N] [--stream-port N]
#include "UFieldCasterServer.h"
#include "UServiceShell.h"

#include <memory>

using namespace fc;

namespace {

// Phones come in on the stream listener too.
class TStreamingService : public TAdminHTTPService<TFieldCasterServer> {
public:
    using TAdminHTTPService::TAdminHTTPService;

private:
    void AddOwnListeners(TServiceListeners& Listeners) override
    {
        Listeners.AddSocketServer("stream", Server.StreamServer().SocketServer());
    }

    void ReportOwnPorts(std::ostream& Out) override
    {
        Out << "stream port " << Server.StreamPort() << "\n";
        if (Server.StreamSSLPort()) Out << "stream tls port " << Server.StreamSSLPort() << "\n";
    }
};

} // namespace

int main(int argc, char** argv)
{
    TFieldCasterServerOptions options;
    const TServiceProgram program{
        "FieldCasterServer",
        {{"--admin-port", "administration", &options.AdminPort},
         {"--http-port", "HTTP", &options.HTTPPort},
         {"--stream-port", "devices", &options.StreamPort}},
        &InitFieldCasterServerUnits,
        [&options] { return std::make_unique<TStreamingService>(options); },
    };
    return RunServiceProgram(argc, argv, program);
}
