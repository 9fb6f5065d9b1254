#include "Studio/Render/ScriptDrawItems.h"

#include <algorithm>
#include <chrono>

namespace ke::studio
{
namespace
{
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

void ScreenTransitionEffect::RestartAnimation(const std::array<uint8_t, 4>& color)
{
    fadeColor = color;
    m_start = Now();
    ++restarts;
}

float ScreenTransitionEffect::GetProgress() const
{
    if (!(duration > 0.0f))
        return 1.0f;
    return static_cast<float>(std::min(1.0, (Now() - m_start) / duration));
}
} // namespace ke::studio
