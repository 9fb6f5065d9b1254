/*
 * Sends entity infos from a server renderer to a client renderer within one process, handing the
 * action's payload straight to ReceiveEntity. The client can accept an info only after the
 * server's source has been mapped to one of its own. The first accepted info creates and maps an
 * entity, and later ones update that same entity and print what changed.
 */
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace KERendVolume
{
// An entity info as the server's renderer builds it makes the client's
// entity; the same info again changes nothing and says nothing.
TEST(KEVVRendererReceivedEntities, InfosCreateThenUpdateTheMappedEntity)
{
    _KEVVRenderer server;
    const int32_t serverSource = server.CreateSource();
    const int32_t serverEntity = server.CreateEntity(serverSource, 20);
    _KEVVRenderer::_Entity& original = *server.GetLiveEntity(serverEntity);
    _KEVVRenderer::SetColorTint(original, 0x11223344);
    _KEVVRenderer::SetNodeSdpRange(original, 14, 19);
    _KEVVRenderer::SetCollectionIdx(original, 0); // sent as the static flag
    // The box is written straight into the entity description at byte 8, and the same offset is
    // used to compare it on the client.
    const AABB3i box{-100, -200, -300, 100, 200, 300};
    std::memcpy(original.entityDesc + 8, &box, sizeof box);
    ClientAction action = _KEVVRenderer::EntityInfoAction(original);

    kvOut.SetOutputCallback(+[](const char*) {});
    _KEVVRenderer client;
    client.Streaming().isClientRenderer = 1;
    EXPECT_EQ(client.ReceiveEntity(action.payload), -1) << "its source is not known yet";
    ClientAction huge = action;
    // Byte 60 of the payload holds the server's entity index. Only the copy is altered, so the
    // intact action can still be received afterwards.
    const int32_t beyond = 70000;
    std::memcpy(huge.payload + 60, &beyond, 4);
    const int32_t clientSource = client.CreateSource();
    // The source is mapped before the altered info is tried, so that its refusal comes from the
    // index and not from an unknown source.
    client.SetServerSourceMap(static_cast<uint32_t>(serverSource), clientSource);
    EXPECT_EQ(client.ReceiveEntity(huge.payload), -1) << "a server index beyond the maps is refused";
    const int32_t c = client.ReceiveEntity(action.payload);
    ASSERT_GE(c, 0);
    EXPECT_EQ(c, 0) << "the refused info made no entity";
    EXPECT_EQ(client.MapServerEntity(static_cast<uint32_t>(serverEntity)), c);
    const _KEVVRenderer::_Entity& made = *client.GetLiveEntity(c);
    EXPECT_EQ(made.sourceId, clientSource);
    EXPECT_EQ(made.colorTint, 0x11223344u);
    // The range is stored upper bound first: SetNodeSdpRange(14, 19) leaves 19 in element 0 and 14
    // in element 1.
    EXPECT_EQ(made.nodeSdpRange[1], 14);
    EXPECT_EQ(made.nodeSdpRange[0], 19);
    EXPECT_NE(made.renderFlags & _KEVVRenderer::kRenderStatic, 0);
    EXPECT_EQ(std::memcmp(made.entityDesc + 8, &box, sizeof box), 0);
    EXPECT_EQ(made.rootNodeSdp, original.rootNodeSdp);

    EXPECT_EQ(client.ReceiveEntity(action.payload), c);
    // The lambda must be free of captures to convert to a function pointer; a static string can be
    // used in it without one.
    static std::string g_notes;
    g_notes.clear();
    kvOut.SetOutputCallback(+[](const char* text) { g_notes.append(text); });
    EXPECT_EQ(client.ReceiveEntity(action.payload), c);
    EXPECT_EQ(g_notes.find("UpdateReceivedEntity"), std::string::npos) << g_notes;

    _KEVVRenderer::SetColorTint(original, 0x55667788);
    const AABB3i moved{0, 0, 0, 10, 10, 10};
    std::memcpy(original.entityDesc + 8, &moved, sizeof moved);
    // The payload has to be built again, because the earlier action still carries the old tint and
    // box.
    action = _KEVVRenderer::EntityInfoAction(original);
    EXPECT_EQ(client.ReceiveEntity(action.payload), c);
    EXPECT_EQ(client.GetLiveEntity(c)->colorTint, 0x55667788u);
    EXPECT_NE(g_notes.find(") global color tint changed\n"), std::string::npos);
    EXPECT_NE(g_notes.find(") AABB changed\n      (-100..100, -200..200, -300..300) ->\n      (0..10, 0..10, 0..10)\n"),
              std::string::npos);
    kvOut.SetOutputCallback(nullptr);
    client.RemoveAll();
    server.RemoveAll();
}
} // namespace KERendVolume
