#include "Tools/studioprobe/Studioprobe.h"

#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/Matrix.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/Adapter.h"
#include "Renderer/Context.h"
#include "Renderer/Renderer.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/Render/Render.h"
#include "Tools/Common/ToolPicture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ke::studioprobe
{
namespace
{
using namespace graphics;

// The pattern of every frame as the view shows it: Color0 holds eight flat
// colour bands over the upper half and a diagonal edge between two greys
// over the lower one; the view distance ramps from 10 at the top to 90 at
// the bottom, with a square in the middle raised 5 towards the viewer;
// stencil marks fill one square at the upper left; Color1 holds the
// normals, all facing the viewer. Its rows are stored as the adapter keeps
// a view drawn into a target, so every back end sees the same view. The
// blank frame (--blank) is black at the far end of the depth range with no
// stencil marks, so nothing drawn inside the view is hidden.
struct Pattern
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> color;
    std::vector<uint8_t> normals;
    std::vector<uint32_t> depthStencil; // depth in the upper 24 bits, stencil in the lower 8
};

struct Square
{
    uint32_t x, y, size;
    bool Holds(uint32_t px, uint32_t py) const { return px >= x && px < x + size && py >= y && py < y + size; }
};

// The probe's projection, and the pattern's distances inside it: the ramp
// crosses the middle of the depth range in the middle of the frame.
constexpr float kNear = 0.5f;
constexpr float kFar = 100.0f;
constexpr float kNearest = 10.0f;
constexpr float kFarthest = 90.0f;
constexpr float kRaise = 5.0f;

// The stored depth of a view distance: clip depth -1 to 1 kept as 0 to 1.
float StoredDepth(float distance)
{
    const float clip = (kFar + kNear) / (kFar - kNear) - 2.0f * kFar * kNear / ((kFar - kNear) * distance);
    return 0.5f * clip + 0.5f;
}

Pattern MakeBlank(uint32_t width, uint32_t height)
{
    const size_t texels = static_cast<size_t>(width) * height;
    Pattern blank{width, height, std::vector<uint8_t>(texels * 4, 0), {}, std::vector<uint32_t>(texels, 0xFFFFFF00u)};
    for (size_t at = 0; at < texels; ++at)
        blank.color[at * 4 + 3] = 255;
    blank.normals = blank.color;
    return blank;
}

Pattern MakePattern(uint32_t width, uint32_t height, bool bottomRowFirst)
{
    static constexpr std::array<std::array<uint8_t, 3>, 8> kBands = {
        {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}}};
    Pattern pattern{width, height, {}, {}, {}};
    const size_t texels = static_cast<size_t>(width) * height;
    pattern.color.resize(texels * 4);
    pattern.normals.resize(texels * 4);
    pattern.depthStencil.resize(texels);
    const uint32_t side = std::max(1u, std::min(width, height) / 4);
    const Square raised{(width - side) / 2, (height - side) / 2, side};
    const Square marked{side / 4, side / 4, side / 2};
    const uint32_t half = height / 2;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const size_t row = bottomRowFirst ? height - 1 - y : y;
            const size_t at = row * width + x;
            uint8_t* color = &pattern.color[at * 4];
            if (y < half)
            {
                const auto& band = kBands[static_cast<size_t>(x) * kBands.size() / width];
                std::copy(band.begin(), band.end(), color);
            }
            else
            {
                // Left of the line from the lower half's top left to the bottom right.
                const bool left = static_cast<uint64_t>(x) * (height - half) < static_cast<uint64_t>(y - half) * width;
                std::fill_n(color, 3, left ? 64 : 192);
            }
            color[3] = 255;
            uint8_t* normal = &pattern.normals[at * 4];
            normal[0] = normal[1] = 128;
            normal[2] = normal[3] = 255;
            float distance = kNearest + (kFarthest - kNearest) * static_cast<float>(y) / static_cast<float>(height);
            if (raised.Holds(x, y))
                distance -= kRaise;
            const auto depth24 = static_cast<uint32_t>(StoredDepth(distance) * 16777215.0f + 0.5f);
            pattern.depthStencil[at] = depth24 << 8 | (marked.Holds(x, y) ? 1u : 0u);
        }
    return pattern;
}

// Written and read by transfers, sampled by the effects, and drawn into.
RefPtr<ITexture> MakeTexture(IAdapter& adapter, uint32_t width, uint32_t height, PixelFormat format,
                             GfxITextureUsage attachment, const char* name)
{
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = format;
    desc.usage = Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT) |
                 Bits(GfxITextureUsage::UsageSampledBIT) | Bits(attachment);
    desc.width = width;
    desc.height = height;
    desc.depth = desc.layerCount = desc.mipCount = 1;
    return RefPtr<ITexture>(adapter.CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, name));
}

