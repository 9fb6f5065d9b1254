/*
 * Builds the bar, arrow, title and content frames once in SetDefaults and keeps raw pointers to
 * them, which the other methods use without a null check. A click passes through OnPressStart,
 * which notes whether it began on the bar, then OnPress, which toggles through SetCollapsed, or
 * OnPressCancel, which forgets it. mCollapsed is the state and UpdateCollapsed carries it into the
 * frames. The loads write the flag themselves and must call UpdateCollapsed afterwards.
 */
#include "UI/Widget/Header.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kHeaderVersion = 1;

using ke::lua::Reference;

} // namespace

Header::Header()
{
    SetDefaults();
}

Header::Header(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

// Arrow and title are sub-frames of the bar; bar and content are sub-frames of mFrame. Child
// widgets go into mContent, so hiding that one frame folds them away.
void Header::SetDefaults()
{
    const StyleConfig& config = GetConfig();
    mFrame.SetSizeAndSizing({100, 0}, UISizeType::Percent, UISizeType::ByContent);
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetGlyphColor(config.windowBg);
    mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mBar = mFrame.AddSubFrame();
    mBar->SetSizeAndSizing({100, 30}, UISizeType::Percent, UISizeType::Units);
    mBar->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mBar->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mBar->SetEndLine(true);
    mBar->SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mBar->SetGlyphColor(config.buttonBgNormal);
    mArrow = mBar->AddSubFrame();
    mArrow->SetSizeAndSizing({30, 30}, UISizeType::Units, UISizeType::Units);
    mArrow->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mArrow->SetGlyph("arrow down", UITextureScaleMode::Stretch);
    mArrow->SetGlyphColor({255, 255, 255, 255});
    mTitle = mBar->AddSubFrame();
    mTitle->SetSizeAndSizing({100, 30}, UISizeType::Percent, UISizeType::Units);
    mTitle->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mTitle->SetText("Header");
    mContent = mFrame.AddSubFrame();
    mContent->SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::ByContent);
    mContent->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mFrame.SetEndLine(true);
}

uint64_t Header::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(Header) - sizeof(Widget);
}

void Header::RefreshStyle()
{
    mBar->SetGlyphColor(GetConfig().buttonBgNormal);
    mFrame.SetGlyphColor(GetConfig().windowBg);
    Widget::RefreshStyle();
}

void Header::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // Has to follow the base call, which would otherwise leave the background frame's fill in
    // place.
    mFrame.SetGlyphColor(GetConfig().windowBg);
}

bool Header::IsBarHovered() const
{
    // Without a UI nothing counts as hovered. The pointers are just compared; the hovered frame
    // itself is not read.
    const UI* ui = UI::Get();
    const UIFrame* hovered = ui ? ui->mHoveredFrame : nullptr;
    return hovered && (hovered == mBar || hovered == mArrow || hovered == mTitle);
}

void Header::UpdateCollapsed()
{
    mContent->SetVisible(!mCollapsed);
    mArrow->SetGlyph(mCollapsed ? "arrow right" : "arrow down", UITextureScaleMode::Stretch);
    MarkLayoutDirty();
}

void Header::SetCollapsed(bool collapsed)
{
    // Also keeps a repeated assignment from dirtying the layout. Code that has already written
    // mCollapsed must call UpdateCollapsed itself, as this test would return early.
    if (collapsed == mCollapsed)
        return;
    mCollapsed = collapsed;
    UpdateCollapsed();
}

void Header::OnSubFrameHover(const UIFrame* frame)
{
    // The content frame is left out, so pointing at it does not light the bar.
    if (frame == mBar || frame == mArrow || frame == mTitle)
        mBar->SetGlyphColor(GetConfig().buttonBgHover);
}

void Header::OnSubFrameHoverEnd(const UIFrame* frame)
{
    if (frame == mBar || frame == mArrow || frame == mTitle)
        mBar->SetGlyphColor(GetConfig().buttonBgNormal);
}

void Header::OnPressStart(UIFrame* /*frame*/, TVector2<float> /*position*/, uint8_t /*button*/)
{
    // A press that starts in the content leaves this false, and its release then toggles nothing.
    mPressed = IsBarHovered();
    if (mPressed)
        mBar->SetGlyphColor(GetConfig().buttonBgPress);
}

void Header::OnPressCancel()
{
    mBar->SetGlyphColor(GetConfig().buttonBgNormal);
    // Cleared so that a later OnPress cannot toggle on the strength of the cancelled press.
    mPressed = false;
}

void Header::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    if (mPressed)
    {
        mBar->SetGlyphColor(GetConfig().buttonBgHover);
        // Asked again at release: a press dragged off the bar ends without toggling.
        if (IsBarHovered())
            SetCollapsed(!mCollapsed);
    }
    mPressed = false;
    // The UI's routed keys: the game side's key state never sees the Ctrl
    // that the UI consumed.
    const UI* ui = UI::Get();
    if (!mParent || !ui || !ui->IsCtrlHeld())
        return;
    // Siblings take this header's state rather than flipping their own: if this one has just
    // folded, open siblings fold and folded ones stay as they are.
    for (const std::shared_ptr<Widget>& sibling : mParent->mChildren)
    {
        if (sibling.get() != this && sibling->GetTypeId() == kHeaderTypeId)
            static_cast<Header&>(*sibling).SetCollapsed(mCollapsed);
    }
}

void Header::Save(XFile& file) const
{
    file.SaveTypeVer(kHeaderTypeId, kHeaderVersion);
    file.WritePackedString(mTitle->GetText());
    file.WriteBool(mCollapsed);
    Widget::Save(file);
}

void Header::Load(XFile& file)
{
    file.LoadTypeVer(kHeaderTypeId, kHeaderVersion);
    std::string text;
    file.ReadPackedString(text);
    mTitle->SetText(text);
    mCollapsed = file.ReadBool();
    Widget::Load(file);
    // Reading the flag changes no frame, so the arrow and content are brought in line here.
    UpdateCollapsed();
}

void Header::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        if (mCollapsed)
            node.AddChild("Collapsed").value.SetBool(true);
        if (!mTitle->GetText().empty())
            node.AddChild("Text").value.SetText(mTitle->GetText());
        return;
    }
    const XNode* collapsed = node.FindChild("Collapsed");
    mCollapsed = collapsed && collapsed->value.GetBool();
    const XNode* text = node.FindChild("Text");
    // Saving omits an empty title, so a missing key means empty and must replace the "Header" text
    // set by SetDefaults.
    mTitle->SetText(text ? text->value.GetText() : std::string());
    UpdateCollapsed();
}

void Header::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Header>(state, "Header");
    type.Property(
        "text", [](Header& header, lua_State* L) { return ke::lua::MakeReference(L, Live(header).GetTitle()->GetText()); },
        [](Header& header, const Reference& value) { Live(header).GetTitle()->SetText(value.As<std::string>()); });
    type.Property(
        "collapsed", [](Header& header, lua_State* L) { return ke::lua::MakeReference(L, Live(header).mCollapsed); },
        [](Header& header, const Reference& value) { Live(header).SetCollapsed(value.As<bool>()); });
    Widget::AddLuaDocs("Header")
        .AddProperties({
            {"text : string", "The text label of the header."},
            {"collapsed : bool", "If true, the header is collapsed."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
