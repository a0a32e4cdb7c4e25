// Thread names as debuggers and `top -H` show them.
#pragma once

#include "UPlatformTypes.h"

namespace fc {

// Names the calling thread. The system keeps at most 15 characters, so a longer name loses spaces from
// the left until it fits, and is cut when that is not enough ("System Thread #1" shows as
// "SystemThread #1").
void SetCurrentThreadName(const String& name);
// The calling thread's name as the system holds it.
String CurrentThreadName();

} // namespace fc
