#include "UI/Widget/Widget.h"

#include "Support/LoggerFixture.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetClassesForTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::ui::UIFrame;
using ke::ui::Widget;
using ke::ui::WidgetEvent;
using ke::ui::WidgetLuaEvent;
using ke::ui::WidgetLuaEventEx;

// Small stand-ins of the widget classes: a window and containers that put
// their children into their own frame, and a label that holds none.
class TestWindow : public Widget
{
public:
    using Widget::Widget;
    uint16_t GetTypeId() const override { return 302; }
    UIFrame* GetChildFrame() override { return &mFrame; }
    // The window's default (14) differs from the label's (6), so the rounding test can tell whose
    // default was taken.
    float GetDefaultRounding(const ke::ui::StyleConfig& config) const override { return config.roundingWindow; }
    // Counts one notice for this window and one for each window around it. In these tests the
    // mWindow links lead only to TestWindow objects, which the cast relies on.
    void MarkLayoutDirty() override
    {
        for (Widget* w = this; w; w = w->mWindow)
            ++static_cast<TestWindow*>(w)->layoutDirty;
    }

    int layoutDirty = 0;
};

// Id is the type number, Container decides whether the widget takes children, and InputGroup
// whether the search for an input group stops at it.
template <uint16_t Id, bool Container, bool InputGroup = false>
class TestWidget : public Widget
{
public:
    using Widget::Widget;
    uint16_t GetTypeId() const override { return Id; }
    // Null means that the widget takes no children, and adding to it fails.
    UIFrame* GetChildFrame() override { return Container ? &mFrame : nullptr; }
    bool IsInputGroup() const override { return InputGroup; }
};
using TestPanel = TestWidget<303, true>;
using TestLabel = TestWidget<307, false>;
using TestGroup = TestWidget<308, true, true>;
using TestButtonPanel = TestWidget<312, true>;

class WidgetTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // Only the stand-ins exist here, whatever ran before.
        classes.ClearAll();
        // AddByType finds a class by these numbers. 309 stays empty here, and a test below relies
        // on its being refused.
        classes.Set<TestWindow>(302);
        classes.Set<TestPanel>(303);
        classes.Set<TestLabel>(307);
        classes.Set<TestGroup>(308);
        classes.Set<TestButtonPanel>(312);
        root = std::make_shared<TestWindow>(nullptr);
        root->mSharedPtr = root;
    }
    void TearDown() override
    {
        // Resetting the pointer alone would leave root alive through mSharedPtr. The flag is set
        // before Destroy so that it runs once.
        if (!root->mDestroyed)
        {
            root->mDestroyed = true;
            root->Destroy();
        }
        root.reset();
        LoggerFixture::TearDown();
    }

    // The children's ids in order, and whether the drawn frames follow them.
    static std::vector<int32_t> ChildIds(Widget& parent)
    {
        std::vector<int32_t> ids;
        std::vector<UIFrame*> frames;
        for (const auto& child : parent.mChildren)
        {
            ids.push_back(child->mId);
            frames.push_back(&child->mFrame);
        }
        // Compares the addresses in order, so a child list and a draw list that drift apart fail
        // here. The parent must have a child frame, which a label lacks.
        EXPECT_EQ(parent.GetChildFrame()->children, frames);
        return ids;
    }

    ke::test::WidgetClassesForTest classes;
    std::shared_ptr<TestWindow> root;
};

TEST_F(WidgetTest, IdsCountUpOnlyForWidgetsWithAParent)
{
    const Widget free;
    EXPECT_EQ(free.mId, 0);
    EXPECT_EQ(free.mParent, nullptr);
    EXPECT_EQ(free.mFrame.owner, nullptr);
    const Widget* a = root->AddByType(307, nullptr, false, true);
    const Widget* b = root->AddByType(307, nullptr, false, true);
    // Ids come from a counter, so two widgets made in a row under a parent differ by one; without
    // a parent the id stays 0.
    EXPECT_GT(a->mId, root->mId);
    EXPECT_EQ(b->mId, a->mId + 1);
    EXPECT_EQ(a->mFrame.owner, a);
    EXPECT_EQ(a->mFrame.parent, &root->mFrame);
    EXPECT_TRUE(ke::ui::LiveWidgets().contains(a));
    // A widget enters the live set when it is constructed, not when it joins a tree, so the one on
    // the stack is there too.
    EXPECT_TRUE(ke::ui::LiveWidgets().contains(&free));
}

