#pragma once

// The server's execution of the clients' interaction events on the voxel
// world: DemoExecuteClientInteractEvent is the voxel stream's executor, one
// event at a time on the thread of the stream's server frame.
//
// The event is the stream's 96-byte record (little-endian): client_GID at 0,
// ray origin (3 x f32, DC) at 8, unit direction at 20, length at 32, stroke
// id at 44, prev_tool_id at 56, tool_id at 58, tool_embed_cf at 64, radii
// r[0], r[1] at 68 and 72 (DC), colour RGBA at 76.
//
// Nothing an event carries is trusted. client_GID is the GID of the
// connection the event came on (-2 only for server-internal callers, which
// skip the client lookup): an event whose own field differs is dropped,
// counted in the core's forgedEvents and logged once per connection
// ("Forged client_GID=<field> in an interaction event coming from client
// with client_GID=<gid>\n", type 14). Before anything is converted an event
// is refused for a tool_id outside 0..7 ("Invalid tool_id coming from client
// with client_GID=") , a ray length of 0 or -0 ("Zero ray length coming from
// client with client_GID="), and for a non-finite field, a direction whose
// length is not within 1e-3 of 1, a length or radius below 0 or above 2^26
// DC or an origin beyond 2^30 DC ("Invalid values coming from client with
// client_GID="); colours and tool_embed_cf are clamped to 0..1. An event of a GID without a
// client record is dropped ("It seems Server tries to execute an interaction
// event coming from Client that has already disconnected: client_GID=").
// These messages appear on verbose events only (the first and every 100th
// per core), in type 14; the tool line "Tool '<name>' target geometry:
// Static=Yes Dynamic=Yes" appears for every executed event.
//
// An accepted event finds its hit with the intersection agent, continues or
// starts the client's stroke capsule, and is refused when its primitive box
// (the capsule's end spheres grown by 3 voxel edges, aligned to the voxel
// edge) leaves the hit pen's box ("Prim aabb extending out of pen AABB:
// AABB="), reaches into the finer pen's box ("Prim aabb extending into
// sub-pen AABB:") or reaches into more than 64^3 of the pen's BTs (a cube
// of 512 voxels: "Prim aabb too large for an edit: AABB="). Then the tool runs: Brush paints the surface inside the
// capsule with 0.7 x the event's colour and marks the project's brush
// material; Removal with removal kind 7 removes the matter inside the
// capsule, with any other kind the voxels of that kind's materials inside
// the sphere at the hit; Erosion runs the explosion effect on radii
// 0.05 r[0] .. r[0] at the hit; Explosion prints "EXPLOSION: Removal: <r[0]
// m>" and removes a sphere of r[0], then, when that hit, three erosion lines
// and erosions of radii r[1], 0.66 r[1] and 1.3 r[1] at the same hit; tools
// 0 (ends the stroke), 5 and 7 change nothing. Blob adds a sphere of
// r[0] at the hit, its skin coloured (tinted by the event's alpha) and
// filled into the gold mask. After a change the coarser LODs, hidden voxels, colours,
// normals and ambient occlusion of the changed box are rebuilt, the
// physics caches told and, through the core's invalidateByPrim, the volume
// renderer's nodes around the stroke's capsule, its radius grown by 3 voxel
// edges (a removal's shell lies outside it), invalidated. An erosion tells
// physics and the renderer of its own changed boxes.

#include "game_core/kvStreamingInteraction.h"
#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include <cstdint>

class _KvProjCore;
struct _QvObj2_;

using ClientInteractEvent = ke::kvstreaming::InteractionEvent;

// The GID of events without a client.
constexpr int64_t kDemoInternalClient = -2;

// The colour of an event (bytes 76..91).
void ClientInteractEventColour(const ClientInteractEvent& event, float out[4]);

void DemoExecuteClientInteractEvent(_KvProjCore& core, int64_t clientGid, const ClientInteractEvent& event);

// The client record index of the GID, -1 (and the drop message when
// verbose) when the event must be dropped.
int32_t DemoFindClientCtx(_KvProjCore& core, int64_t clientGid, const ClientInteractEvent* event, bool verbose);

class ClientInteractEventExec
{
public:
    ClientInteractEventExec(_KvProjCore& core, int32_t verbosity) : m_core(core), m_verbosity(verbosity) {}

    // Executes one checked event for the client record index (-1 for none);
    // with a given intersection no ray query is made. Gives the intersection
    // used, empty when the event ended before its query.
    KESceneIsect::_VolumeIsectInfo ExecuteEvent(int64_t clientGid, int32_t clientIndex, const ClientInteractEvent& event,
                                                const KESceneIsect::_VolumeIsectInfo* given);
    // The erosion at a hit with a radius from the range lo .. hi
    // (ProjectileExplosionEvent.h).
    void ProjectileExplosionEvent(const KESceneIsect::_VolumeIsectInfo& hit, int32_t lo, int32_t hi,
                                  const float colour[3]);

private:
    _KvProjCore& m_core;
    int32_t m_verbosity;
};

// After an edit of a dynamic object's voxels: when the object is a wheel of
// a vehicle (the second object of a WHEEL joint in one of its first four
// joint groups, whoever owns the group), the radius map of that wheel's
// entry in the vehicle's car properties is marked invalid, so that the
// vehicle's next control step samples the wheel's shape again. The entry is
// the wheel's place among the group's WHEEL joints; other joints do not
// count. Anything else is left alone.
void DemoInvalidateWheelShape(const _QvObj2_* object);

// The unit normal (away from the matter) and its step (each component x 2,
// truncated) at a voxel of the pen, from a smoothed 5x5x5 sample of its
// volume. Prints " vx_not_on_surface! " or " vx_far_from_matter! " (type 14)
// when no sample is empty or none is set.
struct DemoSurfaceNormal
{
    KvVec3f normal;
    KvVec3i step;
};
DemoSurfaceNormal DemoEstimateSurfaceNormal(_KvVPlotterHead& head, int32_t pen, const KvVec3i& voxel);
