/*
 * Checks how the UI editor creates, extends and opens Lua scripts for windows and widgets. The
 * first two tests cover the plain text helpers that name a handler, judge an identifier, insert a
 * stub and find a line. The others call the "ui" members from Lua over a temporary folder tree,
 * with the editor replaced by a recorder, and then compare file texts, bound events, opened lines
 * and the log. The asset database is shared by all tests, so the fixture resets it before filling
 * it and again at the end.
 */
#include "UI/UIScriptFiles.h"

#include "Core/Asset/Assets.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"
#include "UI/UIEditorLua.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using ke::ui::WidgetEvent;
namespace fs = std::filesystem;
using ke::FilePath;

constexpr const char* kScript = "local self = {}\n"
                                "\n"
                                "function self:Init()\n"
                                "end\n"
                                "\n"
                                "return self\n";

TEST(UIScriptFilesText, HandlerNamesFollowTheEventAndTheWidgetName)
{
    struct Case
    {
        const char* widget;
        WidgetEvent event;
        const char* name;
        const char* params;
    };
    // A leading "w" is dropped when something follows it, so "wOk" with OnPress gives "Press" +
    // "Ok", while a lone "w" stays. Events without a prefix of their own, such as OnValueCommit,
    // give the bare name. The parameters depend on the event alone.
    const Case cases[] = {
        {"wOk", WidgetEvent::OnPress, "PressOk", "(w)"},
        {"w", WidgetEvent::OnPress, "Pressw", "(w)"},
        {"", WidgetEvent::OnPress, "PressUnnamedWidget", "(w)"},
        {"Ok", WidgetEvent::OnPress, "PressOk", "(w)"},
        {"wOk", WidgetEvent::OnValueCommit, "Ok", "(w)"},
        {"wOk", WidgetEvent::OnRightPress, "Ok", "(w)"},
        {"wVal", WidgetEvent::OnValueChange, "SetVal", "(w, value)"},
        {"wMap", WidgetEvent::OnMouseMove, "MouseMoveMap", "(w, pos)"},
        {"wBin", WidgetEvent::OnDragEnd, "DragEndBin", "(w, var)"},
        {"wBin", WidgetEvent::None, "Bin", "(w)"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ke::ui::GeneratedHandlerName(c.widget, c.event), c.name) << c.widget;
        EXPECT_EQ(ke::ui::HandlerParameters(c.event), c.params) << c.name;
    }
    for (const char* name : {"PressOk", "_x1", "Set_2"})
        EXPECT_TRUE(ke::ui::IsLuaIdentifier(name)) << name;
    // A handler name is put into the script text as it is, so a name with a line break would add
    // code of its own. "end" has the right letters but is a Lua keyword, and the last name has a
    // letter outside ASCII.
    for (const char* name : {"", "x()\nos.exit()", "1x", "a b", "end", "a.b", "a:b", "x\xc3\xa9"})
        EXPECT_FALSE(ke::ui::IsLuaIdentifier(name)) << name;
}

TEST(UIScriptFilesText, StubsGoBeforeTheLastReturnSelf)
{
    // "return self" occurs twice here, and only the last one counts; the text before it stays as
    // it was. The missing line break at the end must not stop the match.
    std::string text = "return self -- first\nreturn self";
    ASSERT_TRUE(ke::ui::InsertHandlerStub(text, "PressOk", "(w)"));
    EXPECT_EQ(text, "return self -- first\nfunction self:PressOk(w)\n\nend\n\nreturn self");
    // Without a "return self" there is no place for the stub: the function reports false and
    // leaves the text alone.
    std::string none = "return {}";
    EXPECT_FALSE(ke::ui::InsertHandlerStub(none, "PressOk", "(w)"));
    EXPECT_EQ(none, "return {}");
    // Lines count from 1, and -1 means not found. The match may lie inside a word, as "cond" does
    // in "second".
    EXPECT_EQ(ke::ui::FindLineContaining("a\nb\nfunction self:X(\n", "function self:X("), 3);
    EXPECT_EQ(ke::ui::FindLineContaining("a\nb", "c"), -1);
    EXPECT_EQ(ke::ui::FindLineContaining("first\nsecond\n", "cond"), 2);
    EXPECT_EQ(ke::ui::FindLineContaining("", "cond"), -1);
    EXPECT_EQ(ke::ui::FindLineContaining("", ""), 1);
}

