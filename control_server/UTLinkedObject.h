// The root of objects that other objects may link to: each keeps the list of objects linked to it and, when
// it goes, tells every one of them to drop it.
#pragma once

#include <vector>

namespace fc {

class TLinkedObject {
public:
    TLinkedObject() = default;
    virtual ~TLinkedObject();
    TLinkedObject(const TLinkedObject&) = delete;
    TLinkedObject& operator=(const TLinkedObject&) = delete;

    // ---- Links
    void LinkObject(TLinkedObject* item);
    // Removes the item from this object's list.
    virtual void UnlinkObject(TLinkedObject* item);
    // A message from a linked object; the base ignores it.
    virtual void ObjectMessage(TLinkedObject* sender, int message);
    // With an item in the list: tells it to drop this object and removes it. With none: tells every linked
    // object, last to first, then empties the list. A linked object's failure is swallowed.
    void SendUnlinkMessage(TLinkedObject* item = nullptr);

    int LinkCount() const { return static_cast<int>(FLinks.size()); }

private:
    std::vector<TLinkedObject*> FLinks;
};

} // namespace fc
