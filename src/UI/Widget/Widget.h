#pragma once

// Widget: the base of every UI element (windows, panels, labels, buttons).
//
// Ownership. A parent owns its children through shared pointers in
// `mChildren`, in flow order. A widget in the tree also owns itself through
// `mSharedPtr`, from insertion until Destroy, so that the tree alone keeps
// every widget alive whoever else holds it; `mParent` and `mWindow` are
// plain back links. Destroy breaks the self reference and the child links;
// the widget is freed when its last outside holder lets go, which may be
// long after it was destroyed.
//
// Ids. The constructor with a parent takes the next value of a process-wide
// counter starting at 1 (the one atomic of the UI); the constructor without
// parent leaves 0. Every constructed widget is in LiveWidgets until freed.
//
// Classes. The widget classes register a factory under their type id with
// RegisterWidgetClass; AddByType creates a child by id through it. The ids
// that AddByType accepts are 301 to 312, 334 and 335.
//
// Errors are logged at error level and reported by a null or false result:
//   "Widget::AddByType: not a widget type!" (an id without a widget class)
//   "Widget::AddExisting: widget must own itself (set mSharedPtr) before
//    being added"
// A parent that holds no children, a sibling that is not a child, or adding
// a widget under itself or its own descendant fails without a message.
//
// Lua. A widget is seen by scripts as a userdata of its concrete class that
// shares ownership through `mSharedPtr`; while that userdata lives in a Lua
// state, every conversion there gives it again. Each class with a Lua class says
// so with RegisterWidgetLuaClass; GetSelfIntoLuaObj logs
// "Widget::GetSelfIntoLuaObj: unknown widget type" for any other id (the
// base 300 included) and GetWidgetFromLuaObj "Widget::GetWidgetFromLuaObj:
// unknown widget type" for a value that is no widget; both give nothing.
//
// All widget code runs on the main thread; nothing here is locked.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Vector.h"
#include "UI/UIFrame.h"
#include "UI/Widget/WidgetEvents.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ke
{
class AssetLink;
using AssetLinkSet = std::set<AssetLink>;
class LuaDocClass;
} // namespace ke

namespace ke::ui
{
struct StyleConfig;
class UIScroll;
struct UIFrameTexture;
class Window;

inline constexpr uint16_t kWidgetTypeId = CoreTypeId::UIWidget;
inline constexpr uint16_t kWindowTypeId = CoreTypeId::Window;
inline constexpr uint16_t kPanelTypeId = CoreTypeId::Panel;
inline constexpr uint16_t kLabelTypeId = CoreTypeId::Label;
inline constexpr uint16_t kButtonPanelTypeId = CoreTypeId::ButtonPanel;
// A load refuses a tree nested deeper than this many widgets.
inline constexpr int kMaxWidgetLoadDepth = 64;

// The destroyed flag is set once, by whoever calls Destroy, just before the
// call; Destroy never runs twice on one object.
class Destroyable
{
public:
    virtual ~Destroyable() = default;
    virtual void Destroy() = 0;

    bool mDestroyed = false;
};

class Widget : public Destroyable
{
public:
    // A free-standing widget: no parent, no window, id 0.
    Widget();
    // A widget under the parent (may be null); its window is the nearest
    // window among the parent and its ancestors.
    explicit Widget(Widget* parent);
    ~Widget() override;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    virtual uint16_t GetTypeId() const { return kWidgetTypeId; }
    // The frame into which children's frames go; null: holds no children.
    virtual UIFrame* GetChildFrame() { return nullptr; }
    // Its children act as one input.
    virtual bool IsInputGroup() const { return false; }
    // Forward to the enclosing window; a window marks itself instead.
    virtual void MarkLayoutDirty();
    virtual void MarkRedraw();
    // An animation that has not settled asks for one more layout of its
    // top-level window next frame. Marking the layout dirty during the
    // layout itself would be lost when the mesh clears the flag.
    void RequestNextLayout();
    // The window at the top of this widget's tree, where an animation asks
    // for the next layout; null when the top is no window.
    Window* TopWindow();
    virtual TVector2<float> GetDefaultPadding(const StyleConfig& config) const;
    virtual TVector2<float> GetDefaultMargin(const StyleConfig& config) const;
    virtual float GetDefaultRounding(const StyleConfig& config) const;
    // The class's own estimate: CalcMemoryUsage plus its extra fields.
    virtual uint64_t GetMemoryUsage() const { return 0; }
    // Adds the assets the widget refers to; the base refers to none.
    virtual void CollectAssets(AssetLinkSet& /*links*/) const {}
    // Re-reads the look from the style; the base recurses into the children.
    virtual void RefreshStyle();
    // Shows the stored look after a load or a clone: the background frame,
    // font size, font name, text alignment and text colour go through their
    // setters, in that order. The default text colour is left out: set on a
    // frame without a text it would only add an empty one, and it would
    // paint over the colours that a window's title and a label's type give.
    // Classes add what their frames show beyond that, and put back the
    // fill that the background frame painted over.
    virtual void ApplyTextStyle();
    // Drops every function binding and the committed value: the Lua state
    // is about to go.
    virtual void ClearLuaRefs();

