/*
 * Implements the parameter container's binary form and the cost checks for counts a peer sends.
 * Each parameter has a name cut to 255 characters and a type tag, and knows how to write and read
 * its own bytes. Fixed-size values are little-endian on any host, and blobs are taken whole.
 * TCommParams keeps them in insertion order and finds names through a cursor, a pairwise scan or a
 * hash index, all rebuilt lazily after a change. Serialize caches the form as version byte, 32-bit
 * count, then name length, name, tag, 32-bit value length and value per parameter. Deserialize
 * reads it back, charging each block to TPeerLoad before it is built.
 */
#include "UCommunicationLibrary.h"

#include "UFuncoes.h"
#include "UPeerLoad.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace fc {
namespace {

// One length byte carries a name on the wire, so this bounds both the cut in the constructor and
// the cut in the form.
constexpr size_t MaxNameLength = 255;
// Deserialize refuses a form whose first byte differs from this.
constexpr uint8_t FormVersion = 1;

// The first 255 characters (not bytes) of a UTF-8 name.
String CutName(const String& name)
{
    // A character is counted at each byte that is not a continuation byte (10xxxxxx). With 300
    // ASCII bytes, the 256th character starts at i = 255, so the result is the first 255 bytes. A
    // longer name with fewer than 256 characters is kept whole here and cut only by bytes when it
    // is written.
    if (name.size() <= MaxNameLength) return name;
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && chars++ == MaxNameLength) return name.substr(0, i);
    }
    return name;
}

// Little-endian load and store of a trivially copyable value.
template <class T>
void StoreLE(uint8_t* p, T value)
{
    // Copies the value into bytes first, and reverses them only on a big-endian host, so the wire
    // order is the same on every platform.
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < sizeof(T); ++i) p[i] = bytes[sizeof(T) - 1 - i];
    else
        std::memcpy(p, bytes, sizeof(T));
}

template <class T>
T LoadLE(const uint8_t* p)
{
    // Mirror of StoreLE: the bytes are put in native order before being copied into the value.
    uint8_t bytes[sizeof(T)];
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = p[sizeof(T) - 1 - i];
    else
        std::memcpy(bytes, p, sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Names that pass this need no code-page conversion in either direction.
bool IsAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Names travel in the ANSI code page; they are ASCII in this system, so the conversion is usually a copy.
std::string NameToWire(const String& name)
{
    // ASCII passes unchanged; any other name goes through the ANSI conversion, which can change
    // its byte length.
    return IsAscii(name) ? name : static_cast<std::string>(StringToAnsi(name));
}

String NameFromWire(const uint8_t* p, size_t n)
{
    // Bytes that are not all ASCII are read as ANSI and converted back to String.
    std::string raw(reinterpret_cast<const char*>(p), n);
    return IsAscii(raw) ? raw : AnsiToString(AnsiString(std::move(raw)));
}

// An unknown tag gives null, which ReadForm takes as the end of what it can read.
std::unique_ptr<TCommParam> NewParamOfType(uint8_t tag, const String& name)
{
    switch (tag) {
    case ptInteger: return std::make_unique<TCommParamInteger>(name);
    case ptCardinal: return std::make_unique<TCommParamCardinal>(name);
    case ptInt64: return std::make_unique<TCommParamInt64>(name);
    case ptDouble: return std::make_unique<TCommParamDouble>(name);
    case ptDateTime: return std::make_unique<TCommParamDateTime>(name);
    case ptBoolean: return std::make_unique<TCommParamBoolean>(name);
    case ptAnsiString: return std::make_unique<TCommParamAnsiString>(name);
    case ptString: return std::make_unique<TCommParamString>(name);
    case ptBytes: return std::make_unique<TCommParamBytes>(name);
    case ptSingle: return std::make_unique<TCommParamSingle>(name);
    default: return nullptr;
    }
}

} // namespace

// ---- Counts a peer sends ---------------------------------------------------------------------------------

uint64_t PeerItemsBytes(int64_t count, const TPeerItem& item)
{
    // A zero or negative count costs nothing.
    if (count < 1) return 0;
    using Wide = unsigned __int128;
    // Computed in 128 bits so that a count times a per-item size cannot wrap before the final
    // clamp.
    Wide total = static_cast<Wide>(count) * item.Bytes;
    if (item.Numbered) {
        // The decimal digits of every index from FirstIndex on, a run of equal lengths at a time. In 128 bits
        // the last index cannot overflow, however large the first.
        const Wide first = static_cast<Wide>(std::max<int64_t>(item.FirstIndex, 0));
        // Example: FirstIndex 8 and count 5 give indices 8 to 12. The 1-digit run adds 2 (8 and
        // 9), and the 2-digit run adds 3 × 2 = 6 (10, 11 and 12), so 8 bytes are added to count ×
        // Bytes.
        const Wide last = first + static_cast<Wide>(count - 1);
        Wide low = 0;
        Wide high = 9;
        for (int digits = 1; low <= last; ++digits) {
            const Wide from = std::max(low, first);
            const Wide to = std::min(high, last);
            if (from <= to) total += (to - from + 1) * static_cast<Wide>(digits);
            low = high + 1;
            high = high * 10 + 9;
        }
    }
    // Clamped, so a caller comparing against a byte budget sees the largest value rather than a
    // wrapped one.
    return total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total);
}

