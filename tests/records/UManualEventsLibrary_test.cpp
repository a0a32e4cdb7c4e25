/*
 * Tests the manual-event texts. DecodeManualEvents reads a length-prefixed list with a count CO
 * and entries EV1 to EVn into a TManualEventArray, stopping at the first event that fails.
 * DecodeManualEvent reads one event by index, and DecodeManualEventCount reads the raw count. The
 * encoders write the full form, optionally compressed, and a live-view form that carries name and
 * description but no actions. LiveViewManualEvents turns a compressed full text into the live-view
 * text.
 */
#include "UManualEventsLibrary.h"

#include "LegacyTextTestSupport.h"
#include "ListTestSupport.h"
#include "UFuncoes.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

using namespace fc;
using fc::test::L;
using fc::test::Names;

namespace {

String Event(int N, const TStringArray& Fields) { return "EV" + std::to_string(N) + ":" + L(Fields); }

TEventActions Receiving(const String& Users)
{
    TEventActions a;
    a.Receivers.Users = Users;
    return a;
}

// EA carries the actions' byte form as base64, while AC carries the legacy action text with the
// users under AR and USR.
String EA(const String& Users) { return "EA:" + BytesToBase64(Receiving(Users).Serialize()); }
String AC(const String& Users) { return "AC:" + L({"AR:" + L({"USR:" + Users})}); }

} // namespace

