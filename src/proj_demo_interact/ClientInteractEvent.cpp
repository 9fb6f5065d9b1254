/*
 * Turns an interaction event from a client into an edit of voxel content.
 * DemoExecuteClientInteractEvent checks the sender, the tool and the values, finds the client's
 * record and runs the event once, or as a series of steps for an explosion. ExecuteEvent casts the
 * ray, joins the hit to the client's stroke, refuses boxes that do not suit the pen and runs the
 * tool, which reports the boxes it changed. RebuildChanged then updates the data derived from
 * those boxes. The stroke state in core.interaction outlives an event, so the order of a client's
 * events shapes the result.
 */
#include "proj_demo_interact/ClientInteractEvent.h"

#include "proj_demo_interact/DemoInteract.h"
#include "proj_demo_interact/DemoInteractInternal.h"
#include "proj_demo_interact/ProjCore.h"
#include "proj_demo_interact/ProjectileExplosionEvent.h"

#include "Core/Time/ScopeTimeGuard.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeLayerRange.h"
#include "kv_t/Geometry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

using Pen = _KvVPlotterHead::Pen;

namespace
{
// An origin at its limit plus a ray length, an embedding shift and a radius at theirs add up to
// 2^30 + 3 * 2^26 = 1275068416. That is below 2^31, which leaves room for the float to int32_t
// casts in SphereBox.
constexpr float kMaxLength = 67108864.0f; // 2^26 DC
constexpr float kMaxCoordinate = 1073741824.0f; // 2^30 DC
constexpr int kAo8Slot = 15;
// The most BTs of the hit pen an edit's box may cover (a cube of 512
// voxels): a blob fills every BT of its box, so a radius only the pen box
// limits would write millions of BTs for one event.
constexpr int64_t kMaxEditBts = 64 * 64 * 64;

// Plain integer division truncates toward zero, which would merge the blocks on both sides of the
// origin. Here -1 / 8 and -8 / 8 give -1, and -9 / 8 gives -2. b must be positive.
int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The BTs of a pen with voxel edge e that the box [min, max) reaches into.
int64_t CoveredBts(const AABB3i& box, int32_t e)
{
    const int64_t bt = 8 * int64_t(e);
    // Rounds hi up and lo down to whole BTs. With e = 1 a BT is 8 wide, so the span from -1 to 9
    // gives 2 - (-1) = 3. The 64-bit arithmetic keeps hi + bt - 1 from overflowing.
    const auto span = [bt](int32_t lo, int32_t hi) { return FloorDiv(int64_t(hi) + bt - 1, bt) - FloorDiv(lo, bt); };
    return span(box.minX, box.maxX) * span(box.minY, box.maxY) * span(box.minZ, box.maxZ);
}

const char* Gid(int64_t gid)
{
    return kvUInt64ToStrGrouped(uint64_t(gid), 0, '0', ',');
}

void Warn(const char* text, int64_t gid)
{
    kvOut.SetMsgType(kvMsgYellow).WriteStr(text).WriteStr(Gid(gid)).WriteStr("\n").SetMsgType(kvMsgGrey);
}

std::string Vec(const float v[3], uint32_t decimals, float scale = 1.0f)
{
    std::string text = "(";
    for (int a = 0; a < 3; ++a)
        text.append(kvFloatToStrPrec(v[a] * scale, decimals, false)).append(a < 2 ? "," : ")");
    return text;
}

std::string BoxText(const AABB3i& box)
{
    return KvEmptyName(box);
}

bool Overlaps(const AABB3i& a, const AABB3i& b)
{
    return a.minX < b.maxX && a.maxX > b.minX && a.minY < b.maxY && a.maxY > b.minY && a.minZ < b.maxZ &&
           a.maxZ > b.minZ;
}

using demo_interact_detail::HoldsBts;

// A box with min equal to max counts as empty here, while the minX <= maxX tests elsewhere let it
// pass. A tool that reports a single voxel as min == max therefore has to widen the box before
// this test sees it.
bool NonEmpty(const AABB3i& b)
{
    return b.minX < b.maxX && b.minY < b.maxY && b.minZ < b.maxZ;
}

// What the event claims, checked before any of it is converted.
bool ValuesAcceptable(const ClientInteractEvent& e)
{
    float colour[4];
    ClientInteractEventColour(e, colour);
    const float all[] = {e.rayOrigin[0], e.rayOrigin[1], e.rayOrigin[2], e.rayDirection[0], e.rayDirection[1],
                         e.rayDirection[2], e.rayLength, e.toolEmbedCf, e.radius[0], e.radius[1],
                         colour[0], colour[1], colour[2], colour[3]};
    for (const float v : all)
        if (!std::isfinite(v))
            return false;
    // The later steps use the direction as a unit vector, so a length of 1.002 is already refused.
    // Finite components whose squares overflow make d infinite and fail here as well.
    const float d = std::sqrt(e.rayDirection[0] * e.rayDirection[0] + e.rayDirection[1] * e.rayDirection[1] +
                              e.rayDirection[2] * e.rayDirection[2]);
    if (std::fabs(d - 1.0f) > 1e-3f)
        return false;
    for (const float v : {e.rayLength, e.radius[0], e.radius[1]})
        if (v < 0.0f || v > kMaxLength)
            return false;
    for (const float v : e.rayOrigin)
        if (std::fabs(v) > kMaxCoordinate)
            return false;
    return true;
}

// The event with its colour and its embedding clamped to 0..1: an embedding
// far outside would move the sphere past every coordinate (and to infinity).
ClientInteractEvent Clamped(const ClientInteractEvent& event)
{
    // Needs values that passed ValuesAcceptable, since a NaN compares false with both bounds and
    // would come through the clamp. The colour is written back to the same bytes that
    // ClientInteractEventColour reads.
    ClientInteractEvent e = event;
    e.toolEmbedCf = std::clamp(e.toolEmbedCf, 0.0f, 1.0f);
    float colour[4];
    ClientInteractEventColour(e, colour);
    for (float& c : colour)
        c = std::clamp(c, 0.0f, 1.0f);
    std::memcpy(e.executorData3, colour, sizeof colour);
    return e;
}

// The casts truncate toward zero, so a side can fall short of the sphere by less than one unit:
// c.x = -10.7 with r = 5 gives a minimum of -15, not -16. ExecuteEvent makes up for it by growing
// the box by three voxels.
AABB3i SphereBox(const KvVec3f& c, float r)
{
    return {int32_t(c.x - r), int32_t(c.y - r), int32_t(c.z - r), int32_t(c.x + r), int32_t(c.y + r), int32_t(c.z + r)};
}

int32_t LastLod(ke::database::ILayer* layer)
{
    return layer ? int32_t(layer->GetLodCount()) - 1 : -1;
}

// The coarser LODs of the changed boxes, hidden voxels, ambient occlusion,
// the physics notice and the renderer's invalidation around the capsule.
// Ends a phase of a verbose edit: its time, then the next phase's name.
class EditPhases
{
public:
    explicit EditPhases(bool verbose) : m_verbose(verbose) {}
    void Next(const char* nextPhase)
    {
        // ExecuteEvent turns this on from verbosity 2, and DemoExecuteClientInteractEvent passes
        // at most 1, so events that come through it print no phase times.
        if (!m_verbose)
            return;
        const auto now = std::chrono::steady_clock::now();
        kvOut.WriteStr(" ..done in ")
            .WriteStr(kvSecondsToClockStr(std::chrono::duration<float>(now - m_start).count(), 2, 0, 0))
            .WriteStr("\n");
        if (nextPhase)
            kvOut.WriteStr(nextPhase);
        m_start = now;
    }

private:
    const bool m_verbose;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Has to run after the tool has written its voxels, because it derives data from them. The boxes
// say what to redo: removed and added matter drive the volume LODs, the hidden voxels and the
// ambient occlusion, while colour and material touch their own layers. When each box is empty it
// returns before physics and renderer are told.
void RebuildChanged(_KvProjCore& core, _KvVPlotterHead& head, int32_t collectionId, Pen& pen,
                    const ContentChangeBoxes& b, int32_t brushLayer, const BrushCapsule& capsule, EditPhases& phases)
{
    const int32_t lod = pen.lodIndex;
    const int32_t e = pen.VoxelSize();
    const int32_t volumeLayer = pen.slots[Pen::kVolumeSlot].layerIndex;
    ke::database::ILayer* volume = pen.slots[Pen::kVolumeSlot].layer;
    const int32_t colourLayer = pen.slots[Pen::kColor32Slot].layerIndex;
    bool addedMerged = false;
    if (NonEmpty(b.removed))
    {
        // Overlapping removed and added boxes are joined and handled in one go, so the shared part
        // is not rebuilt twice; addedMerged then skips the second block. Hidden voxels are looked
        // at one voxel beyond the box, because a change also covers or exposes the neighbours next
        // to it.
        AABB3i box = b.removed;
        if (NonEmpty(b.added) && Overlaps(b.added, b.removed))
        {
            box.Extend(b.added);
            addedMerged = true;
        }
        head.GenLODsInBox(volumeLayer, lod, LastLod(volume), true, &box, false, 0);
        const AABB3i grown = box.Grown(e);
        head.RemoveHiddenVoxels({lod, lod}, colourLayer, false, &grown, false, 1);
    }
    if (NonEmpty(b.added) && !addedMerged)
    {
        head.GenLODsInBox(volumeLayer, lod, LastLod(volume), false, &b.added, false, 0);
        const AABB3i grown = b.added.Grown(e);
        head.RemoveHiddenVoxels({lod, lod}, colourLayer, false, &grown, false, 1);
    }
    if (b.colour.minX <= b.colour.maxX)
        for (const int slot : {Pen::kColor16Slot, Pen::kColor32Slot})
            if (HoldsBts(pen.Lod(slot)))
                head.GenLODsInBox(pen.slots[size_t(slot)].layerIndex, lod, LastLod(pen.slots[size_t(slot)].layer),
                                  false, &b.colour, false, 0);
    if (HoldsBts(pen.Lod(Pen::kNormal16Slot)))
    {
        AABB3i box = ContentChangeBoxes::Empty();
        if (b.normal.minX <= b.normal.maxX)
            box = b.colour;
        else if (NonEmpty(b.removed) || NonEmpty(b.added))
        {
            box = b.removed;
            box.ExtendUnlessEmpty(b.added, true);
        }
        if (box.minX <= box.maxX)
            head.GenLODsInBox(pen.slots[Pen::kNormal16Slot].layerIndex, lod,
                              LastLod(pen.slots[Pen::kNormal16Slot].layer), false, &box, false, 0);
    }
    if (b.material.minX <= b.material.maxX && brushLayer != -1)
        head.GenLODsInBox(brushLayer, lod, LastLod(volume), true, &b.material, false, 0);
    AABB3i all = ContentChangeBoxes::Empty();
    for (const AABB3i* box : {&b.removed, &b.added, &b.colour, &b.normal, &b.material})
        all.ExtendUnlessEmpty(*box, true);
    // Only removed and added matter changes what blocks light, so a stroke that just paints leaves
    // this box empty and skips the ambient occlusion.
    AABB3i matter = ContentChangeBoxes::Empty();
    matter.ExtendUnlessEmpty(b.removed, true);
    matter.ExtendUnlessEmpty(b.added, true);
    phases.Next("Integrity fix.. ");
    if (all.minX > all.maxX)
        return;
    all.AlignToStep(e);
    if (matter.minX <= matter.maxX)
    {
        matter.AlignToStep(e);
        // The collection asks for ambient occlusion after edits; the
        // process-wide switch can still turn the generator off.
        if (head.lodParamC != 0 && core.aoEnabled && HoldsBts(pen.Lod(kAo8Slot)))
        {
            const int32_t aoSdp = pen.Lod(kAo8Slot)->GetVoxelShift();
            // The margin is six voxels of the coarser of the two grids. If the ambient occlusion
            // slot's shift is two above the pen's, it is 6 << 2 = 24 pen voxels; if it is equal or
            // lower, it stays at 6.
            const AABB3i region = matter.Grown((6 << std::max(0, aoSdp - pen.VoxelShift())) * e);
            KvVolumeCalcAO(&head, &region, core.aoEnabled, core.aoVerbosity);
        }
    }
    // The collection is passed as one bit of a 64-bit mask, so collectionId must lie in 0..63.
    KvVolumeLayerRangeAABB(core.physCaches, all, uint64_t(1) << collectionId, 3);
    // A removal's recoloured shell reaches past the capsule: the renderer
    // hears of the three voxel edges around it that the primitive box allows.
    if (core.invalidateByPrim)
        core.invalidateByPrim({capsule.origin, capsule.direction, capsule.length, capsule.radius + float(3 * e)},
                              uint64_t(1) << collectionId);
    phases.Next(nullptr);
}
} // namespace

// Copies bytes rather than casting the pointer, so the storage needs no float alignment. The
// values are as raw as the event; callers that need 0..1 must pass one that went through Clamped.
void ClientInteractEventColour(const ClientInteractEvent& event, float out[4])
{
    std::memcpy(out, event.executorData3, 4 * sizeof(float));
}

// Returns the index of the client's record, which selects its stroke state, or -1. The event is
// looked at only after a record matches, so a null event from an unknown client yields the
// disconnected warning and not the nullptr one.
int32_t DemoFindClientCtx(_KvProjCore& core, int64_t clientGid, const ClientInteractEvent* event, bool verbose)
{
    const auto& gids = core.interaction.clientGids;
    for (int32_t i = 0; i < kDemoClientRecords; ++i)
    {
        // An empty record holds no client, whatever GID a connection has.
        if (gids[size_t(i)] == kDemoNoClient || gids[size_t(i)] != uint64_t(clientGid))
            continue;
        if (!event)
        {
            if (verbose)
                Warn("Invalid event (nullptr) coming from client with client_GID=", clientGid);
            return -1;
        }
        if (verbose)
        {
            const ClientInteractEvent& e = *event;
            kvOut.WriteStr("client_GID=").WriteStr(Gid(clientGid)).WriteStr(" -> client_ctx=").WriteInt(i).WriteStr("\n");
            kvOut.WriteStr("tool_id=").WriteInt(e.toolId).WriteStr(" prev_tool_id=").WriteInt(e.prevToolId).WriteStr("\n");
            kvOut.WriteStr("ray_wc.o=")
                .WriteStr(Vec(e.rayOrigin, 1).c_str())
                .WriteStr(" ([m]:")
                .WriteStr(Vec(e.rayOrigin, 2, kvphys::kDcToMetres).c_str())
                .WriteStr(")\n");
            kvOut.WriteStr("ray_wc.d=").WriteStr(Vec(e.rayDirection, 1).c_str()).WriteStr("\n");
            kvOut.WriteStr("ray_wc.l=")
                .WriteStr(kvFloatToStrPrec(e.rayLength, 1, false))
                .WriteStr(" ([m]:")
                .WriteStr(kvFloatToStrPrec(e.rayLength * kvphys::kDcToMetres, 2, false))
                .WriteStr(")\n");
            kvOut.WriteStr("r[0]=")
                .WriteStr(kvFloatToStrPrec(e.radius[0], 1, false))
                .WriteStr(" ([m]:")
                .WriteStr(kvFloatToStrPrec(e.radius[0] * kvphys::kDcToMetres, 2, false))
                .WriteStr(") r[1]=")
                .WriteStr(kvFloatToStrPrec(e.radius[1], 1, false))
                .WriteStr(" ([m]:")
                .WriteStr(kvFloatToStrPrec(e.radius[1] * kvphys::kDcToMetres, 2, false))
                .WriteStr(")\n");
            kvOut.WriteStr("tool_embed_cf=").WriteStr(kvFloatToStrPrec(e.toolEmbedCf, 2, false)).WriteStr("\n");
        }
        return i;
    }
    if (verbose)
    {
        const uint64_t g = uint64_t(clientGid);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("It seems Server tries to execute an interaction event coming from Client that has already "
                      "disconnected: client_GID=")
            .WriteStr(Gid(clientGid))
            .WriteStr(" (hex=")
            .WriteStr(kvToHexStr(&g, 8, -1, false))
            .WriteStr(")\n")
            .SetMsgType(kvMsgGrey);
    }
    return -1;
}

void DemoExecuteClientInteractEvent(_KvProjCore& core, int64_t clientGid, const ClientInteractEvent& received)
{
    KE_SCOPE_TIME_GUARD(0.025, "DemoExecuteClientInteractEvent", true, 1.0, ke::ScopeTimeGuard::kNoFrame, 1.0);
    _KvProjInteraction& state = core.interaction;
    bool verbose = false;
    // One event in a hundred is logged in full. The countdown runs before the checks, so refused
    // events use up their turn too.
    if (--state.verboseCountdown <= 0)
    {
        state.verboseCountdown = 100;
        verbose = true;
    }
    TPrintIndentScope scope(kvOut, 1, verbose ? "\nDemoExecuteClientInteractEvent" : nullptr);

    // Only the connection says who sent an event.
    if (clientGid != kDemoInternalClient && received.clientId != clientGid)
    {
        ++state.forgedEvents;
        // Each forged event is counted, but a connection is reported once, so a client that keeps
        // sending them cannot flood the log.
        if (std::find(state.forgeryReported.begin(), state.forgeryReported.end(), uint64_t(clientGid)) ==
            state.forgeryReported.end())
        {
            state.forgeryReported.push_back(uint64_t(clientGid));
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Forged client_GID=")
                .WriteStr(Gid(received.clientId))
                .WriteStr(" in an interaction event coming from client with client_GID=")
                .WriteStr(Gid(clientGid))
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    // toolId later indexes toolTable.tools, so the range has to be settled before anything else
    // uses it.
    if (received.toolId < 0 || received.toolId >= kProjToolCount)
    {
        if (verbose)
            Warn("Invalid tool_id coming from client with client_GID=", clientGid);
        return;
    }
    if (received.rayLength == 0.0f)
    {
        if (verbose)
            Warn("Zero ray length coming from client with client_GID=", clientGid);
        return;
    }
    if (!ValuesAcceptable(received))
    {
        if (verbose)
            Warn("Invalid values coming from client with client_GID=", clientGid);
        return;
    }
    const ClientInteractEvent event = Clamped(received);

    // The internal client has no record and keeps index -1, which ExecuteEvent hands to Stroke as
    // it is.
    int32_t clientIndex = -1;
    if (clientGid != kDemoInternalClient)
    {
        clientIndex = DemoFindClientCtx(core, clientGid, &event, verbose);
        if (clientIndex < 0)
            return;
    }
    ClientInteractEventExec exec(core, verbose ? 1 : 0);
    if (event.toolId != TOOL_EXPLOSION)
    {
        exec.ExecuteEvent(clientGid, clientIndex, event, nullptr);
        return;
    }
    // One removal at the hit, then three erosions of the same hit.
    ClientInteractEvent step = event;
    // The removal uses radius[0] and the erosions scale radius[1]: a value of 1000 gives 1000, 660
    // and 1300. A removal refused because of its box still returns its hit, so the erosions run in
    // that case; they are skipped when the ray found no LOD.
    step.toolId = TOOL_REMOVAL;
    step.radius[0] = step.radius[1] = event.radius[0];
    kvOut.SetMsgType(kvMsgMagenta)
        .WriteStr("EXPLOSION: Removal: ")
        .WriteStr(kvFloatToStrPrec(event.radius[0] * kvphys::kDcToMetres, 2, false))
        .WriteStr("\n");
    const KESceneIsect::_VolumeIsectInfo hit = exec.ExecuteEvent(clientGid, clientIndex, step, nullptr);
    if (hit.lodIndex < 0)
        return;
    step.toolId = TOOL_EROSION;
    // An embedding of 0.5 lies inside the band where ExecuteEvent skips the surface normal, which
    // an erosion has no use for.
    step.toolEmbedCf = 0.5f;
    for (const float factor : {1.0f, 0.66f, 1.3f})
    {
        step.radius[0] = step.radius[1] = factor * event.radius[1];
        kvOut.WriteStr("EXPLOSION: Erosion: ")
            .WriteStr(kvFloatToStrPrec(step.radius[0] * kvphys::kDcToMetres, 2, false))
            .WriteStr("\n");
        // The first hit is passed on because the removal may have cleared the matter there, and a
        // new ray would then strike something deeper.
        exec.ExecuteEvent(clientGid, clientIndex, step, &hit);
    }
}

// Returns the hit even when the edit is refused, so a caller learns what the ray met, not whether
// anything changed. With given set no ray is cast, but the stroke's last target is updated all the
// same.
KESceneIsect::_VolumeIsectInfo ClientInteractEventExec::ExecuteEvent(int64_t g, int32_t clientIndex,
                                                                     const ClientInteractEvent& e,
                                                                     const KESceneIsect::_VolumeIsectInfo* given)
{
    const int32_t v = m_verbosity;
    InteractStrokeState& stroke = m_core.interaction.Stroke(clientIndex);
    if (e.toolId < 0 || e.toolId >= kProjToolCount)
    {
        if (v >= 1)
            Warn("Invalid tool_id coming from client with client_GID=", g);
        return EmptyVolumeIsectInfo();
    }
    if (e.rayLength == 0.0f)
    {
        if (v >= 1)
            Warn("Zero ray length coming from client with client_GID=", g);
        return EmptyVolumeIsectInfo();
    }
    if (e.toolId == TOOL_NONE)
    {
        // A zero radius fails the caps.radius > 0 test further down, so the next tool event starts
        // a new sphere instead of joining the old stroke.
        stroke.capsule = BrushCapsule{{0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f};
        return EmptyVolumeIsectInfo();
    }
    const _KvProjTool& tool = m_core.toolTable.tools[size_t(e.toolId)];
    kvOut.WriteStr("Tool '")
        .WriteStr(tool.name.CStr() && *tool.name.CStr() ? tool.name.CStr() : "?")
        .WriteStr("' target geometry: Static=")
        .WriteStr(tool.targetFlags & 1 ? "Yes" : "No")
        .WriteStr(" Dynamic=")
        .WriteStr(tool.targetFlags & 2 ? "Yes" : "No")
        .WriteStr("\n");
    const float r0 = e.radius[0];
    const int32_t margin = e.toolId == TOOL_REMOVAL ? int32_t(r0 * 0.1f) : 0;

    KESceneIsect::_VolumeIsectInfo hit;
    if (given)
        hit = *given;
    else
    {
        const uint32_t targets = tool.targetFlags & 3;
        if (targets == 0)
        {
            if (v >= 1)
                kvOut.WriteStr("Error: ClientInteractEvent::GetRayIsect: No target enabled.\n");
        }
        else
        {
            _PrimVolumeIsectAgent agent(&m_core);
            PrimRay ray{{e.rayOrigin[0], e.rayOrigin[1], e.rayOrigin[2]},
                        {e.rayDirection[0], e.rayDirection[1], e.rayDirection[2]},
                        e.rayLength};
            // Maps the tool's target bits to the agent's mode: static alone gives 2, dynamic alone
            // 3, both 0.
            hit = agent.Intersect(ray, PrimSdpInterval(-1, -1), margin, targets == 1 ? 2 : targets == 2 ? 3 : 0);
        }
    }
    if (v >= 1)
    {
        const float pos[3] = {float(hit.position.x), float(hit.position.y), float(hit.position.z)};
        const uint64_t object = uint64_t(reinterpret_cast<uintptr_t>(hit.object));
        const uint64_t lastObject = uint64_t(reinterpret_cast<uintptr_t>(stroke.lastObject));
        kvOut.WriteStr("Volume intersection info:\n  pos=(")
            .WriteInt(hit.position.x)
            .WriteStr(",")
            .WriteInt(hit.position.y)
            .WriteStr(",")
            .WriteInt(hit.position.z)
            .WriteStr(") ([m]:")
            .WriteStr(Vec(pos, 2, kvphys::kDcToMetres).c_str())
            .WriteStr(")\n  collection_id=")
            .WriteInt(hit.collectionId)
            .WriteStr(" lod_i=")
            .WriteInt(hit.lodIndex)
            .WriteStr("\n  o=")
            .WriteStr(kvToHexStr(&object, 8, -1, false))
            .WriteStr(" prev_o=")
            .WriteStr(kvToHexStr(&lastObject, 8, -1, false))
            .WriteStr("\n");
    }
    // Has to be worked out before the assignments below overwrite the previous target. They run
    // for a miss as well, so the next event is compared with this one whether or not it edited
    // anything.
    const bool sameTarget = stroke.lastCollectionId == hit.collectionId && stroke.lastObject == hit.object;
    stroke.lastPosition = hit.position;
    stroke.lastCollectionId = hit.collectionId;
    stroke.lastLodIndex = hit.lodIndex;
    stroke.lastSdpCode = hit.sdpCode;
    stroke.lastObject = hit.object;

    _KvVPlotterHead* head = m_core.Collection(hit.collectionId);
    if (hit.lodIndex == -1 && v >= 1)
        Warn("Ray isect lod index not valid when calculating isect coming from client with client_GID=", g);
    if (hit.lodIndex < 0 || !head || hit.lodIndex >= head->lodRecordCount)
        return hit;
    Pen& pen = head->levelCaches[size_t(hit.lodIndex)];
    const int32_t voxelEdge = pen.VoxelSize();

    KvVec3f p = KvVecCast<float>(hit.position);
    KvVec3f normal{0, 0, 0};
    // Near 0.5 the shift along the normal would be almost nothing, so the 125 voxel lookups of the
    // estimate are saved.
    if (e.toolEmbedCf < 0.475f || e.toolEmbedCf > 0.525f)
    {
        const DemoSurfaceNormal n = DemoEstimateSurfaceNormal(*head, hit.lodIndex, hit.position);
        normal = n.normal;
        // The normal points out of the matter, so an embedding of 0 puts the centre one radius
        // outside the hit, 0.25 half a radius outside and 1 one radius inside. A unit normal has a
        // component of at least 0.577, which doubles to more than 1, so step is zero only when no
        // normal was found and p must stay.
        if (e.toolId == TOOL_REMOVAL && !(n.step == KvVec3i{0, 0, 0}))
            p = p + normal * (2.0f * r0 * (0.5f - e.toolEmbedCf));
    }
    // An erosion is handed over whole and leaves before the capsule and the LOD rebuild, so it
    // neither continues nor resets the client's brush stroke.
    if (e.toolId == TOOL_EROSION)
    {
        float colour[4];
        ClientInteractEventColour(e, colour);
        ProjectileExplosionEvent(hit, int32_t(0.05f * r0), int32_t(r0), colour);
        return hit;
    }

    // The stroke's capsule: continued from the end of the last one, or a new sphere.
    BrushCapsule& caps = stroke.capsule;
    // The distance runs from the last capsule's origin, not from its end. The upper limit is 24576
    // until 3 * r0 exceeds it, so r0 = 10000 allows 30000. A hit nearer than 163.84 or beyond the
    // limit begins a new sphere at p, even within the same strokeId.
    const KvVec3f fromOrigin = p - caps.origin;
    const float distance = KvLength(fromOrigin);
    const bool continues = sameTarget && e.toolId == e.prevToolId && e.strokeId == stroke.lastStrokeId &&
                           caps.radius > 0.0f && distance >= 163.84f && distance <= std::max(24576.0f, 3.0f * r0);
    const char* label;
    if (continues)
    {
        // The old end is copied out before caps is overwritten, which makes consecutive capsules
        // meet without a gap. If p falls exactly on that end, l is 0 and a fixed direction avoids
        // dividing by it.
        const KvVec3f o = caps.End();
        const KvVec3f d = p - o;
        const float l = KvLength(d);
        caps = BrushCapsule{o, l > 0.0f ? d / l : KvVec3f{0, 1, 0}, l, r0};
        label = "Caps: o=";
    }
    else
    {
        // A lone dab is a capsule one hundredth of its radius long, so the tools need no separate
        // sphere case.
        caps = BrushCapsule{p, {0, 1, 0}, r0 / 100.0f, r0};
        stroke.lastStrokeId = e.strokeId;
        label = "Sph (as capsule): o=";
    }
    if (v >= 1)
    {
        const float o[3] = {caps.origin.x, caps.origin.y, caps.origin.z};
        const float d[3] = {caps.direction.x, caps.direction.y, caps.direction.z};
        kvOut.SetMsgType(kvMsgBlue)
            .WriteStr(label)
            .WriteStr(Vec(o, 1).c_str())
            .WriteStr(" r=")
            .WriteStr(kvFloatToStrPrec(caps.radius, 1, false))
            .WriteStr(" d=")
            .WriteStr(Vec(d, 2).c_str())
            .WriteStr(" l=")
            .WriteStr(kvFloatToStrPrec(caps.length, 6, false))
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
    }

    // The boxes of the two end spheres together enclose the capsule. Three voxels are added for
    // changes just outside it, such as a recoloured shell, and the result is snapped to the voxel
    // grid.
    AABB3i prim = SphereBox(caps.origin, caps.radius);
    prim.Extend(SphereBox(caps.End(), caps.radius));
    prim = prim.Grown(3 * voxelEdge);
    prim.AlignToStep(voxelEdge);
    const AABB3i& penBox = pen.penBox;
    // The capsule has already been stored in the stroke, so an event refused here or below still
    // moves the point from which the next one continues.
    if (!(prim.minX >= penBox.minX && prim.maxX < penBox.maxX && prim.minY >= penBox.minY && prim.maxY < penBox.maxY &&
          prim.minZ >= penBox.minZ && prim.maxZ < penBox.maxZ))
    {
        if (v >= 1)
            kvOut.WriteStr("Prim aabb extending out of pen AABB: AABB=")
                .WriteStr(BoxText(prim).c_str())
                .WriteStr(" ([m]: ")
                .WriteStr(BoxText(prim).c_str())
                .WriteStr(").\n");
        return hit;
    }
    // The pen one index lower covers part of this space with its own voxels, so an edit that
    // reaches into its box is refused rather than split between the two.
    if (hit.lodIndex >= 1 && Overlaps(prim, head->levelCaches[size_t(hit.lodIndex - 1)].penBox))
    {
        if (v >= 1)
        {
            const AABB3i& finer = head->levelCaches[size_t(hit.lodIndex - 1)].penBox;
            kvOut.WriteStr("Prim aabb extending into sub-pen AABB:\n");
            kvOut.WriteStr("  pen AABB:").WriteStr(BoxText(penBox).c_str()).WriteStr(" ([m]: ").WriteStr(BoxText(penBox).c_str()).WriteStr(").\n");
            kvOut.WriteStr("  sub-pen AABB:").WriteStr(BoxText(finer).c_str()).WriteStr(" ([m]: ").WriteStr(BoxText(finer).c_str()).WriteStr(").\n");
        }
        return hit;
    }

    // With e = 1 a cube of 512 voxels aligned to the BTs covers 64 per axis, 262144 in all, and
    // just passes. Shifted by one voxel it touches 65 per axis, 274625, and is refused.
    if (CoveredBts(prim, voxelEdge) > kMaxEditBts)
    {
        if (v >= 1)
            kvOut.WriteStr("Prim aabb too large for an edit: AABB=")
                .WriteStr(BoxText(prim).c_str())
                .WriteStr(" ([m]: ")
                .WriteStr(BoxText(prim).c_str())
                .WriteStr(").\n");
        return hit;
    }

    EditPhases phases(v >= 2);
    if (v >= 2)
        kvOut.WriteStr("Content modif.. ");
    ContentChangeBoxes boxes;
    int32_t brushLayer = -1;
    if (e.toolId == TOOL_BRUSH)
    {
        float colour[4];
        ClientInteractEventColour(e, colour);
        DemoPaintParams params;
        for (int c = 0; c < 4; ++c)
            params.colour[c] = colour[c] * 0.7f;
        const int32_t m = m_core.toolTable.brushMaterialIndex;
        params.materialIndex = m;
        params.normalJitter = m == 4 ? 0.25f : m == 13 ? 0.2f : 0.0f;
        // The metals only mark their mask.
        params.colourSkip = m >= 10 && m <= 13 ? 1.0f : 0.0f;
        brushLayer = DemoPaintMatter(m_core, hit, hit.lodIndex, caps, params, boxes.colour, boxes.material,
                                     boxes.normal)[6];
    }
    else if (e.toolId == TOOL_BLOB)
    {
        float colour[4];
        ClientInteractEventColour(e, colour);
        DemoPlotParams params;
        std::copy(colour, colour + 3, params.colour);
        params.tint = colour[3];
        params.materialIndex = 10;
        params.normalJitter = 0.1f;
        params.colourSource = 1.0f;
        // Takes p and r0 rather than the capsule, so a continued stroke leaves separate blobs, not
        // a joined tube.
        DemoPlotMatter(m_core, hit, hit.lodIndex, p, r0, params, boxes.added, boxes.colour);
        if (hit.object && boxes.added.minX <= boxes.added.maxX)
            DemoInvalidateWheelShape(static_cast<const _QvObj2_*>(hit.object));
    }
    else if (e.toolId == TOOL_REMOVAL)
    {
        // Removing any matter follows the whole capsule, while removal by material kind works on
        // the sphere at p and so does not fill the way between two events.
        const uint32_t kind = m_core.toolTable.tools[TOOL_REMOVAL].RemovalKind();
        if (kind == kToolRemovalAllMatter)
            DemoRemoveMatter(m_core, hit, hit.lodIndex, caps, boxes.removed, boxes.colour);
        else
            DemoRemoveMaterialMatter(m_core, hit, hit.lodIndex, p, r0, boxes.removed, boxes.colour, kind);
        if (boxes.removed.minX <= boxes.removed.maxX)
        {
            // Moving the maximum out by one voxel makes a single removed voxel, reported with min
            // == max, pass the NonEmpty test in RebuildChanged. The growth then takes in the
            // neighbours: with an edge of 4, a side from 8 to 16 becomes 8 to 20 and then 4 to 24.
            boxes.removed.maxX += voxelEdge;
            boxes.removed.maxY += voxelEdge;
            boxes.removed.maxZ += voxelEdge;
            boxes.removed = boxes.removed.Grown(voxelEdge);
        }
        if (boxes.colour.minX <= boxes.colour.maxX)
        {
            boxes.colour.maxX += voxelEdge;
            boxes.colour.maxY += voxelEdge;
            boxes.colour.maxZ += voxelEdge;
        }
        if (hit.object && boxes.removed.minX <= boxes.removed.maxX)
            DemoInvalidateWheelShape(static_cast<const _QvObj2_*>(hit.object));
    }
    phases.Next("LODs construction.. ");
    RebuildChanged(m_core, *head, hit.collectionId, pen, boxes, brushLayer, caps, phases);
    return hit;
}

// Starts from an edited object and finds the car it is a wheel of, if any: its joint groups lead
// to the wheel joints, the matching joint to the vehicle, and the vehicle's car properties to the
// wheel entry whose radius map no longer fits the shape. An object without a joint group returns
// early.
void DemoInvalidateWheelShape(const _QvObj2_* object)
{
    if (!object)
        return;
    int32_t groups[4];
    int32_t count = 0;
    for (const auto* link = object->specialProps; link && count < 4; link = link->next)
        if (uint32_t(link->value.tag) == kQvSpecialJointGroup)
            groups[count++] = link->value.value;
    if (count == 0)
        return;
    KvPhysWorld& physics = KvPhysWorld::Get();
    QvObjWorld& world = QvObjWorld::Get();
    _KvPhysJoint* joints[16];
    _QvObj2_* wheels[16];
    // Any owner: a wheel shares the joint group its vehicle owns.
    const KvPhysObjRef::JointsResult found =
        KvPhysObjRef(&physics, &world).FindJointsOfType(-1, groups, count, joints, wheels, 16, _KvPhysJoint::kWheel);
    // k is the place of the object's joint among the wheel joints found, and the same number then
    // indexes car->wheels. This holds only while FindJointsOfType lists the joints in the order of
    // the wheels array.
    int32_t k = 0;
    while (k < found.jointCount && joints[k]->objIdxB != object->index)
        ++k;
    if (k == found.jointCount || k >= KvPhysCarProps::kMaxWheels)
        return;
    const _QvObj2_* vehicle = QvObjArray::GetValid(world.objects, joints[k]->objIdxA);
    if (!vehicle)
        return;
    for (const auto* link = vehicle->specialProps; link; link = link->next)
        if (uint32_t(link->value.tag) == kQvSpecialCarProps)
        {
            // The lookup is done under the lock as well, so the entry cannot be released by
            // another holder of the lock between the check and the write.
            std::lock_guard lock(physics.carPropsLock);
            if (KvPhysCarProps* car = QvObjArray::GetValid(physics.carProps, link->value.value))
                car->wheels[k].radiusMap.valid = 0;
            return;
        }
}

DemoSurfaceNormal DemoEstimateSurfaceNormal(_KvVPlotterHead& head, int32_t penIndex, const KvVec3i& voxel)
{
    // Built once, on the first call; the language makes this initialisation thread-safe. The taps
    // add up to 0.989, so their products sum to about 0.967, and the division brings the weights
    // to a total of 1.
    static const std::array<float, 125> kernel = [] {
        const float taps[5] = {0.061f, 0.242f, 0.383f, 0.242f, 0.061f};
        std::array<float, 125> k{};
        float sum = 0.0f;
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 5; ++x)
                    sum += k[size_t(x + 5 * y + 25 * z)] = taps[x] * taps[y] * taps[z];
        for (float& w : k)
            w /= sum;
        return k;
    }();
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    const int32_t e = pen.VoxelSize();
    // The uneven steps reach three voxels to each side with 5 samples per axis instead of 7, which
    // is 125 lookups in place of 343. A missing volume reads as empty throughout.
    const int offsets[5] = {-3, -1, 0, 1, 3};
    float samples[125];
    bool anyEmpty = false, anySet = false;
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const KvVec3i at = voxel + KvVec3i{offsets[x], offsets[y], offsets[z]} * e;
                const bool set = volume && volume->IsVoxelSet({at.x, at.y, at.z});
                samples[x + 5 * y + 25 * z] = set ? 1.0f : 0.0f;
                anyEmpty |= !set;
                anySet |= set;
            }
    if (!anyEmpty)
        kvOut.SetMsgType(kvMsgYellow).WriteStr(" vx_not_on_surface! ").SetMsgType(kvMsgGrey);
    if (!anySet)
        kvOut.SetMsgType(kvMsgYellow).WriteStr(" vx_far_from_matter! ").SetMsgType(kvMsgGrey);
    // The 3x3x3 samples around a neighbour of the centre, weighted by the
    // central part of the kernel.
    const auto smoothed = [&](int cx, int cy, int cz) {
        // Centre indices must lie in 1..3, so that the step of one to either side stays within the
        // 5 samples per axis.
        float sum = 0.0f;
        for (int z = -1; z <= 1; ++z)
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                    sum += samples[(cx + x) + 5 * (cy + y) + 25 * (cz + z)] *
                           kernel[size_t((2 + x) + 5 * (2 + y) + 25 * (2 + z))];
        return sum;
    };
    // Each component is the matter on the low side minus that on the high side, so the vector
    // points from matter into empty space. Over a floor that fills z offsets up to 0, the low side
    // outweighs the high one and the result is (0, 0, 1).
    KvVec3f n{smoothed(1, 2, 2) - smoothed(3, 2, 2), smoothed(2, 1, 2) - smoothed(2, 3, 2),
              smoothed(2, 2, 1) - smoothed(2, 2, 3)};
    // When the samples are all set or all empty the differences are zero, and the small term turns
    // 0 / 0 into a zero normal. step cuts the doubled components to integers: (0, 0.6, 0.8) gives
    // (0, 1, 1), and anything below one half gives 0.
    n = n / (KvLength(n) + 1e-18f);
    return {n, {int32_t(n.x * 2.0f), int32_t(n.y * 2.0f), int32_t(n.z * 2.0f)}};
}
