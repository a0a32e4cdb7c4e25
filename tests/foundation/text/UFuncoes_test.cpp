/*
 * Tests for the general helpers in UFuncoes: single-byte ANSI and UTF-16 conversions, case-folding
 * comparisons, text key pieces and hashes, date-time serial encoding and text formats, wrapping
 * tick counters, GUID text and secure random filling. Dates are doubles whose integer part counts
 * days and whose fraction is the time of day. The known-serial cases fix the epoch and the range
 * from year 1 to 9999. Two local helpers support the tests: IsRegistryGuid checks GUID shape and
 * At builds serials from parts.
 */
#include "UFuncoes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace fc;

namespace {

// One millisecond as a fraction of a day. Tests add multiples of it to probe rounding below a
// millisecond.
constexpr double kMsInDays = 1.0 / 86400000.0;

// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" with upper-case hexadecimal, version 4 and variant 8 to B.
bool IsRegistryGuid(const String& G)
{
    // There are 38 characters: 32 hex digits, 4 dashes and two braces. Inside the braces, indices
    // 9, 14, 19 and 24 are dashes. Index 15 holds the version digit and index 20 the variant
    // digit.
    if (G.size() != 38 || G.front() != '{' || G.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = G[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return G[15] == '4' && String("89AB").find(G[20]) != String::npos;
}

TDateTime At(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int Ms = 0)
{
    // Omitted time parts default to zero. Invalid parts throw EConvertError, as
    // InvalidPartsAreRefused shows.
    return EncodeDateTime(Y, M, D, H, N, S, Ms);
}

} // namespace

// ---- Text encodings ----

TEST(UFuncoesAnsi, Windows1252RoundTrips)
{
    // Each case pairs UTF-8 text with its single-byte form, and both directions are checked
    // against the same pair.
    const struct {
        const char* Utf8;
        const char* Ansi;
    } cases[] = {
        {"ABC xyz 09", "ABC xyz 09"},
        {"é", "\xE9"},
        {"€", "\x80"},
        {"ação", "a\xE7\xE3o"},
        {"Ÿ", "\x9F"},
        {"‰ – ™", "\x89 \x96 \x99"},
        {"ÿ", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Utf8);
        EXPECT_EQ(StringToAnsi(c.Utf8), AnsiString(c.Ansi));
        EXPECT_EQ(AnsiToString(AnsiString(c.Ansi)), c.Utf8);
    }
}

TEST(UFuncoesAnsi, EveryByteSurvivesTheRoundTrip)
{
    // Byte 0 is left out. Every other byte value has to come back unchanged after a trip through
    // UTF-8.
    for (int b = 1; b < 256; ++b) {
        const AnsiString ansi(1, static_cast<char>(b));
        EXPECT_EQ(StringToAnsi(AnsiToString(ansi)), ansi) << "byte " << b;
    }
}

TEST(UFuncoesAnsi, UnmappableCharactersBecomeQuestionMarks)
{
    // Each code point that cannot be mapped becomes exactly one '?'. Each invalid or truncated
    // UTF-8 sequence does too.
    const struct {
        const char* Utf8;
        const char* Ansi;
    } cases[] = {
        {"Ā", "?"},            // Latin Extended-A outside the code page
        {"日本", "??"},
        {"x😀y", "x?y"},       // one mark per character, not per UTF-16 unit
        {"a\xFF" "b", "a?b"},  // invalid UTF-8 byte
        {"\xC3", "?"},         // truncated sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ansi);
        EXPECT_EQ(StringToAnsi(c.Utf8), AnsiString(c.Ansi));
    }
}

TEST(UFuncoesUtf16, ConvertsBothWaysAndReplacesMalformedInput)
{
    // A character beyond the 16-bit range becomes a surrogate pair. Malformed UTF-8 yields one
    // U+FFFD per bad byte, so the 2-byte overlong form gives two and the 3-byte encoded surrogate
    // gives three. A lone UTF-16 surrogate becomes the 3-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("a€"), std::u16string(u"a\u20AC"));
    EXPECT_EQ(Utf8ToUtf16("😀"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xDE00"), "😀");
    EXPECT_EQ(Utf8ToUtf16("\xFF" "a"), std::u16string(u"\xFFFD" "a"));
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::u16string(u"\xFFFD\xFFFD"));   // overlong form
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), std::u16string(u"\xFFFD\xFFFD\xFFFD"));  // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

    // Long texts, with characters of every width across the edges of the blocks the conversions write.
    String mixed;
    // The 3000 characters cycle through widths of 1, 2, 3 and 4 UTF-8 bytes, giving 750 of each.
    for (int i = 0; i < 3000; ++i) mixed += i % 4 == 0 ? "a" : i % 4 == 1 ? "é" : i % 4 == 2 ? "€" : "😀";
    const std::u16string units = Utf8ToUtf16(mixed);
    // In UTF-16 each group of four is 1 + 1 + 1 + 2 = 5 units, so 750 groups give 3750 units.
    EXPECT_EQ(units.size(), 750u * 5);
    EXPECT_EQ(Utf16ToUtf8(units), mixed);
    // A bad byte that comes after a long valid run must still become U+FFFD.
    EXPECT_EQ(Utf8ToUtf16(String(5000, 'x') + "\xFF"), std::u16string(5000, u'x') + u"\xFFFD");
    // Growing the run from 0 to 2099 moves the 4-byte character across every offset. Wherever a
    // block edge falls, it must split a sequence somewhere in this range.
    for (size_t run = 0; run < 2100; ++run) {
        const String text = String(run, 'x') + "😀" + String(run % 5, 'y') + "é";
        ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << run;
    }
}

// ---- Comparison and hashing ----

TEST(UFuncoesCompare, TextEqualsFoldsCaseBeyondAscii)
{
    // Each case is checked both ways for TextEquals. CompareTextIgnoringCase must also give zero
    // exactly for equal pairs and be antisymmetric. Folding covers Cyrillic and accented Latin but
    // strips no accents ("e" vs "é"), and distinct invalid bytes never compare equal.
    const struct {
        const char* A;
        const char* B;
        bool Equal;
    } cases[] = {
        {"", "", true},
        {"Port", "PORT", true},
        {"ação", "AÇÃO", true},
        {"é", "É", true},
        {"Жук", "жУК", true},
        {"Port", "Ports", false},
        {"Port", "", false},
        {"a\xFF", "a\xFE", false},  // distinct invalid bytes stay distinct
        {"e", "é", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " | " + c.B);
        EXPECT_EQ(TextEquals(c.A, c.B), c.Equal);
        EXPECT_EQ(TextEquals(c.B, c.A), c.Equal);
        EXPECT_EQ(CompareTextIgnoringCase(c.A, c.B) == 0, c.Equal);
        EXPECT_EQ(CompareTextIgnoringCase(c.A, c.B), -CompareTextIgnoringCase(c.B, c.A));
    }
}

TEST(UFuncoesCompare, CompareTextIgnoringCaseOrdersByFoldedCodePoints)
{
    // Only the sign of the result is checked, since the magnitude is free.
    const struct {
        const char* A;
        const char* B;
        int Sign;
    } cases[] = {
        {"abc", "ABD", -1},
        {"Câmera", "CÂMERA 2", -1},  // a prefix comes first
        {"Ébano", "ezra", 1},        // folded é (U+00E9) sorts after every ASCII letter
        {"zebra", "Ábaco", -1},
        {"Жук", "ЖУК", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " | " + c.B);
        const int r = CompareTextIgnoringCase(c.A, c.B);
        EXPECT_EQ((r > 0) - (r < 0), c.Sign);
    }
}

// Comparing two texts' key pieces in turn gives the comparison's own order, for every pair of a set that holds
// the cases the pieces could get wrong: a piece's exact end, one text the start of another, a NUL inside (which
// reads as the padding past an end), case that folds and case that does not, accents, broken UTF-8.
TEST(UFuncoesCompare, KeyPiecesOrderTextsAsTheirComparisons)
{
    // Each text is compared with every text in the list, itself included.
    const std::vector<std::string> texts = {
        "", std::string(1, '\0'), std::string("a\0", 2), "a", "A", "ab", "abcdefg", "abcdefgh", "ABCDEFGH",
        "abcdefghi", std::string("abcdefgh\0", 9), "abcdefgh\x01", "abcdefghabcdefgh", "abcdefghABCDEFGH0",
        "[", "{", "_", "z", "Z", "é", "É", "e\xCC\x81", "Ébano", "ezra", "ação", "AÇÃO", "aça", "Жук", "жУК", "ЖУКИ",
        "ǅ", "ǆ", "Ǆ", "ß", "ẞ", "a\xFF", "a\xFE", "\xC3", "\xF4\x90\x80\x80", "\xEF\xBF\xBD", "日本語テキスト",
        "12345678", "123456789", "1234567", "00000000", "99999999"};
    const struct {
        const char* Name;
        // Read returns the piece at the index and moves the index past it.
        TTextKeyPiece (*Read)(std::string_view, size_t&);
        int (*Compare)(const std::string&, const std::string&);
    } orders[] = {
        {"A to Z", TextKeyPieceAZ, [](const std::string& a, const std::string& b) { return CompareTextAZ(a, b); }},
        {"folded", TextKeyPieceFolded,
         [](const std::string& a, const std::string& b) { return CompareTextIgnoringCase(a, b); }},
    };
    for (const auto& order : orders) {
        // Pieces are compared by Value and then by Units. The loop stops at the first difference
        // or at a matching piece whose Units is not kTextKeyMore, which marks a text's last piece.
        // Two texts are equal only when both end on the same final piece.
        auto byPieces = [&](const std::string& a, const std::string& b) {
            size_t i = 0, j = 0;
            while (true) {
                const TTextKeyPiece x = order.Read(a, i), y = order.Read(b, j);
                if (x.Value != y.Value) return x.Value < y.Value ? -1 : 1;
                if (x.Units != y.Units) return x.Units < y.Units ? -1 : 1;
                if (x.Units != kTextKeyMore) return 0;
            }
        };
        for (const auto& a : texts)
            for (const auto& b : texts) {
                SCOPED_TRACE(std::string(order.Name) + ": " + a + " | " + b);
                const int expected = order.Compare(a, b);
                // The expected result is reduced to -1, 0 or 1 because the comparison may return
                // any magnitude.
                EXPECT_EQ(byPieces(a, b), (expected > 0) - (expected < 0));
            }
    }
}

TEST(UFuncoesCompare, SameTextOrBothNilFoldsOnlyAtoZ)
{
    // Only A to Z fold here. Accented letters must match exactly, and an empty text equals only an
    // empty text.
    const struct {
        const char* A;
        const char* B;
        bool Equal;
    } cases[] = {
        {"", "", true},
        {"a", "", false},
        {"", "a", false},
        {"Port", "pORT", true},
        {"é", "É", false},
        {"ab", "abc", false},
        {"a[", "A{", false},  // '[' and '{' are 32 apart but not letters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " | " + c.B);
        EXPECT_EQ(SameTextOrBothNil(c.A, c.B), c.Equal);
    }
}

// The hash of the parameter index and the dictionaries: equal for keys equal but for the case of A to Z, and
// apart for keys that differ, however little (lengths, trailing zeros, long shared beginnings).
TEST(UFuncoesCompare, TextKeyHashFollowsTheKeyEquality)
{
    // Keys that differ only in the case of A to Z must hash alike. The set check below also
    // requires zero collisions among the listed keys, which is stricter than hashing needs, so a
    // reasonable change of hash can still fail it.
    const TTextKeyHash hash;
    EXPECT_EQ(hash("Port"), hash("pORT"));
    EXPECT_EQ(hash(""), hash(""));
    EXPECT_EQ(hash(String(300, 'A') + "z"), hash(String(300, 'a') + "Z"));
    EXPECT_NE(hash("\xC3\x89"), hash("\xC3\xA9")); // only A to Z fold

    // The list holds 8 edge keys, 2000 numbered keys and 50 keys sharing a 200-character prefix,
    // 2058 in all. Keys differing only in trailing NULs or length must hash apart.
    std::vector<String> keys = {"", String(1, '\0'), String(2, '\0'), "a", String("a\0", 2), "1234567", "12345678",
                                String(7, '\0') + "x"};
    for (int i = 0; i < 2000; ++i) keys.push_back("REC" + std::to_string(i));
    for (int i = 0; i < 50; ++i) keys.push_back(String(200, 'k') + std::to_string(i));
    std::set<size_t> values;
    for (const String& key : keys) values.insert(hash(key));
    EXPECT_EQ(values.size(), keys.size());
}

TEST(UFuncoesCompare, CaseInsensitiveHashOverUtf16Units)
{
    // The exact values are pinned, so changing the hash's arithmetic breaks this test. The hash
    // runs over UTF-16 units and folds only A to Z.
    const struct {
        const char* Text;
        uint32_t Hash;
    } cases[] = {
        {"", 0u},
        {"a", 1610651424u},
        {"Port", 3582875343u},
        {"é", 3892407608u},   // one unit although two UTF-8 bytes
        {"É", 3355523800u},   // only A to Z fold
        {"😀", 1918449111u},  // a surrogate pair: two units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(CaseInsensitiveHash(c.Text), c.Hash);
    }
    EXPECT_EQ(CaseInsensitiveHash("PORT"), CaseInsensitiveHash("Port"));
    EXPECT_EQ(CaseInsensitiveHash("port"), CaseInsensitiveHash("Port"));
}

// ---- Dates and times ----

TEST(UFuncoesDates, EncodeAndDecodeAgreeOnKnownSerials)
{
    // A fraction of .5 decodes to hour 12. Integer serials from -693593 to 2958465 span years 1 to
    // 9999.
    const struct {
        TDateTime Value;
        TDateTimeParts Parts;
    } cases[] = {
        {0, {1899, 12, 30, 0, 0, 0, 0}},
        {2, {1900, 1, 1, 0, 0, 0, 0}},
        {36526, {2000, 1, 1, 0, 0, 0, 0}},
        {45292, {2024, 1, 1, 0, 0, 0, 0}},
        {45351, {2024, 2, 29, 0, 0, 0, 0}},
        {45292.5, {2024, 1, 1, 12, 0, 0, 0}},
        {-1, {1899, 12, 29, 0, 0, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},  // before the epoch the fraction still counts forward
        {-693593, {1, 1, 1, 0, 0, 0, 0}},
        {2958465, {9999, 12, 31, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        // Only the date parts and the hour are compared here. Minutes, seconds and milliseconds
        // are checked in the next test.
        const TDateTimeParts p = DecodeDateTime(c.Value);
        EXPECT_EQ(p.Year, c.Parts.Year);
        EXPECT_EQ(p.Month, c.Parts.Month);
        EXPECT_EQ(p.Day, c.Parts.Day);
        EXPECT_EQ(p.Hour, c.Parts.Hour);
        TDateTime v = 0;
        ASSERT_TRUE(TryEncodeDateTime(c.Parts, v));
        // The re-encoded serial is compared as a double with a tolerance of a few units in the
        // last place.
        EXPECT_DOUBLE_EQ(v, c.Value);
    }
}

TEST(UFuncoesDates, MillisecondsSurviveAndRoundIntoTheNextDay)
{
    const TDateTime v = At(2024, 7, 15, 13, 5, 9, 987);
    const TDateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.Hour, 13);
    EXPECT_EQ(p.Minute, 5);
    EXPECT_EQ(p.Second, 9);
    EXPECT_EQ(p.MilliSecond, 987);

    // Adding 0.9 ms to the last millisecond of a year rounds to the nearest millisecond. The
    // result carries into the next day, month and year.
    const TDateTimeParts carried = DecodeDateTime(At(2024, 12, 31, 23, 59, 59, 999) + 0.9 * kMsInDays);
    EXPECT_EQ(carried.Year, 2025);
    EXPECT_EQ(carried.Month, 1);
    EXPECT_EQ(carried.Day, 1);
    EXPECT_EQ(carried.Hour, 0);
}

TEST(UFuncoesDates, InvalidPartsAreRefused)
{
    // The refused parts are, in order: February 29 of a non-leap year, year 0, year 10000, month
    // 13, day 31 of a 30-day month, hour 24, minute 60 and millisecond 1000.
    const TDateTimeParts bad[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},    {10000, 1, 1, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 0, 1000},
    };
    for (const auto& p : bad) {
        TDateTime v = 0;
        EXPECT_FALSE(TryEncodeDateTime(p, v)) << p.Year << "-" << p.Month << "-" << p.Day << " " << p.Hour;
    }
    // Where TryEncodeDateTime returns false, the throwing forms raise EConvertError instead.
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, -1), EConvertError);
}

