#include "UFuncoes.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <locale.h>
#include <random>
#include <sys/random.h>
#include <wctype.h>

namespace fc {
namespace {

constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at Text[I], advancing I past it; kInvalidUtf8 (advancing one byte) for a
// byte that starts no well-formed sequence: overlong forms, surrogates and values past U+10FFFF included.
char32_t NextCodePoint(std::string_view Text, size_t& I)
{
    const auto b0 = static_cast<uint8_t>(Text[I]);
    if (b0 < 0x80) {
        ++I;
        return b0;
    }
    size_t len;
    char32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++I;
        return kInvalidUtf8;
    }
    if (Text.size() - I < len) {
        ++I;
        return kInvalidUtf8;
    }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(Text[I + k]);
        if ((b & 0xC0) != 0x80) {
            ++I;
            return kInvalidUtf8;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++I;
        return kInvalidUtf8;
    }
    I += len;
    return cp;
}

// Writes the UTF-8 form of a code point at W (one to four bytes) and answers the byte after it.
char* EncodeUtf8(char* W, char32_t Cp)
{
    if (Cp < 0x80) {
        *W++ = static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        *W++ = static_cast<char>(0xC0 | (Cp >> 6));
        *W++ = static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        *W++ = static_cast<char>(0xE0 | (Cp >> 12));
        *W++ = static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        *W++ = static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        *W++ = static_cast<char>(0xF0 | (Cp >> 18));
        *W++ = static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        *W++ = static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        *W++ = static_cast<char>(0x80 | (Cp & 0x3F));
    }
    return W;
}

void AppendUtf8(String& Out, char32_t Cp)
{
    char bytes[4];
    Out.append(bytes, static_cast<size_t>(EncodeUtf8(bytes, Cp) - bytes));
}

// Windows-1252 bytes 0x80 to 0x9F; the five bytes the code page leaves undefined map to the C1 controls,
// as the system's own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char UnicodeToCp1252(char32_t Cp)
{
    if (Cp < 0x80 || (Cp >= 0xA0 && Cp <= 0xFF)) return static_cast<char>(Cp);
    for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] == Cp) return static_cast<char>(0x80 + k);
    }
    return '?';
}

// Case folding under a Unicode-aware locale; without one, Latin-1 letters still fold.
char32_t FoldCase(char32_t C)
{
    if (C < 0x80) return (C >= 'A' && C <= 'Z') ? C + 32 : C;
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (loc != nullptr && C <= 0x10FFFF) {
        const auto up = towupper_l(static_cast<wint_t>(C), loc);
        return static_cast<char32_t>(towlower_l(up, loc));
    }
    if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return C + 32;
    return C;
}

// Folded code point, or a value past Unicode naming the raw byte, so distinct invalid bytes stay distinct.
char32_t NextFolded(std::string_view Text, size_t& I)
{
    const auto raw = static_cast<uint8_t>(Text[I]);
    const char32_t cp = NextCodePoint(Text, I);
    return cp == kInvalidUtf8 ? 0x110000 + raw : FoldCase(cp);
}

constexpr int64_t kMsPerDay = 86400000;
// Days from 0001-01-01 and to 9999-12-31, relative to 1899-12-30.
constexpr int64_t kMinDateSerial = -693593;
constexpr int64_t kMaxDateSerial = 2958465;

int64_t DaysFromCivil(int64_t Y, int M, int D)
{
    Y -= M <= 2;
    const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
    const int64_t yoe = Y - era * 400;
    const int64_t doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569; // 25569: 1899-12-30 to 1970-01-01
}

void CivilFromDays(int64_t Serial, int& Y, int& M, int& D)
{
    const int64_t z = Serial - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    D = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    M = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    Y = static_cast<int>(yoe + era * 400 + (M <= 2));
}

bool IsLeapYear(int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

bool ValidDate(int Y, int M, int D)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Y < 1 || Y > 9999 || M < 1 || M > 12 || D < 1) return false;
    return D <= days[M - 1] + (M == 2 && IsLeapYear(Y) ? 1 : 0);
}

bool ValidTime(int H, int N, int S, int Ms)
{
    return H >= 0 && H < 24 && N >= 0 && N < 60 && S >= 0 && S < 60 && Ms >= 0 && Ms < 1000;
}

