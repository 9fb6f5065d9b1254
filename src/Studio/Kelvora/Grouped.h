#pragma once

// A whole number in the voxel scene's reports: its digits in groups of three,
// split by commas ("1,234,567"), with a leading '-' when it is negative.

#include "kv_t/NumFormat.h"

#include <concepts>
#include <cstdint>
#include <string>

namespace ke::studio
{
template <std::integral T>
std::string Grouped(T value)
{
    if constexpr (std::is_signed_v<T>)
        return kvInt64ToStrGrouped(static_cast<int64_t>(value), 0, 0, ',');
    else
        return kvUInt64ToStrGrouped(static_cast<uint64_t>(value), 0, 0, ',');
}
} // namespace ke::studio
