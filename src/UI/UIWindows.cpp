// The UI manager's windows: start-up with fonts, atlas and window files,
// creation, stacking, the window files of the UI folder and the render list.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"
#include "UI/Window.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// The built-in UI atlas, "NewUI/uiatlas.keAtlas".
constexpr const char* kUIAtlasId = "03674e442574f2f91f8c4ecc170b8523";
// One of the two windows that ShowStartupWindows opens; it is matched by the window's name, so
// renaming the window breaks the match.
constexpr const char* kDockSpaceName = "UI Dock Space";
constexpr const char* kEditorName = "UI Editor";
} // namespace

// Guards the step from a window name to a file name in the UI folder. "HUD" passes; "a/b", "C:x"
// and ".hidden" do not. The empty string contains none of the refused characters and passes.
bool IsPlainWindowName(const std::string& name)
{
    if (name == ".." || (!name.empty() && name.front() == '.'))
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and fall below 0x20, so
        // names with non-ASCII letters would be refused. The unsigned value keeps them valid.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F;
    });
}

void UI::Init(const FilePath& dataFolder)
{
    Init();
    // GetWindowFilePath builds on this folder, so it is set before LoadUI, whose window scripts
    // may already lead to a load or a save.
    mUIFolder = dataFolder / "Sdk" / "NewUI";
    KE_LOG_INFO("UI Init - Load Font");
    mFontRegular = std::make_unique<UIFont>(0, 40, "Inter", (dataFolder / "DevOnly/NewUI/Fonts/Inter_24pt-Regular.ttf").wstring());
    mFontBold = std::make_unique<UIFont>(1, 40, "InterB", (dataFolder / "DevOnly/NewUI/Fonts/Inter_24pt-Bold.ttf").wstring());
    mFontGame = std::make_unique<UIFont>(0, 40, "Game", (dataFolder / "DevOnly/NewUI/Fonts/Sui Generis Rg.otf").wstring());
    // The fonts must exist by now, since this step hands them their glyphs. It comes before LoadUI
    // because adding windows applies text styles and runs scripts.
    LoadFontsAndAtlas();
    KE_LOG_INFO("UI Init - Load UI");
    LoadUI();
    // A UI folder without an editor window is accepted; there is then nothing to hide.
    if (Window* editor = FindWindowByName(kEditorName))
        editor->SetVisible(false);
}

bool UI::LoadFontsAndAtlas()
{
    // The two glyph pointers were looked up in the old atlas, so they are cleared along with it.
    // If the load below fails, neither is left pointing into an atlas that may be gone.
    mAtlas.reset();
    mSolidGlyph = nullptr;
    mFrameHighlightGlyph = nullptr;
    const std::shared_ptr<Asset> asset = Assets::GetAssetById(Guid::ParseHexString(kUIAtlasId));
    // The object is held untyped, so its type id is checked before the cast. Copying the shared
    // pointer gives the manager its own share of the atlas.
    if (asset && asset->EnsureLoaded() && asset->object.GetType() == kAtlasTypeId && asset->object.GetObject())
        mAtlas = *static_cast<const std::shared_ptr<Atlas>*>(asset->object.GetObject());
    if (!mAtlas)
    {
        KE_LOG_ERROR("Failed to get atlas resource for UI.");
        // The fonts without glyphs: texts lay out, empty, rather than not
        // at all, which the drawing of a text does not expect.
        SetUIFonts({mFontRegular.get(), mFontBold.get(), mFontGame.get(), nullptr});
        return false;
    }
    // A font that has not been created is skipped, so this also works before all three exist.
    for (UIFont* font : {mFontRegular.get(), mFontBold.get(), mFontGame.get()})
        if (font)
            font->SetGlyphs(*mAtlas);
    mSolidGlyph = mAtlas->FindGlyphByName("solid");
    mFrameHighlightGlyph = mAtlas->FindGlyphByName("framehl");
    SetUIFonts({mFontRegular.get(), mFontBold.get(), mFontGame.get(), mSolidGlyph});
    return true;
}

