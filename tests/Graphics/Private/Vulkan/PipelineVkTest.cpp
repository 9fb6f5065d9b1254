// Vulkan pipelines on lavapipe: the vertex input matched to the reflected
// attributes, the descriptor set layouts, the refusals; and, without a
// device, the shader groups of ray-tracing lists.

#include "Graphics/Private/Vulkan/PipelineVk.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Support/LoggerFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;

// Fixture for the tests that build pipelines on a device. Each test calls MakeAll() first,
// compiles its shaders from GLSL strings with Shader(), and builds pipelines through Graphics() or
// straight through the adapter. A refusal shows in two ways that the tests check together: the
// returned pointer is null, and a message with the pipeline's name stands in the captured log.
class PipelineVkTest : public ke::test::VulkanAdapterFixture
{
protected:
    // Compiles one stage and gives the result to a RefPtr, so it is released at the end of the
    // test body. Callers assert on the pointer, because a shader that failed to compile would make
    // a later pipeline refusal pass for the wrong reason. The name turns up in refusal messages,
    // so tests that match those pass their own.
    RefPtr<IShader> Shader(ShaderType type, const std::string& source, const char* name = "test")
    {
        const ShaderDesc desc{type};
        return RefPtr<IShader>(adapter->CreateShader(&desc, source.c_str(), source.size(), name));
    }

    // Builds a pipeline from the given vertex shader and the shared fragment shader, writing one
    // colour. The vertex shader may be null, which one test uses to reach that refusal. The
    // layouts are only pointed at, so a braced list in the call is enough: the temporary vector
    // lives until the call has returned. The fixed name "pipeline" is part of a message matched
    // below.
    RefPtr<IPipeline> Graphics(IShader* vertex, const std::vector<VertexStreamLayout>& streams)
    {
        GraphicsPipelineDesc desc;
        desc.vertexShader = vertex;
        desc.fragmentShader = m_fragment.Get();
        desc.attachmentMask = Bits(RTAttachmentFlags::Color0);
        desc.vertexLayout = streams.data();
        desc.vertexLayoutCount = streams.size();
        const PipelineDesc pipeline{GfxIPipelineType::Graphics, &desc};
        return RefPtr<IPipeline>(adapter->CreatePipeline(&pipeline, "pipeline"));
    }

    // Returns void because ASSERT_TRUE can only be used in a function that does. The adapter has
    // to exist before the fragment shader, which is compiled through it.
    void MakeAll()
    {
        MakeAdapter();
        m_fragment = Shader(ShaderType::Fragment, "layout(location = 0) out vec4 o; void main() { o = vec4(1); }");
        ASSERT_TRUE(m_fragment);
    }

    // GoogleTest destroys the fixture's members after TearDown, so without this reset the fragment
    // shader would outlive the base fixture's teardown. Shaders and pipelines held by a test's
    // local variables are already gone by then.
    void TearDown() override
    {
        m_fragment.Reset();
        VulkanAdapterFixture::TearDown();
    }

    // Read by Graphics() on each call, so a test changes the fragment stage of its next pipeline
    // by assigning here. By default it writes white to location 0.
    RefPtr<IShader> m_fragment;
};

