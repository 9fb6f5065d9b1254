#pragma once

// What the studio's picture takers are asked for and answer: the screenshot
// requests of the MCP tool server and of a client capture (Screenshots.cpp
// serves both after present), and the object-thumbnail requests of scripts
// (ObjectThumbnail.cpp).
//
// ScreenshotSlot holds one requester's screenshot: Submit replaces whatever
// was asked or answered before and makes the request pending; Withdraw
// drops a pending request (an answer already given stays); the frame serves
// the pending request with Answer or Fail, which end it; TakeAnswer hands
// the answer over once. Answer and Fail also take effect with no request
// pending.
//
// ObjectThumbnails holds the running object thumbnail and the ones waiting,
// oldest first: Submit marks the request active and starts it when none
// runs, else queues it; StartNext puts the oldest waiting one in place of
// the running one.
//
// Main dispatcher thread only.

#include "Core/Math/Matrix.h"
#include "Core/KEAny/Guid.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ke
{
class Asset;
} // namespace ke

namespace ke::scene
{
class Object;
class Scene;
} // namespace ke::scene

namespace ke::studio
{
struct ScreenshotRequest
{
    // The own camera stays in place: a client request that asks for it, or
    // an MCP request with neither a pose nor a target.
    bool keepsOwnCamera = false;
    int32_t maxWidth = 1920;
    int32_t maxHeight = 1080;
    int32_t quality = 90;
    std::array<float, 3> cameraPosition{};
    std::array<float, 3> cameraRotation{};
    bool hasTarget = false;
    Guid targetId;
    float targetDistance = 0.0f; // 0: fit automatically
    // MCP requests only: the server-known position and bounding radius.
    bool hasHint = false;
    std::array<float, 3> hint{};
    float radius = 0.0f;
};

// JPEG bytes (empty when the capture failed) or a failure text.
struct ScreenshotAnswer
{
    std::vector<uint8_t> bytes;
    std::string error;
};

class ScreenshotSlot
{
public:
    void Submit(const ScreenshotRequest& request);
    void Withdraw() { mPending = false; }
    bool IsPending() const { return mPending; }
    // The last request submitted, pending or not.
    const ScreenshotRequest& GetRequest() const { return mRequest; }

    void Answer(std::vector<uint8_t> bytes);
    void Fail(std::string text);
    bool HasAnswer() const { return mAnswer.has_value(); }
    std::optional<ScreenshotAnswer> TakeAnswer();

private:
    ScreenshotRequest mRequest;
    bool mPending = false;
    std::optional<ScreenshotAnswer> mAnswer;
};

struct ObjectThumbnailRequest
{
    bool active = false;
    int32_t warmupFrames = 20;
    int32_t entity = -1;
    int32_t width = 512;
    int32_t height = 512;
    int32_t renderWidth = 512;
    int32_t renderHeight = 512;
    std::array<float, 4> background{};
    bool jpg = false;
    std::string name;
    bool hasCamera = false;
    std::array<float, 3> cameraPosition{};
    std::array<float, 3> cameraRotation{};
    bool hasFocus = false;
    std::array<float, 3> focus{};
    float radius = 1.0f;
    bool hasViewDirection = false;
    std::array<float, 3> viewDirection{0.0f, 0.0f, 1.0f};
    std::array<float, 3> up{0.0f, 1.0f, 0.0f};
    std::string outputFolder; // UTF-8; empty: the thumbnail screenshot folder
    // An asset thumbnail: the asset to show in a temporary object of the
    // scene before the first frame (dropped once that was tried), and that
    // object while it exists.
    std::shared_ptr<Asset> asset;
    std::weak_ptr<scene::Scene> scene;
    std::weak_ptr<scene::Object> temporaryObject;
    Guid assetId;
    TMatrix4<float> pose;
    TMatrix4<float> projection;
};

class ObjectThumbnails
{
public:
    // The running request, inactive when none runs; the frame steps it in
    // place.
    ObjectThumbnailRequest& GetRunning() { return mObjectThumbnail; }
    const ObjectThumbnailRequest& GetRunning() const { return mObjectThumbnail; }
    bool IsRunning() const { return mObjectThumbnail.active; }
    const std::vector<ObjectThumbnailRequest>& GetWaiting() const { return mObjectThumbnailQueue; }

    // True when the request started, false when it was queued.
    bool Submit(ObjectThumbnailRequest request);
    // False, and the running request left as it is, when none waits.
    bool StartNext();
    void Clear();

private:
    ObjectThumbnailRequest mObjectThumbnail;
    std::vector<ObjectThumbnailRequest> mObjectThumbnailQueue;
};
} // namespace ke::studio
