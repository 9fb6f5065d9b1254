// The renderer settings of the settings view: the volume renderer's tuning,
// the frame bounds, the view camera's clip distances, the foveation records
// (with the gaze of the frame while a VR runtime runs) and the
// node-preparation displays, exchanged once per early update; then the
// shadow summary text.

#include "Studio/Kelvora/VPuzzleObject.h"

#include "Core/Math/Quaternion.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/Kelvora/FirstSceneUtils.h"
#include "Studio/Kelvora/SettingsExchange.h"
#include "VR/VR.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRendContext;
using KERendVolume::_KEVVRenderer;

// 1024 m in DC.
constexpr int32_t kReloadBoxHalfSide = 1 << 23;
constexpr double kShadowSummaryPeriodS = 0.3;
constexpr int32_t kFoveationRecords = 4;

// A value the view shows and whose changes stay in the registry untaken.
void ShowOnly(const std::string& key, float value)
{
    float ignored = value;
    KELog::Get().GetChangedValue(key, value, ignored);
}

// Changed to anything but 0: set back to 0, the reload asked of the
// renderer and every node within 1024 m of the world's origin loaded again
// (empty octants reopened: the reloaded data may hold matter there).
void ReloadGeometryWhenAsked(_KEVVRenderer& renderer)
{
    float asked = 0.0f;
    if (!KELog::Get().GetChangedValue("DevRend/Reload Geometry", 0.0f, asked))
        return;
    KELog::Get().SetValue("DevRend/Reload Geometry", 0.0f);
    renderer.Params().reloadGeometryRequest = true;
    const AABB3i box{-kReloadBoxHalfSide, -kReloadBoxHalfSide, -kReloadBoxHalfSide,
                     kReloadBoxHalfSide,  kReloadBoxHalfSide,  kReloadBoxHalfSide};
    renderer.InvalidateBox(box, 0, {~uint64_t{0}, ~uint64_t{0}}, 3, 0);
}

// The clip distances travel in metres.
void ExchangeClipDistances(_KEVVRendContext::ViewCamera& camera)
{
    float nearM = camera.nearDist / kDcPerMetre;
    float farM = camera.farDist / kDcPerMetre;
    ExchangeSetting("DevRend/Z-Near", nearM);
    ExchangeSetting("DevRend/Z-Far", farM);
    if (nearM != camera.nearDist / kDcPerMetre)
        camera.nearDist = nearM * kDcPerMetre;
    if (farM != camera.farDist / kDcPerMetre)
        camera.farDist = farM * kDcPerMetre;
}

// The record the predefined set selects, then its mode word and values; a
// selection outside the four records keeps the current one.
void ExchangeFoveation(_KEVVRendContext::FoveationRecord& foveation)
{
    foveation.mode = std::clamp(foveation.mode, 0, kFoveationRecords - 1);
    int32_t selected = foveation.mode;
    ExchangeSetting("DevRend/Fove/Predef", selected);
    if (selected >= 0 && selected < kFoveationRecords)
        foveation.mode = selected;
    else
        KELog::Get().SetValue("DevRend/Fove/Predef", static_cast<float>(foveation.mode));
    _KEVVRendContext::FoveationModeParams& record = foveation.params[foveation.mode];
    ExchangeBits("DevRend/Fove/Mode", record.flags, 0, 2);
    ExchangeBits("DevRend/Fove/Gaze Ray Dir", record.flags, 2, 2);
    ExchangeBits("DevRend/Fove/Blur Mode", record.flags, 4, 2);
    ExchangeSetting("DevRend/Fove/Area[%w]", record.values[0]);
    ExchangeSetting("DevRend/Fove/Periphery Bias", record.values[1]);
    ExchangeSetting("DevRend/Fove/Periphery d-LOD", record.values[2]);
    ExchangeSetting("DevRend/Fove/Map Samples", record.values[3]);
    ExchangeSetting("DevRend/Fove/Map Density Pow", record.values[4]);
    // Shown as on or off, taken as the three debug bits.
    float debug = (foveation.flags & 7u) != 0 ? 1.0f : 0.0f;
    float changed = debug;
    if (!KELog::Get().GetChangedValue("DevRend/Fove/Debug Mode", debug, changed))
        return;
    const auto bits = static_cast<uint32_t>(IntSetting(changed, static_cast<int32_t>(foveation.flags & 7u)));
    foveation.flags = (foveation.flags & ~7u) | (bits & 7u);
    KELog::Get().SetValue("DevRend/Fove/Debug Mode", (foveation.flags & 7u) != 0 ? 1.0f : 0.0f);
}

const char* GazeRayDirectionName(uint32_t direction)
{
    static constexpr const char* kNames[4] = {"Center", "Mouse", "Gaze/Mouse", "invalid"};
    return kNames[direction & 3u];
}

