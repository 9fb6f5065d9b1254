#include "UI/UITypes.h"

#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "Support/LoggerFixture.h"
#include "UI/UIFrame.h"

#include <gtest/gtest.h>

namespace
{
using ke::ui::UIAlign;

class UITypesTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::ui::RegisterUITypes();
        ke::ui::RegisterUITypes(); // later calls do nothing
    }
};

TEST_F(UITypesTest, EnumsCarryTheirNames)
{
    const struct
    {
        KEType id;
        const char* name;
        int64_t value;
    } cases[] = {
        {400, "Percent", 2}, {401, "ByContent", 2}, {402, "Override", 2},     {408, "FrameStretch", 4},
        {410, "Window", 1},  {411, "Auto", 0},      {412, "SpaceAround", 4}, {413, "Wrap", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int64_t value = -1;
        EXPECT_TRUE(XNode::StringToEnumKEType(c.id, c.name, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(XNode::EnumToStringKEType(c.id, c.value), c.name);
    }
    EXPECT_EQ(KETypeOf<UIAlign>(), 411);
    EXPECT_STREQ(KETypeToName(400), "UIPosType");
}
} // namespace
