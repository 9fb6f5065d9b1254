#pragma once

// The debug distance query of the voxel object's update: the volume
// renderer's nearest geometry around a point ahead of the camera, set up by
// named values of the figures' registry and answered through it.
//
// In: "DistQuery_FwdPos" (metres ahead of the camera to the query centre,
// 0), "DistQuery_SphereR" (the radius in metres, 30), "DistQuery_SphereFwd"
// (the view point, DC ahead of the camera, 15), "DistQuery_SmallestNode"
// (the finest voxel walked, DC, 0), "DistQuery_ShowNode" (0: not drawn).
// Out: "DistQueryRes_Valid" (1 when geometry lies within the radius, else 0)
// and "DistQueryRes_Dist" (its distance in metres, else the radius).
//
// While the node is shown (and the radius is not negative) the query
// centre gets a box of half size 1 % of its distance to the camera and a
// line 300 m down; found geometry adds its node's box, lines from the found
// point to the box corners and the distance in metres as a label, all for
// one frame. Main thread only, between the renderer's phases.

#include <cstdint>

namespace KERendVolume
{
class _KEVVRenderer;
}

namespace ke::studio
{
// cameraPose: rows x, y, z axis and position in DC; the camera looks along
// minus its z axis.
void RunDebugDistanceQuery(KERendVolume::_KEVVRenderer& renderer, const float cameraPose[16]);
} // namespace ke::studio
