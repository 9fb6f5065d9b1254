/*
 * Compile-time KEType constants that Widget.h reads through ke::CoreTypeId.
 */
#pragma once

namespace ke::CoreTypeId
{
inline constexpr KEType Button = 301;
inline constexpr KEType Knob = 301;
inline constexpr KEType Button = 302;
} // namespace ke::CoreTypeId
