#include "UAdminLoginGuard.h"

#include "USharedTimer.h"

#include <arpa/inet.h>

#include <algorithm>

namespace fc {

namespace {

// Whether tick a comes after tick b, modulo 2^32.
bool TickAfter(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}

} // namespace

bool IsLoopbackAddress(const String& PeerAddress)
{
    const String text = PeerAddress.substr(0, PeerAddress.find('%'));
    uint8_t bytes[16] = {};
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return bytes[0] == 127;
    if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
    if (std::any_of(bytes, bytes + 10, [](uint8_t b) { return b != 0; })) return false;
    if (bytes[10] == 0xFF && bytes[11] == 0xFF) return bytes[12] == 127;
    return std::all_of(bytes + 10, bytes + 15, [](uint8_t b) { return b == 0; }) && bytes[15] == 1;
}

// ---- TLoginTurns -------------------------------------------------------------------------------------------

TLoginTurns::TAnswer TLoginTurns::Ask(const TAdmissionAddress& Address, TLoginWaiter* Waiter, uint32_t Now)
{
    if (SpacingMs <= 0) return TAnswer::Now;
    const auto line = FLines.find(Address);
    if (line != FLines.end() && !line->second.empty()) {
        // Behind the others of its address, whatever its own turn would be.
        if (static_cast<int64_t>(line->second.size() + 1) * SpacingMs > MaxWaitMs) return TAnswer::Refuse;
        line->second.push_back(Waiter);
        return TAnswer::Wait;
    }
    if (!TickAfter(NextCheck(Address, Now), Now)) return TAnswer::Now;
    FLines[Address].push_back(Waiter);
    return TAnswer::Wait;
}

void TLoginTurns::Leave(const TAdmissionAddress& Address, const TLoginWaiter* Waiter)
{
    const auto line = FLines.find(Address);
    if (line == FLines.end()) return;
    std::erase(line->second, Waiter);
    if (line->second.empty()) FLines.erase(line);
}

TLoginWaiter* TLoginTurns::Next(uint32_t Now)
{
    for (auto line = FLines.begin(); line != FLines.end(); ++line) {
        if (TickAfter(NextCheck(line->first, Now), Now)) continue;
        TLoginWaiter* waiter = line->second.front();
        line->second.pop_front();
        if (line->second.empty()) FLines.erase(line);
        return waiter;
    }
    return nullptr;
}

std::optional<uint32_t> TLoginTurns::MsToNextTurn(uint32_t Now)
{
    std::optional<uint32_t> soonest;
    for (const auto& [address, waiters] : FLines) {
        const uint32_t next = NextCheck(address, Now);
        const uint32_t ms = TickAfter(next, Now) ? next - Now : 0;
        if (!soonest || ms < *soonest) soonest = ms;
    }
    return soonest;
}

void TLoginTurns::Refused(const TAdmissionAddress& Address, uint32_t Now)
{
    if (SpacingMs <= 0) return;
    const uint32_t next = Now + static_cast<uint32_t>(SpacingMs);
    if (const auto it = FNextCheck.find(Address); it != FNextCheck.end()) {
        if (TickAfter(next, it->second)) it->second = next;
        return;
    }
    if (FNextCheck.size() >= Capacity) MakeRoom(Now);
    FNextCheck.emplace(Address, next);
}

size_t TLoginTurns::Waiting() const
{
    size_t waiting = 0;
    for (const auto& [address, waiters] : FLines) waiting += waiters.size();
    return waiting;
}

uint32_t TLoginTurns::NextCheck(const TAdmissionAddress& Address, uint32_t Now)
{
    const auto it = FNextCheck.find(Address);
    if (it == FNextCheck.end()) return Now;
    if (TickAfter(it->second, Now)) return it->second;
    FNextCheck.erase(it);
    return Now;
}

void TLoginTurns::MakeRoom(uint32_t Now)
{
    std::erase_if(FNextCheck, [Now](const auto& entry) { return !TickAfter(entry.second, Now); });
    if (FNextCheck.size() < Capacity || FNextCheck.empty()) return;
    auto soonest = FNextCheck.begin();
    for (auto it = FNextCheck.begin(); it != FNextCheck.end(); ++it)
        if (TickAfter(soonest->second, it->second)) soonest = it;
    FNextCheck.erase(soonest);
}

// ---- TRefusedLoginsReport --------------------------------------------------------------------------------

String TRefusedLoginsReport::Refused(uint32_t Now, const String& Address, const String& Reason)
{
    FAddress = Address;
    FReason = Reason;
    return Line(FPace.Counted(Now));
}

String TRefusedLoginsReport::Flush(uint32_t Now)
{
    return Line(FPace.Due(Now));
}

String TRefusedLoginsReport::Line(uint32_t Told) const
{
    if (Told == 0) return String();
    String line = "Administration login from " + FAddress + " refused: " + FReason;
    if (Told > 1) line += ", " + std::to_string(Told) + " refused so since the last line";
    return line;
}

// ---- THeldLineTimer ----------------------------------------------------------------------------------------

THeldLineTimer::~THeldLineTimer()
{
    if (FTimer) ReleaseSharedTimer(FTimer);
}

void THeldLineTimer::Held(std::optional<uint32_t> MsToLine)
{
    if (!MsToLine || (FTimer && FTimer->Enabled())) return;
    if (!FTimer) {
        FTimer = CreateSharedTimer();
        FTimer->SetOnTimer([this](TSharedTimer&) { Fired(); });
    }
    FTimer->SetInterval(static_cast<int32_t>(std::max<uint32_t>(*MsToLine, 1)));
    FTimer->Start();
}

void THeldLineTimer::Fired()
{
    FTimer->Stop();
    // A timer a tick early finds the second not yet over, and waits again.
    Held(FTell(TickCount()));
}

// ---- TAdminLoginGuard --------------------------------------------------------------------------------------

TAdminLoginGuard::TAdminLoginGuard(TLogProc Log)
    : FLog(std::move(Log)), FHeldRefusals([this](uint32_t Now) {
          if (const String line = FReport.Flush(Now); !line.empty()) Write(line);
          return FReport.Pace().MsToHeldLine(Now);
      })
{
}

TAdminLoginGuard::~TAdminLoginGuard()
{
    if (FTurnTimer) ReleaseSharedTimer(FTurnTimer);
}

TLoginTurns::TAnswer TAdminLoginGuard::AskTurn(const TAdmissionAddress& Address, TLoginWaiter& Waiter)
{
    const uint32_t now = TickCount();
    const TLoginTurns::TAnswer answer = Turns.Ask(Address, &Waiter, now);
    if (answer == TLoginTurns::TAnswer::Wait) Arm(FTurnTimer, Turns.MsToNextTurn(now).value_or(0), &TAdminLoginGuard::ServeTurns);
    return answer;
}

void TAdminLoginGuard::Leave(const TAdmissionAddress& Address, const TLoginWaiter& Waiter)
{
    Turns.Leave(Address, &Waiter);
}

void TAdminLoginGuard::Refused(const String& PeerAddress, const TAdmissionAddress& Address, const String& Reason,
                               bool Checked)
{
    const uint32_t now = TickCount();
    if (Checked) Turns.Refused(Address, now);
    if (const String line = FReport.Refused(now, PeerAddress, Reason); !line.empty()) {
        Write(line);
        return;
    }
    FHeldRefusals.Held(FReport.Pace().MsToHeldLine(now));
}

void TAdminLoginGuard::ServeTurns()
{
    const uint32_t now = TickCount();
    // Each check runs before the next waiter is taken, so a refusal holds the rest of its line back.
    while (TLoginWaiter* waiter = Turns.Next(now)) waiter->TurnCame();
    if (const std::optional<uint32_t> ms = Turns.MsToNextTurn(now))
        Arm(FTurnTimer, *ms, &TAdminLoginGuard::ServeTurns);
    else
        FTurnTimer->Stop();
}

void TAdminLoginGuard::Arm(TSharedTimer*& Timer, uint32_t Milliseconds, void (TAdminLoginGuard::*Proc)())
{
    if (!Timer) {
        Timer = CreateSharedTimer();
        Timer->SetOnTimer([this, Proc](TSharedTimer&) { (this->*Proc)(); });
    }
    Timer->Stop();
    Timer->SetInterval(static_cast<int32_t>(std::max<uint32_t>(Milliseconds, 1)));
    Timer->Start();
}

void TAdminLoginGuard::Write(const String& Line)
{
    if (FLog) FLog(Line);
}

} // namespace fc
