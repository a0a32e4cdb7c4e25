// Every record family's sample rows, one row per family: the tables both programs' registries are checked
// against. Only the programs' tests and the registry-wide test use them: each family's own tests include just
// its samples. Compiled once, in RecordFamilyTables.cpp, as every family's samples take long to compile.
#pragma once

#include "RecordFamilySamples.h"

#include <vector>

namespace fc::test {

// ---- Every family, one row each: the tables both programs' registries are checked against

struct TRecordFamilyTable {
    const char* Family;
    TWireSamples (*Samples)();
};

std::vector<TRecordFamilyTable> RecordFamilyTables();

// With the library started: the registry holds exactly the program's own classes and every class of the record
// families, by name, and each record-family class comes back whole through a real frame: its sample row where
// the family has one (a default command may be one that cannot be sent, such as a session without its engine
// data), else the command as the registry builds it.
void ExpectRegistryHoldsExactly(const std::vector<const char*>& ownClasses);

// ---- A name sent twice: every registered class's load answers false and lets nothing out

// The class's sample row where its family has one, else the command as the registry builds it.
TCommCommandPtr SampleOrDefault(const TCommCommandClass& cls);

// For every class the registry holds that saves a parameter: its saved container with every name twice (as the
// fuzz seeds hold them), with the last name again in other letter case, and with the first name again after
// the others. Each loads into a new instance with false, and nothing leaves the load.
void ExpectEveryLoadRefusesANameSentTwice();

// ---- A frame the other side would refuse: every registered class's save answers false

// For every class the registry holds, its sample row or the command as the registry builds it: its save is
// whole, and while the save's reading back of its frame is refused (TReadBackShortfall), its save answers false,
// says so, and leaves its container as the whole save made it.
void ExpectEverySaveReadsItsFrameBack();

} // namespace fc::test
