#include "UFieldCasterLogConfig.h"

#include "UCustomTervalonProtocolServer.h"

namespace fc {

namespace {

// Whether the answer goes out in one frame its reader takes: no longer than a frame's bound, and no more memory
// on the reader's side than the frame pays for.
bool FitsOneFrame(TCommCommand& answer)
{
    if (!answer.ParamsWhole()) return false;
    TBytes frame;
    EncodeCommandFrame(answer.CommandName(), &answer.GetParams(), frame);
    return CommandFrameContent(frame.data(), frame.size()) <= MaxAdminFrameLength;
}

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
        // A day within a frame's bound is read whole; a longer one, or lines whose cost was guessed short, gives
        // fewer of its latest lines until the answer fits.
        for (size_t budget = MaxAdminFrameLength;; budget = budget / 4 * 3) {
            TLogLines day = FLog.LoadLogTail(get->Date, budget, LogDataLineCost);
            TCommCommandFCSGetLogDataResponse answer;
            if (day.LeftOut > 0) answer.EventList.Add({LogLinesLeftOutLine(day.LeftOut, day.Lines.size())});
            for (auto& line : day.Lines) answer.EventList.Add(TFieldCasterServerListLogData{std::move(line)});
            day.Lines = {};
            if (!FitsOneFrame(answer) && budget > 64 * 1024) continue;
            reply(answer);
            return true;
        }
    }
    return false;
}

} // namespace fc
