// Video set-up: the graphics back end, the graphics options with their
// banner, the adapter, and the render-resolution scale of the 3-D view; and
// the render size and viewport rectangle every frame reads.

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/MathFormat.h"
#include "Core/Math/Vector.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Services/OSServices.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/UI/SystemWindow.h"
#include "Renderer/Renderer.h"
#include "Studio/App/Context.h"
#include "Studio/App/EnumText.h"
#include "Studio/App/GLWindowGlue.h"
#include "Studio/App/GraphicsOptions.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "VR/OpenXR.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ke::studio
{
namespace
{
// "Renderer/VSyncMode" when it holds an integer type (ids 3 to 10, int8 to
// uint64), sign- or zero-extended.
bool ReadStoredVSyncMode(int32_t& mode)
{
    // Holding the entries in a local keeps the iterator usable until the value has been read.
    const ConfigMapBasic::Entries entries = GetUserConfig().GetEntries();
    const auto found = entries.find("Renderer/VSyncMode");
    if (found == entries.end())
        return false;
    const KEType type = found->second.GetType();
    // The range test relies on the integer type ids being contiguous. A setting of another type,
    // such as a float or a string, is refused before AsInt64 and leaves mode as it was.
    if (type < CoreTypeId::Int8 || type > CoreTypeId::UInt64)
        return false;
    mode = static_cast<int32_t>(found->second.AsInt64());
    return true;
}

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}
} // namespace

