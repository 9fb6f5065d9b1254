#pragma once

// Corner shapes of rounded frames as script texts. A corner curve is a float
// k: the corner is a superellipse of exponent 2^k (1 round, 2 squircle,
// 0 bevel, -1 scoop, very large square, very negative notch).
//
// ParseCornerShape takes, exactly and case-sensitively, "round", "squircle",
// "bevel", "scoop", "square", "notch", "superellipse(<number>)" or a bare
// number (leading blanks skipped, trailing text ignored, as strtof reads
// it). Anything else, an empty text, or a number that is not finite or lies
// outside the float range gives false and leaves the value untouched;
// nothing throws.
//
// CornerShapeToString gives the name of a named value ("square" from 5e8
// up, "notch" from -5e8 down), else the number with six decimals less its
// trailing zeros and point ("1.5", "3").

#include <string>
#include <string_view>

namespace ke::ui
{
bool ParseCornerShape(std::string_view text, float& value);
std::string CornerShapeToString(float value);
// Without leading and trailing spaces (0x20 only).
std::string TrimSpaces(std::string_view text);
} // namespace ke::ui
