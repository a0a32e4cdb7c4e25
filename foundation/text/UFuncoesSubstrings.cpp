/*
 * Byte-level helpers over UTF-8 strings: separated lists, CR/LF lines, name=value lookups,
 * hexadecimal and raw bytes, path delimiters and file masks. The anonymous helpers Trim,
 * ReadLineAt and SplitFileName hold the shared rules, so every splitter trims alike and every line
 * reader breaks lines alike. Lookups are layered: SplitSeparatedText or ReadTextLine produce items
 * or lines, SplitNameValue cuts each at its first separator, and TextEquals decides the name
 * match. No state is kept between calls.
 */
#include "UFuncoesSubstrings.h"

#include "UFuncoes.h"

#include <algorithm>
#include <cstring>

namespace fc {
namespace {

// The cast keeps bytes 0x80 and above, which include every byte of a multi-byte UTF-8 character,
// from counting as blank, so trimming never cuts into such a character.
bool IsBlank(char C) { return static_cast<uint8_t>(C) <= ' '; }

String Trim(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return String(S);
}

int HexDigit(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// The line at P (up to CR or LF), and the bytes consumed with one CR and then one LF skipped.
int64_t ReadLineAt(const char* P, int64_t Len, std::string_view& Line)
{
    // The line excludes the break. For "ab\r\ncd" the line is "ab" and 4 bytes are consumed; for
    // "ab\n\r" only 3 are, so the CR starts an empty next line.
    int64_t end = 0;
    while (end < Len && P[end] != '\r' && P[end] != '\n') ++end;
    Line = std::string_view(P, static_cast<size_t>(end));
    int64_t used = end;
    if (used < Len && P[used] == '\r') ++used;
    if (used < Len && P[used] == '\n') ++used;
    return used;
}

// Base name and extension (without the dot) of a file name; the extension begins at the last dot
// after the last path delimiter.
void SplitFileName(const String& Name, String& Base, String& Ext)
{
    // Only '/' is a delimiter. "dir.v/file" has its last dot before the slash, so no extension;
    // "file." gives an empty extension; ".cfg" gives an empty base and extension "cfg".
    const size_t slash = Name.rfind('/');
    const size_t dot = Name.rfind('.');
    if (dot == String::npos || (slash != String::npos && dot < slash)) {
        Base = Name;
        Ext.clear();
    } else {
        Base = Name.substr(0, dot);
        Ext = Name.substr(dot + 1);
    }
}

} // namespace

// ---- Separated texts ----

int64_t CountSeparatedItems(const String& Text, char Sep)
{
    const String t = Trim(Text);
    if (t.empty()) return 0;
    // Counts separators instead of splitting: "a,,b" has two and no trailing one, so 3, the empty
    // middle item included, as SplitSeparatedText also yields.
    const int64_t seps = std::count(t.begin(), t.end(), Sep);
    return seps + (t.back() != Sep ? 1 : 0);
}

int64_t SplitSeparatedText(const String& Text, TStringArray& Items, char Sep)
{
    Items.clear();
    const String t = Trim(Text);
    if (t.empty()) return 0;
    // Items are cut from the trimmed text and trimmed again, so "a , b ," yields "a" and "b";
    // empty items between separators stay as empty strings.
    size_t start = 0;
    for (;;) {
        const size_t pos = t.find(Sep, start);
        if (pos == String::npos) {
            // What follows the last separator is an item unless the text ends with that separator.
            if (start < t.size()) Items.push_back(Trim(std::string_view(t).substr(start)));
            break;
        }
        Items.push_back(Trim(std::string_view(t).substr(start, pos - start)));
        start = pos + 1;
    }
    return static_cast<int64_t>(Items.size());
}

bool StringArrayContains(const TStringArray& Items, const String& Text)
{
    const String wanted = Trim(Text);
    return std::any_of(Items.begin(), Items.end(), [&](const String& item) { return TextEquals(Trim(item), wanted); });
}

bool SeparatedTextContains(const String& Text, const String& Item, char Sep)
{
    TStringArray items;
    SplitSeparatedText(Text, items, Sep);
    return StringArrayContains(items, Item);
}

// ---- Lines and name=value texts ----

int64_t ReadTextLine(const String& Text, int64_t From, String& Line)
{
    Line.clear();
    if (Text.empty()) return -1;
    // A From below 1 reads from the start; a From past the last byte answers 0, telling callers
    // the text is exhausted, unlike -1 for an empty text.
    if (From < 1) From = 1;
    const auto size = static_cast<int64_t>(Text.size());
    if (From > size) return 0;
    std::string_view line;
    const int64_t used = ReadLineAt(Text.data() + (From - 1), size - (From - 1), line);
    Line.assign(line);
    return used;
}

int64_t ReadAnsiLine(const void* Data, int64_t Len, AnsiString& Line)
{
    Line.clear();
    if (Data == nullptr || Len <= 0) return -1;
    std::string_view line;
    const int64_t used = ReadLineAt(static_cast<const char*>(Data), Len, line);
    Line.assign(line);
    return used;
}

int64_t ReadBufferLine(const void* Data, int64_t Len, String& Line)
{
    AnsiString raw;
    const int64_t used = ReadAnsiLine(Data, Len, raw);
    // The answer counts raw bytes consumed, not the converted line.
    Line = AnsiToString(raw);
    return used;
}

bool SplitNameValue(const String& Text, char Sep, String& Name, String& Value)
{
    // Only the first separator cuts, so "a=b=c" gives name "a" and value "b=c". Without one, Name
    // and Value are left untouched.
    const size_t pos = Text.find(Sep);
    if (pos == String::npos) return false;
    Name = Trim(std::string_view(Text).substr(0, pos));
    Value = Trim(std::string_view(Text).substr(pos + 1));
    return true;
}

bool FindNameValueInArray(const TStringArray& Items, char Sep, const String& Name, String& Value)
{
    String n, v;
    // The first item whose name matches wins; items lacking the separator are skipped.
    for (const String& item : Items) {
        if (SplitNameValue(item, Sep, n, v) && TextEquals(n, Name)) {
            Value = std::move(v);
            return true;
        }
    }
    return false;
}

bool FindDelimitedParam(const String& Text, char Delim, char Sep, const String& Name, String& Value)
{
    TStringArray items;
    SplitSeparatedText(Text, items, Delim);
    return FindNameValueInArray(items, Sep, Name, Value);
}

bool FindNameValueInLines(const String& Text, char Sep, const String& Name, String& Value)
{
    String line, n, v;
    int64_t pos = 1;
    for (;;) {
        // While text remains ReadTextLine consumes at least one byte, so pos always advances and
        // the loop ends on 0 at the end or -1 for empty text.
        const int64_t used = ReadTextLine(Text, pos, line);
        if (used <= 0) return false;
        pos += used;
        if (SplitNameValue(line, Sep, n, v) && TextEquals(n, Name)) {
            Value = std::move(v);
            return true;
        }
    }
}

String ReplaceLineBreaksWithSpaces(const String& Text)
{
    String out = Text;
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

// ---- Bytes ----

TBytes HexTextToBytes(const String& Text)
{
    TBytes out;
    // An odd length answers empty without raising; only a non-hex character in a full pair raises.
    // "0aFF" gives 0x0A and 0xFF.
    if (Text.size() % 2 != 0) return out;
    out.reserve(Text.size() / 2);
    for (size_t i = 0; i < Text.size(); i += 2) {
        const int hi = HexDigit(Text[i]), lo = HexDigit(Text[i + 1]);
        if (hi < 0 || lo < 0) throw EConvertError("'" + Text.substr(i, 2) + "' is not a valid hexadecimal value");
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

int64_t FindBytes(const void* Data, int64_t Len, std::string_view Pattern)
{
    // A null buffer, an empty pattern or data shorter than the pattern answer -1 without
    // searching.
    if (Data == nullptr || Pattern.empty() || Len <= 0 || static_cast<uint64_t>(Len) < Pattern.size()) return -1;
    const std::string_view hay(static_cast<const char*>(Data), static_cast<size_t>(Len));
    const size_t pos = hay.find(Pattern);
    return pos == std::string_view::npos ? -1 : static_cast<int64_t>(pos);
}

TBytes AnsiToBytes(const AnsiString& Text) { return TBytes(Text.begin(), Text.end()); }

TBytes ConcatByteArrays(const std::vector<TBytes>& Arrays)
{
    size_t total = 0;
    for (const TBytes& a : Arrays) total += a.size();
    TBytes out;
    out.reserve(total);
    for (const TBytes& a : Arrays) out.insert(out.end(), a.begin(), a.end());
    return out;
}

void MoveBytes(void* Dest, const void* Source, int64_t Count)
{
    if (Count > 0) std::memmove(Dest, Source, static_cast<size_t>(Count));
}

void FillBytes(void* Dest, int64_t Count, uint8_t Value)
{
    if (Count > 0) std::memset(Dest, Value, static_cast<size_t>(Count));
}

// ---- Paths and file masks ----

String PathWithDelimiter(const String& Path)
{
    String p = Trim(Path);
    // A blank path is returned as given, untrimmed; otherwise " a/b " becomes "a/b/" and "a/"
    // stays "a/".
    if (p.empty()) return Path;
    if (p.back() != '/') p += '/';
    return p;
}

bool MatchFileMask(const String& FileName, const String& Mask)
{
    String fileBase, fileExt, maskBase, maskExt;
    SplitFileName(FileName, fileBase, fileExt);
    SplitFileName(Mask, maskBase, maskExt);
    // Base and extension match separately, each by a whole "*" or by TextEquals. "*.*" matches any
    // name; "*" alone has an empty extension, so it matches only names without one; "a*.txt" is
    // compared literally.
    const auto part = [](const String& mask, const String& name) { return mask == "*" || TextEquals(mask, name); };
    return part(maskBase, fileBase) && part(maskExt, fileExt);
}

} // namespace fc
