#pragma once

// UI: the one UI manager of the client side, reachable through Get once
// Init has published it. So far it holds what the widgets' event dispatch
// uses: the script context (the client Lua state in which widget events
// run), the reset of every widget's Lua references before that state goes,
// the interaction state (hovered, focused and pressed widget, the drag with
// its payload), and the forgetting of a widget that is destroyed.
//
// Style and scale: the base style record (GetConfig while this manager is
// published) and the scaled one the layout reads, rebuilt for every scale.
// The effective scale is computed from the user scale (clamped to 0.1-10,
// a value that is not finite counts as 1, persisted as "UI/UserUIScale"),
// times the display scale when that is switched on (a value that is not
// finite or not above 0 counts as 1), times 0.7, and with the adaptive
// scale times the screen diagonal x 1.75 / 4405.8. A changed input leaves
// the result pending (mPendingScale) for the next update.
//
// Windows: `mWindows` owns the top-level windows in creation order,
// `mZOrder` stacks the same windows bottom first (BringToFront keeps
// stay-on-bottom windows below and stay-on-top windows above the others).
// Window files are ".keWindow" XML trees in the UI folder (data folder +
// "Sdk/NewUI"), one per saved window, named after it. A name becomes a file
// name only when it is plain: no '/', '\', ':', NUL or control character,
// not "..", not starting with '.' (the empty name gives ".keWindow"); any
// other name is refused with one error line and nothing is read or written.
//
// Per frame: Update lays out every visible window whose layout is dirty
// (UILayout.cpp: measure, flow and place three times, then snap), and
// BuildRenderList asks each visible window, bottom to top, for its mesh.
//
// Main thread only.

#include "Core/File/FilePathFwd.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/Vector.h"
#include "UI/UIRpc.h"
#include "UI/UIStyleConfig.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
class Asset;
class LuaState;
}

namespace ke::ui
{
class Atlas;
class UIDrawList;
class UIFont;
struct UIGlyph;
class UIFrame;
class Widget;
class Window;

// One window's share of the frame's drawing: its draw list, and the frame
// buffer with the list that shows it (both null unless frame buffers are on).
struct UIRenderEntry
{
    UIDrawList* drawList = nullptr;
    const void* frameBuffer = nullptr;
    UIDrawList* frameBufferList = nullptr;
};

// Whether the frame's size on the axis (0 x, 1 y) does not depend on its
// content, so that a Percent child can resolve against it.
bool IsSizeDefinite(const UIFrame& frame, int axis);

// Whether a window name can be a file name of the UI folder (see above).
bool IsPlainWindowName(const std::string& name);

class UI
{
public:
    // The script context may be null: events then run no handler.
    explicit UI(LuaState* scriptContext);
    // Withdraws the published pointer when it is this one.
    ~UI();
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    // Publishes this object as the process's UI manager with its style.
    void Init();
    // Init, then the fonts and the atlas, the window files of the asset
    // database (all hidden) and the UI folder of the data folder; logs
    // "UI Init - Load Font" and "UI Init - Load UI", and "Failed to get
    // atlas resource for UI." without an atlas.
    void Init(const FilePath& dataFolder);
    bool LoadFontsAndAtlas();
    // The published manager, or null.
    static UI* Get();

    LuaState* GetScriptContext() const { return mScriptContext; }
    // Before the script context closes: every live window drops its script
    // object and every live widget its function bindings.
    void ResetLuaState();

    // Moves the widget to the 0-based index among its siblings; false (and
    // nothing moves) for a null widget, a negative index, no parent, an
    // index past the last child, the widget's own index, or a widget inside
    // an input group.
    static bool MoveWidgetToIndex(Widget* widget, int32_t index);

    // Starts a drag from the source (logging "UI::StartDragNow - Drag
    // already in progress" over a running one, which it replaces): every
    // drop target of every window hears DragSession (true).
    void StartDragNow(Widget* source, KEAny payload, std::vector<KEAny> items);
    // Ends a running drag: DragSession (false) for every drop target, and
    // the target of the moment hears OnDragLeave.
    void EndDrag();
    // DragSession (on) for every widget with an OnDragOver binding in every
    // window's tree, depth first; destroyed widgets and their subtrees are
    // skipped.
    void SetDropHighlights(bool on);
    // Called by a widget's Destroy: hover and focus end through their
    // dispatch, and every other reference to the widget is dropped.
    void ForgetWidget(Widget* widget);

