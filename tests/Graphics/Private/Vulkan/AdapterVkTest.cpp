/*
 * Runs the Vulkan adapter on lavapipe and checks its start-up, limits, object creation, buffer
 * barriers, debug regions and teardown. A test normally sets its options or environment, calls
 * MakeAdapter, drives the adapter or its context, and then compares results with the captured log
 * through Count, IndexOf and FirstLine. Options and environment have to be set first because
 * start-up reads them. Whether commands were recorded is seen from the state of the context's
 * command list, so those tests flush before they measure. The command list registry is tested on
 * its own, without an adapter.
 */
#include "Graphics/Private/Vulkan/AdapterVk.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <gtest/gtest.h>

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;

class AdapterVkTest : public ke::test::VulkanAdapterFixture
{
};

// The caps as vulkaninfo reports the device: a pixel format is supported
// when its optimal tiling can be sampled and written by transfers, and the
// limits are the device's.
TEST_F(AdapterVkTest, CapsMatchWhatVulkaninfoReports)
{
    // A missing tool fails the test instead of skipping it, so the comparison cannot silently drop
    // out of a run.
    if (!ke::test::HaveTool("vulkaninfo"))
        FAIL() << "vulkaninfo (package vulkan-tools) is not installed";
    MakeAdapter();
    // Per format "VK_FORMAT_x 1|0", and the limits as "name value".
    const auto report = ke::test::RunTool(std::string("env -u DISPLAY -u VK_LAYER_ENABLES VK_ICD_FILENAMES=") +
                                          ke::test::kLavapipeIcd + " vulkaninfo --show-formats 2>/dev/null | python3 " +
                                          ke::test::ShellQuote(KE_VULKANINFO_FACTS));
    ASSERT_TRUE(report);
    // Values as text: some limits pass the range of a signed 64-bit number.
    std::map<std::string, std::string> facts;
    std::istringstream lines(*report);
    // The report is a flat run of name and value pairs split by white space, so reading two words
    // at a time rebuilds it for formats and limits alike.
    for (std::string name; lines >> name;)
        lines >> facts[name];
    // A name the report lacks yields an empty text, on which std::stoll throws, and so does a
    // value past the signed 64-bit range. Either ends the test as failed instead of comparing with
    // a wrong number.
    const auto limit = [&](const char* name) { return std::stoll(facts[name]); };

    const AdapterCaps& caps = adapter->GetCaps();
    int checked = 0;
    // Value 0 is left out. Formats without a Vulkan counterpart, or that the report does not
    // mention, are skipped below, as there is nothing to compare them with.
    for (size_t f = 1; f < kPixelFormatCount; ++f)
    {
        const VkFormat vk = kevk::PixelFormatToVkFormat(static_cast<ke::PixelFormat>(f));
        const auto found = facts.find(kevk::VkFormatToString(vk));
        if (vk == VK_FORMAT_UNDEFINED || found == facts.end())
            continue;
        EXPECT_EQ(caps.pixelFormatSupported[f], found->second == "1") << kevk::VkFormatToString(vk);
        ++checked;
    }
    // Guards against a report whose names match nothing: the loop would then skip everything and
    // pass without one comparison.
    EXPECT_GT(checked, 20);
    EXPECT_EQ(caps.maxUniformBlockSize, limit("maxUniformBufferRange"));
    EXPECT_EQ(caps.maxVertexUniformBlocks, limit("maxPerStageDescriptorUniformBuffers"));
    EXPECT_EQ(caps.maxTextureArrayLayers, limit("maxImageArrayLayers"));
    EXPECT_EQ(caps.uniformBufferAlignment, limit("minUniformBufferOffsetAlignment"));
}

