// A list's contents as a vector, so one expectation compares the whole list.
#pragma once

#include "UPlatformTypes.h"

#include <algorithm>
#include <random>
#include <string>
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

// Name orders a sort on keys could get wrong: random with repeats, all equal, descending, letter case, accents
// and other scripts, broken UTF-8, long shared starts, a NUL inside, one name the start of another.
inline std::vector<std::vector<String>> SortOrderCases()
{
    std::vector<std::vector<String>> cases = {
        {},
        {"b", "a", "B", "c", "A", "b"},
        {"x", "X", "x", "X", "x"},
        {"e", "D", "c", "B", "a"},
        {"Ébano", "ezra", "ébano", "EZRA", "zebra", "Ábaco", "ação", "AÇÃO", "aça", "Жук", "жУК", "日本", "a\xFF", "a\xFE",
         "ß", "ẞ", "ǅ", "ǆ", "Ǆ", "[", "{", "_"},
        {"output group 00000002", "Output Group 00000001", "OUTPUT GROUP 00000002", "output group 0000000",
         "output group 00000001x", "output group 00000001"},
        {String("ab\0", 3), "ab", String("AB\0c", 4), "abcdefgh", "ABCDEFGH", "abcdefgh\x01", "abcdefghi", "ABCDEFGHI"},
    };
    std::mt19937 random(45);
    std::vector<String> repeats, descending;
    for (int i = 0; i < 3000; ++i) {
        String name = std::to_string(10000000 + random() % 900);
        if (random() % 2) name = "Group " + name;
        if (random() % 2) name = "GROUP " + name.substr(name.size() - 8);
        repeats.push_back(name);
        descending.push_back(std::to_string(99999999 - i));
    }
    cases.push_back(repeats);
    cases.push_back(descending);
    return cases;
}

// The items in the order the comparison gives, equal ones as they came: what a sorted list must hold after it
// loads them in this order.
template <class T, class Compare>
std::vector<T> StablySorted(std::vector<T> items, Compare compare)
{
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return compare(a, b) < 0; });
    return items;
}

} // namespace fc::test