TEST(UFuncoesDates, OutOfRangeValuesDecodeToZeroParts)
{
    // NaN, infinities, the first day past the maximum and a value below year 1 all decode to zero
    // parts rather than throwing.
    for (TDateTime v : {double(NAN), double(INFINITY), 1e300, -1e300, 2958466.0, -693594.5}) {
        const TDateTimeParts p = DecodeDateTime(v);
        EXPECT_EQ(p.Year, 0) << v;
        EXPECT_EQ(p.Month, 0) << v;
    }
}

TEST(UFuncoesDates, DateAndTimeTexts)
{
    // Dates are written dd/mm/yyyy and times hh:mm:ss, zero-padded, with milliseconds dropped.
    // Both negative values in the table give "-1" for the date and the time.
    const struct {
        TDateTime Value;
        const char* Date;
        const char* Time;
    } cases[] = {
        {At(2024, 3, 7, 13, 5, 9), "07/03/2024", "13:05:09"},
        {At(2024, 12, 31, 23, 59, 59, 400), "31/12/2024", "23:59:59"},
        {0, "30/12/1899", "00:00:00"},
        {-693593 + 0.0, "-1", "-1"},
        {-0.5, "-1", "-1"},
        {At(1905, 6, 9, 8, 7, 6), "09/06/1905", "08:07:06"},
        {At(2024, 1, 1) - 0.4 * kMsInDays, "01/01/2024", "00:00:00"},  // rounds to the millisecond first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Date);
        EXPECT_EQ(DateToTextDMY(c.Value), c.Date);
        EXPECT_EQ(TimeToTextHMS(c.Value), c.Time);
    }
}

