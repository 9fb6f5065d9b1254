/*
 * Holds the properties of one box in a widget's frame tree, together with its text, colour fades,
 * paint transform and two saved forms. Setters that affect layout compare first and then go
 * through NotifyChanged to the owning widget, while translate, scale and opacity go through
 * PaintTransformChanged and ask for a redraw. Points pass between local and screen space through
 * the chain of parents. The binary form is read in the exact order it was written, and the tree
 * form leaves out values equal to their defaults.
 */
#include "UI/UIFrame.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "UI/UI.h"
#include "UI/UIGlyph.h"
#include "UI/Widget/Widget.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// Save writes this number and Load uses it to tell which fields a file has. A new field goes at
// the end of both, with a higher number here and a version test in Load.
constexpr uint16_t kFrameVersion = 5;

void WriteVec2(XFile& file, TVector2<float> value)
{
    file.WriteFloat(value.x);
    file.WriteFloat(value.y);
}

// A binary real that is not finite is refused as the tree form refuses it:
// it would spread through the layout of every frame after it.
float ReadFiniteReal(XFile& file, const char* key)
{
    const float value = file.ReadFloat();
    if (!std::isfinite(value))
        throw std::runtime_error(fmt::format("{} is not a finite number: {}", key, value));
    return value;
}

TVector2<float> ReadFiniteRealPair(XFile& file, const char* key)
{
    const float x = ReadFiniteReal(file, key);
    return {x, ReadFiniteReal(file, key)};
}

template <typename E>
void WriteEnum(XFile& file, E value)
{
    file.WriteUInt8(static_cast<uint8_t>(value));
}

// A byte above E's highest value, from a damaged file, keeps the field, as
// an unknown name does in the tree form; the layout passes only meet the
// values they handle.
template <typename E>
void ReadEnum(XFile& file, E& field, E highest)
{
    // The byte is consumed even when its value is refused, so the fields after it are still read
    // from the right place.
    const uint8_t value = file.ReadUInt8();
    if (value <= static_cast<uint8_t>(highest))
        field = static_cast<E>(value);
}

// The tree-form steps: write only what differs from the default, load the
// default for an absent key.
void XSerVec2(XNode& node, const char* key, TVector2<float>& field, TVector2<float> fallback)
{
    if (node.loading)
    {
        XNode* child = node.FindChild(key);
        if (!child)
        {
            field = fallback;
            return;
        }
        // A child that has just one of x and y leaves the other as the field had it.
        ReadFiniteVec2(*child, field);
        return;
    }
    if (field != fallback)
        field.XSer(node.AddChild(key));
}

void XSerFloat(XNode& node, const char* key, float& field, float fallback)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        field = child ? ReadFiniteFloat(*child, key) : fallback;
        return;
    }
    if (field != fallback)
        node.AddChild(key).value.SetDouble(field);
}

void XSerColor(XNode& node, const char* key, Colori& field)
{
    if (node.loading)
    {
        XNode* child = node.FindChild(key);
        // Reset first, so an absent key gives Colori{} and not the colour held before the load.
        field = {};
        if (child)
            field.XSer(*child);
        return;
    }
    if (field != Colori{})
        field.XSer(node.AddChild(key));
}

template <typename E>
void XSerEnum(XNode& node, const char* key, E& field, E fallback)
{
    if (node.loading)
    {
        XNode* child = node.FindChild(key);
        if (!child)
            field = fallback;
        else
            node.StringToEnum(field, child->value.GetText().c_str());
        return;
    }
    // The tree form stores the enumerator's name, where the binary form stores its number.
    if (field != fallback)
        node.AddChild(key).value.SetText(XNode::EnumToStringKEType(KETypeOf<E>(), WidenEnumValue(field)));
}

float AwayFromZero(float value)
{
    constexpr float kMin = 0.0001F;
    if (std::fabs(value) >= kMin)
        return value;
    return std::signbit(value) && value != 0 ? -kMin : kMin;
}
} // namespace

void ReadFiniteVec2(XNode& node, TVector2<float>& field)
{
    if (const XNode* x = node.FindChild("x"))
        field.x = ReadFiniteFloat(*x, "x");
    if (const XNode* y = node.FindChild("y"))
        field.y = ReadFiniteFloat(*y, "y");
}

template <typename T>
void UIFrame::Store(T& field, const T& value)
{
    if (field == value)
        return;
    NotifyChanged();
    field = value;
}

void UIFrame::SetPos(Vec2 value)
{
    Store(pos, value);
}

void UIFrame::SetPosType(UIPosType value)
{
    Store(posType, value);
}

