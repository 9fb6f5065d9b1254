// The command list against a device table that logs the recording calls it
// is given: which held draws join into one, that a held draw is recorded
// before whatever comes after it, and what the binding and barrier calls
// pass on.

#include "Graphics/Private/Vulkan/kevk/KevkCommandList.h"

#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;

// Vulkan entry points are plain function pointers without user data, so the logging functions
// share this global; each case has to clear it before recording.
std::vector<std::string> g_calls;

// Writes a draw as vertices, instances, first vertex and first instance: "draw 3 x4 from 0/0" is 3
// vertices in 4 instances, both starting at 0.
VKAPI_ATTR void VKAPI_CALL LogDraw(VkCommandBuffer, uint32_t count, uint32_t instances, uint32_t first,
                                   uint32_t firstInstance)
{
    g_calls.push_back("draw " + std::to_string(count) + " x" + std::to_string(instances) + " from " +
                      std::to_string(first) + "/" + std::to_string(firstInstance));
}

// The vertex offset follows the plus sign, so "indexed 6 x1 from 3+2/1" starts at index 3 with
// offset 2 and first instance 1.
VKAPI_ATTR void VKAPI_CALL LogDrawIndexed(VkCommandBuffer, uint32_t count, uint32_t instances, uint32_t first,
                                          int32_t vertexOffset, uint32_t firstInstance)
{
    g_calls.push_back("indexed " + std::to_string(count) + " x" + std::to_string(instances) + " from " +
                      std::to_string(first) + "+" + std::to_string(vertexOffset) + "/" +
                      std::to_string(firstInstance));
}

VKAPI_ATTR void VKAPI_CALL LogViewport(VkCommandBuffer, uint32_t, uint32_t, const VkViewport*)
{
    g_calls.push_back("viewport");
}

// Only numbers are logged and the set handles are never read, so the cases can pass null sets. The
// bind point appears as its enum value, 0 for graphics and 1 for compute.
VKAPI_ATTR void VKAPI_CALL LogDescriptorSets(VkCommandBuffer, VkPipelineBindPoint bindPoint, VkPipelineLayout,
                                             uint32_t firstSet, uint32_t count, const VkDescriptorSet*,
                                             uint32_t dynamicCount, const uint32_t*)
{
    g_calls.push_back("sets " + std::to_string(count) + " from " + std::to_string(firstSet) + " at " +
                      std::to_string(bindPoint) + " dynamic " + std::to_string(dynamicCount));
}

// Reads as many offsets as the count says, so the caller's array must hold at least that many.
VKAPI_ATTR void VKAPI_CALL LogVertexBuffers(VkCommandBuffer, uint32_t firstBinding, uint32_t count, const VkBuffer*,
                                            const VkDeviceSize* offsets)
{
    std::string call = "vertex buffers " + std::to_string(count) + " from " + std::to_string(firstBinding) + " at";
    for (uint32_t i = 0; i < count; ++i)
        call += " " + std::to_string(offsets[i]);
    g_calls.push_back(call);
}

// The three barrier arrays are logged by count alone, which lets a case pass null pointers with
// zero counts.
VKAPI_ATTR void VKAPI_CALL LogBarrier(VkCommandBuffer, VkPipelineStageFlags source, VkPipelineStageFlags destination,
                                      VkDependencyFlags dependencies, uint32_t memoryCount, const VkMemoryBarrier*,
                                      uint32_t bufferCount, const VkBufferMemoryBarrier*, uint32_t imageCount,
                                      const VkImageMemoryBarrier*)
{
    g_calls.push_back("barrier " + std::to_string(source) + ">" + std::to_string(destination) + " dep " +
                      std::to_string(dependencies) + " " + std::to_string(memoryCount) + "/" +
                      std::to_string(bufferCount) + "/" + std::to_string(imageCount));
}

VKAPI_ATTR void VKAPI_CALL LogDispatch(VkCommandBuffer, uint32_t x, uint32_t y, uint32_t z)
{
    g_calls.push_back("dispatch " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z));
}

// Logged like the commands, so that a case can tell a held draw was recorded before the buffer
// ended.
VKAPI_ATTR VkResult VKAPI_CALL LogEnd(VkCommandBuffer)
{
    g_calls.push_back("end");
    return VK_SUCCESS;
}

// One run: record drives a fresh list, and calls is the exact log expected once the list has
// ended.
struct Case
{
    const char* name;
    std::function<void(kevk::CommandList&)> record;
    std::vector<std::string> calls;
};

