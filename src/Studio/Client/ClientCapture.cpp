// The server's capture requests on the client: the request read whole, the
// shell's answer queued for the next UI message, and the target looked up
// with the client's wording.

#include "Studio/Client/ClientCapture.h"

#include "Core/File/XFile.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/CaptureTargets.h"

#include <algorithm>
#include <optional>

namespace ke::studio
{
void ClientCapture::ReceiveRequest(XFile& message)
{
    // Read whole before anything is handed on: a short chunk asks for
    // nothing.
    ScreenshotRequest request;
    request.maxWidth = static_cast<int32_t>(std::min<uint32_t>(message.ReadUInt32(), 4096));
    request.maxHeight = static_cast<int32_t>(std::min<uint32_t>(message.ReadUInt32(), 4096));
    const uint32_t quality = message.ReadUInt32();
    request.quality = quality == 0 ? 90 : static_cast<int32_t>(std::min<uint32_t>(quality, 100));
    request.keepsOwnCamera = message.ReadUInt8() != 0;
    for (float& value : request.cameraPosition)
        value = message.ReadFloat();
    for (float& value : request.cameraRotation)
        value = message.ReadFloat();
    request.hasTarget = message.ReadUInt8() != 0;
    request.targetId.LoadXFile(message);
    request.targetDistance = std::max(0.0f, message.ReadFloat());
    mContext.GetClientCapture().Submit(request);
    // A new request voids the answer to an older one that has not gone out.
    mAnswers.Drop<ScreenshotForServer>();
    mAwaited = true;
}

void ClientCapture::CollectAnswer()
{
    if (!mAwaited)
        return;
    std::optional<ScreenshotAnswer> answer = mContext.GetClientCapture().TakeAnswer();
    if (!answer)
        return;
    if (answer->bytes.empty())
        Failed(answer->error);
    else
        Captured(std::string(answer->bytes.begin(), answer->bytes.end()));
}

void ClientCapture::Captured(std::string jpegBytes)
{
    mAwaited = false;
    mAnswers.Push(ScreenshotForServer{std::move(jpegBytes), {}});
}

void ClientCapture::Failed(const std::string& reason)
{
    mAwaited = false;
    mAnswers.Push(ScreenshotForServer{{}, reason});
}

bool ClientCapture::ResolveTarget(const scene::Scene* scene, const Guid& id, bool hasHint,
                                  const std::array<float, 3>& hint, float radius,
                                  std::unordered_map<int32_t, std::array<float, 3>>& framingCache,
                                  std::array<float, 3>& focus, float& extent, std::string& error)
{
    if (!scene)
    {
        error = std::string("no scene to resolve target_object_id ").append(id.ToHexString()).append(" against");
        return false;
    }
    return ResolveSceneCaptureTarget(*scene, true, id, hasHint, hint, radius, framingCache, focus, extent, error);
}
} // namespace ke::studio
