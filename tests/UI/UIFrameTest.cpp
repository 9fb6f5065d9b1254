/*
 * Exercises a UI frame from two sides: how its setters notify the widget that owns it, and how its
 * state survives the binary record and the tree form. The setter tests count layouts and redraws
 * on a CountingWidget that holds the frame, which shows what each change costs. The binary tests
 * save one record, then cut it short or patch bytes at fixed offsets, so they depend on the exact
 * order and width of the stored fields. The tree tests use a fixture whose helpers run the same
 * XSer call on an XNode prepared either for writing or for reading.
 */
#include "UI/UIFrame.h"

#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"
#include "UI/CountingWidget.h"
#include "UI/HexBytes.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using ke::Colori;
using ke::ui::UIFrame;
using ke::test::CountingWidget;
using ke::test::Hex;
using Vec2 = TVector2<float>;

// These defaults reach beyond construction: a fresh frame writes no key in the tree form, and
// loading an empty node puts defaults back. Changing one therefore changes what an already saved
// tree means.
TEST(UIFrameTest, FreshFrameDefaults)
{
    const UIFrame frame;
    EXPECT_EQ(frame.size, (Vec2{100, 100}));
    EXPECT_EQ(frame.alignItems, ke::ui::UIAlign::Start);
    EXPECT_EQ(frame.alignSelf, ke::ui::UIAlign::Auto);
    EXPECT_EQ(frame.glyphColor, (Colori{255, 255, 255, 255}));
    EXPECT_EQ(frame.borderWidth, -1);
    EXPECT_EQ(frame.cornerShape, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(frame.cornerRadius, (std::array<float, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(frame.scale, (Vec2{1, 1}));
    EXPECT_EQ(frame.scaleOrigin, (Vec2{0.5F, 0.5F}));
    EXPECT_EQ(frame.opacity, 1);
    EXPECT_TRUE(frame.visible);
    EXPECT_TRUE(frame.pixelSnap);
    EXPECT_TRUE(frame.HasIdentityTransform());
}

TEST(UIFrameTest, LayoutSettersNotifyOnlyForVisibleChanges)
{
    // Each entry must alter a fresh frame exactly once. Some pass values the frame already has,
    // such as padding {0, 0} or size {100, 100}, so there the notification has to come from the
    // mode or sizing that changes with it. SetSize({5, 100}) moves one axis only, which must be
    // enough.
    const std::vector<std::pair<const char*, std::function<void(UIFrame&)>>> setters = {
        {"SetPos", [](UIFrame& f) { f.SetPos({1, 2}); }},
        {"SetPosType", [](UIFrame& f) { f.SetPosType(ke::ui::UIPosType::Fixed); }},
        {"SetPosAndType", [](UIFrame& f) { f.SetPosAndType({1, 0}, ke::ui::UIPosType::Inline); }},
        {"SetSize", [](UIFrame& f) { f.SetSize({5, 100}); }},
        {"SetSizeTypeX", [](UIFrame& f) { f.SetSizeTypeX(ke::ui::UISizeType::Percent); }},
        {"SetSizeTypeY", [](UIFrame& f) { f.SetSizeTypeY(ke::ui::UISizeType::Ratio); }},
        {"SetSizing", [](UIFrame& f) { f.SetSizing(ke::ui::UISizeType::Units, ke::ui::UISizeType::ByContent); }},
        {"SetSizeAndSizing",
         [](UIFrame& f) { f.SetSizeAndSizing({100, 100}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Percent); }},
        {"SetPadding", [](UIFrame& f) { f.SetPadding({0, 0}); }},
        {"SetPaddingMode", [](UIFrame& f) { f.SetPaddingMode(ke::ui::UIPropertyMode::Inherit); }},
        {"SetMargin", [](UIFrame& f) { f.SetMargin({0, 0}); }},
        {"SetMarginWithMode", [](UIFrame& f) { f.SetMarginWithMode({2, 2}, ke::ui::UIPropertyMode::Default); }},
        {"SetMarginMode", [](UIFrame& f) { f.SetMarginMode(ke::ui::UIPropertyMode::Override); }},
        {"SetGap", [](UIFrame& f) { f.SetGap({4, 0}); }},
        {"SetOverflow", [](UIFrame& f) { f.SetOverflow(ke::ui::UIOverflow::Wrap); }},
        {"SetEndLine", [](UIFrame& f) { f.SetEndLine(true); }},
        {"SetFrameColor", [](UIFrame& f) { f.SetFrameColor({0, 0, 0, 1}); }},
        {"SetGlyphStretch", [](UIFrame& f) { f.SetGlyphStretch(ke::ui::UITextureScaleMode::Fit); }},
        {"SetSize NaN", [](UIFrame& f) { f.SetSize({NAN, 100}); }},
    };
    for (const auto& [name, set] : setters)
    {
        SCOPED_TRACE(name);
        // A new owner for each setter starts the counters at zero and the frame at its defaults,
        // so no entry can hide the effect of the next.
        CountingWidget owner;
        UIFrame& frame = owner.mFrame;
        set(frame);
        EXPECT_EQ(owner.layouts, 1);
        // NaN never equals, so only the others stay quiet on a repeat.
        set(frame);
        // With NaN in x the comparison with the stored size fails even for the same argument, so
        // the second call counts as a change and the total reaches 2.
        EXPECT_EQ(owner.layouts, std::string(name) == "SetSize NaN" ? 2 : 1);

        CountingWidget hiddenOwner;
        // The field is written directly instead of through SetVisible, because hiding through the
        // setter would itself add a layout and spoil the expected zero.
        hiddenOwner.mFrame.visible = false;
        set(hiddenOwner.mFrame);
        EXPECT_EQ(hiddenOwner.layouts, 0);
        // Layout setters report through the layout counter alone. The sum covers both the visible
        // and the hidden owner.
        EXPECT_EQ(owner.redraws + hiddenOwner.redraws, 0);
    }
}

TEST(UIFrameTest, VisibilityAndPaddingModes)
{
    CountingWidget owner;
    UIFrame& frame = owner.mFrame;
    // Hiding a visible frame asks for a layout, while showing it again leaves the count at 1. The
    // two directions are deliberately checked apart, so a symmetrical notification would fail
    // here.
    frame.SetVisible(false);
    EXPECT_EQ(owner.layouts, 1);
    frame.SetVisible(true);
    EXPECT_EQ(owner.layouts, 1);
    // The same padding under mode Default still switches it to Override.
    frame.SetPadding({0, 0});
    EXPECT_EQ(owner.layouts, 2);
    EXPECT_EQ(frame.paddingMode, ke::ui::UIPropertyMode::Override);
    // Now both the value and the mode match what is stored, so the repeat is silent.
    frame.SetPadding({0, 0});
    EXPECT_EQ(owner.layouts, 2);
}

TEST(UIFrameTest, PaintSettersClampAndOnlyRedraw)
{
    CountingWidget owner;
    UIFrame& frame = owner.mFrame;
    UIFrame* sub = frame.AddSubFrame();
    // The counter is cleared after the sub-frame is added, so the final zero speaks only for the
    // paint setters.
    owner.layouts = 0;
    frame.SetTranslate({3, 0});
    EXPECT_FALSE(frame.HasIdentityTransform());
    // The flag is cleared by hand so that the next check proves the sub-frame's change marks its
    // parent's layer dirty, not the earlier SetTranslate on the parent.
    frame.layerDirty = false;
    // Scale is kept at least 0.0001 away from zero on each axis with its sign preserved: 0 becomes
    // 0.0001 and -0.00005 becomes -0.0001.
    sub->SetScale({0, -0.00005F});
    EXPECT_EQ(sub->scale, (Vec2{0.0001F, -0.0001F}));
    EXPECT_TRUE(frame.layerDirty);
    // Opacity is clamped to the range 0 to 1 before it is compared. 2 becomes 1, which the frame
    // already has, so this call causes no redraw; -1 becomes 0 and does; NaN also ends as 0 and is
    // then no change.
    sub->SetOpacity(2);
    EXPECT_EQ(sub->opacity, 1);
    sub->SetOpacity(-1);
    EXPECT_EQ(sub->opacity, 0);
    sub->SetOpacity(NAN);
    EXPECT_EQ(sub->opacity, 0);
    sub->SetScaleOrigin({0, 0});
    // The four redraws are the translate, the scale, the one opacity change from 1 to 0, and the
    // scale origin. Redraws requested by the sub-frame reach the same owner as those of the frame
    // itself.
    EXPECT_EQ(owner.redraws, 4);
    sub->SetScaleOrigin({0, 0});
    // -3 clamps to the 0 already stored, so comparing the raw argument instead of the clamped one
    // would wrongly add a redraw.
    sub->SetOpacity(-3);
    EXPECT_EQ(owner.redraws, 4);
    EXPECT_EQ(owner.layouts, 0);
}

TEST(UIFrameTest, ColourSettersJumpUntilPaintedThenFade)
{
    CountingWidget owner;
    UIFrame& frame = owner.mFrame;
    const Colori red{255, 0, 0, 255};
    const Colori blue{0, 0, 255, 255};
    frame.SetGlyphColor(red);
    // Before the first paint there is no visible colour to fade from, so the shown colour follows
    // the target at once.
    EXPECT_EQ(frame.glyphColorShown, red);
    EXPECT_EQ(owner.layouts, 1);
    // From here on the setter changes only the target. The shown colour stays behind until
    // FadeStep moves it.
    frame.painted = true;
    frame.SetGlyphColor(blue);
    EXPECT_EQ(frame.glyphColor, blue);
    EXPECT_EQ(frame.glyphColorShown, red);
    frame.SetGlyphColor(blue);
    EXPECT_EQ(owner.layouts, 2);
    int steps = 0;
    // FadeStep returns true while it still has something to move and false once shown and target
    // agree, so the loop ends only if every channel arrives exactly. More than one step proves
    // that the colour did not jump.
    while (frame.FadeStep(0.016F, 40))
        ++steps;
    EXPECT_GT(steps, 1);
    EXPECT_EQ(frame.glyphColorShown, blue);
    EXPECT_FALSE(frame.FadeStep(0.016F, 40));

    // With fading off the border jumps, and the first border colour too.
    frame.SetBorderColor(red);
    EXPECT_EQ(frame.borderColorShown, red);
    frame.glyphFade = false;
    frame.SetBorderColor(blue);
    EXPECT_EQ(frame.borderColorShown, blue);
}

TEST(UIFrameTest, StepColorAdvancesEveryDifferingChannel)
{
    // A channel that differs moves by at least 1, even when the fraction is tiny, because a step
    // rounded to zero would leave a fade stuck forever. With 1e-6, 255 goes to 254 on its way to
    // 0, while equal channels such as 10 and 7 stay put. With 0.5, a distance of 255 gives 127.5
    // and lands on 128, and a distance of 3 gives 1.5 and lands on 2. A fraction of 1 reaches the
    // target.
    const struct
    {
        Colori from, to;
        float fraction;
        Colori expected;
    } cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255, 255}, 1e-6F, {1, 1, 1, 1}},
        {{255, 10, 0, 7}, {0, 10, 100, 7}, 1e-6F, {254, 10, 1, 7}},
        {{0, 0, 0, 0}, {255, 100, 3, 0}, 0.5F, {128, 50, 2, 0}},
        {{100, 100, 100, 100}, {0, 200, 101, 100}, 1, {0, 200, 101, 100}},
    };
    for (const auto& c : cases)
    {
        Colori color = c.from;
        UIFrame::StepColor(color, c.to, c.fraction);
        EXPECT_EQ(color, c.expected) << int(c.expected.r);
    }
}

