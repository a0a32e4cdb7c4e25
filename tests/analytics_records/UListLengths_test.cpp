// Every list this build saves with a count, saved at one item past the floor of the peer counts and at as many
// items as one administration frame holds, then loaded back: the load must answer true and give back every item
// in order. Each item differs from the others, so an item lost or read twice shows.
#include "UAnalyticsLibrary.h"
#include "UArrayLibrary.h"
#include "UCamerasLibrary.h"
#include "UEventsLibrary.h"
#include "ULPRData.h"
#include "ULPRLibraryCommands.h"
#include "ULPRLibraryLists.h"
#include "ULPRLibraryNeuralLabs.h"
#include "ULPRLibraryPlateCommands.h"
#include "ULPRNetworkCommands.h"
#include "ULegacyEventActions.h"
#include "UManualEventsLibrary.h"
#include "UPlaybackLibrary.h"
#include "USerializationLibrary.h"
#include "USystemObjectsLibrary.h"
#include "UUsersLibrary.h"

#include "HostileRecordFrames.h"
#include "LegacyTextTestSupport.h"
#include "ListLengthTestSupport.h"
#include "SavedListShapes.h"
#include "UFuncoesCrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

using namespace fc;
using namespace fc::test;

namespace {

using TItems = std::vector<uint64_t>;

// ---- Items: each a function of its index, distinct from every other

// Pseudo-random bits of an index: identifiers and payloads that do not compress away.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

TKEVA KEVAOf(int i, int salt = 0)
{
    TKEVA k;
    const uint64_t a = Mix(static_cast<uint64_t>(i) * 4 + salt), b = Mix(a);
    std::memcpy(k.Data.data(), &a, 8);
    std::memcpy(k.Data.data() + 8, &b, 8);
    return k;
}

// Bytes that do not compress away (identifiers, digests, opaque records). A compressed list of them near the
// frame's limit inflates to about its own size: lists of repetitive texts pass the inflation ceiling
// (ZMaxDecompressedSize) before they fill a frame, and would not load back.
TBytes Noise(int i, size_t size)
{
    TBytes bytes(size);
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(Mix(static_cast<uint64_t>(i) * 1000 + k));
    return bytes;
}

// The stem and the index in seven digits: every item's text has the same length.
String Numbered(const char* stem, int i)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07d", i);
    return stem + String(digits);
}

// Three letters and four digits.
String Plate(int i)
{
    const int letters = i / 10000;
    char plate[16];
    std::snprintf(plate, sizeof plate, "%c%c%c%04d", 'A' + letters / 676 % 26, 'A' + letters / 26 % 26,
                  'A' + letters % 26, i % 10000);
    return plate;
}

TLPRPlateData PlateRecord(int i)
{
    TLPRPlateData p;
    p.LicensePlate = Plate(i);
    p.Owner = Numbered("Owner ", i);
    p.Remarks = i % 3 ? "Resident" : "Supplier";
    p.ActivateExpiration = i % 2 == 1;
    p.ExpirationStartDate = 46000 + i / 96.0;
    p.ExpirationEndDate = p.ExpirationStartDate + 30 + i % 7;
    return p;
}

void AddPlate(TItemDigest& d, const TLPRPlateData& p)
{
    d << p.LicensePlate << p.Owner << p.Remarks << p.ActivateExpiration << p.ExpirationStartDate << p.ExpirationEndDate;
}

String TextOf(const TBytes& bytes) { return String(bytes.begin(), bytes.end()); }
TBytes BytesOf(const String& text) { return TBytes(text.begin(), text.end()); }

// ---- How a list travels

// A command's frame as a peer receives it: none when its save is not whole, as then nothing is sent.
TBytes FrameOf(TCommCommand& command)
{
    TCommParams params;
    if (!command.Save(params)) return {};
    TBytes frame;
    EncodeCommandFrame(command.CommandName(), &params, frame);
    return frame;
}

// Loads a frame into the command, as the receiving side does: inside a peer load paid for by the frame, which
// takes the frame when the command loads and the load was not refused.
bool LoadFrame(const TBytes& frame, TCommCommand& command)
{
    const TPeerLoad load(frame.size());
    String name;
    TCommParams params;
    return DecodeCommandFrame(frame.data(), frame.size(), name, &params) == static_cast<int64_t>(frame.size()) &&
           name == command.CommandName() && command.LoadParams(params) && !TPeerLoad::Refused();
}

// ---- The table

struct TListCase {
    const char* Kind;
    // Builds n items and saves them as this build does: the bytes as they travel.
    std::function<TBytes(int n)> Save;
    // Loads those bytes into a new list and compares it with the n items saved.
    std::function<void(const TBytes& saved, int n)> LoadAndCompare;
};

