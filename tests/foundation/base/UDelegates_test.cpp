/*
 * Tests TDelegate, an ordered list of bound methods or plain procedures that rejects duplicates
 * and calls each entry in order on Invoke. The list may change while Invoke or an enumerator is
 * walking it. Each walk in progress, nested ones included, stays in step: it skips no listener
 * still listed and calls none twice. A listener may even free the delegate during a notification,
 * and the walk still finishes.
 */
#include "UDelegates.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace fc;

namespace {

using TNotify = TMethod<void()>;

// A listener that logs its id and then runs an optional action (subscribe, unsubscribe, ...).
struct TListener {
    int Id = 0;
    std::vector<int>* Log = nullptr;
    std::function<void()> Action;

    void OnNotify()
    {
        Log->push_back(Id);
        if (Action) Action();
    }
    void OnOther() {}
    // Binds OnNotify to this object; two bound methods are equal only when both the object and the
    // method match.
    TNotify Method() { return TNotify::Bind<&TListener::OnNotify>(this); }
};

// Four listeners, the first three subscribed.
struct TBoard {
    std::vector<int> Log;
    TListener L[4];
    TDelegate<TNotify> Delegate;

    TBoard()
    {
        // Ids 1 to 4 make the log show which listener ran; L[3] stays out of the list until a
        // test's action adds it.
        for (int i = 0; i < 4; ++i) L[i] = TListener{i + 1, &Log, {}};
        for (int i = 0; i < 3; ++i) Delegate.Add(L[i].Method());
    }
};

// ProcA adds 1 and ProcB adds 10, so a total of 11 means each ran exactly once.
int gProcCalls = 0;
void ProcA() { gProcCalls += 1; }
void ProcB() { gProcCalls += 10; }

} // namespace

TEST(UDelegates, AddInsertRemoveAndIndexOf)
{
    std::vector<int> log;
    TListener a{1, &log, {}}, b{2, &log, {}}, c{3, &log, {}};
    TDelegate<TNotify> d;
    EXPECT_EQ(d.Add(a.Method()), 0);
    EXPECT_EQ(d.Add(b.Method()), 1);
    // Add returns the new index, or -1 when the same object and method are already listed.
    EXPECT_EQ(d.Add(a.Method()), -1);          // duplicate
    EXPECT_EQ(d.Insert(0, b.Method()), -1);    // duplicate
    // An index past the count of 2 appends, so c lands at index 2.
    EXPECT_EQ(d.Insert(7, c.Method()), 2);     // outside: appends
    EXPECT_EQ(d.Count(), 3);
    EXPECT_EQ(d.IndexOf(TNotify::Bind<&TListener::OnNotify>(&c)), 2);
    EXPECT_EQ(d.IndexOf(TNotify::Bind<&TListener::OnOther>(&c)), -1); // another method of the same object

    EXPECT_EQ(d.Remove(a.Method()), 0);
    EXPECT_EQ(d.Remove(a.Method()), -1);
    EXPECT_EQ(d.Insert(0, a.Method()), 0);
    // A negative index also appends, and OnOther of a is no duplicate of OnNotify of a, so it
    // lands at index 3.
    EXPECT_EQ(d.Insert(-1, TNotify::Bind<&TListener::OnOther>(&a)), 3);

    std::vector<void*> order;
    for (TNotify m : d) order.push_back(m.Object());
    EXPECT_EQ(order, (std::vector<void*>{&a, &b, &c, &a}));
}

TEST(UDelegates, PlainProcedures)
{
    TDelegate<void (*)()> d;
    EXPECT_EQ(d.Add(&ProcA), 0);
    EXPECT_EQ(d.Add(&ProcA), -1);
    d.Add(&ProcB);
    gProcCalls = 0;
    d.Invoke();
    EXPECT_EQ(gProcCalls, 11);
    EXPECT_EQ(d.Remove(&ProcA), 0);
    d.Invoke();
    // Only ProcB remains, so the total grows from 11 to 21.
    EXPECT_EQ(gProcCalls, 21);
}

