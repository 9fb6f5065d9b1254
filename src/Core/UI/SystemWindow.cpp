/*
 * Builds one SDL window from the saved configuration and the displays present, then keeps its
 * placement fields, the configuration and the real window in step. The constructor reads one
 * configuration snapshot, creates the window and only then applies an exclusive mode, because that
 * needs a living window. Afterwards HandleEvent takes moves and resizes from the event loop and
 * writes the windowed placement back, while SetVideoMode changes the display mode and saves it
 * through SaveDisplayMode. The mode flags are shared by all these paths: they decide whether an
 * event is saved, whether a scale change may resize the window and whether KeepOnDisplay may move
 * it.
 */
#include "Core/UI/SystemWindow.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/Services/OSServices.h"
#include "Core/UI/SystemWindowInternal.h"
#include "Core/UI/WindowSystem.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace ke
{
namespace
{
constexpr const char* kSizeXKey = "Windows/Main Window/SizeX";
constexpr const char* kSizeYKey = "Windows/Main Window/SizeY";
constexpr const char* kPosXKey = "Windows/Main Window/PosX";
constexpr const char* kPosYKey = "Windows/Main Window/PosY";
constexpr const char* kMaximizedKey = "Windows/Main Window/Maximized";
// At startup this flag only supplies the default for a missing DisplayMode key: true then reads as
// mode 1, borderless. A stored DisplayMode overrides it.
constexpr const char* kFullScreenKey = "Windows/Main Window/FullScreen";
constexpr const char* kDisplayModeKey = "Windows/Main Window/DisplayMode";
constexpr const char* kFullscreenSizeXKey = "Windows/Main Window/FullscreenSizeX";
constexpr const char* kFullscreenSizeYKey = "Windows/Main Window/FullscreenSizeY";
constexpr const char* kFullscreenRefreshRateKey = "Windows/Main Window/FullscreenRefreshRate";

// The lowest top edge a windowed window keeps, in desktop coordinates.
constexpr int kMinimumTop = 40;

// Reads of one snapshot of the user configuration, by the window's rules.
class ConfigReader
{
public:
    ConfigReader() : m_entries(GetUserConfig().GetEntries()) {}

    int32_t Int(const char* key, int32_t defaultValue) const
    {
        // The accepted types are a range of ids, so this relies on CoreTypeId keeping the integer
        // types together from Int8 to UInt64. A new id inside that range would reach the default
        // case below and be read as a uint64_t.
        const KEAny* value = Find(key, CoreTypeId::Int8, CoreTypeId::UInt64);
        if (value == nullptr)
            return defaultValue;
        const void* object = value->GetObject();
        switch (value->GetType())
        {
        case CoreTypeId::Int8:
            return *static_cast<const int8_t*>(object);
        case CoreTypeId::Int16:
            return *static_cast<const int16_t*>(object);
        case CoreTypeId::Int32:
            return *static_cast<const int32_t*>(object);
        case CoreTypeId::Int64:
            // The step through uint32_t keeps the low 32 bits: a stored 4294967297 reads as 1, and
            // 4294967295 as -1, which the constructor rejects as a size.
            return static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const int64_t*>(object)));
        case CoreTypeId::UInt8:
            return *static_cast<const uint8_t*>(object);
        case CoreTypeId::UInt16:
            return *static_cast<const uint16_t*>(object);
        case CoreTypeId::UInt32:
            return static_cast<int32_t>(*static_cast<const uint32_t*>(object));
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const uint64_t*>(object)));
        }
    }

    // Lowest and highest id are the same, so just a real bool counts; an integer 1 under the key
    // gives the default.
    bool Bool(const char* key, bool defaultValue) const
    {
        const KEAny* value = Find(key, CoreTypeId::Bool, CoreTypeId::Bool);
        return value != nullptr ? *static_cast<const bool*>(value->GetObject()) : defaultValue;
    }

    // An integer stored under the key is not converted and gives the default; a double is narrowed
    // to float.
    float Float(const char* key, float defaultValue) const
    {
        const KEAny* value = Find(key, CoreTypeId::Float, CoreTypeId::Double);
        if (value == nullptr)
            return defaultValue;
        if (value->GetType() == CoreTypeId::Float)
            return *static_cast<const float*>(value->GetObject());
        return script::detail::NarrowToFloat(*static_cast<const double*>(value->GetObject()));
    }

