// Windows through the UI manager: their saved forms, the stacking order,
// the window files of the UI folder, and the meshes of a frame.

#include "UI/UI.h"

#include "Core/File/XFile.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/XNode/XNode.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/Textures/Texture.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/Thrown.h"
#include "UI/UIMeshPresenter.h"
#include "UI/UITestFont.h"
#include "UI/UIText.h"
#include "UI/UITypes.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/Selectbox.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ui_windows_test
{
using ke::ui::UI;
using ke::ui::Window;
namespace fs = std::filesystem;

// The size that the mesh tests pass to each ui.Update, which lays the windows out before
// BuildRenderList reads them.
constexpr TVector2<float> kScreen{800, 600};

// Gives each test a fresh UI whose window folder lies under the fixture's own Root(), so what
// SaveUI writes can be listed, changed and read back by the test. The two helpers turn a window
// into its tree form, once as text to compare whole and once as the bare key names.
class UIWindowsTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        // The base goes first because Root() belongs to it. The widget types are registered before
        // Init and before a test loads a window, and mUIFolder is assigned after Init, so the
        // folder given here is the one that SaveUI and LoadUI use later.
        RendererFixture::SetUp();
        ke::ui::RegisterUITypes();
        ui.Init();
        ui.mUIFolder = Root() / "Sdk" / "NewUI";
    }

    // The tree form of the window as XML text.
    std::string TreeText(Window& window) const
    {
        // XSer fills a node that the caller prepares. The name "Window" is what lets a test find
        // the node again with FindTypedNode after parsing the text. Each call writes the same
        // tree.xml, so the text is returned by value and two results can be compared. A failed
        // save is an EXPECT because ASSERT cannot be used in a function that returns a value.
        XNode tree;
        tree.Clear(false);
        tree.name = "Window";
        window.XSer(tree);
        EXPECT_TRUE(tree.SaveXMLFile(PathOf("tree.xml"), {}));
        return ke::test::ReadFile(Root() / "tree.xml");
    }

    // Lists the names of the direct children in the order XSer wrote them, leaving out anything
    // nested. Callers rely on that order as well as on the presence or absence of a key.
    static std::vector<std::string> OwnKeys(Window& window)
    {
        XNode tree;
        tree.Clear(false);
        window.XSer(tree);
        std::vector<std::string> keys;
        for (const auto& child : tree.children)
            keys.push_back(child->name);
        return keys;
    }

    // Being a member of the fixture, it lives through the test body and TearDown, and is destroyed
    // before the base fixture's own members.
    UI ui{nullptr};
};

// First checks the defaults and that a default is left out of the tree, then moves several values
// off their defaults and demands that a second window read from the text writes exactly the same
// text. A property that is written but not read back, or read but not written, shows up as a
// difference.
TEST_F(UIWindowsTest, ANewWindowSavesOnlyItsFileAndTitleAndLoadsBackTheSame)
{
    Window* window = ui.AddWindow("Main");
    EXPECT_TRUE(window->mHeader);
    EXPECT_TRUE(window->mResizable);
    EXPECT_TRUE(window->mEnableShadow);
    EXPECT_EQ(window->mRelativeTo, ke::ui::UIRelativeTo::Viewport);
    EXPECT_NE(window->mGuid, ke::Guid());
    const std::vector<std::string> keys = OwnKeys(*window);
    // An ASSERT, since the next two lines index into the list.
    ASSERT_GE(keys.size(), 2U);
    EXPECT_EQ(keys[0], "LuaFile");
    EXPECT_EQ(keys[1], "Text");
    for (const char* absent : {"Icon", "Assets", "RelativeTo", "Header", "ScrollX", "EnableShadow"})
        EXPECT_EQ(std::count(keys.begin(), keys.end(), absent), 0) << absent;

    // Each of these differs from what a new window has, so its key must now appear in the saved
    // text. If they stayed at their defaults the round trip would compare trees without those keys
    // and prove little.
    window->SetIcon("file");
    window->SetStayOnTop(true);
    window->SetRelativeTo(ke::ui::UIRelativeTo::Window);
    window->mEnableShadow = false;
    window->mAssets.emplace_back("tex", ke::AssetLink());
    const std::string saved = TreeText(*window);
    XNode tree;
    ASSERT_TRUE(tree.LoadXMLFileStr(saved, "mem.keWindow"));
    // This window is not made by ui.AddWindow, so the test sets mSharedPtr itself. The window then
    // holds a reference to itself, and leaving the scope would not end it; that is why the test
    // finishes by setting mDestroyed and calling Destroy.
    auto copy = std::make_shared<Window>(&ui, nullptr);
    copy->mSharedPtr = copy;
    copy->XSer(*tree.FindTypedNode("Window"));
    // Comparing the text covers the whole tree at once; the checks that follow name a few values
    // so that a failure is easier to place.
    EXPECT_EQ(TreeText(*copy), saved);
    EXPECT_EQ(copy->mIcon, "file");
    EXPECT_TRUE(copy->mStayOnTop);
    EXPECT_FALSE(copy->mEnableShadow);
    ASSERT_EQ(copy->mAssets.size(), 1U);
    EXPECT_EQ(copy->mAssets[0].name, "tex");
    copy->mDestroyed = true;
    copy->Destroy();
}

// The widget gallery (every core widget class with values off their
// defaults) read from its window file and cloned through the binary
// record: the clone's tree is the original's, the file's own form.
TEST_F(UIWindowsTest, ACloneOfTheGalleryKeepsEveryProperty)
{
    // The file serves both as input and as the expected output. It must therefore have exactly the
    // form the writer gives it: a key holding a default value, another key order or other spacing
    // would fail the comparison below even if it loads to the same window.
    XNode tree;
    ASSERT_TRUE(tree.LoadXMLFile(KE_UI_GALLERY "/Gallery.keWindow"));
    Window* gallery = ui.AddWindow("Gallery");
    gallery->XSer(*tree.FindTypedNode("Window"));
    gallery->RefreshStyle();
    const std::string original = TreeText(*gallery);
    EXPECT_EQ(original, ke::test::ReadFile(KE_UI_GALLERY "/Gallery.keWindow"));
    // CloneWidget returns the base type. The text comparison at the end covers the children too,
    // but the child count is checked first so that a clone without its children fails with a plain
    // message.
    auto* copy = static_cast<Window*>(ui.CloneWidget(gallery));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->mChildren.size(), gallery->mChildren.size());
    EXPECT_EQ(TreeText(*copy), original);
}

TEST_F(UIWindowsTest, AScriptWindowIsAnUnsavedFixedWindowOnTopOfBothLists)
{
    // A second window has to exist, or being last in mWindows and mZOrder would hold for any
    // window.
    ui.AddWindow("Saved");
    Window* window = ui.AddScriptWindow(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->mSave);
    EXPECT_TRUE(window->mName.empty());
    EXPECT_EQ(window->mFrame.posType, ke::ui::UIPosType::Fixed);
    EXPECT_EQ(ui.mWindows.back().get(), window);
    EXPECT_EQ(ui.mZOrder.back(), window);
    EXPECT_EQ(window->mLuaFile.GetAsset(), nullptr) << "no file, no script";
}

