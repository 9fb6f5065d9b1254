/*
 * Runs the UI manager: its published instance, the config and scale that windows are laid out
 * with, and the references it holds to widgets and frames. Init publishes the instance and applies
 * the config. The user, display and adaptive scale setters only record a pending scale, while
 * SetScale puts one into effect and relays out the windows. ForgetWidget and RetireFrames clear
 * the manager's pointers to things that are going away.
 */
#include "UI/UI.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"

#include "UI/Atlas.h"
#include "UI/UIFont.h"
#include "UI/UIFrame.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ke::ui
{
namespace
{
// Set by Init and cleared by the destructor of the same instance; the static unit helpers use a
// scale of 1 while it is null.
UI* gUI = nullptr;
} // namespace

UI::UI(LuaState* scriptContext) : mScriptContext(scriptContext)
{
}

UI::~UI()
{
    // Windows freed here forget themselves in a list that no longer holds
    // them; each lets go of its own self reference in its destroy step.
    const std::vector<std::shared_ptr<Window>> windows = std::move(mWindows);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before any
    // Destroy call can look at it.
    mWindows.clear();
    mZOrder.clear();
    for (const std::shared_ptr<Window>& window : windows)
        if (!window->mDestroyed)
        {
            // The flag goes up before Destroy, and windows that already have it are skipped, so
            // this loop does not destroy one twice.
            window->mDestroyed = true;
            window->Destroy();
        }
    // They go with the manager, not with the asset database at exit.
    UnloadWindowAssets();
    // An instance that is not the published one leaves the pointer and the shared fonts to the one
    // that is.
    if (gUI == this)
    {
        gUI = nullptr;
        SetUIFonts({});
    }
}

void UI::UnloadWindowAssets()
{
    for (const std::shared_ptr<Asset>& asset : mWindowAssets)
        asset->UnloadValue();
    mWindowAssets.clear();
}

void UI::Init()
{
    gUI = this;
    mConfig.SaveToConfig();
    ApplyConfig();
    KE_LOG_INFO("UI Init");
    // ApplyConfig has just scaled and laid out with the old mScale, so both are repeated if that
    // was not 1.
    if (mScale != 1)
    {
        mScale = 1;
        mPendingScale = 0;
        mScaledConfig.ScaleFrom(mScale, mConfig);
        RelayoutWindows();
    }
}

void UI::RelayoutWindows()
{
    // Texts are laid out again at the new scale.
    for (const std::shared_ptr<Window>& window : mWindows)
    {
        window->InvalidateAll();
        window->MarkLayoutDirty();
        window->MarkRedraw();
    }
}

void UI::ApplyConfig()
{
    mConfig.LoadFromConfig();
    mConfig.config.changed = false;
    // The scaled copy is rebuilt before the windows refresh and lay out, so that they do not work
    // from old values.
    mScaledConfig.ScaleFrom(mScale, mConfig);
    // The windows take their colours from the style again.
    for (const std::shared_ptr<Window>& window : mWindows)
        window->RefreshStyle();
    RelayoutWindows();
}

void UI::SetScale(float scale)
{
    if (scale == mScale)
        return;
    mScale = scale;
    // This scale takes the place of any pending one; 0 stands for none.
    mPendingScale = 0;
    mScaledConfig.ScaleFrom(mScale, mConfig);
    RelayoutWindows();
}

float UI::ComputeScale(float userScale) const
{
    // With user scale 1, no display scale and a 1920x1080 screen, the adaptive result is 0.7 *
    // 2202.9 * 1.75 / 4405.8, about 0.6125.
    float scale = userScale;
    if (mUseDisplayScale)
        scale *= mDisplayScale;
    scale *= 0.7F;
    if (mAdaptiveScale)
        scale *= std::hypot(mScreenSize.x, mScreenSize.y) * 1.75F / 4405.8F;
    return scale;
}

void UI::SetUserScale(float userScale)
{
    // A stored or scripted value out of range would make the UI unusable.
    const float usable = std::isfinite(userScale) ? std::clamp(userScale, 0.1F, 10.0F) : 1.0F;
    if (usable != userScale)
        KE_LOG_WARN("UI::SetUserScale - {} is out of range, using {}", userScale, usable);
    if (usable == mUserScale)
        return;
    mUserScale = usable;
    GetUserConfig().Set<float>("UI/UserUIScale", usable);
    GetUserConfig().NotifyChanged();
    mPendingScale = ComputeScale(mUserScale);
}

void UI::SetDisplayScale(float displayScale)
{
    // Zero, negative and non-finite factors count as 1. Unlike the user scale, this one is not
    // written to the user config.
    if (!std::isfinite(displayScale) || displayScale <= 0)
        displayScale = 1;
    if (displayScale == mDisplayScale)
        return;
    mDisplayScale = displayScale;
    mPendingScale = ComputeScale(mUserScale);
}

void UI::SetAdaptiveScale(bool adaptive)
{
    if (adaptive == mAdaptiveScale)
        return;
    mAdaptiveScale = adaptive;
    mPendingScale = ComputeScale(mUserScale);
}

void UI::SetUseDisplayScale(bool use)
{
    if (use == mUseDisplayScale)
        return;
    mUseDisplayScale = use;
    mPendingScale = ComputeScale(mUserScale);
}

UI* UI::Get()
{
    return gUI;
}

float UI::GetScale()
{
    return gUI ? gUI->mScale : 1.0F;
}

float UI::UnitsToPx(float length)
{
    // Rounding makes the two conversions inexact inverses: at scale 0.5, 3 units give 1.5, rounded
    // to 2 px, which PxToUnits turns into 4 units.
    return std::round(length * (gUI ? gUI->mScale : 1.0F));
}

float UI::PxToUnits(float length)
{
    return std::round(length / (gUI ? gUI->mScale : 1.0F));
}

bool UI::MoveWidgetToIndex(Widget* widget, int32_t index)
{
    if (!widget || index < 0 || !widget->mParent || widget->HasInputGroupAncestor())
        return false;
    Widget* parent = widget->mParent;
    // False also when the widget is already at that index. The bound is checked before the detach,
    // so index - 1 is still valid in the list that is one shorter.
    if (static_cast<size_t>(index) >= parent->mChildren.size() || parent->IndexOfChild(widget) == index)
        return false;
    // The parent's reference goes with the detach: the self reference keeps
    // the widget alive.
    parent->DetachChild(widget);
    // The index is the final position: moving A to 2 in A B C D leaves B C D, and A goes after C,
    // giving B C A D.
    Widget* after = index == 0 ? nullptr : parent->mChildren[static_cast<size_t>(index) - 1].get();
    return parent->InsertChildAfter(widget, after);
}

void UI::ForgetWidget(Widget* widget)
{
    // Hover and focus are cleared through their setters rather than by resetting the pointers
    // directly.
    if (mHoveredWidget == widget)
        SetHovered(nullptr, nullptr);
    if (mFocusedWidget == widget)
        SetFocus(nullptr, nullptr);
    if (mFocusedWindow.get() == widget)
    {
        // Moving the reference out first means FocusEnd runs with no focused window recorded,
        // while the local keeps the window alive through the call.
        const std::shared_ptr<Window> window = std::move(mFocusedWindow);
        window->FocusEnd();
    }
    for (std::shared_ptr<Widget>* held : {&mColorPickTarget, &mPressedWidget, &mTouchPressWidget, &mTooltipTarget,
                                          &mTouchScrollContainer})
        if (held->get() == widget)
            held->reset();
    for (std::shared_ptr<Window>* held : {&mMovedWindow, &mResizeTarget, &mTooltipWindow, &mScrubCursor})
        if (held->get() == widget)
            held->reset();
    if (mBubble.owner.get() == widget)
        mBubble.owner.reset();
    if (mBubble.label.get() == widget)
        mBubble.label.reset();
    // The label and the fade belong to the bubble's window, so they are reset along with it.
    if (mBubble.window.get() == widget)
    {
        mBubble.window.reset();
        mBubble.label.reset();
        mBubble.fade = 0;
    }
    std::erase_if(mSelection, [widget](const std::shared_ptr<Widget>& selected) { return selected.get() == widget; });
    ForgetDragPreview(widget);
    if (mDragSource.get() == widget)
        mDragSource.reset();
    if (mDropTarget.get() == widget)
        mDropTarget.reset();
    // Dropping these references may free the widget, so from here on its pointer is only compared,
    // not followed.
    std::erase_if(mWindows, [widget](const std::shared_ptr<Window>& window) { return window.get() == widget; });
    std::erase(mZOrder, widget);
    std::erase(mSubWindows, widget);
    PruneSelection();
}

void UI::RetireFrames(std::vector<std::unique_ptr<UIFrame>> frames)
{
    // The frames are kept rather than freed here, so the hovered and focused pointers can still be
    // followed in the check below.
    for (std::unique_ptr<UIFrame>& frame : frames)
        mRetiredFrames.push_back(std::move(frame));
    ForgetRetiredFrames();
}

void UI::ForgetRetiredFrames()
{
    // Only the roots are listed as retired, so the walk goes up through the parents: a frame deep
    // inside a retired tree counts too.
    const auto retired = [this](const UIFrame* frame) {
        for (; frame; frame = frame->parent)
            for (const std::unique_ptr<UIFrame>& root : mRetiredFrames)
                if (frame == root.get())
                    return true;
        return false;
    };
    if (retired(mHoveredFrame))
        mHoveredFrame = nullptr;
    if (retired(mFocusedFrame))
    {
        // A thumb being dragged is the focused frame: its drag ends with it.
        mFocusedFrame = nullptr;
        mScrollDragX = false;
        mScrollDragY = false;
    }
}

void UI::PruneSelection()
{
    // Catches selected widgets whose destroyed flag is set, beyond the single one ForgetWidget was
    // called for.
    std::erase_if(mSelection, [](const std::shared_ptr<Widget>& selected) { return selected->mDestroyed; });
}

void UI::ResetLuaState()
{
    // The loop runs over a copy, so resetting scripts may change the set of live widgets without
    // upsetting the iteration.
    const std::vector<const Widget*> live(LiveWidgets().begin(), LiveWidgets().end());
    for (const Widget* address : live)
    {
        auto* widget = const_cast<Widget*>(address);
        // A window resets its script first; then its own references are cleared like those of any
        // other widget.
        if (auto* window = dynamic_cast<Window*>(widget))
            window->ResetScript();
        widget->ClearLuaRefs();
    }
}
} // namespace ke::ui