TDateTime DateSerial(int Y, int M, int D) { return static_cast<TDateTime>(DaysFromCivil(Y, M, D)); }

TDateTime TimeFraction(int H, int N, int S, int Ms)
{
    return static_cast<TDateTime>(((H * 60 + N) * 60 + S) * 1000 + Ms) / kMsPerDay;
}

std::string_view TrimBlanks(std::string_view S)
{
    while (!S.empty() && static_cast<uint8_t>(S.front()) <= ' ') S.remove_prefix(1);
    while (!S.empty() && static_cast<uint8_t>(S.back()) <= ' ') S.remove_suffix(1);
    return S;
}

[[noreturn]] void InvalidDate(const String& Text)
{
    throw EConvertError("'" + Text + "' is not a valid date");
}

// One to four decimal digits at S[I], advancing I.
bool ReadDateNumber(std::string_view S, size_t& I, int& Value, int& Digits)
{
    Value = 0;
    Digits = 0;
    while (I < S.size() && S[I] >= '0' && S[I] <= '9' && Digits < 5) {
        Value = Value * 10 + (S[I] - '0');
        ++Digits;
        ++I;
    }
    return Digits >= 1 && Digits <= 4;
}

} // namespace

// ---- Text encodings ----

std::u16string Utf8ToUtf16(std::string_view Text)
{
    // Never more units than bytes: only a four-byte sequence gives two. Written in place, a run of ASCII at a
    // time, as texts here run to megabytes (a legacy action text is converted whole several times).
    std::u16string out(Text.size(), u'\0');
    char16_t* w = out.data();
    for (size_t i = 0; i < Text.size();) {
        size_t end = i;
        while (end < Text.size() && static_cast<unsigned char>(Text[end]) < 0x80) ++end;
        for (; i < end; ++i) *w++ = static_cast<unsigned char>(Text[i]);
        if (i == Text.size()) break;
        char32_t cp = NextCodePoint(Text, i);
        if (cp == kInvalidUtf8) cp = kReplacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return out;
}

String Utf16ToUtf8(std::u16string_view Text)
{
    String out;
    out.reserve(Text.size());
    // Through a block on the stack, a run of ASCII at a time.
    char block[1024];
    char* w = block;
    for (size_t i = 0; i < Text.size();) {
        if (block + sizeof block - w < 4) {
            out.append(block, static_cast<size_t>(w - block));
            w = block;
        }
        // The run leaves room for the widest character after it.
        const size_t room = static_cast<size_t>(block + sizeof block - w) - 4;
        const size_t limit = i + std::min(Text.size() - i, room);
        size_t end = i;
        while (end < limit && Text[end] < 0x80) ++end;
        for (; i < end; ++i) *w++ = static_cast<char>(Text[i]);
        if (i == Text.size()) break;
        char32_t c = Text[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < Text.size() && Text[i] >= 0xDC00 && Text[i] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        w = EncodeUtf8(w, c);
    }
    out.append(block, static_cast<size_t>(w - block));
    return out;
}

bool IsWellFormedUtf8(std::string_view Text)
{
    for (size_t i = 0; i < Text.size();)
        if (NextCodePoint(Text, i) == kInvalidUtf8) return false;
    return true;
}

String AnsiToString(const AnsiString& Text)
{
    String out;
    out.reserve(Text.size());
    for (char ch : Text) {
        const auto b = static_cast<uint8_t>(ch);
        AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

AnsiString StringToAnsi(const String& Text)
{
    AnsiString out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        const char32_t cp = NextCodePoint(Text, i);
        out += cp == kInvalidUtf8 ? '?' : UnicodeToCp1252(cp);
    }
    return out;
}

// ---- Comparison and hashing ----

bool TextEquals(const String& A, const String& B)
{
    if (A == B) return true;
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (NextFolded(A, i) != NextFolded(B, j)) return false;
    }
    return i == A.size() && j == B.size();
}

int CompareTextIgnoringCase(const String& A, const String& B)
{
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const char32_t x = NextFolded(A, i), y = NextFolded(B, j);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < A.size()) return 1;
    if (j < B.size()) return -1;
    return 0;
}

uint64_t FoldedTextHash(std::string_view Text)
{
    uint64_t h = 14695981039346656037ull; // FNV-1a over the folded code points
    for (size_t i = 0; i < Text.size();) {
        h ^= NextFolded(Text, i);
        h *= 1099511628211ull;
    }
    return h;
}

bool SameTextOrBothNil(const String& A, const String& B)
{
    if (A == B) return true;
    if (A.empty() || B.empty() || A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b) return false;
    }
    return true;
}

