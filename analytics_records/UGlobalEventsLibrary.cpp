/*
 * Same layout as the failover record library, but with three-letter keys. A static codec drives
 * TGlobalEventData's Serialize and Deserialize, and two commands nest the record under "Data". The
 * unit init queues registration of the ten command classes.
 */
#include "UGlobalEventsLibrary.h"

namespace fc {

namespace {

const TKeyCodec<TGlobalEventData>& GlobalEventCodec()
{
    using R = TGlobalEventData;
    constexpr TKeyOptions required{.Required = true};
    // Built once on first call. Only the two coordinates are required, and unlike the failover
    // codec the actions blob is given no ReadLast option.
    static const auto codec = TKeyCodec<R>()
        .Field("GAC", &R::Active)
        .Field("GNA", &R::Name)
        .Field("GDE", &R::Description)
        .Field("GLA", &R::Latitude, {}, required)
        .Field("GLO", &R::Longitude, {}, required)
        .Blob("GEA", &R::EventActions)
        .Field("GUR", &R::UserRights)
        .Field("GUG", &R::UserGroupRights);
    return codec;
}

} // namespace

TBytes TGlobalEventData::Serialize() const { return GlobalEventCodec().Serialize(*this); }
bool TGlobalEventData::Deserialize(const TBytes& Data) { return GlobalEventCodec().Deserialize(*this, Data); }

// ---- Commands ------------------------------------------------------------------------------------------

bool TCommCommandGlobalEvent::SaveParams(TCommParams& params)
{
    return SaveNestedRecord(params, "Data", Data) && GuardedCodec([&] { return SaveRegistrationResult(params); });
}

bool TCommCommandGlobalEvent::LoadParams(TCommParams& params)
{
    // The result is loaded first though it is saved last; if the nested record then fails, the
    // call returns false after the result was already read.
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandSetGlobalEvent::SaveParams(TCommParams& params) { return SaveNestedRecord(params, "Data", Data); }

bool TCommCommandSetGlobalEvent::LoadParams(TCommParams& params) { return LoadNestedRecord(params, "Data", Data); }

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterGlobalEventsCommands()
{
    RegisterCommCommand<TCommCommandGetGlobalEventList>();
    RegisterCommCommand<TCommCommandGlobalEventList>();
    RegisterCommCommand<TCommCommandGetGlobalEvent>();
    RegisterCommCommand<TCommCommandGlobalEvent>();
    RegisterCommCommand<TCommCommandSetGlobalEvent>();
    RegisterCommCommand<TCommCommandDelGlobalEvents>();
    RegisterCommCommand<TCommCommandGlobalEventOK>();
    RegisterCommCommand<TCommCommandSetGlobalEventActive>();
    RegisterCommCommand<TCommCommandSetGlobalEventObjectsRights>();
    RegisterCommCommand<TCommCommandTriggerGlobalEvent>();
}

// Passes the function itself rather than calling it, so no class is registered until the queued
// registrations are run.
void InitGlobalEventsLibraryUnit() { AddCommandRegistration(RegisterGlobalEventsCommands); }

} // namespace fc
