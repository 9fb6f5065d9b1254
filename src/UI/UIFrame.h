#pragma once

// UIFrame: the rectangle record of the UI. Every widget embeds one as its
// own frame; a widget that draws more rectangles hangs further frames under
// it as sub-frames. A frame holds layout inputs, its look, and the working
// fields that the layout and the window drawing write; it never lays itself
// out or draws itself.
//
// Draw tree: `children` lists, in paint order and without owning them, the
// sub-frames and the own frames of the child widgets (the widget tree keeps
// those in step with its children). `subFrames` owns the sub-frames, which
// die with this frame. `owner` is the widget that the frame belongs to (a
// sub-frame's owner is its creator's owner) and receives the notices.
//
// Notices: every setter compares first and does nothing for an equal value
// (floats differ when either is NaN). A layout setter calls the owner's
// MarkLayoutDirty when the frame is visible (tested before storing); the
// paint-time setters (translate, scale, scale origin, opacity) only mark the
// layers of transformed ancestors dirty and ask the owner for a redraw.
//
// Binary record (Save writes version 5, 73 bytes; Load accepts 0 to 5, 0
// read as 1, and leaves what an older version lacks as it was), all
// little-endian, enums and bools one byte:
//   u16 tag 325, u16 version;
//   v1: pos (2 f32), posType, size (2 f32), sizeTypeX, sizeTypeY,
//       padding (2 f32), paddingMode, margin (2 f32), marginMode, endLine;
//   v2: gap (2 f32); v3: alignItems, alignSelf, justifyContent;
//   v4: borderWidth (f32); v5: cornerShape TL, TR, BR, BL (4 f32).
// Load throws XFile's own errors: "XFile: File data load failed." (cut),
// "XFile: LoadTypeVer: Serializable type mismatch." (tag), "XFile: LoadTypeVer:
// Serializable version mismatch." (above 5), and refuses a real that is not
// finite as the tree form does (below); the fields read first keep the new values.
//
// Tree form, keys in this order: "Pos", "PosType", "Size", "SizeTypeX",
// "SizeTypeY", "Padding", "PaddingType", "Margin", "MarginType", "Gap",
// "BorderWidth", "CornerShapeTL", "CornerShapeTR", "CornerShapeBR",
// "CornerShapeBL", "AlignItems", "AlignSelf", "JustifyContent", "EndLine",
// "BGColor", "BorderColor" (the target only). A key is written only when
// its field differs from the default, and an absent key loads the default.
// Enums go by their registered names (RegisterUITypes); an empty or unknown
// name is logged and keeps the field's current value. A number that is not
// finite throws "<key> is not a finite number: <text>".
//
// Lengths: UI units for the inputs, pixels (y down) for the working fields.
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "UI/UIText.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class XNode;

namespace ke
{
class XFile;
}

namespace ke::ui
{
class UIScroll;
class Widget;
struct UIGlyph;

enum class UIPosType : uint8_t { Inline = 0, Fixed = 1, Percent = 2 };
enum class UISizeType : uint8_t { Units = 0, Percent = 1, ByContent = 2, Ratio = 3 };
enum class UIPropertyMode : uint8_t { Default = 0, Inherit = 1, Override = 2 };
enum class UITextureScaleMode : uint8_t { Stretch = 0, Fit = 1, FitWidth = 2, FitHeight = 3, FrameStretch = 4 };
enum class UIAlign : uint8_t { Auto = 0, Start = 1, Center = 2, End = 3, Stretch = 4 };
enum class UIJustify : uint8_t { Start = 0, Center = 1, End = 2, SpaceBetween = 3, SpaceAround = 4 };
enum class UIOverflow : uint8_t { Hidden = 0, Wrap = 1 };

inline constexpr uint16_t kUIFrameTypeId = CoreTypeId::UIFrame;

class UIFrame
{
public:
    using Vec2 = TVector2<float>;

