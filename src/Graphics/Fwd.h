#pragma once

// Forward declarations of the graphics adapter layer, for headers that only
// name its types.

namespace ke::graphics
{
class IAdapter;
class IRenderContext;
class Resource;
class IShader;
class ISampler;
class IPipeline;
class ITexture;
class IBuffer;
class IAccelerationStructure;
class IRenderTarget;
template <typename T>
class RefPtr;

// Defined by the renderer's layer: the interface through which a back end
// asks, at draw time, for every uniform the bound shaders declare, and the
// renderer's per-frame counter record. The null back end asks for nothing
// and counts nothing.
class IShaderConstantProvider;
struct FrameStatistics;
} // namespace ke::graphics
