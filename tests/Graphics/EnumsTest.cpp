/*
 * Checks the functions that turn graphics enumeration values into names, sizes and component
 * counts, and the one that turns a shader attribute name back into a vertex component. The tests
 * need no adapter, logger or type registration, as they only call plain functions and compare
 * results. Much of the weight is on input that has no entry: numbers past the end, combined flags
 * and near-miss names must give a fixed fallback.
 */
#include "Graphics/Enums.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace ke::graphics;
using F = GfxVertexComponentFormat;

TEST(GraphicsEnums, DataTypeNamesSizesAndComponentCounts)
{
    const struct
    {
        // A plain number, so that rows outside the enumeration fit in the same table; the loop
        // casts it back.
        uint32_t value;
        const char* name;
        uint64_t size;
        // For a matrix this is the second number of its name, not the number of all its elements.
        // DoubleMat2x3 has 3 components, while its size covers everything: 2 x 3 x 8 = 48 bytes.
        uint32_t components;
    } cases[] = {
        {Bits(F::Unknown), "Unknown", 0, 0},
        {Bits(F::Int8), "Int8", 1, 1},
        {Bits(F::Int16Vec2), "Int16Vec2", 4, 2},
        {Bits(F::UInt16Vec3), "UInt16Vec3", 6, 3},
        {Bits(F::UInt32Vec4), "UInt32Vec4", 16, 4},
        {Bits(F::Float), "Float", 4, 1},
        {Bits(F::FloatMat2x4), "FloatMat2x4", 32, 4},
        {Bits(F::FloatMat3x4), "FloatMat3x4", 48, 4},
        {Bits(F::FloatMat4x2), "FloatMat4x2", 32, 2},
        {Bits(F::FloatMat4x4), "FloatMat4x4", 64, 4},
        {Bits(F::Double), "Double", 8, 1},
        {Bits(F::DoubleVec3), "DoubleVec3", 24, 3},
        {Bits(F::DoubleMat2x3), "DoubleMat2x3", 48, 3},
        {Bits(F::DoubleMat4x4), "DoubleMat4x4", 128, 4},
        {51, "", 0, 0}, // outside the enumeration: no read past the tables
        {0xFFFFFFFFu, "", 0, 0},
    };
    for (const auto& c : cases)
    {
        const auto format = static_cast<F>(c.value);
        // Compares the text, not the pointers. The number is printed on failure because the rows
        // outside the enumeration share an empty name.
        EXPECT_STREQ(DataTypeToString(format), c.name) << c.value;
        EXPECT_EQ(GetDataTypeSize(format), c.size) << c.name;
        EXPECT_EQ(GetDataTypeComponentCount(format), c.components) << c.name;
    }
}

TEST(GraphicsEnums, NameFunctionsAndTheirFallbacks)
{
    EXPECT_STREQ(ShaderResourceTypeToString(GfxShaderResourceType::FloatMat3x2), "FloatMat3x2");
    EXPECT_STREQ(ShaderResourceTypeToString(GfxShaderResourceType::AccelerationStructure), "AccelerationStructure");
    // 43 is one past AccelerationStructure, the last value at 42, so this tests the very edge of
    // the table. The 24 below does the same after Data4 at 23.
    EXPECT_STREQ(ShaderResourceTypeToString(static_cast<GfxShaderResourceType>(43)), "");
    EXPECT_STREQ(VertexComponentToString(GfxVertexComponent::Bitangent), "Bitangent");
    EXPECT_STREQ(VertexComponentToString(static_cast<GfxVertexComponent>(24)), "");

    EXPECT_STREQ(AttachmentToString(Bits(RTAttachmentFlags::DepthAndStencil)), "DepthAndStencil");
    EXPECT_STREQ(AttachmentToString(Bits(RTAttachmentFlags::Color3)), "Color3");
    // A name belongs to one exact value. Two flags together are not split into their names but get
    // the fallback, while DepthAndStencil has an entry of its own.
    EXPECT_STREQ(AttachmentToString(Bits(RTAttachmentFlags::Color0 | RTAttachmentFlags::Depth)), "MAX_BIT");
    EXPECT_STREQ(AttachmentToString(1), "MAX_BIT");

    EXPECT_STREQ(ResourceStateToString(GfxResourceState::Unknown), "ResourceStateUnknown");
    EXPECT_STREQ(ResourceStateToString(GfxResourceState::SBTBuffer), "ResourceStateSBTBuffer");
    EXPECT_STREQ(ResourceStateToString(GfxResourceState::Present), "ResourceStatePresent");
    EXPECT_STREQ(ResourceStateToString(GfxResourceState::VertexBuffer | GfxResourceState::IndexBuffer), "MAX_BIT");
    // A single bit can lack a name too: 1024 is no state and gets the same fallback as a
    // combination.
    EXPECT_STREQ(ResourceStateToString(static_cast<GfxResourceState>(1024)), "MAX_BIT");

    EXPECT_STREQ(ShaderStageToString(ShaderType::Vertex), "Vertex");
    EXPECT_STREQ(ShaderStageToString(ShaderType::Callable), "Callable");
    // Both ends of the enumeration, Unknown and the Count marker, are no real stages and share the
    // fallback.
    EXPECT_STREQ(ShaderStageToString(ShaderType::Unknown), "MAX_ENUM");
    EXPECT_STREQ(ShaderStageToString(ShaderType::Count), "MAX_ENUM");
}

// The whole name has to match, case included: a capital T, a trailing space, a missing digit or a
// digit too high all give Unknown, and so do empty and null names.
TEST(GraphicsEnums, VertexComponentsByExactAttributeName)
{
    using C = GfxVertexComponent;
    const struct
    {
        const char* name;
        C component;
    } cases[] = {
        {"v_position0", C::Position0}, {"v_position3", C::Position3}, {"v_texCoord1", C::TexCoord1},
        {"v_color1", C::Color1},       {"v_index0", C::Index0},       {"v_normal1", C::Normal1},
        {"v_tangent", C::Tangent},     {"v_bitangent", C::Bitangent}, {"v_data4", C::Data4},
        {"v_TexCoord1", C::Unknown},   {"v_texCoord4", C::Unknown},   {"v_index", C::Unknown},
        {"v_position0 ", C::Unknown},  {"", C::Unknown},              {nullptr, C::Unknown},
    };
    // The message puts a text in place of the null row's name, so no null pointer is streamed.
    for (const auto& c : cases)
        EXPECT_EQ(VertexComponentFromAttributeName(c.name), c.component) << (c.name ? c.name : "(null)");
}
} // namespace
