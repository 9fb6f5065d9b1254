#pragma once

// The kevk layer's stateless helpers: the Vulkan loader and its entry points,
// the conversions from the engine's enumerations and pixel formats to Vulkan
// values and back, and the names of Vulkan values for log lines.
//
// Loading: InitVulkanLib opens "libvulkan.so.1" (never unloaded) and resolves
// the loader-level entry points; LoadVulkanInstanceFunctionPointers fills the
// instance groups (KevkVulkan.h) for the API version and the enabled
// extensions. The first entry point of a loaded group that resolves to null
// ends the load with the error "[Vulkan] Failed to query function pointer
// for <name>"; a missing library logs "[Vulkan] Failed to load
// libvulkan.so.1", a library without the lookup export "[Vulkan]
// vkGetInstanceProcAddr not found".
//
// Conversions answer 0x7FFFFFFF (MAX_ENUM) for an engine value outside their
// table, VK_FORMAT_UNDEFINED where a format is asked for; the names answer ""
// for values they do not know. The barrier conversions never give an empty
// stage mask: OR over the bits of a combined state, TOP_OF_PIPE where a
// source has no stage, BOTTOM_OF_PIPE where a destination has none.
//
// Name lists: enabled layer and extension lists are sorted byte-wise, free of
// duplicates, and point into the caller's strings.

#include "Core/Image/PixelFormat.h"
#include "Graphics/Enums.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke::graphics::kevk
{
using NameList = std::vector<const char*>;

// Binary search in a sorted list.
bool ContainsName(const NameList& sorted, const char* name);
// Inserts at the sorted place unless present.
void InsertName(NameList& sorted, const char* name);

bool InitVulkanLib();
bool LoadVulkanInstanceFunctionPointers(VkInstance instance, uint32_t apiVersion,
                                        const NameList& enabledInstanceExtensions);

// Vertex-input locations of one shader data type and the byte offset of
// each location.
uint32_t GetDataTypeLocationCount(GfxVertexComponentFormat type);
uint32_t GetDataTypeLocationOffset(GfxVertexComponentFormat type, uint32_t location);

VkFormat PixelFormatToVkFormat(PixelFormat format);
PixelFormat VkFormatToPixelFormat(VkFormat format);
VkImageAspectFlags VkFormatToImageAspect(VkFormat format);
VkBlendFactor BlendFactorToVkBlendFactor(BlendFactor factor);
VkBlendOp BlendOpToVkBlendOp(BlendOp op);
VkCullModeFlags CullModeToVkCullMode(CullMode mode);
VkFrontFace FrontFaceWindingToVkFrontFace(GfxFrontFaceWinding winding);
VkCompareOp CompareFuncToVkCompareOp(CompareFunc func);
VkStencilOp StencilOpToVkStencilOp(StencilOp op);
VkPolygonMode PolygonModeToVkPolygonMode(PolygonMode mode);
VkPrimitiveTopology PrimitiveTopologyToVkPrimitiveTopology(PrimitiveTopology topology);
VkBorderColor SamplerBorderColorToVkBorderColor(SamplerBorderColor color);
VkSamplerAddressMode TextureWrapToVkSamplerAddressMode(TextureWrap wrap);
VkFormat DataTypeToVkFormat(GfxVertexComponentFormat type);

// Stages of a state as barrier source (isSource) or destination; the
// shader-stage mask stands for "every shader stage of the device".
VkPipelineStageFlags ResourceStateToVkPipelineStage(uint32_t state, bool isSource, VkPipelineStageFlags shaderStages);
VkAccessFlags ResourceStateToVkAccessFlags(uint32_t state);
VkImageLayout ResourceStateToVkImageLayout(uint32_t state);

const char* VkResultToString(VkResult result);
const char* VkFormatToString(VkFormat format);
const char* VkColorSpaceToString(VkColorSpaceKHR space);
const char* VkPhysicalDeviceTypeToString(VkPhysicalDeviceType type);
const char* VkCompositeAlphaFlagBitToString(VkCompositeAlphaFlagBitsKHR bit);
std::string VkCompositeAlphaFlagsToString(VkCompositeAlphaFlagsKHR flags);
std::string VkShaderStageFlagsToString(VkShaderStageFlags flags);

// "[ a, b ]" lists of log lines.
std::string ToString(const std::vector<VkExtensionProperties>& properties);
std::string ToString(const std::vector<VkLayerProperties>& properties);
std::string ToString(const NameList& names);
} // namespace ke::graphics::kevk
