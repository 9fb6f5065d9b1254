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
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/UIRpc.h"
#include "UI/UIStyleConfig.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

union SDL_Event;

namespace ke
{
class Asset;
struct MemoryUsageReport;
class LuaState;
}

namespace ke::ui
{
class Atlas;
class Label;
class UIDrawList;
class UIFont;
struct UIGlyph;
class UIFrame;
class Label;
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

// Opens the file at the line in the code editor that the user configuration
// names ("UI/LuaIDE"), without waiting for it.
bool OpenInCodeEditor(const FilePath& file, int32_t line);

// Where a box of the size goes next to an anchor (start to end) on one
// axis up to the limit: after it when it fits, else before it, else on the
// roomier side (shrunk to the room, but not under minSize, when minSize is
// above 0); then kept between the margins.
struct PlaceResult
{
    float start = 0;
    float size = 0;
    bool before = false;
    bool shrunk = false;
};
PlaceResult PlaceOnAxis(float anchorStart, float anchorEnd, float size, float limit, float gap, float margin,
                        float minSize);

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
    // The widget becomes the first child of the target, or the next
    // sibling after it; false (and nothing moves) for a move that would
    // break the tree (UITreeMoves.cpp).
    static bool CanMoveWidgetInto(const Widget* widget, const Widget* target);
    static bool MoveWidgetInto(Widget* widget, Widget* target);
    static bool MoveWidgetAfter(Widget* widget, Widget* sibling);
    // Every pass over a tree (layout, drawing, destruction) recurses once
    // per level, so scripts and window files may nest widgets, sub-windows
    // included, at most this many levels below their top-level window:
    // deeper trees are refused when widgets are added or moved, before
    // they could exhaust the stack.
    static constexpr int kMaxNesting = 256;
    // The number of ancestors of the widget (0 for a top-level window).
    static int NestingOf(const Widget& widget);
    // Whether the subtree fits with its root placed at that nesting.
    static bool FitsAtNesting(const Widget& subtree, int nesting);

    // The Lua class "UI" (full, the client's) or only its constants in the
    // global table "UI" (UILua.cpp).
    static void LuaReg(ke::lua::StateView lua, bool full);

    // A new saved Label, last child of the parent, sized by its content on
    // both axes, ending its line, font size 1, no margin or padding (both
    // overridden): the drag preview's text (UIDragDrop.cpp). Null when
    // the parent takes no children.
    std::shared_ptr<Label> AddDragLabel(Widget& parent);

    // Drag and drop (UIDragDrop.cpp). Starts a drag from the source
    // (logging "UI::StartDragNow - Drag already in progress" over a running
    // one, which it replaces): every drop target of every window hears
    // DragSession (true), and a preview follows the pointer: the dragged
    // asset's picture, else a card with an icon, the type and the name, or
    // for several items their count and up to ten lines of names.
    void StartDragNow(Widget* source, KEAny payload, std::vector<KEAny> items);
    // Ends a running drag: DragSession (false) for every drop target, and
    // the target of the moment hears OnDragLeave; an in-app drag hides its
    // preview and resets the cursor, an external one lets its values go.
    void EndDrag();
    // DragSession (on) for every widget with an OnDragOver binding in every
    // window's tree, depth first; destroyed widgets and their subtrees are
    // skipped.
    void SetDropHighlights(bool on);
    // The pointer moved during a drag: the widget under it that accepts
    // becomes the drop target (the previous one hears OnDragLeave).
    void DragOver(TVector2<float> position);
    // The deepest visible widget whose rectangle holds the point, in the
    // topmost window that takes input there, or null.
    Widget* DragHitTest(TVector2<float> position) const;
    void MoveDragPreview(TVector2<float> position);
    // To the finger in touch mode, else to the mouse: every frame while a
    // drag runs, so the preview stays centred once its size is known.
    void MoveDragPreviewToPointer();
    // Files dragged from outside: ignored while any drag runs; no preview.
    void ExternalDragBegin(KEAny payload, std::vector<KEAny> items);
    void ExternalDragMove(TVector2<float> position);
    void ExternalDragEnd();
    // A drop from outside, with or without a drag before it; false while an
    // in-app drag runs or when nobody accepted.
    bool ExternalDrop(TVector2<float> position, KEAny payload, std::vector<KEAny> items);
    // Called by a widget's Destroy: hover and focus end through their
    // dispatch, and every other reference to the widget is dropped.
    void ForgetWidget(Widget* widget);
    // Drops the destroyed widgets from the selection; the others keep their
    // order. Runs after every widget deletion (ForgetWidget).
    void PruneSelection();
    // Frames that a live widget lets go of (its scroll bars when scrolling
    // goes off). The hovered and focused frame, and a thumb drag, end at once
    // when they are in those trees; the frames themselves are freed at the
    // start of the next Update, because the handler that let go of them may
    // run while the input routing still holds a pointer to one.
    void RetireFrames(std::vector<std::unique_ptr<UIFrame>> frames);

