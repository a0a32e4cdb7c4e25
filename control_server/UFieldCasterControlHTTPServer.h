// The control server's HTTP server: one open route, "Interface/StartStreamingSession?Lat=..&Lng=..", that
// tells a phone which streaming servers serve its position, as a JSON list of endpoints.
#pragma once

#include "UBaseHTTPApiServer.h"
#include "UFieldCasterControlServerLocationManager.h"

#include <vector>

namespace fc {

// ---- The answer: {"endpoints":[{"locationName":..,"endpoint":{"host":..,"port":..},"video":{"quality":..,
// "res":..}}, ...]}, keys in that order, no whitespace

struct TAddress {
    String host;   // the streaming server's address
    int32_t port = 0;  // its device stream port (not its HTTP port)
};

struct TVideoQ {
    int64_t quality = 0;  // ten times the location's quality step
    String res;
};

struct TLocation {
    String locationName;  // the location's description
    TAddress endpoint;
    TVideoQ video;

    TLocation() = default;
    explicit TLocation(const TFieldCasterControlLocationData& ALocationData);
};

struct TLocationsArray {
    std::vector<TLocation> endpoints;

    void AddLocation(TLocation Value) { endpoints.push_back(std::move(Value)); }
    // Texts that are not valid UTF-8 have the bad bytes replaced, so any stored description can be sent.
    String ToJsonString() const;
};

// ---- Reading the position from the query

enum class TPositionQuery {
    Missing,     // "Lat" or "Lng" not in the query, or empty
    NotDecimal,  // a value that is not a decimal number: digits with an optional sign and at most one "."
    OutOfRange,  // a latitude beyond ±90 or a longitude beyond ±180
    Valid,
};

// "Lat" and "Lng" from the decoded query text (names ignoring case, values trimmed, first match).
TPositionQuery ReadPosition(const String& QueryParams, TLatLngValues& Position);
// The answer's text for a position that is not Valid.
const char* PositionRefusal(TPositionQuery Reason);

// ---- The server

class TFieldCasterControlHTTPServer : public TBaseHTTPApiServer {
public:
    // The route reads this directory; the owner frees the server before it. No session is asked for.
    explicit TFieldCasterControlHTTPServer(const TFieldCasterControlServerLocationManager& Locations);
    // Stops the listeners and waits for every running request.
    ~TFieldCasterControlHTTPServer() override;

protected:
    // "Interface" (ignoring case), then HandleInterface; anything else is not handled (404).
    bool HandleRequest(const String& Segment, TStringArray& Path, THTTPResponseInfo& AResponseInfo,
                       THTTPRequestInfo& ARequestInfo, THTTPContext& AContext) override;

private:
    // "StartStreamingSession" (ignoring case); further segments are ignored, the method is not examined.
    bool HandleInterface(TStringArray& Path, THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo);
    // A missing, unreadable or out-of-range position: 400 with a short text. Else 200 with the JSON list.
    void HandleStartStreamingSession(THTTPResponseInfo& AResponseInfo, const THTTPRequestInfo& ARequestInfo);

    const TFieldCasterControlServerLocationManager& FLocations;
};

} // namespace fc