TEST(KevkCommandList, RepeatedDrawsOfAlikeInstancesJoinAndEachHeldDrawIsRecordedBeforeWhatFollows)
{
    // Only the entries these cases reach are set; a case that records another kind of command has
    // to set its entry here first.
    kevk::Device device;
    device.vkCmdDraw = LogDraw;
    device.vkCmdDrawIndexed = LogDrawIndexed;
    device.vkCmdSetViewport = LogViewport;
    device.vkEndCommandBuffer = LogEnd;
    constexpr bool kAlike = true;
    const Case cases[] = {
        {"a run of alike draws is one draw of their instances",
         [](kevk::CommandList& list) {
             // The instances add up, 1 + 2 + 1 = 4, and the single draw reaches the device no
             // later than End.
             list.Draw(3, 1, 0, 0, kAlike);
             list.Draw(3, 2, 0, 0, kAlike);
             list.Draw(3, 1, 0, 0, kAlike);
         },
         {"draw 3 x4 from 0/0", "end"}},
        {"draws that instances cannot tell apart are recorded as they come",
         [](kevk::CommandList& list) {
             list.Draw(3, 1, 0, 0, !kAlike);
             list.Draw(3, 1, 0, 0, !kAlike);
         },
         {"draw 3 x1 from 0/0", "draw 3 x1 from 0/0", "end"}},
        {"a command between two draws keeps them apart and in order",
         [](kevk::CommandList& list) {
             list.Draw(3, 1, 0, 0, kAlike);
             // The viewport must not apply to the draw before it, so the first draw is recorded
             // ahead of it and the second cannot join back across it.
             list.SetViewport(0, 0, 8, 8);
             list.Draw(3, 1, 0, 0, kAlike);
         },
         {"draw 3 x1 from 0/0", "viewport", "draw 3 x1 from 0/0", "end"}},
        {"a call recorded outside the list takes the held draw first",
         [](kevk::CommandList& list) {
             list.Draw(3, 1, 0, 0, kAlike);
             // Record is evaluated as an argument, before LogViewport runs, so the held draw it
             // records is logged ahead of the viewport.
             LogViewport(list.Record(), 0, 1, nullptr);
             list.Draw(3, 1, 0, 0, kAlike);
         },
         {"draw 3 x1 from 0/0", "viewport", "draw 3 x1 from 0/0", "end"}},
        {"other vertices, first instance or kind of draw start a draw of their own",
         [](kevk::CommandList& list) {
             // Each draw differs from the one before in a single respect: first vertex, vertex
             // count, first instance, then the indexed kind. The two equal indexed draws join as
             // x2, and the last one's vertex offset of 2 keeps it apart, so seven draws give six
             // calls.
             list.Draw(3, 1, 0, 0, kAlike);
             list.Draw(3, 1, 3, 0, kAlike);
             list.Draw(6, 1, 3, 0, kAlike);
             list.Draw(6, 1, 3, 1, kAlike);
             list.DrawIndexed(6, 1, 3, 0, 1, kAlike);
             list.DrawIndexed(6, 1, 3, 0, 1, kAlike);
             list.DrawIndexed(6, 1, 3, 2, 1, kAlike);
         },
         {"draw 3 x1 from 0/0", "draw 3 x1 from 3/0", "draw 6 x1 from 3/0", "draw 6 x1 from 3/1",
          "indexed 6 x2 from 3+0/1", "indexed 6 x1 from 3+2/1", "end"}},
        {"an alike draw after one that is not joins nothing recorded",
         [](kevk::CommandList& list) {
             // The middle draw may be joined but neither neighbour may, so it must neither extend
             // the draw before it nor absorb the one after.
             list.Draw(3, 1, 0, 0, !kAlike);
             list.Draw(3, 1, 0, 0, kAlike);
             list.Draw(3, 1, 0, 0, !kAlike);
         },
         {"draw 3 x1 from 0/0", "draw 3 x1 from 0/0", "draw 3 x1 from 0/0", "end"}},
        {"instance counts that would pass 32 bits are not joined",
         [](kevk::CommandList& list) {
             // The first two draws add up to exactly UINT32_MAX and still join; one instance more
             // would wrap the count to 0, so the third stays a draw of its own.
             list.Draw(3, UINT32_MAX - 1, 0, 0, kAlike);
             list.Draw(3, 1, 0, 0, kAlike);
             list.Draw(3, 1, 0, 0, kAlike);
         },
         {"draw 3 x" + std::to_string(UINT32_MAX) + " from 0/0", "draw 3 x1 from 0/0", "end"}},
    };
    for (const Case& c : cases)
    {
        g_calls.clear();
        kevk::CommandList list;
        // The command buffer handle is made up. It is never dereferenced, because the logging
        // functions ignore it and no driver is involved.
        list.Install(&device, 1, reinterpret_cast<VkCommandBuffer>(uintptr_t{0x10}));
        c.record(list);
        // Checked before End, so the state must already be 2 while the last draw may still be held
        // back.
        EXPECT_EQ(list.state, 2u) << c.name;
        // Ending the list has to record the held draw first; the comparison below would otherwise
        // miss it or find it after "end".
        EXPECT_TRUE(list.End()) << c.name;
        EXPECT_EQ(g_calls, c.calls) << c.name;
    }
}

