#include "UServiceConfig.h"

namespace fc {

TSSLVersionMethod ReadSSLVersion(TConfig& reg, const char* ident, TSSLVersionMethod defaultValue)
{
    const int32_t v = reg.ReadInteger(ident, defaultValue);
    return FcEnumInfo(defaultValue).NameOf(v).empty() ? defaultValue : static_cast<TSSLVersionMethod>(v);
}

} // namespace fc