// A data folder whose UI folder is an asset source holding the window
// template, a window script "Win.lua" linked to the fixture's window (named
// "Win", with a button "wOk"), and the script template. The editor calls
// are recorded, and the manager is bound as the Lua global "ui" with the
// tool members.
class UIScriptFilesTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        // Assets and sources left by an earlier test would otherwise still be found by the lookups
        // below.
        ke::asset::detail::ResetDatabase();
        uiFolder = dataFolder / "Sdk" / "NewUI";
        ASSERT_TRUE(ke::FileStream::WriteFile(uiFolder / "Win.lua", kScript));
        // The two templates differ in their comment, "-- window" or "-- script", so the text of a
        // new file shows which of them it was copied from.
        ASSERT_TRUE(ke::FileStream::WriteFile(uiFolder / "New Window Template.lua",
                                               "local self = {} -- window\nreturn self\n"));
        ASSERT_TRUE(ke::FileStream::WriteFile(uiFolder / "Existing.lua", kScript));
        ASSERT_TRUE(ke::FileStream::WriteFile(dataFolder / "LuaSys" / "Template for Script.lua",
                                              "local self = {}\n\n-- script\nreturn self\n"));
        ASSERT_TRUE(ke::FileStream::WriteFile(corvaneFolder / "Scripts" / "game.lua", kScript));
        // The files are written before their folders are added as sources, because Win.lua is
        // looked up as an asset below without being registered singly.
        ASSERT_NE(ke::Assets::AddSource(ke::PathToUtf8(uiFolder), "New UI", false, false, false, true), nullptr);
        ASSERT_NE(ke::Assets::AddSource(ke::PathToUtf8(corvaneFolder), ke::kCorvaneClientSource, false, false,
                                        false, true),
                  nullptr);
        ui->mUIFolder = uiFolder;
        // Records the file and line of each request in place of starting an editor, so a test can
        // also show that nothing was opened.
        ui->mOpenInEditor = [this](const FilePath& file, int32_t line) {
            opened.emplace_back(ke::PathToUtf8(file), line);
            return true;
        };
        ui->mWindows.push_back(window);
        window->mName = "Win";
        window->mLuaFile = ke::AssetLink(ke::Assets::GetAssetByFileName(ke::PathToUtf8(uiFolder), "Win.lua"));
        ASSERT_NE(window->mLuaFile.GetAsset(), nullptr);
        ok = window->AddByType(ke::ui::kButtonTypeId, nullptr, false, true);
        ok->mName = "wOk";
        const ke::lua::StateView state(lua.state->Lua());
        // The class and its members are bound before the pointer is pushed, so that Lua calls such
        // as ui:OpenLuaFile find them on its type.
        auto type = LuaRegisterTypedClass<ke::ui::UI>(state, "UITools");
        ke::ui::BindUIEditorMembers(type);
        ke::lua::Push(lua.state->Lua(), ui.get());
        lua_setglobal(lua.state->Lua(), "ui");
        state.Set("w", ok->GetSelfIntoLuaObj(lua.state->Lua()));
        state.Set("win", window->GetSelfIntoLuaObj(lua.state->Lua()));
    }

    void TearDown() override
    {
        // The database lets go of the assets while their files still exist; the temporary folder
        // goes only later, with the fixture's members.
        ke::asset::detail::ResetDatabase();
        WidgetLuaFixture::TearDown();
    }

    std::string Script() const { return ke::test::ReadFile(uiFolder / "Win.lua"); }
    std::string ScriptPath() const { return ke::PathToUtf8(uiFolder / "Win.lua"); }
    std::pair<std::string, int32_t> Opened(int32_t line) const { return {ScriptPath(), line}; }

    // Declared before the two folders because their initialisers use it, and members are
    // initialised in the order of declaration.
    ke::test::TempDir root;
    FilePath dataFolder = root.Path() / "data";
    FilePath corvaneFolder = root.Path() / "corvane";
    FilePath uiFolder;
    // Not owned here: the button belongs to the fixture's window.
    ke::ui::Widget* ok = nullptr;
    std::vector<std::pair<std::string, int32_t>> opened;
};

TEST_F(UIScriptFilesTest, AMissingHandlerIsWrittenOnceAndOpenedAtItsBody)
{
    // An empty name asks for the generated one. For "wOk" and OnPress that is PressOk, which is
    // written as a stub, bound to the button's event and opened at its body.
    Run("ui:OpenLuaFileAtWidgetFunction(w, '', 'OnPress')");
    const std::string written = Script();
    EXPECT_EQ(written, "local self = {}\n\nfunction self:Init()\nend\n\n"
                       "function self:PressOk(w)\n\nend\n\nreturn self\n");
    // luac with -p only parses the file, which proves that the script with the stub in it is still
    // valid Lua.
    EXPECT_TRUE(ke::test::RunTool("luac5.4 -p " + ke::test::ShellQuote(ScriptPath())));
    ASSERT_EQ(ok->mEvents.size(), 1U);
    EXPECT_EQ(ok->mEvents[0].function, "PressOk");
    EXPECT_EQ(opened, (std::vector{Opened(7)}));

    Run("ui:OpenLuaFileAtWidgetFunction(w, '', 'OnPress')");
    EXPECT_EQ(Script(), written) << "nothing written the second time";
    EXPECT_EQ(opened.back(), Opened(7));

    // A given name is neither prefixed nor bound, but still gets its stub.
    Run("ui:OpenLuaFileAtWidgetFunction(w, 'Custom', 'OnValueChange')");
    EXPECT_NE(Script().find("function self:Custom(w, value)\n\nend\n\nreturn self"), std::string::npos);
    EXPECT_EQ(ok->mEvents.size(), 1U);
}

