/*
 * Tests that TLatLngValue writes six decimals with a dot, reads only plain decimal numbers (any
 * other text yields 0), and converts and compares as a float. They also check that TLatLngValues
 * is zeroed only when both parts are zero. Two tests switch the C or the C++ global locale to a
 * comma decimal separator and expect the same texts; a guard restores both locales afterwards.
 */
#include "UCoordinatesLibrary.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>

using namespace fc;

TEST(TLatLngValue, ToStringHasSixDecimalsWithDot)
{
    const struct {
        float Value;
        const char* Text;
    } cases[] = {
        {1.5f, "1.500000"},   {-23.5f, "-23.500000"},  {0.1f, "0.100000"},           {0.0f, "0.000000"},
        {180.0f, "180.000000"}, {-46.633308f, "-46.633308"}, {0.0000004f, "0.000000"}, {-0.0000006f, "-0.000001"},
    };
    // Rounding to six places shows in the last two cases: 0.0000004 prints as 0.000000, while
    // -0.0000006 rounds to -0.000001.
    for (const auto& c : cases) EXPECT_EQ(TLatLngValue(c.Value).ToString(), c.Text) << c.Value;
}

TEST(TLatLngValue, FromStringReadsDecimalNumbersOnly)
{
    const struct {
        const char* Text;
        float Value;
    } cases[] = {
        {"12.5", 12.5f}, {"-23.5", -23.5f}, {"+1.25", 1.25f}, {"1e2", 100.0f}, {"1.5E-1", 0.15f}, {"5.", 5.0f},
        {".5", 0.5f}, {" 7.25 ", 7.25f}, {"-46.633308", -46.633308f},
        // not numbers under the invariant settings: 0
        {"12,5", 0}, {"", 0}, {" ", 0}, {"abc", 0}, {"1.2.3", 0}, {"1e", 0}, {".", 0}, {"-", 0}, {"inf", 0},
        {"nan", 0}, {"0x1p3", 0}, {"1e400", 0}, {"12.5x", 0}, {"1 000", 0},
    };
    for (const auto& c : cases) {
        // Starting at 99 shows that a refused text sets the value to 0 rather than leaving it
        // unchanged.
        TLatLngValue v = 99.0f;
        v.FromString(c.Text);
        EXPECT_EQ(v.AsSingle(), c.Value) << '"' << c.Text << '"';
    }
}

TEST(TLatLngValue, ConvertsAndComparesAsFloat)
{
    TLatLngValue v = 1.5f;
    float f = v;
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(v == 1.5f);
    EXPECT_TRUE(v != 2.0f);
    EXPECT_EQ(v.AsSingle(), 1.5f);
    v = -3.25f;
    EXPECT_EQ(static_cast<float>(v), -3.25f);
}

TEST(TLatLngValues, IsZeroedOnlyWhenBothAreZero)
{
    TLatLngValues p;
    EXPECT_TRUE(p.IsZeroed());
    p.Lat = 1.0f;
    EXPECT_FALSE(p.IsZeroed());
    p.Lat = 0.0f;
    p.Lng = -0.5f;
    EXPECT_FALSE(p.IsZeroed());
    p.Lat = 12.0f;
    p.Clear();
    EXPECT_TRUE(p.IsZeroed());
    EXPECT_EQ(p.Lat.AsSingle(), 0.0f);
    EXPECT_EQ(p.Lng.AsSingle(), 0.0f);
}

namespace {

// Restores the C and C++ global locales on scope exit.
class TLocaleGuard {
public:
    // The C locale name is copied into a string at once, because a later setlocale call may
    // overwrite the text that the returned pointer refers to.
    TLocaleGuard() : FCpp(std::locale()), FC(std::setlocale(LC_ALL, nullptr)) {}
    ~TLocaleGuard()
    {
        std::setlocale(LC_ALL, FC.c_str());
        std::locale::global(FCpp);
    }

private:
    std::locale FCpp;
    std::string FC;
};

// This facet gives the C++ locale the separators of the locales tried below: a comma for decimals
// and a dot for grouping.
struct TCommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
};

void ExpectInvariantTexts()
{
    EXPECT_EQ(TLatLngValue(0.1f).ToString(), "0.100000");
    EXPECT_EQ(TLatLngValue(-23.5f).ToString(), "-23.500000");
    TLatLngValue v;
    v.FromString("12,5");
    EXPECT_EQ(v.AsSingle(), 0.0f);
    v.FromString("12.5");
    EXPECT_EQ(v.AsSingle(), 12.5f);
}

} // namespace

TEST(TLatLngValue, TextsIgnoreCommaDecimalCLocale)
{
    TLocaleGuard guard;
    const char* found = nullptr;
    // Locale names differ between systems, so several spellings are tried and the first one
    // setlocale accepts is kept.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "pt_BR.UTF-8", "pt_BR.utf8", "fr_FR.UTF-8", "de_DE"}) {
        if (std::setlocale(LC_ALL, name)) {
            found = name;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "no locale with a comma decimal separator is installed";
    char probe[16];
    // The probe checks that printf really writes a comma under the chosen locale; otherwise the
    // test would skip its purpose and still pass.
    std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
    if (std::string(probe) != "0,5") GTEST_SKIP() << found << " does not use a comma";
    ExpectInvariantTexts();
}

TEST(TLatLngValue, TextsIgnoreCommaDecimalCppLocale)
{
    TLocaleGuard guard;
    // The new locale takes ownership of the facet made with new.
    std::locale::global(std::locale(std::locale::classic(), new TCommaDecimal));
    ExpectInvariantTexts();
}
