#pragma once

// Tests of script classes: the real logger, and a Lua state with the
// standard libraries open in which a test binds its classes as a state's
// registration binds them, between LuaDocBegin and LuaDocEnd, with their
// documentation then in the global "docs". The classes' KEType ids are
// registered only while their records are free, since a test of another
// class (or a fuller registration) may have registered them first.

#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Support/LoggerFixture.h"

#include <cstdint>
#include <functional>

namespace ke::test
{
// sol's error when no overload of a bound function takes the arguments.
inline constexpr const char* kNoMatch =
    "sol: no matching function call takes this number of arguments and the specified types";

template <typename T>
void RegisterTypeIfFree(KEType id, uint16_t flags = 0)
{
    if (KETypeTryGetInfo(id)->id == 0)
        KETypeRegister<T>(id, flags);
}

class LuaClassFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        luaL_openlibs(state.Lua());
    }

    // Runs the classes' registrations with the documentation recording.
    void BindClasses(const std::function<void()>& registrations)
    {
        LuaDocClass::LuaDocBegin();
        registrations();
        LuaDocClass::LuaDocEnd();
        state.Set("docs", LuaDocClass::GetBindingsTable(state));
    }

    lua::State state;
};
} // namespace ke::test
