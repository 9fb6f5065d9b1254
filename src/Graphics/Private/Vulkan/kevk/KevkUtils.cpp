/*
 * Loads the Vulkan entry points at run time and translates between the engine's enumerations,
 * Vulkan's values and text. InitVulkanLib has to come first, since it finds vkGetInstanceProcAddr,
 * through which the other pointers are resolved; LoadVulkanInstanceFunctionPointers follows once
 * there is an instance. The pointers are shared state of the namespace and are null until then.
 * The conversions keep no state: they go by tables, ranges and switches, and answer input they do
 * not map with an undefined, zero, maximum or empty value and not with an error.
 */
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include "Core/System/Log.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace ke::graphics::kevk
{
// Each function list is a macro that applies its argument to the names in it, so the same list
// serves to define, reset and resolve the pointers. For vkCreateInstance this gives
// PFN_vkCreateInstance vkCreateInstance = nullptr, a variable with the function's own name, so
// code in this namespace calls it like the function.
#define KEVK_DEFINE_POINTER(name) PFN_##name name = nullptr;
// A function added to one of these lists needs no further change here. A new list needs its line
// here, one in the reset block and one under the right condition in
// LoadVulkanInstanceFunctionPointers.
KEVK_LOADER_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_INSTANCE_1_0_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_INSTANCE_1_1_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_INSTANCE_1_3_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_DEBUG_REPORT_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_DEBUG_UTILS_INSTANCE_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_PROPERTIES2_FUNCTIONS(KEVK_DEFINE_POINTER)
KEVK_SURFACE_FUNCTIONS(KEVK_DEFINE_POINTER)
#undef KEVK_DEFINE_POINTER
#define KEVK_DEFINE_UNTYPED(name) PFN_vkVoidFunction name = nullptr;
KEVK_XLIB_SURFACE_FUNCTIONS(KEVK_DEFINE_UNTYPED)
#undef KEVK_DEFINE_UNTYPED

namespace
{
// Compares the characters and not the pointers, so the same name from two places counts as equal.
// ContainsName and InsertName have to share this order, or the search misses names that were
// inserted.
bool NameLess(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}

// Needs vkGetInstanceProcAddr to be set. A null instance is allowed for the functions Vulkan
// offers before an instance exists. The pointer is written in either case, so after a failure it
// is null and does not keep an earlier value. Its type is deduced, which lets typed and untyped
// pointers go through the same code.
template <typename P>
bool Resolve(VkInstance instance, const char* name, P& pointer)
{
    pointer = reinterpret_cast<P>(vkGetInstanceProcAddr(instance, name));
    if (pointer)
        return true;
    KE_LOG_ERROR("[Vulkan] Failed to query function pointer for {}", name);
    return false;
}
} // namespace

// A binary search: the list must be sorted by NameLess, as InsertName keeps it. In an unsorted
// list a name that is present may not be found.
bool ContainsName(const NameList& sorted, const char* name)
{
    return std::binary_search(sorted.begin(), sorted.end(), name, NameLess);
}

void InsertName(NameList& sorted, const char* name)
{
    // The first name that is not less than the new one is both the place to insert and the only
    // place where an equal name can stand. Adding B to [A, C] gives [A, B, C], and adding it again
    // changes nothing. The list stores the pointer and not the characters, so these have to
    // outlive it.
    auto at = std::lower_bound(sorted.begin(), sorted.end(), name, NameLess);
    if (at == sorted.end() || std::strcmp(*at, name) != 0)
        sorted.insert(at, name);
}

bool InitVulkanLib()
{
    // RTLD_NOW makes missing symbols show up here and not at a later call, and RTLD_LOCAL keeps
    // the library's own symbols out of the global scope. The handle is not closed on success,
    // because the pointers resolved below lead into the library, which has to stay loaded while
    // they are used.
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        KE_LOG_ERROR("[Vulkan] Failed to load libvulkan.so.1");
        return false;
    }
    // This one pointer comes from the library's symbol table; the others are asked for through it.
    vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    if (!vkGetInstanceProcAddr)
    {
        KE_LOG_ERROR("[Vulkan] vkGetInstanceProcAddr not found");
        return false;
    }
    // Only functions that need no instance can be resolved at this point. The chain stops at the
    // first one missing, which Resolve has logged by then, and leaves those after it null.
    return Resolve(nullptr, "vkCreateInstance", vkCreateInstance) &&
           Resolve(nullptr, "vkEnumerateInstanceExtensionProperties", vkEnumerateInstanceExtensionProperties) &&
           Resolve(nullptr, "vkEnumerateInstanceLayerProperties", vkEnumerateInstanceLayerProperties);
}