// Without a manager or an atlas only "solid" can still be answered, from the current font set;
// every other name gives null.
const UIGlyph* UI::FindGlyph(const std::string& name)
{
    if (const UI* ui = Get(); ui && ui->mAtlas)
        return ui->mAtlas->FindGlyphByName(name);
    return name == "solid" ? GetUIFonts().solid : nullptr;
}

Window* UI::AddWindow(const std::string& name)
{
    auto window = std::make_shared<Window>(this, nullptr);
    // The window holds a share of itself, from which code that has only a plain pointer takes
    // another to keep the window alive while scripts run.
    window->mSharedPtr = window;
    window->mName = name;
    // Makes SaveUI write the window and lets CloneWidget copy it; AddScriptWindow turns it off
    // again.
    window->mSave = true;
    window->SetText(name);
    window->mFrame.SetPosType(UIPosType::Fixed);
    mWindows.push_back(window);
    // The end of this list is the top, so a new window starts above all others, stay-on-top ones
    // included, until BringToFront sorts it in.
    mZOrder.push_back(window.get());
    return window.get();
}

// The window has no name and is not saved, as it exists only for its script. Without a file an
// empty window is returned.
Window* UI::AddScriptWindow(const std::shared_ptr<Asset>& luaFile)
{
    Window* window = AddWindow({});
    window->mSave = false;
    if (luaFile)
    {
        // The file's code may delete the window while it runs. This share keeps the object valid
        // for the destroyed test, which turns that case into a null result.
        const std::shared_ptr<Widget> keep = window->mSharedPtr;
        window->mLuaFile = AssetLink(luaFile);
        window->LoadScript();
        if (window->mDestroyed)
            return nullptr;
    }
    return window;
}

// Lists the asset's own window object, not a copy. That is why a window already in the list gives
// null: one asset cannot stand in the list twice.
Window* UI::AddWindowFromAsset(const std::shared_ptr<Asset>& asset)
{
    if (!asset || asset->type != kWindowTypeId || !asset->EnsureLoaded())
        return nullptr;
    // The test before loading was on the asset's declared type. This one is on the object that was
    // loaded, and the cast below depends on it.
    if (asset->object.GetType() != kWindowTypeId || !asset->object.GetObject())
        return nullptr;
    const std::shared_ptr<Window> window = *static_cast<const std::shared_ptr<Window>*>(asset->object.GetObject());
    if (!window || window->mDestroyed ||
        std::any_of(mWindows.begin(), mWindows.end(), [&](const auto& listed) { return listed == window; }))
        return nullptr;
    window->mUI = this;
    window->mSharedPtr = window;
    window->mSave = true;
    mWindows.push_back(window);
    mZOrder.push_back(window.get());
    // The style steps come last because they can load the window's script, which needs mUI, and
    // whose code may look the window up in the manager's lists.
    window->RefreshStyle();
    window->ApplyTextStyle();
    return window.get();
}

// Works on top-level windows only. An embedded window is not in mWindows, so the call does nothing
// for it; DeleteWidget removes those.
void UI::DeleteWindow(Window* window)
{
    const auto found = std::find_if(mWindows.begin(), mWindows.end(),
                                    [window](const auto& listed) { return listed.get() == window; });
    if (found == mWindows.end())
        return;
    // Keeps it alive through its destroy step.
    const std::shared_ptr<Window> held = *found;
    if (!held->mDestroyed)
    {
        // Set before Destroy, so that a nested DeleteWindow for the same window does not destroy
        // it a second time.
        held->mDestroyed = true;
        held->Destroy();
    }
    // Erased by value and not through the iterator found above: Destroy may run code that adds or
    // removes windows, which would invalidate the iterator. A window that was already destroyed is
    // still taken off both lists here.
    std::erase(mWindows, held);
    std::erase(mZOrder, window);
}

