#pragma once

// Window: the scripted window, a widget of type 302. Its root frame (a
// "solid" fill in WindowBg, sized by content) holds a header (icon square,
// title, close cross) and the content frame, into which its children's
// frames go. It carries its script object (`mLuaObj`, the table its script
// returned) with the lookup of a handler by name, the layout and redraw
// flags that its widgets' setters raise, and the parts it draws and keeps
// with: its draw list (rebuilt by BuildMesh only when a flag is set, see
// WindowMesh.cpp), the list that shows its frame buffer, its scroll bars
// and its named assets.
//
// Saved forms. Tree keys before the widget base keys: "Assets" (one child
// "p" per slot with "key" and "val"), "LuaFile" (always written), "Text"
// and "Icon" (when not empty), the flags "Header", "ScrollX", "ScrollY",
// "StayOnBottom", "StayOnTop", "Resizable", "NoInput", "EnableShadow"
// (when not their defaults) and "RelativeTo" (when not Viewport; an unknown
// name keeps the value). Binary record: tag 302, version 6 (0 to 6 read):
// the Lua file link, title, icon (v4+), eight flag bytes (shadow from v2, a
// retired byte read in v3 to v5), the slot count and slots (v5+), then the
// widget base record. A count is checked against the bytes left before
// anything is reserved.
//
// The destructor runs the widget's destroy step when nobody did before, then
// frees the window's own members.
//
// The lookup: a window with a script object looks only there (a missing
// field finds nothing); a window without one searches, when asked to, its
// popup owner, else the window it sits in, and tells which window's object
// was used.
//
// Main thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/Bind/LuaBind.h"
#include "UI/UIDrawList.h"
#include "UI/UIScroll.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace ke::ui
{
// Whether the frame is box or one of box's own children; false for null.
inline bool IsPartOf(const UIFrame* frame, const UIFrame* box)
{
    return frame && (frame == box || frame->parent == box);
}

class UI;

// One named asset of a window. A move leaves the source with an empty name
// and an empty link.
struct WindowAssetEntry
{
    WindowAssetEntry() = default;
    WindowAssetEntry(std::string entryName, AssetLink entryLink);
    WindowAssetEntry(WindowAssetEntry&& other) noexcept;
    WindowAssetEntry& operator=(WindowAssetEntry&& other) noexcept;

    std::string name;
    // Declared last, so it is released first.
    AssetLink link;
};

struct UIFrameTexture;
class Window : public Widget
{
public:
    // The manager may be null (tests, tools); a null parent makes a
    // top-level window.
    Window(UI* ui, Widget* parent);
    ~Window() override;

    uint16_t GetTypeId() const override { return kWindowTypeId; }
    // The tree, the window's own fields, its scroll state and draw lists.
    uint64_t GetMemoryUsage() const override;
    // The script's link, the slots' links in order, then what every
    // descendant refers to.
    void CollectAssets(AssetLinkSet& links) const override;
    // The scroll's content frame when there is a scroll, else the content
    // frame.
    UIFrame* GetChildFrame() override;
    float GetDefaultRounding(const StyleConfig& config) const override;
    void RefreshStyle() override;
    // The stored look, then what a load only stored: the script is run
    // again, the header shown by its flag and the scroll bars rebuilt. The
    // children were given their own look as they were loaded.
    void ApplyTextStyle() override;
    void SetPadding(TVector2<float> value) override;
    void SetPaddingMode(UIPropertyMode mode) override;
    void SetTextColor(Colori color) override;
    void SetFontSize(float factor) override;
    void SetFontBold(bool bold) override;
    void SetFontName(const std::string& name) override;
    void SetTextAlign(TVector2<float> align) override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    // Input of the window's own frames (WindowInput.cpp): the title starts
    // a move, the close cross and the icon light up, the scroll bars take
    // their share.
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnMouseMove(UIFrame* frame, TVector2<float> position) override;
    bool OnMouseWheel(UIFrame* frame, TVector2<float> delta, bool immediate) override;
    void OnSubFrameHover(const UIFrame* frame) override;
    void OnSubFrameHoverEnd(const UIFrame* frame) override;
    void OnFocus() override;
    void OnFocusEnd() override;
    // The deepest visible frame under the pixel point, later children on
    // top; a frame's paint transform maps the point for it and its
    // children. Null when nothing is hit.
    UIFrame* HitTestFrame(TVector2<float> point);
    // The edge zone (0 none, 1 left, 2 right, 3 top, 4 bottom, 5 to 8 the
    // corners top-left, top-right, bottom-left, bottom-right) from 5 units
    // outside an edge to 4 inside it, corners 30 units long; 0 for a window
    // that is not resizable or takes no input.
    uint8_t GetResizeZone(TVector2<float> point) const;
    // The laid-out top-left (the root frame's localPos) moved so that the
    // outer size lies inside the safe area (x0, y0, x1, y1); the left and
    // top edges win for a window larger than the area. The declared
    // position stays.
    void ClampIntoSafeArea(const std::array<float, 4>& safeArea);
    // After a move: the declared position kept inside the safe area.
    void ClampMovedPosition();
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;
    // Also lets the mesh objects of its draw lists go.
    void Destroy() override;

    void SetHeader(bool header);
    void SetIcon(const std::string& icon);
    void SetText(const std::string& text);
    const std::string& GetText() const;
    void SetRelativeTo(UIRelativeTo relativeTo);
    // The drop shadow is part of the window's mesh: a change lays it out.
    void SetEnableShadow(bool on);
    void SetStayOnBottom(bool on);
    void SetStayOnTop(bool on);
    void SetScrollX(bool on);
    void SetScrollY(bool on);
    void SetResizable(bool on) { mResizable = on; }
    void SetNoInput(bool on) { mNoInput = on; }
    void SetAllowOffscreen(bool on) { mAllowOffscreen = on; }
    // Makes or drops the scroll bars after the two flags.
    void UpdateScrollBars();
    void HideCloseButton();
    // Every text of the frame tree laid out again, and the layout, of this
    // window and of the sub-windows inside it (their own lists hold texts).
    void InvalidateAll();
    bool IsPopup() const { return mPopupOwner != nullptr; }

    // The mesh of this frame (WindowMesh.cpp): rebuilt when a flag is set,
    // else the last one is kept.
    void BuildMesh();
    // The colour as drawn for a frame of a disabled widget: each of red,
    // green and blue (c x 77 + WindowBg's x 179 + 128) >> 8.
    static Colori DisabledTint(const UIFrame& frame, Colori color);
    // Each sets its flag here and on every enclosing window.
    void MarkLayoutDirty() override;
    void MarkRedraw() override;

    // The function `name` of the script object; empty when there is none.
    // `used`, when given, receives the window whose object was searched last.
    ke::lua::Function GetLuaFunction(const std::string& name, bool searchOwner, Window** used = nullptr);
    // The same function pushed on L, taking no reference; false, with
    // nothing pushed, when there is none.
    bool PushLuaFunction(lua_State* L, const std::string& name, bool searchOwner, Window** used = nullptr);
    // The class "Window" with the shared widget members and their
    // documentation; after Widget::LuaReg.
    static void LuaReg(ke::lua::StateView state);

    // Drops the script object and the started flag (the Lua state is about
    // to go); a server half goes with them.
    void ResetScript();

    // The window's script (UIWindowScript.cpp). LoadScript runs the Lua
    // file and keeps the table or userdata it returns as the script object,
    // with its field "window"; LuaStart (once) sets "onServer" false and
    // "onClient" true, with the server half on also "RPC" and an open
    // record, and calls Start(obj, window); UpdateScript calls
    // Update(obj, window) and times it. The server half is on when the
    // manager exists and the object's "serverRpc" is the boolean true.
    void LoadScript();
    // LoadScript after the Lua file's link is resolved again.
    void ReloadLuaFile();
    void LuaStart();
    void UpdateScript();
    bool HasServerHalf() const;
    // After the frame's script updates: a visibility record when the window
    // was updated this frame and was not the last time, or the other way.
    void ReportVisibility();
    // Queues an open record again (a started window with a server half).
    void AnnounceToServer();
    // The named asset slots, 1-based as scripts see them: an index out of
    // range finds nothing and changes nothing; MoveAsset clamps the target
    // to 1..count and counts it after the removal.
    std::shared_ptr<Asset> GetSlotAsset(const std::string& name);
    std::shared_ptr<Asset> GetSlotAssetByIndex(int64_t index);
    void AddSlot(std::string name, AssetLink link);
    void SetSlotLink(int64_t index, AssetLink link);
    void SetSlotName(int64_t index, std::string name);
    void RemoveSlot(int64_t index);
    void MoveSlot(int64_t from, int64_t to);
    // A string "viewport"/"Viewport" or "window"/"Window", or a number;
    // throws "Window: invalid relativeTo '<text>' (expected 'viewport' or
    // 'window')" for any other string.
    static UIRelativeTo ParseRelativeTo(const ke::lua::Reference& value);
    // From Destroy and ResetScript: a close record for a started window
    // with a server half, hidden or not.
    void CloseServerHalf();

    UIScroll* GetScroll() override { return mScroll.get(); }

    UI* mUI = nullptr;
    std::unique_ptr<UIDrawList> mDrawList = std::make_unique<UIDrawList>();
    std::unique_ptr<UIDrawList> mFrameBufferList;
    std::vector<WindowAssetEntry> mAssets;
    ke::lua::Reference mLuaObj;
    AssetLink mLuaFile;
    Guid mGuid;
    UIFrame* mHeaderFrame = nullptr;
    UIFrame* mTitleFrame = nullptr;
    UIFrame* mCloseFrame = nullptr;
    UIFrame* mIconFrame = nullptr;
    UIFrame* mIconGlyphFrame = nullptr;
    UIFrame* mContentFrame = nullptr;
    std::string mIcon;
    bool mHeader = true;
    bool mStayOnBottom = false;
    bool mStayOnTop = false;
    UIRelativeTo mRelativeTo = UIRelativeTo::Viewport;
    bool mResizable = true;
    bool mScriptCreated = false;
    bool mNoInput = false;
    bool mEnableShadow = true;
    bool mAllowOffscreen = false;
    // A popup is fitted into the screen every frame.
    bool mPopupPlacement = true;
    // The smallest size an edge resize leaves, in UI units.
    TVector2<float> mMinSize{50, 50};
    float mTailSize = 0;
    Colori mTailColor{};
    std::unique_ptr<UIScroll> mScroll;
    bool mScrollX = false;
    bool mScrollY = false;
    bool mLayoutDirty = true;
    // Counts MarkLayoutDirty: the layout sees whether a pass changed a
    // declared input of its frames.
    uint32_t mLayoutNotices = 0;
    // A widget's animation wants the next frame laid out again.
    bool mRelayoutNextFrame = false;
    bool mDirtyAny = false;
    bool mRedrawDirty = false;
    bool mFullRebuild = true;
    std::string mBorders;
    std::shared_ptr<Window> mPopupOwner;
    bool mStarted = false;
    bool mUpdatedThisFrame = false;
    // What the server last heard; an open record says visible.
    bool mReportedVisible = true;
    // Seconds the last Update of the script took.
    double mUpdateTime = 0;
    uint64_t mTriangleCount = 0;
    uint64_t mFrameTriangles = 0;
    uint64_t mLastBuildTriangles = 0;
    uint64_t mDrawCount = 0;
    // Where a sub-window's own list was last built, and with which clip.
    std::array<float, 4> mLastRect{};
    std::array<float, 4> mLastClip{};
    // Seconds the last build of a sub-window's own list took; 0 when its
    // window reused it.
    double mPrerenderTime = 0;

private:
    // obj:RPC(name, ...): the window's guid is the closure's upvalue; the
    // manager is the one published at the time of the call, so a table that
    // outlives its manager reaches nothing.
    static int CallServerRpc(lua_State* L);
    void InitFrames();
    // The window whose script object a function lookup reads: this one,
    // else (searchOwner) the popup owner or enclosing window that has one;
    // null when none has. `used` as for GetLuaFunction.
    Window* ScriptWindow(bool searchOwner, Window** used);
    void DrawFrameTree(UIFrame& frame);
    void DrawTransformedFrame(UIFrame& frame);
    // The sub-window's own list, built again only when it is dirty or its
    // rectangle or clip changed, appended to the target with its transform.
    void DrawChildWindow(Window& child, UIDrawList& target);
    // The highlight frame ("framehl") around a frame; logs once per call
    // when the atlas has none.
    void DrawNiceFraming(const UIFrame& frame, float rounding, Colori color);
    // DrawNiceFraming with the frame owner's rounding.
    void DrawHighlightFrame(const UIFrame& frame, Colori color);
    void DrawFrameGlyph(const UIFrame& frame);
    // The record's loaded texture over the frame inset by its padding.
    void DrawFrameTexture(const UIFrame& frame, UIFrameTexture& texture);
    void DrawFrameText(UIFrame& frame);
    void DrawBorders(const UIFrame& frame);
    void DrawNineSlice(const UIGlyph* glyph, const UIRect& rect, float rounding, Colori color);
};
} // namespace ke::ui
