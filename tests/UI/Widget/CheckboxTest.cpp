#include "UI/Widget/Checkbox.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using ke::ui::Checkbox;

// A window with the checkbox "cb" (a Lua global); handlers append to "trace".
class CheckboxTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        box = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
        box->mName = "cb";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("cb", box->GetSelfIntoLuaObj(L));
        Run("function obj:log(w, v) trace[#trace + 1] = w.name .. ' ' .. tostring(v) end "
            "cb.onValueChange = 'log' cb.onValueCommit = 'log'");
    }

    // A press at x (pixels), a move to each of `moves`, then the release.
    void Drag(float x, std::initializer_list<float> moves)
    {
        box->PressStart(nullptr, {x, 0}, 1);
        for (float to : moves)
            box->MouseMove(nullptr, {to, 0});
        box->Press(nullptr, {0, 0});
    }

    Checkbox* box = nullptr;
};

TEST_F(CheckboxTest, AClickTogglesAndFiresOnlyOnValueChange)
{
    EXPECT_EQ(box->GetTypeId(), 305);
    EXPECT_EQ(box->GetMarkFrame()->glyphName, "check");
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{0, 0, 0, 0}));
    Drag(0, {});
    EXPECT_TRUE(box->mValue);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, ke::ui::GetConfig().checkChecked);
    Drag(0, {});
    EXPECT_EQ(Trace(), "cb true | cb false");
    Run("trace = {} cb.value = true");
    EXPECT_TRUE(box->mValue);
    EXPECT_EQ(Trace(), "") << "an assignment fires nothing";
    EXPECT_NE(RunError("cb.value = 1").find("Checkbox::SetValue: value is not bool"), std::string::npos);
    EXPECT_TRUE(box->mValue);
}

TEST_F(CheckboxTest, SwitchSizesAndKnobDrags)
{
    Run("cb.checkboxType = 'Switch'");
    EXPECT_EQ(Eval<int>("return cb.checkboxType"), 1);
    EXPECT_EQ(box->mFrame.size, (TVector2<float>{57, 32}));
    for (const auto& [height, size] : {std::pair{40.0F, TVector2<float>{71, 40}}, {0.0F, TVector2<float>{71, 40}},
                                       {32.0F, TVector2<float>{57, 32}}})
    {
        Run("cb.switchHeight = " + std::to_string(height));
        EXPECT_EQ(box->mFrame.size, size) << height;
    }
    // Laid out at scale 1 from x = 0.
    box->mFrame.sizePx = {57, 32};
    box->mFrame.rect = {0, 0, 57, 32};

    Drag(10, {11.5F}); // 1.5 units: no drag, a click
    EXPECT_TRUE(box->mValue);
    EXPECT_EQ(box->mKnobPos, 1);
    Drag(10, {11.5F});
    EXPECT_FALSE(box->mValue);

    Drag(10, {30, 50}); // past the middle
    EXPECT_TRUE(box->mValue);
    Drag(50, {40, 10}); // back below the middle
    EXPECT_FALSE(box->mValue);
    Drag(10, {20}); // dragged but stays below the middle: no change
    EXPECT_FALSE(box->mValue);
    EXPECT_EQ(Trace(), "cb true | cb false | cb true | cb false");

    EXPECT_NE(RunError("cb.checkboxType = 'Sideways'").find("Checkbox::SetCheckboxType - invalid type: Sideways"),
              std::string::npos);
}

// Frames at 60 per second on the UI's own clock.
class SwitchAnimationTest : public CheckboxTest
{
protected:
    void SetUp() override
    {
        CheckboxTest::SetUp();
        now = 50;
        ui->mClock = [] { return now; };
        Frame();
        ui->SetScale(1);
        Run("cb.checkboxType = 'Switch'");
        while (Frame())
        {
        }
    }

    // One frame; true when the window was laid out in it.
    bool Frame()
    {
        now += 1.0 / 60;
        ui->Update({800, 600});
        const bool laidOut = window->mLayoutDirty;
        window->BuildMesh();
        return laidOut;
    }

    // Frames laid out until the window is idle again (at most 200).
    int FramesUntilIdle(std::vector<float>* knob = nullptr)
    {
        int frames = 0;
        while (frames < 200 && Frame())
        {
            ++frames;
            if (knob)
                knob->push_back(box->mKnobPos);
        }
        return frames;
    }

    static inline double now = 0;
};

