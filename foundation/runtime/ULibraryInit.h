// Library start-up and shutdown: the first start-up of a process creates the shared timer engine, starts
// the XML library and runs the start procedures; the last shutdown undoes it all. Both are counted, so
// only the first start-up and the last shutdown do the work.
#pragma once

namespace fc {

// Adds one start-up; on the first, creates the shared timer engine, initializes the XML parser and runs
// every start procedure in order. An error of a start procedure ends it there and reaches the caller.
void LibraryInitialize();
// Removes one start-up; on the last, runs every stop procedure, releases the XML parser and frees the
// shared timer engine. With processMessages, the calling thread's waiting messages are handled before
// and after the stop procedures.
void LibraryFinalize(bool processMessages);
// Start-ups not yet finalized.
int LibraryInitCount();

} // namespace fc
