#pragma once

// Small helpers that several of the library's sources share and nothing
// outside it uses: the failure of a Status or Result with its text, and a
// cell taken up a number of levels.

#include "Database/BtTypes.h"

#include <tl/expected.hpp>

#include <string>
#include <utility>

namespace ke::database::detail
{
inline tl::unexpected<std::string> Fail(std::string text)
{
    return tl::unexpected<std::string>(std::move(text));
}

// Each coordinate shifted right (toward minus infinity) by `s` bits: the
// cell's ancestor `s` levels up.
inline CellPos Shift(CellPos c, int s)
{
    return {c.x >> s, c.y >> s, c.z >> s};
}
} // namespace ke::database::detail