// Compares both values together, so changing the two gives a single notice. The other setters that
// take several values work the same way.
void UIFrame::SetPosAndType(Vec2 value, UIPosType type)
{
    if (pos == value && posType == type)
        return;
    NotifyChanged();
    pos = value;
    posType = type;
}

void UIFrame::SetSize(Vec2 value)
{
    Store(size, value);
}

void UIFrame::SetSizeTypeX(UISizeType value)
{
    Store(sizeTypeX, value);
}

void UIFrame::SetSizeTypeY(UISizeType value)
{
    Store(sizeTypeY, value);
}

void UIFrame::SetSizing(UISizeType x, UISizeType y)
{
    if (sizeTypeX == x && sizeTypeY == y)
        return;
    NotifyChanged();
    sizeTypeX = x;
    sizeTypeY = y;
}

void UIFrame::SetSizeAndSizing(Vec2 value, UISizeType x, UISizeType y)
{
    if (size == value && sizeTypeX == x && sizeTypeY == y)
        return;
    NotifyChanged();
    size = value;
    sizeTypeX = x;
    sizeTypeY = y;
}

// Giving a value also switches the mode to Override; SetPaddingWithMode is the way to set a value
// under another mode. SetMargin follows the same rule.
void UIFrame::SetPadding(Vec2 value)
{
    SetPaddingWithMode(value, UIPropertyMode::Override);
}

void UIFrame::SetPaddingWithMode(Vec2 value, UIPropertyMode mode)
{
    if (padding == value && paddingMode == mode)
        return;
    NotifyChanged();
    padding = value;
    paddingMode = mode;
}

void UIFrame::SetPaddingMode(UIPropertyMode mode)
{
    Store(paddingMode, mode);
}

void UIFrame::SetMargin(Vec2 value)
{
    SetMarginWithMode(value, UIPropertyMode::Override);
}

void UIFrame::SetMarginWithMode(Vec2 value, UIPropertyMode mode)
{
    if (margin == value && marginMode == mode)
        return;
    NotifyChanged();
    margin = value;
    marginMode = mode;
}

void UIFrame::SetMarginMode(UIPropertyMode mode)
{
    Store(marginMode, mode);
}

void UIFrame::SetGap(Vec2 value)
{
    Store(gap, value);
}

void UIFrame::SetOverflow(UIOverflow value)
{
    Store(overflow, value);
}

void UIFrame::SetEndLine(bool value)
{
    Store(endLine, value);
}

void UIFrame::SetVisible(bool value)
{
    Store(visible, value);
}

void UIFrame::SetFrameColor(Colori value)
{
    Store(frameColor, value);
}

void UIFrame::SetGlyphStretch(UITextureScaleMode value)
{
    Store(glyphStretch, value);
}

// The glyph is looked up when the name or mode changes, so setting the same pair again does not
// refresh the pointer. An empty name clears the glyph.
void UIFrame::SetGlyph(const std::string& name, UITextureScaleMode mode)
{
    if (name == glyphName && mode == glyphStretch)
        return;
    NotifyChanged();
    glyphName = name;
    glyphStretch = mode;
    glyph = name.empty() ? nullptr : UI::FindGlyph(name);
}

void UIFrame::SetGlyphName(const std::string& name)
{
    SetGlyph(name, glyphStretch);
}

// Gives the name of the glyph that was found, not the one asked for, so it is empty while no glyph
// is set.
std::string UIFrame::GetGlyphName() const
{
    return glyph ? glyph->name : std::string();
}

// A scroll belongs to the owner's child frame alone; every other frame gets null.
UIScroll* UIFrame::GetContainerScroll() const
{
    return owner && owner->GetChildFrame() == this ? owner->GetScroll() : nullptr;
}

// Either starts a fade or jumps. Once a colour has been set, on a painted frame with glyphFade,
// just the target changes and FadeStep moves the shown colour towards it. The first colour, or one
// set before painting or without fading, shows at once.
void UIFrame::SetColorFaded(Colori value, Colori& target, Colori& shown, bool& set)
{
    if (set && glyphFade && painted)
    {
        if (value == target)
            return;
        NotifyChanged();
        target = value;
        return;
    }
    set = true;
    // Compares the shown colour too: if fading was switched off midway, the target may already
    // equal the value while the shown colour does not.
    if (value != target || value != shown)
        NotifyChanged();
    target = value;
    shown = value;
}

void UIFrame::SetGlyphColor(Colori value)
{
    SetColorFaded(value, glyphColor, glyphColorShown, glyphColorSet);
}