// The arguments are type, sibling, before and save. Without a sibling, before chooses between
// front and end. The list grows as a; a, b; first, a, b; first, a, beforeB, b; and then afterB at
// the end.
TEST_F(WidgetTest, AddByTypePlacesChildrenAndTheirFrames)
{
    Widget* a = root->AddByType(307, nullptr, false, true);
    Widget* b = root->AddByType(307, nullptr, false, false);
    Widget* first = root->AddByType(307, nullptr, true, true);
    Widget* beforeB = root->AddByType(307, b, true, true);
    Widget* afterB = root->AddByType(307, b, false, true);
    EXPECT_EQ(ChildIds(*root),
              (std::vector<int32_t>{first->mId, a->mId, beforeB->mId, b->mId, afterB->mId}));
    EXPECT_FALSE(b->mSave);
    EXPECT_EQ(b->mSharedPtr.get(), b);
    EXPECT_EQ(b->mParent, root.get());
    EXPECT_EQ(b->mWindow, root.get());
}

TEST_F(WidgetTest, AddByTypeRefusals)
{
    Widget* label = root->AddByType(307, nullptr, false, true);
    // A registered id without a class in this process is no widget type either.
    for (const uint16_t id : {300, 313, 336, 0, 309})
    {
        EXPECT_EQ(root->AddByType(id, nullptr, false, true), nullptr) << id;
    }
    EXPECT_TRUE(Logged("Widget::AddByType: not a widget type!"));
    // No child frame, or a stranger as sibling: null without a message.
    const size_t before = LoggedLines().size();
    EXPECT_EQ(label->AddByType(307, nullptr, false, true), nullptr);
    Widget stranger;
    EXPECT_EQ(root->AddByType(307, &stranger, false, true), nullptr);
    EXPECT_EQ(LoggedLines().size(), before);
    EXPECT_EQ(root->mChildren.size(), 1U);
}

