#pragma once

// The ray-traced objects and what they share.
//
// RayTracedImage holds what a trace needs (the bottom- and top-level
// acceleration structures of one instance, the ray-tracing pipeline state of
// a ray generation, a miss and a closest-hit shader, the shader binding
// table and the storage texture the rays write) and makes them in that
// order; the first step that fails ends the set-up, with the text the owner
// logs under its own name. TraceAndCopy traces the whole storage texture
// and copies it unscaled into the Color0 attachment of the render target
// bound at that moment, at (0, destinationY), clipped to the attachment: a
// target smaller than the image gets only what fits, and nothing when the
// copy lies wholly outside. While any resource is missing the trace and the
// copy are skipped, with one error line per object. A shader that does not
// load leaves an empty entry in the pipeline's list, so no pipeline, and no
// shader binding table, is made from it.
//
// RTXTriangle ("RTXTriangle", "rtx_triangle_material") puts one triangle,
// (1, 1, 0), (-1, 1, 0), (0, -1, 0) with indices 0, 1, 2 in "VB_RTXTriangle",
// through that path: the shaders "Studio/Shaders/triangle.rgen", ".rmiss"
// and ".rchit" trace it into the 200 x 200 "RTX storage texture", copied to
// y 100..300 of the main target. Its Render also draws the triangle
// rasterised with the material. Without ray tracing on the adapter it
// makes no ray-tracing resource and logs nothing. It answers the shaders'
// "topLevelAS", "image", the block "cam" and "cam.viewInverse" /
// "cam.projInverse" (the current view's camera matrix and inverse
// projection).
//
// Main dispatcher thread only.

#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/PipelineStateObject.h"
#include "Renderer/RenderObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::renderer
{
class Context;
}

namespace ke::studio
{
// Whether the renderer's adapter has ray tracing switched on.
bool RayTracingEnabled();
// The renderer's view being drawn (a default one when there is none).
const renderer::Context& CurrentViewContext();
// Writes the matrix's 64 bytes for the shader.
void WriteMatrix(const TMatrix4<float>& matrix, void* dst);

struct RayTracingNames
{
    const char* bottomLevel;
    const char* topLevel;
    std::array<const char*, 3> shaders; // ray generation, miss, closest hit
    const char* storageTexture;
};

class RayTracedImage
{
public:
    RayTracedImage(std::string pipelineName, uint32_t imageWidth, uint32_t imageHeight);

    // The set-up over one geometry per index and vertex stream (in pairs).
    // Null when everything was made, else the error text of the failed step.
    const char* Build(const std::vector<const graphics::VertexStream*>& indexStreams,
                      const std::vector<const graphics::VertexStream*>& vertexStreams, const RayTracingNames& names);
    // Whether every resource of a trace exists.
    bool IsReady() const;
    // Traces and copies, or logs once for `owner` that it cannot.
    void TraceAndCopy(graphics::IShaderConstantProvider& provider, uint32_t destinationY, const std::string& owner);

    const uint32_t width;
    const uint32_t height;
    std::unique_ptr<renderer::RayTracingPipelineStateObject> pipeline;
    graphics::RefPtr<graphics::IAccelerationStructure> bottomLevel;
    graphics::RefPtr<graphics::IAccelerationStructure> topLevel;
    graphics::RefPtr<graphics::IBuffer> shaderBindingTable;
    graphics::RefPtr<graphics::ITexture> storageTexture;

private:
    bool m_toldMissing = false;
};

class RTXTriangle : public renderer::RenderObject, public graphics::IShaderConstantProvider
{
public:
    static constexpr uint32_t kImageSide = 200;
    static constexpr uint32_t kDestinationY = 100;

    RTXTriangle();
    ~RTXTriangle() override;

    // The viewport is left as it is.
    bool UpdateViewport(uint64_t) override { return true; }
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return &vertexBuffer.view; }

    bool QueryShaderConstant(const graphics::ShaderConstantRecord& uniform, graphics::GfxShaderResourceType type,
                             uint32_t count, bool& skip, void* dst) override;
    bool QueryConstantBuffer(uint32_t, uint32_t, graphics::GfxUpdateFrequency, bool&, graphics::IBuffer*&,
                             uint32_t&) override
    {
        return false;
    }

    renderer::VertexBuffer vertexBuffer;
    RayTracedImage rayTracing;
};
} // namespace ke::studio
