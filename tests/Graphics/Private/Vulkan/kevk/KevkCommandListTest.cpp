// The command list's held draws, against a device table that logs the
// recording calls it is given: which draws join into one, and that a held
// draw is recorded before whatever comes after it.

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

std::vector<std::string> g_calls;

VKAPI_ATTR void VKAPI_CALL LogDraw(VkCommandBuffer, uint32_t count, uint32_t instances, uint32_t first,
                                   uint32_t firstInstance)
{
    g_calls.push_back("draw " + std::to_string(count) + " x" + std::to_string(instances) + " from " +
                      std::to_string(first) + "/" + std::to_string(firstInstance));
}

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

VKAPI_ATTR VkResult VKAPI_CALL LogEnd(VkCommandBuffer)
{
    g_calls.push_back("end");
    return VK_SUCCESS;
}

struct Case
{
    const char* name;
    std::function<void(kevk::CommandList&)> record;
    std::vector<std::string> calls;
};

TEST(KevkCommandList, RepeatedDrawsOfAlikeInstancesJoinAndEachHeldDrawIsRecordedBeforeWhatFollows)
{
    kevk::Device device;
    device.vkCmdDraw = LogDraw;
    device.vkCmdDrawIndexed = LogDrawIndexed;
    device.vkCmdSetViewport = LogViewport;
    device.vkEndCommandBuffer = LogEnd;
    constexpr bool kAlike = true;
    const Case cases[] = {
        {"a run of alike draws is one draw of their instances",
         [](kevk::CommandList& list) {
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
             list.SetViewport(0, 0, 8, 8);
             list.Draw(3, 1, 0, 0, kAlike);
         },
         {"draw 3 x1 from 0/0", "viewport", "draw 3 x1 from 0/0", "end"}},
        {"a call recorded outside the list takes the held draw first",
         [](kevk::CommandList& list) {
             list.Draw(3, 1, 0, 0, kAlike);
             LogViewport(list.Record(), 0, 1, nullptr);
             list.Draw(3, 1, 0, 0, kAlike);
         },
         {"draw 3 x1 from 0/0", "viewport", "draw 3 x1 from 0/0", "end"}},
        {"other vertices, first instance or kind of draw start a draw of their own",
         [](kevk::CommandList& list) {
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
             list.Draw(3, 1, 0, 0, !kAlike);
             list.Draw(3, 1, 0, 0, kAlike);
             list.Draw(3, 1, 0, 0, !kAlike);
         },
         {"draw 3 x1 from 0/0", "draw 3 x1 from 0/0", "draw 3 x1 from 0/0", "end"}},
        {"instance counts that would pass 32 bits are not joined",
         [](kevk::CommandList& list) {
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
        list.Install(&device, 1, reinterpret_cast<VkCommandBuffer>(uintptr_t{0x10}));
        c.record(list);
        EXPECT_EQ(list.state, 2u) << c.name;
        EXPECT_TRUE(list.End()) << c.name;
        EXPECT_EQ(g_calls, c.calls) << c.name;
    }
}
} // namespace
