#pragma once

// ClientInteractEventExec::ProjectileExplosionEvent, the erosion of the
// Erosion tool and of an Explosion's three steps: the edit caches'
// explosion effect in a sphere around a hit, on the frame pool.
//
// The radius is the largest of 21 tries between the range's maximum hi and
// minimum lo, B = trunc((1 - A) hi + A lo) with A = (0.05 i)^0.6 for i = 0
// .. 20, whose box [c - B, c + B] the cache layout covers with 1 to 512
// caches. The caches (made as calls need them and kept for the process)
// run in 9 chunks on the frame
// pool and the call waits for them; then every cache set up by this call is
// flushed into the database in order, the changed boxes rebuilt and told to
// physics and (their bounding sphere) to the core's invalidateByPrim, and a cost
// report printed (caches' min, max and average cost, the radius, the cache
// grid, the phase times, "Removed N voxels"). A chunk the stopped pool drops
// leaves its caches out of the flush: "Warning: DemoExecuteProjectileExplosionEvent:
// <d> of 9 effect chunks were dropped; their caches are not written.\n"
// (type 14), so no cache of an earlier call is written again.
//
// Nothing happens without a pen at the hit or when the range's maximum or
// the radius found is below the pen's voxel edge; no layout in 21 tries
// prints "Warning: DemoExecuteProjectileExplosionEvent: Failed to set up
// effect-cache layout for the current edit (caches=nx,ny,nz).\n" (type 13).
// Runs on the thread that executes interaction events.

#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include <cstdint>

class _KvProjCore;

// The radius of try i (0 .. 20) between hi and lo.
int32_t DemoExplosionRadius(int32_t i, int32_t lo, int32_t hi);
