// Reading the services' "one line a second" reports back: each line tells one event, or the count it gives of
// those since the line before ("..., 958 closed so since the last line").
#pragma once

#include "UPlatformTypes.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace fc::test {

// How many events one line tells, where Verb is its report's ("closed", "refused").
inline uint64_t EventsTold(const String& Line, const String& Verb)
{
    const size_t end = Line.find(" " + Verb + " so since the last line");
    const size_t number = end == String::npos ? String::npos : Line.rfind(", ", end);
    return number == String::npos ? 1 : std::stoull(Line.substr(number + 2, end - number - 2));
}

struct TToldLines {
    int Lines = 0;
    uint64_t Count = 0;
    std::vector<String> Texts; // each from Marker on, without what the log writes before it
};

// The lines among Lines that contain Marker, and the events they tell.
inline TToldLines ToldLines(const std::vector<String>& Lines, const String& Marker, const String& Verb)
{
    TToldLines told;
    for (const String& line : Lines) {
        const size_t at = line.find(Marker);
        if (at == String::npos) continue;
        ++told.Lines;
        told.Count += EventsTold(line, Verb);
        told.Texts.push_back(line.substr(at));
    }
    return told;
}

inline TToldLines ToldLines(const String& Log, const String& Marker, const String& Verb)
{
    std::vector<String> lines;
    std::istringstream in(Log);
    for (String line; std::getline(in, line);) lines.push_back(line);
    return ToldLines(lines, Marker, Verb);
}

} // namespace fc::test
