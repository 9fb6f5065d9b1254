/*
 * Builds a window's fixed frames (a header with icon, title and close box, and a content area that
 * can scroll) and keeps them in step with its settings. Setters push values into the frames and
 * mark the layout dirty; loads assign most flags directly, and ApplyTextStyle brings the frames up
 * to date afterwards, once the script has loaded. Window data is saved ahead of the base widget's
 * in both forms. Dirty marks travel up to the enclosing windows, and script functions are looked
 * up on the window or along its chain of owners. Closing the server half needs the script object,
 * so it comes before the script is dropped.
 */
#include "UI/Window.h"

#include "Core/File/XFile.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIDrawList.h"
#include "UI/UIScroll.h"
#include "UI/UIStyleConfig.h"
#include "UI/UITypes.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ke::ui
{
WindowAssetEntry::WindowAssetEntry(std::string entryName, AssetLink entryLink)
    : name(std::move(entryName)), link(std::move(entryLink))
{
}

// Exchanging with empty values leaves the source entry definitely empty, where a plain move of a
// string promises only some valid state. Being noexcept, it is the one std::vector uses when it
// moves entries while growing.
WindowAssetEntry::WindowAssetEntry(WindowAssetEntry&& other) noexcept
    : name(std::exchange(other.name, {})), link(std::exchange(other.link, {}))
{
}

WindowAssetEntry& WindowAssetEntry::operator=(WindowAssetEntry&& other) noexcept
{
    if (this != &other)
    {
        name = std::exchange(other.name, {});
        link = std::exchange(other.link, {});
    }
    return *this;
}

Window::Window(UI* ui, Widget* parent) : Widget(parent), mUI(ui), mLuaFile("LuaFile")
{
    // The frames must exist before any other method runs: the title, header and content frames are
    // used elsewhere without a null check.
    InitFrames();
}

void Window::InitFrames()
{
    // A window is its own window, where other widgets belong to an enclosing one.
    mWindow = this;
    mGuid = Guid::Generate();
    const StyleConfig& style = GetConfig();
    constexpr Colori kClear{0, 0, 0, 0};
    constexpr Colori kWhite{255, 255, 255, 255};
    using enum UISizeType;

    mFrame.SetGlyphColor(style.windowBg);
    mFrame.SetPosAndType({100, 100}, mFrame.posType);
    mFrame.SetSizeAndSizing({0, 0}, ByContent, ByContent);
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Default);

    mHeaderFrame = mFrame.AddSubFrame();
    // The height of 66 less the vertical padding of 11 above and below leaves 44, the height of
    // the icon box, the title and the close box.
    mHeaderFrame->SetSizeAndSizing({100, 66}, Percent, Units);
    mHeaderFrame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mHeaderFrame->SetPadding({17.6F, 11});
    mHeaderFrame->SetGap({11, 0});
    mHeaderFrame->SetEndLine(true);

    // Makes a box with a clear background and an inner frame that carries the glyph, and returns
    // both. SetIcon needs the inner frame of the icon later; for the close box the outer one is
    // enough.
    const auto square = [&](UIFrame* parent, const std::string& glyph) {
        UIFrame* box = parent->AddSubFrame();
        box->SetSizeAndSizing({44, 44}, Units, Units);
        box->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
        box->rounding = 8.8F;
        box->SetGlyph("solid", UITextureScaleMode::FrameStretch);
        box->SetGlyphColor(kClear);
        UIFrame* inner = box->AddSubFrame();
        inner->SetSizeAndSizing({100, 100}, Percent, Percent);
        inner->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
        inner->SetPadding({13.2F, 13.2F});
        inner->SetGlyph(glyph, UITextureScaleMode::Stretch);
        inner->SetGlyphColor(kWhite);
        return std::pair{box, inner};
    };
    std::tie(mIconFrame, mIconGlyphFrame) = square(mHeaderFrame, mIcon);

    mTitleFrame = mHeaderFrame->AddSubFrame();
    mTitleFrame->SetSizeAndSizing({100, 44}, Percent, Units);
    mTitleFrame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mTitleFrame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mTitleFrame->SetText("Window");
    mTitleFrame->SetTextColor({238, 242, 247, 255});

    mCloseFrame = square(mHeaderFrame, "cross").first;

    mContentFrame = mFrame.AddSubFrame();
    mContentFrame->SetSizeAndSizing({100, 100}, Percent, Percent);
    mContentFrame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mContentFrame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);

    // These reach into mTitleFrame, so they come after it is made. As the constructor is running,
    // they resolve to the versions in this class even if a derived class overrides them.
    SetFontSize(1.32F);
    SetFontBold(true);
    SetTextAlign({0.5F, 0.5F});
}