TEST(UIFrameTest, PaintTransformMapsThroughAncestors)
{
    UIFrame outer;
    // The default scale origin of 0.5 in this 100 by 100 rectangle puts the fixed point of the
    // scaling at (50, 50).
    outer.rect = {0, 0, 100, 100};
    outer.SetScale({2, 2});
    UIFrame* inner = outer.AddSubFrame();
    inner->rect = {10, 10, 30, 30};
    inner->SetTranslate({5, 0});
    // The inner offset is applied before the outer scale, so x is 50 + (15 - 50) * 2 = -20 and y
    // is 50 + (10 - 50) * 2 = -30.
    const Vec2 screen = inner->LocalToScreen({10, 10});
    // (10,10) + (5,0) = (15,10), then about (50,50) doubled.
    EXPECT_EQ(screen, (Vec2{-20, -30}));
    EXPECT_EQ(inner->ScreenToLocal(screen), (Vec2{10, 10}));
    // The inverse halves distances from the centre: 50 + (0 - 50) / 2 = 25 and 50 + (100 - 50) / 2
    // = 75.
    EXPECT_EQ(outer.ScreenRectToLocal({0, 0, 100, 100}), (std::array<float, 4>{25, 25, 75, 75}));
    EXPECT_EQ(inner->SetSizePxX(50), 50);
    inner->paddingPx = {4, 2};
    inner->marginPx = {3, 1};
    // The outer size adds the margin on both sides, 20 + 2 * 1 = 22, while the stored inner size
    // takes the padding off both sides, 20 - 2 * 2 = 16. The X call above ran while both were
    // still zero, so it returned its argument.
    EXPECT_EQ(inner->SetSizePxY(20), 22);
    EXPECT_EQ(inner->sizeInPx.y, 16);
}

