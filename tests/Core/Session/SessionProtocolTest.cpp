/*
 * Pins the chunk names, the permission names and the byte layout of the message header. Each test
 * passes fixed values to plain functions and shares no state with the others. Unknown input has a
 * defined result too: a fallback for names, and an empty result for a header that is too short.
 */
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
    // Numbers without a chunk give a text and not a null pointer, up to the top of the 16-bit
    // range.
    EXPECT_STREQ(UIBufferChunkName(26), "Unknown");
    EXPECT_STREQ(UIBufferChunkName(0xFFFF), "Unknown");
}

TEST(SessionProtocolTest, UnknownPermissionNamesAreView)
{
    EXPECT_EQ(ke::network::PermissionFromName("Edit"), ClientPermission::Edit);
    EXPECT_EQ(ke::network::PermissionFromName("DevDebug"), ClientPermission::DevDebug);
    // Names match by case, so "edit" is as unknown as "Admin", and an unknown name gets View
    // rather than a right to change anything.
    for (const std::string name : {"View", "", "edit", "Admin"})
        EXPECT_EQ(ke::network::PermissionFromName(name), ClientPermission::View) << name;
}

TEST(SessionProtocolTest, HeaderIsTheFirstTwoLittleEndianWords)
{
    using namespace std::string_literals;
    // A sync message: tag, id 0x01020304, then a generation the header leaves alone.
    const std::string sync = "\x01\x5B\x5B\x5B\x04\x03\x02\x01\x07\x00\x00\x00"s;
    // The id's bytes 04 03 02 01, lowest first, make 0x01020304.
    const auto header = ke::network::ReadSessionHeader(sync);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->tag, ke::network::kSyncMessageTag);
    EXPECT_EQ(header->messageId, 0x01020304u);

    // The s suffix takes the length from the literal. Without it this text, which begins with a
    // zero byte, would be empty.
    const std::string unsent = "\x00\x5B\x5B\x5B\xFF\xFF\xFF\xFF"s;
    ASSERT_TRUE(ke::network::ReadSessionHeader(unsent));
    EXPECT_EQ(ke::network::ReadSessionHeader(unsent)->tag, ke::network::kUIMessageTag);
    EXPECT_EQ(ke::network::ReadSessionHeader(unsent)->messageId, ke::network::kUnsentMessageId);

    // Two words of four bytes need eight; the eight bytes of unsent are just enough, and seven are
    // not.
    EXPECT_FALSE(ke::network::ReadSessionHeader(unsent.substr(0, 7))) << "shorter than a tag and an id";
    EXPECT_FALSE(ke::network::ReadSessionHeader(""));
}
} // namespace
