// Lists saved at lengths a peer's count must accept: one item past the floor of PeerCountFits, and as many as
// one administration frame holds. Whatever this build saves must load back whole at either length.
#pragma once

#include "UCommunicationLibrary.h"
#include "UCustomTervalonProtocolServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fc::test {

constexpr int kItemsPastTheFloor = static_cast<int>(kPeerCountFloor) + 1;
constexpr size_t kMiB = 1024 * 1024;
// Near the frame's limit, with room left for the command and frame around a list.
constexpr size_t kNearTheFrameLimit = 9 * kMiB + kMiB / 2;

// The decimal digits of the indexes 0 to n - 1.
inline int64_t IndexDigits(int64_t n)
{
    int64_t digits = 0;
    for (int64_t low = 0, high = 9, width = 1; low < n; low = high + 1, high = high * 10 + 9, ++width)
        digits += (std::min(high, n - 1) - low + 1) * width;
    return digits;
}

// How many items make a saved form of about target bytes, from the sizes of three smaller saves: no items, n1
// and n2. An item's name carries its index, so an item takes some bytes of its own and some per digit of its
// index: a plain extrapolation would run past the frame on lists of small items.
inline int ItemsForBytes(size_t target, size_t bytes0, int n1, size_t bytes1, int n2, size_t bytes2)
{
    const double d1 = static_cast<double>(IndexDigits(n1)), d2 = static_cast<double>(IndexDigits(n2));
    const double b1 = static_cast<double>(bytes1) - static_cast<double>(bytes0);
    const double b2 = static_cast<double>(bytes2) - static_cast<double>(bytes0);
    // bytes(n) = bytes0 + perItem * n + perDigit * digits(n); compressed forms may show no cost per digit.
    const double perDigit = std::max(0.0, (b2 * n1 - b1 * n2) / (d2 * n1 - d1 * n2));
    const double perItem = (b2 - perDigit * d2) / n2;
    const double room = static_cast<double>(target) - static_cast<double>(bytes0);
    int low = n2, high = INT32_MAX / 2;
    while (low < high) {
        const int mid = low + (high - low + 1) / 2;
        if (perItem * mid + perDigit * static_cast<double>(IndexDigits(mid)) <= room)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// A saved form that is near the frame's limit and under it.
inline void ExpectNearTheFrameLimit(size_t bytes)
{
    EXPECT_GT(bytes, 8 * kMiB);
    EXPECT_LT(bytes, size_t{MaxAdminFrameLength});
}

// The values of one item folded into one number (FNV-1a over each value with its length): lists of hundreds of
// thousands of items compare without a text per item, and an item lost, read twice or changed still shows.
class TItemDigest {
public:
    TItemDigest& operator<<(std::string_view v) { return Add(v.data(), v.size()); }
    TItemDigest& operator<<(const TBytes& v) { return Add(v.data(), v.size()); }
    template <class N>
        requires std::is_arithmetic_v<N> || std::is_enum_v<N>
    TItemDigest& operator<<(N v)
    {
        return Add(&v, sizeof v);
    }
    uint64_t Value() const { return FHash; }

private:
    TItemDigest& Add(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) FHash = (FHash ^ p[i]) * 1099511628211ull;
        FHash = (FHash ^ size) * 1099511628211ull;
        return *this;
    }
    uint64_t FHash = 14695981039346656037ull;
};

// The digest of each item, in order; fold(digest, item) adds every value of the item.
template <class C, class F>
std::vector<uint64_t> Digests(const C& items, F fold)
{
    std::vector<uint64_t> out;
    for (const auto& item : items) {
        TItemDigest d;
        fold(d, item);
        out.push_back(d.Value());
    }
    return out;
}

// Every item, in order: a difference names the counts and the first item that differs, never the whole list.
inline void ExpectSameItems(const std::vector<uint64_t>& got, const std::vector<uint64_t>& sent)
{
    EXPECT_EQ(got.size(), sent.size());
    const auto diff = std::mismatch(got.begin(), got.end(), sent.begin(), sent.end());
    if (diff.first != got.end() && diff.second != sent.end())
        ADD_FAILURE() << "item " << (diff.first - got.begin()) << " is not the one saved";
}

} // namespace fc::test