TEST(UIFrameTest, BinaryRecordRoundTripsAndOlderVersionsKeepTheRest)
{
    UIFrame frame;
    frame.pos = {1, 2};
    frame.posType = ke::ui::UIPosType::Fixed;
    frame.size = {30, 40};
    frame.sizeTypeY = ke::ui::UISizeType::ByContent;
    frame.padding = {5, 6};
    frame.paddingMode = ke::ui::UIPropertyMode::Override;
    frame.margin = {7, 8};
    frame.marginMode = ke::ui::UIPropertyMode::Inherit;
    frame.endLine = true;
    frame.gap = {9, 10};
    frame.alignItems = ke::ui::UIAlign::Center;
    frame.justifyContent = ke::ui::UIJustify::SpaceAround;
    frame.borderWidth = 2;
    frame.cornerShape = {1, 2, 0, -1};
    frame.bgColor = {1, 2, 3, 4};
    ke::XFile file;
    frame.Save(file);
    // The header takes 4 bytes, and the tag 0x0145 is 325 in little-endian order, followed by
    // version 5. Positions and sizes are pairs of 4-byte floats, and enums and the flag take one
    // byte each, which adds up to 73.
    ASSERT_EQ(file.data.size(), 73U);
    EXPECT_EQ(Hex(file.data.substr(0, 4)), "45010500");

    UIFrame loaded;
    loaded.Load(file);
    EXPECT_EQ(loaded.pos, frame.pos);
    EXPECT_EQ(loaded.posType, frame.posType);
    EXPECT_EQ(loaded.size, frame.size);
    EXPECT_EQ(loaded.sizeTypeY, frame.sizeTypeY);
    EXPECT_EQ(loaded.padding, frame.padding);
    EXPECT_EQ(loaded.paddingMode, frame.paddingMode);
    EXPECT_EQ(loaded.margin, frame.margin);
    EXPECT_EQ(loaded.marginMode, frame.marginMode);
    EXPECT_TRUE(loaded.endLine);
    EXPECT_EQ(loaded.gap, frame.gap);
    EXPECT_EQ(loaded.alignItems, frame.alignItems);
    EXPECT_EQ(loaded.justifyContent, frame.justifyContent);
    EXPECT_EQ(loaded.borderWidth, 2);
    EXPECT_EQ(loaded.cornerShape, frame.cornerShape);
    // The background colour is not part of the binary record, so the loaded frame keeps its
    // default.
    EXPECT_EQ(loaded.bgColor, Colori{});

    // Each older version is the newest record cut short; what it lacks stays.
    const struct
    {
        // Fields were only ever appended: gap adds 8 bytes in version 2, the three alignment bytes
        // come in version 3, borderWidth in version 4 and the four corner shapes in version 5.
        // Versions 0 and 1 share one length. Inserting a field in the middle would break this
        // cutting.
        uint16_t version;
        size_t bytes;
    } versions[] = {{0, 42}, {1, 42}, {2, 50}, {3, 53}, {4, 57}};
    for (const auto& v : versions)
    {
        SCOPED_TRACE(v.version);
        ke::XFile old;
        old.data = file.data.substr(0, v.bytes);
        old.data[2] = static_cast<char>(v.version);
        UIFrame kept;
        // Values that neither the saved frame nor a fresh one has make it visible whether Load
        // touched the field or left it alone.
        kept.borderWidth = 7;
        kept.gap = {-1, -1};
        kept.Load(old);
        EXPECT_EQ(old.Remaining(), 0U);
        EXPECT_EQ(kept.size, frame.size);
        EXPECT_EQ(kept.gap, v.version >= 2 ? frame.gap : (Vec2{-1, -1}));
        EXPECT_EQ(kept.alignItems, v.version >= 3 ? frame.alignItems : ke::ui::UIAlign::Start);
        EXPECT_EQ(kept.borderWidth, v.version >= 4 ? 2 : 7);
    }
}