// A row for lists held in an L: fill builds the items, save and load are this build's, items gives the digest
// of every item.
template <class L, class Fill, class Save, class Load, class Items>
TListCase Case(const char* kind, Fill fill, Save save, Load load, Items items)
{
    auto sent = std::make_shared<TItems>();
    return {kind,
            [=](int n) {
                L list{};
                fill(list, n);
                *sent = items(list);
                return TBytes(save(list));
            },
            [=](const TBytes& saved, int n) {
                L got{};
                // Whatever the bytes arrive in, they pay for their load.
                const TPeerLoad paid(saved.size());
                EXPECT_TRUE(load(saved, got));
                EXPECT_EQ(sent->size(), static_cast<size_t>(n));
                ExpectSameItems(items(got), *sent);
            }};
}

// A command row: the list travels inside the command's frame.
template <class C, class Fill, class Items>
TListCase CommandCase(const char* kind, Fill fill, Items items)
{
    return Case<C>(kind, fill, FrameOf, LoadFrame, items);
}

// A record row: the record's own bytes.
template <class R, class Fill, class Items>
TListCase RecordCase(const char* kind, Fill fill, Items items)
{
    return Case<R>(
        kind,
        [fill](R& r, int n) {
            r.SetDefaults();
            fill(r, n);
        },
        [](const R& r) { return r.Serialize(); }, [](const TBytes& saved, R& r) { return r.Deserialize(saved); },
        items);
}

// ---- Lists of plate recognition

TListCase PlateListCase()
{
    return CommandCase<TCommCommandLPRListLicensePlates>(
        "PlateList",
        [](TCommCommandLPRListLicensePlates& c, int n) {
            for (int i = 0; i < n; ++i) c.LicensePlates.Add(Plate(i));
        },
        [](const TCommCommandLPRListLicensePlates& c) {
            return Digests(c.LicensePlates, [](TItemDigest& d, const String& p) { d << p; });
        });
}

TListCase PlateImportCase()
{
    return CommandCase<TCommCommandLPRPlateImportFromFile>(
        "PlateImport",
        [](TCommCommandLPRPlateImportFromFile& c, int n) {
            for (int i = 0; i < n; ++i) {
                TLPRPlateImportFromFileData item;
                item.PlateData = PlateRecord(i);
                item.Lists.Items = {"Blocked", Numbered("Visitors ", i % 97)};
                c.Data.Add(item);
            }
        },
        [](const TCommCommandLPRPlateImportFromFile& c) {
            return Digests(c.Data, [](TItemDigest& d, const TLPRPlateImportFromFileData& item) {
                AddPlate(d, item.PlateData);
                for (const String& l : item.Lists.Items) d << l;
            });
        });
}

TListCase PlateDataListCase()
{
    return CommandCase<TCommCommandLPRPlatesDataList>(
        "PlateDataList",
        [](TCommCommandLPRPlatesDataList& c, int n) {
            for (int i = 0; i < n; ++i) c.Data.Add(PlateRecord(i));
        },
        [](const TCommCommandLPRPlatesDataList& c) { return Digests(c.Data, AddPlate); });
}

TListCase PlateListNamesCase()
{
    return CommandCase<TCommCommandLPRListAddLicensePlate>(
        "PlateListNames",
        [](TCommCommandLPRListAddLicensePlate& c, int n) {
            c.ClientID = 12;
            c.LicensePlate = Plate(77);
            for (int i = 0; i < n; ++i) c.Lists.Items.push_back(Numbered("Watch list ", i));
        },
        [](const TCommCommandLPRListAddLicensePlate& c) {
            return Digests(c.Lists.Items, [](TItemDigest& d, const String& l) { d << l; });
        });
}

TListCase CategoryGroupCase()
{
    return CommandCase<TCommCommandSetLPRPlateCategoryGroup>(
        "CategoryGroup",
        [](TCommCommandSetLPRPlateCategoryGroup& c, int n) {
            c.Data.Name = "Fleet";
            c.Data.Description = "Company vehicles";
            for (int i = 0; i < n; ++i) {
                TLPRPlateCategoryData& category = c.Data.Categories.emplace_back();
                category.ID = Numbered("C", i);
                category.Value = Numbered("Taxi ", i);
                category.Advanced.ActivatePlateCodeExtraction = i % 2 == 0;
                category.Advanced.PlateCodeStartPos = 1 + i % 7;
                category.Advanced.PlateCodeCharCount = 1 + i % 5;
            }
        },
        [](const TCommCommandSetLPRPlateCategoryGroup& c) {
            return Digests(c.Data.Categories, [](TItemDigest& d, const TLPRPlateCategoryData& category) {
                d << category.ID << category.Value << category.Advanced.ActivatePlateCodeExtraction
                  << category.Advanced.PlateCodeStartPos << category.Advanced.PlateCodeCharCount;
            });
        });
}

