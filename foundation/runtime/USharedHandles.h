// Message endpoints bound to the thread that creates them: a handle owns a few private message numbers
// of its thread and hands the messages that carry them to its owner's handler on that thread. Handles of
// one thread share "windows" of up to MaxMsgPerHandle numbers each.
#pragma once

#include "UBaseTypes.h"
#include "UMessageLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fc {

// A message as the handler sees it; the handler may set Result, which SendMessage returns.
struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

class TSharedHandle;
struct TSharedHandleState;
class TMessageNumberPool;

using PMessageHandleID = uint32_t*;
using TMessageArray = std::vector<PMessageHandleID>;
// Returns true when it handled the message.
using TMessageEvent = std::function<bool(TSharedHandle& sender, TMessage& message)>;

// First message number handed out on each thread (WM_USER + 1).
constexpr uint32_t FirstHandleMessage = 0x0401;

class TSharedHandle {
public:
    // Binds to the calling thread and its message loop; allocates one message number per entry of
    // messages and writes it through that pointer (the caller's own variables).
    TSharedHandle(const TMessageArray& messages, TMessageEvent messageHandler);
    // Releases the numbers (zeroing the caller's variables) and drops the messages still queued for them.
    // On another thread than the creator's it still detaches safely; Free is the checked way.
    ~TSharedHandle();
    TSharedHandle(const TSharedHandle&) = delete;
    TSharedHandle& operator=(const TSharedHandle&) = delete;

    // Frees the handle; raises "Handle must be destroyed from the same thread that has created it" on
    // another thread and then leaves it as it is.
    static void Free(std::unique_ptr<TSharedHandle>& handle);
    // Raises the same error when the calling thread is not the creator.
    void CheckDestroyThread() const;
    // What the destructor does, for owners that share the object with other threads: afterwards
    // PostMessage returns false and SendMessage 0. On another thread it waits for a handler under way.
    void Release();

    // Messages, from any thread. Both raise "Message not registered" for a number the handle does not own.
    // Queues the message for the creating thread; false once the handle is released.
    bool PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Handles the message on the creating thread and returns its result: at once on that thread, else
    // waiting for it (0 when it was dropped unhandled).
    intptr_t SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);

    std::thread::id CreatorThreadID() const { return FCreatorThreadID; }
    bool OnCreatorThread() const { return std::this_thread::get_id() == FCreatorThreadID; }
    const std::shared_ptr<TMessageLoop>& Loop() const { return FLoop; }
    // Index of the shared window that carries this handle's numbers on its thread.
    int Window() const { return FWindow; }
    const std::vector<uint32_t>& Numbers() const { return FNumbers; }

private:
    void CheckRegistered(uint32_t msg) const;

    const std::thread::id FCreatorThreadID;
    std::shared_ptr<TMessageLoop> FLoop;
    std::shared_ptr<TMessageNumberPool> FPool;
    std::shared_ptr<TSharedHandleState> FState;
    TMessageArray FMessages;
    std::vector<uint32_t> FNumbers;
    int FWindow = 0;
    std::atomic<bool> FReleased{false};
};

// Most message numbers that one shared window carries (default 100, never below 10).
int MaxMsgPerHandle();
void SetMaxMsgPerHandle(int value);
// Reads "MaxMsgPerHandle" under "Software\Tervalon\Global\Handles" (HKEY_LOCAL_MACHINE, else
// HKEY_CURRENT_USER; default 100) into the window size; values below 10 become 10; errors are ignored.
void ApplyMaxMsgPerHandle();

// Unit start-up: applies "MaxMsgPerHandle".
void InitUSharedHandles();

} // namespace fc
