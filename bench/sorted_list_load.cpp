// The CPU a frame carrying an always-sorted list takes to load, with its items in any order on the wire. Each
// frame is decoded and its command loaded inside a peer load, as the administration connection does, and must
// take at most 2 s of CPU however its items are ordered, up to the largest frame the decoder takes.
//
//   sorted_list_load [--only TEXT] [--runs N]
//
// Rows: the audio output groups (compressed) at 600,000 and 900,000 random 8-digit names, 200,000 of one name,
// and the most names the frame limit lets through in random, ascending, descending, single-name, mixed-case
// order and behind a long shared start; the extended user and group info lists (plain) filled to the frame
// limit in the same orders. Each row prints the frame's size, the count loaded ("refused" for a load the
// frame's bytes do not pay for), and the least and most CPU seconds over the runs.
// Exit status 1 when a row is out of order or over the bound.
#include "UAudioLibrary.h"
#include "UCommCommandLibrary.h"
#include "UCustomTervalonProtocolServer.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UPeerLoad.h"
#include "USerializableListsLibrary.h"
#include "UUsersLibrary.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace fc;

namespace {

constexpr double kBoundSeconds = 2;
constexpr size_t kFrameLimit = MaxAdminFrameLength; // what the decoder takes after the frame's head

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

enum class TOrder { Random, Ascending, Descending, OneName, MixedCase, SharedStart };

const char* OrderName(TOrder order)
{
    switch (order) {
    case TOrder::Random: return "random";
    case TOrder::Ascending: return "ascending";
    case TOrder::Descending: return "descending";
    case TOrder::OneName: return "one name";
    case TOrder::MixedCase: return "mixed case";
    case TOrder::SharedStart: return "long start";
    }
    return "?";
}

// n names in the order asked: distinct 8-digit names (random, ascending, descending), the same in random order
// behind a long shared start, one name n times, or letter names whose case varies, so that many compare equal.
std::vector<String> Names(size_t n, TOrder order)
{
    std::vector<String> names(n);
    std::mt19937_64 random(20261215);
    if (order == TOrder::OneName) {
        std::fill(names.begin(), names.end(), String("10000000"));
        return names;
    }
    if (order == TOrder::MixedCase) {
        for (size_t i = 0; i < n; ++i) {
            char name[9];
            uint64_t r = random();
            for (int k = 0; k < 8; ++k, r >>= 5) name[k] = char(((r & 1) ? 'A' : 'a') + (r >> 1) % 4);
            name[8] = 0;
            names[i] = name;
        }
        return names;
    }
    // Distinct: a random sample of the 90,000,000 8-digit numbers, sorted, then ordered as asked.
    std::vector<uint32_t> numbers(n);
    for (auto& v : numbers) v = 10000000 + uint32_t(random() % 90000000);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (uint32_t next = 10000000; numbers.size() < n; ++next)
        if (!std::binary_search(numbers.begin(), numbers.end(), next)) numbers.push_back(next);
    std::sort(numbers.begin(), numbers.end());
    if (order == TOrder::Descending) std::reverse(numbers.begin(), numbers.end());
    if (order == TOrder::Random || order == TOrder::SharedStart) std::shuffle(numbers.begin(), numbers.end(), random);
    const String start = order == TOrder::SharedStart ? "Building 7, floor 3, east wing, output group " : "";
    for (size_t i = 0; i < n; ++i) names[i] = start + std::to_string(numbers[i]);
    return names;
}

// A list's form with the items in the order given: "CO" and one "REC<i>" each.
TBytes ListForm(const std::vector<TBytes>& items)
{
    TCommParams params;
    WriteSerializableListCount(params, static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) params.CreateBytesParam(SerializableListItemName(int(i)), items[i]);
    return params.Serialize();
}

struct TShape {
    String Name;
    bool Compressed;
    // The items' blobs for these names.
    std::function<TBytes(const String& name)> Item;
    // The frame around the list's form.
    std::function<TBytes(const TBytes& form)> Frame;
    // Loads the frame as a connection does; the count loaded, -1 when out of order, -2 when the load answers
// false (a frame past what its bytes pay for is refused, within the same bound).
    std::function<int64_t(const TBytes& frame, double& seconds)> Load;
};

// Decodes the frame inside a peer load paid by its bytes and has C load its parameters: the connection's path,
// whose CPU alone goes to seconds.
template <class C>
bool LoadFrame(const TBytes& frame, C& command, double& seconds)
{
    const double start = CpuSeconds();
    struct TStop {
        double Start;
        double& Seconds;
        ~TStop() { Seconds = CpuSeconds() - Start; }
    } stop{start, seconds};
    const TPeerLoad load(CommandFrameContent(frame.data(), frame.size()));
    String name;
    TCommParams params;
    if (DecodeCommandFrame(frame.data(), frame.size(), name, &params) <= 0) return false;
    return command.LoadParams(params);
}

template <class L, class K>
int64_t Checked(bool ok, const L& list, K L::ItemType::*key)
{
    for (int i = 1; i < list.Count(); ++i)
        if (CompareTextAZ(list[i - 1].*key, list[i].*key) > 0) return -1;
    return ok ? list.Count() : -2;
}

TBytes Framed(const String& command, TCommParams& params)
{
    TBytes frame;
    EncodeCommandFrame(command, &params, frame);
    return frame;
}

TShape AudioGroups()
{
    return {"audio output groups", true,
        [](const String& name) {
            TAudioOutputDeviceGroupData g;
            g.Name = name;
            return g.Serialize();
        },
        [](const TBytes& form) {
            TCommParams params;
            params.CreateBytesParam("List", ZCompressBytes(form));
            return Framed("TCommCommandAudioOutputDeviceGroupDataList", params);
        },
        [](const TBytes& frame, double& seconds) {
            TCommCommandAudioOutputDeviceGroupDataList c;
            const bool ok = LoadFrame(frame, c, seconds);
            return Checked(ok, c.List, &TAudioOutputDeviceGroupData::Name);
        }};
}

// A user or group list command: its main list empty, its extended info (which travels plain) the sorted list.
template <class C, class T>
TShape ExtendedInfo(const String& label, const String& command, String T::*key)
{
    return {label, false,
        [key](const String& name) {
            T item{};
            item.*key = name;
            return item.Serialize();
        },
        [command](const TBytes& form) {
            C empty;
            TCommParams params;
            empty.SaveParams(params);
            params.DeleteParam("ExtendedInfo");
            params.CreateBytesParam("ExtendedInfo", form);
            return Framed(command, params);
        },
        [key](const TBytes& frame, double& seconds) {
            C c;
            const bool ok = LoadFrame(frame, c, seconds);
            return Checked(ok, c.ExtendedInfo, key);
        }};
}

TShape ExtendedUsers()
{
    return ExtendedInfo<TCommCommandUserDataList>("extended user info", "TCommCommandUserDataList",
                                                  &TExtendedUserInfo::User);
}

TShape ExtendedGroups()
{
    return ExtendedInfo<TCommCommandUserGroupDataList>("extended group info", "TCommCommandUserGroupDataList",
                                                       &TExtendedUserGroupInfo::Group);
}

TBytes Build(const TShape& shape, size_t n, TOrder order, size_t& inflated)
{
    const std::vector<String> names = Names(n, order);
    std::vector<TBytes> items;
    items.reserve(n);
    for (const String& name : names) items.push_back(shape.Item(name));
    const TBytes form = ListForm(items);
    inflated = form.size();
    return shape.Frame(form);
}

// The most items the frame limit (and, compressed, the inflate's ceiling) lets through in this order.
TBytes Largest(const TShape& shape, TOrder order, size_t& n, size_t& inflated)
{
    n = 1000;
    TBytes frame;
    for (int step = 0; step < 12; ++step) {
        frame = Build(shape, n, order, inflated);
        const double over = std::max(double(frame.size() - AdminFrameHeadLength) / double(kFrameLimit),
                                     shape.Compressed ? double(inflated) / double(ZMaxDecompressedSize) : 0.0);
        if (over <= 1 && over > 0.995) return frame;
        n = size_t(double(n) / over * (over > 1 ? 0.998 : 1.0));
    }
    while (true) {
        frame = Build(shape, n, order, inflated);
        if (frame.size() - AdminFrameHeadLength <= kFrameLimit &&
            (!shape.Compressed || inflated <= ZMaxDecompressedSize))
            return frame;
        n -= n / 200;
    }
}

} // namespace

