// Process-wide switches that change how media types are named. They are written once at start-up by the
// unit that reads them from the registry and read from any thread afterwards.
#pragma once

namespace fc {

// G.726 naming: set (the default) names the frame types 400 to 403 "audio/G726-<rate>"; clear names them
// "audio/AAL2-G726-<rate>".
bool G726ReinterpretMIMEAsBigEndian();
void SetG726ReinterpretMIMEAsBigEndian(bool Value);

} // namespace fc
