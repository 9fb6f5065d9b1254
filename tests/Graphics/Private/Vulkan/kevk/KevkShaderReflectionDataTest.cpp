// Reflection of compiled shaders without a device: the names, sets,
// bindings, offsets and strides a table of shaders declares, the merge of
// two stages, and the refusals. Every module is checked by spirv-val.

#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"

#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;
using kevk::ShaderReflectionData;

// Turns GLSL source into SPIR-V, has it validated and reflects it. Passing the same
// ShaderReflectionData to Reflect again merges a further stage into it, which is how the tests
// below build a two-stage program.
class KevkShaderReflection : public ke::test::LoggerFixture
{
protected:
    std::vector<uint32_t> Compile(ShaderType type, const std::string& source)
    {
        std::vector<uint32_t> code;
        // EXPECT is used because ASSERT cannot return from a function with a result. A failed
        // compile is therefore recorded with its source, and the caller goes on with whatever code
        // came back.
        EXPECT_TRUE(CompileShaderVk(type, source.data(), source.size(), "reflected", code)) << source;
        if (!code.empty())
        {
            EXPECT_TRUE(Valid(code));
        }
        return code;
    }

    // The alignment is the boundary at which each uniform block starts in the combined uniform
    // data. ReflectModule takes its size in bytes, hence four for each SPIR-V word.
    bool Reflect(ShaderReflectionData& data, ShaderType type, const std::string& source, uint64_t alignment = 256)
    {
        const auto code = Compile(type, source);
        return data.ReflectModule(code.data(), code.size() * 4, ShaderTypeToVkShaderStage(type), alignment);
    }

    bool Valid(const std::vector<uint32_t>& code)
    {
        const std::string path = (m_dir / "module.spv").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before spirv-val opens the file. Each module overwrites the one before it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(code.data()), code.size() * 4);
        // A zero status means the module passed. If the tool cannot be run the status is not zero
        // either, so the tests need spirv-val on the path.
        return std::system(("spirv-val --target-env vulkan1.0 " + path).c_str()) == 0;
    }

    ke::test::TempDir m_dir;
};

// One row of the expected uniform records. blockOffset counts from the start of the variable's own
// block, dataOffset from the start of the data that all blocks share. elementCount is the product
// of all array dimensions, and 1 for a variable that is no array.
struct Expected
{
    const char* name;
    uint32_t blockOffset;
    uint32_t dataOffset;
    uint32_t elementCount;
    uint32_t arrayStride;
    GfxShaderResourceType type;
    uint32_t declaredSize = 0; // structures only
};

TEST_F(KevkShaderReflection, UniformBlocksGiveDottedNamesAbsoluteOffsetsAndStrides)
{
    // Frame has no instance name and u_lights has one, which decides how their members are named
    // in the records. Set 1 is left out on purpose of the numbering, and the attribute names
    // matter because the usage is worked out from them.
    const std::string vertex = R"(
struct Light { vec3 direction; float power; mat4 shadow; };
struct Nested { vec2 uv; Light light; };
layout(set = 0, binding = 0) uniform Frame { mat4 u_transform; vec4 u_tint; };
layout(set = 2, binding = 3) uniform Lights { Light items[3]; Nested nested; ivec2 counts[2][4]; } u_lights;
layout(set = 0, binding = 1) uniform sampler2D u_texture;
layout(location = 0) in vec3 v_position0;
layout(location = 1) in vec4 v_color0;
layout(location = 2) in mat4 v_texCoord0;
void main() { gl_Position = u_transform * vec4(v_position0, 1.0) * u_lights.items[2].power * v_texCoord0[1] +
    vec4(u_lights.nested.light.direction, float(u_lights.counts[1][3].x)) + textureLod(u_texture, u_tint.xy, 0.0) +
    v_color0 * u_lights.nested.uv.x * u_lights.items[0].shadow[1]; }
)";
    // Declares the sampler at the same set and binding as the vertex stage so that the two merge.
    // Its input f_color must not show up among the attributes.
    const std::string fragment = R"(
