// The engine data an analytics session is created with: the picture size and depth ("WID", "HEI", "BPP") and,
// in each engine's class, that engine's settings as Bytes "Data" written before them. The session commands
// build the class the engine type names.
#pragma once

#include "UAnalyticsLibrary.h"
#include "USerializationLibrary.h"

#include <memory>
#include <stdexcept>

namespace fc {

class TAnalyticsEngineConfigurationData : public TSerializableObject {
public:
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBitsPerPixel = 0;
    FC_CLASS(TAnalyticsEngineConfigurationData, TSerializableObject)

    // "WID", "HEI", "BPP"; the load reads the three strictly.
    bool SaveParams(TCommParams& Params) override;
    bool LoadParams(TCommParams& Params) override;
    // Copies the picture size and depth.
    virtual void Assign(const TAnalyticsEngineConfigurationData* Source);
    virtual TAnalyticsEngineType EngineType() const { return UAnalyticsTypes::atNone; }

    // A new object of class T made by Assign from Data.
    template <class T>
    static std::unique_ptr<T> Create(const TAnalyticsEngineConfigurationData* Data)
    {
        auto created = std::make_unique<T>();
        created->Assign(Data);
        return created;
    }
};

// Raised by an engine class's Assign from an object of another class.
class EInvalidConfigurationDataClass : public std::runtime_error {
public:
    EInvalidConfigurationDataClass() : std::runtime_error("Invalid configuration data class") {}
};

// An engine's class: its settings FData as Bytes "Data" before the base's parameters. A "Data" that does not
// decode answers false without reading the base's.
template <class TSelf, class TData, TAnalyticsEngineType Type>
class TAnalyticsEngineConfigurationDataOf : public TAnalyticsEngineConfigurationData {
public:
    TData FData{};

    bool SaveParams(TCommParams& Params) override
    {
        return GuardedCodec([&] {
            Params.CreateBytesParam("Data", FData.Serialize());
            return TAnalyticsEngineConfigurationData::SaveParams(Params);
        });
    }
    bool LoadParams(TCommParams& Params) override
    {
        return GuardedCodec([&] {
            return FData.Deserialize(Params.ReadBytesParam("Data", true)) &&
                   TAnalyticsEngineConfigurationData::LoadParams(Params);
        });
    }
    // Raises EInvalidConfigurationDataClass unless Source is of this class or one derived from it.
    void Assign(const TAnalyticsEngineConfigurationData* Source) override
    {
        const auto* source = dynamic_cast<const TSelf*>(Source);
        if (!source) throw EInvalidConfigurationDataClass();
        FData = source->FData;
        TAnalyticsEngineConfigurationData::Assign(Source);
    }
    TAnalyticsEngineType EngineType() const override { return Type; }
};

// A new engine data object, all zero and empty, for the engine named by the low 8 bits of EngineType; none
// when they name no engine with settings.
std::unique_ptr<TAnalyticsEngineConfigurationData> CreateAnalyticsEngineConfigurationData(int32_t EngineType);

} // namespace fc
