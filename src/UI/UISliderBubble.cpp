// The slider's value bubble: a small window without input above the thumb
// of the pressed slider, or of the hovered one while the pointer is over
// its thumb, showing the slider's value. It fades in and out at 13 units
// per second (steps of at most 0.05 s); a different slider takes it over at
// once and, when it replaces another, the fade starts again from 0. The
// window is made on first use and afterwards only shown and hidden.

#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Slider.h"
#include "UI/Window.h"

#include <algorithm>
#include <cmath>

namespace ke::ui
{
namespace
{
constexpr float kBubbleFadeRate = 13;
constexpr float kBubbleMaxStep = 0.05F;

// The fade eased out: quick at first, gentle as it reaches 1.
float EasedFade(float fade)
{
    return 1 - (1 - fade) * (1 - fade);
}

uint8_t FadeAlpha(float eased)
{
    return static_cast<uint8_t>(std::clamp(eased, 0.0F, 1.0F) * 255);
}
} // namespace

void UI::CreateSliderBubble()
{
    Window* window = AddWindow("__sliderbubble");
    window->mSave = false;
    window->SetRelativeTo(UIRelativeTo::Window);
    window->SetHeader(false);
    window->SetEnableShadow(false);
    window->mNoInput = true;
    window->mResizable = false;
    window->mFrame.SetSizeAndSizing({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
    window->mFrame.SetPaddingWithMode({7, 3}, UIPropertyMode::Override);
    window->MarkLayoutDirty();
    mBubble.window = std::static_pointer_cast<Window>(window->mSharedPtr);
    if (auto* label = static_cast<Label*>(window->AddByType(kLabelTypeId, nullptr, false, true)))
    {
        label->mFrame.SetSizeAndSizing({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
        label->mFrame.SetEndLine(true);
        mBubble.label = std::static_pointer_cast<Label>(label->mSharedPtr);
    }
    window->SetVisible(false);
}

void UI::UpdateSliderBubble()
{
    Slider* candidate = nullptr;
    bool pressing = false;
    if (mPressedWidget && mPressedWidget->GetTypeId() == kSliderTypeId)
    {
        candidate = static_cast<Slider*>(mPressedWidget.get());
        pressing = true;
    }
    else if (mHoveredWidget && mHoveredWidget->GetTypeId() == kSliderTypeId)
        candidate = static_cast<Slider*>(mHoveredWidget);
    if (candidate && !candidate->IsEnabledInTree())
        candidate = nullptr;

    std::string text;
    TVector2<float> anchor{};
    bool restart = false;
    const bool wanted = candidate && candidate->GetBubbleText(text, anchor) &&
                        (pressing || candidate->IsOverThumb(Input::Instance().RoutedMousePosF()));
    if (wanted)
    {
        if (mBubble.owner.get() != candidate)
        {
            restart = mBubble.owner != nullptr;
            mBubble.fade = 0;
            mBubble.owner = candidate->mSharedPtr;
        }
    }
    else if (mBubble.fade <= 0)
        mBubble.owner.reset();

    const double now = Now();
    const float elapsed = mBubble.time > 0 ? static_cast<float>(now - mBubble.time) : 0;
    const float step = std::min(kBubbleMaxStep, std::max(elapsed, 0.0F)) * kBubbleFadeRate;
    mBubble.time = now;

    if (wanted)
    {
        if (!mBubble.window)
            CreateSliderBubble();
        if (mBubble.label)
            mBubble.label->SetText(text);
        mBubble.anchor = anchor;
        if (!restart)
            mBubble.fade = std::min(mBubble.fade + step, 1.0F);
    }
    else
        mBubble.fade = std::max(mBubble.fade - step, 0.0F);

    Window* window = mBubble.window.get();
    if (!window)
        return;
    if (mBubble.fade > 0.001F)
    {
        const float eased = EasedFade(mBubble.fade);
        const uint8_t alpha = FadeAlpha(eased);
        Colori fill = GetConfig().inputBorder;
        fill.a = alpha;
        if (mBubble.label)
        {
            mBubble.label->SetFontSize((0.55F + 0.45F * eased) * 0.9F);
            mBubble.label->SetTextColor({255, 255, 255, alpha});
        }
        window->SetBgColor(fill);
        window->SetStayOnTop(true);
        if (!window->IsVisible())
        {
            window->SetVisible(true);
            window->mPopupOwner.reset();
            BringToFront(window);
        }
        window->MarkLayoutDirty();
    }
    else if (window->IsVisible())
        window->SetVisible(false);
}

void UI::PlaceSliderBubble()
{
    Window* window = mBubble.window.get();
    if (!window || !window->IsVisible())
        return;
    UIFrame& root = window->mFrame;
    const TVector2<float> size = root.sizePx;
    Colori tail = GetConfig().inputBorder;
    tail.a = FadeAlpha(EasedFade(mBubble.fade));
    window->mTailSize = size.y * 0.25F;
    window->mTailColor = tail;
    const TVector2<float> p{std::round(mBubble.anchor.x - size.x * 0.5F),
                            std::round(mBubble.anchor.y - size.y - std::round(20 * mScale))};
    MoveRootFrame(root, p);
}
} // namespace ke::ui