    // Values. The widget's value as a Lua value; nil for widgets without one.
    virtual ke::lua::Reference GetLuaValue(lua_State* L) const;
    // The Lua `value` assignment; widgets without a value ignore it.
    virtual void SetLuaValue(const ke::lua::Reference& /*value*/) {}
    // Fires OnValueChange with the value.
    virtual void OnValueChanged();
    // Fires OnValueCommit with the value and the committed one, then keeps
    // the value as the committed one.
    virtual void CommitValue();
    // The value becomes the committed one here and on every enclosing input
    // group (an edit gesture starts).
    void ResetCommittedValue();
    // OnValueChanged for scripts: "Object is destroyed" on a destroyed
    // widget.
    void NotifyValueChanged();
    // OnValueChanged (CommitValue) here, then on each enclosing input group.
    void PropagateChangeUp();
    void PropagateCommitUp();

    // Hooks that the dispatchers run before the event; nothing here.
    virtual void OnHover() {}
    virtual void OnHoverEnd() {}
    virtual void OnFocus() {}
    virtual void OnFocusEnd() {}
    virtual void OnKeyDown(uint32_t /*key*/) {}
    virtual void OnKeyUp(uint32_t /*key*/) {}
    virtual void OnDragStart() {}
    virtual void OnDragOver(TVector2<float> /*position*/) {}
    virtual void OnDragLeave() {}
    virtual void OnDrop(TVector2<float> /*position*/) {}
    virtual void OnPressStart(UIFrame* /*frame*/, TVector2<float> /*position*/, uint8_t /*button*/) {}
    virtual void OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/) {}
    virtual void OnPressCancel() {}
    virtual void OnMouseMove(UIFrame* /*frame*/, TVector2<float> /*position*/) {}
    virtual void OnRightPress(UIFrame* /*frame*/, TVector2<float> /*position*/) {}
    // One of the widget's frames becomes, or stops being, the hovered or
    // the focused one (the manager runs these beside the widget events).
    virtual void OnSubFrameHover(const UIFrame* /*frame*/) {}
    virtual void OnSubFrameHoverEnd(const UIFrame* /*frame*/) {}
    virtual void OnSubFrameFocus(UIFrame* /*frame*/) {}
    virtual void OnSubFrameFocusEnd(UIFrame* /*frame*/) {}
    // The cursor request while the frame is hovered (1: the arrow).
    virtual uint8_t GetCursor(const UIFrame* /*frame*/) const { return 1; }
    // UTF-8 text typed while the widget has the focus; no Lua event.
    virtual void OnTextInput(const std::string& /*text*/) {}
    virtual void ShowNoValueState(bool /*show*/) {}
    // A direct child was taken out by RemoveChild and destroyed; it may be
    // freed already, so only its address may be compared.
    virtual void OnChildRemoved(const Widget* /*child*/) {}
    // The layout is about to measure one of the widget's frames.
    virtual void BeforeMeasure(UIFrame& /*frame*/, bool /*firstPass*/) {}
    // A wheel delta in UI units over the frame; true when consumed (the
    // manager offers it to the parents otherwise).
    virtual bool OnMouseWheel(UIFrame* /*frame*/, TVector2<float> /*delta*/, bool /*immediate*/) { return false; }
    // The scroll bars of a container that scrolls, else null.
    virtual UIScroll* GetScroll() { return nullptr; }
    // Quads of the widget's own after one of its frames was drawn, with its
    // children, into the window's draw list; nothing here.
    virtual void DrawCustom(Window& /*window*/, const UIFrame& /*frame*/) const {}
    // The texture a frame of the widget shows over its glyph; none here.
    virtual UIFrameTexture* GetFrameTexture(const UIFrame& /*frame*/) const { return nullptr; }

