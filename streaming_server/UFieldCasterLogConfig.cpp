#include "UFieldCasterLogConfig.h"

#include "UTConfig.h"

namespace fc {

bool ReadFieldCasterLogConfig(TFieldCasterServerLogConfigData& c)
{
    c.SetDefaults();
    TConfig reg(ctRegistry);
    if (!reg.Open(FieldCasterServerLogKey, true) || !reg.OpenSection("General", true)) return false;
    c.ActiveLog = reg.ReadBoolean("ActiveLog", c.ActiveLog);
    c.DeleteLog = reg.ReadBoolean("DeleteLog", c.DeleteLog);
    c.TotalDays = reg.ReadInteger("TotalDays", c.TotalDays);
    c.Directory = reg.ReadString("Directory", c.Directory);
    return true;
}

bool WriteFieldCasterLogConfig(const TFieldCasterServerLogConfigData& c)
{
    TConfig reg(ctRegistry);
    reg.BeginBatch();
    return reg.Open(FieldCasterServerLogKey, true) && reg.OpenSection("General", true) &&
           reg.WriteBoolean("ActiveLog", c.ActiveLog) && reg.WriteBoolean("DeleteLog", c.DeleteLog) &&
           reg.WriteInteger("TotalDays", c.TotalDays) && reg.WriteString("Directory", c.Directory) && reg.Commit();
}

TFieldCasterLogConfig::TFieldCasterLogConfig(TFieldCasterLogSystemServer& log)
    : TServiceConfigStore(
          [](TFieldCasterServerLogConfigData& c) {
              ReadFieldCasterLogConfig(c); // an unreadable registry gives the defaults
              return true;
          },
          WriteFieldCasterLogConfig),
      FLog(log)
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