private:
    // Returns null for a missing key, an entry without an object and a type outside the inclusive
    // id range. The readers above therefore need one null test before they cast the object to its
    // stored type.
    const KEAny* Find(const char* key, KEType lowestId, KEType highestId) const
    {
        const auto found = m_entries.find(std::string_view(key));
        if (found == m_entries.end() || found->second.GetObject() == nullptr)
            return nullptr;
        const KEType id = found->second.GetType();
        return id >= lowestId && id <= highestId ? &found->second : nullptr;
    }

    // Find returns pointers into this map, so they must not outlive the reader. Values written
    // after construction do not show up here.
    ConfigMapBasic::Entries m_entries;
};

// The writers name the stored type explicitly so that ConfigReader finds an id it accepts at the
// next start. This matters most for bools, where no other type is read.
void WriteInt(const char* key, int32_t value)
{
    GetUserConfig().Set<int32_t>(key, value);
}

void WriteBool(const char* key, bool value)
{
    GetUserConfig().Set<bool>(key, value);
}

void WriteFloat(const char* key, float value)
{
    GetUserConfig().Set<float>(key, value);
}

bool IsExclusiveFullScreen(SDL_Window* window)
{
    // SDL's desktop full-screen flag contains the plain full-screen bit plus one more. Testing the
    // plain bit alone would also match borderless windows, so both bits are masked and just the
    // plain one may remain.
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN;
}
} // namespace

namespace ui::detail
{
// 144 DPI gives 1.5. The 0 for an unknown display is no usable scale; GetContentScale turns it
// into 1.
float WindowDisplayScale(SDL_Window* window)
{
    const int display = SDL_GetWindowDisplayIndex(window);
    float horizontalDpi = 0.0f;
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &horizontalDpi, nullptr) != 0)
        return 0.0f;
    return horizontalDpi / 96.0f;
}

// Modes of 1920x1080 at 60, 1280x720 at 60 and 1920x1080 at 144 give two groups: 1920x1080 with
// rate 144 and rates {144, 60}, then 1280x720 with rate 60. A rate listed twice for one size is
// kept once.
std::vector<SystemWindow::VideoMode> GroupVideoModes(const std::vector<DisplayModeEntry>& modes)
{
    std::vector<SystemWindow::VideoMode> groups;
    for (const DisplayModeEntry& mode : modes)
    {
        if (mode.width <= 0 || mode.height <= 0)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const SystemWindow::VideoMode& existing) {
            return existing.width == mode.width && existing.height == mode.height;
        });
        if (group == groups.end())
        {
            // The rate list starts empty because the code below adds this mode's rate for new and
            // existing groups alike. push_back may move the vector's storage, so the iterator has
            // to be taken again.
            groups.push_back({mode.width, mode.height, mode.refreshRate, {}});
            group = std::prev(groups.end());
        }
        group->refreshRate = std::max(group->refreshRate, mode.refreshRate);
        if (std::find(group->refreshRates.begin(), group->refreshRates.end(), mode.refreshRate) ==
            group->refreshRates.end())
            group->refreshRates.push_back(mode.refreshRate);
    }
    for (auto& group : groups)
        std::sort(group.refreshRates.begin(), group.refreshRates.end(), std::greater<>());
    std::sort(groups.begin(), groups.end(), [](const SystemWindow::VideoMode& a, const SystemWindow::VideoMode& b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.refreshRate > b.refreshRate;
    });
    return groups;
}

std::optional<TVector2<int>> SizeForContentScale(float from, float to, TVector2<int> size)
{
    // Written as negated comparisons so that a NaN scale is refused too.
    if (!(from > 0.0f) || !(to > 0.0f) || from == to)
        return std::nullopt;
    const float ratio = to / from;
    // Adding 0.5 before the truncating cast rounds positive sizes to the nearest integer. Going
    // from scale 1.0 to 1.5 turns 1600x900 into 2400x1350; a change too small to alter either
    // rounded side gives no size at all.
    const TVector2<int> scaled{static_cast<int>(static_cast<float>(size.x) * ratio + 0.5f),
                               static_cast<int>(static_cast<float>(size.y) * ratio + 0.5f)};
    if (scaled.x <= 0 || scaled.y <= 0 || scaled == size)
        return std::nullopt;
    return scaled;
}
} // namespace ui::detail