// An unknown name leaves the value as it was; only an absent key means
// Viewport.
TEST_F(UIWindowsTest, AnUnknownRelativeToLeavesTheValue)
{
    // Sets mRelativeTo to Window before reading, so the result tells what XSer did: Window means
    // the value was left alone, Viewport means it was written. The unknown name "center" gives the
    // first, an empty body the second.
    const auto load = [&](const char* inner) {
        XNode tree;
        EXPECT_TRUE(tree.LoadXMLFileStr(std::string("<kelvora><Window type=\"Window\">") + inner +
                                            "</Window></kelvora>",
                                        "mem.keWindow"));
        Window* window = ui.AddWindow("W");
        window->mRelativeTo = ke::ui::UIRelativeTo::Window;
        window->XSer(*tree.FindTypedNode("Window"));
        return window->mRelativeTo;
    };
    EXPECT_EQ(load("<RelativeTo>center</RelativeTo>"), ke::ui::UIRelativeTo::Window);
    EXPECT_EQ(load(""), ke::ui::UIRelativeTo::Viewport);
    EXPECT_EQ(load("<RelativeTo>Viewport</RelativeTo>"), ke::ui::UIRelativeTo::Viewport);
}

// Takes one good record and edits its bytes to get an older version, a newer version, a huge count
// and cut-off data. The edits depend on fixed offsets, so a change to the record's layout means
// changing flagsEnd too.
TEST_F(UIWindowsTest, BinaryRecordsOfEveryVersionAndHostileOnes)
{
    Window* window = ui.AddWindow("Bin");
    window->SetText("Title");
    window->mNoInput = true;
    ke::XFile saved;
    window->Save(saved);
    // An empty link is saved alone just to measure its length, so that the offset computed below
    // does not depend on how many bytes an AssetLink takes.
    ke::XFile link;
    ke::AssetLink().XSave(link);
    // Version 4: no slot list, the retired byte in its place.
    const size_t flagsEnd = 4 + link.data.size() + 1 + 5 + 1 + 8;
    // Everything up to flagsEnd is kept, one byte replaces the four bytes of the slot count, and
    // the rest follows, so the result is three bytes shorter than the saved record. This works
    // because the window has no slots: the count is the whole list. The sum for flagsEnd has a 5
    // for the letters of "Title", so another title would move the offset. The version sits at byte
    // 2.
    std::string v4 = saved.data.substr(0, flagsEnd) + std::string(1, '\x07') + saved.data.substr(flagsEnd + 4);
    v4[2] = 4;
    auto loaded = std::make_shared<Window>(&ui, nullptr);
    loaded->mSharedPtr = loaded;
    ke::XFile old(v4.data(), v4.size());
    loaded->Load(old);
    EXPECT_EQ(loaded->GetText(), "Title");
    EXPECT_TRUE(loaded->mNoInput);
    // Nothing left over shows that the fields behind the replaced byte were read from the right
    // place. A reader that took four bytes there would have gone wrong in everything after it.
    EXPECT_EQ(old.Remaining(), 0U);

    // The same record with a higher number in its version byte. The loader refuses it by version
    // and does not try to read fields it may not know.
    std::string v7 = saved.data;
    v7[2] = 7;
    ke::XFile newer(v7.data(), v7.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded->Load(newer); }), "XFile: LoadTypeVer: Serializable version mismatch.");

    // A slot count of 2^32 - 1 fails before anything is reserved.
    std::string huge = saved.data;
    // Four bytes of 0xFF make the largest unsigned 32-bit count, far more entries than the bytes
    // that follow could hold.
    huge.replace(flagsEnd, 4, std::string(4, '\xFF'));
    ke::XFile counted(huge.data(), huge.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded->Load(counted); }), "XFile: File data load failed.");

    // The cuts fall inside the first four bytes, one byte before the slot count, and one byte
    // before the end. They test the first reads, a read in the middle and the very last one; each
    // must throw and not run past the data.
    for (const size_t cut : {size_t{3}, flagsEnd - 1, saved.data.size() - 1})
    {
        ke::XFile shortened(saved.data.data(), cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { loaded->Load(shortened); }), "XFile: File data load failed.") << cut;
    }
    loaded->mDestroyed = true;
    loaded->Destroy();
}

// mZOrder runs from back to front. Stay-on-bottom windows come first, ordinary ones next and
// stay-on-top ones last, and BringToFront moves a window only within its own class.
TEST_F(UIWindowsTest, BringToFrontKeepsTheStayClasses)
{
    Window* bottom = ui.AddWindow("bottom");
    Window* a = ui.AddWindow("a");
    Window* top = ui.AddWindow("top");
    Window* b = ui.AddWindow("b");
    bottom->SetStayOnBottom(true);
    top->SetStayOnTop(true);
    // The windows were added as bottom, a, top, b. Setting stay-on-top moves top behind b at the
    // end of the list, while bottom is already first.
    EXPECT_EQ(ui.mZOrder, (std::vector<Window*>{bottom, a, b, top}));
    ui.BringToFront(a);
    EXPECT_EQ(ui.mZOrder, (std::vector<Window*>{bottom, b, a, top}));
    // An ordinary window lands before the first stay-on-top one, even in
    // the middle of the list.
    Window* top2 = ui.AddWindow("top2");
    // The field is written directly, without the setter, and the list is then assigned by hand.
    // This gives a mixed order, with a stay-on-top window in the middle, that the setters would
    // not leave behind.
    top2->mStayOnTop = true;
    ui.mZOrder = {bottom, top2, b, a, top};
    ui.BringToFront(b);
    // b is taken out of index 2 and put in front of top2 at index 1. a stays behind top2: the call
    // places one window and does not sort the rest.
    EXPECT_EQ(ui.mZOrder, (std::vector<Window*>{bottom, b, top2, a, top}));
    ui.BringToFront(top2);
    EXPECT_EQ(ui.mZOrder.back(), top2);
    // Two windows of one name: the first is found.
    Window* again = ui.AddWindow("a");
    EXPECT_EQ(ui.FindWindowByName("a"), a);
    EXPECT_NE(again, a);
}

// Of the eight names five are refused ("../x", "a/b", "C:x", ".." and ".hidden"), the second "A"
// is reported as a repeat, and "A" and "ok" are written. The result is false although two files
// were saved, so false means that something was left out, not that nothing was written.
TEST_F(UIWindowsTest, SaveUIWritesPlainNamesIntoTheUIFolderOnly)
{
    for (const char* name : {"../x", "a/b", "C:x", "A", "A", "..", ".hidden", "ok"})
        ui.AddWindow(name);
    // A window with mSave off is passed over quietly: it gets no file, and it adds nothing to the
    // two log counts below.
    ui.AddWindow("unsaved")->mSave = false;
    EXPECT_FALSE(ui.SaveUI());
    std::vector<std::string> written;
    // Walks all of Root() and not just the UI folder, so a file written beside or above that
    // folder would appear in the list as well.
    for (const auto& entry : fs::recursive_directory_iterator(Root()))
        if (entry.is_regular_file())
            written.push_back(fs::relative(entry.path(), Root()).generic_string());
    // The order in which a directory iterator visits entries is unspecified, so the paths are
    // sorted before they are compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"Sdk/NewUI/A.keWindow", "Sdk/NewUI/ok.keWindow"}));
    EXPECT_EQ(CountLogged("cannot be a file name"), 5U);
    EXPECT_EQ(CountLogged("a second window named \"A\""), 1U);

    // A folder that cannot be made: logged, the UI goes on.
    ASSERT_TRUE(ke::FileStream::WriteFile(Root() / "blocked", "x"));
    // "blocked" is an ordinary file, so no folder can be created beneath it. Both windows with
    // usable names then fail to be written, which is where the two log lines come from.
    ui.mUIFolder = Root() / "blocked" / "NewUI";
    EXPECT_FALSE(ui.SaveUI());
    EXPECT_GE(CountLogged("UI::SaveUI: could not write"), 2U);
}

