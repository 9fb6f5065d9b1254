// The window system's start, the application window (or none in a
// windowless run) and the application lifecycle events.

#include "Studio/App/AppWindow.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/ExitSignals.h"
#include "Core/System/Log.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/WindowSystem.h"
#include "Graphics/Enums.h"
#include "Studio/App/Context.h"
#include "Studio/App/EnumText.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/GLWindowGlue.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "VR/VR.h"

namespace ke::studio
{
namespace
{
constexpr const char* kHints[][2] = {
    {"SDL_MOUSE_FOCUS_CLICKTHROUGH", "1"}, {"SDL_MOUSE_TOUCH_EVENTS", "0"}, {"SDL_TOUCH_MOUSE_EVENTS", "0"},
    {"SDL_NO_SIGNAL_HANDLERS", "0"},       {"SDL_TIMER_RESOLUTION", "1"},
};
} // namespace

void detail::OnAppLifecycleEvent(AppLifecycleEvent event, void* user)
{
    static_cast<Studio*>(user)->HandleAppLifecycleEvent(static_cast<uint32_t>(event));
}

bool Studio::InitWindow()
{
    Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;
    for (const auto& hint : kHints)
        SetWindowSystemHint(hint[0], hint[1]);
    std::string error;
    if (!StartWindowSystem(context.IsWindowless(), error))
    {
        KE_LOG_ERROR("Failed to initialize SDL: {}{}", error,
                     context.IsWindowless() ? "" : "; use --windowless 1 to run without a window");
        return false;
    }
    mWindowSystemStarted = true;
    // Behind the window system's own handlers: a script that keeps the main
    // thread from its Quit event is ended by the signal too.
    system::WatchExitSignals();
    KE_LOG_INFO("SDL initialized ok");
    AddAppLifecycleWatch(&detail::OnAppLifecycleEvent, this);
    mLifecycleWatchInstalled = true;

    std::string title = WindowTitle(context.RunsServer(), context.RunsClient());
    if (context.IsStandalone() && commandLine.HasOption("name"))
        title = commandLine.GetOption("name", std::string());
    KE_LOG_INFO("Target app: {}", title);
    if (context.IsWindowless())
        return true;

    TVector2<int> size{0, 0};
    if (commandLine.HasOption("window-size"))
        size = ParseWindowSize(commandLine.GetOption("window-size", std::string()));
    else if (commandLine.HasOption("standalone-server-max"))
        size = {800, 450};

    // OpenGL, the default device, draws on the window itself: its pixel
    // format is chosen with the window. A device text that names no adapter
    // type leaves the video set-up on GL, so the window is made for GL too.
    bool openGL = true;
    if (commandLine.HasOption("render-device"))
    {
        const std::string device = commandLine.GetOption("render-device", std::string());
        const KETypeInfo* info = KETypeTryGetInfo(KETypeIdOf<graphics::AdapterType>());
        openGL = device == "GL" || (info != nullptr && !info->enumValueByName.contains(device));
    }
    if (openGL)
        SetGLWindowAttributes(graphics::GraphicsOptions{});
    context.SetSystemWindow(nullptr);
    context.SetSystemWindow(std::make_unique<SystemWindow>(title, true, openGL, size));
    if (context.GetSystemWindow()->GetSDLWindow() == nullptr)
    {
        KE_LOG_CRITICAL("Failed to create application window (windowless={}); pass --windowless 1 for a true "
                        "headless run",
                        context.IsWindowless());
        return false;
    }
    KE_LOG_INFO("System window created");
    return true;
}

void Studio::HandleAppLifecycleEvent(uint32_t type)
{
    Context& context = GetContext();
    switch (static_cast<AppLifecycleEvent>(type))
    {
    case AppLifecycleEvent::WillEnterBackground:
        KE_LOG_INFO("SDL_EVENT_WILL_ENTER_BACKGROUND -> need to destroy old swapchain");
        mInBackground = true;
        if (const auto& lifecycle = GetSessionHooks().clientLifecycle)
            lifecycle(true);
        // A VR back end that looks after the window surface itself keeps
        // the swap chain.
        if (VR* vr = context.GetVR(); (!vr || !vr->ReleaseSwapChain()) && GetAdapter())
            GetAdapter()->DestroySwapChain();
        break;
    case AppLifecycleEvent::DidEnterBackground:
        KE_LOG_INFO("SDL_EVENT_DID_ENTER_BACKGROUND");
        break;
    case AppLifecycleEvent::WillEnterForeground:
        KE_LOG_INFO("SDL_EVENT_WILL_ENTER_FOREGROUND");
        break;
    case AppLifecycleEvent::DidEnterForeground:
    {
        KE_LOG_INFO("SDL_EVENT_DID_ENTER_FOREGROUND -> need to recreate swapchain");
        if (const auto& lifecycle = GetSessionHooks().clientLifecycle)
            lifecycle(false);
        void* display = nullptr;
        unsigned long window = 0;
        if (!context.GetSystemWindow() || !context.GetSystemWindow()->GetNativeWindowParams(display, window))
        {
            KE_LOG_WARN("Failed to retrieve params of the new window");
            break;
        }
        mInBackground = false;
        if (VR* vr = context.GetVR(); (!vr || !vr->RecreateSwapChain(reinterpret_cast<void*>(window))) && GetAdapter())
            GetAdapter()->RecreateSwapChain(reinterpret_cast<void*>(window), display);
        break;
    }
    }
}
} // namespace ke::studio