    // Setters of the widget's own fields: each stores a changed value and
    // marks the window for layout (also while the widget is hidden).
    void SetVisible(bool visible);
    void SetSelected(bool selected);
    // Also the mixed-values look, unless the widget has the focus.
    void SetShowNoValue(bool show);
    void SetBgColor(Colori color);
    // Switches the rounding mode to Override; notifies unless both were so.
    void SetRounding(float rounding);
    // Passed on to the scroll bars when there are some.
    void SetThinScroll(bool thin);
    // The frame's text (made on first use) in the widget's font settings.
    void SetTextWithStyle(const std::string& text);
    // Stored on the text when there is one; no notice.
    void SetTextEllipsis(bool on);
    // The text's outline and shadow effects, set on the text when there is
    // one (the text marks itself for drawing); nothing without a text.
    void SetTextOutline(bool on);
    void SetTextOutlineColor(Colori color);
    void SetTextOutlineWidth(float width);
    void SetTextShadow(bool on);
    void SetTextShadowColor(Colori color);
    void SetTextShadowOffset(TVector2<float> offset);
    void SetTextShadowSoftness(float softness);

    // Setters the classes refine; the base sets its own frame (and its text
    // when it has one).
    virtual void SetSizingY(UISizeType value);
    // Mode Override.
    virtual void SetPadding(TVector2<float> value);
    virtual void SetPaddingMode(UIPropertyMode mode);
    // Stored in every case; on: the "solid" glyph in the style's background
    // colour (WindowBg for a window, PanelBg otherwise) stretched over the
    // frame; off: no glyph, the colour kept.
    virtual void SetBgFrame(bool on);
    virtual void SetTextColor(Colori color);
    // The frame's text colour; opaque white without a text.
    virtual Colori GetTextColor() const;
    // The text's size is 20 units times the factor.
    virtual void SetFontSize(float factor);
    virtual void SetFontBold(bool bold);
    virtual void SetFontName(const std::string& name);
    virtual void SetTextAlign(TVector2<float> align);
    virtual TVector2<float> GetTextAlign() const { return mTextAlign; }

    // The first name binding of the event gets the function name, or one is
    // appended; an empty name removes the first binding of the event.
    void SetEvent(WidgetEvent event, const std::string& function);
    // By the event's name; throws "Object is destroyed" on a destroyed
    // widget and "Widget:SetEvent: invalid event type" for a name that is
    // none of the seventeen.
    void SetEvent(const std::string& eventName, const std::string& function);
    // nil removes the first function binding of the event, a function
    // replaces its handler or appends one; anything else throws
    // "Widget::SetEventEx: invalid function type" and changes nothing.
    void SetEventEx(WidgetEvent event, const ke::lua::Reference& value);

    // Press dispatch of the UI manager's input routing. Nothing happens on
    // a widget that is disabled or inside a disabled tree; Press and
    // PressCancel act only on the manager's pressed widget, which PressStart
    // sets. A Label or Panel under a ButtonPanel presses the panel too
    // (not for MouseMove).
    void PressStart(UIFrame* frame, TVector2<float> position, uint8_t button);
    void Press(UIFrame* frame, TVector2<float> position);
    void PressCancel();
    void MouseMove(UIFrame* frame, TVector2<float> position);
    void RightPress(UIFrame* frame, TVector2<float> position);

    // Hover, focus and key dispatch (Widget/WidgetInput.cpp), with the
    // press dispatch's enabled rule; hovering a part of a ButtonPanel hovers
    // the panel too, and focus on a field of an input group shows the
    // group's real value while it is edited. Keys reach Lua by their input
    // names ("Return").
    void Hover();
    void HoverEnd();
    void Focus();
    void FocusEnd();
    void KeyDown(uint32_t key);
    void KeyUp(uint32_t key);

