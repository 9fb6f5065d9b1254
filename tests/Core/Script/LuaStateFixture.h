#pragma once

// A Lua state opened the way both sides open theirs: the program's system
// scripts, a per-test project folder, both registered as asset sources.

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Script/LuaState.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace ke::test
{
class LuaStateFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        m_project = std::make_unique<TempDir>();
        asset::detail::ResetDatabase();
        Assets::AddSource(PathToUtf8(SystemRoot()), "System Scripts", false, false, true, true);
        Assets::AddSource(PathToUtf8(ProjectRoot()), "Project", false, false, true, true);
    }

    void TearDown() override
    {
        lua.CloseLua();
        asset::detail::ResetDatabase();
        m_project.reset();
        LoggerFixture::TearDown();
    }

    static FilePath SystemRoot() { return FilePath(KE_SYSTEM_SCRIPT_ROOT); }
    FilePath ProjectRoot() const { return m_project->Path(); }

    // OpenLua up to InitLua: the state stays in system script mode.
    void OpenSystemMode()
    {
        ASSERT_TRUE(lua.OpenLua(ProjectRoot(), SystemRoot()));
        ASSERT_TRUE(lua.InitLua());
    }

    // The whole opening order of a side, ending in project mode.
    void Open()
    {
        OpenSystemMode();
        ASSERT_TRUE(lua.DoFile("ke/bootstrap.lua"));
        lua.ExitSystemScriptMode();
    }

    // Writes a file below the project root through the asset database;
    // returns its absolute path.
    std::string WriteScript(const std::string& relpath, const std::string& text) const
    {
        const std::string path = (ProjectRoot() / relpath).generic_string();
        EXPECT_TRUE(Assets::SaveTextFile(path, text));
        return path;
    }

    // Runs Lua text that must succeed; returns its values.
    LuaResult Run(const std::string& code)
    {
        std::string error;
        LuaResult result = lua.DoScript(code, error);
        EXPECT_EQ(error, "") << code;
        return result;
    }

    template <typename T>
    T Eval(const std::string& code)
    {
        LuaResult result = Run(code);
        if (result.values.empty())
        {
            ADD_FAILURE() << "no value from: " << code;
            return T{};
        }
        return result.values.front().As<T>();
    }

    // The error text of Lua text that must fail.
    std::string RunError(const std::string& code)
    {
        std::string error;
        lua.DoScript(code, error);
        EXPECT_NE(error, "") << code;
        return error;
    }

    // Whether some error of the session contains the text.
    bool SessionHasError(uint64_t session, const std::string& text)
    {
        for (const std::string& error : lua.GetErrorsBySessionId(session))
            if (error.find(text) != std::string::npos)
                return true;
        return false;
    }

    LuaState lua{false, nullptr};

private:
    std::unique_ptr<TempDir> m_project;
};
} // namespace ke::test