    // The colour picker (UIColorPick.cpp). StartColorPick makes a live
    // widget the pick target, shows and raises the window "Color Picker"
    // when there is one, and calls its script's StartColorPick method with
    // the widget's value (a protected call). OnColorPick (the picker's
    // answer) assigns the colour to the target's Lua property "value" and
    // fires the target's OnValueChange; a missing or destroyed target is
    // only cleared. The target stays until the next pick.
    void StartColorPick(Widget* widget);
    void OnColorPick(lua_State* L, const ke::lua::Reference& color);

    // Window script files (UIScriptFiles.cpp). LuaOpenLuaFile opens a
    // script in the editor: the asset of that relative path in
    // "Corvane-Client", else "App Data", else "App Data" below
    // "Studio/Script/", else the path itself; a missing file logs "Error
    // opening Lua file: file not found: <path>" and opens nothing.
    // OpenWindowLuaFile opens the window's script (its asset, else the UI
    // folder's "<name>.lua" for a plain name), first copying the data
    // folder's "LuaSys/Template for Script.lua" to it when `create` is set
    // and it is missing. AutoCreateLuaFileForWindow links a window without
    // script to the UI folder's "<name>.lua", copied from the asset "New
    // Window Template.lua" when missing. OpenLuaFileAtWidgetFunction opens
    // the handler of the widget's event, binding a generated name when
    // `func` is empty and writing an empty handler before the script's last
    // "return self" when the handler is missing; a name that is no Lua name
    // raises "UI::OpenLuaFile: invalid function name" before anything
    // changes. The errors of the members are runtime errors with the texts
    // scripts see.
    void LuaOpenLuaFile(const std::string& path, int32_t line);
    void OpenWindowLuaFile(Window* window, bool create);
    void AutoCreateLuaFileForWindow(Window* window);
    void OpenLuaFileAtWidgetFunction(Widget* widget, std::string func, const std::string& eventType);

