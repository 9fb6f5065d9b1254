#pragma once

// Ambient occlusion of a plotter head's surface voxels into "rend/ao8".
// KvVolumeCalcAO, on the calling thread: an openness pass evaluates a
// hemispherical kernel over "volume" and "surfmask" for every AO voxel that
// "surfmask" marks (inside the region, or everywhere) into the helper layer
// "aogen0" (1 closed .. 255 open); the blur averages each helper voxel's
// 3 x 3 x 3 neighbourhood into "rend/ao8" (255 minus the mean, written
// when above 1), after clearing "rend/ao8" in the region so that opened
// space keeps no stale shadow; each coarser level of "rend/ao8" is then the
// mean of the non-zero values below it. The AO voxel is sdpDiff levels
// coarser than "surfmask" (the voxel SDP of "rend/ao8" minus that of
// "surfmask"; 0, 1 or 2), at the head's auxSdpOffset level.
//
// "rend/ao8" and "aogen0" keep 4 x 4 x 4 bytes per BT in linear order
// (x + 4 y + 16 z). The helper layers stay in the head's aux slots and are
// found again by name. Reads go through a 4 x 4 x 4 window of BT cells with
// generation stamps and fine and coarse sample caches; window offsets are
// bounds-checked (outside -1..2 reads as empty).

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <array>
#include <cstdint>

// One byte of an 8-bit linear-layout level at DC position p.
void KvSetVoxel8Linear(ke::database::VLod* level, const KvVec3i& p, uint8_t value);
uint8_t KvGetVoxel8Linear(ke::database::VLod* level, const KvVec3i& p);

// verbosity 1 prints the time, 2 also the window and blur statistics.
void KvVolumeCalcAO(_KvVPlotterHead* head, const AABB3i* region, bool enabled, int verbosity);

class _KvAOGen
{
public:
    void Init(bool enable, int radiusSetting, int floorY);
    void InitShell(int radius);
    int PrepareHelperLayers();
    void CalcPassSameRes(const AABB3i* region);
    void CalcPassHalfRes(const AABB3i* region);
    void CalcPassQuarterRes(const AABB3i* region);
    void BlurToAOLayer(const AABB3i* region);
    // Level + 1 of "rend/ao8" from level: each byte the mean of the non-zero
    // bytes of its 2 x 2 x 2 block; a BT that gets no value is removed.
    void DownsampleAOLod(int level, const AABB3i* region);
    float CalcVoxelAO(const KvVec3i& local, const KvVec3f& normal);
    KvVec3f EstimateNormal(const KvVec3i& local);
    float FineSample(const KvVec3i& local);
    float CoarseSample(const KvVec3i& coarse);
    void MoveWindow(const KvVec3i& cell);

    int ShellCells(int radius) const;

    int32_t sdpDiff = 0;
    _KvVPlotterHead* head = nullptr;
    int32_t aoLevel = 0;
    int32_t srcLevel = 0;
    // The levels by index: "surfmask" and "rend/ao8" at aoLevel, "volume"
    // and "surfmask" at srcLevel (the AO voxel size).
    ke::database::VLod* mask = nullptr;
    ke::database::ILayer* aoLayer = nullptr;
    ke::database::VLod* ao = nullptr;
    ke::database::VLod* srcVolume = nullptr;
    ke::database::VLod* srcMask = nullptr;
    std::array<int32_t, 2> helperAux{-1, -1};
    std::array<ke::database::ILayer*, 2> helperLayer{};
    std::array<ke::database::VLod*, 2> helperLod{};
    float bias = 0.03333f;
    float scale = 0.5f;
    float clampMin = 0.0f;
    int32_t radius = 3;
    int32_t floorY = 0;
    int32_t verbosity = 0;
    int32_t loaded = 0, reused = 0, set1 = 0, set2 = 0, moved = 0;
    int32_t target = 0, occluded = 0;

private:
    struct BtPair
    {
        const uint8_t* volume;
        const uint8_t* surface;
    };
    BtPair FetchBtPair(int dx, int dy, int dz);
    const uint8_t* FetchHelperBt(int helper, int dx, int dy, int dz);
    template <int Shift>
    void OpennessPass(const AABB3i* region);

    int32_t m_generation = 0;
    std::array<std::array<uint8_t, 64>, 64> m_btA{};
    std::array<std::array<uint8_t, 64>, 64> m_btB{};
    std::array<int32_t, 64> m_slotStamp{};
    std::array<int32_t, 1000> m_coarseStamp{};
    std::array<float, 1000> m_coarseValue{};
    std::array<float, 343> m_shell3{};
    std::array<float, 343> m_shell2{};
    std::array<float, 256> m_openness{};
    KvVec3i m_centre{0, 0, 0};
    std::array<int32_t, 2744> m_fineStamp{};
    std::array<float, 2744> m_fineValue{};
};
