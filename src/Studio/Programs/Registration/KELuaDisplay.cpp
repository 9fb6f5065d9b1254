// The `KE` members of the display and the window's presentation: scale,
// safe and usable areas, full screen, video modes and the sync mode. Without
// a window (the server, a windowless client) they answer neutral values.

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/UI/SystemWindow.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Programs/Registration/KELuaGroups.h"

#include <cmath>
#include <limits>
#include <optional>

namespace ke::studio
{
namespace
{
// Shared by StoredVSyncMode and ApplyVSyncMode. Changing the text would make choices already saved
// under the old key go unread, and the mode would read as 1 again.
constexpr const char* kVSyncModeKey = "Renderer/VSyncMode";

// Expects the four numbers in the order x, y, width, height; GetSafeArea and GetDisplayUsableArea
// both pass their arrays through here.
lua::Table AreaTable(lua_State* L, const std::array<int32_t, 4>& area)
{
    lua::Table table = lua::Table::Create(L, 0, 4);
    table.RawSet("x", static_cast<lua_Integer>(area[0]));
    table.RawSet("y", static_cast<lua_Integer>(area[1]));
    table.RawSet("w", static_cast<lua_Integer>(area[2]));
    table.RawSet("h", static_cast<lua_Integer>(area[3]));
    return table;
}

// Builds one row of GetVideoModes: the resolution, its single refreshRate and a nested array with
// all its rates, in the order the window reports them.
lua::Table VideoModeRow(lua_State* L, const SystemWindow::VideoMode& mode)
{
    lua::Table row = lua::Table::Create(L, 0, 4);
    row.RawSet("width", static_cast<lua_Integer>(mode.width));
    row.RawSet("height", static_cast<lua_Integer>(mode.height));
    row.RawSet("refreshRate", static_cast<double>(mode.refreshRate));
    lua::Table rates = lua::Table::Create(L, static_cast<int>(mode.refreshRates.size()));
    lua_Integer next = 1;
    for (const float rate : mode.refreshRates)
        rates.RawSet(next++, static_cast<double>(rate));
    row.RawSet("refreshRates", rates);
    return row;
}

// The stored choice when it is any integer type, else Enabled.
int64_t StoredVSyncMode()
{
    KEAny value;
    // A key that was never saved gives 1, the same answer as a value of an unsuitable type at the
    // end.
    if (!GetUserConfig().GetValue(kVSyncModeKey, value))
        return 1;
    std::optional<int64_t> stored;
    // Tries a single integer type: the result is stored only if the config value can be read as T,
    // and otherwise whatever an earlier attempt found is left alone.
    const auto read = [&]<typename T>() {
        if (const T* v = script::detail::ConfigValueAs<T>(value))
            stored = static_cast<int64_t>(*v);
    };
    // T appears in no parameter and can't be deduced, hence the explicit operator() calls.
    // ApplyVSyncMode writes an int32, but a setting that came from elsewhere may have another
    // width or sign, so all eight integer types are tried.
    read.operator()<int8_t>();
    read.operator()<uint8_t>();
    read.operator()<int16_t>();
    read.operator()<uint16_t>();
    read.operator()<int32_t>();
    read.operator()<uint32_t>();
    read.operator()<int64_t>();
    read.operator()<uint64_t>();
    // Still empty if the value is a string, a float or anything else that isn't an integer.
    return stored.value_or(1);
}

// Applies a sync mode to the running renderer and saves it only once the adapter has accepted it.
// A refusal therefore leaves the stored setting as it was, and GetVSyncMode goes on reporting the
// earlier choice.
bool ApplyVSyncMode(int64_t mode)
{
    // Guards the cast below, so that no number outside 0 to 3 from a script becomes a VSyncMode.
    if (mode < 0 || mode > 3)
        return false;
    // Without a renderer or adapter nothing can be applied, so nothing is saved either.
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!renderer || !renderer->adapter)
        return false;
    auto applied = static_cast<graphics::VSyncMode>(mode);
    if (!renderer->adapter->SetSwapInterval(applied))
    {
        // Only Adaptive gets a second attempt, with Enabled. For any other refused mode the first
        // condition is already true, and the function returns without calling the adapter again.
        if (applied != graphics::VSyncMode::Adaptive ||
            !renderer->adapter->SetSwapInterval(graphics::VSyncMode::Enabled))
            return false;
        // What gets saved is the mode in effect, not the one asked for: after this fallback,
        // GetVSyncMode answers Enabled although the script passed Adaptive and received true.
        applied = graphics::VSyncMode::Enabled;
    }
    GetUserConfig().Set<int32_t>(kVSyncModeKey, static_cast<int32_t>(applied));
    return true;
}

// A number field of the options; none for a missing or non-number one.
std::optional<double> NumberField(const lua::Table& options, const char* key)
{
    const lua::Reference value = options.Get(key);
    // The type is checked exactly, so the string "1920" counts as missing although Lua itself
    // would convert it in arithmetic.
    if (value.Type() != LUA_TNUMBER)
        return std::nullopt;
    return value.As<double>();
}

// Checks the whole request before touching the window, so an unusable field is refused with false
// and the window never sees part of it.
bool ApplyVideoMode(const lua::Table& options)
{
    SystemWindow* window = GetContext().GetSystemWindow();
    if (!window)
        return false;
    // An omitted mode keeps the window's present one. Rounding absorbs small errors in a script's
    // number: 0.6 becomes 1 and 2.4 becomes 2, while 2.5 becomes 3 and is refused below.
    const double mode =
        std::round(NumberField(options, "mode").value_or(static_cast<double>(window->GetDisplayMode())));
    // Only the three display modes exist; a negative mode would wrap into
    // one of them, and NaN is none of them.
    if (!(mode >= 0.0 && mode <= 2.0))
        return false;
    // A field that was left out, or that isn't a number, reaches SetVideoMode as 0.
    const double width = NumberField(options, "width").value_or(0.0);
    const double height = NumberField(options, "height").value_or(0.0);
    const double rate = NumberField(options, "refreshRate").value_or(0.0);
    // A size that no int32 holds, or a rate that is no finite float, names
    // no mode of any display: refused like a mode that does not exist.
    const auto fitsInt32 = [](double value) { return value > -2147483649.0 && value < 2147483648.0; };
    // The check comes before the casts because converting an out-of-range double to an integer is
    // undefined behavior. The limits are exclusive since the cast truncates: 2147483647.5 still
    // fits, as 2147483647. NaN fails every comparison, so it is refused in all three fields.
    if (!fitsInt32(width) || !fitsInt32(height) || !(std::fabs(rate) <= std::numeric_limits<float>::max()))
        return false;
    // Width and height lose their fraction here instead of being rounded, so 1919.9 becomes 1919.
    // The mode is already a whole number.
    return window->SetVideoMode(static_cast<DisplayMode>(static_cast<int>(mode)), static_cast<int32_t>(width),
                                static_cast<int32_t>(height), static_cast<float>(rate));
}
} // namespace

