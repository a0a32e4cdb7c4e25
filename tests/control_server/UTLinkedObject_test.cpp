#include "UTLinkedObject.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace fc {
namespace {

// Records who told it to unlink, and links back so both sides see each other.
class TProbe : public TLinkedObject {
public:
    explicit TProbe(std::vector<TLinkedObject*>* log = nullptr, bool throws = false) : Log(log), Throws(throws) {}
    void UnlinkObject(TLinkedObject* item) override
    {
        if (Log) Log->push_back(this);
        TLinkedObject::UnlinkObject(item);
        if (Throws) throw std::runtime_error("refused");
    }
    std::vector<TLinkedObject*>* Log;
    bool Throws;
};

} // namespace

TEST(LinkedObject, UnlinkOneOrAllLastToFirst)
{
    std::vector<TLinkedObject*> log;
    TProbe a(&log), b(&log, true), c(&log);
    {
        TProbe owner;
        for (TProbe* p : {&a, &b, &c}) {
            owner.LinkObject(p);
            p->LinkObject(&owner);
        }
        owner.LinkObject(&a); // already linked
        EXPECT_EQ(owner.LinkCount(), 3);

        owner.SendUnlinkMessage(&b); // b's failure is swallowed
        EXPECT_EQ(log, std::vector<TLinkedObject*>{&b});
        EXPECT_EQ(owner.LinkCount(), 2);
        EXPECT_EQ(b.LinkCount(), 0);
        TProbe stranger;
        owner.SendUnlinkMessage(&stranger); // not linked: nothing happens
        EXPECT_EQ(log.size(), 1u);
        log.clear();
    } // the owner's end tells the rest, last first
    EXPECT_EQ(log, (std::vector<TLinkedObject*>{&c, &a}));
    EXPECT_EQ(a.LinkCount(), 0);
    EXPECT_EQ(c.LinkCount(), 0);
}

} // namespace fc
