/*
 * Prints the values the renderer's built-in uniforms and textures have at draw time, by drawing
 * them into a float target and reading the pixels back. Uniforms sets the renderer up with fixed
 * inputs, then walks a table of groups. Each group becomes a generated shader, a one-pixel-high
 * draw and a few printed lines. The table's order is the contract between the steps: the shader,
 * the target's width and the printing count vec4 slots in the same way, so pixel x holds slot x.
 * The inputs live in shared renderer state and must be set before the first draw. With a module
 * folder, each draw is repeated to report the compiled modules and the block's member offsets.
 */
#include "Tools/kedraw/Kedraw.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/LightData.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "kvGfxStructs/keVMatTable.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/kedraw/AssetFiles.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ke::kedraw
{
namespace
{
using namespace graphics;
namespace fs = std::filesystem;

// One built-in as a group's shader declares it: its GLSL type and count, the
// vec4 slots it fills in the picture and the floats of it that are printed.
struct Member
{
    const char* name;
    // Matched as text by Slots and SlotExpression. A new type needs a case in both, or it is taken
    // for a scalar filling one slot.
    const char* glslType;
    // Multiplies the slots: a mat4 with count 3 fills 12. Zero still fills one element's slots,
    // but the member is declared and read without an index.
    uint32_t count;   // 0: no array
    // Applied to each vec4 slot, so a mat4 with 4 here prints 16 numbers, while a vec3 with 3
    // leaves out the zero that pads its slot.
    uint32_t floats;  // printed floats of one element
};

// One shader and one draw. The order of the members fixes their order in the uniform block, in the
// pixels and in the output.
struct Group
{
    // Also names the shader file, the effect file, the material and the render target, so two
    // groups of one run need different names.
    const char* name;
    std::vector<Member> members;
};

// Slots of one element: vec4s it spans.
uint32_t Slots(const Member& member)
{
    // Copied into a string so that == compares the text and not the pointers.
    const std::string type = member.glslType;
    return type == "mat4" ? 4 : type == "Light" ? 2 : 1;
}

std::vector<Group> Groups(uint32_t views, uint32_t lightMatrices, bool shortArrays)
{
    // Replaces the whole table: viewprojs has 2 elements here and 6 in the group "cube", and
    // h_lightMatrix has 1 whatever count was passed in.
    if (shortArrays)
        return {{"short",
                 {{"h_lightMatrix", "mat4", 1, 4},
                  {"viewprojs", "mat4", 2, 4},
                  {"hu_normal_arr", "vec4", 16, 4},
                  {"material_arr", "uvec4", 8, 4}}}};
    // The groups are drawn and printed in this order. The counts of h_eye_ and h_lightMatrix come
    // from the command line, so the width of their groups' targets varies with the options.
    return {
        {"views",
         {{"h_eye", "mat4", 0, 4}, {"h_eyeInv", "mat4", 0, 4}, {"h_projPersp", "mat4", 0, 4},
          {"h_viewProjPersp", "mat4", 0, 4}, {"h_projOrtho", "mat4", 0, 4}, {"h_modelView", "mat4", 0, 4},
          {"h_viewportSize", "vec2", 0, 2}, {"h_nearFarPlanes", "vec2", 0, 2}, {"h_cameraPos", "vec3", 0, 3},
          {"h_eyeMiddle", "vec3", 0, 3}, {"cam_midpos_eyepos", "vec4", 2, 4}, {"h_eye_", "mat4", views, 4}}},
        {"object",
         {{"h_model", "mat4", 0, 4}, {"h_normal_t", "mat4", 0, 4}, {"h_lightPos", "vec3", 0, 3},
          {"h_lightDir", "vec3", 0, 3}, {"h_lightDirDc", "vec3", 0, 3}, {"c_intervals", "vec4", 0, 4},
          {"h_farPlane", "float", 0, 1}, {"h_totalTime", "float", 0, 1}, {"h_deltaTime", "float", 0, 1},
          {"h_lightMatrix", "mat4", lightMatrices, 4}}},
        {"frustum", {{"h_frustumPoints", "vec4", 10, 4}, {"h_frustumVectors", "vec4", 12, 4}}},
        {"cube", {{"viewprojs", "mat4", 6, 4}}},
        {"shell",
         {{"brightness", "float", 0, 1}, {"contrast", "float", 0, 1}, {"input_gamma", "float", 0, 1},
          {"h_fog_params", "vec3", 0, 3}, {"h_fog_color", "vec4", 0, 4}, {"intersectionBoxMin", "vec3", 0, 3},
          {"h_userScale", "float", 0, 1}}},
        {"lights", {{"lights", "Light", 4, 4}}},
    };
}

std::string Declaration(const Member& member)
{
    const std::string name = member.name;
    // A count of 1 still gives "[1]", so with one view h_eye_ is declared as an array and not as a
    // plain mat4.
    const std::string array = member.count ? "[" + std::to_string(member.count) + "]" : "";
    return "    " + std::string(member.glslType) + " " + name + array + ";\n";
}

// The expression of vec4 slot `slot` of one element.
std::string SlotExpression(const Member& member, const std::string& element, uint32_t slot)
{
    const std::string type = member.glslType;
    // Indexing a GLSL matrix gives a column, so each printed run of four numbers is one column as
    // the shader sees it.
    if (type == "mat4")
        return element + "[" + std::to_string(slot) + "]";
    // The two fields follow the struct that ShaderSource writes: slot 0 is the colour, slot 1 the
    // position.
    if (type == "Light")
        return element + (slot == 0 ? ".color" : ".position");
    if (type == "vec4")
        return element;
    // Converts the integers by value. A float holds them exactly only up to 24 bits, which is why
    // SetInputs keeps the palette's words small.
    if (type == "uvec4")
        return "vec4(" + element + ")";
    if (type == "vec3")
        return "vec4(" + element + ", 0.0)";
    if (type == "vec2")
        return "vec4(" + element + ", 0.0, 0.0)";
    // What is left is a plain float. It is widened like the vectors above, with zeros that Print
    // skips.
    return "vec4(" + element + ", 0.0, 0.0, 0.0)";
}

// Gives both the length of the shader's array and the width of the target. For "views" with one
// view it is 6 mat4 (24), 4 short vectors (4), 2 vec4 (2) and h_eye_ (4), 34 in all.
uint32_t SlotCount(const Group& group)
{
    uint32_t slots = 0;
    for (const Member& member : group.members)
        slots += Slots(member) * std::max(member.count, 1u);
    return slots;
}

// A quad whose every pixel x shows vec4 slot x of the group's built-ins.
std::string ShaderSource(const Group& group)
{
    std::string structs;
    std::string block;
    std::string slots;
    for (const Member& member : group.members)
    {
        const std::string name = member.name;
        // Assigned and not appended, so a second Light member would not define the struct twice.
        if (std::string(member.glslType) == "Light")
            structs = "struct Light\n{\n    vec4 color;\n    vec4 position;\n};\n";
        block += Declaration(member);
        // Elements outside, slots inside: Print walks the pixels in the same nesting, and the two
        // must stay in step.
        for (uint32_t e = 0; e < std::max(member.count, 1u); ++e)
        {
            const std::string element = member.count ? name + "[" + std::to_string(e) + "]" : name;
            for (uint32_t s = 0; s < Slots(member); ++s)
                slots += std::string(slots.empty() ? "" : ",\n        ") + SlotExpression(member, element, s);
        }
    }
    const std::string count = std::to_string(SlotCount(group));
    // The block must be called "mat", the name RecordingProvider looks for. gl_FragCoord.x lies at
    // pixel centres, so 0.5 truncates to slot 0 and 33.5 to slot 33.
    return structs + "KE_BINDING(0) uniform mat\n{\n" + block +
           "};\n"
           "#if defined(KE_SHADER_VERTEX)\n"
           "KE_LOCATION(0) in vec3 v_position0;\n"
           "void KEMain()\n{\n    keSetPosition(vec4(v_position0, 1.0));\n}\n"
           "#elif defined(KE_SHADER_FRAGMENT)\n"
           "KE_LOCATION(0) out vec4 o_color;\n"
           "void KEMain()\n{\n    vec4 slots[" +
           count + "] = vec4[](\n        " + slots + ");\n    o_color = slots[int(gl_FragCoord.x)];\n}\n#endif\n";
}

bool MakePositionQuad(renderer::VertexBuffer& buffer)
{
    // Covers clip space from -1 to 1 in x and y, so every pixel of the target is shaded whatever
    // its width.
    const float corners[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    const std::vector<VertexComponentLayout> layout = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}};
    // With culling off, the winding of the two triangles does not matter.
    buffer.view.cullBackFaces = false;
    // The chain stops at the first failure, so indexStream is reached only once AddIndexStream has
    // succeeded. The stride of 12 bytes is the three floats of a corner, the shaders' only vertex
    // input.
    return buffer.AddDataStream(0, 12, ResourceUsage::Static, false, false, layout, "vertices") == 0 &&
           buffer.UpdateStream(0, 0, corners, sizeof corners, true) &&
           buffer.AddIndexStream(0, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static, "indices") &&
           buffer.indexStream->UpdateRaw(0, indices, sizeof indices, true);
}

// Goes through files because the asset database loads from them: the shader is written and
// registered first, then an effect that links to it. Returns null if any step fails.
std::unique_ptr<renderer::Material> MakeMaterial(const fs::path& root, const Group& group)
{
    const fs::path shaderPath = root / (std::string(group.name) + ".glsl");
    if (!FileStream::WriteFile(shaderPath, ShaderSource(group)))
        return nullptr;
    const auto shader = Assets::UpdateAssetByFile(shaderPath.generic_string(), AssetFileAdded);
    auto effect = std::make_shared<renderer::Effect>();
    // Both stages link to the same file; its KE_SHADER_VERTEX and KE_SHADER_FRAGMENT branches tell
    // them apart.
    effect->shaderFiles[ShaderType::Vertex] = AssetLink(shader);
    effect->shaderFiles[ShaderType::Fragment] = AssetLink(shader);
    effect->attachmentMask = {"Color0"};
    KEAny value;
    value.Set(effect);
    const fs::path effectPath = root / (std::string(group.name) + ".keEffect");
    if (!shader || !value.SaveXMLFile(effectPath.generic_string()))
        return nullptr;
    const auto effectAsset = Assets::UpdateAssetByFile(effectPath.generic_string(), AssetFileAdded);
    return effectAsset ? std::make_unique<renderer::Material>(AssetLink(effectAsset), group.name) : nullptr;
}

// Hands every query on to the renderer's provider and records the members of
// the block "mat" it was asked for, each with its offset from the first
// member's destination (the block's start: a block's first member sits at
// its offset 0).
class RecordingProvider final : public IShaderConstantProvider
{
public:
    explicit RecordingProvider(IShaderConstantProvider& provider) : inner(provider) {}

    bool QueryShaderConstant(const ShaderConstantRecord& uniform, GfxShaderResourceType type, uint32_t count,
                             bool& skip, void* dst) override
    {
        if (type == GfxShaderResourceType::Buffer || type == GfxShaderResourceType::Texture ||
            type == GfxShaderResourceType::Image || type == GfxShaderResourceType::AccelerationStructure)
        {
            // A query for a resource ends the block before it. The queries that follow "mat" count
            // as its members until the next resource is asked for, and clearing base makes the
            // next block measure from its own start.
            inMat = type == GfxShaderResourceType::Buffer && uniform.name == "mat";
            base = nullptr;
        }
        else if (inMat)
        {
            const auto* at = static_cast<const uint8_t*>(dst);
            if (base == nullptr)
                base = at;
            // With the first member written at address p, one written at p + 64 is recorded with
            // offset 64. The list is not cleared between blocks, so if "mat" is asked for twice
            // its members appear twice.
            members.emplace_back(uniform.name, at - base);
        }
        return inner.QueryShaderConstant(uniform, type, count, skip, dst);
    }
    bool QueryConstantBuffer(uint32_t bindingPoint, uint32_t dataSize, GfxUpdateFrequency frequency, bool& skip,
                             IBuffer*& buffer, uint32_t& offset) override
    {
        return inner.QueryConstantBuffer(bindingPoint, dataSize, frequency, skip, buffer, offset);
    }

    std::vector<std::pair<std::string, std::ptrdiff_t>> members;

private:
    // Held by reference: the provider must outlive this object, which DrawRecorded keeps only for
    // the length of one draw.
    IShaderConstantProvider& inner;
    bool inMat = false;
    const uint8_t* base = nullptr;
};

// The module files the back end wrote into the folder, by name.
std::set<fs::path> Modules(const fs::path& folder)
{
    std::set<fs::path> files;
    std::error_code error;
    // If the folder can't be opened, the error overload yields an end iterator and the result is
    // an empty set.
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".spv")
            files.insert(entry.path());
    return files;
}

