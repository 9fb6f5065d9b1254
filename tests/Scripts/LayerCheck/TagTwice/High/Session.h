#pragma once

#include "Low/Protocol.h"

namespace session
{
constexpr uint32_t kUIMessageTag = 0x5B5B5B00;
static constexpr std::uint32_t kReplyMessageTag{0x5b5b5b01u};
// Not a tag: another name is no second definition.
constexpr uint32_t kReplyMessageTagMask = 0xFF;
} // namespace session
