/*
 * Checks that start procedures run in the order they were registered and stop procedures in
 * reverse; each stop procedure appends its letter plus 32, the lowercase form.
 */
#include "ULibrary.h"

#include "LibraryTablesTestSupport.h"

#include <gtest/gtest.h>
#include <string>

using namespace fc;

TEST(ULibrary, StartRunsInOrderStopInReverse)
{
    const test::TSavedLibraryTables tables;
    std::string trace;
    for (char c : std::string("ABC")) {
        RegisterStartProc([&trace, c] { trace += c; });
        RegisterStopProc([&trace, c] { trace += static_cast<char>(c + 32); });
    }
    for (auto& p : StartProcs()) p();
    for (auto& p : StopProcs()) p();
    EXPECT_EQ(trace, "ABCcba");
}
