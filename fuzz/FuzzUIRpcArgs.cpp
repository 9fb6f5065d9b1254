// A UI RPC payload from a peer, read into a fresh Lua state with the core
// classes and the program's whole registry: the reader fails only with its
// own texts, appends nothing then and leaves the stack as it was, and what
// it read writes back to bytes that read again to as many values.

#include "Core/File/XFile.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/System/LogSetup.h"
#include "FuzzCheck.h"
#include "Studio/Programs/Registration/Registration.h"
#include "UI/UIRpc.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsReaderError(const std::runtime_error& error)
{
    const char* text = error.what();
    for (const char* prefix : {"Unsupported CUI RPC type: ", "CUI RPC: unknown table key type: ",
                               "CUI RPC: unknown table reference: ", "CUI RPC: tables nested deeper than 64",
                               "integer value will be misrepresented in lua"})
        if (StartsWith(text, prefix))
            return true;
    // A variable list's element is a stored value of the engine's own form.
    return ke::fuzz::IsXFileError(error) || ke::fuzz::IsNoBinaryFormError(error);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ke::SetLogLevel(ke::CoreMessageLevel::Critical);
    ke::studio::RegisterCoreTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::lua::State lua;
    lua_State* L = lua.Lua();
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaReg_Core(ke::lua::StateView(L), true);
    std::vector<ke::lua::Reference> values;
    ke::XFile in(data, size);
    try
    {
        ke::ui::DecodeRpcArgs(L, in, values);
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
            KE_FUZZ_CHECK(ke::ui::EncodeRpcArgs(L, 0, bytes) == values.size());
            std::vector<ke::lua::Reference> again;
            ke::XFile reread(bytes.data(), bytes.size());
            ke::ui::DecodeRpcArgs(L, reread, again);
            KE_FUZZ_CHECK(again.size() == values.size() && reread.Remaining() == 0);
        }
        catch (const std::runtime_error& error)
        {
            // Written again in Lua's own order, a table read through
            // references may nest deeper, or be referenced under a path
            // that an earlier table has.
            KE_FUZZ_CHECK(std::strcmp(error.what(), "CUI RPC: tables nested deeper than 64") == 0 ||
                          StartsWith(error.what(), "CUI RPC: ambiguous table path '"));
        }
        lua_settop(L, 0);
    }
    return 0;
}
