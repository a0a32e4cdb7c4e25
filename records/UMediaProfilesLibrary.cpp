/*
 * Encodes media profiles into the "CO" and "AC<i>" text, serializes one profile through its field
 * table, and caches the default profiles text. GetDefaultCameraMediaProfiles builds the recording
 * and visualization profiles on its first call under a mutex and returns copies of that text
 * afterwards. FreeDefaultCameraMediaProfiles, registered as a stop procedure, drops the cache, so
 * a later call builds it again in the language active then.
 */
#include "UMediaProfilesLibrary.h"

#include "UFuncoesCrypt.h"
#include "UKeyCodec.h"
#include "ULibrary.h"
#include "USerializationLibrary.h"
#include "UTraducao.h"

#include <mutex>
#include <optional>

namespace fc {

namespace {

std::mutex DefaultProfilesLock;
std::optional<String> DefaultProfiles;

// No compression, a video profile text with an empty resolution, the given quality and mode 0, and
// audio off.
TMediaProfileData DefaultProfile(const String& Name, const char* DescriptionID, int32_t Quality)
{
    TMediaProfileData p;
    p.Name = Name;
    p.Description = GetTranslatedText(DescriptionID);
    p.Video.Compression = vcNone;
    p.Video.Profile = EncodeVideoProfileDescription("", Quality, 0);
    p.Audio.Activate = false;
    return p;
}

} // namespace

TBytes TMediaProfileData::Serialize() const { return TRecordSerialization<TMediaProfileData>::Serialize(*this); }

bool TMediaProfileData::Deserialize(const TBytes& Data)
{
    TCommParams params;
    // Empty Data goes on to the field-table reader; non-empty bytes must first parse as a
    // container.
    if (!params.Deserialize(Data) && !Data.empty()) return false;
    return TRecordSerialization<TMediaProfileData>::Deserialize(*this, Data);
}

String EncodeVideoProfileDescription(const String& Resolution, int32_t Quality, uint8_t QualityMode)
{
    return EncodeLengthPrefixedList(
        {"RES:" + Resolution, "TXQ:" + std::to_string(Quality), "TQM:" + std::to_string(QualityMode)});
}

String EncodeMediaProfilesDescription(const std::vector<TMediaProfileData>& Profiles, bool Compress)
{
    TStringArray items{"CO:" + std::to_string(Profiles.size())};
    for (size_t i = 0; i < Profiles.size(); ++i) {
        const TMediaProfileData& p = Profiles[i];
        // Keys count from 1 and the compression is written as its integer, so the first profile is
        // "AC1" with "CV:" followed by that number.
        items.push_back("AC" + std::to_string(i + 1) + ":" +
                        EncodeLengthPrefixedList({"NO:" + p.Name, "DE:" + p.Description,
                                                  "CV:" + std::to_string(static_cast<int>(p.Video.Compression)),
                                                  "PV:" + p.Video.Profile, p.Audio.Activate ? "AA:1" : "AA:0"}));
    }
    const String text = EncodeLengthPrefixedList(items);
    if (!Compress) return text;
    return PackedTextOrRaise(text);
}

String GetDefaultCameraMediaProfiles()
{
    std::lock_guard g(DefaultProfilesLock);
    // Built under the lock, so two first callers cannot both build it; recording gets quality 4
    // and visualization quality 7.
    if (!DefaultProfiles)
        DefaultProfiles = EncodeMediaProfilesDescription({DefaultProfile(RecordingProfileName(), "IDS_33001", 4),
                                                          DefaultProfile(VisualizationProfileName(), "IDS_33003", 7)},
                                                         false);
    return *DefaultProfiles;
}

void FreeDefaultCameraMediaProfiles()
{
    std::lock_guard g(DefaultProfilesLock);
    DefaultProfiles.reset();
}

void InitMediaProfilesLibraryUnit()
{
    RegisterStopProc(FreeDefaultCameraMediaProfiles);
}

} // namespace fc
