/*
 * Encodes and decodes the session commands whose parameters the declared-member form cannot
 * handle, and queues the registration of every analytics command class. The create-session and
 * event commands own polymorphic data that the load builds from a type read first. The session
 * list commands move their lists compressed under one key. Each SaveParams and LoadParams body
 * runs inside GuardedCodec and answers the lambda's result.
 */
#include "UAnalyticsNetworkCommands.h"

#include "UAnalyticsLibrary.h"

namespace fc {

// ---- Sessions ------------------------------------------------------------------------------------------

bool TCommCommandAnalyticsCreateSession::SaveParams(TCommParams& Params)
{
    // Checked before GuardedCodec runs, so a command without engine data writes no parameters at
    // all, not even "Name".
    if (!Data) return false;
    return GuardedCodec([&] {
        Params.CreateStringParam("Name", Name);
        // The type goes out beside the bytes, so the load can build the matching record before it
        // decodes "Data".
        Params.CreateIntegerParam("EngineType", Data->EngineType());
        Params.CreateBytesParam("Data", Data->Serialize());
        return true;
    });
}

bool TCommCommandAnalyticsCreateSession::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Name = Params.ReadStringParam("Name");
        const int32_t engineType = Params.ReadIntegerParam("EngineType");
        // Data is replaced before the null check, so any earlier engine data is dropped even when
        // the type read names none.
        Data = CreateAnalyticsEngineConfigurationData(engineType);
        if (!Data) return false;
        // The answer is the record's Deserialize result; on a refused part Data stays set, holding
        // what was read before and the defaults after.
        return Data->Deserialize(Params.ReadBytesParam("Data", true));
    });
}

template <class TList>
bool TCommCommandAnalyticsSessionList<TList>::SaveParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Params.CreateStringParam("Name", Name);
        return SaveListParam(Params, "List", List, TListForm::Compressed);
    });
}

template <class TList>
bool TCommCommandAnalyticsSessionList<TList>::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Name = Params.ReadStringParam("Name", true);
        return LoadListParam(Params, "List", List, TListForm::Compressed);
    });
}

// The member bodies of the template live only in this file, so these three explicit instantiations
// are what the list command classes link against.
template class TCommCommandAnalyticsSessionList<TAnalyticsObjectsList>;
template class TCommCommandAnalyticsSessionList<TAnalyticsCounterList>;
template class TCommCommandAnalyticsSessionList<TAnalyticsZoneList>;

bool TCommCommandAnalyticsEvent::SaveParams(TCommParams& Params)
{
    if (!Data) return false;
    return GuardedCodec([&] {
        Params.CreateStringParam("Name", Name);
        // Data.get() lends the event to the helper; the command keeps ownership.
        return SaveAnalyticsEventParams(Params, "Data", Data.get());
    });
}

bool TCommCommandAnalyticsEvent::LoadParams(TCommParams& Params)
{
    return GuardedCodec([&] {
        Name = Params.ReadStringParam("Name");
        // Data goes by reference so the helper can replace it with the event the type read names.
        return LoadAnalyticsEventParams(Params, "Data", Data);
    });
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterAnalyticsNetworkCommands()
{
    // A command class left out of this list is never registered, so frames carrying its name do
    // not decode.
    RegisterCommCommand<TCommCommandAnalyticsLoginRequired>();
    RegisterCommCommand<TCommCommandAnalyticsLogin>();
    RegisterCommCommand<TCommCommandAnalyticsLoginResponse>();
    RegisterCommCommand<TCommCommandAnalyticsPing>();
    RegisterCommCommand<TCommCommandAnalyticsPong>();
    RegisterCommCommand<TCommCommandAnalyticsGetServerHealth>();
    RegisterCommCommand<TCommCommandAnalyticsServerHealth>();
    RegisterCommCommand<TCommCommandAnalyticsGetServerConfig>();
    RegisterCommCommand<TCommCommandAnalyticsServerConfig>();
    RegisterCommCommand<TCommCommandAnalyticsSetServerConfig>();
    RegisterCommCommand<TCommCommandAnalyticsSetServerConfigResponse>();
    RegisterCommCommand<TCommCommandAnalyticsResetAdminPassword>();
    RegisterCommCommand<TCommCommandAnalyticsResetAdminPasswordResponse>();
    RegisterCommCommand<TCommCommandAnalyticsCreateSession>();
    RegisterCommCommand<TCommCommandAnalyticsCreateSessionResponse>();
    RegisterCommCommand<TCommCommandAnalyticsDeleteSession>();
    RegisterCommCommand<TCommCommandAnalyticsDeleteSessionResponse>();
    RegisterCommCommand<TCommCommandAnalyticsClearSessions>();
    RegisterCommCommand<TCommCommandAnalyticsClearSessionsResponse>();
    RegisterCommCommand<TCommCommandAnalyticsSessionReady>();
    RegisterCommCommand<TCommCommandAnalyticsSessionInputData>();
    RegisterCommCommand<TCommCommandAnalyticsSessionInputDataResponse>();
    RegisterCommCommand<TCommCommandAnalyticsSessionSetCounter>();
    RegisterCommCommand<TCommCommandAnalyticsObjectsList>();
    RegisterCommCommand<TCommCommandAnalyticsCounterList>();
    RegisterCommCommand<TCommCommandAnalyticsZoneList>();
    RegisterCommCommand<TCommCommandAnalyticsEvent>();
}

void InitAnalyticsNetworkCommandsUnit()
{
    AddCommandRegistration(RegisterAnalyticsNetworkCommands);
}

} // namespace fc
