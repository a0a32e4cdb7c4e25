// Environment variables a test changes, given back as it found them (set to their value, or unset) when the
// object goes, pass or fail. Header-only.
#pragma once

#include "UPlatformTypes.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace fc::test {

class TSavedEnvironment {
public:
    TSavedEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            FSaved.emplace_back(name, value ? std::optional<String>(value) : std::nullopt);
        }
    }
    ~TSavedEnvironment()
    {
        for (const auto& [name, value] : FSaved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    TSavedEnvironment(const TSavedEnvironment&) = delete;
    TSavedEnvironment& operator=(const TSavedEnvironment&) = delete;

private:
    std::vector<std::pair<String, std::optional<String>>> FSaved;
};

} // namespace fc::test
