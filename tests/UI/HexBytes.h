#pragma once

// Bytes as lower-case hex, two digits each, for the tests that compare
// binary records with bytes written out by hand.

#include <fmt/format.h>

#include <string>

namespace ke::test
{
inline std::string Hex(const std::string& bytes)
{
    std::string text;
    for (const unsigned char c : bytes)
        text += fmt::format("{:02x}", c);
    return text;
}
} // namespace ke::test
