#include "UFoundationUnits.h"

#include "UDeferredExecute.h"
#include "UFuncoesCrypt.h"
#include "ULocalization.h"
#include "UNativeBindings.h"
#include "UPortPool.h"
#include "USharedHandles.h"
#include "UTTCPSocketThread.h"
#include "UTTrafego.h"
#include "UTraducao.h"
#include "UTypes.h"
#include "UVersion.h"

namespace fc {

void InitFoundationUnits()
{
    // Unit start-up work that registers nothing: the optional libraries, the language table and the
    // per-handle message limit.
    LoadNativeLibraries();
    InitULocalization();
    InitUSharedHandles();

    InitUFuncoesCrypt();
    InitUDeferredExecute();
    InitUTTrafego();
    InitUTraducao();
    InitUTypes();
    InitUTTCPSocketThread();
    InitUPortPool();
    InitUNativeBindings();
    InitUVersion();
}

} // namespace fc
