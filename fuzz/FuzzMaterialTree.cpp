// Material trees from outside through the XML reader: whatever parses loads
// into a material with KEAny uniform values of any registered type without
// a crash, and the material saved and loaded again saves to the same tree
// (up to the order of children).

#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Material.h"
#include "Renderer/RendererEnums.h"

#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The saved tree with the children of every node in sorted order: the
// uniform map's order carries no meaning, also in materials held as values.
std::string Canonical(XNode& node)
{
    std::vector<std::string> children;
    for (auto& child : node.children)
        children.push_back(Canonical(*child));
    std::sort(children.begin(), children.end());
    std::string text = node.name;
    text.append("(").append(node.GetAttribute("type").GetText()).append(")=").append(node.value.GetText()).append("[");
    for (const std::string& child : children)
        text.append(child).append(",");
    return text.append("]");
}

std::string Saved(ke::renderer::Material& material)
{
    XNode node;
    node.Clear(false);
    material.XSer(node);
    return Canonical(node);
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
    XNode* node = tree.FindTypedNode("Material");
    ke::renderer::Material material;
    material.XSer(node != nullptr ? *node : tree.GetRoot());
    const std::string first = Saved(material);
    KE_FUZZ_CHECK(material.GetMemoryUsage() >= sizeof(material) + 48 * material.uniforms.size());

    XNode saved;
    saved.Clear(false);
    material.XSer(saved);
    ke::fuzz::SetLoading(saved);
    ke::renderer::Material again;
    again.XSer(saved);
    KE_FUZZ_CHECK(again.uniforms.size() == material.uniforms.size());
    KE_FUZZ_CHECK(Saved(again) == first);
    return 0;
}
