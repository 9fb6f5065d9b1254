#pragma once

// The float factors between degrees and radians: pi/180 and 180/pi rounded
// to float. Every conversion of the program multiplies by these two, so an
// angle converted anywhere has the same bits.

namespace ke
{
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kRadToDeg = 57.29578f;
} // namespace ke
