// Event actions and event lists: what an object's event sets off (each action with its own data and schedule)
// and who receives it, the per-action data records, the virtual IO ports that cameras and IO devices embed, an
// object's list of events and the two commands that ask for and carry it. Nothing here runs an action: the
// records only travel and are stored. The older text form of actions and schedules is read by
// ULegacyEventActions.
#pragma once

#include "UCommCommandLibrary.h"
#include "UKeyCodec.h"

#include <cstdint>
#include <vector>

namespace fc {

// ---- Action types: stored as an 8-bit ordinal, sent as their key text ("SEND_EMAIL")

enum TEventActionType : uint8_t {
    eaNone = 0,
    eaSendEmail = 1,
    eaShowObjects = 2,
    eaShowSnapshots = 3,
    eaPlaySound = 4,
    eaSendMessage = 5,
    eaRequestAck = 6,
    eaSendAudioClip = 7,
    eaCallPreset = 8,
    eaActivateOutput = 9,
    eaObjectActivation = 10,
    eaHTTPRequest = 11,
    eaCreateBookmark = 12,
    eaDownloadMedia = 13,
    eaCreateTimer = 14,
};

// The key text of a type; empty for eaNone and anything outside the table.
String EventActionTypeToName(TEventActionType Type);

// Carried as Integer ordinals.
FC_ENUM(TEventActionSendEmailSMSType, smDefault, smPersonalized)
FC_ENUM(TEventActionPlaySoundRepeatType, srTime, srLoop)
FC_ENUM(TEventActionHTTPRequestMethod, rqHTTPGet, rqHTTPPost)

// ---- An object's event actions: the action list blob and the receivers

struct TEventActionsReceivers {
    String UserGroups; // opaque lists of names, as the clients write them
    String Users;
    FC_RECORD(TEventActionsReceivers, UserGroups, Users)

    void SetDefaults();
};

struct TEventActionRecord;
using TEventActionRecordArray = std::vector<TEventActionRecord>;

// Two byte forms: its own codec (EventActionsCodec: "Actions", "ReceiversUserGroups", "ReceiversUsers", under
// the embedding record's prefix) and, inside records saved by their field tables, the field table ("Actions"
// and a "Receivers" blob of "UserGroups" and "Users").
struct TEventActions {
    TBytes Actions; // "Count" and "Item1", "Item2", ...: one action record blob each
    TEventActionsReceivers Receivers;
    FC_RECORD(TEventActions, Actions, Receivers)

    void SetDefaults();
    // The three keys under Prefix.
    void SaveParams(TCommParams& Params, const String& Prefix) const;
    // Clears the record, then reads the three keys (each optional). False only when a key cannot be read.
    bool ReadParams(TCommParams& Params, const String& Prefix);
    // The own codec's form; empty bytes on failure.
    TBytes Serialize() const;
    // Non-empty bytes that are not a container answer false and leave the record as it was.
    bool Deserialize(const TBytes& Data);
    // The legacy action text (Base64 of zlib-compressed UTF-8 when Packed); false when it cannot be read.
    bool Deserialize(const String& Text, bool Packed);
    // The bytes when there are any, else the legacy text: how the records that once held the text load.
    bool Deserialize(const TBytes& Data, const String& Text, bool Packed);
    // Builds the action list blob.
    void SetActions(const TEventActionRecordArray& Items);
};

// The communication events of a configuration that talks to a server of its own (analytics, plate
// recognition): actions when the server stops answering, and when it answers again. Saved by field table, so
// the actions travel as their field table too.
struct TCommunicationFailureEvent {
    bool Activate = false;
    int32_t FailureTime = 0;
    bool Retrigger = false;
    TEventActions EventActions;
    FC_RECORD(TCommunicationFailureEvent, Activate, FailureTime, Retrigger, EventActions)
};

struct TCommunicationRestoredEvent {
    bool Activate = false;
    bool TriggerOnFailureOnly = false;
    TEventActions EventActions;
    FC_RECORD(TCommunicationRestoredEvent, Activate, TriggerOnFailureOnly, EventActions)
};

struct TCommunicationEvents {
    TCommunicationFailureEvent Failure;
    TCommunicationRestoredEvent Restored;
    FC_RECORD(TCommunicationEvents, Failure, Restored)
};

const TKeyCodec<TEventActionsReceivers>& EventActionsReceiversCodec();
// Embeds event actions in a short-key codec: .Section("EventActions", &R::EventActions, EventActionsCodec())
// for the prefixed keys, or .Blob("EAC", &R::EventActions) for one Bytes parameter holding the bytes form.
const TKeyCodec<TEventActions>& EventActionsCodec();

// Records that kept the legacy text under one key and now carry the bytes under another: reads both (each
// optional, of either kind as named) and loads through the combined loader.
bool ReadEventActionsWithLegacyText(TEventActions& Actions, TCommParams& Params, const String& BytesKey,
                                    const String& TextKey, bool Packed);

// The event actions of such a record as a short-key codec entry: written as the bytes form under BytesKey, read
// from those bytes or, when they are empty, from the packed legacy text under TextKey (which may be the same
// key, holding either kind). The load answers whether the actions decoded.
template <class R>
TKeyCodec<R>& LegacyEventActionsEntry(TKeyCodec<R>& Codec, TEventActions R::*Member, const char* BytesKey,
                                      const char* TextKey)
{
    return Codec.Custom(BytesKey,
        [Member, BytesKey](const R& r, TCommParams& p, const TKeyContext& c) {
            p.CreateBytesParam(c.Name(BytesKey), (r.*Member).Serialize());
        },
        [Member, BytesKey, TextKey](R& r, TCommParams& p, const TKeyContext& c) {
            return ReadEventActionsWithLegacyText(r.*Member, p, c.Name(BytesKey), c.Name(TextKey), true);
        },
        [Member](R& r) { (r.*Member).SetDefaults(); });
}

// ---- One action

struct TEventActionRecord {
    TEventActionType ActionType = eaNone;
    TBytes ActionData; // the data blob of that type
    TBytes Schedule;   // "Monday" ... "Sunday"

