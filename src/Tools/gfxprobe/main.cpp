// gfxprobe: one frame of a test scene through a graphics back end.
//
//   gfxprobe [--render-device GL|Vulkan|Null] [--render-device-dbglvl N]
//            [--render-device-vsyncmode MODE] [--render-device-refreshrate HZ]
//            [--render-device-preferred-device NAME] [--rtx]
//            --scene transfer|quad|compute [--screenshot FILE.png]
//
// The graphics options are the program's own (read as the client reads
// them, with the platform defaults of a run with a window). It opens a
// 256 x 256 OpenGL window, makes the adapter, draws the scene (Scenes.h),
// reads the back buffer with ReadSwapChainImage before Present and writes
// it as a PNG, top row first. The quad scene prints three probes:
// "probe (x, y): r g b a" in the PNG's coordinates; from debug level 3 the
// adapter's published limits follow start-up ("Renderer/Limits/Max Vertex
// Attribs = 16"). The log goes to stdout. Two frames are drawn and the
// second is read, so that a trace replay has sized its window by then.
// The compute scene prints the squares it read back on one line. Vulkan's
// swap-chain read comes top row first; its rows are turned over before the
// probes and the PNG, so both back ends' pictures compare directly.
// Exit status 0 on success, 1 when a step failed, 2 for bad arguments.

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/LogSetup.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/WindowSystem.h"
#include "Graphics/GraphicsTypes.h"
#include "Studio/App/EnumText.h"
#include "Studio/App/GLWindowGlue.h"
#include "Studio/App/GraphicsOptions.h"
#include "Tools/gfxprobe/Scenes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace ke;

constexpr int kSize = 256;