// Follows the scroll state: the answer changes when UpdateScrollBars makes or drops mScroll, so a
// frame fetched earlier may no longer be the right one.
UIFrame* Window::GetChildFrame()
{
    return mScroll ? mScroll->content : mContentFrame;
}

float Window::GetDefaultRounding(const StyleConfig& config) const
{
    return config.roundingWindow;
}

void Window::RefreshStyle()
{
    const StyleConfig& style = GetConfig();
    // A window without its background frame paints no body: what lies
    // behind it (the 3D view behind the dock space) shows through.
    SetBgFrame(mBgFrame);
    // The frames hold copies of the colours taken at construction, so a changed style reaches them
    // only by setting them again.
    mFrame.SetGlyphColor(style.windowBg);
    mHeaderFrame->SetGlyphColor(style.windowBg);
    mCloseFrame->SetGlyphColor({});
    mIconFrame->SetGlyphColor({});
    if (mScroll)
        mScroll->ResetColors();
    Widget::RefreshStyle();
}

void Window::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // Its script's code may delete the window as it loads.
    const std::shared_ptr<Widget> keep = mSharedPtr;
    LoadScript();
    // The pointer held above keeps only the object itself alive. A window destroyed by its script
    // must not be given scroll bars or go on with its frames.
    if (mDestroyed)
        return;
    // Load and XSer set mHeader and the scroll flags without touching the frames; this is where
    // those values take effect.
    mHeaderFrame->SetVisible(mHeader);
    UpdateScrollBars();
}

void Window::SetPadding(TVector2<float> value)
{
    // Padding goes to the content frame, so the header keeps its own inset and stays flush with
    // the window's edge.
    mContentFrame->SetPadding(value);
}

void Window::SetPaddingMode(UIPropertyMode mode)
{
    mContentFrame->SetPaddingMode(mode);
}

void Window::SetTextColor(Colori color)
{
    Widget::SetTextColor(color);
    mTitleFrame->SetTextColor(color);
}

void Window::SetFontSize(float factor)
{
    Widget::SetFontSize(factor);
    UIText& title = mTitleFrame->EnsureText();
    // A factor of 1 leaves the title as it is. InitFrames sets 1.32, which gives 1.32 * 20 = 26.4;
    // a later SetFontSize(1), as for a default value, changes the base but the title stays at
    // 26.4. Comparing first avoids rebuilding text that has not changed.
    if (factor != 1.0F && title.fontSize != factor * 20)
    {
        title.fontSize = factor * 20;
        title.MarkDirty();
    }
}

void Window::SetFontBold(bool bold)
{
    Widget::SetFontBold(bold);
    UIText& title = mTitleFrame->EnsureText();
    if (title.fontBold != bold)
    {
        title.fontBold = bold;
        title.MarkDirty();
    }
}

void Window::SetFontName(const std::string& name)
{
    Widget::SetFontName(name);
    mTitleFrame->EnsureText().SetFontName(name);
}

void Window::SetTextAlign(TVector2<float> align)
{
    Widget::SetTextAlign(align);
    // An alignment of {0, 0.5} is stored by the base but not passed on, so the title keeps its
    // earlier one, at first the centred {0.5, 0.5} from InitFrames.
    if (align != TVector2<float>{0, 0.5F})
        mTitleFrame->EnsureText().SetAlign(align);
}

void Window::OnPress(UIFrame* frame, TVector2<float> /*position*/)
{
    // The press may land on the inner glyph frame, so membership is tested and not equality. The
    // icon closes the window just as the close box does.
    if (IsPartOf(frame, mCloseFrame) || IsPartOf(frame, mIconFrame))
        UI::HideWidget(this);
    if (mScroll)
        mScroll->OnPressEnd();
}

