/*
 * Turns KELog values and command-line modes into renderer flags, shadow maps, fog, sun direction
 * and the main camera projection. ReadVoxelRenderModes runs at start-up, and its result is handed
 * to ApplyDevRenderSettings on each call. That function settles the shadow flag, lets
 * ApplyShadowQuality rebuild the shadow target if the level changed, sets the sun, and only then
 * computes the cascades, which depend on all three. ComputeMainProjection stands apart and changes
 * no renderer state. The shadow summary is a module-wide variable without a lock, so everything
 * here stays on one thread.
 */
#include "Studio/App/DevRenderSettings.h"

#include "Core/Image/PixelFormat.h"
#include "Core/Math/Vector.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/System/KELog.h"
#include "Graphics/Enums.h"
#include "Renderer/Context.h"
#include "Renderer/Light.h"
#include "Renderer/LightData.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Studio/App/ProcessObjects.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kGridUnitsToMetres = 1.0f / 8192.0f; // 2^-13
constexpr float kMaxFarPlane = 2000.0f;

// The index is the quality level and the values follow the field order of ShadowQualityLevel, so
// moving a row changes what stored settings mean. The array's size is also the upper bound of the
// level checks.
constexpr ShadowQualityLevel kShadowLevels[] = {
    {1, 1024, 2.0f}, {1, 1024, 1.0f}, {2, 2048, 2.0f}, {3, 2048, 1.0f}, {3, 4096, 2.0f}, {3, 4096, 1.0f},
};

// Replaced as a whole when ApplyShadowQuality takes a new level; until the first one it holds the
// defaults, with quality -1.
ShadowSummary gShadowSummary;

uint64_t Bits(renderer::RendererStateFlags flag)
{
    return static_cast<uint64_t>(flag);
}

// The sun's cascaded shadows for the main view (the renderer's top view).
void ApplyCascades(renderer::Renderer& renderer, detail::ShadowFields shadow)
{
    // The clamp keeps a zero or negative count from becoming an empty list or a huge unsigned
    // size.
    const auto cascades = static_cast<size_t>(std::max(shadow.cascadeCount, 1));
    renderer.shadowContexts.resize(cascades);

    // Three cascades use 10, 100 and 200, two use 10 and 100; a single one uses 50 instead of the
    // first entry.
    std::vector<float> splits{10.0f, 100.0f, 200.0f};
    splits.resize(std::min(splits.size(), cascades));
    if (cascades == 1)
        splits = {50.0f};

    renderer::LightData& lightData = renderer::GetLightData();
    TVector3<float> direction = lightData.lightDir;
    // A zero vector is left as it is, since dividing by its length would give NaN in every matrix
    // built from it.
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    if (length > 0.0f)
        direction = {direction.x / length, direction.y / length, direction.z / length};
    renderer::DirectionalLight& sun = renderer::GetDirectionalLight();
    sun.direction = direction;
    DirectionalLight& light = GetProcessObjects().directionalLight;
    const float components[3] = {direction.x, direction.y, direction.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        light.shadowBoxExtent[axis] = 500.0f;
        light.direction[axis] = components[axis];
    }

    renderer::Context mainView;
    if (!renderer.contextStack.empty() && !renderer.contextStack.back().empty())
        mainView = renderer.contextStack.back().front();
    std::vector<TMatrix4<float>> matrices;
    std::vector<float> texelSizes;
    std::vector<renderer::CascadePlanes> planes;
    const auto size = static_cast<float>(shadow.mapSize);
    // Must run before the splits are padded below: here they still hold one real distance per
    // cascade.
    sun.ComputeCascades(mainView.projPersp, mainView.eye, splits, 100.0f, matrices, size, texelSizes, planes);

    // The shaders always read three cascade depths.
    if (splits.size() == 1)
        splits = {1.0f, 1.0f, 1.0f};
    else if (splits.size() == 2)
    {
        // The last cascade's split gives way to 1.0 as well: {10, 100} becomes {10, 1, 1}, just as
        // {50} becomes {1, 1, 1}. Three splits pass unchanged.
        splits[1] = 1.0f;
        splits.push_back(1.0f);
    }
    lightData.SetShadowCascades(splits, matrices, KELog::Get().GetValue("Dev/ShadowIntensity", 0.0f));
    lightData.lightPos = sun.position;

    const TMatrix4<float> identity;
    // Bounded by both lists, so a differing number of matrices cannot index past either.
    for (size_t i = 0; i < matrices.size() && i < renderer.shadowContexts.size(); ++i)
        renderer.shadowContexts[i] =
            renderer::Context({0, 0, shadow.mapSize, shadow.mapSize}, identity, matrices[i], identity);
}
} // namespace

const ShadowQualityLevel* FindShadowQualityLevel(int32_t level)
{
    if (level < 0 || level >= static_cast<int32_t>(std::size(kShadowLevels)))
        return nullptr;
    return &kShadowLevels[level];
}