// Saves one window, deletes it and loads the folder again beside a file that does not parse. The
// broken file costs one log line and does not stop the good one from loading.
TEST_F(UIWindowsTest, LoadUITakesTheWindowFilesAndSkipsBadOnes)
{
    Window* saved = ui.AddWindow("Good");
    saved->SetStayOnTop(true);
    saved->SetText("Hello");
    saved->SetSelected(true);
    ASSERT_TRUE(ui.SaveUI());
    // The window has to go before LoadUI, so that the one found afterwards can only come from the
    // file.
    ui.DeleteWindow(saved);
    // The argument is read in full before AddFile is called, so passing the text of the very file
    // it names is fine.
    AddFile("Sdk/NewUI/Good.keWindow", ke::test::ReadFile(Root() / "Sdk/NewUI/Good.keWindow"));
    AddFile("Sdk/NewUI/Broken.keWindow", "not xml at all <");
    ASSERT_TRUE(ui.mWindows.empty());

    ui.LoadUI();
    ASSERT_EQ(ui.mWindows.size(), 1U);
    Window* loaded = ui.mWindows[0].get();
    EXPECT_EQ(loaded->mName, "Good");
    EXPECT_EQ(loaded->GetText(), "Hello");
    EXPECT_TRUE(loaded->mStayOnTop);
    // A loaded window starts hidden, even though it was saved as selected and stay-on-top.
    // ShowStartupWindows below leaves this one hidden too; it takes the toggle to open it.
    EXPECT_FALSE(loaded->IsVisible());
    EXPECT_TRUE(loaded->mSave);
    EXPECT_EQ(ui.mZOrder, (std::vector<Window*>{loaded}));
    ASSERT_EQ(ui.GetSelection().size(), 1U) << "saved as selected";
    EXPECT_EQ(ui.GetSelection()[0].get(), loaded);
    EXPECT_EQ(CountLogged("is not a window file"), 1U);
    ui.ShowStartupWindows();
    EXPECT_FALSE(loaded->IsVisible());
    ui.ToggleWindowByName("Good");
    EXPECT_TRUE(loaded->IsVisible());
    EXPECT_EQ(ui.GetFocusedWindow().get(), loaded) << "a toggled window opens focused";
    ui.ToggleWindowByName("Good");
    EXPECT_FALSE(loaded->IsVisible());
}

// Uses a second UI whose Init is pointed at a folder without an atlas. The lack is logged once and
// Init carries on, and a window can still be added, laid out and put on the render list.
TEST_F(UIWindowsTest, WithoutAnAtlasInitSaysSoAndGoesOn)
{
    UI other{nullptr};
    other.Init(Root());
    EXPECT_EQ(CountLogged("Failed to get atlas resource for UI."), 1U);
    EXPECT_EQ(CountLogged("UI Init - Load UI"), 1U);
    EXPECT_EQ(other.GetAtlas(), nullptr);
    // The fonts are there, without glyphs: a window with a title lays out
    // and draws nothing for its text.
    EXPECT_NE(ke::ui::GetUIFonts().regular, nullptr);
    EXPECT_NE(ke::ui::GetUIFonts().bold, nullptr);
    EXPECT_NE(ke::ui::GetUIFonts().game, nullptr);
    EXPECT_EQ(ke::ui::GetUIFonts().solid, nullptr);
    Window* window = other.AddWindow("Titled");
    other.Update({800, 600});
    EXPECT_EQ(other.BuildRenderList().size(), 1U);
    EXPECT_FALSE(window->mTitleFrame->text->lines.empty());
    // GetUIFonts takes no UI, so its fonts are common to all UI objects, and the Init of other has
    // just set them. The fixture's ui runs Init again while other still exists, so the common
    // fonts belong to its setup once more when the test ends.
    ui.Init();
}

TEST_F(UIWindowsTest, WidgetsAreAddedInsideOrBesideTheirTarget)
{
    Window* window = ui.AddWindow("Host");
    // The last three arguments are whether to put the widget inside the target, whether to put it
    // in front, and the new widget's mSave, which is false here.
    ke::ui::Widget* first = ui.AddWidgetToTarget(ke::ui::kLabelTypeId, window, true, false, false);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->mSave);
    // Host holds just first, at index 0, when each case starts. Inside and at the end gives 1,
    // inside and in front gives 0, beside first gives 1 after it and 0 before it.
    const struct
    {
        bool putInside;
        bool front;
        int index;
    } cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 1}, {false, true, 0}};
    for (const auto& c : cases)
    {
        ke::ui::Widget* added = ui.AddWidgetToTarget(ke::ui::kLabelTypeId, c.putInside ? window : first, c.putInside,
                                                     c.front, true);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(window->IndexOfChild(added), c.index) << c.putInside << c.front;
        // Deleting the added widget brings Host back to one child, which the index expected by the
        // next case depends on.
        EXPECT_TRUE(ui.DeleteWidget(added));
    }
    // A label holds no children; a window without parent has no side.
    EXPECT_EQ(ui.AddWidgetToTarget(ke::ui::kLabelTypeId, first, true, false, false), nullptr);
    EXPECT_EQ(ui.AddWidgetToTarget(ke::ui::kLabelTypeId, window, false, false, false), nullptr);
    EXPECT_EQ(ui.AddWidgetToTarget(ke::ui::kLabelTypeId, nullptr, true, false, false), nullptr);

    EXPECT_FALSE(ui.DeleteWidget(nullptr));
    EXPECT_EQ(CountLogged("UI::DeleteWidget: widget is nullptr"), 1U);
    EXPECT_FALSE(ui.DeleteWidget(window));
    EXPECT_EQ(CountLogged("UI::DeleteWidget: widget has no parent"), 1U);
    // Keeps the widget's memory alive past its deletion, so that mDestroyed can be read and the
    // widget can be passed to DeleteWidget again. The second deletion of a destroyed widget still
    // answers true.
    const std::shared_ptr<ke::ui::Widget> held = first->mSharedPtr;
    EXPECT_TRUE(ui.DeleteWidget(first));
    EXPECT_TRUE(held->mDestroyed);
    EXPECT_TRUE(window->mChildren.empty());
    EXPECT_TRUE(ui.DeleteWidget(held.get()));
}

// Deleting the editor's primary selection selects the widget after it in
// tree order, else its previous sibling, else its parent. Tree: Host >
// [panel > [a, b], c], Lone > [box > [x]].
TEST_F(UIWindowsTest, DeletingThePrimarySelectionSelectsItsSuccessor)
{
    // The cases go through the fallbacks in turn. a has b right after it. b is last in panel, so
    // the next widget in tree order is c, one level up. Nothing follows c inside Host, so its
    // previous sibling panel is taken and the search does not go on into Lone. x has no siblings
    // at all, which leaves its parent box.
    const struct
    {
        const char* deleted;
        const char* selected;
    } cases[] = {{"a", "b"}, {"b", "c"}, {"c", "panel"}, {"x", "box"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.deleted);
        Window* host = ui.AddWindow("Host");
        Window* lone = ui.AddWindow("Lone");
        const auto add = [this](ke::ui::Widget* target, uint16_t type, const char* name) {
            ke::ui::Widget* widget = ui.AddWidgetToTarget(type, target, true, false, false);
            widget->mName = name;
            return widget;
        };
        ke::ui::Widget* panel = add(host, ke::ui::kPanelTypeId, "panel");
        add(panel, ke::ui::kLabelTypeId, "a");
        add(panel, ke::ui::kLabelTypeId, "b");
        add(host, ke::ui::kLabelTypeId, "c");
        add(add(lone, ke::ui::kPanelTypeId, "box"), ke::ui::kLabelTypeId, "x");
        // The name is looked up in Host first, nested children included, and then in Lone, where
        // only the last case finds its widget.
        ke::ui::Widget* deleted = host->FindChildByName(c.deleted);
        if (!deleted)
            deleted = lone->FindChildByName(c.deleted);
        ASSERT_NE(deleted, nullptr);
        ui.SelectWidget(deleted);
        EXPECT_TRUE(ui.DeleteWidget(deleted));
        ASSERT_EQ(ui.GetSelection().size(), 1U);
        EXPECT_EQ(ui.GetSelection().front()->mName, c.selected);
        // Both windows are removed so that the next case builds its tree anew, with no widgets of
        // the same names left from this one.
        ui.DeleteWindow(host);
        ui.DeleteWindow(lone);
    }

    // Another widget's deletion leaves the selection as it is.
    Window* host = ui.AddWindow("Host");
    ke::ui::Widget* kept = ui.AddWidgetToTarget(ke::ui::kLabelTypeId, host, true, false, false);
    ke::ui::Widget* other = ui.AddWidgetToTarget(ke::ui::kLabelTypeId, host, true, false, false);
    ui.SelectWidget(kept);
    EXPECT_TRUE(ui.DeleteWidget(other));
    ASSERT_EQ(ui.GetSelection().size(), 1U);
    EXPECT_EQ(ui.GetSelection().front().get(), kept);
}

