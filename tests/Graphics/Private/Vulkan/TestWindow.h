#pragma once

// A plain X11 window for the Vulkan tests' swap chains, kept behind this
// header so that Xlib's macros stay out of the tests.

#include <cstdint>
#include <string>

namespace ke::test
{
struct TestWindow
{
    void* display = nullptr;     // Display*
    unsigned long window = 0;    // Window

    bool Open(const std::string& displayName, uint32_t width, uint32_t height);
    void Resize(uint32_t width, uint32_t height);
    void Close();
};
} // namespace ke::test
