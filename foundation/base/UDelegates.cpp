#include "UDelegates.h"

#include <algorithm>

namespace fc {

void TDelegateListBase::AttachWalker(int* position)
{
    FWalkers.push_back(position);
}

void TDelegateListBase::DetachWalker(int* position)
{
    auto it = std::find(FWalkers.begin(), FWalkers.end(), position);
    if (it != FWalkers.end()) FWalkers.erase(it);
}

void TDelegateListBase::ItemInserted(int index)
{
    for (int* p : FWalkers)
        if (index <= *p) ++*p;
}

void TDelegateListBase::ItemRemoved(int index)
{
    for (int* p : FWalkers)
        if (index <= *p) --*p;
}

void TDelegateListBase::ItemsCleared()
{
    // As if every item were removed one by one: each walk goes back to before the first item.
    for (int* p : FWalkers) *p = -1;
}

} // namespace fc
