// keui's shared drawing of the UI into a picture.

#include "Tools/keui/UIPicture.h"

#include "Core/Misc/StringUtils.h"
#include "Graphics/Adapter.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Tools/Common/ToolPicture.h"
#include "UI/UIMeshPresenter.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ke::keui
{
using namespace graphics;

// Writes width before it looks at the height, so a false result can leave the outputs changed.
// "64x48" gives 64 and 48.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height)
{
    const std::vector<std::string> parts = SplitString(text, "x");
    if (parts.size() != 2)
        return false;
    char* end = nullptr;
    width = static_cast<int32_t>(std::strtol(parts[0].c_str(), &end, 10));
    // strtol stops at the first character it cannot use, so a terminator at that place proves the
    // whole part was a number; "64q" is refused.
    if (parts[0].empty() || *end != '\0' || width <= 0)
        return false;
    height = static_cast<int32_t>(std::strtol(parts[1].c_str(), &end, 10));
    return !parts[1].empty() && *end == '\0' && height > 0;
}

bool SaveUIPicture(renderer::Renderer& renderer, ui::UIMeshPresenter& presenter, int32_t width, int32_t height,
                   const std::string& path)
{
    const auto target = renderer.CreateRenderTarget("keui picture", 3, width, height, 1, {PixelFormat::RGBA8888});
    if (!target)
    {
        std::fputs("keui: no render target\n", stderr);
        return false;
    }
    IRenderTarget* layer = target->layerTargets[0].Get();
    // The size goes both to the renderer's current context and, below, to the adapter.
    renderer.contextStack.back()[0].SetViewport({0, 0, width, height});
    renderer.SetRenderTarget(layer);
    ViewportState viewport;
    viewport.viewport = {0, 0, width, height};
    renderer.adapter->SetViewport(&viewport);
    renderer.adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Color0), &kUIBackground,
                                        GfxResourceStateTransitionMode::Transition);
    presenter.Draw();
    // The target is unbound and the adapter flushed before the texture is read, so the saved
    // pixels hold the finished drawing.
    renderer.SetRenderTarget(nullptr);
    renderer.adapter->Flush(true);
    ITexture* color = layer->GetAttachment(Bits(RTAttachmentFlags::Color0));
    const bool saved = color && SaveTexturePicture(*renderer.adapter, color, width, height, path, true);
    if (!saved)
        std::fputs("keui: the picture could not be saved\n", stderr);
    // A failed save passes through here too, so the target is removed either way, after the
    // pipeline states tied to its layer.
    renderer.ReleasePipelineStates(layer);
    renderer.RemoveRenderTarget(target);
    return saved;
}
} // namespace ke::keui