    // Inspection (UIInspect.cpp): the hovered frame's or widget's fields as
    // alternating key and value texts; with `parent` (a Shift key held) the
    // parent's, when there is one. Empty when nothing is hovered.
    std::vector<std::string> DebugFrameInfo(bool parent) const;
    std::vector<std::string> DebugWidgetInfo(bool parent) const;
    // The registered type name of the widget's class.
    static std::string GetWidgetTypeName(const Widget& widget);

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
    // An unnamed window that is not saved; a given Lua file becomes its
    // script, which starts with the window's next update. Null when the
    // file's code deleted the window as it loaded.
    Window* AddScriptWindow(const std::shared_ptr<Asset>& luaFile);
    void DeleteWindow(Window* window);
    // Sub-windows, the first child of a container target, listed in
    // mSubWindows: the window file of that window's name (a plain name only),
    // or the loaded window of a window asset. Null when nothing was made,
    // or when the start of its script deleted it.
    Window* AddSubWindowFromFile(const Window& window, Widget* target);
    Window* AddSubWindowFromAsset(const std::shared_ptr<Asset>& asset, Widget* target);
    // An empty sub-window whose Lua file is the asset.
    Window* AddSubWindowWithScript(const std::shared_ptr<Asset>& luaFile, Widget* target);
    // Widgets (creation and deletion): a new widget of the type inside a
    // container target (first or last), or beside the target (before or
    // after it); null when that cannot be.
    Widget* AddWidgetToTarget(uint16_t typeId, Widget* target, bool putInside, bool front, bool save);
    // A saved widget copied by its binary record: a window into a new
    // top-level window, any other widget just after itself. Null for a
    // widget that is not saved or has no parent, and when the copy's
    // script deleted the copy as it loaded.
    Widget* CloneWidget(Widget* widget);
    // False (logged) for null or a widget without parent; true for one
    // destroyed already; else it is removed with its subtree.
    bool DeleteWidget(Widget* widget);
    Window* FindWindowByName(const std::string& name) const;
    void BringToFront(Window* window);
    // Shown without a popup owner; focused when asked; raised when asked
    // and always when it stays on the bottom or on top.
    void OpenWindow(Window* window, bool focus, bool toFront);
    // A hidden window opens focused and raised, a visible one hides.
    void ToggleWindowByName(const std::string& name);
    void ShowStartupWindows();
    // Every window file of the asset database as a hidden window, stacked
    // by its stay flags; the selection becomes the widgets saved selected.
    void LoadUI();
    // Writes every window with the save flag (see above); false when any
    // window could not be written (each failure logged).
    bool SaveUI();
    FilePath GetWindowFilePath(const std::string& name) const;

    // Statistics (UIStats.cpp). One row per window of mWindows in list
    // order, each followed by the sub-windows whose outermost window it is,
    // in mSubWindows order, their names indented by depth: name, "redraw",
    // "visible", the script's and the server half's update times (whole
    // microseconds), the last mesh's triangles, the prerender time, the
    // frame's triangles and the draw count.
    std::vector<std::array<std::string, 9>> GetUIStats() const;
    // The UI's share of the memory report: windows and the manager under
    // "UI", the atlas and fonts, the mesh objects of the windows' lists.
    void CollectMemoryStats(MemoryUsageReport& report) const;

    // The application clock in seconds (mClock when a test set one).
    double Now() const;
    // The per-frame step and the layout (UILayout.cpp).
    void Update(TVector2<float> screenSize);
    void UpdateLayout();
    // Sets the system cursor of mCursorRequest (codes above, 1 to 9; any
    // other shows the arrow) and clears the request (UICursor.cpp).
    void ApplyCursorRequest();
    void LayoutWindow(Window& window);
    void MeasureFrame(UIFrame& frame, bool firstPass);
    void FlowAndPlaceFrame(UIFrame& frame);
    // After the second pass every scroll state of the tree, the window's and
    // those of the panels inside it, learns its overflow and places its bars.
    // Each frame's children as they were before its scroll's update are
    // visited, kept on one stack that every frame of the tree shares. True
    // when an update clamped a scroll offset, which the place reads (the bars'
    // frames change through setters, which notify, or show, which the carried
    // state of the settled-pass check sees).
    static bool NotifyLayoutDone(UIFrame& frame, std::vector<UIFrame*>& pending);
    // The colour fades, and the scroll smoothing, of a frame tree; true while
    // one still moves.
    static bool StepFrameColors(UIFrame& frame, float dt, float rate);
    static bool StepScrolling(UIFrame& frame, float dt);
    void SnapFrame(UIFrame& frame, TVector2<float> origin);
    // Moves a root frame placed after the layout (a tooltip, a bubble, a
    // cursor) to `p` on the screen, its tree with it.
    void MoveRootFrame(UIFrame& root, TVector2<float> p);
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
    // The script step of a widget's windows: nothing for a hidden widget or
    // one that holds no children; a window runs its script's Update (and
    // nothing below it when that destroyed it); a collapsed Header keeps
    // its windows from updating; then every child in order.
    void UpdateNestedWindows(Widget& widget);
    void QueueWindowEvent(WindowEventRecord record);
    void QueueServerRpc(RpcRecord record);
    // The whole queue; it is left empty.
    std::vector<WindowEventRecord> TakeWindowEvents();
    std::vector<RpcRecord> TakeServerRpcs();
    // A server call: function(obj, values...) of the first window (depth
    // first) with that guid. An unknown window, a missing script object or
    // a field that is no function drops it silently; a payload that does
    // not decode drops it with one warning naming guid and function. True
    // when the window has a function of that name, whatever its payload.
    bool ReceiveRpc(const Guid& window, const std::string& function, const std::string& payload);
    // Every window, sub-windows included, with a running script and a
    // server half queues an open record again.
    void ResyncWindows();
    // The widget when it is a window with that guid, else the first match
    // among its children, depth first.
    static Window* FindWindowByGuid(Widget* widget, const Guid& id);
    // Every window's Lua file, sub-windows included, found again and its
    // script run anew; the next Update starts it (and announces a server
    // half again).
    void RestartWindowScripts();
    // Before a new client Lua state: hover, focus and press dropped (no
    // hooks or events run), every window's script object and every widget's
    // Lua references released.
    void ResetInteraction();
    // Every top-level window destroyed (each notified once), the
    // interaction state emptied and the window files' values unloaded, so
    // that LoadUI makes new windows from them.
    void DestroyAllWindows();
    // The windows that scripts made (UI.AddWindow), last first; windows of
    // window files stay.
    void DestroyScriptWindows();
    // Back to the state before Init, for the client's shutdown and closed
    // connections: every window and sub-window gone (each notified once),
    // the overlay windows, the colour-pick target and every move, resize,
    // drag, touch, scroll-bar and number-drag state dropped, a scrub ended,
    // both queues emptied (the windows' last close records included), the
    // atlas, its two glyphs and the three fonts released. The window files
    // are read afresh and the scale derived again by the next Init and
    // Update. Runs no hooks or widget events beyond the destroy notices.
    void Reset();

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

