/*
 * Saves and loads the audio relay command and queues registration of the relay commands. On save,
 * the format goes into a nested "Info" container and the samples are copied into a "Data" Bytes.
 * On load, the samples are kept in FData and AudioData is pointed into that buffer.
 */
#include "URelayLibrary.h"

namespace fc {

bool TCommCommandRelaySendAudio::SaveParams(TCommParams& params)
{
    try {
        // With zero length and null Data the input passes this check, and an empty "Data" is
        // written.
        if (AudioData.Len < 0 || (AudioData.Len > 0 && !AudioData.Data)) return false;
        TCommParams info;
        info.CreateIntegerParam("Channels", AudioData.Info.Channels);
        info.CreateIntegerParam("SamplesPerSecond", AudioData.Info.SamplesPerSecond);
        info.CreateIntegerParam("BitsPerSample", AudioData.Info.BitsPerSample);
        params.CreateBytesParam("Info", info.Serialize());
        params.CreateBytesParam("Data", TBytes(AudioData.Data, AudioData.Data + AudioData.Len));
        params.CreateDateTimeParam("Timestamp", AudioData.Timestamp);
        params.CreateStringParam("Cameras", Cameras);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommCommandRelaySendAudio::LoadParams(TCommParams& params)
{
    try {
        TCommParams info;
        // Only "Info" is decoded up front, and any later read that throws makes the load return
        // false through the catch.
        if (!info.Deserialize(params.ReadBytesParam("Info", true))) return false;
        AudioData.Info.Channels = info.ReadIntegerParam("Channels");
        AudioData.Info.SamplesPerSecond = info.ReadIntegerParam("SamplesPerSecond");
        AudioData.Info.BitsPerSample = info.ReadIntegerParam("BitsPerSample");
        AudioData.Timestamp = params.ReadDateTimeParam("Timestamp");
        FData = params.ReadBytesParam("Data", true);
        // AudioData.Data points into FData, which the command owns, and is null when there are no
        // samples.
        AudioData.Data = FData.empty() ? nullptr : FData.data();
        // The length comes from the byte count, so Len and Data always describe FData.
        AudioData.Len = static_cast<int32_t>(FData.size());
        Cameras = params.ReadStringParam("Cameras", true);
        return true;
    } catch (...) {
        return false;
    }
}

void RegisterRelayCommands()
{
    RegisterCommCommand<TCommCommandRelayOK>();
    RegisterCommCommand<TCommCommandRelayError>();
    RegisterCommCommand<TCommCommandRelaySendAudio>();
}

void InitRelayLibraryUnit()
{
    AddCommandRegistration(RegisterRelayCommands);
}

} // namespace fc
