// The per-state registration: what each side binds and documents, the enum
// tables, and the refusals of a second run and of incomplete documentation.

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Support/StudioTypes.h"
#include "Support/LoggerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
using ::testing::StartsWith;

// Registers the Lua bindings in fresh Lua states and reads back from Lua which globals and
// documentation entries came out. The native types are registered once for the process, while the
// bindings belong to one state, so a test makes its own state, opens the standard libraries and
// then calls LuaReg_Studio with a client and a server flag. The probes fold what they find into
// one string, which Run hands back for comparison. The two tests of refusals expect exceptions and
// compare their texts.
class LuaRegStudioTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::test::RegisterStudioTypesOnce();
    }

    // Hands back only the first result, so a probe has to join its findings into one string. A
    // failed run gives its message after "error: ", which makes the comparison show the Lua error,
    // and a run without results gives an empty string.
    static std::string Run(ke::lua::State& lua, const std::string& code)
    {
        const ke::lua::ProtectedResult result = lua.Run(code);
        if (!result.ok)
            return "error: " + result.error;
        return result.values.empty() ? "" : result.values[0].As<std::string>();
    }
};

TEST_F(LuaRegStudioTest, EachSideBindsItsClassesAndBothDocumentBoth)
{
    // The probe walks a fixed list with ipairs, which keeps the order of the text stable, as pairs
    // would not. rawget reads the global table without its metatable, so a handler for unknown
    // names can neither supply a value nor raise an error.
    const char* probe = "local t = {} "
                        "for _, n in ipairs({'Input', 'Client', 'Server', 'ServerScene', 'ServerSceneSettings', 'UI', 'Config', 'Scene', 'Hit', 'Filter', 'VVCollision', 'Overlap', 'PhysSimEvent', 'PhysSimEventType', 'VoxelDataResource'}) do "
                        "t[#t + 1] = n .. '=' .. tostring(rawget(_G, n) ~= nil) end return table.concat(t, ' ')";
    struct Side
    {
        bool client;
        const char* expected;
    };
    for (const Side side : {Side{true, "Input=true Client=true Server=false ServerScene=false "
                                       "ServerSceneSettings=false UI=true Config=true Scene=true Hit=true Filter=true "
                                       "VVCollision=true Overlap=true PhysSimEvent=true PhysSimEventType=true VoxelDataResource=true"},
                            Side{false, "Input=false Client=false Server=true ServerScene=true "
                                        "ServerSceneSettings=true UI=true Config=true Scene=true Hit=true Filter=true "
                                        "VVCollision=true Overlap=true PhysSimEvent=true PhysSimEventType=true VoxelDataResource=true"}})
    {
        // Each side needs a new state, because a second registration on the same one throws.
        ke::lua::State lua;
        luaL_openlibs(lua.Lua());
        // Exactly one of the two flags is true in each pass, so a class bound for the other side
        // shows up as a wrong "true" in the probe.
        ke::studio::LuaReg_Studio(lua, side.client, !side.client);
        EXPECT_EQ(Run(lua, probe), side.expected);
        // Nope is no enumerator and reads as nil without an error. The numbers must print as
        // integers: a float would show as 3.0 and fail the comparison.
        EXPECT_EQ(Run(lua, "return tostring(VSyncMode.Adaptive) .. ' ' .. tostring(VSyncMode.Nope) .. ' ' .. "
                           "tostring(TmpLayerFlags.Atlas) .. ' ' .. tostring(RendererStateFlags.DepthPass)"),
                  "3 nil 2 131072");
        EXPECT_TRUE(Logged("Lua bindings checked OK."));
        // The documentation describes both sides' API but UI, which only the
        // client documents, and ServerScene, which nothing does.
        lua.Set("doc", ke::LuaDocClass::GetBindingsTable(lua));
        // This asks for documentation entries and not for globals, so Client and Server are both
        // true on either side although each side binds just one of them. Only the UI entry differs
        // between the two passes.
        EXPECT_EQ(Run(lua, "local t = {} "
                           "for _, n in ipairs({'Input', 'Audio', 'AudioSource', 'AudioMusic', 'UI', 'Client', "
                           "'Server', 'ServerScene', 'ServerSceneSettings', 'KE', 'Time'}) do "
                           "t[#t + 1] = n .. '=' .. tostring(doc.Classes[n] ~= nil) end return table.concat(t, ' ')"),
                  std::string("Input=true Audio=true AudioSource=true AudioMusic=true UI=") +
                      (side.client ? "true" : "false") +
                      " Client=true Server=true ServerScene=false ServerSceneSettings=true KE=true Time=true");
    }
}

