#pragma once

// Small helpers of the tests that check error texts and byte layouts.

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

namespace ke::test
{
// The message of the exception the body threw, or "no throw".
inline std::string ThrownMessage(const std::function<void()>& body)
{
    try
    {
        body();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "no throw";
}

// A byte string from byte values.
inline std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}
} // namespace ke::test
