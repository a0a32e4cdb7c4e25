// Listening sockets opened for a port ahead of the listener that is to use it: a configuration change learns
// that its new port can be opened before the change is stored, and the listener then takes the sockets over
// instead of binding again, so no other program can take the port in between. What no listener took is closed
// with the reservation.
#pragma once

#include "UBaseTypes.h"

#include <memory>
#include <mutex>
#include <vector>

namespace fc {

class TPortReservation {
public:
    TPortReservation() = default;
    ~TPortReservation();
    TPortReservation(const TPortReservation&) = delete;
    TPortReservation& operator=(const TPortReservation&) = delete;

    // Opens 0.0.0.0 on Port and, where the system has IPv6, :: (IPv6 only) as the listeners do (address reuse,
    // listening). Empty when they opened (port 0, any free port, is left to the listener); else why not
    // ("Address already in use"), and nothing of that port is held.
    String Reserve(int32_t Port);
    // The listening socket held for that family and port, handed over to the caller; -1 when none is held.
    int Take(bool V6, int32_t Port);

private:
    struct THeld {
        bool V6 = false;
        int32_t Port = 0;
        int Fd = -1;
    };
    std::mutex FLock;
    std::vector<THeld> FHeld;
};

using TPortReservationPtr = std::shared_ptr<TPortReservation>;

} // namespace fc
