// A long answer (a live stream, an event stream) that the server writes from its event loop as the client takes
// it: the route hands it over and returns, so a client that reads slowly or not at all holds no thread, only the
// parts given to it and not yet written. The answer gives whole parts, each a few pieces of bytes that may be
// shared with every other client sending them (one frame, many viewers), and is asked for more only once all it
// gave has gone out: a client that falls behind is asked less often and skips what its source drops meanwhile.
#pragma once

#include "UBaseTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fc {

class THTTPContext;

// Bytes kept alive by Owner while they are written; Owner may be shared with other connections.
struct THTTPPiece {
    std::shared_ptr<const void> Owner;
    const char* Data = nullptr;
    size_t Len = 0;

    // A piece that owns a copy of the text.
    static THTTPPiece Text(String Text);
    // A piece of bytes that Owner keeps alive.
    static THTTPPiece Shared(std::shared_ptr<const void> Owner, const void* Data, size_t Len);
};

using THTTPPieces = std::vector<THTTPPiece>;

// The waking side of a live answer: safe from any thread, at any time, after the answer ended too (it then does
// nothing). The server sets what a wake does when the answer starts.
class THTTPLiveWaker {
public:
    void Wake() const;
    // The server's side: what Wake calls, until Clear.
    void Set(std::function<void()> OnWake);
    void Clear();

private:
    mutable std::mutex FLock;
    std::function<void()> FOnWake;
};

class THTTPLiveAnswer {
public:
    virtual ~THTTPLiveAnswer() = default;

    struct TNext {
        bool Ended = false;    // nothing more: the connection closes once what was given has been written
        int64_t AskInMs = -1;  // ask again after this long even without a wake; -1: on a wake only
    };
    // On the server's loop, once everything given before has been written (and once at the start): appends the next
    // whole parts to Parts, or none when there is nothing to send now. Must not wait.
    virtual TNext Next(THTTPPieces& Parts) = 0;
    // On the server's loop, once, when the answer ends for any reason (it ended, the client left, a write failed or
    // timed out, the server stops), before it is released.
    virtual void Closed() {}

    // Tells the server that Next may have more; from any thread (a phone's frame arriving, an event raised).
    void Wake() const { FWaker->Wake(); }
    // Shared with the sources that wake the answer, so a late wake after the answer ended touches nothing freed.
    const std::shared_ptr<THTTPLiveWaker>& Waker() const { return FWaker; }

private:
    std::shared_ptr<THTTPLiveWaker> FWaker = std::make_shared<THTTPLiveWaker>();
};

// For a server that takes no live answer (StartLiveAnswer answered false): runs Answer on the calling thread as
// the server would, writing its parts with the context's writes and sleeping until a wake or its AskInMs. Ends
// when Answer ends, a write fails or the client leaves; then calls Answer.Closed().
void RunLiveAnswerHere(THTTPContext& AContext, THTTPLiveAnswer& Answer);

} // namespace fc
