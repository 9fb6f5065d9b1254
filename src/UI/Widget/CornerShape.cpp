/*
 * Translates corner curve values to script texts and back, with one name table serving both
 * directions. ParseCornerShape tries the names first, then the function form, and hands what is
 * left to ParseNumber. TrimSpaces stands apart and is called by neither.
 */
#include "UI/Widget/CornerShape.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace ke::ui
{
namespace
{
constexpr std::array<std::pair<std::string_view, float>, 6> kNamedShapes{{
    {"round", 1},
    {"squircle", 2},
    {"bevel", 0},
    {"scoop", -1},
    {"square", 1e9F},
    {"notch", -1e9F},
}};

constexpr std::string_view kSuperellipse = "superellipse(";

bool ParseNumber(std::string_view text, float& value)
{
    // strtof needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(copy.c_str(), &end);
    // strtof accepts "inf" and "nan" without a range error, so isfinite has to refuse them.
    if (end == copy.c_str() || errno == ERANGE || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}
} // namespace

bool ParseCornerShape(std::string_view text, float& value)
{
    if (text.empty())
        return false;
    for (const auto& [name, shape] : kNamedShapes)
        if (text == name)
        {
            value = shape;
            return true;
        }
    if (text.starts_with(kSuperellipse))
    {
        const std::string_view inner = text.substr(kSuperellipse.size());
        const size_t close = inner.find(')');
        if (close == std::string_view::npos)
            return false;
        return ParseNumber(inner.substr(0, close), value);
    }
    return ParseNumber(text, value);
}

std::string CornerShapeToString(float value)
{
    if (value >= 5e8F)
        return "square";
    if (value <= -5e8F)
        return "notch";
    for (const auto& [name, shape] : kNamedShapes)
        if (value == shape)
            return std::string(name);
    std::string text = fmt::format("{:f}", value);
    // Six decimals put a point in finite numbers, so the erase stops there at the latest: 100 goes
    // "100.000000", "100.", "100" and keeps its own zeros.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

std::string TrimSpaces(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}
} // namespace ke::ui
