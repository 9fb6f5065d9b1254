// Object thumbnails: a picture of one voxel object alone, rendered into the
// main render target at up to four times the asked size, read back after
// its warm-up frames, scaled down and written as PNG or JPEG.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Math/Camera.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Studio/App/Captures.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace ke::studio
{
namespace
{
// Resolution is one second, so two requests in the same second get the same text;
// RequestObjectThumbnail tells them apart with a numbered suffix. The time is written with dashes
// instead of colons, which some file systems refuse in names.
std::string DefaultThumbnailName()
{
    return fmt::format("thumb {:%Y-%m-%d %H-%M-%S}", fmt::localtime(std::time(nullptr)));
}

// The set of refused characters is built with an explicit length of 3 because it ends in a NUL, at
// which a plain C string would stop. "a.b" passes; "a/b", "..", the empty name and a name holding
// a NUL do not, so the result stays directly inside the folder it is joined to.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string Extension(bool jpg)
{
    return jpg ? ".jpg" : ".png";
}

// Whether a file of that name exists in the thumbnail folder or is already
// asked for by the running or a queued request.
bool NameTaken(const std::string& name, bool jpg)
{
    const ObjectThumbnails& thumbnails = GetContext().GetObjectThumbnails();
    // A request with its own output folder writes elsewhere and cannot clash. The format counts
    // too: the same name may exist once as .jpg and once as .png.
    const auto same = [&](const ObjectThumbnailRequest& request) {
        return request.active && request.name == name && request.jpg == jpg && request.outputFolder.empty();
    };
    if (same(thumbnails.GetRunning()) ||
        std::any_of(thumbnails.GetWaiting().begin(), thumbnails.GetWaiting().end(), same))
        return true;
    // With the error code, exists does not throw; a folder that cannot be examined gives false,
    // and the name counts as free.
    std::error_code error;
    return std::filesystem::exists(ThumbnailScreenshotFolder() / (name + Extension(jpg)), error);
}

TVector3<float> ToVector(const std::array<float, 3>& v)
{
    return {v[0], v[1], v[2]};
}

bool AllFinite(const std::array<float, 3>& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool AllFinite(const TMatrix4<float>& matrix)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(matrix(row, column)))
                return false;
    return true;
}

// A script's size: whole pixels, at least 1; NaN (which no integer holds)
// counts as 1, anything above 10^9 as 10^9 (clamped further by the caller).
int32_t PixelSize(float value)
{
    // The clamp comes before the cast because converting a float outside the integer's range is
    // undefined. 300.7 gives 300, 0.4 gives 0 and then 1, and -5 gives -1 and then 1.
    return std::isnan(value) ? 1 : std::max(1, static_cast<int32_t>(std::clamp(value, -1.0f, 1.0e9f)));
}

// The asset's name while an asset is attached, else the request's name.
const std::string& DisplayName(const ObjectThumbnailRequest& request)
{
    return request.asset ? request.asset->name : request.name;
}
} // namespace

bool ThumbnailRendererAvailable()
{
    const renderer::Renderer* renderer = renderer::GetRenderer();
    return renderer && renderer->adapter && renderer->adapter->GetType() != graphics::AdapterType::Null;
}

FilePath ThumbnailScreenshotFolder()
{
    return GetContext().GetAppDataPath() / "Studio" / "Screenshots";
}

