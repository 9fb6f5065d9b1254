#pragma once

// _CameraInfo: the 152-byte CAMERA_INFO payload each side sends of its view
// camera, with the ranges every record is checked against before it is sent
// and after it is received. Positions are engine units (8,192 per metre).

#include <cstdint>

namespace ke::kvstreaming
{
struct _CameraInfo
{
    static constexpr float kPositionScale = 5000.0f;

    uint8_t valid = 0;
    uint8_t reserved0[3] = {};
    float pos[3] = {};
    float rot[3] = {};
    float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float fov[2] = {};
    int32_t viewRes[2] = {};
    float superSample[2] = {1.0f, 1.0f};
    float zNearFar[2] = {};
    uint8_t reserved1[4] = {};
    int64_t sendTime = -1;
    int64_t useTime = -1;
    float detail = 400.0f;
    uint8_t reserved2[4] = {};

    // True when every value it looks at is valid; with fix, each failing
    // part takes its default. Reports are rate-limited to one per 2 s.
    bool CheckAndFixBadValues(float scale, bool checkView, bool report, bool fix);
    bool HasNaN() const;
};
static_assert(sizeof(_CameraInfo) == 152, "the camera info payload is 152 bytes");
} // namespace ke::kvstreaming