// Binds the display functions. Those that need the window fetch it from the context on every call
// instead of capturing it here, so they follow a window that appears or goes away after
// registration. As with the asset functions, the names must match the entries in KEDisplayDocs.
void LuaRegKEDisplay(lua::Usertype<KE>& type)
{
    type.Function("GetDisplayScale", [](const KE&) { return static_cast<double>(KE::GetDisplayScale()); });
    type.Function("GetSafeArea", [](const KE&, lua_State* L) { return AreaTable(L, KE::GetSafeArea()); });
    type.Function("GetDisplayUsableArea",
                  [](const KE&, lua_State* L) { return AreaTable(L, KE::GetDisplayUsableArea()); });
    type.Function("ToggleFullScreen", [](const KE&) {
        SystemWindow* window = GetContext().GetSystemWindow();
        // The short circuit makes this false without a window, instead of calling through a null
        // pointer.
        return window && window->ToggleFullScreen();
    });
    type.Function("GetVideoModes", [](const KE&, lua_State* L) {
        const SystemWindow* window = GetContext().GetSystemWindow();
        // Without a window the list is empty, and the script gets an empty table rather than nil.
        const std::vector<SystemWindow::VideoMode> modes =
            window ? window->GetVideoModes() : std::vector<SystemWindow::VideoMode>{};
        lua::Table rows = lua::Table::Create(L, static_cast<int>(modes.size()));
        lua_Integer next = 1;
        for (const SystemWindow::VideoMode& mode : modes)
            rows.RawSet(next++, VideoModeRow(L, mode));
        return rows;
    });
    type.Function("GetVideoMode", [](const KE&, lua_State* L) {
        const SystemWindow* window = GetContext().GetSystemWindow();
        // Without a window the sizes and the rate come from a default VideoMode, so the returned
        // table has the same four fields either way.
        const SystemWindow::VideoMode mode = window ? window->GetVideoMode() : SystemWindow::VideoMode{};
        lua::Table table = lua::Table::Create(L, 0, 4);
        // The mode comes from a separate call, because VideoMode itself supplies only the size and
        // the rate here. It is 0 when there is no window.
        table.RawSet("mode", static_cast<lua_Integer>(window ? static_cast<int>(window->GetDisplayMode()) : 0));
        table.RawSet("width", static_cast<lua_Integer>(mode.width));
        table.RawSet("height", static_cast<lua_Integer>(mode.height));
        table.RawSet("refreshRate", static_cast<double>(mode.refreshRate));
        return table;
    });
    type.Function("GetVSyncMode", [](const KE&) { return StoredVSyncMode(); });
    // The parameter stays 64 bits wide until the range check in ApplyVSyncMode. Narrowed earlier,
    // a number such as 4294967297 could wrap to 1 and pass as a valid mode.
    type.Function("SetVSyncMode", [](const KE&, int64_t mode) { return ApplyVSyncMode(mode); });
    type.Function("SetVideoMode", [](const KE&, const lua::Table& options) { return ApplyVideoMode(options); });
}

