#include "UKEVALibrary.h"

#include <cstring>

namespace fc {

namespace {

constexpr size_t TextLen = 36;

// One step of the text decoding: a byte from two digits at Pos, or a "-" at Pos when Byte is negative.
struct TTextStep {
    int Byte;
    size_t Pos;
};

// Bytes are decoded in index order; the first three groups are little-endian numbers printed most significant first.
constexpr TTextStep TextSteps[] = {
    {0, 6},   {1, 4},   {2, 2},   {3, 0},   {-1, 8},  {4, 11}, {5, 9},   {-1, 13}, {6, 16},  {7, 14},
    {-1, 18}, {8, 19},  {9, 21},  {-1, 23}, {10, 24}, {11, 26}, {12, 28}, {13, 30}, {14, 32}, {15, 34},
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

TKEVA TKEVA::CreateNew(const String& text)
{
    TKEVA k;
    k.FromString(text);
    return k;
}

bool TKEVA::IsEmpty() const
{
    for (uint8_t b : Data)
        if (b != 0) return false;
    return true;
}

String TKEVA::ToString() const
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    String s(TextLen, '-');
    for (const TTextStep& step : TextSteps) {
        if (step.Byte < 0) continue;
        uint8_t b = Data[static_cast<size_t>(step.Byte)];
        s[step.Pos] = Digits[b >> 4];
        s[step.Pos + 1] = Digits[b & 0x0F];
    }
    return s;
}

bool TKEVA::FromString(const String& text)
{
    Clear();
    if (text.size() != TextLen) return false;
    for (const TTextStep& step : TextSteps) {
        if (step.Byte < 0) {
            if (text[step.Pos] != '-') return false;
            continue;
        }
        int hi = HexDigit(text[step.Pos]);
        int lo = HexDigit(text[step.Pos + 1]);
        if (hi < 0 || lo < 0) return false;
        Data[static_cast<size_t>(step.Byte)] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

TBytes TKEVA::ToBytes() const
{
    return TBytes(Data.begin(), Data.end());
}

bool TKEVA::FromBytes(const TBytes& bytes)
{
    return FromBytes(bytes.data(), bytes.size());
}

bool TKEVA::FromBytes(const uint8_t* bytes, size_t len)
{
    Clear();
    if (len != Data.size() || bytes == nullptr) return false;
    std::memcpy(Data.data(), bytes, Data.size());
    return true;
}

size_t TKEVAHash::operator()(const TKEVA& k) const noexcept
{
    uint64_t a, b;
    std::memcpy(&a, k.Data.data(), 8);
    std::memcpy(&b, k.Data.data() + 8, 8);
    // Identifiers are mostly random already; mixing the halves is enough.
    uint64_t h = a ^ (b + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
    return static_cast<size_t>(h);
}

} // namespace fc
