// Client:WriteToScreen's labels: what each call form queues, how the late
// update shows them through the label window's widgets, how they age and
// what a reload keeps.

#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/Client/ClientFixture.h"
#include "UI/UI.h"
#include "UI/UIText.h"
#include "UI/Widget/Label.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::studio::ScreenLabel;

// Runs Client:WriteToScreen from Lua and checks the queue it fills and the window that LateUpdate
// builds from it. A call only queues a label. LateUpdate gives each queued label a widget at the
// same index and then ages the queue, so a label of time 0 is visible after the update but already
// gone from the queue. The frame times come from a shared clock that the tests set by hand, which
// makes the ageing exact.
class ClientScreenLabelsTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        StartClient();
        // Window, viewport and render size are all 800 x 600, so the expected positions can be
        // worked out from one pair of numbers.
        client->SetScreenSizes(800, 600, 800, 600, 800, 600);
        SetFrameTime(0.25, 0.25, 1.0);
    }

    void TearDown() override
    {
        // The clock is shared by the whole program; without the reset, the times set here would
        // carry over into later tests.
        ke::FrameBudget::Get().Reset();
        ClientFixture::TearDown();
    }

    // Labels age by deltaTime, or by realDeltaTime while timeScale is 0.
    static void SetFrameTime(double deltaTime, double realDeltaTime, double timeScale)
    {
        ke::FrameBudget& clock = ke::FrameBudget::Get();
        clock.deltaTime = deltaTime;
        clock.realDeltaTime = realDeltaTime;
        clock.timeScale = timeScale;
    }

    // Asks the client again on each call, because the window can be closed and replaced between
    // two updates.
    ke::ui::Window& LabelWindow()
    {
        ke::ui::Window* window = client->GetScreenLabelWindow();
        EXPECT_NE(window, nullptr);
        return *window;
    }

    // The cast relies on the label window having only Label children. The index is the label's
    // place in the queue at the last update.
    ke::ui::Label& LabelWidget(size_t index)
    {
        return static_cast<ke::ui::Label&>(*LabelWindow().mChildren.at(index));
    }
};

