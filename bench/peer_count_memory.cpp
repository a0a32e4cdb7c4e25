// The heap and CPU one load takes, per byte that carried it. Every load runs as a frame carries it: inside a
// peer load opened with the bytes that arrived, which for a compressed form are the compressed bytes. A load of
// S bytes must grow the heap by at most 64 x S + 64 MiB and take at most 2 s of CPU, whatever it answers.
//
//   peer_count_memory [--mib N] [--inflated-mib N] [--only TEXT]
//
// Every list whose length a peer sends is forged with the highest count the rule of counts outside a load takes
// (at most 16 bytes of memory per byte of the form, or the floor): a plain form is padded to N MiB (10), a
// compressed one to what it inflates to, since its cost once followed that: 64 MiB (the inflate's ceiling),
// 30 MiB (about what a small input's allowance lets inflate) and 8 MiB (which leaves most of the allowance to
// what the form makes), or N MiB when given. A plain form's count must still be taken and one more refused; a
// compressed one may be refused, as long as it is refused within the bound. The "empty items" kinds fill the form
// with items at their fewest bytes. The last rows are the shapes that once cost gigabytes: forms of six-byte
// parameters in the compressed parameters that carry them. Exit status 1 when a kind fails.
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

// The peak growth of the live heap between Start and Stop, with the input and the empty list already built, and
// the CPU the load took.
class TMeter {
public:
    // Counts the blocks of exactly that size the load asks for: where nothing of the list outlives the load,
    // the block it was sized in shows the count was taken.
    void Watch(size_t bytes) { gWatched.store(bytes); }
    // The bytes that carried the input: the load runs inside a peer load opened with them, as in a frame.
    void SetSent(size_t bytes) { FSent = bytes; }
    size_t Sent() const { return FSent; }
    // The most the peer load held at once: what the machinery paid for, beside what the heap shows.
    void SetCharged(uint64_t bytes) { FCharged = bytes; }
    uint64_t Charged() const { return FCharged; }
    void Start()
    {
        gWatchedHits.store(0);
        FBase = gLive.load();
        gPeak.store(FBase);
        FStarted = CpuSeconds();
    }
    void Stop()
    {
        FSeconds = CpuSeconds() - FStarted;
        FPeak = gPeak.load() - FBase;
        FWatchedHits = gWatchedHits.load();
        gWatched.store(kNoBlock);
    }
    size_t Peak() const { return FPeak; }
    double Seconds() const { return FSeconds; }
    bool Watched() const { return FWatchedHits > 0; }

private:
    static double CpuSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }

    double FStarted = 0;
    double FSeconds = 0;
    size_t FSent = 0;
    uint64_t FCharged = 0;
    size_t FBase = 0;
    size_t FPeak = 0;
    size_t FWatchedHits = 0;
};

// What one load may cost, per byte that carried it and whatever the bytes.
constexpr double kBoundPerByte = 64;
constexpr double kBoundFloor = 64.0 * 1024 * 1024;
constexpr double kBoundSeconds = 2;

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

