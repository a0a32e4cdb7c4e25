/*
 * Keeps one process-wide boolean setting, true until changed, that any thread can read and set
 * atomically.
 */
#include "UMediaFlags.h"

#include <atomic>

namespace fc {
namespace {

std::atomic<bool> GG726ReinterpretMIMEAsBigEndian{true};

} // namespace

bool G726ReinterpretMIMEAsBigEndian()
{
    // Relaxed order: the flag orders no other memory, so a reader may see a new value late.
    return GG726ReinterpretMIMEAsBigEndian.load(std::memory_order_relaxed);
}

void SetG726ReinterpretMIMEAsBigEndian(bool Value)
{
    GG726ReinterpretMIMEAsBigEndian.store(Value, std::memory_order_relaxed);
}

} // namespace fc
