/*
 * Tests MemoryLimit, which finds the process's memory limit in control group files under a given
 * root, and MemoryText, which formats a byte count. Each case writes a small tree into a fresh
 * temporary directory: proc/self/cgroup, sometimes proc/self/mountinfo, and memory.max (v2) or
 * memory.limit_in_bytes (v1) files. The test then expects the lowest byte count found on the
 * group's path, from its own level up to the hierarchy's top, or no limit. The result must not
 * change when the root is given with a trailing slash.
 */
#include "UMemoryLimit.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

using namespace fc;

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// A host as the kernel shows it on a v1 hierarchy with the unified one beside it.
constexpr const char* HybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// One scenario: a name, the files to write relative to the scratch root, and the expected limit,
// where nullopt means no limit.
struct TLimitCase {
    const char* Name;
    std::vector<std::pair<String, String>> Files; // path under the root, content
    std::optional<uint64_t> Limit;
};

// The limit read from a scratch file system: each level of the process's group up to the hierarchy's top counts,
// the lowest wins, and whatever is not a byte count sets none.
TEST(MemoryLimit, ReadFromTheControlGroupsLowestLevel)
{
    // Example: for group /a/b/c the levels read are a (256 MiB), a/b ("max", none) and a/b/c (1
    // GiB), so the result is 256 MiB. The d level below the group is never read, so its 1 byte
    // does not count. In the fourth case the hierarchy's top file (128 MiB) is a level too and
    // beats a's 1 GiB, and the garbage at a/b sets nothing.
    const TLimitCase cases[] = {
        {"v2: the group's limit",
         {{"proc/self/cgroup", "0::/system.slice/fc.service\n"},
          {"sys/fs/cgroup/system.slice/fc.service/memory.max", "536870912\n"}},
         512 * MiB},
        {"v2: max is none", {{"proc/self/cgroup", "0::/a\n"}, {"sys/fs/cgroup/a/memory.max", "max\n"}}, std::nullopt},
        {"v2: a parent's lower limit holds, a level of max or garbage sets none",
         {{"proc/self/cgroup", "0::/a/b/c\n"},
          {"sys/fs/cgroup/a/memory.max", "268435456\n"},
          {"sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"sys/fs/cgroup/a/b/c/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/a/b/c/d/memory.max", "1\n"}},
         256 * MiB},
        {"v2: the group's own limit below its parents'",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/a/b/memory.max", "garbage\n"},
          {"sys/fs/cgroup/memory.max", "134217728\n"}},
         128 * MiB},
        {"v1: the memory controller's limit",
         {{"proc/self/cgroup", "5:cpu,cpuacct:/docker/x\n4:memory:/docker/x\n0::/\n"},
          {"sys/fs/cgroup/memory/docker/x/memory.limit_in_bytes", "268435456\n"}},
         256 * MiB},
        {"v1: the huge value is none",
         {{"proc/self/cgroup", "4:memory:/x\n"},
          {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "9223372036854771712\n"}},
         std::nullopt},
        {"v1 and v2 both limit: the lower",
         {{"proc/self/cgroup", "4:memory:/x\n0::/y\n"},
          {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "268435456\n"},
          {"sys/fs/cgroup/y/memory.max", "134217728\n"}},
         128 * MiB},
        {"the mount table places the hierarchies",
         {{"proc/self/mountinfo", HybridMounts},
          {"proc/self/cgroup", "4:memory:/process_api/x\n0::/\n"},
          {"sys/fs/cgroup/memory/process_api/x/memory.limit_in_bytes", "536870912\n"},
          {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "1\n"}},
         512 * MiB},
        {"a mount that shows the process's group as its top",
         {{"proc/self/mountinfo", "30 20 0:26 /docker/x /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/docker/x\n"},
          {"sys/fs/cgroup/memory.max", "314572800\n"}},
         300 * MiB},
        {"a group outside what the mount shows",
         {{"proc/self/mountinfo", "30 20 0:26 /docker/x /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/other\n"},
          {"sys/fs/cgroup/memory.max", "314572800\n"}},
         std::nullopt},
        {"no control group files", {}, std::nullopt},
        {"garbage: a count with more after it, a negative one",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/memory.max", "12abc\n"},
          {"sys/fs/cgroup/a/b/memory.max", "-1\n"}},
         std::nullopt},
        {"garbage: a group line without its fields",
         {{"proc/self/cgroup", "nonsense\n"}, {"sys/fs/cgroup/memory.max", "1048576\n"}},
         std::nullopt},
        {"garbage: a group path that climbs out of the hierarchy",
         {{"proc/self/cgroup", "0::/../elsewhere\n"}, {"sys/fs/elsewhere/memory.max", "1048576\n"}},
         std::nullopt},
    };
    // The mountinfo cases move where a hierarchy sits. Memory mounted at /sys/fs/cgroup/memory
    // with root / maps group /process_api/x to memory/process_api/x, so memory/x's 1 byte is off
    // the path. A mount whose root is /docker/x maps that group to the mount point itself, and a
    // group outside that root gets no limit.
    for (const TLimitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new directory per case, so files from one case never leak into the next.
        test::TTempDir root("fc-memory-limit");
        for (const auto& [path, content] : c.Files) {
            const std::filesystem::path file = std::filesystem::path(root.Path) / path;
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream closes at the end of the statement, so the content is on disk
            // before MemoryLimit reads it.
            std::ofstream(file) << content;
        }
        EXPECT_EQ(MemoryLimit(root.Path), c.Limit);
        EXPECT_EQ(MemoryLimit(root.Path + "/"), c.Limit);
    }
}

// The cases show that 4095 extra bytes leave "512 MiB", 1536 MiB stays in MiB because it is not a
// whole GiB, and a count below a MiB is given in bytes.
TEST(MemoryLimit, TextInWholeUnits)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {1000, "1000 bytes"},         {MiB, "1 MiB"},       {512 * MiB, "512 MiB"}, {512 * MiB + 4095, "512 MiB"},
        {1536 * MiB, "1536 MiB"}, {2048 * MiB, "2 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(MemoryText(bytes), text) << bytes;
}

} // namespace