// The load's answer, with the meter around the load alone.
template <class F>
bool Metered(TMeter& meter, F load)
{
    meter.Start();
    bool ok = false;
    {
        const TPeerLoad frame(meter.Sent());
        ok = load();
        meter.SetCharged(TPeerLoad::Peak());
    }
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
// which keeps nothing of it: the block it was sized in shows the count was taken.
template <class T>
TKind LegacyList(const String& name, const char* action, const char* listKey)
{
    return Compressed({name, NumberedTextPiece(3, 0, sizeof(T)), sizeof(T), 0, false,
        [=](int64_t count, size_t formBytes) { return Packed(LegacyActionText(action, listKey, count, formBytes)); },
        [](const TInput& in, TMeter& meter) {
            TEventActions actions;
            meter.Watch(static_cast<size_t>(in.Count) * sizeof(T));
            const bool ok = Metered(meter, [&] { return ConvertLegacyEventActions(in.Text, true, actions); });
            return TOutcome{ok, meter.Watched() ? static_cast<size_t>(in.Count) : 0};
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
        meter.SetSent(sent);
        return kind.Load(in, meter);
    };
    // A plain count one past what the form could hold is refused; a filled form cannot hold one more.
    const TOutcome above = kind.Compressed || kind.Filled ? TOutcome{} : load(count + 1);
    const TOutcome taken = load(count);

    const size_t shown = kind.Shown ? kind.Shown : static_cast<size_t>(count);
    // A plain form's count stays within what its bytes allow: it is taken, and one more is not.
    const bool accepted = kind.Compressed || taken.Entries == shown;
    const bool refused = kind.Compressed || (!above.Answer && above.Entries < shown);
    const double peak = double(meter.Peak());
    const double bound = kBoundPerByte * double(sent) + kBoundFloor;
    const bool pass = accepted && refused && peak <= bound && meter.Seconds() <= kBoundSeconds;

    std::printf("%-66s %10zu %10zu %9lld %12.0f %12llu %9.1f %6.2f  %-5s  %s", kind.Name.c_str(), sent, plain,
                static_cast<long long>(count), peak, static_cast<unsigned long long>(meter.Charged()),
                peak / double(sent), meter.Seconds(), taken.Answer ? "true" : "false", pass ? "PASS" : "FAIL");
    if (!accepted) std::printf("  count not taken: %zu entries", taken.Entries);
    if (!refused) std::printf("  count + 1 not refused");
    if (peak > bound) std::printf("  past %.0f B", bound);
    if (meter.Seconds() > kBoundSeconds) std::printf("  past %.0f s", kBoundSeconds);
    std::printf("\n");
    std::fflush(stdout);
    return pass;
}


// ---- Compressed lists of empty items, at the most items their load takes: each item holds its defaults, whose
// heap no charge covers but the room the allowance leaves.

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

// The most items the load takes: where every item it takes is charged at once, the heap their defaults hold
// beside that is at its most.
int64_t MostTaken(const TKind& kind, size_t formBytes)
{
    int64_t low = 0, high = Ceiling(formBytes - kFilledAround, kind.Item);
    TMeter meter;
    while (low < high) {
        const int64_t mid = low + (high - low + 1) / 2;
        TInput in = kind.Build(mid, formBytes);
        meter.SetSent(in.Size());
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

// ---- Lists a client saves: records as an installation fills them, in the command that carries them. Each frame
// is loaded inside a peer load without limit (what the load really holds, and what it is charged) and inside
// the frame's own peer load, where a row marked "whole" must load whole, and the save take it.

struct TSavedList {
    String Name;
    int Count;
    bool Whole;
    // The frame (SavedListFrame); whether the save took it.
    std::function<bool(TBytes& frame)> Save;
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

template <class C, class L>
TSavedList SavedList(const String& name, L C::*list, const char* param, int count, bool whole,
                     void (*fill)(C&, int))
{
    auto save = [=](TBytes& frame) {
        C command;
        fill(command, count);
        bool saved = false;
        frame = test::SavedListFrame(command, list, param, saved);
        return saved;
    };
    auto load = LoadsFrameAs<C>;
    return {name, count, whole, save, load};
}

std::vector<TSavedList> SavedLists()
{
    using Cameras = TCommCommandSetCameras;
    using Users = TCommCommandUserDataList;
    return {
        SavedList<Cameras>("cameras \"Cameras\"", &Cameras::Cameras, "Cameras", 5000, true, test::FillShapedCameras),
        SavedList<Cameras>("cameras \"Cameras\"", &Cameras::Cameras, "Cameras", 6500, false, test::FillShapedCameras),
        SavedList<Users>("users \"Users\"", &Users::Users, "Users", 20000, true, test::FillShapedUsers),
        SavedList<Users>("users \"Users\"", &Users::Users, "Users", 21500, false, test::FillShapedUsers),
    };
}

bool RunSaved(const TSavedList& row)
{
    TBytes frame;
    const bool saved = row.Save(frame);
    TMeter meter;
    auto metered = [&](auto open) {
        meter.Start();
        bool ok = false;
        {
            const auto load = open();
            ok = row.Load(frame);
            meter.SetCharged(TPeerLoad::Peak());
        }
        meter.Stop();
        return ok;
    };
    // Without limit: what the load really holds at its peak, and what it is charged.
    auto unlimited = [] { return TPeerLoad::Apart(UINT64_MAX); };
    metered(unlimited); // warms the tables a first load builds
    const bool whole = metered(unlimited);
    const double held = double(meter.Peak());
    const double charged = double(meter.Charged());
    const bool loaded = metered([&] { return TPeerLoad::Apart(PeerLoadAllowance(frame.size())); });
    const double peak = double(meter.Peak());
    const double bound = kBoundPerByte * double(frame.size()) + kBoundFloor;
    const bool pass = peak <= bound && meter.Seconds() <= kBoundSeconds && (!row.Whole || (loaded && saved));
    std::printf("%-30s %7d %10zu %12.0f %12.0f %6.2f %12.0f %6.2f  %-5s %-5s %-5s  %s\n", row.Name.c_str(),
                row.Count, frame.size(), held, charged, charged / held, peak, meter.Seconds(), whole ? "true" : "false",
                saved ? "true" : "false", loaded ? "true" : "false", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass;
}
// ---- Frames of two lists: what the first list keeps while the second loads is the frame's too. Each load runs in
// a child of its own, and its real cost is the growth of the child's resident peak (VmHWM, started again at the
// load): once without limit, which gives the real peak beside what the load was charged, and once inside the
// frame's own allowance, whose real peak must stay within the bound whatever the load answers.

struct TTwoListFrame {
    String Name;
    bool Whole; // the frame fits its bound: it must save and load whole
    std::function<TBytes(bool& saved)> Frame;
    std::function<bool(const TBytes& frame)> Load;
};

template <class C, class Fill, class Make>
TTwoListFrame TwoListFrame(const String& name, bool whole, Fill fill, Make make)
{
    auto frame = [=](bool& saved) {
        C command;
        fill(command);
        return make(command, saved);
    };
    auto load = LoadsFrameAs<C>;
    return {name, whole, frame, load};
}

std::vector<TTwoListFrame> TwoListFrames()
{
    using Cameras = TCommCommandLPRConfigurationCameraList;
    using Users = TCommCommandUserDataList;
    auto cameras = [](size_t mib, bool whole) {
        return TwoListFrame<Cameras>("plate cameras " + std::to_string(mib) + "+" + std::to_string(mib) + " MiB",
                                     whole, [=](Cameras& c) { test::FillLongTextCameraList(c, mib << 20); },
                                     test::CameraListFrame);
    };
    return {cameras(18, true), cameras(20, true), cameras(24, false), cameras(31, false),
            TwoListFrame<Users>("users 30 MiB + plain extended", true,
                                [](Users& c) { test::FillLongTextUserList(c, size_t(30) << 20, 1500); },
                                test::UserListFrame)};
}

struct TChildLoad {
    bool Answer = false;
    long GrownKB = 0;
    uint64_t Charged = 0;
    size_t Live = 0; // the peak of the live heap, as the other rows measure it
};

// The load in a child process, inside a peer load of that allowance.
TChildLoad LoadInChild(const TTwoListFrame& row, const TBytes& frame, uint64_t allowance)
{
    // The heap the parent freed goes back first: a child writing into it would grow no resident peak.
    malloc_trim(0);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Large blocks go back to the system when freed, as in the services: the parent's saves and warming load
        // moved the threshold past the forms' size, which keeps a freed form resident where the services do not.
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        TChildLoad out;
        const int self = ::getpid();
        test::ResetPeakResident(self);
        const long before = test::PeakResidentKilobytes(self);
        TMeter meter;
        meter.Start();
        {
            const TPeerLoad load = TPeerLoad::Apart(allowance);
            out.Answer = row.Load(frame);
            out.Charged = TPeerLoad::Peak();
        }
        meter.Stop();
        out.GrownKB = test::PeakResidentKilobytes(self) - before;
        out.Live = meter.Peak();
        const bool written = ::write(fds[1], &out, sizeof out) == ssize_t(sizeof out);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    TChildLoad out;
    const bool read = ::read(fds[0], &out, sizeof out) == ssize_t(sizeof out);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!read) throw std::runtime_error("the child's load did not report");
    return out;
}

bool RunTwoLists(const TTwoListFrame& row)
{
    bool saved = false;
    const TBytes frame = row.Frame(saved);
    row.Load(frame); // warms the tables a first load builds, before the children fork
    const TChildLoad free = LoadInChild(row, frame, UINT64_MAX);
    const TChildLoad own = LoadInChild(row, frame, PeerLoadAllowance(frame.size()));
    const double mib = 1024.0 * 1024.0;
    const double real = double(free.GrownKB) * 1024, charged = double(free.Charged);
    const double bound = kBoundPerByte * double(frame.size()) + kBoundFloor;
    const double ratio = charged / real;
    // The save and the load agree, and the charge follows the real peak: never so low that the bound breaks, never
    // so high that what fits is refused.
    const bool agree = saved == own.Answer && (!row.Whole || saved);
    const bool pass = double(own.GrownKB) * 1024 <= bound && agree && ratio >= 0.9 && ratio <= 1.3;
    std::printf("%-34s %9zu %9.1f %9.1f %9.1f %6.2f %9.1f %9.1f  %-5s %-5s  %s\n", row.Name.c_str(), frame.size(),
                real / mib, double(free.Live) / mib, charged / mib, ratio, double(own.GrownKB) * 1024 / mib, bound / mib,
                saved ? "true" : "false", own.Answer ? "true" : "false", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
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
                "sent may take %.0f x S + %.0f B of heap and %.0f s of CPU\n",
                plainBytes, inflated.front(), kBoundPerByte, kBoundFloor, kBoundSeconds);
    std::printf("%-66s %10s %10s %9s %12s %12s %9s %6s  %-5s  %s\n", "kind", "sent B", "plain B", "count", "peak B",
                "paid B", "/sent B", "cpu s", "load", "result");
    bool ok = true;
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
    std::printf("\n%-30s %7s %10s %12s %12s %6s %12s %6s  %-5s %-5s %-5s  %s\n", "saved list", "count", "frame B",
                "held B", "charged B", "ratio", "peak B", "cpu s", "whole", "saved", "load", "result");
    for (const TSavedList& row : SavedLists()) {
        if (row.Name.find(only) == String::npos) continue;
        ok = RunSaved(row) && ok;
    }
    std::printf("\n%-34s %9s %9s %9s %9s %6s %9s %9s  %-5s %-5s  %s\n", "two-list frame", "frame B", "real MiB",
                "live MiB", "paid MiB", "ratio", "peak MiB", "bound MiB", "saved", "load", "result");
    for (const TTwoListFrame& row : TwoListFrames()) {
        if (row.Name.find(only) == String::npos) continue;
        try {
            ok = RunTwoLists(row) && ok;
        } catch (const std::exception& e) {
            std::printf("%-34s FAIL %s\n", row.Name.c_str(), e.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
