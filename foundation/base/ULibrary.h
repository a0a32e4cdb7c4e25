// Start and stop procedures: process-wide objects are made by start procedures (run in registration
// order) and released by stop procedures (run in reverse order of registration).
#pragma once

#include <functional>
#include <vector>

namespace fc {

using TStartStopProc = std::function<void()>;

void RegisterStartProc(TStartStopProc proc);
// Stop procedures go to the head of the list, so they run in reverse order of registration.
void RegisterStopProc(TStartStopProc proc);

// Snapshots of the two lists, in the order the library start-up and shutdown run them.
std::vector<TStartStopProc> StartProcs();
std::vector<TStartStopProc> StopProcs();

// Empties both lists (tests, and a program that registers its units again).
void ClearStartStopProcs();

} // namespace fc