layout(set = 0, binding = 1) uniform sampler2D u_texture;
layout(location = 0) in vec4 f_color;
layout(location = 0) out vec4 o_color;
void main() { o_color = f_color * texture(u_texture, f_color.xy); }
)";
    ShaderReflectionData data;
    ASSERT_TRUE(Reflect(data, ShaderType::Vertex, vertex));
    ASSERT_TRUE(Reflect(data, ShaderType::Fragment, fragment));

    // The input attributes: usage by name, location, format; a matrix takes
    // four locations.
    ASSERT_EQ(data.inputAttributes.size(), 3u);
    EXPECT_EQ(data.inputAttributes[0].usage, GfxVertexComponent::Position0);
    EXPECT_EQ(data.inputAttributes[0].format, GfxVertexComponentFormat::FloatVec3);
    EXPECT_EQ(data.inputAttributes[2].location, 2u);
    EXPECT_EQ(data.inputAttributes[2].format, GfxVertexComponentFormat::FloatMat4x4);
    // The vec3 and the vec4 take one location each and the mat4 takes four, so 1 + 1 + 4 = 6,
    // although there are three attributes.
    EXPECT_EQ(data.inputLocationCount, 6u);

    // Sets 0 and 2, the sampler merged across the two stages.
    ASSERT_EQ(data.descriptorSets.size(), 2u);
    // This is the highest set number, not the number of sets: sets 0 and 2 exist and set 1 does
    // not. Code that indexes by set number needs room for three.
    EXPECT_EQ(data.GetMaxDescriptorSetNumber(), 2u);
    const auto* set0 = data.FindDescriptorSet(0);
    ASSERT_NE(set0, nullptr);
    ASSERT_EQ(set0->descriptors.size(), 2u);
    // A block without an instance name goes by its block name, while the block in set 2 goes by
    // its instance name u_lights rather than Lights.
    EXPECT_EQ(set0->descriptors[0].name, "Frame");
    EXPECT_EQ(set0->descriptors[0].descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(set0->descriptors[1].name, "u_texture");
    EXPECT_EQ(set0->descriptors[1].binding, 1u);
    EXPECT_EQ(set0->descriptors[1].descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    // Merging keeps one descriptor and joins the stage bits. The image count further down is not
    // merged in this way and counts the sampler once for each stage.
    EXPECT_EQ(set0->descriptors[1].stageFlags, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    const auto* set2 = data.FindDescriptorSet(2);
    ASSERT_NE(set2, nullptr);
    ASSERT_EQ(set2->descriptors.size(), 1u);
    EXPECT_EQ(set2->descriptors[0].name, "u_lights");
    EXPECT_EQ(set2->descriptors[0].binding, 3u);
    EXPECT_EQ(data.imageCount, 2u); // the sampler of each stage
    EXPECT_EQ(data.uniformBufferCount, 2u);

    // The offsets as std140 lays them out (and spirv-dis lists them); a
    // structure's record carries its bytes, all its elements'.
    const Expected expected[] = {
        {"Frame", 0, 0, 1, 0, GfxShaderResourceType::Unknown, 80},
        {"u_transform", 0, 0, 1, 0, GfxShaderResourceType::FloatMat4x4},
        {"u_tint", 64, 64, 1, 0, GfxShaderResourceType::FloatVec4},
        {"u_lights", 0, 256, 1, 0, GfxShaderResourceType::Unknown, 464},
        {"u_lights.items", 0, 256, 3, 80, GfxShaderResourceType::Unknown, 240},
        {"u_lights.items.direction", 0, 256, 1, 0, GfxShaderResourceType::FloatVec3},
        {"u_lights.items.power", 12, 268, 1, 0, GfxShaderResourceType::Float},
        {"u_lights.items.shadow", 16, 272, 1, 0, GfxShaderResourceType::FloatMat4x4},
        {"u_lights.nested", 240, 496, 1, 0, GfxShaderResourceType::Unknown, 96},
        {"u_lights.nested.uv", 240, 496, 1, 0, GfxShaderResourceType::FloatVec2},
        {"u_lights.nested.light", 256, 512, 1, 0, GfxShaderResourceType::Unknown, 80},
        {"u_lights.nested.light.direction", 256, 512, 1, 0, GfxShaderResourceType::FloatVec3},
        {"u_lights.nested.light.power", 268, 524, 1, 0, GfxShaderResourceType::Float},
        {"u_lights.nested.light.shadow", 272, 528, 1, 0, GfxShaderResourceType::FloatMat4x4},
        {"u_lights.counts", 336, 592, 8, 64, GfxShaderResourceType::IntVec2},
    };
    // A Light takes 80 bytes: direction at 0, power in the gap at 12, shadow at 16. Three of them
    // fill 240 bytes, where nested starts with uv; its light moves up to the next multiple of 16,
    // 256, and ends at 336. There counts begins, 8 elements of 16 bytes each, so the block ends at
    // 336 + 128 = 464.
    ASSERT_EQ(data.uniformVariables.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        // The order is part of the check: a structure's record comes first, then its members in
        // declaration order, each nested structure followed at once by its own members. Members of
        // an array of structures are listed once, with the offsets of element 0.
        const auto& variable = data.uniformVariables[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(variable.name, expected[i].name);
        EXPECT_EQ(variable.blockOffset, expected[i].blockOffset);
        EXPECT_EQ(variable.dataOffset, expected[i].dataOffset);
        EXPECT_EQ(variable.elementCount, expected[i].elementCount);
        // For an array of arrays this is the step of the outermost dimension: counts[2][4] has
        // inner rows of 4 * 16 = 64 bytes, while elementCount covers all 8 elements.
        EXPECT_EQ(variable.arrayStride, expected[i].arrayStride);
        // Structures have no value type and are reported as Unknown, so an Unknown type here does
        // not by itself mean a failure.
        EXPECT_EQ(variable.type, expected[i].type);
        EXPECT_EQ(variable.declaredSize, expected[i].declaredSize);
    }
    EXPECT_EQ(data.uniformVariables[0].size, 80u);
    // Dimensions in declaration order.
    const auto& counts = data.uniformVariables.back();
    ASSERT_EQ(counts.dimensionCount, 2u);
    EXPECT_EQ(counts.dimensions[0], 2u);
    EXPECT_EQ(counts.dimensions[1], 4u);
    // Frame (80 bytes) and Lights (464 bytes), each started at 256.
    EXPECT_EQ(data.uniformVariables[3].size, 464u);
    // The 80 bytes of Frame are rounded up to 256 and the 464 bytes of Lights to 512. This is also
    // why every dataOffset in u_lights is its blockOffset plus 256.
    EXPECT_EQ(data.uniformDataSize, 256u + 512u);
    // Index 3 is the record of u_lights, after Frame and its two members. The result points into
    // the uniformVariables vector itself, so adding records, as reflecting another stage can do,
    // may leave it dangling.
    EXPECT_EQ(data.GetUniformVariableForDescriptor(set2->descriptors[0]), &data.uniformVariables[3]);
    // A sampler has no record in the uniform data, so the lookup gives null and logs the name.
    // Callers have to expect null for descriptors that are not uniform buffers.
    EXPECT_EQ(data.GetUniformVariableForDescriptor(set0->descriptors[1]), nullptr);
    EXPECT_TRUE(Logged("Cannot get uniform variable for descriptor u_texture"));
}

TEST_F(KevkShaderReflection, TheSameBlockInTwoStagesMergesOnlyWhenItsDefinitionsAgree)
{
    // The block yields three records, u_block, u_block.a and u_block.b. The fragment sources below
    // keep the binding and the name u_block and vary the definition or the kind of resource.
    const std::string vertex = "layout(binding = 0) uniform Block { vec4 a; float b[4]; } u_block;\n"
                               "void main() { gl_Position = u_block.a * u_block.b[3]; }\n";
    const std::string same = "layout(binding = 0) uniform Block { vec4 a; float b[4]; } u_block;\n"
                             "layout(location = 0) out vec4 o; void main() { o = u_block.a * u_block.b[1]; }\n";
    const std::string other = "layout(binding = 0) uniform Block { vec4 a; float b[5]; } u_block;\n"
                              "layout(location = 0) out vec4 o; void main() { o = u_block.a * u_block.b[1]; }\n";
    const std::string sampler = "layout(binding = 0) uniform sampler2D u_block;\n"
                                "layout(location = 0) out vec4 o; void main() { o = texture(u_block, vec2(0)); }\n";
    ShaderReflectionData merged;
    ASSERT_TRUE(Reflect(merged, ShaderType::Vertex, vertex));
    ASSERT_TRUE(Reflect(merged, ShaderType::Fragment, same));
    // The second stage's identical records are dropped, otherwise there would be six. What it
    // leaves behind is its bit in the descriptor's stage flags.
    EXPECT_EQ(merged.uniformVariables.size(), 3u); // only the first stage's
    EXPECT_EQ(merged.GetDescriptorCount(), 1u);
    EXPECT_EQ(merged.descriptorSets[0].descriptors[0].stageFlags,
              VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);

    // Each case starts from a fresh object, so nothing a refused merge leaves behind can affect
    // the next one.
    ShaderReflectionData differing;
    ASSERT_TRUE(Reflect(differing, ShaderType::Vertex, vertex));
    // The single difference is b[5] against b[4], which makes the block 96 bytes instead of 80.
    // The same buffer could not serve both layouts.
    EXPECT_FALSE(Reflect(differing, ShaderType::Fragment, other));
    EXPECT_TRUE(Logged("Uniform buffer descriptors have the same binding and the same name, but different "
                       "definitions. At binding slot 0"));

    ShaderReflectionData mismatching;
    ASSERT_TRUE(Reflect(mismatching, ShaderType::Vertex, vertex));
    // Here the binding and name agree but the descriptor types do not, a sampler against a uniform
    // buffer, and this is reported with a message of its own.
    EXPECT_FALSE(Reflect(mismatching, ShaderType::Fragment, sampler));
    EXPECT_TRUE(Logged("[Vulkan] Unable to merge descriptor sets. Their descriptors have mismatching bindings at "
                       "binding slot 0"));
}

// Each stage's block "mat" at its own binding (one unnamed, one named by
// its instance) is two descriptors found by binding, not a conflict; a
// member named like another member is.
TEST_F(KevkShaderReflection, OnlyMembersOfOneNameConflict)
{
    const std::string vertex = "layout(binding = 0) uniform mat { mat4 h_model; vec3 shared_name; };\n"
                               "void main() { gl_Position = h_model[0] * shared_name.x; }\n";
    const std::string fragment = "layout(binding = 1) uniform surface { vec3 albedo; float ao; } mat;\n"
                                 "layout(location = 0) out vec4 o; void main() { o = vec4(mat.albedo, mat.ao); }\n";
    // Puts shared_name in a block without an instance name at another binding, so its record has
    // the same plain name as the member in the vertex stage.
    const std::string clashing = "layout(binding = 1) uniform other { vec3 shared_name; };\n"
                                 "layout(location = 0) out vec4 o; void main() { o = vec4(shared_name, 1); }\n";
    ShaderReflectionData blocks;
    ASSERT_TRUE(Reflect(blocks, ShaderType::Vertex, vertex));
    // The member names are prefixed by the instance, giving mat.albedo and mat.ao, so they cannot
    // meet h_model or shared_name.
    ASSERT_TRUE(Reflect(blocks, ShaderType::Fragment, fragment));
    ASSERT_EQ(blocks.GetDescriptorCount(), 2u);
    // The name check is a step of its own, run after all stages have been reflected, and its
    // finding is read from the log.
    blocks.ValidateUniformVariableNames();
    EXPECT_FALSE(Logged("Found a conflicting uniform name"));

    ShaderReflectionData members;
    ASSERT_TRUE(Reflect(members, ShaderType::Vertex, vertex));
    // Reflection itself accepts the clash because the bindings differ, 1 against 0; the conflict
    // shows up in the validation that follows.
    ASSERT_TRUE(Reflect(members, ShaderType::Fragment, clashing));
    members.ValidateUniformVariableNames();
    EXPECT_TRUE(Logged("There are two uniforms with name 'shared_name'"));
}

TEST_F(KevkShaderReflection, RefusesUnknownAttributeNamesTooManyDimensionsAndAWrongStage)
{
    ShaderReflectionData unnamed;
    // The usage is derived from the attribute's name, so a name outside the known ones refuses the
    // whole module instead of skipping the attribute.
    EXPECT_FALSE(Reflect(unnamed, ShaderType::Vertex,
                         "layout(location = 0) in vec3 inPosition; void main() { gl_Position = vec4(inPosition, 1); }"));
    EXPECT_TRUE(Logged("[Vulkan] Cannot detect usage from input attribute named 'inPosition'"));

    // Built-ins give no attribute; a fragment shader's inputs are ignored.
    ShaderReflectionData builtins;
    EXPECT_TRUE(Reflect(builtins, ShaderType::Vertex, "void main() { gl_Position = vec4(gl_VertexIndex); }"));
    // The name anything would be refused in a vertex shader. It passes here because attributes are
    // collected from the vertex stage, the one that vertex buffers feed.
    EXPECT_TRUE(Reflect(builtins, ShaderType::Fragment,
                        "layout(location = 0) in vec4 anything; layout(location = 0) out vec4 o; void main() { o = anything; }"));
    EXPECT_TRUE(builtins.inputAttributes.empty());

    // 33 dimensions: more than a record holds, refused before any write.
    std::string dims;
    std::string index;
    for (int i = 0; i < 33; ++i)
    {
        // Each dimension has size 1, so the block stays small and the number of dimensions is what
        // goes over the limit. The matching run of [0] is needed to read a scalar in the shader.
        dims.append("[1]");
        index.append("[0]");
    }
    ShaderReflectionData deep;
    EXPECT_FALSE(Reflect(deep, ShaderType::Vertex,
                         "layout(binding = 0) uniform B { float x" + dims + "; } u_b;\nvoid main() { gl_Position = vec4(u_b.x" +
                             index + "); }"));
    EXPECT_TRUE(Logged("has 33 array dimensions"));

    const std::string compute = "layout(local_size_x = 1) in; void main() {}";
    std::vector<uint32_t> code = Compile(ShaderType::Compute, compute);
    ShaderReflectionData wrong;
    // The module is a valid compute shader, but the caller claims it is a vertex shader. The stage
    // is checked against the module's own instead of being taken on trust.
    EXPECT_FALSE(wrong.ReflectModule(code.data(), code.size() * 4, VK_SHADER_STAGE_VERTEX_BIT, 256));
    EXPECT_TRUE(Logged("does not match the reflected type"));
    const uint32_t garbage[] = {0x07230203, 1, 2, 3, 4, 5};
    // The words do not form a module, so parsing fails. The log check stops at the SPVC_ERROR
    // prefix and so does not depend on which error the library picks.
    EXPECT_FALSE(wrong.ReflectModule(garbage, sizeof(garbage), VK_SHADER_STAGE_VERTEX_BIT, 256));
    EXPECT_TRUE(Logged("[Vulkan] Failed to reflect shader module : SPVC_ERROR"));
}

TEST(KevkReflectionTypes, NumericTraitsGiveUniformTypesAndInputFormats)
{
    // The width is in bits per component. For matrices components is the length of a column, so 3
    // components and 2 columns give FloatMat2x3.
    struct Case
    {
        bool integer, isFloat;
        uint32_t width;
        bool isSigned;
        uint32_t components, columns;
        GfxShaderResourceType uniform;
        GfxVertexComponentFormat input;
    };
    const Case cases[] = {
        {true, false, 32, true, 1, 1, GfxShaderResourceType::Int, GfxVertexComponentFormat::Int32},
        {true, false, 8, false, 4, 1, GfxShaderResourceType::UIntVec4, GfxVertexComponentFormat::UInt8Vec4},
        {true, false, 16, true, 2, 1, GfxShaderResourceType::IntVec2, GfxVertexComponentFormat::Int16Vec2},
        {true, false, 64, false, 1, 1, GfxShaderResourceType::UInt, GfxVertexComponentFormat::Unknown},
        {false, true, 32, true, 1, 1, GfxShaderResourceType::Float, GfxVertexComponentFormat::Float},
        {false, true, 32, true, 3, 1, GfxShaderResourceType::FloatVec3, GfxVertexComponentFormat::FloatVec3},
        {false, true, 32, true, 4, 4, GfxShaderResourceType::FloatMat4x4, GfxVertexComponentFormat::FloatMat4x4},
        {false, true, 32, true, 3, 2, GfxShaderResourceType::FloatMat2x3, GfxVertexComponentFormat::FloatMat2x3},
        {false, true, 64, true, 1, 1, GfxShaderResourceType::Double, GfxVertexComponentFormat::Double},
        {false, true, 64, true, 4, 4, GfxShaderResourceType::DoubleMat4x4, GfxVertexComponentFormat::DoubleMat4x4},
        // Half floats have no type of their own.
        {false, true, 16, true, 4, 1, GfxShaderResourceType::Unknown, GfxVertexComponentFormat::Unknown},
        {false, false, 32, false, 1, 1, GfxShaderResourceType::Unknown, GfxVertexComponentFormat::Unknown},
    };
    for (const Case& c : cases)
    {
        // Integer uniforms do not keep their width: 8 unsigned bits with 4 components give
        // UIntVec4. The input format of the same row does keep it and is UInt8Vec4, and 64-bit
        // integers have no input format although they have a uniform type.
        EXPECT_EQ(kevk::UniformTypeFromTraits(c.integer, c.isFloat, c.width, c.isSigned, c.components, c.columns),
                  c.uniform);
        EXPECT_EQ(kevk::InputFormatFromTraits(c.integer, c.isFloat, c.width, c.isSigned, c.components, c.columns),
                  c.input);
    }
}
} // namespace