    // Takes the base record's map into its fields and lays every window out
    // again for the current scale.
    void ApplyConfig();
    // A new scale rebuilds the scaled record and lays every window out.
    void SetScale(float scale);
    float ComputeScale(float userScale) const;
    void SetUserScale(float userScale);
    void SetDisplayScale(float displayScale);
    void SetAdaptiveScale(bool adaptive);
    void SetUseDisplayScale(bool use);

    // Windows (creation, stacking, files; UIWindows.cpp).
    Window* AddWindow(const std::string& name);
    // The loaded window object of a window asset, made a top-level window;
    // null for any other asset.
    Window* AddWindowFromAsset(const std::shared_ptr<Asset>& asset);
    void DeleteWindow(Window* window);
    // Sub-windows, the first child of a container target, listed in
    // mSubWindows: the window file of that window's name (a plain name only),
    // or the loaded window of a window asset. Null when nothing was made.
    Window* AddSubWindowFromFile(const Window& window, Widget* target);
    Window* AddSubWindowFromAsset(const std::shared_ptr<Asset>& asset, Widget* target);
    // Widgets (creation and deletion): a new widget of the type inside a
    // container target (first or last), or beside the target (before or
    // after it); null when that cannot be.
    Widget* AddWidgetToTarget(uint16_t typeId, Widget* target, bool putInside, bool front, bool save);
    // A saved widget copied by its binary record: a window into a new
    // top-level window, any other widget just after itself. Null for a
    // widget that is not saved or has no parent.
    Widget* CloneWidget(Widget* widget);
    // False (logged) for null or a widget without parent; true for one
    // destroyed already; else it is removed with its subtree.
    bool DeleteWidget(Widget* widget);
    Window* FindWindowByName(const std::string& name) const;
    void BringToFront(Window* window);
    void OpenWindow(Window* window, bool toFront);
    void ToggleWindowByName(const std::string& name);
    void ShowStartupWindows();
    void LoadUI();
    // Writes every window with the save flag (see above); false when any
    // window could not be written (each failure logged).
    bool SaveUI();
    FilePath GetWindowFilePath(const std::string& name) const;

    // The per-frame step and the layout (UILayout.cpp).
    void Update(TVector2<float> screenSize);
    void UpdateLayout();
    // Sets the system cursor of mCursorRequest (codes above, 1 to 9; any
    // other shows the arrow) and clears the request (UICursor.cpp).
    void ApplyCursorRequest();
    void LayoutWindow(Window& window);
    void MeasureFrame(UIFrame& frame, bool firstPass);
    void FlowFrame(UIFrame& frame);
    void PlaceFrame(UIFrame& frame);
    void SnapFrame(UIFrame& frame, TVector2<float> origin);
    // The rectangle a root frame's Fixed position and Percent size resolve
    // against.
    std::array<float, 4> GetWindowArea(const UIFrame& frame) const;
    std::array<float, 4> GetSafeAreaRect() const;
    void SetSafeArea(const std::array<int32_t, 4>& area);
    Widget* GetDockView() const;
    bool IsDockViewHovered() const;
    bool IsDockViewFocused() const;
    bool IsDockViewVisible() const;
    // The dock view's rectangle in whole pixels (x0, y0, x1, y1) while it is
    // visible in its tree, else all zero: the client's 3D view.
    std::array<int32_t, 4> GetViewportRectPx() const;
    // A window's close button: the widget becomes invisible.
    static void HideWidget(Widget* widget);

