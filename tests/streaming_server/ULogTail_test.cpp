/*
 * Checks TLogTail, which is fed a file backwards through Prepend, closed with Finish, and then
 * yields the newest lines that fit a byte budget plus a count of lines it left out. Each table
 * case is replayed with several piece sizes, so every split of a line end, the mark or a line is
 * exercised, and once more with the whole file in one piece.
 */
#include "ULogTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fc::logtailtest {

// Budget is the byte limit for kept lines and PerLine an extra cost charged per line. For example,
// "one\ntwo\nthree\n" with budget 10 and cost 2 keeps "three" (5+2=7), because adding "two" would
// need 12; so LeftOut is 2.
struct TTailCase {
    const char* Name;
    String File;
    size_t Budget, PerLine;
    std::vector<String> Lines;
    size_t LeftOut;
};

// Fed from the end in pieces of Size bytes, as the log reads a file.
TLogTail ReadInPieces(const TTailCase& c, size_t size)
{
    TLogTail tail(c.Budget, c.PerLine);
    // Walks end down from the file size; min stops the final piece from reaching before the file
    // start. An empty file gives no pieces.
    for (size_t end = c.File.size(); end > 0;) {
        const size_t len = std::min(size, end);
        tail.Prepend(c.File.data() + end - len, len);
        end -= len;
    }
    // Called once after the last piece, even when no piece was given.
    tail.Finish();
    return tail;
}

// Every case in pieces of every size that splits a line end, a mark or a line, and whole.
TEST(LogTail, KeepsTheLatestLinesThatFitAndCountsTheRest)
{
    const String mark = "\xEF\xBB\xBF";
    const String longLine(30, 'y');
    const TTailCase cases[] = {
        {"empty", "", 100, 0, {}, 0},
        {"one line without an end", "a", 100, 0, {"a"}, 0},
        {"a last line end adds no line", "a\n", 100, 0, {"a"}, 0},
        {"CR LF", "a\r\nb\r\n", 100, 0, {"a", "b"}, 0},
        {"CR, LF and none", "a\rb\nc", 100, 0, {"a", "b", "c"}, 0},
        {"an empty line alone", "\n", 100, 0, {""}, 0},
        {"empty lines in CR LF", "\r\n\r\n", 100, 0, {"", ""}, 0},
        {"CR then CR LF", "a\r\r\nb", 100, 0, {"a", "", "b"}, 0},
        {"LF then CR", "a\n\rb", 100, 0, {"a", "", "b"}, 0},
        {"the mark is no part of the first line", mark + "a\nb", 100, 0, {"a", "b"}, 0},
        {"a mark alone", mark, 100, 0, {}, 0},
        {"a mark before an empty line", mark + "\n", 100, 0, {""}, 0},
        {"the budget to the byte", "one\ntwo\nthree\n", 8, 0, {"two", "three"}, 1},
        {"each line's cost counts", "one\ntwo\nthree\n", 10, 2, {"three"}, 2},
        {"nothing before a line that does not fit", "a\n" + longLine + "\nb", 10, 0, {"b"}, 2},
        {"a first line longer than the budget", longLine + "\nz", 5, 0, {"z"}, 1},
        {"a marked first line longer than the budget", mark + longLine + "\nz", 5, 0, {"z"}, 1},
        {"only the mark before a full budget", mark + "\nzzzzz", 6, 1, {"zzzzz"}, 1},
        {"nothing fits", "abc\ndef", 2, 0, {}, 2},
        {"no budget at all", mark + "a\r\nb", SIZE_MAX, 0, {"a", "b"}, 0},
        {"a marked first line that fits to the byte", mark + "abcde", 5, 0, {"abcde"}, 0},
        {"a marked first line that fits with its cost", mark + "abc\nde", 7, 1, {"abc", "de"}, 0},
        {"a marked first line one byte over", mark + "abcdef", 5, 0, {}, 1},
        {"a mark inside the file is text", "a\n" + mark + "b", 100, 0, {"a", mark + "b"}, 0},
        {"CR alone ends lines", "a\rb\rc\r", 100, 0, {"a", "b", "c"}, 0},
        {"CR alone before the budget", "abc\rde\rfg", 4, 0, {"de", "fg"}, 1},
        {"CR LF counts once", "ab\r\ncd\r\n", 4, 0, {"ab", "cd"}, 0},
        {"NUL is text", String("a\0b\nc", 5), 100, 0, {String("a\0b", 3), "c"}, 0},
        {"NUL counts in the budget", String("a\0b\nc", 5), 2, 0, {"c"}, 1},
        {"no final line end, budget to the byte", "ab\ncd", 4, 0, {"ab", "cd"}, 0},
        {"a last line over the budget leaves nothing", "a\nb\n" + longLine, 10, 0, {}, 3},
    };
    for (const TTailCase& c : cases)
        for (const size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, c.File.size() + 1}) {
            TLogTail tail = ReadInPieces(c, size);
            // Naming both the case and the piece size shows which split failed.
            EXPECT_EQ(tail.TakeLines(), c.Lines) << c.Name << ", pieces of " << size;
            EXPECT_EQ(tail.LeftOut(), c.LeftOut) << c.Name << ", pieces of " << size;
        }
}

} // namespace fc::logtailtest