// Checks that the start-up lines come in this order, then samples the caps, the settings and the
// swapchain. Other lines may stand between the listed ones. The device name contains the driver's
// version text, so the list is tied to the installed lavapipe.
TEST_F(AdapterVkTest, StartsOnLavapipeWithItsLinesInOrder)
{
    MakeAdapter();
    const char* steps[] = {
        "[Vulkan] Loading Vulkan library ...",
        "[Vulkan] Configuring layers and extensions ...",
        "[Vulkan] Supported instance layers     : [ ",
        "[Vulkan] Supported instance extensions : [ ",
        "[Vulkan] Initializing Vulkan instance ...",
        "Available devices (1 in total):",
        "#0 llvmpipe (LLVM 15.0.6, 256 bits) (rank: ",
        "[Vulkan] Enabled instance layers     : [ VK_LAYER_KHRONOS_validation ]",
        ("[Vulkan] Enabled instance extensions : [ VK_EXT_debug_utils, VK_KHR_portability_enumeration, "
         "VK_KHR_surface, VK_KHR_xlib_surface ]"),
        "[Vulkan] Initializing Vulkan surface ...",
        "[Vulkan] Selecting physical device ...",
        "[Vulkan] Selected device                                   : \"llvmpipe (LLVM 15.0.6, 256 bits)\"",
        "[Vulkan] Initializing Vulkan device ...",
        "[Vulkan] Vulkan command queues initialized.",
        "[Vulkan] Execution queue initialized.",
        "[Vulkan] Pipeline cache initialized ...",
        "[Vulkan] Descriptor pool cache initialized ...",
        "[Vulkan] RTX allocator initialized.",
        "[Vulkan] Render contexts initialized ...",
        "[Vulkan] Vulkan SwapChain initialized.",
        "[Vulkan] Caps and limits initialzed.",
        "[Vulkan] Default viewport initialzed.",
        "[Vulkan] Vulkan adapter initialized.",
    };
    long at = 0;
    for (const char* step : steps)
    {
        const long found = IndexOf(step, at);
        ASSERT_GE(found, 0) << step;
        at = found + 1;
    }
    const std::string device = FirstLine("#0 llvmpipe");
    EXPECT_NE(device.find("type: VK_PHYSICAL_DEVICE_TYPE_CPU, vram size: "), std::string::npos) << device;

    const AdapterCaps& caps = adapter->GetCaps();
    EXPECT_TRUE(caps.pixelFormatSupported[static_cast<size_t>(ke::PixelFormat::RGBA8888)]);
    EXPECT_FALSE(caps.pixelFormatSupported[static_cast<size_t>(ke::PixelFormat::ATC_RGB)]);
    EXPECT_TRUE(caps.shaderIncludes);
    EXPECT_TRUE(caps.clampToBorder);
    EXPECT_EQ(caps.drawingCommands, 3u);
    const AdapterSettings& settings = *adapter->GetSettings();
    EXPECT_EQ(settings.reserved, 1);
    EXPECT_EQ(settings.debugLevel, 2);
    SwapChainInfo info;
    ASSERT_TRUE(adapter->QuerySwapChainInfo(&info));
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    EXPECT_EQ(info.format, ke::PixelFormat::BGRA8888);
    EXPECT_TRUE(adapter->Present(nullptr));
}
// Breaks start-up at three depths: no driver, no window, and a demand for ray tracing that
// lavapipe cannot meet. In each case the specific reason has to be logged, followed by the general
// failure line, and no adapter returned.
TEST_F(AdapterVkTest, FailedStartUpsLogTheirReasonAndGiveNoAdapter)
{
    const struct
    {
        const char* icd;
        bool window;
        bool rtx;
        const char* reason;
    } cases[] = {
        // Without a driver the loader offers no surface extension.
        {"/nonexistent", true, false, "[Vulkan] Missing extension 'VK_KHR_surface'"},
        {ke::test::kLavapipeIcd, false, false, "[Vulkan] Failed to create surface."},
        {ke::test::kLavapipeIcd, true, true, "[Vulkan] Failed to find suitable physical device."},
    };
    for (const auto& c : cases)
    {
        // The loader reads the variable when an instance is set up, so it is set before the
        // adapter is created. The 1 lets each case overwrite the value of the one before.
        setenv("VK_ICD_FILENAMES", c.icd, 1);
        GraphicsOptions options;
        options.enableRTX = c.rtx;
        AdapterDesc desc = Desc(options);
        // Both native handles are cleared, so the driver loads and start-up gets as far as
        // creating the surface.
        if (!c.window)
            desc.nativeWindow = desc.nativeInstance = nullptr;
        // The log spans the cases, so the search starts at the lines this case adds; otherwise a
        // failure line from an earlier case could satisfy the check.
        const long before = static_cast<long>(Lines().size());
        EXPECT_FALSE(CreateAdapter(desc)) << c.reason;
        const long reason = IndexOf(c.reason, before);
        EXPECT_GE(reason, 0) << c.reason;
        // Searching from the reason onwards and asking for a greater index puts the general line
        // after its cause.
        EXPECT_GT(IndexOf("[Vulkan] Failed to initialize Vulkan adapter", reason), reason) << c.reason;
    }
}

