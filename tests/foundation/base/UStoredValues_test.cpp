/*
 * One Visit function lists every field of TRecord, and that same list drives two forms: a
 * TRegistryFormWriter, which turns a record into a registry form, and a TRegistryFormReader, which
 * fills a record from the store and gathers each value it could not take into a TStoreReading. The
 * fixture points the process-wide registry store at a file in a temporary folder. Each test writes
 * the whole Sample, overwrites one value with a bad one, then checks what the read reports and
 * what a later write keeps.
 */
#include "UStoredValues.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <functional>

namespace fc::storedvaluestest {

constexpr THive LM = THive::LocalMachine;
const String Root = "Software\\Stored Values Test";

enum TMode { mdOff = 0, mdOn = 1 };

// One record of every field kind, visited as a service's configuration is.
struct TRecord {
    String Text = "text";
    int32_t Port = 80;
    bool Flag = true;
    double Ratio = 0.5;
    float Angle = 1.25f;
    TBytes Blob{1, 2};
    TMode Mode = mdOn;
    String Secret = "hidden";
    bool operator==(const TRecord&) const = default;
};

// Accepts 1 through 65535 by returning an empty string and otherwise returns the reason, so a
// stored 0 is refused with "not a port" while 80 and 8080 pass.
struct TPortCheck {
    String operator()(int32_t p) const { return p >= 1 && p <= 65535 ? String() : "not a port"; }
};

// Templated on the record type so the writer can visit a const record and the reader a mutable
// one; an empty section puts the value on Root itself, and Secret marks a value whose content is
// never shown.
template <class D, class V>
void Visit(D& r, V& form)
{
    form.Value("A", "Text", r.Text);
    form.Value("A", "Port", r.Port, TPortCheck{});
    form.Value("A", "Flag", r.Flag);
    form.Value("B", "Ratio", r.Ratio);
    form.Value("B", "Angle", r.Angle);
    form.Value("B", "Blob", r.Blob);
    form.Value("", "Mode", r.Mode);
    form.Secret("", "Secret", r.Secret);
}

TRegistryForm FormOf(const TRecord& r)
{
    TRegistryFormWriter form(Root);
    Visit(r, form);
    return form.Form;
}

class StoredValues : public ::testing::Test {
protected:
    // Clearing the path in the destructor keeps the process-wide store from pointing at this
    // test's file once the test ends.
    StoredValues() { Store.SetPath(Dir.Path + "/reg.db"); }
    ~StoredValues() override { Store.SetPath({}); }

    TStoreReading Read(TRecord& r)
    {
        // Resetting to the defaults first makes any field the reader does not take show its
        // default afterwards.
        r = TRecord{};
        TStoreReading reading;
        TRegistryFormReader form(Store, LM, Root, reading);
        Visit(r, form);
        return reading;
    }