bool PeerCountFits(int64_t count, size_t formBytes, const TPeerItem& item)
{
    // Counts outside 0 to INT32_MAX are refused outright.
    if (count < 0 || count > INT32_MAX) return false;
    using Wide = unsigned __int128;
    const Wide memory = static_cast<Wide>(count) * item.Memory;
    // A small count, no larger than both the floor and the form's bytes, skips the per-byte ratio
    // checks, but still has to pass Afford below.
    const bool withinFloor = count <= kPeerCountFloor && static_cast<uint64_t>(count) <= formBytes;
    if (!withinFloor && (PeerItemsBytes(count, item) > formBytes ||
                         memory > static_cast<Wide>(formBytes) * kPeerMemoryPerFormByte))
        return false;
    // The items must also fit what the bytes that carried the form leave, which for a compressed one are far fewer.
    return memory <= UINT64_MAX && TPeerLoad::Afford(static_cast<uint64_t>(memory));
}

// ---- Parameters ------------------------------------------------------------------------------------------

TCommParam::TCommParam(const String& name) : FName(CutName(name)) {}

// The base codec fails both ways, so a parameter kind without its own codec can be neither written
// nor read.
bool TCommParam::WriteData(uint8_t*, size_t) const { return false; }
bool TCommParam::ReadData(const uint8_t*, size_t) { return false; }

template <class T, TCommParamType Tag>
bool TCommParamFixed<T, Tag>::WriteData(uint8_t* buffer, size_t len) const
{
    // Only the first sizeof(T) bytes are read; a longer block is accepted and its extra bytes are
    // ignored.
    if (len < sizeof(T)) return false;
    StoreLE(buffer, FData);
    return true;
}

template <class T, TCommParamType Tag>
bool TCommParamFixed<T, Tag>::ReadData(const uint8_t* buffer, size_t len)
{
    if (len < sizeof(T)) return false;
    FData = LoadLE<T>(buffer);
    return true;
}

template class TCommParamFixed<int32_t, ptInteger>;
template class TCommParamFixed<uint32_t, ptCardinal>;
template class TCommParamFixed<int64_t, ptInt64>;
template class TCommParamFixed<double, ptDouble>;
template class TCommParamFixed<TDateTime, ptDateTime>;
template class TCommParamFixed<float, ptSingle>;

bool TCommParamBoolean::WriteData(uint8_t* buffer, size_t len) const
{
    if (len < 1) return false;
    buffer[0] = FData ? 1 : 0;
    return true;
}