// Each row feeds one shader attribute from one geometry component. The attribute sits at location
// 4 and the component at offset 8, both away from zero, so that a conversion dropping either
// number is caught.
TEST_F(PipelineVkTest, VertexInputConvertsChecksAndSpansLocations)
{
    MakeAll();
    // The format doubles as the verdict, while the message is checked apart from it: the ivec2 row
    // expects a logged message and a pipeline all the same.
    struct Case
    {
        const char* declaration; // of v_position0 at the location
        const char* use;         // a vec4 expression of it
        GfxVertexComponentFormat geometry;
        bool normalized;
        VkFormat format; // VK_FORMAT_UNDEFINED: refused
        const char* message;
        // How many consecutive locations the attribute takes. It is 0 in refused rows, where the
        // loop moves on before reading it.
        uint32_t locations;
    };
    // The format made is that of the geometry, not of the shader: a vec3 fed by four floats keeps
    // the four-float format. Extra components are accepted and missing ones refused. For a float
    // attribute, bytes become UNORM when normalized and USCALED when not; for an integer attribute
    // they stay SINT.
    const Case cases[] = {
        {"vec4", "v_position0", GfxVertexComponentFormat::UInt8Vec4, true, VK_FORMAT_R8G8B8A8_UNORM, nullptr, 1},
        {"vec4", "v_position0", GfxVertexComponentFormat::UInt8Vec4, false, VK_FORMAT_R8G8B8A8_USCALED, nullptr, 1},
        {"vec2", "vec4(v_position0, 0, 1)", GfxVertexComponentFormat::Int16Vec2, true, VK_FORMAT_R16G16_SNORM,
         nullptr, 1},
        {"float", "vec4(v_position0)", GfxVertexComponentFormat::UInt32, false, VK_FORMAT_UNDEFINED,
         "does not have the same format in vertex shader (=Float/VK_FORMAT_R32_SFLOAT) and in the input geometry "
         "(=UInt32/VK_FORMAT_UNDEFINED)",
         0},
        {"vec4", "v_position0", GfxVertexComponentFormat::FloatVec3, false, VK_FORMAT_UNDEFINED,
         "with more components (=4) than provided in the input geometry", 0},
        {"vec3", "vec4(v_position0, 1)", GfxVertexComponentFormat::FloatVec4, false, VK_FORMAT_R32G32B32A32_SFLOAT,
         nullptr, 1},
        {"ivec2", "vec4(v_position0, 0, 1)", GfxVertexComponentFormat::Int8Vec2, false, VK_FORMAT_R8G8_SINT,
         "expects data in a different format (=Int32Vec2/VK_FORMAT_R32G32_SINT) than provided by the input geometry "
         "(=Int8Vec2/VK_FORMAT_R8G8_SINT)",
         1},
        {"mat4", "v_position0[0] + v_position0[3]", GfxVertexComponentFormat::FloatMat4x4, false,
         VK_FORMAT_R32G32B32A32_SFLOAT, nullptr, 4},
        // lavapipe reads no 64-bit vertex format: refused before the device
        // sees the pipeline.
        {"dvec3", "vec4(v_position0, 1)", GfxVertexComponentFormat::DoubleVec3, false, VK_FORMAT_UNDEFINED,
         "has format VK_FORMAT_R64G64B64_SFLOAT that the device cannot read from a vertex buffer", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.declaration) + " from " + DataTypeToString(c.geometry));
        // Taken before the shader is compiled, so the search for the message starts at this row's
        // own lines and cannot be met by those of an earlier row.
        const long before = static_cast<long>(Lines().size());
        RefPtr<IShader> vertex = Shader(ShaderType::Vertex, std::string("layout(location = 4) in ") + c.declaration +
                                                                " v_position0;\nvoid main() { gl_Position = " + c.use +
                                                                "; }\n",
                                        "vs");
        ASSERT_TRUE(vertex);
        const VertexComponentLayout components[] = {{GfxVertexComponent::Position0, c.geometry, 8, c.normalized}};
        // The stream's values are its components, their count, the stride, the binding and whether
        // it advances per instance. A stride of 80 holds the largest row: a mat4 at offset 8 ends
        // at byte 72.
        RefPtr<IPipeline> pipeline = Graphics(vertex.Get(), {{components, 1, 80, 0, false}});
        if (c.message)
        {
            EXPECT_GE(IndexOf(c.message, before), 0) << c.message;
        }
        if (c.format == VK_FORMAT_UNDEFINED)
        {
            EXPECT_FALSE(pipeline);
            continue;
        }
        ASSERT_TRUE(pipeline);
        const auto& attributes = static_cast<GraphicsPipelineVk*>(pipeline.Get())->GetAttributes();
        ASSERT_EQ(attributes.size(), c.locations);
        for (uint32_t k = 0; k < c.locations; ++k)
        {
            // A matrix is read as one attribute per column, each 16 bytes after the last. The mat4
            // row gives locations 4, 5, 6 and 7 at offsets 8, 24, 40 and 56; the other rows that
            // are made check only k = 0.
            EXPECT_EQ(attributes[k].location, 4 + k);
            EXPECT_EQ(attributes[k].format, c.format);
            EXPECT_EQ(attributes[k].offset, 8 + 16 * k);
        }
    }
}