TEST_F(ClientScreenLabelsTest, EachCallFormQueuesItsFieldsAndTheDefaultsForTheRest)
{
    struct Case
    {
        const char* call;
        ScreenLabel expected;
    };
    // The last three parameters are the fields a shorter call may leave out. A call that stops
    // after the size gets a black outline, time 0 and an outline width of 3.
    const auto label = [](float size, ke::Colorf outline, float time, float outlineWidth) {
        ScreenLabel l;
        l.text = "hi";
        l.pos = {0.25f, 0.75f};
        l.anchor = {0.0f, 1.0f};
        l.color = {1.0f, 0.0f, 0.0f, 1.0f};
        l.size = size;
        l.outlineColor = outline;
        l.time = time;
        l.outlineWidth = outlineWidth;
        return l;
    };
    const ke::Colorf black{0, 0, 0, 1};
    const ke::Colorf green{0, 1, 0, 0.5f};
    const std::string head = "Client:WriteToScreen('hi', Vec2(0.25, 0.75), ";
    const std::vector<Case> cases{
        {"Vec2(0, 1), Color(1, 0, 0, 1), 2)", label(2, black, 0, 3)},
        {"Vec2(0, 1), Color(1, 0, 0, 1), 2, Color(0, 1, 0, 0.5))", label(2, green, 0, 3)},
        {"Vec2(0, 1), Color(1, 0, 0, 1), 2, Color(0, 1, 0, 0.5), 4)", label(2, green, 4, 3)},
        {"Vec2(0, 1), Color(1, 0, 0, 1), 2, Color(0, 1, 0, 0.5), 4, 7)", label(2, green, 4, 7)},
        {"{anchor = Vec2(0, 1), color = Color(1, 0, 0, 1), size = 2, outlineColor = Color(0, 1, 0, 0.5), "
         "time = 4, outlineWidth = 7})",
         label(2, green, 4, 7)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(Run(head + c.call), "");
        // No update runs in this test, so the last entry is the label just queued. The reference
        // is used only until the next call, which may move the list.
        const ScreenLabel& got = client->GetScreenLabels().back();
        EXPECT_EQ(got.text, c.expected.text);
        EXPECT_EQ(got.pos, c.expected.pos);
        EXPECT_EQ(got.anchor, c.expected.anchor);
        EXPECT_EQ(got.color, c.expected.color);
        EXPECT_EQ(got.size, c.expected.size);
        EXPECT_EQ(got.outlineColor, c.expected.outlineColor);
        EXPECT_EQ(got.time, c.expected.time);
        EXPECT_EQ(got.outlineWidth, c.expected.outlineWidth);
        EXPECT_EQ(got.shadowColor.a, 0.0f);
    }

    // Wrong kinds in the table fall back to the defaults.
    ASSERT_EQ(Run(head + "{anchor = 3, color = 5, size = 'big', time = {}, outlineColor = true})"), "");
    const ScreenLabel& fallback = client->GetScreenLabels().back();
    EXPECT_EQ(fallback.anchor, (TVector2<float>{0.5f, 0.5f}));
    EXPECT_EQ(fallback.color, (ke::Colorf{1, 1, 1, 1}));
    EXPECT_EQ(fallback.outlineColor, black);
    EXPECT_EQ(fallback.size, 1.0f);
    EXPECT_EQ(fallback.time, 0.0f);
    // The position has no default: leaving it out is an error. Run returns the error's text, or an
    // empty string on success.
    EXPECT_NE(Run("Client:WriteToScreen('hi')"), "");
}

TEST_F(ClientScreenLabelsTest, TheWindowExistsWithoutLabelsAndALabelIsPlacedAndStyledInTheView)
{
    client->LateUpdate();
    ke::ui::Window& window = LabelWindow();
    EXPECT_EQ(window.mName, "__screen_labels");
    EXPECT_TRUE(window.IsVisible());
    EXPECT_TRUE(window.mChildren.empty());
    EXPECT_TRUE(window.mStayOnBottom);
    EXPECT_TRUE(window.mNoInput);
    EXPECT_FALSE(window.mSave);
    EXPECT_EQ(client->GetUI()->mZOrder.front(), &window);
    // Nothing of the window itself is drawn.
    window.BuildMesh();
    EXPECT_TRUE(window.mDrawList->indices.empty());

    // Centred, then at the bottom-right corner anchored there.
    ASSERT_EQ(Run("Client:WriteToScreen('HELLO', Vec2(0.5, 0.5), Vec2(0.5, 0.5), Color(1, 0.5, 0, 1), 0)"), "");
    ASSERT_EQ(Run("Client:WriteToScreen('corner', Vec2(1, 1), Vec2(1, 1), Color(0, 0, 1, 1), 10, "
                  "Color(0, 0, 0, 0))"),
              "");
    client->LateUpdate();
    ASSERT_EQ(window.mChildren.size(), 2u);
    // Text grows with the height of the view: 600 / 2160 is about 0.278, and a label of size 0
    // gets the font size k / s.
    const float k = 600.0f / 2160.0f;
    // Sizes and positions are UI units.
    const float s = client->GetUI()->mScale;

    ke::ui::Label& centred = LabelWidget(0);
    EXPECT_EQ(centred.mFrame.text->text, "HELLO");
    // The line is 20 * k, about 5.56 pixels high. Half of that above the middle at 300 puts the
    // top edge at about 297.2 pixels, divided by s for UI units. The x is 0 because the widget
    // spans the full width and the text alignment does the horizontal placing.
    EXPECT_EQ(centred.mFrame.pos, (TVector2<float>{0.0f, (300.0f - 20.0f * k * 0.5f) / s}));
    EXPECT_FLOAT_EQ(centred.mFrame.size.x, 800.0f / s);
    EXPECT_EQ(centred.mFrame.sizeTypeY, ke::ui::UISizeType::ByContent);
    EXPECT_EQ(centred.GetTextAlign(), (TVector2<float>{0.5f, 0.5f}));
    // The colour is cut, not rounded: 0.5 * 255 is 127.5 and gives 127.
    EXPECT_EQ(centred.GetTextColor(), (ke::Colori{255, 127, 0, 255}));
    EXPECT_FLOAT_EQ(centred.GetFontSize(), k / s);
    EXPECT_EQ(centred.GetFontName(), "game");
    EXPECT_TRUE(centred.mFrame.text->outline);
    EXPECT_EQ(centred.mFrame.text->outlineWidth, 3.0f);
    EXPECT_FALSE(centred.mFrame.text->shadow);
    EXPECT_FALSE(centred.mSave);
    // The layout spans the whole window's width.
    EXPECT_NEAR(centred.mFrame.rect[0], 0.0f, 0.01f);
    EXPECT_NEAR(centred.mFrame.rect[2], 800.0f, 0.01f);

    ke::ui::Label& corner = LabelWidget(1);
    // Size 10 gives 1 + 0.3 * 10 = 4, four times the font of size 0. Anchored at its bottom, the
    // text is moved up by its whole height, 20 * 4 * k or about 22.2 pixels, so its top edge is at
    // about 577.8.
    const float q = 1.0f + 0.3f * 10.0f;
    EXPECT_EQ(corner.mFrame.pos, (TVector2<float>{0.0f, (600.0f - 20.0f * q * k) / s}));
    EXPECT_FLOAT_EQ(corner.GetFontSize(), q * k / s);
    // An outline colour with alpha 0 turns the outline off.
    EXPECT_FALSE(corner.mFrame.text->outline);
}

TEST_F(ClientScreenLabelsTest, LabelsAgeByFrameTimeAndSurplusWidgetsGo)
{
    // Only l1 gets a time, 0.4 s; l2 and l3 have 0.
    ASSERT_EQ(Run("for i = 1, 3 do Client:WriteToScreen('l' .. i, Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, "
                  "Color(0, 0, 0, 1), i == 1 and 0.4 or 0) end"),
              "");
    // A frame of no time keeps even the labels of time 0.
    SetFrameTime(0.0, 0.0, 1.0);
    client->LateUpdate();
    EXPECT_EQ(client->GetScreenLabels().size(), 3u);
    SetFrameTime(0.25, 0.25, 1.0);
    // All three are shown in this frame and aged afterwards: l1 has 0.4 - 0.25 = 0.15 s left, l2
    // and l3 are dropped. So the window has three widgets while the queue has one label.
    client->LateUpdate();
    EXPECT_EQ(LabelWindow().mChildren.size(), 3u);
    ASSERT_EQ(client->GetScreenLabels().size(), 1u);
    EXPECT_EQ(client->GetScreenLabels()[0].text, "l1");
    // Holding the old widget keeps its address from being used again, so the comparison below
    // really tells a new widget from the old one.
    std::shared_ptr<ke::ui::Widget> kept = LabelWindow().mChildren[0];

    // A label widget that something else deleted is made anew.
    client->GetUI()->DeleteWidget(kept.get());
    client->LateUpdate();
    ASSERT_EQ(LabelWindow().mChildren.size(), 1u);
    EXPECT_NE(LabelWindow().mChildren[0], kept);
    EXPECT_EQ(LabelWidget(0).mFrame.text->text, "l1");
    // The 0.15 s left were less than the frame's 0.25 s, so this was the last showing of l1.
    EXPECT_TRUE(client->GetScreenLabels().empty());

    // While the game's time stands still, labels expire by real time.
    ASSERT_EQ(Run("Client:WriteToScreen('t', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(0, 0, 0, 1), 1)"),
              "");
    // With a time scale of 0, the real 0.6 s count: the label's 1 s falls to 0.4 and then below 0,
    // so it goes after the second update.
    SetFrameTime(0.0, 0.6, 0.0);
    client->LateUpdate();
    EXPECT_EQ(client->GetScreenLabels().size(), 1u);
    client->LateUpdate();
    EXPECT_TRUE(client->GetScreenLabels().empty());
}

TEST_F(ClientScreenLabelsTest, ALabelWithATimeOfNaNIsShownOnceLikeTimeZero)
{
    // In Lua 0/0 is NaN, and every ordered comparison with NaN is false. A rule that removes a
    // label once its time is at or below 0 would therefore keep this one for ever; NaN has to
    // count as run out.
    ASSERT_EQ(Run("Client:WriteToScreen('n', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(0, 0, 0, 1), 0/0)"),
              "");
    ASSERT_EQ(Run("Client:WriteToScreen('t', Vec2(0, 0), {time = 0/0})"), "");
    client->LateUpdate();
    EXPECT_EQ(LabelWindow().mChildren.size(), 2u);
    EXPECT_TRUE(client->GetScreenLabels().empty());
}

// The queue is outside the Lua state's memory cap: a loop cannot fill it
// past its bound, and a refused call leaves the queue as it was.
TEST_F(ClientScreenLabelsTest, AFullQueueRefusesTheNextLabelWithAnError)
{
    const size_t limit = ke::studio::Client::kMaxScreenLabels;
    // No update runs in this test, so nothing leaves the queue and the loop fills it exactly to
    // its limit.
    ASSERT_EQ(Run("for i = 1, " + std::to_string(limit) +
                  " do Client:WriteToScreen('x', Vec2(0, 0), {time = 1e30}) end"),
              "");
    EXPECT_EQ(client->GetScreenLabels().size(), limit);
    // The table form and the positional form must both meet the limit.
    for (const char* call : {"Client:WriteToScreen('x', Vec2(0, 0), {})",
                             "Client:WriteToScreen('x', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0)"})
    {
        SCOPED_TRACE(call);
        EXPECT_NE(Run(call).find("Client:WriteToScreen: too many labels queued (at most " + std::to_string(limit) +
                                 ")"),
                  std::string::npos);
        EXPECT_EQ(client->GetScreenLabels().size(), limit);
    }
}

// A property's value can run Lua inside the update (here a metatable's
// __index read by the "fill" property) and queue labels there, which moves
// the list: the update shows the labels it matched and the new ones next.
TEST_F(ClientScreenLabelsTest, LabelsQueuedByLuaRunningInsideTheUpdateWaitForTheNextOne)
{
    // The table given as fill is empty, so each read of a field in it goes to __index, which
    // queues one more label.
    ASSERT_EQ(Run(R"(
        local fill = setmetatable({}, {__index = function()
            Client:WriteToScreen('more', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0)
        end})
        Client:WriteToScreen('first', Vec2(0, 0), {time = 1, fill = fill}))"),
              "");
    client->LateUpdate();
    EXPECT_EQ(LabelWindow().mChildren.size(), 1u);
    // Less one for the first label, which has a time of 1 and is still queued. The test counts how
    // many labels the update added instead of assuming how often __index runs.
    const size_t inside = client->GetScreenLabels().size() - 1;
    ASSERT_GT(inside, 0u);
    ASSERT_EQ(Run("Client:WriteToScreen('last', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0)"), "");
    client->LateUpdate();
    // The first label, those queued during the previous update, and the last one. Labels queued
    // while this update runs have no widget yet.
    ASSERT_EQ(LabelWindow().mChildren.size(), 1u + inside + 1u);
    EXPECT_EQ(LabelWidget(1).mFrame.text->text, "more");
    EXPECT_EQ(LabelWidget(inside + 1).mFrame.text->text, "last");
}

TEST_F(ClientScreenLabelsTest, TablePropertiesReachTheWidgetAndABadOneIsLoggedEachFrame)
{
    ASSERT_EQ(Run("Client:WriteToScreen('x', Vec2(0.5, 0.5), {time = 1, multiLine = true, labelType = 'odd', "
                  "[7] = 'skipped'})"),
              "");
    client->LateUpdate();
    EXPECT_TRUE(LabelWidget(0).mFrame.text->multiLine);
    EXPECT_EQ(CountLogged("Client::WriteToScreen: bad property 'labelType': "), 1u);
    // The logger drops a line that repeats the one just before it: another
    // line between the frames lets the second frame's through.
    KE_LOG_INFO("next frame");
    client->LateUpdate();
    EXPECT_EQ(CountLogged("Client::WriteToScreen: bad property 'labelType': "), 2u);
    // The time belongs to the label and is no widget property, so the update must not try to set
    // it on the widget.
    EXPECT_FALSE(Logged("bad property 'time'"));
}

TEST_F(ClientScreenLabelsTest, AReloadKeepsTheLabelsWithoutTheirTablesAndAClosedWindowIsMadeAnew)
{
    ASSERT_EQ(Run("Client:WriteToScreen('kept', Vec2(0.5, 0.5), {time = 5, labelType = 'odd'})"), "");
    client->LateUpdate();
    // A script hides the window: the next update shows it again.
    ASSERT_EQ(Run("for _, w in ipairs(UI:GetWindows()) do if w.name == '__screen_labels' then w.visible = false end "
                  "end"),
              "");
    ASSERT_FALSE(LabelWindow().IsVisible());
    client->LateUpdate();
    EXPECT_TRUE(LabelWindow().IsVisible());
    // The complaints so far. The number has to stay the same after the reload, because the table
    // with the bad value is gone by then.
    const size_t bad = CountLogged("bad property 'labelType'");

    client->SetLuaReloadRequested(true);
    client->ReloadClientLua();
    ASSERT_EQ(client->GetScreenLabels().size(), 1u);
    // The table lives in Lua, so only the plain fields, such as text and time, come through a
    // reload.
    EXPECT_FALSE(client->GetScreenLabels()[0].properties.HasValue());
    client->LateUpdate();
    EXPECT_EQ(LabelWidget(0).mFrame.text->text, "kept");
    EXPECT_EQ(CountLogged("bad property 'labelType'"), bad);

    // A reload that rebuilds the windows closes the label window.
    const std::shared_ptr<ke::ui::Widget> before = LabelWindow().mSharedPtr;
    client->GetUI()->DestroyAllWindows();
    client->LateUpdate();
    // The old window is still held by before, so its address cannot be used again and a different
    // pointer means a new window.
    EXPECT_NE(client->GetScreenLabelWindow(), before.get());
    // Four updates of 0.25 s have used up 1 of the label's 5 seconds, so it is still queued and
    // fills the new window.
    EXPECT_EQ(LabelWindow().mChildren.size(), 1u);
    EXPECT_EQ(client->GetUI()->FindWindowByName("__screen_labels"), &LabelWindow());
}
} // namespace