// A clone shows the look of its source that the binary record holds: the
// label's font, the window's title size, and the title colour the window
// was made with.
TEST_F(UIWindowsTest, ClonesCopyTheSavedWidgetAndWindow)
{
    Window* window = ui.AddWindow("Source");
    window->SetIcon("check");
    window->SetFontSize(2);
    // The last argument makes the label a saved one. CloneWidget answers null for a widget whose
    // mSave is off, as the end of this test shows.
    auto* label = static_cast<ke::ui::Label*>(ui.AddWidgetToTarget(ke::ui::kLabelTypeId, window, true, false, true));
    label->SetText("copied");
    label->mName = "l";
    label->SetFontSize(1.5F);
    label->SetFontBold(true);
    label->SetFontName("Mono");
    auto* copy = static_cast<ke::ui::Label*>(ui.CloneWidget(label));
    ASSERT_NE(copy, nullptr);
    // The clone is placed right after its source in the same parent, here at index 1 behind the
    // label at 0.
    EXPECT_EQ(window->IndexOfChild(copy), 1);
    EXPECT_EQ(copy->mFrame.GetText(), "copied");
    // The size that is set is a factor on a base of 20: 1.5 gives 30 here, and the window's 2
    // gives 40 for its title below.
    EXPECT_EQ(copy->mFrame.text->fontSize, 30);
    EXPECT_TRUE(copy->mFrame.text->fontBold);
    EXPECT_EQ(copy->mFrame.text->fontName, "Mono");

    auto* clone = dynamic_cast<Window*>(ui.CloneWidget(window));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->mName, "Source");
    EXPECT_EQ(clone->mIcon, "check");
    // Two children, because the label was cloned inside this window before the window itself was.
    ASSERT_EQ(clone->mChildren.size(), 2U);
    EXPECT_EQ(clone->mChildren[0]->mFrame.GetText(), "copied");
    EXPECT_EQ(clone->mChildren[0]->mFrame.text->fontSize, 30);
    EXPECT_EQ(clone->mTitleFrame->text->fontSize, 40);
    EXPECT_EQ(clone->mTitleFrame->GetTextColor(), window->mTitleFrame->GetTextColor());
    EXPECT_EQ(ui.mZOrder.back(), clone);

    label->mSave = false;
    EXPECT_EQ(ui.CloneWidget(label), nullptr);
}

// A load only stores the header and scroll flags; the window's own style
// step brings them onto its frames, so a clone looks like its source.
TEST_F(UIWindowsTest, AClonedWindowShowsItsHeaderAndScrollFlags)
{
    // Header and vertical scroll are given opposite values and then swapped, so each flag is seen
    // both on and off in a clone.
    for (const bool header : {false, true})
    {
        Window* window = ui.AddWindow("Flags");
        window->SetHeader(header);
        window->SetScrollY(!header);
        auto* clone = dynamic_cast<Window*>(ui.CloneWidget(window));
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->mHeaderFrame->IsVisible(), header);
        EXPECT_EQ(clone->mScroll != nullptr, !header);
        // With a scroll, children go into the scroll's content frame; without one, into the
        // window's content frame.
        EXPECT_EQ(clone->GetChildFrame(), clone->mScroll ? clone->mScroll->content : clone->mContentFrame);
    }
}

// The window passed in supplies the name of the file to read. The sub-window takes its values from
// that file, but its header and its mSave are off whatever the source window has.
TEST_F(UIWindowsTest, SubWindowsFromFilesReadOnlyPlainNames)
{
    Window* saved = ui.AddWindow("Part");
    saved->SetText("Part title");
    saved->SetTextAlign({1, 0.5F});
    ASSERT_TRUE(ui.SaveUI());
    Window* host = ui.AddWindow("Host");
    Window* sub = ui.AddSubWindowFromFile(*saved, host);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(host->IndexOfChild(sub), 0);
    EXPECT_EQ(sub->GetText(), "Part title");
    EXPECT_EQ(sub->mTitleFrame->text->align, (TVector2<float>{1, 0.5F})) << "the file's look shows";
    EXPECT_FALSE(sub->mHeader);
    EXPECT_FALSE(sub->mSave);
    EXPECT_EQ(ui.mSubWindows, (std::vector<Window*>{sub}));

    // A file outside the UI folder is never read.
    ASSERT_TRUE(ke::FileStream::WriteFile(Root() / "Sdk" / "x.keWindow", "<kelvora><Window/></kelvora>"));
    // The file planted above lies exactly where "../x" would lead from the UI folder. The null
    // result therefore comes from the refused name and not from a file that does not exist.
    for (const char* name : {"../x", "a/b", "C:x"})
    {
        Window* named = ui.AddWindow(name);
        EXPECT_EQ(ui.AddSubWindowFromFile(*named, host), nullptr) << name;
    }
    EXPECT_EQ(CountLogged("cannot be a file name; nothing read"), 3U);
    EXPECT_EQ(host->mChildren.size(), 1U);

    // A file the frame reader refuses adds no half-read window.
    const ke::FilePath file = ui.GetWindowFilePath("Part");
    std::string text;
    ASSERT_TRUE(ke::FileStream::ReadBinaryFile(file, text));
    // The search for the x tag starts at the Frame tag, so that an x belonging to an earlier node
    // is not changed by mistake.
    const size_t x = text.find("<x>", text.find("<Frame>"));
    ASSERT_NE(x, std::string::npos);
    // The replaced stretch ends just before the closing tag, which stays, so the XML remains well
    // formed and only the number is bad. 1e39 is beyond the largest float, about 3.4e38, and so is
    // not finite once it is read as one.
    text.replace(x, text.find("</x>", x) - x, "<x>1e39");
    ASSERT_TRUE(ke::FileStream::WriteFile(file, text));
    EXPECT_EQ(ui.AddSubWindowFromFile(*saved, host), nullptr);
    EXPECT_TRUE(Logged("UI::AddSubWindow: window \"Part\" not read: x is not a finite number: 1e39"));
    EXPECT_EQ(host->mChildren.size(), 1U);
    EXPECT_EQ(ui.mSubWindows, (std::vector<Window*>{sub}));

    // Removing the child also takes it off mSubWindows, which holds raw pointers and would
    // otherwise keep one to a window that has left the tree.
    host->RemoveChild(sub);
    EXPECT_TRUE(ui.mSubWindows.empty());
}