// The streams are given with bindings 5, 3 and 2 and come out in ascending order. The bindings
// have gaps and do not start at 0, so a stream's place in the list cannot pass for its binding.
TEST_F(PipelineVkTest, EveryStreamIsDescribedAtItsOwnBinding)
{
    MakeAll();
    RefPtr<IShader> vertex =
        Shader(ShaderType::Vertex, "layout(location = 0) in vec3 v_position0; layout(location = 1) in vec4 v_color0;\n"
                                   "void main() { gl_Position = vec4(v_position0, 1) * v_color0; }\n");
    const VertexComponentLayout positions[] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0}};
    // The texture coordinate is not read by the shader but still counts towards the stride: 16
    // bytes of colour and 8 of coordinates make 24.
    const VertexComponentLayout colors[] = {{GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4, 0},
                                            {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 16}};
    const VertexComponentLayout unused[] = {{GfxVertexComponent::Normal0, GfxVertexComponentFormat::FloatVec3, 0}};
    RefPtr<IPipeline> pipeline =
        Graphics(vertex.Get(), {{colors, 2, 24, 5, true}, {unused, 1, 12, 3, false}, {positions, 1, 12, 2, false}});
    ASSERT_TRUE(pipeline);
    // The streams offer four components and the shader reads two. That is logged but does not stop
    // the pipeline.
    EXPECT_TRUE(Count("The number of input attributes expected by the vertex shader does not match") > 0);
    const auto& bindings = static_cast<GraphicsPipelineVk*>(pipeline.Get())->GetBindings();
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings[0].binding, 2u);
    EXPECT_EQ(bindings[0].stride, 12u);
    // The stream of normals, which the shader never reads, keeps its binding although it adds no
    // attribute to the list checked below.
    EXPECT_EQ(bindings[1].binding, 3u);
    EXPECT_EQ(bindings[2].binding, 5u);
    EXPECT_EQ(bindings[2].stride, 24u);
    EXPECT_EQ(bindings[2].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
    const auto& attributes = static_cast<GraphicsPipelineVk*>(pipeline.Get())->GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    // Location 0 is the position, found in the stream given last, and location 1 is the colour,
    // found in the one given first: attributes are matched by their meaning and not by stream
    // order.
    EXPECT_EQ(attributes[0].binding, 2u);
    EXPECT_EQ(attributes[1].binding, 5u);

    // A binding past the device's would size the binding table by itself.
    for (const uint32_t binding : {Vk().GetDevice().physicalDevice->properties.limits.maxVertexInputBindings,
                                   0xFFFFFFFFu})
    {
        // The limit is a count, so the limit itself is the first binding refused. The largest
        // 32-bit value is tried as well because adding one to it, as sizing a table by the highest
        // binding would, wraps to 0.
        EXPECT_FALSE(Graphics(vertex.Get(), {{positions, 1, 12, binding, false}})) << binding;
        EXPECT_GT(Count("the device binds 0 to"), 0) << binding;
    }
}

// Strides, offsets and locations are the device's to bound: one past its
// limit is refused before the device is given it, even when it would wrap.
TEST_F(PipelineVkTest, StridesOffsetsAndLocationsPastTheDevicesAreRefused)
{
    MakeAll();
    const VkPhysicalDeviceLimits& limits = Vk().GetDevice().physicalDevice->properties.limits;
    // The shader reads one column only, yet the declared mat4 still takes four locations, which is
    // what the limits are measured against.
    const auto vertex = [&](uint32_t location) {
        return Shader(ShaderType::Vertex, "layout(location = " + std::to_string(location) +
                                              ") in mat4 v_position0;\n"
                                              "void main() { gl_Position = v_position0[0]; }\n");
    };
    // The last location where all four columns fit: with 32 attributes it is 28, and the columns
    // take 28 to 31.
    const uint32_t lastMatrix = limits.maxVertexInputAttributes - 4;
    // The fourth column lies 48 bytes after the first, so here it lands exactly on the largest
    // offset allowed. With a limit of 2047 the matrix starts at 1999.
    const uint32_t lastOffset = limits.maxVertexInputAttributeOffset - 48;
    struct Case
    {
        uint32_t location, offset, stride;
        bool made;
        const char* message;
    };
    // The first row sits on all three limits at once and must be made; the others each break one.
    // At offset 0xFFFFFFF0 the last column, 48 bytes on, wraps to 32 in 32-bit arithmetic and
    // would look well in range. In the last row only the fourth column falls past the last
    // location.
    const Case cases[] = {
        {lastMatrix, lastOffset, limits.maxVertexInputBindingStride, true, nullptr},
        {lastMatrix, 0, limits.maxVertexInputBindingStride + 1, false, "A vertex stream has a stride of"},
        {lastMatrix, lastOffset + 1, 64, false, "is read at location"},
        {lastMatrix, 0xFFFFFFF0u, 64, false, "is read at location"},
        {lastMatrix + 1, 0, 64, false, "is read at location"},
    };
    for (const Case& c : cases)
    {
        RefPtr<IShader> shader = vertex(c.location);
        ASSERT_TRUE(shader) << c.location;
        const VertexComponentLayout matrix[] = {
            {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatMat4x4, c.offset}};
        // Three rows share a message, so each compares with the count before it and expects
        // exactly one more.
        const size_t before = c.message ? Count(c.message) : 0;
        EXPECT_EQ(static_cast<bool>(Graphics(shader.Get(), {{matrix, 1, c.stride, 0, false}})), c.made)
            << c.location << " " << c.offset << " " << c.stride;
        if (c.message)
        {
            EXPECT_EQ(Count(c.message), before + 1) << c.message;
        }
    }
}