// A blank name stops decoding, and names are kept untrimmed. A count beyond the events present
// fills the missing entries with blanks and fails. A count that is no number, or a compressed text
// that does not expand, gives an empty success. In the UTF-16 case, "NO:Pão🚨" is 3 + 3 + 2 = 8
// units and "EV1:8-NO:Pão🚨" is 14.
TEST(ManualEvents, DecodeStopsAtTheFirstEventThatFails)
{
    const struct {
        const char* What;
        String Text;
        bool Decompress;
        bool Result;
        std::vector<String> Names;
    } cases[] = {
        {"two events", L({"CO:2", Event(1, {"NO:Panic", "DE:Button"}), Event(2, {"NO:Fire"})}), false, true,
         {"Panic", "Fire"}},
        {"count 3, events 1 and 2", L({"CO:3", Event(1, {"NO:A"}), Event(2, {"NO:B"})}), false, false, {"A", "B", ""}},
        {"a blank name stops there", L({"CO:3", Event(1, {"NO:A"}), Event(2, {"NO: \t "}), Event(3, {"NO:C"})}), false,
         false, {"A", " \t ", ""}},
        {"names are kept as found", L({"CO:1", Event(1, {"NO: A "})}), false, true, {" A "}},
        {"no count", L({Event(1, {"NO:A"})}), false, true, {}},
        {"count 0", L({"CO:0", Event(1, {"NO:A"})}), false, true, {}},
        {"count that is no number", L({"CO:x", Event(1, {"NO:A"})}), false, true, {}},
        {"negative count", L({"CO:-2", Event(1, {"NO:A"})}), false, false, {}},
        {"count beyond the items present: as many entries", L({"CO:5", Event(1, {"NO:A"})}), false, false,
         {"A", "", "", "", ""}},
        {"count past the ceiling", L({"CO:4097", Event(1, {"NO:A"}), "PAD:" + String(8192, 'x')}), false, false, {}},
        {"count past the bytes of the text", L({"CO:2000000000", Event(1, {"NO:A"})}), false, false, {}},
        {"keys in any case", L({"co:1", "ev1:" + L({"no:A"})}), false, true, {"A"}},
        {"event item with an empty value", L({"CO:1", "EV1:"}), false, false, {""}},
        {"compressed", CompressStringToBase64(L({"CO:1", Event(1, {"NO:Z"})})), true, true, {"Z"}},
        {"compressed text that does not expand", "%%%", true, true, {}},
        {"compressed text read as plain", CompressStringToBase64(L({"CO:1", Event(1, {"NO:Z"})})), false, true, {}},
        // Lengths count UTF-16 code units: ã is one, the siren two.
        {"lengths in UTF-16 units", "4-CO:114-EV1:8-NO:Pão🚨", false, true, {"Pão🚨"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The array starts with five entries, so each result shows how decoding resizes it.
        TManualEventArray events(5);
        EXPECT_EQ(DecodeManualEvents(c.Text, events, c.Decompress), c.Result);
        EXPECT_EQ(Names(events), c.Names);
    }
}

TEST(ManualEvents, ActionsFromTheBytesElseFromTheLegacyText)
{
    const struct {
        const char* What;
        TStringArray Fields;
        const char* Users;
    } cases[] = {
        {"bytes", {"NO:A", EA("from bytes")}, "from bytes"},
        {"bytes win over the legacy text", {"NO:A", AC("legacy"), EA("from bytes")}, "from bytes"},
        {"no EA: the legacy text", {"NO:A", AC("legacy")}, "legacy"},
        {"neither: cleared", {"NO:A"}, ""},
        {"a legacy text that fails does not fail the event",
         {"NO:A", "AC:" + L({"SA:" + L({"AT:1", "DSA:" + L({"CO:1", "REG0:" + L({"NO:P", "TP:x", "ID:1"})})})})}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TManualEvent e;
        e.EventActions.Receivers.Users = "stale";
        // Bytes under EA win over the legacy AC text, and a failing AC text only clears the
        // actions; the event itself still decodes.
        EXPECT_TRUE(DecodeManualEvent(L({"CO:1", Event(1, c.Fields)}), 1, e));
        EXPECT_EQ(e.EventActions.Receivers.Users, c.Users);
    }

    TManualEvent untouched;
    untouched.Name = "kept";
    // Index 2 lies past the count of 1, so the call fails and leaves the event untouched.
    EXPECT_FALSE(DecodeManualEvent(L({"CO:1", Event(1, {"NO:A"})}), 2, untouched));
    EXPECT_EQ(untouched.Name, "kept");
    EXPECT_EQ(DecodeManualEventCount(L({"CO:7", Event(1, {"NO:A"})})), 7);
    // The count comes back raw, negatives included, with no check against the events present.
    EXPECT_EQ(DecodeManualEventCount(L({"CO:-3"})), -3);
}

TEST(ManualEvents, EncodersRoundTripAndTheLiveViewFormCarriesNoActions)
{
    TManualEventArray events(2);
    events[0] = {"Porta", "Abrir portão", Receiving("ana")};
    events[1] = {"Pânico", "", {}};

    // "NO:Porta" is 8 characters and "DE:Abrir portão" is 15, so EV1's value
    // "8-NO:Porta15-DE:Abrir portão" is 28, plus "EV1:" gives 32. The receivers of event 0 are not
    // written.
    EXPECT_EQ(EncodeLiveViewManualEvents(events), "4-CO:232-EV1:8-NO:Porta15-DE:Abrir portão20-EV2:9-NO:Pânico3-DE:");

    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const String text = EncodeManualEvents(events, compress);
        TManualEventArray back;
        ASSERT_TRUE(DecodeManualEvents(text, back, compress));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].Description, "Abrir portão");
        EXPECT_EQ(back[0].EventActions.Serialize(), events[0].EventActions.Serialize());
        EXPECT_EQ(back[1].Name, "Pânico");
        EXPECT_EQ(EncodeManualEvents(back, compress), text);
    }

    EXPECT_EQ(LiveViewManualEvents(EncodeManualEvents(events, true)), EncodeLiveViewManualEvents(events));
    // Entries the decoding did not reach travel empty.
    EXPECT_EQ(LiveViewManualEvents(CompressStringToBase64(L({"CO:2", Event(1, {"NO: "}), Event(2, {"NO:B"})}))),
              "4-CO:215-EV1:4-NO: 3-DE:14-EV2:3-NO:3-DE:");
    TManualEventArray live;
    ASSERT_TRUE(DecodeManualEvents(EncodeLiveViewManualEvents(events), live, false));
    EXPECT_EQ(live[0].EventActions.Receivers.Users, "");
    // An empty array encodes as the count alone.
    EXPECT_EQ(EncodeLiveViewManualEvents({}), "4-CO:0");
}
