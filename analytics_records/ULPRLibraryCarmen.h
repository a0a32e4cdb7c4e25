// The Carmen engine's configuration: the four pieces and nothing of its own.
#pragma once

#include "ULPRLibrary.h"

namespace fc {

class TLPRConfigurationDataCarmen : public TCustomLPRConfigurationData {};

} // namespace fc
