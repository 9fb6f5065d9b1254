/*
 * Runs project scripts through their assets and checks when a compiled script is reused, what its
 * errors say and which files can be read as script text. Script() writes a file and fetches its
 * asset, and several tests then change asset->text in memory: a later success with bad text proves
 * that the cached compilation ran, a failure that the text was compiled anew. Errors are looked up
 * in session 0, where these calls record them. The last two tests cover DoScript and
 * ReadScriptText, which take text or a path instead of an asset.
 */
#include "Core/Script/LuaState.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/LuaStateFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::LuaResult;
using ke::test::LuaStateFixture;

class LuaScriptAssetTest : public LuaStateFixture
{
protected:
    // Needs no open state, so scripts can be written before Open(). A missing asset fails the test
    // but is still returned, as null.
    std::shared_ptr<ke::Asset> Script(const std::string& relpath, const std::string& text)
    {
        auto asset = ke::Assets::GetAssetByPath(WriteScript(relpath, text));
        EXPECT_TRUE(asset) << relpath;
        return asset;
    }
};

TEST_F(LuaScriptAssetTest, EachUseGetsAFreshTableFromOneCompilation)
{
    Open();
    // The global uses counts how often the body runs. It ends at 2 although the text is compiled
    // once, and since each run builds its own local table, opening the first door leaves the
    // second closed.
    auto asset = Script("objects/door.lua", "local door = {opened = false}\nuses = (uses or 0) + 1\nreturn door");
    ke::lua::Object first;
    ke::lua::Object second;
    ASSERT_TRUE(lua.DoFileAsset(asset.get(), first, "door"));
    // Compiled once: the cached wrapper no longer needs the text.
    asset->text = "this is not Lua";
    ASSERT_TRUE(lua.DoFileAsset(asset.get(), second, "door"));
    ASSERT_EQ(first.Type(), LUA_TTABLE);
    first.As<ke::lua::Table>().Set("opened", true);
    EXPECT_FALSE(second.As<ke::lua::Table>().Get<bool>("opened"));
    EXPECT_EQ(Eval<int>("return uses"), 2);
}

TEST_F(LuaScriptAssetTest, AByteOrderMarkRunsButDoesNotPrecompile)
{
    Open();
    // The three bytes at the front are the UTF-8 byte order mark. Precompiling refuses and logs
    // them, while running the asset accepts them, so a failed precompile does not mean that a
    // script cannot run.
    auto asset = Script("bom.lua", "\xEF\xBB\xBFreturn {marked = true}");
    EXPECT_FALSE(lua.PrecompileObjScript(asset.get()));
    EXPECT_TRUE(Logged("Error precompiling Lua script bom.lua - error: "));
    ke::lua::Object out;
    ASSERT_TRUE(lua.DoFileAsset(asset.get(), out, ""));
    EXPECT_TRUE(out.As<ke::lua::Table>().Get<bool>("marked"));
}

TEST_F(LuaScriptAssetTest, AScriptThatReturnsNoTableFailsSilentlyAndIsNotCached)
{
    Open();
    auto asset = Script("number.lua", "return 5");
    ke::lua::Object out;
    // The return value is the only sign of this failure: out stays empty, and neither the session
    // nor the log mentions the script.
    EXPECT_FALSE(lua.DoFileAsset(asset.get(), out, "number.lua"));
    EXPECT_FALSE(out.HasValue());
    EXPECT_TRUE(lua.GetErrorsBySessionId(0).empty());
    EXPECT_FALSE(Logged("number.lua"));
    // Not cached: the next use compiles the text again.
    asset->text = "return {}";
    EXPECT_TRUE(lua.DoFileAsset(asset.get(), out, "number.lua"));
}

TEST_F(LuaScriptAssetTest, ErrorsNameTheChunkAndTheLineOfTheFile)
{
    Open();
    auto broken = Script("objects/broken.lua", "local t = {}\nlocal x = = 1\nreturn t");
    ke::lua::Object out;
    EXPECT_FALSE(lua.DoFileAsset(broken.get(), out, ""));
    EXPECT_TRUE(SessionHasError(0, "objects/broken.lua\"]:2:"));

    auto raising = Script("objects/raising.lua", "local t = {}\nerror('cannot build')\nreturn t");
    EXPECT_FALSE(lua.DoFileAsset(raising.get(), out, ""));
    EXPECT_TRUE(SessionHasError(0, "objects/raising.lua\"]:2: cannot build"));

    // Without an asset only the name passed in can tell which script was meant.
    EXPECT_FALSE(lua.DoFileAsset(nullptr, out, "ghost.lua"));
    EXPECT_TRUE(SessionHasError(0, "Lua error, DoFile - null asset! file: ghost.lua"));
    // The flag alone makes the load fail, though the text is still in the asset.
    raising->deleted = true;
    EXPECT_FALSE(lua.DoFileAsset(raising.get(), out, ""));
    EXPECT_TRUE(SessionHasError(0, "Lua error, DoFile - failed to load asset: objects/raising.lua"));
}

