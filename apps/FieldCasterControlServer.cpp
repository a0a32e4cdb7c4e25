// FieldCasterControlServer: the control server in the foreground (the shell's usage and exit status apply).
//   FieldCasterControlServer [--registry FILE] [--admin-port N] [--http-port N]
#include "UFieldCasterControlServer.h"
#include "UServiceShell.h"

#include <memory>

using namespace fc;

int main(int argc, char** argv)
{
    TFieldCasterControlServerOptions options;
    const TServiceProgram program{
        "FieldCasterControlServer",
        {{"--admin-port", "administration", &options.AdminPort}, {"--http-port", "HTTP", &options.HTTPPort}},
        &InitFieldCasterControlServerUnits,
        [&options] { return std::make_unique<TAdminHTTPService<TFieldCasterControlServer>>(options); },
    };
    return RunServiceProgram(argc, argv, program);
}