int main(int argc, char** argv)
{
    String only;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const TOrder orders[] = {TOrder::Random,  TOrder::Ascending, TOrder::Descending,
                             TOrder::OneName, TOrder::MixedCase, TOrder::SharedStart};
    struct TRow {
        TShape Shape;
        size_t Count; // 0: the most the frame limit lets through
        TOrder Order;
    };
    std::vector<TRow> rows;
    rows.push_back({AudioGroups(), 600000, TOrder::Random});
    rows.push_back({AudioGroups(), 900000, TOrder::Random});
    // One name as often as the frame pays for; the most the frame limit lets through is refused.
    rows.push_back({AudioGroups(), 200000, TOrder::OneName});
    for (TShape shape : {AudioGroups(), ExtendedUsers(), ExtendedGroups()})
        for (TOrder order : orders) rows.push_back({shape, 0, order});

    std::printf("%-22s %-11s %9s %9s %10s %9s %7s %7s\n", "list", "order", "items", "frame MB", "inflated", "loaded",
                "min s", "max s");
    bool failed = false;
    for (const TRow& row : rows) {
        const String label = row.Shape.Name + " " + OrderName(row.Order) + " " + std::to_string(row.Count);
        if (!only.empty() && label.find(only) == String::npos) continue;
        size_t n = row.Count, inflated = 0;
        const TBytes frame = n ? Build(row.Shape, n, row.Order, inflated) : Largest(row.Shape, row.Order, n, inflated);
        double least = 1e9, most = 0;
        int64_t loaded = 0;
        for (int r = 0; r < runs; ++r) {
            double took = 0;
            loaded = row.Shape.Load(frame, took);
            least = std::min(least, took);
            most = std::max(most, took);
        }
        // One group per name: a single name loads as one.
        const bool collapsed = row.Order == TOrder::OneName && row.Shape.Compressed;
        const bool ok = loaded != -1 && !(collapsed && loaded >= 0 && loaded != 1) && most <= kBoundSeconds;
        failed = failed || !ok;
        const String shown = loaded == -2 ? "refused" : std::to_string(loaded);
        std::printf("%-22s %-11s %9zu %9.2f %10zu %9s %7.2f %7.2f%s\n", row.Shape.Name.c_str(), OrderName(row.Order),
                    n, double(frame.size()) / 1e6, inflated, shown.c_str(), least, most, ok ? "" : "  FAIL");
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