// The inputs every run sets: the clock, the light, the shell's parameters,
// the views and the cascade target.
void SetInputs(renderer::Renderer& renderer, uint32_t views, int32_t width, int32_t height, uint32_t lightMatrices,
               bool bare)
{
    // Fixed times make the printed clock values the same on every run.
    FrameBudget& clock = FrameBudget::Get();
    clock.appTime = 2.5;
    clock.deltaTime = 0.016;
    clock.appFrame = 7;

    renderer::LightData& light = renderer::GetLightData();
    light.lightPos = {1, 2, 3};
    light.SetSunDirection(0.3f, 0.7f);
    std::vector<TMatrix4<float>> matrices;
    for (uint32_t i = 0; i < lightMatrices; ++i)
    {
        // Matrix i is built from i + 1 and carries i at (3, 0): the third has 3 and 2. No two are
        // alike, so a wrong index or order shows in the output.
        TMatrix4<float> m(static_cast<float>(i + 1));
        m(3, 0) = static_cast<float>(i);
        matrices.push_back(m);
    }
    light.SetShadowCascades({10, 40, 160}, matrices, 0.8f);

    renderer::ShaderGlobals& globals = renderer::GetShaderGlobals();
    globals.brightness = 0.25f;
    globals.contrast = 1.5f;
    globals.inputGamma = 2.2f;
    globals.fogParams = {0.002f, 0.5f, 3.0f};
    globals.fogColor = {0.2f, 0.4f, 0.6f, 1.0f};
    globals.intersectionBoxMin = {-1, -2, -3};

    // The height is divided by here; ParseViewport has already refused zero.
    CameraProjection projection(0.1f, 1000.0f, 60.0f, static_cast<float>(width) / static_cast<float>(height));
    const TMatrix4<float> perspective = projection.GetMatrix();
    for (uint32_t i = 0; i < views; ++i)
    {
        // A camera turned 0.3 rad about y, the second eye 6.4 cm to its right.
        const float c = std::cos(0.3f);
        const float s = std::sin(0.3f);
        // The last row is the position: x is 5 for view 0 and 5.064 for view 1.
        const TMatrix4<float> eye({c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0},
                                  {5.0f + 0.064f * static_cast<float>(i), 2, 15, 1});
        renderer.SetViewContext(i, renderer::Context({0, 0, width, height}, eye, perspective, {}));
    }
    renderer.currentEye = 0;
    // The table's own words are packed colours past a float's 24 exact bits,
    // which the float target would round: the palette is replaced by one of
    // small words, entry i holding i and 2i, for as long as the tool runs.
    std::vector<KE_VOLUME_MAT::_PbrMatEntry>& palette = KE_VOLUME_MAT::g_PbrMatTable.entries;
    palette.resize(128);
    for (uint32_t i = 0; i < palette.size(); ++i)
        palette[i] = {i, 2 * i};
    // PrepareTextures dereferences this target, and is skipped under the same flag. Uniforms
    // releases it before the renderer goes.
    if (!bare)
        renderer::CascadeShadowMapTarget() = renderer.CreateRenderTarget(
            "cascade_shadowmap_1", static_cast<uint32_t>(TextureType::Texture2DArray), 64, 64, 1,
            {PixelFormat::Depth32});
}