    // Window scripts, window messages and server calls (UIRpcQueue.cpp).
    // The frame's script step: every visible window and every visible
    // window nested in one runs its script's Update, then every window
    // reports its visibility.
    void UpdateWindowScripts();
    void QueueWindowEvent(WindowEventRecord record);
    void QueueServerRpc(RpcRecord record);
    // The whole queue; it is left empty.
    std::vector<WindowEventRecord> TakeWindowEvents();
    std::vector<RpcRecord> TakeServerRpcs();
    // A server call: function(obj, values...) of the first window (depth
    // first) with that guid. An unknown window, a missing script object or
    // a field that is no function drops it silently; a payload that does
    // not decode drops it with one warning naming guid and function.
    void ReceiveRpc(const Guid& window, const std::string& function, const std::string& payload);
    // Every window with a running script and a server half queues an open
    // record again.
    void ResyncWindows();
    // The widget when it is a window with that guid, else the first match
    // among its children, depth first.
    static Window* FindWindowByGuid(Widget* widget, const Guid& id);
    // Every window's Lua file found again and its script run anew; the
    // next Update starts it (and announces a server half again).
    void RestartWindowScripts();
    // Before a new client Lua state: hover, focus and press dropped (no
    // hooks or events run), every window's script object and every widget's
    // Lua references released.
    void ResetInteraction();
    // Every top-level window destroyed (each notified once) and the
    // interaction state emptied.
    void DestroyAllWindows();
    // The windows that scripts made (UI.AddWindow), last first; windows of
    // window files stay.
    void DestroyScriptWindows();

    // A mesh per visible window, bottom to top.
    std::vector<UIRenderEntry> BuildRenderList();

    // The atlas glyph of the published manager; without an atlas the test
    // fonts' "solid" glyph for "solid", else null.
    static const UIGlyph* FindGlyph(const std::string& name);

    // round(length x UI scale) and round(length / UI scale), with the
    // published manager's scale, 1 without one.
    static float UnitsToPx(float length);
    // The published manager's scale, 1 without one.
    static float GetScale();
    static float PxToUnits(float length);

    // Pixels per UI unit.
    float mScale = 1;
    float mUserScale = 1;
    float mDisplayScale = 1;
    bool mAdaptiveScale = false;
    bool mUseDisplayScale = true;
    // Computed by the last change of a scale input; 0 when none is pending.
    float mPendingScale = 0;
    // The application window in pixels.
    TVector2<float> mScreenSize{};
    StyleConfig mConfig;
    StyleConfig mScaledConfig;
    // Top-level windows, owning, and their stacking order (bottom first).
    std::vector<std::shared_ptr<Window>> mWindows;
    std::vector<Window*> mZOrder;
    std::vector<Window*> mSubWindows;
    std::vector<std::shared_ptr<Asset>> mWindowAssets;
    std::array<float, 4> mSafeArea{};
    std::array<float, 4> mViewportRect{};
    std::shared_ptr<Atlas> mAtlas;
    const UIGlyph* mSolidGlyph = nullptr;
    const UIGlyph* mFrameHighlightGlyph = nullptr;
    std::unique_ptr<UIFont> mFontRegular;
    std::unique_ptr<UIFont> mFontBold;
    std::unique_ptr<UIFont> mFontGame;
    FilePath mUIFolder;
    bool mUseFrameBuffers = false;
    bool mAlwaysRedraw = false;
    bool mLayoutEveryFrame = false;
    bool mEditorOpen = false;
    double mLastFrameTime = 0;
    uint8_t mCursorRequest = 1;
    Widget* mHoveredWidget = nullptr;
    Widget* mFocusedWidget = nullptr;
    // The frame under the pointer.
    const UIFrame* mHoveredFrame = nullptr;
    // The widget that PressStart made the pressed one; Press and
    // PressCancel clear it.
    std::shared_ptr<Widget> mPressedWidget;
    // Where the last press happened and the scroll offset then; the scroll
    // thumb being dragged.
    TVector2<float> mPressPos{};
    TVector2<float> mScrollAtPress{};
    bool mScrollDragX = false;
    bool mScrollDragY = false;
    bool mDragging = false;
    std::shared_ptr<Widget> mDragSource;
    std::shared_ptr<Widget> mDropTarget;
    KEAny mDragPayload;
    std::vector<KEAny> mDragItems;
    std::vector<WindowEventRecord> mWindowEvents;
    std::vector<RpcRecord> mServerRpcs;
    // Labels an OnDragStart handler may set; emptied before it runs.
    std::string mDragName;
    std::string mDragType;

private:
    void RelayoutWindows();

    LuaState* mScriptContext;
};
} // namespace ke::ui
