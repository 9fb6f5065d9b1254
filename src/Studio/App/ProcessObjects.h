#pragma once

// The process-wide objects of the studio that exist before the program's
// entry runs: built once, in one place (ProcessObjects.cpp) and in the order
// of the members below, during static initialisation, and destroyed in the
// reverse order after the entry has returned. Their owners change their
// contents at run time; these are the values they start with.
//
//   directionalLight  "directionallight", 0, factors 1 and 1, shadow-box
//                     extent and direction all 0 (the cascaded-shadow step
//                     sets both before it asks for cascades);
//   capture           countdown start 5, countdown 0, override position
//                     (0, 150, 0), override rotation (0, -90, 0), the capture,
//                     keep-camera and capture-mode flags false;
//   instanceSlots     the voxel demo's 128 per-instance slots, all free
//                     (KvProjInstanceSlot's initialisers).
//
// Main dispatcher thread only after the entry (nothing here locks).

#include "kv_t/Geometry.h"

#include <array>
#include <cstdint>
#include <string>

namespace ke::studio
{
struct DirectionalLight
{
    std::string name = "directionallight";
    int32_t index = 0;
    float intensity = 1.0f;
    float shadowFactor = 1.0f;
    float shadowBoxExtent[3] = {0.0f, 0.0f, 0.0f};
    float direction[3] = {0.0f, 0.0f, 0.0f};
};

// The screen capture's state between a request and its answer.
struct CaptureState
{
    int32_t countdownStart = 5;
    int32_t countdown = 0;
    float overridePosition[3] = {0.0f, 150.0f, 0.0f};
    float overrideRotation[3] = {0.0f, -90.0f, 0.0f};
    bool capture = false;
    bool keepCamera = false;
    // "render-mode-capture": frames are drawn only while a capture runs.
    bool captureMode = false;
};

// One per-instance slot of the voxel demo, in its declaration order; a slot
// whose first key word is -1 is free.
struct KvProjInstanceSlot
{
    uint64_t word0 = 0;
    uint32_t word1 = 0;
    int32_t firstSigned = -1;
    uint64_t word2 = 0;
    uint64_t word3 = 0;
    int32_t secondSigned = -1;
    uint64_t word4 = 0;
    uint64_t word5 = 0;
    int32_t key[2] = {-1, -1};
    int64_t value = -100000000;
    float firstVector[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float secondVector[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float factor0 = 0.15f;
    uint32_t words0[4] = {0, 0, 0, 0};
    float factor1 = 1.0f;
    uint32_t words1[2] = {0, 0};
    float factor2 = 1.0f;
    uint32_t words2[2] = {0, 0};
    uint8_t flags[2] = {0, 1};
    uint64_t tail0 = 0;
    uint32_t tail1 = 0;
};

inline constexpr size_t kInstanceSlotCount = 128;

struct ProcessObjects
{
    DirectionalLight directionalLight;
    CaptureState capture;
    std::array<KvProjInstanceSlot, kInstanceSlotCount> instanceSlots{};
};

ProcessObjects& GetProcessObjects();

// The slot of the key: the slot that holds it, else the first free slot,
// which takes the key; null when every slot holds another key. Slots are
// never released by the lookup.
KvProjInstanceSlot* KvProjFindInstanceSlot(int32_t key0, int32_t key1);
} // namespace ke::studio