namespace
{
// Input groups have a child frame as well but are excluded, so nothing is placed inside them
// through the functions below.
bool IsContainer(Widget* widget)
{
    return widget && widget->GetChildFrame() && !widget->IsInputGroup();
}

// A container that a sub-window fits in, with its subtree when it has one
// already.
bool TakesSubWindow(Widget* target, const Widget* window = nullptr)
{
    if (!IsContainer(target))
        return false;
    // The new window sits one level below its target, so a target at kMaxNesting takes none. Given
    // a window, its whole subtree is measured from that level.
    const int nesting = UI::NestingOf(*target) + 1;
    if (window ? UI::FitsAtNesting(*window, nesting) : nesting <= UI::kMaxNesting)
        return true;
    KE_LOG_ERROR("UI::AddSubWindow: widgets nested deeper than {}; nothing added", UI::kMaxNesting);
    return false;
}

// A window placed into another widget: no header, no close button, not
// selected in the editor; its script is loaded and started at once, so
// that it runs even while the widget it sits in is hidden. False when the
// script's start deleted the window (or the widget it sits in): it is
// then no sub-window to list or to hand out.
bool EmbedSubWindow(Window& window)
{
    const std::shared_ptr<Widget> keep = window.mSharedPtr;
    window.SetHeader(false);
    window.SetVisible(true);
    window.ApplyTextStyle();
    // The style step above may have loaded the script, and its code may have deleted the window;
    // the remaining steps are then skipped.
    if (window.mDestroyed)
        return false;
    window.RefreshStyle();
    window.ClearSelectedRecursive();
    window.HideCloseButton();
    // Started here and not left to the first UpdateScript. That later call finds the window
    // started and goes straight to Update.
    window.LuaStart();
    return !window.mDestroyed;
}
} // namespace

// Reads the source's file by name, so the new window shows the state last saved and not unsaved
// changes in the source.
Window* UI::AddSubWindowFromFile(const Window& source, Widget* target)
{
    if (!TakesSubWindow(target))
        return nullptr;
    if (!IsPlainWindowName(source.mName))
    {
        KE_LOG_ERROR("UI::AddSubWindow: window name \"{}\" cannot be a file name; nothing read", source.mName);
        return nullptr;
    }
    XNode tree;
    if (!tree.LoadXMLFile(PathToUtf8(GetWindowFilePath(source.mName))))
        return nullptr;
    XNode* node = tree.FindTypedNode("Window");
    // The last argument is the save flag: the embedded window is not stored as part of the widget
    // it is placed in.
    auto* window = static_cast<Window*>(target->AddByType(kWindowTypeId, nullptr, true, false));
    if (!window)
        return nullptr;
    window->mUI = this;
    try
    {
        // The Window node is used when the tree has one below its root; otherwise the root itself
        // is read as the window.
        window->XSer(node ? *node : tree);
    }
    catch (const std::runtime_error& error)
    {
        // A file the reader refuses adds nothing: the half-read window goes.
        KE_LOG_ERROR("UI::AddSubWindow: window \"{}\" not read: {}", source.mName, error.what());
        target->RemoveChild(window);
        return nullptr;
    }
    // The test at the top could count only the window itself. Now that its children are read, the
    // full depth is known, and a subtree that goes too deep is taken out again before its script
    // has been started.
    if (!TakesSubWindow(target, window))
    {
        target->RemoveChild(window);
        return nullptr;
    }
    if (!EmbedSubWindow(*window))
        return nullptr;
    // Listed only after embedding succeeded, so a window deleted by its own script does not enter
    // the list.
    mSubWindows.push_back(window);
    return window;
}

Window* UI::AddSubWindowFromAsset(const std::shared_ptr<Asset>& asset, Widget* target)
{
    if (!IsContainer(target) || !asset || asset->type != kWindowTypeId || !asset->EnsureLoaded() ||
        asset->object.GetType() != kWindowTypeId || !asset->object.GetObject())
        return nullptr;
    const std::shared_ptr<Window> window = *static_cast<const std::shared_ptr<Window>*>(asset->object.GetObject());
    // The asset has a single window object, so one that already sits under a parent cannot be
    // embedded again. Its subtree is loaded already, which lets one depth test before adding cover
    // everything.
    if (!window || window->mDestroyed || window->mParent || !TakesSubWindow(target, window.get()))
        return nullptr;
    window->mUI = this;
    window->mSharedPtr = window;
    if (!target->AddExisting(window.get(), nullptr, true, false))
        return nullptr;
    if (!EmbedSubWindow(*window))
        return nullptr;
    mSubWindows.push_back(window.get());
    return window.get();
}

