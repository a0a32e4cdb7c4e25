// The memory and CPU one load takes, per byte that carried it, measured as the system sees it: each load runs in
// a child process of its own, and its real cost is the growth of the child's resident peak (VmHWM, started again
// at the load), beside what the load was charged (the peak of its peer load's count) and the CPU it took. Every
// load runs as a frame carries it: inside a peer load opened with the bytes that arrived, which for a compressed
// form are the compressed bytes. A load of S bytes must grow the resident peak by at most 64 x S + 64 MiB and
// take at most 2 s of CPU, whatever it answers; where it makes items, its charge must follow the real peak (which
// must be 0.9 to 1.12 times the charge), never so low that the bound breaks, never so high that what fits is
// refused.
//
//   peer_count_memory [--mib N] [--inflated-mib N] [--only TEXT]
//
// Every list whose length a peer sends is forged with the highest count the rule of counts outside a load takes
// (at most 16 bytes of memory per byte of the form, or the floor): a plain form is padded to N MiB (10), a
// compressed one to what it inflates to, since its cost once followed that: 64 MiB (the inflate's ceiling),
// 30 MiB (about what a small input's allowance lets inflate) and 8 MiB (which leaves most of the allowance to
// what the form makes), or N MiB when given. A plain form's count must still be taken and one more refused; a
// compressed one may be refused, as long as it is refused within the bound. The "empty items" kinds fill the form
// with items at their fewest bytes. The six-byte rows are the shapes that once cost gigabytes: forms of six-byte
// parameters in the compressed parameters that carry them. The frame rows load whole commands as an installation
// fills them, as a client saves them, and plate recognitions whose picture a peer wrote as a flat progressive file:
// the save (its read-back of the frame) must answer as the other side's load does. The first line counts a 132 KiB
// block in a fresh heap and after an 8 MiB block was freed: the two must agree. The last row loads a list beside a
// large heap: its cost must follow its own bytes, not the heap's. Exit status 1 when a row fails.
#include "UAnalyticsConfigurationCommands.h"
#include "UAnalyticsLibrary.h"
#include "UArrayLibrary.h"
#include "UAudioLibrary.h"
#include "UCamerasLibrary.h"
#include "UCommCommandLibrary.h"
#include "UEventsLibrary.h"
#include "UFuncoesCrypt.h"
#include "ULPRData.h"
#include "ULPRLibrary.h"
#include "ULPRLibraryLists.h"
#include "ULPRLibraryNeuralLabs.h"
#include "ULPRLibraryPlateCommands.h"
#include "ULPRNetworkCommands.h"
#include "ULegacyEventActions.h"
#include "UManualEventsLibrary.h"
#include "UPlaybackLibrary.h"
#include "USchedulingLibrary.h"
#include "USerializableListsLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

#include "HostileRecordFrames.h"
#include "ProcessStatTestSupport.h"
#include "SavedListShapes.h"

#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fc;

