/*
 * Keeps a process-wide list of VCA engine IDs, guarded by FLock, that refuses duplicates and hands
 * out the lowest unused ID.
 */
#include "UTAnalyticsEngineVCA.h"

#include "ULibrary.h"

namespace fc {

namespace {
std::unique_ptr<TAnalyticsEngineVCAIDList> GAnalyticsEngineVCAIDs;
}

int TAnalyticsEngineVCAIDList::Add(const int32_t& Data)
{
    std::lock_guard guard(FLock);
    // A duplicate ID answers -1 and adds nothing.
    if (Locate(Data) >= 0) return -1;
    return TSimpleDataList<int32_t>::Add(Data);
}

int TAnalyticsEngineVCAIDList::Locate(int32_t ID) const
{
    // Locked so a scan never meets an append of another thread's Add.
    std::lock_guard guard(FLock);
    return LinearSearch(ID, [](int32_t Item, int32_t Key) { return Item == Key; });
}

bool TAnalyticsEngineVCAIDList::Remove(int32_t ID)
{
    std::lock_guard guard(FLock);
    const int index = Locate(ID);
    if (index < 0) return false;
    Delete(index);
    return true;
}

int32_t TAnalyticsEngineVCAIDList::GetFreeID() const
{
    std::lock_guard guard(FLock);
    // Finds the lowest unused ID: with 0, 1 and 3 held, the loop answers 2. The ID is not reserved
    // until Add claims it.
    int32_t id = 0;
    while (Locate(id) >= 0) ++id;
    return id;
}

TAnalyticsEngineVCAIDList* AnalyticsEngineVCAIDs()
{
    return GAnalyticsEngineVCAIDs.get();
}

void InitTAnalyticsEngineVCAUnit()
{
    RegisterStartProc([] { GAnalyticsEngineVCAIDs = std::make_unique<TAnalyticsEngineVCAIDList>(); });
    // Released first so that AnalyticsEngineVCAIDs() is null while the list is destroyed.
    RegisterStopProc([] { std::unique_ptr<TAnalyticsEngineVCAIDList>(GAnalyticsEngineVCAIDs.release()).reset(); });
}

} // namespace fc