TEST(UFuncoesDates, TextDMYToDateReadsDayMonthYear)
{
    // Input is trimmed, day and month may have one digit, and the year may carry leading zeros.
    // The text "-1" reads back as serial -1.
    const struct {
        const char* Text;
        TDateTime Value;
    } cases[] = {
        {"-1", -1},
        {"01/01/2024", 45292},
        {" 1/2/2024 ", EncodeDate(2024, 2, 1)},
        {"29/02/2024", 45351},
        {"31/12/9999", 2958465},
        {"0001/01/0001", -693593},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_DOUBLE_EQ(TextDMYToDate(c.Text), c.Value);
    }
    // Padded texts survive a read followed by a write unchanged.
    for (const char* text : {"07/03/2024", "31/12/1999", "29/02/2000", "30/12/1899"})
        EXPECT_EQ(DateToTextDMY(TextDMYToDate(text)), text);
}

TEST(UFuncoesDates, TwoFigureYearsFollowTheFiftyYearWindow)
{
    const int current = DecodeDateTime(Now()).Year;
    // Two-digit years map into the 100 years starting at base. For example, if Now were in 2030,
    // base is 1980: "80" gives 1980, "79" gives 2079 and "30" gives 2030.
    const int base = current - 50;
    // The window starts at `base`: its own two figures stay in base's century, the year before wraps ahead.
    const struct {
        int Figures;
        int Year;
    } cases[] = {
        {base % 100, base},
        {(base + 99) % 100, base + 99},
        {current % 100, current},
    };
    for (const auto& c : cases) {
        char text[16];
        std::snprintf(text, sizeof text, "15/06/%02d", c.Figures);
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(TextDMYToDate(text), EncodeDate(c.Year, 6, 15));
    }
}