    // Drag and drop, with no enabled check. A part of an input group or of
    // a ButtonPanel acts as the group or panel; the drop target is the
    // nearest one, from there up, with an OnDragOver binding. OnDragOver and
    // OnDragEnd get the manager's payload, its items and the mouse position
    // relative to the target's last laid-out rectangle (0..1 inside);
    // their false rejects the drop.
    // DragStart: false when no OnDragStart handler ran or it failed;
    // otherwise its first result, when it converts to a value, starts the
    // drag with the convertible values of its second (a table) as items,
    // and `source` is the widget that acts.
    bool DragStart(Widget*& source);
    bool CanDrop(std::shared_ptr<Widget>* target, TVector2<float> position);
    // True when OnDragOver accepted and an OnDragEnd handler ran and did
    // not return false.
    bool Drop(TVector2<float> position);
    void DragLeave();
    // The drag-session event (active, payload, items) of a drop target.
    void DragSession(bool active);
    // The nearest ancestor-or-self with an OnDragOver binding, or null.
    Widget* FindDropTarget();
    bool HasDropHandler() const;

    // Takes a direct child out of the list and the drawn frames without
    // destroying it; false when it is no child.
    bool DetachChild(Widget* child);
    // Inserts a widget that owns itself behind `after` (at the front for
    // null); false when `after` is no child, or when the widget is this
    // one or one of its ancestors.
    bool InsertChildAfter(Widget* widget, Widget* after);
    // The first direct child of that name, else the first match in each
    // child's subtree in turn; never this widget.
    Widget* FindChildByName(const std::string& name) const;
    // OnTextInput while the widget is enabled and its parent (if any) enabled
    // in its tree.
    void TextInput(const std::string& text);
    // The selected widgets of the subtree, depth first in child order (the
    // UI editor's selection).
    void CollectSelected(std::vector<std::shared_ptr<Widget>>& selected) const;
    // The window of the subtree; a window keeps itself as its subtree's.
    void SetWindowRecursive(Widget* window);
    void Destroy() override;

    // The saved forms (Widget/WidgetPersist.cpp). A class writes its own
    // record, u16 type id and version, then its values, then this base
    // record (tag 300, version 5; read from version 0 on) with the saved
    // children (mSave set, no Window, none of an input group) and a u16 0.
    // The tree form writes the attribute "type" and the keys that differ
    // from their defaults; a load sets absent keys to their defaults.
    // Loading only stores the values: whoever loads a widget runs its
    // ApplyTextStyle afterwards, as the loads do for every child they make.
    // Loading creates the children by type after those the widget has
    // (binary), or in place of them, which are removed first (tree). Both
    // refuse, with a runtime error, a tree nested deeper than
    // kMaxWidgetLoadDepth widgets or more than kMaxWidgetLoadCount new
    // widgets, before creating the one past the limit. Binary errors:
    // XFile's load and tag texts, "Widget::Load: unknown widget type".
    virtual void Save(XFile& file) const;
    virtual void Load(XFile& file);
    virtual void XSer(XNode& node);

    // The widget as a value of its Lua class; nil when destroyed, when it
    // does not own itself yet or when its class has no Lua class.
    ke::lua::Reference GetSelfIntoLuaObj(lua_State* L) const;
    // The same value pushed on L instead; false, with nothing pushed, where
    // GetSelfIntoLuaObj gives no reference.
    bool PushSelfIntoLuaObj(lua_State* L) const;
    // The widget a Lua value holds (not owning); null for nil and for any
    // value that is no widget.
    static Widget* GetWidgetFromLuaObj(const ke::lua::Reference& object);
    // The class "Widget" with the shared members and its documentation
    // (Widget/WidgetLuaApi.h).
    static void LuaReg(ke::lua::StateView state);
    // The documentation of the shared members for a class of that name.
    static ke::LuaDocClass AddLuaDocs(const std::string& className);

    // Creates a child of the registered class: before or after the sibling
    // when one is given, else first (before) or last. The tree owns it.
    Widget* AddByType(uint16_t typeId, Widget* sibling, bool before, bool save);
    // Inserts a widget that owns itself (mSharedPtr) and has no parent.
    bool AddExisting(Widget* widget, Widget* sibling, bool before, bool save);
    // Takes a direct child out and destroys it with its subtree.
    void RemoveChild(Widget* widget);

    int32_t IndexOfChild(const Widget* widget) const;
    bool ContainsDescendant(const Widget* widget) const;
    Widget* GetNext() const;
    Widget* GetPrev() const;
    // The next sibling, else the next sibling of the nearest ancestor.
    Widget* NextSibling() const;
    // The previous sibling, else the parent.
    Widget* PrevSiblingOrParent() const;
    Widget* GetRoot();
    // The nearest ancestor-or-self that is a window.
    Widget* FindWindow();
    // The nearest ancestor (from the parent up) that is a button panel /
    // an input group.
    Widget* FindButtonPanelAncestor() const;
    Widget* FindInputGroupAncestor() const;
    bool HasInputGroupAncestor() const { return FindInputGroupAncestor() != nullptr; }
    void ClearSelectedRecursive();