// Checks the options, fills in a request and submits it. The result is the path at which the
// picture is to appear, returned before anything is rendered, so reading back, encoding or writing
// may still fail later. An empty string means the request was refused, with the reason logged.
std::string RequestObjectThumbnail(bool haveRenderer, bool nullAdapter, int32_t entity,
                                   const ObjectThumbnailOptions& options)
{
    if (!haveRenderer || nullAdapter)
        return kelogerr("CaptureObjectThumbnail: no renderer available (headless?)"), std::string();
    if (entity < 0)
        return kelogerr("CaptureObjectThumbnail: no target object (pass an Object or select a voxel object)"),
               std::string();
    // The running request is not counted here, so one more than this limit can be pending in
    // total.
    if (GetContext().GetObjectThumbnails().GetWaiting().size() >= kMaxWaitingThumbnails)
    {
        KE_LOG_ERROR("CaptureObjectThumbnail: {} captures wait already; ask again once they are written",
                     kMaxWaitingThumbnails);
        return {};
    }

    ObjectThumbnailRequest request;
    request.entity = entity;
    if (options.size)
    {
        request.width = PixelSize((*options.size)[0]);
        request.height = PixelSize((*options.size)[1]);
        if (request.width > kMaxThumbnailSize || request.height > kMaxThumbnailSize)
        {
            // Each side is clamped by itself, so the aspect ratio can change: twice the limit by
            // half the limit (4:1) becomes the limit by half the limit (2:1).
            const int32_t width = std::min(request.width, kMaxThumbnailSize);
            const int32_t height = std::min(request.height, kMaxThumbnailSize);
            KE_LOG_WARN("CaptureObjectThumbnail: size {}x{} clamped to {}x{}", request.width, request.height, width,
                        height);
            request.width = width;
            request.height = height;
        }
    }
    if (options.background)
        request.background = *options.background;
    if (options.jpg)
        request.jpg = *options.jpg;
    if (options.name)
    {
        if (!IsPlainFileName(*options.name))
        {
            // Scripts may come from a server: control characters do not
            // reach the log.
            std::string shown = *options.name;
            std::replace_if(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
            KE_LOG_ERROR("CaptureObjectThumbnail: invalid name '{}' (a plain file name is required)", shown);
            return {};
        }
        request.name = *options.name;
    }
    // The 64-bit count is brought into the 32-bit range before the cast. A negative count becomes
    // 0, which makes the first StepObjectThumbnail capture at once.
    if (options.warmupFrames)
        request.warmupFrames = static_cast<int32_t>(std::clamp<int64_t>(*options.warmupFrames, 0, INT32_MAX));
    // A pose or bounds holding NaN or an infinity would make the camera's
    // matrices NaN and the picture empty: such a value counts as not given,
    // so the object's own bounds frame it.
    if (options.cameraPosition && options.cameraRotation && AllFinite(*options.cameraPosition) &&
        AllFinite(*options.cameraRotation))
    {
        request.hasCamera = true;
        request.cameraPosition = *options.cameraPosition;
        request.cameraRotation = *options.cameraRotation;
    }
    if (options.focus && options.radius && AllFinite(*options.focus) && std::isfinite(*options.radius))
    {
        request.hasFocus = true;
        request.focus = *options.focus;
        request.radius = *options.radius;
    }
    // Reached without a name when the caller gave none, since an empty given name was refused
    // above. A name the caller did give is taken as it stands, even if a file already has it.
    if (request.name.empty())
    {
        // The time is read once, so all suffixes count on the same base: the first clash tries
        // "(2)", then "(3)", until NameTaken finds neither a file nor a pending request.
        const std::string base = DefaultThumbnailName();
        request.name = base;
        for (int suffix = 2; NameTaken(request.name, request.jpg); ++suffix)
            request.name = fmt::format("{} ({})", base, suffix);
    }
    // Integer division finds how often the longer side fits into the limit, held between 1 and 4.
    // A side of a third of the limit gives 3, one above half of it gives 1. Both sides take the
    // same factor, so the rendered picture keeps the aspect that FrameObjectThumbnail computes
    // from the asked size.
    const int32_t factor = std::max(1, std::min(4, kMaxThumbnailSize / std::max(request.width, request.height)));
    request.renderWidth = request.width * factor;
    request.renderHeight = request.height * factor;
    // Must be built before the request is moved away on the next line, since it reads the
    // request's name.
    const std::string path = PathToUtf8(ThumbnailScreenshotFolder() / (request.name + Extension(request.jpg)));
    SubmitObjectThumbnail(std::move(request));
    return path;
}

void SubmitObjectThumbnail(ObjectThumbnailRequest request)
{
    ObjectThumbnails& thumbnails = GetContext().GetObjectThumbnails();
    // A copy, not a reference: the request is moved into Submit before the name is logged.
    const std::string name = DisplayName(request);
    if (thumbnails.Submit(std::move(request)))
        KE_LOG_INFO("Object thumbnail: starting '{}'", name);
    else
        KE_LOG_INFO("Object thumbnail: queued '{}' ({} waiting)", name, thumbnails.GetWaiting().size());
}

// Ends the running request after success and failure alike, then lets the next waiting one start.
// Every path that gives up on a request has to come through here, or the queue would stand still
// behind it.
void FinishObjectThumbnail()
{
    ObjectThumbnails& thumbnails = GetContext().GetObjectThumbnails();
    ObjectThumbnailRequest& running = thumbnails.GetRunning();
    // The hook gets the request while its handles are still set; they are released below. An
    // object that is already gone, or was never made, needs no call.
    if (!running.temporaryObject.expired())
        if (const auto& destroy = GetSessionHooks().destroyThumbnailObject)
            destroy(running);
    running.temporaryObject.reset();
    running.asset.reset();
    running.scene.reset();
    running.active = false;
    // Logged before StartNext, after which the running request is the next one and this name would
    // be lost.
    KE_LOG_INFO("Object thumbnail: finished '{}'", running.name);
    if (!thumbnails.StartNext())
        return;
    KE_LOG_INFO("Object thumbnail: starting queued '{}' ({} more waiting)", DisplayName(thumbnails.GetRunning()),
                thumbnails.GetWaiting().size());
}

// Reads the whole colour attachment back, lets the encoder scale it to the asked size, writes the
// file and makes a Texture asset for it. Each failure is logged and ends the function without a
// result, so the caller goes on to finish the request either way.
void SaveObjectThumbnailRT(graphics::IAdapter* adapter, graphics::IRenderTarget* target)
{
    const ObjectThumbnailRequest& request = GetContext().GetObjectThumbnails().GetRunning();
    graphics::ITexture* color =
        target ? target->GetAttachment(graphics::Bits(graphics::RTAttachmentFlags::Color0)) : nullptr;
    if (!adapter || !color)
        return kelogerr("Object thumbnail: no render target to read"), void();
    const graphics::RenderTargetDesc& desc = *target->GetDesc();
    // Sized from the target's own description and not from the request, because the readback
    // region below covers the whole target and the buffer has to hold it.
    Image image({static_cast<int>(desc.width), static_cast<int>(desc.height)}, PixelFormat::RGBA8888);
    const graphics::TextureRegion region{0, desc.width, 0, desc.height, 0, 1};
    if (!adapter->ReadTexture(color, &region, 0, 1, PixelFormat::RGBA8888, image.levels[0].pixels, 0))
        return kelogerr("Object thumbnail: render target readback failed"), void();
    std::vector<uint8_t> bytes;
    // The picture still has the rendered size here; passing the asked width and height makes the
    // encoder scale it down, which smooths the edges.
    const bool encoded = request.jpg ? image.SaveAsJPG(request.width, request.height, bytes, 92)
                                     : image.SaveAsPNG(request.width, request.height, bytes);
    if (!encoded || bytes.empty())
        return kelogerr("Object thumbnail: image encoding failed"), void();

    const FilePath folder = request.outputFolder.empty() ? ThumbnailScreenshotFolder() : Utf8ToGenericPath(request.outputFolder);
    FileSystem::CreateDir(folder);
    const std::string name = request.name.empty() ? DefaultThumbnailName() : request.name;
    const std::string path = PathToUtf8(folder / (name + Extension(request.jpg)));
    Assets::AssetPtr asset;
    if (!Assets::SaveBinaryFile(path, std::string(bytes.begin(), bytes.end()), &asset))
    {
        KE_LOG_ERROR("Object thumbnail: failed to write '{}' ({} bytes)", path, bytes.size());
        return;
    }
    KE_LOG_INFO("Object thumbnail saved: {} ({}x{}, rendered {}x{})", path, request.width, request.height,
                desc.width, desc.height);
    // The file is already on disk at this point; without an asset there is merely nothing to make
    // a texture from.
    if (!asset)
    {
        KE_LOG_WARN("Object thumbnail: '{}' written but not registered as an asset (outside all asset sources?)",
                    path);
        return;
    }
    if (const Assets::AssetPtr texture = Assets::MakeTextureForImage(asset))
        KE_LOG_INFO("Object thumbnail: texture asset ready: {}", texture->filepath);
    else
        KE_LOG_ERROR("Object thumbnail: failed to create the Texture asset for '{}'", path);
}

// Sets the request's pose and projection from the first source available: an explicit camera, a
// given focus sphere, or the bounds of the entity. UpdateObjectThumbnail calls it again on every
// update, so bounds that change during the warm-up are followed. False, after a log line, means
// there is nothing to frame.
bool FrameObjectThumbnail(ObjectThumbnailRequest& request)
{
    const float aspect = request.height >= 1 ? static_cast<float>(request.width) / static_cast<float>(request.height)
                                             : 1.0f;
    if (request.hasCamera)
    {
        CameraView camera(ToVector(request.cameraRotation), ToVector(request.cameraPosition),
                          CameraProjection(0.05f, 2000.0f, 60.0f, aspect));
        request.pose = camera.GetWorldMatrix();
        request.projection = camera.GetProjectionMatrix();
        return true;
    }
    std::array<float, 3> centre{};
    float d = 0.0f;
    if (request.hasFocus)
    {
        centre = request.focus;
        // The lower bound keeps the camera away from the centre for a zero or negative radius. A
        // NaN passes through std::max in this argument order and is caught by the AllFinite check
        // below.
        d = std::max(request.radius, 0.05f);
    }
    else
    {
        std::array<float, 12> box{};
        const auto& lookup = GetSessionHooks().volumeEntityBox;
        if (!lookup || !lookup(request.entity, box))
        {
            KE_LOG_ERROR("Object thumbnail: entity {} not found", request.entity);
            return false;
        }
        // The box is in units of 1/8192 metre: a sphere radius of 4096 becomes 0.5.
        constexpr float kDCToMetres = 1.0f / 8192.0f;
        const BoundingSphere sphere = GetBoundingSphere(box);
        for (size_t i = 0; i < 3; ++i)
            centre[i] = sphere.centre[i] * kDCToMetres;
        d = std::max(sphere.radius * kDCToMetres, 0.05f);
    }
    // 20 degrees in radians, half of the 40 degrees given to Perspective below; the two must
    // change together.
    constexpr float kHalfAngle = 0.34906584f;
    // In a picture taller than wide the horizontal angle is the tighter one. At aspect 0.5 the
    // half angle shrinks from 20 to about 10.3 degrees.
    const float a = aspect < 1.0f ? std::atan(std::tan(kHalfAngle) * aspect) : kHalfAngle;
    // A sphere of radius d touches a cone of half angle a at the distance d / sin(a); 5 percent is
    // added as a margin. For d = 1 the distance is about 3.07 in a square picture and 5.86 at
    // aspect 0.5.
    const float g = d / std::sin(a) * 1.05f;
    std::array<float, 3> dir{-0.4267896f, 0.29875273f, 0.8535792f};
    std::array<float, 3> up{0.0f, 1.0f, 0.0f};
    // The direction points from the centre to the camera and is not normalised here, so a length
    // other than 1 would change the distance.
    if (request.hasViewDirection)
    {
        dir = request.viewDirection;
        up = request.up;
    }
    // LookAt cannot derive a sideways axis when up and view direction are nearly parallel (within
    // about 8 degrees for unit vectors). Looking straight down with Y up, for instance, switches
    // up to Z.
    if (std::fabs(up[0] * dir[0] + up[1] * dir[1] + up[2] * dir[2]) > 0.99f)
        up = std::fabs(dir[1]) > 0.99f ? std::array<float, 3>{0.0f, 0.0f, 1.0f} : std::array<float, 3>{0.0f, 1.0f, 0.0f};
    std::array<float, 3> eye{};
    for (size_t i = 0; i < 3; ++i)
        eye[i] = centre[i] + dir[i] * g;
    const TMatrix4<float> pose = TMatrix4<float>::LookAt(ToVector(eye), ToVector(centre), ToVector(up)).GetInverted();
    // The planes enclose the sphere with room to spare: for d = 1 and g = 3.07 they lie at 1.07
    // and 7.07, while the sphere spans 2.07 to 4.07.
    const TMatrix4<float> projection =
        TMatrix4<float>::Perspective(40.0f, aspect, std::max(g - 2.0f * d, 0.01f), g + 4.0f * d);
    // Bounds that are NaN, so large that a plane lands at infinity, or so
    // far out that the camera and the centre are one float frame nothing:
    // the picture would be empty yet reported saved.
    if (!AllFinite(pose) || !AllFinite(projection))
    {
        KE_LOG_ERROR("Object thumbnail: entity {} has no finite bounds to frame", request.entity);
        return false;
    }
    request.pose = pose;
    request.projection = projection;
    return true;
}

// Turns an attached asset into an object once, then frames the request anew on each call. A
// failure finishes the request, and the one started in its place is handled from the next call on.
void Studio::UpdateObjectThumbnail()
{
    ObjectThumbnailRequest& request = GetContext().GetObjectThumbnails().GetRunning();
    if (!request.active)
        return;
    if (request.asset)
    {
        // Once: the hook drops the asset whatever comes of it.
        const auto& materialize = GetSessionHooks().materializeAssetThumbnail;
        const bool shown = materialize && materialize(request);
        request.asset.reset();
        if (!shown)
            return FinishObjectThumbnail();
    }
    if (!FrameObjectThumbnail(request))
        FinishObjectThumbnail();
}

// With a count of 3, three calls count down and the fourth captures, so the count is the number of
// steps let pass before the picture is read.
void Studio::StepObjectThumbnail()
{
    ObjectThumbnailRequest& request = GetContext().GetObjectThumbnails().GetRunning();
    if (!request.active)
        return;
    if (request.warmupFrames <= 0)
        CaptureObjectThumbnailNow();
    else
        --request.warmupFrames;
}

void Studio::CaptureObjectThumbnailNow()
{
    KE_LOG_INFO("Object thumbnail: warmup done, capturing '{}'", GetContext().GetObjectThumbnails().GetRunning().name);
    SaveObjectThumbnailRT(GetAdapter(), GetMainRenderTarget());
    const Guid assetId = GetContext().GetObjectThumbnails().GetRunning().assetId;
    // The hook is called after the attempt to save, whatever its outcome, and before the running
    // slot passes to the next request.
    if (assetId != Guid{})
        if (const auto& ready = GetSessionHooks().assetThumbnailReady)
            ready(assetId);
    FinishObjectThumbnail();
}
} // namespace ke::studio
