// The value types the platform layer speaks; the foundation builds its own on these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fc {

// Text in UTF-8.
using String = std::string;

using TBytes = std::vector<uint8_t>;

} // namespace fc
