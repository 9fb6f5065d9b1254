/*
 * Checks that a separator is a thin, full-width line that takes its colour and spacing from the
 * style configuration, and that its saved forms carry the plain widget's fields. The fixture nests
 * it in a panel inside a window registered with the UI, so style reloads and layout reach it
 * through its parents. Style tests change ui->mConfig and then trigger a reload or a whole UI
 * update before they read the frame. Save tests write one separator and load the result into
 * others in the same panel.
 */
#include "UI/Widget/Separator.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::ui::Separator;
using ke::ui::UISizeType;

constexpr TVector2<float> kScreen{800, 600};

// A shown window holding a panel with the separator "sep" (a Lua global).
class SeparatorTest : public ke::test::WidgetLuaFixture
{
protected:
    // The window must be in ui->mWindows for ui->Update to lay out the panel and its separators.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        panel = Add<ke::test::LuaTestPanel>(*window, "panel");
        separator = static_cast<Separator*>(panel->AddByType(ke::ui::kSeparatorTypeId, nullptr, false, true));
        separator->mName = "sep";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("sep", separator->GetSelfIntoLuaObj(L));
    }

    ke::test::LuaTestPanel* panel = nullptr;
    Separator* separator = nullptr;
};

TEST_F(SeparatorTest, ALineAcrossTheParentInTheBorderColour)
{
    ASSERT_NE(separator, nullptr);
    const ke::ui::UIFrame& frame = separator->mFrame;
    // The size mixes units: 100 is a percentage of the parent's width and 1 is a height in units,
    // as the two size types below show.
    EXPECT_EQ(frame.size, (TVector2<float>{100, 1}));
    EXPECT_EQ(frame.sizeTypeX, UISizeType::Percent);
    EXPECT_EQ(frame.sizeTypeY, UISizeType::Units);
    EXPECT_TRUE(frame.endLine);
    // The line is drawn by the frame's own glyph, tinted with the border colour, and not by a
    // background.
    EXPECT_FALSE(separator->GetBgFrame());
    EXPECT_EQ(frame.glyphName, "solid");
    EXPECT_EQ(frame.glyphColor, ke::ui::GetConfig().inputBorder);
    EXPECT_EQ(Eval<std::string>("return sep.type"), "Separator");

    // A style reload recolours it.
    const ke::Colori border{10, 200, 30, 255};
    ui->mConfig.inputBorder = border;
    // The refresh starts at the window, so it has to pass down through the panel to reach the
    // separator.
    window->RefreshStyle();
    EXPECT_EQ(frame.glyphColor, border);
}

TEST_F(SeparatorTest, ItsSpacingFollowsTheSeparatorMarginUnlessOverridden)
{
    ui->mConfig.marginSeparator = {2, 7};
    // mScaledConfig is derived from mConfig and the scale, so it is rebuilt by hand after the
    // margin changes and before the layout runs.
    ui->mScaledConfig.ScaleFrom(ui->mScale, ui->mConfig);
    auto* fixed = static_cast<Separator*>(panel->AddByType(ke::ui::kSeparatorTypeId, nullptr, false, true));
    // The Override mode makes this margin win over the style's, so the two separators differ in
    // nothing but their margins.
    fixed->mFrame.SetMarginWithMode({4, 4}, ke::ui::UIPropertyMode::Override);
    ui->Update(kScreen);
    using ke::ui::UI;
    EXPECT_EQ(separator->mFrame.marginPx, (TVector2<float>{UI::UnitsToPx(2), UI::UnitsToPx(7)}));
    EXPECT_EQ(separator->mFrame.paddingPx, (TVector2<float>{0, 0}));
    EXPECT_EQ(fixed->mFrame.marginPx, (TVector2<float>{UI::UnitsToPx(4), UI::UnitsToPx(4)}));
    // Each line loses its margin on both sides: 2 * 4 = 8 units for the fixed one and 2 * 2 = 4
    // for the styled one, so the styled line is 4 units wider.
    EXPECT_EQ(separator->mFrame.sizePx.x - fixed->mFrame.sizePx.x, 2 * (UI::UnitsToPx(4) - UI::UnitsToPx(2)))
        << "both span the parent's content less their own margins";
}

TEST_F(SeparatorTest, SavedFormsHoldOnlyTheWidgetFields)
{
    separator->mTooltip = "rows";
    ke::XFile file;
    separator->Save(file);
    EXPECT_EQ(file.data.substr(0, 4), std::string("\x4e\x01\x01\x00", 4)) << "tag 334, version 1";
    auto* binary = static_cast<Separator*>(panel->AddByType(ke::ui::kSeparatorTypeId, nullptr, false, true));
    binary->Load(file);
    // Nothing may be left over: unread bytes would be taken for the start of the next record in a
    // larger file.
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(binary->mTooltip, "rows");

    // Version 0 loads; version 2 and another tag are refused.
    std::string old = file.data;
    // Byte 2 is the low byte of the version, after the two bytes of the tag. Each variant is a
    // changed copy of the whole record, read from its start through its own XFile.
    old[2] = 0;
    ke::XFile oldFile(old.data(), old.size());
    EXPECT_NO_THROW(binary->Load(oldFile));
    std::string newer = file.data;
    newer[2] = 2;
    ke::XFile newerFile(newer.data(), newer.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { binary->Load(newerFile); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string other = file.data;
    // This raises the tag's low byte by one, giving 335 with a valid version, so the type check
    // alone must refuse it.
    other[0] = 0x4f;
    ke::XFile otherFile(other.data(), other.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { binary->Load(otherFile); }),
              "XFile: LoadTypeVer: Serializable type mismatch.");

    XNode node;
    node.Clear(false);
    separator->XSer(node);
    // XSer serves both directions, and this flag turns the node just written into a source to read
    // from.
    node.loading = true;
    auto* tree = static_cast<Separator*>(panel->AddByType(ke::ui::kSeparatorTypeId, nullptr, false, true));
    tree->XSer(node);
    EXPECT_EQ(tree->mTooltip, "rows");
    // The glyph set at creation must survive reading the widget's fields.
    EXPECT_EQ(tree->mFrame.glyphName, "solid");
}
} // namespace
