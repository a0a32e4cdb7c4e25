/*
 * Gives the realtime monitor record a wire form in which its plate lists travel as a count and
 * numbered blobs inside its field table. It also lets the plate-list list hand its All switch to
 * each item. Serialize and Deserialize both pass the field table to TRecordSerialization with a
 * hook that runs per field name and acts only at "PlateLists". Every other field goes through the
 * table as it stands.
 */
#include "ULPRLibraryLists.h"

#include "UKeyCodec.h"

#include <stdexcept>

namespace fc {

namespace {

const char* const kPlateListsField = "PlateLists";
const char* const kPlateListsCount = "PlateListsCount";

String PlateListName(size_t index)
{
    // Index 3 gives "PlateList3". Writer and reader build names through this one function, so they
    // always agree.
    return "PlateList" + std::to_string(index);
}

} // namespace

// ---- TLPRRealtimeMonitorData ----------------------------------------------------------------------------

TBytes TLPRRealtimeMonitorData::Serialize() const
{
    return TRecordSerialization<TLPRRealtimeMonitorData>::Serialize(*this, [this](const String& field, TCommParams& p) {
        if (field != kPlateListsField) return;
        p.CreateIntegerParam(kPlateListsCount, static_cast<int32_t>(PlateLists.size()));
        for (size_t i = 0; i < PlateLists.size(); ++i)
            p.CreateBytesParam(PlateListName(i), TRecordSerialization<TLPRRealtimeMonitorPlateList>::Serialize(PlateLists[i]));
    });
}

bool TLPRRealtimeMonitorData::Deserialize(const TBytes& Data)
{
    TCommParams params;
    // Empty bytes are not refused here. They go on with an empty container.
    if (!params.Deserialize(Data) && !Data.empty()) return false;
    return TRecordSerialization<TLPRRealtimeMonitorData>::LoadParams(*this, params, [this](const String& field, TCommParams& p) {
        if (field != kPlateListsField) return;
        int count = 0;
        // A count the container cannot be sized to ends the walk, which answers false.
        const TPeerItem pair = NumberedParam(PlateListName(0).size() - 1, 0, 0, sizeof(TLPRRealtimeMonitorPlateList));
        if (!ReadKeyArrayCount(p, kPlateListsCount, count, pair)) throw std::range_error("Invalid plate list count");
        PlateLists.assign(static_cast<size_t>(count), {});
        for (size_t i = 0; i < PlateLists.size(); ++i) {
            TLPRRealtimeMonitorPlateList pair;
            // Each pair decodes into a fresh local, so one that fails leaves its slot as
            // default-built.
            if (TRecordSerialization<TLPRRealtimeMonitorPlateList>::DeserializeForm(pair, p.ReadBytesParam(PlateListName(i), true)))
                PlateLists[i] = pair;
        }
    });
}

// ---- TLPRListDataList -----------------------------------------------------------------------------------

TBytes TLPRListDataList::Serialize(bool AAll)
{
    // All stays set after this call and governs every later SerializeItem.
    All = AAll;
    return Serialize();
}

} // namespace fc
