// OpenVR and the Oculus runtime are not part of this build: their back ends
// register as usual and fail as their runtimes' first call would without a
// runtime, so a user's choice of either fails cleanly and the run goes on.

#include "Core/System/Log.h"
#include "VR/Backends.h"

namespace ke::studio
{
OpenVR::OpenVR()
{
    KE_LOG_ERROR("OpenVR: vr::VR_Init failed with error 'no OpenVR runtime on this system'");
}

OculusVR::OculusVR()
{
    KE_LOG_ERROR("OculusVR: ovr_Initialize failed");
}

namespace detail
{
bool g_openVRRegistered = VR::RegisterBackend("OpenVR", [] { return std::make_unique<OpenVR>(); });
bool g_oculusVRRegistered = VR::RegisterBackend("OculusVR", [] { return std::make_unique<OculusVR>(); });
} // namespace detail
} // namespace ke::studio
