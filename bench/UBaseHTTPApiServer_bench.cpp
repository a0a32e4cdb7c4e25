// The work of the session table behind every request of a service: an authenticated request finds its session
// and marks it used, under the table's lock; an opening past the bound lets the chosen session go first. The
// table is full (65,536 sessions) from one address or from many; the openings also tell the heap it holds.
#include "UBaseHTTPApiServer.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <mutex>
#include <string>
#include <vector>

using namespace fc;

namespace {

constexpr int Sessions = 65536;

std::vector<TAdmissionAddress> Owners(int64_t addresses)
{
    std::vector<TAdmissionAddress> owners;
    for (int64_t a = 0; a < addresses; ++a)
        owners.push_back(AdmissionAddressOf("10." + std::to_string(a >> 16) + "." + std::to_string((a >> 8) & 0xFF) +
                                            "." + std::to_string(a & 0xFF)));
    return owners;
}

// A full table of sessions opened by the owners in turn; their IDs.
std::vector<int32_t> Fill(THTTPAuthSessionList& sessions, const std::vector<TAdmissionAddress>& owners)
{
    std::vector<int32_t> ids;
    ids.reserve(Sessions);
    for (size_t i = 0; i < Sessions; ++i) ids.push_back(sessions.CreateSession(owners[i % owners.size()]).ID);
    return ids;
}

// Arg: the addresses the sessions came from. Requests use the sessions in a scattered order.
void BM_AuthenticatedRequest(benchmark::State& state)
{
    THTTPAuthSessionList sessions;
    const std::vector<int32_t> ids = Fill(sessions, Owners(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        next = (next + 40503) % ids.size();
        std::lock_guard g(sessions.Lock);
        THTTPAuthSessionData* session = sessions.FindSession(ids[next]);
        benchmark::DoNotOptimize(session->NOnce.data());
        sessions.Refresh(*session);
    }
}
BENCHMARK(BM_AuthenticatedRequest)->ArgName("addresses")->Arg(1)->Arg(4096);

// Arg: the addresses the sessions came from, the newcomers among them in turn.
void BM_OpeningPastTheBound(benchmark::State& state)
{
    const std::vector<TAdmissionAddress> owners = Owners(state.range(0));
    const size_t heapBefore = ::mallinfo2().uordblks;
    THTTPAuthSessionList sessions;
    Fill(sessions, owners);
    state.counters["table_KiB"] = static_cast<double>(::mallinfo2().uordblks - heapBefore) / 1024;
    size_t next = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sessions.CreateSession(owners[next++ % owners.size()]).ID);
}
BENCHMARK(BM_OpeningPastTheBound)->ArgName("addresses")->Arg(1)->Arg(4096)->Arg(65536);

} // namespace
