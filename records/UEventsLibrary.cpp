/*
 * Builds the byte and parameter forms of event actions, per-action data, virtual IO ports, events
 * and event lists. Each record type has a function-local static TKeyCodec that lists its keys,
 * defaults and nesting, and the member functions only forward to it. The action, preset and output
 * lists are packed by ItemListBlob into "Count"/"Item<n>" blobs, while event lists use
 * "CO"/"REC<n>". Actions load from their bytes when there are any and otherwise from the legacy
 * text through ConvertLegacyEventActions. Unit init queues the registration of the two event-list
 * commands.
 */
#include "UEventsLibrary.h"

#include "UFuncoesCrypt.h"
#include "ULegacyEventActions.h"
#include "USerializableListsLibrary.h"
#include "UWholeSave.h"

#include <concepts>

namespace fc {

namespace {

// "Count", then one Bytes "Item<n>" per item, n from 1: the action, preset and output lists.
template <class T, class F>
TBytes ItemListBlob(const std::vector<T>& Items, F SerializeItem)
{
    // "Count" is the full item count, even when several items share one serialization.
    TCommParams params;
    params.CreateIntegerParam("Count", static_cast<int32_t>(Items.size()));
    // An item equal to the one before has its form: a legacy list's count can add hundreds of thousands of empty
    // entries after those its text holds.
    const auto sameAsNext = [&](size_t i) {
        // Types without == never share; TEventActionRecord declares none, so each action is
        // serialized on its own.
        if constexpr (std::equality_comparable<T>) return i + 1 < Items.size() && Items[i] == Items[i + 1];
        else return false;
    };
    // Holds the last serialized item. It is copied while a run of equal items goes on and moved
    // out at the run's last member. Example: A, A, B serializes A once, copies it to "Item1",
    // moves it to "Item2", then serializes B into "Item3".
    TBytes item;
    for (size_t i = 0; i < Items.size(); ++i) {
        // Serializes again only when the previous item differs. A move happens only when the next
        // item differs, so an emptied buffer is always refilled before it is used.
        if (i == 0 || !sameAsNext(i - 1)) item = SerializeItem(Items[i]);
        if (sameAsNext(i)) params.CreateBytesParam("Item" + std::to_string(i + 1), item);
        else params.CreateBytesParam("Item" + std::to_string(i + 1), std::move(item));
    }
    return params.Serialize();
}

using TCustomServer = TEventActionSendEmailAttachCameraImageDataPlaybackLinkCustomServer;
using TPlaybackLink = TEventActionSendEmailAttachCameraImageDataPlaybackLink;
using TAttachImage = TEventActionSendEmailAttachCameraImageData;

// Built once, on the first call. A Field's third argument is its default, which SetDefaults
// applies.
const TKeyCodec<TCustomServer>& CustomServerCodec()
{
    static const TKeyCodec<TCustomServer> c = TKeyCodec<TCustomServer>()
        .Field("UseCustomServer", &TCustomServer::UseCustomServer, false)
        .Field("Address", &TCustomServer::Address)
        .Field("Port", &TCustomServer::Port, 8600)
        .Field("AutoLogin", &TCustomServer::AutoLogin, false)
        .Field("Username", &TCustomServer::Username)
        .Field("Password", &TCustomServer::Password);
    return c;
}

const TKeyCodec<TPlaybackLink>& PlaybackLinkCodec()
{
    // CustomServer is nested as one Bytes parameter holding CustomServerCodec's own form, not as
    // flat keys.
    static const TKeyCodec<TPlaybackLink> c = TKeyCodec<TPlaybackLink>()
        .Field("AddPlaybackLink", &TPlaybackLink::AddPlaybackLink, true)
        .Blob("CustomServer", &TPlaybackLink::CustomServer);
    return c;
}

// Flat keys under "AttachCameraImage": the flag itself, "...Quantity" and "...Cameras".
const TKeyCodec<TAttachImage>& AttachImageCodec()
{
    // The empty key gives the flag the bare section name. These keys only make sense under the
    // "AttachCameraImage" prefix that SendEmailCodec supplies.
    static const TKeyCodec<TAttachImage> c = TKeyCodec<TAttachImage>()
        .Field("", &TAttachImage::AttachCameraImage, false)
        .Field("Quantity", &TAttachImage::NumberOfImages, 1)
        .Field("Cameras", &TAttachImage::Cameras);
    return c;
}

const TKeyCodec<TEventActionSendEmailData>& SendEmailCodec()
{
    using R = TEventActionSendEmailData;
    // The image attachment is spread as prefixed keys, while Playback goes as a single Bytes blob
    // that in turn carries CustomServer as a blob.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("EmailGroup", &R::EmailGroup)
        .Field("MessageText", &R::MessageText)
        .Section("AttachCameraImage", &R::AttachCameraImage, AttachImageCodec())
        .Blob("Playback", &R::Playback)
        .Field("SMSType", &R::SMSType, smDefault);
    return c;
}

const TKeyCodec<TEventActionShowObjectsData>& ShowObjectsCodec()
{
    using R = TEventActionShowObjectsData;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("Objects", &R::Objects);
    return c;
}

const TKeyCodec<TEventActionPlaySoundData>& PlaySoundCodec()
{
    using R = TEventActionPlaySoundData;
    // These defaults match the member initialisers in the header, so a default-built record and
    // SetDefaults agree.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("Filename", &R::Filename, String("Alarm01.wav"))
        .Field("RepeatType", &R::RepeatType, srTime)
        .Field("PlayTime", &R::PlayTime, 5);
    return c;
}

const TKeyCodec<TEventActionSendMessageData>& SendMessageCodec()
{
    using R = TEventActionSendMessageData;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("MessageText", &R::MessageText);
    return c;
}

const TKeyCodec<TEventActionRequestAcknowledgeData>& RequestAckCodec()
{
    using R = TEventActionRequestAcknowledgeData;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("Mandatory", &R::Mandatory, false);
    return c;
}

const TKeyCodec<TEventActionCallPresetRecord>& PresetCodec()
{
    using R = TEventActionCallPresetRecord;
    // Camera and Preset have no explicit defaults.
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("Camera", &R::Camera).Field("Preset", &R::Preset);
    return c;
}

const TKeyCodec<TEventActionActivateOutputRecord>& OutputCodec()
{
    using R = TEventActionActivateOutputRecord;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("DeviceName", &R::DeviceName)
        .Field("DeviceType", &R::DeviceType)
        .Field("Output", &R::Output);
    return c;
}

const TKeyCodec<TEventActionHTTPRequestData>& HTTPRequestCodec()
{
    using R = TEventActionHTTPRequestData;
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("HTTPMethod", &R::HTTPMethod, rqHTTPGet)
        .Field("URL", &R::URL)
        .Field("Username", &R::Username)
        .Field("Password", &R::Password)
        .Field("Data", &R::Data);
    return c;
}

const TKeyCodec<TEventActionCreateTimerData>& CreateTimerCodec()
{
    using R = TEventActionCreateTimerData;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("Timers", &R::Timers);
    return c;
}

const TKeyCodec<TDadosEvento>& EventCodec()
{
    using R = TDadosEvento;
    // TYP is marked Required, so a load without it fails. The other keys fall back to their
    // defaults.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("NAM", &R::NomeEvento)
        .Field("TYP", &R::TipoEvento, int16_t{0}, {.Required = true})
        .Field("IDE", &R::ID)
        .Custom("DTA",
            [](const R& r, TCommParams& p, const TKeyContext& c) {
                // The metadata travels as one String parameter in its length-prefixed form.
                p.CreateStringParam(c.Name("DTA"), r.Metadata.Serialize());
            },
            [](R& r, TCommParams& p, const TKeyContext& c) {
                String text;
                // The read's answer is not checked, so a missing "DTA" does not fail the record;
                // the text simply stays empty.
                ReadKeyValue(p, c.Name("DTA"), text);
                r.Metadata.Deserialize(text);
                return true;
            },
            [](R& r) { r.Metadata.Items.clear(); });
    return c;
}

// "CO" and the events as Bytes "REC0", "REC1", ... as the generic lists number them. The list is sized by
// the count and filled until the first record that is missing or does not decode.
const TKeyCodec<TListaEventos>& EventListCodec()
{
    using R = TListaEventos;
    static const TKeyCodec<R> c = TKeyCodec<R>().Custom("CO",
        [](const R& r, TCommParams& p, const TKeyContext&) {
            // Writes the count and item names through the shared list helpers, so they match what
            // generic list readers expect.
            WriteSerializableListCount(p, static_cast<int>(r.Eventos.size()));
            for (size_t i = 0; i < r.Eventos.size(); ++i)
                p.CreateBytesParam(SerializableListItemName(static_cast<int>(i)), r.Eventos[i].Serialize());
        },
        [](R& r, TCommParams& p, const TKeyContext&) {
            // The record size is passed along with the key for the helper's count check. A
            // negative answer is treated as a failed read.
            const int count = ReadSerializableListCount(p, sizeof(TDadosEvento));
            // Cleared before the check, so a bad count leaves an empty list.
            r.Eventos.clear();
            if (count < 0) return false;
            // Sized before any record is read, so a failure at index i leaves the later entries
            // default-built. Example: CO=3 with "REC1" missing loads REC0, leaves entries 1 and 2
            // empty, and answers false.
            r.Eventos.resize(count);
            for (int i = 0; i < count; ++i) {
                TBytes data;
                if (!ReadKeyValue(p, SerializableListItemName(i), data) || !r.Eventos[i].Deserialize(data))
                    return false;
            }
            return true;
        },
        [](R& r) { r.Clear(); });
    return c;
}

} // namespace

String EventActionTypeToName(TEventActionType Type)
{
    // The index is the ordinal. Slot 0 is eaNone's empty text.
    static const char* const names[] = {"",
                                        "SEND_EMAIL",
                                        "SHOW_OBJECTS",
                                        "SHOW_SNAPSHOTS",
                                        "PLAY_SOUND",
                                        "SEND_MESSAGE",
                                        "REQUEST_ACK",
                                        "SEND_AUDIO_CLIP",
                                        "CALL_PRESET",
                                        "ACTIVATE_OUTPUT",
                                        "OBJECT_ACTIVATION",
                                        "HTTP_REQUEST",
                                        "CREATE_BOOKMARK",
                                        "DOWNLOAD_MEDIA",
                                        "CREATE_TIMER"};
    // The table has 15 names: eaCreateTimer (14) gives "CREATE_TIMER", and 15 or more gives empty
    // text.
    return Type < std::size(names) ? names[Type] : "";
}

// ---- TEventActions -------------------------------------------------------------------------------------

const TKeyCodec<TEventActionsReceivers>& EventActionsReceiversCodec()
{
    using R = TEventActionsReceivers;
    static const TKeyCodec<R> c = TKeyCodec<R>().Field("UserGroups", &R::UserGroups).Field("Users", &R::Users);
    return c;
}

const TKeyCodec<TEventActions>& EventActionsCodec()
{
    using R = TEventActions;
    // The Receivers section writes its two keys after the prefix plus "Receivers".
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("Actions", &R::Actions)
        .Section("Receivers", &R::Receivers, EventActionsReceiversCodec());
    return c;
}

void TEventActionsReceivers::SetDefaults() { EventActionsReceiversCodec().SetDefaults(*this); }

void TEventActions::SetDefaults() { EventActionsCodec().SetDefaults(*this); }

void TEventActions::SaveParams(TCommParams& Params, const String& Prefix) const
{
    EventActionsCodec().SaveParams(*this, Params, Prefix);
}

bool TEventActions::ReadParams(TCommParams& Params, const String& Prefix)
{
    // Defaults come first, so keys missing from Params do not keep values from an earlier load.
    SetDefaults();
    return EventActionsCodec().LoadParams(*this, Params, Prefix);
}

TBytes TEventActions::Serialize() const { return EventActionsCodec().Serialize(*this); }

bool TEventActions::Deserialize(const TBytes& Data) { return EventActionsCodec().Deserialize(*this, Data); }

bool TEventActions::Deserialize(const String& Text, bool Packed)
{
    // Packed decoding and parsing of the text are left to the legacy converter.
    return ConvertLegacyEventActions(Text, Packed, *this);
}

bool TEventActions::Deserialize(const TBytes& Data, const String& Text, bool Packed)
{
    // Non-empty bytes always win, even when text is present as well.
    return Data.empty() ? Deserialize(Text, Packed) : Deserialize(Data);
}

void TEventActions::SetActions(const TEventActionRecordArray& Items)
{
    // Action records have no ==, so each is serialized separately.
    Actions = ItemListBlob(Items, [](const TEventActionRecord& a) { return a.Serialize(); });
}

bool ReadEventActionsWithLegacyText(TEventActions& Actions, TCommParams& Params, const String& BytesKey,
                                    const String& TextKey, bool Packed)
{
    String text;
    TBytes data;
    // Both read answers are ignored. A missing key leaves its value empty, and absent bytes route
    // the load to the text path.
    ReadKeyValue(Params, TextKey, text);
    ReadKeyValue(Params, BytesKey, data);
    return Actions.Deserialize(data, text, Packed);
}

TBytes TEventActionRecord::Serialize() const
{
    try {
        TCommParams params;
        // The type goes as its key text, not its ordinal; a type outside the table is written as
        // empty text.
        params.CreateStringParam("ActionType", EventActionTypeToName(ActionType));
        params.CreateBytesParam("ActionData", ActionData);
        params.CreateBytesParam("Schedule", Schedule);
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

// ---- Action data -----------------------------------------------------------------------------------------

void TCustomServer::SetDefaults() { CustomServerCodec().SetDefaults(*this); }
TBytes TCustomServer::Serialize() const { return CustomServerCodec().Serialize(*this); }
bool TCustomServer::Deserialize(const TBytes& Data) { return CustomServerCodec().Deserialize(*this, Data); }

void TPlaybackLink::SetDefaults() { PlaybackLinkCodec().SetDefaults(*this); }
TBytes TPlaybackLink::Serialize() const { return PlaybackLinkCodec().Serialize(*this); }
bool TPlaybackLink::Deserialize(const TBytes& Data) { return PlaybackLinkCodec().Deserialize(*this, Data); }

void TEventActionSendEmailData::SetDefaults() { SendEmailCodec().SetDefaults(*this); }
TBytes TEventActionSendEmailData::Serialize() const { return SendEmailCodec().Serialize(*this); }

void TEventActionShowObjectsData::SetDefaults() { ShowObjectsCodec().SetDefaults(*this); }
TBytes TEventActionShowObjectsData::Serialize() const { return ShowObjectsCodec().Serialize(*this); }

void TEventActionPlaySoundData::SetDefaults() { PlaySoundCodec().SetDefaults(*this); }
TBytes TEventActionPlaySoundData::Serialize() const { return PlaySoundCodec().Serialize(*this); }

void TEventActionSendMessageData::SetDefaults() { SendMessageCodec().SetDefaults(*this); }
TBytes TEventActionSendMessageData::Serialize() const { return SendMessageCodec().Serialize(*this); }

void TEventActionRequestAcknowledgeData::SetDefaults() { RequestAckCodec().SetDefaults(*this); }
TBytes TEventActionRequestAcknowledgeData::Serialize() const { return RequestAckCodec().Serialize(*this); }

void TEventActionHTTPRequestData::SetDefaults() { HTTPRequestCodec().SetDefaults(*this); }
TBytes TEventActionHTTPRequestData::Serialize() const { return HTTPRequestCodec().Serialize(*this); }

void TEventActionCreateTimerData::SetDefaults() { CreateTimerCodec().SetDefaults(*this); }
TBytes TEventActionCreateTimerData::Serialize() const { return CreateTimerCodec().Serialize(*this); }

TBytes TEventActionCallPresetData::Serialize() const
{
    try {
        TCommParams params;
        // The whole presets blob sits under one "Presets" key.
        params.CreateBytesParam("Presets", Presets);
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

void TEventActionCallPresetData::SetPresets(const TEventActionCallPresetRecordArray& Items)
{
    // Preset records compare field by field, so consecutive duplicates share one serialization.
    Presets = ItemListBlob(Items, [](const TEventActionCallPresetRecord& r) { return PresetCodec().Serialize(r); });
}

TBytes TEventActionActivateOutputData::Serialize() const
{
    try {
        TCommParams params;
        params.CreateBytesParam("Outputs", Outputs);
        return params.Serialize();
    } catch (...) {
        TWholeSave::ReportLoss("a record's form");
        return {};
    }
}

void TEventActionActivateOutputData::SetOutputs(const TEventActionActivateOutputRecordArray& Items)
{
    // Output records compare field by field as well, so runs of equal outputs are serialized once.
    Outputs = ItemListBlob(Items,
                           [](const TEventActionActivateOutputRecord& r) { return OutputCodec().Serialize(r); });
}

// ---- Virtual IO ------------------------------------------------------------------------------------------

const TKeyCodec<TVirtualIOData>& VirtualIOCodec()
{
    using R = TVirtualIOData;
    // An absent record reads as zero ports with state 1.
    static const TKeyCodec<R> c = TKeyCodec<R>()
        .Field("DigitalPortCount", &R::DigitalPortCount, 0)
        .Field("DigitalPortState", &R::DigitalPortState, int8_t{1});
    return c;
}

void TVirtualIOData::SaveParams(TCommParams& Params, const String& Prefix) const
{
    VirtualIOCodec().SaveParams(*this, Params, Prefix);
}

void TVirtualIOData::ReadParams(TCommParams& Params, const String& Prefix)
{
    // The load's answer is dropped; this method reports nothing.
    VirtualIOCodec().LoadParams(*this, Params, Prefix);
}

// ---- Events ----------------------------------------------------------------------------------------------

String TEventMetadata::Serialize() const { return EncodeLengthPrefixedList(Items); }

// Replaces Items wholesale with the decoded list.
void TEventMetadata::Deserialize(const String& Text) { Items = DecodeLengthPrefixedList(Text); }

TBytes TDadosEvento::Serialize() const { return EventCodec().Serialize(*this); }

bool TDadosEvento::Deserialize(const TBytes& Data) { return EventCodec().Deserialize(*this, Data); }

bool TListaEventos::SaveParams(TCommParams& Params) const
{
    try {
        // An exception while writing answers false. Keys written before the throw stay in Params.
        EventListCodec().SaveParams(*this, Params);
        return true;
    } catch (...) {
        return false;
    }
}

// No Clear is needed here, because the codec's reader empties the vector before sizing it.
bool TListaEventos::LoadParams(TCommParams& Params) { return EventListCodec().LoadParams(*this, Params); }

TBytes TListaEventos::Serialize() const { return EventListCodec().Serialize(*this); }

bool TListaEventos::Deserialize(const TBytes& Data)
{
    // On failure, non-empty data drops the partly filled list. Empty data leaves the list as the
    // codec left it.
    if (EventListCodec().Deserialize(*this, Data)) return true;
    if (!Data.empty()) Clear();
    return false;
}

// ---- Commands --------------------------------------------------------------------------------------------

TCommCommandGetEventList::TCommCommandGetEventList(bool ACameraEvents, bool AIODeviceEvents,
                                                   bool AScheduledEvents, bool AGlobalEvents,
                                                   bool AAnalyticsEvents, bool ALPREvents,
                                                   bool AFailoverMonitors, bool AServerEvents)
    : CameraEvents(ACameraEvents), IODeviceEvents(AIODeviceEvents), ScheduledEvents(AScheduledEvents),
      GlobalEvents(AGlobalEvents), AnalyticsEvents(AAnalyticsEvents), LPREvents(ALPREvents),
      FailoverMonitors(AFailoverMonitors), ServerEvents(AServerEvents)
{
}

bool TCommCommandEventList::SaveParams(TCommParams& params)
{
    try {
        // The list's bytes go under "Events" in compressed form.
        SaveListParam(params, "Events", Events, TListForm::Compressed);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCommCommandEventList::LoadParams(TCommParams& params)
{
    return LoadListParam(params, "Events", Events, TListForm::Compressed);
}

// ---- Unit lifecycle --------------------------------------------------------------------------------------

void RegisterEventsCommands()
{
    // Registers GetEventList first, then EventList.
    RegisterCommCommand<TCommCommandGetEventList>();
    RegisterCommCommand<TCommCommandEventList>();
}

void InitEventsLibraryUnit()
{
    // Hands over the function to run later rather than registering the commands now.
    AddCommandRegistration(RegisterEventsCommands);
}

} // namespace fc