Window* UI::AddSubWindowWithScript(const std::shared_ptr<Asset>& luaFile, Widget* target)
{
    if (!luaFile || !TakesSubWindow(target))
        return nullptr;
    auto* window = static_cast<Window*>(target->AddByType(kWindowTypeId, nullptr, true, false));
    if (!window)
        return nullptr;
    window->mUI = this;
    // Manager and script link must both be set before EmbedSubWindow, because loading the script
    // there needs them.
    window->mLuaFile = AssetLink(luaFile);
    if (!EmbedSubWindow(*window))
        return nullptr;
    mSubWindows.push_back(window);
    return window;
}

// With putInside the new widget becomes a child of the target, otherwise a sibling placed relative
// to it under the same parent.
Widget* UI::AddWidgetToTarget(uint16_t typeId, Widget* target, bool putInside, bool front, bool save)
{
    if (!target)
        return nullptr;
    // A sibling stays at the target's level and a child goes one deeper, so a target at
    // kMaxNesting can still get a sibling but no child.
    if (NestingOf(*target) + (putInside ? 1 : 0) > kMaxNesting)
    {
        KE_LOG_ERROR("UI::AddWidget: widgets nested deeper than {}; nothing added", kMaxNesting);
        return nullptr;
    }
    if (putInside)
        return IsContainer(target) ? target->AddByType(typeId, nullptr, front, save) : nullptr;
    Widget* parent = target->mParent;
    // A target without a parent, such as a top-level window, cannot get a sibling, and the result
    // is null.
    return parent ? parent->AddByType(typeId, target, front, save) : nullptr;
}

namespace
{
Widget* NextSibling(const Widget& widget)
{
    const Widget* parent = widget.mParent;
    // The index is -1 for a widget without a parent, and the test below then ends the search.
    const int32_t index = parent ? parent->IndexOfChild(&widget) : -1;
    if (index < 0 || static_cast<size_t>(index) + 1 >= parent->mChildren.size())
        return nullptr;
    return parent->mChildren[static_cast<size_t>(index) + 1].get();
}

// The widget after this one in tree order, else the one before it among its
// siblings, else its parent.
std::shared_ptr<Widget> SelectionSuccessor(const Widget& widget)
{
    // Climbs until some ancestor has a next sibling. If A holds B and C and is followed by D, then
    // B leads to C and C leads through A to D. The widget's own children are not considered, since
    // they go away with it.
    for (const Widget* up = &widget; up; up = up->mParent)
        if (Widget* next = NextSibling(*up))
            return next->mSharedPtr;
    const Widget* parent = widget.mParent;
    const int32_t index = parent ? parent->IndexOfChild(&widget) : -1;
    if (index > 0)
        return parent->mChildren[static_cast<size_t>(index) - 1]->mSharedPtr;
    return parent ? parent->mSharedPtr : nullptr;
}
} // namespace

// Copies through the binary form: the original is saved to memory and a new widget of the same
// type loads it. A widget not marked for saving has no copy.
Widget* UI::CloneWidget(Widget* widget)
{
    if (!widget || !widget->mSave)
        return nullptr;
    XFile saved;
    widget->Save(saved);
    Widget* copy = nullptr;
    // A copied window always becomes a top-level one. Any other widget is added next to the
    // original and so needs a parent; without one the result is null.
    if (widget->GetTypeId() == kWindowTypeId)
        copy = AddWindow({});
    else if (widget->mParent)
        copy = widget->mParent->AddByType(widget->GetTypeId(), widget, false, true);
    if (!copy)
        return nullptr;
    // A window's style step loads its script, whose code may delete it.
    const std::shared_ptr<Widget> keep = copy->mSharedPtr;
    XFile in(saved.data.data(), saved.data.size());
    copy->Load(in);
    // Must follow Load, because the script link that this step uses comes from the loaded data.
    copy->ApplyTextStyle();
    if (copy->mDestroyed)
        return nullptr;
    copy->RefreshStyle();
    return copy;
}