// The smallest vertex module of SPIR-V 1.3 that declares `capabilities`
// beside Shader: an entry point "main" that returns.
std::vector<uint32_t> VertexModuleDeclaring(std::initializer_list<uint32_t> capabilities)
{
    // The SPIR-V header: magic number, version 1.3, generator, id bound and schema. The bound must
    // be greater than every id used; the ids here are 1 to 4, hence 5. Adding an instruction with
    // a new id means raising it.
    std::vector<uint32_t> words = {0x07230203, 0x10300, 0, 5, 0};
    // Appends one instruction. Its first word holds the length in the high 16 bits and the opcode
    // in the low ones, and the length counts that word too: op(17, {1}) gives 0x00020011 and then
    // 1.
    const auto op = [&words](uint32_t opcode, std::initializer_list<uint32_t> operands)
    {
        words.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands);
    };
    op(17, {1}); // OpCapability Shader
    // SPIR-V wants all capabilities ahead of the memory model, so they are added here and not at
    // the end.
    for (const uint32_t capability : capabilities)
        op(17, {capability});
    op(14, {0, 1});                   // OpMemoryModel Logical GLSL450
    // The name is packed lowest byte first, four letters to the word, and the zero word after it
    // is the terminator that the string needs.
    op(15, {0, 3, 0x6E69616D, 0});    // OpEntryPoint Vertex %3 "main"
    op(19, {1});                      // OpTypeVoid %1
    op(33, {2, 1});                   // OpTypeFunction %2 %1
    op(54, {1, 3, 0, 2});             // OpFunction %1 %3 None %2
    op(248, {4});                     // OpLabel %4
    op(253, {});                      // OpReturn
    op(56, {});                       // OpFunctionEnd
    return words;
}

// Repeated draws of a pipeline may join into one draw of their instances
// only when nothing tells those instances apart: a stream read per instance,
// the instance or primitive index, or subgroup operations.
TEST_F(PipelineVkTest, InstancesDrawAlikeUnlessAStreamOrAStageTellsThemApart)
{
    MakeAll();
    const char* plainFragment = "layout(location = 0) out vec4 o; void main() { o = vec4(1); }";
    // Each row changes one thing. The vertex index in the first runs through the same values for
    // each instance, so those instances remain alike; the others bring in a per-instance stream,
    // the instance index and the primitive index in turn.
    const struct
    {
        const char* vertex;
        const char* fragment;
        bool perInstance;
        bool alike;
    } cases[] = {
        {"layout(location = 0) in vec4 v_position0; void main() { gl_Position = v_position0 * float(gl_VertexIndex); }",
         plainFragment, false, true},
        {"layout(location = 0) in vec4 v_position0; void main() { gl_Position = v_position0; }", plainFragment, true,
         false},
        {"layout(location = 0) in vec4 v_position0;\n"
         "void main() { gl_Position = v_position0 * float(gl_InstanceIndex); }",
         plainFragment, false, false},
        {"layout(location = 0) in vec4 v_position0; void main() { gl_Position = v_position0; }",
         "layout(location = 0) out vec4 o; void main() { o = vec4(float(gl_PrimitiveID)); }", false, false},
    };
    const VertexComponentLayout components[] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec4, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.vertex) + " | " + c.fragment);
        RefPtr<IShader> vertex = Shader(ShaderType::Vertex, c.vertex, "vs");
        // Replaces the shared shader because Graphics() takes its fragment stage from there.
        m_fragment = Shader(ShaderType::Fragment, c.fragment, "fs");
        ASSERT_TRUE(vertex && m_fragment);
        RefPtr<IPipeline> pipeline = Graphics(vertex.Get(), {{components, 1, 16, 0, c.perInstance}});
        ASSERT_TRUE(pipeline);
        EXPECT_EQ(static_cast<PipelineVk*>(pipeline.Get())->DrawsInstancesAlike(), c.alike);
    }
    // Subgroup operations (SPIR-V 1.3, past this device's modules), by their
    // capabilities; a module cut off inside an instruction, or with an
    // instruction of no length, can tell them apart too.
    const auto tellsApart = [](const std::vector<uint32_t>& module)
    { return SpirvTellsInstancesApart(module.data(), module.size()); };
    // The control: the bare module must not tell instances apart, or the checks after it would
    // prove nothing about the capabilities and the damage they add.
    EXPECT_FALSE(tellsApart(VertexModuleDeclaring({})));
    EXPECT_TRUE(tellsApart(VertexModuleDeclaring({61})));   // GroupNonUniform
    EXPECT_TRUE(tellsApart(VertexModuleDeclaring({4423}))); // SubgroupBallotKHR
    std::vector<uint32_t> cut = VertexModuleDeclaring({});
    // The header takes 5 words, the capability 2 and the memory model 3, so the entry point starts
    // at word 10. Of its 5 words only 2 are left.
    cut.resize(12); // inside the entry point
    EXPECT_TRUE(tellsApart(cut));
    std::vector<uint32_t> empty = VertexModuleDeclaring({});
    // Word 7 is the start of the memory model, just past the header and the capability. The zero
    // put there reads as an instruction of length 0, on which a walk that steps by length would
    // never move forward.
    empty.insert(empty.begin() + 7, 0u);
    EXPECT_TRUE(tellsApart(empty));
}

