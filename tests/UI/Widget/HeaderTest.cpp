/*
 * Presses, hovers and scripts a collapsible Header and checks its collapsed flag, arrow, bar
 * colour and content visibility. Clicks are simulated by changing the UI's hovered frame between
 * the start and the end of a press, because the header decides from both whether to toggle. Ctrl
 * comes from the process-wide Input object and counts as held only after an injected key has been
 * routed through a frame. Three sibling headers are created so that a Ctrl click has something to
 * spread to.
 */
#include "UI/Widget/Header.h"

#include "Core/File/XFile.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
using ke::ui::Header;

// A window with three sibling headers; the first is the Lua global "hd".
class HeaderTest : public ke::test::WidgetLuaFixture
{
protected:
    // All three go into the same window, which is what makes them siblings. Only the first can be
    // reached from Lua.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        for (Header*& header : headers)
            header = static_cast<Header*>(window->AddByType(304, nullptr, false, true));
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("hd", headers[0]->GetSelfIntoLuaObj(L));
    }

    // One input frame with what was injected.
    static void RunFrame(ke::Input& input)
    {
        // Injecting alone is not enough: the queued events have to be fetched and processed before
        // the key state shows them. The loop runs until the queue is empty.
        input.BeginFrame();
        input.BeginRouting();
        while (ke::InputEventRecord* record = input.NextEvent())
            input.ProcessEvent(record->event);
    }

    // A press that starts over `from` and ends over `to` (null: elsewhere).
    void Click(Header& header, const ke::ui::UIFrame* from, const ke::ui::UIFrame* to)
    {
        // The hovered frame is set before each half of the press and cleared at the end, so no
        // frame stays hovered for the next step.
        ui->mHoveredFrame = from;
        header.PressStart(nullptr, {0, 0}, 1);
        ui->mHoveredFrame = to;
        header.Press(nullptr, {0, 0});
        ui->mHoveredFrame = nullptr;
    }

    std::array<Header*, 3> headers{};
};

TEST_F(HeaderTest, ANewHeaderIsExpanded)
{
    Header& header = *headers[0];
    EXPECT_EQ(header.GetTypeId(), 304);
    EXPECT_EQ(header.GetTitle()->GetText(), "Header");
    EXPECT_EQ(header.GetArrow()->glyphName, "arrow down");
    EXPECT_TRUE(header.mFrame.endLine);
    // One assignment changes both visible signs of the state: the content is hidden and the arrow
    // points right.
    Run("hd.collapsed = true");
    EXPECT_FALSE(header.GetChildFrame()->visible);
    EXPECT_EQ(header.GetArrow()->glyphName, "arrow right");
}

TEST_F(HeaderTest, OnlyAPressThatStartsAndEndsOnTheBarToggles)
{
    Header& header = *headers[0];
    Click(header, header.GetBar(), nullptr);
    EXPECT_FALSE(header.mCollapsed) << "ended off the bar";
    Click(header, nullptr, header.GetBar());
    EXPECT_FALSE(header.mCollapsed) << "started off the bar";
    // Title and arrow count as parts of the bar, so a press may start on one and end on the other.
    Click(header, header.GetTitle(), header.GetArrow());
    EXPECT_TRUE(header.mCollapsed);
    EXPECT_FALSE(headers[1]->mCollapsed) << "no Ctrl: the siblings stay";
}

TEST_F(HeaderTest, TheBarLightsUpWhileThePointerIsOverItsParts)
{
    Header& header = *headers[0];
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    for (ke::ui::UIFrame* part : {header.GetBar(), header.GetArrow(), header.GetTitle()})
    {
        // Each part is entered and left in turn, and all three must light the same bar frame and
        // reset it.
        header.OnSubFrameHover(part);
        EXPECT_EQ(header.GetBar()->glyphColor, config.buttonBgHover);
        header.OnSubFrameHoverEnd(part);
        EXPECT_EQ(header.GetBar()->glyphColor, config.buttonBgNormal);
    }
    header.OnSubFrameHover(header.GetChildFrame());
    EXPECT_EQ(header.GetBar()->glyphColor, config.buttonBgNormal) << "the content is no part of the bar";
}

TEST_F(HeaderTest, ACtrlClickGivesEverySiblingTheNewState)
{
    ke::Input& input = ke::Input::Instance();
    input.InjectKey("Left Ctrl", true);
    RunFrame(input);
    ASSERT_TRUE(input.Key(ke::Input::kLeftCtrl));
    // The siblings take over the clicked header's new state: the first click collapses all three
    // and the second expands them again.
    Click(*headers[0], headers[0]->GetBar(), headers[0]->GetBar());
    for (const Header* header : headers)
        EXPECT_TRUE(header->mCollapsed);
    Click(*headers[0], headers[0]->GetBar(), headers[0]->GetBar());
    for (const Header* header : headers)
        EXPECT_FALSE(header->mCollapsed);
}

TEST_F(HeaderTest, SavedFormsKeepTitleAndState)
{
    Header& header = *headers[0];
    Run("hd.text = '' hd.collapsed = true");
    ke::XFile file;
    header.Save(file);
    // The target starts expanded with the title "Header", so both the empty title and the
    // collapsed state must come from the data.
    headers[1]->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(headers[1]->GetTitle()->GetText(), "") << "an empty title stays empty";
    EXPECT_TRUE(headers[1]->mCollapsed);
    EXPECT_FALSE(headers[1]->GetChildFrame()->visible);

    XNode node;
    node.Clear(false);
    header.XSer(node);
    node.loading = true;
    // An empty title writes no "Text" key. On loading, the missing key must then give an empty
    // title and not the initial "Header".
    EXPECT_EQ(node.FindChild("Text"), nullptr);
    headers[2]->XSer(node);
    EXPECT_TRUE(headers[2]->mCollapsed);
    EXPECT_EQ(headers[2]->GetTitle()->GetText(), "");
}

TEST_F(HeaderTest, EveryMemberOfADestroyedHeaderRefuses)
{
    // "hd" remains a Lua global after the removal, so reads and writes of both properties have to
    // raise an error.
    window->RemoveChild(headers[0]);
    for (const char* script : {"return hd.text", "return hd.collapsed", "hd.text = 'x'", "hd.collapsed = true"})
        EXPECT_NE(RunError(script).find("Object is destroyed"), std::string::npos) << script;
}
} // namespace
