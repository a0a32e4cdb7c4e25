// The last lines of a log that fit in a budget, read from the file's end backwards a piece at a time, so that
// what it holds is the lines kept and one piece: the lines before them are only counted. Lines end in CR LF, LF or
// CR; a last line without an end still counts, and a byte-order mark before the first line is not part of it.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <vector>

namespace fc {

class TLogTail {
public:
    // A line costs its bytes and PerLine more; the lines kept cost at most Budget together.
    TLogTail(size_t Budget, size_t PerLine) : FBudget(Budget), FPerLine(PerLine) {}

    // The piece of the file just before every piece given so far (the first one given ends the file).
    void Prepend(const char* Data, size_t Len);
    // The file's start is reached.
    void Finish();

    // The latest lines that fit, in file order, and how many earlier ones were left out.
    std::vector<String> TakeLines();
    size_t LeftOut() const { return FLeftOut; }

private:
    void Line(String Text);

    size_t FBudget;
    size_t FPerLine;
    size_t FCost = 0;
    bool FFull = false;
    size_t FLeftOut = 0;
    std::vector<String> FLines;  // latest first
    // The bytes before the last line end found; its right end is a line end (or the file's end while AtEnd).
    String FPending;
    // The line end found last was an LF at a piece's start: a CR ending the piece before belongs to it.
    bool FLFFirst = false;
    bool FAtEnd = true;
};

} // namespace fc