bool TCommParamBoolean::ReadData(const uint8_t* buffer, size_t len)
{
    // Only the byte 1 reads as true; any other non-empty block reads as false.
    if (len < 1) return false;
    FData = buffer[0] == 1;
    return true;
}

template <class T, TCommParamType Tag>
bool TCommParamBlob<T, Tag>::WriteData(uint8_t* buffer, size_t len) const
{
    // Fails only when the buffer is too short; an empty blob writes nothing and succeeds.
    if (len < FData.size()) return false;
    if (!FData.empty()) std::memcpy(buffer, FData.data(), FData.size());
    return true;
}

template <class T, TCommParamType Tag>
bool TCommParamBlob<T, Tag>::ReadData(const uint8_t* buffer, size_t len)
{
    // Takes the whole block as the value, whatever its length, so this read never fails.
    FData.assign(reinterpret_cast<const typename T::value_type*>(buffer),
                 reinterpret_cast<const typename T::value_type*>(buffer) + len);
    return true;
}

// The template members are defined in this file, so each kind used elsewhere is instantiated here.
template class TCommParamBlob<AnsiString, ptAnsiString>;
template class TCommParamBlob<String, ptString>;
template class TCommParamBlob<TBytes, ptBytes>;

// ---- Container ------------------------------------------------------------------------------------------

TCommParams::TCommParams() = default;
// Index links hold raw pointers into FParams, so both are cleared together.
TCommParams::~TCommParams() { ClearParams(); }

void TCommParams::ClearParams()
{
    FBuckets.clear();
    FLinks.clear();
    FNext = 0;
    // An empty container has no duplicate, so its index counts as built.
    FIndexValid = true;
    FDuplicate = nullptr;
    FParams.clear();
    FCache.clear();
}

void TCommParams::AddParam(std::unique_ptr<TCommParam> param)
{
    FParams.push_back(std::move(param));
    // Each change invalidates the index and the cached form; the next lookup rebuilds the index,
    // and the next Serialize writes the form again.
    FIndexValid = false;
    FCache.clear();
}

bool TCommParams::DeleteParam(const String& name)
{
    const TTextKeyEqual same;
    // Removes every parameter with a matching name, duplicates included.
    const auto removed = std::erase_if(FParams, [&](const std::unique_ptr<TCommParam>& p) { return same(p->Name(), name); });
    if (removed == 0) return false;
    FIndexValid = false;
    FCache.clear();
    return true;
}

namespace {

// The bucket of a name's hash: its top bits after a multiplication that spreads every bit into them.
size_t BucketOf(uint64_t hash, int bits) { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits)); }

} // namespace

void TCommParams::RebuildIndex()
{
    FBuckets.clear();
    FLinks.clear();
    FNext = 0;
    FDuplicate = nullptr;
    // Marked valid up front: a duplicate found below ends the rebuild early, and LookupParam then
    // refuses every lookup until the container changes.
    FIndexValid = true;
    const TTextKeyEqual same;
    // Below kIndexedFrom no buckets are built, so LookupParam scans linearly; only duplicates are
    // looked for here, and the later of a pair is recorded.
    if (FParams.size() < kIndexedFrom) {
        // Each pair once, meeting the first duplicate where the index would.
        for (size_t i = 1; i < FParams.size() && !FDuplicate; ++i)
            for (size_t j = 0; j < i && !FDuplicate; ++j)
                if (same(FParams[j]->Name(), FParams[i]->Name())) FDuplicate = FParams[i].get();
        return;
    }
    // Positions are held in 32 bits, as a form counts its parameters.
    FBucketBits = std::bit_width(FParams.size() - 1);
    // Example: 100 parameters give bit_width(99) = 7, so 128 buckets, at least one per parameter.
    FBuckets.assign(size_t(1) << FBucketBits, 0);
    FLinks.resize(FParams.size());
    const TTextKeyHash hash;
    for (size_t i = 0; i < FParams.size(); ++i) {
        const String& name = FParams[i]->Name();
        const uint64_t h = hash(name);
        uint32_t& head = FBuckets[BucketOf(h, FBucketBits)];
        // Chain positions are one-based, and 0 ends a chain; the low 32 bits of the hash are
        // compared before the names.
        for (uint32_t j = head; j != 0; j = FLinks[j - 1].Next) {
            if (FLinks[j - 1].Hash == static_cast<uint32_t>(h) && same(FLinks[j - 1].Param->Name(), name)) {
                // A duplicate leaves no index, and the later parameter of the pair is kept for the
                // error FindParam raises.
                FBuckets.clear();
                FLinks.clear();
                FDuplicate = FParams[i].get();
                return;
            }
        }
        // Each new entry is pushed to the front of its bucket's chain.
        FLinks[i] = {FParams[i].get(), static_cast<uint32_t>(h), head};
        head = static_cast<uint32_t>(i + 1);
    }
}