TListCase RealtimePlateListsCase()
{
    return Case<TLPRRealtimeMonitorData>(
        "RealtimePlateLists",
        [](TLPRRealtimeMonitorData& m, int n) {
            m.LicensePlate = Plate(5);
            m.CameraName = "Gate 2";
            for (int i = 0; i < n; ++i)
                m.PlateLists.push_back({Numbered("List ", i), static_cast<int32_t>(Mix(i) & 0xFFFFFF)});
        },
        [](const TLPRRealtimeMonitorData& m) { return m.Serialize(); },
        [](const TBytes& saved, TLPRRealtimeMonitorData& m) { return m.Deserialize(saved); },
        [](const TLPRRealtimeMonitorData& m) {
            return Digests(m.PlateLists,
                           [](TItemDigest& d, const TLPRRealtimeMonitorPlateList& l) { d << l.Key << l.Value; });
        });
}

TListCase PlateCharactersCase()
{
    return RecordCase<TLPRCustomLicensePlateData>(
        "PlateCharacters",
        [](TLPRCustomLicensePlateData& d, int n) {
            d.LicensePlate = Plate(9);
            for (int i = 0; i < n; ++i) {
                TLPRPlateChar& c = d.Tips.emplace_back();
                c.Coordinates = {i, 10, i + 12, 10, i + 12, 40, i, 40};
                c.BackgroundColor = static_cast<int32_t>(Mix(i) & 0xFFFFFF);
                c.Color = 0x101010 + i % 100;
                c.Code = 'A' + i % 26;
                c.Confidence = 50 + i % 50;
            }
        },
        [](const TLPRCustomLicensePlateData& d) {
            return Digests(d.Tips, [](TItemDigest& digest, const TLPRPlateChar& c) {
                const TLPRCoordinates& k = c.Coordinates;
                digest << k.X1 << k.Y1 << k.X2 << k.Y2 << k.X3 << k.Y3 << k.X4 << k.Y4 << c.BackgroundColor << c.Color
                       << c.Code << c.Confidence;
            });
        });
}

TListCase CountryListCase()
{
    return Case<TLPRConfigurationDataNeuralLabs>(
        "CountryList",
        [](TLPRConfigurationDataNeuralLabs& c, int n) {
            c.SetDefaults();
            for (int i = 0; i < n; ++i) c.CountryList.push_back({1 + i, Numbered("Region ", i)});
        },
        [](const TLPRConfigurationDataNeuralLabs& c) {
            TCommParams p;
            c.WriteParams(p);
            return p.Serialize();
        },
        [](const TBytes& saved, TLPRConfigurationDataNeuralLabs& c) {
            TCommParams p;
            return p.Deserialize(saved) && c.ReadParams(p);
        },
        [](const TLPRConfigurationDataNeuralLabs& c) {
            return Digests(c.CountryList,
                           [](TItemDigest& d, const TLPRNeuralLabsCountry& k) { d << k.Key << k.Value; });
        });
}

// ---- Analytics settings

TPoint PointOf(int i) { return {i, static_cast<int32_t>(i * 7 % 1080)}; }

void AddPoint(TItemDigest& d, const TPoint& p) { d << p.X << p.Y; }

TListCase TrackedObjectsCase()
{
    return RecordCase<TAnalyticsVCAObjectsClass>(
        "TrackedObjects",
        [](TAnalyticsVCAObjectsClass& r, int n) {
            r.Logic = UAnalyticsLibrary::vclExclude;
            for (int i = 0; i < n; ++i) r.TrackObjs.push_back(1000 + 7 * i);
        },
        [](const TAnalyticsVCAObjectsClass& r) {
            return Digests(r.TrackObjs, [](TItemDigest& d, int32_t id) { d << id; });
        });
}

TListCase ZonePointsCase()
{
    return RecordCase<TAnalyticsVCAZone>(
        "ZonePoints",
        [](TAnalyticsVCAZone& z, int n) {
            z.ID = 7;
            z.Name = "Parking";
            for (int i = 0; i < n; ++i) z.Points.push_back(PointOf(i));
        },
        [](const TAnalyticsVCAZone& z) { return Digests(z.Points, AddPoint); });
}

TListCase ZonesCase()
{
    return RecordCase<TAnalyticsVCAZones>(
        "Zones",
        [](TAnalyticsVCAZones& zs, int n) {
            for (int i = 0; i < n; ++i) {
                TAnalyticsVCAZone& z = zs.Zones.emplace_back();
                z.SetDefaults();
                z.ID = i + 1;
                z.Name = Numbered("Zone ", i);
                z.Points = {PointOf(i), PointOf(i + 1), PointOf(i + 2)};
            }
        },
        [](const TAnalyticsVCAZones& zs) {
            return Digests(zs.Zones, [](TItemDigest& d, const TAnalyticsVCAZone& z) {
                d << z.ID << z.Name;
                for (const TPoint& p : z.Points) AddPoint(d, p);
            });
        });
}