TEST(UIFrameTest, BrokenRecordsThrowTheirErrors)
{
    ke::XFile file;
    UIFrame().Save(file);
    // Every length from 0 to one byte short of the full record must fail, since the version still
    // promises all fields. This covers cuts inside the header as well as inside a float.
    for (size_t cut = 0; cut < file.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = file.data.substr(0, cut);
        UIFrame frame;
        EXPECT_EQ(ke::test::ThrownMessage([&] { frame.Load(part); }), "XFile: File data load failed.") << cut;
    }
    ke::XFile newer = file;
    // Byte 2 is the low byte of the version. 6 is one above the newest known version and is
    // refused.
    newer.data[2] = 6;
    UIFrame frame;
    EXPECT_EQ(ke::test::ThrownMessage([&] { frame.Load(newer); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
    ke::XFile texture = file;
    texture.data[0] = 0x44; // 324, the frame texture's tag
    EXPECT_EQ(ke::test::ThrownMessage([&] { frame.Load(texture); }), "XFile: LoadTypeVer: Serializable type mismatch.");
}
// A byte that no value of its enum has (a damaged file) keeps the field, as
// an unknown name does in the tree form: the layout never meets it.
TEST(UIFrameTest, EnumBytesTheEnumLacksKeepTheField)
{
    UIFrame saved;
    saved.pos = {3, 4};
    ke::XFile file;
    saved.Save(file);
    // The offsets follow from the layout: 4 header bytes and 8 for pos put posType at 12, and 8
    // more for size put the size types at 21 and 22. The modes sit at 31 and 40, and the alignment
    // bytes at 50 to 52.
    for (const size_t at : {12, 21, 22, 31, 40, 50, 51, 52})
        file.data[at] = static_cast<char>(200);
    UIFrame frame;
    // Each field starts with a value other than its default, so a Load that reset it instead of
    // keeping it would be noticed.
    frame.posType = ke::ui::UIPosType::Fixed;
    frame.sizeTypeX = ke::ui::UISizeType::Ratio;
    frame.sizeTypeY = ke::ui::UISizeType::Percent;
    frame.paddingMode = ke::ui::UIPropertyMode::Override;
    frame.marginMode = ke::ui::UIPropertyMode::Inherit;
    frame.alignItems = ke::ui::UIAlign::End;
    frame.alignSelf = ke::ui::UIAlign::Stretch;
    frame.justifyContent = ke::ui::UIJustify::SpaceBetween;
    frame.Load(file);
    // A refused byte is still consumed. Otherwise the fields after it would shift and bytes would
    // be left over.
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(frame.pos, saved.pos);
    EXPECT_EQ(frame.posType, ke::ui::UIPosType::Fixed);
    EXPECT_EQ(frame.sizeTypeX, ke::ui::UISizeType::Ratio);
    EXPECT_EQ(frame.sizeTypeY, ke::ui::UISizeType::Percent);
    EXPECT_EQ(frame.paddingMode, ke::ui::UIPropertyMode::Override);
    EXPECT_EQ(frame.marginMode, ke::ui::UIPropertyMode::Inherit);
    EXPECT_EQ(frame.alignItems, ke::ui::UIAlign::End);
    EXPECT_EQ(frame.alignSelf, ke::ui::UIAlign::Stretch);
    EXPECT_EQ(frame.justifyContent, ke::ui::UIJustify::SpaceBetween);

    // The highest value of each still loads.
    file.data[12] = 2;
    file.data[21] = 3;
    file.data[31] = 2;
    file.data[50] = 4;
    file.data[52] = 4;
    // The first Load left the read position at the end, so it is rewound before the record is read
    // again.
    file.pos = 0;
    UIFrame top;
    top.Load(file);
    EXPECT_EQ(top.posType, ke::ui::UIPosType::Percent);
    EXPECT_EQ(top.sizeTypeX, ke::ui::UISizeType::Ratio);
    EXPECT_EQ(top.paddingMode, ke::ui::UIPropertyMode::Override);
    EXPECT_EQ(top.alignItems, ke::ui::UIAlign::Stretch);
    EXPECT_EQ(top.justifyContent, ke::ui::UIJustify::SpaceAround);
}

// A real that is not finite (a damaged or hostile file) is refused as the
// tree form refuses it, naming its key: it would spread through the layout.
TEST(UIFrameTest, BinaryRealsThatAreNotFiniteAreRefused)
{
    UIFrame saved;
    ke::XFile file;
    saved.Save(file);
    const struct
    {
        // Several offsets aim past the first component: 17 is the y of size, 36 the y of margin,
        // and 69 = 57 + 3 * 4 the fourth corner. A check of only the first float of a field would
        // miss them.
        size_t at;
        float value;
        const char* key;
    } cases[] = {
        {4, std::nanf(""), "Pos"},
        {17, INFINITY, "Size"},
        {23, -INFINITY, "Padding"},
        {36, std::nanf(""), "Margin"},
        {42, INFINITY, "Gap"},
        {53, std::nanf(""), "BorderWidth"},
        {69, -INFINITY, "CornerShape"},
    };
    for (const auto& c : cases)
    {
        ke::XFile broken = file;
        std::memcpy(broken.data.data() + c.at, &c.value, sizeof c.value);
        UIFrame frame;
        const std::string message = ke::test::ThrownMessage([&] { frame.Load(broken); });
        // A search with rfind from position 0 is a prefix test. The printed value after the key is
        // left out of the comparison.
        EXPECT_EQ(message.rfind(std::string(c.key) + " is not a finite number: ", 0), 0U) << c.at << ": " << message;
    }
}

class UIFrameTreeTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::ui::RegisterUITypes();
    }

    // The frame is taken by non-const reference because XSer also serves loading, and which way it
    // works depends on the node.
    static std::string Saved(UIFrame& frame)
    {
        XNode node;
        node.Clear(false);
        frame.XSer(node);
        return node.ToJSONString(false);
    }

    static void LoadInto(UIFrame& frame, const std::string& json)
    {
        XNode node;
        node.Clear(true);
        // A failed ASSERT leaves only this helper, not the calling test, so the test goes on with
        // the frame unchanged.
        ASSERT_TRUE(node.LoadJSONFileStr(json, ""));
        // The flag turns XSer from writing into reading, so it has to be set before the call.
        node.loading = true;
        frame.XSer(node);
    }
};

TEST_F(UIFrameTreeTest, FreshFrameWritesNoKeyAndEmptyNodeGivesDefaults)
{
    UIFrame fresh;
    EXPECT_EQ(Saved(fresh), "{}");
    UIFrame changed;
    changed.size = {1, 2};
    changed.alignItems = ke::ui::UIAlign::End;
    changed.borderWidth = 3;
    changed.endLine = true;
    changed.bgColor = {1, 2, 3, 4};
    changed.borderColorShown = {9, 9, 9, 9};
    // An absent key resets its field to the default. This differs from the binary form, where a
    // field that an older record lacks keeps its value.
    LoadInto(changed, "{}");
    EXPECT_EQ(changed.size, (Vec2{100, 100}));
    EXPECT_EQ(changed.alignItems, ke::ui::UIAlign::Start);
    EXPECT_EQ(changed.borderWidth, -1);
    EXPECT_FALSE(changed.endLine);
    EXPECT_EQ(changed.bgColor, Colori{});
}

TEST_F(UIFrameTreeTest, RoundTripWritesOnlyChangedKeys)
{
    UIFrame frame;
    frame.pos = {5, 0};
    frame.sizeTypeX = ke::ui::UISizeType::Percent;
    frame.paddingMode = ke::ui::UIPropertyMode::Override;
    frame.justifyContent = ke::ui::UIJustify::SpaceBetween;
    frame.cornerShape[2] = 2;
    frame.endLine = true;
    frame.borderColor = {0, 0, 0, 255};
    const std::string json = Saved(frame);
    // The text is compared whole, so the order of keys in XSer is part of the expectation. A
    // vector is written with both components even if only one changed, while corner shapes have a
    // key each.
    EXPECT_EQ(json, "{\"Pos\":{\"x\":5.0,\"y\":0.0},\"SizeTypeX\":\"Percent\",\"PaddingType\":\"Override\","
                    "\"CornerShapeBR\":2.0,\"JustifyContent\":\"SpaceBetween\",\"EndLine\":true,"
                    "\"BorderColor\":{\"r\":0,\"g\":0,\"b\":0,\"a\":255}}");
    UIFrame loaded;
    LoadInto(loaded, json);
    EXPECT_EQ(Saved(loaded), json);
    EXPECT_EQ(loaded.borderColorShown, Colori{}); // a loaded border fades in
}

// Python's struct module reads what each version holds, and the tree form
// of a changed frame is well-formed XML and JSON.
TEST_F(UIFrameTreeTest, OutsideReadersAgreeOnBothForms)
{
    UIFrame frame;
    frame.pos = {1.5F, -2};
    frame.posType = ke::ui::UIPosType::Percent;
    frame.sizeTypeX = ke::ui::UISizeType::Ratio;
    frame.padding = {0.25F, 6};
    frame.marginMode = ke::ui::UIPropertyMode::Inherit;
    frame.endLine = true;
    frame.gap = {9, 10};
    frame.alignSelf = ke::ui::UIAlign::Stretch;
    frame.borderWidth = 2.5F;
    frame.cornerShape = {1, 2, 0, -1};
    ke::XFile file;
    frame.Save(file);
    ke::test::TempDir dir;
    const std::vector<std::string> lines = {"pos=1.5,-2.0", "posType=2", "size=100.0,100.0", "sizeType=3,0",
                                            "padding=0.25,6.0", "paddingMode=0", "margin=0.0,0.0", "marginMode=1",
                                            "endLine=1", "gap=9.0,10.0", "align=1,4,0", "borderWidth=2.5",
                                            "cornerShape=1.0,2.0,0.0,-1.0"};
    // The lines each version ends after, and its byte count.
    const std::vector<std::pair<size_t, size_t>> versions = {{9, 42}, {10, 50}, {11, 53}, {12, 57}, {13, 73}};
    for (size_t v = 0; v < versions.size(); ++v)
    {
        std::string bytes = file.data.substr(0, versions[v].second);
        bytes[2] = static_cast<char>(v + 1);
        const std::string path = (dir.Path() / ("frame-v" + std::to_string(v + 1))).string();
        ASSERT_TRUE(ke::FileStream::WriteFile(path, bytes));
        std::string expected = "version=" + std::to_string(v + 1) + "\n";
        for (size_t i = 0; i < versions[v].first; ++i)
            expected += lines[i] + "\n";
        // A tool run without a result becomes an empty string, which can't match the expected
        // text, so a failed run fails the test.
        EXPECT_EQ(ke::test::RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " frame " + path).value_or(""),
                  expected);
    }

    XNode node;
    node.Clear(false);
    frame.XSer(node);
    const std::string xml = (dir.Path() / "frame.xml").string();
    const std::string json = (dir.Path() / "frame.json").string();
    ASSERT_TRUE(node.SaveXMLFile(xml, "UIFrame"));
    ASSERT_TRUE(ke::FileStream::WriteFile(json, node.ToJSONString(true)));
    EXPECT_TRUE(ke::test::RunTool("xmllint --noout " + xml));
    EXPECT_TRUE(ke::test::RunTool(ke::test::Python3() + " -m json.tool " + json + " >/dev/null"));
}

