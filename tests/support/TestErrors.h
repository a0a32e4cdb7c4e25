// Errors in tests: the message an action fails with, to compare against the expected text.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace fc::test {

// The message of the exception action throws; empty when it throws none.
inline std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

} // namespace fc::test