TListCase PointArrayCase()
{
    return Case<TPointArray>(
        "PointArray", [](TPointArray& a, int n) { for (int i = 0; i < n; ++i) a.push_back(PointOf(i)); },
        [](const TPointArray& a) {
            TBytes data;
            SerializePointArray(a, data);
            return data;
        },
        [](const TBytes& saved, TPointArray& a) { return DeserializePointArray(saved, a); },
        [](const TPointArray& a) { return Digests(a, AddPoint); });
}

// ---- System objects, events, playback, users

TSystemObjectType KindOf(int i) { return static_cast<TSystemObjectType>(1 + i % soTervalonServer); }

TListCase SystemObjectsCase()
{
    return CommandCase<TCommCommandSystemObjects>(
        "SystemObjects",
        [](TCommCommandSystemObjects& c, int n) {
            c.RequestID = KEVAOf(-1);
            for (int i = 0; i < n; ++i)
                c.Objects.Add(KindOf(i), KEVAOf(i), Numbered("Camera ", i), Numbered("Entrance hall, door ", i % 40),
                              KEVAOf(i % 50, 1), Noise(i, 160));
        },
        [](const TCommCommandSystemObjects& c) {
            return Digests(c.Objects, [](TItemDigest& d, const TSystemObjectData& o) {
                d << o.ObjectType << o.ObjectKEVA.ToString() << o.ObjectName << o.ObjectDescription
                  << o.ObjectGroup.ToString() << o.ObjectData;
            });
        });
}

TItems KindDigests(const TSystemObjectTypeArray& kinds)
{
    return Digests(kinds, [](TItemDigest& d, TSystemObjectType k) { d << k; });
}

TListCase ObjectKindsCase()
{
    return CommandCase<TCommCommandGetSystemObjects>(
        "ObjectKinds",
        [](TCommCommandGetSystemObjects& c, int n) {
            c.RequestID = KEVAOf(-1);
            c.QueryType = sqUser;
            c.DataType = odData;
            for (int i = 0; i < n; ++i) c.Objects.push_back(KindOf(i));
        },
        [](const TCommCommandGetSystemObjects& c) { return KindDigests(c.Objects); });
}

TListCase MonitoredKindsCase()
{
    return CommandCase<TCommCommandSetSystemObjectUpdateMonitor>(
        "MonitoredKinds",
        [](TCommCommandSetSystemObjectUpdateMonitor& c, int n) {
            for (int i = 0; i < n; ++i) c.Items.push_back(KindOf(i));
        },
        [](const TCommCommandSetSystemObjectUpdateMonitor& c) { return KindDigests(c.Items); });
}

TListCase EventListCase()
{
    return CommandCase<TCommCommandEventList>(
        "EventList",
        [](TCommCommandEventList& c, int n) {
            for (int i = 0; i < n; ++i) {
                TDadosEvento& e = c.Events.Eventos.emplace_back();
                e.NomeEvento = Numbered("Motion in zone ", i);
                e.TipoEvento = static_cast<int16_t>(1 + i % 40);
                e.ID = KEVAOf(i).ToString();
                e.Metadata.Items = {Numbered("Camera ", i % 300), "Snapshot digest " + BytesToBase64(Noise(i, 48))};
            }
        },
        [](const TCommCommandEventList& c) {
            return Digests(c.Events.Eventos, [](TItemDigest& d, const TDadosEvento& e) {
                d << e.NomeEvento << e.TipoEvento << e.ID;
                for (const String& m : e.Metadata.Items) d << m;
            });
        });
}

// A stretch a minute, starting and ending at any millisecond; or, regular, half a minute at each full minute,
// which compresses far.
TListCase TimelineCase(const char* kind, bool compressed, bool regular = false)
{
    return Case<TPlaybackTimelineDataList>(
        kind,
        [regular](TPlaybackTimelineDataList& list, int n) {
            for (int i = 0; i < n; ++i) {
                auto r = std::make_unique<TPlaybackTimelineRecordingData>();
                r->MediaKind = i % 5 || regular ? mkVideo : mkAudio;
                r->FrameType = regular ? 0 : i % 3;
                const double start = regular ? 0 : static_cast<double>(Mix(i) % 30000);
                const double length = regular ? 30000 : static_cast<double>(Mix(i + 1) % 30000 + 1000);
                r->StartTime = 46000 + (i * 60000.0 + start) / 86400000;
                r->EndTime = r->StartTime + length / 86400000;
                list.push_back(std::move(r));
            }
        },
        [compressed](const TPlaybackTimelineDataList& list) { return EncodePlaybackTimeline(list, compressed); },
        [compressed](const TBytes& saved, TPlaybackTimelineDataList& list) {
            return DecodePlaybackTimeline(saved, list, compressed);
        },
        [](const TPlaybackTimelineDataList& list) {
            return Digests(list, [](TItemDigest& d, const std::unique_ptr<TPlaybackTimelineData>& entry) {
                if (const auto* r = dynamic_cast<const TPlaybackTimelineRecordingData*>(entry.get()))
                    d << r->MediaKind << r->FrameType << r->StartTime << r->EndTime;
            });
        });
}

