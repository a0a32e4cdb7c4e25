/*
 * Names the calling thread through pthreads, first fitting the name into the 15 characters the
 * system keeps, and reads that name back.
 */
#include "UThreadName.h"

#include <pthread.h>

namespace fc {
namespace {

constexpr size_t MaxThreadNameLength = 15;

} // namespace

void SetCurrentThreadName(const String& name)
{
    String shown = name;
    // Each pass drops the leftmost space while the name is too long: "System Thread #1" has 16
    // characters, loses one space and fits at 15.
    for (auto space = shown.find(' '); shown.size() > MaxThreadNameLength && space != String::npos;
         space = shown.find(' '))
        shown.erase(space, 1);
    if (shown.size() > MaxThreadNameLength)
        shown.resize(MaxThreadNameLength);
    pthread_setname_np(pthread_self(), shown.c_str());
}

String CurrentThreadName()
{
    char buffer[MaxThreadNameLength + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
}

} // namespace fc