void UIFrame::SetGlyphAndColor(const std::string& name, UITextureScaleMode mode, Colori color)
{
    SetGlyph(name, mode);
    SetGlyphColor(color);
}

// Border fades are switched by glyphFade as well, and FadeStep advances both colours together.
void UIFrame::SetBorderColor(Colori value)
{
    SetColorFaded(value, borderColor, borderColorShown, borderColorSet);
}

// Moves the painted result and not the layout, so it asks for a redraw and leaves the layout
// valid. Scale, origin and opacity do the same.
void UIFrame::SetTranslate(Vec2 value)
{
    if (translate == value)
        return;
    translate = value;
    PaintTransformChanged();
}

void UIFrame::SetScale(Vec2 value)
{
    // Compares the adjusted value, so setting a scale of 0 twice counts as no change the second
    // time.
    const Vec2 kept{AwayFromZero(value.x), AwayFromZero(value.y)};
    if (scale == kept)
        return;
    scale = kept;
    PaintTransformChanged();
}

void UIFrame::SetScaleOrigin(Vec2 value)
{
    if (scaleOrigin == value)
        return;
    scaleOrigin = value;
    PaintTransformChanged();
}

void UIFrame::SetOpacity(float value)
{
    // NaN stays NaN through clamp and never equals, so it is refused here.
    if (std::isnan(value))
        return;
    // Clamped before the comparison: 1.7 becomes 1, so on a fully opaque frame it changes nothing.
    const float clamped = std::clamp(value, 0.0F, 1.0F);
    if (opacity == clamped)
        return;
    opacity = clamped;
    PaintTransformChanged();
}

UIFrame* UIFrame::AddSubFrame()
{
    return InsertSubFrame(false);
}

UIFrame* UIFrame::AddSubFrameFront()
{
    return InsertSubFrame(true);
}

// subFrames owns the new frame and children holds a plain pointer for the order, so front affects
// children alone. The returned pointer stays valid when subFrames grows, because the vector moves
// the unique_ptrs and not the frames.
UIFrame* UIFrame::InsertSubFrame(bool front)
{
    NotifyChanged();
    auto frame = std::make_unique<UIFrame>();
    frame->parent = this;
    frame->owner = owner;
    UIFrame* added = frame.get();
    subFrames.push_back(std::move(frame));
    children.insert(front ? children.begin() : children.end(), added);
    return added;
}

// Takes the frame out of children but does not free it; a frame from InsertSubFrame stays owned by
// subFrames. An unknown frame changes nothing.
void UIFrame::RemoveDrawChild(const UIFrame* frame)
{
    const auto found = std::find(children.begin(), children.end(), frame);
    if (found == children.end())
        return;
    children.erase(found);
    NotifyChanged();
}

void UIFrame::NotifyChanged()
{
    if (visible && owner)
        owner->MarkLayoutDirty();
}

bool UIFrame::IsVisible() const
{
    return IsFrameShown(*this);
}

// The text object is made on first use, so frames without text carry just a null pointer. The
// getters do not create it: they give an empty string and white.
UIText& UIFrame::EnsureText()
{
    if (!text)
        text = std::make_unique<UIText>(this);
    return *text;
}

void UIFrame::SetText(const std::string& value)
{
    EnsureText().SetString(value);
}

void UIFrame::SetTextColor(Colori value)
{
    EnsureText().color = value;
    text->MarkDirty();
}

const std::string& UIFrame::GetText() const
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    return text ? text->text : empty;
}

Colori UIFrame::GetTextColor() const
{
    return text ? text->color : Colori{255, 255, 255, 255};
}

// Clears the compiled state through the whole subtree, including child frames that belong to other
// widgets. It does not mark the layout itself.
void UIFrame::InvalidateText()
{
    if (text)
        text->compiled = false;
    for (UIFrame* child : children)
        child->InvalidateText();
}

// Padding counts on both sides: 200 pixels with a padding of 8 leaves 184. The result is negative
// when the padding is wider than the frame.
float UIFrame::GetTextAreaWidth() const
{
    return sizePx.x - 2 * paddingPx.x;
}

float UIFrame::GetTextLeftInset() const
{
    // Starts the text after a visible lead frame, but never left of the padding. With this frame's
    // left edge at 100, the lead frame's right edge at 124, a margin of 4 and a padding of 8, the
    // inset is 28. The rects must already be laid out.
    if (leadFrame && leadFrame->IsVisible())
        return std::max(paddingPx.x, leadFrame->marginPx.x + leadFrame->rect[2] - rect[0]);
    return paddingPx.x;
}