void Window::SetHeader(bool header)
{
    // A load that has already stored the same value in mHeader would stop here without updating
    // the frame, which is why ApplyTextStyle sets the visibility itself.
    if (header == mHeader)
        return;
    mHeader = header;
    mHeaderFrame->SetVisible(header);
    MarkLayoutDirty();
}

void Window::SetIcon(const std::string& icon)
{
    if (icon == mIcon)
        return;
    mIcon = icon;
    // Only the glyph is replaced; the box around it and its colours stay.
    mIconGlyphFrame->SetGlyph(icon, UITextureScaleMode::Stretch);
    MarkLayoutDirty();
}

void Window::SetText(const std::string& text)
{
    // The title frame holds the only copy of the text: GetText and both save forms read it back
    // from there.
    mTitleFrame->SetText(text);
}

const std::string& Window::GetText() const
{
    return mTitleFrame->GetText();
}

void Window::SetRelativeTo(UIRelativeTo relativeTo)
{
    if (relativeTo == mRelativeTo)
        return;
    mRelativeTo = relativeTo;
    MarkLayoutDirty();
}

void Window::SetEnableShadow(bool on)
{
    mEnableShadow = on;
    MarkLayoutDirty();
}

void Window::SetStayOnBottom(bool on)
{
    if (on == mStayOnBottom)
        return;
    mStayOnBottom = on;
    // Bottom and top exclude each other. The other flag is cleared directly, not through its
    // setter, so the window is reordered once and with both flags settled.
    if (on)
        mStayOnTop = false;
    // A window that belongs to no UI only keeps the flag.
    if (mUI)
        mUI->BringToFront(this);
}

void Window::SetStayOnTop(bool on)
{
    if (on == mStayOnTop)
        return;
    mStayOnTop = on;
    if (on)
        mStayOnBottom = false;
    if (mUI)
        mUI->BringToFront(this);
}

void Window::SetScrollX(bool on)
{
    mScrollX = on;
    UpdateScrollBars();
}

void Window::SetScrollY(bool on)
{
    mScrollY = on;
    UpdateScrollBars();
}

void Window::UpdateScrollBars()
{
    // One UIScroll serves both axes, so it goes only when both are off; turning one off just hides
    // that bar. After the reset GetChildFrame gives the plain content frame again.
    if (!mScrollX && !mScrollY)
    {
        mScroll.reset();
        return;
    }
    if (!mScroll)
        mScroll = std::make_unique<UIScroll>(mContentFrame);
    mScroll->SetBarsVisible(mScrollX, mScrollY);
    mScroll->SetThin(mThinScroll);
}

void Window::HideCloseButton()
{
    // Only the box disappears: a press on the icon still hides the window.
    mCloseFrame->SetVisible(false);
}

void Window::CollectAssets(AssetLinkSet& links) const
{
    AddLinkedAsset(links, mLuaFile);
    for (const WindowAssetEntry& slot : mAssets)
        AddLinkedAsset(links, slot.link);
    // A window below collects its own subtree.
    const auto collect = [&links](const Widget& parent, const auto& self) -> void {
        for (const auto& child : parent.mChildren)
        {
            child->CollectAssets(links);
            // The nested window has just walked its own children in CollectAssets; going into it
            // here as well would visit them twice.
            if (child->GetTypeId() != kWindowTypeId)
                self(*child, self);
        }
    };
    // A lambda cannot name itself, so it is handed to itself as the second argument.
    collect(*this, collect);
}

uint64_t Window::GetMemoryUsage() const
{
    // Adds just the part of the object that Window has beyond Widget, then what it owns
    // separately.
    uint64_t bytes = CalcMemoryUsage() + sizeof(Window) - sizeof(Widget);
    if (mScroll)
        bytes += sizeof(UIScroll);
    for (const UIDrawList* list : {mDrawList.get(), mFrameBufferList.get()})
        if (list)
            bytes += list->GetMemoryUsage();
    return bytes;
}

namespace
{
// Reaches windows at any depth, also those below plain widgets or inside other windows. The type
// id check is what makes the static_cast valid.
void MarkNestedWindowsDirty(const Widget& widget)
{
    for (const auto& child : widget.mChildren)
    {
        if (child->GetTypeId() == kWindowTypeId)
            static_cast<Window&>(*child).mLayoutDirty = true;
        MarkNestedWindowsDirty(*child);
    }
}
} // namespace

