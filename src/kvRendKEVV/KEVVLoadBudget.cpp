/*
 * Turns what one load phase asked for and achieved into item limits for the next. The load phase
 * reports counts, times and the camera pose; Update then picks a time budget from the camera's
 * motion, splits it among the categories and divides each share by the measured time per item.
 * Update also clears the counts, so it belongs between two load phases, and GetLimit returns its
 * last result until it runs again.
 */
#include "kvRendKEVV/KEVVLoadBudget.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

// Keeps a running sum so the average needs no loop. Once the ring is full, next points at the
// oldest value, which must leave the sum before it is overwritten.
void LoadBudget::Ring::Push(double value)
{
    if (count == kSize)
        sum -= values[next];
    else
        ++count;
    values[next] = value;
    sum += value;
    next = (next + 1) % kSize;
}

LoadBudget::LoadBudget()
{
    std::fill(std::begin(m_caps), std::end(m_caps), INT_MAX);
    std::fill(std::begin(m_limits), std::end(m_limits), kInitialLimit);
    // A first entry of 33 ms, so the ring is not empty before the first Update.
    m_frameTimes.Push(33000.0);
}

void LoadBudget::SetCap(int32_t category, int32_t cap)
{
    if (category >= 0 && category < kCategories)
        m_caps[category] = cap;
}

void LoadBudget::SetRequested(int32_t category, int32_t count, uint64_t priorityWeight)
{
    if (category < 0 || category >= kCategories)
        return;
    m_requested[category] = count;
    m_priorityWeight[category] = priorityWeight;
}

void LoadBudget::SetDone(int32_t category, int32_t count, uint64_t timeUs)
{
    if (category < 0 || category >= kCategories)
        return;
    m_done[category] = count;
    // A phase that finished nothing adds no sample. This avoids a division by zero and keeps the
    // earlier average.
    if (count > 0)
        m_timePerItem[category].Push(static_cast<double>(timeUs) / count);
}

void LoadBudget::SetCamera(const float pose[16])
{
    // The old pose must be saved before it is overwritten. Each call counts as one frame of
    // motion, so a second call with the same pose would make the camera look still.
    std::memcpy(m_prevCamera, m_camera, sizeof(m_camera));
    std::memcpy(m_camera, pose, sizeof(m_camera));
}

int32_t LoadBudget::GetLimit(int32_t category) const
{
    return category >= 0 && category < kCategories ? m_limits[category] : 0;
}

static double Distance3(const float* a, const float* b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// 0 for a still camera, 1 for one at the speed scale or turning at the
// angular scale.
double LoadBudget::CameraBlend() const
{
    // Kept between 10 and 100 ms, so a hitch or a tiny step does not distort the speeds. Moving
    // 819.2 units in 0.1 s gives a speed of 1.
    const double dt = std::clamp(m_frameTimes.Last() * 1e-6, 0.01, 0.1);
    double speed = Distance3(m_camera + 12, m_prevCamera + 12) * (1.0 / 8192.0) / dt;
    // Written as a negation so that NaN is caught too.
    if (!(speed >= 0.0))
        speed = 0.0;
    speed = std::min(speed, 10.0);
    double turn = 0.0;
    for (int row = 0; row < 3; ++row)
        turn = std::max(turn, Distance3(m_camera + row * 4, m_prevCamera + row * 4));
    // The largest shift of the three axis rows stands for the turn. It is capped at 0.5, so the
    // angle is at most 30 degrees per frame.
    double angle = std::asin(std::clamp(turn, 0.0, 0.5));
    if (std::isnan(angle))
        angle = 0.0;
    const double j = angle / dt / std::max(static_cast<double>(m_angularScale), 0.001) +
                     speed / std::max(static_cast<double>(m_speedScale), 0.001);
    return std::isnan(j) ? 0.0 : std::clamp(j, 0.0, 1.0);
}

void LoadBudget::Update(double nowSeconds)
{
    m_frameTimes.Push((nowSeconds - m_lastUpdateSeconds) * 1e6);
    m_lastUpdateSeconds = nowSeconds;

    if (!m_adaptToCamera)
        m_currentUs = m_stillUs;
    else
    {
        const double j = CameraBlend();
        // With 8000 us still, 2000 us moving and a blend of 0.25, the budget is 6500 us.
        m_currentUs = (1.0 - j) * m_stillUs + j * m_movingUs;
    }

    double priority[kCategories], prioritySum = 0.0, averageSum = 0.0;
    int64_t requestedSum = 0;
    for (int i = 0; i < kCategories; ++i)
    {
        priority[i] = m_requested[i] > 0 ? static_cast<double>(m_priorityWeight[i]) / m_requested[i] : 0.0;
        prioritySum += priority[i];
        requestedSum += m_requested[i];
        averageSum += m_timePerItem[i].Average();
    }
    double share[kCategories], shareSum = 0.0;
    for (int i = 0; i < kCategories; ++i)
    {
        share[i] = 0.0;
        if (m_requested[i] <= 0)
            continue;
        const double priorityFraction = prioritySum > 0.0 ? priority[i] / prioritySum : 0.0;
        const double countFraction = requestedSum >= 1 ? static_cast<double>(m_requested[i]) / requestedSum : 0.0;
        const double timeFraction = averageSum > 0.0 ? m_timePerItem[i].Average() / averageSum : 0.0;
        // Average priority, number of requests and time per item weigh equally. The shares are
        // scaled to a sum of 1 below, so a lone requested category gets the whole budget.
        share[i] = 0.33 * (priorityFraction + countFraction + timeFraction);
        shareSum += share[i];
    }
    for (double& s : share)
        s = shareSum > 0.0 ? s / shareSum : 0.0;

    for (int i = 0; i < kCategories; ++i)
    {
        // The previous limit stands when nothing was requested, done or measured. Otherwise half
        // of 10000 us at 250 us per item gives 20.
        int32_t d = m_limits[i];
        const double average = m_timePerItem[i].Average();
        if (!m_useTimeLimit)
            d = INT_MAX;
        else if (m_requested[i] > 0 && m_done[i] > 0 && share[i] > 0.0 && average > 0.0)
        {
            // A tiny time per item, or a budget below zero, must not
            // overflow the conversion either way.
            const double items = share[i] * m_currentUs / average;
            d = items >= static_cast<double>(INT_MAX) ? INT_MAX : items > 0.0 ? static_cast<int32_t>(items) : 0;
        }
        const int32_t cap = m_useCaps ? m_caps[i] : INT_MAX;
        // At least 1: with a limit of 0 nothing might get done, no new time would be measured and
        // the limit could stay there.
        m_limits[i] = std::max(1, std::min(d, cap));
    }

    // The next load phase feeds the counts afresh.
    for (int i = 0; i < kCategories; ++i)
    {
        // The priority weights may stay, as they are read only when the requested count is above
        // zero.
        m_requested[i] = 0;
        m_done[i] = 0;
    }
}

} // namespace KERendVolume
