/*
 * Tests a Slider as a value control, as a set of laid-out frames and as a saved record, along with
 * the bubble in which the UI shows a pressed slider's value. The base fixture gives the slider a
 * fixed 200 x 20 rectangle, so pointer positions turn into values by simple arithmetic. Presses
 * and moves change the value and fire the Lua handler, while assignments from Lua clamp and update
 * the frames silently. The bubble belongs to the UI and advances once per update, so its tests use
 * a second fixture with a clock of their own. The save tests pass the fields through the binary
 * and the tree form.
 */
#include "UI/Widget/Slider.h"

#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using ke::ui::Slider;

// A window with the slider "s" (a Lua global), laid out at scale 1 as a
// 200 x 20 pixel rectangle from (0, 0); OnValueChange appends to "trace".
class SliderTest : public ke::test::WidgetLuaFixture
{
protected:
    // The handler writes into the Lua table "trace", which the tests read back through Trace().
    // The layout comes last, so each test starts with the thumb and track already placed.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        slider = static_cast<Slider*>(window->AddByType(309, nullptr, false, true));
        slider->mName = "s";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("s", slider->GetSelfIntoLuaObj(L));
        Run("function obj:log(w, v) trace[#trace + 1] = tostring(v) end s.onValueChange = 'log'");
        LayOut(200, 20);
    }

    // Sets the rectangle directly and then lets the slider place its inner frames. A later change
    // to a length needs another UpdateLayout call before those frames are read.
    void LayOut(float w, float h)
    {
        slider->mFrame.SetSizePxX(w);
        slider->mFrame.SetSizePxY(h);
        slider->mFrame.rect = {0, 0, w, h};
        slider->UpdateLayout();
    }

    Slider* slider = nullptr;
};

TEST_F(SliderTest, ANewSliderReportsItsDefaults)
{
    EXPECT_EQ(Eval<double>("return s.value"), 0);
    EXPECT_EQ(Eval<int>("return s.scalars"), 1);
    EXPECT_EQ(Eval<int>("return s.sliderType"), 1);
    EXPECT_EQ(Eval<float>("return s.range.y"), 1);
    // The ring's default width is a share of the thumb: 0.13 of the 20 pixels that the height
    // allows, so 2.6.
    EXPECT_EQ(Eval<float>("return s.thumbBorderWidth"), 20 * 0.13F);
    // With integer set, Lua receives a real integer and not a float with a whole value; math.type
    // tells them apart.
    EXPECT_EQ(Eval<std::string>("s.integer = true return math.type(s.value)"), "integer");
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    // No colour has been set, so each one falls back to its default: a colour of the style, or
    // plain white for the thumb's ring.
    EXPECT_EQ(slider->GetColor(Slider::kTrackColor), config.buttonBgNormal);
    EXPECT_EQ(slider->GetColor(Slider::kFillColor), config.buttonBgSuggest);
    EXPECT_EQ(slider->GetColor(Slider::kThumbColor), config.windowBg);
    EXPECT_EQ(slider->GetColor(Slider::kThumbBorderColor), (ke::Colori{255, 255, 255, 255}));
    EXPECT_EQ(slider->GetColor(Slider::kHoverColor), config.buttonBgHover);
}

// The value runs over the free width, 200 - 20 = 180 pixels, starting at x = 10. Positions outside
// it clamp to the ends of the range.
TEST_F(SliderTest, APressAndDragSetTheValueFromThePointer)
{
    Run("s.range = Vec2(0, 10)");
    // The thumb's half (10 px) is the dead zone at each end.
    for (const auto& [x, value] : {std::pair{0.0F, 0.0F}, {200.0F, 10.0F}, {100.0F, 5.0F}, {-50.0F, 0.0F},
                                   {500.0F, 10.0F}})
    {
        slider->PressStart(nullptr, {x, 10}, 1);
        // Ends the press without adding an event, so each loop step leaves one entry in the trace.
        // The first step shows that a press fires even when the value stays 0.
        slider->PressCancel();
        EXPECT_FLOAT_EQ(slider->mValue.x, value) << x;
    }
    EXPECT_EQ(Trace(), "0.0 | 10.0 | 5.0 | 0.0 | 10.0");
    Run("trace = {}");
    slider->PressStart(nullptr, {100, 10}, 1);
    // (145 - 10) / 180 = 0.75 of the range, so 7.5. The release at the same point adds no second
    // event.
    slider->MouseMove(nullptr, {145, 10});
    slider->Press(nullptr, {145, 10});
    slider->MouseMove(nullptr, {10, 10}); // released: no longer a drag
    EXPECT_FLOAT_EQ(slider->mValue.x, 2.5F + 5);
    EXPECT_EQ(Trace(), "5.0 | 7.5");
    // The thumb's left edge sits at the fraction of the free width.
    EXPECT_EQ(slider->GetThumbHolder()->pos.x, std::round(0.75F * 180));
    // The fill ends under the thumb's centre: half a thumb, 10, plus 135 of the free width.
    EXPECT_EQ(slider->GetFillFrame()->size.x, 10 + 0.75F * 180);
}

