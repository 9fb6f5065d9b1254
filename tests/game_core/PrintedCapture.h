#pragma once

// What the streaming tests collect from kvOut: a test clears g_printed and
// installs Capture as kvOut's output callback, then reads the text.

#include <string>

namespace ke::kvstreaming::test
{
inline std::string g_printed;

inline void Capture(const char* text)
{
    g_printed.append(text);
}
} // namespace ke::kvstreaming::test
