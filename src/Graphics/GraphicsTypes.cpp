/*
 * Connects the graphics enumerations and StencilParams to the KEType registry. For StencilParams
 * it supplies a set of callbacks on untyped pointers, which let the registry create, copy, destroy
 * and serialize a value without knowing its class. For enumerations, one function maps a type id
 * to the registration of that enumeration's names and values. RegisterGraphicsTypes drives both,
 * once per process, by walking a list of ids and then registering StencilParams. Names and numbers
 * given as pairs repeat those in Enums.h and must be kept equal to them.
 */
#include "Graphics/GraphicsTypes.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Enums.h"
#include "Graphics/Resources.h"

#include <memory>
#include <mutex>
#include <utility>

namespace ke::graphics
{
namespace
{
// Ownership of the new object passes to the caller through out, and it has to come back to
// DestroyStencil. Whatever out held before is overwritten, not freed.
void CreateStencil(void*& out)
{
    out = new StencilParams{};
}

// The cast restores the real type, because deleting through a void pointer is undefined and would
// run no destructor. Null is accepted, as delete ignores it.
void DestroyStencil(void* object)
{
    delete static_cast<StencilParams*>(object);
}

// Makes a separate object with the copy constructor and, like CreateStencil, leaves it to the
// caller. The source is dereferenced, so it must be a StencilParams and not null.
void CopyStencil(void*& out, const void* source)
{
    out = new StencilParams(*static_cast<const StencilParams*>(source));
}

// Writes through the object's own SaveToXFile, the counterpart of LoadFromXFile in LoadStencil; a
// change to the stored fields has to be made in both.
void SaveStencil(const void* object, XFile& file)
{
    static_cast<const StencilParams*>(object)->SaveToXFile(file);
}

// Produces a new object instead of filling an existing one, so out needs no valid value on entry
// and an object it pointed to is not released.
void LoadStencil(void*& out, XFile& file)
{
    // The unique_ptr owns the object while the file is read. If reading throws, the object is
    // freed and out keeps its old value; release hands it over only after loading has returned.
    auto value = std::make_unique<StencilParams>();
    value->LoadFromXFile(file);
    out = value.release();
}

// Unlike LoadStencil this works in place: the object must already exist, and it is passed as
// mutable because XSer is called on the caller's own value.
void XSerStencil(XNode& node, void* object)
{
    static_cast<StencilParams*>(object)->XSer(node);
}
} // namespace

// Registers the type first and then fills in the record it gets back. The callbacks take and
// return void pointers, so the compiler cannot notice one that belongs to another type; each must
// cast to StencilParams.
void RegisterStencilParamsType()
{
    KETypeInfo* info = KETypeRegister<StencilParams>(StencilParams::kTypeTag, 0);
    info->Create = &CreateStencil;
    info->Destroy = &DestroyStencil;
    info->Copy = &CopyStencil;
    info->XFileSave = &SaveStencil;
    info->XFileLoad = &LoadStencil;
    info->XSer = &XSerStencil;
}

// Unlike the lookups in Enums.cpp, this asks the registry, so the text is the one given in the
// TextureType case of RegisterGraphicsEnum, such as Texture2D for 3. The result is a reference,
// not a copy for the caller to own.
const std::string& TextureTypeToString(TextureType type)
{
    return KETypeEnumValueName(CoreTypeId::TextureType, static_cast<int64_t>(type));
}

// Registers the one enumeration that belongs to the id. The result tells only whether the id has a
// case here; what the registration itself did is not reported. A new enumeration needs a case here
// and its id in kGraphicsEnumIds, or RegisterGraphicsTypes will not reach it.
bool RegisterGraphicsEnum(KEType id)
{
    switch (id)
    {
    // The arguments after the id are pairs of name and value. The numbers are plain literals, not
    // enumerators, so the compiler does not compare them with Enums.h.
    case CoreTypeId::ResourceUsage:
        KETypeRegisterEnum<ResourceUsage>(CoreTypeId::ResourceUsage, "Static", 0, "Dynamic", 1, "Stream", 2);
        return true;
    case CoreTypeId::PrimitiveTopology:
        KETypeRegisterEnum<PrimitiveTopology>(CoreTypeId::PrimitiveTopology, "Points", 0, "LineStrip", 1, "Lines", 2,
                                              "TriangleStrip", 3, "TriangleFan", 4, "Triangles", 5);
        return true;
    case CoreTypeId::BlendFactor:
        KETypeRegisterEnum<BlendFactor>(
            CoreTypeId::BlendFactor, "Zero", 0, "One", 1, "SrcColor", 2, "OneMinusSrcColor", 3, "DstColor", 4,
            "OneMinusDstColor", 5, "SrcAlpha", 6, "OneMinusSrcAlpha", 7, "DstAlpha", 8, "OneMinusDstAlpha", 9,
            "ConstantColor", 10, "OneMinusConstantColor", 11, "ConstantAlpha", 12, "OneMinusConstantAlpha", 13,
            "SrcAlphaSaturate", 14, "Src1Color", 15, "OneMinusSrc1Color", 16, "Src1Alpha", 17, "OneMinusSrc1Alpha", 18);
        return true;
    case CoreTypeId::BlendOp:
        KETypeRegisterEnum<BlendOp>(CoreTypeId::BlendOp, "Add", 0, "Subtract", 1, "ReverseSubtract", 2, "Min", 3, "Max",
                                    4);
        return true;
    case CoreTypeId::PolygonMode:
        KETypeRegisterEnum<PolygonMode>(CoreTypeId::PolygonMode, "Fill", 0, "Line", 1, "Point", 2);
        return true;
    case CoreTypeId::CullMode:
        KETypeRegisterEnum<CullMode>(CoreTypeId::CullMode, "None", 0, "Front", 1, "Back", 2, "FrontAndBack", 3);
        return true;
    case CoreTypeId::TextureWrap:
        KETypeRegisterEnum<TextureWrap>(CoreTypeId::TextureWrap, "ClampToEdge", 0, "ClampToBorder", 1, "Repeat", 2,
                                        "MirroredRepeat", 3);
        return true;
    case CoreTypeId::TextureFiltering:
        KETypeRegisterEnum<TextureFiltering>(CoreTypeId::TextureFiltering, "None", 0, "Linear", 1, "Bilinear", 2,
                                             "Trilinear", 3, "Anisotropic", 4);
        return true;
    case CoreTypeId::CompareFunc:
        KETypeRegisterEnum<CompareFunc>(CoreTypeId::CompareFunc, "Never", 0, "Less", 1, "Equal", 2, "Lequal", 3,
                                        "Greater", 4, "Notequal", 5, "Gequal", 6, "Always", 7);
        return true;
    case CoreTypeId::StencilOp:
        KETypeRegisterEnum<StencilOp>(CoreTypeId::StencilOp, "Keep", 0, "Zero", 1, "Replace", 2, "Increment", 3,
                                      "IncrementWrap", 4, "Decrement", 5, "DecrementWrap", 6, "Invert", 7);
        return true;
    case CoreTypeId::SamplerBorderColor:
        KETypeRegisterEnum<SamplerBorderColor>(CoreTypeId::SamplerBorderColor, "BlackTransparentFloat", 0,
                                               "BlackTransparentInt", 1, "BlackOpaqueFloat", 2, "BlackOpaqueInt", 3,
                                               "WhiteOpaqueFloat", 4, "WhiteOpaqueInt", 5);
        return true;
    // Count is registered as an ordinary value name too, so 13 has a name in the registry although
    // ShaderStageToString answers MAX_ENUM for it.
    case CoreTypeId::ShaderType:
        KETypeRegisterEnum<ShaderType>(CoreTypeId::ShaderType, "Unknown", 0, "Vertex", 1, "TesselationControl", 2,
                                       "TesselationEvaluation", 3, "Geometry", 4, "Fragment", 5, "Compute", 6, "RayGen",
                                       7, "AnyHit", 8, "ClosestHit", 9, "Miss", 10, "Intersection", 11, "Callable", 12,
                                       "Count", 13);
        return true;
    // Only single bits are listed, so a combination such as 8 | 16 = 24 has no entry of its own.
    // DepthAndStencil is a bit by itself, 4, and does not contain Depth, 2.
    case CoreTypeId::RTAttachmentFlags:
        KETypeRegisterEnum<RTAttachmentFlags>(CoreTypeId::RTAttachmentFlags, "Depth", 2, "DepthAndStencil", 4, "Color0",
                                              8, "Color1", 16, "Color2", 32, "Color3", 64);
        return true;
    case CoreTypeId::AdapterType:
        KETypeRegisterEnum<AdapterType>(CoreTypeId::AdapterType, "Unknown", 0, "Null", 1, "D3D", 2, "GL", 3, "Vulkan",
                                        4);
        return true;
    case CoreTypeId::VSyncMode:
        KETypeRegisterEnum<VSyncMode>(CoreTypeId::VSyncMode, "Default", 0, "Enabled", 1, "Disabled", 2, "Adaptive", 3);
        return true;
    case CoreTypeId::DepthBufferMode:
        KETypeRegisterEnum<DepthBufferMode>(CoreTypeId::DepthBufferMode, "None", 0, "DepthOnly", 1, "DepthAndStencil",
                                            2);
        return true;
    // TextureTypeToString takes its texts from this list.
    case CoreTypeId::TextureType:
        KETypeRegisterEnum<TextureType>(CoreTypeId::TextureType, "Unknown", 0, "Texture1D", 1, "Texture1DArray", 2,
                                        "Texture2D", 3, "Texture2DArray", 4, "Texture3D", 5, "TextureCube", 6,
                                        "TextureCubeArray", 7);
        return true;
    // BaseVertexBaseInstance is a separate bit, 4, and not the combination of BaseVertex and
    // BaseInstance, which would be 3.
    case CoreTypeId::DrawingCommandsFlags:
        KETypeRegisterEnum<DrawingCommandsFlags>(CoreTypeId::DrawingCommandsFlags, "BaseVertex", 1, "BaseInstance", 2,
                                                 "BaseVertexBaseInstance", 4, "MultiBaseVertex", 8, "MultiBaseInstance",
                                                 16, "MultiBaseVertexBaseInstance", 32);
        return true;
    case CoreTypeId::GfxUpdateFrequency:
        KETypeRegisterEnum<GfxUpdateFrequency>(CoreTypeId::GfxUpdateFrequency, "Once", 0, "Frame", 1, "ObjectFrame", 2,
                                               "ObjectDraw", 3);
        return true;
    // The values have a gap at 2, so they must be written out; a registration by count would give
    // CpuToGpu the wrong number.
    case CoreTypeId::GfxResourceMemoryUsage:
        KETypeRegisterEnum<GfxResourceMemoryUsage>(CoreTypeId::GfxResourceMemoryUsage, "Unknown", 0, "GpuOnly", 1,
                                                   "CpuToGpu", 3, "GpuToCpu", 4);
        return true;
    // Unknown, 0, and Undefined, 1, are different states: the first has no bit set, the second is
    // a bit like the rest. The names lack the ResourceState prefix that ResourceStateToString puts
    // before them.
    case CoreTypeId::GfxResourceState:
        KETypeRegisterEnum<GfxResourceState>(CoreTypeId::GfxResourceState, "Unknown", 0, "Undefined", 1, "VertexBuffer",
                                             2, "ConstantBuffer", 4, "IndexBuffer", 8, "SBTBuffer", 16, "RenderTarget",
                                             32, "UnorderedAccess", 64, "DepthWrite", 128, "DepthRead", 256,
                                             "ShaderResource", 512, "IndirectArgument", 2048, "CopyDest", 4096,
                                             "CopySource", 8192, "AccelerationStructure", 65536, "Present", 131072);
        return true;
    case CoreTypeId::GfxResourceStateTransitionMode:
        KETypeRegisterEnum<GfxResourceStateTransitionMode>(CoreTypeId::GfxResourceStateTransitionMode, "None", 0,
                                                           "Transition", 1, "Verify", 2);
        return true;
    case CoreTypeId::GfxFrontFaceWinding:
        KETypeRegisterEnum<GfxFrontFaceWinding>(CoreTypeId::GfxFrontFaceWinding, "Clockwise", 0, "CounterClockwise", 1);
        return true;
    case CoreTypeId::GfxRTAttachmentLoadOp:
        KETypeRegisterEnum<GfxRTAttachmentLoadOp>(CoreTypeId::GfxRTAttachmentLoadOp, "Load", 0, "Clear", 1, "DontCare",
                                                  2);
        return true;
    case CoreTypeId::GfxRTAttachmentStoreOp:
        KETypeRegisterEnum<GfxRTAttachmentStoreOp>(CoreTypeId::GfxRTAttachmentStoreOp, "Store", 0, "DontCare", 1);
        return true;
    case CoreTypeId::GfxRTAttachmentLayout:
        KETypeRegisterEnum<GfxRTAttachmentLayout>(
            CoreTypeId::GfxRTAttachmentLayout, "Undefined", 0, "General", 1, "ColorAttachmentOptimal", 2,
            "DepthStencilAttachmentOptimal", 3, "DepthStencilReadOnlyOptimal", 4, "ShaderReadOnlyOptimal", 5,
            "TransferSrcOptimal", 6, "TransferDstOptimal", 7, "Preinitialized", 8,
            "DepthReadOnlyStencilAttachmentOptimal", 9, "DepthAttachmentStencilReadOnlyOptimal", 10, "PresentSrc", 11,
            "SharedPresentSrc", 12, "ShadingRateOptimal", 13, "FragmentDensityMapOptimal", 14);
        return true;
    // This enumeration runs from 0 to 23 without gaps, so a count and a name function replace the
    // written pairs. The names come from the table in Enums.cpp and need no second list here.
    case CoreTypeId::GfxVertexComponent:
        KETypeRegisterCountingEnum<GfxVertexComponent>(CoreTypeId::GfxVertexComponent, kVertexComponentCount,
                                                       &VertexComponentToString);
        return true;
    // With 51 values, sharing the table behind DataTypeToString keeps the registered names and the
    // lookup from drifting apart. A new format changes the count, that table and the arithmetic of
    // ShapeOf, but not this case.
    case CoreTypeId::GfxVertexComponentFormat:
        KETypeRegisterCountingEnum<GfxVertexComponentFormat>(CoreTypeId::GfxVertexComponentFormat,
                                                             kVertexComponentFormatCount, &DataTypeToString);
        return true;
    // The last four values have explicit numbers in Enums.h, 39 to 42, which continue the run
    // directly after DoubleMat4x4, 38. That keeps the range dense, as a registration by count
    // needs.
    case CoreTypeId::GfxShaderResourceType:
        KETypeRegisterCountingEnum<GfxShaderResourceType>(CoreTypeId::GfxShaderResourceType, kShaderResourceTypeCount,
                                                          &ShaderResourceTypeToString);
        return true;
    case CoreTypeId::GfxRTXShaderGroupType:
        KETypeRegisterEnum<GfxRTXShaderGroupType>(CoreTypeId::GfxRTXShaderGroupType, "General", 0, "TrianglesHitGroup",
                                                  1, "ProceduralHitGroup", 2);
        return true;
    case CoreTypeId::GfxIAccelerationStructureType:
        KETypeRegisterEnum<GfxIAccelerationStructureType>(CoreTypeId::GfxIAccelerationStructureType, "Unknown", 0,
                                                          "TopLevel", 1, "BottomLevel", 2);
        return true;
    // There is no entry for 0, so a value with no usage bit set has no name in this list.
    case CoreTypeId::GfxIAccelerationStructureUsage:
        KETypeRegisterEnum<GfxIAccelerationStructureUsage>(
            CoreTypeId::GfxIAccelerationStructureUsage, "UsageAllowUpdateBIT", 1, "UsageAllowCompactionBIT", 2,
            "UsagePreferFastTraceBIT", 4, "UsagePreferFastBuildBIT", 8, "UsageLowMemoryBIT", 16);
        return true;
    case CoreTypeId::GfxIBufferType:
        KETypeRegisterEnum<GfxIBufferType>(CoreTypeId::GfxIBufferType, "Unknown", 0, "Vertex", 1, "Index", 2,
                                           "Constant", 3, "Storage", 4, "ShaderBindingTable", 5, "Auto", 6);
        return true;
    // The list ends with the bit 131072; ImmutableStorage, 0x40000, is deliberately not among the
    // names, as Enums.h states.
    case CoreTypeId::GfxIBufferUsage:
        KETypeRegisterEnum<GfxIBufferUsage>(
            CoreTypeId::GfxIBufferUsage, "UsageTransferSrcBIT", 1, "UsageTransferDstBIT", 2,
            "UsageUniformTexelBufferBIT", 4, "UsageStorageTexelBufferBIT", 8, "UsageUniformBufferBIT", 16,
            "UsageStorageBufferBIT", 32, "UsageIndexBufferBIT", 64, "UsageVertexBufferBIT", 128,
            "UsageIndirectBufferBIT", 256, "UsageConditionalRenderingBIT", 512, "UsageRayTracingBIT", 1024,
            "UsageShaderDeviceAddressBIT", 131072);
        return true;
    case CoreTypeId::GfxIPipelineType:
        KETypeRegisterEnum<GfxIPipelineType>(CoreTypeId::GfxIPipelineType, "Unknown", 0, "Graphics", 1, "Compute", 2,
                                             "RayTracing", 3);
        return true;
    case CoreTypeId::GfxITextureUsage:
        KETypeRegisterEnum<GfxITextureUsage>(CoreTypeId::GfxITextureUsage, "UsageTransferSrcBIT", 1,
                                             "UsageTransferDstBIT", 2, "UsageSampledBIT", 4, "UsageStorageBIT", 8,
                                             "UsageColorAttachmentBIT", 16, "UsageDepthStencilAttachmentBIT", 32,
                                             "UsageTransientAttachmentBIT", 64, "UsageInputAttachmentBIT", 128,
                                             "UsageShadingRateImageBIT", 256, "UsageFragmentDensityMapBIT", 512);
        return true;
    // An id of some other type is an ordinary answer, not an error: nothing is registered and the
    // caller learns it from false.
    default:
        return false;
    }
}

// May be called repeatedly and from several threads. Later calls do nothing, and a call made
// during the first one waits until it has finished, so the registrations are complete whenever
// this returns normally.
void RegisterGraphicsTypes()
{
    static std::once_flag once;
    // If the body throws, call_once leaves the flag unset and passes the exception on; the next
    // call then starts again from the first id.
    std::call_once(once, [] {
        // The result of RegisterGraphicsEnum is dropped, so an id in the list without a case is
        // passed over in silence.
        for (const KEType id : kGraphicsEnumIds)
            RegisterGraphicsEnum(id);
        RegisterStencilParamsType();
    });
}
} // namespace ke::graphics
