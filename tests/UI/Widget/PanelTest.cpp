/*
 * Exercises a container panel: its optional scroll bars, texture, background colour and glyph, and
 * the saving of all of these. The fixture puts a panel with one label into a window and exposes
 * both to Lua, so scripts make the changes and C++ checks inspect the frames behind them. The
 * scroll object exists only while a scroll flag is on, and the texture object appears only once
 * something needs it, so many tests check what happens before, during and after their lifetime. No
 * test waits for a real layout; sizes and scroll limits are set by hand where they matter.
 */
#include "UI/Widget/Panel.h"

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using ke::ui::Panel;
using ke::ui::UISizeType;
using ke::ui::UITextureScaleMode;

// A window with the panel "pnl" holding the label "lbl" (Lua globals).
class PanelTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        // The panel belongs to the window and the label to the panel, so removing the panel from
        // the window takes both away.
        panel = static_cast<Panel*>(window->AddByType(303, nullptr, false, true));
        label = panel->AddByType(307, nullptr, false, true);
        Expose("pnl", *panel);
        Expose("lbl", *label);
    }

    void Expose(const char* name, ke::ui::Widget& widget)
    {
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set(name, widget.GetSelfIntoLuaObj(L));
    }

    // As the layout would leave it: a view of 100 px over 500 px of content.
    void LayOutTallContent()
    {
        // Scrolling must be switched on first, because that creates mScroll, which is written to
        // below. The limit is the content height less the view: 500 - 100 = 400.
        Run("pnl.scrollY = true");
        panel->mFrame.sizePx.y = 100;
        panel->mScroll->maxScroll.y = 400;
    }

    void SetAsset(const char* global, const std::string& file)
    {
        // The size is read before the new element is added, so the first asset gets 1 in its id,
        // the second 2, and no two are equal. The vector keeps the assets alive and lets tests
        // compare ids by index.
        assets.push_back(std::make_shared<ke::Asset>(file, file, ke::Guid{assets.size() + 1, 7}, file));
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set(global, ke::lua::MakeReference(L, assets.back()));
    }

    // The tree form, every node flagged for loading as a file load flags it.
    static XNode Saved(Panel& widget)
    {
        XNode node;
        node.Clear(false);
        widget.XSer(node);
        // Every node needs the flag, since the saved tree also holds the panel's label and other
        // nested nodes.
        const auto flag = [](XNode& n, const auto& self) -> void {
            n.loading = true;
            for (auto& child : n.children)
                self(*child, self);
        };
        flag(node, flag);
        return node;
    }

    Panel* panel = nullptr;
    ke::ui::Widget* label = nullptr;
    std::vector<std::shared_ptr<ke::Asset>> assets;
};

TEST_F(PanelTest, ANewPanelIsAnEmptyContainer)
{
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetTypeId(), 303);
    EXPECT_EQ(panel->mFrame.sizeTypeX, UISizeType::Percent);
    EXPECT_EQ(panel->mFrame.sizeTypeY, UISizeType::ByContent);
    // Without scroll bars children sit directly in the panel's own frame; with them, they go into
    // the scroll object's content frame instead.
    EXPECT_EQ(panel->GetChildFrame(), &panel->mFrame);
    EXPECT_FALSE(panel->mBgFrame);
    EXPECT_EQ(panel->mTexture, nullptr);
    EXPECT_EQ(panel->mScroll, nullptr);
    // The trailing space is the separator before an empty glyph name.
    EXPECT_EQ(Eval<std::string>("return pnl.textureScaleMode .. ' ' .. pnl.glyphScaleMode .. ' ' .. pnl.glyph"),
              "Stretch Fit ");
    EXPECT_EQ(panel->GetDefaultRounding(ke::ui::GetConfig()), ke::ui::GetConfig().roundingPanel);
}