TEST_F(UIScriptFilesTest, AnExistingHeaderOrNoReturnSelfWritesNothing)
{
    std::string text;
    for (int i = 1; i < 12; ++i)
        text += "-- line " + std::to_string(i) + "\n";
    text += "function self:PressOk(w)\n  print('hi')\nend\nreturn self\n";
    ASSERT_TRUE(ke::FileStream::WriteFile(uiFolder / "Win.lua", text));
    Run("ui:OpenLuaFileAtWidgetFunction(w, '', 'OnPress')");
    EXPECT_EQ(Script(), text);
    EXPECT_EQ(opened.back(), Opened(13));

    // With no "return self" there is nowhere to put the stub, yet the file is still opened. The
    // line is 0, which fits one line past the -1 of a header that was not found.
    ASSERT_TRUE(ke::FileStream::WriteFile(uiFolder / "Win.lua", "return {}\n"));
    Run("ui:OpenLuaFileAtWidgetFunction(w, 'Other', 'OnPress')");
    EXPECT_EQ(Script(), "return {}\n");
    EXPECT_EQ(opened.back(), Opened(0));
}

TEST_F(UIScriptFilesTest, HostileOrInvalidCallsChangeNoFile)
{
    auto* loose = window->AddByType(ke::ui::kButtonTypeId, nullptr, false, true);
    // The name of a widget can hold anything, so the generated handler name has to pass the same
    // identifier check as a given one.
    loose->mName = "w x()\nos.exit()";
    const ke::lua::StateView state(lua.state->Lua());
    state.Set("loose", loose->GetSelfIntoLuaObj(lua.state->Lua()));
    // A panel without a parent has no window to take a script from. The window "Bare" below does
    // exist but has no script linked, which is a separate error.
    auto free = std::make_shared<ke::ui::Panel>(nullptr);
    free->mSharedPtr = free;
    state.Set("free", free->GetSelfIntoLuaObj(lua.state->Lua()));
    auto* scriptless = ui->AddWindow("Bare");
    state.Set("bare", scriptless->GetSelfIntoLuaObj(lua.state->Lua()));

    struct Case
    {
        const char* script;
        std::string error;
    };
    // The doubled backslash leaves \n for Lua to read, so the name that arrives holds a real line
    // break.
    const Case cases[] = {
        {"ui:OpenLuaFileAtWidgetFunction(nil, '', 'OnPress')", "UI::OpenLuaFile: invalid widget"},
        {"ui:OpenLuaFileAtWidgetFunction(free, '', 'OnPress')", "UI::OpenLuaFile: widget has no window"},
        {"ui:OpenLuaFileAtWidgetFunction(bare, '', 'OnPress')", "UI::OpenLuaFile: window has no lua file"},
        {"ui:OpenLuaFileAtWidgetFunction(w, 'x()\\nos.exit()', 'OnPress')", "UI::OpenLuaFile: invalid function name"},
        {"ui:OpenLuaFileAtWidgetFunction(loose, '', 'OnPress')", "UI::OpenLuaFile: invalid function name"},
        {"ui:OpenLuaFileAtWidgetFunction(w, '', 'OnPush')", "Widget:SetEvent: invalid event type"},
        {"ui:OpenWindowLuaFile(nil, true)", "UI::OpenLuaFile: must specify window"},
        {"ui:AutoCreateLuaFileForWindow(nil)", "UI::AutoCreateLuaFileForWindow: must specify window"},
    };
    for (const Case& c : cases)
        EXPECT_NE(RunError(c.script).find(c.error), std::string::npos) << c.script << ": " << RunError(c.script);
    // Checked after all the calls together: none may have written to the script, bound an event or
    // opened a file before its error was raised.
    EXPECT_EQ(Script(), kScript);
    EXPECT_TRUE(ok->mEvents.empty());
    EXPECT_TRUE(loose->mEvents.empty());
    EXPECT_TRUE(opened.empty());
    // The panel is in no window, so no window's end would take it along.
    Destroy(*free);

    // The link to the asset remains while the file is gone. The call has to report this and must
    // not make the file anew.
    fs::remove(uiFolder / "Win.lua");
    EXPECT_NE(RunError("ui:OpenLuaFileAtWidgetFunction(w, '', 'OnPress')")
                  .find("UI::OpenLuaFile: lua file not found: " + ScriptPath()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(uiFolder / "Win.lua"));

    // Window names that are no plain file names create and open nothing.
    for (const char* name : {"../x", "a/b"})
    {
        // "../x" would land beside the UI folder and "a/b" in a folder below it. Neither call
        // raises an error; each logs a line instead, so two names and two calls give the four
        // lines counted below.
        scriptless->mName = name;
        Run("ui:OpenWindowLuaFile(bare, true) ui:AutoCreateLuaFileForWindow(bare)");
    }
    EXPECT_FALSE(fs::exists(uiFolder.parent_path() / "x.lua"));
    EXPECT_FALSE(fs::exists(uiFolder / "a"));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(CountLogged("cannot be a file name"), 4U);
}

TEST_F(UIScriptFilesTest, WindowFilesComeFromTheTemplates)
{
    auto* fresh = ui->AddWindow("Fresh");
    auto* unnamed = ui->AddWindow("");
    const ke::lua::StateView state(lua.state->Lua());
    state.Set("fresh", fresh->GetSelfIntoLuaObj(lua.state->Lua()));
    state.Set("unnamed", unnamed->GetSelfIntoLuaObj(lua.state->Lua()));

    // A window without a name gets no file even when creating is allowed, and a missing file is
    // not made when it is not allowed.
    Run("ui:OpenWindowLuaFile(unnamed, true) ui:OpenWindowLuaFile(fresh, false)");
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(uiFolder / "Fresh.lua"));
    // This call copies the script template and not the window template, which
    // AutoCreateLuaFileForWindow uses further down.
    Run("ui:OpenWindowLuaFile(fresh, true)");
    EXPECT_EQ(ke::test::ReadFile(uiFolder / "Fresh.lua"), "local self = {}\n\n-- script\nreturn self\n");
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int32_t>>{{ke::PathToUtf8(uiFolder / "Fresh.lua"), 3}}));
    EXPECT_EQ(fresh->mLuaFile.GetAsset(), nullptr) << "opening links nothing";
    Run("ui:OpenWindowLuaFile(win, false)");
    EXPECT_EQ(opened.back(), Opened(3));

    // Linking: an existing "<name>.lua" as it is, else a copy of the window
    // template.
    auto* existing = ui->AddWindow("Existing");
    auto* made = ui->AddWindow("Made");
    state.Set("existing", existing->GetSelfIntoLuaObj(lua.state->Lua()));
    state.Set("made", made->GetSelfIntoLuaObj(lua.state->Lua()));
    // The window "win" already has a script, so the call must leave its link alone, as the last
    // check of this test confirms.
    Run("ui:AutoCreateLuaFileForWindow(existing) ui:AutoCreateLuaFileForWindow(made) "
        "ui:AutoCreateLuaFileForWindow(win)");
    ASSERT_NE(existing->mLuaFile.GetAsset(), nullptr);
    EXPECT_EQ(ke::test::ReadFile(existing->mLuaFile.GetAsset()->filepath), kScript);
    ASSERT_NE(made->mLuaFile.GetAsset(), nullptr);
    EXPECT_EQ(ke::test::ReadFile(uiFolder / "Made.lua"), "local self = {} -- window\nreturn self\n");
    // A linked file is the window's script from then on.
    EXPECT_TRUE(existing->mLuaObj.Valid());
    EXPECT_TRUE(made->mLuaObj.Valid());
    EXPECT_EQ(window->mLuaFile.GetAsset()->filepath, ke::PathToUtf8(uiFolder / "Win.lua"));
}

