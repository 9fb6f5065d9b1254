// kevvrender: runs the voxel volume renderer on a KEVV stream file without a
// window.
//
//   kevvrender scan --stream FILE --frames N --camera x,y,z,yaw,pitch
//                   [--move dx,dy,dz] [--cameras K --server]
//   kevvrender query --stream FILE (--ray ox,oy,oz,dx,dy,dz,len [--grid G] |
//                    --capsule x0,y0,z0,x1,y1,z1,r) [--frames N] [--load]
//   kevvrender lprobe ... (LProbe.h)
//   kevvrender draw ... (Draw.h)
//
// The renderer is set up as the voxel scene does it (common parameters with
// a LOD distance of 131,072 DC, 100 degrees and root hints (17, 23); the
// stream bound to a source; one entity with the stream's optimal root node
// size), then N scan phases run with K cameras (positions in metres, angles
// in degrees; with --server the cameras are clients in slots 1..K, else the
// first is the local slot 0), each moving by the --move step (metres) per
// frame. Every 60 frames the renderer statistics print, at the end the node
// totals and the usage-list sizes. A stream that does not open exits 1 with
// "kevvrender: cannot read FILE: " and the reason; bad arguments exit 2.
//
// query scans N frames (default 30) with the local camera at the query's
// start looking down, a stand-in for the load phase giving each node whose
// RAtom has a state at time 0 a data status (and with --load the state's
// data), then casts the ray or tests the capsule (metres) and prints the
// result line ("Collision detection: result=" ...) and "Query code: " the
// returned code: 3 a hit, 0 nothing (into air), 1 the data not in memory.
// With --grid G it casts G x G such rays 1 m apart along x and z instead and
// prints "Grid: " rays ", " hits " hits, distances " nearest ".." farthest " m".
//
// loopback runs a server renderer (with the same stand-in load) and K client
// renderers: client k in slot k + 1 joins at frame 1 (the last at
// --join-late; at --rejoin the first leaves and a new client takes its
// slot), every action of its list crosses as its 88 bytes (with
// --dump written as a slot byte and the action) and is applied as the voxel
// streaming applies its message; --invalidate-box (metres) is invalidated
// at frame N / 2 with its summary. At the end: the server entity's source,
// root node SDP and levels, and per client the server's mirrored EMPTY and
// NOSURF counts, the client's own and the forgets it got.

#include "Core/System/LogSetup.h"
#include "Tools/kevvrender/Draw.h"
#include "Tools/kevvrender/LProbe.h"
#include "Tools/kevvrender/Stream.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

namespace
{
void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
}

int Usage()
{
    std::fputs("usage: kevvrender scan --stream FILE --frames N --camera x,y,z,yaw,pitch [--move dx,dy,dz] "
               "[--cameras K --server]\n"
               "       kevvrender query --stream FILE (--ray ox,oy,oz,dx,dy,dz,len [--grid G] | --capsule x0,y0,z0,x1,y1,z1,r) "
               "[--frames N] [--load]\n"
               "       kevvrender loopback --stream FILE --frames N [--clients K] [--join-late F] "
               "[--rejoin F] [--invalidate-box x0,y0,z0,x1,y1,z1] [--dump FILE]\n",
               stderr);
    return 2;
}

