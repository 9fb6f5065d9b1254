#pragma once

// The three VR back ends of this build (see VR.h). Each one's file registers
// it while the process starts and sets its flag; VR.cpp reads the flags, so
// a static link keeps the registrations.

#include "VR/VR.h"

namespace ke::studio
{
class OpenVR final : public VR
{
public:
    OpenVR();
    int32_t GetState() const override { return 0; }
};

class OculusVR final : public VR
{
public:
    OculusVR();
    int32_t GetState() const override { return 0; }
};

class OpenXR final : public VR
{
public:
    OpenXR();
    ~OpenXR() override;
    int32_t GetState() const override { return m_state; }

    // Pass-through needs a running session: false (nothing raised) without
    // a headset. Stopping raises the list with false when it was running.
    bool StartPassThrough();
    void StopPassThrough();

    static sigslot::signal<OpenXR*, bool>& PassThroughChanged();

private:
    int32_t m_state = 0;
    bool m_passThrough = false;
};

namespace detail
{
extern bool g_openVRRegistered;
extern bool g_openXRRegistered;
extern bool g_oculusVRRegistered;
} // namespace detail
} // namespace ke::studio
