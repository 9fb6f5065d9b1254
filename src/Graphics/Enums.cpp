/*
 * Turns graphics enumerators into names, byte sizes and component counts, and vertex-shader input
 * names back into components. Enumerations numbered without gaps index constant tables through a
 * range-checked helper, while the bit enumerations go through switches because their values lie
 * too far apart for a table. Sizes and counts are not stored per format but computed from the
 * format's position in its enumeration, so the order in Enums.h, the name table and that
 * arithmetic must change together. Nothing here keeps mutable state, so the functions can be
 * called in any order.
 */
#include "Graphics/Enums.h"

#include <cstring>
#include <iterator>

namespace ke::graphics
{
namespace
{
// The enumerator's value is the index, so the order must follow GfxVertexComponentFormat exactly:
// FloatVec3 is 27 and must be entry 27. The same texts reach the KEType registry through
// DataTypeToString.
constexpr const char* kDataTypeNames[] = {
    "Unknown",
    "Int8", "Int8Vec2", "Int8Vec3", "Int8Vec4",
    "Int16", "Int16Vec2", "Int16Vec3", "Int16Vec4",
    "Int32", "Int32Vec2", "Int32Vec3", "Int32Vec4",
    "UInt8", "UInt8Vec2", "UInt8Vec3", "UInt8Vec4",
    "UInt16", "UInt16Vec2", "UInt16Vec3", "UInt16Vec4",
    "UInt32", "UInt32Vec2", "UInt32Vec3", "UInt32Vec4",
    "Float", "FloatVec2", "FloatVec3", "FloatVec4",
    "FloatMat2x2", "FloatMat2x3", "FloatMat2x4", "FloatMat3x2", "FloatMat3x3", "FloatMat3x4",
    "FloatMat4x2", "FloatMat4x3", "FloatMat4x4",
    "Double", "DoubleVec2", "DoubleVec3", "DoubleVec4",
    "DoubleMat2x2", "DoubleMat2x3", "DoubleMat2x4", "DoubleMat3x2", "DoubleMat3x3", "DoubleMat3x4",
    "DoubleMat4x2", "DoubleMat4x3", "DoubleMat4x4",
};
// Stops the build on a missing or extra name, but two names that changed places would still pass.
static_assert(std::size(kDataTypeNames) == kVertexComponentFormatCount);

// Not interchangeable with the table above, although many texts agree: the Bool run comes first
// here and the narrow integers are absent, so Float is 13 here and 25 there.
constexpr const char* kShaderResourceTypeNames[] = {
    "Unknown",
    "Bool", "BoolVec2", "BoolVec3", "BoolVec4",
    "Int", "IntVec2", "IntVec3", "IntVec4",
    "UInt", "UIntVec2", "UIntVec3", "UIntVec4",
    "Float", "FloatVec2", "FloatVec3", "FloatVec4",
    "FloatMat2x2", "FloatMat2x3", "FloatMat2x4", "FloatMat3x2", "FloatMat3x3", "FloatMat3x4",
    "FloatMat4x2", "FloatMat4x3", "FloatMat4x4",
    "Double", "DoubleVec2", "DoubleVec3", "DoubleVec4",
    "DoubleMat2x2", "DoubleMat2x3", "DoubleMat2x4", "DoubleMat3x2", "DoubleMat3x3", "DoubleMat3x4",
    "DoubleMat4x2", "DoubleMat4x3", "DoubleMat4x4",
    "Image", "Texture", "Buffer", "AccelerationStructure",
};
static_assert(std::size(kShaderResourceTypeNames) == kShaderResourceTypeCount);

// These names are not the shader variable names: Position0 here is v_position0 in
// VertexComponentFromAttributeName.
constexpr const char* kVertexComponentNames[] = {
    "Unknown", "Index", "Position0", "Position1", "Position2", "Position3", "TexCoord0", "TexCoord1",
    "TexCoord2", "TexCoord3", "TexCoord4", "Color0", "Color1", "Index0", "Index1", "Normal0",
    "Normal1", "Tangent", "Bitangent", "Data0", "Data1", "Data2", "Data3", "Data4",
};
static_assert(std::size(kVertexComponentNames) == kVertexComponentCount);

// Per format: element bytes, then the two shape numbers (n and 1 for a
// vector or scalar, C and R for a matrix).
struct DataTypeShape
{
    uint8_t elementBytes;
    uint8_t columns;
    uint8_t rows;
};

// The shape of the formats after Unknown, in the enumeration's order: four
// scalar-and-vector runs of each integer type, Float, the nine float
// matrices, Double, the nine double matrices.
constexpr DataTypeShape ShapeOf(uint32_t value)
{
    // The zeros make both the size and the component count 0 for such values. The check also keeps
    // value - 1 from wrapping round at 0.
    if (value == 0 || value >= kVertexComponentFormatCount)
        return {0, 0, 0};
    const uint32_t index = value - 1;
    // One entry per run of four formats: index / 4 picks the element size and index % 4 the
    // length. UInt16Vec3 is value 19, index 18, so run 4 gives 2 bytes and 18 % 4 + 1 gives 3
    // elements.
    constexpr uint8_t kVectorRunBytes[] = {1, 2, 4, 1, 2, 4, 4}; // Int8 ... UInt32, Float
    if (index < 28)
        return {kVectorRunBytes[index / 4], static_cast<uint8_t>(index % 4 + 1), 1};
    // Columns vary slowest, rows fastest. FloatMat4x3 is index 35, 7 places into the block: 7 / 3
    // + 2 = 4 columns and 7 % 3 + 2 = 3 rows.
    if (index < 37)
        return {4, static_cast<uint8_t>((index - 28) / 3 + 2), static_cast<uint8_t>((index - 28) % 3 + 2)};
    if (index < 41)
        return {8, static_cast<uint8_t>(index - 37 + 1), 1};
    // Only indices 41 to 49 arrive here, thanks to the range check at the top.
    return {8, static_cast<uint8_t>((index - 41) / 3 + 2), static_cast<uint8_t>((index - 41) % 3 + 2)};
}

// The double range has no upper end, so a value beyond the enumeration also passes; the caller
// compares with kVertexComponentFormatCount itself.
bool IsMatrix(uint32_t value)
{
    return (value >= static_cast<uint32_t>(GfxVertexComponentFormat::FloatMat2x2) &&
            value <= static_cast<uint32_t>(GfxVertexComponentFormat::FloatMat4x4)) ||
           value >= static_cast<uint32_t>(GfxVertexComponentFormat::DoubleMat2x2);
}

// N is deduced from the array reference, so the bound follows the table and a bare pointer does
// not compile. As value is unsigned, one comparison covers the whole range.
template <size_t N>
const char* NameAt(const char* const (&names)[N], uint32_t value, const char* fallback)
{
    return value < N ? names[value] : fallback;
}
} // namespace

const char* DataTypeToString(GfxVertexComponentFormat format)
{
    return NameAt(kDataTypeNames, Bits(format), "");
}

const char* ShaderResourceTypeToString(GfxShaderResourceType type)
{
    return NameAt(kShaderResourceTypeNames, Bits(type), "");
}

const char* VertexComponentToString(GfxVertexComponent component)
{
    return NameAt(kVertexComponentNames, Bits(component), "");
}

uint64_t GetDataTypeSize(GfxVertexComponentFormat format)
{
    const DataTypeShape shape = ShapeOf(Bits(format));
    // Tightly packed, with no alignment padding: FloatMat3x3 is 4 * 3 * 3 = 36 bytes.
    return uint64_t{shape.elementBytes} * shape.columns * shape.rows;
}

uint32_t GetDataTypeComponentCount(GfxVertexComponentFormat format)
{
    const uint32_t value = Bits(format);
    const DataTypeShape shape = ShapeOf(value);
    // A vector keeps its length in columns and has 1 row, while a matrix reports the length of one
    // column: FloatVec3 and FloatMat4x3 both give 3.
    return IsMatrix(value) && value < kVertexComponentFormatCount ? shape.rows : shape.columns;
}

const char* AttachmentToString(uint64_t attachmentBit)
{
    // The enumeration has a fixed underlying type, so casting any 64-bit value is well defined. A
    // combination such as Color0 with Color1, 24, matches no case and falls through to the last
    // return.
    switch (static_cast<RTAttachmentFlags>(attachmentBit))
    {
    case RTAttachmentFlags::Depth: return "Depth";
    case RTAttachmentFlags::DepthAndStencil: return "DepthAndStencil";
    case RTAttachmentFlags::Color0: return "Color0";
    case RTAttachmentFlags::Color1: return "Color1";
    case RTAttachmentFlags::Color2: return "Color2";
    case RTAttachmentFlags::Color3: return "Color3";
    }
    return "MAX_BIT";
}

const char* ResourceStateToString(GfxResourceState state)
{
    // Without a default label, compilers that check switches can report an enumerator added
    // without a name.
    switch (state)
    {
    case GfxResourceState::Unknown: return "ResourceStateUnknown";
    case GfxResourceState::Undefined: return "ResourceStateUndefined";
    case GfxResourceState::VertexBuffer: return "ResourceStateVertexBuffer";
    case GfxResourceState::ConstantBuffer: return "ResourceStateConstantBuffer";
    case GfxResourceState::IndexBuffer: return "ResourceStateIndexBuffer";
    case GfxResourceState::SBTBuffer: return "ResourceStateSBTBuffer";
    case GfxResourceState::RenderTarget: return "ResourceStateRenderTarget";
    case GfxResourceState::UnorderedAccess: return "ResourceStateUnorderedAccess";
    case GfxResourceState::DepthWrite: return "ResourceStateDepthWrite";
    case GfxResourceState::DepthRead: return "ResourceStateDepthRead";
    case GfxResourceState::ShaderResource: return "ResourceStateShaderResource";
    case GfxResourceState::IndirectArgument: return "ResourceStateIndirectArgument";
    case GfxResourceState::CopyDest: return "ResourceStateCopyDest";
    case GfxResourceState::CopySource: return "ResourceStateCopySource";
    case GfxResourceState::AccelerationStructure: return "ResourceStateAccelerationStructure";
    case GfxResourceState::Present: return "ResourceStatePresent";
    }
    return "MAX_BIT";
}

const char* ShaderStageToString(ShaderType type)
{
    const uint32_t value = Bits(type);
    if (value == 0 || value >= Bits(ShaderType::Count))
        return "MAX_ENUM";
    // The stage names are the registered value names of ShaderType.
    constexpr const char* kStageNames[] = {"",        "Vertex", "TesselationControl", "TesselationEvaluation",
                                           "Geometry", "Fragment", "Compute", "RayGen", "AnyHit", "ClosestHit",
                                           "Miss",    "Intersection", "Callable"};
    // Entry 0 only keeps the index equal to the enumerator's value, since 0 has already returned.
    // A new stage needs its name here at the same position, as no assertion compares this table
    // with Count. The literals have static storage, so the pointer outlives the call.
    return kStageNames[value];
}

GfxVertexComponent VertexComponentFromAttributeName(const char* name)
{
    // strcmp must not be given a null pointer.
    if (!name)
        return GfxVertexComponent::Unknown;
    struct Entry
    {
        const char* name;
        GfxVertexComponent component;
    };
    using C = GfxVertexComponent;
    static constexpr Entry kNames[] = {
        {"v_position0", C::Position0}, {"v_position1", C::Position1}, {"v_position2", C::Position2},
        {"v_position3", C::Position3}, {"v_texCoord0", C::TexCoord0}, {"v_texCoord1", C::TexCoord1},
        {"v_texCoord2", C::TexCoord2}, {"v_texCoord3", C::TexCoord3}, {"v_color0", C::Color0},
        {"v_color1", C::Color1},       {"v_index0", C::Index0},       {"v_index1", C::Index1},
        {"v_normal0", C::Normal0},     {"v_normal1", C::Normal1},     {"v_tangent", C::Tangent},
        {"v_bitangent", C::Bitangent}, {"v_data0", C::Data0},         {"v_data1", C::Data1},
        {"v_data2", C::Data2},         {"v_data3", C::Data3},         {"v_data4", C::Data4},
    };
    // A linear, case-sensitive comparison of the whole name, so v_position without its digit gives
    // Unknown.
    for (const Entry& entry : kNames)
        if (std::strcmp(entry.name, name) == 0)
            return entry.component;
    return GfxVertexComponent::Unknown;
}
} // namespace ke::graphics