TEST_F(SliderTest, IntegerSliderAndBubbleTexts)
{
    Run("s.range = Vec2(0, 10) s.integer = true");
    // 37 % along the free width.
    slider->PressStart(nullptr, {10 + 0.37F * 180, 10}, 1);
    slider->PressCancel();
    // The press gives 3.7. Reading the value as an integer cuts it to 3, while the bubble text
    // below rounds it to 4, so the two may differ.
    EXPECT_EQ(Eval<int64_t>("return s.value"), 3);
    std::string text;
    TVector2<float> anchor;
    ASSERT_TRUE(slider->GetBubbleText(text, anchor));
    EXPECT_EQ(text, "4");

    struct Case
    {
        float min, max, value;
        const char* text;
    };
    Run("s.integer = false");
    // The number of decimals depends on the span of the range: spans of 1 and 2 give two, a span
    // of 100 gives one. -0.125 is exact in binary and the tie goes to the even digit, giving
    // -0.12. 1.005F is stored slightly below 1.005, so it gives 1.00.
    for (const Case& c : {Case{0, 1, 0.5F, "0.50"}, Case{0, 100, 50, "50.0"}, Case{-1, 1, -0.125F, "-0.12"},
                          Case{0, 2, 1.005F, "1.00"}})
    {
        // The fields are written directly, so neither the clamping nor the events of the setters
        // take part.
        slider->mRange = {c.min, c.max};
        slider->mValue.x = c.value;
        ASSERT_TRUE(slider->GetBubbleText(text, anchor));
        EXPECT_EQ(text, c.text) << c.min << ".." << c.max;
    }
    Run("s.showValue = false");
    EXPECT_FALSE(slider->GetBubbleText(text, anchor));
}

// The UI's frames on its own clock, with a second slider "t" below "s".
class SliderBubbleTest : public SliderTest
{
protected:
    void SetUp() override
    {
        SliderTest::SetUp();
        // The clock is reset here because now is static and would otherwise carry the time of an
        // earlier test over.
        now = 20;
        ui->mClock = [] { return now; };
        Frame(0);
        // A scale of 1 makes one unit one pixel, which the check of the bubble's distance from the
        // thumb relies on.
        ui->SetScale(1);
        other = static_cast<Slider*>(window->AddByType(309, nullptr, false, true));
        other->mName = "t";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("t", other->GetSelfIntoLuaObj(L));
        Run("s.range = Vec2(0, 10) s.value = 5");
        // A frame of no duration lays out both sliders, so that their thumbs have screen
        // rectangles for PressThumb without any fade time passing.
        Frame(0);
    }

    // Moves the clock first, so that the update sees the given time as elapsed. Frame(0) runs
    // layout alone as far as timing goes.
    void Frame(double seconds)
    {
        now += seconds;
        ui->Update({800, 600});
    }

    // A press at the centre of the slider's thumb.
    static void PressThumb(Slider& target)
    {
        // Needs a laid-out slider. Pressing the thumb at its centre keeps the value where it is,
        // since the centre is the point that stands for the current value.
        const auto& r = target.GetThumbHolder()->rect;
        target.PressStart(nullptr, {(r[0] + r[2]) / 2, (r[1] + r[3]) / 2}, 1);
    }

    // Null until a slider has first shown its value; after that the same window is found even
    // while it is hidden.
    ke::ui::Window* Bubble() const { return ui->FindWindowByName("__sliderbubble"); }

