// Media profiles: a camera's named video compression and quality settings with an audio switch, the text that
// describes a list of them ("CO:<n>" and "AC1" ... "AC<n>", each the list of "NO", "DE", "CV", "PV", "AA"),
// and the default list a camera record gets when it carries none.
#pragma once

#include "URtti.h"
#include "UTypes.h"

#include <vector>

namespace fc {

// The video profile text: the length-prefixed list of "RES", "TXQ" and "TQM".
using TVideoProfileRawData = String;

struct TMediaProfileVideoData {
    TVideoCompressionType Compression = vcNone;
    TVideoProfileRawData Profile;
    FC_RECORD(TMediaProfileVideoData, Compression, Profile)
};

struct TMediaProfileAudioData {
    bool Activate = false;
    FC_RECORD(TMediaProfileAudioData, Activate)
};

// Travels by its field table: "Name", "Description", "Video" (a blob with "Compression" by name and
// "Profile"), "Audio" (a blob with "Activate" as "True" or "False").
struct TMediaProfileData {
    String Name;
    String Description;
    TMediaProfileVideoData Video;
    TMediaProfileAudioData Audio;
    FC_RECORD(TMediaProfileData, Name, Description, Video, Audio)

    TBytes Serialize() const;
    // Non-empty bytes that are not a container answer false.
    bool Deserialize(const TBytes& Data);
};

struct TMediaProfilesList {
    std::vector<TMediaProfileData> Profiles;
};

String EncodeVideoProfileDescription(const String& Resolution, int32_t Quality, uint8_t QualityMode);
// The compressed form is the Base64 of the list's zlib-compressed UTF-8 form; raises EConvertError for a list
// too large to be packed (PackedTextOrRaise).
String EncodeMediaProfilesDescription(const std::vector<TMediaProfileData>& Profiles, bool Compress);

// The recording and the visualization profile, in the language active at the first call; the same text for
// the rest of the process (until the unit's stop procedure releases it).
String GetDefaultCameraMediaProfiles();
void FreeDefaultCameraMediaProfiles();

// Registers the stop procedure that releases the default description.
void InitMediaProfilesLibraryUnit();

} // namespace fc