TEST_F(PanelTest, ScrollBarsComeAndGoWithTheFlags)
{
    Run("pnl.scrollPosY = 50");
    EXPECT_EQ(Eval<double>("return pnl.scrollPosY"), 0) << "no bars, no offset";
    LayOutTallContent();
    ASSERT_NE(panel->mScroll, nullptr);
    EXPECT_EQ(panel->GetChildFrame(), panel->mScroll->content);
    EXPECT_EQ(Eval<double>("return pnl.scrollSpaceY"), 400);
    // A NaN offset would hide the content for good: it counts as 0.
    for (const auto& [set, expected] : {std::pair<std::string, double>{"150", 150.0}, {"900", 400.0}, {"-20", 0.0},
                                        {"200", 200.0}, {"0/0", 0.0}, {"math.huge", 400.0}})
    {
        Run("pnl.scrollPosY = " + set);
        EXPECT_EQ(Eval<double>("return pnl.scrollPosY"), expected) << set;
    }
    // Switching off the only active axis deletes the scroll object, and the offset reads 0 from
    // then on.
    Run("pnl.scrollY = false");
    EXPECT_EQ(panel->mScroll, nullptr);
    EXPECT_EQ(Eval<double>("return pnl.scrollPosY"), 0);
    // This property sets both axes at once. It has no single value to return, so reading it is an
    // error.
    Run("pnl.scroll = true");
    EXPECT_TRUE(panel->mScrollX && panel->mScrollY);
    EXPECT_NE(RunError("return pnl.scroll").find("write-only"), std::string::npos);
}

TEST_F(PanelTest, SwitchingScrollingOffLetsGoOfTheBars)
{
    const size_t before = panel->mFrame.subFrames.size();
    for (int i = 0; i < 20; ++i)
        Run("pnl.scrollY = true pnl.scrollY = false");
    // The frames are counted only after an update, which allows their removal to be put off until
    // then. Twenty rounds make even one leaked frame per switch show up.
    ui->Update({800, 600});
    EXPECT_EQ(panel->mFrame.subFrames.size(), before);

    // A hovered or dragged thumb is no longer the UI's frame once it goes.
    Run("pnl.scrollY = true");
    // Hover, focus and drag each tie the UI to the thumb. All three must be released when the
    // thumb's frame goes, or the UI would keep a pointer to a deleted frame. The hovered widget
    // stays, since the panel itself still exists.
    ui->SetHovered(panel, panel->mScroll->thumbY);
    ui->SetFocus(panel, panel->mScroll->thumbY);
    panel->OnPressStart(panel->mScroll->thumbY, {1, 1}, 1);
    ASSERT_TRUE(ui->mScrollDragY);
    Run("pnl.scrollY = false");
    EXPECT_EQ(ui->mHoveredFrame, nullptr);
    EXPECT_EQ(ui->GetFocusedFrame(), nullptr);
    EXPECT_FALSE(ui->mScrollDragY);
    EXPECT_EQ(ui->mHoveredWidget, panel);
}

TEST_F(PanelTest, AHoveredThumbLightsUp)
{
    // This call comes before any bars exist, so the hover handler has to cope with a null mScroll.
    panel->OnSubFrameHover(&panel->mFrame);
    LayOutTallContent();
    ke::ui::UIFrame* thumb = panel->mScroll->thumbY;
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    panel->OnSubFrameHover(thumb);
    EXPECT_EQ(thumb->glyphColor, config.buttonBgHover);
    panel->OnSubFrameHoverEnd(thumb);
    EXPECT_EQ(thumb->glyphColor, config.buttonBgNormal);
}

TEST_F(PanelTest, ScrollYToWidgetCentresAWidgetOutsideTheView)
{
    LayOutTallContent();
    // The label spans 40 to 60, inside the view of 0 to 100, so nothing moves.
    label->mFrame.sizePx.y = 20;
    label->mFrame.localPos.y = 40;
    Run("pnl:ScrollYToWidget(lbl)");
    EXPECT_EQ(panel->GetScrollPosY(), 0) << "already visible";
    // The label's centre is at 300 + 10 = 310, and taking off half the view, 50, gives an offset
    // of 260.
    label->mFrame.localPos.y = 300;
    Run("pnl:ScrollYToWidget(lbl)");
    EXPECT_EQ(panel->GetScrollPosY(), 260);
    // Positions are relative to the scrolled view, so a label at 480 in the content is at 220 once
    // the offset is 260. Centring it would need 220 + 10 - 50 + 260 = 440, which is clamped to
    // 400.
    label->mFrame.localPos.y = 480 - 260; // near the end: clamped to the range
    Run("pnl:ScrollYToWidget(lbl)");
    EXPECT_EQ(panel->GetScrollPosY(), 400);
    Run("pnl:ScrollYToWidget(5)");
    EXPECT_NE(RunError("pnl:ScrollYToWidget({})").find("Panel::ScrollYToWidget: invalid widget"), std::string::npos);
}

