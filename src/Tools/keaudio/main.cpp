// keaudio: a client script's sound on the command line.
//
//   keaudio --assets DIR [--seconds S] [--camera x,y,z,yawDeg] SCRIPT.lua
//
// Opens a Lua state as the client opens its own, with the sound device as
// "Audio" and the asset source "App Data" at DIR, runs the script, then
// for S seconds (default 1) runs 60 frames a second: the script's
// "Callbacks.update" and the device's UpdateListener with the camera (at
// x, y, z, turned by yawDeg about the vertical axis). Prints the device's
// usage report at the end:
//   Audio Buffers\t<bytes>\t<count>
//   Audio Sources\t<count>
// Printed lines of the script go to stdout, its errors and the log's
// warnings and errors to stderr.
//
// Exit status: 0 when the script ran, 1 when it raised an error or could
// not be read, 2 when the arguments or the state were unusable.

#include "Audio/Audio.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Math/Camera.h"
#include "Core/Math/Quaternion.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Script/LuaState.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Programs/Registration/Registration.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kScriptFailed = 1;
constexpr int kHostFailed = 2;

struct Options
{
    std::string assets;
    std::string script;
    double seconds = 1.0;
    TVector3<float> position;
    float yaw = 0.0f;
};

int Usage()
{
    std::fputs("usage: keaudio --assets DIR [--seconds S] [--camera x,y,z,yawDeg] SCRIPT.lua\n", stderr);
    return kHostFailed;
}

bool ParseCamera(const std::string& text, Options& options)
{
    std::istringstream in(text);
    char comma1 = 0, comma2 = 0, comma3 = 0;
    in >> options.position.x >> comma1 >> options.position.y >> comma2 >> options.position.z >> comma3 >>
        options.yaw;
    return !in.fail() && in.eof() && comma1 == ',' && comma2 == ',' && comma3 == ',';
}

void PrintLines(std::FILE* stream, const char* prefix, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stream, "%s%s\n", prefix, line.c_str());
}

int Run(const Options& options)
{
    ke::studio::GetContext().SetFlavour(ke::studio::Flavour::Client);
    ke::studio::RegisterCoreTypes();
    const ke::FilePath systemRoot(KE_KEAUDIO_SYSTEM_ROOT);
    const ke::FilePath script = ke::GetAbsolutePath(ke::Utf8ToGenericPath(options.script));
    ke::Assets::AddSource(ke::PathToUtf8(systemRoot), ke::PathToUtf8(systemRoot), false, false, true, true);
    if (!ke::Assets::AddSource(ke::PathToUtf8(ke::GetAbsolutePath(ke::Utf8ToGenericPath(options.assets))),
                               "App Data", false, false, false, true))
    {
        std::fprintf(stderr, "keaudio: cannot use %s as the asset source\n", options.assets.c_str());
        return kHostFailed;
    }
    // The script's folder may be the asset folder itself, which then serves.
    ke::Assets::AddSource(ke::PathToUtf8(script.parent_path()), ke::PathToUtf8(script.parent_path()), false, false,
                          true, true);

    // The device outlives the state, which holds its sources.
    const std::unique_ptr<ke::audio::Audio> device = ke::audio::OpenAudioDevice();
    ke::LuaState lua(false, nullptr);
    if (!lua.OpenLua(script.parent_path(), systemRoot))
    {
        std::fprintf(stderr, "keaudio: the Lua state could not be opened\n");
        return kHostFailed;
    }
    const ke::lua::StateView state(lua.state->Lua());
    ke::studio::LuaReg_Studio(state, true, false);
    if (ke::studio::KE* ke = ke::studio::GetContext().GetKE())
        state.Set("KE", ke);
    state.Set("Audio", device.get());
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua"))
    {
        std::fprintf(stderr, "keaudio: the Lua state could not be opened from %s\n", systemRoot.c_str());
        return kHostFailed;
    }
    lua.ExitSystemScriptMode();

    int status = 0;
    lua.SetSessionId(1);
    const std::shared_ptr<ke::Asset> asset = ke::Assets::GetAssetByPath(ke::PathToUtf8(script));
    if (!asset)
    {
        std::fprintf(stderr, "keaudio: cannot read %s\n", options.script.c_str());
        return kScriptFailed;
    }
    if (!lua.DoFile(asset.get(), ke::PathToUtf8(script.filename())).ok)
        status = kScriptFailed;

    ke::CameraView camera({options.yaw, 0.0f, 0.0f}, options.position, ke::CameraProjection());
    const auto frame = std::chrono::microseconds(1000000 / 60);
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; i < static_cast<long>(options.seconds * 60.0); ++i)
    {
        ke::FrameBudget& clock = ke::FrameBudget::Get();
        clock.BeginFrame();
        lua.UpdateTimeTable();
        lua.CallbackUpdate(clock.deltaTime);
        lua.StepGarbageCollector();
        clock.EndFrame();
        device->UpdateListener(camera.position, ke::QuatRotateVector(camera.rotation, {0.0f, 1.0f, 0.0f}),
                               ke::QuatRotateVector(camera.rotation, {0.0f, 0.0f, -1.0f}));
        next += frame;
        std::this_thread::sleep_until(next);
    }
    PrintLines(stdout, "", lua.GetPrintsBySessionId(1));
    const std::vector<std::string> errors = lua.GetErrorsBySessionId(1);
    PrintLines(stderr, "error: ", errors);
    if (!errors.empty())
        status = kScriptFailed;
    lua.SetSessionId(0);

    ke::MemoryUsageReport report;
    device->GetMemoryUsage(report);
    std::printf("Audio Buffers\t%llu\t%llu\nAudio Sources\t%llu\n",
                static_cast<unsigned long long>(report.bytes["Audio Buffers"]),
                static_cast<unsigned long long>(report.counts["Audio Buffers"]),
                static_cast<unsigned long long>(report.counts["Audio Sources"]));
    std::fflush(stdout);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--assets" && hasValue)
            options.assets = argv[++i];
        else if (argument == "--seconds" && hasValue)
        {
            try
            {
                options.seconds = std::stod(argv[++i]);
            }
            catch (const std::exception&)
            {
                return Usage();
            }
            if (!(options.seconds >= 0.0 && options.seconds <= 3600.0))
                return Usage();
        }
        else if (argument == "--camera" && hasValue)
        {
            if (!ParseCamera(argv[++i], options))
                return Usage();
        }
        else if (argument.starts_with("-") || !options.script.empty())
            return Usage();
        else
            options.script = argument;
    }
    if (options.assets.empty() || options.script.empty())
        return Usage();
    // The sound's own reasons (a file it cannot open, a device that fails)
    // reach the user only through the log.
    ke::InitToolLogger("keaudio");
    try
    {
        return Run(options);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "keaudio: %s\n", error.what());
        return kHostFailed;
    }
}