bool TCommParams::LookupParam(std::string_view name, const TCommParam*& param)
{
    param = nullptr;
    if (!FIndexValid) RebuildIndex();
    // False only for a container that holds a name twice; a name that is not there answers true
    // with param null.
    if (FDuplicate) return false;
    // No name is held twice here, so the first parameter of the name is the only one.
    const TTextKeyEqual same;
    // The cursor points past the last parameter found, so reading parameters in their written
    // order matches on the first comparison.
    if (FNext < FParams.size() && same(FParams[FNext]->Name(), name)) {
        param = FParams[FNext++].get();
        return true;
    }
    if (FBuckets.empty()) {
        for (size_t i = 0; i < FParams.size(); ++i) {
            if (same(FParams[i]->Name(), name)) {
                param = FParams[i].get();
                FNext = i + 1;
                break;
            }
        }
        // Reached by containers too small to index, where the scan leaves the cursor after the
        // match.
        return true;
    }
    const uint64_t h = TTextKeyHash{}(name);
    for (uint32_t j = FBuckets[BucketOf(h, FBucketBits)]; j != 0; j = FLinks[j - 1].Next) {
        const TIndexLink& link = FLinks[j - 1];
        if (link.Hash == static_cast<uint32_t>(h) && same(link.Param->Name(), name)) {
            param = link.Param;
            // j is the one-based position, which is the zero-based index of the parameter after
            // the match.
            FNext = j;
            break;
        }
    }
    return true;
}

const TCommParam* TCommParams::FindParam(std::string_view name)
{
    const TCommParam* p = nullptr;
    // The exception names the later parameter of the duplicated pair.
    if (!LookupParam(name, p)) throw EDuplicateParamName(FDuplicate->Name());
    return p;
}

bool TCommParams::ParamExists(const String& name) { return FindParam(name) != nullptr; }

void TCommParams::CreateIntegerParam(const String& n, int32_t v) { AddParam(std::make_unique<TCommParamInteger>(n, v)); }
void TCommParams::CreateCardinalParam(const String& n, uint32_t v) { AddParam(std::make_unique<TCommParamCardinal>(n, v)); }
void TCommParams::CreateInt64Param(const String& n, int64_t v) { AddParam(std::make_unique<TCommParamInt64>(n, v)); }
void TCommParams::CreateSingleParam(const String& n, float v) { AddParam(std::make_unique<TCommParamSingle>(n, v)); }
void TCommParams::CreateDoubleParam(const String& n, double v) { AddParam(std::make_unique<TCommParamDouble>(n, v)); }
void TCommParams::CreateDateTimeParam(const String& n, TDateTime v) { AddParam(std::make_unique<TCommParamDateTime>(n, v)); }
void TCommParams::CreateBooleanParam(const String& n, bool v) { AddParam(std::make_unique<TCommParamBoolean>(n, v)); }
void TCommParams::CreateAnsiStringParam(const String& n, const AnsiString& v)
{
    AddParam(std::make_unique<TCommParamAnsiString>(n, v));
}
void TCommParams::CreateStringParam(const String& n, const String& v) { AddParam(std::make_unique<TCommParamString>(n, v)); }
void TCommParams::CreateBytesParam(const String& n, const TBytes& v) { AddParam(std::make_unique<TCommParamBytes>(n, v)); }
void TCommParams::CreateBytesParam(const String& n, TBytes&& v)
{
    AddParam(std::make_unique<TCommParamBytes>(n, std::move(v)));
}

