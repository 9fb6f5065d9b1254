// The client half's entities made and updated from the server's entity
// infos. The info is the server renderer's action 3 payload: flags (bit 0
// visible, bit 1 static, bits 2-5 prediction code), level bias, root node
// SDP, detail x 20, colour tint, minimum and maximum level (SDP - 13), the
// DB box at 12, the compact light occluder at 36, server source at 56 and
// server entity at 60.

#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include "kv_t/PrintStream.h"

#include <cmath>
#include <cstring>
#include <string>

namespace KERendVolume
{
namespace
{
// The payload decoded into the renderer's units. `levels` is minimum then maximum; `occluder` is
// the start point in 0 to 2, the unit direction in 3 to 5, the length in 6 and the radius in 7,
// the layout of the entity's lightOccluder.
struct EntityInfo
{
    uint8_t flags;
    uint8_t rootSdp;
    int8_t detail;
    uint32_t tint;
    int8_t levels[2];
    AABB3i box;
    float occluder[8];
    int32_t server;
    int32_t serverSource;
};

// Reads bytes 0 to 63, so the caller must supply at least 64. Wider fields are copied with memcpy
// because the payload need not be aligned, and they are taken in the host's byte order.
EntityInfo Read(const uint8_t* d)
{
    EntityInfo info{};
    info.flags = d[0];
    info.rootSdp = d[2];
    info.detail = static_cast<int8_t>(d[3]);
    std::memcpy(&info.tint, d + 4, 4);
    info.levels[0] = static_cast<int8_t>(d[8]);
    info.levels[1] = static_cast<int8_t>(d[9]);
    std::memcpy(&info.box, d + 12, sizeof info.box);
    // The occluder: midpoint, direction x 126, radius and length in tenths
    // of a metre.
    int32_t mid[3];
    std::memcpy(mid, d + 36, sizeof mid);
    // A metre is 8192 units: a byte of 25 means 2.5 m and gives 20480. The length byte is unsigned
    // and reaches 25.5 m, while the radius byte is signed.
    const float length = static_cast<float>(d[52]) / 10.0f * 8192.0f;
    const float radius = static_cast<float>(static_cast<int8_t>(d[51])) / 10.0f * 8192.0f;
    float dir[3];
    for (int a = 0; a < 3; ++a)
        dir[a] = static_cast<float>(static_cast<int8_t>(d[48 + a])) / 126.0f;
    // Rounding to bytes leaves the direction not quite of length 1, so it is normalised again. A
    // zero direction stays zero instead of dividing by zero, and the start then equals the
    // midpoint.
    const float norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (int a = 0; a < 3; ++a)
    {
        info.occluder[3 + a] = norm > 0.0f ? dir[a] / norm : 0.0f;
        // Steps back half the length from the midpoint to the start: midpoint 100000, direction 1
        // and length 20480 give 89760. It needs the normalised direction stored on the line
        // before.
        info.occluder[a] = static_cast<float>(mid[a]) - info.occluder[3 + a] * length / 2.0f;
    }
    info.occluder[6] = length;
    info.occluder[7] = radius;
    std::memcpy(&info.serverSource, d + 56, 4);
    std::memcpy(&info.server, d + 60, 4);
    return info;
}

// The box lies at byte 8 of the entity's raw description and is copied out, which avoids reading
// it through a pointer of another type.
AABB3i DBBox(const _KEVVRenderer::_Entity& entity)
{
    AABB3i box;
    std::memcpy(&box, entity.entityDesc + 8, sizeof box);
    return box;
}

// Stores the DB box when it differs, and marks the properties changed.
void SetDBBox(_KEVVRenderer::_Entity& entity, const AABB3i& box)
{
    // An unchanged box returns early, so a repeated info does not mark the properties as changed.
    if (std::memcmp(entity.entityDesc + 8, &box, sizeof box) == 0)
        return;
    std::memcpy(entity.entityDesc + 8, &box, sizeof box);
    entity.MarkProps();
}

std::string BoxText(const AABB3i& b)
{
    return "(" + std::to_string(b.minX) + ".." + std::to_string(b.maxX) + ", " + std::to_string(b.minY) + ".." +
           std::to_string(b.maxY) + ", " + std::to_string(b.minZ) + ".." + std::to_string(b.maxZ) + ")";
}

// Compares by value, not by bytes: 0 and -0 are equal, and a NaN differs even from itself, so an
// array holding one always counts as changed.
bool SameFloats(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}
} // namespace

// Entry point for a server entity info. It checks both indices, then creates the entity on first
// sight or updates the one already mapped. Returns the client index, or -1 when the info is
// refused.
int32_t _KEVVRenderer::ReceiveEntity(const uint8_t* description)
{
    const EntityInfo info = Read(description);
    // Checked before anything is created: the map would not store such an index, and the new
    // entity could not be found again by later messages.
    if (info.server < 0 || info.server > static_cast<int32_t>(ke::kvstreaming::kMaxServerIndex))
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KEVVRenderer::ReceiveEntity: Server's entity index ")
            .WriteInt(info.server)
            .WriteStr(" cannot be mapped - refused.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // The source has to be mapped first, since creation looks it up. An update is refused as well
    // while the source is unknown.
    if (m_streaming.sourceMap.Get(info.serverSource) < 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("\nError: _KEVVRenderer::ReceiveEntity: Failed to fetch in-stream source for Server's source #")
            .WriteInt(info.serverSource)
            .WriteStr(".\n\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    const int32_t c = m_streaming.entityMap.Get(info.server);
    return c < 0 ? CreateReceivedEntity(description) : UpdateReceivedEntity(c, description);
}

// Expects the indices already checked by ReceiveEntity. When creation fails nothing is mapped, so
// the next info for the same server entity comes here again.
int32_t _KEVVRenderer::CreateReceivedEntity(const uint8_t* description)
{
    const EntityInfo info = Read(description);
    const uint64_t frame = m_frameIndex;
    kvOut.WriteStr("_KEVVRenderer::CreateReceivedEntity:\n");
    const int32_t c = CreateEntity(m_streaming.sourceMap.Get(info.serverSource), info.rootSdp);
    _Entity* entity = c >= 0 ? GetLiveEntity(c) : nullptr;
    if (!entity)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: f")
            .WriteUInt64(frame)
            .WriteStr(": _KEVVRenderer::CreateReceivedEntity: Failed to add new entity for the server's entity #")
            .WriteInt(info.server)
            .WriteStr(".\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    entity->playback.mode = 0;
    SetDBBox(*entity, info.box);
    // Levels count from SDP 13, so level 0 is SDP 13 and level 4 is SDP 17.
    SetNodeSdpRange(*entity, info.levels[0] + 13, info.levels[1] + 13);
    SetTermDataLODIndex(*entity, 0);
    SetColorTint(*entity, info.tint);
    SetVisible(*entity, (info.flags & 1) != 0);
    SetStatic(*entity, (info.flags & 2) != 0);
    std::memcpy(entity->lightOccluder, info.occluder, sizeof info.occluder);
    // From here on, marks, transforms and motion for the server's index reach this entity, and
    // further infos go to UpdateReceivedEntity.
    m_streaming.entityMap.Set(info.server, c);
    // An inverted box only draws a warning; the entity is kept, and a later info can bring a valid
    // box.
    if (info.box.maxX < info.box.minX)
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Warn: f")
            .WriteUInt64(frame)
            .WriteStr(": _KEVVRenderer::CreateReceivedEntity: Entity (s: ")
            .WriteInt(info.server)
            .WriteStr(" c:")
            .WriteInt(c)
            .WriteStr(") DB AABB is not valid!\n")
            .SetMsgType(kvMsgGrey);
    return c;
}

// Compares the info with the entity property by property and calls a setter only where they
// differ, so a repeated info leaves it alone. A mapped index whose entity is not live is returned
// unchanged without an error.
int32_t _KEVVRenderer::UpdateReceivedEntity(int32_t c, const uint8_t* description)
{
    _Entity* entity = GetLiveEntity(c);
    if (!entity)
        return c;
    const EntityInfo info = Read(description);
    // The text stops inside an open bracket; each message passed to print closes it with its
    // leading ")".
    const std::string note = "Note: f" + std::to_string(m_frameIndex) +
                             ": _KEVVRenderer::UpdateReceivedEntity: Entity (s: " + std::to_string(info.server) +
                             " c:" + std::to_string(c);
    auto print = [&](const std::string& rest) {
        kvOut.SetMsgType(kvMsgBlue).WriteStr((note + rest).c_str()).SetMsgType(kvMsgGrey);
    };
    const int32_t minSdp = info.levels[0] + 13;
    const int32_t maxSdp = info.levels[1] + 13;
    // The entity stores the maximum at index 0 and the minimum at index 1, the reverse of the
    // info's order.
    if (minSdp != entity->nodeSdpRange[1] || maxSdp != entity->nodeSdpRange[0])
    {
        print(") SDP range changed (" + std::to_string(entity->nodeSdpRange[1]) + "," +
              std::to_string(entity->nodeSdpRange[0]) + ")->(" + std::to_string(minSdp) + "," +
              std::to_string(maxSdp) + ")\n");
        SetNodeSdpRange(*entity, minSdp, maxSdp);
    }
    if (info.rootSdp != entity->rootNodeSdp)
    {
        print(") root node SDP changed " + std::to_string(entity->rootNodeSdp) + "->" + std::to_string(info.rootSdp) +
              "\n");
        // A new root SDP means roots of another size, so the root is prepared again, starting from
        // the origin.
        const int32_t origin[3] = {0, 0, 0};
        _PrepareRoot(c, origin, info.rootSdp);
    }
    const AABB3i box = DBBox(*entity);
    if (std::memcmp(&box, &info.box, sizeof box) != 0)
    {
        print(") AABB changed\n      " + BoxText(box) + " ->\n      " + BoxText(info.box) + "\n");
        SetDBBox(*entity, info.box);
    }
    // The tint itself is applied on each change. Only the note is limited, to one per 100 ms over
    // all entities, because an animated tint would fill the console.
    if (info.tint != entity->colorTint)
    {
        SetColorTint(*entity, info.tint);
        const int64_t now = m_clock.NowUs();
        if (m_lastTintNoteUs == INT64_MIN || now - m_lastTintNoteUs >= 100000)
        {
            m_lastTintNoteUs = now;
            print(") global color tint changed\n");
        }
    }
    // Both sides are reduced to bool first, since the visible bit sits at different places in the
    // two flag words.
    if (((info.flags & 1) != 0) != ((entity->renderFlags & kRenderGloballyVisible) != 0))
    {
        SetVisible(*entity, (info.flags & 1) != 0);
        print(") global visibility changed\n");
    }
    if (((info.flags & 2) != 0) != ((entity->renderFlags & kRenderStatic) != 0))
    {
        SetStatic(*entity, (info.flags & 2) != 0);
        print(") static geometry flag changed\n");
    }
    if (!SameFloats(info.occluder, entity->lightOccluder, 8))
    {
        std::memcpy(entity->lightOccluder, info.occluder, sizeof info.occluder);
        print(") light occluder changed\n");
    }
    // The byte counts twentieths: 30 gives 1.5 and -10 gives -0.5.
    const float detail = static_cast<float>(info.detail / 20.0);
    if (!(detail == entity->detailDelta))
    {
        SetDetailDelta(*entity, detail);
        print(") detail delta changed\n");
    }
    // Bits 2 to 5 hold a code of 0 to 15 mapped onto 0 to 1: flags 0x2C shifted right by 2 give
    // 11, which is 0.73.
    const float prediction = static_cast<float>((info.flags >> 2 & 15) / 15.0);
    if (prediction != entity->predictionCf)
    {
        SetPredictionCf(*entity, prediction);
        char text[64];
        std::snprintf(text, sizeof text, ") prediction cf changed to %.2f\n", prediction);
        print(text);
    }
    return c;
}

} // namespace KERendVolume
