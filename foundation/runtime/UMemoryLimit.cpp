#include "UMemoryLimit.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace fc {

namespace {

// cgroup v1 reads "no limit" as the largest page count it keeps, near 2^63 bytes: no machine has a quarter of it.
constexpr uint64_t NoLimitAbove = uint64_t{1} << 62;

// A hierarchy the process belongs to: where it is mounted, the group the mount shows as its top, and the process's
// own group in it.
struct THierarchy {
    String MountPoint;
    String MountRoot = "/";
    String Group;
};

String FirstLine(const String& file)
{
    std::ifstream in(file);
    String line;
    std::getline(in, line);
    return line;
}

// A level's limit: a byte count, "max" or the huge v1 value for none, anything else none as well.
std::optional<uint64_t> LimitIn(const String& file)
{
    String text = FirstLine(file);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value >= NoLimitAbove) return {};
    return value;
}

std::vector<String> Split(const String& text, char separator)
{
    std::vector<String> parts;
    std::istringstream in(text);
    for (String part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// mountinfo writes a space in a path as \040, and so on.
String Unescaped(const String& field)
{
    String out;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool Lists(const String& commaList, const String& item)
{
    const std::vector<String> items = Split(commaList, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The v2 hierarchy and the v1 memory controller's, as the mount table shows them; where there is no mount table,
// where systems mount them.
void FindMounts(const String& root, THierarchy& v2, THierarchy& v1)
{
    std::ifstream in(root + "/proc/self/mountinfo");
    if (!in) {
        v2.MountPoint = "/sys/fs/cgroup";
        v1.MountPoint = "/sys/fs/cgroup/memory";
        return;
    }
    for (String line; std::getline(in, line);) {
        const std::vector<String> fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - dash < 4) continue;
        const String& type = dash[1];
        THierarchy* found = type == "cgroup2" ? &v2 : type == "cgroup" && Lists(dash[3], "memory") ? &v1 : nullptr;
        if (found == nullptr || !found->MountPoint.empty()) continue;
        found->MountRoot = Unescaped(fields[3]);
        found->MountPoint = Unescaped(fields[4]);
    }
}

// The process's groups: "0::/path" for v2, "N:...,memory,...:/path" for the v1 memory controller.
void FindGroups(const String& root, THierarchy& v2, THierarchy& v1)
{
    std::ifstream in(root + "/proc/self/cgroup");
    for (String line; std::getline(in, line);) {
        const size_t first = line.find(':');
        const size_t second = first == String::npos ? String::npos : line.find(':', first + 1);
        if (second == String::npos) continue;
        const String id = line.substr(0, first);
        const String controllers = line.substr(first + 1, second - first - 1);
        if (id == "0" && controllers.empty()) v2.Group = line.substr(second + 1);
        else if (Lists(controllers, "memory")) v1.Group = line.substr(second + 1);
    }
}

// The lowest limit from the process's group up to the top the mount shows.
std::optional<uint64_t> LowestAlong(const String& root, const THierarchy& h, const String& file)
{
    if (h.MountPoint.empty() || h.Group.empty() || h.Group[0] != '/') return {};
    const std::vector<String> top = Split(h.MountRoot, '/');
    std::vector<String> path = Split(h.Group, '/');
    // A group outside what the mount shows is not this process's to read; nor is a path that climbs.
    if (path.size() < top.size() || !std::equal(top.begin(), top.end(), path.begin())) return {};
    if (std::any_of(path.begin(), path.end(), [](const String& p) { return p == "." || p == ".."; })) return {};
    path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(top.size()));

    std::optional<uint64_t> lowest;
    for (size_t depth = path.size() + 1; depth-- > 0;) {
        String dir = root + h.MountPoint;
        for (size_t i = 0; i < depth; ++i) dir += "/" + path[i];
        if (const std::optional<uint64_t> limit = LimitIn(dir + "/" + file))
            lowest = lowest ? std::min(*lowest, *limit) : *limit;
    }
    return lowest;
}

} // namespace

std::optional<uint64_t> MemoryLimit(const String& Root)
{
    String root = Root;
    while (!root.empty() && root.back() == '/') root.pop_back();
    THierarchy v2, v1;
    FindMounts(root, v2, v1);
    FindGroups(root, v2, v1);
    const std::optional<uint64_t> unified = LowestAlong(root, v2, "memory.max");
    const std::optional<uint64_t> legacy = LowestAlong(root, v1, "memory.limit_in_bytes");
    if (unified && legacy) return std::min(*unified, *legacy);
    return unified ? unified : legacy;
}

String MemoryText(uint64_t Bytes)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    constexpr uint64_t GiB = uint64_t{1} << 30;
    if (Bytes < MiB) return std::to_string(Bytes) + " bytes";
    if (Bytes % GiB == 0) return std::to_string(Bytes / GiB) + " GiB";
    return std::to_string(Bytes / MiB) + " MiB";
}

} // namespace fc
