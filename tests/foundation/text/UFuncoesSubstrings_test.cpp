/*
 * Table-driven tests for the text helpers in UFuncoesSubstrings: separated lists, reading lines
 * from strings and raw buffers, name/value lookups, hex and byte-buffer utilities, and path and
 * file-mask handling. Most tests walk an array of cases and tag each check with SCOPED_TRACE or a
 * streamed message, so a failure names its input. Some out-parameters are seeded with a stale
 * value first. Those cases pass only if the function overwrites the parameter rather than
 * appending to it or leaving it alone.
 */
#include "UFuncoesSubstrings.h"

#include "UFuncoes.h"

#include <gtest/gtest.h>

#include <string>

using namespace fc;

// ---- Separated texts ----

TEST(UFuncoesSeparated, CountAndSplitAgree)
{
    // Items is the expected split. A trailing separator drops one final empty item ("a," gives
    // {"a"}, "a,," gives {"a", ""}), a leading one keeps its empty item, items are trimmed, and
    // blank text yields no items at all.
    const struct {
        const char* Text;
        char Sep;
        TStringArray Items;
    } cases[] = {
        {" a , b ", ',', {"a", "b"}},
        {"a, b ,c", ',', {"a", "b", "c"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,", ',', {"a"}},
        {",a", ',', {"", "a"}},
        {",", ',', {""}},
        {" , ", ',', {""}},
        {"a,,", ',', {"a", ""}},
        {"", ',', {}},
        {"   ", ',', {}},
        {"x;y ; z", ';', {"x", "y", "z"}},
        {"a,b", ';', {"a,b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.Text + "'");
        // The stale entry makes the empty-text cases fail unless SplitSeparatedText clears the
        // array before filling it.
        TStringArray items{"stale"};
        const int64_t n = SplitSeparatedText(c.Text, items, c.Sep);
        EXPECT_EQ(items, c.Items);
        EXPECT_EQ(n, static_cast<int64_t>(c.Items.size()));
        // The count must equal the split's own return value, so a change to one rule in one
        // function shows up here.
        EXPECT_EQ(CountSeparatedItems(c.Text, c.Sep), n);
    }
}

TEST(UFuncoesSeparated, ContainsComparesTrimmedWithoutCase)
{
    // Both the list items and the searched item are trimmed, and case folds beyond ASCII. An empty
    // item is found only when the list really has an empty entry: "a,,b" has one and "a,b" does
    // not.
    const struct {
        const char* Text;
        const char* Item;
        bool Found;
    } cases[] = {
        {"A, b ,C", "c", true},
        {"A, b ,C", " B ", true},
        {"A, b ,C", "d", false},
        {"Ação,x", "AÇÃO", true},
        {"a,,b", "", true},
        {"a,b", "", false},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " / " + c.Item);
        EXPECT_EQ(SeparatedTextContains(c.Text, c.Item, ','), c.Found);
    }
    EXPECT_TRUE(StringArrayContains({" one ", "Two"}, "two "));
    // An empty array contains nothing, not even the empty string.
    EXPECT_FALSE(StringArrayContains({}, ""));
}

// ---- Lines and name=value texts ----

TEST(UFuncoesLines, ReadTextLineSkipsOneCrThenOneLf)
{
    // From is 1-based, and Used counts the characters consumed, line end included. Trace:
    // "ab\r\ncd" from 1 gives "ab" and 4, and the next read from 1 + 4 = 5 gives "cd" and 2. A
    // From below 1 acts as 1, a From just past the end gives "" and 0, and empty text gives -1.
    const struct {
        const char* Text;
        int64_t From;
        const char* Line;
        int64_t Used;
    } cases[] = {
        {"ab\r\ncd", 1, "ab", 4},
        {"ab\r\ncd", 5, "cd", 2},
        {"ab\n\rcd", 1, "ab", 3},  // LF then CR: two line ends
        {"ab\n\rcd", 4, "", 1},
        {"ab\r\rcd", 1, "ab", 3},
        {"abc", 0, "abc", 3},
        {"abc", -5, "abc", 3},
        {"abc", 2, "bc", 2},
        {"abc", 4, "", 0},
        {"\r\n", 1, "", 2},
        {"", 1, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + " in " + c.Text);
        // Every case, including the -1 one, expects the stale text to be replaced.
        String line = "stale";
        EXPECT_EQ(ReadTextLine(c.Text, c.From, line), c.Used);
        EXPECT_EQ(line, c.Line);
    }
}

TEST(UFuncoesLines, BufferLineReaders)
{
    const char data[] = "ab\r\ncd";
    AnsiString ansi;
    // Len bounds the read. With Len 2 the call returns 2 and "ab" with no line end, and with Len 3
    // the lone CR is consumed too, giving 3.
    EXPECT_EQ(ReadAnsiLine(data, 6, ansi), 4);
    EXPECT_EQ(ansi, AnsiString("ab"));
    EXPECT_EQ(ReadAnsiLine(data, 2, ansi), 2);  // never reads past Len
    EXPECT_EQ(ansi, AnsiString("ab"));
    EXPECT_EQ(ReadAnsiLine(data, 3, ansi), 3);
    // A null buffer or a Len of zero or below returns -1. The out-parameter is not checked after
    // these calls.
    EXPECT_EQ(ReadAnsiLine(nullptr, 6, ansi), -1);
    EXPECT_EQ(ReadAnsiLine(data, 0, ansi), -1);
    EXPECT_EQ(ReadAnsiLine(data, -1, ansi), -1);

    // The 11 bytes are 7 for the first line including its LF, then "rest". The return value counts
    // bytes, while the line comes back as UTF-8 text.
    const char latin[] = "caf\xE9 \x80\nrest";
    String line;
    EXPECT_EQ(ReadBufferLine(latin, 11, line), 7);
    EXPECT_EQ(line, "café €");
    EXPECT_EQ(ReadBufferLine(nullptr, 1, line), -1);
}

TEST(UFuncoesNameValue, SplitAndFind)
{
    String name, value;
    // The split happens at the first separator only, so the later '=' stays in the value. Both
    // halves are trimmed. A bare "=" still succeeds, with an empty name and value.
    EXPECT_TRUE(SplitNameValue(" Key = a=b ", '=', name, value));
    EXPECT_EQ(name, "Key");
    EXPECT_EQ(value, "a=b");
    EXPECT_TRUE(SplitNameValue("=", '=', name, value));
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, "");
    EXPECT_FALSE(SplitNameValue("no separator", '=', name, value));

    // Pairs are split on '&' and then on '='. Names match trimmed and without case, values are
    // trimmed, and the first matching pair wins. A piece with no '=' ("flag") is never a match.
    const struct {
        const char* Query;
        const char* Name;
        bool Found;
        const char* Value;
    } cases[] = {
        {"Lat= -23.5 & lng=46.6", "LNG", true, "46.6"},
        {"Lat= -23.5 & lng=46.6", "lat", true, "-23.5"},
        {"a=1&A=2", "a", true, "1"},  // first match wins
        {"flag&b=2", "flag", false, ""},
        {"a=1", "b", false, ""},
        {"", "a", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Query) + " / " + c.Name);
        String v;
        EXPECT_EQ(FindDelimitedParam(c.Query, '&', '=', c.Name, v), c.Found);
        if (c.Found) {
            EXPECT_EQ(v, c.Value);
        }
    }

    String v;
    // "x" has no separator and is skipped. The value of the first match is returned trimmed, so
    // the later "mode: slow" is never reached.
    EXPECT_TRUE(FindNameValueInArray({"x", "Mode: fast ", "mode: slow"}, ':', "MODE", v));
    EXPECT_EQ(v, "fast");
}

TEST(UFuncoesNameValue, FindInLines)
{
    // Line ends mix CRLF and bare LF and include an empty line. "X: y" comes after that empty
    // line, so the search has to go on past it.
    const char* text = "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\n\nX: y";
    const struct {
        const char* Name;
        bool Found;
        const char* Value;
    } cases[] = {
        {"content-length", true, "10"},
        {"HOST", true, "x"},
        {"x", true, "y"},
        {"Missing", false, ""},
    };
    for (const auto& c : cases) {
        String v;
        EXPECT_EQ(FindNameValueInLines(text, ':', c.Name, v), c.Found) << c.Name;
        if (c.Found) {
            EXPECT_EQ(v, c.Value);
        }
    }
    String v;
    EXPECT_FALSE(FindNameValueInLines("", ':', "a", v));
}

TEST(UFuncoesNameValue, LineBreaksBecomeSpaces)
{
    // CR and LF each become one space, so a CRLF pair turns into two spaces.
    EXPECT_EQ(ReplaceLineBreaksWithSpaces("a\r\nb\nc\r"), "a  b c ");
    EXPECT_EQ(ReplaceLineBreaksWithSpaces(""), "");
}

// ---- Bytes ----

TEST(UFuncoesBytes, HexTextToBytes)
{
    // An odd length gives an empty result with no exception. Upper and lower case hex digits are
    // both accepted.
    const struct {
        const char* Text;
        TBytes Bytes;
    } cases[] = {
        {"", {}},
        {"0A1", {}},  // odd length
        {"00ff10", {0x00, 0xFF, 0x10}},
        {"DEADbeef", {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const auto& c : cases) EXPECT_EQ(HexTextToBytes(c.Text), c.Bytes) << c.Text;
    // Every bad text here has an even length. A non-hex character, a space included, throws
    // EConvertError.
    for (const char* bad : {"0G", "zz12", "12 3", "1x"}) EXPECT_THROW(HexTextToBytes(bad), EConvertError) << bad;
}

TEST(UFuncoesBytes, FindBytes)
{
    const std::string abcdcd = "abcdcd";
    const std::string nul("a\0b", 3);
    // Data points at the buffer and Len limits how much of it is searched. Offset is the 0-based
    // start of the first match, or -1. With Len 4 the window is "abcd", so "cd" still fits exactly
    // at its end.
    const struct {
        const std::string* Data;
        int64_t Len;
        std::string Pattern;
        int64_t Offset;
    } cases[] = {
        {&abcdcd, 4, "cd", 2},
        {&abcdcd, 6, "cd", 2},
        {&abcdcd, 3, "cd", -1},  // only the first Len bytes count
        {&abcdcd, 6, "", -1},
        {&abcdcd, 2, "abc", -1},
        {&abcdcd, 6, "x", -1},
        {&abcdcd, 6, "abcdcd", 0},
        {&nul, 3, std::string("\0b", 2), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindBytes(c.Data->data(), c.Len, c.Pattern), c.Offset) << c.Pattern << " in " << c.Len;
    }
    // A null buffer or a negative length gives -1.
    EXPECT_EQ(FindBytes(nullptr, 4, "a"), -1);
    EXPECT_EQ(FindBytes(abcdcd.data(), -1, "a"), -1);
}

TEST(UFuncoesBytes, ArrayHelpers)
{
    // AnsiToBytes copies the bytes unchanged. ConcatByteArrays skips empty parts and returns empty
    // for no parts.
    EXPECT_EQ(AnsiToBytes(AnsiString("A\xE9")), (TBytes{0x41, 0xE9}));
    EXPECT_EQ(ConcatByteArrays({{1, 2}, {}, {3}}), (TBytes{1, 2, 3}));
    EXPECT_TRUE(ConcatByteArrays({}).empty());

    TBytes b{1, 2, 3, 4, 5};
    // The regions overlap. The copy must behave like memmove: {1,2,3,4,5} with 3 bytes moved from
    // index 0 to index 1 becomes {1,1,2,3,5}.
    MoveBytes(b.data() + 1, b.data(), 3);  // overlapping, forward
    EXPECT_EQ(b, (TBytes{1, 1, 2, 3, 5}));
    MoveBytes(b.data(), b.data() + 2, 0);
    EXPECT_EQ(b, (TBytes{1, 1, 2, 3, 5}));
    FillBytes(b.data() + 3, 2, 0xAA);
    EXPECT_EQ(b, (TBytes{1, 1, 2, 0xAA, 0xAA}));
    // A negative count writes nothing.
    FillBytes(b.data(), -1, 0);
    EXPECT_EQ(b[0], 1);
}

// ---- Paths and file masks ----

TEST(UFuncoesPaths, PathWithDelimiter)
{
    // The path is trimmed and then gets one '/' if it lacks one. Empty and whitespace-only paths
    // come back exactly as given.
    const struct {
        const char* Path;
        const char* Result;
    } cases[] = {
        {"/tmp", "/tmp/"},
        {" /tmp/ ", "/tmp/"},
        {"logs", "logs/"},
        {"", ""},
        {"   ", "   "},
    };
    for (const auto& c : cases) EXPECT_EQ(PathWithDelimiter(c.Path), c.Result) << "'" << c.Path << "'";
}

TEST(UFuncoesPaths, MatchFileMaskTakesOnlyWholeStarParts)
{
    // The name and the extension are matched separately, and the extension is taken after the last
    // dot ("archive.tar.gz" has the name "archive.tar"). A mask part matches only if it is exactly
    // "*" or equal without case, so "rep*" is literal text. A mask of "*" has an empty extension,
    // which rejects "file.txt", while a "*" extension also accepts no extension ("README").
    const struct {
        const char* File;
        const char* Mask;
        bool Match;
    } cases[] = {
        {"report.TXT", "*.txt", true},
        {"A.TXT", "*.txt", true},
        {"report.txt", "rep*.txt", false},
        {"rep*.txt", "rep*.txt", true},
        {"file.log", "*.txt", false},
        {"noext", "*.*", true},
        {"file.txt", "*.*", true},
        {"noext", "*", true},
        {"file.txt", "*", false},
        {"archive.tar.gz", "*.gz", true},
        {"archive.tar.gz", "archive.*", false},
        {"README", "readme.*", true},
        {"LogFC20240101.txt", "logfc20240101.TXT", true},
        {"Ação.txt", "AÇÃO.*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " ~ " + c.Mask);
        EXPECT_EQ(MatchFileMask(c.File, c.Mask), c.Match);
    }
}