// firstSlot is the pixel where the member starts. In "views", h_viewportSize starts at slot 24, so
// its two numbers are pixels[96] and pixels[97].
void Print(const Member& member, const std::vector<float>& pixels, uint32_t firstSlot)
{
    std::string line = std::string(member.name) + ":";
    uint32_t slot = firstSlot;
    for (uint32_t e = 0; e < std::max(member.count, 1u); ++e)
        for (uint32_t s = 0; s < Slots(member); ++s, ++slot)
            for (uint32_t f = 0; f < member.floats; ++f)
            {
                char value[32];
                // Nine significant digits are enough to recover a float exactly, so outputs can be
                // compared as text.
                std::snprintf(value, sizeof value, " %.9g", static_cast<double>(pixels[slot * 4 + f]));
                line += value;
            }
    std::printf("%s\n", line.c_str());
}

long long WallClockSecond()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Repeats the draw just made through a recording provider (the same
// pipeline, the same values) and prints the modules written since `before`
// (those the draw compiled) and the members asked.
bool DrawRecorded(renderer::Renderer& renderer, renderer::VertexBuffer& quad, const fs::path& moduleFolder,
                  const std::set<fs::path>& before, const char* name)
{
    RecordingProvider recording(*renderer.shaderConstantProvider);
    DrawCommand command;
    command.count = static_cast<int32_t>(quad.view.indexBinding->elementCount);
    IPipeline* pipeline = renderer.graphicsPso.GetResource();
    if (pipeline == nullptr ||
        !renderer.adapter->Draw(pipeline, &recording, quad.view.indexBinding, quad.view.dataBindings.data(),
                                quad.view.dataBindings.size(), &command, 1))
        return false;
    std::string files;
    // The folder may hold modules of earlier groups or runs, so only the difference from the
    // earlier listing is printed.
    for (const fs::path& file : Modules(moduleFolder))
        if (!before.contains(file))
            files += " " + file.string();
    std::string members;
    for (const auto& [member, offset] : recording.members)
        members += " " + member + "@" + std::to_string(offset);
    std::printf("spirv %s:%s\nmat-members %s:%s\n", name, files.c_str(), name, members.c_str());
    return true;
}

// With a module folder, the draw is also recorded (DrawRecorded).
bool DrawGroup(renderer::Renderer& renderer, const fs::path& root, const Group& group, renderer::VertexBuffer& quad,
               const TMatrix4<float>& model, const fs::path& moduleFolder)
{
    // Listed before the material exists, so a module compiled at any point from here on counts as
    // new.
    const std::set<fs::path> before = moduleFolder.empty() ? std::set<fs::path>() : Modules(moduleFolder);
    const std::unique_ptr<renderer::Material> material = MakeMaterial(root, group);
    const uint32_t slots = SlotCount(group);
    const auto target = renderer.CreateRenderTarget(group.name, 3, slots, 1, 1, {PixelFormat::RGBA32f});
    if (!material || !target)
        return false;
    // Borrowed from the target, so the layer's pipeline states are released before the target is
    // removed.
    IRenderTarget* layer = target->layerTargets[0].Get();
    renderer.SetRenderTarget(layer);
    ViewportState viewport;
    viewport.viewport = {0, 0, static_cast<int32_t>(slots), 1};
    renderer.adapter->SetViewport(&viewport);
    ClearValue clear{{0, 0, 0, 0}};
    renderer.adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Color0), &clear,
                                        GfxResourceStateTransitionMode::Transition);
    const long long firstSecond = WallClockSecond();
    renderer.DrawAll(quad.view, material.get(), model);
    // A failed recording does not stop the function: the pixels are still read and printed, but
    // the group is reported as failed.
    const bool recorded = moduleFolder.empty() || DrawRecorded(renderer, quad, moduleFolder, before, group.name);
    renderer.SetRenderTarget(nullptr);
    renderer.adapter->Flush(true);
    // The lights move with the wall-clock second the draw read them in.
    if (std::string(group.name) == "lights")
        std::printf("lights-seconds: %lld %lld\n", firstSecond, WallClockSecond());
    std::vector<float> pixels(slots * 4);
    const TextureRegion region{0, slots, 0, 1, 0, 1};
    const bool read = renderer.adapter->ReadTexture(layer->GetAttachment(Bits(RTAttachmentFlags::Color0)), &region,
                                                    0, 1, PixelFormat::RGBA32f, pixels.data(), 0);
    if (read)
    {
        // Advances by the same product that SlotCount sums, so after the last member it equals the
        // width of the target.
        uint32_t slot = 0;
        for (const Member& member : group.members)
        {
            Print(member, pixels, slot);
            slot += Slots(member) * std::max(member.count, 1u);
        }
    }
    renderer.ReleasePipelineStates(layer);
    renderer.RemoveRenderTarget(target);
    return read && recorded;
}