TEST_F(WidgetTest, ASwappedClassCanBePutBack)
{
    // Registering gives back the factory that held the id before, and null empties the slot. The
    // returned factory must be kept, or the class cannot be put back.
    const ke::ui::WidgetFactory label = ke::ui::RegisterWidgetClass(307, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(root->AddByType(307, nullptr, false, true), nullptr);
    // Null is the right answer here, since the slot was empty until this call.
    EXPECT_EQ(ke::ui::RegisterWidgetClass(307, label), nullptr);
    EXPECT_NE(root->AddByType(307, nullptr, false, true), nullptr);
    // An id without classes keeps none and gives none back.
    EXPECT_EQ(ke::ui::RegisterWidgetClass(313, label), nullptr);
    // Would give label back if the call before had stored it.
    EXPECT_EQ(ke::ui::RegisterWidgetClass(313, nullptr), nullptr);
}

TEST_F(WidgetTest, WindowsKeepTheirOwnWindowLink)
{
    Widget* panel = root->AddByType(303, nullptr, false, true);
    Widget* inner = panel->AddByType(302, nullptr, false, true);
    Widget* deep = inner->AddByType(307, nullptr, false, true);
    EXPECT_EQ(panel->mWindow, root.get());
    // The mWindow of a window is the window around it, while FindWindow begins at the widget
    // itself and so gives the inner window.
    EXPECT_EQ(inner->mWindow, root.get());
    EXPECT_EQ(inner->FindWindow(), inner);
    EXPECT_EQ(deep->mWindow, inner);
    EXPECT_EQ(root->mWindow, nullptr);

    // Moved under another window, the inner window and its subtree keep theirs.
    auto other = std::make_shared<TestWindow>(nullptr);
    other->mSharedPtr = other;
    auto moved = std::make_shared<TestPanel>(nullptr);
    moved->mSharedPtr = moved;
    // Made under a panel that is in no window, so its link starts as null. It stays null when the
    // panel is added to other, because relinking stops at a window and does not go below it.
    auto movedWindow = std::make_shared<TestWindow>(moved.get());
    movedWindow->mSharedPtr = movedWindow;
    ASSERT_TRUE(moved->AddExisting(movedWindow.get(), nullptr, false, true));
    Widget* movedDeep = movedWindow->AddByType(307, nullptr, false, true);
    ASSERT_TRUE(other->AddExisting(moved.get(), nullptr, false, true));
    EXPECT_EQ(moved->mWindow, other.get());
    EXPECT_EQ(movedWindow->mWindow, nullptr);
    EXPECT_EQ(movedDeep->mWindow, movedWindow.get());
    // Only this test knows of other, so it has to be ended here; its reference to itself would
    // keep it and the moved panel alive.
    other->mDestroyed = true;
    other->Destroy();
}

TEST_F(WidgetTest, AddExistingRefusals)
{
    Widget* panel = root->AddByType(303, nullptr, false, true);
    Widget* child = panel->AddByType(303, nullptr, false, true);
    auto loose = std::make_shared<TestLabel>(nullptr);

    // Without its self reference, or pointing elsewhere.
    EXPECT_FALSE(root->AddExisting(loose.get(), nullptr, false, true));
    // A reference to some other widget is refused just like a missing one.
    loose->mSharedPtr = root;
    EXPECT_FALSE(root->AddExisting(loose.get(), nullptr, false, true));
    EXPECT_TRUE(Logged("Widget::AddExisting: widget must own itself (set mSharedPtr) before being added"));
    loose->mSharedPtr = loose;

    // A cycle: the widget itself or an ancestor under its own descendant.
    EXPECT_FALSE(panel->AddExisting(panel, nullptr, false, true));
    // Accepting this would close a loop in the parent links, and a walk up to the root would never
    // end.
    EXPECT_FALSE(child->AddExisting(panel, nullptr, false, true));
    EXPECT_FALSE(child->AddExisting(root.get(), nullptr, false, true));
    EXPECT_EQ(child->mChildren.size(), 0U);

    EXPECT_FALSE(root->AddExisting(nullptr, nullptr, false, true));
    EXPECT_FALSE(root->AddExisting(loose.get(), loose.get(), false, true));
    Widget* label = root->AddByType(307, nullptr, false, true);
    EXPECT_FALSE(label->AddExisting(loose.get(), nullptr, false, true));
    // The refusals above must leave no partial link behind.
    EXPECT_EQ(loose->mParent, nullptr);

    // Here the sibling is a real child of root, so loose goes in front of panel and takes the save
    // flag false.
    EXPECT_TRUE(root->AddExisting(loose.get(), panel, true, false));
    EXPECT_EQ(ChildIds(*root), (std::vector<int32_t>{loose->mId, panel->mId, label->mId}));
    EXPECT_EQ(loose->mParent, root.get());
    EXPECT_FALSE(loose->mSave);
}

TEST_F(WidgetTest, RemoveChildDestroysTheSubtreeButHoldersKeepIt)
{
    Widget* panel = root->AddByType(303, nullptr, false, true);
    Widget* inner = panel->AddByType(303, nullptr, false, true);
    std::shared_ptr<Widget> held = inner->AddByType(307, nullptr, false, true)->mSharedPtr;
    Widget* other = root->AddByType(307, nullptr, false, true);
    Widget stranger;
    // Other widgets may be alive in the process, so the test compares counts rather than fixed
    // numbers. Removing panel may free just panel and inner, because held keeps the label.
    const size_t live = ke::ui::LiveWidgets().size();

    // A widget that is no child of root is ignored.
    root->RemoveChild(&stranger);
    EXPECT_EQ(root->mChildren.size(), 2U);

    root->RemoveChild(panel);
    EXPECT_EQ(ChildIds(*root), (std::vector<int32_t>{other->mId}));
    // Only the held label outlives its tree, destroyed and unlinked.
    EXPECT_EQ(ke::ui::LiveWidgets().size(), live - 2);
    EXPECT_TRUE(held->mDestroyed);
    EXPECT_EQ(held->mParent, nullptr);
    EXPECT_EQ(held->mWindow, nullptr);
    EXPECT_EQ(held->mSharedPtr, nullptr);
    // Serves only as a key once the label is gone and is not followed.
    const Widget* heldAddress = held.get();
    held.reset();
    EXPECT_FALSE(ke::ui::LiveWidgets().contains(heldAddress));
}

TEST_F(WidgetTest, DestroyOfARootThatOnlyOwnsItself)
{
    auto window = std::make_shared<TestWindow>(nullptr);
    window->mSharedPtr = window;
    Widget* child = window->AddByType(307, nullptr, false, true);
    const Widget* address = window.get();
    const Widget* childAddress = child;
    // From here mSharedPtr is the only owner. Destroy therefore frees the very object it runs on,
    // and raw must not be used after that call.
    window.reset();
    ASSERT_TRUE(ke::ui::LiveWidgets().contains(address));
    Widget* raw = const_cast<Widget*>(address);
    raw->mDestroyed = true;
    raw->Destroy();
    EXPECT_FALSE(ke::ui::LiveWidgets().contains(address));
    EXPECT_FALSE(ke::ui::LiveWidgets().contains(childAddress));
}

TEST_F(WidgetTest, SiblingWalks)
{
    Widget* a = root->AddByType(303, nullptr, false, true);
    Widget* a1 = a->AddByType(307, nullptr, false, true);
    Widget* a2 = a->AddByType(307, nullptr, false, true);
    Widget* b = root->AddByType(307, nullptr, false, true);
    // The rows show where the walks differ. From a2, GetNext finds nothing, while NextSibling
    // climbs to a and gives b. PrevSiblingOrParent gives the parent from a1, but from b it gives a
    // and not a's last child.
    const struct
    {
        Widget* widget;
        Widget* next;
        Widget* prev;
        Widget* nextSibling;
        Widget* prevOrParent;
    } cases[] = {
        {a, b, nullptr, b, root.get()},
        {a1, a2, nullptr, a2, a},
        {a2, nullptr, a1, b, a1},
        {b, nullptr, a, nullptr, a},
        {root.get(), nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.widget->mId);
        EXPECT_EQ(c.widget->GetNext(), c.next);
        EXPECT_EQ(c.widget->GetPrev(), c.prev);
        EXPECT_EQ(c.widget->NextSibling(), c.nextSibling);
        EXPECT_EQ(c.widget->PrevSiblingOrParent(), c.prevOrParent);
        EXPECT_EQ(c.widget->GetRoot(), root.get());
    }
    // IndexOfChild looks at direct children only, so the grandchild a1 gives -1, while
    // ContainsDescendant looks deeper.
    EXPECT_EQ(root->IndexOfChild(b), 1);
    EXPECT_EQ(root->IndexOfChild(a1), -1);
    EXPECT_TRUE(root->ContainsDescendant(a2));
    EXPECT_FALSE(a->ContainsDescendant(b));
}

TEST_F(WidgetTest, AncestorQueries)
{
    Widget* buttons = root->AddByType(312, nullptr, false, true);
    Widget* group = buttons->AddByType(308, nullptr, false, true);
    Widget* leaf = group->AddByType(307, nullptr, false, true);
    // The searches begin at the parent: buttons does not find itself, and group is not its own
    // input group.
    EXPECT_EQ(leaf->FindButtonPanelAncestor(), buttons);
    EXPECT_EQ(buttons->FindButtonPanelAncestor(), nullptr);
    EXPECT_EQ(leaf->FindInputGroupAncestor(), group);
    EXPECT_FALSE(group->HasInputGroupAncestor());

    leaf->mSelected = group->mSelected = true;
    buttons->ClearSelectedRecursive();
    EXPECT_FALSE(leaf->mSelected || group->mSelected);

    // State is inherited downward only. The leaf is disabled through group and hidden through
    // buttons although its own flag still says visible, and buttons, above the disabled group,
    // stays enabled.
    group->mEnabled = false;
    buttons->mVisible = false;
    EXPECT_FALSE(leaf->IsVisibleInTree());
    EXPECT_TRUE(leaf->IsVisible());
    EXPECT_FALSE(leaf->IsEnabledInTree());
    EXPECT_TRUE(buttons->IsEnabledInTree());
}

TEST_F(WidgetTest, RoundingFollowsInheritUpToTheDecidingWidget)
{
    constexpr auto kDefault = ke::ui::UIPropertyMode::Default;
    constexpr auto kInherit = ke::ui::UIPropertyMode::Inherit;
    constexpr auto kOverride = ke::ui::UIPropertyMode::Override;
    Widget* panel = root->AddByType(303, nullptr, false, true);
    Widget* label = panel->AddByType(307, nullptr, false, true);
    const struct
    {
        ke::ui::UIPropertyMode rootMode, panelMode, labelMode;
        float expected;
    } cases[] = {
        {kDefault, kDefault, kDefault, 6},   // the label's own default
        {kDefault, kOverride, kInherit, 4},  // the panel's value
        {kInherit, kInherit, kInherit, 14},  // a root that inherits: its default
        {kOverride, kInherit, kInherit, 9},  // the root's value
        {kOverride, kDefault, kOverride, 2}, // its own value
    };
    // The numbers tell who decided: 9, 4 and 2 are set values, 14 and 6 the defaults of window and
    // label. In the last row the label overrides, so the result is 2 and the panel's mode is never
    // reached.
    root->mRounding = 9;
    panel->mRounding = 4;
    label->mRounding = 2;
    for (const auto& c : cases)
    {
        root->mRoundingMode = c.rootMode;
        panel->mRoundingMode = c.panelMode;
        label->mRoundingMode = c.labelMode;
        EXPECT_EQ(label->GetResolvedRounding(), c.expected);
    }
    // Compares addresses: both calls must give the same shared object, not a copy.
    EXPECT_EQ(&ke::ui::GetConfig(), &ke::ui::GetConfig());
    EXPECT_EQ(root->GetDefaultPadding(ke::ui::GetConfig()), (TVector2<float>{3, 3}));
    EXPECT_EQ(root->GetDefaultMargin(ke::ui::GetConfig()), (TVector2<float>{3, 3}));
}

TEST_F(WidgetTest, NoticesReachTheWindowsOnlyFromVisibleFrames)
{
    Widget* panel = root->AddByType(303, nullptr, false, true);
    Widget* inner = panel->AddByType(302, nullptr, false, true);
    Widget* label = inner->AddByType(307, nullptr, false, true);
    auto* innerWindow = static_cast<TestWindow*>(inner);
    // Clears whatever building the tree has counted, so that the numbers below are exact.
    root->layoutDirty = innerWindow->layoutDirty = 0;

    label->mFrame.NotifyChanged();
    // The notice goes to the nearest window, whose MarkLayoutDirty also counts the outer one; one
    // change gives 1 on both.
    EXPECT_EQ(innerWindow->layoutDirty, 1);
    EXPECT_EQ(root->layoutDirty, 1);

    label->mFrame.visible = false;
    // A hidden frame sends no notice, and adding a sub-frame to it sends none either, yet the
    // sub-frame is still made and linked.
    label->mFrame.NotifyChanged();
    UIFrame* sub = label->mFrame.AddSubFrame();
    EXPECT_EQ(innerWindow->layoutDirty, 1);
    EXPECT_EQ(sub->owner, label);
    EXPECT_EQ(sub->parent, &label->mFrame);

    label->mFrame.visible = true;
    UIFrame* front = label->mFrame.AddSubFrameFront();
    EXPECT_EQ(innerWindow->layoutDirty, 2);
    EXPECT_EQ(label->mFrame.children, (std::vector<UIFrame*>{front, sub}));
    // The inner window's frame is no child of the label's frame, so nothing is removed and no
    // notice is sent.
    label->mFrame.RemoveDrawChild(&inner->mFrame);
    EXPECT_EQ(innerWindow->layoutDirty, 2);
    label->mFrame.RemoveDrawChild(front);
    EXPECT_EQ(innerWindow->layoutDirty, 3);
    EXPECT_EQ(label->mFrame.children, (std::vector<UIFrame*>{sub}));
    // RemoveDrawChild takes a frame off the draw list only; subFrames still has both.
    EXPECT_EQ(label->mFrame.subFrames.size(), 2U);

    // The label's frame is itself still marked visible, so the answer comes from the widget that
    // owns the sub-frame.
    label->mVisible = false;
    EXPECT_FALSE(sub->IsVisible());
}

TEST_F(WidgetTest, MemoryUsageCountsOwnFramesAndChildren)
{
    // Works with differences from this base. A child adds exactly its own total to the parent,
    // with nothing extra for its place in the list.
    const uint64_t alone = root->CalcMemoryUsage();
    Widget* label = root->AddByType(307, nullptr, false, true);
    const uint64_t labelAlone = label->CalcMemoryUsage();
    label->mFrame.AddSubFrame();
    EXPECT_EQ(label->CalcMemoryUsage(), labelAlone + sizeof(UIFrame));
    EXPECT_EQ(root->CalcMemoryUsage(), alone + labelAlone + sizeof(UIFrame));
    // CalcMemoryUsage returns its sum without storing it, so the figure read here is still 0.
    EXPECT_EQ(root->GetMemoryUsage(), 0U);

    // Reserved binding slots count, not only the used ones.
    const uint64_t bound = label->CalcMemoryUsage();
    // Reserves at least three slots and uses one, so capacity is larger than size and the push
    // does not reallocate. A count by size would come out too low. The short name adds nothing of
    // its own.
    label->mEvents.reserve(label->mEvents.capacity() + 3);
    label->mEvents.push_back({WidgetEvent::OnPress, "Pressed"});
    const uint64_t named = label->CalcMemoryUsage();
    EXPECT_EQ(named, bound + label->mEvents.capacity() * sizeof(WidgetLuaEvent));
    // Nothing is put into this list, so the empty slots alone make the difference.
    label->mEventsEx.reserve(2);
    EXPECT_EQ(label->CalcMemoryUsage(), named + label->mEventsEx.capacity() * sizeof(WidgetLuaEventEx));
}
} // namespace

namespace
{
// A widget that a process-wide store made before any widget keeps (a
// script's value in Config) is freed at exit after every store made later:
// its last step, leaving the live set, must still find the set. The check
// runs in a fresh process of its own, whose exit frees the widget.
TEST(WidgetLifetime, AWidgetFreedAtExitLeavesTheLiveSet)
{
    // This style starts the test program anew for the statement, so no earlier widget has created
    // the live set in that process, as could be the case in a plain forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The static pointer is set up before the first widget is made, and statics are destroyed in
    // reverse order, so the widget goes late. std::exit runs those destructors. Exit code 0 needs
    // both that the set held the widget once and that nothing crashed on the way out.
    EXPECT_EXIT(
        {
            static std::shared_ptr<Widget> kept;
            kept = std::make_shared<Widget>(nullptr);
            std::exit(ke::ui::LiveWidgets().count(kept.get()) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
