// The world bounds of a VoxelData's content: the eight corners of the
// resource's box through the object's transform.

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <algorithm>

namespace ke::scene
{
// Both outputs are written before the first check, so a component without a resource, bounds,
// object or transform yields a zero-sized box at the world origin.
void VoxelData::GetAABounds(TVector3<float>& centre, TVector3<float>& size) const
{
    centre = {0.0f, 0.0f, 0.0f};
    size = {0.0f, 0.0f, 0.0f};
    const Object* object = GetObject();
    if (!resource || !resource->hasBounds || !object || !object->GetTransform())
        return;
    const TVector3<float>& lo = resource->boundsMin;
    const TVector3<float>& hi = resource->boundsMax;
    TVector3<float> min, max;
    // Bits 0, 1 and 2 of the index pick hi over lo on x, y and z: corner 5 is (hi.x, lo.y, hi.z).
    // A rotation can make any corner the extreme one, so two corners would not do.
    for (int corner = 0; corner < 8; ++corner)
    {
        const TVector3<float> local{(corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z};
        const TVector3<float> world = object->GetTransform()->LocalToWorld(local);
        if (corner == 0)
            min = max = world;
        min = {std::min(min.x, world.x), std::min(min.y, world.y), std::min(min.z, world.z)};
        max = {std::max(max.x, world.x), std::max(max.y, world.y), std::max(max.z, world.z)};
    }
    // The size is the full edge length: x from 2 to 6 gives centre 4 and size 4.
    centre = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    size = {max.x - min.x, max.y - min.y, max.z - min.z};
}
} // namespace ke::scene
