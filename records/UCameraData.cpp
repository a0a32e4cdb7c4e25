/*
 * Declares a field table for every section of the camera record, each built once in a
 * function-local static and nested into its parent with Section. TCameraData's constructor,
 * SaveParams, ReadParams, Serialize and Deserialize all go through the top table from
 * CameraDataCodec. Every entry carries a mask of serialization modes built from ModeBit, and saves
 * pass the caller's mode bit to the codec. Bookmark description defaults come from translated
 * texts that sit behind a mutex. UpdateCameraDataTexts refreshes those texts and
 * ReleaseCameraDataTexts empties them.
 */
#include "UCameraData.h"

#include "UManualEventsLibrary.h"
#include "UMediaProfilesLibrary.h"
#include "UTraducao.h"

#include <mutex>

namespace fc {

namespace {

// One bit per serialization mode: full, view and filters.
constexpr unsigned F = ModeBit(cdsFull);
constexpr unsigned V = ModeBit(cdsView);
constexpr unsigned X = ModeBit(cdsFilters);
constexpr TKeyOptions kF{.Modes = F};
// Option sets combine the bits. kF is full mode only, kFV adds view, and kFVX adds filters as
// well.
constexpr TKeyOptions kFV{.Modes = F | V};
constexpr TKeyOptions kFVX{.Modes = F | V | X};
// Same mode set as kF, but the value travels as an Integer, used for the bookmark colours.
constexpr TKeyOptions kColorF{.Wire = TWire::Integer, .Modes = F};

// ---- Translated bookmark descriptions, read by service threads while the language listener rewrites them

std::mutex TextsLock;
// Both strings are guarded by TextsLock. They stay empty until UpdateCameraDataTexts runs, and go
// empty again after ReleaseCameraDataTexts.
String ProfileChangeText;
String EdgeRecordingText;

// A TScale under the prefix extended by key; a missing value keeps the field's.
template <class R>
void AddScale(TKeyCodec<R>& codec, const char* key, TScale R::*member, TKeyOptions o)
{
    // Save and load are delegated to TScale under the current prefix plus key. Load always reports
    // success, and the reset lambda does nothing, so SetDefaults leaves each scale as TScale
    // itself constructs it.
    codec.Custom(key,
        [key, member](const R& r, TCommParams& p, const TKeyContext& c) { (r.*member).SaveParams(p, c.Prefix + key); },
        [key, member](R& r, TCommParams& p, const TKeyContext& c) {
            (r.*member).ReadParams(p, c.Prefix + key);
            return true;
        },
        [](R&) {}, o);
}

// ---- General

const TKeyCodec<TCameraDataGeneralConnection>& ConnectionCodec()
{
    using R = TCameraDataGeneralConnection;
    // Every connection entry is full-mode only except "Transport", which also carries the view
    // bit.
    static const auto codec = TKeyCodec<R>()
        .Field("Address", &R::Address, {}, kF)
        .Field("Port", &R::Port, 80, kF)
        .Field("UseSSL", &R::UseSSL, false, kF)
        .Field("Username", &R::Username, {}, kF)
        .Field("Password", &R::Password, {}, kF)
        .Field("Timeout", &R::Timeout, 30000, kF)
        .Field("Transport", &R::Transport, ttAuto, kFV);
    return codec;
}

const TKeyCodec<TCameraDataGeneral>& GeneralCodec()
{
    using R = TCameraDataGeneral;
    // "Directory" is the only general field limited to full mode. The connection table nests under
    // "Connection".
    static const auto codec = TKeyCodec<R>()
        .Field("KEVA", &R::KEVA, {}, kFV)
        .Field("Name", &R::Name, {}, kFV)
        .Field("Description", &R::Description, {}, kFV)
        .Field("Model", &R::Model, String("3S Vision N1071"), kFV)
        .Field("Firmware", &R::Firmware, String("1.01"), kFV)
        .Field("Channel", &R::Channel, 1, kFV)
        .Field("Shortcut", &R::Shortcut, {}, kFV)
        .Field("Latitude", &R::Latitude, {}, kFV)
        .Field("Longitude", &R::Longitude, {}, kFV)
        .Field("Memo", &R::Memo, {}, kFV)
        .Field("Activate", &R::Activate, true, kFV)
        .Field("Group", &R::Group, {}, kFV)
        .Field("Directory", &R::Directory, {}, kF)
        .Section("Connection", &R::Connection, ConnectionCodec());
    return codec;
}

// ---- Motion detection

const TKeyCodec<TCameraDataMotionDetection>& MotionDetectionCodec()
{
    using P = TCameraDataMotionDetectionProfileData;
    // FieldWith takes a function instead of a value as the default, here RecordingProfileName.
    static const auto profile = TKeyCodec<P>()
        .Field("UseProfile", &P::UseProfile, false, kF)
        .FieldWith("Profile", &P::Profile, RecordingProfileName, kF);
    using S = TCameraDataMotionDetectionSensorData;
    static const auto sensor = TKeyCodec<S>()
        .Field("Area", &S::Area, {}, kF)
        .Field("DetectionType", &S::DetectionType, tdmIncluir, kF)
        .Field("Sensitivity", &S::Sensitivity, 80, kF);
    using Z = TCameraDataMotionDetectionAutoDisablePTZData;
    static const auto ptz = TKeyCodec<Z>()
        .Field("DisableOnPTZOperation", &Z::DisableOnPTZOperation, false, kF)
        .Field("DisableOnPTZPreset", &Z::DisableOnPTZPreset, false, kF)
        .Field("HoldoffTime", &Z::HoldoffTime, 3, kF);
    using A = TCameraDataMotionDetectionAutoDisableData;
    // A section whose only content is the nested "PTZ" section.
    static const auto autoDisable = TKeyCodec<A>().Section("PTZ", &A::PTZ, ptz);
    using R = TCameraDataMotionDetection;
    // All motion detection entries are full-mode only.
    static const auto codec = TKeyCodec<R>()
        .Field("DetectionType", &R::DetectionType, mdSoftware, kF)
        .Field("UseIFrameOnly", &R::UseIFrameOnly, false, kF)
        .Field("EndInterval", &R::EndInterval, 1500, kF)
        .Section("Profile", &R::Profile, profile)
        .Section("Sensor", &R::Sensor, sensor)
        .Section("AutoDisable", &R::AutoDisable, autoDisable);
    return codec;
}

// ---- Audio, image, lens

const TKeyCodec<TCameraDataAudio>& AudioCodec()
{
    using I = TCameraDataAudioInput;
    // Input and output each hold a single "Activate" flag that defaults to true.
    static const auto input = TKeyCodec<I>().Field("Activate", &I::Activate, true, kFV);
    using O = TCameraDataAudioOutput;
    static const auto output = TKeyCodec<O>().Field("Activate", &O::Activate, true, kFV);
    using R = TCameraDataAudio;
    static const auto codec = TKeyCodec<R>().Section("Input", &R::Input, input).Section("Output", &R::Output, output);
    return codec;
}

const TKeyCodec<TCameraDataImage>& ImageCodec()
{
    using A = TCameraDataImageAttributes;
    // Image attributes, filters and crop are the only tables here that carry the filters bit,
    // through kFVX.
    static const auto attributes = TKeyCodec<A>()
        .Field("Red", &A::Red, 0, kFVX)
        .Field("Green", &A::Green, 0, kFVX)
        .Field("Blue", &A::Blue, 0, kFVX)
        .Field("Contrast", &A::Contrast, 0, kFVX)
        .Field("Brightness", &A::Brightness, 0, kFVX)
        .Field("Saturation", &A::Saturation, 255, kFVX);
    using C = TCameraDataImageFiltersCrop;
    static const auto crop = TKeyCodec<C>()
        .Field("Activate", &C::Activate, false, kFVX)
        .Field("BilinearStretch", &C::BilinearStretch, false, kFVX)
        .Field("Data", &C::Data, {}, kFVX);
    using L = TCameraDataImageFilters;
    static const auto filters = TKeyCodec<L>()
        .Field("Flip", &L::Flip, false, kFVX)
        .Field("Flop", &L::Flop, false, kFVX)
        .Field("Grayscale", &L::Grayscale, false, kFVX)
        .Field("Invert", &L::Invert, false, kFVX)
        .Field("Sharpen", &L::Sharpen, false, kFVX)
        .Field("SharpenFactor", &L::SharpenFactor, 2, kFVX)
        .Field("Deinterlacing", &L::Deinterlacing, false, kFVX)
        .Section("Crop", &L::Crop, crop);
    using R = TCameraDataImage;
    static const auto codec =
        TKeyCodec<R>().Section("Attributes", &R::Attributes, attributes).Section("Filters", &R::Filters, filters);
    return codec;
}

const TKeyCodec<TCameraDataLens>& LensCodec()
{
    using R = TCameraDataLens;
    // The member LensData is stored under the key "Data".
    static const auto codec = TKeyCodec<R>()
        .Field("LensType", &R::LensType, ltNormal, kFV)
        .Field("Data", &R::LensData, {}, kFV);
    return codec;
}

// ---- Streaming

const TKeyCodec<TCameraDataStreaming>& StreamingCodec()
{
    using E = TCameraDataStreamingRecordingProfileChangeOnEvent;
    // Event lists for switching the recording profile, all full-mode only.
    static const auto onEvent = TKeyCodec<E>()
        .Field("Active", &E::Active, false, kF)
        .Field("StartEvents", &E::StartEvents, {}, kF)
        .Field("EndEvents", &E::EndEvents, {}, kF);
    using B = TCameraDataStreamingRecordingProfileChangeBookmark;
    // The colour defaults to 255 on an Integer wire. The description default is read from
    // ProfileChangeText under TextsLock.
    static const auto bookmark = TKeyCodec<B>()
        .Field("Activate", &B::Activate, false, kF)
        .Field("Color", &B::Color, TColor{255}, kColorF)
        .FieldWith("Description", &B::Description, ProfileChangeBookmarkDescription, kF);
    using C = TCameraDataStreamingRecordingProfileChange;
    static const auto change = TKeyCodec<C>()
        .Field("ChangeOnMotion", &C::ChangeOnMotion, false, kF)
        .Field("MediaProfile", &C::MediaProfile, {}, kF)
        .Section("ChangeOnEvent", &C::ChangeOnEvent, onEvent)
        .Section("Bookmark", &C::Bookmark, bookmark);
    using S = TCameraDataStreamingRecordingSnapshotBuffer;
    static const auto snapshot = TKeyCodec<S>()
        .Field("Activate", &S::Activate, false, kF)
        .Field("Size", &S::Size, 5, kF);
    using G = TCameraDataStreamingRecording;
    // The recording media profile's default comes from RecordingProfileName, as in the motion
    // detection profile.
    static const auto recording = TKeyCodec<G>()
        .FieldWith("MediaProfile", &G::MediaProfile, RecordingProfileName, kF)
        .Section("ProfileChange", &G::ProfileChange, change)
        .Section("SnapshotBuffer", &G::SnapshotBuffer, snapshot);
    using L = TCameraDataStreamingVisualizationSelection;
    static const auto selection = TKeyCodec<L>()
        .Field("Active", &L::Active, false, kFV)
        .Field("ChangeMediaProfile", &L::ChangeMediaProfile, {}, kFV);
    using W = TCameraDataStreamingVisualization;
    // The visualization fields and the camera selection carry the view bit. The two profile
    // defaults come from VisualizationProfileName.
    static const auto visualization = TKeyCodec<W>()
        .Field("InternalAddress", &W::InternalAddress, {}, kFV)
        .Field("InternalPort", &W::InternalPort, 80, kFV)
        .Field("ExternalAddress", &W::ExternalAddress, {}, kFV)
        .Field("ExternalPort", &W::ExternalPort, 80, kFV)
        .Field("Username", &W::Username, {}, kFV)
        .Field("Password", &W::Password, {}, kFV)
        .Field("Timeout", &W::Timeout, 4000, kFV)
        .FieldWith("MediaProfile", &W::MediaProfile, VisualizationProfileName, kFV)
        .FieldWith("MobileMediaProfile", &W::MobileMediaProfile, VisualizationProfileName, kFV)
        .Field("Relay", &W::Relay, true, kFV)
        .Section("CameraSelection", &W::CameraSelection, selection);
    using R = TCameraDataStreaming;
    // The media profile list's default is produced by GetDefaultCameraMediaProfiles.
    static const auto codec = TKeyCodec<R>()
        .FieldWith("MediaProfiles", &R::MediaProfiles, GetDefaultCameraMediaProfiles, kFV)
        .Section("Recording", &R::Recording, recording)
        .Section("Visualization", &R::Visualization, visualization);
    return codec;
}

// ---- Recording

const TKeyCodec<TCameraDataRecording>& RecordingCodec()
{
    using S = TCameraDataRecordingConfigurationScheduling;
    static const auto scheduling = TKeyCodec<S>()
        .Field("Schedule", &S::Schedule, {}, kF)
        .Field("InitialEvents", &S::InitialEvents, {}, kF)
        .Field("FinalEvents", &S::FinalEvents, {}, kF);
    using C = TCameraDataRecordingConfiguration;
    static const auto config = TKeyCodec<C>()
        .Field("RecordingType", &C::RecordingType, rtContinuous, kF)
        .Field("RecordingDays", &C::RecordingDays, 30, kF)
        .Field("KeepConnectionOpen", &C::KeepConnectionOpen, false, kF)
        .Field("BufferPre", &C::BufferPre, 3, kF)
        .Field("BufferPos", &C::BufferPos, 3, kF)
        .Section("Scheduling", &C::Scheduling, scheduling);
    using H = TCameraDataRecordingEdgeSelfHealing;
    static const auto selfHealing = TKeyCodec<H>().Field("Activate", &H::Activate, false, kF);
    using B = TCameraDataRecordingEdgeBookmark;
    // Unlike the profile-change bookmark, this one defaults to active. Its description default
    // comes from EdgeRecordingText.
    static const auto bookmark = TKeyCodec<B>()
        .Field("Activate", &B::Activate, true, kF)
        .Field("Color", &B::Color, TColor{255}, kColorF)
        .FieldWith("Description", &B::Description, EdgeRecordingBookmarkDescription, kF);
    using E = TCameraDataRecordingEdge;
    static const auto edge = TKeyCodec<E>()
        .Field("Activate", &E::Activate, false, kF)
        .Section("SelfHealing", &E::SelfHealing, selfHealing)
        .Section("Bookmark", &E::Bookmark, bookmark);
    using A = TCameraDataRecordingArchiving;
    static const auto archiving = TKeyCodec<A>()
        .Field("Activate", &A::Activate, false, kF)
        .Field("Directory", &A::Directory, {}, kF)
        .Field("WipeRecordings", &A::WipeRecordings, true, kF)
        .Field("WipeRecordingsDays", &A::WipeRecordingsDays, 2, kF)
        .Field("SyncDays", &A::SyncDays, 1, kF)
        .Field("OperationSchedule", &A::OperationSchedule, {}, kF)
        .Field("ArchivingErrorAlert", &A::ArchivingErrorAlert, true, kF)
        .Field("ArchivingCompleteAlert", &A::ArchivingCompleteAlert, false, kF)
        .Field("AlertGroup", &A::AlertGroup, {}, kF);
    using M = TCameraDataRecordingMetadata;
    static const auto metadata = TKeyCodec<M>()
        .Field("Activate", &M::Activate, false, kF)
        .Field("MetadataType", &M::MetadataType, cmNone, kF)
        .Field("SourceObject", &M::SourceObject, {}, kF);
    using R = TCameraDataRecording;
    // Recording has no fields of its own, only four nested sections.
    static const auto codec = TKeyCodec<R>()
        .Section("Config", &R::Config, config)
        .Section("Edge", &R::Edge, edge)
        .Section("Archiving", &R::Archiving, archiving)
        .Section("Metadata", &R::Metadata, metadata);
    return codec;
}

// ---- Rights

const TKeyCodec<TCameraDataRights>& RightsCodec()
{
    using D = TCameraDataRightsData;
    // This one table is reused for Playback, LiveView, PTZ, Listen and Speak. Each Section applies
    // it to a different member.
    static const auto data = TKeyCodec<D>()
        .Field("Users", &D::Users, {}, kF)
        .Field("UserGroups", &D::UserGroups, {}, kF);
    using A = TCameraDataRightsAudio;
    static const auto audio = TKeyCodec<A>().Section("Listen", &A::Listen, data).Section("Speak", &A::Speak, data);
    using R = TCameraDataRights;
    static const auto codec = TKeyCodec<R>()
        .Section("Playback", &R::Playback, data)
        .Section("LiveView", &R::LiveView, data)
        .Section("PTZ", &R::PTZ, data)
        .Section("Audio", &R::Audio, audio);
    return codec;
}

// ---- Inputs and outputs

const TKeyCodec<TCameraDataIO>& IOCodec()
{
    using I = TCameraDataIOInput;
    static const auto input = TKeyCodec<I>()
        .Field("InputEvents", &I::InputEvents, {}, kF)
        .Field("PoolingInterval", &I::PoolingInterval, 2000, kF)
        .Field("Timeout", &I::Timeout, 10000, kF)
        .Field("Scheduling", &I::Scheduling, {}, kF);
    using O = TCameraDataIOOutput;
    static const auto output = TKeyCodec<O>().Field("Scripts", &O::Scripts, {}, kF);
    using R = TCameraDataIO;
    static const auto codec = TKeyCodec<R>()
        .Section("Input", &R::Input, input)
        .Section("Output", &R::Output, output)
        .Section("VPorts", &R::VPorts, VirtualIOCodec(), kF);
    return codec;
}

// ---- Events

const TKeyCodec<TCameraDataEvents>& EventsCodec()
{
    // Fetched on every call, but read only while the statics below are first built. All
    // event-action sections share this table.
    const TKeyCodec<TEventActions>& actions = EventActionsCodec();
    using CF = TCameraDataEventsCommunicationFailure;
    static const auto commFailure = TKeyCodec<CF>()
        .Field("Activate", &CF::Activate, true, kF)
        .Field("FailureTime", &CF::FailureTime, 60, kF)
        .Field("Retrigger", &CF::Retrigger, true, kF)
        .Section("EventActions", &CF::EventActions, actions, kF);
    using CR = TCameraDataEventsCommunicationRestore;
    static const auto commRestored = TKeyCodec<CR>()
        .Field("Activate", &CR::Activate, true, kF)
        .Field("TriggerOnFailureOnly", &CR::TriggerOnFailureOnly, true, kF)
        .Section("EventActions", &CR::EventActions, actions, kF);
    using C = TCameraDataEventsCommunication;
    static const auto communication =
        TKeyCodec<C>().Section("Failure", &C::Failure, commFailure).Section("Restored", &C::Restored, commRestored);
    using RF = TCameraDataEventsRecordingError;
    static const auto recFailure = TKeyCodec<RF>()
        .Field("Activate", &RF::Activate, true, kF)
        .Field("RearmTime", &RF::RearmTime, 3600, kF)
        .Section("EventActions", &RF::EventActions, actions, kF);
    using RR = TCameraDataEventsRecordingRestored;
    static const auto recRestored = TKeyCodec<RR>()
        .Field("Activate", &RR::Activate, true, kF)
        .Section("EventActions", &RR::EventActions, actions, kF);
    using G = TCameraDataEventsRecording;
    static const auto recording =
        TKeyCodec<G>().Section("Failure", &G::Failure, recFailure).Section("Restored", &G::Restored, recRestored);
    using M = TCameraDataEventsMotionDetection;
    static const auto motion = TKeyCodec<M>()
        .Field("Activate", &M::Activate, false, kF)
        .Field("RearmTime", &M::RearmTime, 10, kF)
        .Field("RearmTimeEmail", &M::RearmTimeEmail, 300, kF)
        .Field("Scheduling", &M::Scheduling, {}, kF)
        .Section("EventActions", &M::EventActions, actions, kF);
    using AD = TCameraDataEventsAudioDetectionData;
    static const auto level = TKeyCodec<AD>()
        .Field("Activate", &AD::Activate, false, kF)
        .Field("Threshold", &AD::Threshold, 50, kF)
        .Field("DetectionTime", &AD::DetectionTime, 1.0, kF)
        .Field("Scheduling", &AD::Scheduling, {}, kF)
        .Section("EventActions", &AD::EventActions, actions, kF);
    using A = TCameraDataEventsAudioDetection;
    // The high and low audio levels share one table, with a threshold default of 50.
    static const auto audio = TKeyCodec<A>().Section("High", &A::High, level).Section("Low", &A::Low, level);
    using D = TCameraDataEventsDeviceEvents;
    static const auto device = TKeyCodec<D>()
        .Field("Activate", &D::Activate, false, kF)
        .Field("Events", &D::Events, {}, kF);
    using R = TCameraDataEvents;
    static const auto codec = TKeyCodec<R>()
        // The stored text in the full form, the live-view form in the view.
        .Custom("ManualEvents",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                // In full mode the stored text is written. In view mode the text comes from
                // MakeLiveViewManualEvents.
                p.CreateStringParam(c.Name("ManualEvents"),
                                    c.Mode & F ? r.ManualEvents : r.MakeLiveViewManualEvents());
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                // A missing or unreadable value clears the text. The loader still returns true, so
                // "ManualEvents" never fails the record's load.
                if (!ReadKeyValue(p, c.Name("ManualEvents"), r.ManualEvents)) r.ManualEvents.clear();
                return true;
            },
            [](R& r) { r.ManualEvents.clear(); }, kFV)
        .Section("Communication", &R::Communication, communication)
        .Section("Recording", &R::Recording, recording)
        .Section("MotionDetection", &R::MotionDetection, motion)
        .Section("AudioDetection", &R::AudioDetection, audio)
        .Section("DeviceEvents", &R::DeviceEvents, device);
    return codec;
}

// ---- Privacy, object links, map icon

const TKeyCodec<TCameraDataPrivacy>& PrivacyCodec()
{
    using K = TCameraDataPrivacyMask;
    // The mask shape, type and blur carry the view bit, while the user lists are full-mode only.
    static const auto mask = TKeyCodec<K>()
        .Field("Mask", &K::Mask, {}, kFV)
        .Field("MaskType", &K::MaskType, pmOpaque, kFV)
        .Field("BlurFactor", &K::BlurFactor, 1, kFV)
        .Field("Users", &K::Users, {}, kF)
        .Field("UserGroups", &K::UserGroups, {}, kF);
    using M = TCameraDataPrivacyMode;
    static const auto mode = TKeyCodec<M>()
        .Field("Logic", &M::Logic, cpBlock, kF)
        .Field("AutoDeactivate", &M::AutoDeactivate, false, kF)
        .Field("AutoDeactivateTime", &M::AutoDeactivateTime, 600, kF)
        .Field("AutoOperationOnPTZUsage", &M::AutoOperationOnPTZUsage, false, kF)
        .Field("AutoOperationOnPTZPatrol", &M::AutoOperationOnPTZPatrol, false, kF)
        .Field("UserGroups", &M::UserGroups, {}, kF)
        .Field("Users", &M::Users, {}, kF);
    using R = TCameraDataPrivacy;
    static const auto codec =
        TKeyCodec<R>().Section("PrivacyMask", &R::PrivacyMask, mask).Section("PrivacyMode", &R::PrivacyMode, mode);
    return codec;
}

const TKeyCodec<TCameraDataObjectLinks>& ObjectLinksCodec()
{
    using R = TCameraDataObjectLinks;
    // A single list, carrying the view bit.
    static const auto codec = TKeyCodec<R>().Field("ObjectLinks", &R::ObjectLinks, {}, kFV);
    return codec;
}

const TKeyCodec<TCameraDataOperationalMaps>& OperationalMapsCodec()
{
    using R = TCameraDataOperationalMaps;
    static const auto codec =
        TKeyCodec<R>().Field("IconFilename", &R::IconFilename, String("Camera_3dRight_Blue.png"), kFV);
    return codec;
}

} // namespace

