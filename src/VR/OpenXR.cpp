// The OpenXR back end over the OpenXR loader. It looks for a runtime and a
// head-mounted display; without either (no runtime is installed here) it
// logs one line and keeps state 0, so the caller goes on without VR.

#include "Core/System/Log.h"
#include "VR/OpenXR.h"
#include "VR/OpenXR.h"

#include <openxr/openxr.h>

#include <cstring>

namespace ke::studio
{
OpenXR::OpenXR()
{
    XrInstanceCreateInfo info{};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::strncpy(info.applicationInfo.applicationName, "Kelvora Studio", XR_MAX_APPLICATION_NAME_SIZE - 1);
    std::strncpy(info.applicationInfo.engineName, "Kelvora", XR_MAX_ENGINE_NAME_SIZE - 1);
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    const XrResult created = xrCreateInstance(&info, &instance);
    if (XR_FAILED(created))
    {
        KE_LOG_WARN("OpenXR: no runtime available (xrCreateInstance: {})", static_cast<int>(created));
        return;
    }
    XrSystemGetInfo systemInfo{};
    systemInfo.type = XR_TYPE_SYSTEM_GET_INFO;
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    const XrResult found = xrGetSystem(instance, &systemInfo, &system);
    // Rendering to a headset needs a session on a graphics binding, which
    // this build does not make: a found headset is reported, not used.
    if (XR_FAILED(found))
        KE_LOG_WARN("OpenXR: no headset (xrGetSystem: {})", static_cast<int>(found));
    else
        KE_LOG_WARN("OpenXR: headset found, but this build makes no OpenXR session");
    xrDestroyInstance(instance);
}

namespace detail
{
bool g_openXRRegistered = VR::RegisterBackend("OpenXR", [] { return std::make_unique<OpenXR>(); });
} // namespace detail
} // namespace ke::studio
