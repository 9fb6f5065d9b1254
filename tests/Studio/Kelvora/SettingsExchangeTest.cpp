/*
 * Checks how a setting of the program is kept in step with the float registry behind KELog. The
 * cases follow one pattern: a first exchange publishes the program's value under a fresh key,
 * SetValue then plays the user or script who edits it, and a second exchange has to carry the edit
 * back, subject to flag rules, limits and integer conversion. Without the first exchange there
 * would be no published value for the edit to differ from.
 */
#include "Studio/Kelvora/SettingsExchange.h"

#include "Core/System/KELog.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

namespace
{
using ke::studio::ExchangeFlag;
using ke::studio::ExchangeSetting;
using ke::studio::FlagRule;

// A fresh key per case: the registry lives as long as the process.
std::string Key(const char* name)
{
    // One counter serves all names, so even a key built from the same name in a loop is new, such
    // as flag1 followed by flag2.
    static int serial = 0;
    return std::string("Test/SettingsExchange/") + name + std::to_string(serial++);
}

TEST(SettingsExchange, TheFirstExchangePublishesAndAChangeIsTakenOnce)
{
    const std::string key = Key("value");
    float value = 1.5f;
    ExchangeSetting(key, value);
    // The fallback of -1 is never written here, so a key that was not published cannot pass.
    EXPECT_EQ(KELog::Get().GetValue(key, -1.0f), 1.5f);
    EXPECT_EQ(value, 1.5f);
    KELog::Get().SetValue(key, 2.5f);
    ExchangeSetting(key, value);
    EXPECT_EQ(value, 2.5f);
    // An untouched key keeps the program's value.
    ExchangeSetting(key, value);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(KELog::Get().GetValue(key, -1.0f), 2.5f);
}

TEST(SettingsExchange, FlagRulesClampsAndIntegers)
{
    struct FlagCase
    {
        float shown;
        FlagRule rule;
        bool on;
    };
    const FlagCase flags[] = {
        {1.0f, FlagRule::OnWhenOne, true},      {0.5f, FlagRule::OnWhenOne, false},
        {2.0f, FlagRule::OnWhenOne, false},     {0.5f, FlagRule::OnWhenNotZero, true},
        {-1.0f, FlagRule::OnWhenNotZero, true}, {0.0f, FlagRule::OnWhenNotZero, false},
    };
    for (const FlagCase& c : flags)
    {
        const std::string key = Key("flag");
        // The flag starts as the opposite of the expected result, so an exchange that leaves it
        // alone fails.
        bool flag = !c.on;
        ExchangeFlag(key, flag, c.rule);
        KELog::Get().SetValue(key, c.shown);
        ExchangeFlag(key, flag, c.rule);
        EXPECT_EQ(flag, c.on) << c.shown << " rule " << int(c.rule);
    }

    struct ClampCase
    {
        float shown, lowest, highest, stored;
    };
    // Above, below and inside the range, then a negative lower limit: 10 becomes 5, 0 becomes 0.1,
    // 2 stays and -50 becomes -30. The starting value of 1 lies within both ranges.
    const ClampCase clamps[] = {
        {10.0f, 0.1f, 5.0f, 5.0f}, {0.0f, 0.1f, 5.0f, 0.1f}, {2.0f, 0.1f, 5.0f, 2.0f}, {-50.0f, -30.0f, 30.0f, -30.0f}};
    for (const ClampCase& c : clamps)
    {
        const std::string key = Key("clamped");
        float value = 1.0f;
        ExchangeSetting(key, value, c.lowest, c.highest);
        KELog::Get().SetValue(key, c.shown);
        ExchangeSetting(key, value, c.lowest, c.highest);
        EXPECT_EQ(value, c.stored) << c.shown;
        // The view shows the value in use.
        EXPECT_EQ(KELog::Get().GetValue(key, 0.0f), c.stored) << c.shown;
    }

    // Fractions are cut towards zero: -2.9 gives -2, where rounding down would give -3.
    for (const auto& [shown, stored] : {std::pair{2.9f, 2}, std::pair{-2.9f, -2}, std::pair{7.0f, 7}})
    {
        const std::string key = Key("int");
        int32_t value = 0;
        ExchangeSetting(key, value);
        KELog::Get().SetValue(key, shown);
        ExchangeSetting(key, value);
        EXPECT_EQ(value, stored) << shown;
    }
}

// Scripts write the registry too: a change that is not a number is not
// taken and the view shows the program's value again; an integer past the
// int range is held to it.
TEST(SettingsExchange, NonNumbersAreRefusedAndIntegersHeldToTheirRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const float shown : {nan, inf, -inf})
    {
        const std::string key = Key("finite");
        float value = 1.5f, clamped = 1.0f;
        ExchangeSetting(key, value);
        // The overload with limits needs a key of its own. Infinity must be refused there too, not
        // clamped to 5.
        ExchangeSetting(key + "c", clamped, 0.1f, 5.0f);
        KELog::Get().SetValue(key, shown);
        KELog::Get().SetValue(key + "c", shown);
        ExchangeSetting(key, value);
        ExchangeSetting(key + "c", clamped, 0.1f, 5.0f);
        EXPECT_EQ(value, 1.5f) << shown;
        EXPECT_EQ(clamped, 1.0f) << shown;
        EXPECT_EQ(KELog::Get().GetValue(key, 0.0f), 1.5f) << shown;
        EXPECT_EQ(KELog::Get().GetValue(key + "c", 0.0f), 1.0f) << shown;
    }
    // NaN and infinity leave the 7 alone, while finite values are held to the nearest limit.
    // 2147483648 is 2^31, one past INT32_MAX; converting it to int32_t unchecked would be
    // undefined.
    const struct
    {
        float shown;
        int32_t stored;
    } integers[] = {{nan, 7}, {inf, 7}, {1e30f, INT32_MAX}, {-1e30f, INT32_MIN}, {2147483648.0f, INT32_MAX}};
    for (const auto& c : integers)
    {
        const std::string key = Key("wide");
        int32_t value = 7;
        ExchangeSetting(key, value);
        KELog::Get().SetValue(key, c.shown);
        ExchangeSetting(key, value);
        EXPECT_EQ(value, c.stored) << c.shown;
        // INT32_MAX has no exact float and rounds to 2147483648, so the comparison is made in
        // float.
        EXPECT_EQ(KELog::Get().GetValue(key, 0.0f), float(c.stored)) << c.shown;
    }
}
} // namespace
