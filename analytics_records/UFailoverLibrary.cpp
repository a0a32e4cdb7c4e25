/*
 * Keeps one lazily built key codec for the failover monitor record and routes the record's
 * Serialize and Deserialize through it. The full-record command nests that record under "Data"
 * beside a registration result. The set command nests the record alone. The unit init queues the
 * function that registers all ten command classes.
 */
#include "UFailoverLibrary.h"

namespace fc {

namespace {

const TKeyCodec<TFailoverServerMonitorData>& MonitorCodec()
{
    using R = TFailoverServerMonitorData;
    constexpr TKeyOptions required{.Required = true};
    // A function-local static, so the codec is built once on first use and shared by Serialize and
    // Deserialize. Only Port, Latitude and Longitude carry the required option, and Port defaults
    // to 0.
    static const auto codec = TKeyCodec<R>()
        .Field("Active", &R::Active)
        .Field("Name", &R::Name)
        .Field("Description", &R::Description)
        .Field("Address", &R::Address)
        .Field("Port", &R::Port, 0, required)
        .Field("Password", &R::Password)
        // Written before the position, read after it.
        .Blob("FailoverActions", &R::FailoverActions, {.ReadLast = true})
        .Blob("FailbackActions", &R::FailbackActions, {.ReadLast = true})
        .Field("Latitude", &R::Latitude, {}, required)
        .Field("Longitude", &R::Longitude, {}, required);
    return codec;
}

} // namespace

TBytes TFailoverServerMonitorData::Serialize() const { return MonitorCodec().Serialize(*this); }
bool TFailoverServerMonitorData::Deserialize(const TBytes& Data) { return MonitorCodec().Deserialize(*this, Data); }

// ---- Commands ------------------------------------------------------------------------------------------

bool TCommCommandFailoverServerMonitor::SaveParams(TCommParams& params)
{
    // The && skips the registration result when the nested record fails to save, so a false return
    // can mean nothing was written after "Data".
    return SaveNestedRecord(params, "Data", Data) && GuardedCodec([&] { return SaveRegistrationResult(params); });
}

bool TCommCommandFailoverServerMonitor::LoadParams(TCommParams& params)
{
    return LoadRegistrationResult(params) && LoadNestedRecord(params, "Data", Data);
}

bool TCommCommandSetFailoverServerMonitor::SaveParams(TCommParams& params)
{
    // Unlike the full-record command, no registration result travels with the set request; the
    // load below mirrors this.
    return SaveNestedRecord(params, "Data", Data);
}

bool TCommCommandSetFailoverServerMonitor::LoadParams(TCommParams& params)
{
    return LoadNestedRecord(params, "Data", Data);
}

// ---- Unit lifecycle ------------------------------------------------------------------------------------

void RegisterFailoverCommands()
{
    RegisterCommCommand<TCommCommandGetFailoverServerMonitorList>();
    RegisterCommCommand<TCommCommandFailoverServerMonitorList>();
    RegisterCommCommand<TCommCommandGetFailoverServerMonitor>();
    RegisterCommCommand<TCommCommandFailoverServerMonitor>();
    RegisterCommCommand<TCommCommandSetFailoverServerMonitor>();
    RegisterCommCommand<TCommCommandDelFailoverServerMonitors>();
    RegisterCommCommand<TCommCommandSetFailoverServerMonitorsActive>();
    RegisterCommCommand<TCommCommandFailoverServerMonitorResult>();
    RegisterCommCommand<TCommCommandGetFailoverServerMonitorsStatus>();
    RegisterCommCommand<TCommCommandFailoverServerMonitorsStatus>();
}

void InitFailoverLibraryUnit() { AddCommandRegistration(RegisterFailoverCommands); }

} // namespace fc
