// Every record family of the installation in one registration, called by both programs so that both command
// registries hold the same classes. It sits in the highest record folder because it sees every family.
#pragma once

namespace fc {

// Queues each family's command registration and registers its start and stop procedures, in a fixed order.
// Call after InitFoundationUnits() and before InitUCommCommandLibrary().
void InitRecordFamilies();

} // namespace fc