// Adds a window named "Mesh" holding one label with the text "Hi". The tests mostly repeat two
// steps: ui.Update lays out, then BuildRenderList rebuilds the draw lists that need it. After that
// they read the lists and counters on the window.
class UIWindowMeshTest : public UIWindowsTest
{
protected:
    void SetUp() override
    {
        UIWindowsTest::SetUp();
        // The first Update gives the UI its screen size. The scale is fixed at 1 after it, so one
        // UI unit is one pixel and tests can give sizes in units and check positions in pixels.
        ui.Update(kScreen);
        ui.SetScale(1);
        window = ui.AddWindow("Mesh");
        // The local shared pointer hides the member of the same name, hence this->label below. The
        // member is a plain pointer; the widget lives on after SetUp because its own mSharedPtr
        // holds it.
        auto label = std::make_shared<ke::ui::Label>(window);
        label->mSharedPtr = label;
        ASSERT_TRUE(window->AddExisting(label.get(), nullptr, false, true));
        label->SetText("Hi");
        this->label = label.get();
    }

    // Constructed before SetUp runs, so the font object exists when Init and the first layout
    // happen, and destroyed before the ui of the base fixture.
    ke::test::UITestFont font;
    Window* window = nullptr;
    ke::ui::Label* label = nullptr;
};

// Follows one window through a first build, an unchanged frame, a changed text and hiding.
// mDirtyAny tells whether the last frame built the window, and an unchanged indexVersion shows
// that the list was kept.
TEST_F(UIWindowMeshTest, AnUnchangedWindowKeepsItsMesh)
{
    ui.Update(kScreen);
    const auto first = ui.BuildRenderList();
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].drawList, window->mDrawList.get());
    EXPECT_TRUE(window->mDirtyAny);
    const uint64_t triangles = window->mTriangleCount;
    // Root fill, header square fills, close cross and the two texts' glyphs.
    EXPECT_GT(triangles, 4U);
    EXPECT_EQ(window->mFrameTriangles, triangles);
    const uint32_t version = window->mDrawList->indexVersion;

    ui.Update(kScreen);
    ui.BuildRenderList();
    EXPECT_FALSE(window->mDirtyAny);
    // When windows are drawn directly, a clean window still counts all its triangles for the
    // frame: its mesh is drawn again, only not built again.
    EXPECT_EQ(window->mFrameTriangles, triangles);
    EXPECT_EQ(window->mDrawList->indexVersion, version);

    label->SetText("Hi there");
    ui.Update(kScreen);
    ui.BuildRenderList();
    EXPECT_TRUE(window->mDirtyAny);
    EXPECT_GT(window->mTriangleCount, triangles);

    window->SetVisible(false);
    // Hidden windows keep their entry in the render list, with enabled off. The change takes
    // effect without another Update.
    const auto hidden = ui.BuildRenderList();
    EXPECT_FALSE(hidden[0].drawList->enabled);
    EXPECT_EQ(window->mFrameTriangles, 0U);
}

// In the frame-buffer mode a window reaches the screen as one quad: a
// clean frame counts its 2 triangles, not the kept mesh.
TEST_F(UIWindowMeshTest, FrameBufferModeCountsOneQuadPerWindow)
{
    ui.mUseFrameBuffers = true;
    ui.Update(kScreen);
    ui.BuildRenderList();
    // The frame that builds the mesh counts it once for drawing it into the buffer, plus the two
    // triangles that carry the buffer to the screen.
    EXPECT_EQ(window->mFrameTriangles, window->mTriangleCount + 2);
    ui.Update(kScreen);
    ui.BuildRenderList();
    EXPECT_FALSE(window->mDirtyAny);
    EXPECT_EQ(window->mFrameTriangles, 2U);
}