// Settles size and mode in order of rising priority: built-in default, first display,
// configuration, then the desktop's size for full screen or the imposed size. Creation and the
// exclusive mode follow, and last the size the window really got is read back.
SystemWindow::SystemWindow(std::string title, bool surveyDisplays, bool openGL, TVector2<int> requestedSize)
    : m_title(std::move(title)), m_fixedSize(requestedSize.x >= 1 && requestedSize.y >= 1)
{
    int defaultWidth = kDefaultWidth;
    int defaultHeight = kDefaultHeight;
    if (surveyDisplays)
    {
        const int displays = SDL_GetNumVideoDisplays();
        KE_LOG_INFO("Number of video displays: {}", std::max(displays, 0));
        for (int i = 0; i < displays; ++i)
        {
            SDL_Rect bounds{};
            SDL_GetDisplayBounds(i, &bounds);
            KE_LOG_INFO("Display {}: x={}, y={}, w={}, h={}", i, bounds.x, bounds.y, bounds.w, bounds.h);
            if (i == 0)
            {
                // Nine tenths of the first display: 1728x972 on a 1920x1080 one. It serves only
                // where the configuration has no usable size.
                defaultWidth = static_cast<int>(static_cast<float>(bounds.w) * 0.9f);
                defaultHeight = static_cast<int>(static_cast<float>(bounds.h) * 0.9f);
            }
        }
    }

    const ConfigReader config;
    int width = config.Int(kSizeXKey, defaultWidth);
    if (width < 1)
        width = defaultWidth;
    int height = config.Int(kSizeYKey, defaultHeight);
    if (height < 1)
        height = defaultHeight;
    m_posX = config.Int(kPosXKey, kCenteredPosition);
    m_posY = config.Int(kPosYKey, kCenteredPosition);
    m_maximized = config.Bool(kMaximizedKey, false);
    m_fullScreen = config.Bool(kFullScreenKey, false);
    const int32_t storedMode = config.Int(kDisplayModeKey, m_fullScreen ? 1 : 0);
    // A number outside the enum, such as 7 or -1, must not reach the cast below; it starts the
    // window borderless instead.
    if (storedMode > 2 || storedMode < 0)
    {
        m_displayMode = DisplayMode::Borderless;
        m_fullScreen = true;
        m_lastFullScreenMode = DisplayMode::Borderless;
    }
    else
    {
        m_displayMode = static_cast<DisplayMode>(storedMode);
        // The mode decides and the flag follows, so a stored mode 0 beside a FullScreen value of
        // true opens windowed.
        m_fullScreen = m_displayMode != DisplayMode::Windowed;
        if (m_fullScreen)
            m_lastFullScreenMode = m_displayMode;
    }

    uint32_t flags = 0;
    // An imposed size overrides the saved size, maximized state and mode, but the saved position
    // stays in use. The resizable flag is set only in the other branch, which is what fixes the
    // size for the user.
    if (m_fixedSize)
    {
        width = requestedSize.x;
        height = requestedSize.y;
        m_maximized = false;
        m_fullScreen = false;
        m_displayMode = DisplayMode::Windowed;
    }
    else
    {
        if (m_fullScreen)
        {
            // Full screen at the desktop's resolution; an exclusive mode is
            // applied once the window exists.
            flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_DisplayMode desktop{};
            // If the desktop's mode cannot be read, the configured size stands.
            if (SDL_GetCurrentDisplayMode(0, &desktop) == 0)
            {
                width = desktop.w;
                height = desktop.h;
            }
        }
        else if (m_maximized)
            flags = SDL_WINDOW_MAXIMIZED;
        flags |= SDL_WINDOW_RESIZABLE;
    }
    if (openGL)
        flags |= SDL_WINDOW_OPENGL;

    KE_LOG_INFO("Creating SDL window '{}' at ({}, {}) with size ({}, {}) and flags: {}", m_title, m_posX, m_posY,
                width, height, flags);
    m_window = SDL_CreateWindow(m_title.c_str(), m_posX, m_posY, width, height, flags);
    // The screen size is still -1 at this point and m_window stays null, which is what the other
    // operations test before using the window.
    if (m_window == nullptr)
    {
        KE_LOG_ERROR("SDL_CreateWindow failed : {}", SDL_GetError());
        return;
    }
    m_windowId = SDL_GetWindowID(m_window);
    // Has to follow creation, since it asks the window for its native display.
    WatchDisplayConnection();

    if (m_displayMode == DisplayMode::Fullscreen)
    {
        const int32_t savedWidth = config.Int(kFullscreenSizeXKey, 0);
        const int32_t savedHeight = config.Int(kFullscreenSizeYKey, 0);
        const float savedRate = config.Float(kFullscreenRefreshRateKey, 0.0f);
        // The window was created in desktop full screen, so this call also switches it to
        // exclusive. Missing size keys read as 0, which selects the window's current size.
        if (!ApplyExclusiveMode(savedWidth, savedHeight, savedRate))
        {
            KE_LOG_WARN("Saved exclusive fullscreen mode {}x{} unavailable, staying borderless", savedWidth,
                        savedHeight);
            // Nothing is saved here and m_lastFullScreenMode still says Fullscreen, so the stored
            // exclusive mode is kept and a later toggle from windowed tries exclusive again.
            m_displayMode = DisplayMode::Borderless;
        }
    }

    if (m_fixedSize)
    {
        m_screenWidth = width;
        m_screenHeight = height;
    }
    else
    {
        int actualWidth = 0;
        int actualHeight = 0;
        SDL_GetWindowSize(m_window, &actualWidth, &actualHeight);
        // The window system may grant another size than requested. Both sides are taken from the
        // window or neither is, so a zero on one side cannot mix two sizes.
        m_screenWidth = actualWidth != 0 && actualHeight != 0 ? actualWidth : width;
        m_screenHeight = actualWidth != 0 && actualHeight != 0 ? actualHeight : height;

        int pixelWidth = 0;
        int pixelHeight = 0;
        SDL_GetWindowSizeInPixels(m_window, &pixelWidth, &pixelHeight);
        if (pixelWidth > 0 && pixelHeight > 0 && (pixelWidth != m_screenWidth || pixelHeight != m_screenHeight))
            KE_LOG_WARN("Window drawable is {}x{} pixels but the engine screen space is {}x{}: the frame will fill "
                        "only part of the window",
                        pixelWidth, pixelHeight, m_screenWidth, m_screenHeight);
    }
    // The starting point for HandleContentScaleChanged, which resizes by the ratio between this
    // value and the next one.
    m_contentScale = GetContentScale();
}