namespace {

// What one load may cost, per byte that carried it and whatever the bytes.
constexpr double kBoundPerByte = 64;
constexpr double kBoundFloor = 64.0 * 1024 * 1024;
constexpr double kBoundSeconds = 2;
// How far a load's real peak may stand from its charge where it makes its items (it answers true, or loads a
// frame without limit): from a real peak of this much on, the pages and the allocator's own rounding no longer
// weigh in the figure.
constexpr double kLowestRatio = 0.9;
constexpr double kHighestRatio = 1.12;
constexpr double kRatioFrom = 8.0 * 1024 * 1024;

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// What one load took, measured around the load alone (Metered), in the child that ran it.
struct TMeter {
    uint64_t Allowance = UINT64_MAX; // the peer load's, which follows the bytes that carried the input
    long GrownKB = 0;                // the growth of the resident peak
    uint64_t Charged = 0;            // the most the peer load held at once
    double Seconds = 0;
    double Real() const { return double(GrownKB) * 1024; }
    // Real over charged, where the load made enough for it to tell; 0 where it did not.
    double Ratio() const { return Real() >= kRatioFrom && Charged > 0 ? Real() / double(Charged) : 0; }
    bool RatioWithin() const { return Ratio() == 0 || (Ratio() >= kLowestRatio && Ratio() <= kHighestRatio); }
};

// The load's answer, inside a peer load of the meter's allowance, with the meter around the load alone.
template <class F>
bool Metered(TMeter& meter, F load)
{
    const int self = ::getpid();
    test::ResetPeakResident(self);
    const long before = test::PeakResidentKilobytes(self);
    const double started = CpuSeconds();
    bool ok = false;
    {
        const TPeerLoad frame = TPeerLoad::Apart(meter.Allowance);
        ok = load();
        meter.Charged = TPeerLoad::Peak();
    }
    meter.Seconds = CpuSeconds() - started;
    meter.GrownKB = test::PeakResidentKilobytes(self) - before;
    return ok;
}

struct TOutcome {
    bool Answer = false;
    size_t Entries = 0; // what the load sized its list to
};

struct TChildReport {
    TOutcome Outcome;
    TMeter Meter;
};

// run(meter) in a child process, which reports its outcome and the meter it filled.
template <class F>
TOutcome InChild(TMeter& meter, F run)
{
    // The heap the parent freed goes back first: a child writing into it would grow no resident peak.
    malloc_trim(0);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("no child");
    if (pid == 0) {
        ::close(fds[0]);
        TChildReport report{{}, meter};
        report.Outcome = run(report.Meter);
        const bool written = ::write(fds[1], &report, sizeof report) == ssize_t(sizeof report);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    TChildReport report{};
    const bool read = ::read(fds[0], &report, sizeof report) == ssize_t(sizeof report);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!read) throw std::runtime_error("the child's load did not report");
    meter = report.Meter;
    return report.Outcome;
}

struct TInput {
    int64_t Count = 0;
    TBytes Bytes;            // for a load that takes bytes
    String Text;             // for a load that takes a text
    size_t PlainBytes = 0;   // the whole input, inflated where it travels compressed
    bool Compressed = false;
    size_t Size() const { return Bytes.size() + Text.size(); }
};

struct TKind {
    String Name;
    TPeerItem Item;    // as the loader passes it to PeerCountFits
    size_t ItemBytes;  // sizeof one entry of the list
    // The entries that show the count was taken: the count itself (0 here), or for a list that grows item by
    // item, the items the form holds.
    size_t Shown;
    // The form is the items themselves (and a filler of what is left): the count is the most items the form
    // holds at their fewest bytes, and one more cannot be forged in the same bytes.
    bool Filled;
    std::function<TInput(int64_t count, size_t formBytes)> Build;
    // Starts and stops the meter around the load alone.
    std::function<TOutcome(const TInput& in, TMeter& meter)> Load;
    // The form travels compressed: it is padded to what it inflates to, and its count may be refused.
    bool Compressed = false;
};

TKind Compressed(TKind kind)
{
    kind.Compressed = true;
    return kind;
}

// ---- Forged forms

TCommParams& Parsed(TCommParams& params, const TBytes& form)
{
    if (!params.Deserialize(form) && !form.empty()) throw std::runtime_error("a saved form does not read back");
    return params;
}

// One Bytes filler "PAD" that makes the container's form exactly formBytes long.
void Pad(TCommParams& params, size_t formBytes)
{
    const size_t around = 6 + 3; // the filler's name, tag and length
    if (params.FormSize() + around > formBytes) throw std::runtime_error("the form is already past its size");
    params.CreateBytesParam("PAD", TBytes(formBytes - params.FormSize() - around, 0));
    if (params.FormSize() != formBytes) throw std::runtime_error("the filler missed the form's size");
}

// The saved form with its count replaced and padded to formBytes.
TBytes Forged(const TBytes& saved, const String& countName, int64_t count, size_t formBytes)
{
    TCommParams params;
    Parsed(params, saved).DeleteParam(countName);
    params.CreateIntegerParam(countName, static_cast<int32_t>(count));
    Pad(params, formBytes);
    return params.Serialize();
}

// The saved form with the blob under name replaced by the forged form of the saved one there.
TBytes ForgedInside(const TBytes& saved, const String& name, const String& countName, int64_t count,
                    size_t formBytes)
{
    TCommParams params;
    Parsed(params, saved);
    const TBytes inner = Forged(params.ReadBytesParam(name, true), countName, count, formBytes);
    params.DeleteParam(name);
    params.CreateBytesParam(name, inner);
    return params.Serialize();
}

TBytes CountOnly(const String& countName)
{
    TCommParams params;
    params.CreateIntegerParam(countName, 0);
    return params.Serialize();
}

// A length-prefixed text of the pieces and one filler piece, exactly textBytes long.
String PaddedText(TStringArray pieces, size_t textBytes)
{
    const size_t rest = EncodeLengthPrefixedList(pieces).size();
    // "<n>-PAD:xx...": the filler's length n moves its own digits.
    for (size_t digits = 1; digits < 20 && rest + digits + 1 + 4 <= textBytes; ++digits) {
        const size_t n = textBytes - rest - digits - 1;
        if (std::to_string(n).size() != digits) continue;
        pieces.push_back("PAD:" + String(n - 4, 'x'));
        String text = EncodeLengthPrefixedList(pieces);
        if (text.size() != textBytes) throw std::runtime_error("the filler missed the text's size");
        return text;
    }
    throw std::runtime_error("no filler makes the text that long");
}

TInput Plain(TBytes form)
{
    const size_t size = form.size();
    return {0, std::move(form), {}, size, false};
}

TInput Zipped(const TBytes& form) { return {0, ZCompressBytes(form), {}, form.size(), true}; }

TInput Packed(const String& text) { return {0, {}, CompressStringToBase64(text), text.size(), true}; }

// ---- The kinds, one factory per shape of loader

template <class L>
TOutcome LoadList(const TInput& in, TMeter& meter)
{
    L list;
    const bool ok = Metered(meter, [&] { return list.Deserialize(in.Bytes); });
    return {ok, static_cast<size_t>(list.Count())};
}

// A generic list sizes nothing: it adds "REC<i>" items while they decode. Its one item is there.
template <class L>
TKind GenericList(const String& name)
{
    using T = typename L::ItemType;
    return {name, NumberedParam(3, 0, 0, L().ItemMemory()), sizeof(T), 1, false,
        [](int64_t count, size_t formBytes) {
            L list;
            list.Add(T{});
            return Plain(Forged(list.Serialize(), "CO", count, formBytes));
        },
        LoadList<L>};
}

// The same list with every item there at its fewest bytes, an empty "REC<i>": where an empty blob decodes as
// an item, the list grows to the count; where it does not, the load ends at the first.
template <class L>
TKind FilledList(const String& name)
{
    using T = typename L::ItemType;
    L probe;
    T item{};
    const size_t shown = probe.DeserializeItem(item, {}) ? 0 : 1;
    return {name, NumberedParam(3, 0, 0, probe.ItemMemory()), sizeof(T), shown, true,
        [](int64_t count, size_t formBytes) {
            TCommParams params;
            WriteSerializableListCount(params, static_cast<int>(count));
            for (int i = 0; i < count; ++i) params.CreateBytesParam(SerializableListItemName(i), TBytes{});
            Pad(params, formBytes);
            return Plain(params.Serialize());
        },
        LoadList<L>};
}

template <class R>
void Defaults(R& r)
{
    if constexpr (requires { r.SetDefaults(); }) r.SetDefaults();
}

// A record whose own Deserialize reads the array member; the count sits in its form, or in the blob inner.
template <class R, class V>
TKind RecordArray(const String& name, V R::*member, const char* countName, TPeerItem item, const char* inner = nullptr)
{
    item.Memory = sizeof(typename V::value_type);
    return {name, item, sizeof(typename V::value_type), 0, false,
        [=](int64_t count, size_t formBytes) {
            R r;
            Defaults(r);
            const TBytes saved = r.Serialize();
            return Plain(inner ? ForgedInside(saved, inner, countName, count, formBytes)
                               : Forged(saved, countName, count, formBytes));
        },
        [=](const TInput& in, TMeter& meter) {
            R r;
            const bool ok = Metered(meter, [&] { return r.Deserialize(in.Bytes); });
            return TOutcome{ok, (r.*member).size()};
        }};
}

// A blob array grows as it reads: the count is taken when the load reads past the items the saved record holds
// and adds the first one missing.
template <class R, class V>
TKind BlobArray(const String& name, V R::*member, const char* countName, TPeerItem item)
{
    R saved;
    Defaults(saved);
    TKind kind = RecordArray(name, member, countName, item);
    kind.Shown = (saved.*member).size() + 1;
    return kind;
}

// The same array with every item there at its fewest bytes, an empty blob "<itemKey><i>": where an empty blob
// decodes as an item, the array grows to the count; where it does not, the load ends at the first.
template <class R, class V>
TKind FilledBlobArray(const String& name, V R::*member, const char* countName, const char* itemKey, TPeerItem item)
{
    typename V::value_type one{};
    R held;
    Defaults(held);
    const size_t shown = one.Deserialize(TBytes{}) ? 0 : std::max<size_t>((held.*member).size(), 1);
    item.Memory = sizeof(typename V::value_type);
    return {name, item, sizeof(typename V::value_type), shown, true,
        [=](int64_t count, size_t formBytes) {
            TCommParams params;
            params.CreateIntegerParam(countName, static_cast<int32_t>(count));
            for (int64_t i = 0; i < count; ++i) params.CreateBytesParam(itemKey + std::to_string(i), TBytes{});
            Pad(params, formBytes);
            return Plain(params.Serialize());
        },
        [=](const TInput& in, TMeter& meter) {
            R r;
            const bool ok = Metered(meter, [&] { return r.Deserialize(in.Bytes); });
            return TOutcome{ok, (r.*member).size()};
        }};
}

// ---- Sorted lists: every item equal (empty ones), or every item below the one before it by its key. Either
// loads in N log N and comes out in order; in order, the count shows as taken.

template <class L, class K>
TKind SortedList(const String& name, K L::ItemType::*key, bool descending)
{
    using T = typename L::ItemType;
    TKind kind = FilledList<L>(name);
    if (descending) {
        // As many items as the form holds, each with only its key, the keys counting down.
        kind.Build = [key](int64_t, size_t formBytes) {
            L list;
            TCommParams params;
            int n = 0;
            for (; params.FormSize() + 4096 < formBytes; ++n) {
                T item{};
                item.*key = std::to_string(99999999 - n);
                params.CreateBytesParam(SerializableListItemName(n), list.SerializeItem(item));
            }
            WriteSerializableListCount(params, n);
            Pad(params, formBytes);
            return Plain(params.Serialize());
        };
    }
    kind.Load = [key](const TInput& in, TMeter& meter) {
        L list;
        const bool ok = Metered(meter, [&] { return list.Deserialize(in.Bytes); });
        bool ordered = list.Count() > 0;
        for (int i = 1; ordered && i < list.Count(); ++i) ordered = CompareTextAZ(list[i - 1].*key, list[i].*key) <= 0;
        return TOutcome{ok, ordered ? static_cast<size_t>(in.Count) : 0};
    };
    return kind;
}

// A command or list read from a container, as a frame's parameters reach it.
template <class C, class V>
TKind ParamsArray(const String& name, V C::*member, const char* countName, TPeerItem item)
{
    item.Memory = sizeof(typename V::value_type);
    return {name, item, sizeof(typename V::value_type), 0, false,
        [=](int64_t count, size_t formBytes) {
            C c;
            TCommParams saved;
            c.SaveParams(saved);
            return Plain(Forged(saved.Serialize(), countName, count, formBytes));
        },
        [=](const TInput& in, TMeter& meter) {
            C c;
            const bool ok = Metered(meter, [&] {
                TCommParams params;
                params.Deserialize(in.Bytes);
                return c.LoadParams(params);
            });
            return TOutcome{ok, (c.*member).size()};
        }};
}

// A packed text whose count is its "CO" piece.
template <class List, class Decode>
TKind PackedText(const String& name, TPeerItem item, Decode decode)
{
    item.Memory = sizeof(typename List::value_type);
    return Compressed({name, item, sizeof(typename List::value_type), 0, false,
        [](int64_t count, size_t formBytes) {
            return Packed(PaddedText({"CO:" + std::to_string(count)}, formBytes));
        },
        [decode](const TInput& in, TMeter& meter) {
            List list;
            const bool ok = Metered(meter, [&] { return decode(in.Text, list); });
            return TOutcome{ok, list.size()};
        }});
}

// The legacy action text with one action ("AT" on) whose list key holds the counted list.
String LegacyActionText(const char* action, const char* listKey, int64_t count, size_t formBytes)
{
    const String list = PaddedText({"CO:" + std::to_string(count)}, formBytes);
    return EncodeLengthPrefixedList(
        {String(action) + ":" + EncodeLengthPrefixedList({"AT:1", String(listKey) + ":" + list})});
}

// A legacy list of T entries, converted from its packed action text. The list ends inside the conversion,
// which keeps nothing of it: a charge that held the block it was sized in shows the count was taken.
template <class T>
TKind LegacyList(const String& name, const char* action, const char* listKey)
{
    return Compressed({name, NumberedTextPiece(3, 0, sizeof(T)), sizeof(T), 0, false,
        [=](int64_t count, size_t formBytes) { return Packed(LegacyActionText(action, listKey, count, formBytes)); },
        [](const TInput& in, TMeter& meter) {
            TEventActions actions;
            const bool ok = Metered(meter, [&] { return ConvertLegacyEventActions(in.Text, true, actions); });
            const bool sized = meter.Charged >= static_cast<uint64_t>(in.Count) * sizeof(T);
            return TOutcome{ok, sized ? static_cast<size_t>(in.Count) : 0};
        }});
}

// The zlib form of six-byte parameters, loaded by load; the count plays no part.
TKind SixByteParams(const String& name, std::function<bool(const TBytes& packed)> load)
{
    return Compressed({name, NumberedParam(0, 0, 0, 0), 6, 0, false,
        [](int64_t, size_t formBytes) { return Zipped(test::SixByteParamsForm(formBytes)); },
        [load](const TInput& in, TMeter& meter) {
            return TOutcome{Metered(meter, [&] { return load(in.Bytes); }), 0};
        }});
}

// A load of command C from a frame's parameters whose Bytes name holds the packed form; the frame is what
// arrived, the packed form and its name.
template <class C>
std::function<bool(const TBytes&)> CommandWith(const char* name)
{
    return [name](const TBytes& packed) {
        TCommParams params;
        params.CreateBytesParam(name, packed);
        const TBytes frame = params.Serialize();
        TCommParams received;
        received.Deserialize(frame);
        C command;
        return command.LoadParams(received);
    };
}

std::vector<TKind> Kinds()
{
    using namespace UAnalyticsLibrary;
    std::vector<TKind> kinds = {
        GenericList<TCameraDataList>("generic list: TCameraData"),
        GenericList<TLPRConfigurationDataList>("generic list: TLPRConfigurationData"),
        GenericList<TAnalyticsConfigurationDataList>("generic list: TAnalyticsConfigurationData"),
        GenericList<TSystemObjectDataList>("generic list: TSystemObjectData"),
        GenericList<TUserDataList>("generic list: TDadosUsuario"),
        FilledList<TCameraDataList>("generic list, empty items: TCameraData"),
        FilledList<TLPRConfigurationDataList>("generic list, empty items: TLPRConfigurationData"),
        FilledList<TAnalyticsConfigurationDataList>("generic list, empty items: TAnalyticsConfigurationData"),
        FilledList<TSystemObjectDataList>("generic list, empty items: TSystemObjectData"),
        FilledList<TUserDataList>("generic list, empty items: TDadosUsuario"),
        ParamsArray<TListaEventos>("event list (TListaEventos)", &TListaEventos::Eventos, "CO", NumberedParam(3, 0, 0, 0)),
        RecordArray<TAnalyticsVCAObjectsClass>("key array: tracked objects", &TAnalyticsVCAObjectsClass::TrackObjs,
                                               "CO", NumberedParam(2, 4, 0, 0)),
        BlobArray<TAnalyticsVCAZones>("key array: zones", &TAnalyticsVCAZones::Zones, "CO", NumberedParam(2, 0, 0, 0)),
        BlobArray<TAnalyticsVCACounters>("key array: counters", &TAnalyticsVCACounters::Counters, "CO",
                                         NumberedParam(2, 0, 0, 0)),
        BlobArray<TAnalyticsVCASubCounters>("key array: sub-counters", &TAnalyticsVCASubCounters::SubCounters, "CO",
                                            NumberedParam(3, 0, 0, 0)),
        BlobArray<TAnalyticsVCAClassObjects>("key array: class objects", &TAnalyticsVCAClassObjects::ClassObjects,
                                             "CO", NumberedParam(2, 0, 0, 0)),
        BlobArray<TAnalyticsTervalonZones>("key array: built-in engine zones", &TAnalyticsTervalonZones::Zones, "CO",
                                           NumberedParam(2, 0, 0, 0)),
        FilledBlobArray<TAnalyticsVCAZones>("key array, empty items: zones", &TAnalyticsVCAZones::Zones, "CO", "ZN",
                                            NumberedParam(2, 0, 0, 0)),
        FilledBlobArray<TAnalyticsVCACounters>("key array, empty items: counters", &TAnalyticsVCACounters::Counters,
                                               "CO", "CT", NumberedParam(2, 0, 0, 0)),
        FilledBlobArray<TAnalyticsVCAClassObjects>("key array, empty items: class objects",
                                                   &TAnalyticsVCAClassObjects::ClassObjects, "CO", "CL",
                                                   NumberedParam(2, 0, 0, 0)),
        FilledBlobArray<TAnalyticsTervalonZones>("key array, empty items: built-in engine zones",
                                                 &TAnalyticsTervalonZones::Zones, "CO", "ZN", NumberedParam(2, 0, 0, 0)),
        ParamsArray<TCommCommandSetSystemObjectUpdateMonitor>("key array: update monitor kinds",
                                                              &TCommCommandSetSystemObjectUpdateMonitor::Items, "CO",
                                                              NumberedParam(3, 4, 0, 0)),
        RecordArray<TLPRConfigurationDataNeuralLabs>("key array: plate engine countries",
                                                     &TLPRConfigurationDataNeuralLabs::CountryList, "Count",
                                                     NumberedParam(1, 0, 0, 0), "CountryList"),
        RecordArray<TAnalyticsVCAZone>("custom array: zone points", &TAnalyticsVCAZone::Points, "CO",
                                       NumberedParam(3, 4, 0, 0)),
        ParamsArray<TCommCommandGetSystemObjects>("custom array: system object kinds",
                                                  &TCommCommandGetSystemObjects::Objects, "CO", NumberedParam(3, 4, 0, 0)),
        RecordArray<TLPRPlateCategoryGroupData>("custom array: plate categories",
                                                &TLPRPlateCategoryGroupData::Categories, "CategoryCount",
                                                NumberedParam(8, 0, 0, 0)),
        RecordArray<TLPRRealtimeMonitorData>("custom array: plate lists", &TLPRRealtimeMonitorData::PlateLists,
                                             "PlateListsCount", NumberedParam(9, 0, 0, 0)),
        RecordArray<TLPRCustomLicensePlateData>("custom array: plate characters", &TLPRCustomLicensePlateData::Tips,
                                                "CO", NumberedParam(3, 0, 1, 0), "CHR"),
        PackedText<std::vector<TSystemObjectRightsData>>("packed text: user rights", NumberedTextPiece(3, 1, 0),
            [](const String& text, std::vector<TSystemObjectRightsData>& rights) {
                TSystemObjectsRightsList list;
                const bool ok = TextToSystemObjectsRights(text, list, true);
                rights = std::move(list.Rights);
                return ok;
            }),
        PackedText<TManualEventArray>("packed text: manual events", NumberedTextPiece(2, 1, 0),
            [](const String& text, TManualEventArray& events) { return DecodeManualEvents(text, events, true); }),
    };

    for (const bool descending : {false, true}) {
        const String order = descending ? "sorted list, descending items: " : "sorted list, equal items: ";
        kinds.push_back(SortedList<TExtendedUserInfoList>(order + "TExtendedUserInfo", &TExtendedUserInfo::User, descending));
        kinds.push_back(SortedList<TExtendedUserGroupInfoList>(order + "TExtendedUserGroupInfo",
                                                               &TExtendedUserGroupInfo::Group, descending));
        kinds.push_back(SortedList<TAudioOutputDeviceGroupDataList>(order + "TAudioOutputDeviceGroupData",
                                                                    &TAudioOutputDeviceGroupData::Name, descending));
    }

    kinds.push_back(LegacyList<TEventActionCallPresetRecord>("packed text: legacy presets", "PR", "DPR"));
    kinds.push_back(LegacyList<TEventActionActivateOutputRecord>("packed text: legacy outputs", "SA", "DSA"));

    kinds.push_back(Compressed({"playback timeline (zlib)",
        NumberedParam(3, 0, 1, sizeof(TPlaybackTimelineDataList::value_type) + sizeof(TPlaybackTimelineRecordingData) + 16),
        sizeof(TPlaybackTimelineDataList::value_type), 0, false,
        [](int64_t count, size_t formBytes) {
            return Zipped(Forged(EncodePlaybackTimeline({}, false), "CO", count, formBytes));
        },
        [](const TInput& in, TMeter& meter) {
            TPlaybackTimelineDataList list;
            const bool ok = Metered(meter, [&] { return DecodePlaybackTimeline(in.Bytes, list, true); });
            return TOutcome{ok, list.size()};
        }}));

    // The custom days sit in a location's schedule blob, beside the seven day texts.
    // A day holds the default value ("ATV" below) besides itself.
    kinds.push_back({"schedule custom days", NumberedParam(3, 0, 0, sizeof(TScheduleDay) + sizeof(String) + 3),
        sizeof(TScheduleDay), 0, false,
        [](int64_t count, size_t formBytes) {
            TCommParams week;
            for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"})
                week.CreateStringParam(day, "");
            week.CreateBytesParam("Custom", Forged(CountOnly("Count"), "Count", count, formBytes));
            return Plain(week.Serialize());
        },
        [](const TInput& in, TMeter& meter) {
            TSchedule schedule;
            Metered(meter, [&] {
                schedule.Load(in.Bytes, "ATV");
                return true;
            });
            // The load answers nothing: days read are its answer.
            return TOutcome{!schedule.Custom.Items.empty(), schedule.Custom.Items.size()};
        }});

    kinds.push_back({"point array", NumberedParam(2, 0, 1, sizeof(TPoint)), sizeof(TPoint), 0, false,
        [](int64_t count, size_t formBytes) {
            return Plain(Forged(CountOnly("CO"), "CO", count, formBytes));
        },
        [](const TInput& in, TMeter& meter) {
            TPointArray points;
            const bool ok = Metered(meter, [&] { return DeserializePointArray(in.Bytes, points); });
            return TOutcome{ok, points.size()};
        }});

    kinds.push_back({"text array", NumberedParam(4, 0, 0, sizeof(String)), sizeof(String), 0, false,
        [](int64_t count, size_t formBytes) {
            return Plain(Forged(TSerializableStringArray{}.Serialize(), "Count", count, formBytes));
        },
        [](const TInput& in, TMeter& meter) {
            TSerializableStringArray array;
            const bool ok = Metered(meter, [&] { return array.Deserialize(in.Bytes); });
            return TOutcome{ok, array.Items.size()};
        }});

    // The stored manual events rewritten for a live view: what the decode takes, the text then holds.
    kinds.push_back(Compressed({"packed text: manual events for a live view", NumberedTextPiece(2, 1, sizeof(TManualEvent)),
        sizeof(TManualEvent), 0, false,
        [](int64_t count, size_t formBytes) { return Packed(PaddedText({"CO:" + std::to_string(count)}, formBytes)); },
        [](const TInput& in, TMeter& meter) {
            String text;
            const bool ok = Metered(meter, [&] {
                text = LiveViewManualEvents(in.Text);
                return !text.empty();
            });
            return TOutcome{ok, static_cast<size_t>(std::max<int32_t>(DecodeManualEventCount(text), 0))};
        }}));

    // Six-byte parameters, as many as a form of 64 MiB holds, in each compressed parameter that carries a form.
    kinds.push_back(SixByteParams("six-byte parameters: playback timeline (zlib)", [](const TBytes& packed) {
        TPlaybackTimelineDataList list;
        return DecodePlaybackTimeline(packed, list, true);
    }));
    kinds.push_back(SixByteParams("six-byte parameters: user list \"Users\" (TCommCommandSetUsers)",
                                  CommandWith<TCommCommandSetUsers>("Users")));
    kinds.push_back(SixByteParams("six-byte parameters: plate event \"Data\" (TCommCommandSetLPREvent)",
                                  CommandWith<TCommCommandSetLPREvent>("Data")));
    return kinds;
}

// The highest count PeerCountFits takes for a form of formBytes.
int64_t Ceiling(size_t formBytes, const TPeerItem& item)
{
    int64_t low = 0;
    int64_t high = INT32_MAX;
    while (low < high) {
        const int64_t mid = low + (high - low + 1) / 2;
        if (PeerCountFits(mid, formBytes, item)) low = mid;
        else high = mid - 1;
    }
    return low;
}

// A filled form spends this on its header, its count and its filler.
constexpr size_t kFilledAround = 5 + 12 + 9;

void PrintKindsHead()
{
    std::printf("%-66s %10s %10s %9s %9s %9s %6s %7s %6s  %-5s  %s\n", "kind", "sent B", "plain B", "count",
                "real MiB", "paid MiB", "ratio", "/sent B", "cpu s", "load", "result");
}

// One line of the table, at the given count or the highest the form's rule takes; false when the kind fails.
bool Run(const TKind& kind, size_t formBytes, int64_t given = -1)
{
    const int64_t count = given >= 0 ? given : Ceiling(formBytes - (kind.Filled ? kFilledAround : 0), kind.Item);

    TMeter meter;
    size_t sent = 0, plain = 0;
    auto load = [&](int64_t n) {
        TInput in = kind.Build(n, formBytes);
        in.Count = n;
        sent = in.Size();
        plain = in.PlainBytes;
        meter.Allowance = PeerLoadAllowance(sent);
        return InChild(meter, [&](TMeter& m) { return kind.Load(in, m); });
    };
    // A plain count one past what the form could hold is refused; a filled form cannot hold one more.
    const TOutcome above = kind.Compressed || kind.Filled ? TOutcome{} : load(count + 1);
    const TOutcome taken = load(count);

    const size_t shown = kind.Shown ? kind.Shown : static_cast<size_t>(count);
    // A plain form's count stays within what its bytes allow: it is taken, and one more is not.
    const bool accepted = kind.Compressed || taken.Entries == shown;
    const bool refused = kind.Compressed || (!above.Answer && above.Entries < shown);
    const double real = meter.Real();
    const double bound = kBoundPerByte * double(sent) + kBoundFloor;
    // Where the load made its items, the charge follows the real peak; a load that ends early held the room its
    // count announced without filling it.
    const bool followed = !taken.Answer || meter.RatioWithin();
    const bool pass = accepted && refused && real <= bound && meter.Seconds <= kBoundSeconds && followed;

    const double mib = 1024.0 * 1024.0;
    std::printf("%-66s %10zu %10zu %9lld %9.1f %9.1f %6.2f %7.1f %6.2f  %-5s  %s", kind.Name.c_str(), sent, plain,
                static_cast<long long>(count), real / mib, double(meter.Charged) / mib, meter.Ratio(),
                real / double(sent), meter.Seconds, taken.Answer ? "true" : "false", pass ? "PASS" : "FAIL");
    if (!accepted) std::printf("  count not taken: %zu entries", taken.Entries);
    if (!refused) std::printf("  count + 1 not refused");
    if (real > bound) std::printf("  past %.0f B", bound);
    if (meter.Seconds > kBoundSeconds) std::printf("  past %.0f s", kBoundSeconds);
    if (!followed) std::printf("  charge off the real peak");
    std::printf("\n");
    std::fflush(stdout);
    return pass;
}

// ---- Compressed lists of empty items, at the most items their load takes: each item holds its defaults.

template <class L>
TKind PackedFilledList(const String& name)
{
    TKind kind = Compressed(FilledList<L>(name));
    const auto plain = kind.Build;
    kind.Build = [plain](int64_t count, size_t formBytes) { return Zipped(plain(count, formBytes).Bytes); };
    kind.Load = [](const TInput& in, TMeter& meter) {
        L list;
        const bool ok = Metered(meter, [&] { return LoadListBlob(in.Bytes, list, TListForm::Compressed); });
        return TOutcome{ok, static_cast<size_t>(list.Count())};
    };
    return kind;
}

// The most items the load takes, which then makes the most it may.
int64_t MostTaken(const TKind& kind, size_t formBytes)
{
    int64_t low = 0, high = Ceiling(formBytes - kFilledAround, kind.Item);
    while (low < high) {
        const int64_t mid = low + (high - low + 1) / 2;
        TInput in = kind.Build(mid, formBytes);
        TMeter meter;
        meter.Allowance = PeerLoadAllowance(in.Size());
        if (kind.Load(in, meter).Answer)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

std::vector<TKind> PackedFilledKinds()
{
    return {PackedFilledList<TCameraDataList>("compressed list, empty items: TCameraData"),
            PackedFilledList<TUserDataList>("compressed list, empty items: TDadosUsuario"),
            PackedFilledList<TLPRConfigurationDataList>("compressed list, empty items: TLPRConfigurationData"),
            PackedFilledList<TAnalyticsConfigurationDataList>("compressed list, empty items: TAnalyticsConfigurationData")};
}

// ---- Frames as a client saves them: records as an installation fills them, in the command that carries them.
// Each frame is loaded twice, each time in a child: without limit, which gives its real peak beside its charge,
// and inside its own allowance, whose real peak must stay within the bound whatever the load answers, and whose
// answer the save's must be.

struct TFrameRow {
    String Name;
    bool Whole; // the frame fits its bound: it must save and load whole
    // The frame as the save makes it (test::SavedListsFrame); saved tells whether the save took it.
    std::function<TBytes(bool& saved)> Frame;
    std::function<bool(const TBytes& frame)> Load;
};

// Whether the frame decodes whole and loads as a C, as the receiving side loads it.
template <class C>
bool LoadsFrameAs(const TBytes& frame)
{
    String name;
    TCommParams params;
    C command;
    return DecodeCommandFrame(frame.data(), frame.size(), name, &params) == int64_t(frame.size()) &&
           command.LoadParams(params);
}

template <class C, class Fill>
TFrameRow FrameOf(const String& name, bool whole, Fill fill)
{
    auto frame = [=](bool& saved) {
        C command;
        fill(command);
        return test::SavedListsFrame(command, saved);
    };
    return {name, whole, frame, LoadsFrameAs<C>};
}

// A plate recognition whose picture a peer wrote as a flat progressive file (test::FillProgressivePlate), saved
// where the sender's read-back takes it.
TFrameRow ProgressivePlate(int width, int height, bool fullChroma, bool whole)
{
    auto frame = [=](bool& saved) {
        TCommParams params;
        test::FillProgressivePlate(params, width, height, fullChroma);
        return test::ReadBackFrame(TCommCommandLPRLicensePlateData(), params, saved);
    };
    return {"plate, progressive " + std::to_string(width) + " x " + std::to_string(height) +
                (fullChroma ? "" : ", half colour"),
            whole, frame, LoadsFrameAs<TCommCommandLPRLicensePlateData>};
}

std::vector<TFrameRow> FrameRows()
{
    using Cameras = TCommCommandSetCameras;
    using Users = TCommCommandUserDataList;
    using Plates = TCommCommandLPRConfigurationCameraList;
    const size_t mib = size_t(1) << 20;
    auto cameras = [](int n, bool whole) {
        return FrameOf<Cameras>("cameras " + std::to_string(n), whole, [=](Cameras& c) { test::FillShapedCameras(c, n); });
    };
    auto users = [](int n, bool whole) {
        return FrameOf<Users>("users " + std::to_string(n), whole, [=](Users& c) { test::FillShapedUsers(c, n); });
    };
    auto plates = [=](size_t m, bool whole) {
        return FrameOf<Plates>("plate cameras " + std::to_string(m) + "+" + std::to_string(m) + " MiB", whole,
                               [=](Plates& c) { test::FillLongTextCameraList(c, m * mib); });
    };
    auto rights = [](int n, int each) {
        return FrameOf<Users>("plain extended info, " + std::to_string(n) + " x " + std::to_string(each) + " rights",
                              false, [=](Users& c) { test::FillExtendedRights(c, n, each); });
    };
    return {cameras(5000, true), cameras(6500, false), users(20000, true), users(21500, false),
            plates(15, true), plates(18, false), plates(20, false), plates(24, false), plates(31, false),
            FrameOf<Users>("users 30 MiB + plain extended", true,
                           [=](Users& c) { test::FillLongTextUserList(c, 30 * mib, 1500); }),
            rights(8, 200000), rights(2, 1000000), rights(1500, 1000),
            FrameOf<TCommCommandSetUsers>("fingerprints, 10 x 3 MiB", false,
                                          [=](TCommCommandSetUsers& c) { test::FillFingerprints(c.Users, 10, 3 * mib); }),
            FrameOf<TCommCommandSetUsers>("fingerprints, 10 x 2 MiB", true,
                                          [=](TCommCommandSetUsers& c) { test::FillFingerprints(c.Users, 10, 2 * mib); }),
            FrameOf<Users>("three lists: users 20 MiB, extended info, rights", false, [=](Users& c) {
                test::FillLongTextUserList(c, 20 * mib, 0);
                test::FillExtendedRights(c, 1500, 1000);
            }),
            FrameOf<TCommCommandLPRLicensePlateData>("plate, saved 4000 x 2500", true,
                                                     [](TCommCommandLPRLicensePlateData& c) {
                                                         c.Name = "gate";
                                                         c.Data = CreateLPRLicensePlateData();
                                                         c.Data->Picture.SetSize(4000, 2500);
                                                     }),
            ProgressivePlate(4000, 2500, false, true), ProgressivePlate(3000, 2500, true, true),
            ProgressivePlate(4000, 2500, true, false), ProgressivePlate(5000, 4000, true, false)};
}

bool RunFrame(const TFrameRow& row)
{
    bool saved = false;
    const TBytes frame = row.Frame(saved);
    row.Load(frame); // warms the tables a first load builds, before the children fork
    TMeter free, own;
    InChild(free, [&](TMeter& m) { return TOutcome{Metered(m, [&] { return row.Load(frame); }), 0}; });
    own.Allowance = PeerLoadAllowance(frame.size());
    const bool loaded = InChild(own, [&](TMeter& m) { return TOutcome{Metered(m, [&] { return row.Load(frame); }), 0}; }).Answer;
    const double mib = 1024.0 * 1024.0;
    const double bound = kBoundPerByte * double(frame.size()) + kBoundFloor;
    // The save and the load agree, the real peak stays within the bound, and the charge follows the real peak.
    const bool agree = saved == loaded && (!row.Whole || saved);
    const bool pass = own.Real() <= bound && own.Seconds <= kBoundSeconds && agree && free.RatioWithin();
    std::printf("%-50s %9zu %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f  %-5s %-5s  %s\n", row.Name.c_str(), frame.size(),
                free.Real() / mib, double(free.Charged) / mib, free.Ratio(), own.Real() / mib, bound / mib,
                own.Seconds, saved ? "true" : "false", loaded ? "true" : "false", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass;
}

// ---- A list's load beside a large heap: what the load costs follows its own bytes, not the heap's. A form just
// past 4 MiB and one just short of it load in about the same time beside a heap of 300 MiB in blocks of all sizes,
// half of them freed as a long-running service leaves its heap.

class THeapBeside {
public:
    explicit THeapBeside(size_t bytes)
    {
        uint64_t seed = 1;
        for (size_t total = 0; total < 2 * bytes;) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const size_t size = 256 + (seed >> 33) % (16 * 1024);
            FBlocks.emplace_back(new char[size]);
            std::memset(FBlocks.back().get(), 1, size);
            total += size;
        }
        for (size_t i = 0; i < FBlocks.size(); i += 2) FBlocks[i].reset();
    }

private:
    std::vector<std::unique_ptr<char[]>> FBlocks;
};

// A list of texts whose form (before it is compressed) is formBytes long, or just short of it.
TBytes TextListForm(size_t formBytes)
{
    TSerializableStringList list;
    const String text(200, 'x');
    // Each item: its parameter's name, tag and length besides its own form.
    const size_t item = list.SerializeItem(text + "1000000").size() + 6 + 3 + 6;
    for (size_t i = 0; i < (formBytes - 5) / item; ++i) list.Add(text + std::to_string(1000000 + i));
    return list.Serialize();
}

double MedianLoadSeconds(const TBytes& blob, int runs)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        TSerializableStringList list;
        const auto started = std::chrono::steady_clock::now();
        {
            const TPeerLoad load(blob.size());
            if (!LoadListBlob(blob, list, TListForm::Compressed)) throw std::runtime_error("the list did not load");
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

bool RunBesideLargeHeap()
{
    const double mib = 1024.0 * 1024.0;
    const TBytes shorter = TextListForm(size_t(3.9 * mib)), longer = TextListForm(size_t(4.1 * mib));
    const TBytes shorterPacked = ZCompressBytes(shorter), longerPacked = ZCompressBytes(longer);
    const THeapBeside heap(size_t(300) << 20);
    double a = 0, b = 0;
    for (int round = 0; round < 3; ++round) {
        a += MedianLoadSeconds(shorterPacked, 5);
        b += MedianLoadSeconds(longerPacked, 5);
    }
    const bool pass = b <= 1.5 * a;
    std::printf("\nform of %.2f MiB beside a 300 MiB heap %9.1f ms, form of %.2f MiB %9.1f ms, ratio %.2f  %s\n",
                double(shorter.size()) / mib, a / 3 * 1000, double(longer.size()) / mib, b / 3 * 1000, b / a,
                pass ? "PASS" : "FAIL");
    return pass;
}

// ---- One block after two heap histories: a child of this process while its mapping threshold is still glibc's
// first, which maps a 132 KiB block, and one that freed an 8 MiB block first, which raises the threshold past it
// and carves the block from the heap. The block must count the same in both.

// What the block counted, and its usable size, which tells where the allocator put it.
std::pair<uint64_t, size_t> BlockAfter(bool freedLarge, size_t bytes)
{
    TMeter meter;
    const TOutcome placed = InChild(meter, [&](TMeter& m) {
        if (freedLarge) std::make_unique<char[]>(size_t(8) << 20)[0] = 1;
        const TPeerLoad load = TPeerLoad::Apart(UINT64_MAX);
        const auto block = std::make_unique_for_overwrite<char[]>(bytes);
        m.Charged = TPeerLoad::Held();
        return TOutcome{true, malloc_usable_size(block.get())};
    });
    return {meter.Charged, placed.Entries};
}

bool RunBlockHistories()
{
    const size_t bytes = 132 * 1024;
    const auto fresh = BlockAfter(false, bytes), freed = BlockAfter(true, bytes);
    const bool pass = fresh.first == freed.first;
    std::printf("a block of %zu B counts %llu B in a fresh heap (usable %zu B), %llu B after an 8 MiB block was freed "
                "(usable %zu B)  %s\n\n",
                bytes, static_cast<unsigned long long>(fresh.first), fresh.second,
                static_cast<unsigned long long>(freed.first), freed.second, pass ? "PASS" : "FAIL");
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
    // Before the threshold below is fixed: the first child keeps glibc's own.
    bool ok = RunBlockHistories();
    // Large blocks go back to the system when freed, as the services set it (apps/UServiceShell.cpp).
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TOP_PAD, 1024 * 1024);
    size_t mib = 10;
    // Compressed forms a little under the inflate's ceiling (so the text around a padded list still fits), about
    // what a small input's allowance lets inflate, and small enough to leave most of it to what the form makes.
    std::vector<size_t> inflated{ZMaxDecompressedSize - 64 * 1024, size_t(30) << 20, size_t(8) << 20};
    String only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib")) mib = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--inflated-mib")) inflated = {std::strtoul(argv[i + 1], nullptr, 10) << 20};
        else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    }
    const size_t plainBytes = mib << 20;
    std::printf("plain forms of %zu bytes, compressed forms inflating to %zu bytes and less; a load of S bytes "
                "sent may grow the resident peak by %.0f x S + %.0f B and take %.0f s of CPU; where it makes "
                "%.0f MiB or more, its real peak is %.2f to %.2f times its charge\n",
                plainBytes, inflated.front(), kBoundPerByte, kBoundFloor, kBoundSeconds, kRatioFrom / 1048576,
                kLowestRatio, kHighestRatio);
    PrintKindsHead();
    for (const TKind& kind : Kinds()) {
        if (kind.Name.find(only) == String::npos) continue;
        for (const size_t form : kind.Compressed ? inflated : std::vector<size_t>{plainBytes}) {
            try {
                ok = Run(kind, form) && ok;
            } catch (const std::exception& e) {
                std::printf("%-66s FAIL %s\n", kind.Name.c_str(), e.what());
                ok = false;
            }
        }
    }
    for (const TKind& kind : PackedFilledKinds()) {
        if (kind.Name.find(only) == String::npos) continue;
        for (const size_t form : inflated) {
            try {
                ok = Run(kind, form, MostTaken(kind, form)) && ok;
            } catch (const std::exception& e) {
                std::printf("%-66s FAIL %s\n", kind.Name.c_str(), e.what());
                ok = false;
            }
        }
    }
    std::printf("\n%-50s %9s %9s %9s %6s %9s %9s %6s  %-5s %-5s  %s\n", "frame", "frame B", "real MiB", "paid MiB",
                "ratio", "peak MiB", "bound MiB", "cpu s", "saved", "load", "result");
    for (const TFrameRow& row : FrameRows()) {
        if (row.Name.find(only) == String::npos) continue;
        try {
            ok = RunFrame(row) && ok;
        } catch (const std::exception& e) {
            std::printf("%-50s FAIL %s\n", row.Name.c_str(), e.what());
            ok = false;
        }
    }
    if (String("beside a large heap").find(only) != String::npos) ok = RunBesideLargeHeap() && ok;
    return ok ? 0 : 1;
}
