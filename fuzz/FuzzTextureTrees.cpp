// The tree forms of texture arrays, light-probe and normal-table textures and
// sky boxes from outside through the XML reader: whatever parses loads
// without a crash, and each object saved and loaded again saves to the same
// tree.

#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Renderer/Textures/TextureArray.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
std::string Canonical(const XNode& node)
{
    std::string text = node.name;
    text.append("=").append(node.value.GetText()).append("[");
    for (const auto& child : node.children)
        text.append(Canonical(*child)).append(",");
    return text.append("]");
}

template <typename T>
void RoundTrip(XNode& source)
{
    T first;
    first.XSer(source);
    XNode saved;
    saved.Clear(false);
    first.XSer(saved);
    const std::string text = Canonical(saved);
    ke::fuzz::SetLoading(saved);
    T again;
    again.XSer(saved);
    XNode savedAgain;
    savedAgain.Clear(false);
    again.XSer(savedAgain);
    KE_FUZZ_CHECK(Canonical(savedAgain) == text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    XNode tree;
    tree.Clear(true);
    if (!tree.ParseXML(text.data()))
        return 0;
    XNode& root = tree.GetRoot();
    RoundTrip<ke::renderer::TextureArray>(root);
    RoundTrip<ke::renderer::LightProbeTexture>(root);
    RoundTrip<ke::renderer::HUNormalsTexture>(root);
    RoundTrip<ke::renderer::SkyboxTexture>(root);
    return 0;
}
