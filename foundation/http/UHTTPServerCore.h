// What the connections of an HTTP server share: its settings and handlers, its loops, the workers that run the
// routes, the places and the TLS context. The server's inside; only its own units include this.
#pragma once

#include "UHTTPConnectionServer.h"
#include "UHTTPEventLoop.h"
#include "UHTTPPlaces.h"
#include "UHTTPWorkers.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace fc {

class THTTPConnection;

class THTTPServerCore {
public:
    THTTPServerCore(const THTTPServerSettings& Settings, THTTPConnectionServer::TRequestHandler OnRequest,
                    THTTPConnectionServer::TBodyLimitHandler OnBodyLimit, THTTPConnectionServer::TLogHandler OnLog)
        : Settings(Settings), OnRequest(std::move(OnRequest)), OnBodyLimit(std::move(OnBodyLimit)),
          OnLog(std::move(OnLog))
    {
    }

    const THTTPServerSettings& Settings;
    const THTTPConnectionServer::TRequestHandler OnRequest;
    const THTTPConnectionServer::TBodyLimitHandler OnBodyLimit;
    const THTTPConnectionServer::TLogHandler OnLog;

    SSL_CTX* SSLContext = nullptr;
    std::unique_ptr<THTTPPlaces> Places;
    std::unique_ptr<THTTPWorkers> Workers;
    std::vector<std::unique_ptr<THTTPEventLoop>> Loops;
    std::atomic<bool> Stopping{false};

    std::atomic<uint64_t> Refused{0};
    std::atomic<uint64_t> PlacesTaken{0};
    std::atomic<uint64_t> HandshakesCut{0};

    // A line for the service's log; the handler's failure closes nothing.
    void Log(const String& Line);

    // The connections open, for the stop and the count.
    void Add(const std::shared_ptr<THTTPConnection>& Connection);
    // On the connection's loop, as it closes: its place given up, taken off the list.
    void Ended(THTTPConnection& Connection);
    std::shared_ptr<THTTPConnection> Find(THTTPConnection* Connection);
    int Count();
    // Closes every connection on its loop and waits until all have closed.
    void CloseAll();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::unordered_map<THTTPConnection*, std::shared_ptr<THTTPConnection>> FConnections;
};

} // namespace fc