// The preference is a wish and not a condition: with no match the device is picked as usual, which
// here leaves llvmpipe, the one device present.
TEST_F(AdapterVkTest, AnUnknownPreferredDeviceWarnsAndTakesTheBestOne)
{
    GraphicsOptions options;
    options.preferredDevice = "No Such GPU";
    MakeAdapter(options);
    EXPECT_EQ(1u, Count("[Vulkan] Preferred device 'No Such GPU' was not found"));
    EXPECT_NE(std::string(Vk().GetDevice().physicalDevice->properties.deviceName).find("llvmpipe"), std::string::npos);
}
// Numbers are given from 1 and retired strictly in that order, so one unsubmitted list holds back
// those after it, even if their fences have passed.
TEST(CommandListRegistry, NumbersFromOneAndRetiresInOrder)
{
    AdapterVk::CommandListRegistry registry;
    EXPECT_EQ(registry.RegisterCommandList(), 1u);
    EXPECT_EQ(registry.RegisterCommandList(), 2u);
    EXPECT_EQ(registry.RegisterCommandList(), 3u);
    // The first argument is the list and the second its fence: list 1 waits for fence 5 and list 3
    // for fence 6, while list 2 is left unsubmitted on purpose.
    EXPECT_TRUE(registry.SetCommandListExecuting(1, 5));
    EXPECT_TRUE(registry.SetCommandListExecuting(3, 6));
    // List 9 was never registered, so there is nothing to mark and the call reports false.
    EXPECT_FALSE(registry.SetCommandListExecuting(9, 7));
    EXPECT_EQ(registry.GetFenceNumberForCommandList(1), 5u);
    EXPECT_EQ(registry.GetFenceNumberForCommandList(2), 0u) << "registered, not submitted";
    // The argument is the fence reached and the result the last retired list. Fence 4 is below
    // list 1's fence 5, so nothing retires and the answer stays 0.
    EXPECT_EQ(registry.RetireCommandLists(4), 0u);
    // Fence 10 covers lists 1 and 3, but the walk stops at list 2, which has no fence. List 3 has
    // to wait although its own fence 6 is reached.
    EXPECT_EQ(registry.RetireCommandLists(10), 1u) << "list 2 was never submitted";
    // A failed submission drops its list, and the ones after it retire.
    registry.DropCommandList(2);
    // List 1 had already retired, so dropping list 2 moves the mark to 2 at once, and the next
    // call can go on to list 3.
    EXPECT_EQ(registry.GetLastRetired(), 2u);
    EXPECT_EQ(registry.RetireCommandLists(10), 3u);
    // Dropping a list does not free its number for reuse.
    EXPECT_EQ(registry.GetNextNumber(), 4u);
}

