// A screenshot target in the client scene, with the client's wording.

#include "Studio/Client/Client.h"
#include "Studio/Kelvora/CaptureTargets.h"

namespace ke::studio
{
// With no scene the call ends here: error gets a text naming the id in hex, while focus and extent
// keep what the caller had in them, so read those two only after a true result.
bool Client::ResolveCaptureTarget(const Guid& id, bool hasHint, const std::array<float, 3>& hint, float radius,
                                  std::unordered_map<int32_t, std::array<float, 3>>& framingCache,
                                  std::array<float, 3>& focus, float& extent, std::string& error) const
{
    if (!mScene)
    {
        error = std::string("no scene to resolve target_object_id ").append(id.ToHexString()).append(" against");
        return false;
    }
    return ResolveSceneCaptureTarget(*mScene, true, id, hasHint, hint, radius, framingCache, focus, extent, error);
}
} // namespace ke::studio