TListCase ManualEventsCase(const char* kind, bool compressed)
{
    return Case<TManualEventArray>(
        kind,
        [](TManualEventArray& events, int n) {
            for (int i = 0; i < n; ++i) {
                TManualEvent& e = events.emplace_back();
                e.Name = Numbered("Open gate ", i);
                e.Description = Numbered("Raised by the operator at lane ", i % 12);
                TEventActionSendMessageData message;
                message.SetDefaults();
                message.MessageText = "Gate opened by hand, signed ticket " + BytesToBase64(Noise(i, 96));
                e.EventActions.SetDefaults();
                e.EventActions.SetActions({{eaSendMessage, message.Serialize(), {}}});
                e.EventActions.Receivers.Users = Numbered("operator", i % 50);
            }
        },
        [compressed](const TManualEventArray& events) { return BytesOf(EncodeManualEvents(events, compressed)); },
        [compressed](const TBytes& saved, TManualEventArray& events) {
            return DecodeManualEvents(TextOf(saved), events, compressed);
        },
        [](const TManualEventArray& events) {
            return Digests(events, [](TItemDigest& d, const TManualEvent& e) {
                d << e.Name << e.Description << e.EventActions.Actions << e.EventActions.Receivers.UserGroups
                  << e.EventActions.Receivers.Users;
            });
        });
}

TListCase RightsCase(const char* kind, bool packed)
{
    return Case<TSystemObjectsRightsList>(
        kind,
        [](TSystemObjectsRightsList& list, int n) {
            // A right over three objects, each by identifier and by name.
            for (int i = 0; i < n; ++i)
                list.Rights.push_back(
                    {static_cast<TUserRightType>(1 + i % urOperationalMaps),
                     KEVAOf(i).ToString() + ";" + KEVAOf(i, 1).ToString() + ";" + KEVAOf(i, 2).ToString(),
                     Numbered("Camera ", i) + ";" + Numbered("Dome ", i) + ";" + Numbered("Door ", i)});
        },
        [packed](const TSystemObjectsRightsList& list) { return BytesOf(SystemObjectsRightsToText(list, packed)); },
        [packed](const TBytes& saved, TSystemObjectsRightsList& list) {
            return TextToSystemObjectsRights(TextOf(saved), list, packed);
        },
        [](const TSystemObjectsRightsList& list) {
            return Digests(list.Rights, [](TItemDigest& d, const TSystemObjectRightsData& r) {
                d << r.Right << r.ObjKEVAs << r.ObjNames;
            });
        });
}

// ---- A list this build only reads: the presets of a legacy call-preset action, written as a peer writes them

TEventActionCallPresetRecord Preset(int i) { return {Numbered("Dome camera ", i), 1 + i % 250}; }

void AddPreset(TItemDigest& d, const TEventActionCallPresetRecord& p) { d << p.Camera << p.Preset; }

// The presets as the converted actions hold them: the one action's data, then its "Count" and "Item<i>" list.
TItems ConvertedPresets(const TEventActions& actions)
{
    TCommParams list, action, data, presets;
    if (!list.Deserialize(actions.Actions) || !action.Deserialize(list.ReadBytesParam("Item1", true)) ||
        !data.Deserialize(action.ReadBytesParam("ActionData", true)) ||
        !presets.Deserialize(data.ReadBytesParam("Presets", true)))
        return {};
    TItems items;
    for (int i = 1; i <= presets.ReadIntegerParam("Count", true); ++i) {
        TCommParams p;
        p.Deserialize(presets.ReadBytesParam("Item" + std::to_string(i), true));
        TItemDigest d;
        AddPreset(d, {p.ReadStringParam("Camera", true), p.ReadIntegerParam("Preset", true)});
        items.push_back(d.Value());
    }
    return items;
}

TListCase LegacyPresetsCase()
{
    return {"LegacyPresets",
            [](int n) {
                TStringArray presets{"CO:" + std::to_string(n)};
                for (int i = 0; i < n; ++i) {
                    const TEventActionCallPresetRecord p = Preset(i);
                    presets.push_back("REG" + std::to_string(i) + ":" +
                                      L({"CAM:" + p.Camera, "ID:" + std::to_string(p.Preset)}));
                }
                return BytesOf(L({"PR:" + L({"AT:1", "DPR:" + L(presets)})}));
            },
            [](const TBytes& saved, int n) {
                TEventActions actions;
                EXPECT_TRUE(ConvertLegacyEventActions(TextOf(saved), false, actions));
                TItems sent;
                for (int i = 0; i < n; ++i) {
                    TItemDigest d;
                    AddPreset(d, Preset(i));
                    sent.push_back(d.Value());
                }
                ExpectSameItems(ConvertedPresets(actions), sent);
            }};
}

