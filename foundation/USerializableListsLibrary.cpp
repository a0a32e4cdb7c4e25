/*
 * Turns the items of the serializable lists into bytes and back, and orders them. A string or
 * date-time item is wrapped alone in a parameter set under one fixed name and serialized. Reading
 * parses the bytes and takes that name back, answering false rather than letting any exception
 * out. The list's count and the names of its items are parameters too, read and written through
 * the helpers below. Strings compare by Unicode code point after case folding, and date-times
 * compare numerically.
 */
#include "USerializableListsLibrary.h"

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <string>

namespace fc {

// Explicit instantiations, so the template's code for these three item types is compiled once
// here.
template class TSerializableSimpleDataList<String>;
template class TSerializableSimpleDataList<int32_t>;
template class TSerializableSimpleDataList<TDateTime>;

namespace {

const char* const kCountName = "CO";
const char* const kItemPrefix = "REC";
const char* const kDataName = "Data";

// The next code point of UTF-8 text; a malformed sequence gives U+FFFD for its first byte.
char32_t NextCodePoint(const String& s, size_t& i)
{
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // The whole sequence must lie inside the text: for a 3-byte lead at i = 5 in a 7-byte text, 5
    // + 2 >= 7 gives U+FFFD and advances one byte.
    if (i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char cc = byte(i + static_cast<size_t>(k));
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

// Case folding by the Unicode tables of the C.UTF-8 locale, so the order does not depend on the environment.
char32_t FoldCase(char32_t c)
{
    // ASCII folds directly, without consulting the locale.
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without that locale the code point is compared unfolded.
    if (!utf8) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

int CompareTextIgnoringCase(const String& a, const String& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = FoldCase(NextCodePoint(a, i));
        const char32_t y = FoldCase(NextCodePoint(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is a prefix of the other after folding, the longer one sorts after.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

} // namespace

String SerializableListItemName(int index)
{
    return kItemPrefix + std::to_string(index);
}

int ReadSerializableListCount(TCommParams& params)
{
    const int count = params.ReadIntegerParam(kCountName, true, 0);
    // A negative count gives -1; otherwise the count can't exceed the number of parameters
    // present, so a stored 50 with 3 parameters reads as 3.
    return count < 0 ? -1 : std::min(count, params.Count());
}

void WriteSerializableListCount(TCommParams& params, int count)
{
    params.CreateIntegerParam(kCountName, count);
}

// ---- TSerializableStringList --------------------------------------------------------------------------------

TBytes TSerializableStringList::SerializeItem(const String& item)
{
    TCommParams params;
    params.CreateStringParam(kDataName, item);
    return params.Serialize();
}

bool TSerializableStringList::DeserializeItem(String& item, const TBytes& data)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        item = params.ReadStringParam(kDataName);
        return true;
    } catch (...) {
        return false;
    }
}

int TSerializableStringList::CompareItems(const String& a, const String& b) const
{
    return CompareTextIgnoringCase(a, b);
}

// ---- TSerializableDateTimeList ------------------------------------------------------------------------------

TBytes TSerializableDateTimeList::SerializeItem(const TDateTime& item)
{
    TCommParams params;
    params.CreateDateTimeParam(kDataName, item);
    return params.Serialize();
}

bool TSerializableDateTimeList::DeserializeItem(TDateTime& item, const TBytes& data)
{
    try {
        TCommParams params;
        params.Deserialize(data);
        item = params.ReadDateTimeParam(kDataName);
        return true;
    } catch (...) {
        return false;
    }
}

int TSerializableDateTimeList::CompareItems(const TDateTime& a, const TDateTime& b) const
{
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

} // namespace fc
