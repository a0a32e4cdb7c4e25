/*
 * Checks the bookmark commands and the two records they nest. The bookmark data holds a bookmark,
 * a camera array, lock flags and an expiration; the bookmark record holds the bookmark itself.
 * Edited and Without take a serialized container and remove or replace a single parameter. The
 * case tables use them to feed forms with one damaged field, showing which fields a load requires
 * and which it tolerates.
 */
#include "UBookmarkLibrary.h"

#include "CommParamsTestSupport.h"
#include "RecordFamilySamples.h"

#include <gtest/gtest.h>

using namespace fc;
using namespace fc::test;

namespace {

// The form with one parameter removed, or replaced by what create writes.
template <class F>
TBytes Edited(const TBytes& form, const String& name, F create)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
    // void.
    TCommParams p;
    EXPECT_TRUE(p.Deserialize(form));
    p.DeleteParam(name);
    create(p, name);
    return p.Serialize();
}

TBytes Without(const TBytes& form, const String& name)
{
    return Edited(form, name, [](TCommParams&, const String&) {});
}

} // namespace

TEST(BookmarkLayout, EveryCommandWritesItsLayoutAndComesBackThroughAFrame)
{
    RegisterOnce<RegisterBookmarkCommands>();
    ExpectLayoutsAndRoundTrips(BookmarkSamples());

    TCommCommandSetBookmark set(SampleBookmark());
    // Data is the bookmark data's own container; its Bookmark and Cameras fields are containers in
    // turn, opened by the cases below.
    const TBytes data = InnerBytes(SavedForm(set), "Data");
    const struct {
        const char* What;
        TBytes Form;
        const char* Layout;
    } cases[] = {
        {"bookmark data", data,
         "Bookmark:Bytes Cameras:Bytes LockRecording:Boolean LockRecordingExpirationEnabled:Boolean "
         "LockRecordingExpiration:DateTime LockRecordings:Bytes"},
        // Bookmark dates are DateTimes and the colour an Integer.
        {"bookmark", InnerBytes(data, "Bookmark"),
         "HashCode:String Title:String Color:Integer StartDate:DateTime EndDate:DateTime Remarks:String User:String"},
        {"cameras", InnerBytes(data, "Cameras"), "Count:Integer Item0:String Item1:String"},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout(c.Form), c.Layout) << c.What;

    // The OK flag travels as its name after the message.
    TCommCommandSetBookmarkOK ok(true, "saved");
    TCommParams params;
    ASSERT_TRUE(ok.SaveParams(params));
    EXPECT_EQ(params.ReadStringParam("ErrorMsg"), "saved");
    EXPECT_EQ(params.ReadStringParam("OK"), "True");
}

TEST(Bookmark, DataDecoding)
{
    const TBytes whole = SampleBookmark().Serialize();
    const TBytes bookmark = SampleBookmark().Bookmark.Serialize();
    const struct {
        const char* What;
        TBytes Form;
        bool Ok;
        const char* Title; // what Bookmark.Title holds after the read
    } cases[] = {
        {"whole", whole, true, "Break-in"},
        // The nested bookmark's answer is not consulted.
        {"unreadable bookmark", Edited(whole, "Bookmark", BytesValue({1, 2, 3})), true, "kept"},
        {"bookmark without colour", Edited(whole, "Bookmark", BytesValue(Without(bookmark, "Color"))), true,
         "Break-in"},
        {"unreadable cameras", Edited(whole, "Cameras", BytesValue({7})), true, "Break-in"},
        {"no lock flags", Without(Without(whole, "LockRecording"), "LockRecordingExpirationEnabled"), true,
         "Break-in"},
        {"no expiration", Without(whole, "LockRecordingExpiration"), false, "Break-in"},
        {"expiration as Double",
         Edited(whole, "LockRecordingExpiration", [](TCommParams& p, const String& n) { p.CreateDoubleParam(n, 1); }),
         false, "Break-in"},
        {"not a container", TBytes{1, 2, 3}, false, "kept"},
    };
    // Traced: an unreadable nested bookmark leaves "kept", yet the whole read answers true. A
    // nested record missing its colour still sets the title. A missing or Double expiration fails
    // after the bookmark was read. Bytes that are no container fail before anything is set.
    for (const auto& c : cases) {
        TBookmarkData d;
        // Title starts as "kept" and LockRecording as true, so each case shows whether the nested
        // bookmark was read at all.
        d.Bookmark.Title = "kept";
        d.LockRecording = true;
        EXPECT_EQ(d.Deserialize(c.Form), c.Ok) << c.What;
        EXPECT_EQ(d.Bookmark.Title, c.Title) << c.What;
    }

    TBookmarkData flags;
    flags.LockRecording = true;
    ASSERT_TRUE(flags.Deserialize(Without(whole, "LockRecording")));
    // A missing LockRecording reads as false rather than keeping the preset true.
    EXPECT_FALSE(flags.LockRecording);
}