uint64_t UIFrame::CalcMemoryUsage(const Widget* widget) const
{
    uint64_t bytes = sizeof(UIFrame);
    if (text)
        bytes += text->GetMemoryUsage();
    for (const UIFrame* child : children)
        if (child->owner == widget)
            bytes += child->CalcMemoryUsage(widget);
    return bytes;
}

// Moves both shown colours one step and returns whether another step is needed, so the caller can
// stop once it gets false.
bool UIFrame::FadeStep(float dt, float rate)
{
    if (glyphColorShown == glyphColor && borderColorShown == borderColor)
        return false;
    // Exponential approach, which makes the speed independent of the frame rate. A dt of 0.1 with
    // a rate of 10 covers about 63 percent of what remains, taking a channel from 0 to 161 on its
    // way to 255.
    const float f = 1 - std::exp(-dt * rate);
    StepColor(glyphColorShown, glyphColor, f);
    StepColor(borderColorShown, borderColor, f);
    NotifyChanged();
    return glyphColorShown != glyphColor || borderColorShown != borderColor;
}

void UIFrame::StepColor(Colori& current, Colori target, float fraction)
{
    const auto step = [fraction](uint8_t& channel, uint8_t to) {
        if (channel == to)
            return;
        const float from = channel;
        auto v = static_cast<int>(std::round((static_cast<float>(to) - from) * fraction + from));
        // Moves at least one unit per step. From 254 to 255 with a fraction of 0.1, rounding gives
        // 254 again, and the fade would never end.
        if (v == channel)
            v += to > channel ? 1 : -1;
        channel = static_cast<uint8_t>(std::clamp(v, 0, 255));
    };
    step(current.r, target.r);
    step(current.g, target.g);
    step(current.b, target.b);
    step(current.a, target.a);
}

// An opacity below 1 counts as a transform although it moves no points, because
// PaintTransformChanged uses this test to find the layers above a frame. scaleOrigin has no effect
// at scale 1 and is left out.
bool UIFrame::HasIdentityTransform() const
{
    return translate == Vec2{0, 0} && scale == Vec2{1, 1} && opacity >= 1;
}

// translate is in UI units: 10 at a UI scale of 1.5 is 15 pixels.
UIFrame::Vec2 UIFrame::GetTranslatePx() const
{
    const float s = UI::GetScale();
    return {translate.x * s, translate.y * s};
}

// scaleOrigin is a fraction of the rect: 0.5 on a rect from 100 to 300 puts the fixed point at
// 200.
UIFrame::Vec2 UIFrame::Pivot() const
{
    return {rect[0] + (rect[2] - rect[0]) * scaleOrigin.x, rect[1] + (rect[3] - rect[1]) * scaleOrigin.y};
}

// Applies this frame's transform first and then each parent's. With the pivot at 200, scale 2 and
// a shift of 10 pixels, 250 becomes 50 * 2 + 200 + 10 = 310.
UIFrame::Vec2 UIFrame::LocalToScreen(Vec2 point) const
{
    if (!HasIdentityTransform())
    {
        const Vec2 o = Pivot();
        const Vec2 t = GetTranslatePx();
        point = {(point.x - o.x) * scale.x + o.x + t.x, (point.y - o.y) * scale.y + o.y + t.y};
    }
    return parent ? parent->LocalToScreen(point) : point;
}

// Undoes LocalToScreen in reverse, so the parents come first. In the same example 310 becomes (310
// - 10 - 200) / 2 + 200 = 250. SetScale keeps the divisors away from zero.
UIFrame::Vec2 UIFrame::ScreenToLocal(Vec2 point) const
{
    if (parent)
        point = parent->ScreenToLocal(point);
    if (HasIdentityTransform())
        return point;
    const Vec2 o = Pivot();
    const Vec2 t = GetTranslatePx();
    return {(point.x - t.x - o.x) / scale.x + o.x, (point.y - t.y - o.y) / scale.y + o.y};
}

// Undoes this frame's transform alone, unlike ScreenToLocal, so the rect must already be in the
// parent's space.
std::array<float, 4> UIFrame::ScreenRectToLocal(const std::array<float, 4>& r) const
{
    if (HasIdentityTransform())
        return r;
    const Vec2 o = Pivot();
    const Vec2 t = GetTranslatePx();
    const auto x = [&](float v) { return (v - t.x - o.x) / scale.x + o.x; };
    const auto y = [&](float v) { return (v - t.y - o.y) / scale.y + o.y; };
    return {x(r[0]), y(r[1]), x(r[2]), y(r[3])};
}