    // Input routing (UIInput.cpp, UIInputTouch.cpp): one event of the
    // application window, in arrival order; true when the UI consumed it
    // (the 3D view then does not see it). Touch becomes left-button mouse
    // input; window edges resize, headers move, presses run the press
    // cycle, Tab and Esc move and drop the focus.
    bool OnSDLEvent(const SDL_Event& event);
    // The cursor for an edge zone under the pointer (0: none); keeps the
    // zone and its window for a resize press.
    uint8_t UpdateResizeHover(TVector2<float> position);
    void ResetResize();
    void ResetTouchScroll();
    void PushTouchSample(TVector2<float> position, double time);
    // A held or pulled touch press tries to drag its widget; true when a
    // drag started (the press is cancelled and the hover dropped).
    bool StartTouchDrag();
    // The drag-to-scroll step of pointer motion; true when the motion
    // scrolled the touch-scroll container.
    bool DragScroll(TVector2<float> position);
    // A fling after release slows down by e^-6 per second until it falls
    // under 40 pixels per second or hits an edge.
    void UpdateKineticScroll();
    // A touch press held for 0.45 s drags its widget (the per-frame update).
    void UpdateTouchPress();
    bool IsShiftHeld() const;
    // A press on a window's title starts moving it: the pointer's motion
    // from the press point moves the window from where it stood.
    void StartWindowMove(const std::shared_ptr<Window>& window, TVector2<float> pressPos);
    bool IsCtrlHeld() const;