    test::TTempDir Dir{"storedvalues"};
    TRegistryStore& Store = TRegistryStore::Default();
};

TRecord Sample()
{
    // The Mode of 7 lies outside the enumerators and still round-trips, so the stored dword is not
    // limited to them.
    return {"other", 8080, false, -2.75, 3.5f, {9, 8, 7}, static_cast<TMode>(7), "s3cret"};
}

// Every kind round-trips; a value of another kind or that its check refuses leaves its field as it was and is
// named with what is stored (a secret by its type alone).
TEST_F(StoredValues, EachKindIsTakenOrNamedWithWhatIsStored)
{
    ASSERT_TRUE(WriteRegistryForm(Store, LM, FormOf(Sample())));
    TRecord r;
    TStoreReading reading = Read(r);
    EXPECT_FALSE(reading.Failed());
    EXPECT_TRUE(reading.Unread.empty());
    EXPECT_EQ(r, Sample());

    // Shown is how the stored value appears in the report, with a secret's content left out;
    // Reason only needs to appear somewhere within the report's reason.
    const struct {
        const char* Section;
        const char* Name;
        uint32_t Type;
        TBytes Data;
        const char* Shown;
        const char* Reason;
    } cases[] = {
        {"A", "Text", REG_DWORD, DWordData(3), "dword 3", "a dword of 4 bytes where a text belongs"},
        {"A", "Port", REG_DWORD, DWordData(0), "dword 0", "not a port"},
        {"A", "Port", REG_SZ, {'8', '0'}, "sz \"80\"", "a sz of 2 bytes where a dword belongs"},
        {"A", "Flag", REG_QWORD, QWordData(1), "qword 1", "a qword of 8 bytes where a dword of 1 or 0 belongs"},
        {"B", "Ratio", REG_BINARY, {1, 2, 3, 4}, "binary 01020304", "a binary of 4 bytes where a binary of 8 bytes belongs"},
        {"B", "Angle", REG_DWORD, DWordData(1), "dword 1", "where a binary of 8 bytes belongs"},
        {"B", "Blob", REG_SZ, {}, "sz \"\"", "where a binary belongs"},
        {"", "Mode", REG_BINARY, {}, "binary (empty)", "where a dword belongs"},
        {"", "Secret", REG_DWORD, DWordData(1234), "dword", "where a text belongs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rewriting the whole sample each round leaves exactly one bad value in the store at a
        // time.
        ASSERT_TRUE(WriteRegistryForm(Store, LM, FormOf(Sample())));
        const String key = *c.Section ? Root + "\\" + c.Section : Root;
        ASSERT_TRUE(Store.WriteValue(LM, key, c.Name, c.Type, c.Data));
        reading = Read(r);
        ASSERT_EQ(reading.Unread.size(), 1u);
        const TUnreadValue& u = reading.Unread[0];
        EXPECT_EQ(u.Key, key);
        EXPECT_EQ(u.Name, c.Name);
        EXPECT_EQ(u.Shown, c.Shown);
        EXPECT_NE(u.Reason.find(c.Reason), String::npos) << u.Reason;
        // That field alone keeps its default.
        const TRegistryForm got = FormOf(r), want = FormOf(Sample()), plain = FormOf(TRecord{});
        // Entries line up by index because every form is built in the same Visit order.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].Value.Data, got[i].Value.Name == c.Name ? plain[i].Value.Data : want[i].Value.Data)
                << got[i].Value.Name;
    }
}

// A change writes every value as it is served, the default in place of one that could not be read included; an
// unread secret alone stays as stored, unless the change names it on purpose.
TEST_F(StoredValues, AChangeStoresWhatIsServedButKeepsAnUnreadSecret)
{
    const struct {
        const char* Name;
        const char* Section; // where the bad value is stored
        const char* Value;
        std::function<void(TRecord&)> Change;
        std::vector<String> Forced;
        bool Kept;
    } cases[] = {
        {"another field changed", "A", "Port", [](TRecord& r) { r.Text = "changed"; }, {}, false},
        {"its field set to the default's value", "A", "Port", [](TRecord& r) { r.Port = TRecord{}.Port; }, {}, false},
        {"its field set", "A", "Port", [](TRecord& r) { r.Port = 8443; }, {}, false},
        {"a secret, another field changed", "", "Secret", [](TRecord& r) { r.Text = "changed"; }, {}, true},
        {"a secret named on purpose", "", "Secret", [](TRecord& r) { r.Secret = "new"; }, {"Secret"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteRegistryForm(Store, LM, FormOf(Sample())));
        const String key = *c.Section ? Root + "\\" + c.Section : Root;
        // A dword of 0 is bad in both ways used here: Port's check refuses it, and Secret expects
        // text.
        ASSERT_TRUE(Store.WriteValue(LM, key, c.Value, REG_DWORD, DWordData(0)));
        TRecord served;
        const TStoreReading reading = Read(served);
        ASSERT_EQ(reading.Unread.size(), 1u);
        TRecord next = served;
        c.Change(next);
        // UnreadKept keeps only an unread secret that Forced does not name, so only the fourth
        // case keeps one value.
        const std::vector<TUnreadValue> kept = UnreadKept(reading.Unread, c.Forced);
        EXPECT_EQ(kept.size(), c.Kept ? 1u : 0u);
        // The kept value is passed along so the write leaves it as stored instead of replacing it
        // with the served default.
        ASSERT_TRUE(WriteRegistryForm(Store, LM, FormOf(next), kept));
        TRecord back;
        const TStoreReading again = Read(back);
        EXPECT_EQ(again.Unread.size(), c.Kept ? 1u : 0u);
        if (c.Kept) {
            const auto stored = Store.ReadValue(LM, key, c.Value);
            ASSERT_TRUE(stored);
            EXPECT_EQ(DWordOf(*stored), 0u);
            // The unread secret was served as its default, so the record's secret is taken from
            // next before the records are compared.
            back.Secret = next.Secret;
        }
        // What was served (and changed) is what is stored now.
        EXPECT_EQ(back, next);
    }
}

} // namespace fc::storedvaluestest