std::string ReadShader()
{
    std::ifstream file(KE_GRAPHICS_TEST_SHADER);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

graphics::GraphicsOptions ReadOptions(const CommandLine& commandLine, graphics::AdapterType& type)
{
    type = graphics::AdapterType::GL;
    if (commandLine.HasOption("render-device"))
        studio::KETypeStringToEnum(type, commandLine.GetOption("render-device", std::string()));
    const studio::PlatformGraphicsOptions platform;
    studio::GraphicsOptions options = platform.defaults;
    const std::string key = std::string("Linux_").append(studio::KETypeEnumName(type));
    if (const auto found = platform.byPlatform.find(key); found != platform.byPlatform.end())
        options = found->second;
    if (commandLine.HasOption("rtx"))
        options.enableRTX = true;
    options.debugLevel =
        static_cast<uint8_t>(commandLine.GetOptionUInt("render-device-dbglvl", options.debugLevel) & 0xff);
    if (commandLine.HasOption("render-device-preferred-device"))
        options.preferredDevice = commandLine.GetOption("render-device-preferred-device", std::string());
    if (commandLine.HasOption("render-device-vsyncmode"))
    {
        auto mode = static_cast<graphics::VSyncMode>(options.vsyncMode);
        studio::KETypeStringToEnum(mode, commandLine.GetOption("render-device-vsyncmode", std::string()));
        options.vsyncMode = static_cast<int32_t>(mode);
    }
    options.refreshRateHint = static_cast<int32_t>(
        commandLine.GetOptionUInt("render-device-refreshrate", static_cast<uint32_t>(options.refreshRateHint)));
    return options.ToAdapterDesc(type).options;
}

bool WriteScreenshot(graphics::IAdapter& adapter, const std::string& path, bool probes)
{
    std::vector<uint8_t> bottomUp(kSize * kSize * 4);
    const graphics::Rect rect{0, 0, kSize, kSize};
    if (!adapter.ReadSwapChainImage(&rect, PixelFormat::RGBA8888, bottomUp.data()))
        return false;
    if (adapter.GetType() == graphics::AdapterType::Vulkan)
        for (int y = 0; y < kSize / 2; ++y)
            std::swap_ranges(bottomUp.begin() + y * kSize * 4, bottomUp.begin() + (y + 1) * kSize * 4,
                             bottomUp.begin() + (kSize - 1 - y) * kSize * 4);
    if (probes)
        for (const auto& [x, y] : {std::pair{64, 64}, std::pair{136, 56}, std::pair{152, 56}})
        {
            const uint8_t* p = &bottomUp[static_cast<size_t>(((kSize - 1 - y) * kSize + x) * 4)];
            std::printf("probe (%d, %d): %d %d %d %d\n", x, y, p[0], p[1], p[2], p[3]);
        }
    if (path.empty())
        return true;
    // The image's last row in memory becomes the file's first.
    const Image image({kSize, kSize}, bottomUp.data(), bottomUp.size(), PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    if (!image.SaveAsPNG(0, 0, png))
        return false;
    return FileStream::WriteFile(FilePath(path), png.data(), png.size());
}

int Run(const CommandLine& commandLine)
{
    const std::string scene = commandLine.GetOption("scene", std::string());
    if (scene != "transfer" && scene != "quad" && scene != "compute")
    {
        std::fputs("gfxprobe: --scene transfer|quad|compute [--screenshot FILE.png] and the graphics options\n",
                   stderr);
        return 2;
    }
    graphics::AdapterType type = graphics::AdapterType::GL;
    graphics::AdapterDesc desc;
    desc.options = ReadOptions(commandLine, type);
    desc.type = type;

    std::string error;
    if (!StartWindowSystem(false, error))
    {
        std::fprintf(stderr, "gfxprobe: no window system: %s\n", error.c_str());
        return 1;
    }
    studio::SetGLWindowAttributes(desc.options);
    studio::RegisterGLWindowContext();
    int status = 1;
    {
        SystemWindow window("gfxprobe", false, type == graphics::AdapterType::GL, {kSize, kSize});
        void* display = nullptr;
        unsigned long native = 0;
        if (window.GetSDLWindow() && window.GetNativeWindowParams(display, native))
        {
            desc.window = &window;
            desc.nativeWindow = reinterpret_cast<void*>(native);
            desc.nativeInstance = display;
            graphics::AdapterPtr adapter = graphics::CreateAdapter(desc);
            if (adapter && desc.options.debugLevel >= 3)
                for (const auto& [name, value] : KELog::Get().GetValuesWithPrefix("Renderer/Limits/"))
                    std::printf("%s = %d\n", name.c_str(), static_cast<int>(value));
            if (adapter)
            {
                // Two frames, the second one read: a trace replay sizes its
                // window during the first.
                const std::string shader = ReadShader();
                bool ok = true;
                if (scene == "compute")
                {
                    std::vector<uint32_t> squares;
                    ok = gfxprobe::RunCompute(*adapter, shader, squares);
                    for (size_t i = 0; ok && i < squares.size(); ++i)
                        std::printf(i + 1 < squares.size() ? "%u " : "%u\n", squares[i]);
                }
                else
                {
                    for (int frame = 0; frame < 2 && ok; ++frame)
                    {
                        ok = scene == "transfer" ? gfxprobe::DrawTransfer(*adapter)
                                                 : gfxprobe::DrawQuad(*adapter, shader);
                        if (ok && frame == 1)
                            ok = WriteScreenshot(*adapter, commandLine.GetOption("screenshot", std::string()),
                                                 scene == "quad");
                        ok = ok && adapter->Present(nullptr);
                    }
                }
                status = ok ? 0 : 1;
            }
        }
    }
    StopWindowSystem();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    std::string arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        arguments.append(i > 1 ? " " : "");
        if (argument.find_first_of(" \t") == std::string::npos)
            arguments.append(argument);
        else
            arguments.append("'").append(argument).append("'");
    }
    RegisterCoreTypes();
    graphics::RegisterGraphicsTypes();
    InitLogger("gfxprobe", CoreMessageLevel::Info, true, CoreMessageLevel::Info);
    const CommandLine commandLine(arguments, argv[0]);
    const int status = Run(commandLine);
    ShutdownLogger();
    std::fflush(stdout);
    return status;
}