bool TCommParams::CreateParamCopy(const String& n, const TCommParam& p)
{
    switch (p.GetParamType()) {
    case ptInteger: CreateIntegerParam(n, static_cast<const TCommParamInteger&>(p).Data()); return true;
    case ptCardinal: CreateCardinalParam(n, static_cast<const TCommParamCardinal&>(p).Data()); return true;
    case ptInt64: CreateInt64Param(n, static_cast<const TCommParamInt64&>(p).Data()); return true;
    case ptSingle: CreateSingleParam(n, static_cast<const TCommParamSingle&>(p).Data()); return true;
    case ptDouble: CreateDoubleParam(n, static_cast<const TCommParamDouble&>(p).Data()); return true;
    case ptDateTime: CreateDateTimeParam(n, static_cast<const TCommParamDateTime&>(p).Data()); return true;
    case ptBoolean: CreateBooleanParam(n, static_cast<const TCommParamBoolean&>(p).Data()); return true;
    case ptAnsiString: CreateAnsiStringParam(n, static_cast<const TCommParamAnsiString&>(p).Data()); return true;
    case ptString: CreateStringParam(n, static_cast<const TCommParamString&>(p).Data()); return true;
    case ptBytes: CreateBytesParam(n, static_cast<const TCommParamBytes&>(p).Data()); return true;
    default: return false;
    }
}

template <class P, class V>
V TCommParams::ReadParam(const String& name, bool useDefault, const V& defaultValue)
{
    const TCommParam* p = FindParam(name);
    if (!p) {
        if (useDefault) return defaultValue;
        throw EParamNotFound();
    }
    // Exact kind only: an Integer read of a Cardinal is a wrong kind.
    if (p->GetParamType() != P::Kind) {
        if (useDefault) return defaultValue;
        throw EInvalidParamType();
    }
    // The value is read out as a copy: inside a peer load, its block is checked first.
    TPeerLoad::Need(p->DataSize());
    return static_cast<const P*>(p)->Data();
}

int32_t TCommParams::ReadIntegerParam(const String& n, bool d, int32_t v) { return ReadParam<TCommParamInteger>(n, d, v); }
uint32_t TCommParams::ReadCardinalParam(const String& n, bool d, uint32_t v) { return ReadParam<TCommParamCardinal>(n, d, v); }
int64_t TCommParams::ReadInt64Param(const String& n, bool d, int64_t v) { return ReadParam<TCommParamInt64>(n, d, v); }
float TCommParams::ReadSingleParam(const String& n, bool d, float v) { return ReadParam<TCommParamSingle>(n, d, v); }
double TCommParams::ReadDoubleParam(const String& n, bool d, double v) { return ReadParam<TCommParamDouble>(n, d, v); }
TDateTime TCommParams::ReadDateTimeParam(const String& n, bool d, TDateTime v)
{
    return ReadParam<TCommParamDateTime>(n, d, v);
}
bool TCommParams::ReadBooleanParam(const String& n, bool d, bool v) { return ReadParam<TCommParamBoolean>(n, d, v); }
AnsiString TCommParams::ReadAnsiStringParam(const String& n, bool d, const AnsiString& v)
{
    return ReadParam<TCommParamAnsiString>(n, d, v);
}
String TCommParams::ReadStringParam(const String& n, bool d, const String& v) { return ReadParam<TCommParamString>(n, d, v); }
TBytes TCommParams::ReadBytesParam(const String& n, bool d, const TBytes& v) { return ReadParam<TCommParamBytes>(n, d, v); }

