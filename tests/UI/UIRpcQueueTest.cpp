// The UI's reset for the client's shutdown and closed connections: what it
// drops, and the start-up that a later Init gives again.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/UI/Input.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"
#include "UI/UIRpc.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/WidgetLuaFixture.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::ui::Window;
using ke::ui::WindowEventKind;

constexpr TVector2<float> kScreen{800, 600};
constexpr const char* kUIAtlasId = "03674e442574f2f91f8c4ecc170b8523";

// A data folder with the UI atlas ("solid", "framehl" and the three fonts'
// letters) and the window file "Shop" (a label "Hello", a server half), and
// a UI started from it.
class UIResetTest : public ke::test::WidgetLuaFixture
{
protected:
    // The window is built through the UI itself, saved to Shop.keWindow and deleted again, so the
    // Shop that the tests see is the one Init read from the file. The atlas and the script are
    // written first, because the window links the script as an asset and Init needs the atlas.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        WriteAtlas();
        WriteScript("Sdk/NewUI/Shop.lua", "return { serverRpc = true }");
        ui->mUIFolder = ProjectRoot() / "Sdk" / "NewUI";
        Window* shop = ui->AddWindow("Shop");
        shop->mLuaFile = ke::AssetLink(ke::Assets::GetAssetByPath(PathOf("Sdk/NewUI/Shop.lua")));
        Add<ke::ui::Label>(*shop, "hello")->SetText("Hello");
        ASSERT_TRUE(ui->SaveUI());
        ui->DeleteWindow(shop);
        // The saved file is announced to the asset database by hand; the Init below is then
        // expected to find it there.
        ASSERT_TRUE(ke::Assets::UpdateAssetByFile(PathOf("Sdk/NewUI/Shop.keWindow"), ke::AssetFileAdded));
        ui->Init(ProjectRoot());
        ASSERT_NE(ui->GetAtlas(), nullptr);
    }

    std::string PathOf(const std::string& relpath) const { return (ProjectRoot() / relpath).generic_string(); }

    // Makes 176 glyphs: the two named ones, and for each of three fonts the 58 codes from 'A' (65)
    // to 'z' (122), which include the six signs between 'Z' and 'a'. The letters get a nonzero
    // advance and size, since a label without them would have no width to compare.
    void WriteAtlas()
    {
        ke::ui::Atlas atlas;
        for (const char* name : {"solid", "framehl"})
        {
            ke::ui::UIGlyph& glyph = *atlas.AddGlyph();
            glyph.name = name;
            glyph.size = {4, 4};
        }
        for (const char* font : {"Inter", "InterB", "Game"})
            for (int c = 'A'; c <= 'z'; ++c)
            {
                ke::ui::UIGlyph& glyph = *atlas.AddGlyph();
                glyph.name = font;
                glyph.codePoint = c;
                glyph.advance = 10;
                glyph.size = {8, 28};
            }
        atlas.size = {256, 256};
        ke::XFile file;
        atlas.SaveXFile(file);
        const std::string path = PathOf("NewUI/uiatlas.keAtlas");
        std::filesystem::create_directories(ProjectRoot() / "NewUI");
        ASSERT_TRUE(file.SaveToFile(path));
        // The sidecar carries the atlas's id and type and is on disk before the atlas file is
        // announced to the database.
        const ke::AssetMeta meta("uiatlas.keAtlas", ke::Guid::ParseHexString(kUIAtlasId), ke::ui::kAtlasTypeId);
        ASSERT_TRUE(meta.SaveSidecar(path + ".zma", false, false));
        ASSERT_TRUE(ke::Assets::UpdateAssetByFile(path, ke::AssetFileAdded));
    }

    // Looks the window up anew on each call, because a reset or a reload replaces the object. A
    // reference kept from before would still mean the old window.
    Window& Shop() const
    {
        Window* shop = ui->FindWindowByName("Shop");
        EXPECT_NE(shop, nullptr);
        return *shop;
    }

    // The width the shop's label takes, shown and laid out.
    float HelloWidth()
    {
        // Update does the layout and also takes up the display scale, so mScale changes here and
        // not in Init.
        Window& shop = Shop();
        shop.SetVisible(true);
        ui->Update(kScreen);
        return shop.FindChildByName("hello")->mFrame.sizePx.x;
    }
};

