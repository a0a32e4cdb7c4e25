#include "UPeerLoad.h"

#include <algorithm>
#include <atomic>

namespace fc {

namespace {

// Unique across threads, so a holder released on another thread never gives back to the wrong load.
std::atomic<uint64_t> gSerials{0};

} // namespace

thread_local TPeerLoad::TState* TPeerLoad::FOpen = nullptr;

TPeerLoad::TPeerLoad(size_t bytes)
{
    if (FOpen) return;
    FState = {PeerLoadAllowance(bytes), 0, 0, gSerials.fetch_add(1, std::memory_order_relaxed) + 1};
    FOpened = true;
    FOpen = &FState;
}

TPeerLoad::TPeerLoad(uint64_t allowance, bool)
{
    FState = {allowance, 0, 0, gSerials.fetch_add(1, std::memory_order_relaxed) + 1};
    FOpened = true;
    FHidden = FOpen;
    FOpen = &FState;
}

TPeerLoad::~TPeerLoad()
{
    if (FOpened) FOpen = FHidden;
}

uint64_t TPeerLoad::Left() { return FOpen ? FOpen->Allowance - FOpen->Used : UINT64_MAX; }

bool TPeerLoad::Charge(uint64_t bytes)
{
    if (!FOpen) return true;
    if (bytes > FOpen->Allowance - FOpen->Used) {
        FOpen->Refused = true;
        return false;
    }
    FOpen->Used += bytes;
    FOpen->Peak = std::max(FOpen->Peak, FOpen->Used);
    return true;
}

bool TPeerLoad::Refused() { return FOpen && FOpen->Refused; }

uint64_t TPeerLoad::Peak() { return FOpen ? FOpen->Peak : 0; }

uint64_t TPeerLoad::Held() { return FOpen ? FOpen->Used : 0; }

void TPeerLoad::Pay(uint64_t bytes)
{
    if (!Charge(bytes)) throw EPeerLoadExceeded();
}

void TPeerCharge::Pay(uint64_t bytes)
{
    TPeerLoad::Pay(bytes);
    if (!TPeerLoad::FOpen) return;
    // A holder outlives the load it charged (a container kept after its frame); it only holds the last one.
    if (FSerial != TPeerLoad::FOpen->Serial) {
        FSerial = TPeerLoad::FOpen->Serial;
        FBytes = 0;
    }
    FBytes += bytes;
}

void TPeerCharge::Release()
{
    TPeerLoad::TState* open = TPeerLoad::FOpen;
    if (open && open->Serial == FSerial) open->Used -= std::min(FBytes, open->Used);
    FSerial = 0;
    FBytes = 0;
}

} // namespace fc
