// Screenshots for the MCP tool server and for a client capture: a request is
// accepted at the start of a render phase, the camera is held at the
// request's pose (or the framed target) for the countdown's frames, and
// after present of the last one the swap chain is read back, encoded as
// JPEG within the request's size and quality, written as "Screenshots/scr
// {:%Y-%m-%d %H-%M-%S}.jpg" and handed to the requester.

#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Studio/App/Context.h"
#include "Studio/App/ProcessObjects.h"
#include "Studio/App/Studio.h"
#include "Studio/App/StudioInternal.h"
#include "Studio/App/Captures.h"
#include "Studio/App/SessionHooks.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

namespace ke::studio
{
namespace
{
void SetOverride(CaptureState& capture, const std::array<float, 3>& position, const std::array<float, 3>& rotation)
{
    std::copy(position.begin(), position.end(), capture.overridePosition);
    std::copy(rotation.begin(), rotation.end(), capture.overrideRotation);
}

// An empty result is the failure sign that ServeCapture tests for. It covers an image of Unknown
// format, which is not handed to the JPEG encoder, and an encoder that fails, whose partial output
// is dropped.
std::vector<uint8_t> EncodeScreenshot(const Image& image, const ScreenshotRequest& request)
{
    std::vector<uint8_t> bytes;
    if (image.format == PixelFormat::Unknown ||
        !image.SaveAsJPG(request.maxWidth, request.maxHeight, bytes, request.quality))
        bytes.clear();
    return bytes;
}
} // namespace

// The twelve floats are the origin and three edge vectors. Adding the edges gives the diagonal to
// the opposite corner; its midpoint is the centre and half its length the radius. Origin 0 with
// edges (2,0,0), (0,3,0) and (0,0,6) gives s = (2,3,6), centre (1, 1.5, 3) and radius 3.5. The
// sphere reaches every corner as long as the edges are perpendicular.
BoundingSphere GetBoundingSphere(const std::array<float, 12>& box)
{
    std::array<float, 3> s{};
    for (size_t i = 0; i < 3; ++i)
        s[i] = box[3 + i] + box[6 + i] + box[9 + i];
    BoundingSphere sphere;
    for (size_t i = 0; i < 3; ++i)
        sphere.centre[i] = box[i] + s[i] / 2.0f;
    sphere.radius = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / 2.0f;
    return sphere;
}

void FrameCaptureFocus(const std::array<float, 3>& focus, float extent, float distance,
                       std::array<float, 3>& position, std::array<float, 3>& rotation)
{
    constexpr float kHalfAngle = 20.0f * 3.14159265358979f / 180.0f;
    // A requester's distance that is no finite length (a float overflowed
    // from the wire) would put the camera at infinity: it fits as for 0.
    const bool given = distance > 0.0f && std::isfinite(distance);
    // Without a usable distance the camera backs off until a sphere of radius extent fits a cone
    // of 20 degrees half angle, plus 5 percent: extent 1 gives 1 / 0.342 * 1.05, about 3.07. The
    // floor of 0.05 keeps the camera off the focus point when the extent is 0, at about 0.15.
    const float d = given ? distance : std::max(0.05f, extent) / std::sin(kHalfAngle) * 1.05f;
    const float length = std::sqrt(0.55f * 0.55f + 1.0f);
    const std::array<float, 3> u{0.0f, 0.55f / length, 1.0f / length};
    for (size_t i = 0; i < 3; ++i)
        position[i] = focus[i] + u[i] * d;
    const float vx = focus[0] - position[0];
    const float vy = focus[1] - position[1];
    const float vz = focus[2] - position[2];
    constexpr float kDegrees = 57.295776f;
    // Yaw, pitch and roll in degrees, where yaw 0 looks along -z and a positive pitch looks up.
    // The fixed direction u gives yaw 0 and a pitch of atan(-0.55), about -28.8.
    rotation = {std::atan2(-vx, -vz) * kDegrees, std::atan2(vy, std::sqrt(vx * vx + vz * vz)) * kDegrees, 0.0f};
}

bool Studio::ResolveCaptureTarget(const Guid& id, float distance, bool hasHint, const std::array<float, 3>& hint,
                                  float radius, CaptureFraming& framing, std::string& outError)
{
    // The scenes belong to the sessions, which answer through their hook;
    // without one there is nothing to look the object up in.
    const auto& resolve = GetSessionHooks().resolveCaptureTarget;
    CaptureTargetFocus focus;
    // The framing cache is a member of Studio, so it carries over from one countdown frame to the
    // next. On failure framing is left untouched.
    if (!resolve || !resolve(id, hasHint, hint, radius, mFramingCache, focus, outError))
    {
        if (!resolve)
            outError = "no scene to resolve target_object_id " + id.ToHexString() + " against";
        return false;
    }
    FrameCaptureFocus(focus.centre, focus.extent, distance, framing.position, framing.rotation);
    return true;
}

// While idle this accepts pending requests and loads the countdown; while counting it refreshes
// the pose and starts nothing new. With a countdownStart of 3, the accepting call is followed by
// calls that see 3, 2 and 1, and the last of them sets the capture flag for ServeCapture.
// countdownStart must be above 0, or that flag is never set. Only the idle capture mode branch at
// the end returns false.
bool Studio::ScheduleCapture()
{
    Context& context = GetContext();
    CaptureState& capture = GetProcessObjects().capture;
    ScreenshotSlot& clientSlot = context.GetClientCapture();
    ScreenshotSlot& mcpSlot = context.GetMCPCapture();
    const ScreenshotRequest& client = clientSlot.GetRequest();
    const ScreenshotRequest& mcp = mcpSlot.GetRequest();
    // Clearing the flag on every call limits it to one frame; otherwise ServeCapture would run
    // again in the next.
    capture.capture = false;

    if (capture.countdown != 0)
    {
        const ScreenshotRequest* target = nullptr;
        if (clientSlot.IsPending() && client.hasTarget)
            target = &client;
        else if (mcpSlot.IsPending() && mcp.hasTarget)
            target = &mcp;
        // The target is looked up again in every countdown frame, so the camera follows an object
        // that moves meanwhile. When both slots have a target, the client's is framed. Hint and
        // radius are taken from MCP requests only.
        if (target)
        {
            const bool hint = target == &mcp && mcp.hasHint;
            const float radius = target == &mcp ? mcp.radius : 0.0f;
            CaptureFraming framing;
            std::string error;
            if (!ResolveCaptureTarget(target->targetId, target->targetDistance, hint, target->hint, radius, framing,
                                      error))
            {
                capture.countdown = 0;
                (clientSlot.IsPending() ? clientSlot : mcpSlot).Fail(error);
                return true;
            }
            SetOverride(capture, framing.position, framing.rotation);
        }
        if (capture.countdown-- == 1)
            capture.capture = true;
        if (!capture.keepCamera)
            SetupMainView();
        return true;
    }

    bool started = false;
    if (mcpSlot.IsPending())
    {
        if (mcp.hasTarget)
        {
            CaptureFraming framing;
            std::string error;
            if (ResolveCaptureTarget(mcp.targetId, mcp.targetDistance, mcp.hasHint, mcp.hint, mcp.radius, framing,
                                     error))
            {
                SetOverride(capture, framing.position, framing.rotation);
                started = true;
            }
            else
                mcpSlot.Fail(error);
        }
        else
        {
            capture.keepCamera = mcp.keepsOwnCamera;
            if (!capture.keepCamera)
                SetOverride(capture, mcp.cameraPosition, mcp.cameraRotation);
            started = true;
        }
    }
    // Checked second, so its pose and keepCamera replace those of an MCP request pending at the
    // same time; both then share one countdown. A client target is not resolved here but from the
    // next call on, in the countdown branch above.
    if (clientSlot.IsPending())
    {
        capture.keepCamera = client.keepsOwnCamera;
        if (!capture.keepCamera)
            SetOverride(capture, client.cameraPosition, client.cameraRotation);
        started = true;
    }
    if (started)
    {
        capture.countdown = capture.countdownStart;
        capture.capture = false;
        return true;
    }
    if (capture.captureMode && !context.GetObjectThumbnails().IsRunning())
    {
        // By the angle order of FrameCaptureFocus a pitch of 90 looks straight up, here from a
        // height of 1000.
        SetOverride(capture, {0.0f, 1000.0f, 0.0f}, {0.0f, 90.0f, 0.0f});
        return false;
    }
    return true;
}

void Studio::ServeCapture()
{
    CaptureState& capture = GetProcessObjects().capture;
    if (!capture.capture)
        return;
    const TimerScope scope("ZIDu/Render Serve Capture");
    Context& context = GetContext();
    for (ScreenshotSlot* slot : {&context.GetMCPCapture(), &context.GetClientCapture()})
    {
        if (!slot->IsPending())
            continue;
        std::string reason;
        const Image image = TakeScreenshot(reason);
        std::vector<uint8_t> bytes = EncodeScreenshot(image, slot->GetRequest());
        if (bytes.empty())
        {
            // The requester hears why, not only that it failed.
            slot->Fail(fmt::format("screenshot capture failed: {}",
                                   !reason.empty() ? reason
                                                   : std::string("the frame could not be encoded as JPEG")));
            continue;
        }
        // Saving has to come before Answer, which is given the bytes by move.
        SaveScreenshotFile(bytes);
        slot->Answer(std::move(bytes));
    }
    // An MCP request with a target does not set keepCamera when it starts, so it relies on this
    // reset after an earlier capture.
    capture.keepCamera = false;
}

Image Studio::TakeScreenshot(std::string& reason)
{
    const auto fail = [&reason](const char* text) {
        reason = text;
        kelogerr(text);
        return Image();
    };
    if (!mRenderer)
        return fail("renderer is not initialized");
    graphics::IAdapter* adapter = GetAdapter();
    if (!adapter)
        return fail("gfxAdapter is not initialized");
    const double start = SecondsSinceStartup();
    graphics::SwapChainInfo info;
    if (!adapter->QuerySwapChainInfo(&info) || info.width == 0 || info.height == 0)
        return fail("cannot read screen size");
    KE_LOG_DEBUG("SwapChainInfo: {}x{}:{}", info.width, info.height, pixelformat::GetName(info.format));
    Image image({static_cast<int>(info.width), static_cast<int>(info.height)}, PixelFormat::RGBA8888);
    const graphics::Rect rect{0, 0, static_cast<int32_t>(info.width), static_cast<int32_t>(info.height)};
    if (!adapter->ReadSwapChainImage(&rect, PixelFormat::RGBA8888, image.levels[0].pixels))
        return fail("cannot read from screen's buffer");
    // An image keeps its bottom row first, as OpenGL reads it; Vulkan reads
    // the top row first.
    if (adapter->GetType() == graphics::AdapterType::Vulkan)
    {
        uint8_t* pixels = image.levels[0].pixels;
        const size_t row = size_t(info.width) * 4;
        // Only half the rows are visited because each swap settles two; going through all of them
        // would turn the image back. With 5 rows, 0 swaps with 4 and 1 with 3, and row 2 stays.
        for (size_t y = 0; y < info.height / 2; ++y)
            std::swap_ranges(pixels + y * row, pixels + (y + 1) * row, pixels + (info.height - 1 - y) * row);
    }
    KE_LOG_DEBUG("taking screenshot took {}s", SecondsSinceStartup() - start);
    return image;
}

void Studio::SaveScreenshotFile(const std::vector<uint8_t>& bytes)
{
    const Context& context = GetContext();
    const FilePath folder =
        (context.GetPersistFolder().empty() ? context.GetUserDataPath() : context.GetPersistFolder()) / "Screenshots";
    FileSystem::CreateDir(folder);
    // The time is local and written with dashes, since a colon is not allowed in a Windows file
    // name.
    const std::string name = fmt::format("scr {:%Y-%m-%d %H-%M-%S}.jpg", fmt::localtime(std::time(nullptr)));
    Assets::SaveBinaryFile(PathToUtf8(folder / name), std::string(bytes.begin(), bytes.end()));
}
} // namespace ke::studio