// Puts the UI into many states at once, proves with ASSERTs that they were really entered, and
// then expects one Reset to clear them. Without the ASSERTs, a state that was never set would pass
// as cleared.
TEST_F(UIResetTest, ResetDropsEveryWindowStateQueueAndFont)
{
    Window& shop = Shop();
    // This reference keeps the window object alive past Reset, so that its mDestroyed flag can
    // still be read afterwards.
    const std::shared_ptr<ke::ui::Widget> firstShop = shop.mSharedPtr;
    shop.SetVisible(true);
    ui->RestartWindowScripts();
    ui->UpdateWindowScripts();
    ASSERT_TRUE(shop.mStarted);
    ui->AddWindow("Host");
    const std::shared_ptr<Window> host = ui->mWindows.back();
    ASSERT_NE(ui->AddSubWindowFromFile(shop, host.get()), nullptr);
    ui->QueueServerRpc({shop.mGuid, "Buy", ""});
    ui->ShowTooltip("text", "title");
    ui->StartDragNow(host.get(), ke::KEAny(), {ke::KEAny()});
    ui->StartColorPick(host.get());
    ui->SelectWidget(host.get());
    ui->BeginScrub({790, 300});
    ui->StartWindowMove(host, {1, 1});
    // These fields are written directly, without simulated input, and get values other than their
    // cleared ones, so that the checks below can tell a reset field from an untouched one.
    ui->mTouchFling = true;
    ui->mTouchScrollContainer = host;
    ui->mScrollDragX = ui->mScrollDragY = true;
    ui->mPressCaptured = ui->mDragArmed = true;
    ui->mDragStartInt = 7;
    ui->mDragRemainder = 0.5;
    ASSERT_NE(ui->GetTooltipWindow(), nullptr);
    ASSERT_NE(ui->GetDragTooltipWindow(), nullptr);
    ASSERT_FALSE(ui->mSubWindows.empty());
    ASSERT_TRUE(ui->IsDragging());
    ASSERT_TRUE(ui->IsMoving());

    ui->Reset();
    EXPECT_TRUE(firstShop->mDestroyed);
    EXPECT_TRUE(ui->mWindows.empty());
    EXPECT_TRUE(ui->mZOrder.empty());
    EXPECT_TRUE(ui->mSubWindows.empty());
    EXPECT_TRUE(ui->GetSelection().empty());
    EXPECT_EQ(ui->GetFocusedWindow(), nullptr);
    EXPECT_EQ(ui->GetTooltipWindow(), nullptr);
    EXPECT_EQ(ui->GetTooltipText(), nullptr);
    EXPECT_EQ(ui->GetTooltipTarget(), nullptr);
    EXPECT_EQ(ui->GetSliderBubble().window, nullptr);
    EXPECT_EQ(ui->GetDragTooltipWindow(), nullptr);
    EXPECT_EQ(ui->GetDragThumbPanel(), nullptr);
    EXPECT_EQ(ui->GetDragTitle(), nullptr);
    EXPECT_EQ(ui->GetDragSubtitle(), nullptr);
    for (const ke::ui::Widget* line : ui->GetDragLines())
        EXPECT_EQ(line, nullptr);
    EXPECT_EQ(ui->mColorPickTarget, nullptr);
    EXPECT_FALSE(ui->IsDragging());
    EXPECT_EQ(ui->GetDragSource(), nullptr);
    EXPECT_TRUE(ui->GetDragItems().empty());
    EXPECT_TRUE(ui->GetDragPayload().IsEmpty());
    EXPECT_FALSE(ui->IsScrubbing());
    // The mouse mode lives in the Input singleton and not in the UI, so emptying the UI's own
    // fields would not give it back.
    EXPECT_FALSE(ke::Input::Instance().GetRelativeMouseMode()) << "the pointer is the user's again";
    EXPECT_FALSE(ui->IsMoving());
    EXPECT_FALSE(ui->IsResizing());
    EXPECT_FALSE(ui->mTouchFling);
    EXPECT_FALSE(ui->IsTouchScrollTracking());
    EXPECT_EQ(ui->mTouchScrollContainer, nullptr);
    EXPECT_FALSE(ui->mScrollDragX || ui->mScrollDragY);
    EXPECT_FALSE(ui->mPressCaptured || ui->mDragArmed);
    EXPECT_EQ(ui->mDragStartInt, 0);
    EXPECT_EQ(ui->mDragRemainder, 0);
    // The shop's close record and open record included: they belonged to
    // the session that ended.
    EXPECT_TRUE(ui->TakeWindowEvents().empty());
    EXPECT_TRUE(ui->TakeServerRpcs().empty());
    EXPECT_EQ(ui->GetAtlas(), nullptr);
    EXPECT_EQ(ui->GetSolidGlyph(), nullptr);
    EXPECT_EQ(ui->GetFrameHighlightGlyph(), nullptr);
    EXPECT_EQ(ui->GetFontRegular(), nullptr);
    // The font set is reached through a free function, outside this UI object. If Reset dropped
    // only its own fonts, these pointers would be left dangling.
    EXPECT_EQ(ke::ui::GetUIFonts().regular, nullptr) << "no text lays out with a freed font";
    EXPECT_EQ(ke::ui::GetUIFonts().solid, nullptr);
    EXPECT_TRUE(ui->GetWindowAssets().empty());
}

// A reset UI started again reads the window files afresh, binds new fonts
// to the atlas and takes up the scale from its inputs as at the first start.
// A Lua reload that brings new window files loads the windows again and
// restarts no scripts: loading them runs their scripts.
TEST_F(UIResetTest, LoadedWindowsRunTheirScripts)
{
    // No RestartWindowScripts call comes before either check, so a valid mLuaObj can come only
    // from the load inside Init.
    EXPECT_TRUE(Shop().mLuaObj.Valid());
    ui->Reset();
    ui->Init(ProjectRoot());
    EXPECT_TRUE(Shop().mLuaObj.Valid());
}