// The studio's main target: depth-stencil, the colour and the normals.
struct MainTarget
{
    RefPtr<ITexture> depth, color, normals;
    RefPtr<IRenderTarget> target;
};

bool MakeMainTarget(IAdapter& adapter, uint32_t width, uint32_t height, MainTarget& main)
{
    main.depth = MakeTexture(adapter, width, height, PixelFormat::Depth24Stencil8,
                             GfxITextureUsage::UsageDepthStencilAttachmentBIT, "studioprobe depth");
    main.color = MakeTexture(adapter, width, height, PixelFormat::RGBA8888, GfxITextureUsage::UsageColorAttachmentBIT,
                             "studioprobe colour");
    main.normals = MakeTexture(adapter, width, height, PixelFormat::RGBA8888,
                               GfxITextureUsage::UsageColorAttachmentBIT, "studioprobe normals");
    if (!main.depth || !main.color || !main.normals)
        return false;
    RenderTargetDesc desc;
    desc.width = width;
    desc.height = height;
    desc.layerCount = 1;
    desc.attachments =
        Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1);
    ITexture* const attachments[] = {main.depth.Get(), main.color.Get(), main.normals.Get()};
    main.target = RefPtr<IRenderTarget>(adapter.CreateRenderTarget(&desc, attachments, "main", nullptr, false));
    return static_cast<bool>(main.target);
}

bool WritePattern(IAdapter& adapter, const MainTarget& main, const Pattern& pattern)
{
    const TextureRegion all{0, pattern.width, 0, pattern.height, 0, 1};
    return adapter.WriteTexture(main.color.Get(), &all, PixelFormat::Unknown, pattern.color.data(), 0) &&
           adapter.WriteTexture(main.normals.Get(), &all, PixelFormat::Unknown, pattern.normals.data(), 0) &&
           adapter.WriteTexture(main.depth.Get(), &all, PixelFormat::Unknown, pattern.depthStencil.data(), 0);
}

// "X,Y,Z" or "X,Y,Z,A,B,C": the position and the Euler degrees the
// camera takes (all 0: the probe's own view, down -z).
bool ParseCamera(const std::string& text, TVector3<float>& position, TVector3<float>& angles)
{
    float values[6] = {};
    size_t count = 0;
    const char* at = text.c_str();
    for (;;)
    {
        char* end = nullptr;
        const float value = std::strtof(at, &end);
        if (end == at || count == 6 || (*end != ',' && *end != '\0'))
            return false;
        values[count++] = value;
        if (*end == '\0')
            break;
        at = end + 1;
    }
    if (count != 3 && count != 6)
        return false;
    position = {values[0], values[1], values[2]};
    angles = {values[3], values[4], values[5]};
    return true;
}

bool ParseSize(const std::string& text, uint32_t& width, uint32_t& height)
{
    unsigned w = 0;
    unsigned h = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &end) != 2 || w == 0 || h == 0 || w > 8192 || h > 8192)
        return false;
    width = w;
    height = h;
    return true;
}
} // namespace

