#include "UFieldCasterControlHTTPServer.h"

#include "UFuncoes.h"
#include "UFuncoesSubstrings.h"

#include <nlohmann/json.hpp>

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

TPositionQuery ReadPosition(const String& QueryParams, TLatLngValues& Position)
{
    String lat, lng;
    if (!FindDelimitedParam(QueryParams, '&', '=', "Lat", lat) || !FindDelimitedParam(QueryParams, '&', '=', "Lng", lng))
        return TPositionQuery::Missing;
    Position.Lat.FromString(lat);
    Position.Lng.FromString(lng);
    // Beyond these bounds the geofence's distance no longer names one point on the sphere: a latitude of 95
    // would match a fence on the far side of the pole.
    if (Position.Lat.Value < -90.0f || Position.Lat.Value > 90.0f || Position.Lng.Value < -180.0f ||
        Position.Lng.Value > 180.0f)
        return TPositionQuery::OutOfRange;
    return TPositionQuery::Valid;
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
    switch (ReadPosition(ARequestInfo.QueryParams, position)) {
    case TPositionQuery::Missing:
        return;
    case TPositionQuery::OutOfRange:
        AResponseInfo.ResponseNo = 400;
        AResponseInfo.ContentText = "Invalid position";
        return;
    case TPositionQuery::Valid:
        break;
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