    // "ActionType" (the key text), "ActionData", "Schedule".
    TBytes Serialize() const;
};

// ---- The data of each action type. Serialize answers empty bytes on failure.

struct TEventActionSendEmailAttachCameraImageData {
    bool AttachCameraImage = false;
    int32_t NumberOfImages = 1;
    String Cameras;
};

struct TEventActionSendEmailAttachCameraImageDataPlaybackLinkCustomServer {
    bool UseCustomServer = false;
    String Address;
    int32_t Port = 8600;
    bool AutoLogin = false;
    String Username;
    String Password; // a stored credential, carried as the client entered it
    void SetDefaults();
    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

struct TEventActionSendEmailAttachCameraImageDataPlaybackLink {
    bool AddPlaybackLink = true;
    TEventActionSendEmailAttachCameraImageDataPlaybackLinkCustomServer CustomServer;
    void SetDefaults();
    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

struct TEventActionSendEmailData {
    String EmailGroup;
    String MessageText;
    TEventActionSendEmailAttachCameraImageData AttachCameraImage;
    TEventActionSendEmailAttachCameraImageDataPlaybackLink Playback;
    TEventActionSendEmailSMSType SMSType = smDefault;
    void SetDefaults();
    TBytes Serialize() const;
};

struct TEventActionShowObjectsData {
    String Objects;
    void SetDefaults();
    TBytes Serialize() const;
};

struct TEventActionPlaySoundData {
    String Filename = "Alarm01.wav";
    TEventActionPlaySoundRepeatType RepeatType = srTime;
    int32_t PlayTime = 5;
    void SetDefaults();
    TBytes Serialize() const;
};

struct TEventActionSendMessageData {
    String MessageText;
    void SetDefaults();
    TBytes Serialize() const;
};

struct TEventActionRequestAcknowledgeData {
    bool Mandatory = false;
    void SetDefaults();
    TBytes Serialize() const;
};

struct TEventActionCallPresetRecord {
    String Camera;
    int32_t Preset = 0;
    bool operator==(const TEventActionCallPresetRecord&) const = default;
};
using TEventActionCallPresetRecordArray = std::vector<TEventActionCallPresetRecord>;

struct TEventActionCallPresetData {
    TBytes Presets; // "Count" and "Item1", ...: "Camera", "Preset"
    TBytes Serialize() const;
    void SetPresets(const TEventActionCallPresetRecordArray& Items);
};

struct TEventActionActivateOutputRecord {
    String DeviceName;
    int8_t DeviceType = 0; // device kind; 0 is a camera
    String Output;
    bool operator==(const TEventActionActivateOutputRecord&) const = default;
};
using TEventActionActivateOutputRecordArray = std::vector<TEventActionActivateOutputRecord>;

struct TEventActionActivateOutputData {
    TBytes Outputs; // "Count" and "Item1", ...: "DeviceName", "DeviceType", "Output"
    TBytes Serialize() const;
    void SetOutputs(const TEventActionActivateOutputRecordArray& Items);
};

struct TEventActionHTTPRequestData {
    TEventActionHTTPRequestMethod HTTPMethod = rqHTTPGet;
    String URL;
    String Username;
    String Password;
    String Data;
    void SetDefaults();
    TBytes Serialize() const;
};

struct TEventActionCreateTimerData {
    String Timers;
    void SetDefaults();
    TBytes Serialize() const;
};

// Declared for the shared record set; nothing in this system writes or reads them.
struct TEventActionShowSnapshotsData {
    String Objects;
    int32_t NumberOfImages = 0;
};
struct TEventActionSendAudioClipData {
    String AudioFile;
    String Devices;
    bool Loop = false;
    int32_t LoopTimes = 0;
};
struct TEventActionObjectActivationData {
    String ActivateObjects;
    String DeactivateObjects;
};
struct TEventActionCreateBookmarkData {
    String Cameras;
    int32_t StartTime = 0;
    String Title;
    int32_t Color = 0;
    bool LockRecordings = false;
    bool LockExpiration = false;
    int32_t LockExpirationDays = 0;
};
struct TEventActionDownloadMediaData {
    int32_t Seconds = 0;
    String Cameras;
};

// ---- Virtual IO ports: "DigitalPortCount" and "DigitalPortState" under the embedding record's prefix

struct TVirtualIOData {
    int32_t DigitalPortCount = 0;
    int8_t DigitalPortState = 1;
    FC_RECORD(TVirtualIOData, DigitalPortCount, DigitalPortState)

