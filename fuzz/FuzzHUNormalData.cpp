// The hyperuniform normal data from outside, through both of its readers on
// the null adapter: the shaders' normal array takes its leading bytes over
// zeros, and the normal-table texture is made only when the data covers
// its table (the first two bytes choose the table's size).

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Renderer/Textures/LightProbeTexture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ke::fuzz::NullRenderer())
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);

    static std::array<uint8_t, 65536> normals;
    normals.fill(0xEE);
    ke::renderer::ShaderConstantProvider::CopyHUNormals(bytes, normals);
    const size_t copied = std::min(bytes.size(), normals.size());
    KE_FUZZ_CHECK(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(copied), normals.begin()));
    KE_FUZZ_CHECK(std::all_of(normals.begin() + static_cast<std::ptrdiff_t>(copied), normals.end(),
                              [](uint8_t b) { return b == 0; }));

    auto asset = std::make_shared<ke::Asset>();
    asset->object.Set(std::make_shared<ke::BinData>(bytes));
    ke::renderer::HUNormalsTexture table;
    table.dataLink = ke::AssetLink(asset);
    table.sizeX = size > 0 ? data[0] : 0;
    table.sizeY = size > 1 ? data[1] : 0;
    table.CreateResource();
    KE_FUZZ_CHECK(table.IsInitialised());
    if (uint64_t(table.sizeX) * uint64_t(table.sizeY) * 4 > bytes.size())
        KE_FUZZ_CHECK(!table.texture);
    return 0;
}