// Chooses the back end, gathers its options, creates the renderer and then sets what depends on
// it. Options are layered, later ones winning: platform defaults, the platform's own entry, the
// stored vsync mode, the command line. The command line and any window must exist before the call.
// It returns false when the window gives no native parameters or no renderer can be made.
bool Studio::InitVideo()
{
    Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;
    KE_LOG_INFO("Initializing video");

    graphics::AdapterType type = graphics::AdapterType::GL;
    if (commandLine.HasOption("render-device"))
        KETypeStringToEnum(type, commandLine.GetOption("render-device", std::string()));

    void* nativeWindow = nullptr;
    void* nativeInstance = nullptr;
    // Without a window the null adapter replaces even a back end named on the command line. The
    // branch below is then skipped, so the platform table and the RTX, debug-level and
    // preferred-device options have no effect.
    if (context.IsWindowless() || !context.GetSystemWindow())
        type = graphics::AdapterType::Null;
    else
    {
        void* display = nullptr;
        unsigned long window = 0;
        if (!context.GetSystemWindow()->GetNativeWindowParams(display, window))
        {
            KE_LOG_ERROR("Failed to get params of the native window");
            return false;
        }
        nativeWindow = reinterpret_cast<void*>(window);
        nativeInstance = display;

        const PlatformGraphicsOptions platform;
        // The defaults stand only if the table has no entry for this pair of system and adapter;
        // an entry replaces them as a whole, not field by field. The command-line options must
        // therefore come after the lookup, or an entry would overwrite them.
        mGraphicsOptions = platform.defaults;
        const std::string& systemName = KETypeEnumName(system::GetOS());
        const std::string& adapterName = KETypeEnumName(type);
        const std::string key = fmt::format("{}_{}", systemName, adapterName);
        KE_LOG_INFO("system: {}", systemName);
        KE_LOG_INFO("adapter: {}", adapterName);
        KE_LOG_INFO("platform: {}", key);
        if (const auto found = platform.byPlatform.find(key); found != platform.byPlatform.end())
            mGraphicsOptions = found->second;
        if (commandLine.HasOption("rtx"))
            mGraphicsOptions.enableRTX = true;
        // Only the low byte is kept, so 257 becomes 1. Without the option the platform's level
        // stays.
        mGraphicsOptions.debugLevel =
            static_cast<uint8_t>(commandLine.GetOptionUInt("render-device-dbglvl", mGraphicsOptions.debugLevel) & 0xff);
        if (commandLine.HasOption("render-device-preferred-device"))
            mGraphicsOptions.preferredDevice = commandLine.GetOption("render-device-preferred-device", std::string());
    }

    // The result can be ignored because a failed read leaves the platform's mode in place. The
    // command line is looked at afterwards, so it overrides the stored mode for this run.
    ReadStoredVSyncMode(mGraphicsOptions.vsyncMode);
    if (commandLine.HasOption("render-device-vsyncmode"))
    {
        auto mode = static_cast<graphics::VSyncMode>(mGraphicsOptions.vsyncMode);
        KETypeStringToEnum(mode, commandLine.GetOption("render-device-vsyncmode", std::string()));
        mGraphicsOptions.vsyncMode = static_cast<int32_t>(mode);
    }
    // The present hint serves as the fallback. A negative one survives the way through the
    // unsigned type: -1 becomes 4294967295 and converts back to -1.
    mGraphicsOptions.refreshRateHint = static_cast<int32_t>(commandLine.GetOptionUInt(
        "render-device-refreshrate", static_cast<uint32_t>(mGraphicsOptions.refreshRateHint)));

    // Logged after the last override, so the banner shows the values the adapter is created with
    // and not the platform's defaults.
    const GraphicsOptions& options = mGraphicsOptions;
    KE_LOG_INFO("Graphics Options - debug level                   : {}", options.debugLevel);
    KE_LOG_INFO("Graphics Options - enable RTX                    : {}", BoolText(options.enableRTX));
    KE_LOG_INFO("Graphics Options - state cache                   : {}", BoolText(options.stateCache));
    KE_LOG_INFO("Graphics Options - force GL state refresh        : {}", BoolText(options.forceGLStateRefresh));
    KE_LOG_INFO("Graphics Options - prefer async buffer transfers : {}",
                BoolText(options.preferAsyncBufferTransfers));
    KE_LOG_INFO("Graphics Options - depth buffer mode             : {}",
                KETypeEnumName(static_cast<graphics::DepthBufferMode>(options.depthBufferMode)));
    KE_LOG_INFO("Graphics Options - vsync mode                    : {}",
                KETypeEnumName(static_cast<graphics::VSyncMode>(options.vsyncMode)));
    KE_LOG_INFO("Graphics Options - refresh rate hint             : {}", options.refreshRateHint);
    KE_LOG_INFO("Graphics Options - preferred device              : {}",
                options.preferredDevice.empty() ? std::string("(auto)") : options.preferredDevice);

    // The runtime's Vulkan extensions must be in the instance and device
    // from their creation on.
    if (type == graphics::AdapterType::Vulkan && commandLine.GetOption("vr", std::string()) == "OpenXR" &&
        !OpenXR::QueryVulkanRequirements(mGraphicsOptions.instanceExtensions, mGraphicsOptions.deviceExtensions))
        KE_LOG_WARN("OpenXR requested with the Vulkan adapter, but the runtime did not report its Vulkan "
                    "requirements. Entering VR will probably fail.");

    // The descriptor is made after the OpenXR query because that query adds to the extension lists
    // in the options; made earlier, it would miss them.
    graphics::AdapterDesc desc = options.ToAdapterDesc(type);
    RegisterGLWindowContext();
    desc.window = context.GetSystemWindow();
    desc.nativeWindow = nativeWindow;
    desc.nativeInstance = nativeInstance;
    const std::string dataPath = context.GetAppDataPath().generic_string();
    mRenderer = renderer::Renderer::Create(desc, dataPath, mCommandLine.get(), nullptr);
    // The second attempt is skipped when the null adapter itself has just failed, as the same
    // request would be repeated. Only desc.type changes for it; type keeps the name of the back
    // end that failed.
    if (!mRenderer && type != graphics::AdapterType::Null && !commandLine.HasOption("render-device"))
    {
        // The default back end may be missing from this build; the null one
        // always exists. A back end asked for by name is not replaced.
        KE_LOG_WARN("The default graphics back end {} is not available; using the Null back end",
                    KETypeEnumName(type));
        desc.type = graphics::AdapterType::Null;
        mRenderer = renderer::Renderer::Create(desc, dataPath, mCommandLine.get(), nullptr);
    }
    if (!mRenderer)
        return false;
    // The slot receives a raw pointer while mRenderer stays the owner, so the slot must not be
    // used once mRenderer is reset.
    renderer::SetRenderer(mRenderer.get());

    // Each axis takes its own option first, then the common option, then the stored value. With 1
    // and 1 stored, a common option of 0.5 and an x option of 0.75, the scale before clamping is
    // 0.75 by 0.5.
    const TVector2<float> stored = GetUserConfig().Get<TVector2<float>>("Renderer/ViewportScale", {1.0f, 1.0f});
    const float both = commandLine.GetOptionFloat("renderer-viewport-scale", stored.x);
    const float bothY = commandLine.GetOptionFloat("renderer-viewport-scale", stored.y);
    const float scaleX = ClampViewportScale(commandLine.GetOptionFloat("renderer-viewport-scale-x", both));
    const float scaleY = ClampViewportScale(commandLine.GetOptionFloat("renderer-viewport-scale-y", bothY));
    context.SetViewportScale(scaleX, scaleY);
    const TVector2<float> scale{scaleX, scaleY};
    // The clamped result goes back into the configuration, so a scale given on the command line is
    // kept by the next save and becomes the stored value of later runs.
    GetUserConfig().Set<TVector2<float>>("Renderer/ViewportScale", scale);
    KE_LOG_INFO("Initial Renderer Viewport Scale: {}", scale);

    KELog::Get().SetValue("Dev/SunAzimuth", 45.0f);
    KELog::Get().SetValue("Dev/SunAltitude", 45.0f);
    KELog::Get().SetValue("Dev/ShadowIntensity", 0.93f);

    mShadowMapSize = 2048;
    const int32_t shadowQuality = commandLine.GetOptionInt("cascade-shadow-quality", 0);
    KELog::Get().SetValue("Dev/ShadowQuality", static_cast<float>(shadowQuality));
    // No level has been applied yet. With the initial 0 left here, the default quality 0 would not
    // count as a new level and the first shadow target would not be made.
    mAppliedShadowQuality = -1;
    ApplyShadowQuality();
    return true;
}

