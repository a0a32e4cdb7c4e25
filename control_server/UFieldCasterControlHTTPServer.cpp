#include "UFieldCasterControlHTTPServer.h"

#include "UFuncoes.h"
#include "UFuncoesSubstrings.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace fc {

// ---- The answer ---------------------------------------------------------------------------------------

TLocation::TLocation(const TFieldCasterControlLocationData& ALocationData)
    : locationName(ALocationData.Description),
      endpoint{ALocationData.StreamServer.Address, ALocationData.StreamServer.TCPPort},
      // Widened first: any stored step, however large, gives its true tenfold.
      video{static_cast<int64_t>(ALocationData.Device.Quality) * 10, ALocationData.Device.Resolution}
{
}

String TLocationsArray::ToJsonString() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TLocation& l : endpoints) {
        nlohmann::ordered_json item;
        item["locationName"] = l.locationName;
        item["endpoint"]["host"] = l.endpoint.host;
        item["endpoint"]["port"] = l.endpoint.port;
        item["video"]["quality"] = l.video.quality;
        item["video"]["res"] = l.video.res;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json root;
    root["endpoints"] = std::move(list);
    return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- The position -------------------------------------------------------------------------------------

namespace {

// Digits with an optional sign and at most one "."; anything else ("nan", "inf", "1e5", "12,5", "0x10")
// would otherwise read as some position the phone never sent.
bool ReadDecimal(const String& Text, double& Value)
{
    size_t digits = 0, dots = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++dots;
        else if (i != 0 || (c != '+' && c != '-')) return false;
    }
    if (digits == 0 || dots > 1) return false;
    // from_chars takes no leading "+".
    const char* first = Text.data() + (Text[0] == '+' ? 1 : 0);
    const char* last = Text.data() + Text.size();
    const auto r = std::from_chars(first, last, Value, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == last;
}

} // namespace

TPositionQuery ReadPosition(const String& QueryParams, TLatLngValues& Position)
{
    String lat, lng;
    if (!FindDelimitedParam(QueryParams, '&', '=', "Lat", lat) || !FindDelimitedParam(QueryParams, '&', '=', "Lng", lng) ||
        lat.empty() || lng.empty())
        return TPositionQuery::Missing;
    double latitude = 0, longitude = 0;
    if (!ReadDecimal(lat, latitude) || !ReadDecimal(lng, longitude)) return TPositionQuery::NotDecimal;
    // Beyond these bounds the geofence's distance no longer names one point on the sphere: a latitude of 95
    // would match a fence on the far side of the pole. Checked before narrowing, so no huge value wraps in.
    if (latitude < -90.0 || latitude > 90.0 || longitude < -180.0 || longitude > 180.0)
        return TPositionQuery::OutOfRange;
    Position.Lat.Value = static_cast<float>(latitude);
    Position.Lng.Value = static_cast<float>(longitude);
    return TPositionQuery::Valid;
}

const char* PositionRefusal(TPositionQuery Reason)
{
    switch (Reason) {
    case TPositionQuery::Missing:
        return "Missing position: Lat and Lng are required";
    case TPositionQuery::NotDecimal:
        return "Invalid position: Lat and Lng are decimal numbers";
    case TPositionQuery::OutOfRange:
    case TPositionQuery::Valid:
        break;
    }
    return "Invalid position";
}

// ---- The server ---------------------------------------------------------------------------------------

TFieldCasterControlHTTPServer::TFieldCasterControlHTTPServer(const TFieldCasterControlServerLocationManager& Locations)
    : FLocations(Locations)
{
    AuthRequired = false;
}

TFieldCasterControlHTTPServer::~TFieldCasterControlHTTPServer()
{
    SetActive(false);
}

bool TFieldCasterControlHTTPServer::HandleRequest(const String& Segment, TStringArray& Path,
                                                  THTTPResponseInfo& AResponseInfo, THTTPRequestInfo& ARequestInfo,
                                                  THTTPContext& AContext)
{
    (void)AContext;
    if (!SameTextAZ(Segment, "Interface")) return false;
    return HandleInterface(Path, AResponseInfo, ARequestInfo);
}

bool TFieldCasterControlHTTPServer::HandleInterface(TStringArray& Path, THTTPResponseInfo& AResponseInfo,
                                                    const THTTPRequestInfo& ARequestInfo)
{
    if (!SameTextAZ(NextPathSegment(Path), "StartStreamingSession")) return false;
    HandleStartStreamingSession(AResponseInfo, ARequestInfo);
    return true;
}

void TFieldCasterControlHTTPServer::HandleStartStreamingSession(THTTPResponseInfo& AResponseInfo,
                                                                const THTTPRequestInfo& ARequestInfo)
{
    TLatLngValues position;
    if (const TPositionQuery read = ReadPosition(ARequestInfo.QueryParams, position); read != TPositionQuery::Valid) {
        AResponseInfo.ResponseNo = 400;
        AResponseInfo.ContentText = PositionRefusal(read);
        return;
    }
    // The copies are made under the directory's lock; the answer is built after it is released.
    TLocationsArray answer;
    for (const TFieldCasterControlLocationData& data : FLocations.GetOperatingLocations(position))
        answer.AddLocation(TLocation(data));
    AResponseInfo.ResponseNo = 200;
    AResponseInfo.ContentType = "application/json; charset=utf-8";
    AResponseInfo.ContentText = answer.ToJsonString();
}

} // namespace fc