// Works downwards, unlike MarkLayoutDirty, which climbs to the enclosing windows. The flags are
// set directly, so mLayoutNotices does not change.
void Window::InvalidateAll()
{
    mFrame.InvalidateText();
    mLayoutDirty = true;
    MarkNestedWindowsDirty(*this);
}

namespace
{
// The fallback must be the same for saving and loading, as a missing key stands for it: "Header"
// is written only when it is false.
void XSerFlag(XNode& node, const char* key, bool& field, bool fallback)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        field = child ? child->value.GetBool() : fallback;
    }
    else if (field != fallback)
        node.AddChild(key).value.SetBool(field);
}

// Load depends on these steps: 2 added the shadow flag, 4 the icon and 5 the assets, while 3 to 5
// carried one extra byte that 6 no longer has.
constexpr uint16_t kWindowVersion = 6;

// A count read from a record can claim no more entries than bytes remain.
uint32_t ReadCount(XFile& file)
{
    const uint32_t count = file.ReadUInt32();
    if (count > file.Remaining())
        throw std::runtime_error("XFile: File data load failed.");
    return count;
}
} // namespace

void Window::XSer(XNode& node)
{
    if (node.loading)
    {
        // Without this key the present entries stay; with it they are replaced, even by an empty
        // list.
        if (XNode* assets = node.FindChild("Assets"))
        {
            mAssets.clear();
            for (auto& item : assets->children)
            {
                WindowAssetEntry entry;
                if (XNode* key = item->FindChild("key"))
                    entry.name = key->value.GetText();
                if (XNode* val = item->FindChild("val"))
                    entry.link.XSer(*val);
                mAssets.push_back(std::move(entry));
            }
        }
        if (XNode* luaFile = node.FindChild("LuaFile"))
            mLuaFile.XSer(*luaFile);
        const XNode* text = node.FindChild("Text");
        // An empty title is not written, so a missing key has to mean empty. Otherwise the
        // "Window" set by InitFrames would come back on loading.
        SetText(text ? std::string(text->value.GetText()) : std::string());
        const XNode* icon = node.FindChild("Icon");
        SetIcon(icon ? std::string(icon->value.GetText()) : std::string());
    }
    else
    {
        if (!mAssets.empty())
        {
            XNode& assets = node.AddChild("Assets");
            for (WindowAssetEntry& entry : mAssets)
            {
                XNode& item = assets.AddChild("p");
                item.AddChild("key").value.SetText(entry.name);
                entry.link.XSer(item.AddChild("val"));
            }
        }
        mLuaFile.XSer(node.AddChild("LuaFile"));
        if (!GetText().empty())
            node.AddChild("Text").value.SetText(GetText());
        if (!mIcon.empty())
            node.AddChild("Icon").value.SetText(mIcon);
    }
    bool header = mHeader;
    XSerFlag(node, "Header", header, true);
    XSerFlag(node, "ScrollX", mScrollX, false);
    XSerFlag(node, "ScrollY", mScrollY, false);
    XSerFlag(node, "StayOnBottom", mStayOnBottom, false);
    XSerFlag(node, "StayOnTop", mStayOnTop, false);
    XSerFlag(node, "Resizable", mResizable, true);
    XSerFlag(node, "NoInput", mNoInput, false);
    XSerFlag(node, "EnableShadow", mEnableShadow, true);
    if (node.loading)
    {
        // Stored without SetHeader; the header frame follows in ApplyTextStyle.
        mHeader = header;
        if (const XNode* relative = node.FindChild("RelativeTo"))
        {
            const std::string name(relative->value.GetText());
            UIRelativeTo value = mRelativeTo;
            // A name the enum does not know leaves the current value; only a missing key resets it
            // to Viewport.
            if (node.StringToEnum(value, name.c_str()))
                mRelativeTo = value;
        }
        else
            mRelativeTo = UIRelativeTo::Viewport;
    }
    else if (mRelativeTo != UIRelativeTo::Viewport)
        node.AddChild("RelativeTo")
            .value.SetText(
                XNode::EnumToStringKEType(LookupUIEnumTypeId<UIRelativeTo>(), static_cast<int64_t>(mRelativeTo)));
    Widget::XSer(node);
}

