// OpenVR and the Oculus runtime are not part of this build: their back ends
// register as usual and report no runtime, so a user's choice of either
// fails cleanly and the run goes on.

#include "Core/System/Log.h"
#include "VR/Backends.h"

namespace ke::studio
{
OpenVR::OpenVR()
{
    KE_LOG_WARN("OpenVR: no OpenVR runtime in this build");
}

OculusVR::OculusVR()
{
    KE_LOG_WARN("OculusVR: no Oculus runtime in this build");
}

namespace detail
{
bool g_openVRRegistered = VR::RegisterBackend("OpenVR", [] { return std::make_unique<OpenVR>(); });
bool g_oculusVRRegistered = VR::RegisterBackend("OculusVR", [] { return std::make_unique<OculusVR>(); });
} // namespace detail
} // namespace ke::studio
