/*
 * Keeps the process-wide start and stop procedure lists behind one mutex, handing out copies so
 * callers run them without holding the lock.
 */
#include "ULibrary.h"

#include <deque>
#include <mutex>

namespace fc {
namespace {

struct TProcLists {
    std::mutex Lock;
    std::vector<TStartStopProc> Start;
    std::deque<TStartStopProc> Stop;
};

// Built on first use, so units registering from their static initialisers find it ready.
TProcLists& Lists()
{
    static TProcLists lists;
    return lists;
}

} // namespace

void RegisterStartProc(TStartStopProc proc)
{
    auto& l = Lists();
    std::lock_guard g(l.Lock);
    l.Start.push_back(std::move(proc));
}

void RegisterStopProc(TStartStopProc proc)
{
    auto& l = Lists();
    std::lock_guard g(l.Lock);
    l.Stop.push_front(std::move(proc));
}

std::vector<TStartStopProc> StartProcs()
{
    auto& l = Lists();
    std::lock_guard g(l.Lock);
    return l.Start;
}

std::vector<TStartStopProc> StopProcs()
{
    auto& l = Lists();
    std::lock_guard g(l.Lock);
    // The deque's front-first order is copied out as it is.
    return {l.Stop.begin(), l.Stop.end()};
}

void ClearStartStopProcs()
{
    auto& l = Lists();
    std::lock_guard g(l.Lock);
    l.Start.clear();
    l.Stop.clear();
}

} // namespace fc