// While a VR runtime runs and the selected record foveates: this frame's
// gaze, the view camera's centre ray or, for "Gaze/Mouse", the eye
// tracker's gaze when it has a valid sample; the scan reads it.
void TakeGazeSample(_KEVVRendContext& context, const VR* vr)
{
    _KEVVRendContext::FoveationRecord& foveation = context.GetFoveation();
    const uint32_t flags = foveation.params[foveation.mode & 3].flags;
    if (!vr || (flags & 3u) == 0)
        return;
    const uint32_t direction = flags >> 2 & 3u;
    const float* pose = context.GetViewCamera().pose;
    TVector3<float> ray{-pose[8], -pose[9], -pose[10]};
    if (direction == 1 || direction == 3)
    {
        static bool warned = false;
        if (!std::exchange(warned, true))
            KE_LOG_WARN("foveated mode '{}' not handled", GazeRayDirectionName(direction));
    }
    if (direction == 2 && vr->IsFeatureSupported(static_cast<int32_t>(VRFeature::EyeTracking)))
        if (const VRPose* gaze = vr->GetEyeGazePose(); gaze && gaze->valid)
            ray = QuatRotateVector(gaze->worldRotation, TVector3<float>{0.0f, 0.0f, -1.0f});
    const float length = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z) + 1e-18f;
    for (int k = 0; k < 3; ++k)
        foveation.gazeOrigin[k] = pose[12 + k];
    foveation.gazeDirection[0] = ray.x / length;
    foveation.gazeDirection[1] = ray.y / length;
    foveation.gazeDirection[2] = ray.z / length;
}
} // namespace

uint32_t CollisionDebugFlags(bool debugLines, bool printResult)
{
    using KERendVolume::CDParams;
    constexpr uint32_t kLines =
        CDParams::kDrawQuery | CDParams::kDrawFallbacks | CDParams::kDrawHitQuads | CDParams::kDrawSamples;
    return (debugLines ? kLines : 0u) | (printResult ? CDParams::kReport : 0u);
}

std::string ShadowSummaryText(const ShadowSummary& shadows)
{
    return fmt::format("Shadows:\nEnabled:{}\nQuality:{}\nMaps:{}\nVoxel/Texel:{:.2f}\nMap Size:{}",
                       shadows.enabled ? 1 : 0, shadows.quality, shadows.cascades, shadows.voxelsPerTexel,
                       shadows.mapSize);
}

void VPuzzleObject::UpdateSettingsFromUi()
{
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    _KEVVRendContext& context = _KEVVRendContext::Get();
    _KvRendVolumeSettings& volume = _KvRendVolumeSettings::Get();
    KELog& log = KELog::Get();

    ShowOnly("Dev/RendVol/Quailty Predef", 3.0f);
    ExchangeSetting("Dev/RendVol/Detail Level", volume.detailLevel);
    volume.detailLevelInt = IntSetting(volume.detailLevel, volume.detailLevelInt);
    ExchangeSetting("Dev/RendVol/LOD debug mode", renderer.lodDebugMode);
    ExchangeSetting("Dev/RendVol/LOD debug col amount", renderer.lodDebugColAmount);
    ExchangeSetting("Dev/RendVol/Quad Const Col Dim", volume.quadConstColDim);

    m_limits.prepareWindowUs = int64_t{IntSetting(log.GetValue("DevRend/RAPrepareMs", 0.0f), 0)} * 1000;
    m_limits.raCompiledLimit = IntSetting(log.GetValue("DevRend/RACompileNodesMax", 0.0f), 0);
    ReloadGeometryWhenAsked(renderer);
    ExchangeClipDistances(context.GetViewCamera());
    const int32_t* viewport = context.GetViewport();
    log.SetValue("DevRend/Aspect Ratio", static_cast<float>(viewport[0]) / static_cast<float>(std::max(1, viewport[1])));
    ExchangeFoveation(context.GetFoveation());
    TakeGazeSample(context, GetContext().GetVR());

    ShowOnly("DevRend/KEVV/Playback speed", 100.0f);
    ShowOnly("DevRend/KEVV/Paused", 0.0f);
    int32_t debugMask = static_cast<int32_t>(renderer.Debug().debugMask);
    ExchangeSetting("DevRend/KEVV/Debug Mask", debugMask);
    renderer.Debug().debugMask = static_cast<uint32_t>(debugMask);
    // The index moves every frame, so a change is a value other than the
    // one shown last; the next frames count on from it.
    float asked = 0.0f;
    if (m_shownFrameIdx >= 0 && log.GetChangedValue("Frame Idx", static_cast<float>(m_shownFrameIdx), asked) &&
        asked >= 0.0f && asked < 18446744073709551616.0f)
        m_framesRun = static_cast<uint64_t>(asked);
    m_shownFrameIdx = static_cast<int64_t>(m_frame);
    log.SetValue("Frame Idx", static_cast<float>(m_frame));
    ExchangeFlag("Dev/RAPrep/ShowNodePrioListSizes", renderer.showNodePrioListSizes, FlagRule::OnWhenOne);
    ExchangeFlag("Dev/RAPrep/DepthBucketAffinityColor", renderer.depthBucketAffinityColor, FlagRule::OnWhenOne);
    ExchangeFlag("Dev/RAPrep/ShowShadowMapsFrustums", renderer.showShadowMapsFrustums, FlagRule::OnWhenOne);
    ExchangeSetting("Dev/RAPrep/ShowShadowSubpassRAIndex", renderer.showShadowSubpassRAIndex);
    renderer.collisionDebugFlags = CollisionDebugFlags(log.GetValue("Dev/Collisions/VVCDDebugLines", 0.0f) != 0.0f,
                                                       log.GetValue("Dev/Collisions/PrintVVCDResult", 0.0f) != 0.0f);

    const double now = FrameBudget::Get().appTime;
    if (m_lastShadowSummary < 0.0 || now - m_lastShadowSummary >= kShadowSummaryPeriodS)
    {
        m_lastShadowSummary = now;
        log.SetString("Renderer/Shadows/Summary", ShadowSummaryText(GetShadowSummary()));
    }
}
} // namespace ke::studio