    // Static so that the clock lambda, which captures nothing, can read it.
    static inline double now = 0;
    Slider* other = nullptr;
};

TEST_F(SliderBubbleTest, APressedSliderShowsItsValueAboveTheThumbFadingInAndOut)
{
    EXPECT_EQ(Bubble(), nullptr) << "made on first use";
    PressThumb(*slider);
    // 13 units of fade per second, steps of at most 0.05 s.
    struct Step
    {
        double seconds;
        float fade;
    };
    // 0.02 s gives 0.02 * 13 = 0.26. The long step of 0.5 s counts as 0.05 s and adds 0.65, giving
    // 0.91. The last would reach 1.17 and stops at 1.
    for (const Step& step : {Step{0.02, 0.26F}, Step{0.5, 0.91F}, Step{0.02, 1}})
    {
        Frame(step.seconds);
        EXPECT_NEAR(ui->GetSliderBubble().fade, step.fade, 1e-5) << step.seconds;
    }
    ke::ui::Window* bubble = Bubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->IsVisible());
    EXPECT_FALSE(bubble->mSave);
    EXPECT_TRUE(bubble->mNoInput);
    ASSERT_NE(ui->GetSliderBubble().label, nullptr);
    EXPECT_EQ(ui->GetSliderBubble().label->mFrame.GetText(), "5.0");
    EXPECT_EQ(bubble->mFrame.bgColor.a, 255);

    std::string text;
    TVector2<float> anchor;
    ASSERT_TRUE(slider->GetBubbleText(text, anchor));
    const auto& r = bubble->mFrame.rect;
    EXPECT_EQ(r[0], std::round(anchor.x - (r[2] - r[0]) / 2)) << "centred on the thumb";
    EXPECT_EQ(r[3], std::round(anchor.y - 20)) << "20 units above it";
    EXPECT_FLOAT_EQ(bubble->mTailSize, (r[3] - r[1]) * 0.25F);

    // Released and not hovered: it fades out, hides, and lets the slider go.
    slider->Press(nullptr, {0, 0});
    Frame(0.02);
    EXPECT_NEAR(ui->GetSliderBubble().fade, 0.74F, 1e-5);
    // The alpha follows an eased curve, 1 - (1 - fade)^2. At fade 0.74 this is 1 - 0.0676 =
    // 0.9324, and the cast cuts 237.77 to 237. Window and label share the same alpha.
    const float eased = 1 - 0.26F * 0.26F;
    EXPECT_EQ(bubble->mFrame.bgColor.a, static_cast<uint8_t>(eased * 255));
    EXPECT_EQ(ui->GetSliderBubble().label->GetTextColor().a, static_cast<uint8_t>(eased * 255));
    // Each frame takes off 0.65, so the fade goes from 0.74 to 0.09 and then stops at 0; the third
    // frame has nothing left to remove.
    for (int i = 0; i < 3; ++i)
        Frame(0.05);
    EXPECT_EQ(ui->GetSliderBubble().fade, 0);
    EXPECT_FALSE(bubble->IsVisible());
    // The owner is checked after one more frame, run once the bubble is already hidden.
    Frame(0.05);
    EXPECT_EQ(ui->GetSliderBubble().owner, nullptr);
    EXPECT_EQ(Bubble(), bubble) << "kept for the next use";
}

TEST_F(SliderBubbleTest, AnotherSliderTakesTheBubbleOverFromZero)
{
    PressThumb(*slider);
    // Two frames of 0.65 each bring the fade to its limit of 1.
    Frame(0.05);
    Frame(0.05);
    ASSERT_EQ(ui->GetSliderBubble().fade, 1);
    slider->Press(nullptr, {0, 0});
    PressThumb(*other);
    // The first frame with the new owner just restarts the fade at 0, which leaves the bubble
    // hidden; growth begins with the next frame, at 0.65. This keeps the full bubble from jumping
    // from one thumb to the other.
    Frame(0.05);
    EXPECT_EQ(ui->GetSliderBubble().owner.get(), other);
    EXPECT_EQ(ui->GetSliderBubble().fade, 0) << "restarted";
    EXPECT_FALSE(Bubble()->IsVisible());
    Frame(0.05);
    EXPECT_NEAR(ui->GetSliderBubble().fade, 0.65F, 1e-5);
    EXPECT_EQ(ui->GetSliderBubble().label->mFrame.GetText(), "0.00") << "the new slider's value";

    // Neither a disabled slider nor one that hides its value gets it.
    for (const char* setup : {"t.enabled = false", "t.enabled = true t.showValue = false"})
    {
        Run(setup);
        for (int i = 0; i < 3; ++i)
            Frame(0.05);
        EXPECT_FALSE(Bubble()->IsVisible()) << setup;
    }
    other->Press(nullptr, {0, 0});
}