TEST(UDelegates, ChangesDuringNotificationSkipNothingAndRepeatNothing)
{
    struct Case {
        const char* Name;
        int Actor; // index of the listener that acts
        std::function<void(TBoard&)> Action;
        std::vector<int> Calls;
    };
    // An item removed at or before the walk's position shifts nothing that is still ahead. An item
    // inserted at or before that position is not reached in this walk, but one inserted after it
    // is: for list 1, 2, 4, 3 with the walk on 2, it goes on to 4 and then 3.
    const Case cases[] = {
        {"second removes itself", 1, [](TBoard& b) { b.Delegate.Remove(b.L[1].Method()); }, {1, 2, 3}},
        {"second removes the first", 1, [](TBoard& b) { b.Delegate.Remove(b.L[0].Method()); }, {1, 2, 3}},
        {"first removes the third", 0, [](TBoard& b) { b.Delegate.Remove(b.L[2].Method()); }, {1, 2}},
        {"second adds a fourth", 1, [](TBoard& b) { b.Delegate.Add(b.L[3].Method()); }, {1, 2, 3, 4}},
        {"second inserts at the front", 1, [](TBoard& b) { b.Delegate.Insert(0, b.L[3].Method()); }, {1, 2, 3}},
        {"second inserts at its own place", 1, [](TBoard& b) { b.Delegate.Insert(1, b.L[3].Method()); },
         {1, 2, 3}},
        {"second inserts after itself", 1, [](TBoard& b) { b.Delegate.Insert(2, b.L[3].Method()); }, {1, 2, 4, 3}},
        {"first clears the list", 0, [](TBoard& b) { b.Delegate.Clear(); }, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBoard board;
        // The done flag lets each action run only on the actor's first call.
        board.L[c.Actor].Action = [&board, &c, done = false]() mutable {
            if (done) return; // act once
            done = true;
            c.Action(board);
        };
        board.Delegate.Invoke();
        EXPECT_EQ(board.Log, c.Calls);
    }
}

TEST(UDelegates, EveryWalkInProgressIsKeptInStep)
{
    // A listener that starts a second notification: both walks see the removal at their own position.
    TBoard board;
    bool nested = false;
    board.L[1].Action = [&] {
        if (nested) {
            board.Delegate.Remove(board.L[0].Method());
            return;
        }
        nested = true;
        board.Delegate.Invoke();
    };
    board.Delegate.Invoke();
    // Outer: 1, 2 -> inner: 1, 2 (removes 1), 3 -> outer resumes with 3.
    EXPECT_EQ(board.Log, (std::vector<int>{1, 2, 1, 2, 3, 3}));

    // Enumerators driven by hand, one before the first item and one on the second.
    TBoard hand;
    // walking stands on L[1] at index 1. Inserting at 0 shifts it to index 2, and removing it must
    // still leave L[2] as the next item. fresh, which has not moved yet, must see the new front
    // L[3].
    auto fresh = hand.Delegate.GetEnumerator();
    auto walking = hand.Delegate.GetEnumerator();
    ASSERT_TRUE(walking.MoveNext());
    ASSERT_TRUE(walking.MoveNext());
    hand.Delegate.Insert(0, hand.L[3].Method());
    hand.Delegate.Remove(hand.L[1].Method()); // the item walking is on
    ASSERT_TRUE(walking.MoveNext());
    EXPECT_EQ(walking.Current(), hand.L[2].Method());
    EXPECT_FALSE(walking.MoveNext());
    ASSERT_TRUE(fresh.MoveNext());
    EXPECT_EQ(fresh.Current(), hand.L[3].Method());
}

TEST(UDelegates, ListenerMayFreeTheDelegateDuringNotification)
{
    std::vector<int> log;
    TListener a{1, &log, {}}, b{2, &log, {}}, c{3, &log, {}};
    auto d = std::make_unique<TDelegate<TNotify>>();
    d->Add(a.Method());
    d->Add(b.Method());
    d->Add(c.Method());
    // Resetting d destroys the delegate midway through its own Invoke; the expected log shows c is
    // still called afterwards.
    b.Action = [&d] { d.reset(); };
    d->Invoke();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(UDelegates, MethodsAreEqualOnlyForTheSameObjectAndMethod)
{
    TListener x, y;
    EXPECT_EQ(TNotify::Bind<&TListener::OnNotify>(&x), TNotify::Bind<&TListener::OnNotify>(&x));
    EXPECT_NE(TNotify::Bind<&TListener::OnNotify>(&x), TNotify::Bind<&TListener::OnNotify>(&y));
    EXPECT_NE(TNotify::Bind<&TListener::OnNotify>(&x), TNotify::Bind<&TListener::OnOther>(&x));
    // A default-built TMethod converts to false.
    EXPECT_FALSE(static_cast<bool>(TNotify{}));

    struct TSum {
        int Total = 0;
        void Add(int v) { Total += v; }
    } sum;
    TDelegate<TMethod<void(int)>> d;
    d.Add(TMethod<void(int)>::Bind<&TSum::Add>(&sum));
    // Invoke passes its argument to each listener, so 5 plus 2 gives 7.
    d.Invoke(5);
    d.Invoke(2);
    EXPECT_EQ(sum.Total, 7);
}
