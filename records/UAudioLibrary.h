// Audio: the PCM block the streaming server sends back to a device, the installation's audio output groups
// with their sorted list and commands, and the start-up read of the switch that names G.726 audio.
#pragma once

#include "UCommCommandLibrary.h"
#include "URegistrationLibrary.h"
#include "USerializableListsLibrary.h"

#include <cstdint>

namespace fc {

// ---- PCM audio: the record points at bytes its filler keeps alive

struct TPCMAudioInfo {
    int32_t Channels = 0;
    int32_t SamplesPerSecond = 0;
    int32_t BitsPerSample = 0;
};

struct TPCMAudioData {
    TPCMAudioInfo Info;
    const uint8_t* Data = nullptr;
    int32_t Len = 0;
    TDateTime Timestamp = 0;
};

// ---- Audio output groups

struct TAudioOutputDeviceGroupData {
    String Name; // the key, compared without regard to case
    String Description;
    TBytes Devices; // as the installation's clients write it
    FC_RECORD(TAudioOutputDeviceGroupData, Name, Description, Devices)

    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// Sorted by name without regard to case, one group per name.
class TAudioOutputDeviceGroupDataList : public TSerializableSimpleDataList<TAudioOutputDeviceGroupData> {
public:
    TAudioOutputDeviceGroupDataList() { SetSorted(true); }
    // Overwrites the group of the same name in place (its stored name taking Data's letter case), else inserts
    // at the sorted place; the index either way. During a load it appends, and the load's end keeps the last
    // group of each name.
    int Add(const TAudioOutputDeviceGroupData& Data) override;
    // The index of the group with that name, or -1.
    int IndexOf(const String& Name) const;

protected:
    int CompareItems(const TAudioOutputDeviceGroupData& A, const TAudioOutputDeviceGroupData& B) const override;
    TSortText ItemSortText(const TAudioOutputDeviceGroupData& A) const override
    {
        return {A.Name, TSortTextOrder::FoldedAZ};
    }
    void LoadEnded() override;
};

// ---- Commands

class TCommCommandGetAudioOutputDeviceGroup : public TCommCommand {
public:
    String Name;
    TCommCommandGetAudioOutputDeviceGroup() = default;
    explicit TCommCommandGetAudioOutputDeviceGroup(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandGetAudioOutputDeviceGroup, TCommCommand, Name)
};

// Carries only "Data": the registration result is neither written nor read.
class TCommCommandAudioOutputDeviceGroup : public TCommCommandRegistrationResult {
public:
    TAudioOutputDeviceGroupData Data;
    TCommCommandAudioOutputDeviceGroup() = default;
    explicit TCommCommandAudioOutputDeviceGroup(const TAudioOutputDeviceGroupData& AData) : Data(AData) {}
    FC_CLASS(TCommCommandAudioOutputDeviceGroup, TCommCommandRegistrationResult)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandSetAudioOutputDeviceGroup : public TCommCommand {
public:
    TAudioOutputDeviceGroupData Data;
    TCommCommandSetAudioOutputDeviceGroup() = default;
    explicit TCommCommandSetAudioOutputDeviceGroup(const TAudioOutputDeviceGroupData& AData) : Data(AData) {}
    FC_CLASS(TCommCommandSetAudioOutputDeviceGroup, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

class TCommCommandDelAudioOutputDeviceGroup : public TCommCommand {
public:
    String Name;
    TCommCommandDelAudioOutputDeviceGroup() = default;
    explicit TCommCommandDelAudioOutputDeviceGroup(const String& AName) : Name(AName) {}
    FC_CLASS(TCommCommandDelAudioOutputDeviceGroup, TCommCommand, Name)
};

class TCommCommandGetAudioOutputDeviceGroupDataList : public TCommCommand {
    FC_CLASS(TCommCommandGetAudioOutputDeviceGroupDataList, TCommCommand)
};

// "List": the list's serialized form compressed with zlib.
class TCommCommandAudioOutputDeviceGroupDataList : public TCommCommand {
public:
    TAudioOutputDeviceGroupDataList List;
    FC_CLASS(TCommCommandAudioOutputDeviceGroupDataList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Unit lifecycle

// The switch's registry key and value.
extern const char* const kG726EndianKey;
extern const char* const kG726EndianValue;

// Registers the command classes above, in order.
void RegisterAudioCommands();
// Sets the G.726 naming switch (UMediaFlags) from the registry: HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
// when the key cannot be opened there; True when the value is missing.
void ReadG726EndianSwitch();
// Queues the command registration and registers the unit's start and stop procedures.
void InitAudioLibraryUnit();

} // namespace fc
