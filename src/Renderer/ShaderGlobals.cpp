#include "Renderer/ShaderGlobals.h"

#include "Renderer/RenderTarget.h"

namespace ke::renderer
{
namespace
{
ShaderGlobals gShaderGlobals;
std::shared_ptr<RenderTarget> gCascadeShadowMap;
PbrPaletteView gPbrPalette;
} // namespace

ShaderGlobals& GetShaderGlobals()
{
    return gShaderGlobals;
}

std::shared_ptr<RenderTarget>& CascadeShadowMapTarget()
{
    return gCascadeShadowMap;
}

PbrPaletteView& PbrPalette()
{
    return gPbrPalette;
}
} // namespace ke::renderer
