// On-screen labels: WriteToScreen's queue, shown every late update through
// the label widgets of one bottom-most window over the 3D view.

#include "Core/Math/Color.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Services/OSServices.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"
#include "UI/Widget/Label.h"
#include "UI/Window.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ke::studio
{
namespace
{
using Vec2 = TVector2<float>;

constexpr const char* kScreenLabelWindowName = "__screen_labels";
// The view size at which a size-0 label has the font's own size.
constexpr float kReferenceViewPx = 2160.0f;
constexpr float kTouchOSFactor = 1.5f;
constexpr float kTextHeightUnits = 20.0f;

// The keys the table form reads itself; every other string key is a
// widget property.
constexpr std::array<std::string_view, 6> kRecordKeys{"anchor", "color", "size", "time", "outlineColor",
                                                      "outlineWidth"};

uint8_t TruncatedByte(float component)
{
    const float clamped = std::isfinite(component) ? std::clamp(component, 0.0f, 1.0f) : 0.0f;
    return static_cast<uint8_t>(clamped * 255.0f);
}

Colori ToBytes(const Colorf& color)
{
    return Colori{TruncatedByte(color.r), TruncatedByte(color.g), TruncatedByte(color.b), TruncatedByte(color.a)};
}

bool IsRecordKey(std::string_view key)
{
    return std::find(kRecordKeys.begin(), kRecordKeys.end(), key) != kRecordKeys.end();
}

// The table form: what a key holds when it has the right kind, else the
// default stays.
ScreenLabel LabelFromTable(std::string text, Vec2 pos, const lua::Table& parms)
{
    ScreenLabel label;
    label.text = std::move(text);
    label.pos = pos;
    const auto read = [&](const char* key) { return parms.RawGet<lua::Reference>(key); };
    if (const lua::Reference anchor = read("anchor"); anchor.Is<Vec2>())
        label.anchor = anchor.As<Vec2>();
    if (const lua::Reference color = read("color"); color.Type() != LUA_TNUMBER && color.Is<Colorf>())
        label.color = color.As<Colorf>();
    if (const lua::Reference outline = read("outlineColor"); outline.Type() != LUA_TNUMBER && outline.Is<Colorf>())
        label.outlineColor = outline.As<Colorf>();
    const auto number = [&](const char* key, float& field) {
        if (const lua::Reference value = read(key); value.Type() == LUA_TNUMBER)
            field = static_cast<float>(value.As<double>());
    };
    number("size", label.size);
    number("time", label.time);
    number("outlineWidth", label.outlineWidth);
    label.properties = parms;
    return label;
}

ScreenLabel LabelFromArguments(std::string text, Vec2 pos, Vec2 anchor, const Colorf& color, float size)
{
    ScreenLabel label;
    label.text = std::move(text);
    label.pos = pos;
    label.anchor = anchor;
    label.color = color;
    label.size = size;
    return label;
}

// Assigns widget[key] = value; a setter that raises comes back as an
// exception.
void AssignProperty(lua_State* L, const lua::Reference& widget, const lua::Reference& key,
                    const lua::Reference& value)
{
    lua::RunProtected(L, [&](lua_State* S) {
        widget.Push(S);
        key.Push(S);
        value.Push(S);
        lua_settable(S, -3);
        lua_pop(S, 1);
    });
}
} // namespace

void Client::BindScreenLabelApi(lua::Usertype<Client>& type)
{
    type.Function(
        "WriteToScreen",
        [](Client& self, std::string text, Vec2 pos, lua::Table parms) {
            self.WriteToScreen(LabelFromTable(std::move(text), pos, parms));
        },
        [](Client& self, std::string text, Vec2 pos, Vec2 anchor, const Colorf& color, float size,
           std::optional<Colorf> outlineColor, std::optional<float> time, std::optional<float> outlineWidth) {
            ScreenLabel label = LabelFromArguments(std::move(text), pos, anchor, color, size);
            label.outlineColor = outlineColor.value_or(label.outlineColor);
            label.time = time.value_or(label.time);
            label.outlineWidth = outlineWidth.value_or(label.outlineWidth);
            self.WriteToScreen(std::move(label));
        });
}

void Client::WriteToScreen(ScreenLabel label)
{
    if (mScreenLabels.size() >= kMaxScreenLabels)
        throw std::runtime_error(
            fmt::format("Client:WriteToScreen: too many labels queued (at most {})", kMaxScreenLabels));
    mScreenLabels.push_back(std::move(label));
}

void Client::ReleaseScreenLabelProperties()
{
    for (ScreenLabel& label : mScreenLabels)
        label.properties.Reset();
}

void Client::UpdateScreenLabels()
{
    // Labels that Lua queues while they are shown wait for the next update
    // unaged, so each is shown at least once.
    const auto queued = static_cast<std::ptrdiff_t>(mScreenLabels.size());
    if (mUserInterface)
        ShowScreenLabels(*mUserInterface);
    // Labels age even with nothing to show them, so the queue cannot grow
    // without end; a time of NaN goes like one below 0, or it never would.
    const FrameBudget& clock = FrameBudget::Get();
    const float dt = static_cast<float>(clock.timeScale > 0.0 ? clock.deltaTime : clock.realDeltaTime);
    const auto aged = mScreenLabels.begin() + queued;
    mScreenLabels.erase(std::remove_if(mScreenLabels.begin(), aged,
                                       [dt](ScreenLabel& label) {
                                           label.time -= dt;
                                           return !(label.time >= 0.0f);
                                       }),
                        aged);
}

void Client::ShowScreenLabels(ui::UI& ui)
{
    std::array<int32_t, 4> rect{};
    if (mContext.UseUIViewRect())
        rect = ui.GetViewportRectPx();
    const bool nested = rect[2] > rect[0] && rect[3] > rect[1];
    const Vec2 origin = nested ? Vec2{static_cast<float>(rect[0]), static_cast<float>(rect[1])} : Vec2{0.0f, 0.0f};
    const float viewW = static_cast<float>(nested ? rect[2] - rect[0] : mWindowSizePx[0]);
    const float viewH = static_cast<float>(nested ? rect[3] - rect[1] : mWindowSizePx[1]);
    const float scale = ui.mScale > 0.0f ? ui.mScale : 1.0f;

    // A reload that rebuilt the windows (or a script) may have closed it.
    if (mScreenLabelWindow && mScreenLabelWindow->mDestroyed)
    {
        mScreenLabelWindow.reset();
        mScreenLabelWidgets.clear();
    }
    if (!mScreenLabelWindow)
    {
        ui::Window* window = ui.AddWindow(kScreenLabelWindowName);
        window->mSave = false;
        window->mEnableShadow = false;
        window->mResizable = false;
        window->mNoInput = true;
        window->SetHeader(false);
        window->SetStayOnBottom(true);
        window->SetPadding({0.0f, 0.0f});
        window->mFrame.SetPaddingWithMode({0.0f, 0.0f}, ui::UIPropertyMode::Override);
        // Without its glyph the window draws nothing of its own, whatever
        // colour a style reload gives it.
        window->SetBgFrame(false);
        window->mFrame.SetGlyph(std::string(), ui::UITextureScaleMode::Stretch);
        window->mFrame.bgColor = Colori{0, 0, 0, 0};
        window->mBorders.clear();
        window->mFrame.SetPos({0.0f, 0.0f});
        window->SetRelativeTo(ui::UIRelativeTo::Window);
        mScreenLabelWindow = std::static_pointer_cast<ui::Window>(window->mSharedPtr);
    }
    ui::Window& window = *mScreenLabelWindow;
    if (!window.IsVisible())
        ui.OpenWindow(&window, false, false);
    // The corner is in pixels while sizes are in units; with a UI scale of
    // 1 (the usual case) the two agree.
    window.mFrame.SetPos(origin);
    if (nested)
        window.mFrame.SetSizeAndSizing({viewW / scale, viewH / scale}, ui::UISizeType::Units, ui::UISizeType::Units);
    else
        window.mFrame.SetSizeAndSizing({100.0f, 100.0f}, ui::UISizeType::Percent, ui::UISizeType::Percent);
    ui.BringToFront(&window);

    // A label a script deleted or moved elsewhere is made anew.
    std::erase_if(mScreenLabelWidgets, [&window](const std::shared_ptr<ui::Label>& label) {
        return label->mDestroyed || label->mParent != &window;
    });
    while (mScreenLabelWidgets.size() < mScreenLabels.size())
    {
        auto* label = static_cast<ui::Label*>(window.AddByType(ui::kLabelTypeId, nullptr, false, false));
        label->mSave = false;
        label->SetBgFrame(false);
        label->mFrame.SetPosType(ui::UIPosType::Fixed);
        label->SetFontName("game");
        label->mFrame.pixelSnap = false;
        label->SetTextEllipsis(false);
        // No margin, so that the text's anchor point falls on pos.
        label->mFrame.SetMarginWithMode({0.0f, 0.0f}, ui::UIPropertyMode::Override);
        mScreenLabelWidgets.push_back(std::static_pointer_cast<ui::Label>(label->mSharedPtr));
    }
    while (mScreenLabelWidgets.size() > mScreenLabels.size())
    {
        window.RemoveChild(mScreenLabelWidgets.back().get());
        mScreenLabelWidgets.pop_back();
    }

    const system::System os = system::GetOS();
    const float osFactor = os == system::System::iOS || os == system::System::Android ? kTouchOSFactor : 1.0f;
    const float k = std::min(viewW, viewH) / kReferenceViewPx * osFactor;
    lua_State* L = mScripts.State().IsOpen() ? mScripts.State().state->Lua() : nullptr;
    // Lua can run below (a property value's metamethods, a finalizer) and
    // queue labels, which may move the list: only the labels matched to
    // widgets above are shown, and no reference into the list is kept
    // across a Lua call.
    const size_t shown = mScreenLabelWidgets.size();
    for (size_t i = 0; i < shown; ++i)
    {
        const ScreenLabel& record = mScreenLabels[i];
        ui::Label& label = *mScreenLabelWidgets[i];
        const float q = 1.0f + 0.3f * record.size;
        label.mFrame.SetSizeAndSizing({viewW / scale, 0.0f}, ui::UISizeType::Units, ui::UISizeType::ByContent);
        // The label spans the view's width with its text aligned at
        // anchor.x inside, so the text's anchor point falls on pos.x.
        label.mFrame.SetPos({(viewW * record.pos.x - viewW * record.anchor.x) / scale,
                             (viewH * record.pos.y - kTextHeightUnits * q * k * record.anchor.y) / scale});
        label.SetTextAlign({record.anchor.x, 0.5f});
        label.SetTextColor(ToBytes(record.color));
        label.SetFontSize(q * k / scale);
        label.SetText(record.text);
        const bool outline = record.outlineColor.a > 0.0f;
        label.SetTextOutline(outline);
        if (outline)
        {
            label.SetTextOutlineColor(ToBytes(record.outlineColor));
            label.SetTextOutlineWidth(record.outlineWidth);
        }
        const bool shadow = record.shadowColor.a > 0.0f;
        label.SetTextShadow(shadow);
        if (shadow)
        {
            label.SetTextShadowColor(ToBytes(record.shadowColor));
            label.SetTextShadowOffset(record.shadowOffset);
            label.SetTextShadowSoftness(record.shadowSoftness);
        }
        if (!L || !record.properties.Valid() || record.properties.Type() != LUA_TTABLE)
            continue;
        const lua::Table properties = record.properties.As<lua::Table>();
        const lua::Reference self = label.GetSelfIntoLuaObj(L);
        if (!self.Valid() || self.Type() == LUA_TNIL)
            continue;
        properties.ForEach([&](const lua::Reference& key, const lua::Reference& value) {
            if (key.Type() != LUA_TSTRING)
                return;
            const std::string name = key.As<std::string>();
            if (IsRecordKey(name))
                return;
            try
            {
                AssignProperty(L, self, key, value);
            }
            catch (const std::exception& error)
            {
                KE_LOG_WARN("Client::WriteToScreen: bad property '{}': {}", name, error.what());
            }
        });
    }
}
} // namespace ke::studio
