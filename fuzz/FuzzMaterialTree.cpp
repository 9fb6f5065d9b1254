// Material trees from outside through the XML reader: whatever parses loads
// into a material with KEAny uniform values of any registered type without
// a crash, and the material saved and loaded again saves to the same tree.

#include "Core/KEType/CoreTypes.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Material.h"
#include "Renderer/RendererEnums.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
void SetLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}

// The uniforms in name order (the map's own order carries no meaning).
std::string Saved(ke::renderer::Material& material)
{
    std::string text;
    std::map<std::string, std::string> ordered;
    for (auto& [name, value] : material.uniforms)
    {
        XNode node;
        node.Clear(false);
        value.XSer(node);
        ordered[name] = node.ToJSONString(false);
    }
    for (const auto& [name, json] : ordered)
        text.append(name).append("=").append(json).append("\n");
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        return true;
    }();
    (void)registered;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    XNode tree;
    tree.Clear(true);
    if (!tree.ParseXML(text.data()))
        return 0;
    SetLoading(tree);
    XNode* node = tree.FindTypedNode("Material");
    ke::renderer::Material material;
    material.XSer(node != nullptr ? *node : tree.GetRoot());
    const std::string first = Saved(material);
    KE_FUZZ_CHECK(material.GetMemoryUsage() >= sizeof(material) + 48 * material.uniforms.size());

    XNode saved;
    saved.Clear(false);
    material.XSer(saved);
    SetLoading(saved);
    ke::renderer::Material again;
    again.XSer(saved);
    KE_FUZZ_CHECK(again.uniforms.size() == material.uniforms.size());
    KE_FUZZ_CHECK(Saved(again) == first);
    return 0;
}
