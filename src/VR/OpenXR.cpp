/*
 * Brings up an OpenXR instance, system and session for an OpenGL or Vulkan adapter under Xlib, and
 * takes them down again. The constructor runs the stages in a fixed order, since each uses handles
 * or flags set by the one before, and it stops at the first that returns false; the destructor
 * frees whatever was reached. The system id, the extension function pointers and the graphics
 * bindings are file-level state shared by those stages. Apart from them, a probe with its own
 * short-lived instance finds out which Vulkan extensions the runtime needs. The small helpers log
 * runtime errors by name and turn results into a bool.
 */
#include "VR/OpenXR.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "VR/OpenXRInternal.h"
#include "VR/OpenXRNames.h"

#include <fmt/ranges.h>

#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_VULKAN
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <vulkan/vulkan.h>
#include <openxr/openxr_platform.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <set>

namespace ke::studio
{
using detail::CheckXr;
using detail::ReportXr;
using detail::LoadXr;
using detail::XrRecord;

namespace
{
// Once per process: only one OpenXR back end exists at a time.
graphics::AdapterType g_adapterType = graphics::AdapterType::Unknown;
// Filled in by PrepareXrSystem; the session and view stages pass it on, so they must run later.
XrSystemId systemId = XR_NULL_SYSTEM_ID;
// True only while the debug extension is enabled on the instance and its functions could be
// loaded.
bool g_debugUtils = false;
// Extension functions have to be fetched through xrGetInstanceProcAddr once an instance with the
// extension enabled exists. The pointers belong to that instance, so each bring-up loads them
// again before use.
PFN_xrCreateDebugUtilsMessengerEXT xrCreateDebugUtilsMessengerEXT = nullptr;
PFN_xrDestroyDebugUtilsMessengerEXT xrDestroyDebugUtilsMessengerEXT = nullptr;
PFN_xrGetOpenGLGraphicsRequirementsKHR xrGetOpenGLGraphicsRequirementsKHR = nullptr;
PFN_xrGetVulkanGraphicsRequirementsKHR xrGetVulkanGraphicsRequirementsKHR = nullptr;
PFN_xrGetVulkanGraphicsDeviceKHR xrGetVulkanGraphicsDeviceKHR = nullptr;
PFN_xrEnumerateColorSpacesFB xrEnumerateColorSpacesFB = nullptr;
PFN_xrSetColorSpaceFB xrSetColorSpaceFB = nullptr;
// Filled in again for each Vulkan session and chained into its create info by address.
auto g_vulkanBinding = XrRecord<XrGraphicsBindingVulkanKHR>(XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR);
// Taken from the first session's GLX context and kept for the process.
auto g_openGLBinding = XrRecord<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);

// Used for both the real instance and the probing one, so the two ask the runtime for the same API
// version.
constexpr XrVersion kApiVersion = XR_MAKE_VERSION(1, 0, 34);
// One bit in each hex digit: verbose 0x1, info 0x10, warning 0x100 and error 0x1000, the four
// cases DebugCallback handles.
constexpr XrDebugUtilsMessageSeverityFlagsEXT kAllSeverities = 0x1111;
constexpr XrDebugUtilsMessageTypeFlagsEXT kAllMessageTypes = 0xF;

// Loads a function without logging a failure: a query that needs it fails.
template <typename Function>
Function LoadXrQuietly(XrInstance instance, const char* name)
{
    // A null result is the only sign of failure; QueryExtensionText checks for it before calling.
    PFN_xrVoidFunction loaded = nullptr;
    if (XR_FAILED(xrGetInstanceProcAddr(instance, name, &loaded)))
        return nullptr;
    return reinterpret_cast<Function>(loaded);
}

namespace DebugUtilsEXT
{
// The runtime calls this, so the signature and calling convention must match its callback type.
// The record and both its strings may be null and are replaced by fixed texts before formatting. A
// severity outside the four known bits is still logged, as a warning.
XRAPI_ATTR XrBool32 XRAPI_CALL DebugCallback(XrDebugUtilsMessageSeverityFlagsEXT severity,
                                             XrDebugUtilsMessageTypeFlagsEXT,
                                             const XrDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    const char* function = data && data->functionName ? data->functionName : "no function";
    const char* message = data && data->message ? data->message : "no message";
    switch (severity)
    {
    case XR_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
        KE_LOG_TRACE("{}: {}", function, message);
        break;
    case XR_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
        KE_LOG_INFO("{}: {}", function, message);
        break;
    case XR_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT:
        KE_LOG_WARN("{}: {}", function, message);
        break;
    case XR_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
        KE_LOG_ERROR("{}: {}", function, message);
        break;
    default:
        KE_LOG_WARN("missing OpenXR severity handler");
        KE_LOG_WARN("{}: {}", function, message);
        break;
    }
    // Never abort the runtime call that raised the message.
    return XR_FALSE;
}

// Both functions are loaded before anything is created, so a messenger never exists without the
// means to destroy it. If either is missing, the extension is treated as off and the null handle
// makes the destructor skip the messenger.
XrDebugUtilsMessengerEXT Create(XrInstance instance, XrDebugUtilsMessageSeverityFlagsEXT severities,
                                XrDebugUtilsMessageTypeFlagsEXT types, void* userData)
{
    if (!LoadXr(instance, "xrCreateDebugUtilsMessengerEXT", xrCreateDebugUtilsMessengerEXT) ||
        !LoadXr(instance, "xrDestroyDebugUtilsMessengerEXT", xrDestroyDebugUtilsMessengerEXT))
    {
        KE_LOG_ERROR("failed to load OpenXR debug utils extension functions, extension disabled");
        g_debugUtils = false;
        return XR_NULL_HANDLE;
    }
    auto createInfo = XrRecord<XrDebugUtilsMessengerCreateInfoEXT>(XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    createInfo.messageSeverities = severities;
    createInfo.messageTypes = types;
    createInfo.userCallback = DebugCallback;
    createInfo.userData = userData;
    XrDebugUtilsMessengerEXT result = XR_NULL_HANDLE;
    KE_XR_REPORT(xrCreateDebugUtilsMessengerEXT(instance, &createInfo, &result));
    return result;
}
} // namespace DebugUtilsEXT

void LogVersionRange(const char* api, XrVersion minimum, XrVersion maximum)
{
    KE_LOG_INFO("{} API supported {}.{}.{} - {}.{}.{}", api, XR_VERSION_MAJOR(minimum), XR_VERSION_MINOR(minimum),
                XR_VERSION_PATCH(minimum), XR_VERSION_MAJOR(maximum), XR_VERSION_MINOR(maximum),
                XR_VERSION_PATCH(maximum));
}

// The process's current GLX context, through the GL library the OpenGL
// adapter loaded (VR links no GL of its own).
void CaptureGLXContext(XrGraphicsBindingOpenGLXlibKHR& binding)
{
    // RTLD_DEFAULT searches the libraries already loaded into the process, so with no GL library
    // there the lookups give null. Unless all six functions are found, the binding is left
    // untouched.
    auto currentDisplay = reinterpret_cast<Display* (*)()>(dlsym(RTLD_DEFAULT, "glXGetCurrentDisplay"));
    auto currentContext = reinterpret_cast<GLXContext (*)()>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    auto currentDrawable = reinterpret_cast<GLXDrawable (*)()>(dlsym(RTLD_DEFAULT, "glXGetCurrentDrawable"));
    auto queryContext = reinterpret_cast<int (*)(Display*, GLXContext, int, int*)>(dlsym(RTLD_DEFAULT, "glXQueryContext"));
    auto chooseConfig = reinterpret_cast<GLXFBConfig* (*)(Display*, int, const int*, int*)>(
        dlsym(RTLD_DEFAULT, "glXChooseFBConfig"));
    auto visualOf =
        reinterpret_cast<XVisualInfo* (*)(Display*, GLXFBConfig)>(dlsym(RTLD_DEFAULT, "glXGetVisualFromFBConfig"));
    if (!currentDisplay || !currentContext || !currentDrawable || !queryContext || !chooseConfig || !visualOf)
        return;
    // These three describe the calling thread's current context, so the renderer's context must be
    // current on this thread.
    binding.xDisplay = currentDisplay();
    binding.glxContext = currentContext();
    binding.glxDrawable = currentDrawable();
    // Without a current context glxContext stays null, and that is the value PrepareXrSession
    // tests, so the next session tries the capture again.
    if (binding.xDisplay == nullptr || binding.glxContext == nullptr)
        return;
    int configId = 0;
    // The context only reveals the number of its framebuffer configuration. Searching for that
    // number yields the configuration handle the binding needs; GLX ignores other criteria once an
    // id is given, so at most one entry matches.
    queryContext(binding.xDisplay, binding.glxContext, GLX_FBCONFIG_ID, &configId);
    const int attributes[] = {GLX_FBCONFIG_ID, configId, None};
    int count = 0;
    GLXFBConfig* configs = chooseConfig(binding.xDisplay, DefaultScreen(binding.xDisplay), attributes, &count);
    if (configs == nullptr || count == 0)
        return;
    // The handle outlives the array it was returned in: the XFree below releases the list, not the
    // configuration.
    binding.glxFBConfig = configs[0];
    if (XVisualInfo* visual = visualOf(binding.xDisplay, configs[0]))
    {
        // The visual description is an allocation of its own, so it is freed separately from the
        // list.
        binding.visualid = static_cast<uint32_t>(visual->visualid);
        XFree(visual);
    }
    XFree(configs);
}

// One of the runtime's extension texts, the two-call idiom.
bool QueryExtensionText(PFN_xrGetVulkanInstanceExtensionsKHR query, XrInstance instance, XrSystemId system,
                        std::vector<std::string>& out)
{
    // The first call, with a capacity of 0, only asks for the length, which includes the
    // terminating zero; the second fills a buffer of that size. A null function, a failed call or
    // a length of 0 all return false with out unchanged.
    uint32_t length = 0;
    if (query == nullptr || XR_FAILED(query(instance, system, 0, &length, nullptr)) || length == 0)
        return false;
    std::vector<char> text(length, '\0');
    if (XR_FAILED(query(instance, system, length, &length, text.data())))
        return false;
    OpenXR::SplitExtensionText(text.data(), text.size(), out);
    return true;
}
} // namespace

// XR_FAILED is true for negative codes only, so qualified successes such as XR_TIMEOUT_EXPIRED
// return true and are logged as passed. Callers that must tell these apart need the XrResult
// itself.
bool detail::ReportXr(XrResult result, const char* call)
{
    if (XR_FAILED(result))
    {
        KE_LOG_ERROR("{} returns XR error: {}", call, XrResultName(result));
        return false;
    }
    KE_LOG_DEBUG("{} passed", call);
    return true;
}

// The pointer is null after every failure, even if it held a function of an earlier instance. A
// call that succeeds but hands back null counts as a failure too.
bool detail::LoadXrFunction(XrInstance instance, const char* name, PFN_xrVoidFunction& function)
{
    function = nullptr;
    const XrResult result = xrGetInstanceProcAddr(instance, name, &function);
    if (XR_FAILED(result) || function == nullptr)
    {
        KE_LOG_ERROR("failed to load function pointer for {} with error {}", name, XrResultName(result));
        function = nullptr;
        return false;
    }
    return true;
}

// The quiet counterpart of ReportXr: the same test, but success leaves no log line and an error
// does not name the call.
bool detail::CheckXr(XrResult result)
{
    if (XR_FAILED(result))
    {
        KE_LOG_ERROR("XR error: {}", XrResultName(result));
        return false;
    }
    return true;
}

// The || chain fixes the order and skips the remaining stages after a false. Handles made up to
// that point stay in the members for the destructor. Only PrepareXrActions, the last step, can set
// initialised to true.
OpenXR::OpenXR(graphics::IAdapter* adapter) : mAdapter(adapter)
{
    // Set before the first stage, which picks the graphics extension from it. A null adapter gives
    // Unknown, which PrepareXrSystem turns away.
    g_adapterType = adapter ? adapter->GetType() : graphics::AdapterType::Unknown;
    if (!PrepareXrInstance() || !PrepareXrSystem() || !PrepareXrSession() || !PrepareXrViewConfigViews())
        return;
    PrepareXrReferenceSpaces();
    initialised = PrepareXrActions();
}

// Takes things down from the children to their parents: swap chains, passthrough and space, then
// the session, the messenger and at last the instance. Each handle is tested first, because the
// constructor may have stopped at any stage.
OpenXR::~OpenXR()
{
    DestroySwapChain();
    if (mPassthroughLayer != XR_NULL_HANDLE && mPassthroughSupported)
        StopPassthrough();
    if (mAppSpace != XR_NULL_HANDLE)
        CheckXr(xrDestroySpace(mAppSpace));
    DestroyPassthrough();
    if (mSession != XR_NULL_HANDLE)
        CheckXr(xrDestroySession(mSession));
    // Has to precede xrDestroyInstance: both the messenger and the loaded function belong to the
    // instance.
    if (mDebugMessenger != XR_NULL_HANDLE && xrDestroyDebugUtilsMessengerEXT)
        CheckXr(xrDestroyDebugUtilsMessengerEXT(mDebugMessenger));
    // Last, since destroying an instance also destroys its remaining children and makes their
    // handles invalid.
    if (mInstance != XR_NULL_HANDLE)
        CheckXr(xrDestroyInstance(mInstance));
}

// The number is cast without a range check; a value that matches neither case falls out of the
// switch and counts as unsupported.
bool OpenXR::IsFeatureSupported(int32_t feature) const
{
    switch (static_cast<VRFeature>(feature))
    {
    case VRFeature::EyeTracking:
        return mEyeGazeSupported;
    case VRFeature::Passthrough:
        return mPassthroughSupported;
    }
    return false;
}

// Decides which extensions to enable, then creates the instance with them. The graphics extension
// is required for OpenGL and Vulkan, the others are optional. The flags set here tell the later
// stages which functions to load and which objects to make.
bool OpenXR::PrepareXrInstance()
{
    uint32_t extensionCount = 0;
    CheckXr(xrEnumerateInstanceExtensionProperties(nullptr, 0, &extensionCount, nullptr));
    // The runtime reads the type field of each element before filling it, so every record is set
    // up in advance and not just allocated.
    std::vector<XrExtensionProperties> extensions(extensionCount, XrRecord<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    if (extensionCount > 0 &&
        !CheckXr(xrEnumerateInstanceExtensionProperties(nullptr, extensionCount, &extensionCount, extensions.data())))
        extensionCount = 0;
    // The second call may return fewer entries than the first announced; after a failure the count
    // is 0 and the list becomes empty. An OpenGL or Vulkan adapter then stops below, its extension
    // not being offered.
    extensions.resize(extensionCount);
    std::set<std::string> supported;
    for (const XrExtensionProperties& extension : extensions)
        supported.insert(extension.extensionName);
    KE_LOG_INFO("OpenXR extensions (#{}):", supported.size());
    for (const std::string& name : supported)
        KE_LOG_INFO(" {}", name);

    std::vector<const char*> enabled;
    g_debugUtils = false;
    // Asking for an extension the runtime does not offer makes xrCreateInstance fail as a whole,
    // so each name is looked up before it is enabled.
    const auto offered = [&supported](const char* name) { return supported.count(name) > 0; };
    if (g_adapterType == graphics::AdapterType::GL || g_adapterType == graphics::AdapterType::Vulkan)
    {
        const char* graphicsExtension = g_adapterType == graphics::AdapterType::GL
                                            ? XR_KHR_OPENGL_ENABLE_EXTENSION_NAME
                                            : XR_KHR_VULKAN_ENABLE_EXTENSION_NAME;
        if (!offered(graphicsExtension))
        {
            KE_LOG_ERROR("OpenXR '{}' extension is not supported.", graphicsExtension);
            return false;
        }
        enabled.push_back(graphicsExtension);
    }
    else
        KE_LOG_ERROR("support for adaper type {} not implemented", static_cast<int>(g_adapterType));

    const graphics::AdapterSettings* settings = mAdapter ? mAdapter->GetSettings() : nullptr;
    // Debug messages are requested only when the adapter's settings ask for them; without an
    // adapter or settings they stay off.
    if (settings != nullptr && settings->debugLevel > 0)
    {
        if (offered(XR_EXT_DEBUG_UTILS_EXTENSION_NAME))
        {
            enabled.push_back(XR_EXT_DEBUG_UTILS_EXTENSION_NAME);
            g_debugUtils = true;
        }
        else
            KE_LOG_WARN("OpenXR '{}' extension is not supported.", XR_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // Sets the flag and the enabled list together so they cannot disagree: a true flag with the
    // name left out would make the later function loads fail.
    const auto optional = [&](const char* name, bool& flag) {
        flag = offered(name);
        if (flag)
            enabled.push_back(name);
        else
            KE_LOG_INFO("OpenXR '{}' extension is not supported.", name);
    };
    optional(XR_FB_PASSTHROUGH_EXTENSION_NAME, mPassthroughSupported);
    // Eye gaze stays off whatever the runtime offers.
    mEyeGazeSupported = false;
    KE_LOG_INFO("OpenXR '{}' extension is not supported.", XR_EXT_EYE_GAZE_INTERACTION_EXTENSION_NAME);
    // These headers have no record of XR_META_headset_id, so the system
    // properties never chain one: never enabled.
    KE_LOG_INFO("OpenXR '{}' extension is not supported.", "XR_META_headset_id");
    optional(XR_FB_COLOR_SPACE_EXTENSION_NAME, mColorSpaceSupported);

    auto ici = XrRecord<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::strncpy(ici.applicationInfo.applicationName, "Kelvora", XR_MAX_APPLICATION_NAME_SIZE - 1);
    std::strncpy(ici.applicationInfo.engineName, "Studio/Client", XR_MAX_ENGINE_NAME_SIZE - 1);
    ici.applicationInfo.apiVersion = kApiVersion;
    ici.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    ici.enabledExtensionNames = enabled.data();
    // Chained, so messages raised while the instance is made reach the log.
    auto messengerInfo = XrRecord<XrDebugUtilsMessengerCreateInfoEXT>(XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    // The record is declared outside this block because ici.next points at it until
    // xrCreateInstance returns. It serves only the creation and destruction of the instance; the
    // messenger made further down reports the calls in between.
    if (g_debugUtils)
    {
        messengerInfo.messageSeverities = kAllSeverities;
        messengerInfo.messageTypes = kAllMessageTypes;
        messengerInfo.userCallback = DebugUtilsEXT::DebugCallback;
        messengerInfo.userData = this;
        ici.next = &messengerInfo;
    }
    KE_XR_REPORT(xrCreateInstance(&ici, &mInstance));

    auto instanceProperties = XrRecord<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
    KE_XR_REPORT(xrGetInstanceProperties(mInstance, &instanceProperties));
    KE_LOG_INFO("OpenXR Runtime={} Version={}.{}.{}", instanceProperties.runtimeName,
                XR_VERSION_MAJOR(instanceProperties.runtimeVersion), XR_VERSION_MINOR(instanceProperties.runtimeVersion),
                XR_VERSION_PATCH(instanceProperties.runtimeVersion));
    if (g_debugUtils)
        mDebugMessenger = DebugUtilsEXT::Create(mInstance, kAllSeverities, kAllMessageTypes, nullptr);
    // Losing passthrough only clears its flag, so the session is still made without it. The load
    // has to wait for the instance.
    if (mPassthroughSupported && !LoadPassthroughFunctions())
    {
        KE_LOG_ERROR("failed to load passthrough extension functions, extension disabled");
        mPassthroughSupported = false;
    }
    return true;
}

// Finds the headset and checks that the adapter's graphics API and, for Vulkan, its GPU suit the
// runtime. Adapters of other types end here, so the later stages can count on OpenGL or Vulkan and
// on a non-null adapter.
bool OpenXR::PrepareXrSystem()
{
    auto getInfo = XrRecord<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    getInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    KE_XR_REPORT(xrGetSystem(mInstance, &getInfo, &systemId));

    if (g_adapterType == graphics::AdapterType::GL)
    {
        if (!LoadXr(mInstance, "xrGetOpenGLGraphicsRequirementsKHR", xrGetOpenGLGraphicsRequirementsKHR))
            return false;
        auto graphicsRequirements = XrRecord<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
        // Not just for the log: OpenXR requires this query before xrCreateSession, which otherwise
        // fails. The range is printed but not compared with the adapter's version.
        KE_XR_REPORT(xrGetOpenGLGraphicsRequirementsKHR(mInstance, systemId, &graphicsRequirements));
        LogVersionRange("OpenGL", graphicsRequirements.minApiVersionSupported,
                        graphicsRequirements.maxApiVersionSupported);
        return true;
    }
    if (g_adapterType != graphics::AdapterType::Vulkan)
    {
        KE_LOG_ERROR("support for adapter type {} not implemented", static_cast<int>(g_adapterType));
        return false;
    }
    if (!LoadXr(mInstance, "xrGetVulkanGraphicsRequirementsKHR", xrGetVulkanGraphicsRequirementsKHR) ||
        !LoadXr(mInstance, "xrGetVulkanGraphicsDeviceKHR", xrGetVulkanGraphicsDeviceKHR))
        return false;
    auto graphicsRequirements = XrRecord<XrGraphicsRequirementsVulkanKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR);
    // As with OpenGL, the session cannot be created unless this query has been made first.
    KE_XR_REPORT(xrGetVulkanGraphicsRequirementsKHR(mInstance, systemId, &graphicsRequirements));
    LogVersionRange("Vulkan", graphicsRequirements.minApiVersionSupported, graphicsRequirements.maxApiVersionSupported);

    graphics::OpenXRVulkanBinding adapterBinding;
    // An adapter without binding handles leaves nothing to compare, so the stage passes;
    // PrepareXrSession logs the problem when it asks for the same handles.
    if (mAdapter == nullptr || !mAdapter->OpenXRGetVulkanBinding(adapterBinding))
        return true;
    auto* vkInstance = adapterBinding.instance;
    // Stays null if the query below fails, and the comparison is then skipped.
    VkPhysicalDevice runtimeDevice = VK_NULL_HANDLE;
    KE_XR_REPORT(xrGetVulkanGraphicsDeviceKHR(mInstance, systemId, (VkInstance)vkInstance, &runtimeDevice));
    // Comparing handles is meaningful because the runtime picks its device from the adapter's own
    // VkInstance. On a machine with two GPUs, a renderer on the first and a headset on the second
    // end up here.
    if (runtimeDevice != VK_NULL_HANDLE && runtimeDevice != adapterBinding.physicalDevice)
    {
        // Names the option the user actually has to pass.
        KE_LOG_ERROR("OpenXR wants to render on a different GPU than the renderer selected. Pass "
                     "--render-device-preferred-device with the headset's GPU name so the renderer picks it at "
                     "startup; VR cannot work on a mismatched device.");
        return false;
    }
    return true;
}

// Creates the session with the adapter's graphics binding chained in, then what hangs on the
// session: passthrough and the colour space list. Trouble with the colour space functions turns
// off that feature and does not fail the stage.
bool OpenXR::PrepareXrSession()
{
    auto createInfo = XrRecord<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    createInfo.systemId = systemId;
    if (g_adapterType == graphics::AdapterType::Vulkan)
    {
        graphics::OpenXRVulkanBinding adapterBinding;
        if (mAdapter != nullptr && mAdapter->OpenXRGetVulkanBinding(adapterBinding))
        {
            g_vulkanBinding.instance = static_cast<VkInstance>(adapterBinding.instance);
            g_vulkanBinding.physicalDevice = static_cast<VkPhysicalDevice>(adapterBinding.physicalDevice);
            g_vulkanBinding.device = static_cast<VkDevice>(adapterBinding.device);
            g_vulkanBinding.queueFamilyIndex = adapterBinding.queueFamilyIndex;
            g_vulkanBinding.queueIndex = adapterBinding.queueIndex;
            createInfo.next = &g_vulkanBinding;
        }
        else
            KE_LOG_ERROR("Vulkan adapter would not surrender its OpenXR binding handles");
    }
    else
    {
        // Captured only while no context is known; later sessions reuse the stored binding. The
        // first OpenGL session therefore needs the renderer's context current on this thread.
        if (g_openGLBinding.glxContext == nullptr)
            CaptureGLXContext(g_openGLBinding);
        createInfo.next = &g_openGLBinding;
    }
    KE_XR_REPORT(xrCreateSession(mInstance, &createInfo, &mSession));
    // Needs the session just created as well as the functions loaded in PrepareXrInstance.
    if (mPassthroughSupported)
        CreatePassthrough();

    if (mColorSpaceSupported)
    {
        if (!LoadXr(mInstance, "xrEnumerateColorSpacesFB", xrEnumerateColorSpacesFB) ||
            !LoadXr(mInstance, "xrSetColorSpaceFB", xrSetColorSpaceFB))
        {
            KE_LOG_ERROR("failed to load color space extension functions, extension disabled");
            mColorSpaceSupported = false;
        }
        else
        {
            uint32_t colorSpaceCount = 0;
            KE_XR_REPORT(xrEnumerateColorSpacesFB(mSession, 0, &colorSpaceCount, nullptr));
            std::vector<XrColorSpaceFB> colorSpaces(colorSpaceCount);
            if (!KE_XR_REPORT(xrEnumerateColorSpacesFB(mSession, colorSpaceCount, &colorSpaceCount, colorSpaces.data())))
                colorSpaceCount = 0;
            // Cuts the list to what the second call wrote, or to nothing if it failed, so no
            // unfilled entries are logged.
            colorSpaces.resize(colorSpaceCount);
            KE_LOG_INFO("OpenXR color spaces (#{}):", colorSpaceCount);
            for (XrColorSpaceFB colorSpace : colorSpaces)
                KE_LOG_INFO(" {}", XrColorSpaceName(colorSpace));
        }
    }
    return true;
}

// Settles the swap chain format and the eye size, which both depend on earlier stages: the format
// query takes the session, the views take the system id. It dereferences the adapter unchecked,
// which holds because a null one cannot get past PrepareXrSystem.
bool OpenXR::PrepareXrViewConfigViews()
{
    const graphics::AdapterCaps& caps = mAdapter->GetCaps();
    mRequestedSwapchainFormats.clear();
    // Keeps the order of this list and drops what the adapter cannot handle. If it supports only
    // RGBA8888 and RGBA16f, the request holds those two in that order.
    for (PixelFormat format : {PixelFormat::SRGB888A8, PixelFormat::RGBA8888, PixelFormat::RGBA16f,
                               PixelFormat::RGB16f, PixelFormat::RGBA32f})
        if (caps.pixelFormatSupported[static_cast<size_t>(format)])
            mRequestedSwapchainFormats.push_back(format);
    if (mRequestedSwapchainFormats.empty())
    {
        KE_LOG_ERROR("requested swapchain formats not supported");
        return false;
    }
    // The runtime's formats are a property of a session, so this cannot move ahead of
    // PrepareXrSession.
    mSwapchainFormat = mAdapter->OpenXRGetSwapchainFormat(mSession, mRequestedSwapchainFormats);
    if (mSwapchainFormat == PixelFormat::Unknown)
    {
        KE_LOG_ERROR("no compatible swapchain format found");
        return false;
    }

    auto systemProperties = XrRecord<XrSystemProperties>(XR_TYPE_SYSTEM_PROPERTIES);
    KE_XR_REPORT(xrGetSystemProperties(mInstance, systemId, &systemProperties));
    const auto text = [](XrBool32 value) { return value ? "True" : "False"; };
    KE_LOG_INFO("System Properties: Name={} VendorId={}", systemProperties.systemName, systemProperties.vendorId);
    KE_LOG_INFO("System Graphics Properties: MaxWidth={} MaxHeight={} MaxLayers={}",
                systemProperties.graphicsProperties.maxSwapchainImageWidth,
                systemProperties.graphicsProperties.maxSwapchainImageHeight,
                systemProperties.graphicsProperties.maxLayerCount);
    KE_LOG_INFO("System Tracking Properties: OrientationTracking={} PositionTracking={}",
                text(systemProperties.trackingProperties.orientationTracking),
                text(systemProperties.trackingProperties.positionTracking));

    uint32_t typeCount = 0;
    CheckXr(xrEnumerateViewConfigurations(mInstance, systemId, 0, &typeCount, nullptr));
    std::vector<XrViewConfigurationType> types(typeCount);
    if (typeCount > 0 && !CheckXr(xrEnumerateViewConfigurations(mInstance, systemId, typeCount, &typeCount, types.data())))
        typeCount = 0;
    // Stereo has to be the first type the runtime lists, not merely one of them. The count is
    // tested first because types[0] does not exist in an empty list.
    if (typeCount == 0 || types[0] != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    {
        KE_LOG_ERROR("only stereo-based HMD rendering supported");
        return false;
    }

    uint32_t viewCount = 0;
    CheckXr(xrEnumerateViewConfigurationViews(mInstance, systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0,
                                              &viewCount, nullptr));
    // As with the extension list, each record needs its type set before the runtime fills it.
    mViewConfigViews.assign(viewCount, XrRecord<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW));
    if (viewCount > 0 && !CheckXr(xrEnumerateViewConfigurationViews(mInstance, systemId,
                                                                     XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, viewCount,
                                                                     &viewCount, mViewConfigViews.data())))
        viewCount = 0;
    mViewConfigViews.resize(viewCount);
    for (const XrViewConfigurationView& view : mViewConfigViews)
        KE_LOG_INFO("view config: recommended size [{}, {}], max size [{}, {}], recommended swapchain samples {}, max "
                    "swapchain samples {}",
                    view.recommendedImageRectWidth, view.recommendedImageRectHeight, view.maxImageRectWidth,
                    view.maxImageRectHeight, view.recommendedSwapchainSampleCount, view.maxSwapchainSampleCount);
    // Besides rejecting other layouts, this check guards the [0] and [1] accesses below.
    if (mViewConfigViews.size() != 2)
    {
        KE_LOG_ERROR("unexpected number of view configurations");
        return false;
    }
    // One size serves both eyes, so they must agree. Two views of 2000 by 2100 give
    // mRenderTargetSize {2000, 2100}; if one were 1900 wide, the stage would fail.
    if (mViewConfigViews[0].recommendedImageRectWidth != mViewConfigViews[1].recommendedImageRectWidth ||
        mViewConfigViews[0].recommendedImageRectHeight != mViewConfigViews[1].recommendedImageRectHeight)
    {
        KE_LOG_ERROR("per-eye images have different recommended dimensions");
        return false;
    }
    mRenderTargetSize[0] = mViewConfigViews[0].recommendedImageRectWidth;
    mRenderTargetSize[1] = mViewConfigViews[0].recommendedImageRectHeight;
    return true;
}

void OpenXR::PrepareXrReferenceSpaces()
{
    auto createInfo = XrRecord<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    createInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // The orientation must be a unit quaternion: w = 1 is no rotation, while all zeros would be
    // refused as an invalid pose.
    createInfo.poseInReferenceSpace.orientation.w = 1.0f;
    CheckXr(xrCreateReferenceSpace(mSession, &createInfo, &mAppSpace));
}

// Builds an off-centre projection for row vectors and a view looking along -z, with depth running
// from -1 to 1. The angles are signed, left and down normally being negative; left must differ
// from right and down from up, or the divisions below are by zero.
TMatrix4<float> OpenXR::EyeProjection(const XrFovf& fov, float nearPlane, float farPlane)
{
    const float l = std::tan(fov.angleLeft);
    const float r = std::tan(fov.angleRight);
    const float u = std::tan(fov.angleUp);
    const float d = std::tan(fov.angleDown);
    const float n = nearPlane;
    const float f = farPlane;
    TMatrix4<float> projection(0.0f);
    // With left and right tangents of -1 and 0.5 the scale is 2 / 1.5 = 1.333 and the offset in
    // row 2 is -0.5 / 1.5 = -0.333. A point at x = 0.5, z = -1 gives 0.667 + 0.333 = 1, exactly
    // the right edge.
    projection(0, 0) = 2.0f / (r - l);
    projection(1, 1) = 2.0f / (u - d);
    projection(2, 0) = (r + l) / (r - l);
    projection(2, 1) = (u + d) / (u - d);
    // A far plane not beyond the near one selects an infinite far plane, using the limits of both
    // depth terms as f grows. Otherwise, with n = 1 and f = 3, the terms are -2 and -3: z = -1
    // gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
    projection(2, 2) = f <= n ? -1.0f : -(f + n) / (f - n);
    // Puts -z into w, so the later division by w shrinks things with distance.
    projection(2, 3) = -1.0f;
    projection(3, 2) = f <= n ? -2.0f * n : -(2.0f * f * n) / (f - n);
    return projection;
}

// Asks the runtime which Vulkan extensions it needs, through an instance of its own that is gone
// again on return. It uses neither the members nor the shared system id, so it can run without a
// session. Either both lists are filled and the result is true, or both are empty and it is false.
bool OpenXR::QueryVulkanRequirements(std::vector<std::string>& instanceExtensions,
                                     std::vector<std::string>& deviceExtensions)
{
    instanceExtensions.clear();
    deviceExtensions.clear();
    auto info = XrRecord<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::strncpy(info.applicationInfo.applicationName, "Kelvora", XR_MAX_APPLICATION_NAME_SIZE - 1);
    info.applicationInfo.apiVersion = kApiVersion;
    // The two query functions below can only be loaded from an instance that has this extension
    // enabled.
    const char* const extensions[] = {XR_KHR_VULKAN_ENABLE_EXTENSION_NAME};
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    XrInstance instance = XR_NULL_HANDLE;
    if (XR_FAILED(xrCreateInstance(&info, &instance)) || instance == XR_NULL_HANDLE)
    {
        KE_LOG_INFO("OpenXR: no runtime available for Vulkan requirement probing");
        return false;
    }
    auto getInfo = XrRecord<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    getInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    if (XR_FAILED(xrGetSystem(instance, &getInfo, &system)))
    {
        KE_LOG_INFO("OpenXR: no HMD system available for Vulkan requirement probing");
        // From here on each way out has to destroy the probing instance, as no member keeps its
        // handle.
        xrDestroyInstance(instance);
        return false;
    }
    const auto instanceQuery =
        LoadXrQuietly<PFN_xrGetVulkanInstanceExtensionsKHR>(instance, "xrGetVulkanInstanceExtensionsKHR");
    const auto deviceQuery =
        LoadXrQuietly<PFN_xrGetVulkanDeviceExtensionsKHR>(instance, "xrGetVulkanDeviceExtensionsKHR");
    // The device query is skipped once the instance query has failed. Both must run before the
    // instance is destroyed, since the functions were loaded from it.
    const bool found = QueryExtensionText(instanceQuery, instance, system, instanceExtensions) &&
                       QueryExtensionText(deviceQuery, instance, system, deviceExtensions);
    KE_LOG_INFO("OpenXR requires Vulkan instance extensions: {}", instanceExtensions);
    KE_LOG_INFO("OpenXR requires Vulkan device extensions: {}", deviceExtensions);
    xrDestroyInstance(instance);
    // The first query may have succeeded before the second failed, so the half result is thrown
    // away.
    if (!found)
    {
        instanceExtensions.clear();
        deviceExtensions.clear();
    }
    return found;
}

// Splits at spaces and appends to out without clearing it; that is left to the caller. Empty
// pieces are skipped, so double, leading or trailing spaces add nothing.
void OpenXR::SplitExtensionText(const char* text, size_t size, std::vector<std::string>& out)
{
    // Ends at the first zero byte, or at size if there is none, so the terminator counted in the
    // runtime's length does not end up in the last name.
    const std::string_view whole(text, strnlen(text, size));
    size_t start = 0;
    // For "ab c", of length 4, the first pass takes 0 to 2 and continues at 3; the second finds no
    // space, takes 3 to 4 and sets start to 5, which ends the loop. An empty text makes one pass
    // and adds nothing.
    while (start <= whole.size())
    {
        size_t end = whole.find(' ', start);
        if (end == std::string_view::npos)
            end = whole.size();
        if (end > start)
            out.emplace_back(whole.substr(start, end - start));
        start = end + 1;
    }
}

namespace detail
{
// Registers the factory during static initialisation. The renderer is fetched only when the
// factory is called; without one the adapter is null, and the object is still built but stays
// uninitialised.
bool g_openXRRegistered = VR::RegisterBackend("OpenXR", [] {
    renderer::Renderer* renderer = renderer::GetRenderer();
    return std::make_unique<OpenXR>(renderer ? renderer->adapter.get() : nullptr);
});
} // namespace detail
} // namespace ke::studio
