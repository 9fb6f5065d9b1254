// What a server says of a client's nodes, applied to a client renderer whose
// entity holds a graph of the input's making: EMPTY and NOSURF marks set and
// cleared, forgets with the streaming's six flag words, and received node
// data (a forget, then the children's marks from the child state code).
// Nothing may crash, shift by a level that names no node, store a mark that
// names no node, leave a status out of range or leak a graph node.
//
// Input: records of one kind byte and its payload (too short a tail ends
// the run): 0 a 24-byte mark key (cell, level, server entity, time pair) and
// a byte (bit 0 set, bit 1 NOSURF); 1 a key and a byte of six forget flags;
// 2 a key and a 16-bit child state code; 3 a path (a depth byte, two bytes
// of 3-bit octants), a status byte and an oct_empty byte: the nodes on the
// path are made when missing and the last one gets the status and octants.

#include "FuzzCheck.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>

using namespace KERendVolume;

namespace
{
void Quiet(const char*) {}

constexpr int32_t kServerEntity = 9;
constexpr uint64_t kDataTimePair = uint64_t{1} << 32;

// A client whose server entity #9 is its entity over a source of levels
// 1..5: nodes from SDP 14 up to the root's SDP 20.
struct Client
{
    _KEVVRenderer renderer;
    int32_t entityId = -1;
    int32_t sourceId = -1;

