#pragma once

// ke::studio::ClientCapture: the client session's side of the server's
// capture requests. ReceiveRequest reads a MCPScreenshotRequest chunk whole
// (sizes capped at 4096, quality 0 meaning 90 and capped at 100, a negative
// distance read as 0), hands it to the shell's client capture slot and
// drops an answer to an older request that has not gone out. CollectAnswer,
// before each UI message, turns the slot's answer into the one
// ScreenshotForServer of the answers queue; Captured and Failed are the
// shell's direct answers. ResolveTarget looks a screenshot target up in the
// client scene.
//
// A short chunk throws from the message read before anything is handed on
// (the message's own catch logs it). Main dispatcher thread only.

#include "Core/KEAny/Guid.h"
#include "Studio/Client/ServerRequests.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace ke
{
class XFile;
namespace scene
{
class Scene;
}
} // namespace ke

namespace ke::studio
{
class Context;

class ClientCapture
{
public:
    // The queue the answers go to: the session's, which outlives this; the
    // context whose client capture the shell serves.
    ClientCapture(OneOfEachQueue<AnswerToServer>& answers, Context& context) : mAnswers(answers), mContext(context)
    {
    }

    void ReceiveRequest(XFile& message);
    void CollectAnswer();
    void Captured(std::string jpegBytes);
    void Failed(const std::string& reason);
    // A request waits for the shell's capture.
    bool IsAwaited() const { return mAwaited; }

    // The point to frame and its extent, or false with the failure text
    // (no scene, the object missing, inactive, or without anything to
    // frame); the hint aims while the live bounds and the framing cache
    // (Studio/Kelvora/CaptureTargets.h) are unusable.
    static bool ResolveTarget(const scene::Scene* scene, const Guid& id, bool hasHint, const std::array<float, 3>& hint,
                              float radius, std::unordered_map<int32_t, std::array<float, 3>>& framingCache,
                              std::array<float, 3>& focus, float& extent, std::string& error);

private:
    OneOfEachQueue<AnswerToServer>& mAnswers;
    Context& mContext;
    bool mAwaited = false;
};
} // namespace ke::studio
