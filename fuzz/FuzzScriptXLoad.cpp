// A script component's binary record from outside (scene files, clones): a
// failing record throws only the reader texts and leaves the component as
// it was; one that loads writes back to bytes that load to the same bytes.

#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "FuzzScriptVars.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterCoreTypes();
    ke::scene::RegisterSceneTypes();
    ke::scene::RegisterScriptTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::scene::Script script;
    script.name = "Before";
    ke::XFile in(data, size);
    try
    {
        script.XLoad(in);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsScriptVarsError(error));
        KE_FUZZ_CHECK(script.name == "Before" && !script.GetVars());
        return 0;
    }
    ke::XFile written;
    script.XSave(written);
    ke::scene::Script again;
    ke::XFile reread(written.data.data(), written.data.size());
    again.XLoad(reread);
    ke::XFile rewritten;
    again.XSave(rewritten);
    KE_FUZZ_CHECK(rewritten.data == written.data);
    return 0;
}