// ---- PTZ

const TKeyCodec<TCameraDataPTZ>& CameraDataPTZCodec()
{
    using S = TCameraDataPTZOperationSchedule;
    // Declared outside the anonymous namespace, so other units can reach this table.
    static const auto schedule = TKeyCodec<S>()
        .Field("Schedule", &S::Schedule, {}, kFV)
        .Field("ExcludedUserGroups", &S::ExcludedUserGroups, {}, kFV)
        .Field("ExcludedUsers", &S::ExcludedUsers, {}, kFV);
    using U = TCameraDataPTZUsageData;
    static const auto usage = TKeyCodec<U>()
        .Field("UsageTime", &U::UsageTime, 60, kF)
        .Field("KeepLastUser", &U::KeepLastUser, false, kF);
    using L = TCameraDataPTZLockData;
    static const auto lock = TKeyCodec<L>()
        .Field("UnlockTimer", &L::UnlockTimer, false, kF)
        .Field("UnlockTime", &L::UnlockTime, 120, kF)
        .Field("UnlockOnDeselect", &L::UnlockOnDeselect, true, kFV);
    using P = TCameraDataPTZPatrolData;
    static const auto patrol = TKeyCodec<P>()
        .Field("Active", &P::Active, true, kFV)
        .Field("ResumeOnExit", &P::ResumeOnExit, true, kFV)
        .Field("AllowStop", &P::AllowStop, false, kFV)
        .Field("Schemes", &P::Schemes, {}, kFV)
        .Field("ResumeAfterTime", &P::ResumeAfterTime, true, kF)
        .Field("ResumeAfterTimeInt", &P::ResumeAfterTimeInt, 60, kF)
        .Field("Schedule", &P::Schedule, {}, kF);
    using A = TCameraDataPTZAuxiliaryData;
    static const auto auxiliary = TKeyCodec<A>().Field("List", &A::List, {}, kFV);
    using J = TCameraDataPTZJoystickAdjust;
    // Built in a lambda because AddScale adds its custom entries through a reference. "Delay"
    // comes first, then the five scales.
    static const auto joystick = [] {
        TKeyCodec<J> c;
        c.Field("Delay", &J::Delay, 200, kFV);
        AddScale(c, "PanScale", &J::PanScale, kFV);
        AddScale(c, "TiltScale", &J::TiltScale, kFV);
        AddScale(c, "ZoomScale", &J::ZoomScale, kFV);
        AddScale(c, "FocusScale", &J::FocusScale, kFV);
        AddScale(c, "IrisScale", &J::IrisScale, kFV);
        return c;
    }();
    using R = TCameraDataPTZ;
    // "Home" defaults to -1 and "COMPort" to 1.
    static const auto codec = TKeyCodec<R>()
        .Field("Activate", &R::Activate, true, kFV)
        .Field("PTZType", &R::PTZType, ptzInternal, kFV)
        .Field("Driver", &R::Driver, {}, kFV)
        .Field("ID485", &R::ID485, 0, kFV)
        .Field("COMPort", &R::COMPort, 1, kFV)
        .Field("Presets", &R::Presets, {}, kFV)
        .Field("Home", &R::Home, -1, kFV)
        .Section("OperationSchedule", &R::OperationSchedule, schedule)
        .Section("Usage", &R::Usage, usage)
        .Section("Lock", &R::Lock, lock)
        .Section("Patrol", &R::Patrol, patrol)
        .Section("Auxiliary", &R::Auxiliary, auxiliary)
        .Section("Joystick", &R::Joystick, joystick);
    return codec;
}

