#pragma once

// Collects what the code prints on kvOut into g_printed while a PrintCapture
// lives; kvOut starts and ends reset, so nothing reaches the test's output.

#include "kv_t/PrintStream.h"

#include <string>

namespace kvtest
{
inline std::string g_printed;

inline void Capture(const char* text)
{
    g_printed += text;
}

struct PrintCapture
{
    PrintCapture()
    {
        g_printed.clear();
        kvOut.Reset();
        kvOut.SetOutputCallback(Capture);
    }
    ~PrintCapture() { kvOut.Reset(); }
};
} // namespace kvtest