VoxelRenderModes ReadVoxelRenderModes(const CommandLine& commandLine, bool runsServer)
{
    VoxelRenderModes modes;
    const auto report = [](const std::string& line) {
        kvOut.WriteStr(line.c_str()).WriteStr("\n");
    };
    if (runsServer)
    {
        modes.pbrMode = commandLine.HasOption("pbr") ? 1 : 0;
        modes.raSiblingGrouping = commandLine.GetOptionInt("kevvrend-ra-sibling-grouping", 0);
        // An unsupported mode is only warned about; it is still returned and takes effect.
        if (modes.raSiblingGrouping != 0 && modes.raSiblingGrouping != 2)
        {
            const std::string warning = fmt::format(
                "Studio::Init: Starting server with partially supported CLI (kevvrend-ra-sibling-grouping={}) - only "
                "modes 0 and 2 are supported with streaming and delayed init on connected clients",
                modes.raSiblingGrouping);
            KE_LOG_WARN("{}", warning);
            kvOut.SetMsgType(kvMsgYellow).WriteStr("Warning: ").WriteStr(warning.c_str()).WriteStr("\n");
            // Puts the stream's message type back, so that later output is not shown as a warning.
            kvOut.SetMsgType(kvMsgGrey);
        }
        KE_LOG_INFO("Studio::Init: Setting PBR mode {} based on CLI", modes.pbrMode);
        KE_LOG_INFO("Studio::Init: Setting RA grouping mode to {} based on CLI", modes.raSiblingGrouping);
        return modes;
    }
    // On a client, -1 and 0 differ: -1 leaves the choice to the server, so a mode is written only
    // when its option is present.
    if (commandLine.HasOption("pbr"))
    {
        modes.pbrMode = 1;
        const std::string line = "Studio::Init: Setting PBR mode (true) based on CLI";
        KE_LOG_INFO("{}", line);
        report(line);
    }
    if (commandLine.HasOption("kevvrend-ra-sibling-grouping"))
    {
        modes.raSiblingGrouping = commandLine.GetOptionInt("kevvrend-ra-sibling-grouping", 0);
        const std::string line =
            fmt::format("Studio::Init: Setting RA grouping mode to {} based on CLI", modes.raSiblingGrouping);
        KE_LOG_INFO("{}", line);
        report(line);
    }
    return modes;
}

const ShadowSummary& GetShadowSummary()
{
    return gShadowSummary;
}