// The texture built-ins: the shadow map compared at depths 0.2 and 0.3 in
// layer 0, the first four normal-table texels as 16-bit halves, and one
// light-probe texel; the look-up table nobody fills is declared too.
constexpr const char* kTextureShader = R"(KE_BINDING(0) uniform highp sampler2DArrayShadow c_shadowMap;
KE_BINDING(1) uniform highp usampler2D hu_normals_texture;
KE_BINDING(2) uniform highp sampler3D LProbeTexFrame;
KE_BINDING(3) uniform highp sampler2D h_brdfLUT;
#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
void KEMain()
{
    keSetPosition(vec4(v_position0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) out vec4 o_color;
vec4 Halves(uint a, uint b)
{
    return vec4(float(a & 0xFFFFu), float(a >> 16), float(b & 0xFFFFu), float(b >> 16));
}
void KEMain()
{
    uvec4 t[4];
    for (int i = 0; i < 4; ++i)
        t[i] = texelFetch(hu_normals_texture, ivec2(i, 0), 0);
    vec4 slots[4] = vec4[](
        vec4(texture(c_shadowMap, vec4(0.5, 0.5, 0.0, 0.2)), texture(c_shadowMap, vec4(0.5, 0.5, 0.0, 0.3)), 0.0, 0.0),
        Halves(t[0].x, t[1].x),
        Halves(t[2].x, t[3].x),
        texelFetch(LProbeTexFrame, ivec3(1, 2, 3), 0) + 0.0 * texture(h_brdfLUT, vec2(0.5)));
    o_color = slots[int(gl_FragCoord.x)];
}
#endif
)";

// Writes a 4 x 4 image into slice 3 of the light-probe texture (texel
// (x, y) = (16x, 16y, 200, 255)) and clears the shadow map's layers to 0.25.
bool PrepareTextures(renderer::ShaderConstantProvider& provider)
{
    Asset* asset = provider.lightProbeTextureLink.GetAsset();
    // The type is checked before the cast below, which is valid only for an object that holds a
    // shared pointer to a light-probe texture.
    if (asset == nullptr || !asset->EnsureLoaded() || asset->object.GetType() != renderer::kLightProbeTextureTypeId)
        return false;
    renderer::LightProbeTexture& probes =
        **static_cast<const std::shared_ptr<renderer::LightProbeTexture>*>(asset->object.GetObject());
    if (!probes.IsInitialised())
        probes.CreateResource();
    std::vector<uint8_t> pixels;
    for (uint8_t y = 0; y < 4; ++y)
        for (uint8_t x = 0; x < 4; ++x)
            pixels.insert(pixels.end(), {static_cast<uint8_t>(16 * x), static_cast<uint8_t>(16 * y), 200, 255});
    const Image image({4, 4}, pixels.data(), pixels.size(), PixelFormat::RGBA8888);
    ClearValue depth{};
    // Lies between the two depths the shader compares, 0.2 and 0.3, so the two comparisons fall on
    // opposite sides of it.
    depth.depthStencil = {0.25f, 0};
    renderer::CascadeShadowMapTarget()->ClearAllLayers(Bits(RTAttachmentFlags::Depth), &depth);
    // The last argument is the slice the shader fetches from. Its texel (1, 2) was filled with the
    // bytes 16, 32, 200 and 255.
    return probes.UpdateByImage(&image, 0, 0, 3);
}

// Bare: without the built-in assets and the cascade target, only the draw
// is made (nothing to compare). With a module folder it is also recorded.
bool DrawTextures(renderer::Renderer& renderer, const fs::path& root, renderer::VertexBuffer& quad, bool bare,
                  const fs::path& moduleFolder)
{
    const std::set<fs::path> before = moduleFolder.empty() ? std::set<fs::path>() : Modules(moduleFolder);
    const fs::path shaderPath = root / "textures.glsl";
    // The textures are filled before the draw that samples them. A bare run skips this and still
    // goes through the draw and the read.
    if ((!bare && !PrepareTextures(*renderer.shaderConstantProvider)) ||
        !FileStream::WriteFile(shaderPath, std::string(kTextureShader)))
        return false;
    const auto shader = Assets::UpdateAssetByFile(shaderPath.generic_string(), AssetFileAdded);
    auto effect = std::make_shared<renderer::Effect>();
    effect->shaderFiles[ShaderType::Vertex] = AssetLink(shader);
    effect->shaderFiles[ShaderType::Fragment] = AssetLink(shader);
    effect->attachmentMask = {"Color0"};
    KEAny value;
    value.Set(effect);
    const fs::path effectPath = root / "textures.keEffect";
    if (!shader || !value.SaveXMLFile(effectPath.generic_string()))
        return false;
    const auto effectAsset = Assets::UpdateAssetByFile(effectPath.generic_string(), AssetFileAdded);
    if (!effectAsset)
        return false;
    renderer::Material material(AssetLink(effectAsset), "textures");
    const auto target = renderer.CreateRenderTarget("textures", 3, 4, 1, 1, {PixelFormat::RGBA32f});
    if (!target)
        return false;
    IRenderTarget* layer = target->layerTargets[0].Get();
    renderer.SetRenderTarget(layer);
    ViewportState viewport;
    viewport.viewport = {0, 0, 4, 1};
    renderer.adapter->SetViewport(&viewport);
    renderer.DrawAll(quad.view, &material, TMatrix4<float>());
    const bool recorded = moduleFolder.empty() || DrawRecorded(renderer, quad, moduleFolder, before, "textures");
    renderer.SetRenderTarget(nullptr);
    renderer.adapter->Flush(true);
    // Four pixels of four floats, in the order of the shader's slots array.
    std::vector<float> pixels(16);
    const TextureRegion region{0, 4, 0, 1, 0, 1};
    const bool read = renderer.adapter->ReadTexture(layer->GetAttachment(Bits(RTAttachmentFlags::Color0)), &region,
                                                    0, 1, PixelFormat::RGBA32f, pixels.data(), 0);
    if (read && !bare)
    {
        std::printf("c_shadowMap: %g %g\n", static_cast<double>(pixels[0]), static_cast<double>(pixels[1]));
        std::printf("hu_normals_texture:");
        // Pixels 1 and 2 hold four texels, each split into its low and high 16 bits: a word
        // 0x00020001 prints as 1 2. Halves this small are exact in a float.
        for (size_t i = 4; i < 12; ++i)
            std::printf(" %g", static_cast<double>(pixels[i]));
        std::printf("\nLProbeTexFrame: %.9g %.9g %.9g %.9g\n", static_cast<double>(pixels[12]),
                    static_cast<double>(pixels[13]), static_cast<double>(pixels[14]), static_cast<double>(pixels[15]));
    }
    renderer.ReleasePipelineStates(layer);
    renderer.RemoveRenderTarget(target);
    return read && recorded;
}

// "640x480" gives 640 and 480; "640" alone, a zero or a negative size is refused. The outputs may
// have been changed even when it returns false.
bool ParseViewport(const std::string& text, int32_t& width, int32_t& height)
{
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}
} // namespace

