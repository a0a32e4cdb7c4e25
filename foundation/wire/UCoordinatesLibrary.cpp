#include "UCoordinatesLibrary.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace fc {

namespace {

// A plain decimal number: optional sign, digits with at most one ".", optional exponent. Rules out the
// "inf", "nan" and hexadecimal forms that the conversion routine would otherwise take.
bool IsDecimalNumber(const String& t)
{
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    bool dot = false;
    for (; i < n; ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !dot)
            dot = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == n;
}

} // namespace

String TLatLngValue::ToString() const
{
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<double>(Value), std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return "0.000000";
    return String(buf, r.ptr);
}

void TLatLngValue::FromString(const String& text)
{
    Value = 0.0f;
    // Surrounding blanks are allowed, as in the usual text-to-number conversion.
    size_t b = text.find_first_not_of(' ');
    if (b == String::npos) return;
    size_t e = text.find_last_not_of(' ');
    const String t = text.substr(b, e - b + 1);
    if (!IsDecimalNumber(t)) return;
    // from_chars takes no leading "+".
    const char* first = t.data();
    const char* last = first + t.size();
    if (*first == '+') ++first;
    double d = 0;
    auto r = std::from_chars(first, last, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != last || !(std::fabs(d) <= std::numeric_limits<float>::max())) return;
    Value = static_cast<float>(d);
}

} // namespace fc