    // Focus, hover, tooltips and popups (UIFocus.cpp). Each change runs the
    // old widget's end hooks and events before the new one's begin.
    void SetFocus(Widget* widget, UIFrame* frame);
    void SetFocusedWindow(Window* window);
    void SetHovered(Widget* widget, const UIFrame* frame);
    // The deepest frame under the point in the topmost visible window that
    // takes input, or null.
    UIFrame* HitTest(TVector2<float> position) const;
    // A synthetic left click in the middle of the widget; false (and
    // nothing fires) when the widget is hidden, disabled, empty or covered.
    bool ClickWidget(Widget* widget);
    void SelectWidget(Widget* widget);
    void ClosePopups();
    // The owner is the window of the anchor; a non-window owner is not kept.
    // False, and nothing changes, for an owner that is the popup or has it
    // among its owners (the owner lookup would go round for ever).
    bool OpenPopup(Window* popup, Widget* owner, TVector2<float> position);
    bool OpenPopupAtMouse(Window* popup, Widget* owner);
    // Fits a visible popup into the screen, clamps any other window that
    // may not leave it into the safe area.
    void PlaceWindowFrame(Window& window);
    void ShowTooltip(const std::string& text, const std::string& title);
    void HideTooltip();
    // Shows the tooltip of the hovered target once its delay has passed
    // and keeps a visible one by the mouse (the per-frame update, before
    // the layout).
    void UpdateTooltip();
    // In touch mode, after the layout: a visible tooltip goes above the
    // finger at its new size, in the frame it is shown.
    void PlaceTooltip();
    // The slider's value bubble (UISliderBubble.cpp): shown, faded and
    // filled before the layout, placed above the thumb after it.
    void UpdateSliderBubble();
    void PlaceSliderBubble();
    void SetInputActive(bool active);
    bool IsFocusedInputbox() const;
    // Starts or stops the platform's text input after the focused widget.
    void SyncTextInput();
    // Number scrubbing: the mouse turns relative and its motion
    // accumulates; the end puts the pointer at the wrapped position.
    void BeginScrub(TVector2<float> position);
    void EndScrub();
    // The scrub cursor, the window "__scrubcursor" (made on first use):
    // shown while scrubbing, before the layout, and centred on the wrapped
    // pointer after it.
    void UpdateScrubCursor();
    void PlaceScrubCursor();

    // The slider value bubble (UISliderBubble.cpp).
    struct SliderBubble
    {
        std::shared_ptr<Window> window;
        std::shared_ptr<Label> label;
        std::shared_ptr<Widget> owner;
        // 0 (hidden) to 1 (fully shown).
        float fade = 0;
        // The top centre of the owner's thumb, in pixels.
        TVector2<float> anchor{};
        // Clock seconds of the last update; 0 before the first.
        double time = 0;
    };

    // Read-only views of the state below that only this manager writes.
    float GetUserScale() const { return mUserScale; }
    float GetDisplayScale() const { return mDisplayScale; }
    bool GetUseDisplayScale() const { return mUseDisplayScale; }
    const std::vector<std::shared_ptr<Asset>>& GetWindowAssets() const { return mWindowAssets; }
    const std::shared_ptr<Atlas>& GetAtlas() const { return mAtlas; }
    const UIGlyph* GetSolidGlyph() const { return mSolidGlyph; }
    const UIGlyph* GetFrameHighlightGlyph() const { return mFrameHighlightGlyph; }
    const std::unique_ptr<UIFont>& GetFontRegular() const { return mFontRegular; }
    const std::shared_ptr<Window>& GetFocusedWindow() const { return mFocusedWindow; }
    const std::vector<std::shared_ptr<Widget>>& GetSelection() const { return mSelection; }
    bool IsDragging() const { return mDragging; }
    bool IsExternalDrag() const { return mExternalDrag; }
    const std::shared_ptr<Widget>& GetDragSource() const { return mDragSource; }
    const std::shared_ptr<Widget>& GetDropTarget() const { return mDropTarget; }
    const KEAny& GetDragPayload() const { return mDragPayload; }
    const std::vector<KEAny>& GetDragItems() const { return mDragItems; }
    Window* GetDragTooltipWindow() const { return mDragTooltipWindow; }
    Widget* GetDragThumbPanel() const { return mDragThumbPanel; }
    Widget* GetDragSubtitle() const { return mDragSubtitle; }
    Widget* GetDragTitle() const { return mDragTitle; }
    const std::array<Widget*, 10>& GetDragLines() const { return mDragLines; }
    bool IsTouchMode() const { return mTouchMode; }
    TVector2<float> GetLastTouchPos() const { return mLastTouchPos; }
    bool IsMoving() const { return mMoving; }
    bool IsResizing() const { return mResizing; }
    bool IsTouchScrollTracking() const { return mTouchScrollTracking; }
    const std::shared_ptr<Window>& GetTooltipWindow() const { return mTooltipWindow; }
    const SliderBubble& GetSliderBubble() const { return mBubble; }
    const std::shared_ptr<Label>& GetTooltipText() const { return mTooltipText; }
    const std::shared_ptr<Widget>& GetTooltipTarget() const { return mTooltipTarget; }
    TVector2<float> GetScrubPos() const { return mScrubPos; }
    TVector2<float> GetScrubCursorPos() const { return mScrubCursorPos; }
    bool IsScrubbing() const { return mScrubbing; }
    UIFrame* GetFocusedFrame() const { return mFocusedFrame; }

