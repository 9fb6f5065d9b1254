#pragma once

// LoadBudget: the per-frame limits of the load phase. A frame-time budget in
// microseconds moves between a still and a moving value by how fast the view
// camera moved and turned during the last frame, and is split into item
// limits per category (0 voxel-database preparations, 1 stream-node loads;
// 2 is not fed) by what each category asked for (count and priority weight)
// and by its recent time per item.
//
// Each frame: Update once before the load phase, which then reads GetLimit
// and feeds SetRequested, SetDone and SetCamera. Update takes the time in
// seconds on the renderer's clock, so tests step it.
//
// Limits are never below 1: a budget smaller than one item still allows one.
// A category with no measured time per item keeps its previous limit (30 at
// first). Nothing here fails; main thread only.

#include <cstdint>

namespace KERendVolume
{

class LoadBudget
{
public:
    static constexpr int32_t kCategories = 3;
    static constexpr int32_t kInitialLimit = 30;

    // A running mean of the last 16 values.
    struct Ring
    {
        static constexpr int32_t kSize = 16;

        double values[kSize] = {};
        double sum = 0.0;
        int32_t count = 0;
        int32_t next = 0;

        void Push(double value);
        double Average() const { return count > 0 ? sum / count : 0.0; }
        // The value pushed last, 0 when empty.
        double Last() const { return count > 0 ? values[(next + kSize - 1) % kSize] : 0.0; }
    };

    LoadBudget();

    void ClearFlags()
    {
        m_useTimeLimit = 0;
        m_useCaps = 0;
    }
    void SetUseTimeLimit(uint8_t on) { m_useTimeLimit = on; }
    void SetUseCaps(uint8_t on) { m_useCaps = on; }
    // Out-of-range categories change nothing.
    void SetCap(int32_t category, int32_t cap);
    void SetBudgets(double stillUs, double movingUs)
    {
        m_stillUs = stillUs;
        m_movingUs = movingUs;
    }
    void SetAdaptToCamera(uint8_t on) { m_adaptToCamera = on; }
    void SetMotionScales(float speedMps, float angularRadps)
    {
        m_speedScale = speedMps;
        m_angularScale = angularRadps;
    }

    void SetRequested(int32_t category, int32_t count, uint64_t priorityWeight);
    void SetDone(int32_t category, int32_t count, uint64_t timeUs);
    // Three axis rows then the position (DC), four floats each: the render
    // context's view camera pose.
    void SetCamera(const float pose[16]);

    void Update(double nowSeconds);

    // 0 for a category out of range.
    int32_t GetLimit(int32_t category) const;
    double GetCurrentBudget() const { return m_currentUs; }
    const Ring& GetFrameTimes() const { return m_frameTimes; }

private:
    double CameraBlend() const;

    double m_stillUs = 20000.0;
    double m_movingUs = 8000.0;
    double m_currentUs = 20000.0;
    uint8_t m_useTimeLimit = 1;
    uint8_t m_useCaps = 0;
    int32_t m_caps[kCategories];
    uint8_t m_adaptToCamera = 1;
    float m_speedScale = 4.0f;
    float m_angularScale = 0.2f;
    int32_t m_requested[kCategories] = {};
    uint64_t m_priorityWeight[kCategories] = {};
    int32_t m_done[kCategories] = {};
    Ring m_timePerItem[kCategories];
    double m_lastUpdateSeconds = 0.0;
    Ring m_frameTimes;
    float m_camera[16] = {};
    float m_prevCamera[16] = {};
    int32_t m_limits[kCategories];
};

} // namespace KERendVolume
