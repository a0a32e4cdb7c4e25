// A list's contents as a vector, so one expectation compares the whole list.
#pragma once

#include "UPlatformTypes.h"

#include <vector>

namespace fc::test {

// The items in list order.
template <class L>
auto Items(const L& list)
{
    return std::vector<typename L::ItemType>(list.begin(), list.end());
}

// The Name of each item, in list order.
template <class L>
std::vector<String> Names(const L& list)
{
    std::vector<String> names;
    for (const auto& item : list) names.push_back(item.Name);
    return names;
}

} // namespace fc::test
