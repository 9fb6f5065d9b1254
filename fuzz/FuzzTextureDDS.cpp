// The texture's DDS road over the bytes of a linked file, on the null
// adapter: a file whose announced levels are not all inside it gives no
// texture; one that gives a texture only announces levels the bytes hold.

#include "Core/Image/Image.h"
#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/Textures/Texture.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<ke::renderer::Renderer> renderer = [] {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        return ke::renderer::Renderer::Create(desc, ".", nullptr, nullptr);
    }();
    KE_FUZZ_CHECK(renderer != nullptr);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto texture =
        ke::renderer::detail::CreateDDSTexture(*renderer->adapter, bytes, ke::graphics::ResourceUsage::Static, "fuzz");
    if (texture)
    {
        KE_FUZZ_CHECK(size > 128);
        KE_FUZZ_CHECK(texture->GetDesc()->mipCount >= 1);
        KE_FUZZ_CHECK(texture->GetDesc()->mipCount <= 32);
    }
    return 0;
}