const TBytes& TCommParams::Serialize()
{
    // A form always holds at least its 5-byte head, so an empty cache means it has not been
    // written since the last change.
    if (!FCache.empty()) return FCache;
    std::vector<std::string> names;
    names.reserve(FParams.size());
    // Example: one Integer named "Id" gives 5 + (6 + 2 + 4) = 17 bytes.
    size_t size = 5;
    for (auto& p : FParams) {
        names.push_back(NameToWire(p->Name()));
        // The cut here is by bytes, after the ANSI conversion, so the length byte below always
        // fits.
        if (names.back().size() > MaxNameLength) names.back().resize(MaxNameLength);
        size += 6 + names.back().size() + p->DataSize();
    }
    // The whole form is charged to the peer load before it is allocated.
    TPeerLoad::Need(size);
    TBytes out(size);
    uint8_t* w = out.data();
    *w++ = FormVersion;
    StoreLE<uint32_t>(w, static_cast<uint32_t>(FParams.size()));
    w += 4;
    for (size_t i = 0; i < FParams.size(); ++i) {
        const auto& p = *FParams[i];
        const auto& name = names[i];
        *w++ = static_cast<uint8_t>(name.size());
        std::memcpy(w, name.data(), name.size());
        w += name.size();
        *w++ = p.GetParamType();
        uint32_t len = p.DataSize();
        StoreLE<uint32_t>(w, len);
        w += 4;
        p.WriteData(w, len);
        w += len;
    }
    FCache = std::move(out);
    return FCache;
}

size_t TCommParams::FormSize() const
{
    // Gives the same sum as Serialize without building the form.
    if (!FCache.empty()) return FCache.size();
    size_t size = 5;
    for (const auto& p : FParams) size += 6 + std::min(NameToWire(p->Name()).size(), MaxNameLength) + p->DataSize();
    return size;
}

bool TCommParams::Deserialize(const uint8_t* data, size_t len)
{
    // Cleared first, so any refused input leaves an empty container.
    ClearParams();
    if (!data || len < 5) return false;
    if (data[0] != FormVersion) return false;
    try {
        if (ReadForm(data, len)) return true;
    } catch (...) {
        // An exception raised inside ReadForm, such as one from a peer-load charge, also leaves
        // the container empty before it is passed on.
        ClearParams();
        throw;
    }
    ClearParams();
    return false;
}

bool TCommParams::ReadForm(const uint8_t* data, size_t len)
{
    const uint64_t count = LoadLE<uint32_t>(data + 1);
    // No form holds more parameters than it has bytes for at six each.
    const uint64_t slots = std::min<uint64_t>(count, (len - 5) / 6);
    TPeerLoad::Need(slots * sizeof(FParams[0]));
    FParams.reserve(static_cast<size_t>(slots));
    uint64_t pos = 5;
    uint64_t read = 0;
    while (pos < len) {
        const uint64_t nameLen = data[pos++];
        // Each entry is checked piece by piece against the bytes left; a truncated entry ends the
        // loop instead of reading past len.
        if (nameLen > len - pos) break;
        const uint8_t* namePos = data + pos;
        pos += nameLen;
        // Needs at least the tag byte after the name.
        if (pos >= len) break;
        const uint8_t tag = data[pos++];
        if (len - pos < 4) break;
        const uint64_t valueLen = LoadLE<uint32_t>(data + pos);
        pos += 4;
        if (valueLen > len - pos) break;
        // The value's length announces its block; the check also refuses what the parameters before made.
        TPeerLoad::Need(valueLen);
        auto param = NewParamOfType(tag, NameFromWire(namePos, static_cast<size_t>(nameLen)));
        // An unknown tag or a block its kind cannot read also ends the loop.
        if (!param || !param->ReadData(data + pos, static_cast<size_t>(valueLen))) break;
        AddParam(std::move(param));
        pos += valueLen;
        ++read;
        // A form may not hold more parameters than it counts; stop early rather than read on.
        if (read > count) break;
    }
    // The answer is only whether exactly count parameters were read, however the loop ended.
    return read == count;
}

} // namespace fc