SystemWindow::~SystemWindow()
{
    // On a lost display the window system would wait for ever for the
    // server to confirm the window's end; the window is gone with it.
    if (m_window != nullptr && !IsDisplayLost())
        SDL_DestroyWindow(m_window);
}

// The display check comes before the filter on the window id because a display's removal is not a
// window event and would be dropped by it. Handled moves, resizes and state changes still return
// false; true is kept for the close request and the Back key.
bool SystemWindow::HandleEvent(const SDL_Event& event)
{
    const bool displayChanged = event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED;
    const bool displayRemoved = event.type == SDL_DISPLAYEVENT && event.display.event == SDL_DISPLAYEVENT_DISCONNECTED;
    if ((displayChanged || displayRemoved) && m_window != nullptr && m_displayMode == DisplayMode::Fullscreen)
    {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(m_window, &width, &height);
        // Asks the present display for the mode closest to the current size, with no wish for a
        // rate. If there is none, SetVideoMode goes borderless and saves that choice.
        if (!ApplyExclusiveMode(width, height, 0.0f))
        {
            KE_LOG_WARN("Exclusive full-screen mode is unavailable on the current display, falling back to borderless");
            SetVideoMode(DisplayMode::Borderless, 0, 0, 0.0f);
        }
    }

    if (event.type == SDL_KEYDOWN)
    {
        if (event.key.windowID != m_windowId || event.key.keysym.sym != SDLK_AC_BACK)
            return false;
        system::Quit();
        return true;
    }
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != m_windowId)
        return false;

    const SDL_WindowEvent& window = event.window;
    switch (window.event)
    {
    case SDL_WINDOWEVENT_MOVED:
        // The old position is kept because a maximize can report its move first; the MAXIMIZED
        // case then saves the position from before it.
        m_prevPosX = m_posX;
        m_prevPosY = m_posY;
        m_posX = window.data1;
        m_posY = window.data2;
        // Full-screen and maximized positions stay out of the configuration, so it keeps the place
        // to which a windowed start should return.
        if (!m_fullScreen && !m_maximized)
        {
            WriteInt(kPosXKey, m_posX);
            WriteInt(kPosYKey, m_posY);
        }
        return false;
    // Every size change, including those the program makes itself (the
    // window system reports only the user's as "resized").
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (m_fixedSize)
            return false;
        m_prevWidth = m_screenWidth;
        m_prevHeight = m_screenHeight;
        m_screenWidth = window.data1;
        m_screenHeight = window.data2;
        // When a maximize reports its size first, m_maximized is still false and the large size is
        // written here. For a 1600x900 window growing to 1920x1050, the configuration briefly
        // holds 1920x1050 until the MAXIMIZED case puts back 1600x900 from the previous size.
        if (!m_fullScreen && !m_maximized)
        {
            WriteInt(kSizeXKey, m_screenWidth);
            WriteInt(kSizeYKey, m_screenHeight);
        }
        return false;
    case SDL_WINDOWEVENT_MINIMIZED:
        m_minimized = true;
        // Only the member is cleared; the stored Maximized key keeps its value until a restore, or
        // a windowed switch with a size, writes false.
        m_maximized = false;
        return false;
    case SDL_WINDOWEVENT_MAXIMIZED:
        // The placement from before the move and resize of the maximize.
        m_minimized = false;
        m_maximized = true;
        WriteBool(kMaximizedKey, true);
        WriteInt(kSizeXKey, m_prevWidth);
        WriteInt(kSizeYKey, m_prevHeight);
        WriteInt(kPosXKey, m_prevPosX);
        WriteInt(kPosYKey, m_prevPosY);
        return false;
    case SDL_WINDOWEVENT_RESTORED:
        m_minimized = false;
        m_maximized = false;
        WriteBool(kMaximizedKey, false);
        return false;
    case SDL_WINDOWEVENT_CLOSE:
        return true;
    // The window went to another display, whose scale may differ.
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        HandleContentScaleChanged();
        return false;
    default:
        return false;
    }
}

