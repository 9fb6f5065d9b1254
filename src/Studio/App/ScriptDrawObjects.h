#pragma once

// What client scripts draw for one frame and the two screen effects they
// steer, through the named studio render objects of ScriptDrawItems.h that
// InitScene creates (Studio/Render/Render.h finds them by name). Every
// Draw*/Set* function quietly does nothing while its object is absent.
// ClearScriptDrawItems ends the frame for those objects: the billboards
// drawn in every view of the frame are dropped, and the spheres (lifetime
// 1 from these functions) age at the next frame's first view; colours and
// the rendering-off flag persist. DrawBillboardTexture logs a warning and
// draws nothing for a value that is no asset or an asset that is not a
// loaded Texture.
//
// LuaRegisterScriptDraw binds the global functions DrawBillboard,
// DrawBillboards, DrawBillboardSphere, DrawPointSpriteSphere,
// DrawBillboardTexture, SetOutlineColor, SetHighlightColor,
// EnableRenderingWithFadeEffect, DisableRenderingWithFadeEffect and
// ToggleRenderingWithFadeEffect. Wrongly typed arguments raise the binding's
// type errors ("stack index N, expected T, received U: <reason>"); a
// DrawBillboards entry that fails keeps the entries before it.
//
// Main dispatcher thread only.

#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "Studio/Render/ScriptDrawItems.h"

#include <cstdint>

namespace ke::studio
{
// DestroyRenderObjects, and rendering back on.
void DestroyScriptDrawObjects();
void ClearScriptDrawItems();

// While set the voxel scene is not drawn; false at start.
bool IsRenderingOff();

void DrawBillboard(int32_t texture, const TVector3<float>& position, float size, const TVector4<float>& color,
                   float angleDegrees);
void DrawBillboards(const lua::Table& entries);
void DrawBillboardSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade);
void DrawPointSpriteSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade);
// `texture` is a Texture asset (Asset or AssetLink).
void DrawBillboardTexture(const lua::Object& texture, const TVector3<float>& position, float size,
                          const TVector4<float>& color, float angleDegrees);
void SetOutlineColor(const TVector4<float>& color);
void SetHighlightColor(const TVector4<float>& color);
// The client's screen-colour request: "ScreenColorEffect" lays
// (r, g, b, 1 - a) over the next drawn view, and over every view after it
// while permanent (until the client's scripts are reloaded).
void SetScreenColor(const TVector4<float>& color, bool permanent);
void EnableRenderingWithFade(int32_t type, float duration);
void DisableRenderingWithFade(int32_t type, float duration);
void ToggleRenderingWithFade(int32_t type, float duration);
void StartScreenTransition(int32_t type, float duration);

void LuaRegisterScriptDraw(lua::StateView lua);
} // namespace ke::studio
