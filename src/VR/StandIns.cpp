// The Oculus runtime is not part of this build: its back end registers as
// usual and fails as the runtime's first call would without a runtime, so a
// user's choice of it fails cleanly and the run goes on.

#include "Core/System/Log.h"
#include "VR/Backends.h"

namespace ke::studio
{
OculusVR::OculusVR()
{
    KE_LOG_ERROR("OculusVR: ovr_Initialize failed");
}

namespace detail
{
bool g_oculusVRRegistered = VR::RegisterBackend("OculusVR", [] { return std::make_unique<OculusVR>(); });
} // namespace detail
} // namespace ke::studio