const TListCase kCases[] = {
    PlateListCase(),
    PlateImportCase(),
    PlateDataListCase(),
    PlateListNamesCase(),
    CategoryGroupCase(),
    RealtimePlateListsCase(),
    PlateCharactersCase(),
    CountryListCase(),
    TrackedObjectsCase(),
    ZonePointsCase(),
    ZonesCase(),
    PointArrayCase(),
    SystemObjectsCase(),
    ObjectKindsCase(),
    MonitoredKindsCase(),
    EventListCase(),
    TimelineCase("TimelineCompressed", true),
    TimelineCase("TimelinePlain", false),
    ManualEventsCase("ManualEventsCompressed", true),
    ManualEventsCase("ManualEventsPlain", false),
    RightsCase("RightsPacked", true),
    RightsCase("RightsPlain", false),
    LegacyPresetsCase(),
};

void PrintTo(const TListCase& c, std::ostream* os) { *os << c.Kind; }

class ListLengths : public testing::TestWithParam<TListCase> {};

} // namespace

// Past the floor, then as many items as keep the saved form near the frame's limit, sized from smaller saves.
TEST_P(ListLengths, LoadBackWholePastTheFloorAndNearTheFrameLimit)
{
    const TListCase& c = GetParam();
    const int sample = 1000;
    const size_t none = c.Save(0).size();
    const size_t some = c.Save(sample).size();
    const TBytes pastTheFloor = c.Save(kItemsPastTheFloor);
    c.LoadAndCompare(pastTheFloor, kItemsPastTheFloor);
    // A list that already fails past the floor says all there is to say; megabytes of it would only take time.
    if (HasFailure()) return;
    const int n = ItemsForBytes(kNearTheFrameLimit, none, sample, some, kItemsPastTheFloor, pastTheFloor.size());
    const TBytes nearTheLimit = c.Save(n);
    ExpectNearTheFrameLimit(nearTheLimit.size());
    c.LoadAndCompare(nearTheLimit, n);
}

INSTANTIATE_TEST_SUITE_P(EveryListKind, ListLengths, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TListCase>& info) { return String(info.param.Kind); });

namespace {

TListCase CamerasCase()
{
    return CommandCase<TCommCommandSetCameras>(
        "Cameras",
        [](TCommCommandSetCameras& c, int n) {
            for (int i = 0; i < n; ++i) {
                TCameraData camera;
                camera.General.Name = Numbered("Camera ", i);
                camera.General.Connection.Address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
                c.Cameras.Add(camera);
            }
        },
        [](const TCommCommandSetCameras& c) {
            return Digests(c.Cameras, [](TItemDigest& d, const TCameraData& camera) {
                d << camera.General.Name << camera.General.Connection.Address;
            });
        });
}

bool HoldsParam(const TBytes& frame, const char* name)
{
    String command;
    TCommParams params;
    return DecodeCommandFrame(frame.data(), frame.size(), command, &params) > 0 && params.FindParam(name);
}

struct TFarCompressingCase {
    TListCase List;
    std::function<bool(const TBytes& saved)> Saved;
};

class FarCompressingLists : public testing::TestWithParam<TFarCompressingCase> {};

void PrintTo(const TFarCompressingCase& c, std::ostream* os) { *os << c.List.Kind; }

} // namespace

