#pragma once

// ke::studio::KE: the receiver of the engine's general script API, the
// global `KE` of every Lua state (type 803). It holds no data: the context
// owns its one instance for the whole run, and each state's registration
// binds the members (KE::LuaReg, with the side of that state).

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
};
} // namespace ke::studio