TEST_F(SwitchAnimationTest, TheKnobEasesToTheNewSideAndTheLayoutStopsOnceSettled)
{
    EXPECT_FALSE(Frame()) << "an idle switch is not laid out";
    EXPECT_EQ(box->GetMarkFrame()->pos, (TVector2<float>{0.11F * 32, 0.11F * 32}));

    Run("cb.value = true");
    std::vector<float> knob;
    const int frames = FramesUntilIdle(&knob);
    // 1 - e^(-19 t) of the way after t seconds, the first step's time since
    // the last one cut to 0.05 s; settled within 0.005 after 15 frames. The
    // pill's colour fade may take longer, the knob not.
    ASSERT_GE(knob.size(), 15U);
    for (size_t i = 0; i < 14; ++i)
        EXPECT_NEAR(knob[i], 1 - std::exp(-19.0 * (0.05 + static_cast<double>(i) / 60)), 1e-4) << "frame " << i;
    EXPECT_EQ(knob[14], 1) << "snapped once within 0.005";
    EXPECT_LT(frames, 200) << "the layout stops";
    EXPECT_FALSE(Frame());
    EXPECT_FLOAT_EQ(box->GetMarkFrame()->pos.x, 57 - 32 + 0.11F * 32) << "the knob on the right";

    // A long pause between frames counts as 0.05 s at most.
    Run("cb.value = false");
    now += 10;
    Frame();
    EXPECT_NEAR(box->mKnobPos, std::exp(-19.0 * 0.05), 1e-4);
    FramesUntilIdle();
    EXPECT_EQ(box->mKnobPos, 0);
}

TEST_F(SwitchAnimationTest, APressGrowsTheKnobAndADragHoldsIt)
{
    box->PressStart(nullptr, {box->mFrame.rect[0] + 10, 0}, 1);
    FramesUntilIdle();
    EXPECT_EQ(box->mPressAmount, 1);
    const float inset = 0.11F * 32;
    EXPECT_FLOAT_EQ(box->GetMarkFrame()->size.x, 32 - inset) << "grown by one inset";
    EXPECT_FLOAT_EQ(box->GetMarkFrame()->pos.y, inset / 2);

    // Dragged to the far right: the knob stays under the pointer, not eased
    // back to the unchecked side.
    box->MouseMove(nullptr, {box->mFrame.rect[2], 0});
    FramesUntilIdle();
    EXPECT_EQ(box->mKnobPos, 1);
    box->Press(nullptr, {0, 0});
    EXPECT_TRUE(box->mValue);
    FramesUntilIdle();
    EXPECT_EQ(box->mPressAmount, 0);
    EXPECT_EQ(box->mKnobPos, 1);
    EXPECT_EQ(Trace(), "cb true");
}

TEST_F(CheckboxTest, NoValueLookIsTranslucent)
{
    box->ShowNoValueState(true);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{0, 0, 0, 64}));
    Run("cb.checkboxType = 'Switch'");
    box->ShowNoValueState(true);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{255, 255, 255, 64}));
    box->ShowNoValueState(false);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{255, 255, 255, 255}));
}

TEST_F(CheckboxTest, SavedFormsKeepEveryField)
{
    Run("cb.text = 'Lights' cb.checkboxType = 'Switch' cb.value = true");
    const auto expectSame = [](const Checkbox& loaded) {
        EXPECT_TRUE(loaded.mValue);
        EXPECT_EQ(loaded.GetLabelFrame()->GetText(), "Lights");
        EXPECT_EQ(loaded.mCheckboxType, ke::ui::UICheckboxType::Switch);
        EXPECT_EQ(loaded.mKnobPos, 1);
    };
    ke::XFile file;
    box->Save(file);
    auto* binary = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
    binary->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);

    XNode node;
    node.Clear(false);
    box->XSer(node);
    node.loading = true;
    EXPECT_EQ(node.FindChild("CheckboxType")->value.GetInt64(), 1);
    auto* tree = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
    tree->XSer(node);
    expectSame(*tree);

    // Version 1 has no type: a Normal checkbox.
    ke::XFile base;
    ke::ui::Widget().Widget::Save(base);
    ke::XFile old;
    old.SaveTypeVer(305, 1);
    old.WriteBool(true);
    old.WritePackedString("Old");
    old.data += base.data;
    auto* fromOld = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
    fromOld->Load(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_EQ(fromOld->mCheckboxType, ke::ui::UICheckboxType::Normal);
    EXPECT_TRUE(fromOld->mValue);
    EXPECT_EQ(fromOld->GetLabelFrame()->GetText(), "Old");
}

TEST_F(CheckboxTest, EveryMemberOfADestroyedCheckboxRefuses)
{
    window->RemoveChild(box);
    for (const char* member : {"text", "value", "checkboxType", "switchHeight"})
    {
        EXPECT_NE(RunError(std::string("return cb.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        EXPECT_NE(RunError(std::string("cb.") + member + " = true").find("Object is destroyed"), std::string::npos)
            << member;
    }
}
} // namespace