    bool IsVisible() const { return mVisible; }
    bool IsVisibleInTree() const;
    bool IsEnabledInTree() const;
    // The rounding in UI units after following Inherit up the parents.
    float GetResolvedRounding() const;
    // The frame's estimate, this record and every child's CalcMemoryUsage.
    uint64_t CalcMemoryUsage() const;

    float GetFontSize() const { return mFontSize; }
    const std::string& GetFontName() const { return mFontName; }
    bool GetBgFrame() const { return mBgFrame; }
    UIPropertyMode GetRoundingMode() const { return mRoundingMode; }

    // First, on the line of the vtable pointer: the layout asks it of the
    // owner of every frame, next to the owner's BeforeMeasure.
    bool mVisible = true;
    std::string mName;
    int32_t mId = 0;
    std::shared_ptr<Widget> mSharedPtr;
    UIFrame mFrame;
    Widget* mParent = nullptr;
    Widget* mWindow = nullptr;
    std::vector<std::shared_ptr<Widget>> mChildren;
    bool mEnabled = true;
    bool mSelected = false;
    bool mBgFrame = true;
    bool mDragHighlight = true;
    int64_t mIntVar = 0;
    bool mShowNoValue = false;
    std::shared_ptr<Widget> mOwnerWidget;
    bool mSave = true;
    float mRounding = 0;
    UIPropertyMode mRoundingMode = UIPropertyMode::Default;
    float mFontSize = 1;
    bool mFontBold = false;
    std::string mFontName;
    TVector2<float> mTextAlign{0, 0.5F};
    std::string mTooltip;
    std::string mTooltipTitle;
    Colori mTextColor{255, 255, 255, 255};
    bool mThinScroll = false;
    std::vector<WidgetLuaEvent> mEvents;
    std::vector<WidgetLuaEventEx> mEventsEx;
    ke::lua::Reference mCommittedValue;

protected:
    // Adds the link when it names an asset (by id or legacy id): an empty
    // link is no reference.
    static void AddLinkedAsset(AssetLinkSet& links, const AssetLink& link);

private:
    // The insert position for AddByType / AddExisting; -1 when the sibling
    // is not a child.
    int32_t InsertPosition(const Widget* sibling, bool before) const;
    void Insert(const std::shared_ptr<Widget>& widget, int32_t position, bool save);
};

// Makes a widget of one class under the given parent.
using WidgetFactory = std::shared_ptr<Widget> (*)(Widget* parent);

// Sets (or replaces) the class that AddByType creates for the id, and
// gives the class it replaced (null when there was none, or the id is not
// creatable), so that whoever swaps a class in can put the old one back.
WidgetFactory RegisterWidgetClass(uint16_t typeId, WidgetFactory factory);
template <typename T>
WidgetFactory RegisterWidgetClass(uint16_t typeId)
{
    return RegisterWidgetClass(typeId,
                               [](Widget* parent) -> std::shared_ptr<Widget> { return std::make_shared<T>(parent); });
}

// Pushes a widget of one class as that class's Lua value.
using WidgetLuaPusher = void (*)(lua_State* L, const std::shared_ptr<Widget>& widget);

// Sets the Lua class of a creatable id (see AddByType): T, bound as a Lua
// class in the state, with Widget among its bases.
void RegisterWidgetLuaClass(uint16_t typeId, WidgetLuaPusher pusher);
template <typename T>
void RegisterWidgetLuaClass(uint16_t typeId)
{
    RegisterWidgetLuaClass(typeId, [](lua_State* L, const std::shared_ptr<Widget>& widget) {
        ke::lua::Push(L, std::static_pointer_cast<T>(widget));
    });
}

// The addresses of every widget constructed and not yet freed.
const std::set<const Widget*>& LiveWidgets();

// Whether the widget is the UI manager's focused, or hovered, widget; false
// while there is no manager.
bool IsFocusedWidget(const Widget* widget);
bool IsHoveredWidget(const Widget* widget);

// UIFrame::IsVisible where the widget is known: the layout and the mesh
// ask it of every frame several times a frame.
inline bool IsFrameShown(const UIFrame& frame)
{
    return frame.visible && (!frame.owner || frame.owner->IsVisible());
}
} // namespace ke::ui