// Here the state is compared as well as the calls, since a binding of zero sets must leave no
// trace in either.
TEST(KevkCommandList, BindingsBarriersAndDispatchesPassTheirArgumentsAndZeroSetsRecordNothing)
{
    kevk::Device device;
    device.vkCmdDraw = LogDraw;
    device.vkCmdBindDescriptorSets = LogDescriptorSets;
    device.vkCmdBindVertexBuffers = LogVertexBuffers;
    device.vkCmdPipelineBarrier = LogBarrier;
    device.vkCmdDispatch = LogDispatch;
    // Null handles are enough, as the logging functions look only at the counts and the offsets.
    const VkDescriptorSet sets[2] = {};
    const VkBuffer buffers[2] = {};
    const VkDeviceSize offsets[2] = {16, 32};
    const struct
    {
        const char* name;
        std::function<void(kevk::CommandList&)> record;
        std::vector<std::string> calls;
        // Expected state after recording: 0 where nothing was recorded, 2 in the other cases.
        uint32_t state;
    } cases[] = {
        {"zero descriptor sets record nothing and leave the state",
         [&](kevk::CommandList& list) { list.BindDescriptorSets(VK_PIPELINE_BIND_POINT_COMPUTE, nullptr, sets, 0); },
         {},
         0},
        {"descriptor sets bind from set 0 without dynamic offsets",
         [&](kevk::CommandList& list) { list.BindDescriptorSets(VK_PIPELINE_BIND_POINT_COMPUTE, nullptr, sets, 2); },
         {"sets 2 from 0 at 1 dynamic 0"},
         2},
        {"vertex buffers keep their first binding and offsets",
         [&](kevk::CommandList& list) { list.BindVertexBuffers(buffers, 3, 2, offsets); },
         {"vertex buffers 2 from 3 at 16 32"},
         2},
        {"a pipeline barrier passes its stages, dependencies and counts",
         [&](kevk::CommandList& list) { list.PipelineBarrier(1, 2048, 1, 0, nullptr, 0, nullptr, 0, nullptr); },
         {"barrier 1>2048 dep 1 0/0/0"},
         2},
        {"an execution barrier is a pipeline barrier without barriers",
         [&](kevk::CommandList& list) { list.ExecutionBarrier(1, 2048); },
         {"barrier 1>2048 dep 0 0/0/0"},
         2},
        {"a held draw is recorded before the binding and the dispatch after it",
         [&](kevk::CommandList& list) {
             // The draw may be joined, so it is held until the binding arrives; the binding must
             // push it out, or it would run with the sets bound after it.
             list.Draw(3, 1, 0, 0, true);
             list.BindDescriptorSets(VK_PIPELINE_BIND_POINT_GRAPHICS, nullptr, sets, 1);
             list.Dispatch(4, 2, 1);
         },
         {"draw 3 x1 from 0/0", "sets 1 from 0 at 0 dynamic 0", "dispatch 4x2x1"},
         2},
    };
    for (const auto& c : cases)
    {
        g_calls.clear();
        kevk::CommandList list;
        // A new list for each case starts from state 0, which the case of zero sets relies on.
        list.Install(&device, 1, reinterpret_cast<VkCommandBuffer>(uintptr_t{0x10}));
        c.record(list);
        EXPECT_EQ(list.state, c.state) << c.name;
        // End is not called and its entry is not set, so no log here closes with "end", and a held
        // draw shows up only if a later command recorded it.
        EXPECT_EQ(g_calls, c.calls) << c.name;
    }
}
} // namespace
