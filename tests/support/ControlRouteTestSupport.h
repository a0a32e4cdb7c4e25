// For the end-to-end tests of the control server: what its location route answers a phone at a position.
// Header-only.
#pragma once

#include "HTTPTestClient.h"
#include "UBaseTypes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace fc::test {

// The location names the route answers for the position, sorted; "<status>" for anything but a JSON list.
inline std::vector<String> Endpoints(uint16_t port, const String& lat, const String& lng)
{
    const THTTPTestResponse r = HTTPGet(port, "/Interface/StartStreamingSession?Lat=" + lat + "&Lng=" + lng);
    const auto j = nlohmann::json::parse(r.Body, nullptr, false);
    if (r.Status != 200 || !j.is_object() || !j.contains("endpoints")) return {"<" + std::to_string(r.Status) + ">"};
    std::vector<String> names;
    for (const auto& e : j["endpoints"]) names.push_back(e["locationName"].get<String>());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace fc::test