TEST_F(UIScriptFilesTest, OpenLuaFileFindsAssetsOrAnExistingFile)
{
    // The path is relative and is found through the second asset source, so nothing is logged.
    Run("ui:OpenLuaFile('Scripts/game.lua', 4)");
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int32_t>>{
                          {ke::PathToUtf8(corvaneFolder / "Scripts" / "game.lua"), 4}}));
    EXPECT_EQ(CountLogged("Error opening Lua file"), 0U);

    // The full path does not match as an asset, which costs one log line, but the file is on disk
    // and is opened all the same.
    Run("ui:OpenLuaFile('" + ScriptPath() + "', 2)");
    EXPECT_EQ(opened.back(), Opened(2));
    EXPECT_EQ(CountLogged("Error opening Lua file: file not found: " + ScriptPath()), 1U);

    Run("ui:OpenLuaFile('nowhere.lua', 1)");
    // Still the two files opened before: a name that is neither an asset nor a file opens nothing.
    EXPECT_EQ(opened.size(), 2U);
    // Logged before and after the file check; the log folds the repeat.
    EXPECT_GE(CountLogged("Error opening Lua file: file not found: nowhere.lua"), 1U);
    // A line number with a fraction raises a Lua error and is not cut down to 1.
    EXPECT_NE(RunError("ui:OpenLuaFile('x.lua', 1.5)"), "");
}
} // namespace
