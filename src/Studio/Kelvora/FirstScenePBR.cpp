// Image-based lighting of the voxel scene: the light-probe agent lit by the
// sky of the command line, and the lighting settings changed later.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/PBRLightProbe.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "kv_t/PrintStream.h"

#include <chrono>
#include <fmt/format.h>

namespace ke::studio
{
namespace
{
constexpr const char* kDefaultEnvImage = "Sdk/Assets/Textures/skybox/day_lightflow.jpg";

// The steady clock does not jump when the system time is set, so the difference cannot come out
// negative.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Starts from built-in defaults and lets the command line override each of them singly. Without a
// command line the defaults are used as they stand.
void FirstScene::InitPBRLighting()
{
    KE_SCOPE_TIME_GUARD(0.5, "InitPBRLighting", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const auto start = std::chrono::steady_clock::now();
    const CommandLine* options = Options();
    const FilePath defaultPath = GetContext().GetAppDataPath() / kDefaultEnvImage;
    std::string path = defaultPath.string();
    LightprobeMapType type = LightprobeMapType::Sphere;
    float premultiply = 1.0f, gamma = 2.2f, lpMax = 100.0f;
    std::string debugFolder;
    if (options)
    {
        path = options->GetOption("env-image-pathname", path);
        // The conversion runs only when the option is given; otherwise the type stays Sphere.
        if (options->HasOption("env-image-type"))
            KETypeStringToEnum(type, options->GetOption("env-image-type", std::string()));
        premultiply = options->GetOptionFloat("env-image-premultiply", premultiply);
        gamma = options->GetOptionFloat("env-image-gamma", gamma);
        lpMax = options->GetOptionFloat("env-image-to-lp-max", lpMax);
        debugFolder = options->GetOption("debug-ibl-pyramid-image-dir", std::string());
    }
    // A repeated call keeps the existing agent and generates its data anew.
    if (!m_lightprobeAgent)
        m_lightprobeAgent = std::make_unique<LightprobeAgent>(PixelFormat::RGBA8888);
    // Set on every call and ahead of the generation, so that this run already works with the
    // folder chosen now.
    m_lightprobeAgent->SetDebugPyramidFolder(debugFolder);
    // The image is processed even when there is no puzzle object; only the hand-over of the probe
    // parameters needs both a success and the object. The two 0.2 values are the bottom reflection
    // lightness and its companion, and the last 0 is the yaw, in the order
    // ChangeServerPBRLightingParams passes them.
    if (m_lightprobeAgent->GenerateLFDataFromImage(path, type, premultiply, gamma, 0.2f, 0.2f, lpMax, 0.0f) &&
        m_vpuzzle)
        m_vpuzzle->SetDefaultLProbeParams();
    const std::string done = fmt::format("PBR lighting data initialized in {:.3f}s.", SecondsSince(start));
    kvOut.WriteStr(done.c_str()).WriteStr("\n");
    KE_LOG_INFO("{}", done);
}

// An absent argument keeps the agent's current value, so a call that gives only gamma regenerates
// the data with the same image, type, limit and yaw. Nothing happens until InitPBRLighting has
// made the agent.
void FirstScene::ChangeServerPBRLightingParams(std::optional<std::string> pathname,
                                               std::optional<LightprobeMapType> type,
                                               std::optional<float> premultiply, std::optional<float> gamma,
                                               std::optional<float> lpMax, std::optional<float> yaw)
{
    KE_SCOPE_TIME_GUARD(0.5, "ChangeServerPBRLightingParams", false, 10.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (!m_lightprobeAgent)
        return;
    const auto start = std::chrono::steady_clock::now();
    LightprobeAgent& agent = *m_lightprobeAgent;
    const bool prepared = agent.GenerateLFDataFromImage(
        pathname.value_or(agent.Pathname()), type.value_or(agent.MapType()), premultiply.value_or(agent.Premultiply()),
        gamma.value_or(agent.Gamma()), agent.BottomReflLightness(), agent.BottomReflLightnessIpExp(),
        lpMax.value_or(agent.Sky().amplitudeLimit), yaw.value_or(agent.Sky().yaw));
    if (prepared && m_vpuzzle)
        m_vpuzzle->SetDefaultLProbeParams();
    const double seconds = SecondsSince(start);
    const double now = FrameBudget::Get().appTime;
    // Updates of half a millisecond or less are not printed; most of them would show as 0.000s.
    // Longer ones print at most once in 5 seconds of application time: after a message at 10.0,
    // updates at 12.0 and 14.9 stay silent and one at 15.0 prints. Silent updates do not move the
    // time stamp, so a steady stream of changes still reports.
    if (seconds > 0.0005 && now - m_lastPBRUpdatePrint >= 5.0)
    {
        m_lastPBRUpdatePrint = now;
        kvOut.WriteStr(fmt::format("PBR lighting data updated in {:.3f}s.\n", seconds).c_str());
    }
}
} // namespace ke::studio
