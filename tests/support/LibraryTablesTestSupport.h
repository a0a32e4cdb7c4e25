// The process-wide tables the library start-up reads and fills: the start and stop procedures, the queue of
// command registrations and the command mapping. The tests of a folder share one program, so a test that
// registers a unit or a command, or starts the library, holds a TSavedLibraryTables: it sees only what it set
// up itself, whichever tests ran before it, and the next test finds the tables as this one found them.
#pragma once

#include "UCommCommandLibrary.h"
#include "ULibrary.h"
#include "ULibraryInit.h"

#include <vector>

namespace fc::test {

class TSavedLibraryTables {
public:
    // Empty: the test fills the tables itself. AsFound: the test runs on what its program set up once (the
    // units a file environment registered), and whatever it adds goes when it ends.
    enum TStart { Empty, AsFound };

    explicit TSavedLibraryTables(TStart start = Empty)
        : FStarts(StartProcs()), FStops(StopProcs()), FRegistrations(CommandRegistrations()),
          FInitCount(LibraryInitCount())
    {
        if (const TCommCommandMapping* mapping = CommandMapping())
            for (size_t i = 0; i < mapping->Count(); ++i) FClasses.push_back(mapping->Class(i));
        if (start == Empty) Clear();
    }
    ~TSavedLibraryTables()
    {
        // A start-up the test left open is closed by the test's own stop procedures, as a program's would be.
        while (LibraryInitCount() > FInitCount) LibraryFinalize(true);
        Clear();
        for (const auto& proc : FStarts) RegisterStartProc(proc);
        // Each stop procedure goes to the head of the list: registered from the last, they come back in order.
        for (auto proc = FStops.rbegin(); proc != FStops.rend(); ++proc) RegisterStopProc(*proc);
        for (TProcedure proc : FRegistrations) AddCommandRegistration(proc);
        for (const TCommCommandClass& commandClass : FClasses) RegisterCommCommandClass(commandClass);
    }
    TSavedLibraryTables(const TSavedLibraryTables&) = delete;
    TSavedLibraryTables& operator=(const TSavedLibraryTables&) = delete;

private:
    static void Clear()
    {
        ClearStartStopProcs();
        ClearCommandRegistrations();
        FreeCommandMapping();
    }

    std::vector<TStartStopProc> FStarts;
    std::vector<TStartStopProc> FStops;
    std::vector<TProcedure> FRegistrations;
    std::vector<TCommCommandClass> FClasses;
    int FInitCount;
};

} // namespace fc::test