    Client()
    {
        kvOut.SetOutputCallback(&Quiet);
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        renderer.Streaming().isClientRenderer = 1;
        sourceId = renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = renderer.GetSource(sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        entityId = renderer.CreateEntity(sourceId, -1);
        renderer.Streaming().entityMap.Set(kServerEntity, entityId);
    }
};

bool Take(const uint8_t* data, size_t size, size_t& at, size_t n, const uint8_t*& out)
{
    if (size - at < n)
        return false;
    out = data + at;
    at += n;
    return true;
}

// The streaming's forget: the server entity mapped, the cell made a DC
// position; levels whose SDP cannot be a shift never reach the renderer.
void Forget(_KEVVRenderer& renderer, const _RAtomTimePos& key, const int32_t flags[6])
{
    const int32_t entity = renderer.Streaming().entityMap.Get(key.GetEntityId());
    const int32_t sdp = key.GetLevel() + 13;
    if (entity < 0 || sdp < 0 || sdp > 31)
        return;
    const int32_t p[3] = {int32_t(uint32_t(key.x) << sdp), int32_t(uint32_t(key.y) << sdp),
                          int32_t(uint32_t(key.z) << sdp)};
    const auto from = static_cast<int32_t>(key.key & 0xFFFFFFFF);
    const auto to = static_cast<int32_t>(key.key >> 32);
    renderer.ForgetNodeCachedStatus(entity, p, sdp, from, to, flags);
}

// A set mark stays only when its level names a node of the entity.
void CheckStored(Client& client, const _RAtomTimePos& key, bool nosurf)
{
    if (client.renderer.Streaming().entityMap.Get(key.GetEntityId()) != client.entityId)
        return;
    const _KEVVRenderer::_Entity* entity = client.renderer.GetLiveEntity(client.entityId);
    const _KEVVRenderer::_Source* source = client.renderer.GetSource(client.sourceId);
    _RAtomTimePos local = key;
    local.SetEntityId(client.entityId);
    const RASTHashTable& table = nosurf ? source->nosurfMarks : source->emptyMarks;
    if (table.Find(local))
        KE_FUZZ_CHECK(_KEVVRenderer::InNodeSdpRange(*entity, key.GetLevel() + 13));
}

void Grow(Client& client, const uint8_t* record)
{
    _KEVVRenderer& renderer = client.renderer;
    _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(client.entityId);
    const _KEVVRenderer::_Source* source = renderer.GetSource(client.sourceId);
    _RendKEVVGraphNode* node = entity->rootSlots[0].node;
    if (!node)
        return;
    const uint32_t octants = uint32_t(record[1]) | uint32_t(record[2]) << 8;
    // Down to SDP 14 at most: five levels below the root.
    const uint32_t depth = record[0] % 6;
    for (uint32_t level = 0; level < depth; ++level)
    {
        const uint32_t octant = octants >> (3 * level) & 7;
        if (!node->child[octant])
        {
            const int32_t half = int32_t(1) << (node->GetSdp() - 1);
            const int32_t pos[3] = {node->pos[0] + int32_t(octant & 1) * half,
                                    node->pos[1] + int32_t(octant >> 1 & 1) * half,
                                    node->pos[2] + int32_t(octant >> 2 & 1) * half};
            _RendKEVVGraphNode* child = nullptr;
            if (renderer._CreateChildNode(*entity, *source, node, octant, pos, -1, -1, -1, -1, 0, 0, &child) != 0)
                return;
        }
        node = node->child[octant];
    }
    node->SetStatus(record[3] % (NODE_STATUS_DATA + 1));
    node->SetOctEmpty(record[4]);
}

void CheckStatuses(const _RendKEVVGraphNode* node)
{
    if (!node)
        return;
    KE_FUZZ_CHECK(node->GetStatus() <= NODE_STATUS_DATA);
    for (const _RendKEVVGraphNode* child : node->child)
        CheckStatuses(child);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t baseNodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
    {
        Client client;
        _KEVVRenderer& renderer = client.renderer;
        size_t at = 0;
        for (int records = 0; records < 512 && at < size; ++records)
        {
            const uint8_t kind = data[at++] % 4;
            const uint8_t* record = nullptr;
            _RAtomTimePos key;
            if (kind < 3 && !Take(data, size, at, sizeof(key), record))
                break;
            if (kind < 3)
                std::memcpy(&key, record, sizeof(key));
            if (kind == 0 && Take(data, size, at, 1, record))
            {
                const bool set = record[0] & 1;
                const bool nosurf = record[0] & 2;
                if (nosurf)
                    renderer.ChangeClientNosurfNodeMark(key, set);
                else
                    renderer.ChangeClientEmptyNodeMark(key, set);
                CheckStored(client, key, nosurf);
            }
            else if (kind == 1 && Take(data, size, at, 1, record))
            {
                int32_t flags[6];
                for (int i = 0; i < 6; ++i)
                    flags[i] = record[0] >> i & 1;
                Forget(renderer, key, flags);
            }
            else if (kind == 2 && Take(data, size, at, 2, record))
            {
                // As received node data: its node forgotten, then each child's marks from its 2-bit code.
                const int32_t streamingFlags[6] = {1, 1, 1, 0, 0, 0};
                key.key = kDataTimePair;
                Forget(renderer, key, streamingFlags);
                const uint32_t code = uint32_t(record[0]) | uint32_t(record[1]) << 8;
                for (uint32_t i = 0; i < 8; ++i)
                {
                    const uint32_t c = code >> (2 * i) & 3;
                    _RAtomTimePos child = key;
                    child.x = int32_t(uint32_t(key.x) * 2 + (i & 1));
                    child.y = int32_t(uint32_t(key.y) * 2 + (i >> 1 & 1));
                    child.z = int32_t(uint32_t(key.z) * 2 + (i >> 2 & 1));
                    child.level = int8_t(key.level - 1);
                    renderer.ChangeClientEmptyNodeMark(child, c == 1);
                    renderer.ChangeClientNosurfNodeMark(child, c == 2);
                    CheckStored(client, child, false);
                    CheckStored(client, child, true);
                }
            }
            else if (kind == 3 && Take(data, size, at, 5, record))
                Grow(client, record);
            else
                break;
            CheckStatuses(renderer.GetLiveEntity(client.entityId)->rootSlots[0].node);
        }
        renderer.RemoveAll();
        renderer._ReleaseFreedNodes();
    }
    KE_FUZZ_CHECK(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms() == baseNodes);
    return 0;
}
