#include "USerializableListsLibrary.h"

#include "UFuncoes.h"

#include <string>

namespace fc {

template class TSerializableSimpleDataList<String>;
template class TSerializableSimpleDataList<int32_t>;
template class TSerializableSimpleDataList<TDateTime>;

namespace {

const char* const kCountName = "CO";
constexpr char kItemPrefix[] = "REC";
const char* const kDataName = "Data";

} // namespace

namespace {

// Nested records deeper than this count as holding no texts: no record of this build nests so deep, and a forged
// form cannot make the walk cost more than this many readings of its bytes.
constexpr int kNestedFormsRead = 4;

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// FormTextsHeap of len bytes, walked as the container's parse reads them; false when they are not a whole form.
bool WalkFormTexts(const uint8_t* data, size_t len, int depth, size_t& heap)
{
    if (!data || len < 5 || data[0] != 1) return false;
    const uint64_t count = ReadLE32(data + 1);
    uint64_t pos = 5, read = 0;
    size_t texts = 0;
    while (pos < len) {
        if (read == count) return false;
        const uint64_t nameLen = data[pos++];
        if (nameLen >= len - pos) return false;
        pos += nameLen;
        const uint8_t tag = data[pos++];
        if (len - pos < 4) return false;
        const uint64_t valueLen = ReadLE32(data + pos);
        pos += 4;
        if (valueLen > len - pos) return false;
        // A text past its own buffer takes a block of its length, its terminator and the allocator's header.
        if ((tag == ptString || tag == ptAnsiString) && valueLen >= sizeof(String) / 2)
            texts += valueLen + 1 + 16;
        else if (tag == ptBytes && depth > 0)
            WalkFormTexts(data + pos, valueLen, depth - 1, texts);
        pos += valueLen;
        ++read;
    }
    if (read != count) return false;
    heap += texts;
    return true;
}

thread_local bool gItemTextsPaid = false;

} // namespace

size_t FormTextsHeap(const TBytes& form)
{
    size_t heap = 0;
    WalkFormTexts(form.data(), form.size(), kNestedFormsRead, heap);
    return heap;
}

TItemTextsCharge::TItemTextsCharge(size_t defaults) : FDefaults(defaults), FOuter(!gItemTextsPaid)
{
    gItemTextsPaid = true;
}

TItemTextsCharge::~TItemTextsCharge()
{
    if (FOuter) gItemTextsPaid = false;
}

void TItemTextsCharge::Pay(const TBytes& form) const
{
    if (!FOuter || !TPeerLoad::Open()) return;
    const size_t texts = FormTextsHeap(form);
    if (texts > FDefaults) TPeerLoad::Pay(texts - FDefaults);
}

String SerializableListItemName(int index)
{
    return kItemPrefix + std::to_string(index);
}

int ReadSerializableListCount(TCommParams& params, size_t itemMemory)
{
    const int count = params.ReadIntegerParam(kCountName, true, 0);
    return PeerCountFits(count, params.FormSize(), NumberedParam(sizeof(kItemPrefix) - 1, 0, 0, itemMemory)) ? count
                                                                                                             : -1;
}

void WriteSerializableListCount(TCommParams& params, int count)
{
    params.CreateIntegerParam(kCountName, count);
}

// ---- TSerializableStringList --------------------------------------------------------------------------------

TBytes TSerializableStringList::SerializeItem(const String& item)
{
    TCommParams params;
    params.CreateStringParam(kDataName, item);
    return params.Serialize();
}

bool TSerializableStringList::DeserializeItem(String& item, const TBytes& data)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        item = params.ReadStringParam(kDataName);
        return true;
    } catch (...) {
        return false;
    }
}

int TSerializableStringList::CompareItems(const String& a, const String& b) const
{
    return CompareTextIgnoringCase(a, b);
}

// ---- TSerializableDateTimeList ------------------------------------------------------------------------------

TBytes TSerializableDateTimeList::SerializeItem(const TDateTime& item)
{
    TCommParams params;
    params.CreateDateTimeParam(kDataName, item);
    return params.Serialize();
}

bool TSerializableDateTimeList::DeserializeItem(TDateTime& item, const TBytes& data)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        item = params.ReadDateTimeParam(kDataName);
        return true;
    } catch (...) {
        return false;
    }
}

int TSerializableDateTimeList::CompareItems(const TDateTime& a, const TDateTime& b) const
{
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

} // namespace fc
