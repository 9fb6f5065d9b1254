// The KE memory and GPU members: the memory report with the calling state's
// own heap, and the GPU texture list of a process without a renderer and of
// one on the null adapter with a texture array asset.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Image/Image.h"
#include "Core/KEAny/KEAny.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/TextureArray.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::test::kNullAudio;

// Checks what Lua scripts are told about memory and GPU textures by running snippets in a started
// client and comparing the returned values as one space-separated text. SetUp starts the client
// but makes no renderer, so the test that needs textures creates one on the null adapter and
// installs it as the global renderer. In that test the data runs from PNG files through a saved
// array asset to the loaded texture and then to the Lua rows. Tests that change state shared
// beyond the Lua state put it back before they end.
class KELuaMemoryTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, so the client is not started when this does not
        // hold.
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
    }
};

// The second snippet collects garbage before its first reading, so that a collection between the
// readings has little left to free and cannot hide the growth. The global keep holds the floats
// reachable until the second reading: 65536 floats of 8 bytes are 524288 bytes, which is 512 *
// 1024, and the table's slots take more than the bare floats.
TEST_F(KELuaMemoryTest, TheReportHoldsTheCallingStatesHeap)
{
    // math.type tells integers from floats, so a byte count that reached Lua as a double would
    // give 'float' here.
    EXPECT_EQ(Run(R"(
        local mem, cnt, types = KE:GetMemoryUsage()
        local allTypes = true
        for name, row in pairs(types) do
            allTypes = allTypes and type(name) == 'string' and math.type(row.bytes) == 'integer'
                and math.type(row.count) == 'integer'
        end
        return math.type(mem['Lua VM']), mem['Lua VM'] > 0, type(cnt), allTypes
    )"),
              "integer true table true");
    // Half a megabyte more kept by the state shows in its entry.
    EXPECT_EQ(Run(R"(
        collectgarbage()
        local before = KE:GetMemoryUsage()['Lua VM']
        keep = {}
        for i = 1, 65536 do keep[i] = i * 1.5 end
        local after = KE:GetMemoryUsage()['Lua VM']
        return after - before > 512 * 1024
    )"),
              "true");
}

TEST_F(KELuaMemoryTest, WithoutARendererThereAreNoGpuTextures)
{
    // The result is an empty table and not nil, so a script can loop over it without asking for a
    // renderer first.
    EXPECT_EQ(Run("return #KE:GetGpuTextures(), type(KE:GetGpuTextures())"), "0 table");
}
TEST_F(KELuaMemoryTest, TheRendererRequestsLogOnlyForTheVoxelData)
{
    const char* line = "Invalidating renderer data";
    EXPECT_EQ(Run("KE:ReloadGeometry()"), "");
    // The count must still be 0 here, so that the 1 below can come only from KEVV_InvalidateData.
    EXPECT_EQ(CountLogged(line), 0u);
    EXPECT_TRUE(KERendVolume::_KEVVRenderer::Get().Params().reloadGeometryRequest);
    // Get returns the same object the Lua call changed, so the flag is lowered again and does not
    // stay raised for the next user.
    KERendVolume::_KEVVRenderer::Get().Params().reloadGeometryRequest = false;
    EXPECT_EQ(Run("KE:KEVV_InvalidateData()"), "");
    EXPECT_EQ(CountLogged(line), 1u);
}

// A texture array made from four layer images is listed a row per layer,
// named by the layer's image and with a quarter of the array's bytes; a
// layer whose image is gone is named "?".
TEST_F(KELuaMemoryTest, ATextureArrayIsListedARowPerLayer)
{
    ke::graphics::AdapterDesc desc;
    desc.type = ke::graphics::AdapterType::Null;
    desc.options.debugLevel = 0;
    const std::unique_ptr<ke::renderer::Renderer> renderer =
        ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
    ASSERT_TRUE(renderer);
    ke::renderer::SetRenderer(renderer.get());

    auto array = std::make_shared<ke::renderer::TextureArray>();
    array->pixelFormat = ke::PixelFormat::RGBA8888;
    array->width = array->height = 16;
    array->layerCount = 4;
    for (uint32_t layer = 0; layer < 4; ++layer)
    {
        ke::renderer::TextureArrayLayerImage image;
        image.index = layer;
        if (layer == 3)
        {
            // An image no source holds.
            auto gone = std::make_shared<ke::Asset>();
            gone->id = ke::Guid::FromHexString("00112233445566778899aabbccddeeff");
            image.imageRes = ke::AssetLink(gone);
        }
        else
        {
            const std::filesystem::path path = Root() / "app" / "layers" / ("l" + std::to_string(layer) + ".png");
            std::filesystem::create_directories(path.parent_path());
            std::vector<uint8_t> png;
            ASSERT_TRUE(ke::Image({16, 16}, ke::PixelFormat::RGBA8888).SaveAsPNG(0, 0, png));
            // The stream is a temporary: it is flushed and closed at the end of this statement, so
            // the file is complete before UpdateAssetByFile gets its path.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                         static_cast<std::streamsize>(png.size()));
            image.imageRes = ke::AssetLink(ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded));
        }
        array->layerImages.push_back(std::move(image));
    }
    const std::string file = (Root() / "app" / "layers" / "a.TextureArray").generic_string();
    ke::KEAny value;
    value.Set(array);
    ASSERT_TRUE(value.SaveXMLFile(file));
    const std::shared_ptr<ke::Asset> asset = ke::Assets::UpdateAssetByFile(file, ke::AssetFileAdded);
    ASSERT_TRUE(asset && asset->EnsureLoaded());
    // GetObject points at the shared pointer the value holds, not at the array itself, hence the
    // cast to a pointer to a shared_ptr.
    auto& loaded = *static_cast<const std::shared_ptr<ke::renderer::TextureArray>*>(asset->object.GetObject());
    ASSERT_NE(loaded->GetResource(), nullptr);
    // 16 x 16 pixels of 4 bytes are 1024 bytes a layer, and four layers make 4096; each row below
    // shows its 1024.
    ASSERT_EQ(loaded->texture->GetSize(), 4096u);

    EXPECT_EQ(Run(R"(
        local rows = {}
        for _, t in ipairs(KE:GetGpuTextures()) do
            if t.type == '2D Array' then
                rows[#rows + 1] = string.format('%s %dx%d %d %d', t.name, t.w, t.h, t.layers, t.bytes)
            end
        end
        return table.concat(rows, ', ')
    )"),
              "layers/l0.png 16x16 1 1024, layers/l1.png 16x16 1 1024, layers/l2.png 16x16 1 1024, ? 16x16 1 1024");
    // The global is a plain pointer and the local unique_ptr owns the renderer, so the global is
    // cleared before the owner is destroyed.
    ke::renderer::SetRenderer(nullptr);
}
} // namespace