// Set numbers are positions in the pipeline layout's list, so a shader using sets 0 and 2 needs
// three layouts, the one for set 1 being an empty filler. A shader using no set gets an empty
// list.
TEST_F(PipelineVkTest, SetLayoutsRunToTheHighestSetAndRefusalsMakeNothing)
{
    MakeAll();
    RefPtr<IShader> compute = Shader(ShaderType::Compute, "layout(local_size_x = 1) in;\n"
                                                          "layout(set = 0, binding = 0) buffer A { uint a[]; } u_a;\n"
                                                          "layout(set = 2, binding = 1) buffer B { uint b[]; } u_b;\n"
                                                          "void main() { u_a.a[0] = u_b.b[0]; }\n");
    ComputePipelineDesc desc{compute.Get()};
    // Keeps a pointer to desc, not a copy, so changing desc.shader below is enough to describe the
    // next pipeline.
    const PipelineDesc pipelineDesc{GfxIPipelineType::Compute, &desc};
    RefPtr<IPipeline> pipeline(adapter->CreatePipeline(&pipelineDesc, "sets"));
    ASSERT_TRUE(pipeline);
    const auto& layouts = static_cast<PipelineVk*>(pipeline.Get())->GetDescriptorSetLayouts();
    EXPECT_EQ(layouts.size(), 3u);
    EXPECT_TRUE(Count("[Vulkan] Created 3 descriptor set layouts with 2 real layouts.") > 0);

    RefPtr<IShader> bare = Shader(ShaderType::Compute, "layout(local_size_x = 1) in; void main() {}");
    desc.shader = bare.Get();
    RefPtr<IPipeline> empty(adapter->CreatePipeline(&pipelineDesc, "bare"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(static_cast<PipelineVk*>(empty.Get())->GetDescriptorSetLayouts().empty());
    EXPECT_TRUE(Count("No descriptor set layouts created") > 0);

    // A graphics pipeline whose vertex shader did not load never reaches
    // the device.
    EXPECT_FALSE(Graphics(nullptr, {}));
    EXPECT_EQ(Count("[Vulkan] Graphics pipeline 'pipeline' has no vertex shader"), 1u);

    // Types 0 and 4 give nothing and say nothing.
    const size_t lines = Lines().size();
    for (uint32_t type : {0u, 4u})
    {
        const PipelineDesc wrong{static_cast<GfxIPipelineType>(type), &desc};
        EXPECT_EQ(adapter->CreatePipeline(&wrong, "wrong"), nullptr);
    }
    EXPECT_EQ(Lines().size(), lines);

    // Without ray tracing enabled: one error line, nothing else called.
    IShader* shaders[] = {bare.Get()};
    RayTracingPipelineDesc rayTracing{shaders, 1, 1};
    const PipelineDesc rayDesc{GfxIPipelineType::RayTracing, &rayTracing};
    EXPECT_EQ(adapter->CreatePipeline(&rayDesc, "rays"), nullptr);
    EXPECT_EQ(Count("[Vulkan] Cannot create ray-tracing pipeline 'rays': ray tracing is not enabled"), 1u);
    EXPECT_EQ(Lines().size(), lines + 1);
    // Called after the line count has been compared, so anything it logs is not part of that
    // check.
    EXPECT_EQ(adapter->GenerateShaderBindingTable(nullptr, "table"), nullptr);
}

// A compute pipeline of another stage's shader, or a shader using a set
// number the device cannot bind, makes no pipeline and reaches no device.
TEST_F(PipelineVkTest, StagesAndSetsTheDeviceCannotTakeAreRefused)
{
    MakeAll();
    RefPtr<IShader> vertex = Shader(ShaderType::Vertex, "void main() { gl_Position = vec4(0.0); }", "vs");
    ASSERT_TRUE(vertex);
    ComputePipelineDesc desc{vertex.Get()};
    const PipelineDesc compute{GfxIPipelineType::Compute, &desc};
    EXPECT_FALSE(RefPtr<IPipeline>(adapter->CreatePipeline(&compute, "stage")));
    EXPECT_EQ(Count("[Vulkan] Compute pipeline 'stage' needs a Compute shader, not the Vertex shader 'vs'"), 1u);
    // A graphics slot takes only its own stage.
    GraphicsPipelineDesc graphics;
    graphics.vertexShader = vertex.Get();
    // The vertex slot is filled correctly, so the fragment slot is the only thing left to refuse.
    graphics.fragmentShader = vertex.Get();
    graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
    const PipelineDesc twoVertexStages{GfxIPipelineType::Graphics, &graphics};
    EXPECT_FALSE(RefPtr<IPipeline>(adapter->CreatePipeline(&twoVertexStages, "slots")));
    EXPECT_EQ(Count("[Vulkan] Graphics pipeline 'slots' has the Vertex shader 'vs' in its Fragment slot"), 1u);

    const uint32_t sets = Vk().GetDevice().physicalDevice->properties.limits.maxBoundDescriptorSets;
    // The highest set the device can bind, then the first it cannot. With 8 sets, set 7 makes a
    // pipeline and set 8 is refused as outside 0 to 7.
    for (const uint32_t set : {sets - 1, sets})
    {
        RefPtr<IShader> shader = Shader(ShaderType::Compute, "layout(local_size_x = 1) in;\nlayout(set = " +
                                                                 std::to_string(set) +
                                                                 ", binding = 0) buffer A { uint a[]; };\n"
                                                                 "void main() { a[0] = 1u; }\n");
        ASSERT_TRUE(shader);
        // The description named compute points at desc, so it describes the new shader from here
        // on.
        desc.shader = shader.Get();
        const RefPtr<IPipeline> pipeline(adapter->CreatePipeline(&compute, "sets"));
        EXPECT_EQ(static_cast<bool>(pipeline), set < sets) << set;
    }
    EXPECT_EQ(Count(fmt::format("[Vulkan] Pipeline 'sets' uses descriptor set {}; the device binds sets 0 to {}",
                                sets, sets - 1)),
              1u);
}

// More descriptors of a kind than the device allows in one stage, or in a
// pipeline layout, make no layout the device is asked for.
TEST_F(PipelineVkTest, DescriptorsPastTheDevicesLimitsAreRefused)
{
    MakeAll();
    // A reference into the device's own record, so a limit written through it is the one pipeline
    // creation is checked against later in this test.
    auto& limits = const_cast<VkPhysicalDeviceLimits&>(Vk().GetDevice().physicalDevice->properties.limits);
    const VkPhysicalDeviceLimits saved = limits;
    // Returns only whether a pipeline was made; the shader and the pipeline are released before it
    // returns. The shader is checked here so that a compile error cannot pass for a refusal.
    const auto compute = [&](const std::string& declarations, const std::string& body) {
        RefPtr<IShader> shader = Shader(ShaderType::Compute, "layout(local_size_x = 1) in;\n" + declarations +
                                                                 "void main() { " + body + " }\n");
        EXPECT_TRUE(shader);
        ComputePipelineDesc desc{shader.Get()};
        const PipelineDesc pipeline{GfxIPipelineType::Compute, &desc};
        return static_cast<bool>(RefPtr<IPipeline>(adapter->CreatePipeline(&pipeline, "limits")));
    };
    // One array binding of count samplers: the array counts by its elements and not as a single
    // binding. The body samples element 1, so count must be at least 2.
    const auto samplers = [&](uint32_t count) {
        return compute("layout(binding = 0) uniform sampler2D t[" + std::to_string(count) +
                           "];\nlayout(binding = 1) buffer A { vec4 a[]; };\n",
                       "a[0] = texture(t[1], vec2(0.0));");
    };
    const uint32_t perStage = limits.maxPerStageDescriptorSamplers;
    EXPECT_TRUE(samplers(perStage));
    EXPECT_FALSE(samplers(perStage + 1));
    EXPECT_EQ(Count(fmt::format("[Vulkan] Pipeline 'limits' uses {} samplers in stage VK_SHADER_STAGE_COMPUTE_BIT; "
                                "the device allows {}",
                                perStage + 1, perStage)),
              1u);

    // A layout's total past the device's own limit needs more stages than a
    // compute pipeline has: the record's limit is lowered instead.
    limits.maxDescriptorSetStorageBuffers = 1;
    const bool two = compute("layout(binding = 0) buffer A { uint a[]; };\n"
                             "layout(binding = 1) buffer B { uint b[]; };\n",
                             "a[0] = b[0];");
    // Restored before the expectations, so that neither they nor the teardown run with the lowered
    // limit.
    limits = saved;
    EXPECT_FALSE(two);
    EXPECT_EQ(Count("[Vulkan] Pipeline 'limits' uses 2 storage buffers in all its stages; the device allows 1"), 1u);
}

// A topology, rasteriser, depth, stencil or blend value past the known ones
// makes no pipeline, and the device is not asked for one.
TEST_F(PipelineVkTest, PipelinesOfUnknownStateValuesAreRefused)
{
    MakeAll();
    RefPtr<IShader> vertex = Shader(ShaderType::Vertex, "void main() { gl_Position = vec4(0.0); }");
    ASSERT_TRUE(vertex);
    // Takes the field itself to learn its enum type, so one lambda serves them all. The value 99
    // stands for any number past the known enumerators.
    const auto unknown = [](auto known) { return static_cast<decltype(known)>(99); };
    // Each entry spoils one field of an otherwise valid description. The first changes nothing and
    // shows that the base description makes a pipeline, so each refusal comes from the field
    // changed.
    const std::function<void(GraphicsPipelineDesc&)> changes[] = {
        [](GraphicsPipelineDesc&) {},
        [&](GraphicsPipelineDesc& d) { d.topology = unknown(d.topology); },
        [&](GraphicsPipelineDesc& d) { d.rasterizer.cullMode = unknown(d.rasterizer.cullMode); },
        [&](GraphicsPipelineDesc& d) { d.rasterizer.frontFace = unknown(d.rasterizer.frontFace); },
        [&](GraphicsPipelineDesc& d) { d.depthStencil.depthCompareOp = unknown(d.depthStencil.depthCompareOp); },
        [&](GraphicsPipelineDesc& d) {
            // The stencil test is switched on so that the spoiled operation belongs to state the
            // pipeline would use.
            d.depthStencil.stencilTestEnable = true;
            d.depthStencil.backBufferStencilParams.passOp = unknown(d.depthStencil.backBufferStencilParams.passOp);
        },
        [&](GraphicsPipelineDesc& d) { d.blend.dstAlphaBlendFactor = unknown(d.blend.dstAlphaBlendFactor); },
    };
    for (size_t i = 0; i < std::size(changes); ++i)
    {
        GraphicsPipelineDesc desc;
        desc.vertexShader = vertex.Get();
        desc.fragmentShader = m_fragment.Get();
        desc.attachmentMask = Bits(RTAttachmentFlags::Color0);
        changes[i](desc);
        const PipelineDesc pipeline{GfxIPipelineType::Graphics, &desc};
        EXPECT_EQ(static_cast<bool>(RefPtr<IPipeline>(adapter->CreatePipeline(&pipeline, "state"))), i == 0) << i;
    }
    // One message for each entry but the first: six from the seven changes.
    EXPECT_EQ(Count("[Vulkan] Graphics pipeline 'state' holds an unknown topology, rasteriser, depth, stencil or "
                    "blend value"),
              std::size(changes) - 1);
}

// Blending into a colour attachment whose format the device cannot blend
// (an integer one) makes no pipeline; without blending it is made.
TEST_F(PipelineVkTest, BlendingIntoAFormatTheDeviceCannotBlendIsRefused)
{
    MakeAll();
    RefPtr<IShader> vertex = Shader(ShaderType::Vertex, "void main() { gl_Position = vec4(0.0); }");
    RefPtr<IShader> fragment = Shader(ShaderType::Fragment, "layout(location = 0) out uint o; void main() { o = 1u; }");
    ASSERT_TRUE(vertex && fragment);
    TextureDesc textureDesc;
    textureDesc.type = TextureType::Texture2D;
    textureDesc.format = PixelFormat::UInt32;
    textureDesc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    textureDesc.width = textureDesc.height = 4;
    textureDesc.mipCount = 1;
    RefPtr<ITexture> texture(adapter->CreateTexture(&textureDesc, PixelFormat::Unknown, nullptr, false, "ids"));
    ASSERT_TRUE(texture);
    const RenderTargetDesc targetDesc{4, 4, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {texture.Get()};
    RefPtr<IRenderTarget> target(adapter->CreateRenderTarget(&targetDesc, attachments, "ids", nullptr, false));
    ASSERT_TRUE(target);
    // The run without blending comes first and must succeed, which leaves blending as the only
    // cause of the second run's refusal.
    for (const bool blend : {false, true})
    {
        GraphicsPipelineDesc desc;
        desc.vertexShader = vertex.Get();
        desc.fragmentShader = fragment.Get();
        // The target supplies the attachment's format, on which the blending check depends; the
        // mask alone says only that there is a colour attachment.
        desc.renderTarget = target.Get();
        desc.attachmentMask = Bits(RTAttachmentFlags::Color0);
        desc.blend.blendEnable = blend;
        const PipelineDesc pipeline{GfxIPipelineType::Graphics, &desc};
        EXPECT_EQ(static_cast<bool>(RefPtr<IPipeline>(adapter->CreatePipeline(&pipeline, "ids"))), !blend);
    }
    EXPECT_EQ(Count("[Vulkan] Graphics pipeline 'ids' blends into colour attachment 0 of format VK_FORMAT_R32_UINT, "
                    "which the device cannot blend"),
              1u);
}

// A pipeline of tessellation stages needs a patch topology and a patch size,
// which a description cannot give: it is refused before the device sees it.
TEST_F(PipelineVkTest, TessellationStagesAreRefused)
{
    MakeAll();
    RefPtr<IShader> vertex = Shader(ShaderType::Vertex, "void main() { gl_Position = vec4(0.0); }");
    RefPtr<IShader> evaluation =
        Shader(ShaderType::TesselationEvaluation,
               "layout(triangles) in;\nvoid main() { gl_Position = vec4(gl_TessCoord, 1.0); }", "tes");
    ASSERT_TRUE(vertex && evaluation);
    GraphicsPipelineDesc desc;
    desc.vertexShader = vertex.Get();
    desc.fragmentShader = m_fragment.Get();
    // An evaluation stage without a control stage is already enough for the refusal.
    desc.tessEvalShader = evaluation.Get();
    desc.attachmentMask = Bits(RTAttachmentFlags::Color0);
    const PipelineDesc pipeline{GfxIPipelineType::Graphics, &desc};
    EXPECT_FALSE(RefPtr<IPipeline>(adapter->CreatePipeline(&pipeline, "patches")));
    EXPECT_EQ(Count("[Vulkan] Graphics pipeline 'patches' has tessellation shaders, which need a patch topology and "
                    "size it cannot be given"),
              1u);
}

// Needs no fixture, since BuildRayTracingGroups works only on the stage list and the module values
// given. Ray generation, miss and callable shaders each get a general group, while neighbouring
// hit shaders share one. A group names its shaders by stage index, and its table offset is its
// index times the handle size.
TEST(RayTracingGroups, GeneralAndHitGroupsWithTheirTableOffsets)
{
    constexpr uint32_t kUnused = 0xFFFFFFFFu;
    constexpr uint32_t kHandle = 32;
    const ShaderType list[] = {ShaderType::RayGen, ShaderType::Miss, ShaderType::AnyHit, ShaderType::ClosestHit};
    // Plain numbers serve as module handles here; what matters is only which of them are equal.
    const uint64_t modules[] = {1, 2, 3, 4};
    RayTracingGroupLayout layout = BuildRayTracingGroups(list, modules, 4, kHandle);
    EXPECT_EQ(layout.stageCount, 4u);
    ASSERT_EQ(layout.groups.size(), 3u);
    EXPECT_EQ(layout.groups[0].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_NV);
    EXPECT_EQ(layout.groups[1].generalShader, 1u);
    EXPECT_EQ(layout.groups[2].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_NV);
    EXPECT_EQ(layout.groups[2].anyHitShader, 2u);
    EXPECT_EQ(layout.groups[2].closestHitShader, 3u);
    EXPECT_EQ(layout.groups[2].intersectionShader, kUnused);
    // The offsets go by kind: ray generation, miss, hit, callable. The groups stand at 0, 1 and 2,
    // giving 0, 32 and 64, and a kind absent from the list is marked with all bits set.
    EXPECT_EQ(layout.offsets[0], 0u);
    EXPECT_EQ(layout.offsets[1], kHandle);
    EXPECT_EQ(layout.offsets[2], 2 * kHandle);
    EXPECT_EQ(layout.offsets[3], ~0ull);

    // An intersection before the closest hit makes the group procedural; the
    // same module twice is one stage; a callable gets its offset.
    const ShaderType procedural[] = {ShaderType::RayGen, ShaderType::Intersection, ShaderType::ClosestHit,
                                     ShaderType::Miss, ShaderType::Miss, ShaderType::Callable};
    const uint64_t procModules[] = {1, 5, 4, 2, 2, 6};
    layout = BuildRayTracingGroups(procedural, procModules, 6, kHandle);
    // Six shaders but five modules, as both misses use module 2. The groups are ray generation,
    // the hit pair, two misses and the callable: five again, by a different count.
    EXPECT_EQ(layout.stageCount, 5u);
    ASSERT_EQ(layout.groups.size(), 5u);
    EXPECT_EQ(layout.groups[1].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_NV);
    EXPECT_EQ(layout.groups[1].intersectionShader, 1u);
    // Both miss groups remain, so the table keeps an entry for each, but they point at the same
    // stage.
    EXPECT_EQ(layout.groups[3].generalShader, layout.groups[2].generalShader);
    // Offsets follow the order of the list, not of the kinds. The hit group is group 1, at 32, and
    // comes before the misses, whose offset is that of the first of them, group 2, at 64. The
    // callable is group 4, at 128.
    EXPECT_EQ(layout.offsets[1], 2 * kHandle);
    EXPECT_EQ(layout.offsets[2], kHandle);
    EXPECT_EQ(layout.offsets[3], 4 * kHandle);
}
} // namespace
