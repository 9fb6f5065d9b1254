/*
 * Two 32-bit message tags that differ only in their lowest byte.
 */
#pragma once

#include <cstdint>

inline constexpr uint32_t kUIMessageTag = 0x5B5B5B00;
inline constexpr uint32_t kSyncMessageTag = 0x5B5B5B01;
