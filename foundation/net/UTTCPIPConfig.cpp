#include "UTTCPIPConfig.h"

namespace fc {

const TTCPIPConfig& TCPIPConfig()
{
    // One default-built config, made on the first call.
    static const TTCPIPConfig config;
    return config;
}

} // namespace fc