TEST(Bookmark, BookmarkRecordDecoding)
{
    const TBytes whole = SampleBookmark().Bookmark.Serialize();
    const struct {
        const char* What;
        TBytes Form;
        bool Ok;
    } cases[] = {
        {"whole", whole, true},
        {"no title", Without(whole, "Title"), true},
        {"no user", Without(whole, "User"), true},
        {"no colour", Without(whole, "Color"), false},
        {"colour as text", Edited(whole, "Color", [](TCommParams& p, const String& n) { p.CreateStringParam(n, "1"); }),
         false},
        {"no start", Without(whole, "StartDate"), false},
        {"end as Double", Edited(whole, "EndDate", [](TCommParams& p, const String& n) { p.CreateDoubleParam(n, 1); }),
         false},
        {"not a container", TBytes{0xFF}, false},
    };
    for (const auto& c : cases) {
        TBookmarkDBData d;
        // Colour and start date are required, and colour or end date in the wrong kind fails;
        // title and user may be absent.
        EXPECT_EQ(d.Deserialize(c.Form), c.Ok) << c.What;
    }
    TBookmarkDBData back;
    ASSERT_TRUE(back.Deserialize(whole));
    // The colour reads back as an unsigned integer and the start date as its Double value.
    EXPECT_EQ(back.Color, 0x00FF8040u);
    EXPECT_EQ(back.StartDate, 46000.25);
}

TEST(BookmarkCommands, LoadsThatFail)
{
    RegisterOnce<RegisterBookmarkCommands>();
    // A Count of a billion in the cameras array, which the load must refuse.
    TCommParams huge;
    huge.CreateIntegerParam("Count", 1000000000);
    const TBytes hugeArray = huge.Serialize();
    // DelBookmark accepts a missing HashCode or RemoveRecordingLocks, but not a cameras array that
    // is too large or not a container. An unknown RegistrationError name still loads.
    ExpectLoads(BookmarkSamples(), {
        {"TCommCommandSetBookmark", DropParam("Data"), false},
        {"TCommCommandSetBookmark",
         SetParam("Data", [](TCommParams& p, const String& n) { p.CreateBytesParam(n, TBytes{1}); }), false},
        {"TCommCommandDelBookmark", DropParam("HashCode"), true},
        {"TCommCommandDelBookmark", DropParam("RemoveRecordingLocks"), true},
        {"TCommCommandDelBookmark",
         SetParam("Cameras", [=](TCommParams& p, const String& n) { p.CreateBytesParam(n, hugeArray); }), false},
        {"TCommCommandDelBookmark",
         SetParam("Cameras", [](TCommParams& p, const String& n) { p.CreateBytesParam(n, TBytes{5, 5}); }), false},
        {"TCommCommandDelBookmarkOK",
         SetParam("RegistrationError", [](TCommParams& p, const String& n) { p.CreateStringParam(n, "reNope"); }),
         true},
    });
}