uint32_t CaseInsensitiveHash(const String& Text)
{
    const std::u16string units = Utf8ToUtf16(Text);
    uint32_t h = static_cast<uint32_t>(units.size());
    for (char16_t u : units) {
        uint32_t c = u;
        if (c >= 65 && c <= 90) c += 32;
        h = (h ^ c) * 16777619u;
    }
    return h;
}

// ---- Dates and times ----

TDateTime Now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt{};
    localtime_r(&ts.tv_sec, &lt);
    // A leap second reads as the last second of its minute.
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                          lt.tm_sec > 59 ? 59 : lt.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime EncodeDate(int Year, int Month, int Day)
{
    if (!ValidDate(Year, Month, Day)) throw EConvertError("Invalid argument to date encode");
    return DateSerial(Year, Month, Day);
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond)
{
    if (!ValidTime(Hour, Minute, Second, MilliSecond)) throw EConvertError("Invalid argument to time encode");
    return TimeFraction(Hour, Minute, Second, MilliSecond);
}

bool TryEncodeDateTime(const TDateTimeParts& P, TDateTime& Value)
{
    if (!ValidDate(P.Year, P.Month, P.Day) || !ValidTime(P.Hour, P.Minute, P.Second, P.MilliSecond)) return false;
    const TDateTime date = DateSerial(P.Year, P.Month, P.Day);
    const TDateTime time = TimeFraction(P.Hour, P.Minute, P.Second, P.MilliSecond);
    // Before the epoch the fraction still counts forward from midnight: -1.25 is 29/12/1899 06:00.
    Value = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond)
{
    TDateTime v;
    if (!TryEncodeDateTime({Year, Month, Day, Hour, Minute, Second, MilliSecond}, v))
        throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTimeParts DecodeDateTime(TDateTime Value)
{
    TDateTimeParts p;
    if (!std::isfinite(Value) || Value <= kMinDateSerial - 1 || Value >= kMaxDateSerial + 1) return p;
    // Round to the millisecond first so 23:59:59.9999 carries into the next day.
    const int64_t ms = std::llround(Value * static_cast<double>(kMsPerDay));
    const int64_t date = ms / kMsPerDay;
    int64_t time = (ms < 0 ? -ms : ms) % kMsPerDay;
    if (date < kMinDateSerial || date > kMaxDateSerial) return p;
    CivilFromDays(date, p.Year, p.Month, p.Day);
    p.MilliSecond = static_cast<int>(time % 1000);
    time /= 1000;
    p.Second = static_cast<int>(time % 60);
    time /= 60;
    p.Minute = static_cast<int>(time % 60);
    p.Hour = static_cast<int>(time / 60);
    return p;
}

String DateToTextDMY(TDateTime Value)
{
    if (Value < 0) return "-1";
    const TDateTimeParts p = DecodeDateTime(Value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.Day, p.Month, p.Year);
    return buf;
}

String TimeToTextHMS(TDateTime Value)
{
    if (Value < 0) return "-1";
    const TDateTimeParts p = DecodeDateTime(Value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
    return buf;
}

TDateTime TextDMYToDate(const String& Text)
{
    const std::string_view s = TrimBlanks(Text);
    if (s == "-1") return -1;
    int num[3], digits[3];
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= s.size() || s[i] != '/') InvalidDate(Text);
            ++i;
        }
        if (!ReadDateNumber(s, i, num[k], digits[k])) InvalidDate(Text);
    }
    if (i != s.size()) InvalidDate(Text);
    int year = num[2];
    if (digits[2] <= 2) {
        // Two-figure years fall in the 100 years that start 50 years before the current one.
        const int base = DecodeDateTime(Now()).Year - 50;
        year += base / 100 * 100;
        if (year < base) year += 100;
    }
    if (!ValidDate(year, num[1], num[0])) InvalidDate(Text);
    return DateSerial(year, num[1], num[0]);
}

bool SameSecond(TDateTime A, TDateTime B)
{
    const TDateTimeParts a = DecodeDateTime(A), b = DecodeDateTime(B);
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
           a.Second == b.Second;
}

