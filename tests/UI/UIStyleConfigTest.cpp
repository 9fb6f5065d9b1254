#include "UI/UIStyleConfig.h"

#include <gtest/gtest.h>

namespace
{
using ke::ui::StyleConfig;
using Vec2 = TVector2<float>;

TEST(UIStyleConfigTest, ScaledRecordScalesOnlyTheSpacing)
{
    StyleConfig base;
    base.rounding = 8;
    base.paddingInputbox = {-1.5F, 2};
    StyleConfig scaled;
    scaled.ScaleFrom(1.5F, base);
    EXPECT_EQ(scaled.scale, 1.5F);
    // 4.5 rounds away from zero, either side.
    EXPECT_EQ(scaled.margin, (Vec2{5, 5}));
    EXPECT_EQ(scaled.marginSeparator, (Vec2{0, 5}));
    EXPECT_EQ(scaled.padding, (Vec2{5, 5}));
    EXPECT_EQ(scaled.paddingWindow, (Vec2{12, 12}));
    EXPECT_EQ(scaled.paddingInputbox, (Vec2{-2, 3}));
    EXPECT_EQ(scaled.paddingVectorbox, (Vec2{0, 5}));
    EXPECT_EQ(scaled.paddingText, (Vec2{6, 0}));
    EXPECT_EQ(scaled.rounding, 6);
}

TEST(UIStyleConfigTest, Defaults)
{
    const StyleConfig& config = ke::ui::GetConfig();
    EXPECT_EQ(&config, &ke::ui::GetConfig());
    EXPECT_EQ(config.menuItemFont, 0.949999988F);
    EXPECT_EQ(config.scrollBarWidth, 16);
    EXPECT_EQ(config.checkboxBg, (ke::Colori{0, 0, 0, 0}));
    EXPECT_EQ(config.textSelect, (ke::Colori{54, 116, 255, 255}));
    EXPECT_EQ(config.colorError, (ke::Colori{240, 72, 49, 255}));
}
} // namespace
