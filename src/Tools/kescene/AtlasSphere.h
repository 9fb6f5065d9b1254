#pragma once

// The voxel content a run can give its scene: the scene's voxel scene
// object, and atlas spheres bound to named objects.

#include <string>

namespace ke::scene
{
class Scene;
}

namespace ke::studio
{
class FirstScene;
}

namespace ke::kescene
{
// "NAME=RADIUS": the object's name and the sphere's radius in metres (above
// 0); false for any other text.
bool ParseAtlasSphere(const std::string& text, std::string& name, double& radius);

// The object named `name` (the first in depth-first order) gets a sphere of
// that radius (metres), coloured by position, with its coarser levels, in
// the atlas collection of the voxel scene, bound to the resource of its
// VoxelData (added when it has none). The sphere's centre is the object's
// world position and the resource's origin. False after one line on stderr
// saying why.
bool BindAtlasSphere(ke::scene::Scene& scene, ke::studio::FirstScene& voxels, const std::string& name,
                     double radius);
} // namespace ke::kescene
