// The fixed order in which a program sets up the foundation units: each unit's init registers its start and
// stop procedures (and queues its command registrations); the library start-up later runs them in that order.
#pragma once

namespace fc {

// Every foundation unit but the command registry, in registration order. A program then calls the inits of
// the record units it registers, and InitUCommCommandLibrary() last, so the command registrations run after
// every unit has queued its own.
void InitFoundationUnits();

} // namespace fc
