/*
 * Checks a text label's defaults, its colour by type, its tree and binary forms, and its Lua
 * properties. Most tests build bare labels without a window; the fixture keeps them alive and
 * destroys them by hand at the end. Saving tests write one label, load the result into another and
 * compare the fields, including records that are old, too new or cut short. A second fixture
 * supplies a window and a Lua state for the script tests.
 */
#include "UI/Widget/Label.h"

#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/XNode/XNode.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/UI.h"
#include "UI/UITypes.h"
#include "UI/Widget/WidgetLuaFixture.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::ui::Label;
using ke::ui::UISizeType;

constexpr ke::Colori kWhite{255, 255, 255, 255};

class LabelTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
    }
    void TearDown() override
    {
        // No window owns these labels, so each is marked destroyed and torn down here, while the
        // base fixture is still up.
        for (const auto& label : labels)
        {
            label->mDestroyed = true;
            label->Destroy();
        }
        LoggerFixture::TearDown();
    }
    // The returned reference stays valid as more labels are made, because the vector holds
    // pointers and its growth does not move the labels themselves.
    Label& NewLabel()
    {
        auto label = std::make_shared<Label>();
        label->mSharedPtr = label;
        labels.push_back(label);
        return *label;
    }
    // Writes the label into a cleared node, then flips the root's flag so that the next XSer call
    // on it reads instead of writes.
    static XNode Saved(Label& label)
    {
        XNode node;
        node.Clear(false);
        label.XSer(node);
        node.loading = true;
        return node;
    }
    std::vector<std::shared_ptr<Label>> labels;
};

TEST_F(LabelTest, NewLabelSizesToItsEmptyText)
{
    Label& label = NewLabel();
    ASSERT_NE(label.mFrame.text, nullptr);
    EXPECT_EQ(label.mFrame.text->text, "");
    EXPECT_FALSE(label.mFrame.text->multiLine);
    EXPECT_EQ(label.mFrame.text->maxWidth, 0);
    EXPECT_EQ(label.mLabelType, 0);
    EXPECT_FALSE(label.mBgFrame);
    EXPECT_EQ(label.mFrame.sizeTypeX, UISizeType::ByContent);
    EXPECT_EQ(label.mFrame.sizeTypeY, UISizeType::ByContent);
    EXPECT_EQ(label.GetTypeId(), 307);
    EXPECT_GE(label.GetMemoryUsage(), label.CalcMemoryUsage() + 1);
}

TEST_F(LabelTest, LabelTypePicksTheTextColour)
{
    Label& label = NewLabel();
    label.SetLabelType(1);
    EXPECT_EQ(label.GetTextColor(), ke::ui::GetConfig().textLabel);
    // An unrelated colour is set first, so the white found after the type change can only come
    // from SetLabelType.
    label.SetTextColor({1, 2, 3, 4});
    label.SetLabelType(0);
    EXPECT_EQ(label.GetTextColor(), kWhite);
    label.SetLabelType(7); // unnamed values colour like Normal
    EXPECT_EQ(label.GetTextColor(), kWhite);
}

TEST_F(LabelTest, TreeWritesOnlyWhatDiffersFromTheDefaults)
{
    Label& plain = NewLabel();
    XNode node = Saved(plain);
    EXPECT_EQ(node.FindChild("Text"), nullptr);
    EXPECT_EQ(node.FindChild("MultiLine"), nullptr);
    EXPECT_EQ(node.FindChild("LabelType"), nullptr);
    EXPECT_EQ(node.GetAttribute("type").GetText(), "Label");

    Label& label = NewLabel();
    label.SetText("Hello");
    label.SetMultiLine(true);
    label.SetLabelType(1);
    node = Saved(label);
    ASSERT_NE(node.FindChild("LabelType"), nullptr);
    // The tree stores the type by name, not as the number 1.
    EXPECT_EQ(node.FindChild("LabelType")->value.GetText(), "Label");
    Label& loaded = NewLabel();
    loaded.XSer(node);
    EXPECT_EQ(loaded.mFrame.text->text, "Hello");
    EXPECT_TRUE(loaded.mFrame.text->multiLine);
    EXPECT_EQ(loaded.mLabelType, 1);
    EXPECT_EQ(loaded.GetTextColor(), ke::ui::GetConfig().textLabel);

    // An unknown name keeps the current type; absent keys give the defaults.
    node.FindChild("LabelType")->value.SetText("Fancy");
    loaded.XSer(node);
    EXPECT_EQ(loaded.mLabelType, 1);
    // The label still holds "Hello", multi-line and type 1 here, so loading a node without those
    // keys must actively reset all three.
    XNode defaults = Saved(plain);
    loaded.XSer(defaults);
    EXPECT_EQ(loaded.mFrame.text->text, "");
    EXPECT_FALSE(loaded.mFrame.text->multiLine);
    EXPECT_EQ(loaded.mLabelType, 0);
}

