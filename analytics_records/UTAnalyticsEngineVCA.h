// The VCA engine's data (its settings with the picture size and depth) and the process-wide list of the
// identifiers VCA sessions have taken.
#pragma once

#include "UAnalyticsEngine.h"
#include "UListsLibrary.h"

#include <mutex>

namespace fc {

class TAnalyticsEngineConfigurationDataVCA
    : public TAnalyticsEngineConfigurationDataOf<TAnalyticsEngineConfigurationDataVCA, TAnalyticsConfigurationDataVCA,
                                                 UAnalyticsTypes::atVCA> {
    FC_CLASS(TAnalyticsEngineConfigurationDataVCA, TAnalyticsEngineConfigurationData)
};

// Identifiers, each held once. Every operation takes the list's lock; a caller may hold it around several with
// Lock and Unlock, and the holder may enter it again.
class TAnalyticsEngineVCAIDList : public TSimpleDataList<int32_t> {
public:
    // The index the identifier was appended at, or -1 when it is already held.
    int Add(const int32_t& Data) override;
    // The first index holding ID, or -1.
    int Locate(int32_t ID) const;
    // Deletes ID when held; whether it was.
    bool Remove(int32_t ID);
    // The smallest identifier from 0 that is not held.
    int32_t GetFreeID() const;
    void Lock() const { FLock.lock(); }
    void Unlock() const { FLock.unlock(); }

private:
    mutable std::recursive_mutex FLock;
};

// The list; none before the start procedures and after the stop procedures.
TAnalyticsEngineVCAIDList* AnalyticsEngineVCAIDs();
// Registers the start procedure that creates the list and the stop procedure that frees it.
void InitTAnalyticsEngineVCAUnit();

} // namespace fc
