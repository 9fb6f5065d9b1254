#pragma once

// Vulkan pipelines: the common part (reflection of the shaders, one
// descriptor set layout per set number up to the highest reflected one, a
// pipeline layout without push constants), the compute pipeline, the
// graphics pipeline (vertex input matched to the reflected attributes by
// usage, fixed-function state baked, viewport and scissor dynamic, built for
// the render pass of one target) and the ray-tracing pipeline with its
// shader groups and shader-binding-table offsets.
//
// Creation is all or nothing: a failing step logs its error and the
// half-made pipeline is destroyed. Ray-tracing pipelines need ray tracing
// enabled ("rtx"); without it creation fails with one error line and no
// ray-tracing entry point is called. A graphics pipeline without a vertex
// shader fails with "[Vulkan] Graphics pipeline '{name}' has no vertex
// shader" before the device sees it; so does a compute pipeline of another
// stage's shader ("[Vulkan] Compute pipeline '{name}' needs a Compute shader,
// not the {stage} shader '{shader}'") and a pipeline whose shaders use a set
// number the device cannot bind ("[Vulkan] Pipeline '{name}' uses descriptor
// set {n}; the device binds sets 0 to {last}") or more descriptors of a kind
// than the device allows ("... uses {n} {kind} in stage {stage}; the device
// allows {limit}", or "in all its stages" for a pipeline layout's total).
// Every vertex stream gets one binding description at its own binding
// number, used by the shader or not.
//
// Destruction queues the layouts and the pipeline on the deferred-release
// queue. Made and destroyed on the thread that drives the adapter; a finished
// pipeline is read-only.

#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorPoolCache.h"
#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <vector>

namespace ke::graphics
{
class AdapterVk;
class ShaderVk;

class PipelineVk : public IPipeline
{
public:
    ~PipelineVk() override;
    const PipelineDesc* GetDesc() const override { return &m_desc; }

    bool CreateDescriptorSetLayouts(const char* name);
    bool CreatePipelineLayout(const char* name);

    VkPipeline GetPipeline() const { return m_pipeline; }
    VkPipelineLayout GetPipelineLayout() const { return m_pipelineLayout; }
    const std::vector<VkDescriptorSetLayout>& GetDescriptorSetLayouts() const { return m_setLayouts; }
    // The descriptors of one set of each layout, by type.
    const kevk::DescriptorCounts& GetDescriptorCounts() const { return m_descriptorCounts; }
    VkPipelineBindPoint GetBindPoint() const { return m_bindPoint; }
    const kevk::ShaderReflectionData& GetReflection() const { return m_reflection; }
    // A graphics pipeline that draws every instance of a draw alike: no
    // stream advances per instance and no stage reads the instance or
    // primitive index or works across a subgroup. Repeated draws of it may
    // then be recorded as one draw of their instances.
    bool DrawsInstancesAlike() const { return m_instancesAlike; }

protected:
    PipelineVk(AdapterVk* adapter, GfxIPipelineType type, const void* desc, VkPipelineBindPoint bindPoint,
               const char* name);
    // False, after an error line, for shaders that use more descriptors of
    // a kind than the device allows in one stage or in a pipeline layout.
    bool FitsDescriptorLimits(const char* name) const;
    uint64_t Alignment() const;

    AdapterVk* m_vk;
    PipelineDesc m_desc;
    std::vector<VkDescriptorSetLayout> m_setLayouts;
    kevk::DescriptorCounts m_descriptorCounts;
    VkPipelineLayout m_pipelineLayout = VK_NULL_HANDLE;
    VkPipeline m_pipeline = VK_NULL_HANDLE;
    kevk::ShaderReflectionData m_reflection;
    VkPipelineBindPoint m_bindPoint;
    bool m_instancesAlike = false;
};

class ComputePipelineVk final : public PipelineVk
{
public:
    ComputePipelineVk(AdapterVk* adapter, const ComputePipelineDesc& desc, const char* name);
    bool ReflectShaders();
    bool CreatePipeline(const char* name);

private:
    ComputePipelineDesc m_compute;
    RefPtr<IShader> m_shader;
};

class GraphicsPipelineVk final : public PipelineVk
{
public:
    GraphicsPipelineVk(AdapterVk* adapter, const GraphicsPipelineDesc& desc, const char* name);
    bool ReflectShaders();
    bool CreatePipeline(const char* name);

    // The vertex input of the pipeline (filled by CreatePipeline): binding
    // descriptions ordered by binding number, attribute descriptions.
    const std::vector<VkVertexInputBindingDescription>& GetBindings() const { return m_bindings; }
    const std::vector<VkVertexInputAttributeDescription>& GetAttributes() const { return m_attributes; }
    bool BuildVertexInput();

private:
    GraphicsPipelineDesc m_graphics;
    RefPtr<IShader> m_shaders[5];
    RefPtr<IRenderTarget> m_target;
    std::vector<VertexComponentLayout> m_components;
    std::vector<VertexStreamLayout> m_streams;
    std::vector<VkVertexInputBindingDescription> m_bindings;
    std::vector<VkVertexInputAttributeDescription> m_attributes;
};

// The shader groups of a ray-tracing shader list, without a device: stages
// by module (the same module once), general groups for RayGen, Miss and
// Callable, hit groups closed by each ClosestHit (procedural when an
// Intersection shader is pending). Offsets in bytes, ~0 for a kind without
// a group: ray generation, miss, hit, callable.
struct RayTracingGroupLayout
{
    std::vector<uint32_t> stageOfShader; // per shader, ~0 for a skipped one
    size_t stageCount = 0;
    std::vector<VkRayTracingShaderGroupCreateInfoNV> groups;
    uint64_t offsets[4] = {~0ull, ~0ull, ~0ull, ~0ull};
};
RayTracingGroupLayout BuildRayTracingGroups(const ShaderType* types, const uint64_t* modules, size_t count,
                                            uint32_t handleSize);

class RayTracingPipelineVk final : public PipelineVk
{
public:
    RayTracingPipelineVk(AdapterVk* adapter, const RayTracingPipelineDesc& desc, const char* name);
    bool ReflectShaders();
    bool CreatePipeline(const char* name);
    bool GetRayTracingShaderGroupHandles(std::vector<uint8_t>& bytes) const;
    uint32_t GetGroupCount() const { return m_groupCount; }
    const uint64_t* GetOffsets() const { return m_offsets; }

private:
    RayTracingPipelineDesc m_rayTracing;
    std::vector<RefPtr<IShader>> m_shaders;
    uint32_t m_groupCount = 0;
    uint64_t m_offsets[4] = {~0ull, ~0ull, ~0ull, ~0ull};
};

// Whether a SPIR-V module can tell the instances of a draw apart: it reads
// the instance or primitive index, or declares subgroup operations (which may
// gather invocations of several instances). A malformed module can.
bool SpirvTellsInstancesApart(const uint32_t* code, size_t wordCount);

IPipeline* CreateGraphicsPipelineVk(AdapterVk* adapter, const GraphicsPipelineDesc& desc, const char* name);
IPipeline* CreateComputePipelineVk(AdapterVk* adapter, const ComputePipelineDesc& desc, const char* name);
IPipeline* CreateRayTracingPipelineVk(AdapterVk* adapter, const RayTracingPipelineDesc& desc, const char* name);
} // namespace ke::graphics