TEST_F(SliderTest, AssignmentsClampAndRefuseWrongTypes)
{
    struct Case
    {
        const char* script;
        float stored;
    };
    Run("s.range = Vec2(0.2, 0.8)");
    // An integer clamps to the bounds truncated (0 and 0); a float to the range.
    for (const Case& c : {Case{"s.value = 1", 0}, Case{"s.value = 1.0", 0.8F}, Case{"s.value = -5.5", 0.2F},
                          Case{"s.value = 1e300", 0.8F}, Case{"s.value = 0.5", 0.5F}})
    {
        Run(c.script);
        EXPECT_FLOAT_EQ(slider->mValue.x, c.stored) << c.script;
    }
    EXPECT_EQ(Trace(), "") << "assignments fire nothing";
    EXPECT_NE(RunError("s.value = nil").find("Slider::SetValue: nil value"), std::string::npos);
    EXPECT_NE(RunError("s.value = 'x'").find("Slider::SetValue: invalid type"), std::string::npos);
    EXPECT_NE(RunError("s.value = Vec2(1, 1)").find("Slider::SetValue: invalid type"), std::string::npos);
    // The three refused assignments above leave the last good value in place.
    EXPECT_FLOAT_EQ(slider->mValue.x, 0.5F);

    // The scalar count has to be set first, because a Vec2 is refused while there is one scalar.
    // Each component is then clamped by itself: 2 becomes 1 and -1 becomes 0.
    Run("s.scalars = 2 s.range = Vec2(0, 1) s.value = Vec2(2, -1)");
    EXPECT_EQ(slider->mValue, (TVector2<float>{1, 0}));
    EXPECT_NE(RunError("s.value = 0.5").find("Slider::SetValue: invalid type"), std::string::npos);
    // A count outside 1 and 2 is ignored without an error, so the former 2 stays.
    Run("s.scalars = 3");
    EXPECT_EQ(slider->mScalars, 2);
}

TEST_F(SliderTest, ThumbSizeIsLimitedToTheHeightOnlyWithOneScalar)
{
    Run("s.thumbSize = 40");
    slider->UpdateLayout();
    // The requested 40 is cut to the slider's height of 20, and the ring follows the size in use:
    // 20 * 0.13 = 2.6.
    EXPECT_EQ(slider->mThumbDiameter, 20);
    EXPECT_EQ(slider->GetThumbDisc()->size, (TVector2<float>{20, 20}));
    EXPECT_EQ(slider->GetThumbDisc()->pos.y, 0);
    EXPECT_FLOAT_EQ(slider->GetThumbDisc()->borderWidth, 2.6F);
    Run("s.scalars = 2");
    slider->UpdateLayout();
    // With two scalars the thumb moves on both axes and may be taller than the slider, so the full
    // 40 applies. The track makes no sense there and is hidden.
    EXPECT_EQ(slider->GetThumbDisc()->size, (TVector2<float>{40, 40}));
    EXPECT_FALSE(slider->GetTrackFrame()->visible);
}