TEST_F(LuaScriptAssetTest, PrecompileAllFillsTheCacheForEveryProjectScript)
{
    auto plain = Script("a.lua", "return {name = 'a'}");
    auto nested = Script("sub/b.lua", "return {name = 'b'}");
    // Would give a compile error if it were tried; its absence from the log shows that it is
    // passed over.
    Script("apiEmmyKelvora.lua", "---@class this is no Lua");
    // One script that does not compile is logged and must not keep the others out of the cache.
    Script("broken.lua", "return {");
    Open();
    lua.PrecompileAllScripts();
    EXPECT_TRUE(Logged("Error precompiling Lua script broken.lua - error: "));
    EXPECT_FALSE(Logged("apiEmmyKelvora"));

    // From here on only the cached compilations can give the right names.
    plain->text = "not Lua";
    nested->text = "not Lua";
    ke::lua::Object out;
    ASSERT_TRUE(lua.DoFileAsset(plain.get(), out, ""));
    EXPECT_EQ(out.As<ke::lua::Table>().Get<std::string>("name"), "a");
    ASSERT_TRUE(lua.DoFileAsset(nested.get(), out, ""));
    EXPECT_EQ(out.As<ke::lua::Table>().Get<std::string>("name"), "b");

    // A new state starts with an empty cache.
    lua.CloseLua();
    Open();
    // The text is still "not Lua", so without the old cache this has to fail.
    EXPECT_FALSE(lua.DoFileAsset(plain.get(), out, ""));
}

TEST_F(LuaScriptAssetTest, DoScriptGivesItsErrorThroughTheErrorText)
{
    std::string error;
    // Before Open() the call returns no values and explains itself in error.
    EXPECT_TRUE(lua.DoScript("return 1", error).values.empty());
    EXPECT_EQ(error, "Lua DoScript error, Lua state is not initialized!");

    Open();
    const LuaResult syntax = lua.DoScript("return +", error);
    // A script that does not compile still tests as true; the error text and the empty values tell
    // the failure.
    EXPECT_TRUE(syntax);
    EXPECT_TRUE(syntax.values.empty());
    EXPECT_THAT(error, HasSubstr("[string \"return +\"]:1:"));
    EXPECT_TRUE(SessionHasError(0, "[string \"return +\"]:1:"));

    const LuaResult fine = lua.DoScript("return 6 * 7", error);
    // A successful call empties error, so the text of the call before does not linger.
    EXPECT_EQ(error, "");
    EXPECT_EQ(fine.values.at(0).As<int>(), 42);
}

TEST_F(LuaScriptAssetTest, ReadScriptTextStaysInsideTheRoots)
{
    WriteScript("lib/util.lua", "-- project util");
    // A file beside the project folder, reachable only through a parent step.
    const ke::FilePath beside = ProjectRoot().parent_path() / "LuaScriptAssetTest-outside.lua";
    // The file has to exist: an empty result then shows that the path was refused, not that
    // nothing was there.
    ASSERT_TRUE(ke::FileStream::WriteFile(beside, "-- outside"));
    // Of the names tried below, "lib/../../x.lua" goes one folder down and two up, so it also
    // leaves the root. The length 14 keeps the NUL byte and the x after the 12 characters of
    // "lib/util.lua"; without it the string would end at the NUL and name the real file.
    const std::string besideName = "../" + beside.filename().string();
    Open();
    EXPECT_EQ(lua.ReadScriptText("lib/util.lua"), "-- project util");
    // A backslash separates folders just as a slash does.
    EXPECT_EQ(lua.ReadScriptText("lib\\util.lua"), "-- project util");
    // Found only below the system root, also in project mode.
    EXPECT_THAT(lua.ReadScriptText("ke/bootstrap.lua"), HasSubstr("Callbacks"));
    // A name that is no file name (a NUL byte, bytes that are not UTF-8)
    // reads nothing as well, instead of raising.
    for (const std::string& outside :
         {besideName, std::string("lib/../../x.lua"), std::string("/etc/hostname"), std::string("missing.lua"),
          std::string(""), std::string("lib/util.lua\0x", 14), std::string("lib/\xff.lua")})
        EXPECT_EQ(lua.ReadScriptText(outside), "") << outside;
    // Lies outside the project's temporary folder, so the test has to remove it itself.
    ke::FileSystem::Remove(beside);
}
} // namespace