// Exclusive full screen uses the display mode last set on the window, so SDL_SetWindowDisplayMode
// has to come before this call.
bool SystemWindow::EnterFullScreen(bool exclusive)
{
    return SDL_SetWindowFullscreen(m_window, exclusive ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

// Tries the switch first and commits m_displayMode, the last full-screen mode and the
// configuration only when it succeeded, so a refusal leaves the saved mode as it was.
bool SystemWindow::SetVideoMode(DisplayMode mode, int32_t width, int32_t height, float refreshRate)
{
    if (m_window == nullptr || m_fixedSize)
        return false;
    bool switched = false;
    switch (mode)
    {
    case DisplayMode::Windowed:
        switched = SDL_SetWindowFullscreen(m_window, 0) == 0;
        SDL_SetWindowBordered(m_window, SDL_TRUE);
        // Only a call with a size ends the maximized state. ToggleFullScreen passes 0 by 0 and so
        // leaves the window's size and maximized flag alone.
        if (switched && width >= 1 && height >= 1)
        {
            SDL_RestoreWindow(m_window);
            m_maximized = false;
            WriteBool(kMaximizedKey, false);
            SDL_SetWindowSize(m_window, width, height);
        }
        // Cleared before the call below, which does nothing while the flag is set. If the switch
        // failed, the failure branch sets it again from the unchanged m_displayMode.
        m_fullScreen = false;
        KeepOnDisplay();
        break;
    case DisplayMode::Borderless:
        // Drop the exclusive mode, then full screen at the desktop's size.
        switched = SDL_SetWindowDisplayMode(m_window, nullptr) == 0 && EnterFullScreen(false);
        m_minimized = false;
        break;
    case DisplayMode::Fullscreen:
        // The mode is chosen first, then entered. For a windowed window ApplyExclusiveMode only
        // stores the mode, so the second call does the actual switch.
        switched = ApplyExclusiveMode(width, height, refreshRate) && EnterFullScreen(true);
        m_minimized = false;
        break;
    }
    if (!switched)
    {
        KE_LOG_WARN("SetVideoMode(mode {}, {}x{}) failed : {}", static_cast<int>(mode), width, height, SDL_GetError());
        m_fullScreen = m_displayMode != DisplayMode::Windowed;
        return false;
    }
    m_displayMode = mode;
    m_fullScreen = mode != DisplayMode::Windowed;
    if (m_fullScreen)
        m_lastFullScreenMode = mode;
    // Must follow the assignments above, since it writes the members and not the arguments.
    SaveDisplayMode();
    return true;
}

bool SystemWindow::ToggleFullScreen()
{
    // Going back to exclusive does not reload the saved resolution: with a size of 0 by 0, a
    // 1280x720 window asks for the mode closest to 1280x720.
    const DisplayMode target = m_displayMode == DisplayMode::Windowed ? m_lastFullScreenMode : DisplayMode::Windowed;
    return SetVideoMode(target, 0, 0, 0.0f);
}

void SystemWindow::SaveDisplayMode()
{
    WriteInt(kDisplayModeKey, static_cast<int32_t>(m_displayMode));
    WriteBool(kFullScreenKey, m_fullScreen);
    SDL_DisplayMode mode{};
    // The three exclusive keys are written only while the window really is in exclusive full
    // screen. Saving a windowed or borderless mode leaves the last exclusive resolution in the
    // configuration.
    if (m_window != nullptr && m_displayMode == DisplayMode::Fullscreen && IsExclusiveFullScreen(m_window) &&
        SDL_GetWindowDisplayMode(m_window, &mode) == 0)
    {
        WriteInt(kFullscreenSizeXKey, mode.w);
        WriteInt(kFullscreenSizeYKey, mode.h);
        WriteFloat(kFullscreenRefreshRateKey, static_cast<float>(mode.refresh_rate));
    }
}

// Picks and stores a mode, and enters full screen only if the window is already in the borderless
// kind. Neither the mode members nor the configuration are touched, so callers must update those
// themselves.
bool SystemWindow::ApplyExclusiveMode(int32_t width, int32_t height, float refreshRate)
{
    if (m_window == nullptr)
        return false;
    if (width < 1 || height < 1)
        SDL_GetWindowSize(m_window, &width, &height);
    const int display = SDL_GetWindowDisplayIndex(m_window);
    SDL_DisplayMode wanted{};
    wanted.w = width;
    wanted.h = height;
    // SDL's refresh rates are whole numbers here, so 59.94 is asked for as 60. A 0 states no
    // preference.
    wanted.refresh_rate = static_cast<int>(std::lround(refreshRate));
    SDL_DisplayMode closest{};
    if (display < 0 || SDL_GetClosestDisplayMode(display, &wanted, &closest) == nullptr)
        return false;
    if (SDL_SetWindowDisplayMode(m_window, &closest) != 0)
        return false;
    // A window already in full screen takes the mode only as exclusive full
    // screen.
    if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) != 0 && !IsExclusiveFullScreen(m_window))
        return EnterFullScreen(true);
    return true;
}