TEST_F(SliderTest, LengthsThatAreNoSizeLayOutAsZero)
{
    // A NaN would reach the layout and a negative size turn the frames
    // inside out; both lay out as 0, in either mode.
    for (const char* scalars : {"1", "2"})
        for (const char* length : {"0/0", "-8"})
        {
            // In Lua 0/0 is NaN. Thumb and track get the same bad length at once, and each mode is
            // tried because the layout differs between one and two scalars.
            Run(std::string("s.scalars = ") + scalars + " s.thumbSize = " + length + " s.trackHeight = " + length);
            slider->UpdateLayout();
            EXPECT_EQ(slider->mThumbDiameter, 0) << scalars << " " << length;
            EXPECT_EQ(slider->GetThumbDisc()->size, (TVector2<float>{0, 0})) << scalars << " " << length;
            EXPECT_EQ(slider->GetThumbHolder()->size.x, 0) << scalars << " " << length;
            EXPECT_EQ(slider->GetThumbHolder()->pos, (TVector2<float>{0, 0})) << scalars << " " << length;
            if (std::string(scalars) == "1")
            {
                EXPECT_EQ(slider->GetTrackFrame()->size.y, 0) << length;
                // The fill is half the thumb plus the value's share of the free width, and both
                // are 0 here since the value is still 0.
                EXPECT_EQ(slider->GetFillFrame()->size.x, 0) << length;
            }
        }
}

TEST_F(SliderTest, DegenerateRangesAndValuesKeepTheThumbOnItsTrack)
{
    // Equal bounds, NaN and infinite values: the drawn fraction stays in 0..1.
    for (const char* script : {"s.range = Vec2(3, 3) s.value = 3", "s.range = Vec2(0, 1) s.value = 0/0",
                               "s.range = Vec2(0, 1) s.value = math.huge", "s.range = Vec2(5, 0) s.value = 2.0"})
    {
        Run(script);
        // The frames are read with no UpdateLayout call in between, so the assignments themselves
        // must move the thumb.
        const float x = slider->GetThumbHolder()->pos.x;
        // Comparisons with NaN are false, so this also fails if a NaN reaches the position. The
        // bounds are 0 and the free width, 200 - 20 = 180; for the fill below, half a thumb is
        // added to both.
        EXPECT_TRUE(x >= 0 && x <= 180) << script << " " << x;
        EXPECT_TRUE(slider->GetFillFrame()->size.x >= 10 && slider->GetFillFrame()->size.x <= 190) << script;
    }
    Run("s.range = Vec2(3, 3)");
    // With equal bounds there is no span to divide by, and a press anywhere must give that one
    // bound.
    slider->PressStart(nullptr, {100, 10}, 1);
    slider->PressCancel();
    EXPECT_EQ(slider->mValue.x, 3);
    Run("s.integer = true s.value = 0/0");
    // A NaN cannot be turned into an integer, so reading it back in integer mode gives 0.
    EXPECT_EQ(Eval<int64_t>("s.range = Vec2(0, 1) s.value = 0/0 return s.value"), 0);
}

// The type may be given by name or by number. A number is stored as it is, another kind of value
// such as true is ignored, and an unknown name raises an error.
TEST_F(SliderTest, TypesAndColours)
{
    Run("s.sliderType = 'Transparent'");
    EXPECT_FALSE(slider->GetTrackFrame()->visible);
    Run("s.sliderType = 5");
    EXPECT_EQ(slider->mSliderType, 5);
    EXPECT_TRUE(slider->GetTrackFrame()->visible) << "only Transparent hides the track";
    Run("s.sliderType = true");
    EXPECT_EQ(slider->mSliderType, 5);
    EXPECT_NE(RunError("s.sliderType = 'Sideways'").find("Slider::SetSliderType - invalid type: Sideways"),
              std::string::npos);

    // Components outside 0..1 are clamped before they become bytes.
    Run("s.fillColor = Color(2, -1, 0.5, 1)");
    // 0.5 * 255 = 127.5 rounds up to 128; 2 and -1 are held to 1 and 0 first, giving 255 and 0.
    EXPECT_EQ(slider->GetColor(Slider::kFillColor), (ke::Colori{255, 0, 128, 255}));
    Run("s.thumbBorderColor = Color(0, 0, 0, 1)");
    // The hover state has two parts, the UI's pointer to the hovered widget and the call that
    // tells the slider, and the test sets both by hand.
    ui->mHoveredWidget = slider;
    slider->Hover();
    // Hot: a set ring and fill brighten 18 % toward white.
    EXPECT_EQ(slider->GetThumbDisc()->borderColor, (ke::Colori{46, 46, 46, 255}));
    EXPECT_EQ(slider->GetFillFrame()->glyphColor, (ke::Colori{255, 46, 151, 255}));
    Run("s.hoverColor = Color(1, 0, 0, 1)");
    // A set hover colour replaces the brightened ring colour, and the change shows at once,
    // without another Hover call.
    EXPECT_EQ(slider->GetThumbDisc()->borderColor, (ke::Colori{255, 0, 0, 255}));
    ui->mHoveredWidget = nullptr;
    slider->HoverEnd();
    EXPECT_EQ(slider->GetThumbDisc()->borderColor, (ke::Colori{0, 0, 0, 255}));
}

