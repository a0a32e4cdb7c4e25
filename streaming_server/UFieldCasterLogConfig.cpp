#include "UFieldCasterLogConfig.h"

namespace fc {

namespace {

template <class D, class V>
void VisitFieldCasterLogConfig(D& c, V& form)
{
    form.Value("General", "ActiveLog", c.ActiveLog);
    form.Value("General", "DeleteLog", c.DeleteLog);
    form.Value("General", "TotalDays", c.TotalDays);
    form.Value("General", "Directory", c.Directory);
}

} // namespace

TStoreReading ReadFieldCasterLogConfig(TFieldCasterServerLogConfigData& c)
{
    c.SetDefaults();
    return ReadServiceForm(FieldCasterServerLogKey, c, [](auto& d, auto& form) { VisitFieldCasterLogConfig(d, form); });
}

TRegistryForm FieldCasterLogConfigForm(const TFieldCasterServerLogConfigData& c)
{
    return ServiceForm(FieldCasterServerLogKey, c, [](const auto& d, auto& form) { VisitFieldCasterLogConfig(d, form); });
}

bool WriteFieldCasterLogConfig(const TFieldCasterServerLogConfigData& c)
{
    return WriteRegistryForm(TRegistryStore::Default(), THive::LocalMachine, FieldCasterLogConfigForm(c));
}

TFieldCasterLogConfig::TFieldCasterLogConfig(TFieldCasterLogSystemServer& log)
    : TServiceConfigStore(ReadFieldCasterLogConfig, FieldCasterLogConfigForm), FLog(log)
{
}

void TFieldCasterLogConfig::Changed(const TFieldCasterServerLogConfigData&, const TFieldCasterServerLogConfigData&)
{
    if (OnChange) OnChange();
}

bool TFieldCasterLogConfig::ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply)
{
    if (ProcessConfigCommand<TCommCommandFCSGetLogConfig, TCommCommandFCSLogConfig, TCommCommandFCSSetLogConfig,
                             TCommCommandFCSLogResponse>(command, reply))
        return true;
    if (auto* get = dynamic_cast<TCommCommandFCSGetLogData*>(&command)) {
        TStringArray lines;
        FLog.LoadLog(get->Date, lines);
        TCommCommandFCSGetLogDataResponse answer;
        for (auto& line : lines) answer.EventList.Add(TFieldCasterServerListLogData{std::move(line)});
        reply(answer);
        return true;
    }
    return false;
}

} // namespace fc
