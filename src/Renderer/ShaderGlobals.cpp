/*
 * Holds the two process-wide objects and hands them out by reference, so writers and readers share
 * one instance.
 */
#include "Renderer/ShaderGlobals.h"

#include "Renderer/RenderTarget.h"

namespace ke::renderer
{
namespace
{
ShaderGlobals gShaderGlobals;
std::shared_ptr<RenderTarget> gCascadeShadowMap;
} // namespace

ShaderGlobals& GetShaderGlobals()
{
    return gShaderGlobals;
}

std::shared_ptr<RenderTarget>& CascadeShadowMapTarget()
{
    return gCascadeShadowMap;
}
} // namespace ke::renderer