SystemWindow::VideoMode SystemWindow::GetVideoMode() const
{
    VideoMode result;
    result.width = m_screenWidth;
    result.height = m_screenHeight;
    if (m_window == nullptr)
        return result;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(m_window, &width, &height);
    if (width > 0 && height > 0)
    {
        result.width = width;
        result.height = height;
    }
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(m_window);
    // In exclusive mode the rate belongs to the window's own mode; otherwise the window shares the
    // display's current one. If neither can be read the rate stays 0, and the list of rates is
    // left empty in every case.
    if (IsExclusiveFullScreen(m_window) && SDL_GetWindowDisplayMode(m_window, &mode) == 0)
        result.refreshRate = static_cast<float>(mode.refresh_rate);
    else if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0)
        result.refreshRate = static_cast<float>(mode.refresh_rate);
    return result;
}

std::vector<SystemWindow::VideoMode> SystemWindow::GetVideoModes() const
{
    if (m_window == nullptr)
        return {};
    const int display = SDL_GetWindowDisplayIndex(m_window);
    if (display < 0)
        return {};
    std::vector<ui::detail::DisplayModeEntry> modes;
    const int count = SDL_GetNumDisplayModes(display);
    // A failed count is negative, so the loop does not run and the result is empty.
    for (int i = 0; i < count; ++i)
    {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) == 0)
            modes.push_back({mode.w, mode.h, static_cast<float>(mode.refresh_rate)});
    }
    return ui::detail::GroupVideoModes(modes);
}