// Which groups are resolved depends on the API version and on the enabled extensions. The pointers
// of a group left out stay null, so a caller has to know that the version or extension is there
// before using them. The extension list must be sorted, since it is searched with ContainsName. On
// failure the pointers resolved so far stay set and the later ones are null.
bool LoadVulkanInstanceFunctionPointers(VkInstance instance, uint32_t apiVersion,
                                        const NameList& enabledInstanceExtensions)
{
    // Pointers of an earlier instance must not outlive it.
#define KEVK_RESET(name) name = nullptr;
    // The loader functions are left out of this block: they belong to no instance, and
    // vkGetInstanceProcAddr is needed to resolve the rest.
    KEVK_INSTANCE_1_0_FUNCTIONS(KEVK_RESET)
    KEVK_INSTANCE_1_1_FUNCTIONS(KEVK_RESET)
    KEVK_INSTANCE_1_3_FUNCTIONS(KEVK_RESET)
    KEVK_DEBUG_REPORT_FUNCTIONS(KEVK_RESET)
    KEVK_DEBUG_UTILS_INSTANCE_FUNCTIONS(KEVK_RESET)
    KEVK_PROPERTIES2_FUNCTIONS(KEVK_RESET)
    KEVK_SURFACE_FUNCTIONS(KEVK_RESET)
    KEVK_XLIB_SURFACE_FUNCTIONS(KEVK_RESET)
#undef KEVK_RESET
#define KEVK_RESOLVE(name)                                                                                        \
    if (!Resolve(instance, #name, name))                                                                          \
        return false;
    if (apiVersion >= VK_MAKE_VERSION(1, 0, 0))
    {
        // Each name expands to a test with a return of its own, so the first function that cannot
        // be found ends the whole method with false.
        KEVK_INSTANCE_1_0_FUNCTIONS(KEVK_RESOLVE)
    }
    // VK_MAKE_VERSION puts the major number in the highest bits, then the minor and the patch, so
    // versions compare as plain numbers: 1.1.0 is 4198400, 1.2.0 is 4202496 and 1.3.0 is 4206592.
    // A 1.2 instance therefore gets the 1.0 and 1.1 groups but not the 1.3 group.
    if (apiVersion >= VK_MAKE_VERSION(1, 1, 0))
    {
        KEVK_INSTANCE_1_1_FUNCTIONS(KEVK_RESOLVE)
    }
    if (apiVersion >= VK_MAKE_VERSION(1, 3, 0))
    {
        KEVK_INSTANCE_1_3_FUNCTIONS(KEVK_RESOLVE)
    }
    // From here on the enabled extensions decide. The functions of an extension that was not
    // enabled may well come back null, which Resolve would report as a failure, so they are not
    // asked for.
    if (ContainsName(enabledInstanceExtensions, "VK_EXT_debug_report"))
    {
        KEVK_DEBUG_REPORT_FUNCTIONS(KEVK_RESOLVE)
    }
    if (ContainsName(enabledInstanceExtensions, "VK_EXT_debug_utils"))
    {
        KEVK_DEBUG_UTILS_INSTANCE_FUNCTIONS(KEVK_RESOLVE)
    }
    if (ContainsName(enabledInstanceExtensions, "VK_KHR_get_physical_device_properties2"))
    {
        KEVK_PROPERTIES2_FUNCTIONS(KEVK_RESOLVE)
    }
    if (ContainsName(enabledInstanceExtensions, "VK_KHR_surface"))
    {
        KEVK_SURFACE_FUNCTIONS(KEVK_RESOLVE)
    }
    if (ContainsName(enabledInstanceExtensions, "VK_KHR_xlib_surface"))
    {
        // These pointers have the general type PFN_vkVoidFunction, because the real types need the
        // Xlib headers. They have to be cast to the real signature before a call.
        KEVK_XLIB_SURFACE_FUNCTIONS(KEVK_RESOLVE)
    }
#undef KEVK_RESOLVE
    return true;
}

namespace
{
using F = GfxVertexComponentFormat;

// Rows and columns of a matrix type, 0 for the others.
bool MatrixShape(F type, uint32_t& columns, uint32_t& rows, bool& isDouble)
{
    // Counts on the nine matrix types of each family having consecutive values, starting with 2x2.
    // For any other type it returns false and leaves the outputs untouched, which is why the
    // callers set them to 0 first.
    const uint32_t v = static_cast<uint32_t>(type);
    const uint32_t floatFirst = static_cast<uint32_t>(F::FloatMat2x2);
    const uint32_t doubleFirst = static_cast<uint32_t>(F::DoubleMat2x2);
    uint32_t index = 0;
    if (v >= floatFirst && v < floatFirst + 9)
    {
        index = v - floatFirst;
        isDouble = false;
    }
    else if (v >= doubleFirst && v < doubleFirst + 9)
    {
        index = v - doubleFirst;
        isDouble = true;
    }
    else
        return false;
    // Within a family the rows run fastest. Index 0 gives 2 columns of 2 rows, index 5 gives 2 + 5
    // / 3 = 3 columns of 2 + 5 % 3 = 4 rows, and index 8 gives 4 columns of 4 rows. Reordering the
    // enumeration would break this without a compile error.
    columns = 2 + index / 3;
    rows = 2 + index % 3;
    return true;
}
} // namespace

uint32_t GetDataTypeLocationCount(GfxVertexComponentFormat type)
{
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool isDouble = false;
    // Unknown and values past the last format take no location at all, so a loop over the
    // locations does nothing for them.
    if (type == F::Unknown || static_cast<uint32_t>(type) >= kVertexComponentFormatCount)
        return 0;
    // A vertex input location holds up to 16 bytes and each matrix column starts a new one. Float
    // columns fit, being at most 4 * 4 = 16 bytes, and so do double columns of two rows. Double
    // columns of three or four rows take 24 or 32 bytes and need two locations each: 3 columns of
    // 4 doubles take 6.
    if (MatrixShape(type, columns, rows, isDouble))
        return !isDouble || rows == 2 ? columns : 2 * columns;
    if (type == F::DoubleVec3 || type == F::DoubleVec4)
        return 2;
    return 1;
}

// Gives the byte offset of one location within a tightly packed value of the type. A location past
// the type's count gives 0, the same answer as for the first location, so callers have to stay
// below GetDataTypeLocationCount.
uint32_t GetDataTypeLocationOffset(GfxVertexComponentFormat type, uint32_t location)
{
    if (location >= GetDataTypeLocationCount(type))
        return 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool isDouble = false;
    if (MatrixShape(type, columns, rows, isDouble))
    {
        // A float column is 4 * rows bytes long: in a matrix with 4 rows, location 2 starts at 2 *
        // 4 * 4 = 32.
        if (!isDouble)
            return location * 4 * rows;
        if (rows == 2)
            return location * 8 * rows;
        // Two locations share a column here: the even one starts it and the odd one lies 16 bytes
        // further on. With 3 rows a column has 24 bytes, so location 3 is the second half of
        // column 1 and starts at 24 + 16 = 40.
        return (location / 2) * 8 * rows + (location % 2) * 16;
    }
    return location * 16; // DoubleVec3 and DoubleVec4: 0 and 16
}

VkFormat PixelFormatToVkFormat(PixelFormat format)
{
    // Indexed by the value of PixelFormat, so the entries have to stay in the order of that
    // enumeration. The numbers are VkFormat values, whose names stand in VkFormatToString: entry 1
    // is 23, VK_FORMAT_R8G8B8_UNORM. An entry of 0 is VK_FORMAT_UNDEFINED, for a pixel format
    // without a counterpart here.
    static constexpr int32_t kTable[] = {
        0,   23,  37,  4,   6,   2,   58,  30,  44,  29,  43,  124, 125, 126, 129, 130, 9,   16, 88, 95, 100, 106, 109,
        76,  90,  97,  131, 133, 135, 137, 0,   0,   0,   0,   147, 149, 151, 1000054001, 1000054000, 1000054001,
        1000054000, 14, 75, 99, 13, 74, 98};
    // Catches an entry lost or added by mistake, but not two entries that changed places.
    static_assert(std::size(kTable) == 47);
    const auto index = static_cast<uint32_t>(format);
    // The cast to unsigned turns a negative value into a very large one, so this one comparison
    // covers both ends of the range.
    return index < std::size(kTable) ? static_cast<VkFormat>(kTable[index]) : VK_FORMAT_UNDEFINED;
}

// Several Vulkan formats can lead to one pixel format, so converting back need not give the format
// that went in. SwapChain uses this to describe its images: the preferred VK_FORMAT_B8G8R8A8_UNORM
// is 44 and gives BGRA8888.
PixelFormat VkFormatToPixelFormat(VkFormat format)
{
    using P = PixelFormat;
    const int32_t v = format;
    // Each of these four ranges takes in the UNORM, SNORM, USCALED, SSCALED, UINT and SINT
    // variants of one channel layout, six consecutive values. The sRGB variant that follows is not
    // part of it: 29 comes right after 28 and has its own case below, as has 43 after 42.
    if (v >= 23 && v <= 28)
        return P::RGB888;
    if (v >= 30 && v <= 35)
        return P::BGR888;
    if (v >= 37 && v <= 42)
        return P::RGBA8888;
    if (v >= 44 && v <= 49)
        return P::BGRA8888;
    // The values are VkFormat numbers, named in VkFormatToString. A format with neither a range
    // nor a case gives Unknown, so callers have to be ready for that answer.
    switch (v)
    {
    case 2: return P::RGBA4444;
    case 4: return P::RGB565;
    case 6: return P::RGBA5551;
    case 13: return P::UInt8;
    case 14: return P::Int8;
    case 29: return P::SRGB888;
    case 43: return P::SRGB888A8;
    case 58: return P::RGB10A2;
    case 74: return P::UInt16;
    case 75: return P::Int16;
    case 76: return P::R16f;
    case 84: return P::RGB16U;
    case 90: return P::RGB16f;
    case 91: return P::RGBA16U;
    case 97: return P::RGBA16f;
    case 98: return P::UInt32;
    case 99: return P::Int32;
    case 100: return P::R32f;
    case 106: return P::RGB32f;
    case 109: return P::RGBA32f;
    case 124: return P::Depth16;
    case 125: return P::Depth24;
    case 126: return P::Depth32;
    case 129: return P::Depth24Stencil8;
    case 130: return P::Depth32Stencil8X24;
    case 131: return P::DXT1;
    case 133: return P::DXT1_with_ALPHA;
    case 135: return P::DXT3;
    case 137: return P::DXT5;
    case 147: return P::ETC2_RGB;
    case 149: return P::ETC2_RGBA_PUNCHTHROUGH_ALPHA;
    case 151: return P::ETC2_RGBA;
    default: return P::Unknown;
    }
}

// The aspect says which parts of an image a view, copy or barrier addresses. Combined formats give
// depth and stencil together, so a caller that needs only one of them has to mask the result.
VkImageAspectFlags VkFormatToImageAspect(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_UNDEFINED: return 0;
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    // Whatever is not listed above counts as colour, block-compressed formats included. A new
    // depth or stencil format therefore needs a case of its own.
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

namespace
{
// The value that Vulkan's enumerations reserve as their MAX_ENUM. It names no real setting, so
// input out of range stays recognisable and does not pass for a valid choice.
constexpr uint32_t kMaxEnum = 0x7FFFFFFF;

// Values below `count` pass through unchanged.
template <typename V, typename E>
V PassThrough(E value, uint32_t count)
{
    // Correct only where the engine's enumeration has the same numbering as Vulkan's; where the
    // order differs, Lookup is used with a table. Negative values become large ones through the
    // cast and so also give the maximum.
    const auto v = static_cast<uint32_t>(value);
    return static_cast<V>(v < count ? v : kMaxEnum);
}

template <typename V, typename E, size_t N>
V Lookup(E value, const uint32_t (&table)[N])
{
    // The table's length is taken from the array itself, so the bound follows when an entry is
    // added.
    const auto v = static_cast<uint32_t>(value);
    return static_cast<V>(v < N ? table[v] : kMaxEnum);
}
} // namespace

VkBlendFactor BlendFactorToVkBlendFactor(BlendFactor factor)
{
    // 19 covers Vulkan's factors from ZERO to ONE_MINUS_SRC1_ALPHA, so 18 is the last value that
    // passes through.
    return PassThrough<VkBlendFactor>(factor, 19);
}
VkBlendOp BlendOpToVkBlendOp(BlendOp op)
{
    // 5 covers the core operations from ADD to MAX; the advanced operations of extensions have far
    // larger values and are not reached.
    return PassThrough<VkBlendOp>(op, 5);
}
VkCullModeFlags CullModeToVkCullMode(CullMode mode)
{
    // The result is a bit mask: 1 is front, 2 is back and 3 is both, so the four values from 0 to
    // 3 are all the combinations.
    return PassThrough<VkCullModeFlags>(mode, 4);
}
VkFrontFace FrontFaceWindingToVkFrontFace(GfxFrontFaceWinding winding)
{
    // Spelled with Vulkan's names because the order is the reverse of Vulkan's, where
    // counter-clockwise is 0 and clockwise is 1.
    static constexpr uint32_t kTable[] = {VK_FRONT_FACE_CLOCKWISE, VK_FRONT_FACE_COUNTER_CLOCKWISE};
    return Lookup<VkFrontFace>(winding, kTable);
}
VkCompareOp CompareFuncToVkCompareOp(CompareFunc func)
{
    // 8 covers the comparisons from NEVER, which is 0, to ALWAYS, which is 7.
    return PassThrough<VkCompareOp>(func, 8);
}
VkStencilOp StencilOpToVkStencilOp(StencilOp op)
{
    // The first four operations agree with Vulkan's numbers and the rest are in another order:
    // engine value 4 becomes 6, increment and wrap; 5 becomes 4, decrement and clamp; 6 becomes 7,
    // decrement and wrap; 7 becomes 5, invert.
    static constexpr uint32_t kTable[] = {0, 1, 2, 3, 6, 4, 7, 5};
    return Lookup<VkStencilOp>(op, kTable);
}
VkPolygonMode PolygonModeToVkPolygonMode(PolygonMode mode)
{
    // 3 covers FILL, LINE and POINT.
    return PassThrough<VkPolygonMode>(mode, 3);
}
VkPrimitiveTopology PrimitiveTopologyToVkPrimitiveTopology(PrimitiveTopology topology)
{
    // In Vulkan's numbers the entries are point list, line strip, line list, triangle strip,
    // triangle fan and triangle list. Engine value 5 thus gives 3, the triangle list; the
    // adjacency and patch topologies are not reached.
    static constexpr uint32_t kTable[] = {0, 2, 1, 4, 5, 3};
    return Lookup<VkPrimitiveTopology>(topology, kTable);
}
VkBorderColor SamplerBorderColorToVkBorderColor(SamplerBorderColor color)
{
    // 6 covers the fixed border colours, float and integer; the custom colours of extensions lie
    // beyond.
    return PassThrough<VkBorderColor>(color, 6);
}
VkSamplerAddressMode TextureWrapToVkSamplerAddressMode(TextureWrap wrap)
{
    // In Vulkan's numbers the entries are clamp to edge, clamp to border, repeat and mirrored
    // repeat, so engine value 2 gives 0, repeat.
    static constexpr uint32_t kTable[] = {2, 3, 0, 1};
    return Lookup<VkSamplerAddressMode>(wrap, kTable);
}

VkFormat DataTypeToVkFormat(GfxVertexComponentFormat type)
{
    // Per component type, the formats of 1 to 4 components.
    static constexpr int32_t kSint8[] = {14, 21, 28, 42};
    // The index is the number of components less one: 75, 82, 89 and 96 are R16, R16G16, R16G16B16
    // and R16G16B16A16, all SINT.
    static constexpr int32_t kSint16[] = {75, 82, 89, 96};
    static constexpr int32_t kSint32[] = {99, 102, 105, 108};
    static constexpr int32_t kUint8[] = {13, 20, 27, 41};
    static constexpr int32_t kUint16[] = {74, 81, 88, 95};
    static constexpr int32_t kUint32[] = {98, 101, 104, 107};
    static constexpr int32_t kFloat[] = {100, 103, 106, 109};
    static constexpr int32_t kDouble[] = {112, 115, 118, 121};
    const auto v = static_cast<uint32_t>(type);
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool isDouble = false;
    // A matrix is fed to the shader column by column, so the answer is the format of one column. A
    // float matrix with 4 rows gives kFloat[3], which is 109, VK_FORMAT_R32G32B32A32_SFLOAT,
    // whatever its number of columns. The offset of each column comes from
    // GetDataTypeLocationOffset.
    if (MatrixShape(type, columns, rows, isDouble))
        return static_cast<VkFormat>((isDouble ? kDouble : kFloat)[rows - 1]);
    // Each entry names the one-component type of a group. The types with 2, 3 and 4 components
    // have to follow it directly in the enumeration.
    const struct
    {
        F first;
        const int32_t* formats;
    } groups[] = {{F::Int8, kSint8},   {F::Int16, kSint16},   {F::Int32, kSint32}, {F::UInt8, kUint8},
                  {F::UInt16, kUint16}, {F::UInt32, kUint32}, {F::Float, kFloat},  {F::Double, kDouble}};
    for (const auto& group : groups)
    {
        const auto first = static_cast<uint32_t>(group.first);
        // For the third type of the Float group v - first is 2, which picks 106, the
        // three-component format. A type in no group ends the loop and gives VK_FORMAT_UNDEFINED.
        if (v >= first && v < first + 4)
            return static_cast<VkFormat>(group.formats[v - first]);
    }
    return VK_FORMAT_UNDEFINED;
}

namespace
{
// Answers for a single state bit; ResourceStateToVkPipelineStage joins the answers. isSource tells
// whether the stages are those to wait for, before a barrier, or those that wait, after it. Only
// Undefined and Present depend on it.
VkPipelineStageFlags OneStateStages(uint32_t bit, bool isSource, VkPipelineStageFlags shaderStages)
{
    using S = GfxResourceState;
    switch (static_cast<S>(bit))
    {
    // As a source, undefined contents have no earlier work to wait for, so nothing is added and
    // the stages of other bits stand alone. If no other bit adds a stage, the caller's fallback
    // supplies one.
    case S::Undefined: return isSource ? 0 : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    case S::VertexBuffer:
    case S::IndexBuffer: return VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
    case S::ConstantBuffer:
    case S::UnorderedAccess:
    // The state does not tell which shaders use the resource, so the graphics stages come from the
    // caller; compute is added in every case.
    case S::ShaderResource: return shaderStages | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    case S::SBTBuffer: return VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV;
    case S::RenderTarget: return VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    case S::DepthWrite:
    // Depth and stencil may be tested before or after the fragment shader, depending on the
    // pipeline, so a barrier has to cover both stages.
    case S::DepthRead: return VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    case S::IndirectArgument: return VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
    case S::CopyDest:
    case S::CopySource: return VK_PIPELINE_STAGE_TRANSFER_BIT;
    case S::AccelerationStructure: return VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_NV;
    // Presentation is done outside the pipeline and is ordered by semaphores, so the barrier
    // itself needs no real stage to wait for or to hold back.
    case S::Present: return isSource ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    default: return 0;
    }
}
} // namespace

VkPipelineStageFlags ResourceStateToVkPipelineStage(uint32_t state, bool isSource, VkPipelineStageFlags shaderStages)
{
    VkPipelineStageFlags stages = 0;
    // Walks through the 18 bits from 1 to 0x20000. A state with VertexBuffer and CopyDest set
    // gives the vertex input and transfer stages together. A state bit above 0x20000 would be
    // passed over until this limit and the one in ResourceStateToVkAccessFlags are raised.
    for (uint32_t bit = 1; bit <= 0x20000; bit <<= 1)
        if (state & bit)
            stages |= OneStateStages(bit, isSource, shaderStages);
    // The classic Vulkan barrier call does not accept an empty stage mask unless a later feature
    // allows it. Top of pipe as source and bottom of pipe as destination fill the place without
    // making anything wait.
    if (stages == 0)
        stages = isSource ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    return stages;
}

VkAccessFlags ResourceStateToVkAccessFlags(uint32_t state)
{
    using S = GfxResourceState;
    VkAccessFlags access = 0;
    for (uint32_t bit = 1; bit <= 0x20000; bit <<= 1)
    {
        // Bits without a case below, Undefined among them, add no access, so a state of 0 gives an
        // empty mask: there is nothing to make available or visible.
        if (!(state & bit))
            continue;
        switch (static_cast<S>(bit))
        {
        case S::VertexBuffer: access |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT; break;
        case S::ConstantBuffer: access |= VK_ACCESS_UNIFORM_READ_BIT; break;
        case S::IndexBuffer: access |= VK_ACCESS_INDEX_READ_BIT; break;
        case S::SBTBuffer: access |= VK_ACCESS_SHADER_READ_BIT; break;
        case S::RenderTarget:
            // Read goes with write because blending and loading the former contents read the
            // attachment.
            access |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            break;
        case S::UnorderedAccess: access |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT; break;
        case S::DepthWrite:
            // The depth test reads the buffer that it may then write, so a writable depth state
            // needs both.
            access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            break;
        case S::DepthRead: access |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT; break;
        case S::ShaderResource: access |= VK_ACCESS_SHADER_READ_BIT; break;
        case S::IndirectArgument: access |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT; break;
        case S::CopyDest: access |= VK_ACCESS_TRANSFER_WRITE_BIT; break;
        case S::CopySource: access |= VK_ACCESS_TRANSFER_READ_BIT; break;
        case S::AccelerationStructure:
            access |= VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_NV | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_NV;
            break;
        case S::Present: access |= VK_ACCESS_MEMORY_READ_BIT; break;
        default: break;
        }
    }
    return access;
}

VkImageLayout ResourceStateToVkImageLayout(uint32_t state)
{
    using S = GfxResourceState;
    // Takes the state as a whole and not bit by bit, because an image has one layout at a time. A
    // combination such as ShaderResource with CopySource matches no case and gives UNDEFINED,
    // which as the old layout of a barrier allows the contents to be discarded. Callers should
    // therefore pass a single state.
    switch (static_cast<S>(state))
    {
    case S::RenderTarget: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case S::UnorderedAccess: return VK_IMAGE_LAYOUT_GENERAL;
    case S::DepthWrite: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case S::DepthRead: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case S::ShaderResource: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case S::CopyDest: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case S::CopySource: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case S::Present: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// Turns an enumerator into a case that returns its own spelling, so the name and the text cannot
// drift apart. The strings are literals: the caller neither frees them nor has to copy them.
#define KEVK_NAME(value)                                                                                          \
    case value: return #value;

const char* VkResultToString(VkResult result)
{
    switch (result)
    {
        // Two names for the same value would be a duplicate case and not compile, so only one
        // spelling of an aliased code can be listed. A code not listed gives an empty string and
        // not null, which can go straight into a log line.
        KEVK_NAME(VK_SUCCESS)
        KEVK_NAME(VK_NOT_READY)
        KEVK_NAME(VK_TIMEOUT)
        KEVK_NAME(VK_EVENT_SET)
        KEVK_NAME(VK_EVENT_RESET)
        KEVK_NAME(VK_INCOMPLETE)
        KEVK_NAME(VK_SUBOPTIMAL_KHR)
        KEVK_NAME(VK_ERROR_OUT_OF_HOST_MEMORY)
        KEVK_NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY)
        KEVK_NAME(VK_ERROR_INITIALIZATION_FAILED)
        KEVK_NAME(VK_ERROR_DEVICE_LOST)
        KEVK_NAME(VK_ERROR_MEMORY_MAP_FAILED)
        KEVK_NAME(VK_ERROR_LAYER_NOT_PRESENT)
        KEVK_NAME(VK_ERROR_EXTENSION_NOT_PRESENT)
        KEVK_NAME(VK_ERROR_FEATURE_NOT_PRESENT)
        KEVK_NAME(VK_ERROR_INCOMPATIBLE_DRIVER)
        KEVK_NAME(VK_ERROR_TOO_MANY_OBJECTS)
        KEVK_NAME(VK_ERROR_FORMAT_NOT_SUPPORTED)
        KEVK_NAME(VK_ERROR_FRAGMENTED_POOL)
        KEVK_NAME(VK_ERROR_SURFACE_LOST_KHR)
        KEVK_NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
        KEVK_NAME(VK_ERROR_OUT_OF_DATE_KHR)
        KEVK_NAME(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)
        KEVK_NAME(VK_ERROR_VALIDATION_FAILED_EXT)
        KEVK_NAME(VK_ERROR_INVALID_SHADER_NV)
        KEVK_NAME(VK_ERROR_OUT_OF_POOL_MEMORY)
        KEVK_NAME(VK_ERROR_INVALID_EXTERNAL_HANDLE)
        KEVK_NAME(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT)
        KEVK_NAME(VK_ERROR_FRAGMENTATION_EXT)
        KEVK_NAME(VK_ERROR_NOT_PERMITTED_EXT)
        KEVK_NAME(VK_ERROR_INVALID_DEVICE_ADDRESS_EXT)
        KEVK_NAME(VK_RESULT_MAX_ENUM)
    default: return "";
    }
}

const char* VkColorSpaceToString(VkColorSpaceKHR space)
{
    switch (space)
    {
        // The same rule holds here: an unlisted colour space gives an empty string, so the log
        // line of SelectSurfaceFormat then shows a gap and not a number.
        KEVK_NAME(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
        KEVK_NAME(VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_DISPLAY_P3_LINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_DCI_P3_NONLINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_BT709_LINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_BT709_NONLINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_BT2020_LINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_HDR10_ST2084_EXT)
        KEVK_NAME(VK_COLOR_SPACE_DOLBYVISION_EXT)
        KEVK_NAME(VK_COLOR_SPACE_HDR10_HLG_EXT)
        KEVK_NAME(VK_COLOR_SPACE_ADOBERGB_LINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_ADOBERGB_NONLINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_PASS_THROUGH_EXT)
        KEVK_NAME(VK_COLOR_SPACE_EXTENDED_SRGB_NONLINEAR_EXT)
        KEVK_NAME(VK_COLOR_SPACE_MAX_ENUM_KHR)
    default: return "";
    }
}

const char* VkPhysicalDeviceTypeToString(VkPhysicalDeviceType type)
{
    switch (type)
    {
        KEVK_NAME(VK_PHYSICAL_DEVICE_TYPE_OTHER)
        KEVK_NAME(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)
        KEVK_NAME(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
        KEVK_NAME(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU)
        KEVK_NAME(VK_PHYSICAL_DEVICE_TYPE_CPU)
        KEVK_NAME(VK_PHYSICAL_DEVICE_TYPE_MAX_ENUM)
    default: return "";
    }
}

// For exactly one bit. A mask with several bits matches no case and gives an empty string;
// VkCompositeAlphaFlagsToString is the one for masks.
const char* VkCompositeAlphaFlagBitToString(VkCompositeAlphaFlagBitsKHR bit)
{
    switch (bit)
    {
        KEVK_NAME(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
        KEVK_NAME(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR)
        KEVK_NAME(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR)
        KEVK_NAME(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
        KEVK_NAME(VK_COMPOSITE_ALPHA_FLAG_BITS_MAX_ENUM_KHR)
    default: return "";
    }
}
#undef KEVK_NAME

namespace
{
// One row of a table for JoinBits. The bit should be a single one, since JoinBits takes any
// overlap with the flags as a match.
struct BitName
{
    uint32_t bit;
    const char* name;
};

// The names come out in the order of the table and not of the bits. Bits missing from the table
// are dropped without a trace, and flags of 0 give an empty string.
std::string JoinBits(uint32_t flags, const BitName* names, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
    {
        if (!(flags & names[i].bit))
            continue;
        // The separator goes before each name but the first, which is recognised by the text still
        // being empty.
        if (!text.empty())
            text.append(" | ");
        text.append(names[i].name);
    }
    return text;
}
} // namespace

std::string VkCompositeAlphaFlagsToString(VkCompositeAlphaFlagsKHR flags)
{
    // Flags of 5 match the rows 1 and 4 and give VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR |
    // VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR.
    static constexpr BitName kNames[] = {{1, "VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR"},
                                         {2, "VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR"},
                                         {4, "VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR"},
                                         {8, "VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR"}};
    return JoinBits(flags, kNames, std::size(kNames));
}

std::string VkShaderStageFlagsToString(VkShaderStageFlags flags)
{
    // The task and mesh bits stand last although their values are lower, so 0x140 prints the ray
    // generation stage before the task stage. A combined mask is spelled out: 0x1F, all the
    // classic graphics stages, prints five names.
    static constexpr BitName kNames[] = {
        {0x1, "VK_SHADER_STAGE_VERTEX_BIT"},
        {0x2, "VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT"},
        {0x4, "VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT"},
        {0x8, "VK_SHADER_STAGE_GEOMETRY_BIT"},
        {0x10, "VK_SHADER_STAGE_FRAGMENT_BIT"},
        {0x20, "VK_SHADER_STAGE_COMPUTE_BIT"},
        {0x100, "VK_SHADER_STAGE_RAYGEN_BIT_NV"},
        {0x200, "VK_SHADER_STAGE_ANY_HIT_BIT_NV"},
        {0x400, "VK_SHADER_STAGE_CLOSEST_HIT_BIT_NV"},
        {0x800, "VK_SHADER_STAGE_MISS_BIT_NV"},
        {0x1000, "VK_SHADER_STAGE_INTERSECTION_BIT_NV"},
        {0x2000, "VK_SHADER_STAGE_CALLABLE_BIT_NV"},
        {0x40, "VK_SHADER_STAGE_TASK_BIT_NV"},
        {0x80, "VK_SHADER_STAGE_MESH_BIT_NV"},
    };
    return JoinBits(flags, kNames, std::size(kNames));
}

namespace
{
// Entry turns one item into text; brackets and commas are added here, so the overloads of ToString
// share one form. Two items a and b give [ a, b ], and an empty list gives the brackets with two
// spaces between them.
template <typename T, typename F>
std::string ListText(const std::vector<T>& items, F entry)
{
    std::string text = "[ ";
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i)
            text.append(", ");
        text.append(entry(items[i]));
    }
    text.append(" ]");
    return text;
}
} // namespace

std::string ToString(const std::vector<VkExtensionProperties>& properties)
{
    return ListText(properties, [](const VkExtensionProperties& p) {
        // The number of an extension is a plain revision count, so it can be printed as it is.
        return fmt::format("{} (v{})", p.extensionName, p.specVersion);
    });
}

std::string ToString(const std::vector<VkLayerProperties>& properties)
{
    return ListText(properties, [](const VkLayerProperties& p) {
        // The specVersion of a layer is a packed Vulkan version and is printed unpacked by nobody:
        // 1.1.0 shows as 4198400.
        return fmt::format("({}, {}, {}, {})", p.layerName, p.specVersion, p.implementationVersion, p.description);
    });
}

// Keeps the order of the list, which is alphabetical by character code when it was built with
// InsertName.
std::string ToString(const NameList& names)
{
    return ListText(names, [](const char* name) { return std::string(name); });
}

const char* VkFormatToString(VkFormat format)
{
    // Switching on a number lets the cases be plain literals, so they do not depend on the Vulkan
    // headers declaring each format. These texts also serve as the key to the bare numbers in the
    // format tables above.
    switch (static_cast<int64_t>(format))
    {
    case 0: return "VK_FORMAT_UNDEFINED";
    case 1: return "VK_FORMAT_R4G4_UNORM_PACK8";
    case 2: return "VK_FORMAT_R4G4B4A4_UNORM_PACK16";
    case 3: return "VK_FORMAT_B4G4R4A4_UNORM_PACK16";
    case 4: return "VK_FORMAT_R5G6B5_UNORM_PACK16";
    case 5: return "VK_FORMAT_B5G6R5_UNORM_PACK16";
    case 6: return "VK_FORMAT_R5G5B5A1_UNORM_PACK16";
    case 7: return "VK_FORMAT_B5G5R5A1_UNORM_PACK16";
    case 8: return "VK_FORMAT_A1R5G5B5_UNORM_PACK16";
    case 9: return "VK_FORMAT_R8_UNORM";
    case 10: return "VK_FORMAT_R8_SNORM";
    case 11: return "VK_FORMAT_R8_USCALED";
    case 12: return "VK_FORMAT_R8_SSCALED";
    case 13: return "VK_FORMAT_R8_UINT";
    case 14: return "VK_FORMAT_R8_SINT";
    case 15: return "VK_FORMAT_R8_SRGB";
    case 16: return "VK_FORMAT_R8G8_UNORM";
    case 17: return "VK_FORMAT_R8G8_SNORM";
    case 18: return "VK_FORMAT_R8G8_USCALED";
    case 19: return "VK_FORMAT_R8G8_SSCALED";
    case 20: return "VK_FORMAT_R8G8_UINT";
    case 21: return "VK_FORMAT_R8G8_SINT";
    case 22: return "VK_FORMAT_R8G8_SRGB";
    case 23: return "VK_FORMAT_R8G8B8_UNORM";
    case 24: return "VK_FORMAT_R8G8B8_SNORM";
    case 25: return "VK_FORMAT_R8G8B8_USCALED";
    case 26: return "VK_FORMAT_R8G8B8_SSCALED";
    case 27: return "VK_FORMAT_R8G8B8_UINT";
    case 28: return "VK_FORMAT_R8G8B8_SINT";
    case 29: return "VK_FORMAT_R8G8B8_SRGB";
    case 30: return "VK_FORMAT_B8G8R8_UNORM";
    case 31: return "VK_FORMAT_B8G8R8_SNORM";
    case 32: return "VK_FORMAT_B8G8R8_USCALED";
    case 33: return "VK_FORMAT_B8G8R8_SSCALED";
    case 34: return "VK_FORMAT_B8G8R8_UINT";
    case 35: return "VK_FORMAT_B8G8R8_SINT";
    case 36: return "VK_FORMAT_B8G8R8_SRGB";
    case 37: return "VK_FORMAT_R8G8B8A8_UNORM";
    case 38: return "VK_FORMAT_R8G8B8A8_SNORM";
    case 39: return "VK_FORMAT_R8G8B8A8_USCALED";
    case 40: return "VK_FORMAT_R8G8B8A8_SSCALED";
    case 41: return "VK_FORMAT_R8G8B8A8_UINT";
    case 42: return "VK_FORMAT_R8G8B8A8_SINT";
    case 43: return "VK_FORMAT_R8G8B8A8_SRGB";
    case 44: return "VK_FORMAT_B8G8R8A8_UNORM";
    case 45: return "VK_FORMAT_B8G8R8A8_SNORM";
    case 46: return "VK_FORMAT_B8G8R8A8_USCALED";
    case 47: return "VK_FORMAT_B8G8R8A8_SSCALED";
    case 48: return "VK_FORMAT_B8G8R8A8_UINT";
    case 49: return "VK_FORMAT_B8G8R8A8_SINT";
    case 50: return "VK_FORMAT_B8G8R8A8_SRGB";
    case 51: return "VK_FORMAT_A8B8G8R8_UNORM_PACK32";
    case 52: return "VK_FORMAT_A8B8G8R8_SNORM_PACK32";
    case 53: return "VK_FORMAT_A8B8G8R8_USCALED_PACK32";
    case 54: return "VK_FORMAT_A8B8G8R8_SSCALED_PACK32";
    case 55: return "VK_FORMAT_A8B8G8R8_UINT_PACK32";
    case 56: return "VK_FORMAT_A8B8G8R8_SINT_PACK32";
    case 57: return "VK_FORMAT_A8B8G8R8_SRGB_PACK32";
    case 58: return "VK_FORMAT_A2R10G10B10_UNORM_PACK32";
    case 59: return "VK_FORMAT_A2R10G10B10_SNORM_PACK32";
    case 60: return "VK_FORMAT_A2R10G10B10_USCALED_PACK32";
    case 61: return "VK_FORMAT_A2R10G10B10_SSCALED_PACK32";
    case 62: return "VK_FORMAT_A2R10G10B10_UINT_PACK32";
    case 63: return "VK_FORMAT_A2R10G10B10_SINT_PACK32";
    case 64: return "VK_FORMAT_A2B10G10R10_UNORM_PACK32";
    case 65: return "VK_FORMAT_A2B10G10R10_SNORM_PACK32";
    case 66: return "VK_FORMAT_A2B10G10R10_USCALED_PACK32";
    case 67: return "VK_FORMAT_A2B10G10R10_SSCALED_PACK32";
    case 68: return "VK_FORMAT_A2B10G10R10_UINT_PACK32";
    case 69: return "VK_FORMAT_A2B10G10R10_SINT_PACK32";
    case 70: return "VK_FORMAT_R16_UNORM";
    case 71: return "VK_FORMAT_R16_SNORM";
    case 72: return "VK_FORMAT_R16_USCALED";
    case 73: return "VK_FORMAT_R16_SSCALED";
    case 74: return "VK_FORMAT_R16_UINT";
    case 75: return "VK_FORMAT_R16_SINT";
    case 76: return "VK_FORMAT_R16_SFLOAT";
    case 77: return "VK_FORMAT_R16G16_UNORM";
    case 78: return "VK_FORMAT_R16G16_SNORM";
    case 79: return "VK_FORMAT_R16G16_USCALED";
    case 80: return "VK_FORMAT_R16G16_SSCALED";
    case 81: return "VK_FORMAT_R16G16_UINT";
    case 82: return "VK_FORMAT_R16G16_SINT";
    case 83: return "VK_FORMAT_R16G16_SFLOAT";
    case 84: return "VK_FORMAT_R16G16B16_UNORM";
    case 85: return "VK_FORMAT_R16G16B16_SNORM";
    case 86: return "VK_FORMAT_R16G16B16_USCALED";
    case 87: return "VK_FORMAT_R16G16B16_SSCALED";
    case 88: return "VK_FORMAT_R16G16B16_UINT";
    case 89: return "VK_FORMAT_R16G16B16_SINT";
    case 90: return "VK_FORMAT_R16G16B16_SFLOAT";
    case 91: return "VK_FORMAT_R16G16B16A16_UNORM";
    case 92: return "VK_FORMAT_R16G16B16A16_SNORM";
    case 93: return "VK_FORMAT_R16G16B16A16_USCALED";
    case 94: return "VK_FORMAT_R16G16B16A16_SSCALED";
    case 95: return "VK_FORMAT_R16G16B16A16_UINT";
    case 96: return "VK_FORMAT_R16G16B16A16_SINT";
    case 97: return "VK_FORMAT_R16G16B16A16_SFLOAT";
    case 98: return "VK_FORMAT_R32_UINT";
    case 99: return "VK_FORMAT_R32_SINT";
    case 100: return "VK_FORMAT_R32_SFLOAT";
    case 101: return "VK_FORMAT_R32G32_UINT";
    case 102: return "VK_FORMAT_R32G32_SINT";
    case 103: return "VK_FORMAT_R32G32_SFLOAT";
    case 104: return "VK_FORMAT_R32G32B32_UINT";
    case 105: return "VK_FORMAT_R32G32B32_SINT";
    case 106: return "VK_FORMAT_R32G32B32_SFLOAT";
    case 107: return "VK_FORMAT_R32G32B32A32_UINT";
    case 108: return "VK_FORMAT_R32G32B32A32_SINT";
    case 109: return "VK_FORMAT_R32G32B32A32_SFLOAT";
    case 110: return "VK_FORMAT_R64_UINT";
    case 111: return "VK_FORMAT_R64_SINT";
    case 112: return "VK_FORMAT_R64_SFLOAT";
    case 113: return "VK_FORMAT_R64G64_UINT";
    case 114: return "VK_FORMAT_R64G64_SINT";
    case 115: return "VK_FORMAT_R64G64_SFLOAT";
    case 116: return "VK_FORMAT_R64G64B64_UINT";
    case 117: return "VK_FORMAT_R64G64B64_SINT";
    case 118: return "VK_FORMAT_R64G64B64_SFLOAT";
    case 119: return "VK_FORMAT_R64G64B64A64_UINT";
    case 120: return "VK_FORMAT_R64G64B64A64_SINT";
    case 121: return "VK_FORMAT_R64G64B64A64_SFLOAT";
    case 122: return "VK_FORMAT_B10G11R11_UFLOAT_PACK32";
    case 123: return "VK_FORMAT_E5B9G9R9_UFLOAT_PACK32";
    case 124: return "VK_FORMAT_D16_UNORM";
    case 125: return "VK_FORMAT_X8_D24_UNORM_PACK32";
    case 126: return "VK_FORMAT_D32_SFLOAT";
    case 127: return "VK_FORMAT_S8_UINT";
    case 128: return "VK_FORMAT_D16_UNORM_S8_UINT";
    case 129: return "VK_FORMAT_D24_UNORM_S8_UINT";
    case 130: return "VK_FORMAT_D32_SFLOAT_S8_UINT";
    case 131: return "VK_FORMAT_BC1_RGB_UNORM_BLOCK";
    case 132: return "VK_FORMAT_BC1_RGB_SRGB_BLOCK";
    case 133: return "VK_FORMAT_BC1_RGBA_UNORM_BLOCK";
    case 134: return "VK_FORMAT_BC1_RGBA_SRGB_BLOCK";
    case 135: return "VK_FORMAT_BC2_UNORM_BLOCK";
    case 136: return "VK_FORMAT_BC2_SRGB_BLOCK";
    case 137: return "VK_FORMAT_BC3_UNORM_BLOCK";
    case 138: return "VK_FORMAT_BC3_SRGB_BLOCK";
    case 139: return "VK_FORMAT_BC4_UNORM_BLOCK";
    case 140: return "VK_FORMAT_BC4_SNORM_BLOCK";
    case 141: return "VK_FORMAT_BC5_UNORM_BLOCK";
    case 142: return "VK_FORMAT_BC5_SNORM_BLOCK";
    case 143: return "VK_FORMAT_BC6H_UFLOAT_BLOCK";
    case 144: return "VK_FORMAT_BC6H_SFLOAT_BLOCK";
    case 145: return "VK_FORMAT_BC7_UNORM_BLOCK";
    case 146: return "VK_FORMAT_BC7_SRGB_BLOCK";
    case 147: return "VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK";
    case 148: return "VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK";
    case 149: return "VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK";
    case 150: return "VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK";
    case 151: return "VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK";
    case 152: return "VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK";
    case 153: return "VK_FORMAT_EAC_R11_UNORM_BLOCK";
    case 154: return "VK_FORMAT_EAC_R11_SNORM_BLOCK";
    case 155: return "VK_FORMAT_EAC_R11G11_UNORM_BLOCK";
    case 156: return "VK_FORMAT_EAC_R11G11_SNORM_BLOCK";
    case 157: return "VK_FORMAT_ASTC_4x4_UNORM_BLOCK";
    case 158: return "VK_FORMAT_ASTC_4x4_SRGB_BLOCK";
    case 159: return "VK_FORMAT_ASTC_5x4_UNORM_BLOCK";
    case 160: return "VK_FORMAT_ASTC_5x4_SRGB_BLOCK";
    case 161: return "VK_FORMAT_ASTC_5x5_UNORM_BLOCK";
    case 162: return "VK_FORMAT_ASTC_5x5_SRGB_BLOCK";
    case 163: return "VK_FORMAT_ASTC_6x5_UNORM_BLOCK";
    case 164: return "VK_FORMAT_ASTC_6x5_SRGB_BLOCK";
    case 165: return "VK_FORMAT_ASTC_6x6_UNORM_BLOCK";
    case 166: return "VK_FORMAT_ASTC_6x6_SRGB_BLOCK";
    case 167: return "VK_FORMAT_ASTC_8x5_UNORM_BLOCK";
    case 168: return "VK_FORMAT_ASTC_8x5_SRGB_BLOCK";
    case 169: return "VK_FORMAT_ASTC_8x6_UNORM_BLOCK";
    case 170: return "VK_FORMAT_ASTC_8x6_SRGB_BLOCK";
    case 171: return "VK_FORMAT_ASTC_8x8_UNORM_BLOCK";
    case 172: return "VK_FORMAT_ASTC_8x8_SRGB_BLOCK";
    case 173: return "VK_FORMAT_ASTC_10x5_UNORM_BLOCK";
    case 174: return "VK_FORMAT_ASTC_10x5_SRGB_BLOCK";
    case 175: return "VK_FORMAT_ASTC_10x6_UNORM_BLOCK";
    case 176: return "VK_FORMAT_ASTC_10x6_SRGB_BLOCK";
    case 177: return "VK_FORMAT_ASTC_10x8_UNORM_BLOCK";
    case 178: return "VK_FORMAT_ASTC_10x8_SRGB_BLOCK";
    case 179: return "VK_FORMAT_ASTC_10x10_UNORM_BLOCK";
    case 180: return "VK_FORMAT_ASTC_10x10_SRGB_BLOCK";
    case 181: return "VK_FORMAT_ASTC_12x10_UNORM_BLOCK";
    case 182: return "VK_FORMAT_ASTC_12x10_SRGB_BLOCK";
    case 183: return "VK_FORMAT_ASTC_12x12_UNORM_BLOCK";
    case 184: return "VK_FORMAT_ASTC_12x12_SRGB_BLOCK";
    // Formats added by extensions are numbered from 1000000000, plus 1000 for each extension
    // before theirs, plus an offset: 1000156003 is offset 3 in the block of 156. That is why they
    // do not continue after 184.
    case 1000156000: return "VK_FORMAT_G8B8G8R8_422_UNORM";
    case 1000156001: return "VK_FORMAT_B8G8R8G8_422_UNORM";
    case 1000156002: return "VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM";
    case 1000156003: return "VK_FORMAT_G8_B8R8_2PLANE_420_UNORM";
    case 1000156004: return "VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM";
    case 1000156005: return "VK_FORMAT_G8_B8R8_2PLANE_422_UNORM";
    case 1000156006: return "VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM";
    case 1000156007: return "VK_FORMAT_R10X6_UNORM_PACK16";
    case 1000156008: return "VK_FORMAT_R10X6G10X6_UNORM_2PACK16";
    case 1000156009: return "VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16";
    case 1000156010: return "VK_FORMAT_G10X6B10X6G10X6R10X6_422_UNORM_4PACK16";
    case 1000156011: return "VK_FORMAT_B10X6G10X6R10X6G10X6_422_UNORM_4PACK16";
    case 1000156012: return "VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16";
    case 1000156013: return "VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16";
    case 1000156014: return "VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16";
    case 1000156015: return "VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16";
    case 1000156016: return "VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16";
    case 1000156017: return "VK_FORMAT_R12X4_UNORM_PACK16";
    case 1000156018: return "VK_FORMAT_R12X4G12X4_UNORM_2PACK16";
    case 1000156019: return "VK_FORMAT_R12X4G12X4B12X4A12X4_UNORM_4PACK16";
    case 1000156020: return "VK_FORMAT_G12X4B12X4G12X4R12X4_422_UNORM_4PACK16";
    case 1000156021: return "VK_FORMAT_B12X4G12X4R12X4G12X4_422_UNORM_4PACK16";
    case 1000156022: return "VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16";
    case 1000156023: return "VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16";
    case 1000156024: return "VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16";
    case 1000156025: return "VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16";
    case 1000156026: return "VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16";
    case 1000156027: return "VK_FORMAT_G16B16G16R16_422_UNORM";
    case 1000156028: return "VK_FORMAT_B16G16R16G16_422_UNORM";
    case 1000156029: return "VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM";
    case 1000156030: return "VK_FORMAT_G16_B16R16_2PLANE_420_UNORM";
    case 1000156031: return "VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM";
    case 1000156032: return "VK_FORMAT_G16_B16R16_2PLANE_422_UNORM";
    case 1000156033: return "VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM";
    // The two PVRTC1 UNORM formats are the large numbers in the table of PixelFormatToVkFormat.
    case 1000054000: return "VK_FORMAT_PVRTC1_2BPP_UNORM_BLOCK_IMG";
    case 1000054001: return "VK_FORMAT_PVRTC1_4BPP_UNORM_BLOCK_IMG";
    case 1000054002: return "VK_FORMAT_PVRTC2_2BPP_UNORM_BLOCK_IMG";
    case 1000054003: return "VK_FORMAT_PVRTC2_4BPP_UNORM_BLOCK_IMG";
    case 1000054004: return "VK_FORMAT_PVRTC1_2BPP_SRGB_BLOCK_IMG";
    case 1000054005: return "VK_FORMAT_PVRTC1_4BPP_SRGB_BLOCK_IMG";
    case 1000054006: return "VK_FORMAT_PVRTC2_2BPP_SRGB_BLOCK_IMG";
    case 1000054007: return "VK_FORMAT_PVRTC2_4BPP_SRGB_BLOCK_IMG";
    // The reserved maximum gets a name so that a value spoiled on the way shows in the log; other
    // unknown numbers give an empty string.
    case VK_FORMAT_MAX_ENUM: return "VK_FORMAT_MAX_ENUM";
    default: return "";
    }
}
} // namespace ke::graphics::kevk