// For widgets inside a tree. A top-level window has no parent and is refused with an error;
// DeleteWindow handles those. A widget already destroyed counts as success.
bool UI::DeleteWidget(Widget* widget)
{
    if (!widget)
    {
        KE_LOG_ERROR("UI::DeleteWidget: widget is nullptr");
        return false;
    }
    if (widget->mDestroyed)
        return true;
    if (!widget->mParent)
    {
        KE_LOG_ERROR("UI::DeleteWidget: widget has no parent");
        return false;
    }
    // The editor's primary selection moves on to a neighbour, so deleting
    // widget after widget walks through the tree.
    std::shared_ptr<Widget> successor;
    // Worked out while the widget is still in the tree, since the search goes through its parent
    // and siblings. It is needed only when the widget is the first in the selection.
    if (!mSelection.empty() && mSelection.front().get() == widget)
        successor = SelectionSuccessor(*widget);
    // Hover and focus end while the widget is still in its tree; their
    // handlers must not free it under us.
    const std::shared_ptr<Widget> keep = widget->mSharedPtr;
    if (mHoveredWidget == widget)
        SetHovered(nullptr, nullptr);
    if (mFocusedWidget == widget)
        SetFocus(nullptr, nullptr);
    // The parent is tested again because a hover or focus handler may already have taken the
    // widget out of its tree.
    if (widget->mParent)
        widget->mParent->RemoveChild(widget);
    // Handlers that ran during the removal may have destroyed the neighbour as well; then nothing
    // new is selected.
    if (successor && successor->mDestroyed)
        successor.reset();
    PruneSelection();
    if (successor)
        SelectWidget(successor.get());
    return true;
}

// Searches the top-level windows only, in the order they were added; with duplicate names the
// first one wins.
Window* UI::FindWindowByName(const std::string& name) const
{
    for (const std::shared_ptr<Window>& window : mWindows)
        if (window->mName == name)
            return window.get();
    return nullptr;
}

// The list runs from bottom to top. With B staying at the bottom and T on top, raising a in B a b
// T gives B b a T. When both flags are set, staying at the bottom wins.
void UI::BringToFront(Window* window)
{
    const auto found = std::find(mZOrder.begin(), mZOrder.end(), window);
    if (found == mZOrder.end())
        return;
    mZOrder.erase(found);
    if (window->mStayOnBottom)
        mZOrder.insert(mZOrder.begin(), window);
    else if (window->mStayOnTop)
        mZOrder.push_back(window);
    else
        mZOrder.insert(std::find_if(mZOrder.begin(), mZOrder.end(), [](const Window* w) { return w->mStayOnTop; }),
                       window);
}

void UI::OpenWindow(Window* window, bool focus, bool toFront)
{
    window->SetVisible(true);
    // A window opened this way is an ordinary one, so an owner left from an earlier use as a popup
    // is forgotten.
    window->mPopupOwner.reset();
    if (focus)
        SetFocusedWindow(window);
    // Windows with a stay flag are sorted in even when the caller did not ask for the front, which
    // keeps them at their end of the stack.
    if (toFront || window->mStayOnBottom || window->mStayOnTop)
        BringToFront(window);
}

void UI::ToggleWindowByName(const std::string& name)
{
    Window* window = FindWindowByName(name);
    if (!window)
        return;
    if (window->IsVisible())
        window->SetVisible(false);
    else
        OpenWindow(window, true, true);
}

void UI::ShowStartupWindows()
{
    // OpenWindow may reorder mZOrder, but the loop runs over mWindows, which keeps its order.
    for (const std::shared_ptr<Window>& window : mWindows)
    {
        if (window->mName == kDockSpaceName || window->mName == "KE Init")
            OpenWindow(window.get(), false, false);
        else
            window->SetVisible(false);
    }
}

