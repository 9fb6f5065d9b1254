#pragma once

// Integer box helpers over AABB3i (DC, exclusive max) for the plotter, the
// edit application and the demo code. Every result is computed in 64 bits
// and saturated to the int32 range, so a box from INT_MIN to INT_MAX stays
// the whole space and no corner wraps around.

#include "kv_t/Geometry.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// The box with every min decreased and every max increased by margin.
AABB3i AABB3iGrown(const AABB3i& box, int32_t margin);

// In place, per axis: min = min AND (-step), max = (max + step - 1) AND
// (-step), so negative corners round toward minus infinity. step must be a
// power of two; a step of 1 or less leaves the box as it is.
void AABB3iAlignToStep(AABB3i& box, int32_t step);

// Every corner multiplied per axis (the BTs per 8-voxel cube of a layer
// narrower than one BT per cube).
AABB3i AABB3iScaled(const AABB3i& box, int32_t fx, int32_t fy, int32_t fz);

// Grows box to hold the point (min and max both take it).
void AABB3iExtendByPoint(AABB3i& box, const KvVec3i& p);
// Grows box to hold other; with skipEmpty an other whose max x is below its
// min x changes nothing.
void AABB3iExtendUnlessEmpty(AABB3i& box, const AABB3i& other, bool skipEmpty);
