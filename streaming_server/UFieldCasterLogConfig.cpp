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
    return reg.Open(FieldCasterServerLogKey, true) && reg.OpenSection("General", true) &&
           reg.WriteBoolean("ActiveLog", c.ActiveLog) && reg.WriteBoolean("DeleteLog", c.DeleteLog) &&
           reg.WriteInteger("TotalDays", c.TotalDays) && reg.WriteString("Directory", c.Directory);
}

void TFieldCasterLogConfig::Load()
{
    TFieldCasterServerLogConfigData loaded;
    ReadFieldCasterLogConfig(loaded); // an unreadable registry gives the defaults
    {
        std::lock_guard lock(FLock);
        FData = loaded;
    }
    RaiseChange();
}

bool TFieldCasterLogConfig::Save()
{
    return WriteFieldCasterLogConfig(GetData());
}

void TFieldCasterLogConfig::SetConfig(const TFieldCasterServerLogConfigData& config)
{
    if (!WriteFieldCasterLogConfig(config)) {
        // Values written before the failure are put back, as far as the registry lets us.
        WriteFieldCasterLogConfig(GetData());
        throw EFieldCasterConfigError("Error saving configuration data");
    }
    {
        std::lock_guard lock(FLock);
        FData = config;
    }
    RaiseChange();
}

void TFieldCasterLogConfig::RaiseChange()
{
    if (OnChange) OnChange();
}

bool TFieldCasterLogConfig::ProcessCommCommand(TCommCommand& command, const TCommCommandReply& reply)
{
    if (dynamic_cast<TCommCommandFCSGetLogConfig*>(&command)) {
        TCommCommandFCSLogConfig answer(GetData());
        reply(answer);
        return true;
    }
    if (auto* set = dynamic_cast<TCommCommandFCSSetLogConfig*>(&command)) {
        bool ok = false;
        try {
            if (set->ConfigLoaded) {
                SetConfig(set->Config);
                ok = true;
            }
        } catch (...) {
            ok = false;
        }
        TCommCommandFCSLogResponse answer(ok);
        reply(answer);
        return true;
    }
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

TFieldCasterServerLogConfigData TFieldCasterLogConfig::GetData() const
{
    std::lock_guard lock(FLock);
    return FData;
}

} // namespace fc
