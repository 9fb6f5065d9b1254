#include "Tools/studioprobe/Studioprobe.h"

#include "Core/Image/PixelFormat.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/PBRScene.h"
#include "Studio/Render/Render.h"
#include "Tools/Common/ToolPicture.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace ke::studioprobe
{
namespace
{
// The RGBA32f texels of one level, all six faces; empty when the adapter
// cannot read them.
std::vector<float> ReadLevel(graphics::IAdapter& adapter, graphics::ITexture* texture, uint32_t level,
                             uint32_t size)
{
    std::vector<float> texels(static_cast<size_t>(size) * size * 6 * 4);
    const graphics::TextureRegion region{0, size, 0, size, 0, 6};
    if (!adapter.ReadTexture(texture, &region, level, 1, PixelFormat::RGBA32f, texels.data(), 0))
        texels.clear();
    return texels;
}
} // namespace

int PrintPrefilterLevels(renderer::Renderer& renderer)
{
    auto* scene = dynamic_cast<studio::PBRScene*>(studio::FindRenderObjectByName("PBRScene"));
    if (scene == nullptr || !scene->prefilterMap || !scene->prefilterTarget)
    {
        std::fputs("studioprobe: no PBR scene with its prefilter map\n", stderr);
        return 1;
    }
    graphics::IAdapter& adapter = *renderer.adapter;
    adapter.Flush(true);
    graphics::ITexture* rendered = scene->prefilterTarget->GetAttachment(Bits(graphics::RTAttachmentFlags::Color0));
    const uint32_t full = scene->prefilterTarget->GetDesc()->width;
    for (uint32_t level = 0; level < studio::PBRScene::kPrefilterLevels; ++level)
    {
        const uint32_t size = full >> level;
        const std::vector<float> map = ReadLevel(adapter, scene->prefilterMap.Get(), level, size);
        const std::vector<float> target = ReadLevel(adapter, rendered, 0, full);
        if (map.empty() || target.empty())
        {
            std::fprintf(stderr, "studioprobe: level %u of the prefilter map could not be read\n", level);
            return 1;
        }
        // Each level is rendered at its size into the lower left corner of
        // the view, over the level before it: what a level drew survives
        // where the next, smaller one did not reach (the last level
        // everywhere). Where the top row is stored first, the corner is at
        // the target's last rows.
        const bool last = level + 1 == studio::PBRScene::kPrefilterLevels;
        const bool bottomFirst = ViewBottomRowFirst(adapter);
        const uint32_t rowOffset = bottomFirst ? 0 : full - size;
        size_t unwritten = 0;
        size_t compared = 0;
        size_t differing = 0;
        for (uint32_t face = 0; face < 6; ++face)
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x)
                {
                    const size_t at = ((static_cast<size_t>(face) * size + y) * size + x) * 4;
                    const size_t from = ((static_cast<size_t>(face) * full + y + rowOffset) * full + x) * 4;
                    const float brightest = std::fmax(map[at], std::fmax(map[at + 1], map[at + 2]));
                    unwritten += !std::isfinite(brightest) || brightest <= 0.0f ? 1 : 0;
                    const bool nextLevelsRows = bottomFirst ? y < size / 2 : y >= size - size / 2;
                    if (!last && x < size / 2 && nextLevelsRows)
                        continue;
                    ++compared;
                    for (size_t c = 0; c < 4; ++c)
                        if (map[at + c] != target[from + c])
                        {
                            ++differing;
                            break;
                        }
                }
        std::printf("prefilter level %u: %ux%u, unwritten %zu, differing from its render %zu of %zu\n", level, size,
                    size, unwritten, differing, compared);
    }
    return 0;
}
} // namespace ke::studioprobe