// ---- The record

const TKeyCodec<TCameraData>& CameraDataCodec()
{
    using R = TCameraData;
    // The top table, with fourteen sections in this order. Each child table is fetched through its
    // function, so it is built before this static.
    static const auto codec = TKeyCodec<R>()
        .Section("General", &R::General, GeneralCodec())
        .Section("MotionDetection", &R::MotionDetection, MotionDetectionCodec())
        .Section("Audio", &R::Audio, AudioCodec())
        .Section("Image", &R::Image, ImageCodec())
        .Section("Lens", &R::Lens, LensCodec())
        .Section("Streaming", &R::Streaming, StreamingCodec())
        .Section("Recording", &R::Recording, RecordingCodec())
        .Section("Rights", &R::Rights, RightsCodec())
        .Section("PTZ", &R::PTZ, CameraDataPTZCodec())
        .Section("IO", &R::IO, IOCodec())
        .Section("Events", &R::Events, EventsCodec())
        .Section("Privacy", &R::Privacy, PrivacyCodec())
        .Section("ObjectLinks", &R::ObjectLinks, ObjectLinksCodec())
        .Section("OperationalMaps", &R::OperationalMaps, OperationalMapsCodec());
    return codec;
}

// Every field and section gets its table's default, including the FieldWith defaults.
TCameraData::TCameraData() { CameraDataCodec().SetDefaults(*this); }