// Divides the display's scale by the pixels per window unit, so that density already handled by
// the window system is not counted twice. At 192 DPI the display scale is 2; a window 800 units
// and 1600 pixels wide gives 1, while one with 800 pixels gives 2.
float SystemWindow::GetContentScale() const
{
    if (m_window == nullptr)
        return 1.0f;
    const float displayScale = ui::detail::WindowDisplayScale(m_window);
    int width = 0;
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    SDL_GetWindowSize(m_window, &width, &height);
    SDL_GetWindowSizeInPixels(m_window, &pixelWidth, &pixelHeight);
    const float pixelDensity = width > 0 && pixelWidth > 0 ? static_cast<float>(pixelWidth) / width : 0.0f;
    if (!(displayScale > 0.0f) || !(pixelDensity > 0.0f))
        return 1.0f;
    return displayScale / pixelDensity;
}

void SystemWindow::HandleContentScaleChanged()
{
    const float newScale = GetContentScale();
    const float oldScale = m_contentScale;
    // Stored before the early return, so a change met while maximized or full screen still becomes
    // the base for the next ratio. Otherwise a later change would scale from an outdated value.
    m_contentScale = newScale;
    if (m_fixedSize || m_fullScreen || m_maximized || m_minimized)
        return;
    const auto size = ui::detail::SizeForContentScale(oldScale, newScale, {m_screenWidth, m_screenHeight});
    if (!size)
        return;
    KE_LOG_INFO("Display content scale {} -> {}: resizing window {}x{} -> {}x{} to keep its physical size", oldScale,
                newScale, m_screenWidth, m_screenHeight, size->x, size->y);
    // The screen size members are not set here; the size event that follows updates them and saves
    // the new size.
    SDL_SetWindowSize(m_window, size->x, size->y);
    KeepOnDisplay();
}

// Limits the size first and the position second, because the position depends on the size finally
// granted. With a usable area of 1920x1050 at the origin, an 800x600 window at (1800, 10) becomes
// 800x570 at (1120, 40).
void SystemWindow::KeepOnDisplay()
{
    if (m_window == nullptr || m_fullScreen || m_maximized)
        return;
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(m_window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0)
        return;
    int startX = 0;
    int startY = 0;
    int startWidth = 0;
    int startHeight = 0;
    SDL_GetWindowPosition(m_window, &startX, &startY);
    SDL_GetWindowSize(m_window, &startWidth, &startHeight);

    int x = startX;
    int y = startY;
    int width = std::min(startWidth, usable.w);
    int height = std::min(startHeight, usable.h);
    if (y < kMinimumTop)
    {
        // Takes off the height what the top edge moves down, so the bottom edge stays put: 10 +
        // 600 and 40 + 570 both end at 610.
        height -= kMinimumTop - y;
        y = kMinimumTop;
    }
    if (width != startWidth || height != startHeight)
    {
        SDL_SetWindowSize(m_window, width, height);
        // Read back because the window system may not grant the exact size, and the edge tests
        // below need the real one.
        SDL_GetWindowSize(m_window, &width, &height);
    }
    x = std::max(x, usable.x);
    y = std::max(y, usable.y);
    if (x + width > usable.x + usable.w)
        x = usable.x + usable.w - width;
    if (y + height > usable.y + usable.h)
        y = usable.y + usable.h - height;
    if (x != startX || y != startY)
        SDL_SetWindowPosition(m_window, x, y);
}

uint32_t GetUniversalLinkEventType()
{
    static std::once_flag once;
    static uint32_t type = 0;
    // Runs once even with several threads calling. SDL's failure value is turned into 0, and that
    // 0 is kept: later calls do not try to register again.
    std::call_once(once, [] {
        const Uint32 registered = SDL_RegisterEvents(1);
        type = registered == static_cast<Uint32>(-1) ? 0 : registered;
    });
    return type;
}
} // namespace ke
