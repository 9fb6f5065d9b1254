// RPC argument bytes from a peer, read into a fresh Lua state and scene:
// the reader fails only with its own texts, never leaves values on the Lua
// stack, and what it read writes back to bytes that read again.

#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Script/Bind/LuaBind.h"
#include "FuzzCheck.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
bool IsReaderError(const std::runtime_error& error)
{
    const char* text = error.what();
    for (const char* prefix : {"Unsupported RPC type : ", "Unknown table reference id: ", "Unknown LuaTableKeyType: ",
                               "RPC: tables nested deeper than 64", "Lua: class not bound in this state: ",
                               "integer value will be misrepresented in lua"})
        if (std::strncmp(text, prefix, std::strlen(prefix)) == 0)
            return true;
    return ke::fuzz::IsXFileError(error);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterCoreTypes();
    ke::scene::RegisterSceneTypes();
    ke::scene::RegisterScriptTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::lua::State lua;
    lua_State* L = lua.Lua();
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    std::vector<ke::lua::Reference> values;
    ke::XFile in(data, size);
    try
    {
        ke::scene::Script::LuaArgsFromBuffer(L, values, in, &scene);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(IsReaderError(error));
        KE_FUZZ_CHECK(values.empty());
    }
    KE_FUZZ_CHECK(lua_gettop(L) == 0);
    if (!values.empty() && lua_checkstack(L, static_cast<int>(values.size())))
    {
        for (const auto& value : values)
            value.Push(L);
        std::string bytes;
        try
        {
            ke::scene::Script::LuaArgsToBuffer(L, 1, static_cast<int>(values.size()), bytes);
            std::vector<ke::lua::Reference> again;
            ke::XFile reread(bytes.data(), bytes.size());
            ke::scene::Script::LuaArgsFromBuffer(L, again, reread, &scene);
            KE_FUZZ_CHECK(again.size() == values.size() && reread.Remaining() == 0);
        }
        catch (const std::runtime_error& error)
        {
            // Written again in Lua's own order, values a table nests as
            // references may reach the depth limit, or be referenced under
            // a path that an earlier table has.
            KE_FUZZ_CHECK(std::strcmp(error.what(), "RPC: tables nested deeper than 64") == 0 ||
                          std::strncmp(error.what(), "RPC: ambiguous table path '", 27) == 0);
        }
        lua_settop(L, 0);
    }
    scene.ForceDestroyAllObjects();
    return 0;
}
