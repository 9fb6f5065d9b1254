#include "Core/Session/SessionProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using ke::network::ClientPermission;
using ke::network::UIBufferChunk;
using ke::network::UIBufferChunkName;

TEST(SessionProtocolTest, ChunkNamesAreTheStatisticsKeys)
{
    const struct
    {
        UIBufferChunk kind;
        const char* name;
    } cases[] = {
        {UIBufferChunk::Hello, "Hello"},
        {UIBufferChunk::LuaScripts, "LuaScripts"},
        {UIBufferChunk::RunLuaOnClientFromServerResult, "RunLuaOnClientFromServerResult"},
        {UIBufferChunk::MCPScreenshotRequest, "MCPScreenshotRequest"},
        {UIBufferChunk::CUIResyncWindows, "CUIResyncWindows"},
        {UIBufferChunk::CUIWindowVisible, "CUIWindowVisible"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UIBufferChunkName(static_cast<uint16_t>(c.kind)), c.name);
    EXPECT_STREQ(UIBufferChunkName(26), "Unknown");
    EXPECT_STREQ(UIBufferChunkName(0xFFFF), "Unknown");
}

TEST(SessionProtocolTest, UnknownPermissionNamesAreView)
{
    EXPECT_EQ(ke::network::PermissionFromName("Edit"), ClientPermission::Edit);
    EXPECT_EQ(ke::network::PermissionFromName("DevDebug"), ClientPermission::DevDebug);
    for (const std::string name : {"View", "", "edit", "Admin"})
        EXPECT_EQ(ke::network::PermissionFromName(name), ClientPermission::View) << name;
}
} // namespace