TEST_F(UIFrameTreeTest, UnknownEnumNamesKeepTheFieldAndBadNumbersThrow)
{
    UIFrame frame;
    frame.posType = ke::ui::UIPosType::Fixed;
    frame.alignSelf = ke::ui::UIAlign::Center;
    LoadInto(frame, "{\"PosType\":\"Sideways\",\"AlignSelf\":\"\"}");
    EXPECT_EQ(frame.posType, ke::ui::UIPosType::Fixed);
    EXPECT_EQ(frame.alignSelf, ke::ui::UIAlign::Center);
    // The unknown name is kept out of the field but is not silent: it appears in the log.
    EXPECT_TRUE(Logged("Sideways"));
    UIFrame bad;
    EXPECT_NE(ke::test::ThrownMessage([&] { LoadInto(bad, "{\"BorderWidth\":\"x\"}"); }), "no throw");
    // A vector component past the float range would load as an infinity,
    // which the tree form writes as null.
    EXPECT_EQ(ke::test::ThrownMessage([&] { LoadInto(bad, "{\"Pos\":{\"x\":5e79,\"y\":0}}"); }),
              "x is not a finite number: 5e+79");
    EXPECT_EQ(ke::test::ThrownMessage([&] { LoadInto(bad, "{\"Gap\":{\"y\":-1e39}}"); }),
              "y is not a finite number: -1e+39");
    // A component the node leaves out keeps its value.
    UIFrame half;
    // Only a missing key resets a vector. Here the key is present without x, so 3 stays and y
    // becomes 7.
    half.pos = {3, 4};
    LoadInto(half, "{\"Pos\":{\"y\":7}}");
    EXPECT_EQ(half.pos, (TVector2<float>{3, 7}));
}
} // namespace