    // Also written outside this class: by this library's widgets, windows
    // and Lua properties (press, scroll bar, number drag), by
    // the client's input routing and the UI tool, and set by tests as their
    // starting state.

    // Pixels per UI unit.
    float mScale = 1;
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
    FilePath mUIFolder;
    bool mUseFrameBuffers = false;
    bool mAlwaysRedraw = false;
    bool mEditorOpen = false;
    uint8_t mCursorRequest = 1;
    // The frame-debug switch of the UI tools.
    bool mDebugFrame = false;
    // How LuaOpenLuaFile starts the editor.
    std::function<bool(const FilePath&, int32_t)> mOpenInEditor = &OpenInCodeEditor;
    Widget* mHoveredWidget = nullptr;
    Widget* mFocusedWidget = nullptr;
    // The frame under the pointer.
    const UIFrame* mHoveredFrame = nullptr;
    // The widget that PressStart made the pressed one; Press and
    // PressCancel clear it.
    std::shared_ptr<Widget> mPressedWidget;
    std::shared_ptr<Widget> mColorPickTarget;
    // Where the last press happened and the scroll offset then; the scroll
    // thumb being dragged.
    TVector2<float> mPressPos{};
    TVector2<float> mScrollAtPress{};
    bool mScrollDragX = false;
    bool mScrollDragY = false;
    // Labels an OnDragStart handler may set; emptied before it runs.
    std::string mDragName;
    std::string mDragType;

    // Input routing and touch (UIInput.cpp).
    bool mInputActive = false;
    bool mTouchFling = false;
    std::shared_ptr<Widget> mTouchScrollContainer;
    // Pixels per second.
    TVector2<float> mFlingVelocity{};
    double mKineticStepTime = 0;
    // Focus, tooltips, scrub and popups (UIFocus.cpp).
    std::shared_ptr<Label> mTooltipTitle;
    bool mPressCaptured = false;
    bool mDragArmed = false;
    TVector2<float> mDragLastPos{};
    int64_t mDragStartInt = 0;
    double mDragStartFloat = 0;
    double mDragRemainder = 0;
    // The application clock in seconds; tests set their own.
    double (*mClock)() = nullptr;
    // Off, LayoutWindow runs its third pass even when the second settled:
    // the reference that the layout tests compare the shortened layout with.
    bool mSkipSettledPass = true;
    // The windows laid out without their third pass, for the tests and the
    // benchmarks.
    uint64_t mSettledPassesSkipped = 0;

private:
    void RelayoutWindows();
    // Clears the hovered and focused frame, and the thumb drag, when they
    // lie in a retired frame tree.
    void ForgetRetiredFrames();
    // Ends the focused window's focus, then begins the window's (raised),
    // unless the end handler deleted it.
    void MoveWindowFocus(Window* window);
    // The window files' loaded values are the windows made from them.
    void UnloadWindowAssets();
    void CreateSliderBubble();
    bool OnMouseMotion(const SDL_Event& event, TVector2<float> position, Widget* hit, UIFrame* hitFrame);
    bool OnMouseButtonDown(const SDL_Event& event, TVector2<float> position, Widget* hit, UIFrame* hitFrame);
    bool OnMouseButtonUp(const SDL_Event& event, TVector2<float> position, Widget* hit, UIFrame* hitFrame);
    // The release of a touch scroll: a fling from the last 0.1 s of
    // samples, at most 8000 pixels per second, or none under 40.
    void StartFling();
    // The resized window keeps the edges opposite the dragged ones.
    void ResizeWindow(Window& window, TVector2<float> pointer);
    // From ForgetWidget: when the widget is a drag preview window or one of
    // its parts, the UI lets go of that window (hidden when it stays) and
    // the next drag builds it again.
    void ForgetDragPreview(const Widget* widget);
    void BuildDragCard();
    void BuildDragThumb();
    // Lets go of the card's or the picture's widgets, which are not the
    // UI's to destroy.
    void DropDragCard();
    void DropDragThumb();