// UI.NoValue is a matter of looks: it hides the thumb and the fill, and the next ordinary
// assignment brings them back.
TEST_F(SliderTest, NoValueHidesTheThumbAndFillAndKeepsTheValue)
{
    Run("s.value = 0.75");
    Run("s.value = UI.NoValue");
    EXPECT_TRUE(slider->mShowNoValue);
    EXPECT_TRUE(Eval<bool>("return s.showNoValue"));
    EXPECT_FALSE(slider->GetThumbHolder()->visible);
    EXPECT_FALSE(slider->GetFillFrame()->visible);
    EXPECT_EQ(Eval<double>("return s.value"), 0.75) << "the stored value stays";
    EXPECT_EQ(Trace(), "") << "no event";
    Run("s.value = 0.25");
    EXPECT_FALSE(slider->mShowNoValue);
    EXPECT_TRUE(slider->GetThumbHolder()->visible);
    EXPECT_TRUE(slider->GetFillFrame()->visible);
    // A refused value still clears the look first.
    Run("s.value = UI.NoValue");
    // The error comes from the nil, yet the check after it finds the look already cleared, so a
    // failed assignment can still change what is drawn.
    EXPECT_NE(RunError("s.value = nil").find("Slider::SetValue: nil value"), std::string::npos);
    EXPECT_FALSE(slider->mShowNoValue);
}