// Opens the stream and sets the renderer up as the voxel scene does: the
// entity's id, or -1 after the failure line.
int32_t SetUp(const char* path, _KEVVRenderer& renderer, _KEVVRendContext& context, bool server, Manag*& stream)
{
    int32_t streamIndex = -1;
    stream = OpenStream(path, streamIndex);
    if (!stream)
        return -1;
    renderer.Init(&context);
    const int32_t viewport[2] = {1920, 1080};
    const int32_t hints[2] = {17, 23};
    renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
    renderer.Streaming().isServerRenderer = server ? 1 : 0;
    const int32_t source = renderer.SourceMan().CreateSource();
    Manag::StreamRootInfo info;
    stream->CalcStreamRootInfo(info);
    if (renderer.SetSource(source, stream, streamIndex, info.maxLevel, 0) != 0)
    {
        ke::PrintToolFailure("kevvrender", "read", path, "the renderer refuses the stream");
        return -1;
    }
    const int32_t entity = renderer.CreateEntity(source, renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
    StartPlayback(renderer, entity);
    return entity;
}

// Stands in for the load phase: every node waiting for data whose RAtom has
// a state at time 0 gets a data status, and with load its state's data.
void StandInLoad(_KEVVRenderer::_Entity& entity, Manag& stream, bool load)
{
    auto& timelines = stream.GetTimelineMan();
    const auto walk = [&](const auto& self, _RendKEVVGraphNode* node) -> void {
        const uint32_t status = node->GetStatus();
        if (status == NODE_STATUS_NEW || status == NODE_STATUS_INVALIDATED)
        {
            const Manag::_RAtomPos pos(node->entityIdx, node->pos, node->GetSdp());
            const int32_t line = timelines.FindTimeline(pos.x, pos.y, pos.z, pos.level);
            const int32_t state = line >= 0 ? timelines.GetTimeline(line).FindStateAtTime(0) : -1;
            if (state >= 0)
            {
                Manag::_RAtomStateRec& rec = timelines.GetTimeline(line).states[state];
                if (load && !rec.IsLoaded())
                    stream._SeekAndLoadRAtomStateData(rec.fileIndex, uint32_t(line), uint32_t(state), false, 0);
                node->SetStatus(node->GetSdp() > entity.nodeSdpRange[1] ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA);
            }
        }
        for (_RendKEVVGraphNode* child : node->child)
            if (child)
                self(self, child);
    };
    for (_KEVVRenderer::RootSlot& slot : entity.rootSlots)
        if (slot.node)
            walk(walk, slot.node);
}

int Scan(const char* path, int32_t frames, const float start[5], const float move[3], int32_t cameraCount,
         bool server)
{
    _KEVVRendContext context;
    _KEVVRenderer renderer;
    Manag* stream = nullptr;
    const int32_t entity = SetUp(path, renderer, context, server, stream);
    int result = 0;
    if (entity < 0)
        result = 1;
    else
    {
        float position[3] = {start[0] * 8192, start[1] * 8192, start[2] * 8192};
        const float yaw = start[3] * 0.017453292f, pitch = start[4] * 0.017453292f;
        for (int32_t frame = 1; frame <= frames; ++frame)
        {
            renderer.SetFrameIndex(uint64_t(frame));
            for (int32_t k = 0; k < cameraCount; ++k)
            {
                // Each further camera stands 64 m to the side of the first.
                const float p[3] = {position[0] + float(k) * 64 * 8192, position[1], position[2]};
                const int32_t slot = server ? k + 1 : k;
                const int64_t gid = server ? 1000 + k : (k == 0 ? -3 : -2);
                const CameraRecord camera = MakeCamera(p, yaw, pitch);
                renderer.SetCameras(&slot, &gid, 1, &camera);
            }
            renderer.ScanPhase(1.0f / 60);
            renderer._ReleaseFreedNodes();
            if (frame % 60 == 0)
                renderer.Stats().Print(true);
            for (int a = 0; a < 3; ++a)
                position[a] += move[a] * 8192;
        }
        NodeStats totals;
        renderer.CollectNodeStats(entity, totals);
        PrintNodeStatsTotals(totals, "");
        kvOut.WriteStr("Usage lists:");
        for (uint32_t list = 0; list < uint32_t(_NodeMan::kUsageLists); ++list)
            if (const int32_t count = renderer.NodeMan().GetUsageList(list).count)
                kvOut.WriteStr(" ").WriteUInt(list).WriteStr(":").WriteStr(kvIntToStrGrouped(count, 0, ' ', ','));
        kvOut.WriteStr("\n");
        for (int32_t slot = 0; slot < 64; ++slot)
            if (const uint32_t entries = renderer.NodeMan().GetCameraTable(uint32_t(slot)).GetEntryCount())
                kvOut.WriteStr("Camera ").WriteInt(slot).WriteStr(" nodes: ").WriteUInt(entries).WriteStr("\n");
    }
    renderer.RemoveAll();
    CoderMan::Get().DestroyAllStreams();
    return result;
}

int Query(const char* path, const float* ray, const float* capsule, int32_t frames, bool load, int32_t grid)
{
    _KEVVRendContext context;
    _KEVVRenderer renderer;
    Manag* stream = nullptr;
    const int32_t entity = SetUp(path, renderer, context, false, stream);
    int result = 1;
    if (entity >= 0)
    {
        // The camera stands at the query's start and looks down.
        const float* start = ray ? ray : capsule;
        const float p[3] = {start[0] * 8192, start[1] * 8192, start[2] * 8192};
        for (int32_t frame = 1; frame <= frames; ++frame)
        {
            renderer.SetFrameIndex(uint64_t(frame));
            const int32_t slot = 0;
            const int64_t gid = -3;
            const CameraRecord camera = MakeCamera(p, 0.0f, -1.5707964f);
            renderer.SetCameras(&slot, &gid, 1, &camera);
            renderer.ScanPhase(1.0f / 60);
            renderer._ReleaseFreedNodes();
            StandInLoad(*renderer.GetLiveEntity(entity), *stream, load);
        }
        CDParams params;
        params.flags = CDParams::kReport;
        CDResult hit;
        int code;
        if (ray && grid > 0)
        {
            // grid x grid rays 1 m apart along x and z from the given origin.
            int32_t hits = 0;
            double nearest = 1e30, farthest = -1e30;
            code = 0;
            for (int32_t i = 0; i < grid; ++i)
                for (int32_t k = 0; k < grid; ++k)
                {
                    CDRay r{{(ray[0] + float(i)) * 8192, ray[1] * 8192, (ray[2] + float(k)) * 8192},
                            {ray[3], ray[4], ray[5]},
                            ray[6] * 8192};
                    CDResult one;
                    CDParams quiet;
                    const int c = renderer.RayCast(r, one, quiet, nullptr, 0);
                    code = std::max(code, c);
                    if (c != 3)
                        continue;
                    ++hits;
                    nearest = std::min(nearest, one.distance / 8192);
                    farthest = std::max(farthest, one.distance / 8192);
                }
            kvOut.WriteStr("Grid: ")
                .WriteInt(grid * grid)
                .WriteStr(" rays, ")
                .WriteInt(hits)
                .WriteStr(" hits, distances ")
                .WriteStr(kvDoubleToStrPrec(hits ? nearest : 0.0, 3, false))
                .WriteStr("..")
                .WriteStr(kvDoubleToStrPrec(hits ? farthest : 0.0, 3, false))
                .WriteStr(" m\n");
        }
        else if (ray)
        {
            CDRay r{{ray[0] * 8192, ray[1] * 8192, ray[2] * 8192}, {ray[3], ray[4], ray[5]}, ray[6] * 8192};
            code = renderer.RayCast(r, hit, params, nullptr, 0);
        }
        else
        {
            const float axis[3] = {capsule[3] - capsule[0], capsule[4] - capsule[1], capsule[5] - capsule[2]};
            const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            CDCapsule c{{capsule[0] * 8192, capsule[1] * 8192, capsule[2] * 8192},
                        {axis[0], axis[1], axis[2]},
                        length * 8192,
                        capsule[6] * 8192};
            code = renderer.CapsuleOverlapTest(c, hit, params, nullptr, 0);
        }
        kvOut.WriteStr("Query code: ").WriteInt(code).WriteStr("\n");
        result = 0;
    }
    renderer.RemoveAll();
    CoderMan::Get().DestroyAllStreams();
    return result;
}
// A client renderer as a client program sets it up (its own view in slot 0)
// and the server renderer's actions applied to it the way the voxel
// streaming applies their messages.
class LoopbackClient
{
public:
    LoopbackClient()
    {
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.Init(&m_context);
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        m_renderer.Streaming().isClientRenderer = 1;
        m_renderer.Streaming().GetClientRec(0).gid = uint64_t(-3);
    }
    ~LoopbackClient() { m_renderer.RemoveAll(); }

    void StartFrame(int32_t frame) { m_renderer.StartFrame(uint64_t(frame), uint64_t(frame) * 16667); }
    int64_t Forgets() const { return m_forgets; }

    void Apply(const ClientAction& action)
    {
        const uint8_t* payload = action.payload;
        const auto i32 = [&](size_t at) {
            int32_t v;
            std::memcpy(&v, payload + at, 4);
            return v;
        };
        _RAtomTimePos key;
        std::memcpy(&key, payload, sizeof(key));
        switch (action.type)
        {
        case kActionSourceInfo:
        {
            const int32_t source = m_renderer.SourceMan().CreateSource();
            _KEVVRenderer::_Source* s = m_renderer.GetSource(source);
            _KEVVRenderer::ResetStreamInfo(*s);
            s->streamInfo.minLevel = int8_t(payload[1]);
            s->streamInfo.maxLevel = int8_t(payload[2]);
            std::memcpy(&s->streamInfo.boxDC, payload + 4, sizeof(AABB3i));
            m_renderer.Streaming().sourceMap.Set(i32(28), source);
            break;
        }
        case kActionSourceRemoved:
        {
            const int32_t source = m_renderer.Streaming().sourceMap.Get(i32(28));
            m_renderer.Streaming().sourceMap.Set(i32(28), -1);
            m_renderer.RemoveSource(source);
            break;
        }
        case kActionEntityInfo:
            m_renderer.ReceiveEntity(-1, payload);
            break;
        case kActionEntityRemoved:
        {
            const int32_t entity = m_renderer.Streaming().entityMap.Get(i32(0));
            m_renderer.Streaming().entityMap.Set(i32(0), -1);
            m_renderer.RemoveEntity(entity);
            break;
        }
        case kActionTransform:
        case kActionTransformPT:
        {
            KvTransform transform;
            std::memcpy(&transform, payload + 4, sizeof(transform));
            m_renderer.ReceiveEntityTransform(uint32_t(i32(0)), transform, action.type == kActionTransformPT);
            break;
        }
        case kActionDynamics:
        case kActionDynamicsPT:
            m_renderer.ReceiveEntityDynamics(uint32_t(i32(0)), payload + 8, action.type == kActionDynamicsPT);
            break;
        case kActionForgetNode:
            ++m_forgets;
            Forget(key);
            break;
        case kActionSetEmpty:
        case kActionClearEmpty:
            m_renderer.ChangeClientEmptyNodeMark(key, action.type == kActionSetEmpty);
            break;
        case kActionSetNosurf:
        case kActionClearNosurf:
            m_renderer.ChangeClientNosurfNodeMark(key, action.type == kActionSetNosurf);
            break;
        case kActionNodeData:
        {
            // The RA data message carries the time pair (0, 1).
            key.key = uint64_t{1} << 32;
            Forget(key);
            uint16_t code;
            std::memcpy(&code, payload + 24, 2);
            for (uint32_t i = 0; i < 8; ++i)
            {
                const uint32_t c = code >> (2 * i) & 3;
                _RAtomTimePos child = key;
                child.x = key.x * 2 + int32_t(i & 1);
                child.y = key.y * 2 + int32_t(i >> 1 & 1);
                child.z = key.z * 2 + int32_t(i >> 2 & 1);
                child.level = int8_t(key.level - 1);
                m_renderer.ChangeClientEmptyNodeMark(child, c == 1);
                m_renderer.ChangeClientNosurfNodeMark(child, c == 2);
            }
            break;
        }
        default:
            break;
        }
    }

    // The marks of every source of the client.
    void CountMarks(uint64_t& empty, uint64_t& nosurf)
    {
        empty = nosurf = 0;
        for (int32_t s = 0; s < m_renderer.Sources().GetHighWaterMark(); ++s)
            if (const _KEVVRenderer::_Source* source = m_renderer.GetSource(s))
            {
                empty += source->emptyMarks.GetEntryCount();
                nosurf += source->nosurfMarks.GetEntryCount();
            }
    }

private:
    void Forget(const _RAtomTimePos& key)
    {
        const int32_t entity = m_renderer.Streaming().entityMap.Get(key.GetEntityId());
        const int32_t sdp = key.GetLevel() + 13;
        if (entity < 0 || sdp < 6 || sdp > 30)
            return;
        const int32_t p[3] = {int32_t(uint32_t(key.x) << sdp), int32_t(uint32_t(key.y) << sdp),
                              int32_t(uint32_t(key.z) << sdp)};
        m_renderer.ForgetNodeCachedStatus(entity, p, sdp, key.key, {true, true, true, false, false, false});
    }

    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    int64_t m_forgets = 0;
};

int Loopback(const char* path, int32_t frames, int32_t clients, int32_t joinLate, int32_t rejoin,
             const float* invalidate, const char* dumpPath)
{
    _KEVVRendContext context;
    _KEVVRenderer server;
    Manag* stream = nullptr;
    const int32_t entity = SetUp(path, server, context, true, stream);
    int result = 1;
    std::FILE* dump = dumpPath ? std::fopen(dumpPath, "wb") : nullptr;
    if (entity >= 0 && (!dumpPath || dump))
    {
        // Every invalidation prints its summary, not only those of frames 0 and 1.
        server.Debug().hierStatsSkipEndFrame = 0;
        std::vector<std::unique_ptr<LoopbackClient>> peers;
        for (int32_t k = 0; k < clients; ++k)
            peers.push_back(std::make_unique<LoopbackClient>());
        for (int32_t frame = 1; frame <= frames; ++frame)
        {
            server.SetFrameIndex(uint64_t(frame));
            server.StartFrame(uint64_t(frame), uint64_t(frame) * 16667);
            for (const auto& peer : peers)
                peer->StartFrame(frame);
            // Client k stands 64 m beside the first, 40 m above the ground,
            // and joins at frame 1 (the last one at --join-late).
            // The first client leaves at --rejoin and another takes its slot.
            if (frame == rejoin)
            {
                const int32_t slot = 1;
                server.RemoveClients(&slot, 1);
                peers[0] = std::make_unique<LoopbackClient>();
                peers[0]->StartFrame(frame);
            }
            for (int32_t k = 0; k < clients; ++k)
            {
                const int32_t joins = k == clients - 1 && joinLate > 0 ? joinLate : 1;
                if (frame != joins && !(k == 0 && frame == rejoin))
                    continue;
                const int32_t slot = k + 1;
                const int64_t gid = (k == 0 && frame == rejoin ? 2000 : 1000) + k;
                const float p[3] = {(100.0f + 64.0f * float(k)) * 8192, 60.0f * 8192, 200.0f * 8192};
                const CameraRecord camera = MakeCamera(p, 0.7853982f, -0.6f);
                server.SetCameras(&slot, &gid, 1, &camera);
            }
            if (invalidate && frame == frames / 2)
            {
                const AABB3i box{int32_t(invalidate[0] * 8192), int32_t(invalidate[1] * 8192),
                                 int32_t(invalidate[2] * 8192), int32_t(invalidate[3] * 8192),
                                 int32_t(invalidate[4] * 8192), int32_t(invalidate[5] * 8192)};
                server.InvalidateBox(box, 0, {~uint64_t{0}, ~uint64_t{0}}, 3, 0);
            }
            server.ScanPhase(1.0f / 60);
            server._ReleaseFreedNodes();
            StandInLoad(*server.GetLiveEntity(entity), *stream, false);
            server.QueuePendingSources();
            server.QueuePendingEntityInfos();
            server.QueuePendingTransforms(false);
            server.QueuePendingDynamics(false);
            server.NotifyClients(true);
            for (int32_t k = 0; k < clients; ++k)
            {
                const int32_t slot = k + 1;
                const int32_t count = server.Streaming().GetClientListCount(slot);
                for (int32_t i = 0; i < count; ++i)
                {
                    // The action crosses as its 88 bytes.
                    uint8_t wire[sizeof(ClientAction)];
                    std::memcpy(wire, server.Streaming().GetClientListItem(slot, i), sizeof(wire));
                    if (dump)
                    {
                        const uint8_t who = uint8_t(slot);
                        std::fwrite(&who, 1, 1, dump);
                        std::fwrite(wire, 1, sizeof(wire), dump);
                    }
                    ClientAction action;
                    std::memcpy(&action, wire, sizeof(action));
                    peers[size_t(k)]->Apply(action);
                }
                server.Streaming().RemoveFirstActions(slot, count);
            }
        }
        const _KEVVRenderer::_Entity& e = *server.GetLiveEntity(entity);
        kvOut.WriteStr("Server entity #")
            .WriteInt(entity)
            .WriteStr(": source #")
            .WriteInt(e.sourceId)
            .WriteStr(", root node SDP ")
            .WriteInt(e.rootNodeSdp)
            .WriteStr(", levels ")
            .WriteInt(int32_t(e.nodeSdpRange[1]) - 13)
            .WriteStr("..")
            .WriteInt(int32_t(e.nodeSdpRange[0]) - 13)
            .WriteStr("\n");
        for (int32_t k = 0; k < clients; ++k)
        {
            const ClientRecord& record = server.Streaming().GetClientRec(k + 1);
            uint64_t empty = 0, nosurf = 0;
            peers[size_t(k)]->CountMarks(empty, nosurf);
            kvOut.WriteStr("Client ")
                .WriteInt(k + 1)
                .WriteStr(": server mirror EMPTY=")
                .WriteUInt(record.emptyMarks.GetEntryCount())
                .WriteStr(" NOSURF=")
                .WriteUInt(record.nosurfMarks.GetEntryCount())
                .WriteStr(", client EMPTY=")
                .WriteUInt64(empty)
                .WriteStr(" NOSURF=")
                .WriteUInt64(nosurf)
                .WriteStr(", forgets ")
                .WriteInt64(peers[size_t(k)]->Forgets())
                .WriteStr("\n");
        }
        result = 0;
    }
    else if (entity >= 0)
        ke::PrintToolFailure("kevvrender", "write", dumpPath, "the dump does not open");
    if (dump)
        std::fclose(dump);
    server.RemoveAll();
    CoderMan::Get().DestroyAllStreams();
    return result;
}

int RunLoopback(int argc, char** argv)
{
    const char* path = nullptr;
    const char* dump = nullptr;
    int32_t frames = -1, clients = 2, joinLate = 0, rejoin = 0;
    float box[6];
    bool hasBox = false;
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--stream")
            path = value;
        else if (arg == "--dump")
            dump = value;
        else if (arg == "--frames" && ParseInt(value, frames))
            ;
        else if (arg == "--clients" && ParseInt(value, clients))
            ;
        else if (arg == "--join-late" && ParseInt(value, joinLate))
            ;
        else if (arg == "--rejoin" && ParseInt(value, rejoin))
            ;
        else if (arg == "--invalidate-box" && ParseFloats(value, box, 6))
            hasBox = true;
        else
            return Usage();
    }
    if (argc % 2 != 0 || !path || frames < 1 || frames > 100000 || clients < 1 || clients > 63 || joinLate < 0 ||
        joinLate > frames || rejoin < 0 || rejoin == 1 || rejoin > frames)
        return Usage();
    return Loopback(path, frames, clients, joinLate, rejoin, hasBox ? box : nullptr, dump);
}

