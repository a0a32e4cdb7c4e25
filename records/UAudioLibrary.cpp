/*
 * Serializes audio output groups and keeps their list sorted by name without regard to case, one
 * group per name. It also codes the parameters of the group commands and hooks the unit into
 * start-up. A single group travels as one "Data" bytes parameter that the record serializer makes,
 * and the list travels compressed under "List". InitAudioLibraryUnit queues the command
 * registration and registers ReadG726EndianSwitch as a start procedure.
 */
#include "UAudioLibrary.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "ULibrary.h"
#include "UMediaFlags.h"
#include "UTConfig.h"

namespace fc {

const char* const kG726EndianKey = "Software\\Tervalon\\Drivers\\Audio\\G726Endian";
const char* const kG726EndianValue = "ReinterpretMIMEAsBigEndian";

// ---- TAudioOutputDeviceGroupData -----------------------------------------------------------------------

TBytes TAudioOutputDeviceGroupData::Serialize() const
{
    return TRecordSerialization<TAudioOutputDeviceGroupData>::Serialize(*this);
}

bool TAudioOutputDeviceGroupData::Deserialize(const TBytes& Data)
{
    return TRecordSerialization<TAudioOutputDeviceGroupData>::Deserialize(*this, Data);
}

// ---- TAudioOutputDeviceGroupDataList -------------------------------------------------------------------

int TAudioOutputDeviceGroupDataList::CompareItems(const TAudioOutputDeviceGroupData& A,
                                                  const TAudioOutputDeviceGroupData& B) const
{
    return CompareTextAZ(A.Name, B.Name);
}

// Binary search. Everything at or below low compares less than Name, and the loop stops once high
// is just above low. Finding "C" in [A, C, E]: middle 0 is less, so low becomes 0. Middle 1 is not
// less, so high becomes 1. The loop ends and index 1 matches. Finding "F" ends with high at 2,
// where "E" does not match, so the result is -1.
int TAudioOutputDeviceGroupDataList::IndexOf(const String& Name) const
{
    if (Count() == 0) return -1;
    int high = Count() - 1;
    int low = -1;
    // With one item, high is 0 and low is -1, so the loop never runs and only the match check
    // below decides.
    while (low < high - 1) {
        const int middle = (low + high) / 2;
        if (CompareTextAZ(GetItem(middle).Name, Name) < 0)
            low = middle;
        else
            high = middle;
    }
    // When names repeat, the search lands on the first of them, since an equal name moves high
    // down.
    if (high >= Count() || CompareTextAZ(GetItem(high).Name, Name) != 0) return -1;
    return high;
}

int TAudioOutputDeviceGroupDataList::Add(const TAudioOutputDeviceGroupData& Data)
{
    // While loading, an equal name is not looked up. The duplicates that pile up are removed by
    // LoadEnded, which keeps the last one of each run.
    if (Loading()) return TSerializableSimpleDataList<TAudioOutputDeviceGroupData>::Add(Data);
    const int index = IndexOf(Data.Name);
    if (index >= 0) {
        // The stored group is replaced in place. Its name compares equal, so the sorted order
        // still holds.
        SetItem(index, Data);
        return index;
    }
    return TSerializableSimpleDataList<TAudioOutputDeviceGroupData>::Add(Data);
}

void TAudioOutputDeviceGroupDataList::LoadEnded()
{
    TSerializableSimpleDataList<TAudioOutputDeviceGroupData>::LoadEnded();
    // Runs after the base has ended the load, so duplicates are removed from the finished list.
    KeepLastOfEqualRuns();
}

// ---- Commands ------------------------------------------------------------------------------------------

namespace {

// Any exception from serializing or creating the parameter becomes false, so the commands report
// failure instead of throwing.
bool SaveGroupData(const TAudioOutputDeviceGroupData& Data, TCommParams& Params)
{
    try {
        Params.CreateBytesParam("Data", Data.Serialize());
        return true;
    } catch (...) {
        return false;
    }
}

bool LoadGroupData(TAudioOutputDeviceGroupData& Data, TCommParams& Params)
{
    try {
        // False when reading the parameter throws or when Deserialize rejects the bytes.
        return Data.Deserialize(Params.ReadBytesParam("Data", true));
    } catch (...) {
        return false;
    }
}

} // namespace

bool TCommCommandAudioOutputDeviceGroup::SaveParams(TCommParams& params)
{
    return SaveGroupData(Data, params);
}

bool TCommCommandAudioOutputDeviceGroup::LoadParams(TCommParams& params)
{
    return LoadGroupData(Data, params);
}

bool TCommCommandSetAudioOutputDeviceGroup::SaveParams(TCommParams& params)
{
    return SaveGroupData(Data, params);
}

bool TCommCommandSetAudioOutputDeviceGroup::LoadParams(TCommParams& params)
{
    return LoadGroupData(Data, params);
}

bool TCommCommandAudioOutputDeviceGroupDataList::SaveParams(TCommParams& params)
{
    try {
        SaveListParam(params, "List", List, TListForm::Compressed);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommCommandAudioOutputDeviceGroupDataList::LoadParams(TCommParams& params)
{
    // The list load's own result is the command's result.
    return LoadListParam(params, "List", List, TListForm::Compressed);
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterAudioCommands()
{
    RegisterCommCommand<TCommCommandGetAudioOutputDeviceGroup>();
    RegisterCommCommand<TCommCommandAudioOutputDeviceGroup>();
    RegisterCommCommand<TCommCommandSetAudioOutputDeviceGroup>();
    RegisterCommCommand<TCommCommandDelAudioOutputDeviceGroup>();
    RegisterCommCommand<TCommCommandGetAudioOutputDeviceGroupDataList>();
    RegisterCommCommand<TCommCommandAudioOutputDeviceGroupDataList>();
}

void ReadG726EndianSwitch()
{
    // Neither hive holding the value leaves the switch at true.
    SetG726ReinterpretMIMEAsBigEndian(ReadMachineOrUserBoolean(kG726EndianKey, kG726EndianValue, true));
}

void InitAudioLibraryUnit()
{
    AddCommandRegistration(RegisterAudioCommands);
    RegisterStartProc(ReadG726EndianSwitch);
    // The switch keeps its value for the rest of the process: there is nothing to free.
    RegisterStopProc([] {});
}

} // namespace fc
