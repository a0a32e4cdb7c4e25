#include "ULegacyEventActions.h"

#include "UFuncoes.h"
#include "UFuncoesCrypt.h"
#include "UKeyCodec.h"

#include <cstdio>

namespace fc {

namespace {

using TItems = TStringArray;

TItems SubList(const TItems& Items, const char* Key) { return DecodeLengthPrefixedList(FindKeyValue(Items, Key)); }

// An ordinal read with the current value as default, held whether or not the enumeration names it.
template <class E>
void ReadOrdinal(const TItems& Items, const char* Key, E& Value)
{
    Value = EnumFromInteger<E>(DecimalTextOr(FindKeyValue(Items, Key), Value));
}

// The entries of a legacy "CO" and "REG<i>" list, as many as the count says; a count the text cannot be sized
// to raises. Decode fills one entry and answers whether it holds one; entries after the first that does not
// stay empty.
template <class T, class F>
std::vector<T> LegacyEntries(const String& Text, F Decode)
{
    const TItems items = DecodeLengthPrefixedList(Text);
    const TKeyValueIndex index(items);
    const int32_t count = DecimalTextOr(index.Find("CO"), 0);
    if (!PeerCountFits(count, Text.size(), NumberedTextPiece(3, 0, sizeof(T))))
        throw EConvertError("Invalid count in a legacy list");
    std::vector<T> entries(static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size(); ++i) {
        T entry{};
        if (!Decode(DecodeLengthPrefixedList(index.Find("REG" + std::to_string(i))), entry)) break;
        entries[i] = std::move(entry);
    }
    return entries;
}

bool DecodePreset(const TItems& Item, TEventActionCallPresetRecord& Preset)
{
    Preset.Camera = FindKeyValue(Item, "CAM");
    return TryDecimalText(FindKeyValue(Item, "ID"), Preset.Preset) && !Preset.Camera.empty();
}

// An output of a camera ("CAM"), or of another device ("NO" and its kind "TP", which must be a number).
bool DecodeOutput(const TItems& Item, TEventActionActivateOutputRecord& Output)
{
    Output.DeviceName = FindKeyValue(Item, "CAM");
    Output.DeviceType = 0;
    if (Output.DeviceName.empty()) {
        Output.DeviceName = FindKeyValue(Item, "NO");
        Output.DeviceType = static_cast<int8_t>(DecimalTextStrict(FindKeyValue(Item, "TP")));
    }
    Output.Output = FindKeyValue(Item, "ID");
    return !Output.DeviceName.empty() && !Output.Output.empty();
}

// ---- One converter per legacy action key: the data blob of the action

// Actions whose data is one text.
template <class D>
TBytes TextData(String D::*Member, const TItems& Sub, const char* Key)
{
    D d;
    d.SetDefaults();
    d.*Member = FindKeyValue(Sub, Key);
    return d.Serialize();
}

TBytes SendEmail(const TItems& Sub)
{
    TEventActionSendEmailData d;
    d.SetDefaults();
    d.EmailGroup = FindKeyValue(Sub, "DGR");
    d.MessageText = FindKeyValue(Sub, "DME");
    d.AttachCameraImage.AttachCameraImage = FindKeyValue(Sub, "ACIA") == "1";
    d.AttachCameraImage.Cameras = FindKeyValue(Sub, "ACIC");
    ReadOrdinal(Sub, "SMS", d.SMSType);
    return d.Serialize();
}

TBytes PlaySound(const TItems& Sub)
{
    TEventActionPlaySoundData d;
    d.SetDefaults();
    char name[32];
    std::snprintf(name, sizeof name, "Alarm%.2d.wav", DecimalTextOr(FindKeyValue(Sub, "DID"), 1));
    d.Filename = name;
    d.PlayTime = DecimalTextOr(FindKeyValue(Sub, "DDR"), 5);
    return d.Serialize();
}

TBytes RequestAck(const TItems& Sub)
{
    TEventActionRequestAcknowledgeData d;
    d.SetDefaults();
    d.Mandatory = FindKeyValue(Sub, "DSO") == "1";
    return d.Serialize();
}

TBytes CallPreset(const TItems& Sub)
{
    TEventActionCallPresetData d;
    d.SetPresets(LegacyEntries<TEventActionCallPresetRecord>(FindKeyValue(Sub, "DPR"), DecodePreset));
    return d.Serialize();
}

TBytes ActivateOutput(const TItems& Sub)
{
    TEventActionActivateOutputData d;
    d.SetOutputs(LegacyEntries<TEventActionActivateOutputRecord>(FindKeyValue(Sub, "DSA"), DecodeOutput));
    return d.Serialize();
}

TBytes HTTPRequest(const TItems& Sub)
{
    TEventActionHTTPRequestData d;
    d.SetDefaults();
    ReadOrdinal(Sub, "DMT", d.HTTPMethod);
    d.URL = FindKeyValue(Sub, "DUR");
    d.Username = FindKeyValue(Sub, "DUS");
    d.Password = FindKeyValue(Sub, "DPW");
    d.Data = FindKeyValue(Sub, "DDT");
    return d.Serialize();
}

struct TLegacyActionKey {
    const char* Key;
    TEventActionType Type;
    TBytes (*Data)(const TItems& Sub);
};

// In the order the actions are listed. Snapshots, audio clips, object activation, bookmarks and media
// downloads never had a legacy key.
constexpr TLegacyActionKey kLegacyActions[] = {
    {"EM", eaSendEmail, SendEmail},
    {"IM", eaShowObjects,
     [](const TItems& s) { return TextData(&TEventActionShowObjectsData::Objects, s, "DCA"); }},
    {"SM", eaPlaySound, PlaySound},
    {"ME", eaSendMessage,
     [](const TItems& s) { return TextData(&TEventActionSendMessageData::MessageText, s, "DME"); }},
    {"SC", eaRequestAck, RequestAck},
    {"PR", eaCallPreset, CallPreset},
    {"SA", eaActivateOutput, ActivateOutput},
    {"HR", eaHTTPRequest, HTTPRequest},
    {"TI", eaCreateTimer, [](const TItems& s) { return TextData(&TEventActionCreateTimerData::Timers, s, "DTI"); }},
};

// The text itself, or its unpacked form; false when a packed text does not unpack.
bool Unpack(const String& Text, bool Packed, String& Plain)
{
    if (!Packed) {
        Plain = Text;
        return true;
    }
    // Assigned from the call alone: through a conditional with Text, the unpacked text would be copied.
    Plain = DecompressStringFromBase64(Text);
    return !(Plain.empty() && !Text.empty());
}

} // namespace

TBytes ConvertLegacySchedule(const String& Text, bool Packed)
{
    static const char* const days[][2] = {{"SG", "Monday"},   {"TE", "Tuesday"},  {"QU", "Wednesday"},
                                          {"QT", "Thursday"}, {"SX", "Friday"},   {"SB", "Saturday"},
                                          {"DM", "Sunday"}};
    try {
        const TPeerLoad load(Text.size());
        String plain;
        Unpack(Text, Packed, plain);
        const TItems items = DecodeLengthPrefixedList(plain);
        TCommParams params;
        for (const auto& day : days) params.CreateStringParam(day[1], FindKeyValue(items, day[0]));
        return params.Serialize();
    } catch (...) {
        return {};
    }
}

bool ConvertLegacyEventActions(const String& Text, bool Packed, TEventActions& Actions)
{
    Actions.SetDefaults();
    try {
        const TPeerLoad load(Text.size());
        String plain;
        if (!Unpack(Text, Packed, plain)) return false;
        const TItems top = DecodeLengthPrefixedList(plain);
        TEventActionRecordArray list;
        for (const TLegacyActionKey& key : kLegacyActions) {
            const TItems sub = SubList(top, key.Key);
            if (FindKeyValue(sub, "AT") != "1") continue;
            list.push_back({key.Type, key.Data(sub), ConvertLegacySchedule(FindKeyValue(sub, "AG"), false)});
        }
        TEventActions result;
        result.SetActions(list);
        const TItems receivers = SubList(top, "AR");
        result.Receivers.UserGroups = FindKeyValue(receivers, "UGR");
        result.Receivers.Users = FindKeyValue(receivers, "USR");
        Actions = std::move(result);
        return true;
    } catch (...) {
        Actions.SetDefaults();
        return false;
    }
}

} // namespace fc
