// The memory the process may use, as its control group limits it (a container's or a unit's MemoryMax), so that
// what a service keeps for its connections can be sized to it.
#pragma once

#include "UBaseTypes.h"

#include <cstdint>
#include <optional>

namespace fc {

// The lowest memory limit of the process's control group and those above it, cgroup v2 (memory.max) and v1
// (memory.limit_in_bytes) alike; none when no level sets one. Root is where the file system is read from, "/" but
// in tests. A file that cannot be read or holds anything but a byte count (or "max") sets no limit.
std::optional<uint64_t> MemoryLimit(const String& Root = "/");

// "512 MiB", "2 GiB", "1000 bytes": whole mebibytes, rounded down, once there is one.
String MemoryText(uint64_t Bytes);

} // namespace fc