void UI::LoadUI()
{
    mWindowAssets = Assets::GetAssetsByType(kWindowTypeId);
    // A copy: a window's script runs as it is added, and its code may load
    // the UI again, which lists the files anew.
    const std::vector<std::shared_ptr<Asset>> assets = mWindowAssets;
    for (const std::shared_ptr<Asset>& asset : assets)
    {
        // A file whose name could not be written back is not a window of
        // the UI folder.
        if (!IsPlainWindowName(asset->name))
        {
            KE_LOG_ERROR("UI::LoadUI: {} is not a plain window name; not loaded", asset->name);
            continue;
        }
        if (Window* window = AddWindowFromAsset(asset))
            window->SetVisible(false);
        else
            KE_LOG_ERROR("UI::LoadUI: {} is not a window file", asset->filepath);
    }
    // Copies: the stay flags move windows around in the list.
    const std::vector<std::shared_ptr<Window>> windows = mWindows;
    // Raising each window in load order sorts the stack by the stay flags: T a B b, with T on top
    // and B at the bottom, ends as B a b T. Ordinary windows keep their load order among
    // themselves.
    for (const std::shared_ptr<Window>& window : windows)
        BringToFront(window.get());
    // The editor picks up the widgets that were selected when saved.
    SelectWidget(nullptr);
    for (const std::shared_ptr<Window>& window : mWindows)
        window->CollectSelected(mSelection);
}

// "HUD" becomes HUD.keWindow in the UI folder. The name is not checked here; loading and saving
// test it with IsPlainWindowName first.
FilePath UI::GetWindowFilePath(const std::string& name) const
{
    return mUIFolder / Utf8ToGenericPath(name + ".keWindow");
}

// One failure does not stop the rest: the remaining windows are still written, and the result is
// false if any was refused or failed. Windows not marked for saving are skipped without counting
// as a failure.
bool UI::SaveUI()
{
    bool allWritten = true;
    std::set<std::string> written;
    for (const std::shared_ptr<Window>& window : mWindows)
    {
        if (!window->mSave)
            continue;
        const std::string& name = window->mName;
        if (!IsPlainWindowName(name))
        {
            KE_LOG_ERROR("UI::SaveUI: window name \"{}\" cannot be a file name; not saved", name);
            allWritten = false;
            continue;
        }
        // Two windows of one name would share a file, and the second would overwrite the first.
        // The name is recorded before the write, so it stays taken even if that write fails.
        if (!written.insert(name).second)
        {
            KE_LOG_ERROR("UI::SaveUI: a second window named \"{}\"; only the first is saved", name);
            allWritten = false;
            continue;
        }
        XNode tree;
        tree.Clear(false);
        tree.name = "Window";
        window->XSer(tree);
        const FilePath path = GetWindowFilePath(name);
        if (!tree.SaveXMLFile(PathToUtf8(path), {}))
        {
            KE_LOG_ERROR("UI::SaveUI: could not write {}", PathToUtf8(path));
            allWritten = false;
        }
    }
    return allWritten;
}

// Gives one entry for each top-level window, from bottom to top. The entries hold plain pointers
// to the windows' draw lists and are valid only while those windows exist.
std::vector<UIRenderEntry> UI::BuildRenderList()
{
    std::vector<UIRenderEntry> entries;
    entries.reserve(mZOrder.size());
    for (Window* window : mZOrder)
        window->mTriangleCount = window->mFrameTriangles = 0;
    // Embedded windows are not in mZOrder and get no entry of their own, so their counts are reset
    // separately. All resets come before the first mesh is built, so that no count is cleared
    // after it was filled.
    for (Window* window : mSubWindows)
        window->mTriangleCount = window->mFrameTriangles = 0;
    for (Window* window : mZOrder)
    {
        const bool visible = window->IsVisible();
        // A hidden window keeps its entry but with its list disabled, and no mesh is built for it.
        window->mDrawList->enabled = visible;
        if (visible)
            window->BuildMesh();
        entries.push_back({window->mDrawList.get(), nullptr, nullptr});
    }
    return entries;
}
} // namespace ke::ui
