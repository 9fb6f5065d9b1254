#pragma once

// An off-screen layered surface: one texture per attachment (at most one
// depth attachment and at most four colour attachments, all of one size and
// layer count) and one adapter render target per layer, each binding that
// layer of every attachment. The cascaded shadow map is one: a depth format
// and one layer per cascade.
//
// Create (the renderer passes texture type Texture2DArray) makes the textures
// through Renderer::CreateITexture ("{name} Depth Attachment" with
// UsageDepthStencilAttachmentBIT, "{name} Color Attachment" with
// UsageColorAttachmentBIT, depth 1, one mip level) and then the layer
// targets. Formats Depth16, Depth24 and Depth32 give the attachment "Depth",
// Depth24Stencil8 and Depth32Stencil8X24 "DepthAndStencil", every other
// format the next colour attachment Color0..Color3.
//
// Failures, each leaving nothing made:
// - a second depth format: warning "More than 1 depth attachment {} provided,
//   ignoring ..." (the format's name); the format is skipped;
// - more than four colour formats: error "Render target {} asks for {}
//   colour attachments, at most 4 are possible" and null;
// - a texture not made: "Failed to create depth attachment for render target
//   {}" or "Failed to create attachment for render target {}", null;
// - a layer target not made: "Failed to create render target resource for
//   the layer #{} of the render target {}", null.
//
// Main dispatcher thread only.

#include "Core/Image/PixelFormat.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::renderer
{
class Renderer;

class RenderTarget
{
public:
    static constexpr size_t kMaxColorAttachments = 4;

    static std::shared_ptr<RenderTarget> Create(Renderer& renderer, std::string name, uint32_t textureType,
                                                uint32_t width, uint32_t height, uint32_t layerCount,
                                                const std::vector<PixelFormat>& formats);

    // Clears every layer target (RTAttachmentFlags bits, one ClearValue per
    // cleared attachment as the adapter takes them).
    void ClearAllLayers(uint64_t clearFlags, const graphics::ClearValue* clearValues);

    std::string name;
    std::vector<graphics::RefPtr<graphics::IRenderTarget>> layerTargets;
    uint32_t width = 0;
    uint32_t height = 0;

private:
    Renderer* renderer = nullptr;
};
} // namespace ke::renderer
