#pragma once

// The exchange of a developer setting with the settings view through a named
// float of the KELog registry: a key that exists and holds another value than
// the program's is taken as the user's change; otherwise the program's value
// is stored under it, so the view always shows what is in use (and the first
// exchange creates the key).
//
// Integers travel as floats and a change is truncated towards zero. A flag
// travels as 0 or 1 and follows one of two rules: "on when 1" (only exactly
// 1.0 turns it on) or "on when not 0". A clamped setting takes the clamped
// value of a change without a word. Each shows what it took from then on.
// Scripts write the registry too: a change that is not a finite number is
// not taken (the view shows the program's value again), and an integer
// beyond the int range is held to it.

#include "Core/System/KELog.h"
#include "kvPhys/PhysMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace ke::studio
{
// A registry value as an integer setting: truncated towards zero and held
// to the int range; not a number gives the fallback.
inline int32_t IntSetting(float value, int32_t fallback)
{
    return std::isnan(value) ? fallback : kvphys::TruncToInt(value);
}

inline void ExchangeSetting(const std::string& key, float& value)
{
    float changed = value;
    if (!KELog::Get().GetChangedValue(key, value, changed))
        return;
    if (std::isfinite(changed))
        value = changed;
    else
        KELog::Get().SetValue(key, value);
}

inline void ExchangeSetting(const std::string& key, float& value, float lowest, float highest)
{
    ExchangeSetting(key, value);
    const float clamped = std::clamp(value, lowest, highest);
    // The view shows the value in use.
    if (clamped != value)
        KELog::Get().SetValue(key, clamped);
    value = clamped;
}

inline void ExchangeSetting(const std::string& key, int32_t& value)
{
    float shown = static_cast<float>(value);
    ExchangeSetting(key, shown);
    value = IntSetting(shown, value);
    // A taken change is shown as the program has it.
    if (static_cast<float>(value) != shown)
        KELog::Get().SetValue(key, static_cast<float>(value));
}

// A bit field of `count` bits from bit `shift` of the word, exchanged as the
// small integer of its bits; a change keeps only what fits the field.
inline void ExchangeBits(const std::string& key, uint32_t& word, int shift, int count)
{
    const uint32_t mask = ((uint32_t{1} << count) - 1u) << shift;
    int32_t bits = static_cast<int32_t>((word & mask) >> shift);
    ExchangeSetting(key, bits);
    word = (word & ~mask) | ((static_cast<uint32_t>(bits) << shift) & mask);
    const auto kept = static_cast<int32_t>((word & mask) >> shift);
    if (kept != bits)
        KELog::Get().SetValue(key, static_cast<float>(kept));
}

enum class FlagRule
{
    OnWhenOne,
    OnWhenNotZero,
};

template <typename Flag>
void ExchangeFlag(const std::string& key, Flag& flag, FlagRule rule)
{
    float shown = flag ? 1.0f : 0.0f;
    ExchangeSetting(key, shown);
    flag = static_cast<Flag>(rule == FlagRule::OnWhenOne ? shown == 1.0f : shown != 0.0f);
    if ((flag ? 1.0f : 0.0f) != shown)
        KELog::Get().SetValue(key, flag ? 1.0f : 0.0f);
}
} // namespace ke::studio