int Frames(const CommandLine& commandLine, renderer::Renderer& renderer, ProbeLua* lua)
{
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ParseSize(commandLine.GetOption("size", std::string("256x256")), width, height))
    {
        std::fputs("studioprobe: --size takes WxH\n", stderr);
        return 2;
    }
    // --resize-at F:WxH; F beyond the last frame never comes.
    uint64_t resizeFrame = UINT64_MAX;
    uint32_t resizeWidth = 0;
    uint32_t resizeHeight = 0;
    if (const std::string* resize = commandLine.FindOption("resize-at"))
    {
        const size_t colon = resize->find(':');
        char* end = nullptr;
        const unsigned long long at = std::strtoull(resize->c_str(), &end, 10);
        if (colon == std::string::npos || end != resize->c_str() + colon ||
            !ParseSize(resize->substr(colon + 1), resizeWidth, resizeHeight))
        {
            std::fputs("studioprobe: --resize-at takes F:WxH\n", stderr);
            return 2;
        }
        resizeFrame = at;
    }
    TVector3<float> cameraPosition{0, 0, 0};
    TVector3<float> cameraAngles{0, 0, 0};
    const std::string* camera = commandLine.FindOption("camera");
    if (camera != nullptr && !ParseCamera(*camera, cameraPosition, cameraAngles))
    {
        std::fputs("studioprobe: --camera takes X,Y,Z or X,Y,Z,A,B,C\n", stderr);
        return 2;
    }
    const auto viewCount = commandLine.GetOptionUInt("views", 1);
    if (viewCount != 1 && viewCount != 2)
    {
        std::fputs("studioprobe: --views takes 1 or 2\n", stderr);
        return 2;
    }
    const bool blank = commandLine.HasOption("blank");
    CameraView mainCamera;
    studio::SetMainCamera(&mainCamera);
    IAdapter& adapter = *renderer.adapter;
    std::vector<MainTarget> mains(viewCount);
    Pattern pattern;
    // Every view's main target and the pattern at the size.
    const auto makeTargets = [&](uint32_t w, uint32_t h) {
        renderer.SetRenderTarget(nullptr);
        for (MainTarget& main : mains)
        {
            if (main.target)
                renderer.ReleasePipelineStates(main.target.Get());
            main = MainTarget();
            if (!MakeMainTarget(adapter, w, h, main))
                return false;
        }
        pattern = blank ? MakeBlank(w, h) : MakePattern(w, h, ViewBottomRowFirst(adapter));
        width = w;
        height = h;
        return true;
    };
    if (!makeTargets(width, height))
    {
        std::fputs("studioprobe: the main target could not be made\n", stderr);
        studio::SetMainCamera(nullptr);
        return 1;
    }
    const auto frames = commandLine.GetOptionUInt("frames", 1);
    const bool stats = commandLine.HasOption("stats");
    const bool all = commandLine.HasOption("all-objects");
    renderer.SetRenderStatsEnabled(stats);
    int status = 0;
    FrameBudget& clock = FrameBudget::Get();
    for (uint64_t frame = 0; frame < frames && status == 0; ++frame)
    {
        clock.BeginFrame();
        if (frame == resizeFrame && !makeTargets(resizeWidth, resizeHeight))
        {
            std::fputs("studioprobe: the main target could not be made at the new size\n", stderr);
            status = 1;
            break;
        }
        if (lua != nullptr)
            lua->Update();
        // Both views see the scene from the same place, as two eyes would
        // at no distance apart.
        const renderer::Context::Viewport viewport{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        const float aspect = static_cast<float>(width) / static_cast<float>(height);
        TMatrix4<float> pose;
        TMatrix4<float> projection = TMatrix4<float>::Perspective(60.0f, aspect, kNear, kFar);
        // The studio's main camera, which the objects that cull take as the
        // renderer's camera: the pose the views are drawn from.
        mainCamera = CameraView(cameraAngles, cameraPosition, CameraProjection(kNear, kFar, 60.0f, aspect));
        if (camera != nullptr)
        {
            pose = mainCamera.GetWorldMatrix();
            projection = mainCamera.GetProjectionMatrix();
        }
        const renderer::Context context(viewport, pose, projection, TMatrix4<float>());
        for (size_t view = 0; view < mains.size(); ++view)
            renderer.SetViewContext(view, context);
        if (mains.size() == 2)
            renderer.UseTwoViews();
        else
            renderer.UseOneView();
        const uint32_t before = renderer.renderStats.drawCalls;
        for (size_t view = 0; view < mains.size(); ++view)
        {
            renderer.currentEye = view;
            renderer.SetRenderTarget(mains[view].target.Get());
            if (!WritePattern(adapter, mains[view], pattern))
            {
                std::fputs("studioprobe: the pattern could not be written into the main target\n", stderr);
                status = 1;
                break;
            }
            // The viewport the scene draws leave behind in the client, for
            // the objects that set none of their own.
            ViewportState whole;
            whole.viewport = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
            adapter.SetViewport(&whole);
            studio::RenderDummyObjects(all, view);
        }
        renderer.currentEye = 0;
        if (stats)
            std::printf("frame %llu: draws %u\n", static_cast<unsigned long long>(frame),
                        renderer.renderStats.drawCalls - before);
        // What scripts drew lasts one frame.
        studio::ClearScriptDrawItems();
        // The frame goes to the device at its end, as a presented frame
        // does, so that what it took (command lists, descriptor sets) is
        // recycled instead of growing through every later frame.
        if (!adapter.Flush(true))
        {
            std::fputs("studioprobe: the frame could not be submitted\n", stderr);
            status = 1;
        }
        clock.EndFrame();
    }
    studio::SetMainCamera(nullptr);
    renderer.SetRenderTarget(nullptr);
    adapter.Flush(true);
    const std::string* screenshot = commandLine.FindOption("screenshot");
    std::vector<ITexture*> colors;
    for (const MainTarget& main : mains)
        colors.push_back(main.color.Get());
    if (status == 0 && screenshot != nullptr &&
        !SaveTexturePictures(adapter, colors, width, height, *screenshot, true))
    {
        std::fprintf(stderr, "studioprobe: '%s' could not be written\n", screenshot->c_str());
        status = 1;
    }
    for (const MainTarget& main : mains)
        renderer.ReleasePipelineStates(main.target.Get());
    return status;
}
} // namespace ke::studioprobe
