/*
 * Holds the process-wide TTrafego behind a pointer. Socket threads reach it under the shared side
 * of a lock, while the start and stop procedures replace it under the exclusive side. An addition
 * therefore either lands in the live object or is dropped.
 */
#include "UTTrafego.h"

#include "ULibrary.h"

#include <memory>
#include <shared_mutex>

namespace fc {
namespace {

// Socket threads add under the shared side, so they only contend on the counters' own lock; the
// start and stop procedures swap the object under the exclusive side.
std::shared_mutex gTrafegoRefLock;
// Null before the start procedure and after the stop procedure; WithTrafego then calls nothing.
std::unique_ptr<TTrafego> gTrafego;

template <class F>
void WithTrafego(F&& f)
{
    // The shared lock is held for the whole callback, so the stop procedure cannot free the object
    // while a caller is inside it.
    std::shared_lock g(gTrafegoRefLock);
    if (gTrafego) f(*gTrafego);
}

} // namespace

void TTrafego::IncInputTraffic(int32_t Amount)
{
    // Checked before the cast, which would otherwise turn -1 into 4294967295.
    if (Amount < 0) return;
    std::lock_guard g(Lock);
    Input.AddTraffic(static_cast<uint32_t>(Amount));
}

void TTrafego::IncOutputTraffic(int32_t Amount)
{
    if (Amount < 0) return;
    std::lock_guard g(Lock);
    Output.AddTraffic(static_cast<uint32_t>(Amount));
}

uint64_t TTrafego::InputTotal() const
{
    std::lock_guard g(Lock);
    return Input.Total();
}

uint64_t TTrafego::OutputTotal() const
{
    std::lock_guard g(Lock);
    return Output.Total();
}

void AddProcessInputTraffic(int32_t Amount)
{
    WithTrafego([Amount](TTrafego& t) { t.IncInputTraffic(Amount); });
}

void AddProcessOutputTraffic(int32_t Amount)
{
    WithTrafego([Amount](TTrafego& t) { t.IncOutputTraffic(Amount); });
}

bool ProcessTrafficTotals(uint64_t& InputTotal, uint64_t& OutputTotal)
{
    // Set first because the callback does not run when no object exists, leaving both totals at 0.
    InputTotal = OutputTotal = 0;
    bool exists = false;
    WithTrafego([&](TTrafego& t) {
        InputTotal = t.InputTotal();
        OutputTotal = t.OutputTotal();
        exists = true;
    });
    return exists;
}

void InitUTTrafego()
{
    RegisterStartProc([] {
        // Built before the lock is taken, so the exclusive hold covers only the swap.
        auto created = std::make_unique<TTrafego>();
        std::unique_lock g(gTrafegoRefLock);
        gTrafego = std::move(created);
    });
    RegisterStopProc([] {
        // The moved-out object is destroyed when the lambda ends, after the inner block has
        // released the lock, so readers never wait on its destruction.
        std::unique_ptr<TTrafego> old;
        {
            std::unique_lock g(gTrafegoRefLock);
            old = std::move(gTrafego);
        }
    });
}

} // namespace fc