TEST_F(LabelTest, BinaryRecordVersions)
{
    Label& label = NewLabel();
    label.SetText("Hi");
    label.SetMultiLine(true);
    label.SetLabelType(1);
    ke::XFile file;
    label.Save(file);
    Label& loaded = NewLabel();
    loaded.Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(loaded.mFrame.text->text, "Hi");
    EXPECT_TRUE(loaded.mFrame.text->multiLine);
    EXPECT_EQ(loaded.mLabelType, 1);

    // Version 1 has no label type byte: the type stays as it is.
    ke::XFile base;
    // The qualified call skips the label's own Save and writes just the widget part. Appending it
    // after a hand-written header, text and multi-line flag builds a version 1 record in the order
    // that Load reads.
    NewLabel().Widget::Save(base);
    ke::XFile old;
    old.SaveTypeVer(307, 1);
    old.WritePackedString("Old");
    old.WriteBool(false);
    old.data += base.data;
    Label& fromOld = NewLabel();
    fromOld.Load(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_EQ(fromOld.mFrame.text->text, "Old");
    EXPECT_EQ(fromOld.mLabelType, 0);

    ke::XFile newer = file;
    newer.data[2] = 3; // the version's low byte
    // The copy inherits the read position of a file already read to its end, so it must be rewound
    // before Load can see the changed version.
    newer.pos = 0;
    EXPECT_EQ(ke::test::ThrownMessage([&] { NewLabel().Load(newer); }), "XFile: LoadTypeVer: Serializable version mismatch.");
    ke::XFile cut;
    // Six bytes are less than the whole record, so a read runs past the end and must throw instead
    // of leaving a half-filled label unnoticed.
    cut.data = file.data.substr(0, 6);
    EXPECT_EQ(ke::test::ThrownMessage([&] { NewLabel().Load(cut); }), "XFile: File data load failed.");
}

TEST_F(LabelTest, AddByTypeCreatesALabel)
{
    // The UI is declared before the window, so it is destroyed after the window that points to it.
    ke::ui::UI ui{nullptr};
    auto window = std::make_shared<ke::ui::Window>(&ui, nullptr);
    window->mSharedPtr = window;
    ke::ui::Widget* child = window->AddByType(307, nullptr, false, true);
    ASSERT_NE(child, nullptr);
    EXPECT_NE(dynamic_cast<Label*>(child), nullptr);
    EXPECT_FALSE(child->mBgFrame);
    // As with the bare labels, the window is marked destroyed before Destroy is called, since
    // nothing else closes it.
    window->mDestroyed = true;
    window->Destroy();
}

// Needs a window and a Lua state, which the plain label fixture does not have.
class LabelLuaTest : public ke::test::WidgetLuaFixture
{
};

TEST_F(LabelLuaTest, PropertiesAndTheDestroyedCheck)
{
    auto* label = static_cast<Label*>(window->AddByType(307, nullptr, false, true));
    ASSERT_NE(label, nullptr);
    lua_State* L = lua.state->Lua();
    ke::lua::StateView(L).Set("lbl", label->GetSelfIntoLuaObj(L));
    Run("lbl.text = 'Hi' lbl.multiLine = true lbl.maxWidth = 120 lbl.labelType = 1");
    EXPECT_EQ(label->mFrame.text->text, "Hi");
    EXPECT_TRUE(label->mFrame.text->multiLine);
    EXPECT_EQ(label->mFrame.text->maxWidth, 120);
    EXPECT_EQ(label->GetTextColor(), ke::ui::GetConfig().textLabel);
    // The four values run together as "Hi", "true", "120.0" and "1": maxWidth reaches Lua as a
    // float, labelType as an integer.
    EXPECT_EQ(Eval<std::string>("return lbl.text .. tostring(lbl.multiLine) .. lbl.maxWidth .. lbl.labelType"),
              "Hitrue120.01");
    EXPECT_EQ(Eval<std::string>("return getmetatable(lbl).__name"), "Label");

    // Scripts must give the type as a number; the name used in the tree form is refused here.
    EXPECT_NE(RunError("lbl.labelType = 'Label'"), "");
    EXPECT_EQ(label->mLabelType, 1) << "a refused value changes nothing";

    // The Lua object outlives the label. Its properties then raise errors, but isDestroyed must
    // stay readable so that a script can test for this.
    window->RemoveChild(label);
    EXPECT_NE(RunError("return lbl.text").find("Object is destroyed"), std::string::npos);
    EXPECT_NE(RunError("lbl.labelType = 0").find("Object is destroyed"), std::string::npos);
    EXPECT_TRUE(Eval<bool>("return lbl.isDestroyed"));
}
} // namespace
