// The heap one load takes for a forged count, per byte of its input. For every list whose length a peer sends,
// the count is the highest the load takes for a form of 10 MiB, and the form is padded to that size with one
// filler; the peak heap growth during the load, divided by the input's bytes, must stay within 64.
//
//   peer_count_memory [--mib N] [--limit BYTES_PER_BYTE] [--only TEXT]
//
// Each kind is also loaded with one more than that count, which must be refused; a kind whose count was not
// taken (its list not sized to it) fails, since its figure would then measure nothing. Compressed forms are
// padded in their inflated form and judged per byte of it; the figure per byte of what travels follows.
// The generic lists grow item by item, so they are also forged with every item there at its fewest bytes.
// A kind that would take minutes or gigabytes at the full size runs on a smaller form and has its peak scaled
// to the full form's count; its line says so. Exit status 1 when a kind fails.
#include "UAnalyticsConfigurationCommands.h"
#include "UAnalyticsLibrary.h"
#include "UArrayLibrary.h"
#include "UCamerasLibrary.h"
#include "UEventsLibrary.h"
#include "UFuncoesCrypt.h"
#include "ULPRData.h"
#include "ULPRLibrary.h"
#include "ULPRLibraryLists.h"
#include "ULPRLibraryNeuralLabs.h"
#include "ULegacyEventActions.h"
#include "UManualEventsLibrary.h"
#include "UPlaybackLibrary.h"
#include "USchedulingLibrary.h"
#include "USerializableListsLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// ---- The live heap: every operator new and delete of the program goes through these counters -------------

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};
constexpr size_t kNoBlock = SIZE_MAX;
std::atomic<size_t> gWatched{kNoBlock}; // a block size to look out for, and how often it was asked
std::atomic<size_t> gWatchedHits{0};