TEST_F(PanelTest, TexturesAcceptOnlyTextureAssets)
{
    // The two assets differ only in id and file name, so the name is what marks one as a texture
    // and the other not.
    SetAsset("rock", "rock.keTexture");
    SetAsset("song", "song.ogg");
    Run("pnl.texture = rock");
    ASSERT_NE(panel->mTexture, nullptr);
    EXPECT_EQ(panel->mTexture->texture.id, assets[0]->id);
    EXPECT_NE(RunError("pnl.texture = song").find("Panel::SetTexture - specified asset is not a texture"),
              std::string::npos);
    EXPECT_EQ(panel->mTexture->texture.id, assets[0]->id) << "a refused asset keeps the texture";
    // Assigning nil clears the reference but keeps the object, so the scale mode set next still
    // has a place to go.
    Run("pnl.texture = nil");
    EXPECT_EQ(Eval<bool>("return pnl.texture == nil"), true);
    EXPECT_NE(panel->mTexture, nullptr) << "the texture object stays";

    Run("pnl.textureScaleMode = 'FrameStretch'");
    EXPECT_EQ(panel->mTexture->scaleMode, UITextureScaleMode::FrameStretch);
    // Mode names are case-sensitive: "Fit" is valid, "fit" is not.
    for (const char* script : {"pnl.textureScaleMode = 'fit'", "pnl.glyphScaleMode = 'Sideways'"})
        EXPECT_NE(RunError(script).find("invalid mode"), std::string::npos) << script;
    EXPECT_NE(RunError("pnl.textureScaleMode = 'fit'").find("Panel::SetTextureScaleMode - invalid mode: fit"),
              std::string::npos);
}

TEST_F(PanelTest, TextureColourTintsTheBackgroundWhileOneIsShown)
{
    // While the background frame is on, the colour goes straight to that frame and no texture
    // object is made. Nothing stores it, so RefreshStyle puts the configured panel colour back.
    panel->SetBgFrame(true);
    Run("pnl.textureColor = Color(1, 0, 0, 1)");
    EXPECT_EQ(panel->mFrame.glyphColor, (ke::Colori{255, 0, 0, 255}));
    EXPECT_EQ(Eval<double>("local c = pnl.textureColor return c.r + c.a"), 0) << "no texture object";
    panel->RefreshStyle();
    EXPECT_EQ(panel->mFrame.glyphColor, ke::ui::GetConfig().panelBg);

    // With the background off, setting a colour creates the texture object if needed and stores
    // the colour there.
    panel->SetBgFrame(false);
    Run("pnl.textureColor = Color(0, 1, 0, 1)");
    ASSERT_NE(panel->mTexture, nullptr);
    EXPECT_EQ(panel->mTexture->color, (ke::Colori{0, 255, 0, 255}));

    // Components outside 0..1 are held at the ends, not wrapped round the
    // byte (1.5 would tint at 127).
    Run("pnl.textureColor = Color(1.5, -0.5, 0.5, 2)");
    EXPECT_EQ(panel->mTexture->color, (ke::Colori{255, 0, 128, 255}));
    panel->SetBgFrame(true);
    Run("pnl.textureColor = Color(-1, 3, 0, 1)");
    EXPECT_EQ(panel->mFrame.glyphColor, (ke::Colori{0, 255, 0, 255}));
}