// Items that compress far are bounded by what they cost once inflated, which the bytes they pack into pay for
// on the other side, not by the frame: a save takes as many as that allows and refuses 1% more, and the most it
// takes loads back whole, inside the peer load of its frame.
TEST_P(FarCompressingLists, TheMostASaveTakesLoadsBackWhole)
{
    const TFarCompressingCase& c = GetParam();
    auto saves = [&](int n) { return c.Saved(c.List.Save(n)); };
    int low = 1000;
    ASSERT_TRUE(saves(low));
    int high = 2 * low;
    for (; saves(high); high *= 2) {
        low = high;
        ASSERT_LT(high, 1 << 24) << "no save is refused";
    }
    // Within 1% of the most is close enough to show the bound, and spares the costliest saves.
    while ((high - low) * 100 > low) {
        const int mid = low + (high - low) / 2;
        (saves(mid) ? low : high) = mid;
    }
    const TBytes most = c.List.Save(low);
    ASSERT_TRUE(c.Saved(most));
    c.List.LoadAndCompare(most, low);
    RecordProperty("items", low);
    RecordProperty("saved_bytes", static_cast<int>(most.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Repetitive, FarCompressingLists,
    testing::Values(TFarCompressingCase{CamerasCase(), [](const TBytes& frame) { return HoldsParam(frame, "Cameras"); }},
                    TFarCompressingCase{TimelineCase("RegularTimeline", true, true),
                                        [](const TBytes& saved) { return !saved.empty(); }}),
    [](const testing::TestParamInfo<TFarCompressingCase>& info) { return String(info.param.List.Kind); });

namespace {

// A frame as an installation fills it, at a size near what its bytes pay for: the command as its save makes it,
// whether it must travel, and its load inside its own peer load (true when every item came back as saved).
struct TFrameCase {
    const char* Kind;
    bool Travels;
    std::function<TBytes(bool& saved)> Frame;
    std::function<bool(const TBytes& frame)> LoadsWhole;
};

void PrintTo(const TFrameCase& c, std::ostream* os) { *os << c.Kind; }

// A frame of the command fill makes, whose items whole digests.
template <class C, class Fill, class Whole>
TFrameCase FrameCase(const char* kind, bool travels, Fill fill, Whole whole)
{
    return {kind, travels,
            [=](bool& saved) {
                C command;
                fill(command);
                return SavedListsFrame(command, saved);
            },
            [=](const TBytes& frame) {
                C sent, got;
                fill(sent);
                return LoadFrame(frame, got) && whole(got) == whole(sent);
            }};
}

void AddCamera(TItemDigest& d, const TCameraData& c)
{
    const auto& g = c.General;
    d << g.Name << g.Description << g.Model << g.Firmware << g.Connection.Address << g.Connection.Username
      << g.Connection.Password;
}

void AddUser(TItemDigest& d, const TDadosUsuario& u) { d << u.Usuario << u.Senha << u.Descricao << u.Fingerprints; }

void AddExtended(TItemDigest& d, const TExtendedUserInfo& e)
{
    d << e.User << e.Groups;
    for (const TSystemObjectRightsData& r : e.SystemObjectsRights.Rights)
        d << static_cast<int>(r.Right) << r.ObjKEVAs << r.ObjNames;
}

TItems UsersAndExtended(const TCommCommandUserDataList& c)
{
    TItems items = Digests(c.Users, AddUser);
    for (uint64_t info : Digests(c.ExtendedInfo, AddExtended)) items.push_back(info);
    return items;
}

TFrameCase Cameras(const char* kind, int n, bool travels)
{
    return FrameCase<TCommCommandSetCameras>(
        kind, travels, [=](TCommCommandSetCameras& c) { FillShapedCameras(c, n); },
        [](const TCommCommandSetCameras& c) { return Digests(c.Cameras, AddCamera); });
}

TFrameCase Users(const char* kind, int n, bool travels)
{
    return FrameCase<TCommCommandUserDataList>(kind, travels, [=](TCommCommandUserDataList& c) { FillShapedUsers(c, n); },
                                               UsersAndExtended);
}

TFrameCase PlateCameras(const char* kind, size_t listBytes, bool travels)
{
    return FrameCase<TCommCommandLPRConfigurationCameraList>(
        kind, travels, [=](TCommCommandLPRConfigurationCameraList& c) { FillLongTextCameraList(c, listBytes); },
        [](const TCommCommandLPRConfigurationCameraList& c) {
            TItems items = Digests(c.Cameras, [](TItemDigest& d, const TLPRConfigurationCamera& camera) {
                d << camera.Camera << camera.Model << camera.MediaProfiles;
            });
            for (uint64_t group : Digests(c.Groups, [](TItemDigest& d, const TSystemObjectGroupData& g) { d << g.Name; }))
                items.push_back(group);
            return items;
        });
}

TFrameCase Plates(const char* kind, int n, bool travels)
{
    return FrameCase<TCommCommandLPRListLicensePlates>(
        kind, travels,
        [=](TCommCommandLPRListLicensePlates& c) {
            for (int i = 0; i < n; ++i) c.LicensePlates.Add(Plate(i));
        },
        [](const TCommCommandLPRListLicensePlates& c) {
            return Digests(c.LicensePlates, [](TItemDigest& d, const String& p) { d << p; });
        });
}

// Users with their extended information plain beside them, each user's rights packed inside it over objects
// named by long texts that pack far.
TFrameCase ExtendedRights(const char* kind, size_t usersBytes, int n, bool travels)
{
    return FrameCase<TCommCommandUserDataList>(
        kind, travels,
        [=](TCommCommandUserDataList& c) {
            if (usersBytes) FillLongTextUserList(c, usersBytes, 0);
            FillExtendedRights(c, n, 100, 20000);
        },
        UsersAndExtended);
}

TFrameCase Fingerprints(const char* kind, int n, size_t bytes, bool travels)
{
    return FrameCase<TCommCommandSetUsers>(
        kind, travels, [=](TCommCommandSetUsers& c) { FillFingerprints(c.Users, n, bytes); },
        [](const TCommCommandSetUsers& c) { return Digests(c.Users, AddUser); });
}

// A plate recognition whose picture a peer wrote as a flat progressive file (FillProgressivePlate): saved where
// the sender's read-back of the frame takes it, as the save answers.
TFrameCase ProgressivePlate(const char* kind, int width, int height, bool fullChroma, bool travels)
{
    return {kind, travels,
            [=](bool& saved) {
                TCommParams params;
                FillProgressivePlate(params, width, height, fullChroma);
                return ReadBackFrame(TCommCommandLPRLicensePlateData(), params, saved);
            },
            [=](const TBytes& frame) {
                TCommCommandLPRLicensePlateData got;
                return LoadFrame(frame, got) && got.Data && got.Data->Picture.Width() == width &&
                       got.Data->Picture.AbsHeight() == height;
            }};
}

// A plate recognition as the save makes it: its picture goes out as a baseline file.
TFrameCase SavedPlate(const char* kind, int width, int height, bool travels)
{
    return FrameCase<TCommCommandLPRLicensePlateData>(
        kind, travels,
        [=](TCommCommandLPRLicensePlateData& c) {
            c.Name = "gate";
            c.Data = CreateLPRLicensePlateData();
            c.Data->LicensePlate = "ABC1234";
            c.Data->Picture.SetSize(width, height);
            c.Data->Picture.SetPixel(width / 2, height / 2, clWhite);
        },
        [](const TCommCommandLPRLicensePlateData& c) {
            const TFastDIB* picture = c.Data ? &c.Data->Picture : nullptr;
            return TItems{uint64_t(picture ? picture->Width() : 0), uint64_t(picture ? picture->AbsHeight() : 0)};
        });
}

class FramesNearTheirBound : public testing::TestWithParam<TFrameCase> {};

} // namespace

// What a frame's load holds is what it is charged, and the whole bound its bytes pay for is there to hold it:
// 5,000 cameras and 20,000 users travel in one frame and load back whole. The save reads its frame back as the
// other side loads it, so it takes a frame exactly when the other side's load does, whatever form its lists
// travel in and however they nest: what it refuses, the other side's load of a frame forged to carry it refuses.
TEST_P(FramesNearTheirBound, TheSaveAnswersAsTheOtherSidesLoad)
{
    const TFrameCase& c = GetParam();
    bool saved = false;
    const TBytes frame = c.Frame(saved);
    EXPECT_LT(frame.size(), size_t{MaxAdminFrameLength});
    EXPECT_EQ(saved, c.Travels);
    EXPECT_EQ(c.LoadsWhole(frame), c.Travels);
    RecordProperty("frame_bytes", static_cast<int>(frame.size()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormAndNesting, FramesNearTheirBound,
    testing::Values(
        // One compressed list.
        Cameras("Cameras5000", 5000, true), Users("Users20000", 20000, true), Cameras("Cameras8000", 8000, false),
        // A plain list.
        Plates("PlainPlates200000", 200000, true),
        // Two compressed lists, which share the frame's bound.
        PlateCameras("PlateCameras12And12MiB", size_t(12) << 20, true),
        PlateCameras("PlateCameras24And24MiB", size_t(24) << 20, false),
        // A compressed list and a plain one.
        FrameCase<TCommCommandUserDataList>(
            "Users30MiBAndPlainExtendedInfo", true,
            [](TCommCommandUserDataList& c) { FillLongTextUserList(c, size_t(30) << 20, 1500); }, UsersAndExtended),
        // A plain list whose items carry packed texts.
        ExtendedRights("PlainExtendedInfoOf20WithPackedRights", 0, 20, true),
        ExtendedRights("PlainExtendedInfoOf40WithPackedRights", 0, 40, false),
        // Byte fields in a compressed list.
        Fingerprints("Fingerprints10x2MiB", 10, size_t(2) << 20, true),
        Fingerprints("Fingerprints10x4MiB", 10, size_t(4) << 20, false),
        // Three lists: a compressed one, a plain one and the packed one in each of its items.
        ExtendedRights("ThreeListsWith20PackedRights", size_t(8) << 20, 20, true),
        ExtendedRights("ThreeListsWith40PackedRights", size_t(8) << 20, 40, false),
        // A picture, which the decoder holds whole with libjpeg's buffers: paid for before it is decoded.
        SavedPlate("SavedPlatePicture4000x2500", 4000, 2500, true),
        ProgressivePlate("ProgressivePlatePictureHalfColour4000x2500", 4000, 2500, false, true),
        ProgressivePlate("ProgressivePlatePicture3000x2500", 3000, 2500, true, true),
        ProgressivePlate("ProgressivePlatePicture4000x2500", 4000, 2500, true, false),
        ProgressivePlate("ProgressivePlatePicture5000x4000", 5000, 4000, true, false)),
    [](const testing::TestParamInfo<TFrameCase>& info) { return String(info.param.Kind); });
