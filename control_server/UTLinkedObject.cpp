/*
 * Keeps a list of objects linked to this one, ignoring nulls and duplicates. SendUnlinkMessage
 * tells one listed object, or all of them, to drop this object through their virtual UnlinkObject.
 * The destructor sends it to all.
 */
#include "UTLinkedObject.h"

#include <algorithm>

namespace fc {

TLinkedObject::~TLinkedObject()
{
    // Called with no item, so every linked object is told before this object goes.
    SendUnlinkMessage(nullptr);
}

void TLinkedObject::LinkObject(TLinkedObject* item)
{
    if (item && std::find(FLinks.begin(), FLinks.end(), item) == FLinks.end()) FLinks.push_back(item);
}

void TLinkedObject::UnlinkObject(TLinkedObject* item)
{
    auto it = std::find(FLinks.begin(), FLinks.end(), item);
    if (it != FLinks.end()) FLinks.erase(it);
}

void TLinkedObject::ObjectMessage(TLinkedObject* sender, int message)
{
    (void)sender;
    (void)message;
}

void TLinkedObject::SendUnlinkMessage(TLinkedObject* item)
{
    if (item) {
        auto it = std::find(FLinks.begin(), FLinks.end(), item);
        if (it == FLinks.end()) return;
        FLinks.erase(it);
        try {
            // The item's own, possibly overridden, UnlinkObject removes this object from its list.
            item->UnlinkObject(this);
        } catch (...) {
        }
        return;
    }
    // Taken out first, so an object that unlinks itself from us meanwhile finds nothing to remove.
    std::vector<TLinkedObject*> links;
    links.swap(FLinks);
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        try {
            (*it)->UnlinkObject(this);
        } catch (...) {
        }
    }
}

} // namespace fc