void Window::Save(XFile& file) const
{
    file.SaveTypeVer(kWindowTypeId, kWindowVersion);
    mLuaFile.XSave(file);
    file.WritePackedString(mTitleFrame->GetText());
    file.WritePackedString(mIcon);
    // Load reads these one by one in this order. The shadow flag is last because version 1 records
    // end their flags before it.
    for (const bool flag : {mHeader, mScrollX, mScrollY, mStayOnBottom, mStayOnTop, mResizable, mNoInput,
                            mEnableShadow})
        file.WriteBool(flag);
    file.WriteUInt32(static_cast<uint32_t>(mAssets.size()));
    for (const WindowAssetEntry& entry : mAssets)
    {
        file.WritePackedString(entry.name);
        entry.link.XSave(file);
    }
    // The base record comes last: it holds the children and the zero that ends them, so Load also
    // has to finish with Widget::Load.
    Widget::Save(file);
}

void Window::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kWindowTypeId, kWindowVersion);
    mLuaFile.XLoad(file);
    std::string text;
    file.ReadPackedString(text);
    SetText(text);
    // The icon lies between the title and the flags, so a version 3 record goes straight on to the
    // flags here.
    if (version >= 4)
    {
        std::string icon;
        file.ReadPackedString(icon);
        SetIcon(icon);
    }
    mHeader = file.ReadBool();
    mScrollX = file.ReadBool();
    mScrollY = file.ReadBool();
    mStayOnBottom = file.ReadBool();
    mStayOnTop = file.ReadBool();
    mResizable = file.ReadBool();
    mNoInput = file.ReadBool();
    if (version >= 2)
        mEnableShadow = file.ReadBool();
    // The byte is read and dropped to reach what follows. In a version 5 record that is the asset
    // count, which would otherwise start one byte early; version 6 has no such byte.
    if (version >= 3 && version <= 5)
        file.ReadUInt8();
    if (version >= 5)
    {
        mAssets.clear();
        const uint32_t count = ReadCount(file);
        for (uint32_t i = 0; i < count; ++i)
        {
            WindowAssetEntry entry;
            file.ReadPackedString(entry.name);
            entry.link.XLoad(file);
            mAssets.push_back(std::move(entry));
        }
    }
    Widget::Load(file);
}

Window::~Window()
{
    // Destroy has to run here, while the object is still a Window: from the base destructor a
    // virtual call would no longer reach this class. The flag is set first, so code reached from
    // Destroy sees the window as destroyed, and a window destroyed earlier skips the block.
    if (!mDestroyed)
    {
        mDestroyed = true;
        Destroy();
    }
    // The scroll bars reach into the frame, which the base frees later.
    mScroll.reset();
}

void Window::Destroy()
{
    // Comes first, while the script that announces the close is still there; the base teardown
    // comes last.
    CloseServerHalf();
    mDrawList->ReleaseMeshObject();
    if (mFrameBufferList)
        mFrameBufferList->ReleaseMeshObject();
    Widget::Destroy();
}

void Window::MarkLayoutDirty()
{
    // Starts at the window itself and goes on past it to the root, so a window nested in another
    // marks both. The counter rises with each notice, even when the flag is already set.
    for (Widget* widget = this; widget; widget = widget->mParent)
        if (auto* enclosing = dynamic_cast<Window*>(widget))
        {
            enclosing->mLayoutDirty = true;
            ++enclosing->mLayoutNotices;
        }
}

void Window::MarkRedraw()
{
    // Climbs the same way but asks only for a repaint: neither the layout flag nor the notice
    // counter changes.
    for (Widget* widget = this; widget; widget = widget->mParent)
        if (auto* enclosing = dynamic_cast<Window*>(widget))
            enclosing->mRedrawDirty = true;
}