// A panel's border letters draw its edges in InputBorder, one pixel wide.
TEST_F(UIWindowMeshTest, APanelDrawsTheBordersItNames)
{
    auto panel = std::make_shared<ke::ui::Panel>(window);
    panel->mSharedPtr = panel;
    ASSERT_TRUE(window->AddExisting(panel.get(), nullptr, false, true));
    panel->mFrame.SetSizeAndSizing({100, 100}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    // Sets the letters, runs one frame and counts the vertices in the border colour. Other parts
    // of the window may use that colour too, so the results are compared with the count taken
    // without any border.
    const auto borderVertices = [&](const std::string& letters) {
        panel->SetBorders(letters);
        ui.Update(kScreen);
        ui.BuildRenderList();
        const auto& colors = window->mDrawList->colors;
        const ke::Colori border = ke::ui::GetConfig().inputBorder;
        return std::count_if(colors.begin(), colors.end(), [&](const ke::Colori& c) { return c == border; });
    };
    const long none = borderVertices("");
    // One edge is one quad of four vertices, so two letters add 8 and all four add 16. The order
    // of the letters does not matter.
    EXPECT_EQ(borderVertices("lt"), none + 8);
    EXPECT_EQ(borderVertices("tblr"), none + 16);
}

// A 40 x 20 texture fitted into a 100 x 100 panel with 10 px padding: 80
// wide, 40 high, centred; a link that resolves to nothing draws nothing.
TEST_F(UIWindowMeshTest, APanelDrawsItsTextureFittedInsideItsPadding)
{
    if (!ke::test::HaveTool("convert"))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_TRUE(MakeRenderer());
    const std::string png = PathOf("img/wide.png");
    std::filesystem::create_directories(Root() / "img");
    ASSERT_TRUE(ke::test::RunTool("convert -size 40x20 xc:red " + ke::test::Quoted(png)));
    auto made = std::make_shared<ke::renderer::Texture>();
    // The texture object links to the PNG, and it is then stored as a .keTexture file of its own.
    // The panel is given the asset of that second file, not the image.
    made->imageLink = ke::AssetLink(ke::Assets::UpdateAssetByFile(png, ke::AssetFileAdded));
    const std::shared_ptr<ke::Asset> asset = AddObjectFile("img/wide.keTexture", made);
    const ke::renderer::Texture* texture = LoadedObject<ke::renderer::Texture>(asset).get();

    auto panel = std::make_shared<ke::ui::Panel>(window);
    panel->mSharedPtr = panel;
    ASSERT_TRUE(window->AddExisting(panel.get(), nullptr, false, true));
    panel->mFrame.SetSizeAndSizing({100, 100}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    panel->SetPadding({10, 10});
    panel->SetTextureAsset(asset, ke::ui::UITextureScaleMode::Fit);
    // Runs a frame and looks for a draw command that names this texture. Comparing the pointer is
    // enough, as the commands refer to the loaded object.
    const auto drawsTexture = [&] {
        ui.Update(kScreen);
        ui.BuildRenderList();
        const auto& commands = window->mDrawList->clipTable->commands;
        return std::any_of(commands.begin(), commands.end(),
                           [&](const ke::ui::UIDrawCommand& c) { return c.texture == texture; });
    };
    ASSERT_TRUE(drawsTexture());
    const ke::ui::UIRect& r = panel->mFrame.rect;
    const auto& positions = window->mDrawList->positions;
    const auto corner = [&](float x, float y) {
        return std::any_of(positions.begin(), positions.end(), [&](const TVector2<float>& p) {
            return std::abs(p.x - x) < 0.01F && std::abs(p.y - y) < 0.01F;
        });
    };
    // The padding leaves 80 x 80. The scale is the smaller of 80/40 and 80/20, which is 2, so the
    // picture becomes 80 x 40. Half of the 40 pixels left over goes above it: the top is at 10 +
    // 20 = 30 and the bottom at 30 + 40 = 70. rect holds left, top, right, bottom.
    EXPECT_TRUE(corner(r[0] + 10, r[1] + 30));
    EXPECT_TRUE(corner(r[2] - 10, r[1] + 70));

    panel->SetTextureAsset(nullptr, ke::ui::UITextureScaleMode::Fit);
    EXPECT_FALSE(drawsTexture());
}

// A translated frame gets a layer, a draw list of its own that is copied into the window's list
// with the translate added. Moving it or redrawing the window needs only a new copy; a layout
// change builds the layer itself again.
TEST_F(UIWindowMeshTest, TransformedFramesKeepTheirLayerThroughPartialRebuilds)
{
    ui.Update(kScreen);
    ui.BuildRenderList();
    // Sets the redraw flag but not the layout flag, which is why BuildRenderList can follow
    // without an Update and does not become a full rebuild.
    label->mFrame.SetTranslate({5, 0});
    EXPECT_TRUE(window->mRedrawDirty);
    EXPECT_FALSE(window->mLayoutDirty);
    ui.BuildRenderList();
    EXPECT_FALSE(window->mFullRebuild);
    ASSERT_NE(label->mFrame.layer, nullptr);
    ASSERT_FALSE(label->mFrame.layer->indices.empty());
    // Remembered to tell the two cases below apart: after MarkRedraw the version must be the same,
    // after MarkLayoutDirty it must differ.
    const uint32_t built = label->mFrame.layer->indexVersion;
    // The window's list holds the layer moved by the translate.
    EXPECT_EQ(window->mDrawList->positions.back().x, label->mFrame.layer->positions.back().x + 5);

    window->MarkRedraw();
    ui.BuildRenderList();
    EXPECT_EQ(label->mFrame.layer->indexVersion, built);
    window->MarkLayoutDirty();
    ui.BuildRenderList();
    EXPECT_TRUE(window->mFullRebuild);
    EXPECT_NE(label->mFrame.layer->indexVersion, built);
}

// Drawing marks a frame painted: from then on a new colour fades in over
// the updates instead of jumping.
TEST_F(UIWindowMeshTest, ColoursFadeOnceTheFrameWasDrawn)
{
    ke::ui::UIFrame& frame = label->mFrame;
    frame.SetGlyphColor({255, 0, 0, 255});
    ui.Update(kScreen);
    ui.BuildRenderList();
    EXPECT_TRUE(frame.painted);
    frame.SetGlyphColor({0, 0, 255, 255});
    // Read straight after the setter: the new colour is only a target so far, and what is shown is
    // still the old red. The checks after the next Update ask just for the direction, less red and
    // some blue, and not for an exact step.
    EXPECT_EQ(frame.glyphColorShown, (ke::Colori{255, 0, 0, 255}));
    ui.Update(kScreen);
    EXPECT_LT(frame.glyphColorShown.r, 255);
    EXPECT_GT(frame.glyphColorShown.b, 0);
}

// The translate is in UI units: at UI scale 2 it moves the drawn frame and
// its hit point twice as many pixels.
TEST_F(UIWindowMeshTest, ATranslateFollowsTheUIScale)
{
    ui.SetScale(2);
    ui.Update(kScreen);
    ui.BuildRenderList();
    label->mFrame.SetTranslate({5, 0});
    ui.BuildRenderList();
    ASSERT_NE(label->mFrame.layer, nullptr);
    ASSERT_FALSE(label->mFrame.layer->positions.empty());
    EXPECT_EQ(window->mDrawList->positions.back().x, label->mFrame.layer->positions.back().x + 10);
    EXPECT_EQ(label->mFrame.GetTranslatePx(), (TVector2<float>{10, 0}));
    // rect stays at the place the layout gave the frame, without the translate. LocalToScreen adds
    // it, so the top left corner lands 10 pixels to the right.
    const auto& r = label->mFrame.rect;
    EXPECT_EQ(label->mFrame.LocalToScreen({r[0], r[1]}), (TVector2<float>{r[0] + 10, r[1]}));
}

// A sub-window draws through a list of its own, appended to its window's:
// a frame in which only the window changed reuses it, a change inside it
// or a move builds it again, and only a build takes time.
TEST_F(UIWindowMeshTest, ASubWindowIsBuiltAgainOnlyWhenItChanges)
{
    Window* part = ui.AddWindow("Part");
    // Writes the file that the sub-window is read from. The source window is hidden afterwards, so
    // that the copy inside window is the one being drawn.
    ASSERT_TRUE(ui.SaveUI());
    part->SetVisible(false);
    Window* sub = ui.AddSubWindowFromFile(*part, window);
    ASSERT_NE(sub, nullptr);
    sub->mFrame.SetPosType(ke::ui::UIPosType::Inline);
    auto* inner = static_cast<ke::ui::Label*>(sub->AddByType(ke::ui::kLabelTypeId, nullptr, false, true));
    inner->SetText("Inside");
    const auto frame = [&] {
        ui.Update(kScreen);
        ui.BuildRenderList();
    };
    frame();
    // Kept as the size of the sub-window's mesh. The frames below compare against it to see
    // whether the list was built again or merely reused.
    const uint64_t own = sub->mTriangleCount;
    ASSERT_GT(own, 0U);
    EXPECT_GT(sub->mPrerenderTime, 0);
    EXPECT_EQ(sub->mFrameTriangles, own);
    EXPECT_EQ(sub->mDrawCount, sub->mDrawList->GetCommandCount());
    const uint64_t whole = window->mTriangleCount;
    EXPECT_GT(whole, own) << "the window's list holds the sub-window's";
    uint32_t built = sub->mDrawList->indexVersion;

    // Only the window's own label changes: the sub-window's list is reused.
    label->SetText("Ho");
    frame();
    EXPECT_TRUE(window->mDirtyAny);
    EXPECT_FALSE(sub->mDirtyAny);
    EXPECT_EQ(sub->mDrawList->indexVersion, built);
    EXPECT_EQ(sub->mPrerenderTime, 0);
    EXPECT_EQ(sub->mFrameTriangles, own);
    // "Hi" and "Ho" have the same number of letters, so the window's list is built anew yet comes
    // out with the same triangle count.
    EXPECT_EQ(window->mTriangleCount, whole);
    frame();
    EXPECT_EQ(sub->mFrameTriangles, 0U) << "a clean window draws its list again, nothing is built";

    // A change inside builds both; so does a move of the window.
    inner->SetText("Inside it");
    frame();
    EXPECT_TRUE(sub->mDirtyAny);
    EXPECT_NE(sub->mDrawList->indexVersion, built);
    EXPECT_GT(sub->mTriangleCount, own);
    EXPECT_GT(sub->mPrerenderTime, 0);
    built = sub->mDrawList->indexVersion;
    // The sub-window itself is not touched here. Moving the window around it is enough to make it
    // do a full rebuild.
    window->mFrame.SetPos({300, 200});
    frame();
    EXPECT_NE(sub->mDrawList->indexVersion, built);
    EXPECT_TRUE(sub->mFullRebuild);
    // A new scale lays out the texts inside the sub-window again too.
    ui.SetScale(1.5F);
    EXPECT_TRUE(sub->mLayoutDirty);
}

// Without its background frame a window paints no body, also after a
// style reload; switched on again it is filled in WindowBg once more, and
// any other widget in PanelBg.
TEST_F(UIWindowMeshTest, AWindowWithoutItsBackgroundFramePaintsNoBody)
{
    const ke::Colori bg = ke::ui::GetConfig().windowBg;
    // Counts the vertices in the window background colour after a fresh frame. The body is one
    // quad and nothing else in this window uses the colour, so the count is 4 with the body and 0
    // without it.
    const auto bodyColours = [&] {
        ui.Update(kScreen);
        ui.BuildRenderList();
        const auto& colours = window->mDrawList->colors;
        return std::count(colours.begin(), colours.end(), bg);
    };
    EXPECT_EQ(bodyColours(), 4);
    window->SetBgFrame(false);
    // Switching the background off removes the glyph and leaves its colour, so switching it on
    // again can fill the body as before. RefreshStyle in between must not bring the glyph back.
    EXPECT_EQ(window->mFrame.glyph, nullptr);
    EXPECT_EQ(window->mFrame.glyphColor, bg) << "the colour is kept";
    window->RefreshStyle();
    EXPECT_EQ(bodyColours(), 0);
    window->SetBgFrame(true);
    EXPECT_EQ(bodyColours(), 4);

    label->SetBgFrame(true);
    EXPECT_EQ(label->mFrame.glyphName, "solid");
    EXPECT_EQ(label->mFrame.glyphColor, ke::ui::GetConfig().panelBg);
}

// Naming a glyph keeps the frame's scale mode; the name read back is the
// glyph's, so a name the atlas lacks reads as none.
TEST_F(UIWindowMeshTest, AGlyphByNameKeepsTheScaleMode)
{
    ke::ui::UIFrame& frame = label->mFrame;
    frame.SetGlyph("solid", ke::ui::UITextureScaleMode::FrameStretch);
    EXPECT_EQ(frame.GetGlyphName(), "solid");
    // The rows run in order on the same frame, which starts with "solid". The empty name clears
    // it, "solid" finds it again, and the unknown name has to clear it once more instead of
    // keeping the glyph from the row before.
    const struct
    {
        const char* name;
        bool found;
    } cases[] = {{"", false}, {"solid", true}, {"no such glyph", false}};
    for (const auto& c : cases)
    {
        frame.SetGlyphName(c.name);
        EXPECT_EQ(frame.glyph != nullptr, c.found) << c.name;
        EXPECT_EQ(frame.GetGlyphName(), c.found ? c.name : "") << c.name;
        EXPECT_EQ(frame.glyphStretch, ke::ui::UITextureScaleMode::FrameStretch) << c.name;
    }
}

TEST_F(UIWindowMeshTest, ASingleLineTextTooWideEndsInThreeDots)
{
    // The test recognises a dot by its place in the font texture: a quad whose first vertex has
    // the first corner of this glyph's rectangle is a dot.
    const ke::ui::UIGlyph* dot = font.font.FindGlyph('.');
    ASSERT_NE(dot, nullptr);
    const auto dots = [&] {
        ui.Update(kScreen);
        ui.BuildRenderList();
        int count = 0;
        const auto& uvs = window->mDrawList->uvs;
        // Goes from quad to quad, four vertices at a time, looking at the first vertex of each.
        // Writing the bound as v + 3 skips an incomplete group and also works for an empty list,
        // where size() - 3 would wrap around.
        for (size_t v = 0; v + 3 < uvs.size(); v += 4)
            count += uvs[v] == (TVector2<float>{dot->expandedRect[0], dot->expandedRect[1]}) ? 1 : 0;
        return count;
    };
    label->SetText("Hello there");
    // The text has no full stop of its own, so any dot counted later was added by the shortening.
    EXPECT_EQ(dots(), 0);
    // 11 letters of about 5 pixels in 30: cut, and three dots.
    label->mFrame.SetSizeTypeX(ke::ui::UISizeType::Units);
    label->mFrame.SetSize({30, 20});
    EXPECT_EQ(dots(), 3);
    // Without the option, or with a multi-line text, the text is drawn as it is.
    label->mFrame.text->ellipsis = false;
    // ellipsis is a plain field and assigning it tells the window nothing, so the redraw has to be
    // asked for here.
    window->MarkRedraw();
    EXPECT_EQ(dots(), 0);
    label->mFrame.text->ellipsis = true;
    label->SetMultiLine(true);
    EXPECT_EQ(dots(), 0);
}

// The horizontal and vertical extent of the quads drawn in one colour.
struct Ink
{
    // The limits start the wrong way round, so the first matching vertex replaces all four. If
    // nothing matches, left stays greater than right and top greater than bottom, which a caller
    // can test for.
    float left = 1e9F, right = -1e9F, top = 1e9F, bottom = -1e9F;
    size_t quads = 0;
};

// Finds what was drawn for one text by its colour, so the caller must give that text a colour
// nothing else in the list has.
Ink InkOf(const ke::ui::UIDrawList& list, ke::Colori colour)
{
    Ink ink;
    for (size_t v = 0; v < list.positions.size() && v < list.colors.size(); ++v)
        if (list.colors[v] == colour)
        {
            ink.left = std::min(ink.left, list.positions[v].x);
            ink.right = std::max(ink.right, list.positions[v].x);
            ink.top = std::min(ink.top, list.positions[v].y);
            ink.bottom = std::max(ink.bottom, list.positions[v].y);
            // Vertices come in groups of four, so counting those at a multiple of four counts each
            // quad once.
            ink.quads += v % 4 == 0 ? 1 : 0;
        }
    return ink;
}

// An input box's prefix label too long for its square is drawn whole,
// scaled down into the square and centred, instead of being cut by it.
TEST_F(UIWindowMeshTest, APrefixLabelTooWideShrinksIntoItsSquare)
{
    auto box = std::make_shared<ke::ui::Inputbox>(window);
    box->mSharedPtr = box;
    ASSERT_TRUE(window->AddExisting(box.get(), nullptr, false, true));
    box->SetPrefixLabel("Temperature");
    ke::ui::UIFrame& prefix = *box->GetPrefixFrame();
    // An unusual colour that marks the letters of the prefix, so InkOf does not pick up other
    // quads.
    const ke::Colori colour{1, 2, 3, 255};
    prefix.SetTextColor(colour);
    // Asks for a redraw each time because the options further down are assigned directly to the
    // text's fields.
    const auto drawn = [&] {
        window->MarkRedraw();
        ui.Update(kScreen);
        ui.BuildRenderList();
        return InkOf(*window->mDrawList, colour);
    };
    const Ink shrunk = drawn();
    const auto& r = prefix.rect;
    // "Temperature" has 11 letters and each is one quad, so 11 means none was cut away or replaced
    // by dots.
    EXPECT_EQ(shrunk.quads, 11U) << "every letter";
    EXPECT_GE(shrunk.left, r[0] - 0.5F);
    EXPECT_LE(shrunk.right, r[2] + 0.5F);
    EXPECT_NEAR((shrunk.left + shrunk.right) / 2, (r[0] + r[2]) / 2, 2.0F);

    // Both options go off. With ellipsis left on, the text would be shortened with dots, and the
    // lower count would not show what the plain cut of the frame does.
    prefix.text->shrinkToFit = false;
    prefix.text->ellipsis = false;
    const Ink plain = drawn();
    EXPECT_LT(plain.quads, shrunk.quads) << "without the option the frame cuts letters away";
}

// Button, select box and input box texts stand at the optical centre: the
// ink of a digit is centred in the frame's height.
TEST_F(UIWindowMeshTest, WidgetTextsCentreDigitsVertically)
{
    const ke::Colori colour{4, 5, 6, 255};
    auto button = std::make_shared<ke::ui::Button>(window);
    auto select = std::make_shared<ke::ui::Selectbox>(window);
    auto input = std::make_shared<ke::ui::Inputbox>(window);
    for (const std::shared_ptr<ke::ui::Widget>& w : std::initializer_list<std::shared_ptr<ke::ui::Widget>>{
             button, select, input})
    {
        w->mSharedPtr = w;
        ASSERT_TRUE(window->AddExisting(w.get(), nullptr, false, true));
    }
    button->SetLabel("0");
    select->SetValues({"0"});
    select->RefreshText();
    input->SetValueText("0");
    const struct
    {
        const char* name;
        ke::ui::UIFrame* frame;
    } cases[] = {{"button", button->GetLabelFrame()}, {"selectbox", select->GetTextFrame()}, {"inputbox", &input->mFrame}};
    for (const auto& c : cases)
    {
        // In each round one widget's text gets the marker colour and the other two get the
        // ordinary label colour, so the ink measured belongs to a single digit.
        for (const auto& other : cases)
            other.frame->text->color = other.frame == c.frame ? colour : ke::ui::GetConfig().textLabel;
        // The colour was written straight into the text, so the text is marked dirty as well as
        // the window; otherwise the colours of the previous round could still be in the mesh.
        c.frame->text->MarkDirty();
        window->MarkRedraw();
        ui.Update(kScreen);
        ui.BuildRenderList();
        const Ink ink = InkOf(*window->mDrawList, colour);
        const auto& r = c.frame->rect;
        // Also catches a digit that was not drawn at all: the limits of Ink then still stand at
        // 1e9 and -1e9, and top is not less than bottom.
        ASSERT_LT(ink.top, ink.bottom) << c.name;
        EXPECT_NEAR((ink.top + ink.bottom) / 2, (r[1] + r[3]) / 2, 1.0F) << c.name;
    }
}

TEST_F(UIWindowMeshTest, HighlightsNeedTheFrameGlyph)
{
    ui.Update(kScreen);
    // Both flags are plain fields, so the window is told to redraw before the highlight of the
    // selected label is tried. The glyph for it is not available here, and that is logged once
    // while the frame is still built.
    ui.mEditorOpen = true;
    label->mSelected = true;
    window->MarkRedraw();
    ui.BuildRenderList();
    EXPECT_EQ(CountLogged("Window::DrawNiceFraming: no glyph frame highlight"), 1U);
}

TEST_F(UIWindowMeshTest, DisabledFramesBlendTowardTheWindowBackground)
{
    const ke::Colori bg = ke::ui::GetConfig().windowBg;
    // The weights 77 and 179 add up to 256, so the shift by 8 divides by their sum: about 30
    // percent of the colour and 70 percent of the background. Adding 128 rounds to the nearest
    // value.
    const auto expected = [&](int c, int w) { return static_cast<uint8_t>((c * 77 + w * 179 + 128) >> 8); };
    const ke::Colori white{255, 255, 255, 200};
    EXPECT_EQ(Window::DisabledTint(label->mFrame, white), white);
    label->mEnabled = false;
    const ke::Colori tinted = Window::DisabledTint(label->mFrame, white);
    EXPECT_EQ(tinted.r, expected(255, bg.r));
    // The literal keeps the formula above from agreeing with a wrong result. With a background red
    // of 32 the sum is 255 * 77 + 32 * 179 + 128 = 25491, and 25491 / 256 gives 99. Changing the
    // windowBg style can change this number. Alpha is not blended and stays at 200.
    EXPECT_EQ(tinted.r, 99);
    EXPECT_EQ(tinted.g, expected(255, bg.g));
    EXPECT_EQ(tinted.b, expected(255, bg.b));
    EXPECT_EQ(tinted.a, 200);
}

TEST_F(UIWindowMeshTest, TheMemoryReportCountsWindowsFontsAndMeshes)
{
    ASSERT_TRUE(MakeRenderer());
    ui.AddWindow("Second");
    ui.Update(kScreen);
    const auto collect = [this] {
        ke::MemoryUsageReport report;
        ui.CollectMemoryStats(report);
        return report;
    };
    const ke::MemoryUsageReport before = collect();
    // Two windows exist at this point, "Mesh" from SetUp and "Second". The check is a lower limit,
    // since their texts, lists and widgets take memory of their own.
    EXPECT_GE(before.uiBytes, sizeof(ke::ui::UI) + 2 * sizeof(Window));
    EXPECT_EQ(before.counts.at("UI Render Objects"), 0U) << "nothing drawn yet";
    // The style map: every one of its keys with its name and value.
    const auto& styleMap = ui.mConfig.config.values;
    // The limit below uses the same 50, so a style key that is added or removed means changing
    // both numbers. It is an ASSERT because the limit means nothing if the count is off.
    ASSERT_EQ(styleMap.size(), 50U);
    uint64_t names = 0;
    for (const auto& entry : styleMap)
        names += entry.first.size();
    EXPECT_GE(before.bytes.at("Config (UI)"), sizeof(ke::ui::Config) + 50 * sizeof(*styleMap.begin()) + names);

    auto presenter = std::make_unique<ke::ui::UIMeshPresenter>();
    // Handing the draw lists to the presenter creates the mesh objects, one for each window's
    // list. Before this the report has none to count.
    presenter->SetDrawLists(ui.BuildRenderList());
    const ke::MemoryUsageReport drawn = collect();
    EXPECT_EQ(drawn.counts.at("UI Render Objects"), 2U);
    EXPECT_EQ(drawn.bytes.at("UI Render Objects"), window->mDrawList->meshObject.object->GetMemoryUsage() +
                                                       ui.mWindows[1]->mDrawList->meshObject.object->GetMemoryUsage());
    EXPECT_GT(drawn.uiBytes, before.uiBytes) << "the draw lists' streams";

    for (int i = 0; i < 10; ++i)
        window->AddByType(ke::ui::kLabelTypeId, nullptr, false, true);
    // The labels are neither laid out nor drawn yet, so the growth comes from the widget objects
    // themselves.
    EXPECT_GE(collect().uiBytes, drawn.uiBytes + 10 * sizeof(ke::ui::Label)) << "every widget counts";
    presenter.reset();
}

TEST_F(UIWindowMeshTest, ThePresenterKeepsOneMeshPerDrawList)
{
    ASSERT_TRUE(MakeRenderer());
    Window* second = ui.AddWindow("Second");
    ui.Update(kScreen);
    auto presenter = std::make_unique<ke::ui::UIMeshPresenter>();
    presenter->SetDrawLists(ui.BuildRenderList());
    EXPECT_EQ(presenter->GetMeshCount(), 2U);
    ASSERT_NE(window->mDrawList->meshObject.object, nullptr);
    // The same lists are handed over a second time; their meshes are found again, so the count
    // stays at 2.
    presenter->SetDrawLists(ui.BuildRenderList());
    EXPECT_EQ(presenter->GetMeshCount(), 2U);
    presenter->Draw();

    // A draw list that goes takes its mesh with it.
    window->mDrawList->ReleaseMeshObject();
    // A list that releases its mesh reports this to the presenter at once, without another
    // SetDrawLists, and the presenter's collected entry goes with it.
    EXPECT_EQ(presenter->GetMeshCount(), 1U);
    EXPECT_EQ(presenter->GetCollected().size(), 1U);
    second->mDrawList.reset();
    EXPECT_EQ(presenter->GetMeshCount(), 0U);
    // The window gets a new list because the next BuildRenderList draws into it. A new list has no
    // mesh yet, so the presenter makes one, and another for the list that released its own, which
    // brings the count back to 2.
    second->mDrawList = std::make_unique<ke::ui::UIDrawList>();

    // A window that is deleted lets its mesh go at once.
    presenter->SetDrawLists(ui.BuildRenderList());
    EXPECT_EQ(presenter->GetMeshCount(), 2U);
    ui.DeleteWindow(second);
    EXPECT_EQ(presenter->GetMeshCount(), 1U);

    // A presenter that goes first leaves no list naming its meshes.
    presenter->SetDrawLists(ui.BuildRenderList());
    presenter.reset();
    // Lists and presenter refer to each other and either may go first. Here the presenter does, so
    // it must clear both pointers in the list, or a later release through that list would reach a
    // presenter that no longer exists.
    EXPECT_EQ(window->mDrawList->meshObject.object, nullptr);
    EXPECT_EQ(window->mDrawList->meshObject.owner, nullptr);
}

TEST_F(UIWindowMeshTest, TextsFollowTheUIScale)
{
    ui.Update(kScreen);
    const float atOne = label->mFrame.sizePx.y;
    // Without this a height of 0 would pass the check below, since twice 0 is 0.
    ASSERT_GT(atOne, 0);
    ui.SetScale(2);
    ui.Update(kScreen);
    // The test font's line is 20 units high; padding follows the scale too.
    EXPECT_NEAR(label->mFrame.sizePx.y, 2 * atOne, 1);
}
} // namespace ui_windows_test
