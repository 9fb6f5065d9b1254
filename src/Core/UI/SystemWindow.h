#pragma once

// ke::SystemWindow: the one desktop window of the application. It picks the
// window's size, position and display mode at creation from the user
// configuration and the displays present, writes the placement back to the
// user configuration while the user moves, resizes, maximizes and restores
// the window, switches between windowed, borderless full-screen and
// exclusive full-screen modes (falling back to borderless when the exclusive
// mode becomes unavailable), keeps the window's physical size when its
// display's scale changes, and hands the native window handles to the
// graphics back ends.
//
// The persisted placement lives in ke::GetUserConfig under "Windows/Main
// Window/": "SizeX", "SizeY", "PosX", "PosY" (int32), "Maximized",
// "FullScreen" (bool), "DisplayMode" (int32), and for the exclusive mode
// "FullscreenSizeX", "FullscreenSizeY" (int32) and "FullscreenRefreshRate"
// (float). Integer keys read any stored integer type (64-bit values keep
// their low 32 bits), the float key a float or a double; anything else reads
// as the default.
//
// Everything runs on the main thread, after the window system's video part
// is started. A failed creation leaves the object without a window; every
// operation then answers neutrally.

#include "Core/Math/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace ke
{
// The display mode of the window, as scripts also see it.
enum class DisplayMode : uint8_t
{
    Windowed = 0,
    Borderless = 1, // full screen at the desktop's resolution
    Fullscreen = 2, // exclusive full screen with a display mode of its own
};

class SystemWindow
{
public:
    struct VideoMode
    {
        int32_t width = 0;
        int32_t height = 0;
        float refreshRate = 0.0f; // Hz; 0 when unknown
        std::vector<float> refreshRates;
    };

    // The position that asks the window system to centre the window.
    static constexpr int32_t kCenteredPosition = 0x2FFF0000;
    static constexpr int32_t kDefaultWidth = 1600;
    static constexpr int32_t kDefaultHeight = 900;

    // A requested size of at least 1 by 1 is imposed: the window is not
    // resizable and keeps to windowed mode. With surveyDisplays the displays
    // are logged and the first one sets the default size.
    SystemWindow(std::string title, bool surveyDisplays, bool openGL, TVector2<int> requestedSize);
    virtual ~SystemWindow();
    SystemWindow(const SystemWindow&) = delete;
    SystemWindow& operator=(const SystemWindow&) = delete;

    // Follows one polled event; true when the window asks the application
    // to close.
    bool HandleEvent(const SDL_Event& event);

    // A width or height below 1 keeps the current size; a refresh rate of 0
    // asks for the best one. False (previous mode kept) when refused, without
    // a window or with an imposed size. A success is saved at once.
    bool SetVideoMode(DisplayMode mode, int32_t width, int32_t height, float refreshRate);
    // Windowed to the full-screen flavour used last (borderless at first),
    // any full screen to windowed.
    bool ToggleFullScreen();
    VideoMode GetVideoMode() const;
    // The exclusive modes of the window's display, largest first.
    std::vector<VideoMode> GetVideoModes() const;
    // The display's scale of the window (DPI / 96); 1.0 when unknown.
    float GetContentScale() const;
    // Recomputes the content scale and resizes the window to keep its
    // physical size.
    void HandleContentScaleChanged();

    // The X11 display (Display*) and window (Window) of the window; both
    // zero on other window systems. False, logged, when the window system
    // cannot tell.
    bool GetNativeWindowParams(void*& display, unsigned long& window) const;
    // A broken connection to the window's X display is reported by the
    // event poll (ReportDisplayLost) instead of ending the process.
    void WatchDisplayConnection() const;
    // Writes the display-mode keys.
    void SaveDisplayMode();
    // Gives the window the closest exclusive mode of its display (a size
    // below 1 takes the window's); false when the display has none.
    bool ApplyExclusiveMode(int32_t width, int32_t height, float refreshRate);
    // Moves and shrinks a windowed window into the usable area of its
    // display, with its top edge at least 40 pixels down.
    void KeepOnDisplay();

    SDL_Window* GetSDLWindow() const { return m_window; }
    uint32_t GetWindowId() const { return m_windowId; }
    const std::string& GetTitle() const { return m_title; }
    TVector2<int> GetPosition() const { return {m_posX, m_posY}; }
    // The engine's screen space: the window's size in window coordinates;
    // -1 when the window could not be made.
    int32_t GetScreenWidth() const { return m_screenWidth; }
    int32_t GetScreenHeight() const { return m_screenHeight; }
    bool IsMinimized() const { return m_minimized; }
    bool IsMaximized() const { return m_maximized; }
    bool IsFullScreen() const { return m_fullScreen; }
    bool HasFixedSize() const { return m_fixedSize; }
    DisplayMode GetDisplayMode() const { return m_displayMode; }
    DisplayMode GetLastFullScreenMode() const { return m_lastFullScreenMode; }

private:
    bool EnterFullScreen(bool exclusive);

    SDL_Window* m_window = nullptr;
    uint32_t m_windowId = 0;
    std::string m_title;
    int32_t m_posX = -1;
    int32_t m_posY = -1;
    int32_t m_screenWidth = -1;
    int32_t m_screenHeight = -1;
    int32_t m_prevPosX = -1;
    int32_t m_prevPosY = -1;
    int32_t m_prevWidth = -1;
    int32_t m_prevHeight = -1;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_fullScreen = false;
    bool m_fixedSize = false;
    float m_contentScale = 1.0f;
    DisplayMode m_displayMode = DisplayMode::Windowed;
    DisplayMode m_lastFullScreenMode = DisplayMode::Borderless;
};

// The event type through which a URL handed to the application reaches the
// event loop: registered on the first call (once per process, from any
// thread), the same afterwards; 0 when the window system has none left.
uint32_t GetUniversalLinkEventType();
} // namespace ke