// The origin stays 0, 0 because this is a size for an off-screen target; the place in the window
// comes from GetViewportRect. A thumbnail's size is returned before the viewport scale is applied,
// so the user's scale does not change its resolution.
Recti32 Studio::GetRenderSize() const
{
    const Context& context = GetContext();
    // A running object thumbnail renders at its own size.
    if (const ObjectThumbnailRequest& thumbnail = context.GetObjectThumbnails().GetRunning(); thumbnail.active)
        return {0, 0, thumbnail.renderWidth, thumbnail.renderHeight};
    int32_t width = context.GetFramebufferWidth();
    int32_t height = context.GetFramebufferHeight();
    // The UI's view widget, when it has one, is what the 3D view fills.
    if (const auto& uiViewRect = GetSessionHooks().clientUIViewRect; uiViewRect && context.UseUIViewRect())
    {
        const std::array<int32_t, 4> view = uiViewRect();
        // The four values are left, top, right and bottom edges. An empty or inverted rectangle,
        // as from a widget not laid out yet, falls back to the whole framebuffer.
        if (view[2] > view[0] && view[3] > view[1])
        {
            width = view[2] - view[0];
            height = view[3] - view[1];
        }
    }
    // The product is cut to whole pixels: a width of 1281 at scale 0.5 gives 640.
    return {0, 0, static_cast<int32_t>(static_cast<float>(width) * context.GetViewportScaleX()),
            static_cast<int32_t>(static_cast<float>(height) * context.GetViewportScaleY())};
}

// Unlike the render size, this rectangle ignores the viewport scale and a running thumbnail: a
// lower render scale changes the resolution, not the area the view covers in the window.
Recti32 Studio::GetViewportRect() const
{
    const Context& context = GetContext();
    Recti32 rect{0, 0, context.GetFramebufferWidth(), context.GetFramebufferHeight()};
    // The UI's view widget places the 3D view; the UI counts from the top
    // left, the renderer from the bottom left.
    if (const auto& uiViewRect = GetSessionHooks().clientUIViewRect; uiViewRect && context.UseUIViewRect())
    {
        const std::array<int32_t, 4> view = uiViewRect();
        // With a framebuffer 720 high and a view of 200, 50, 1000, 650, the bottom edge at 650
        // becomes y = 70, and the size is 800 by 600.
        if (view[2] > view[0] && view[3] > view[1])
            rect = {view[0], context.GetFramebufferHeight() - view[3], view[2] - view[0], view[3] - view[1]};
    }
    // Scaling comes after the flip, because the flip subtracts from the unscaled framebuffer
    // height. Each value is rounded on its own, halves away from zero: at 1.5, an x of 201 becomes
    // 302 and a y of 70 becomes 105.
    if (context.GetDisplayScale() != 1.0f)
    {
        const auto scaled = [&](int32_t value) {
            return static_cast<int32_t>(std::lround(static_cast<float>(value) * context.GetDisplayScale()));
        };
        rect = {scaled(rect.x), scaled(rect.y), scaled(rect.width), scaled(rect.height)};
    }
    return rect;
}
} // namespace ke::studio
