#pragma once

// Scripts' collision queries against the voxel volumes this side has loaded:
// a VVCollision casts rays and tests capsules through the process's volume
// renderer and answers with at most one Hit. Lengths are metres for scripts
// and DC (2^-13 m) for the renderer.
//
// VVCollision::LuaReg binds the whole collision vocabulary in a Lua state:
// Filter, Hit, VVCollision, Overlap and PhysSimEvent. Main thread only (the
// renderer's queries run synchronously in the call).

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Collision.h"
#include "Scene/Hit.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ke::scene
{
// The scene's classes are named by their type ids (`TypeId::Script`).
namespace TypeId = ke::CoreTypeId;

// A warning written at most `limit` times per window: the first failure
// opens the window, one at least `windowSeconds` after its start opens a
// new one.
struct RateLimitedWarning
{
    static constexpr int32_t kLimit = 10;
    static constexpr double kWindowSeconds = 30.0;

    // Counts a failure at `nowSeconds`; true while the window's count is at
    // most the limit.
    bool Allow(double nowSeconds);

    double windowStart = 0.0;
    int32_t count = 0;
    bool open = false;
};

class VVCollision
{
public:
    // The registry's own: no scene and no filter.
    VVCollision() = default;
    // A query of the scene with a fresh Filter of it.
    explicit VVCollision(Scene* owner);

    // Bit 8 globally and locally visible, 4 globally visible only, 2 locally
    // visible only, 1 neither.
    uint32_t VisibilityMask() const;
    // The filter's objects as the renderer's entity ids of this side; objects
    // without a volume are left out, and on a client those without a client
    // entity also (a warning, each kind at most 10 times per 30 s). Throws
    // "use either forceList or ignoreList, not both" when both stay non-empty.
    void CheckFilter(std::vector<int32_t>& ignoreIds, std::vector<int32_t>& forceIds) const;
    // The ray from `pos` to `pos + dir`; nothing for a zero direction.
    std::optional<Hit> RaycastHit(const TVector3<float>& pos, const TVector3<float>& dir) const;
    // The capsule from `start` along the unit `direction` for `length`.
    std::optional<Hit> CapsuleOverlapHit(const TVector3<float>& start, const TVector3<float>& direction, float length,
                                         float radius) const;

    static void LuaReg(lua::StateView lua);
    // Registers id 603 (a default query from Create); once per process.
    static void RegisterType();
    // Closes the two warning windows of CheckFilter.
    static void ResetWarningWindowsForTest();

    Scene* scene = nullptr;
    std::shared_ptr<Filter> filter;
    float detectionGeometryDetail = 0.01f;
    float traversalStopVxSize = 0.05f; // metres
    bool globalVisibleLocalVisible = true;
    bool globalInvisibleLocalVisible = false;
    bool globalVisibleLocalInvisible = false;
    bool globalInvisibleLocalInvisible = false;
    TVector3<float> rayPos{0.0f, 0.0f, 0.0f};
    TVector3<float> rayDir{1.0f, 0.0f, 0.0f};
};
} // namespace ke::scene