TEST_F(SliderTest, SavedFormsKeepEveryField)
{
    Run("s.sliderType = 'Transparent' s.integer = true s.range = Vec2(-5, 5) s.thumbSize = 16 s.trackHeight = 6 "
        "s.trackRounding = 2 s.thumbBorderWidth = 1 s.showValue = false s.trackColor = Color(10/255, 20/255, 30/255, 1)");
    slider->mScalars = 2;
    // Shared by the binary and the tree form, so both must restore the same fields. The unset fill
    // colour has to stay unset and not turn into the style's colour, or the slider would stop
    // following the style.
    const auto expectSame = [](const Slider& loaded) {
        EXPECT_EQ(loaded.mSliderType, 2);
        EXPECT_EQ(loaded.mScalars, 2);
        EXPECT_TRUE(loaded.mInteger);
        EXPECT_EQ(loaded.mRange.a, -5);
        EXPECT_EQ(loaded.mRange.b, 5);
        EXPECT_EQ(loaded.mThumbSize, 16);
        EXPECT_EQ(loaded.mTrackHeight, 6);
        EXPECT_EQ(loaded.mTrackRounding, 2);
        EXPECT_EQ(loaded.mThumbBorderWidth, 1);
        EXPECT_FALSE(loaded.mShowValue);
        EXPECT_EQ(loaded.mColors[Slider::kTrackColor], (ke::Colori{10, 20, 30, 255}));
        EXPECT_FALSE(loaded.mColors[Slider::kFillColor].has_value());
    };
    ke::XFile file;
    slider->Save(file);
    auto* binary = static_cast<Slider*>(window->AddByType(309, nullptr, false, true));
    binary->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);
    // As every load does, the loader shows the stored fields.
    binary->ApplyTextStyle();
    EXPECT_EQ(binary->GetTrackFrame()->glyphColor, (ke::Colori{10, 20, 30, 255}));
    EXPECT_EQ(binary->GetTrackFrame()->rounding, 2);
    EXPECT_FALSE(binary->GetTrackFrame()->visible) << "Transparent";

    XNode written;
    written.Clear(false);
    slider->XSer(written);
    XNode node;
    // Going through JSON text, and not straight from the node, also checks the names and number
    // formats that a window file would hold.
    ASSERT_TRUE(node.LoadJSONFileStr(written.ToJSONString(false), ""));
    EXPECT_EQ(node.FindChild("SliderType")->value.GetText(), "Transparent");
    EXPECT_EQ(node.FindChild("FillColor"), nullptr);
    auto* tree = static_cast<Slider*>(window->AddByType(309, nullptr, false, true));
    // A colour is set beforehand to show that loading a tree without FillColor clears it;
    // expectSame requires it to be unset afterwards.
    tree->mColors[Slider::kFillColor] = ke::Colori{1, 2, 3, 4};
    tree->XSer(node);
    expectSame(*tree);
    // A window file's count other than 1 or 2 loads as a plain slider.
    for (const auto& [count, expected] : {std::pair<int64_t, int>{2, 2}, {3, 1}, {0, 1}, {258, 1}, {-1, 1}})
    {
        node.FindChild("Scalars")->value.SetInt64(count);
        tree->XSer(node);
        EXPECT_EQ(tree->mScalars, expected) << count;
    }
    ke::XFile threeScalars;
    // Written to the field directly, because the Lua setter ignores 3.
    tree->mScalars = 3;
    tree->Save(threeScalars);
    tree->Load(threeScalars);
    EXPECT_EQ(tree->mScalars, 1) << "binary";

    // Version 1 ends after the range: sizes and colours stay as they were.
    ke::XFile base;
    // A plain widget's record, which a slider's record carries after the slider's own fields. It
    // is appended below once those are written.
    ke::ui::Widget().Widget::Save(base);
    ke::XFile old;
    // Builds a version 1 record by hand: type, scalars, the integer flag and the two ends of the
    // range, with nothing for sizes or colours.
    old.SaveTypeVer(309, 1);
    old.WriteUInt8(1);
    old.WriteUInt8(1);
    old.WriteBool(false);
    old.WriteFloat(0);
    old.WriteFloat(10);
    old.data += base.data;
    auto* fromOld = static_cast<Slider*>(window->AddByType(309, nullptr, false, true));
    // 33 is a marker that must survive the load, as version 1 holds no thumb size to overwrite it.
    fromOld->mThumbSize = 33;
    fromOld->Load(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_EQ(fromOld->mRange.b, 10);
    EXPECT_EQ(fromOld->mThumbSize, 33);

    ke::XFile newer;
    // The header alone is written, so the refusal has to come before the fields are read.
    newer.SaveTypeVer(309, 3);
    EXPECT_NE(ke::test::ThrownMessage([&] { fromOld->Load(newer); }).find("version mismatch"), std::string::npos);

    // An independent reader of the record, inside its window's.
    window->RemoveChild(binary);
    window->RemoveChild(tree);
    window->RemoveChild(fromOld);
    ke::XFile windowFile;
    window->Save(windowFile);
    // The directory object must stay alive until the tool has read the file in it.
    ke::test::TempDir dir;
    const std::string path = (dir.Path() / "window.bin").string();
    ASSERT_TRUE(ke::FileStream::WriteFile(path, windowFile.data));
    // If the tool does not run, the empty fallback string makes the search below fail, so a
    // missing result cannot pass as success.
    const std::string decoded =
        ke::test::RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " widget " + path).value_or("");
    // The unset colours do not appear: trackColor is followed directly by the name, which belongs
    // to the widget's part of the record.
    EXPECT_NE(decoded.find("child=309,2\n  sliderType,scalars,integer=2,2,1\n  range=-5.0,5.0\n"
                           "  sizes=16.0,6.0,2.0,1.0\n  showValue=0\n  trackColor=10,20,30,255\n  name=s\n"),
              std::string::npos)
        << decoded;
}

TEST_F(SliderTest, EveryMemberOfADestroyedSliderRefuses)
{
    window->RemoveChild(slider);
    for (const char* member : {"value", "scalars", "sliderType", "range", "integer", "trackColor", "trackHeight",
                               "trackRounding", "fillColor", "thumbColor", "thumbBorderColor", "thumbBorderWidth",
                               "thumbSize", "hoverColor", "showValue"})
    {
        EXPECT_NE(RunError(std::string("return s.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        // The 1 does not suit members such as range or the colours, so the check for a destroyed
        // slider has to come before any check of the value.
        EXPECT_NE(RunError(std::string("s.") + member + " = 1").find("Object is destroyed"), std::string::npos)
            << member;
    }
}
} // namespace
