/*
 * Holds the parts of the list codec that do not depend on the item type (item names, the "CO"
 * count and its size check), plus string and date-time lists that wrap each item in a container
 * under "Data". The three shared template instances declared extern in the header are compiled
 * here.
 */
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

String SerializableListItemName(int index)
{
    // Index 3 gives "REC3", matching the numbering from 0 that SaveParams writes.
    return kItemPrefix + std::to_string(index);
}

int ReadSerializableListCount(TCommParams& params, size_t itemMemory)
{
    const int count = params.ReadIntegerParam(kCountName, true, 0);
    // sizeof counts the terminating zero, so the minus one passes the prefix's three characters as
    // the fixed part of each item's name.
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
    // Item is assigned only after the read returns, so any failure leaves it as it was and answers
    // false.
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
    // This is case-insensitive to match the folded sort text the header gives ItemSortText.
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
    // Earlier times sort first, and equal times compare as 0.
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

} // namespace fc
