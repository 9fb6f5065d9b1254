#pragma once

// The studio's own render targets: the main render target into which the
// 3-D view is drawn when the window's back buffer has no depth buffer (later
// blitted to the window), and the per-channel targets of the render-channel
// debug view. Also the image-based lighting check of start-up.
//
// Main render target "Main Render Target": DepthAndStencil, Color0 and
// Color1 over "Depth Attachment" (Depth24Stencil8 when the adapter supports
// it, else Depth32Stencil8X24), "Color 0 Attachment" (RGBA8888) and "Normal 0
// Attachment" (RGBA16f), all Texture2D of the view's size. A texture that
// cannot be made logs "Failed to create depth attachment", "Failed to create
// color attachment" or "Failed to create normal attachment" and the result is
// null (nothing made is kept).
//
// Channel targets: "Channel Depth Attachment" (Depth24) and "Channel Color 0
// Attachment" (RGBA8888), Texture2DArray with one layer per target, and
// "Channel rendertarget %d" per layer (Depth and Color0).
//
// Prepare, once per view and frame: only with depth-buffer mode None the main
// target is made, resized (in place when the adapter can; otherwise its
// pipeline states are dropped and it is made anew) and bound; with the
// channel view on, the channel targets follow the view size and the entity
// count (count = max(1, entities) + 1, at most the adapter's array layers,
// the last entities left out past it); then every target is cleared (depth
// 1, stencil 0, the given colour).
//
// Main dispatcher thread only, like the renderer.

#include "Core/File/FilePathFwd.h"
#include "Graphics/Objects.h"
#include "Studio/App/EnumText.h"

#include <cstdint>
#include <vector>

namespace ke
{
class CommandLine;
}

namespace ke::renderer
{
class Renderer;
class RenderTarget;
}

namespace ke::studio
{
using RenderTargetPtr = graphics::RefPtr<graphics::IRenderTarget>;

RenderTargetPtr CreateMainRenderTarget(renderer::Renderer& renderer, uint32_t width, uint32_t height);
std::vector<RenderTargetPtr> CreateChannelRenderTargets(renderer::Renderer& renderer, uint32_t width,
                                                        uint32_t height, uint32_t count);

struct RenderTargetFrame
{
    int32_t depthBufferMode = 0; // graphics::DepthBufferMode
    int32_t entityCount = 0;     // entities of the volume renderer
    float clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The cascaded shadow map of the developer render settings, whose depth
    // is cleared with the channel targets; null while shadows are off.
    renderer::RenderTarget* shadowTarget = nullptr;
};

class MainRenderTargets
{
public:
    // `channelView` is the context's channel view mode, updated to the
    // entity count the channel targets were made for.
    void Prepare(renderer::Renderer& renderer, uint32_t width, uint32_t height, const RenderTargetFrame& frame,
                 int32_t& channelView);
    // Drops every target (shutdown, before the renderer goes).
    void Release(renderer::Renderer& renderer);

    RenderTargetPtr main;
    std::vector<RenderTargetPtr> channels;
};

// The kinds of light-probe map of the image-based lighting (1045).
enum class LightprobeMapType : int32_t
{
    None = 0,
    Dome = 1,
    Sphere = 2,
    Cube = 3,
};
template <>
inline KEType KETypeIdOf<LightprobeMapType>()
{
    return 1045;
}

// False after "Cannot enable IBL unknown env image type" (type None) or
// "Cannot enable IBL valid env image path required" (nothing at the image
// path: "env-image-pathname", default the day sky of the application data
// folder; the generated sky "PREDEF:GENERATE_DEFAULT" needs no file); false
// without a line under "no-ibl".
bool CanEnableIBL(const CommandLine& commandLine, const FilePath& appDataPath);
} // namespace ke::studio
