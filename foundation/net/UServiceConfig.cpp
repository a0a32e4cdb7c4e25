/*
 * Refuses any stored TLS version whose enum value has no name.
 */
#include "UServiceConfig.h"

namespace fc {

String TSSLVersionCheck::operator()(TSSLVersionMethod v) const
{
    return FcEnumInfo(v).NameOf(v).empty() ? "not a TLS version this build names" : String();
}

} // namespace fc