// A Lua reload after new window files: every window goes and each file,
// changed or not, gives its window again.
TEST_F(UIResetTest, AWindowsReloadReadsTheUnchangedFilesAgain)
{
    // Held until the end of the test: while the old window is alive, a new one cannot be given its
    // address, so the unequal pointers below prove a new object.
    const std::shared_ptr<ke::ui::Widget> firstShop = Shop().mSharedPtr;
    ui->DestroyAllWindows();
    ui->LoadUI();
    ASSERT_EQ(ui->mWindows.size(), 1U);
    EXPECT_NE(ui->mWindows[0], firstShop);
    EXPECT_FALSE(ui->mWindows[0]->mDestroyed);
    EXPECT_EQ(ui->mWindows[0]->mName, "Shop");
    EXPECT_EQ(CountLogged("is not a window file"), 0U);
}

// A window script's own code may load the UI again while the UI loads
// it: the outer load goes on over the files it found, and every window is
// there once.
TEST_F(UIResetTest, AScriptThatLoadsTheUIAsItLoadsLeavesTheLoadSound)
{
    // A lambda passed as a Lua C function cannot capture, so it reaches the UI through this
    // static, which is set again on each run.
    static ke::ui::UI* target = nullptr;
    target = ui.get();
    lua_register(lua.state->Lua(), "Reload", [](lua_State*) -> int {
        target->LoadUI();
        return 0;
    });
    // The script clears armed before it calls Reload, so the inner load can run the same script
    // without starting yet another load.
    const std::string reload =
        WriteScript("Sdk/NewUI/Reload.lua", "if armed then armed = false Reload() end return {}");
    // Both windows share the script, so whichever is loaded first starts the inner load while the
    // other is still to come in the outer one.
    for (const char* name : {"Other", "Third"})
        ui->AddWindow(name)->mLuaFile = ke::AssetLink(ke::Assets::GetAssetByPath(reload));
    ASSERT_TRUE(ui->SaveUI());
    for (const char* file : {"Sdk/NewUI/Other.keWindow", "Sdk/NewUI/Third.keWindow"})
        ASSERT_TRUE(ke::Assets::UpdateAssetByFile(PathOf(file), ke::AssetFileAdded));
    ui->DestroyAllWindows();
    // Armed only now, after the linking and saving, so that no earlier run of the script uses up
    // the one nested load.
    Run("armed = true");
    ui->LoadUI();
    std::vector<std::string> names;
    for (const auto& window : ui->mWindows)
    {
        EXPECT_FALSE(window->mDestroyed);
        names.push_back(window->mName);
    }
    // Sorted because the load order is not under test. Comparing whole lists finds a missing
    // window as well as one that is there twice.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Other", "Shop", "Third"}));
}

TEST_F(UIResetTest, InitAfterResetGivesAWorkingUIAgain)
{
    // Set once, before the loop. That mScale reaches 1.05 again in each round shows that this
    // input outlives Reset, while mScale itself goes back to 1.
    ui->SetDisplayScale(1.5F);
    const float width = HelloWidth();
    ASSERT_GT(width, 0);
    EXPECT_FLOAT_EQ(ui->mScale, 1.05F);
    const std::shared_ptr<ke::ui::Widget> firstShop = Shop().mSharedPtr;

    // The second round resets a UI that was itself started after a reset, which the first round
    // does not cover.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ui->Reset();
        ui->Init(ProjectRoot());
        ui->RestartWindowScripts();
        EXPECT_EQ(CountLogged("Failed to get atlas resource for UI."), 0U);
        ASSERT_EQ(ui->mWindows.size(), 1U);
        EXPECT_NE(ui->mWindows[0], firstShop);
        EXPECT_FALSE(ui->mWindows[0]->mDestroyed);
        EXPECT_FALSE(ui->mWindows[0]->IsVisible());
        EXPECT_EQ(ui->mZOrder, (std::vector<Window*>{ui->mWindows[0].get()}));
        ASSERT_NE(ui->GetSolidGlyph(), nullptr);
        EXPECT_NE(ui->GetFrameHighlightGlyph(), nullptr);
        // The shared font set must point to the font made in this round, not to one that Reset
        // released.
        EXPECT_EQ(ke::ui::GetUIFonts().regular, ui->GetFontRegular().get());
        EXPECT_EQ(ui->mScale, 1);
        EXPECT_FLOAT_EQ(HelloWidth(), width);
        EXPECT_FLOAT_EQ(ui->mScale, 1.05F);

        // Taken after HelloWidth has shown the shop, which is hidden after Init. Other records may
        // be in the list too, so the check asks for any match and not for an exact list.
        const std::vector<ke::ui::WindowEventRecord> events = ui->TakeWindowEvents();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const ke::ui::WindowEventRecord& event) {
            return event.kind == WindowEventKind::Opened && event.window == ui->mWindows[0]->mGuid;
        })) << "the new shop announces itself";
    }
}
} // namespace