    // Layout setters.
    void SetPos(Vec2 value);
    void SetPosType(UIPosType value);
    void SetPosAndType(Vec2 value, UIPosType type);
    void SetSize(Vec2 value);
    void SetSizeTypeX(UISizeType value);
    void SetSizeTypeY(UISizeType value);
    void SetSizing(UISizeType x, UISizeType y);
    void SetSizeAndSizing(Vec2 value, UISizeType x, UISizeType y);
    // Also switches the mode to Override; (0, 0) clears the padding.
    void SetPadding(Vec2 value);
    void SetPaddingWithMode(Vec2 value, UIPropertyMode mode);
    void SetPaddingMode(UIPropertyMode mode);
    void SetMargin(Vec2 value);
    void SetMarginWithMode(Vec2 value, UIPropertyMode mode);
    void SetMarginMode(UIPropertyMode mode);
    void SetGap(Vec2 value);
    void SetOverflow(UIOverflow value);
    void SetEndLine(bool value);
    // Hiding a visible frame notifies; showing a hidden one notifies nobody.
    void SetVisible(bool value);
    void SetFrameColor(Colori value);
    void SetGlyphStretch(UITextureScaleMode value);
    // The atlas glyph of that name (UI::FindGlyph; an empty name removes
    // it) with its scale mode; notifies only when name or mode changed.
    void SetGlyph(const std::string& name, UITextureScaleMode mode);
    // SetGlyph in the frame's current scale mode.
    void SetGlyphName(const std::string& name);
    // A first colour, or one set while fading is off or before the first
    // paint, is shown at once; otherwise only the target moves and FadeStep
    // brings the shown colour to it.
    void SetGlyphColor(Colori value);
    // SetGlyph, then SetGlyphColor: the glyph's notice when it or its mode
    // changed, then the colour's by its own rule.
    void SetGlyphAndColor(const std::string& name, UITextureScaleMode mode, Colori color);
    void SetBorderColor(Colori value);

    // Paint-time setters: a redraw, never a layout.
    void SetTranslate(Vec2 value);
    // Components nearer zero than 0.0001 become 0.0001 with their sign.
    void SetScale(Vec2 value);
    void SetScaleOrigin(Vec2 value);
    // Clamped to 0..1; NaN is ignored.
    void SetOpacity(float value);

    // A new default frame under this one, drawn last (AddSubFrame) or first,
    // under all others (AddSubFrameFront).
    UIFrame* AddSubFrame();
    UIFrame* AddSubFrameFront();
    // Takes the first occurrence of the frame out of `children` without
    // destroying it; no effect when it is not there.
    void RemoveDrawChild(const UIFrame* frame);

    // Text: created on first use and kept.
    UIText& EnsureText();
    void SetText(const std::string& value);
    void SetTextColor(Colori value);
    // Empty, and opaque white, while there is no text.
    const std::string& GetText() const;
    Colori GetTextColor() const;
    // Lays the texts of this frame and of its draw tree out again (after a
    // font or scale change).
    void InvalidateText();
    // sizePx.x less the padding on both sides.
    float GetTextAreaWidth() const;
    // The left padding, or the end of a visible lead frame when further.
    float GetTextLeftInset() const;

    // The owner's MarkLayoutDirty when the frame is visible.
    void NotifyChanged();
    // `visible` and the owner's own visibility.
    bool IsVisible() const;
    // The glyph's name; empty without a glyph (also for a name the atlas
    // lacks).
    std::string GetGlyphName() const;
    // The owner's scroll bars when this is the frame its children go into
    // (GetChildFrame), else null: the placing of the children follows them.
    UIScroll* GetContainerScroll() const;
    // This record and its text, plus every frame of `children` that belongs to the given
    // widget (the frames of child widgets are counted by those widgets).
    uint64_t CalcMemoryUsage(const Widget* widget) const;

    // Sets sizePx on the axis with the inner and outer sizes; returns the
    // outer size. Inline: each layout pass sets every frame's size several
    // times.
    float SetSizePxX(float x)
    {
        sizePx.x = x;
        sizeInPx.x = x - 2 * paddingPx.x;
        sizeOutPx.x = x + 2 * marginPx.x;
        return sizeOutPx.x;
    }
    float SetSizePxY(float y)
    {
        sizePx.y = y;
        sizeInPx.y = y - 2 * paddingPx.y;
        sizeOutPx.y = y + 2 * marginPx.y;
        return sizeOutPx.y;
    }

    // One update of the colour fades: moves the shown colours toward their
    // targets by 1 - e^(-dt * rate); true while one still differs.
    bool FadeStep(float dt, float rate);
    // Moves each differing channel by the fraction, at least one step.
    static void StepColor(Colori& current, Colori target, float fraction);

    bool HasIdentityTransform() const;
    // translate x the UI scale (unscaled while no UI manager exists).
    Vec2 GetTranslatePx() const;
    // Through this frame's transform, then its ancestors' (and back).
    Vec2 LocalToScreen(Vec2 point) const;
    Vec2 ScreenToLocal(Vec2 point) const;
    // Only this frame's own transform, on both corners (x0, y0, x1, y1).
    std::array<float, 4> ScreenRectToLocal(const std::array<float, 4>& rect) const;
    // Marks the layers of transformed ancestors and asks for a redraw.
    void PaintTransformChanged();