TEST_F(AdapterVkTest, BufferTransitionsRecordOnlyTheBarriersTheyNeed)
{
    MakeAdapter();
    BufferDesc desc;
    desc.type = GfxIBufferType::Vertex;
    desc.usage = Bits(GfxIBufferUsage::UsageVertexBufferBIT | GfxIBufferUsage::UsageTransferDstBIT);
    desc.size = 256;
    RefPtr<IBuffer> buffer = adapter->CreateBuffer(&desc, nullptr, "vertices", GfxResourceStateTransitionMode::None);
    RenderContextVk& context = Context();
    using S = GfxResourceState;
    // A barrier is needed when a write is involved on either side of known contents. Undefined has
    // nothing to wait for, and going from vertex to index use is read after read, so neither
    // records. Two copies into the same buffer do, although the state stays the same, because the
    // second write must wait for the first.
    const struct
    {
        S from;
        S to;
        bool records;
    } cases[] = {
        {S::Undefined, S::CopyDest, false},
        {S::VertexBuffer, S::IndexBuffer, false},
        {S::VertexBuffer, S::CopyDest, true},
        {S::CopyDest, S::CopyDest, true},
    };
    for (const auto& c : cases)
    {
        // Flushing leaves a list with nothing recorded, so the state checked below can come from
        // this transition alone.
        ASSERT_TRUE(adapter->Flush(false));
        // SetState changes just the tracked state and records nothing, which lets a case start
        // from any state without earlier commands.
        buffer->SetState(c.from);
        // Unknown as the old state tells the call to use the one the buffer tracks.
        ASSERT_TRUE(context.TransitionBufferState(buffer.Get(), S::Unknown, c.to, true));
        EXPECT_EQ(context.GetCommandList().state == 2, c.records) << ResourceStateToString(c.from);
        // The tracked state moves to the new one even if no barrier was recorded.
        EXPECT_EQ(buffer->GetState(), c.to);
    }
    auto& vkBuffer = *static_cast<BufferVk*>(buffer.Get());
    buffer->SetState(S::VertexBuffer);
    // In Verify mode the call does not transition. It returns false on a mismatch and logs the
    // caller's label with the buffer's actual state.
    EXPECT_FALSE(context.TransitionOrVerifyBufferState(vkBuffer, GfxResourceStateTransitionMode::Verify,
                                                       S::ConstantBuffer, "label for the check"));
    EXPECT_NE(FirstLine("[Vulkan] label for the check requires buffer to be transitioned to").find(
                  "Actual buffer state: ResourceStateVertexBuffer"),
              std::string::npos);
    buffer->SetState(S::UnorderedAccess);
    // The state already matches, so the check passes, yet a write after a write still needs a
    // memory barrier. Verify mode cannot add it, so it logs a line and returns true.
    EXPECT_TRUE(context.TransitionOrVerifyBufferState(vkBuffer, GfxResourceStateTransitionMode::Verify,
                                                      S::UnorderedAccess, "writes"));
    EXPECT_EQ(Count("[Vulkan] writes requires buffer transition (memory barrier)"), 1u);
    buffer->SetState(S::Unknown);
    // With Unknown given and Unknown tracked, there is no source state to build a barrier from, so
    // the transition is refused instead of guessed.
    EXPECT_FALSE(context.TransitionBufferState(buffer.Get(), S::Unknown, S::CopyDest, true));
    EXPECT_EQ(Count("[Vulkan] TransitionBufferState: both buffer state and oldState are Unknown"), 1u);
    buffer->SetState(S::Undefined);
}
TEST_F(AdapterVkTest, WithoutTheValidationLayerStartUpWarnsAndGoesOn)
{
    // Pointing the loader at an empty place hides the validation layer. The variable is removed
    // right after start-up, since it would otherwise hide the layer from later tests in this
    // process.
    setenv("VK_LAYER_PATH", "/nonexistent", 1);
    MakeAdapter();
    unsetenv("VK_LAYER_PATH");
    EXPECT_EQ(Count("[Vulkan] Missing optional layer 'VK_LAYER_KHRONOS_validation'"), 1u);
    // An empty list prints as two spaces between the brackets, and this shows that the missing
    // layer was left out of the request.
    EXPECT_EQ(Count("[Vulkan] Enabled instance layers     : [  ]"), 1u);
    EXPECT_EQ(Count("[Vulkan] Vulkan adapter initialized."), 1u);
}

// A read still waiting when the adapter goes must be dropped, not delivered: the destination
// belongs to the caller, who may have freed it by then.
TEST_F(AdapterVkTest, TeardownCancelsPendingReads)
{
    MakeAdapter();
    BufferDesc desc;
    desc.type = GfxIBufferType::Storage;
    desc.usage = Bits(GfxIBufferUsage::UsageTransferSrcBIT | GfxIBufferUsage::UsageTransferDstBIT);
    desc.size = 64;
    const std::vector<uint8_t> bytes(64, 0x11);
    RefPtr<IBuffer> buffer = adapter->CreateBuffer(&desc, bytes.data(), "read", GfxResourceStateTransitionMode::Transition);
    ASSERT_TRUE(buffer);
    // Filled with a value other than the buffer's 0x11, so a copy made during teardown would show.
    std::vector<uint8_t> target(64, 0xEE);
    // A result other than 0 means that the read was accepted, so there really is one pending when
    // the adapter is destroyed.
    EXPECT_NE(Context().ReadBufferAsync(buffer.Get(), 0, 64, target.data(), GfxResourceStateTransitionMode::Transition),
              0u);
    // The test's own reference goes first, so teardown meets a read whose buffer the caller no
    // longer holds.
    buffer.Reset();
    adapter.reset();
    EXPECT_EQ(target, std::vector<uint8_t>(64, 0xEE));
}