void TCameraData::SaveParams(TCommParams& Params, const String& Prefix, TCameraDataSerializationMode Mode) const
{
    // ModeBit turns the enum into the mask bit that the entries' mode sets are compared against.
    CameraDataCodec().SaveParams(*this, Params, Prefix, ModeBit(Mode));
}

bool TCameraData::ReadParams(TCommParams& Params, const String& Prefix)
{
    // Loading takes no mode, and the answer is the codec's.
    return CameraDataCodec().LoadParams(*this, Params, Prefix);
}

TBytes TCameraData::Serialize(TCameraDataSerializationMode Mode) const
{
    // Serialization also takes a mode, so full and view blobs can hold different entries.
    return CameraDataCodec().Serialize(*this, ModeBit(Mode));
}

bool TCameraData::Deserialize(const TBytes& Data)
{
    return CameraDataCodec().Deserialize(*this, Data);
}

String TCameraDataEvents::MakeLiveViewManualEvents() const
{
    // Any exception from LiveViewManualEvents is swallowed, and the live-view text of an empty
    // list is returned instead.
    try {
        return LiveViewManualEvents(ManualEvents);
    } catch (...) {
        return EncodeLiveViewManualEvents({});
    }
}

// ---- Translated bookmark descriptions

String ProfileChangeBookmarkDescription()
{
    // The string is copied out under the lock, so the caller gets a snapshot that a later update
    // cannot change.
    std::lock_guard g(TextsLock);
    return ProfileChangeText;
}

String EdgeRecordingBookmarkDescription()
{
    std::lock_guard g(TextsLock);
    return EdgeRecordingText;
}

void UpdateCameraDataTexts()
{
    // The translations are fetched before the lock is taken, so GetTranslatedText never runs while
    // holding it.
    String profileChange = GetTranslatedText("IDS_201001");
    String edge = GetTranslatedText("IDS_201000");
    // Both texts are replaced under a single lock, so readers never see one updated and the other
    // stale.
    std::lock_guard g(TextsLock);
    ProfileChangeText = std::move(profileChange);
    EdgeRecordingText = std::move(edge);
}

void ReleaseCameraDataTexts()
{
    // After this, both description functions return empty strings until UpdateCameraDataTexts runs
    // again.
    std::lock_guard g(TextsLock);
    ProfileChangeText.clear();
    EdgeRecordingText.clear();
}

} // namespace fc