// The KE class's documentation shows its members grouped by use, each with
// its return annotations, whichever file binds them (the table names bool
// and int by their EmmyLua names).
TEST_F(LuaRegStudioTest, TheKEDocumentationListsItsMembersInOrder)
{
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    ke::studio::LuaReg_Studio(lua, true, false);
    lua.Set("doc", ke::LuaDocClass::GetBindingsTable(lua));
    // Each member becomes its name, an equals sign and its return types joined by commas, with the
    // name of a return put before its type if it has one. GetMemoryUsage with three named returns
    // thus gives "GetMemoryUsage=mem : table,cnt : table,type : table", and ReloadGeometry, which
    // returns nothing, gives "ReloadGeometry=". Since ipairs keeps the order of the functions
    // list, moving, adding or renaming a member changes the text and has to be matched in the
    // expected string.
    EXPECT_EQ(Run(lua, R"(
        local out = {}
        for _, f in ipairs(doc.Classes.KE.functions) do
            local returns = {}
            for _, r in ipairs(f.returns) do returns[#returns + 1] = (r.name and r.name .. " : " or "") .. r.type end
            out[#out + 1] = f.name .. "=" .. table.concat(returns, ",")
        end
        return table.concat(out, " ")
    )"),
              "GetLogs=table NewLogId=number IsClientApp=boolean IsServerApp=boolean IsStudioApp=boolean OnServer=boolean "
              "OnClient=boolean GetDebugTime=number GetDisplayScale=number GetSafeArea=table GetDisplayUsableArea=table "
              "GetCommandLine=CommandLine GetScript=string GetVersion=table GetFolders=table GetSystem=System "
              "GetHostSystem=System GetDevice=Device IsDebuggerPresent=boolean GetLogTime=number GetLogTimers=table "
              "GetLogValue=number SetLogValue= GetLogValuesWithPrefix=table "
              "GetAssetsFiltered=assets : Asset[],folders : string[] GetAssets=Asset[] GetDefaultBrushImages=Asset[] "
              "GetAssetSources=string[] AssetPathInCorvane=string GetBuiltinMaterial=Asset GetTextureForImage=Asset "
              "MakeTextureForImage=Asset GetImageSupport=table CopyAssetToCorvane=Asset GetThumbnailForAsset=Asset "
              "GetAssetsChangeCounter=integer TypeInt=integer GetEnumValues=string[] GetKELuaBindings=table "
              "GetMemoryUsage=mem : table,cnt : table,type : table GetAssetsMemUsage=table GetGpuTextures=table "
              "ReloadGeometry= KEVV_InvalidateData= ToggleFullScreen=boolean GetVideoModes=table GetVSyncMode=number "
              "SetVSyncMode=boolean GetVideoMode=table SetVideoMode=boolean");
}

TEST_F(LuaRegStudioTest, ASecondRunOnTheSameStateThrows)
{
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    ke::studio::LuaReg_Studio(lua, true, false);
    try
    {
        ke::studio::LuaReg_Studio(lua, true, false);
        // FAIL records the failure and returns, so a run that throws nothing cannot pass silently.
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // Only the start of the text is compared, which leaves open which class is registered
        // first.
        EXPECT_THAT(error.what(), StartsWith("LuaBindClass: class already registered: "));
    }
}

TEST_F(LuaRegStudioTest, AnUntypedParameterStopsTheDocumentationCheck)
{
    ke::lua::State lua;
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaDocClass doc("Untyped");
    // The parameter is a bare name while the return has a type, so the parameter alone can cause
    // the refusal.
    doc.AddFunctions({{"F", {"value"}, {"int"}, ""}});
    // Adding and pushing happen outside the try block: both must accept the untyped parameter, and
    // only LuaDocEnd may throw.
    doc.PushToLua(lua);
    try
    {
        ke::LuaDocClass::LuaDocEnd();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Function parameter has no type");
    }
}
} // namespace