    float mUserScale = 1;
    float mDisplayScale = 1;
    bool mAdaptiveScale = false;
    bool mUseDisplayScale = true;
    std::vector<std::shared_ptr<Asset>> mWindowAssets;
    std::array<float, 4> mSafeArea{};
    std::array<float, 4> mViewportRect{};
    std::shared_ptr<Atlas> mAtlas;
    const UIGlyph* mSolidGlyph = nullptr;
    const UIGlyph* mFrameHighlightGlyph = nullptr;
    std::unique_ptr<UIFont> mFontRegular;
    std::unique_ptr<UIFont> mFontBold;
    std::unique_ptr<UIFont> mFontGame;
    bool mLayoutEveryFrame = false;
    double mLastFrameTime = 0;
    std::shared_ptr<Window> mFocusedWindow;
    // The editor selection; the first is the primary one.
    std::vector<std::shared_ptr<Widget>> mSelection;
    bool mDragging = false;
    bool mExternalDrag = false;
    std::shared_ptr<Widget> mDragSource;
    std::shared_ptr<Widget> mDropTarget;
    KEAny mDragPayload;
    std::vector<KEAny> mDragItems;
    std::vector<WindowEventRecord> mWindowEvents;
    std::vector<RpcRecord> mServerRpcs;
    // The drag preview, built on first use: the card "__drag_tooltip" and
    // the picture "__drag_thumb".
    Window* mDragTooltipWindow = nullptr;
    Widget* mDragTextColumn = nullptr;
    Widget* mDragThumbPanel = nullptr;
    Widget* mDragIcon = nullptr;
    Widget* mDragSubtitle = nullptr;
    Widget* mDragTitle = nullptr;
    std::array<Widget*, 10> mDragLines{};
    Window* mDragThumbWindow = nullptr;
    Widget* mDragThumbImage = nullptr;
    bool mTouchMode = false;
    TVector2<float> mLastTouchPos{};
    std::shared_ptr<Widget> mTouchPressWidget;
    double mTouchPressTime = 0;
    bool mMoving = false;
    std::shared_ptr<Window> mMovedWindow;
    TVector2<float> mMovePressPos{};
    TVector2<float> mMoveStartPos{};
    bool mResizing = false;
    std::shared_ptr<Window> mResizeTarget;
    // 0 none, 1 left, 2 right, 3 top, 4 bottom, 5 top-left, 6 top-right,
    // 7 bottom-left, 8 bottom-right.
    uint8_t mResizeZone = 0;
    bool mResizeZoneHovered = false;
    TVector2<float> mResizePressPos{};
    // In UI units.
    TVector2<float> mResizeStartSize{};
    TVector2<float> mResizeStartPos{};
    bool mTouchScrollCandidate = false;
    bool mTouchScrollTracking = false;
    TVector2<float> mTouchScrollStartPos{};
    TVector2<float> mTouchScrollStartOffset{};
    double mFlingStartTime = 0;
    std::array<TVector2<float>, 16> mTouchSamples{};
    std::array<double, 16> mTouchSampleTimes{};
    int mTouchSampleCount = 0;
    int mTouchSampleIndex = 0;
    std::shared_ptr<Window> mTooltipWindow;
    SliderBubble mBubble;
    std::shared_ptr<Label> mTooltipText;
    std::shared_ptr<Widget> mTooltipTarget;
    double mTooltipHoverTime = 0;
    TVector2<float> mScrubPos{};
    TVector2<float> mScrubCursorPos{};
    bool mScrubbing = false;
    std::shared_ptr<Window> mScrubCursor;
    UIFrame* mFocusedFrame = nullptr;
    std::vector<std::unique_ptr<UIFrame>> mRetiredFrames;
    LuaState* mScriptContext;
};
} // namespace ke::ui
