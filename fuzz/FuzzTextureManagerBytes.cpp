// Encoded image bytes from outside through the texture manager on the null
// adapter: decoding either fails with its line or gives a texture of the
// decoded size, and a second request is answered from the cache.

#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/TextureManager.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::renderer::Renderer* renderer = ke::fuzz::NullRenderer();
    if (!renderer)
        return 0;
    ke::renderer::TextureManager manager(renderer);
    ke::graphics::ITexture* texture = manager.RequestTexture("fuzz", data, size, size % 2 == 1);
    if (texture != nullptr)
    {
        KE_FUZZ_CHECK(texture->GetDesc()->width > 0 && texture->GetDesc()->height > 0);
        KE_FUZZ_CHECK(manager.RequestTexture("fuzz", nullptr, 0, false) == texture);
    }
    else
        KE_FUZZ_CHECK(manager.cache.empty());
    return 0;
}
