#include "ULogTail.h"

#include <algorithm>
#include <string_view>

namespace fc {
namespace {

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t MarkLength = sizeof ByteOrderMark - 1;
// Once full, a pending line is only counted: this much of its start tells a mark alone from a line.
constexpr size_t CountedStart = 4;

} // namespace

void TLogTail::Line(String Text)
{
    // A file that ends with a line end has no empty line after it.
    if (FAtEnd) {
        FAtEnd = false;
        if (Text.empty()) return;
    }
    if (!FFull && FCost + Text.size() + FPerLine <= FBudget) {
        FCost += Text.size() + FPerLine;
        FLines.push_back(std::move(Text));
        return;
    }
    FFull = true;
    ++FLeftOut;
}

void TLogTail::Prepend(const char* Data, size_t Len)
{
    if (Len == 0) return;
    String buf(Data, Len);
    if (FLFFirst) {
        FLFFirst = false;
        if (buf.back() == '\r') buf.pop_back();
    }
    buf += FPending;
    FPending.clear();
    size_t end = buf.size();
    size_t i = end;
    while (i > 0) {
        const char c = buf[i - 1];
        if (c != '\r' && c != '\n') {
            --i;
            continue;
        }
        size_t lineEnd = i - 1;
        if (c == '\n' && lineEnd == 0) {
            Line(buf.substr(i, end - i));
            FLFFirst = true;
            return;
        }
        if (c == '\n' && buf[lineEnd - 1] == '\r') --lineEnd;
        Line(buf.substr(i, end - i));
        end = lineEnd;
        i = lineEnd;
    }
    FPending = buf.substr(0, end);
    // A line longer than the budget is never kept: only its start is needed to count it. The file's first line may
    // still carry a mark, which costs nothing.
    if (FPending.size() > MarkLength && FPending.size() - MarkLength > FBudget) FFull = true;
    if (FFull && FPending.size() > CountedStart) FPending.resize(CountedStart);
}

void TLogTail::Finish()
{
    String first;
    first.swap(FPending);
    if (std::string_view(first).substr(0, MarkLength) == ByteOrderMark) first.erase(0, MarkLength);
    // The file's first line, bounded by the line end found last (or the whole file when there was none).
    if (!FAtEnd || !first.empty()) Line(std::move(first));
    FLFFirst = false;
}

std::vector<String> TLogTail::TakeLines()
{
    std::vector<String> lines = std::move(FLines);
    FLines.clear();
    std::reverse(lines.begin(), lines.end());
    return lines;
}

} // namespace fc
