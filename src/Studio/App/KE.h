#pragma once

// ke::studio::KE: the receiver of the engine's general script API, the
// global `KE` of every Lua state (type 803). It holds no data: the context
// owns its one instance for the whole run, and each state's registration
// binds the members (KE::LuaReg, with the side of that state).

#include <array>
#include <cstdint>

namespace ke::lua
{
class StateView;
}

namespace ke::studio
{
class KE
{
public:
    // Binds the class `KE` and its members in the state and publishes its
    // documentation; `onServer` is the side of the state. Throws the
    // usertype registration's errors.
    static void LuaReg(ke::lua::StateView lua, bool onServer);

    // The display the application window is on (KEDisplay.cpp). Without a
    // window: scale 1.0 and rectangles of zeros.
    // The display's scale that window coordinates do not already hold.
    static float GetDisplayScale();
    // The window's safe area as x, y, w, h in window pixels: the window
    // system reports none, so it is the whole window.
    static std::array<int32_t, 4> GetSafeArea();
    // The same as left, top, right and bottom edges.
    static std::array<int32_t, 4> GetSafeRect();
    // The usable bounds (x, y, w, h, desktop pixels) of the window's display;
    // zeros when they cannot be had.
    static std::array<int32_t, 4> GetDisplayUsableArea();

    // The script member KEVV_InvalidateData (KELuaMemory.cpp): every entity's
    // voxel render data within +-2^25 is dropped, to be loaded again from
    // disk, and "Invalidating renderer data" is logged.
    void LuaKEVV_InvalidateData() const;
};
} // namespace ke::studio
