#pragma once

// The renderer's camera slots: level-of-detail decisions are made per
// camera. Slot 0 is the process's own view; on a server every connected
// client owns the slot of its client record. Slots are 0..63; a camera set
// since the last review of the server half is in newCamMask, every set one
// in active_cam_mask. Main thread only.

#include <cstdint>

namespace KERendVolume
{

struct CameraRecord
{
    uint8_t valid = 0;
    uint8_t localA = 0; // the slot's handle is -2
    uint8_t localB = 0; // the slot's handle is -3
    uint8_t sceneLocal = 0;
    // rows: x axis, y axis, z axis, position (DC)
    float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float hFov = 0.0f; // radians
    float vFov = 0.0f;
    float nearDist = 0.0f;
    float farDist = 0.0f;
    float detail = 400.0f;
    int32_t viewport[2] = {};
    float resolutionDivisor[2] = {1.0f, 1.0f};
    float sphere[4] = {0, 0, 0, 8192.0f}; // centre (DC) and radius
    uint8_t foveated = 0;
};

struct _CameraMan
{
    static constexpr int32_t kSlots = 64;

    CameraRecord cameras[kSlots];
    uint64_t active_cam_mask = 0;
    uint64_t newCamMask = 0;
};

} // namespace KERendVolume
