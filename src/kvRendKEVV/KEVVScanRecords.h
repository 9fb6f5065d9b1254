#pragma once

// The per-camera inputs of the level-of-detail rule, prepared once per
// frame so that the per-node test needs no matrix work: a CameraScanRecord
// per camera slot (world space; four generations, the current and the
// three previous frames'), and an EntityCameraRecord per entity and camera
// slot (the camera mapped into the entity's space). Planes are (unit
// normal, distance), inside on the positive side.

#include "kvRendKEVV/KEVVRendContext.h"

#include <cstdint>

namespace KERendVolume
{

struct CameraScanRecord
{
    uint64_t frameIdx;
    float frustumPlanes[6][4];
    float fov[2];
    float outOfFrustumWeight;
    const _KEVVRendContext::FoveationRecord* foveation;
    int32_t viewportSize[2];
    float resolutionFactor;
    float lodDistance;
    float distanceScale;
    float cosViewCone;
    float invOneMinusCosViewCone;
    float nearFar[2];
    float axes[3][4];
    float position[4];
    float reserved[3];
    float sphere[4];
    float sphereRange[2];
    float invShadowFactor;
    float texelSize;
    float invTexelSize;
    int32_t texelLevel;
    float texelLevelF;
    uint8_t valid;
};

struct EntityCameraRecord
{
    int32_t camPos[3];
    float camForward[3];
    float frustumPlanes[6][4];
    float reserved[3];
    float gazeOrigin[3];
    float gazeDir[3];
    float gazeParams[6];
    int32_t camSphere[4];
    uint8_t transformed;
    uint8_t valid;
};

} // namespace KERendVolume