namespace
{
// The function at `name` of a script object (through its metamethods, as
// Table::Get reads, and guarded alike), else none. The one reference kept
// is the function's, and the guarded body's capture fits std::function's
// own buffer: a press looks its handler up without a heap allocation.
ke::lua::Function FieldFunction(const ke::lua::Reference& object, const std::string& name)
{
    struct Lookup
    {
        const ke::lua::Reference& object;
        const std::string& name;
        ke::lua::Function found;
    } lookup{object, name, {}};
    // A metamethod that raises is the script's fault: logged, and the window
    // has no such handler, where the error would end the event or the frame.
    try
    {
        ke::lua::Guarded(object.Lua(), [&lookup](lua_State* S) {
            ke::lua::StackGuard top(S);
            lookup.object.Push(S);
            ke::lua::Push(S, lookup.name);
            // Honours __index, so a handler inherited through a metatable is found too. The type
            // test after it accepts functions only; a table with a __call metamethod counts as no
            // handler.
            lua_gettable(S, -2);
            if (lua_type(S, -1) == LUA_TFUNCTION)
                lookup.found = ke::lua::Function(S, -1);
        });
    }
    catch (const std::exception& error)
    {
        kelogerr(fmt::format("Window script: reading {} failed: {}", name, error.what()));
        return {};
    }
    // The member of a local is not moved implicitly on return; without std::move the reference
    // would be copied.
    return std::move(lookup.found);
}

// A plain table that holds the field itself answers a raw read exactly as
// an indexed one (no metamethod runs), so a press reads it unguarded; any
// other case goes through the guarded read.
bool PushFieldFunction(lua_State* L, const ke::lua::Reference& object, const std::string& name)
{
    // On true exactly one value, the function, is left on the stack; on false the stack is as it
    // was before the call.
    if (object.Push(L) == LUA_TTABLE)
    {
        lua_pushlstring(L, name.data(), name.size());
        const int kind = lua_rawget(L, -2);
        if (kind == LUA_TFUNCTION)
        {
            // Takes away the table below the function, so only the function remains.
            lua_remove(L, -2);
            return true;
        }
        // A raw read settles the matter if it finds any value, or nil in a table without a
        // metatable: table and value are popped, which makes 2. For nil with a metatable,
        // lua_getmetatable has pushed a third value, so 3 are popped and the guarded read decides.
        const bool answered = kind != LUA_TNIL || !lua_getmetatable(L, -2);
        lua_pop(L, answered ? 2 : 3);
        if (answered)
            return false;
    }
    else
        lua_pop(L, 1);
    const ke::lua::Function found = FieldFunction(object, name);
    if (!found.Valid())
        return false;
    found.Push(L);
    return true;
}
} // namespace

Window* Window::ScriptWindow(bool searchOwner, Window** used)
{
    // Walked in a loop, and never past a window met before: an owner chain
    // that a script made circular ends instead of recursing for ever.
    std::vector<const Window*> seen;
    for (Window* window = this; window;)
    {
        // Written at each step, so it ends as the last window visited, also when no script is
        // found and the result is null.
        if (used)
            *used = window;
        const int kind = window->mLuaObj.Type();
        if (kind == LUA_TTABLE || kind == LUA_TUSERDATA)
            return window;
        if (!searchOwner)
            return nullptr;
        seen.push_back(window);
        // A popup's owner goes before its parent: the window enclosing the parent is tried only
        // when there is no owner.
        Window* next = window->mPopupOwner
                           ? window->mPopupOwner.get()
                           : dynamic_cast<Window*>(window->mParent ? window->mParent->FindWindow() : nullptr);
        // The current window is already in the list, so one that owns itself stops here as well. A
        // null next is never in the list and ends the loop through its condition.
        if (std::find(seen.begin(), seen.end(), next) != seen.end())
            return nullptr;
        window = next;
    }
    return nullptr;
}

ke::lua::Function Window::GetLuaFunction(const std::string& name, bool searchOwner, Window** used)
{
    Window* window = ScriptWindow(searchOwner, used);
    // The search stops at the first window that has a script object. If that object lacks the
    // function the result is empty, and owners further up are not asked.
    return window ? FieldFunction(window->mLuaObj, name) : ke::lua::Function();
}

bool Window::PushLuaFunction(lua_State* L, const std::string& name, bool searchOwner, Window** used)
{
    Window* window = ScriptWindow(searchOwner, used);
    // Chooses the window as GetLuaFunction does, but leaves the function on the stack of L; when
    // it returns false nothing has been pushed.
    return window && PushFieldFunction(L, window->mLuaObj, name);
}

void Window::ResetScript()
{
    // Without its script the window can no longer announce its close: a
    // window destroyed or reloaded under a new id after the reset would
    // leave its server half running.
    CloseServerHalf();
    mLuaObj.Reset();
    mStarted = false;
    // The open record of the restart tells the server it is visible.
    mReportedVisible = true;
}
} // namespace ke::ui