    void SaveParams(TCommParams& Params, const String& Prefix) const;
    // Missing keys read as count 0 and state 1.
    void ReadParams(TCommParams& Params, const String& Prefix);
};

const TKeyCodec<TVirtualIOData>& VirtualIOCodec();

// ---- An object's events

// The metadata strings, joined as a length-prefixed list (empty strings are left out).
struct TEventMetadata {
    TStringArray Items;
    String Serialize() const;
    void Deserialize(const String& Text);
};

// "NAM", "TYP", "IDE", "DTA".
struct TDadosEvento {
    String NomeEvento;
    int16_t TipoEvento = 0;
    String ID;
    TEventMetadata Metadata;

    TBytes Serialize() const;
    // False when "TYP" is missing, mistyped or out of range, or the bytes are not a container.
    bool Deserialize(const TBytes& Data);
};

// "CO" and "REC0", "REC1", ... (numbered from 0).
struct TListaEventos {
    std::vector<TDadosEvento> Eventos;

    void Clear() { Eventos.clear(); }
    bool SaveParams(TCommParams& Params) const;
    // Sized by "CO" (a count the container cannot be sized to answers false); stops at the first record
    // that is missing or does not decode, leaving the later ones empty, and answers false.
    bool LoadParams(TCommParams& Params);
    TBytes Serialize() const;
    bool Deserialize(const TBytes& Data);
};

// ---- Commands

// The kinds of events asked for, each a String "True" or "False".
class TCommCommandGetEventList : public TCommCommand {
public:
    bool CameraEvents = false;
    bool IODeviceEvents = false;
    bool ScheduledEvents = false;
    bool GlobalEvents = false;
    bool AnalyticsEvents = false;
    bool LPREvents = false;
    bool FailoverMonitors = false;
    bool ServerEvents = false;
    TCommCommandGetEventList() = default;
    TCommCommandGetEventList(bool ACameraEvents, bool AIODeviceEvents, bool AScheduledEvents, bool AGlobalEvents,
                             bool AAnalyticsEvents, bool ALPREvents, bool AFailoverMonitors, bool AServerEvents);
    FC_CLASS(TCommCommandGetEventList, TCommCommand, CameraEvents, IODeviceEvents, ScheduledEvents, GlobalEvents,
             AnalyticsEvents, LPREvents, FailoverMonitors, ServerEvents)
};

// "Events": the list's bytes compressed with zlib.
class TCommCommandEventList : public TCommCommand {
public:
    TListaEventos Events;
    TCommCommandEventList() = default;
    explicit TCommCommandEventList(const TListaEventos& AEvents) : Events(AEvents) {}
    FC_CLASS(TCommCommandEventList, TCommCommand)
    bool SaveParams(TCommParams& params) override;
    bool LoadParams(TCommParams& params) override;
};

// ---- Unit lifecycle

// Registers the command classes above, in order.
void RegisterEventsCommands();
// Queues the command registration.
void InitEventsLibraryUnit();

} // namespace fc