void UIFrame::PaintTransformChanged()
{
    if (!visible)
        return;
    // Every transformed ancestor has its layer marked, since this frame's new look is part of it.
    // The frame's own layer is not marked: its content is the same and just the way it is placed
    // has changed.
    for (UIFrame* above = parent; above; above = above->parent)
        if (!above->HasIdentityTransform())
            above->layerDirty = true;
    if (owner)
        owner->MarkRedraw();
}

// The fields carry no names, so their order and widths must match Load exactly. The colours are
// not part of this form; XSer alone stores them.
void UIFrame::Save(XFile& file) const
{
    file.SaveTypeVer(kUIFrameTypeId, kFrameVersion);
    WriteVec2(file, pos);
    WriteEnum(file, posType);
    WriteVec2(file, size);
    WriteEnum(file, sizeTypeX);
    WriteEnum(file, sizeTypeY);
    WriteVec2(file, padding);
    WriteEnum(file, paddingMode);
    WriteVec2(file, margin);
    WriteEnum(file, marginMode);
    file.WriteBool(endLine);
    WriteVec2(file, gap);
    WriteEnum(file, alignItems);
    WriteEnum(file, alignSelf);
    WriteEnum(file, justifyContent);
    file.WriteFloat(borderWidth);
    for (const float k : cornerShape)
        file.WriteFloat(k);
}

// One function for both directions, chosen by node.loading. A value equal to its fallback is not
// written, so changing a fallback here also changes what existing saved trees load as.
void UIFrame::XSer(XNode& node)
{
    XSerVec2(node, "Pos", pos, {0, 0});
    XSerEnum(node, "PosType", posType, UIPosType::Inline);
    XSerVec2(node, "Size", size, {100, 100});
    XSerEnum(node, "SizeTypeX", sizeTypeX, UISizeType::Units);
    XSerEnum(node, "SizeTypeY", sizeTypeY, UISizeType::Units);
    XSerVec2(node, "Padding", padding, {0, 0});
    XSerEnum(node, "PaddingType", paddingMode, UIPropertyMode::Default);
    XSerVec2(node, "Margin", margin, {0, 0});
    XSerEnum(node, "MarginType", marginMode, UIPropertyMode::Default);
    XSerVec2(node, "Gap", gap, {0, 0});
    XSerFloat(node, "BorderWidth", borderWidth, -1);
    XSerFloat(node, "CornerShapeTL", cornerShape[0], 1);
    XSerFloat(node, "CornerShapeTR", cornerShape[1], 1);
    XSerFloat(node, "CornerShapeBR", cornerShape[2], 1);
    XSerFloat(node, "CornerShapeBL", cornerShape[3], 1);
    XSerEnum(node, "AlignItems", alignItems, UIAlign::Start);
    XSerEnum(node, "AlignSelf", alignSelf, UIAlign::Auto);
    XSerEnum(node, "JustifyContent", justifyContent, UIJustify::Start);
    if (node.loading)
    {
        const XNode* child = node.FindChild("EndLine");
        endLine = child && child->value.GetBool();
    }
    else if (endLine)
        node.AddChild("EndLine").value.SetBool(true);
    XSerColor(node, "BGColor", bgColor);
    XSerColor(node, "BorderColor", borderColor);
}

void UIFrame::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kUIFrameTypeId, kFrameVersion);
    pos = ReadFiniteRealPair(file, "Pos");
    // The limit passed must be the enum's highest value. An enumerator added above it would be
    // saved but ignored here until the limit is raised.
    ReadEnum(file, posType, UIPosType::Percent);
    size = ReadFiniteRealPair(file, "Size");
    ReadEnum(file, sizeTypeX, UISizeType::Ratio);
    ReadEnum(file, sizeTypeY, UISizeType::Ratio);
    padding = ReadFiniteRealPair(file, "Padding");
    ReadEnum(file, paddingMode, UIPropertyMode::Override);
    margin = ReadFiniteRealPair(file, "Margin");
    ReadEnum(file, marginMode, UIPropertyMode::Override);
    endLine = file.ReadBool();
    // Fields newer than the file's version keep the values that the frame already had.
    if (version >= 2)
        gap = ReadFiniteRealPair(file, "Gap");
    if (version >= 3)
    {
        ReadEnum(file, alignItems, UIAlign::Stretch);
        ReadEnum(file, alignSelf, UIAlign::Stretch);
        ReadEnum(file, justifyContent, UIJustify::SpaceAround);
    }
    if (version >= 4)
        borderWidth = ReadFiniteReal(file, "BorderWidth");
    if (version >= 5)
        for (float& k : cornerShape)
            k = ReadFiniteReal(file, "CornerShape");
}
} // namespace ke::ui
