// Effect trees from outside through the XML reader: whatever parses loads
// into an effect without a crash (bad enum names and flag names only log),
// and the effect saved and loaded again saves to the same tree text.

#include "Core/Lua/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Effect.h"
#include "Renderer/RendererEnums.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
std::string Saved(ke::renderer::Effect& effect)
{
    XNode node;
    node.Clear(false);
    node.name = "Effect";
    effect.XSer(node);
    return node.ToJSONString(false);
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
    XNode* node = tree.FindTypedNode("Effect");
    ke::renderer::Effect effect;
    effect.XSer(node != nullptr ? *node : tree.GetRoot());
    KE_FUZZ_CHECK(!effect.initialised);
    const std::string first = Saved(effect);
    XNode saved;
    saved.Clear(false);
    saved.name = "Effect";
    effect.XSer(saved);
    ke::fuzz::SetLoading(saved);
    ke::renderer::Effect again;
    again.XSer(saved);
    KE_FUZZ_CHECK(Saved(again) == first);
    return 0;
}