// The three calls succeed at both levels, so callers need not ask whether debugging is on. At
// level 0 they leave the command list untouched, and at level 2 they record into it.
TEST_F(AdapterVkTest, DebugRegionsRecordOnlyAboveDebugLevelZero)
{
    for (uint8_t level : {0, 2})
    {
        GraphicsOptions options;
        options.debugLevel = level;
        MakeAdapter(options);
        // Anything start-up may have left in the command list is submitted first, so the state
        // below reflects the region calls alone.
        ASSERT_TRUE(adapter->Flush(false));
        EXPECT_TRUE(adapter->BeginRegion("region"));
        EXPECT_TRUE(adapter->InsertMarker("marker"));
        EXPECT_TRUE(adapter->EndRegion());
        EXPECT_EQ(Context().GetCommandList().state == 2, level != 0) << int(level);
        adapter.reset();
    }
}
// An anisotropy outside what the device can do, read from an asset, still
// gives a sampler: at the device's nearest.
TEST_F(AdapterVkTest, AnisotropicSamplersKeepToTheDevicesRange)
{
    MakeAdapter();
    // Covers values below, at and above the usual lower bound of 1. NaN is listed because it
    // compares false with everything, so a clamp made of plain comparisons could let it through to
    // the driver.
    for (const float anisotropy : {0.0f, 1.0f, 8.0f, 64.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        SamplerDesc desc;
        desc.filtering = TextureFiltering::Anisotropic;
        desc.maxAnisotropy = anisotropy;
        RefPtr<ISampler> sampler(adapter->CreateSampler(&desc, "anisotropic"));
        EXPECT_TRUE(sampler) << anisotropy;
    }
    // A sampler alone proves little, as a driver may accept a value out of range. The silent
    // validation layer shows that the value passed on was valid.
    EXPECT_EQ(Count(ke::test::kValidationErrorTag), 0u) << FirstLine(ke::test::kValidationErrorTag);
}

// A wrap, compare or border value past the known ones makes no sampler.
TEST_F(AdapterVkTest, SamplersOfUnknownValuesAreRefused)
{
    MakeAdapter();
    // Casts 99 to whichever enum its argument has, so one helper serves the three types; the
    // argument gives the type and its value is ignored.
    const auto unknown = [](auto known) { return static_cast<decltype(known)>(99); };
    // Each description has one bad value among defaults, so each refusal can be traced to that
    // field.
    SamplerDesc cases[4];
    cases[0].wrapS = unknown(TextureWrap::Repeat);
    cases[1].wrapR = unknown(TextureWrap::Repeat);
    // Comparison is switched on so that the bad function is one the sampler would really use.
    cases[2].compareEnable = true;
    cases[2].compareFunc = unknown(CompareFunc{});
    cases[3].borderColor = unknown(SamplerBorderColor{});
    for (const SamplerDesc& desc : cases)
        EXPECT_FALSE(RefPtr<ISampler>(adapter->CreateSampler(&desc, "unknown")));
    EXPECT_EQ(Count("[Vulkan] Failed to create texture sampler: a wrap, compare or border value is unknown"), 4u);
}

// A buffer of a usage bit Vulkan lacks, or of more bytes than the device
// holds, is refused without a call the device would have to guess at.
TEST_F(AdapterVkTest, BuffersOfUnknownUsageOrPastTheDevicesMemoryAreRefused)
{
    MakeAdapter();
    const uint32_t storage = Bits(GfxIBufferUsage::UsageStorageBufferBIT);
    // The first two cases are the control: a storage buffer is made, also with ImmutableStorage
    // added, which therefore counts as known. The next three carry unknown bits, with and without
    // a valid usage beside them. The last two have a good usage but sizes of 2^62 and 2^64 - 1
    // bytes.
    const struct
    {
        uint32_t usage;
        uint64_t size;
        bool made;
    } cases[] = {
        {storage, 64, true},
        {storage | Bits(GfxIBufferUsage::ImmutableStorage), 64, true},
        {storage | 0x800u, 64, false},
        {storage | 0x80000000u, 64, false},
        {0x40000000u, 64, false},
        {storage, uint64_t{1} << 62, false},
        {storage, ~uint64_t{0}, false},
    };
    for (const auto& c : cases)
    {
        BufferDesc desc;
        desc.type = GfxIBufferType::Storage;
        desc.usage = c.usage;
        desc.size = c.size;
        RefPtr<IBuffer> buffer(
            adapter->CreateBuffer(&desc, nullptr, "odd", GfxResourceStateTransitionMode::Transition));
        EXPECT_EQ(static_cast<bool>(buffer), c.made) << std::hex << c.usage << " " << c.size;
    }
    // Three lines, one for each case with unknown usage bits. The two oversized buffers have a
    // valid description and are refused without this message.
    EXPECT_EQ(Count("[Vulkan] CreateBuffer: invalid buffer description for 'odd'"), 3u);
    // No validation error means that the bad values were stopped before they reached a Vulkan
    // call.
    EXPECT_EQ(Count(ke::test::kValidationErrorTag), 0u) << FirstLine(ke::test::kValidationErrorTag);
}

// Goes below the adapter to the device wrapper, whose ray-tracing calls have to fail with a log
// line and a null handle where the extension is absent.
TEST_F(AdapterVkTest, WithoutRayTracingStructuresAndTheirPipelinesAreRefused)
{
    MakeAdapter();
    kevk::Device& device = Vk().GetDevice();
    VkAccelerationStructureCreateInfoNV info{};
    info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_NV;
    // The error named in the log is the wrapper's answer for the absent extension.
    EXPECT_EQ(device.CreateVulkanObject(info, "structure"), VK_NULL_HANDLE);
    EXPECT_EQ(Count("[Vulkan] Failed to create acceleration structure named 'structure' due to "
                    "'VK_ERROR_EXTENSION_NOT_PRESENT'"),
              1u);
    VkRayTracingPipelineCreateInfoNV pipeline{};
    pipeline.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_NV;
    EXPECT_EQ(device.CreateRayTracingPipeline(pipeline, VK_NULL_HANDLE, "tracer"), VK_NULL_HANDLE);
    EXPECT_EQ(Count("[Vulkan] Failed to create ray tracing pipeline named 'tracer'"), 1u);
    // Destroying a null handle has to be harmless here too, so cleanup code can call it without
    // asking whether creation succeeded.
    device.Destroy(VkAccelerationStructureNV(VK_NULL_HANDLE));
    // The null description is passed on purpose: the call has to return null instead of reading
    // it.
    EXPECT_FALSE(adapter->CreateBLAS(nullptr, nullptr, nullptr, 0, nullptr, 0, false, "blas"));
}

// With a module folder every compiled module is written there, numbered,
// its name made safe and its stage named; the bytes are the module's. A
// folder that cannot be made logs one line and the shader is still made.
TEST_F(AdapterVkTest, CompiledModulesAreWrittenToTheModuleFolder)
{
    const ke::test::TempDir dir;
    GraphicsOptions options;
    options.shaderModuleFolder = dir.Path().string();
    MakeAdapter(options);
    // One source serves both stages: the vertex stage compiles the first branch and other stages
    // the second, so the two modules differ while the shader name stays the same.
    const char* source = "#if defined(KE_SHADER_VERTEX)\nvoid KEMain() { keSetPosition(vec4(0.0)); }\n"
                         "#else\nKE_LOCATION(0) out vec4 o_color;\nvoid KEMain() { o_color = vec4(1.0); }\n#endif\n";
    ShaderDesc vertex;
    vertex.type = ShaderType::Vertex;
    ShaderDesc fragment;
    fragment.type = ShaderType::Fragment;
    // The order of creation gives the file numbers: the vertex module becomes 0 and the fragment
    // module 1. The number and the stage suffix keep the files apart although both shaders share a
    // name.
    RefPtr<IShader> first(adapter->CreateShader(&vertex, source, 0, "effects/sky quad"));
    RefPtr<IShader> second(adapter->CreateShader(&fragment, source, 0, "effects/sky quad"));
    ASSERT_TRUE(first && second);
    // A file that cannot be opened reads as empty text, so the checks below also fail when the
    // file is missing.
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const auto* shader = static_cast<const ShaderVk*>(second.Get());
    // The slash and the space of the name both become underscores, so the name cannot lead into a
    // subfolder. The content has to equal the shader's code byte for byte.
    EXPECT_EQ(read(dir.Path() / "1-effects_sky_quad.frag.spv"),
              std::string(reinterpret_cast<const char*>(shader->GetCode()), shader->GetCodeSize()));
    EXPECT_FALSE(read(dir.Path() / "0-effects_sky_quad.vert.spv").empty());

    // The shaders are released before the adapter that made them, and the adapter goes before a
    // second one is started with other options.
    first.Reset();
    second.Reset();
    adapter.reset();
    // A folder below a plain file.
    std::ofstream(dir.Path() / "plain") << "x";
    // The parent of this folder is a plain file, so creating the folder fails whatever rights the
    // test runs with.
    options.shaderModuleFolder = (dir.Path() / "plain" / "modules").string();
    MakeAdapter(options);
    EXPECT_TRUE(RefPtr<IShader>(adapter->CreateShader(&vertex, source, 0, "v")));
    // One line for the whole run: the failure to make the folder is reported once and does not
    // stop the shader above from being made.
    EXPECT_EQ(Count("FilePath::CreateDirectory()"), 1u) << FirstLine("plain");
}
} // namespace
