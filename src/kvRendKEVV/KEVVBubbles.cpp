/*
 * Keeps a player's capsules sorted by ascending detail size, so a search from the front returns
 * the finest shape that touches a box. The system object fills only slot 0: Reset empties it and
 * shapes then pile up until the next Reset, so a caller rebuilding its bubble resets first.
 * AddShape stores its values unchecked; IsValid is the separate test of a whole bubble.
 */
#include "kvRendKEVV/KEVVBubbles.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <cmath>
#include <cstring>

namespace KERendVolume
{

int32_t PlayerBubble::AddShape(const float capsule[8], const float velocity[3], float detailSize)
{
    if (count >= kMaxShapes)
    {
        KE_LOG_WARN("LodPriorityBubbleSystem::PlayerBubble::AddShape: Too many bubbles already - did you forget to "
                    "reset bubble?");
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: LodPriorityBubbleSystem::PlayerBubble::AddShape: Too many bubbles already - did you "
                      "forget to reset bubble?\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    const int32_t n = count < 0 ? 0 : count;
    int32_t at = 0;
    // Passes shapes of equal size: adding 2 to sizes 1, 2, 2, 4 gives index 3. A NaN size compares
    // false throughout and goes last.
    while (at < n && !(shapes[at].detailSize > detailSize))
        ++at;
    // Moves from the back so each shape is copied before its place is overwritten.
    for (int32_t i = n; i > at; --i)
        shapes[i] = shapes[i - 1];
    BubbleShape& shape = shapes[at];
    std::memcpy(shape.start, capsule, 3 * sizeof(float));
    std::memcpy(shape.dir, capsule + 3, 3 * sizeof(float));
    shape.length = capsule[6];
    shape.radius = capsule[7];
    std::memcpy(shape.velocity, velocity, sizeof(shape.velocity));
    shape.motionExtra[0] = shape.motionExtra[1] = shape.motionExtra[2] = 0.0f;
    shape.damping = 0.5f;
    shape.detailSize = detailSize;
    shape.reserved = 0.0f;
    count = n + 1;
    return at;
}

int32_t PlayerBubble::FindTouchingShape(const KvOBB& box) const
{
    // The second bound keeps the loop inside the array even when count is above 8, since IsValid
    // is not called here.
    for (int32_t i = 0; i < count && i < kMaxShapes; ++i)
        if (shapes[i].HasFiniteCapsule() && shapes[i].Capsule().OverlapsOBB(box))
            return i;
    return -1;
}

bool PlayerBubble::IsValid() const
{
    if (count < 0 || count > kMaxShapes)
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        const BubbleShape& shape = shapes[i];
        const auto* values = reinterpret_cast<const float*>(&shape);
        // Every field of a shape is a float, so it can be walked as 17 values.
        for (size_t v = 0; v < sizeof(BubbleShape) / sizeof(float); ++v)
            if (!std::isfinite(values[v]))
                return false;
        if (shape.length < 0 || shape.radius < 0 || !(shape.detailSize > 0))
            return false;
        // The segment runs length x |dir|: a longer direction would carry the
        // shape past the volume bound below.
        const double dirSquared = double(shape.dir[0]) * shape.dir[0] + double(shape.dir[1]) * shape.dir[1] +
                                  double(shape.dir[2]) * shape.dir[2];
        if (!(std::fabs(dirSquared - 1.0) <= kUnitTolerance))
            return false;
        // A node inside a shape is refined while its voxels (edge / 64) are
        // coarser than the detail size.
        const double cell = 64.0 * shape.detailSize;
        const double across = 2.0 * shape.radius;
        // With detail size 1 a cell is 64 wide: radius 512 and length 0 give a box of 1024 cubed,
        // exactly 4096 cells, which is accepted; a length of 1 is then refused.
        if ((double(shape.length) + across) * across * across > kMaxDetailCells * cell * cell * cell)
            return false;
    }
    return true;
}

void LodPriorityBubbleSystem::Reset()
{
    bubbles[0] = {};
    bubble0Changed = 1;
}

int32_t LodPriorityBubbleSystem::AddPlayerBubbleShape(const float capsule[8], const float velocity[3],
                                                      float detailSize)
{
    const int32_t result = bubbles[0].AddShape(capsule, velocity, detailSize);
    bubble0Changed = result >= 0 ? 1 : 0;
    return result;
}

} // namespace KERendVolume
