#pragma once

// How often a text holds a piece, overlapping finds included, for the
// renderer tests that count printed lines.

#include <cstddef>
#include <string>

namespace KERendVolume::kevvtest
{
inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
} // namespace KERendVolume::kevvtest