namespace detail
{
// ShadowFields is passed by value but holds references, so the assignments below change the
// caller's fields.
void ApplyShadowQuality(renderer::Renderer& renderer, ShadowFields shadow)
{
    // Scripts and the settings views may set any number: one beyond the
    // levels, NaN included, names no level and must not reach the integer
    // conversion, which it would leave undefined.
    const float value = std::trunc(KELog::Get().GetValue("Dev/ShadowQuality", 0.0f));
    // Checked as a float before the cast: 3.7 was truncated to 3 and passes, 6 gives -1, and NaN
    // fails both comparisons. A value of -0.5 truncates to -0.0, which passes as level 0.
    const int32_t quality =
        value >= 0.0f && value < static_cast<float>(std::size(kShadowLevels)) ? static_cast<int32_t>(value) : -1;
    // The usual way out on a per-frame call: the target is rebuilt once per change of level.
    if (quality == shadow.appliedQuality)
        return;
    const ShadowQualityLevel* level = FindShadowQualityLevel(quality);
    if (level == nullptr)
        return;
    shadow.cascadeCount = level->cascades;
    shadow.mapSize = level->mapSize;
    shadow.voxelsPerTexel = level->voxelsPerTexel;
    shadow.appliedQuality = quality;

    if (shadow.target)
    {
        // Pipeline states tied to the old layers are released while the target still exists to
        // name them.
        for (const auto& layer : shadow.target->layerTargets)
            renderer.ReleasePipelineStates(layer.Get());
        renderer.RemoveRenderTarget(shadow.target);
        shadow.target.reset();
    }
    std::string name = "cascade_shadowmap_";
    name.append(std::to_string(quality));
    const auto size = static_cast<uint32_t>(level->mapSize);
    shadow.target =
        renderer.CreateRenderTarget(std::move(name), static_cast<uint32_t>(graphics::TextureType::Texture2DArray), size,
                                    size, static_cast<uint32_t>(level->cascades), {PixelFormat::Depth32});
    // The shaders' "c_shadowMap" reads the target through the renderer module.
    renderer::CascadeShadowMapTarget() = shadow.target;

    gShadowSummary = {renderer.HasFlags(Bits(renderer::RendererStateFlags::Shadows)), quality, level->cascades,
                      level->voxelsPerTexel, level->mapSize};
}

void ApplyDevRenderSettings(renderer::Renderer& renderer, ShadowFields shadow, bool iblEnabled,
                            const std::array<uint8_t, 4>& backgroundColor, const VoxelRenderModes& voxel)
{
    using renderer::RendererStateFlags;
    KELog& log = KELog::Get();
    if (voxel.pbrMode == 1)
    {
        // The mode flags are only ever set here: a mode of 0 or -1 leaves the renderer's flags as
        // they were.
        renderer.SetFlags(Bits(RendererStateFlags::Lighting) | Bits(RendererStateFlags::PBR));
        if (iblEnabled)
            renderer.SetFlags(Bits(RendererStateFlags::Lighting) | Bits(RendererStateFlags::IBL));
    }
    if (voxel.raSiblingGrouping >= 1)
        renderer.SetFlags(Bits(RendererStateFlags::RASibGrouping));

    // The renderer's current flag is the starting point and is replaced only when the registry
    // reports a changed value. Exactly 0.5 counts as off.
    bool shadows = renderer.HasFlags(Bits(RendererStateFlags::Shadows));
    float stored = 0.0f;
    if (log.GetChangedValue("Dev/EnableShadows", shadows ? 1.0f : 0.0f, stored))
        shadows = stored > 0.5f;
    renderer.SetFlagsTo(Bits(RendererStateFlags::Shadows), shadows);

    // Follows the flag update because the summary records that flag, and runs with shadows off
    // too, so the target keeps up with the chosen level.
    ApplyShadowQuality(renderer, shadow);

    const float density = log.GetValue("Dev/Fog/Density", 0.0f);
    if (density > 0.001f)
    {
        renderer.SetFlags(Bits(RendererStateFlags::Fog));
        renderer::ShaderGlobals& globals = renderer::GetShaderGlobals();
        globals.fogParams = {density, log.GetValue("Dev/Fog/HeightFalloff", 0.0f),
                             log.GetValue("Dev/Fog/HeightOffset", 0.0f)};
        // Bytes map to 0..1, the fourth component included: 51 becomes 0.2 and 255 becomes 1.
        for (size_t i = 0; i < 4; ++i)
            globals.fogColor[i] = static_cast<float>(backgroundColor[i]) / 255.0f;
    }
    else
        renderer.ClearFlags(Bits(RendererStateFlags::Fog));

    // ApplyCascades reads the light direction back from this same light data, so the sun has to be
    // set first.
    renderer::GetLightData().SetSunDirection(log.GetValue("Dev/SunAzimuth", 0.0f) * kDegreesToRadians,
                                             log.GetValue("Dev/SunAltitude", 0.0f) * kDegreesToRadians);
    if (shadows)
        ApplyCascades(renderer, shadow);
}

CameraProjection ComputeMainProjection(const MainProjectionInput& input)
{
    // A thumbnail's projection wins outright: neither the voxel depth range nor the forced planes
    // below touch it.
    if (input.thumbnailProjection != nullptr)
        return CameraProjection::FromMatrix(*input.thumbnailProjection);
    CameraProjection projection(0.5f, 2000.0f, 60.0f, 1.0f);
    if (input.useUIViewRect)
    {
        // A viewport under one pixel has no usable aspect ratio, and a zero height would divide by
        // zero.
        if (input.viewportWidth < 1.0f || input.viewportHeight < 1.0f)
            projection = input.mainCamera;
        else
        {
            if (input.sceneCamera != nullptr)
                projection = *input.sceneCamera;
            // Set after the scene camera is copied, so the viewport's ratio replaces the camera's
            // own.
            projection.SetAspectRatio(input.viewportWidth / input.viewportHeight);
        }
    }
    else if (!(input.renderWidth > 0.0f) || !(input.renderHeight > 0.0f))
        projection = input.mainCamera;
    else
    {
        // Both sizes are above zero here, as the negated tests also turn NaN away. This ratio
        // holds only without a scene camera, which replaces the projection whole.
        projection.SetAspectRatio(input.renderWidth / input.renderHeight);
        if (input.sceneCamera != nullptr)
            projection = *input.sceneCamera;
    }

    // The default range, 1e38 to 0, is empty and skips this; a range of a single depth does not.
    if (!(input.depthUpper < input.depthLower))
    {
        // The near plane only moves closer: a depth of 8192 is 1 metre and gives 0.25, which beats
        // a near plane of 0.5, while 32768 gives 1.0 and changes nothing. The far plane only moves
        // out, up to the cap: a depth of 8192000 gives 1500, which replaces a far plane of 500. A
        // camera whose far plane is already beyond 2000 is cut to it.
        projection.SetNear(std::min(input.depthLower * kGridUnitsToMetres * 0.25f, projection.GetNear()));
        projection.SetFar(
            std::min(std::max(input.depthUpper * kGridUnitsToMetres * 1.5f, projection.GetFar()), kMaxFarPlane));
    }
    const KELog& log = KELog::Get();
    // Comes last so that forced planes override the depth range and the far-plane cap alike.
    if (log.GetValue("DevRend/Z-Force", 0.0f) != 0.0f)
    {
        projection.SetNear(log.GetValue("DevRend/Z-Near", 0.0f));
        projection.SetFar(log.GetValue("DevRend/Z-Far", 0.0f));
    }
    return projection;
}
} // namespace detail
} // namespace ke::studio
