// Relay commands: the relay's replies and the command that carries one PCM audio block to a set of cameras.
#pragma once

#include "UAudioLibrary.h"
#include "UCommCommandLibrary.h"

namespace fc {

FC_ENUM(TRelayErrorCode, reLimitReached)

class TCommCommandRelayOK : public TCommCommand {
    FC_CLASS(TCommCommandRelayOK, TCommCommand)
};

class TCommCommandRelayError : public TCommCommand {
public:
    TRelayErrorCode ErrorCode = reLimitReached;
    TCommCommandRelayError() = default;
    explicit TCommCommandRelayError(TRelayErrorCode AErrorCode) : ErrorCode(AErrorCode) {}
    FC_CLASS(TCommCommandRelayError, TCommCommand, ErrorCode)
};

// Writes "Info" (a container of "Channels", "SamplesPerSecond", "BitsPerSample"), "Data", "Timestamp"
// (DateTime) and "Cameras". A loaded command owns the sample bytes that AudioData points at.
class TCommCommandRelaySendAudio : public TCommCommand {
public:
    TPCMAudioData AudioData;
    String Cameras; // as the installation's clients write it
    TCommCommandRelaySendAudio() = default;
    TCommCommandRelaySendAudio(const TPCMAudioData& AAudioData, const String& ACameras)
        : AudioData(AAudioData), Cameras(ACameras)
    {
    }
    FC_CLASS(TCommCommandRelaySendAudio, TCommCommand)
    // False when AudioData's length is negative or its bytes are missing.
    bool SaveParams(TCommParams& params) override;
    // True only when "Info" decodes with its three Integers and "Timestamp" is a DateTime.
    bool LoadParams(TCommParams& params) override;

private:
    TBytes FData;
};

// Registers the command classes above, in order.
void RegisterRelayCommands();
// Queues the command registration.
void InitRelayLibraryUnit();

} // namespace fc
