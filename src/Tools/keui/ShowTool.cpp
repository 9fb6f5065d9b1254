// keui show: the UI manager over a data folder, as the client starts it:
// Init (fonts, atlas, the window files of DIR/Sdk/NewUI), the named windows
// (or the start-up ones) shown, then frames of Update and BuildRenderList.
// Each frame prints every visible window's triangle and draw counts and
// the layout of its frames; with --png the last frame is drawn into a
// picture, with --save the windows are saved into another folder.

#include "Tools/keui/Keui.h"
#include "Tools/keui/UIPicture.h"

#include "Core/Asset/Assets.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Tools/Common/ToolAdapter.h"
#include "UI/UI.h"
#include "UI/UIMeshPresenter.h"
#include "UI/Window.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace ke::keui
{
namespace
{
using namespace graphics;
namespace fs = std::filesystem;

void PrintFrames(const ui::UIFrame& frame, int depth)
{
    if (!frame.IsVisible())
        return;
    const char* text = frame.text && !frame.text->text.empty() ? frame.text->text.c_str() : "";
    std::printf("  %*sframe posPx %g,%g sizePx %g,%g rect %g,%g,%g,%g%s%s%s\n", depth * 2, "", frame.posPx.x,
                frame.posPx.y, frame.sizePx.x, frame.sizePx.y, frame.rect[0], frame.rect[1], frame.rect[2],
                frame.rect[3], *text ? " text \"" : "", text, *text ? "\"" : "");
    for (const ui::UIFrame* child : frame.children)
        PrintFrames(*child, depth + 1);
}

int ShowWith(const CommandLine& commandLine, const AdapterDesc& desc, const fs::path& data, int32_t width,
             int32_t height)
{
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    Assets::AddSource(PathToUtf8(data), kAppDataSource, false, false, true, true);
    // The UI materials come with the program's built-in assets, unless the
    // data folder is a program's own.
    std::error_code error;
    if (!fs::is_directory(data / "Sdk/Assets", error))
    {
        const fs::path shipped = fs::read_symlink("/proc/self/exe", error).parent_path() / "Data/Sdk/Assets";
        Assets::AddSource(PathToUtf8(shipped), "built-in assets", false, false, true, true);
    }
    int status = 0;
    {
        ui::UI ui(nullptr);
        ui.Init(data);
        ui.SetDisplayScale(commandLine.GetOptionFloat("scale", 1));
        const auto& positional = commandLine.GetPositionalArguments();
        if (positional.size() > 1)
            for (size_t i = 1; i < positional.size(); ++i)
            {
                if (ui::Window* window = ui.FindWindowByName(positional[i]))
                    ui.OpenWindow(window, false, true);
                else
                {
                    std::fprintf(stderr, "keui: no window named '%s'\n", positional[i].c_str());
                    status = 1;
                }
            }
        else
            ui.ShowStartupWindows();
        ui::UIMeshPresenter presenter;
        const int frames = static_cast<int>(commandLine.GetOptionUInt64("frames", 2));
        const TVector2<float> screen{static_cast<float>(width), static_cast<float>(height)};
        for (int f = 1; f <= frames; ++f)
        {
            ui.Update(screen);
            presenter.SetDrawLists(ui.BuildRenderList());
            std::printf("frame %d: scale %.4f\n", f, ui.mScale);
            for (const ui::Window* window : ui.mZOrder)
            {
                if (!window->IsVisible())
                    continue;
                std::printf("window \"%s\": triangles %llu draws %llu%s\n", window->mName.c_str(),
                            static_cast<unsigned long long>(window->mFrameTriangles),
                            static_cast<unsigned long long>(window->mDrawCount), window->mDirtyAny ? " redraw" : "");
                PrintFrames(window->mFrame, 0);
            }
        }
        if (const std::string* output = commandLine.FindOption("png"))
            if (!SaveUIPicture(*renderer, presenter, width, height, *output))
                status = 1;
        if (const std::string* save = commandLine.FindOption("save"))
        {
            ui.mUIFolder = Utf8ToGenericPath(*save);
            if (!ui.SaveUI())
                status = 1;
        }
    }
    // The textures and shaders that the assets made go before the renderer.
    asset::detail::ResetDatabase();
    renderer::ReleaseLoadedEffectShaders();
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace

int Show(const CommandLine& commandLine)
{
    const std::string* data = commandLine.FindOption("data");
    const std::string* size = commandLine.FindOption("size");
    int32_t width = 0;
    int32_t height = 0;
    if (!data || !size || !ParseSize(*size, width, height))
    {
        std::fputs("keui: show needs --data DIR and --size WxH\n", stderr);
        return 2;
    }
    AdapterDesc desc;
    ToolAdapter adapter("keui");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    return ShowWith(commandLine, desc, Utf8ToGenericPath(*data), width, height);
}
} // namespace ke::keui