// Follows the layout of KEAssetDocs: name, parameters, results, description. The texts promise
// behavior that the code above must keep, such as saving nothing when SetVSyncMode returns false.
std::vector<LuaDocFunction> KEDisplayDocs()
{
    return {
        {"GetDisplayScale",
         {},
         {"number"},
         "OS scale of the display the app window is currently on that is NOT already reflected in window coordinates "
         "(1.0 = 100%, 1.5 = 150%, ...). On Apple platforms Retina pixel density is excluded (the window is in "
         "points), so a Retina Mac reports 1.0. Queried live, so it stays correct when the window moves to another "
         "display. 1.0 on the server or a windowless client."},
        {"GetSafeArea",
         {},
         {"table"},
         "Safe area of the app window in window pixels as { x, y, w, h } - the region not covered by notches, camera "
         "cutouts, rounded corners or system UI. Equals the whole window when there is nothing to avoid; w=h=0 on the "
         "server or a windowless client. HUD windows already respect it automatically (see UI:GetSafeAreaInsets); "
         "query this for custom drawing that must stay visible."},
        {"GetDisplayUsableArea",
         {},
         {"table"},
         "Usable area of the display the app window is currently on, as { x, y, w, h } in desktop pixels - the desktop "
         "minus taskbar / dock / menu bar, i.e. the largest a WINDOW can be there. Queried live, so it follows the "
         "window to another display. w=h=0 on the server or a windowless client. Use it to filter a "
         "windowed-resolution list; exclusive full-screen modes come from GetVideoModes() instead."},
        {"ToggleFullScreen",
         {},
         {"boolean"},
         "Toggles the app window between windowed and full screen, coming back to whichever full-screen flavour was "
         "last set via SetVideoMode (borderless or exclusive). Returns true on success."},
        {"GetVideoModes",
         {},
         {"table"},
         "Array of { width, height, refreshRate, refreshRates } - the exclusive full-screen modes of the display the "
         "app window is CURRENTLY on, one row per resolution, largest first. refreshRate is the best rate that "
         "resolution supports (what you get if you don't ask for one) and refreshRates lists them all, highest first, "
         "for a refresh-rate picker. This is the list a resolution dropdown should show. Empty on platforms with no "
         "exclusive modes (web, mobile) - which is also the signal not to offer DisplayMode.Fullscreen there."},
        {"GetVideoMode",
         {},
         {"table"},
         "The window's current video mode as { mode, width, height, refreshRate }, where mode is a DisplayMode "
         "(Windowed / Borderless / Fullscreen). refreshRate is the rate actually in effect: the exclusive mode's own "
         "rate in DisplayMode.Fullscreen, otherwise the desktop's, which is what borderless and windowed run at (0 "
         "only when the platform reports none). Read this back a frame after SetVideoMode, not immediately."},
        {"GetVSyncMode",
         {},
         {"number"},
         "The saved presentation sync mode as a VSyncMode (Default / Enabled / Disabled / Adaptive). Read from the "
         "stored setting rather than the driver, so it answers 'what did the user choose', not 'what interval did GL "
         "accept'."},
        {"SetVSyncMode",
         {"mode : VSyncMode"},
         {"boolean"},
         "Sets the presentation sync mode live and persists it for the next launch. Returns false when the backend "
         "cannot change it in place - Vulkan declines by design, since it would need the swapchain recreated - and "
         "nothing is saved in that case, so the UI must not report a change that did not happen. Grey the row when it "
         "returns false."},
        {"SetVideoMode",
         {"opts : table"},
         {"boolean"},
         "Sets display mode and resolution in one step, from { mode?, width?, height?, refreshRate? }. Omitted mode "
         "keeps the current one; width/height omitted keeps the current size (and is ignored by "
         "DisplayMode.Borderless, which always covers the display at its desktop resolution); refreshRate omitted "
         "picks the best the display offers for that resolution (it only applies to DisplayMode.Fullscreen). The "
         "choice persists, so the next launch comes back the same. Returns false if the platform or display refused "
         "it, leaving the window on its previous mode. Like every window request this can complete asynchronously - "
         "read GetVideoMode() back a frame later."},
    };
}
} // namespace ke::studio