// Returns 0 when everything was drawn, 2 for unusable options, 1 for a failure while running, or
// the code of the adapter's own preparation.
int Uniforms(const CommandLine& commandLine)
{
    int32_t width = 1920;
    int32_t height = 1080;
    const uint32_t views = commandLine.GetOptionUInt("views", 1);
    const uint32_t lightMatrices = commandLine.GetOptionUInt("light-matrices", 3);
    const float scale = commandLine.GetOptionFloat("model-scale", 1.0f);
    // Zero light matrices are refused because a count of 0 means "no array" in the table:
    // h_lightMatrix would be declared as a single mat4.
    if ((views != 1 && views != 2) || lightMatrices == 0 ||
        !ParseViewport(commandLine.GetOption("viewport", "1920x1080"), width, height))
        return 2;
    AdapterDesc desc;
    ToolAdapter adapter("kedraw");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    // Only the Vulkan back end compiles modules.
    const fs::path moduleFolder = commandLine.GetOption("dump-spirv", "");
    if (!moduleFolder.empty() && desc.type != AdapterType::Vulkan)
    {
        std::fputs("kedraw: --dump-spirv needs --render-device Vulkan\n", stderr);
        return 2;
    }
    // Set before the renderer is created from desc. Without the option the path is empty, which
    // also tells the draws to record nothing.
    desc.options.shaderModuleFolder = moduleFolder.string();
    const fs::path root = MakeScratchFolder("kedraw-uniforms");
    if (root.empty())
    {
        std::fputs("kedraw: no private temporary folder could be made\n", stderr);
        return 1;
    }
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    // Stays 1 until the quad has been made, so a failure there is reported through the exit code
    // alone.
    int status = 1;
    {
        std::error_code error;
        Assets::AddSource(root.generic_string(), "kedraw", false, true, true, true);
        // The built-in assets the program ships, from the data folder beside
        // the executable.
        const fs::path shipped = fs::read_symlink("/proc/self/exe", error).parent_path() / "Data/Sdk/Assets";
        const bool bare = commandLine.HasOption("bare");
        // If the link could not be read, shipped is only a relative path; the check on error keeps
        // it from being looked up in the current folder.
        if (!error && !bare && fs::is_directory(shipped))
            Assets::AddSource(shipped.generic_string(), "built-in assets", false, false, true, true);
        SetInputs(*renderer, views, width, height, lightMatrices, bare);
        TMatrix4<float> model(scale);
        // Replaces the whole row, so its last element is 1 whatever scale was given.
        model.rows[3] = {0.5f, -1.0f, 2.0f, 1.0f};
        std::printf("model-scale: %.9g\n", static_cast<double>(scale));
        renderer::VertexBuffer quad(renderer.get(), "quad");
        if (MakePositionQuad(quad))
        {
            status = 0;
            for (const Group& group : Groups(views, lightMatrices, commandLine.HasOption("short-arrays")))
                if (!DrawGroup(*renderer, root, group, quad, model, moduleFolder))
                {
                    std::fprintf(stderr, "kedraw: the group '%s' could not be drawn\n", group.name);
                    status = 1;
                }
            // The short-array run is about array members only, so the texture draw is left out.
            if (!commandLine.HasOption("short-arrays") && !DrawTextures(*renderer, root, quad, bare, moduleFolder))
            {
                std::fputs("kedraw: the texture built-ins could not be drawn\n", stderr);
                status = 1;
            }
        }
        // The target, the assets and the loaded shaders are held outside the renderer, so they are
        // let go while it still exists.
        renderer::CascadeShadowMapTarget().reset();
        asset::detail::ResetDatabase();
        renderer::ReleaseLoadedEffectShaders();
        // Errors go into the error code and leave the status as it is.
        fs::remove_all(root, error);
    }
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace ke::kedraw
