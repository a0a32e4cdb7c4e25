// Basic value types shared by every unit: texts, byte arrays, date-and-time values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fc {

// Text in UTF-8.
using String = std::string;

// An 8-bit text in the ANSI code page (Windows-1252), kept apart from String so the two never mix silently.
class AnsiString : public std::string {
public:
    using std::string::string;
    AnsiString() = default;
    explicit AnsiString(const std::string& s) : std::string(s) {}
    explicit AnsiString(std::string&& s) : std::string(std::move(s)) {}
    explicit AnsiString(std::string_view s) : std::string(s) {}
};

using TBytes = std::vector<uint8_t>;
using TStringArray = std::vector<String>;

// Days since 1899-12-30 00:00; the fraction is the time of day.
using TDateTime = double;

// A procedure without arguments (start and stop procedures, registration procedures).
using TProcedure = void (*)();

} // namespace fc