TEST_F(PanelTest, SavedFormsKeepEveryField)
{
    SetAsset("rock", "rock.keTexture");
    Run("pnl.scrollX = true pnl.glyph = 'frame' pnl.glyphScaleMode = 'FitWidth' pnl.textureScaleMode = 'Fit' "
        "pnl.texture = rock");
    // A failed ASSERT in here leaves only the lambda, not the test, so the remaining forms are
    // still checked. The asset id is compared because the loaded panel has a texture object of its
    // own.
    const auto expectSame = [&](const Panel& loaded) {
        EXPECT_TRUE(loaded.mScrollX);
        EXPECT_FALSE(loaded.mScrollY);
        EXPECT_NE(loaded.mScroll, nullptr);
        EXPECT_EQ(loaded.mGlyph, "frame");
        EXPECT_EQ(loaded.mFrame.glyphName, "frame");
        EXPECT_EQ(loaded.mGlyphScaleMode, UITextureScaleMode::FitWidth);
        ASSERT_NE(loaded.mTexture, nullptr);
        EXPECT_EQ(loaded.mTexture->texture.id, assets[0]->id);
        EXPECT_EQ(loaded.mTextureScaleMode, UITextureScaleMode::Fit);
        ASSERT_EQ(loaded.mChildren.size(), 1U);
    };
    ke::XFile file;
    panel->Save(file);
    auto* binary = static_cast<Panel*>(window->AddByType(303, nullptr, false, true));
    binary->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    SCOPED_TRACE("binary");
    expectSame(*binary);

    XNode node = Saved(*panel);
    // This key holds the glyph's scale mode, not the texture's, and stores it by name.
    EXPECT_EQ(node.FindChild("ScaleMode")->value.GetText(), "FitWidth");
    auto* tree = static_cast<Panel*>(window->AddByType(303, nullptr, false, true));
    tree->XSer(node);
    expectSame(*tree);

    // A panel with default settings writes none of these keys, so their absence on loading must
    // mean the defaults.
    XNode plain = Saved(*static_cast<Panel*>(window->AddByType(303, nullptr, false, true)));
    for (const char* key : {"ScrollX", "ScrollY", "GlyphName", "ScaleMode", "HasTexture", "Texture"})
        EXPECT_EQ(plain.FindChild(key), nullptr) << key;

    // With the background frame on, the panel's glyph stays over its fill.
    Run("pnl.bgFrame = true pnl.glyph = 'rock'");
    ASSERT_EQ(panel->mFrame.glyphName, "rock");
    ke::XFile withBg;
    panel->Save(withBg);
    auto* filled = static_cast<Panel*>(window->AddByType(303, nullptr, false, true));
    filled->Load(withBg);
    // Reapplying the style after loading could overwrite the frame's glyph with the background
    // fill; the panel's own glyph has to win.
    filled->ApplyTextStyle();
    EXPECT_EQ(filled->mFrame.glyphName, "rock");

    // A version-1 record has no glyph: the defaults stay.
    ke::XFile base;
    // The old record is built by hand: a version 1 header, three flags, then the plain widget
    // part. The second flag comes back as mScrollY.
    ke::ui::Widget().Widget::Save(base);
    ke::XFile old;
    old.SaveTypeVer(303, 1);
    old.WriteBool(false);
    old.WriteBool(true);
    old.WriteBool(false);
    old.data += base.data;
    auto* fromOld = static_cast<Panel*>(window->AddByType(303, nullptr, false, true));
    fromOld->Load(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_TRUE(fromOld->mScrollY);
    EXPECT_EQ(fromOld->mGlyph, "");
    EXPECT_EQ(fromOld->mGlyphScaleMode, UITextureScaleMode::Fit);
}

TEST_F(PanelTest, EveryMemberOfADestroyedPanelRefuses)
{
    window->RemoveChild(panel);
    // Reading "scroll" fails even on a live panel, with a different message, so the destroyed
    // check must come before the write-only error.
    for (const char* member : {"scrollX", "scrollY", "scrollPosY", "scrollSpaceY", "textureColor", "texture",
                               "textureScaleMode", "borders", "glyph", "glyphScaleMode", "scroll"})
    {
        EXPECT_NE(RunError(std::string("return pnl.") + member).find("Object is destroyed"), std::string::npos)
            << member;
    }
    for (const char* script : {"pnl.scroll = true", "pnl.glyph = 'x'", "pnl.borders = 'l'", "pnl:ScrollYToWidget(lbl)"})
        EXPECT_NE(RunError(script).find("Object is destroyed"), std::string::npos) << script;
}
} // namespace
