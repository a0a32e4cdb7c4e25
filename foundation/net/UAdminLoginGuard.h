// What stands between a guesser and the administration password, beside the delay of each refusal: the line
// in which the logins of one address wait for their checks (after a refusal an address's next check waits,
// however many connections it opens), and the line a second that tells the refusals.
// Everything runs on the administration server's thread.
#pragma once

#include "UFuncoes.h"
#include "UWaitingConnections.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

namespace fc {

class TSharedTimer;

// After a refused login, the next login of its address is checked no sooner than this: a handful of checks a
// second from one address in all, however many connections it holds.
constexpr int32_t AdminLoginTurnSpacingMs = 250;
// A login that would wait longer in its address's line is refused without a check: its address has far more
// waiting, and a connection held that long, reading no Pong, would be closed as silent anyway.
constexpr int32_t AdminLoginMaxTurnWaitMs = 30000;
// The addresses whose refusals are remembered, at most; past it the one free soonest is forgotten.
constexpr size_t AdminLoginTurnAddresses = 4096;

// 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8 address.
bool IsLoopbackAddress(const String& PeerAddress);

// A login waiting in its address's line.
class TLoginWaiter {
public:
    virtual ~TLoginWaiter() = default;
    // Its turn has come: it is checked now.
    virtual void TurnCame() = 0;
};

// The lines, by address as the places for logins count it (an IPv6 /64 as one). Ticks are milliseconds
// (TickCount), compared modulo 2^32.
class TLoginTurns {
public:
    int32_t SpacingMs = AdminLoginTurnSpacingMs;
    int32_t MaxWaitMs = AdminLoginMaxTurnWaitMs;
    size_t Capacity = AdminLoginTurnAddresses;

    enum class TAnswer { Now, Wait, Refuse };
    // A login from Address at Now: checked now when its address has neither a recent refusal nor a line;
    // else Waiter waits at the end of the address's line (Refuse, and it does not, when that line is so long
    // it would wait more than MaxWaitMs).
    TAnswer Ask(const TAdmissionAddress& Address, TLoginWaiter* Waiter, uint32_t Now);
    // Waiter leaves its line before its turn (its connection closed): those behind it move up.
    void Leave(const TAdmissionAddress& Address, const TLoginWaiter* Waiter);
    // The first waiter of a line whose turn has come at Now, out of its line; none when no turn has come.
    // Its check follows at once: a refusal makes the rest of its line wait again.
    TLoginWaiter* Next(uint32_t Now);
    // The milliseconds from Now until a turn comes; none while nobody waits.
    std::optional<uint32_t> MsToNextTurn(uint32_t Now);
    // A login of Address refused at Now: no other login of the address is checked for SpacingMs.
    void Refused(const TAdmissionAddress& Address, uint32_t Now);

    // The addresses remembered for their refusals, and the logins waiting.
    size_t Size() const { return FNextCheck.size(); }
    size_t Waiting() const;

private:
    // When a login of Address may next be checked (Now when it need not wait; a refusal that has run its
    // course is forgotten).
    uint32_t NextCheck(const TAdmissionAddress& Address, uint32_t Now);
    // Forgets the refusals that have run their course, and when none has, the one whose course ends soonest.
    void MakeRoom(uint32_t Now);

    std::unordered_map<TAdmissionAddress, uint32_t, TAdmissionAddressHash> FNextCheck;
    std::unordered_map<TAdmissionAddress, std::deque<TLoginWaiter*>, TAdmissionAddressHash> FLines;
};

// Tells what a line-a-second report held back once its second is over, on this thread's shared timers, though
// nothing else comes to tell it.
class THeldLineTimer {
public:
    // Writes the line due at Now, if one is, and answers when the next held line is due (as
    // TLineASecond::MsToHeldLine); none when nothing is held.
    using TTellProc = std::function<std::optional<uint32_t>(uint32_t Now)>;
    explicit THeldLineTimer(TTellProc Tell) : FTell(std::move(Tell)) {}
    ~THeldLineTimer();
    THeldLineTimer(const THeldLineTimer&) = delete;
    THeldLineTimer& operator=(const THeldLineTimer&) = delete;

    // After a count held back: waits the report's milliseconds to its line, unless it waits already.
    void Held(std::optional<uint32_t> MsToLine);

private:
    void Fired();

    TTellProc FTell;
    TSharedTimer* FTimer = nullptr;
};

// Counts refusals and lets one line a second tell them: the last one's address and reason, and how many
// there were since the line before. What a second holds back is told when it ends.
class TRefusedLoginsReport {
public:
    // Counts a refusal at Now: the line to write now, or empty when the next line will tell it.
    String Refused(uint32_t Now, const String& Address, const String& Reason);
    // The line for what was held back, once its second is over; else empty.
    String Flush(uint32_t Now);
    // Refusals not yet told, and the milliseconds until a line may tell them.
    uint32_t Unreported() const { return FPace.Untold(); }
    uint32_t MsToNextLine(uint32_t Now) const { return FPace.MsToNextLine(Now); }
    const TLineASecond& Pace() const { return FPace; }

private:
    String Line(uint32_t Told) const;

    TLineASecond FPace;
    String FAddress;
    String FReason;
};

// One administration server's guard: the lines of its addresses, served by a timer, its count of checks,
// and its report of refusals, written through Log, which raises nothing (a timer tells what a second held
// back).
class TAdminLoginGuard {
public:
    using TLogProc = std::function<void(const String& Line)>;
    explicit TAdminLoginGuard(TLogProc Log);
    // On the thread that used it.
    ~TAdminLoginGuard();
    TAdminLoginGuard(const TAdminLoginGuard&) = delete;
    TAdminLoginGuard& operator=(const TAdminLoginGuard&) = delete;

    TLoginTurns Turns;

    // A login from Address: checked now (Now), refused without a check (Refuse), or Waiter waits and its
    // TurnCame runs, on this thread, when its turn comes (Wait), unless it leaves its line first.
    TLoginTurns::TAnswer AskTurn(const TAdmissionAddress& Address, TLoginWaiter& Waiter);
    void Leave(const TAdmissionAddress& Address, const TLoginWaiter& Waiter);
    // A password compared.
    void Checked() { ++FChecks; }
    uint64_t Checks() const { return FChecks; }
    // A login refused, after its password was compared (Checked) or without: the refusal goes to the report,
    // and after a check its address waits for its next one. One refused unchecked guessed nothing, so a flood
    // of those never keeps its address's line from its turns.
    void Refused(const String& PeerAddress, const TAdmissionAddress& Address, const String& Reason, bool Checked);

private:
    void ServeTurns();
    // Arms Timer (made on first use) to run Proc in Milliseconds, from now.
    void Arm(TSharedTimer*& Timer, uint32_t Milliseconds, void (TAdminLoginGuard::*Proc)());
    void Write(const String& Line);

    TLogProc FLog;
    TRefusedLoginsReport FReport;
    TSharedTimer* FTurnTimer = nullptr;
    THeldLineTimer FHeldRefusals;
    uint64_t FChecks = 0;
};

} // namespace fc