// ---- Ticks ----

uint32_t TickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t TickDiff(uint32_t Start, uint32_t NowTick)
{
    if (NowTick >= Start) return NowTick - Start;
    return (0xFFFFFFFFu - Start) + NowTick;
}

uint32_t TickElapsed(uint32_t Start) { return TickDiff(Start, TickCount()); }

// ---- Secure random values ----

void FillSecureRandom(void* Data, size_t Count)
{
    auto* p = static_cast<uint8_t*>(Data);
    while (Count > 0) {
        const ssize_t n = getrandom(p, Count, 0);
        if (n > 0) {
            p += n;
            Count -= static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Only on kernels without getrandom; the library's device stands in.
            std::random_device rd;
            for (; Count > 0; --Count) *p++ = static_cast<uint8_t>(rd());
        }
    }
}

String NewGUIDText()
{
    uint8_t b[16];
    FillSecureRandom(b, sizeof b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    String out = "{";
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
        out += hex[b[k] >> 4];
        out += hex[b[k] & 0x0F];
    }
    out += '}';
    return out;
}

namespace {
inline unsigned char FoldAZ(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
} // namespace

int CompareTextAZ(std::string_view A, std::string_view B)
{
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = FoldAZ(static_cast<unsigned char>(A[i])), y = FoldAZ(static_cast<unsigned char>(B[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameTextAZ(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && CompareTextAZ(A, B) == 0;
}

TTextKeyPiece TextKeyPieceAZ(std::string_view Text, size_t& Offset)
{
    TTextKeyPiece piece;
    const size_t left = Offset < Text.size() ? Text.size() - Offset : 0;
    const size_t units = std::min<size_t>(left, 8);
    for (size_t k = 0; k < 8; ++k)
        piece.Value = (piece.Value << 8) | (k < units ? FoldAZ(static_cast<unsigned char>(Text[Offset + k])) : 0u);
    Offset += units;
    piece.Units = left > 8 ? kTextKeyMore : static_cast<uint8_t>(units);
    return piece;
}

TTextKeyPiece TextKeyPieceFolded(std::string_view Text, size_t& Offset)
{
    // A folded unit is below 0x110100 (raw bytes of broken UTF-8 sit past Unicode), so three fill 63 bits.
    TTextKeyPiece piece;
    uint8_t units = 0;
    for (int k = 0; k < 3; ++k) {
        char32_t unit = 0;
        if (Offset < Text.size()) {
            unit = NextFolded(Text, Offset);
            ++units;
        }
        piece.Value = (piece.Value << 21) | unit;
    }
    piece.Units = Offset < Text.size() ? kTextKeyMore : units;
    return piece;
}

namespace {

constexpr uint64_t kMersenne61 = (uint64_t(1) << 61) - 1;

// The point the key hash is taken at, drawn once per process.
uint64_t TextKeyHashPoint()
{
    static const uint64_t point = [] {
        uint64_t r = 0;
        try {
            FillSecureRandom(&r, sizeof r);
        } catch (...) {
            r = static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&r);
        }
        return r % (kMersenne61 - 2) + 2;
    }();
    return point;
}

} // namespace

size_t TTextKeyHash::operator()(std::string_view key) const noexcept
{
    // A polynomial taken modulo 2^61 - 1 at a point a peer cannot know, its coefficients the folded text in
    // pieces of seven bytes and then the length: two different keys share a value with a chance of a few in
    // 2^61, so no peer can send many names of one bucket, which would make each insertion walk them all (FNV
    // collisions are easy to make).
    const uint64_t point = TextKeyHashPoint();
    uint64_t h = 0;
    auto add = [&](uint64_t coefficient) {
        const unsigned __int128 x = static_cast<unsigned __int128>(h) * point + coefficient;
        h = (static_cast<uint64_t>(x) & kMersenne61) + static_cast<uint64_t>(x >> 61);
        h = (h & kMersenne61) + (h >> 61);
    };
    for (size_t i = 0; i < key.size(); i += 7) {
        uint64_t piece = 0;
        const size_t n = std::min<size_t>(7, key.size() - i);
        for (size_t k = 0; k < n; ++k) piece |= uint64_t{FoldAZ(static_cast<unsigned char>(key[i + k]))} << (8 * k);
        add(piece);
    }
    add(key.size());
    return h;
}

} // namespace fc