int RunQuery(int argc, char** argv)
{
    const char* path = nullptr;
    int32_t frames = 30, grid = 0;
    float ray[7], capsule[7];
    bool hasRay = false, hasCapsule = false, load = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--load")
            load = true;
        else if (!value)
            return Usage();
        else if (arg == "--stream")
            path = argv[++i];
        else if (arg == "--frames" && ParseInt(value, frames))
            ++i;
        else if (arg == "--ray" && ParseFloats(value, ray, 7))
            hasRay = ++i > 0;
        else if (arg == "--grid" && ParseInt(value, grid))
            ++i;
        else if (arg == "--capsule" && ParseFloats(value, capsule, 7))
            hasCapsule = ++i > 0;
        else
            return Usage();
    }
    if (!path || hasRay == hasCapsule || frames < 1 || frames > 100000 || grid < 0 || grid > 100 ||
        (grid > 0 && !hasRay))
        return Usage();
    return Query(path, hasRay ? ray : nullptr, hasCapsule ? capsule : nullptr, frames, load, grid);
}
} // namespace

int main(int argc, char** argv)
{
    kvOut.SetOutputCallback(PrintToStdout);
    if (argc >= 2 && std::strcmp(argv[1], "lprobe") == 0)
        return RunLProbe(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "draw") == 0)
        return RunDraw(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "query") == 0)
        return RunQuery(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "loopback") == 0)
        return RunLoopback(argc, argv);
    if (argc < 2 || std::strcmp(argv[1], "scan") != 0)
        return Usage();
    const char* path = nullptr;
    int32_t frames = -1, cameras = 1;
    float camera[5] = {}, move[3] = {};
    bool cameraSet = false, server = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--server")
            server = true;
        else if (!value)
            return Usage();
        else if (arg == "--stream")
            path = argv[++i];
        else if (arg == "--frames" && ParseInt(value, frames))
            ++i;
        else if (arg == "--cameras" && ParseInt(value, cameras))
            ++i;
        else if (arg == "--camera" && ParseFloats(value, camera, 5))
            cameraSet = ++i > 0;
        else if (arg == "--move" && ParseFloats(value, move, 3))
            ++i;
        else
            return Usage();
    }
    // A server's clients take slots 1..K, a local view slots 0..K-1.
    if (!path || frames < 0 || frames > 1000000 || !cameraSet || cameras < 1 || cameras > (server ? 63 : 64))
        return Usage();
    return Scan(path, frames, camera, move, cameras, server);
}
