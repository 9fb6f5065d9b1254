/*
 * Checks how corner shape text becomes a number and how numbers turn back into text, along with
 * the space trimming helper. Each conversion runs over a table of inputs and expected results.
 */
#include "UI/Widget/CornerShape.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(CornerShapeTest, ParsesNamesNumbersAndSuperellipses)
{
    // Names are case-sensitive, leading spaces and trailing letters around a number are accepted
    // ("  4x" gives 4), and results that are not finite are refused.
    const struct
    {
        const char* text;
        bool ok;
        float value;
    } cases[] = {
        {"round", true, 1},
        {"squircle", true, 2},
        {"bevel", true, 0},
        {"scoop", true, -1},
        {"square", true, 1e9F},
        {"notch", true, -1e9F},
        {"superellipse(3)", true, 3},
        {"superellipse(3", false, 0},
        {"superellipse()", false, 0},
        {"2.5", true, 2.5F},
        {"  4x", true, 4},
        {"Round", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"1e40", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A value no case expects: if parsing fails, the output must still be 42.
        float value = 42;
        EXPECT_EQ(ke::ui::ParseCornerShape(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 42.0F);
    }
}

TEST(CornerShapeTest, PrintsNamesAndShortNumbers)
{
    // Large magnitudes print as names without matching 1e9 exactly: 6e8 is "square" and -6e8 is
    // "notch".
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        {1e9F, "square"}, {6e8F, "square"}, {-6e8F, "notch"}, {1, "round"},   {2, "squircle"},
        {0, "bevel"},     {-1, "scoop"},    {0.25F, "0.25"},  {1.5F, "1.5"}, {3, "3"},
        {-2.5F, "-2.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::ui::CornerShapeToString(c.value), c.text) << c.value;
}

TEST(CornerShapeTest, TrimsOnlySpaces)
{
    EXPECT_EQ(ke::ui::TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(ke::ui::TrimSpaces("    "), "");
    EXPECT_EQ(ke::ui::TrimSpaces("\ta\t"), "\ta\t");
    EXPECT_EQ(ke::ui::TrimSpaces(""), "");
}
} // namespace
