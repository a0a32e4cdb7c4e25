// Basic value types shared by every unit: texts and byte arrays (the platform's), ANSI texts, dates and times.
#pragma once

#include "UPlatformTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fc {

// An 8-bit text in the ANSI code page (Windows-1252), kept apart from String so the two never mix silently.
class AnsiString : public std::string {
public:
    using std::string::string;
    AnsiString() = default;
    explicit AnsiString(const std::string& s) : std::string(s) {}
    explicit AnsiString(std::string&& s) : std::string(std::move(s)) {}
    explicit AnsiString(std::string_view s) : std::string(s) {}
};

using TStringArray = std::vector<String>;

// Days since 1899-12-30 00:00; the fraction is the time of day.
using TDateTime = double;

// A procedure without arguments (start and stop procedures, registration procedures).
using TProcedure = void (*)();

} // namespace fc
