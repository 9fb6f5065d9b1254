#pragma once

// Helpers of the application window's set-up, separate for their tests.

#include "Core/Math/Vector.h"

#include <string>
#include <string_view>

namespace ke::studio
{
// The option "window-size": "1280x720" is 1280 x 720, "1280" is 1280 x
// 1280, "x720" is 0 x 720; each part is read as C's atoi reads it.
TVector2<int> ParseWindowSize(std::string_view text);

// "Kelvora Studio", "Kelvora Server" or "Qovira" by flavour, followed by
// " major.minor.build".
std::string WindowTitle(bool runsServer, bool runsClient);
} // namespace ke::studio
