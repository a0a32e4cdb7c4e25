#include "UHTTPLiveAnswer.h"

#include "UHTTPConnectionServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace fc {

THTTPPiece THTTPPiece::Text(String Text)
{
    auto owned = std::make_shared<const String>(std::move(Text));
    THTTPPiece piece;
    piece.Data = owned->data();
    piece.Len = owned->size();
    piece.Owner = std::move(owned);
    return piece;
}

THTTPPiece THTTPPiece::Shared(std::shared_ptr<const void> Owner, const void* Data, size_t Len)
{
    THTTPPiece piece;
    piece.Owner = std::move(Owner);
    piece.Data = static_cast<const char*>(Data);
    piece.Len = Len;
    return piece;
}

void THTTPLiveWaker::Wake() const
{
    std::lock_guard g(FLock);
    if (FOnWake) FOnWake();
}

void THTTPLiveWaker::Set(std::function<void()> OnWake)
{
    std::lock_guard g(FLock);
    FOnWake = std::move(OnWake);
}

void THTTPLiveWaker::Clear()
{
    std::function<void()> old;
    std::lock_guard g(FLock);
    old.swap(FOnWake);
}

namespace {

// What the running answer sleeps on: its wakes and its client leaving.
struct TLiveAnswerSignals {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Woken = false;
    bool Gone = false;

    void Raise(bool TheClientLeft)
    {
        {
            std::lock_guard g(Lock);
            (TheClientLeft ? Gone : Woken) = true;
        }
        Changed.notify_all();
    }
};

// Two pieces a write, so a part's short head travels with its body.
bool WritePieces(THTTPContext& AContext, const THTTPPieces& Pieces)
{
    for (size_t i = 0; i < Pieces.size(); i += 2) {
        const THTTPPiece& a = Pieces[i];
        const bool ok = i + 1 < Pieces.size() ? AContext.Write(a.Data, a.Len, Pieces[i + 1].Data, Pieces[i + 1].Len)
                                              : AContext.Write(a.Data, a.Len);
        if (!ok) return false;
    }
    return true;
}

} // namespace

void RunLiveAnswerHere(THTTPContext& AContext, THTTPLiveAnswer& Answer)
{
    using Clock = std::chrono::steady_clock;
    // A connection that cannot be watched has its client looked at this often.
    constexpr std::chrono::milliseconds UnwatchedLook{50};

    const auto signals = std::make_shared<TLiveAnswerSignals>();
    Answer.Waker()->Set([signals] { signals->Raise(false); });
    {
        const THTTPHangUpWatch watch(AContext, [signals] { signals->Raise(true); });
        THTTPPieces parts;
        for (;;) {
            {
                std::lock_guard g(signals->Lock);
                if (signals->Gone) break;
                // Cleared before asking, so a wake while Next runs is not slept through.
                signals->Woken = false;
            }
            if (!AContext.Connected()) break;
            parts.clear();
            const THTTPLiveAnswer::TNext next = Answer.Next(parts);
            if (!WritePieces(AContext, parts) || next.Ended) break;
            // Everything given went out: it is asked again at once, as the server asks once its writes drain.
            if (!parts.empty()) continue;
            auto until = Clock::time_point::max();
            if (next.AskInMs >= 0) until = Clock::now() + std::chrono::milliseconds(next.AskInMs);
            if (!watch.Watched()) until = std::min(until, Clock::now() + UnwatchedLook);
            std::unique_lock l(signals->Lock);
            const auto changed = [&] { return signals->Woken || signals->Gone; };
            if (until == Clock::time_point::max()) signals->Changed.wait(l, changed);
            else signals->Changed.wait_until(l, until, changed);
        }
    }
    Answer.Waker()->Clear();
    Answer.Closed();
}

} // namespace fc