void Raise(std::atomic<size_t>& value, size_t to)
{
    size_t now = value.load(std::memory_order_relaxed);
    while (now < to && !value.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
}

// The usable size, not the size asked for: what the block really holds of the heap.
void* Counted(void* p, size_t asked)
{
    if (!p) return nullptr;
    const size_t size = malloc_usable_size(p);
    Raise(gPeak, gLive.fetch_add(size, std::memory_order_relaxed) + size);
    if (asked == gWatched.load(std::memory_order_relaxed)) gWatchedHits.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* Allocate(size_t size, size_t align) noexcept
{
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) p = std::malloc(size ? size : 1);
    else if (posix_memalign(&p, align, size ? size : 1) != 0) p = nullptr;
    return Counted(p, size);
}

void* AllocateOrThrow(size_t size, size_t align)
{
    void* p = Allocate(size, align);
    if (!p) throw std::bad_alloc();
    return p;
}

void Release(void* p) noexcept
{
    if (!p) return;
    gLive.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateOrThrow(size, size_t(align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateOrThrow(size, size_t(align)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return Allocate(size, size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return Allocate(size, size_t(align));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }

using namespace fc;

namespace {

// The peak growth of the live heap between Start and Stop, with the input and the empty list already built.
class TMeter {
public:
    // Counts the blocks of exactly that size the load asks for: where nothing of the list outlives the load,
    // the block it was sized in shows the count was taken.
    void Watch(size_t bytes) { gWatched.store(bytes); }
    void Start()
    {
        gWatchedHits.store(0);
        FBase = gLive.load();
        gPeak.store(FBase);
        FStarted = std::chrono::steady_clock::now();
    }
    void Stop()
    {
        FSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
        FPeak = gPeak.load() - FBase;
        FWatchedHits = gWatchedHits.load();
        gWatched.store(kNoBlock);
    }
    size_t Peak() const { return FPeak; }
    double Seconds() const { return FSeconds; }
    bool Watched() const { return FWatchedHits > 0; }

private:
    std::chrono::steady_clock::time_point FStarted;
    double FSeconds = 0;
    size_t FBase = 0;
    size_t FPeak = 0;
    size_t FWatchedHits = 0;
};

// A list would take more than this at the full size: the kind runs on a smaller form.
constexpr uint64_t kRunBudget = uint64_t(2) << 30;
// The form a load that decodes every item runs on: such loads take tens of microseconds an item.
constexpr size_t kFilledRunBytes = size_t(1) << 20;

struct TInput {
    int64_t Count = 0;
    TBytes Bytes;            // for a load that takes bytes
    String Text;             // for a load that takes a text
    size_t PlainBytes = 0;   // the whole input, inflated where it travels compressed
    bool Compressed = false;
    size_t Size() const { return Bytes.size() + Text.size(); }
};

struct TOutcome {
    bool Answer = false;
    size_t Entries = 0; // what the load sized its list to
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
};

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

// The load's answer, with the meter around the load alone.
template <class F>
bool Metered(TMeter& meter, F load)
{
    meter.Start();
    const bool ok = load();
    meter.Stop();
    return ok;
}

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
    return {name, item, sizeof(typename List::value_type), 0, false,
        [](int64_t count, size_t formBytes) {
            return Packed(PaddedText({"CO:" + std::to_string(count)}, formBytes));
        },
        [decode](const TInput& in, TMeter& meter) {
            List list;
            const bool ok = Metered(meter, [&] { return decode(in.Text, list); });
            return TOutcome{ok, list.size()};
        }};
}

// The legacy action text with one action ("AT" on) whose list key holds the counted list.
String LegacyActionText(const char* action, const char* listKey, int64_t count, size_t formBytes)
{
    const String list = PaddedText({"CO:" + std::to_string(count)}, formBytes);
    return EncodeLengthPrefixedList(
        {String(action) + ":" + EncodeLengthPrefixedList({"AT:1", String(listKey) + ":" + list})});
}

// A legacy list of T entries, converted from its packed action text. The list ends inside the conversion,
// which keeps nothing of it: the block it was sized in shows the count was taken.
template <class T>
TKind LegacyList(const String& name, const char* action, const char* listKey)
{
    return {name, NumberedTextPiece(3, 0, sizeof(T)), sizeof(T), 0, false,
        [=](int64_t count, size_t formBytes) { return Packed(LegacyActionText(action, listKey, count, formBytes)); },
        [](const TInput& in, TMeter& meter) {
            TEventActions actions;
            meter.Watch(static_cast<size_t>(in.Count) * sizeof(T));
            const bool ok = Metered(meter, [&] { return ConvertLegacyEventActions(in.Text, true, actions); });
            return TOutcome{ok, meter.Watched() ? static_cast<size_t>(in.Count) : 0};
        }};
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

    kinds.push_back(LegacyList<TEventActionCallPresetRecord>("packed text: legacy presets", "PR", "DPR"));
    kinds.push_back(LegacyList<TEventActionActivateOutputRecord>("packed text: legacy outputs", "SA", "DSA"));

    kinds.push_back({"playback timeline (zlib)", NumberedParam(3, 0, 1, sizeof(TPlaybackTimelineDataList::value_type)), sizeof(TPlaybackTimelineDataList::value_type),
        0, false,
        [](int64_t count, size_t formBytes) {
            return Zipped(Forged(EncodePlaybackTimeline({}, false), "CO", count, formBytes));
        },
        [](const TInput& in, TMeter& meter) {
            TPlaybackTimelineDataList list;
            const bool ok = Metered(meter, [&] { return DecodePlaybackTimeline(in.Bytes, list, true); });
            return TOutcome{ok, list.size()};
        }});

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

// One line of the table; false when the kind fails.
bool Run(const TKind& kind, size_t fullBytes, double limit)
{
    // A filled form spends this on its header, its count and its filler.
    constexpr size_t kFilledAround = 5 + 12 + 9;
    auto ceiling = [&](size_t formBytes) {
        return Ceiling(formBytes - (kind.Filled ? kFilledAround : 0), kind.Item);
    };
    // A load that decodes every item runs on a smaller form, and so does a list past the budget; the peak
    // grows with the count, so it is scaled to the full form's count.
    size_t formBytes = kind.Filled ? std::min(fullBytes, kFilledRunBytes) : fullBytes;
    while (!kind.Shown && formBytes > 64 * 1024 && uint64_t(ceiling(formBytes)) * kind.ItemBytes > kRunBudget)
        formBytes /= 2;
    const int64_t count = ceiling(formBytes);
    const int64_t fullCount = ceiling(fullBytes);

    TMeter meter;
    size_t inputBytes = 0, plainBytes = 0;
    bool compressed = false;
    auto load = [&](int64_t n) {
        TInput in = kind.Build(n, formBytes);
        in.Count = n;
        inputBytes = in.Size();
        plainBytes = in.PlainBytes;
        compressed = in.Compressed;
        return kind.Load(in, meter);
    };
    const TOutcome above = kind.Filled ? TOutcome{} : load(count + 1);
    const TOutcome taken = load(count);

    const size_t shown = kind.Shown ? kind.Shown : static_cast<size_t>(count);
    const bool accepted = taken.Entries == shown;
    // Refused before the list was sized: what a failed load leaves (a record's default entries) stays below.
    const bool refused = !above.Answer && above.Entries < shown;

    const bool scaled = formBytes != fullBytes;
    const double byCount = double(fullCount) / double(count);
    const double peak = double(meter.Peak()) * (scaled ? byCount : 1.0);
    const double plain = double(plainBytes + (fullBytes - formBytes));
    const double input = compressed ? double(inputBytes) * double(fullBytes) / double(formBytes)
                                    : double(inputBytes + (fullBytes - formBytes));
    const double perByte = peak / plain;
    const bool pass = accepted && refused && perByte <= limit;

    char packed[32] = "-";
    if (compressed) std::snprintf(packed, sizeof packed, "%.0f", peak / input);
    std::printf("%-52s %10.0f %10.0f %9lld %12.0f %8.1f %9s %6.2f  %s", kind.Name.c_str(), input, plain,
                static_cast<long long>(fullCount), peak, perByte, packed, meter.Seconds(), pass ? "PASS" : "FAIL");
    if (!accepted) std::printf("  count not taken: %zu entries", taken.Entries);
    if (!refused) std::printf("  count + 1 not refused");
    if (perByte > limit)
        std::printf("  entry %zu B, %.1f B on the wire", kind.ItemBytes, double(fullBytes) / double(fullCount));
    if (scaled)
        std::printf("  (run on a %zu-byte form: count %lld, peak %zu B, x%.2f)", formBytes,
                    static_cast<long long>(count), meter.Peak(), byCount);
    std::printf("\n");
    std::fflush(stdout);
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
    size_t mib = 10;
    double limit = 64;
    String only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib")) mib = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--limit")) limit = std::strtod(argv[i + 1], nullptr);
        else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    }
    const size_t formBytes = mib << 20;
    std::printf("forged count at the ceiling of a %zu-byte form; limit %.0f bytes of heap per input byte\n",
                formBytes, limit);
    // "plain B" is the input inflated where it travels compressed; the limit holds per byte of it.
    std::printf("%-52s %10s %10s %9s %12s %8s %9s %6s  %s\n", "kind", "input B", "plain B", "count", "peak B",
                "/plain B", "/input B", "load s", "result");
    bool ok = true;
    for (const TKind& kind : Kinds()) {
        if (kind.Name.find(only) == String::npos) continue;
        try {
            ok = Run(kind, formBytes, limit) && ok;
        } catch (const std::exception& e) {
            std::printf("%-52s FAIL %s\n", kind.Name.c_str(), e.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
