#include "ULibraryInit.h"

#include "ULibrary.h"
#include "UMessageLoop.h"
#include "USharedTimer.h"

#include <libxml/parser.h>

#include <atomic>
#include <mutex>

namespace fc {
namespace {

std::atomic<int> gInitCount{0};
// Makes a concurrent caller wait until the first start-up (or the last shutdown) is complete; re-entrant,
// as a start procedure may itself start the library.
std::recursive_mutex gInitLock;

void ProcessWaitingMessages()
{
    if (TMessageLoop::HasCurrent())
        TMessageLoop::Current()->ProcessMessages();
}

} // namespace

void LibraryInitialize()
{
    std::lock_guard g(gInitLock);
    if (gInitCount.fetch_add(1) != 0)
        return;
    CreateSharedTimerEngine();
    xmlInitParser();
    for (auto& proc : StartProcs())
        proc();
}

void LibraryFinalize(bool processMessages)
{
    std::lock_guard g(gInitLock);
    if (gInitCount.load() == 0) // a shutdown without a start-up changes nothing
        return;
    if (gInitCount.fetch_sub(1) != 1)
        return;
    if (processMessages)
        ProcessWaitingMessages();
    for (auto& proc : StopProcs())
        proc();
    if (processMessages)
        ProcessWaitingMessages();
    xmlCleanupParser();
    FreeSharedTimerEngine();
}

int LibraryInitCount()
{
    return gInitCount.load();
}

} // namespace fc
