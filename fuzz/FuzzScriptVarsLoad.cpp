// The three script variable containers' binary records from outside (scene
// files, a server's add-script record): the first byte picks VarTable,
// VarList or VarEnum. A failing record throws only the reader texts or the
// nesting limit; one that loads writes back to bytes that load to the same
// bytes again.

#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "FuzzScriptVars.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <cstdint>
#include <stdexcept>

namespace
{
template <typename T>
void Check(const uint8_t* data, size_t size)
{
    T value;
    ke::XFile in(data, size);
    try
    {
        value.LoadXFile(in);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsScriptVarsError(error));
        return;
    }
    ke::XFile written;
    value.SaveXFile(written);
    T again;
    ke::XFile reread(written.data.data(), written.data.size());
    again.LoadXFile(reread);
    ke::XFile rewritten;
    again.SaveXFile(rewritten);
    KE_FUZZ_CHECK(rewritten.data == written.data);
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
    if (size == 0)
        return 0;
    switch (data[0] % 3)
    {
    case 0:
        Check<ke::scene::VarTable>(data + 1, size - 1);
        break;
    case 1:
        Check<ke::scene::VarList>(data + 1, size - 1);
        break;
    default:
        Check<ke::scene::VarEnum>(data + 1, size - 1);
        break;
    }
    return 0;
}