    void Save(XFile& file) const;
    void Load(XFile& file);
    // The tree form (see the header's top).
    void XSer(XNode& node);

    // Layout inputs.
    Vec2 pos{0, 0};
    Vec2 size{100, 100};
    Vec2 padding{0, 0};
    Vec2 margin{0, 0};
    Vec2 gap{0, 0};
    UIAlign alignItems = UIAlign::Start;
    UIAlign alignSelf = UIAlign::Auto;
    UIJustify justifyContent = UIJustify::Start;
    UIPosType posType = UIPosType::Inline;
    UISizeType sizeTypeX = UISizeType::Units;
    UISizeType sizeTypeY = UISizeType::Units;
    UIPropertyMode paddingMode = UIPropertyMode::Default;
    UIPropertyMode marginMode = UIPropertyMode::Default;
    UIOverflow overflow = UIOverflow::Hidden;
    bool visible = true;
    bool endLine = false;

    // Tree. With the inputs above and the working fields below: what every
    // layout pass reads of every frame, together on few cache lines.
    UIFrame* parent = nullptr;
    Widget* owner = nullptr;
    std::vector<UIFrame*> children;
    std::vector<std::unique_ptr<UIFrame>> subFrames;
    // Declared after the draw tree, so that it dies before it.
    std::unique_ptr<UIText> text;

    // Written by the layout.
    Vec2 sizePx{};
    std::array<float, 4> rect{}; // x0, y0, x1, y1
    Vec2 posPx{};
    // The border box's top-left relative to the parent's content origin.
    Vec2 localPos{};
    Vec2 sizeInPx{};
    Vec2 sizeOutPx{};
    Vec2 paddingPx{};
    Vec2 marginPx{};
    bool pixelSnap = true;
    bool hitExtend = false;
    bool absolutePos = false;
    Vec2 contentSize{};
    Vec2 cursor{};
    float nextLineY = 0;
    bool lineOpen = false;
    // IsFrameShown when the layout last measured the frame.
    bool shownInLayout = false;
    // A declared pair scaled and rounded to pixels, kept with the scale and
    // the pair it came from: every layout pass asks again, and the answer
    // stands until one of them changes. It starts as a NaN scale's answer.
    struct RoundedPair
    {
        float scale = std::numeric_limits<float>::quiet_NaN();
        Vec2 from{};
        Vec2 px{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    };
    // The pairs most frames ask for first.
    RoundedPair sizeRounded;
    RoundedPair posRounded;
    RoundedPair gapRounded;
    RoundedPair marginRounded;
    RoundedPair paddingRounded;

    // Look.
    Colori glyphColor{255, 255, 255, 255};
    Colori glyphColorShown{255, 255, 255, 255};
    bool glyphColorSet = false;
    bool glyphFade = true;
    // Set by the window drawing when it first draws the frame; colours fade
    // only after it.
    bool painted = false;
    Colori borderColor{};
    Colori borderColorShown{};
    bool borderColorSet = false;
    Colori frameColor{};
    UITextureScaleMode glyphStretch = UITextureScaleMode::Stretch;
    std::string glyphName;
    const UIGlyph* glyph = nullptr;

    // Paint-time look.
    UIFrame* leadFrame = nullptr;
    Colori bgColor{};
    float rounding = -1;
    std::array<float, 4> cornerRadius{-1, -1, -1, -1}; // TL, TR, BR, BL
    std::array<float, 4> cornerShape{1, 1, 1, 1};      // TL, TR, BR, BL
    float borderWidth = -1;
    Vec2 translate{0, 0};
    Vec2 scale{1, 1};
    Vec2 scaleOrigin{0.5F, 0.5F};
    float opacity = 1;
    // The cache of a frame with a paint transform: its own drawing, kept
    // while the window's rebuilds are partial and its rectangle stays.
    std::unique_ptr<UIDrawList> layer;
    std::array<float, 4> layerRect{};
    bool layerClipped = false;
    bool layerDirty = true;

private:
    UIFrame* InsertSubFrame(bool front);
    // Notices (when visible) and stores: the common path of the layout setters.
    template <typename T>
    void Store(T& field, const T& value);
    void SetColorFaded(Colori value, Colori& target, Colori& shown, bool& set);
    Vec2 Pivot() const;
};

// The components of a tree-form pair that the node holds, each a finite
// float (one past the float range would load as an infinity that the tree
// form cannot write again: the load throws); an absent one keeps its value.
void ReadFiniteVec2(XNode& node, TVector2<float>& field);
} // namespace ke::ui
