#pragma once

// What the studio's picture takers are asked for and answer: the screenshot
// requests of the MCP tool server and of a client capture (Screenshots.cpp
// serves both after present), and the object-thumbnail requests of scripts
// (ObjectThumbnail.cpp). The requesters fill a request and set `pending`;
// the studio answers through Answer or Fail, which clear `pending`, and the
// requester reads `answered`, `result` and `error`.
//
// Main dispatcher thread only.

#include "Core/Math/Matrix.h"
#include "Core/KEAny/Guid.h"

#include <array>
#include <cstdint>
#include <memory>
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
    bool pending = false;
    // Client requests only: the client's own camera stays in place.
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

    // The answer: JPEG bytes (empty when the capture failed) or a failure
    // text.
    bool answered = false;
    std::vector<uint8_t> result;
    std::string error;

    void Answer(std::vector<uint8_t> bytes)
    {
        pending = false;
        answered = true;
        result = std::move(bytes);
        error.clear();
    }
    void Fail(std::string text)
    {
        pending = false;
        answered = true;
        result.clear();
        error = std::move(text);
    }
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
} // namespace ke::studio
