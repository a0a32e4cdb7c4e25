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
    // A folder the log cannot write in would lose every line without a word.
    OnPrepare = [](const TFieldCasterServerLogConfigData& next) {
        if (!next.ActiveLog) return;
        if (const String why = LogDirectoryFault(next.Directory); !why.empty()) throw EServiceConfigError(why);
    };
}

String LogLinesLeftOutLine(size_t LeftOut, size_t Kept)
{
    return std::to_string(LeftOut) + " earlier lines of this day's log left out: the " + std::to_string(Kept) +
           " latest follow, as many as one answer holds";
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
        // Lines much shorter than their cost could still make a frame its reader would refuse: fewer then.
        for (size_t budget = LogDataAnswerBudget;; budget /= 4) {
            TLogLines day = FLog.LoadLogTail(get->Date, budget, LogDataLineCost);
            TCommCommandFCSGetLogDataResponse answer;
            if (day.LeftOut > 0) answer.EventList.Add({LogLinesLeftOutLine(day.LeftOut, day.Lines.size())});
            for (auto& line : day.Lines) answer.EventList.Add(TFieldCasterServerListLogData{std::move(line)});
            day.Lines = {};
            if (!answer.ParamsWhole() && budget > 64 * 1024) continue;
            reply(answer);
            return true;
        }
    }
    return false;
}

} // namespace fc