TEST(UFuncoesDates, TextDMYToDateRefusesMalformedTexts)
{
    // Among the refusals, "-2" and "1/1/-24" show that "-1" is the only negative text accepted.
    // Trailing characters, a missing field, an empty field, day 0, month 13 and a five-digit year
    // are refused too.
    for (const char* text : {"", "  ", "31/02/2024", "2024-01-01", "01/01", "1/1/2024x", "aa/bb/cccc", "01/13/2024",
                             "00/01/2024", "01/01/10000", "01//2024", "-2", "1/1/-24"}) {
        EXPECT_THROW(TextDMYToDate(text), EConvertError) << "'" << text << "'";
    }
}

TEST(UFuncoesDates, SameSecondIgnoresMilliseconds)
{
    // Values within the same whole second count as the same, whatever their milliseconds. A
    // different second, day or hour does not.
    const TDateTime base = At(2024, 5, 1, 10, 0, 0, 100);
    const struct {
        TDateTime Other;
        bool Same;
    } cases[] = {
        {At(2024, 5, 1, 10, 0, 0, 900), true},
        {At(2024, 5, 1, 10, 0, 0, 0), true},
        {At(2024, 5, 1, 10, 0, 1, 0), false},
        {At(2024, 5, 2, 10, 0, 0, 100), false},
        {At(2024, 5, 1, 11, 0, 0, 100), false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameSecond(base, c.Other), c.Same) << TimeToTextHMS(c.Other);
}

TEST(UFuncoesDates, NowIsTheLocalClock)
{
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    const TDateTime expected = At(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                                  lt.tm_sec > 59 ? 59 : lt.tm_sec);
    // The tolerance is five seconds expressed in days.
    EXPECT_NEAR(Now(), expected, 5.0 / 86400.0);
}

// ---- Ticks ----

TEST(UFuncoesTicks, TickDiffIsOneShortOnceWrapped)
{
    // When Now is at or after Start, the result is the plain difference. When Now is below Start,
    // the result is the wrapped difference minus one. Trace for 10 to 5: 2^32 - 5 = 4294967291,
    // minus 1 gives 4294967290. For 0xFFFFFFF0 to 0x10 the wrap is 32, giving 31.
    const struct {
        uint32_t Start, Now, Diff;
    } cases[] = {
        {5, 10, 5},
        {7, 7, 0},
        {10, 5, 4294967290u},
        {0xFFFFFFFFu, 0, 0},
        {0xFFFFFFF0u, 0x10, 31},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(TickDiff(c.Start, c.Now), c.Diff) << c.Start << " -> " << c.Now;
}

TEST(UFuncoesTicks, TickCountAdvancesWithTheClock)
{
    const uint32_t start = TickCount();
    // The limit only guards against a broken clock or a wrong sign, not against a particular tick
    // unit.
    EXPECT_LT(TickElapsed(start), 10000u);
    EXPECT_LT(TickDiff(start, TickCount()), 10000u);
}

// ---- Secure random values ----

TEST(UFuncoesRandom, GuidTextHasTheRegistryForm)
{
    std::set<String> seen;
    // Fifty GUIDs must all have the registry form and be pairwise distinct.
    for (int i = 0; i < 50; ++i) {
        const String g = NewGUIDText();
        EXPECT_TRUE(IsRegistryGuid(g)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(UFuncoesRandom, FillSecureRandomFillsTheWholeBuffer)
{
    // Two 4 KiB draws that agree anywhere in a 64-byte window would point at an unfilled tail.
    std::string a(4096, '\0'), b(4096, '\0');
    FillSecureRandom(a.data(), a.size());
    FillSecureRandom(b.data(), b.size());
    // The last 64 bytes start at 4096 - 64 = 4032. The head is checked too, in case the fill only
    // covers the end.
    EXPECT_NE(a.substr(4032), b.substr(4032));
    EXPECT_NE(a.substr(0, 64), b.substr(0, 64));
}
