#pragma once

// What the scene needs of the voxel lighting: an object it can ask to
// rebuild. A scene holds one for its common voxel collection and one for its
// atlas collection; nothing in this program creates them yet, so both stay
// absent and rebuilding does nothing.

namespace ke::lighting
{
class LightingUpdate
{
public:
    virtual ~LightingUpdate() = default;
    virtual void Rebuild(bool full) = 0;
};
} // namespace ke::lighting
